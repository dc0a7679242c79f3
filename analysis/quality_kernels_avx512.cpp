// The AVX-512 build of the quality kernels (x86-64, GCC).
#include "kernel_build.h"
#include "quality_kernels.h"

#if defined(TWR_WIDE_QUALITY_BUILDS)
TWR_TARGET_BEGIN("avx512f,avx512bw,avx512vl,avx512dq,avx2,bmi,bmi2,popcnt,prefer-vector-width=512")
namespace twr::avx512_quality {
constexpr const char* kBuildName = "avx512";
#include "quality_kernels.inl"
}  // namespace twr::avx512_quality
TWR_TARGET_END

// Outside the build's target: the check runs on any processor.
const twr::QualityKernels* twr::avx512_quality::Build() { return ProcessorFeatures().avx512 ? &kBuild : nullptr; }
#else
const twr::QualityKernels* twr::avx512_quality::Build() { return nullptr; }
#endif
