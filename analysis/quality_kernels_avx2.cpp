// The AVX2 build of the quality kernels (x86-64, GCC).
#include "kernel_build.h"
#include "quality_kernels.h"

#if defined(TWR_WIDE_QUALITY_BUILDS)
TWR_TARGET_BEGIN("avx2,bmi,bmi2,popcnt")
namespace twr::avx2_quality {
constexpr const char* kBuildName = "avx2";
#include "quality_kernels.inl"
}  // namespace twr::avx2_quality
TWR_TARGET_END

// Outside the build's target: the check runs on any processor.
const twr::QualityKernels* twr::avx2_quality::Build() { return ProcessorFeatures().avx2 ? &kBuild : nullptr; }
#else
const twr::QualityKernels* twr::avx2_quality::Build() { return nullptr; }
#endif
