// The portable build of the quality kernels: plain C++, for every processor.
#include "kernel_build.h"
#include "quality_kernels.h"

namespace twr::portable_quality {
constexpr const char* kBuildName = "portable";
#include "quality_kernels.inl"
const QualityKernels* Build() { return &kBuild; }
}  // namespace twr::portable_quality
