// Sets of 64-bit keys standing for paths, in one flat table (9.4 to 19 bytes
// a key however long the paths): what a streamed run remembers of each input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace twr::cli {

// FNV-1a of the bytes: among 10^7 distinct paths the chance that any two
// share a key is below 10^-5.
uint64_t PathKey(const std::string& bytes);

struct KeySet {
    std::vector<uint64_t> slots;  // 0 marks an empty slot
    size_t count = 0;
};

// Adds key; false when it was there already.
bool InsertKey(KeySet& set, uint64_t key);
bool ContainsKey(const KeySet& set, uint64_t key);

}  // namespace twr::cli
