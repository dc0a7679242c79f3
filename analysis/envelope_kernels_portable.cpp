// The portable build of the envelope kernels: plain C++, for every processor.
#include "envelope_kernels.h"
#include "kernel_build.h"

namespace twr::portable_envelope {
constexpr const char* kBuildName = "portable";
#include "envelope_kernels.inl"
const EnvelopeKernels* Build() { return &kBuild; }
}  // namespace twr::portable_envelope
