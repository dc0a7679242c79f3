// The NEON build of the statistics kernels: 64-bit ARM, where every
// processor has it.
#include "channel_kernels.h"
#include "kernel_build.h"

#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>

namespace twr::neon_kernels {

// ---- NEON (64-bit ARM, where every processor has it): 8 16-bit or 4 32-bit
// samples a vector; lanes are reinterpreted per operation

#define TWR_SIMD_LANES16 1
#define TWR_SIMD_LANES32 1
#include "channel_simd_bits.inl"

// Every vector is held as plain bytes, so one type V serves all lane widths. An operation casts
// its inputs with I16 to U64, works on lanes of that width and casts back with Of; the casts
// change no bits.
struct S {
    using V = uint8x16_t;
    static constexpr unsigned kBytes = 16;
    // NEON's variable shifts take a vector of signed counts as wide as the lanes they shift, so
    // one count is kept in both widths.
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
        // A k of 3 becomes -3 in every lane, which vshlq_u32 and vshlq_u64 take as a right shift
        // by 3, filling with zeros.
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
    // -2^31 stays 0x80000000, which is 2^31 when read unsigned.
    static V Abs32(V v) { return Of(vabsq_s32(I32(v))); }
    // Products of signed 16-bit lanes, neighbours added in 32-bit lanes.
    static V Madd16(V a, V b) {
        const int32x4_t low = vmull_s16(vget_low_s16(I16(a)), vget_low_s16(I16(b)));
        const int32x4_t high = vmull_high_s16(I16(a), I16(b));
        // The pairwise add keeps lane order: products 0+1, 2+3, 4+5 and 6+7. Four inputs of -32768
        // sum to 2^31, which is right only if read unsigned.
        return Of(vpaddq_s32(low, high));
    }
    static V EvenSquares64(V m) {
        // Narrowing keeps the low half of each 64-bit lane, so 32-bit lanes 0 and 2. The unsigned
        // product is full width: a magnitude of 2^31 gives 2^62.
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
    // Takes even 0, odd 0, even 1, odd 1, which restores sample order after the even and odd
    // split. The upper 32 bits of each 64-bit lane are dropped, so results must fit the low half.
    static V InterleaveLow32(V even, V odd) { return Of(vtrn1q_u32(U32(even), U32(odd))); }
    // The magnitudes must be widened as unsigned, or 0x8000 would count as -32768. A step adds at
    // most 65536 to a 32-bit lane, so from zero a lane takes 65535 steps without wrapping.
    static V AddMagnitudePairs16(V acc, V v) { return Of(vpadalq_u16(U32(acc), U16(Abs16(v)))); }
    static V AddHalvesTo64(V acc, V v) { return Of(vpadalq_u32(U64(acc), U32(v))); }
    static uint64_t Bits16(uint16x8_t lanes) {
        static constexpr uint16_t kWeights[8] = {1, 2, 4, 8, 16, 32, 64, 128};
        // Lanes must be all ones or all zeros: each set lane leaves its own weight, and the sum is
        // the bit mask. Lanes 0 and 3 give 1 + 8 = 9.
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
    // Widens while adding, so four full 32-bit lanes cannot overflow.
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
        // Reads 32 bytes, two more than the eighth sample needs, and those must be readable too.
        V group(size_t i) const { return Of(vuzp1q_u16(U16(vld1q_u8(p + 4 * i)), U16(vld1q_u8(p + 4 * i + 16)))); }
        int32_t one(size_t i) const { return Decode16(p + 4 * i); }
    };
    struct LoadDecoded {
        const int32_t* s;
        V group(size_t i) const { return Of(vld1q_s32(s + i)); }
        int32_t one(size_t i) const { return s[i]; }
    };
};

#include "channel_kernels.inl"

bool RunsHere() { return true; }
const SumKernels kBuild{"neon", RunsHere, AddChannelRun};
const SumKernels* Build() { return &kBuild; }

}  // namespace twr::neon_kernels
#else
namespace twr::neon_kernels {
// On other targets the function still exists, and null says there is no NEON build.
const SumKernels* Build() { return nullptr; }
}  // namespace twr::neon_kernels
#endif
