// The per-instruction-set layer of the statistics kernels: a struct S of
// plain vector operations (set, add, minimum and maximum, absolute value,
// multiply, shift, compare to mark bits, reduce) and the loaders that turn
// sample bytes into vectors, plus the word step of the tie scan and the
// packing of flag bytes.
// Included by channel_kernels.cpp before channel_kernels.inl, once per
// instruction set, with one of TWR_ISA_SSE2, TWR_ISA_AVX2, TWR_ISA_AVX512 or
// TWR_ISA_NEON set (none: plain C++). What each set provides is told by
//   TWR_SIMD_LANES16  the 16-bit pass (16-bit lanes)
//   TWR_SIMD_LANES32  the pass for samples of up to 24 bits in 32-bit lanes
//   TWR_SIMD_LOAD8    a loader for 8-bit mono samples to 32-bit lanes (where
//                     the compiled scalar pass is not faster)
//   TWR_SIMD_LOAD24   loaders for packed 24-bit samples, mono and stereo
//   TWR_SIMD_EXACT8   the 8-bit exact pass (byte sums and products)
//   TWR_SIMD_WIDE32   the pass for 32-bit samples (squares as doubles, to integers)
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


// One word of the tie scan: b the increments' parities, tie the ties, of 64
// samples, first lowest; parity the parity carried in. Adds the units lost to
// ties to correction and leaves the parity carried out.
inline void TieWord(uint64_t b, uint64_t tie, uint64_t& parity, uint64_t& correction) {
#if defined(TWR_ISA_AVX512)
    // The parity at each tie is the prefix parity there against the prefix
    // parity at the tie before, so only the first tie waits for the parity
    // carried in. Bit i of prefix is the parity of bits 0..i of b (a
    // carry-less product with all ones); the prefix bits at the ties are
    // gathered to the low end, in order.
    const uint64_t prefix = static_cast<uint64_t>(_mm_cvtsi128_si64(
        _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(b)), _mm_set1_epi64x(-1), 0)));
    const unsigned ties = static_cast<unsigned>(PopCount(tie));
    const uint64_t atTies = _pext_u64(prefix, tie);
    const uint64_t changes = atTies ^ ((atTies << 1) | parity);
    correction += static_cast<uint64_t>(PopCount(ties == 64 ? changes : changes & ((uint64_t{1} << ties) - 1)));
    parity = (prefix >> 63) ^ (atTies >> (ties - 1));
#else
    // Without those instructions (or where the gather is slow): a segmented
    // prefix XOR, whose segments start at bit 0 and right after each tie.
    uint64_t s = b ^ parity, heads = (tie << 1) | 1;
    for (unsigned d = 1; d < 64; d <<= 1) {
        s ^= (s << d) & ~heads;
        heads |= heads << d;
    }
    correction += static_cast<uint64_t>(PopCount(s & tie));
    parity = ((s & ~tie) >> 63) & 1;
#endif
}

// Gathers bit `bit` of 64 flag bytes into one word, first byte lowest.
inline uint64_t PackFlagBit(const unsigned char* flags, unsigned bit) {
#if defined(TWR_ISA_AVX2) || defined(TWR_ISA_AVX512)
    __m256i lo = _mm256_slli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(flags)), 7 - bit);
    __m256i hi = _mm256_slli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(flags + 32)), 7 - bit);
    return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
           (uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hi))} << 32);
#else
    uint64_t word = 0;
    for (unsigned j = 0; j < 8; ++j) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t{flags[8 * j + i]} << (8 * i);
        word |= ((((v >> bit) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56) << (8 * j);
    }
    return word;
#endif
}

// ---- SSE2: the baseline of x86-64; 16 8-bit, 8 16-bit or 4 32-bit samples
// a vector. What later sets do in one instruction (32-bit minimum, maximum
// and absolute value, 64-bit compares, byte shuffles, conversions to 64-bit
// integers) takes a few here.

