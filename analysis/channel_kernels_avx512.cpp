// The AVX-512 build of the statistics kernels (x86-64, with BW, VL, DQ,
// VBMI, VNNI, BMI2 and carry-less multiply).
#include "channel_kernels.h"
#include "kernel_build.h"

#if defined(TWR_X86_BUILDS)
#include <immintrin.h>

TWR_TARGET_BEGIN("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,avx512vnni,avx2,bmi,bmi2,popcnt,pclmul")
#if !defined(__clang__)
// GCC 12's own intrinsics start some results from an "undefined" vector,
// which it then warns of.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
namespace twr::avx512_kernels {

// ---- AVX-512 (with BW, VL, DQ, VBMI, VNNI, BMI2, carry-less multiply): 64
// 8-bit, 32 16-bit or 16 32-bit samples a vector; compares give mark bits
// directly

#define TWR_SIMD_LANES16 1
#define TWR_SIMD_LANES32 1
#define TWR_SIMD_LOAD8 1
#define TWR_SIMD_LOAD24 1
#define TWR_SIMD_EXACT8 1
#define TWR_SIMD_WIDE32 1
#define TWR_SIMD_TIEWORD 1
#define TWR_SIMD_PACKFLAGS 1
#include "channel_simd_bits.inl"

// One word of the tie scan: b the increments' parities, tie the ties, of 64
// samples, first lowest; parity the parity carried in. Adds the units lost to
// ties to correction and leaves the parity carried out.
inline void TieWord(uint64_t b, uint64_t tie, uint64_t& parity, uint64_t& correction) {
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
}

// Gathers bit `bit` of 64 flag bytes into one word, first byte lowest.
inline uint64_t PackFlagBit(const unsigned char* flags, unsigned bit) {
    __m256i lo = _mm256_slli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(flags)), 7 - bit);
    __m256i hi = _mm256_slli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(flags + 32)), 7 - bit);
    return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
           (uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hi))} << 32);
}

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

#include "channel_kernels.inl"

}  // namespace twr::avx512_kernels
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
TWR_TARGET_END

namespace twr::avx512_kernels {
// Outside the build's target: the check runs on any processor.
bool RunsHere() { return ProcessorFeatures().avx512Bits; }
const SumKernels kBuild{"avx512", RunsHere, AddChannelRun};
const SumKernels* Build() { return &kBuild; }
}  // namespace twr::avx512_kernels
#else
namespace twr::avx512_kernels {
const SumKernels* Build() { return nullptr; }
}  // namespace twr::avx512_kernels
#endif
