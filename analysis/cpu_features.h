// Which of the wide builds of the kernels this processor can run, asked once,
// and how every layer of kernels chooses among its builds.
#pragma once

#include <atomic>
#include <cstring>
#include <type_traits>
#include <vector>

namespace twr {

struct CpuFeatures {
    bool avx2 = false;        // with BMI2 and POPCNT
    bool avx512 = false;      // F, BW, VL and DQ, besides avx2
    bool avx512Bits = false;  // VBMI, VNNI and carry-less multiply, besides avx512
};

// All false where no wide build is compiled (other processors, other compilers).
const CpuFeatures& ProcessorFeatures();

// Whether this processor runs the build of that name of a layer whose wide
// builds ask for no more than CpuFeatures::avx2 or ::avx512: "avx512",
// "avx2" or "portable" (which runs everywhere); false for any other name.
bool ProcessorRunsBuild(const char* name);

// A layer of kernels is a record of function pointers with a `name`, one
// record a build. The layer says which builds this program holds by one
// function, found by the record's type:
//   std::vector<const Kernels*> LayerBuilds(std::type_identity<Kernels>);
// fastest first, nullptr for a build not compiled in, and a build named
// "portable", which runs everywhere. A record with a `runsHere` member may
// stand for a build this processor does not run; a layer whose record has
// none lists only the builds that run here.
template <class Kernels>
struct KernelChoice {
    // Every build the layer holds, fastest first, asked once.
    static const std::vector<const Kernels*>& Builds() {
        static const std::vector<const Kernels*> builds = [] {
            std::vector<const Kernels*> held;
            for (const Kernels* build : LayerBuilds(std::type_identity<Kernels>{}))
                if (build) held.push_back(build);
            return held;
        }();
        return builds;
    }

    // The build of that name among them, or nullptr.
    static const Kernels* Find(const char* name) {
        for (const Kernels* build : Builds())
            if (std::strcmp(build->name, name) == 0) return build;
        return nullptr;
    }

    static const Kernels& Portable() {
        static const Kernels& portable = *Find("portable");
        return portable;
    }

    static bool RunsHere(const Kernels& build) {
        if constexpr (requires { build.runsHere(); })
            return build.runsHere();
        else
            return true;
    }

    // The build the passes use by default: the one forced, or else the first
    // this processor runs, chosen once (the processor does not change).
    static const Kernels& Fastest() {
        if (const Kernels* build = Forced().load(std::memory_order_relaxed)) return *build;
        static const Kernels& fastest = [] () -> const Kernels& {
            for (const Kernels* build : Builds())
                if (RunsHere(*build)) return *build;
            return Portable();
        }();
        return fastest;
    }

    // For tests and benchmarks only: makes every later pass that takes the
    // default use `build` (nullptr: the fastest again). The caller checks
    // that it runs here.
    static void Force(const Kernels* build) { Forced().store(build, std::memory_order_relaxed); }

private:
    static std::atomic<const Kernels*>& Forced() {
        static std::atomic<const Kernels*> forced{nullptr};
        return forced;
    }
};

// The builds of a layer's records defined in one file, those this
// processor runs, in the order given (ProcessorRunsBuild tells by name).
template <class Kernels, size_t N>
std::vector<const Kernels*> BuildsRunHere(const Kernels (&builds)[N]) {
    std::vector<const Kernels*> here;
    for (const Kernels& build : builds)
        if (ProcessorRunsBuild(build.name)) here.push_back(&build);
    return here;
}

// A layer whose builds are translation units of their own (kernel_build.h),
// from its list in kernel_builds.h: each build's entry,
// `const Kernels* <build>_<layer>::Build()`, which gives nullptr where the
// build is not compiled in (or, for a record without runsHere, not run
// here), and the layer's LayerBuilds.
#define TWR_DECLARE_KERNEL_BUILD(build, layer, Kernels) \
    namespace build##_##layer {                          \
    const Kernels* Build();                              \
    }
#define TWR_KERNEL_BUILD_ENTRY(build, layer, Kernels) build##_##layer::Build(),
#define TWR_KERNEL_LAYER(builds, layer, Kernels)                                      \
    builds(TWR_DECLARE_KERNEL_BUILD, layer, Kernels)                                  \
    inline std::vector<const Kernels*> LayerBuilds(std::type_identity<Kernels>) {   \
        return {builds(TWR_KERNEL_BUILD_ENTRY, layer, Kernels)};                      \
    }

}  // namespace twr
