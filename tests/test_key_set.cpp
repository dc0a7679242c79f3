#include <gtest/gtest.h>

#include <random>
#include <set>

#include "key_set.h"

namespace {

TEST(KeySet, AgreesWithAnOrderedSet) {
    twr::cli::KeySet keys;
    std::set<uint64_t> model;
    std::mt19937_64 random(7);
    for (int i = 0; i < 50000; ++i) {
        // Small keys collide in the table's low bits, random ones do not.
        uint64_t key = i % 2 ? random() : static_cast<uint64_t>(i % 3000) << 20;
        EXPECT_EQ(twr::cli::InsertKey(keys, key), model.insert(key).second) << key;
    }
    EXPECT_EQ(keys.count, model.size());
    for (uint64_t key : model) EXPECT_TRUE(twr::cli::ContainsKey(keys, key));
    EXPECT_FALSE(twr::cli::ContainsKey(keys, 12345));
    EXPECT_FALSE(twr::cli::ContainsKey(twr::cli::KeySet{}, 12345));
    EXPECT_LE(keys.slots.size() * sizeof(uint64_t), model.size() * 19);
}

TEST(KeySet, PathKeysTellPathsApart) {
    EXPECT_EQ(twr::cli::PathKey("a/b.wav"), twr::cli::PathKey("a/b.wav"));
    EXPECT_NE(twr::cli::PathKey("a/b.wav"), twr::cli::PathKey("a/c.wav"));
    EXPECT_NE(twr::cli::PathKey("ab"), twr::cli::PathKey("ba"));
}

}  // namespace
