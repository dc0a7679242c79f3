// The AVX2 build of the statistics kernels (x86-64, with BMI2 and POPCNT).
#include "channel_kernels.h"
#include "kernel_build.h"

#if defined(TWR_X86_BUILDS)
#include <immintrin.h>

TWR_TARGET_BEGIN("avx2,bmi,bmi2,popcnt")
namespace twr::avx2_kernels {

// ---- AVX2: 16 16-bit or 8 32-bit samples a vector

#define TWR_SIMD_LANES16 1
#define TWR_SIMD_LANES32 1
#define TWR_SIMD_LOAD24 1
#define TWR_SIMD_EXACT8 1
#define TWR_SIMD_WIDE32 1
#define TWR_SIMD_PACKFLAGS 1
#include "channel_simd_bits.inl"

// Gathers bit `bit` of 64 flag bytes into one word, first byte lowest.
inline uint64_t PackFlagBit(const unsigned char* flags, unsigned bit) {
    __m256i lo = _mm256_slli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(flags)), 7 - bit);
    __m256i hi = _mm256_slli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(flags + 32)), 7 - bit);
    return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
           (uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hi))} << 32);
}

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
    template <class Lane>
    struct Stored {
        Lane lanes[32 / sizeof(Lane)];
        explicit Stored(V v) { Store(v, lanes); }
    };
    static int32_t ReduceMin16(V v) { return LeastWithZero(Stored<int16_t>(v).lanes); }
    static int32_t ReduceMax16(V v) { return GreatestWithZero(Stored<int16_t>(v).lanes); }
    static int32_t ReduceMin32(V v) { return LeastWithZero(Stored<int32_t>(v).lanes); }
    static int32_t ReduceMax32(V v) { return GreatestWithZero(Stored<int32_t>(v).lanes); }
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

#include "channel_kernels.inl"

}  // namespace twr::avx2_kernels
TWR_TARGET_END

namespace twr::avx2_kernels {
// Outside the build's target: the check runs on any processor.
bool RunsHere() { return ProcessorFeatures().avx2; }
const SumKernels kBuild{"avx2", RunsHere, AddChannelRun};
const SumKernels* Build() { return &kBuild; }
}  // namespace twr::avx2_kernels
#else
namespace twr::avx2_kernels {
const SumKernels* Build() { return nullptr; }
}  // namespace twr::avx2_kernels
#endif
