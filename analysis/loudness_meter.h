// The K-weighted loudness of BS.1770: the two filters, the energies of the
// 100 ms sub-blocks, the momentary (400 ms) and short-term (3 s) windows at
// every 100 ms step, and the gating of the integrated loudness. Channels
// are filtered side by side in vectors; each build of the filter (portable,
// and on x86-64 AVX2 and AVX-512, chosen at run time) does the same
// arithmetic in every lane, so all give the same bits.
//
// Fed with interleaved samples of full scale 1, in file order. The data is
// filtered in stretches of some seconds at fixed places, each from rest
// after a warm-up through the frames before it (the filter is linear: what
// the warm-up misses is the free response of an earlier state, decayed
// below the rounding), so that the stretches of a long run handed over at
// once are filtered on threads at once. The figures are the same bits
// however the data is cut into runs and whatever the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "byte_source.h"
#include "cpu_features.h"

namespace twr {

// One biquad: y = b0 x + s1; s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y.
struct Biquad {
    double b0, b1, b2, a1, a2;
};

// The high shelf (the head's effect) then the high pass, designed by the
// bilinear transform at the rate from their analogue parameters.
struct KWeighting {
    Biquad shelf, highPass;
};
KWeighting KWeightingAt(uint32_t sampleRate);

// Told the short-term loudness (LUFS, minus infinity for silence) of each
// 3-second window that ends at a 100 ms step, as the pass reaches it; the
// first window ends at 3 s.
struct ShortTermListener {
    void* context = nullptr;
    void (*step)(void* context, double endSeconds, double lufs) = nullptr;
};

struct KWeightingKernels {
    const char* name;
    // Filters frames of groups x lanes channels (x interleaved with that
    // stride; state holds 4 values per channel, as 4 rows of the stride),
    // adding each channel's squared output to sums.
    void (*filter)(const KWeighting& k, double* state, const double* x, size_t frames, unsigned stride,
                   double* sums);
    unsigned lanes;
};

// Every build this processor runs, fastest first; the portable one is last.
std::vector<const KWeightingKernels*> LayerBuilds(std::type_identity<KWeightingKernels>);
inline constexpr auto& PortableKWeightingKernels = KernelChoice<KWeightingKernels>::Portable;
inline constexpr auto& AvailableKWeightingKernels = KernelChoice<KWeightingKernels>::Builds;
inline constexpr auto& BestKWeightingKernels = KernelChoice<KWeightingKernels>::Fastest;

struct KWeightedMeter;

struct KWeightedFigures {
    // Energies (mean squares, weighted); 0 where there is no window.
    double integrated = 0.0;  // of the gated 400 ms blocks; 0 when none passed
    bool gated = false;       // some block passed the gates
    double momentaryMax = 0.0, shortTermMax = 0.0;
    // Every short-term energy at or above the absolute gate, in step order.
    std::vector<double> shortTerms;
};

struct KWeightedMeterDeleter {
    void operator()(KWeightedMeter* meter) const;
};

using KWeightedMeterPtr = std::unique_ptr<KWeightedMeter, KWeightedMeterDeleter>;

// weights: one per channel (0 leaves it out). team: the threads that may
// filter stretches of a long run at once (none: the caller's thread alone).
// kernels: a build of the filter (none: the best this processor runs).
KWeightedMeterPtr StartKWeighted(uint32_t sampleRate, const std::vector<double>& weights,
                                 const TaskTeam* team = nullptr, const KWeightingKernels* kernels = nullptr);
void SetShortTermListener(KWeightedMeter& meter, ShortTermListener listener);

// Frames the meter decodes itself, part by part, on the threads that filter
// them: decode writes frames [first, first + count) of the run, numbers of
// full scale 1, channel c of frame i at out[i * stride + c].
//
// decoded, when given, is shown every frame of the run once, as decoded for
// the filter and while still in cache: frames [first, first + count) at
// frames (channel c of frame i at frames[i * stride + c]), on the thread
// that filters them, in no particular order between parts.
struct FrameSource {
    const void* context;
    void (*decode)(const void* context, size_t first, size_t count, double* out, unsigned stride);
    void (*decoded)(const void* context, size_t first, size_t count, const double* frames, unsigned stride) = nullptr;
};
void AddKWeighted(KWeightedMeter& meter, const FrameSource& source, size_t frames);

// Tasks of the caller's that the team runs in the same round as the
// stretches (beside them, after them in the order they are claimed), so
// that no thread idles while the last long stretch is filtered.
struct BesideTasks {
    size_t count = 0;
    void (*task)(void* argument, size_t index) = nullptr;
    void* argument = nullptr;
};
void AddKWeighted(KWeightedMeter& meter, const FrameSource& source, size_t frames, const BesideTasks& beside);

// Adds whole frames of interleaved samples: integers left-justified to 32
// bits, or numbers of full scale 1.
void AddKWeighted(KWeightedMeter& meter, const int32_t* samples, size_t frames);
void AddKWeighted(KWeightedMeter& meter, const double* samples, size_t frames);

KWeightedFigures FinishKWeighted(KWeightedMeter& meter);

// The absolute gate (-70 LUFS) as an energy, and the loudness of an energy.
double AbsoluteGateEnergy();
double EnergyToLufs(double energy);

}  // namespace twr