#if defined(TWR_ISA_SSE2)
#define TWR_SIMD_LANES16 1
#define TWR_SIMD_LANES32 1
#define TWR_SIMD_LOAD24 1
#define TWR_SIMD_EXACT8 1
#define TWR_SIMD_WIDE32 1
struct S {
    using V = __m128i;
    static constexpr unsigned kBytes = 16;
    static V Zero() { return _mm_setzero_si128(); }
    static V Set16(uint16_t x) { return _mm_set1_epi16(static_cast<short>(x)); }
    static V Set8(uint8_t x) { return _mm_set1_epi8(static_cast<char>(x)); }
    static V Set32(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
    static V Set64(uint64_t x) { return _mm_set1_epi64x(static_cast<long long>(x)); }
    static __m128i Shift(unsigned k) { return _mm_cvtsi32_si128(static_cast<int>(k)); }
    static V And(V a, V b) { return _mm_and_si128(a, b); }
    static V Or(V a, V b) { return _mm_or_si128(a, b); }
    static V Add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
    static V Add64(V a, V b) { return _mm_add_epi64(a, b); }
    static V Min16(V a, V b) { return _mm_min_epi16(a, b); }
    static V Max16(V a, V b) { return _mm_max_epi16(a, b); }
    static V Abs16(V v) {
        const V sign = _mm_srai_epi16(v, 15);
        return _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
    }
    static V Min32(V a, V b) {
        const V greater = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
    }
    static V Max32(V a, V b) {
        const V greater = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
    }
    static V Abs32(V v) {  // -2^31 gives 0x80000000: right, read unsigned
        const V sign = _mm_srai_epi32(v, 31);
        return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
    }
    static V Madd16(V a, V b) { return _mm_madd_epi16(a, b); }
    static V EvenSquares64(V m) { return _mm_mul_epu32(m, m); }
    static V OddSquares64(V m) {
        const V odd = _mm_srli_epi64(m, 32);
        return _mm_mul_epu32(odd, odd);
    }
    static V ShiftRight32By16(V v) { return _mm_srli_epi32(v, 16); }
    static V ShiftLeft32By16(V v) { return _mm_slli_epi32(v, 16); }
    static V ShiftRight32(V v, __m128i k) { return _mm_srl_epi32(v, k); }
    static V ShiftRight64(V v, __m128i k) { return _mm_srl_epi64(v, k); }
    // The low halves of the even and of the odd 64-bit lanes, in sample order.
    static V InterleaveLow32(V even, V odd) {
        const __m128 lows = _mm_shuffle_ps(_mm_castsi128_ps(even), _mm_castsi128_ps(odd), _MM_SHUFFLE(2, 0, 2, 0));
        return _mm_shuffle_epi32(_mm_castps_si128(lows), _MM_SHUFFLE(3, 1, 2, 0));
    }
    static V AddMagnitudePairs16(V acc, V v) {
        const V m = Abs16(v);
        return Add32(acc, Add32(And(m, Set32(0xFFFF)), ShiftRight32By16(m)));
    }
    static V AddHalvesTo64(V acc, V v) {
        return _mm_add_epi64(acc, _mm_add_epi64(_mm_and_si128(v, _mm_set_epi32(0, -1, 0, -1)), _mm_srli_epi64(v, 32)));
    }
    // Bytes b = s + 128 of 8-bit samples s: |s|, 128 included.
    static V OffsetMagnitude8(V b) {
        const V middle = Set8(0x80);
        return _mm_or_si128(_mm_subs_epu8(b, middle), _mm_subs_epu8(middle, b));
    }
    static V MinU8(V a, V b) { return _mm_min_epu8(a, b); }
    static V MaxU8(V a, V b) { return _mm_max_epu8(a, b); }
    static V AddByteSums64(V acc, V m) { return _mm_add_epi64(acc, _mm_sad_epu8(m, Zero())); }
    // Adds m (m - 1) of every byte m to the 32-bit lanes, four bytes to each.
    static V AddSquaresLessMagnitudes8(V acc, V m) {
        const V low = _mm_unpacklo_epi8(m, Zero()), high = _mm_unpackhi_epi8(m, Zero()), one = _mm_set1_epi16(1);
        return Add32(acc, Add32(_mm_madd_epi16(low, _mm_sub_epi16(low, one)),
                                _mm_madd_epi16(high, _mm_sub_epi16(high, one))));
    }
    // One bit per 16-bit lane that is all ones.
    static uint64_t Bits16(V lanes) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lanes, _mm_setzero_si128())));
    }
    static uint64_t Bits32(V lanes) { return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(lanes))); }
    static uint64_t Equal16Bits(V a, V b) { return Bits16(_mm_cmpeq_epi16(a, b)); }
    static uint64_t NonZero16Bits(V a) { return ~Bits16(_mm_cmpeq_epi16(a, Zero())) & 0xFF; }
    static uint64_t Equal32Bits(V a, V b) { return Bits32(_mm_cmpeq_epi32(a, b)); }
    static uint64_t Zero32Bits(V a) { return Bits32(_mm_cmpeq_epi32(a, Zero())); }
    static uint64_t NonZero32Bits(V a) { return ~Zero32Bits(a) & 0xF; }
    // A 64-bit lane is zero when both its halves are.
    static uint64_t Zero64Bits(V a) {
        const V halves = _mm_cmpeq_epi32(a, Zero());
        const V both = _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(both)));
    }
    static uint64_t NonZero64Bits(V a) { return ~Zero64Bits(a) & 0x3; }
    // An integer-valued double in [0, 2^62] as an integer: the high word is
    // its quotient by 2^32 (below 2^30), and the remainder, taken exactly in
    // doubles, is moved by 2^31 into the signed conversion's range.
    static V DoubleToU64(__m128d d) {
        const __m128i high = _mm_cvttpd_epi32(_mm_mul_pd(d, _mm_set1_pd(0x1p-32)));
        const __m128d low = _mm_sub_pd(d, _mm_mul_pd(_mm_cvtepi32_pd(high), _mm_set1_pd(0x1p32)));
        const __m128i lowWord =
            _mm_xor_si128(_mm_cvttpd_epi32(_mm_sub_pd(low, _mm_set1_pd(0x1p31))), _mm_set1_epi32(INT32_MIN));
        return _mm_unpacklo_epi32(lowWord, high);
    }
    // The squares of the first and of the second two samples, as the double
    // product rounds them: as doubles, and in 64-bit lanes.
    using D = __m128d;
    static D DoubleSquaresOfFirstHalf(V v) {
        const D x = _mm_cvtepi32_pd(v);
        return _mm_mul_pd(x, x);
    }
    static D DoubleSquaresOfSecondHalf(V v) {
        const D x = _mm_cvtepi32_pd(_mm_unpackhi_epi64(v, v));
        return _mm_mul_pd(x, x);
    }
    static V SquaresOfFirstHalf(V v) { return DoubleToU64(DoubleSquaresOfFirstHalf(v)); }
    static V SquaresOfSecondHalf(V v) { return DoubleToU64(DoubleSquaresOfSecondHalf(v)); }
    static D ZeroD() { return _mm_setzero_pd(); }
    static D SetD(double x) { return _mm_set1_pd(x); }
    static D AddD(D a, D b) { return _mm_add_pd(a, b); }
    static D MulD(D a, D b) { return _mm_mul_pd(a, b); }
    // The nearest integer, halves to even, of y in [0, 2^52): adding 2^52
    // leaves no bits below one.
    static D NearestD(D y) { return _mm_sub_pd(_mm_add_pd(y, SetD(0x1p52)), SetD(0x1p52)); }
    // Lanes where y lies halfway between integers, r being its nearest.
    static uint64_t HalfwayBits(D y, D r) {
        const D apart = _mm_andnot_pd(SetD(-0.0), _mm_sub_pd(y, r));
        return static_cast<unsigned>(_mm_movemask_pd(_mm_cmpeq_pd(apart, SetD(0.5))));
    }
    static double ReduceAddD(D v) { return _mm_cvtsd_f64(v) + _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
    static int32_t ReduceMin32(V v) {
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
        int32_t r = 0;
        for (int32_t x : lanes) r = x < r ? x : r;
        return r;
    }
    static int32_t ReduceMax32(V v) {
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
        int32_t r = 0;
        for (int32_t x : lanes) r = x > r ? x : r;
        return r;
    }
    static int32_t ReduceMin16(V v) {
        alignas(16) int16_t lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
        int32_t r = 0;
        for (int16_t x : lanes) r = x < r ? x : r;
        return r;
    }
    static int32_t ReduceMax16(V v) {
        alignas(16) int16_t lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
        int32_t r = 0;
        for (int16_t x : lanes) r = x > r ? x : r;
        return r;
    }
    static uint64_t ReduceAdd32(V v) {
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
        return uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
    }
    static uint64_t ReduceAdd64(V v) {
        alignas(16) uint64_t lanes[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
        return lanes[0] + lanes[1];
    }

    struct Load16Mono {
        const unsigned char* p;
        V group(size_t i) const { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i)); }
        int32_t one(size_t i) const { return Decode16(p + 2 * i); }
    };
    // 16-bit samples 4 bytes apart: the low half of each word, packed.
    struct Load16Stereo {
        const unsigned char* p;
        V group(size_t i) const {
            const V a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i));
            const V b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i + 16));
            return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
        }
        int32_t one(size_t i) const { return Decode16(p + 4 * i); }
    };
    // 24-bit samples `stride` bytes apart, 4 at a time: without a byte
    // shuffle, each sample's bytes are shifted to the low end of a copy and
    // the copies' low words interleaved; shifts then sign-extend them.
    template <size_t kStride>
    struct Load24 {
        const unsigned char* p;
        V group(size_t i) const {
            const unsigned char* at = p + kStride * i;
            V pairs;
            if constexpr (kStride == 3) {
                const V a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                pairs = _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, _mm_srli_si128(a, 3)),
                                           _mm_unpacklo_epi32(_mm_srli_si128(a, 6), _mm_srli_si128(a, 9)));
            } else {
                static_assert(kStride == 6, "packed or stereo");
                const V a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                const V b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 12));
                pairs = _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, _mm_srli_si128(a, 6)),
                                           _mm_unpacklo_epi32(b, _mm_srli_si128(b, 6)));
            }
            return _mm_srai_epi32(_mm_slli_epi32(pairs, 8), 8);
        }
        int32_t one(size_t i) const { return Decode24(p + kStride * i); }
    };
    template <size_t kStride>
    struct Load32 {
        const unsigned char* p;
        V group(size_t i) const {
            const V a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kStride * i));
            if constexpr (kStride == 4) {
                return a;
            } else {
                const V b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kStride * i + 16));
                return _mm_castps_si128(
                    _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
            }
        }
        int32_t one(size_t i) const { return Decode32(p + kStride * i); }
    };
    // The raw bytes of 8-bit samples (s + 128).
    struct LoadBytes {
        const unsigned char* p;
        V group(size_t i) const { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)); }
        int32_t one(size_t i) const { return p[i]; }
    };
    struct LoadDecoded {
        const int32_t* s;
        V group(size_t i) const { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)); }
        int32_t one(size_t i) const { return s[i]; }
    };
};
#endif

