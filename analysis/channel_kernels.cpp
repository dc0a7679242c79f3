#include "channel_kernels.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "cpu_features.h"

namespace twr {

namespace {

// Every build compiled for this target, fastest first: the order of the list
// in CMakeLists.txt.
std::vector<const SumKernels*> BuildsCompiled() {
#define TWR_ENTRY(name) name##_kernels::Build(),
    return PresentBuilds<SumKernels>({TWR_CHANNEL_KERNELS_BUILDS(TWR_ENTRY)});
#undef TWR_ENTRY
}

std::atomic<const SumKernels*> forced{nullptr};

// The first build, fastest first, that this processor runs; the portable
// build, which runs everywhere, ends the list.
const SumKernels& FirstRunningHere() {
    for (const SumKernels* k : CompiledKernels())
        if (k->runsHere()) return *k;
    return PortableKernels();
}

}  // namespace

const std::vector<const SumKernels*>& CompiledKernels() {
    static const std::vector<const SumKernels*> all = BuildsCompiled();
    return all;
}

const SumKernels* FindKernels(const char* name) {
    for (const SumKernels* k : CompiledKernels())
        if (std::strcmp(k->name, name) == 0) return k;
    return nullptr;
}

const SumKernels& PortableKernels() { return *portable_kernels::Build(); }

const SumKernels& KernelsFor(unsigned bitsPerSample) {
    if (const SumKernels* k = forced.load(std::memory_order_relaxed)) return *k;
    // Chosen once: the processor does not change. Every width takes the same
    // order (bench/kernel_bench measures each build per width).
    static const SumKernels& chosen = FirstRunningHere();
    (void)bitsPerSample;
    return chosen;
}

void ForceKernels(const SumKernels* kernels) { forced.store(kernels, std::memory_order_relaxed); }

}  // namespace twr
