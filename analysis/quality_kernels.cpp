#include "quality_kernels.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>
#include <type_traits>

#include "cpu_features.h"
#include "sample_decoder.h"

// The same source, compiled once per instruction set, each in its own
// namespace so that no compiled copy is shared between them.
namespace twr::portable_quality {
#include "quality_kernels.inl"
}  // namespace twr::portable_quality

// GCC only: clang compiles the same source under the same target pragmas
// and gives the same results, but its code for these loops measured no
// faster than its portable build (slower for 24-bit samples).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TWR_HAVE_WIDE_QUALITY 1
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt")
namespace twr::avx2_quality {
#include "quality_kernels.inl"
}  // namespace twr::avx2_quality
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,avx2,bmi,bmi2,popcnt,prefer-vector-width=512")
namespace twr::avx512_quality {
#include "quality_kernels.inl"
}  // namespace twr::avx512_quality
#pragma GCC pop_options
#endif

namespace twr {

const QualityKernels& PortableQualityKernels() {
    static const QualityKernels kernels{"portable", portable_quality::DecodeInts, portable_quality::DecodeFloats,
                                        portable_quality::AddIntRows, portable_quality::AddFloatRows,
                                        portable_quality::MarkInts, portable_quality::MarkFloats,
        portable_quality::DecodeShorts, portable_quality::AddShortRows, portable_quality::MarkShorts};
    return kernels;
}

std::vector<const QualityKernels*> AvailableQualityKernels() {
#if defined(TWR_HAVE_WIDE_QUALITY)
    static const QualityKernels avx512{"avx512", avx512_quality::DecodeInts, avx512_quality::DecodeFloats,
                                       avx512_quality::AddIntRows, avx512_quality::AddFloatRows,
                                       avx512_quality::MarkInts, avx512_quality::MarkFloats,
        avx512_quality::DecodeShorts, avx512_quality::AddShortRows, avx512_quality::MarkShorts};
    static const QualityKernels avx2{"avx2", avx2_quality::DecodeInts, avx2_quality::DecodeFloats,
                                     avx2_quality::AddIntRows, avx2_quality::AddFloatRows,
                                     avx2_quality::MarkInts, avx2_quality::MarkFloats,
        avx2_quality::DecodeShorts, avx2_quality::AddShortRows, avx2_quality::MarkShorts};
    const CpuFeatures& cpu = ProcessorFeatures();
    return RunnableBuilds({{cpu.avx512, &avx512}, {cpu.avx2, &avx2}}, PortableQualityKernels());
#else
    return RunnableBuilds<QualityKernels>({}, PortableQualityKernels());
#endif
}

namespace {
std::atomic<const QualityKernels*> forced{nullptr};
}  // namespace

const QualityKernels& BestQualityKernels() {
    if (const QualityKernels* k = forced.load(std::memory_order_relaxed)) return *k;
    static const QualityKernels& best = *AvailableQualityKernels().front();
    return best;
}

const QualityKernels* FindQualityKernels(const char* name) {
    for (const QualityKernels* k : AvailableQualityKernels())
        if (std::strcmp(k->name, name) == 0) return k;
    return nullptr;
}

void ForceQualityKernels(const QualityKernels* kernels) { forced.store(kernels, std::memory_order_relaxed); }

}  // namespace twr
