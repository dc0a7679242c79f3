// Which of the wide builds of the kernels this processor can run, asked once,
// for every family of kernels (exact sums, quality figures, true peak).
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

namespace twr {

struct CpuFeatures {
    bool avx2 = false;        // with BMI2 and POPCNT
    bool avx512 = false;      // F, BW, VL and DQ, besides avx2
    bool avx512Bits = false;  // VBMI, VNNI and carry-less multiply, besides avx512
};

// All false where no wide build is compiled (other processors, other compilers).
const CpuFeatures& ProcessorFeatures();

// The builds this processor runs, fastest first: each wide build whose
// condition holds, in the order given, then the portable one, which runs
// everywhere.
// The builds of a layer's list (kernel_builds.h) that are compiled in, in its
// order: each build's entry gives nullptr where it is not.
template <class Build>
std::vector<const Build*> PresentBuilds(std::initializer_list<const Build*> entries) {
    std::vector<const Build*> builds;
    for (const Build* build : entries)
        if (build) builds.push_back(build);
    return builds;
}

template <class Build>
std::vector<const Build*> RunnableBuilds(std::initializer_list<std::pair<bool, const Build*>> wide,
                                         const Build& portable) {
    std::vector<const Build*> builds;
    for (const auto& [runs, build] : wide)
        if (runs) builds.push_back(build);
    builds.push_back(&portable);
    return builds;
}

}  // namespace twr