// ---- AVX2: 16 16-bit or 8 32-bit samples a vector

#if defined(TWR_ISA_AVX2)
#define TWR_SIMD_LANES16 1
#define TWR_SIMD_LANES32 1
#define TWR_SIMD_LOAD24 1
#define TWR_SIMD_EXACT8 1
#define TWR_SIMD_WIDE32 1
struct S {
    using V = __m256i;
    static constexpr unsigned kBytes = 32;
    static V Zero() { return _mm256_setzero_si256(); }
    static V Set16(uint16_t x) { return _mm256_set1_epi16(static_cast<short>(x)); }
    static V Set8(uint8_t x) { return _mm256_set1_epi8(static_cast<char>(x)); }
    static V Set32(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
    static V Set64(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
    static __m128i Shift(unsigned k) { return _mm_cvtsi32_si128(static_cast<int>(k)); }
    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V Add64(V a, V b) { return _mm256_add_epi64(a, b); }
    static V Min16(V a, V b) { return _mm256_min_epi16(a, b); }
    static V Max16(V a, V b) { return _mm256_max_epi16(a, b); }
    static V Abs16(V v) { return _mm256_abs_epi16(v); }
    static V Min32(V a, V b) { return _mm256_min_epi32(a, b); }
    static V Max32(V a, V b) { return _mm256_max_epi32(a, b); }
    static V Abs32(V v) { return _mm256_abs_epi32(v); }
    static V Madd16(V a, V b) { return _mm256_madd_epi16(a, b); }
    // Bytes b = s + 128 of 8-bit samples s: |s|, 128 included (read unsigned).
    static V OffsetMagnitude8(V b) { return _mm256_abs_epi8(_mm256_xor_si256(b, Set8(0x80))); }
    static V MinU8(V a, V b) { return _mm256_min_epu8(a, b); }
    static V MaxU8(V a, V b) { return _mm256_max_epu8(a, b); }
    static V AddByteSums64(V acc, V m) { return _mm256_add_epi64(acc, _mm256_sad_epu8(m, Zero())); }
    // Adds m (m - 1) of every byte m to the 32-bit lanes, four bytes to each:
    // m - 1 fits a signed byte where m (up to 128) does not, and a pair of
    // products (at most 32512) a signed 16-bit lane.
    static V AddSquaresLessMagnitudes8(V acc, V m) {
        const V pairs = _mm256_maddubs_epi16(m, _mm256_sub_epi8(m, Set8(1)));
        return Add32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
    }
    static V EvenSquares64(V m) { return _mm256_mul_epu32(m, m); }
    static V OddSquares64(V m) {
        const V odd = _mm256_srli_epi64(m, 32);
        return _mm256_mul_epu32(odd, odd);
    }
    static V ShiftRight32By16(V v) { return _mm256_srli_epi32(v, 16); }
    static V ShiftLeft32By16(V v) { return _mm256_slli_epi32(v, 16); }
    static V ShiftRight32(V v, __m128i k) { return _mm256_srl_epi32(v, k); }
    static V ShiftRight64(V v, __m128i k) { return _mm256_srl_epi64(v, k); }
    static V InterleaveLow32(V even, V odd) { return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA); }
    static V AddMagnitudePairs16(V acc, V v) {
        const V m = Abs16(v);
        return Add32(acc, Add32(And(m, Set32(0xFFFF)), ShiftRight32By16(m)));
    }
    static V AddHalvesTo64(V acc, V v) {
        return Add64(acc, Add64(And(v, Set64(0xFFFFFFFFu)), _mm256_srli_epi64(v, 32)));
    }
    static uint64_t Bits16(V lanes) {
        // Packing works within each half: the halves' bytes sit in words 0 and 2.
        const V packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(lanes, lanes), 0x08);
        return static_cast<uint32_t>(_mm256_movemask_epi8(packed)) & 0xFFFF;
    }
    static uint64_t Bits32(V lanes) { return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(lanes))); }
    static uint64_t Equal16Bits(V a, V b) { return Bits16(_mm256_cmpeq_epi16(a, b)); }
    static uint64_t NonZero16Bits(V a) { return ~Bits16(_mm256_cmpeq_epi16(a, Zero())) & 0xFFFF; }
    static uint64_t Equal32Bits(V a, V b) { return Bits32(_mm256_cmpeq_epi32(a, b)); }
    static uint64_t Zero32Bits(V a) { return Bits32(_mm256_cmpeq_epi32(a, Zero())); }
    static uint64_t NonZero32Bits(V a) { return ~Zero32Bits(a) & 0xFF; }
    static uint64_t Zero64Bits(V a) {
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(a, Zero()))));
    }
    static uint64_t NonZero64Bits(V a) { return ~Zero64Bits(a) & 0xF; }
    // An integer-valued double below 2^64 as an integer: its significand
    // shifted by its exponent (AVX2 has no such conversion). Shift counts
    // that come out negative are huge unsigned ones, which give 0.
    static V DoubleToU64(__m256d d) {
        const V bits = _mm256_castpd_si256(d), exponent = _mm256_srli_epi64(bits, 52);
        const V significand = _mm256_or_si256(_mm256_and_si256(bits, Set64((uint64_t{1} << 52) - 1)),
                                              Set64(uint64_t{1} << 52));
        const V bias = Set64(1075);  // the exponent of a significand read as an integer
        return _mm256_or_si256(_mm256_sllv_epi64(significand, _mm256_sub_epi64(exponent, bias)),
                               _mm256_srlv_epi64(significand, _mm256_sub_epi64(bias, exponent)));
    }
    // The squares of the first and of the second four samples, as the double
    // product rounds them: as doubles, and in 64-bit lanes.
    using D = __m256d;
    static D DoubleSquaresOfFirstHalf(V v) {
        const D x = _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));
        return _mm256_mul_pd(x, x);
    }
    static D DoubleSquaresOfSecondHalf(V v) {
        const D x = _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
        return _mm256_mul_pd(x, x);
    }
    static V SquaresOfFirstHalf(V v) { return DoubleToU64(DoubleSquaresOfFirstHalf(v)); }
    static V SquaresOfSecondHalf(V v) { return DoubleToU64(DoubleSquaresOfSecondHalf(v)); }
    static D ZeroD() { return _mm256_setzero_pd(); }
    static D SetD(double x) { return _mm256_set1_pd(x); }
    static D AddD(D a, D b) { return _mm256_add_pd(a, b); }
    static D MulD(D a, D b) { return _mm256_mul_pd(a, b); }
    // The nearest integer, halves to even.
    static D NearestD(D y) { return _mm256_round_pd(y, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    // Lanes where y lies halfway between integers, r being its nearest.
    static uint64_t HalfwayBits(D y, D r) {
        const D apart = _mm256_andnot_pd(SetD(-0.0), _mm256_sub_pd(y, r));
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(apart, SetD(0.5), _CMP_EQ_OQ)));
    }
    static double ReduceAddD(D v) {
        const __m128d half = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        return _mm_cvtsd_f64(half) + _mm_cvtsd_f64(_mm_unpackhi_pd(half, half));
    }
    template <class Lane>
    static void Store(V v, Lane (&lanes)[32 / sizeof(Lane)]) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), v);
    }
    static int32_t ReduceMin16(V v) {
        int16_t lanes[16];
        Store(v, lanes);
        int32_t r = 0;
        for (int16_t x : lanes) r = x < r ? x : r;
        return r;
    }
    static int32_t ReduceMax16(V v) {
        int16_t lanes[16];
        Store(v, lanes);
        int32_t r = 0;
        for (int16_t x : lanes) r = x > r ? x : r;
        return r;
    }
    static int32_t ReduceMin32(V v) {
        int32_t lanes[8];
        Store(v, lanes);
        int32_t r = 0;
        for (int32_t x : lanes) r = x < r ? x : r;
        return r;
    }
    static int32_t ReduceMax32(V v) {
        int32_t lanes[8];
        Store(v, lanes);
        int32_t r = 0;
        for (int32_t x : lanes) r = x > r ? x : r;
        return r;
    }
    static uint64_t ReduceAdd32(V v) {
        uint32_t lanes[8];
        Store(v, lanes);
        uint64_t r = 0;
        for (uint32_t x : lanes) r += x;
        return r;
    }
    static uint64_t ReduceAdd64(V v) {
        uint64_t lanes[4];
        Store(v, lanes);
        return lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }

    struct Load16Mono {
        const unsigned char* p;
        V group(size_t i) const { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * i)); }
        int32_t one(size_t i) const { return Decode16(p + 2 * i); }
    };
    // 16-bit samples 4 bytes apart: the low half of each word, packed; the
    // packing works within each half, so the words come back in order after.
    struct Load16Stereo {
        const unsigned char* p;
        V group(size_t i) const {
            const V a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * i));
            const V b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * i + 32));
            const V packed = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(a, 16), 16),
                                                _mm256_srai_epi32(_mm256_slli_epi32(b, 16), 16));
            return _mm256_permute4x64_epi64(packed, 0xD8);
        }
        int32_t one(size_t i) const { return Decode16(p + 4 * i); }
    };
    // 24-bit samples `stride` bytes apart, 8 at a time, 4 to each half: a
    // byte shuffle within each half moves each sample to the top three bytes
    // of its lane, and a shift brings it down with its sign. Packed, a half's
    // samples lie in one 16-byte load; in stereo in two, 12 bytes apart.
    template <size_t kStride>
    struct Load24 {
        const unsigned char* p;
        static V Halves(const unsigned char* low, const unsigned char* high) {
            return _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
        }
        V group(size_t i) const {
            const unsigned char* at = p + kStride * i;
            constexpr char z = -128;  // a zero byte
            if constexpr (kStride == 3) {
                const V order = _mm256_setr_epi8(z, 0, 1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11,
                                                 z, 0, 1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11);
                return _mm256_srai_epi32(_mm256_shuffle_epi8(Halves(at, at + 12), order), 8);
            } else {
                static_assert(kStride == 6, "packed or stereo");
                const V first = _mm256_setr_epi8(z, 0, 1, 2, z, 6, 7, 8, z, z, z, z, z, z, z, z,
                                                 z, 0, 1, 2, z, 6, 7, 8, z, z, z, z, z, z, z, z);
                const V second = _mm256_setr_epi8(z, z, z, z, z, z, z, z, z, 0, 1, 2, z, 6, 7, 8,
                                                  z, z, z, z, z, z, z, z, z, 0, 1, 2, z, 6, 7, 8);
                const V v = _mm256_or_si256(_mm256_shuffle_epi8(Halves(at, at + 24), first),
                                            _mm256_shuffle_epi8(Halves(at + 12, at + 36), second));
                return _mm256_srai_epi32(v, 8);
            }
        }
        int32_t one(size_t i) const { return Decode24(p + kStride * i); }
    };
    // 32-bit samples 4 or 8 bytes apart.
    template <size_t kStride>
    struct Load32 {
        const unsigned char* p;
        V group(size_t i) const {
            const V a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + kStride * i));
            if constexpr (kStride == 4) {
                return a;
            } else {
                // Even words of each half, then the halves' quarters in order.
                const V b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + kStride * i + 32));
                const __m256 evens = _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88);
                return _mm256_permute4x64_epi64(_mm256_castps_si256(evens), 0xD8);
            }
        }
        int32_t one(size_t i) const { return Decode32(p + kStride * i); }
    };
    struct LoadBytes {
        const unsigned char* p;
        V group(size_t i) const { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)); }
        int32_t one(size_t i) const { return p[i]; }
    };
    struct LoadDecoded {
        const int32_t* s;
        V group(size_t i) const { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)); }
        int32_t one(size_t i) const { return s[i]; }
    };
};
#endif

