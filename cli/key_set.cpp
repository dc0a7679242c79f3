#include "key_set.h"

#include <cstring>
#include <functional>

namespace twr::cli {

namespace {

constexpr unsigned kTagBits = 16;
constexpr uint64_t kTagMask = (uint64_t{1} << kTagBits) - 1;

size_t HashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }
// The table's index is the hash's low bits, the tag its high ones.
uint64_t TagOf(size_t hash) { return static_cast<uint64_t>(hash >> (8 * sizeof(size_t) - kTagBits)) & kTagMask; }

std::string_view NameAt(const KeySet& set, uint64_t slot) {
    const size_t offset = static_cast<size_t>((slot >> kTagBits) - 1);
    uint32_t length;
    std::memcpy(&length, set.names.data() + offset, sizeof length);
    return std::string_view(set.names).substr(offset + sizeof length, length);
}

// The slot holding key, or the empty one where it would go. A probe reads
// a stored name only when the tags agree.
size_t FindSlot(const KeySet& set, std::string_view key, size_t hash) {
    const size_t mask = set.slots.size() - 1;
    size_t i = hash & mask;
    while (set.slots[i] != 0) {
        if ((set.slots[i] & kTagMask) == TagOf(hash) && NameAt(set, set.slots[i]) == key) break;
        i = (i + 1) & mask;
    }
    return i;
}

void Grow(KeySet& set) {
    std::vector<uint64_t> old = std::move(set.slots);
    set.slots.assign(old.empty() ? 1024 : old.size() * 2, 0);
    const size_t mask = set.slots.size() - 1;
    for (uint64_t slot : old) {
        if (!slot) continue;
        size_t i = HashOf(NameAt(set, slot)) & mask;
        while (set.slots[i] != 0) i = (i + 1) & mask;
        set.slots[i] = slot;
    }
}

}  // namespace

bool InsertKey(KeySet& set, std::string_view key) {
    // Up to 85% full: probes stay short while a slot costs at most 9.4 bytes
    // a key, and 19 once the table has doubled.
    if ((set.count + 1) * 20 > set.slots.size() * 17) Grow(set);
    const size_t hash = HashOf(key);
    const size_t i = FindSlot(set, key, hash);
    if (set.slots[i] != 0) return false;
    const uint32_t length = static_cast<uint32_t>(key.size());  // names are paths, far below 4 GiB
    const uint64_t offset = set.names.size();
    set.names.append(reinterpret_cast<const char*>(&length), sizeof length);
    set.names.append(key);
    set.slots[i] = (offset + 1) << kTagBits | TagOf(hash);
    ++set.count;
    return true;
}

bool ContainsKey(const KeySet& set, std::string_view key) {
    if (set.slots.empty()) return false;
    return set.slots[FindSlot(set, key, HashOf(key))] != 0;
}

}  // namespace twr::cli
