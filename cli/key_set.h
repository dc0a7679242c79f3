// Sets of names (paths, report names) kept whole, so that two names are one
// key only when they are the same bytes: what a streamed run remembers of
// each input. The names lie end to end in one string and a flat table points
// into it: a name costs its own length plus 4 bytes in a string that grows by
// doubling, and 9.4 to 19 bytes of table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace twr::cli {

struct KeySet {
    std::string names;            // each name as a 4-byte length and its bytes
    std::vector<uint64_t> slots;  // 0 empty, else (offset into names + 1) << 16 | 16 bits of the hash
    size_t count = 0;
};

// Adds key; false when it was there already.
bool InsertKey(KeySet& set, std::string_view key);
bool ContainsKey(const KeySet& set, std::string_view key);

}  // namespace twr::cli