// ---- AVX-512 (with BW, VL, DQ, VBMI, VNNI, BMI2, carry-less multiply): 64
// 8-bit, 32 16-bit or 16 32-bit samples a vector; compares give mark bits
// directly

#if defined(TWR_ISA_AVX512)
#define TWR_SIMD_LANES16 1
#define TWR_SIMD_LANES32 1
#define TWR_SIMD_LOAD8 1
#define TWR_SIMD_LOAD24 1
#define TWR_SIMD_EXACT8 1
#define TWR_SIMD_WIDE32 1
struct S {
    using V = __m512i;
    static constexpr unsigned kBytes = 64;
    static V Zero() { return _mm512_setzero_si512(); }
    static V Set16(uint16_t x) { return _mm512_set1_epi16(static_cast<short>(x)); }
    static V Set32(uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
    static V Set64(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
    static __m128i Shift(unsigned k) { return _mm_cvtsi32_si128(static_cast<int>(k)); }
    static V And(V a, V b) { return _mm512_and_si512(a, b); }
    static V Or(V a, V b) { return _mm512_or_si512(a, b); }
    static V Add16(V a, V b) { return _mm512_add_epi16(a, b); }
    static V Add32(V a, V b) { return _mm512_add_epi32(a, b); }
    static V Add64(V a, V b) { return _mm512_add_epi64(a, b); }
    static V Min16(V a, V b) { return _mm512_min_epi16(a, b); }
    static V Max16(V a, V b) { return _mm512_max_epi16(a, b); }
    static V Abs16(V v) { return _mm512_abs_epi16(v); }
    static V Min32(V a, V b) { return _mm512_min_epi32(a, b); }
    static V Max32(V a, V b) { return _mm512_max_epi32(a, b); }
    static V Abs32(V v) { return _mm512_abs_epi32(v); }  // -2^31 gives 0x80000000: right, read unsigned
    static V Madd16(V a, V b) { return _mm512_madd_epi16(a, b); }
    static V Set8(uint8_t x) { return _mm512_set1_epi8(static_cast<char>(x)); }
    // Bytes b = s + 128 of 8-bit samples s: |s|, 128 included (read unsigned).
    static V OffsetMagnitude8(V b) { return _mm512_abs_epi8(_mm512_xor_si512(b, Set8(0x80))); }
    static V MinU8(V a, V b) { return _mm512_min_epu8(a, b); }
    static V MaxU8(V a, V b) { return _mm512_max_epu8(a, b); }
    static V AddByteSums64(V acc, V m) { return _mm512_add_epi64(acc, _mm512_sad_epu8(m, Zero())); }
    // Adds m (m - 1) of every byte m to the 32-bit lanes, four bytes to each:
    // m - 1 fits a signed byte where m (up to 128) does not.
    static V AddSquaresLessMagnitudes8(V acc, V m) { return _mm512_dpbusd_epi32(acc, m, _mm512_sub_epi8(m, Set8(1))); }
    static V EvenSquares64(V m) { return _mm512_mul_epu32(m, m); }
    static V OddSquares64(V m) {
        const V odd = _mm512_srli_epi64(m, 32);
        return _mm512_mul_epu32(odd, odd);
    }
    static V ShiftRight32By16(V v) { return _mm512_srli_epi32(v, 16); }
    static V ShiftLeft32By16(V v) { return _mm512_slli_epi32(v, 16); }
    static V ShiftRight32(V v, __m128i k) { return _mm512_srl_epi32(v, k); }
    static V ShiftRight64(V v, __m128i k) { return _mm512_srl_epi64(v, k); }
    static V InterleaveLow32(V even, V odd) { return _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32)); }
    // |s| as s times its sign, a pair to a 32-bit lane in one step.
    static V AddMagnitudePairs16(V acc, V v) {
        return _mm512_dpwssd_epi32(acc, v, _mm512_or_si512(_mm512_srai_epi16(v, 15), Set16(1)));
    }
    static V AddHalvesTo64(V acc, V v) {
        return Add64(acc, Add64(And(v, Set64(0xFFFFFFFFu)), _mm512_srli_epi64(v, 32)));
    }
    static uint64_t Equal16Bits(V a, V b) { return _mm512_cmpeq_epi16_mask(a, b); }
    static uint64_t NonZero16Bits(V a) { return _mm512_test_epi16_mask(a, a); }
    static uint64_t Equal32Bits(V a, V b) { return _mm512_cmpeq_epi32_mask(a, b); }
    static uint64_t Zero32Bits(V a) { return _mm512_testn_epi32_mask(a, a); }
    static uint64_t NonZero32Bits(V a) { return _mm512_test_epi32_mask(a, a); }
    static uint64_t Zero64Bits(V a) { return _mm512_testn_epi64_mask(a, a); }
    static uint64_t NonZero64Bits(V a) { return _mm512_test_epi64_mask(a, a); }
    // The squares of the first and of the second eight samples, as the
    // double product rounds them: as doubles, and in 64-bit lanes.
    using D = __m512d;
    static D DoubleSquaresOfFirstHalf(V v) {
        const D x = _mm512_cvtepi32_pd(_mm512_castsi512_si256(v));
        return _mm512_mul_pd(x, x);
    }
    static D DoubleSquaresOfSecondHalf(V v) {
        const D x = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1));
        return _mm512_mul_pd(x, x);
    }
    static V SquaresOfFirstHalf(V v) { return _mm512_cvttpd_epu64(DoubleSquaresOfFirstHalf(v)); }
    static V SquaresOfSecondHalf(V v) { return _mm512_cvttpd_epu64(DoubleSquaresOfSecondHalf(v)); }
    static D ZeroD() { return _mm512_setzero_pd(); }
    static D SetD(double x) { return _mm512_set1_pd(x); }
    static D AddD(D a, D b) { return _mm512_add_pd(a, b); }
    static D MulD(D a, D b) { return _mm512_mul_pd(a, b); }
    // The nearest integer, halves to even.
    static D NearestD(D y) { return _mm512_roundscale_pd(y, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    // Lanes where y lies halfway between integers, r being its nearest.
    static uint64_t HalfwayBits(D y, D r) {
        return _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_sub_pd(y, r)), SetD(0.5), _CMP_EQ_OQ);
    }
    static double ReduceAddD(D v) { return _mm512_reduce_add_pd(v); }
    static int32_t ReduceMin16(V v) {
        return std::min(_mm512_reduce_min_epi32(_mm512_cvtepi16_epi32(_mm512_castsi512_si256(v))),
                        _mm512_reduce_min_epi32(_mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(v, 1))));
    }
    static int32_t ReduceMax16(V v) {
        return std::max(_mm512_reduce_max_epi32(_mm512_cvtepi16_epi32(_mm512_castsi512_si256(v))),
                        _mm512_reduce_max_epi32(_mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(v, 1))));
    }
    static int32_t ReduceMin32(V v) { return _mm512_reduce_min_epi32(v); }
    static int32_t ReduceMax32(V v) { return _mm512_reduce_max_epi32(v); }
    // Totals wrap modulo 2^64 (the compiler's own reduction adds as signed).
    static uint64_t ReduceAdd64(V v) {
        const __m256i quarter = _mm256_add_epi64(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(quarter), _mm256_extracti128_si256(quarter, 1));
        return static_cast<uint64_t>(_mm_cvtsi128_si64(half)) + static_cast<uint64_t>(_mm_extract_epi64(half, 1));
    }
    static uint64_t ReduceAdd32(V v) {
        return ReduceAdd64(_mm512_add_epi64(_mm512_cvtepu32_epi64(_mm512_castsi512_si256(v)),
                                            _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(v, 1))));
    }

    struct Load16Mono {
        const unsigned char* p;
        V group(size_t i) const { return _mm512_loadu_si512(p + 2 * i); }
        int32_t one(size_t i) const { return Decode16(p + 2 * i); }
    };
    struct Load16Stereo {
        const unsigned char* p;
        V group(size_t i) const {
            const V evens = _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30, 28,
                                             26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
            return _mm512_permutex2var_epi16(_mm512_loadu_si512(p + 4 * i), evens, _mm512_loadu_si512(p + 4 * i + 64));
        }
        int32_t one(size_t i) const { return Decode16(p + 4 * i); }
    };
    struct Load8Mono {
        const unsigned char* p;
        V group(size_t i) const {
            const V v = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
            return _mm512_sub_epi32(v, _mm512_set1_epi32(128));
        }
        int32_t one(size_t i) const { return Decode8(p + i); }
    };
    // 24-bit samples `stride` bytes apart: one byte permute moves each sample
    // to the top three bytes of its lane, and a shift brings it down with its
    // sign. 16 samples span 48 bytes packed, 96 in stereo.
    template <size_t kStride>
    struct Load24 {
        const unsigned char* p;
        V group(size_t i) const {
            alignas(64) static constexpr auto kOrder = [] {
                struct { signed char b[64]; } order{};
                for (int s = 0; s < 16; ++s) {
                    order.b[4 * s] = 0;  // any byte: shifted out
                    for (int j = 0; j < 3; ++j) order.b[4 * s + 1 + j] = static_cast<signed char>(s * kStride + j);
                }
                return order;
            }();
            const V order = _mm512_load_si512(kOrder.b);
            const unsigned char* at = p + kStride * i;
            V v;
            if constexpr (kStride * 16 <= 64)
                v = _mm512_permutexvar_epi8(order, _mm512_loadu_si512(at));
            else
                v = _mm512_permutex2var_epi8(_mm512_loadu_si512(at), order, _mm512_loadu_si512(at + 64));
            return _mm512_srai_epi32(v, 8);
        }
        int32_t one(size_t i) const { return Decode24(p + kStride * i); }
    };
    template <size_t kStride>
    struct Load32 {
        const unsigned char* p;
        V group(size_t i) const {
            if constexpr (kStride == 4) {
                return _mm512_loadu_si512(p + 4 * i);
            } else {
                const V evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
                return _mm512_permutex2var_epi32(_mm512_loadu_si512(p + 8 * i), evens,
                                                 _mm512_loadu_si512(p + 8 * i + 64));
            }
        }
        int32_t one(size_t i) const { return Decode32(p + kStride * i); }
    };
    struct LoadBytes {
        const unsigned char* p;
        V group(size_t i) const { return _mm512_loadu_si512(p + i); }
        int32_t one(size_t i) const { return p[i]; }
    };
    struct LoadDecoded {
        const int32_t* s;
        V group(size_t i) const { return _mm512_loadu_si512(s + i); }
        int32_t one(size_t i) const { return s[i]; }
    };
};
#endif

