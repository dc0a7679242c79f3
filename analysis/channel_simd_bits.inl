// The layer every build of the statistics kernels provides (over which
// channel_kernels.inl is compiled): a struct S of plain vector operations
// (set, add, minimum and maximum, absolute value, multiply, shift, compare to
// mark bits, reduce) and the loaders that turn sample bytes into vectors,
// plus the word step of the tie scan and the packing of flag bytes. Each
// build's file (channel_kernels_<build>.cpp) defines what it has, then
// includes this file for the rest. What a set provides is told by
//   TWR_SIMD_LANES16  the 16-bit pass (16-bit lanes)
//   TWR_SIMD_LANES32  the pass for samples of up to 24 bits in 32-bit lanes
//   TWR_SIMD_LOAD8    a loader for 8-bit mono samples to 32-bit lanes (where
//                     the compiled scalar pass is not faster)
//   TWR_SIMD_LOAD24   loaders for packed 24-bit samples, mono and stereo
//   TWR_SIMD_EXACT8   the 8-bit exact pass (byte sums and products)
//   TWR_SIMD_WIDE32   the pass for 32-bit samples (squares as doubles, to integers)
//   TWR_SIMD_TIEWORD  its own TieWord, and TWR_SIMD_PACKFLAGS its own
//                     PackFlagBit, in place of the plain ones below
// Loaders give the samples of one vector from sample i on (group) or one
// sample (one), for the end of a run.

// ---- Bit operations (docs/exact-sums.md, "Ties")

inline int PopCount(uint64_t v) {
#if defined(__GNUC__)
    return __builtin_popcountll(v);
#else
    int n = 0;
    for (; v; v &= v - 1) ++n;
    return n;
#endif
}

// The least and the greatest of a vector's lanes, stored, each taken with 0
// as the extremes are.
template <class Lane, size_t kLanes>
inline int32_t LeastWithZero(const Lane (&lanes)[kLanes]) {
    int32_t r = 0;
    for (Lane x : lanes) r = x < r ? x : r;
    return r;
}
template <class Lane, size_t kLanes>
inline int32_t GreatestWithZero(const Lane (&lanes)[kLanes]) {
    int32_t r = 0;
    for (Lane x : lanes) r = x > r ? x : r;
    return r;
}

#if !TWR_SIMD_TIEWORD
// One word of the tie scan: b the increments' parities, tie the ties, of 64
// samples, first lowest; parity the parity carried in. Adds the units lost to
// ties to correction and leaves the parity carried out.
inline void TieWord(uint64_t b, uint64_t tie, uint64_t& parity, uint64_t& correction) {
    // Without a carry-less multiply and a bit gather (or where the gather is
    // slow): a segmented prefix XOR, whose segments start at bit 0 and right
    // after each tie.
    uint64_t s = b ^ parity, heads = (tie << 1) | 1;
    for (unsigned d = 1; d < 64; d <<= 1) {
        s ^= (s << d) & ~heads;
        heads |= heads << d;
    }
    correction += static_cast<uint64_t>(PopCount(s & tie));
    parity = ((s & ~tie) >> 63) & 1;
}
#endif

#if !TWR_SIMD_PACKFLAGS
// Gathers bit `bit` of 64 flag bytes into one word, first byte lowest.
inline uint64_t PackFlagBit(const unsigned char* flags, unsigned bit) {
    uint64_t word = 0;
    for (unsigned j = 0; j < 8; ++j) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t{flags[8 * j + i]} << (8 * i);
        word |= ((((v >> bit) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56) << (8 * j);
    }
    return word;
}
#endif
