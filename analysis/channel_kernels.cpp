#include "channel_kernels.h"

#include <algorithm>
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

const SumKernels& PortableKernels() {
    static const SumKernels kernels{"portable", portable_kernels::AddChannelRun, portable_kernels::AddTerms<uint32_t>,
                                    portable_kernels::AddTerms<uint64_t>};
    return kernels;
}

std::vector<const SumKernels*> AvailableKernels() {
    std::vector<const SumKernels*> available;
#if defined(TWR_HAVE_WIDE_KERNELS)
    static const SumKernels avx512{"avx512", avx512_kernels::AddChannelRun, avx512_kernels::AddTerms<uint32_t>,
                                   avx512_kernels::AddTerms<uint64_t>};
    static const SumKernels avx2{"avx2", wide_kernels::AddChannelRun, wide_kernels::AddTerms<uint32_t>,
                                 wide_kernels::AddTerms<uint64_t>};
    const bool base = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
                      __builtin_cpu_supports("popcnt");
    if (base && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni") &&
        __builtin_cpu_supports("pclmul"))
        available.push_back(&avx512);
    if (base) available.push_back(&avx2);
#endif
    available.push_back(&PortableKernels());
    return available;
}

const SumKernels& BestKernels() {
    static const SumKernels& best = *AvailableKernels().front();
    return best;
}

}  // namespace twr
