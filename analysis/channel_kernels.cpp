#include "channel_kernels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "sample_decoder.h"

// The same source, compiled once per instruction set, each in its own namespace
// so that no compiled copy is shared between them.
// On x86-64 the portable build may count on SSE2, which every such processor has.
#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>
#define TWR_KERNEL_SSE2 1
#else
#define TWR_KERNEL_SSE2 0
#endif
#define TWR_KERNEL_AVX2 0
#define TWR_KERNEL_AVX512 0
namespace twr::portable_kernels {
#include "channel_kernels.inl"
}  // namespace twr::portable_kernels
#undef TWR_KERNEL_AVX2
#undef TWR_KERNEL_AVX512
#undef TWR_KERNEL_SSE2
#define TWR_KERNEL_SSE2 0

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TWR_HAVE_WIDE_KERNELS 1
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt")
#include <immintrin.h>
#define TWR_KERNEL_AVX2 1
#define TWR_KERNEL_AVX512 0
namespace twr::wide_kernels {
#include "channel_kernels.inl"
}  // namespace twr::wide_kernels
#undef TWR_KERNEL_AVX2
#undef TWR_KERNEL_AVX512
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,avx512vnni,avx2,bmi,bmi2,popcnt,pclmul")
// GCC 12's own intrinsics start some results from an "undefined" vector,
// which it then warns of.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#define TWR_KERNEL_AVX2 1
#define TWR_KERNEL_AVX512 1
namespace twr::avx512_kernels {
#include "channel_kernels.inl"
}  // namespace twr::avx512_kernels
#undef TWR_KERNEL_AVX2
#undef TWR_KERNEL_AVX512
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

namespace twr {

namespace {

bool Always() { return true; }
#if defined(TWR_HAVE_WIDE_KERNELS)
bool HasAvx2() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
bool HasAvx512() {
    return HasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni") &&
           __builtin_cpu_supports("pclmul");
}
const SumKernels kAvx512{"avx512", HasAvx512, avx512_kernels::AddChannelRun, avx512_kernels::AddTerms<uint32_t>,
                         avx512_kernels::AddTerms<uint64_t>};
const SumKernels kAvx2{"avx2", HasAvx2, wide_kernels::AddChannelRun, wide_kernels::AddTerms<uint32_t>,
                       wide_kernels::AddTerms<uint64_t>};
#endif
const SumKernels kPortable{"portable", Always, portable_kernels::AddChannelRun, portable_kernels::AddTerms<uint32_t>,
                           portable_kernels::AddTerms<uint64_t>};

std::atomic<const SumKernels*> forced{nullptr};

// Fastest first, per sample width, as bench/kernel_bench measures them; the
// portable build, which runs everywhere, ends every list.
struct WidthOrder {
    unsigned bits;  // 0: any other width
    const SumKernels* order[4];
};
const WidthOrder kOrders[] = {
#if defined(TWR_HAVE_WIDE_KERNELS)
    {8, {&kAvx512, &kAvx2, &kPortable}},
    {16, {&kAvx512, &kAvx2, &kPortable}},
    {24, {&kAvx512, &kAvx2, &kPortable}},
    {32, {&kAvx512, &kAvx2, &kPortable}},
    {0, {&kAvx512, &kAvx2, &kPortable}},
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
#if defined(TWR_HAVE_WIDE_KERNELS)
        &kAvx512, &kAvx2,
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