// ---- NEON (64-bit ARM, where every processor has it): 8 16-bit or 4 32-bit
// samples a vector; lanes are reinterpreted per operation

#if defined(TWR_ISA_NEON)
#define TWR_SIMD_LANES16 1
#define TWR_SIMD_LANES32 1
struct S {
    using V = uint8x16_t;
    static constexpr unsigned kBytes = 16;
    struct Count {
        int32x4_t by32;
        int64x2_t by64;
    };
    static int16x8_t I16(V v) { return vreinterpretq_s16_u8(v); }
    static uint16x8_t U16(V v) { return vreinterpretq_u16_u8(v); }
    static int32x4_t I32(V v) { return vreinterpretq_s32_u8(v); }
    static uint32x4_t U32(V v) { return vreinterpretq_u32_u8(v); }
    static uint64x2_t U64(V v) { return vreinterpretq_u64_u8(v); }
    static V Of(int16x8_t v) { return vreinterpretq_u8_s16(v); }
    static V Of(uint16x8_t v) { return vreinterpretq_u8_u16(v); }
    static V Of(int32x4_t v) { return vreinterpretq_u8_s32(v); }
    static V Of(uint32x4_t v) { return vreinterpretq_u8_u32(v); }
    static V Of(uint64x2_t v) { return vreinterpretq_u8_u64(v); }

