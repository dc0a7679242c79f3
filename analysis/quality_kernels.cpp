/*
 * Picks the build of the quality loops at run time: a forced one, held in a shared atomic pointer,
 * goes before the fastest that this processor runs.
 */
#include "quality_kernels.h"

#include <atomic>
#include <cstring>

#include "cpu_features.h"

namespace twr {

const QualityKernels& PortableQualityKernels() { return *portable_quality::Build(); }

std::vector<const QualityKernels*> AvailableQualityKernels() {
#define TWR_ENTRY(name) name##_quality::Build(),
    return PresentBuilds<QualityKernels>({TWR_QUALITY_KERNELS_BUILDS(TWR_ENTRY)});
#undef TWR_ENTRY
}

namespace {
std::atomic<const QualityKernels*> forced{nullptr};
}  // namespace

const QualityKernels& BestQualityKernels() {
    if (const QualityKernels* k = forced.load(std::memory_order_relaxed)) return *k;
    // Looked up once, at the first call with nothing forced; a forced build leaves it untouched,
    // so forcing nullptr brings it back.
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
