#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "key_set.h"

namespace {

TEST(KeySet, AgreesWithAnOrderedSet) {
    twr::cli::KeySet keys;
    std::set<std::string> model;
    std::mt19937_64 random(7);
    for (int i = 0; i < 50000; ++i) {
        // Names that repeat and names that do not, of many lengths, the empty one too.
        std::string key = i % 2 ? "in/" + std::to_string(random()) + ".wav" : std::string(static_cast<size_t>(i % 300), 'a');
        EXPECT_EQ(twr::cli::InsertKey(keys, key), model.insert(key).second) << key;
    }
    EXPECT_EQ(keys.count, model.size());
    for (const std::string& key : model) EXPECT_TRUE(twr::cli::ContainsKey(keys, key));
    EXPECT_FALSE(twr::cli::ContainsKey(keys, "in/1.wav"));
    EXPECT_FALSE(twr::cli::ContainsKey(twr::cli::KeySet{}, ""));
    // A name costs its bytes, a 4-byte length and at most 19 bytes of table.
    size_t bytes = 0;
    for (const std::string& key : model) bytes += key.size() + 4;
    EXPECT_EQ(keys.names.size(), bytes);
    EXPECT_LE(keys.slots.size() * sizeof(uint64_t), model.size() * 19);
}

// Names that a 64-bit hash takes for one (their FNV-1a keys are both
// 0xcf1e50af622b15ea) stay two, and so do names that differ in one byte.
TEST(KeySet, NamesAreToldApartByTheirBytes) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"take-db608cda62abdd55.wav", "take-cb0b132bccd149ae.wav"},
        {"a/b.wav", "a/c.wav"},
        {"ab", "ba"},
        {"a", std::string("a\0", 2)},
    };
    for (const auto& [first, second] : pairs) {
        twr::cli::KeySet keys;
        EXPECT_TRUE(twr::cli::InsertKey(keys, first));
        EXPECT_FALSE(twr::cli::ContainsKey(keys, second)) << second;
        EXPECT_TRUE(twr::cli::InsertKey(keys, second)) << second;
        EXPECT_FALSE(twr::cli::InsertKey(keys, first));
        EXPECT_EQ(keys.count, 2u);
    }
}

}  // namespace