    static V Zero() { return vdupq_n_u8(0); }
    static V Set16(uint16_t x) { return Of(vdupq_n_u16(x)); }
    static V Set32(uint32_t x) { return Of(vdupq_n_u32(x)); }
    static V Set64(uint64_t x) { return Of(vdupq_n_u64(x)); }
    // Right shifts are left shifts by a negative count.
    static Count Shift(unsigned k) {
        return {vdupq_n_s32(-static_cast<int32_t>(k)), vdupq_n_s64(-static_cast<int64_t>(k))};
    }
    static V And(V a, V b) { return vandq_u8(a, b); }
    static V Or(V a, V b) { return vorrq_u8(a, b); }
    static V Add16(V a, V b) { return Of(vaddq_u16(U16(a), U16(b))); }
    static V Add32(V a, V b) { return Of(vaddq_u32(U32(a), U32(b))); }
    static V Add64(V a, V b) { return Of(vaddq_u64(U64(a), U64(b))); }
    static V Min16(V a, V b) { return Of(vminq_s16(I16(a), I16(b))); }
    static V Max16(V a, V b) { return Of(vmaxq_s16(I16(a), I16(b))); }
    static V Abs16(V v) { return Of(vabsq_s16(I16(v))); }  // -32768 stays 0x8000: right, read unsigned
    static V Min32(V a, V b) { return Of(vminq_s32(I32(a), I32(b))); }
    static V Max32(V a, V b) { return Of(vmaxq_s32(I32(a), I32(b))); }
    static V Abs32(V v) { return Of(vabsq_s32(I32(v))); }
    // Products of signed 16-bit lanes, neighbours added in 32-bit lanes.
    static V Madd16(V a, V b) {
        const int32x4_t low = vmull_s16(vget_low_s16(I16(a)), vget_low_s16(I16(b)));
        const int32x4_t high = vmull_high_s16(I16(a), I16(b));
        return Of(vpaddq_s32(low, high));
    }
    static V EvenSquares64(V m) {
        const uint32x2_t even = vmovn_u64(U64(m));
        return Of(vmull_u32(even, even));
    }
    static V OddSquares64(V m) {
        const uint32x2_t odd = vshrn_n_u64(U64(m), 32);
        return Of(vmull_u32(odd, odd));
    }
    static V ShiftRight32By16(V v) { return Of(vshrq_n_u32(U32(v), 16)); }
    static V ShiftLeft32By16(V v) { return Of(vshlq_n_u32(U32(v), 16)); }
    static V ShiftRight32(V v, Count k) { return Of(vshlq_u32(U32(v), k.by32)); }
    static V ShiftRight64(V v, Count k) { return Of(vshlq_u64(U64(v), k.by64)); }
    static V InterleaveLow32(V even, V odd) { return Of(vtrn1q_u32(U32(even), U32(odd))); }
    static V AddMagnitudePairs16(V acc, V v) { return Of(vpadalq_u16(U32(acc), U16(Abs16(v)))); }
    static V AddHalvesTo64(V acc, V v) { return Of(vpadalq_u32(U64(acc), U32(v))); }
    static uint64_t Bits16(uint16x8_t lanes) {
        static constexpr uint16_t kWeights[8] = {1, 2, 4, 8, 16, 32, 64, 128};
        return vaddvq_u16(vandq_u16(lanes, vld1q_u16(kWeights)));
    }
    static uint64_t Bits32(uint32x4_t lanes) {
        static constexpr uint32_t kWeights[4] = {1, 2, 4, 8};
        return vaddvq_u32(vandq_u32(lanes, vld1q_u32(kWeights)));
    }
    static uint64_t Equal16Bits(V a, V b) { return Bits16(vceqq_u16(U16(a), U16(b))); }
    static uint64_t NonZero16Bits(V a) { return Bits16(vtstq_u16(U16(a), U16(a))); }
    static uint64_t Equal32Bits(V a, V b) { return Bits32(vceqq_u32(U32(a), U32(b))); }
    static uint64_t Zero32Bits(V a) { return Bits32(vceqzq_u32(U32(a))); }
    static uint64_t NonZero32Bits(V a) { return Bits32(vtstq_u32(U32(a), U32(a))); }
    static int32_t ReduceMin16(V v) { return vminvq_s16(I16(v)); }
    static int32_t ReduceMax16(V v) { return vmaxvq_s16(I16(v)); }
    static int32_t ReduceMin32(V v) { return vminvq_s32(I32(v)); }
    static int32_t ReduceMax32(V v) { return vmaxvq_s32(I32(v)); }
    static uint64_t ReduceAdd32(V v) { return vaddlvq_u32(U32(v)); }
    static uint64_t ReduceAdd64(V v) { return vaddvq_u64(U64(v)); }

    struct Load16Mono {
        const unsigned char* p;
        V group(size_t i) const { return vld1q_u8(p + 2 * i); }
        int32_t one(size_t i) const { return Decode16(p + 2 * i); }
    };
    // 16-bit samples 4 bytes apart: the even 16-bit lanes of two vectors.
    struct Load16Stereo {
        const unsigned char* p;
        V group(size_t i) const { return Of(vuzp1q_u16(U16(vld1q_u8(p + 4 * i)), U16(vld1q_u8(p + 4 * i + 16)))); }
        int32_t one(size_t i) const { return Decode16(p + 4 * i); }
    };
    struct LoadDecoded {
        const int32_t* s;
        V group(size_t i) const { return Of(vld1q_s32(s + i)); }
        int32_t one(size_t i) const { return s[i]; }
    };
};
#endif
