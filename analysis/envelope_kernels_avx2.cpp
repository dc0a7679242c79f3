// The AVX2 build of the envelope kernels (x86-64, GCC).
#include "envelope_kernels.h"
#include "kernel_build.h"

#if defined(TWR_WIDE_QUALITY_BUILDS)
TWR_TARGET_BEGIN("avx2,bmi,bmi2,popcnt")
namespace twr::avx2_envelope {
constexpr const char* kBuildName = "avx2";
#include "envelope_kernels.inl"
}  // namespace twr::avx2_envelope
TWR_TARGET_END

// Outside the build's target: the check runs on any processor.
const twr::EnvelopeKernels* twr::avx2_envelope::Build() { return ProcessorFeatures().avx2 ? &kBuild : nullptr; }
#else
const twr::EnvelopeKernels* twr::avx2_envelope::Build() { return nullptr; }
#endif
