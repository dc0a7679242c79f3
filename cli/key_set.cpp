#include "key_set.h"

namespace twr::cli {

namespace {

// Keys are hashes already, so their low bits index the table directly; the
// one key that would read as empty is moved aside.
uint64_t Stored(uint64_t key) { return key ? key : 1; }

size_t FindSlot(const std::vector<uint64_t>& slots, uint64_t key) {
    const size_t mask = slots.size() - 1;
    size_t i = static_cast<size_t>(key) & mask;
    while (slots[i] != 0 && slots[i] != key) i = (i + 1) & mask;
    return i;
}

void Grow(KeySet& set) {
    std::vector<uint64_t> old = std::move(set.slots);
    set.slots.assign(old.empty() ? 1024 : old.size() * 2, 0);
    for (uint64_t key : old)
        if (key) set.slots[FindSlot(set.slots, key)] = key;
}

}  // namespace

uint64_t PathKey(const std::string& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

bool InsertKey(KeySet& set, uint64_t key) {
    key = Stored(key);
    // Up to 85% full: keys are spread evenly, so probes stay short while a
    // key costs at most 9.4 bytes, and 14 while the table doubles.
    if ((set.count + 1) * 20 > set.slots.size() * 17) Grow(set);
    size_t i = FindSlot(set.slots, key);
    if (set.slots[i] == key) return false;
    set.slots[i] = key;
    ++set.count;
    return true;
}

bool ContainsKey(const KeySet& set, uint64_t key) {
    if (set.slots.empty()) return false;
    return set.slots[FindSlot(set.slots, Stored(key))] == Stored(key);
}

}  // namespace twr::cli
