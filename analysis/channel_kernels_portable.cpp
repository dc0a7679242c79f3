// The portable build of the statistics kernels: plain C++, but on x86-64 it
// may count on SSE2, which every such processor has. It runs everywhere.
#include "channel_kernels.h"
#include "kernel_build.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define TWR_ISA_SSE2 1
#endif

namespace twr::portable_kernels {

#if defined(TWR_ISA_SSE2)
// ---- SSE2: the baseline of x86-64; 16 8-bit, 8 16-bit or 4 32-bit samples
// a vector. What later sets do in one instruction (32-bit minimum, maximum
// and absolute value, 64-bit compares, byte shuffles, conversions to 64-bit
// integers) takes a few here.

#define TWR_SIMD_LANES16 1
#define TWR_SIMD_LANES32 1
#define TWR_SIMD_LOAD24 1
#define TWR_SIMD_EXACT8 1
#define TWR_SIMD_WIDE32 1
#include "channel_simd_bits.inl"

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
    template <class Lane>
    struct Stored {
        alignas(16) Lane lanes[16 / sizeof(Lane)];
        explicit Stored(V v) { _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v); }
    };
    static int32_t ReduceMin32(V v) { return LeastWithZero(Stored<int32_t>(v).lanes); }
    static int32_t ReduceMax32(V v) { return GreatestWithZero(Stored<int32_t>(v).lanes); }
    static int32_t ReduceMin16(V v) { return LeastWithZero(Stored<int16_t>(v).lanes); }
    static int32_t ReduceMax16(V v) { return GreatestWithZero(Stored<int16_t>(v).lanes); }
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
#else
#include "channel_simd_bits.inl"
#endif

#include "channel_kernels.inl"

bool RunsHere() { return true; }
const SumKernels kBuild{"portable", RunsHere, AddChannelRun};
const SumKernels* Build() { return &kBuild; }

}  // namespace twr::portable_kernels
