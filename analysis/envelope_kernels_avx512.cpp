// The AVX-512 build of the envelope kernels (x86-64, GCC).
#include "envelope_kernels.h"
#include "kernel_build.h"

#if defined(TWR_WIDE_QUALITY_BUILDS)
TWR_TARGET_BEGIN("avx512f,avx512bw,avx512vl,avx512dq,avx2,bmi,bmi2,popcnt,prefer-vector-width=512")
namespace twr::avx512_envelope {
constexpr const char* kBuildName = "avx512";
#include "envelope_kernels.inl"
}  // namespace twr::avx512_envelope
TWR_TARGET_END

// Outside the build's target: the check runs on any processor.
const twr::EnvelopeKernels* twr::avx512_envelope::Build() { return ProcessorFeatures().avx512 ? &kBuild : nullptr; }
#else
const twr::EnvelopeKernels* twr::avx512_envelope::Build() { return nullptr; }
#endif
