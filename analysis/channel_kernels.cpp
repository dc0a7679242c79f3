#include "channel_kernels.h"

#include <algorithm>
#include <cassert>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "cpu_features.h"

#include "sample_decoder.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TWR_HAVE_X86_KERNELS 1
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define TWR_HAVE_NEON_KERNELS 1
#endif

// One source (channel_kernels.inl over the layer of channel_simd.inl),
// compiled once per instruction set, each in its own namespace so that no
// compiled copy is shared between them. GCC and clang compile the wider sets
// through target pragmas, so the one file builds with either and needs no
// flags of its own.

// The portable build: plain C++, but on x86-64 it may count on SSE2, which
// every such processor has.
namespace twr::portable_kernels {
#if defined(__x86_64__) && defined(__SSE2__)
#define TWR_ISA_SSE2 1
#endif
#include "channel_simd.inl"
#include "channel_kernels.inl"
}  // namespace twr::portable_kernels
#undef TWR_ISA_SSE2
#undef TWR_SIMD_LANES16
#undef TWR_SIMD_LANES32
#undef TWR_SIMD_LOAD24
#undef TWR_SIMD_EXACT8
#undef TWR_SIMD_WIDE32

// Every 64-bit ARM processor has NEON.
#if defined(TWR_HAVE_NEON_KERNELS)
namespace twr::neon_kernels {
#define TWR_ISA_NEON 1
#include "channel_simd.inl"
#include "channel_kernels.inl"
#undef TWR_ISA_NEON
}  // namespace twr::neon_kernels
#undef TWR_SIMD_LANES16
#undef TWR_SIMD_LANES32
#endif

#if defined(TWR_HAVE_X86_KERNELS)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt")
#endif
namespace twr::avx2_kernels {
#define TWR_ISA_AVX2 1
#include "channel_simd.inl"
#include "channel_kernels.inl"
#undef TWR_ISA_AVX2
}  // namespace twr::avx2_kernels
#undef TWR_SIMD_LANES16
#undef TWR_SIMD_LANES32
#undef TWR_SIMD_LOAD24
#undef TWR_SIMD_EXACT8
#undef TWR_SIMD_WIDE32
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,avx512vnni,avx2,bmi,bmi2,popcnt,pclmul"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,avx512vnni,avx2,bmi,bmi2,popcnt,pclmul")
// GCC 12's own intrinsics start some results from an "undefined" vector,
// which it then warns of.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
namespace twr::avx512_kernels {
#define TWR_ISA_AVX512 1
#include "channel_simd.inl"
#include "channel_kernels.inl"
#undef TWR_ISA_AVX512
}  // namespace twr::avx512_kernels
#undef TWR_SIMD_LANES16
#undef TWR_SIMD_LANES32
#undef TWR_SIMD_LOAD8
#undef TWR_SIMD_LOAD24
#undef TWR_SIMD_EXACT8
#undef TWR_SIMD_WIDE32
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif
#endif

namespace twr {

namespace {

bool Always() { return true; }
#if defined(TWR_HAVE_X86_KERNELS)
bool HasAvx2() { return ProcessorFeatures().avx2; }
bool HasAvx512() { return ProcessorFeatures().avx512Bits; }
const SumKernels kAvx512{"avx512", HasAvx512, avx512_kernels::AddChannelRun};
const SumKernels kAvx2{"avx2", HasAvx2, avx2_kernels::AddChannelRun};
#endif
#if defined(TWR_HAVE_NEON_KERNELS)
const SumKernels kNeon{"neon", Always, neon_kernels::AddChannelRun};
#endif
const SumKernels kPortable{"portable", Always, portable_kernels::AddChannelRun};

std::atomic<const SumKernels*> forced{nullptr};

// Fastest first, per sample width, as bench/kernel_bench measures them; the
// portable build, which runs everywhere, ends every list.
struct WidthOrder {
    unsigned bits;  // 0: any other width
    const SumKernels* order[4];
};
const WidthOrder kOrders[] = {
#if defined(TWR_HAVE_X86_KERNELS)
    {8, {&kAvx512, &kAvx2, &kPortable}},
    {16, {&kAvx512, &kAvx2, &kPortable}},
    {24, {&kAvx512, &kAvx2, &kPortable}},
    {32, {&kAvx512, &kAvx2, &kPortable}},
    {0, {&kAvx512, &kAvx2, &kPortable}},
#elif defined(TWR_HAVE_NEON_KERNELS)
    {0, {&kNeon, &kPortable}},
#else
    {0, {&kPortable}},
#endif
};

const SumKernels& FirstRunningHere(unsigned bits) {
    for (const WidthOrder& w : kOrders) {
        if (w.bits != bits && w.bits != 0) continue;
        for (const SumKernels* k : w.order)
            if (k && k->runsHere()) return *k;
    }
    return kPortable;
}

}  // namespace

const std::vector<const SumKernels*>& CompiledKernels() {
    static const std::vector<const SumKernels*> all{
#if defined(TWR_HAVE_X86_KERNELS)
        &kAvx512, &kAvx2,
#endif
#if defined(TWR_HAVE_NEON_KERNELS)
        &kNeon,
#endif
        &kPortable};
    return all;
}

const SumKernels* FindKernels(const char* name) {
    for (const SumKernels* k : CompiledKernels())
        if (std::strcmp(k->name, name) == 0) return k;
    return nullptr;
}

const SumKernels& PortableKernels() { return kPortable; }

const SumKernels& KernelsFor(unsigned bitsPerSample) {
    if (const SumKernels* k = forced.load(std::memory_order_relaxed)) return *k;
    // Chosen once per width: the processor does not change.
    static const SumKernels* const chosen[] = {&FirstRunningHere(8), &FirstRunningHere(16), &FirstRunningHere(24),
                                               &FirstRunningHere(32), &FirstRunningHere(0)};
    switch (bitsPerSample) {
        case 8: return *chosen[0];
        case 16: return *chosen[1];
        case 24: return *chosen[2];
        case 32: return *chosen[3];
        default: return *chosen[4];
    }
}

void ForceKernels(const SumKernels* kernels) { forced.store(kernels, std::memory_order_relaxed); }

}  // namespace twr
