/*
 * Gathers the envelope kernels' builds from their entry functions and keeps the front of that list
 * as the one used by default.
 */
#include "envelope_kernels.h"

#include "cpu_features.h"

namespace twr {

// Dereferenced unchecked, so this entry must never give nullptr.
const EnvelopeKernels& PortableEnvelopeKernels() { return *portable_envelope::Build(); }

std::vector<const EnvelopeKernels*> AvailableEnvelopeKernels() {
#define TWR_ENTRY(name) name##_envelope::Build(),
    return PresentBuilds<EnvelopeKernels>({TWR_ENVELOPE_KERNELS_BUILDS(TWR_ENTRY)});
#undef TWR_ENTRY
}

// The list must hold at least one build, since front() of an empty vector is undefined.
const EnvelopeKernels& BestEnvelopeKernels() {
    // Chosen once: the processor does not change.
    static const EnvelopeKernels& best = *AvailableEnvelopeKernels().front();
    return best;
}

}  // namespace twr
