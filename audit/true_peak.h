// The true peak: the largest magnitude of the signal between its samples,
// found by oversampling each channel with a polyphase interpolation filter.
// The filter of ITU-R BS.1770-4 Annex 2 (48 taps, 4 phases) is used 4 times
// below 96 kHz; from 96 kHz two of its phases give 2 times; from 192 kHz the
// samples themselves are the signal. Every output is summed in one fixed
// order in float, so each build of the pass (portable, and on x86-64 AVX2 and
// AVX-512, chosen at run time) gives the same bits.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cpu_features.h"

namespace twr::cli {

constexpr unsigned kTruePeakTaps = 12;                      // taps per phase
constexpr unsigned kTruePeakHistory = kTruePeakTaps - 1;    // samples a run looks back on

// How many times the pass oversamples at a sample rate: 4, 2 or 1.
unsigned TruePeakFactor(uint32_t sampleRate);

// The largest magnitudes of one run: of its samples, and of the outputs of
// the interpolation. Outputs that are not numbers are passed over.
struct RunPeaks {
    float sample = 0.0f;
    float interpolated = 0.0f;
};

struct TruePeakKernels {
    const char* name;
    // The peaks of count samples: x[0..count) are the new samples,
    // x[-kTruePeakHistory..-1] the ones before them. factor is 4, 2, or 1
    // (no outputs).
    RunPeaks (*runPeaks)(const float* x, size_t count, unsigned factor);
};

// The same by the plain per-output loop: the reference every build must
// match bit for bit.
RunPeaks RunPeaksReference(const float* x, size_t count, unsigned factor);

// Every build this processor runs, fastest first; the portable one is last.
std::vector<const TruePeakKernels*> LayerBuilds(std::type_identity<TruePeakKernels>);
inline constexpr auto& PortableTruePeakKernels = KernelChoice<TruePeakKernels>::Portable;
inline constexpr auto& AvailableTruePeakKernels = KernelChoice<TruePeakKernels>::Builds;
inline constexpr auto& BestTruePeakKernels = KernelChoice<TruePeakKernels>::Fastest;

// A channel's true peak: its largest interpolated magnitude, never below its
// sample peak. Samples near the largest float overflow the interpolation;
// where an output came out infinite, the sample peak is the most known.
inline double TruePeakOf(float interpolated, double samplePeak) {
    return std::isfinite(interpolated) ? std::max<double>(interpolated, samplePeak) : samplePeak;
}

// One channel's running measurement. The signal before its first sample and
// after its last counts as silence, so ringing into either counts too.
struct TruePeakChannel {
    float history[kTruePeakHistory] = {};
    RunPeaks peaks;
};

// Working memory for one channel's run: the history, then the new samples.
struct TruePeakRun {
    std::vector<float> buffer;
    float* samples(size_t count) {
        if (buffer.size() < kTruePeakHistory + count) buffer.resize(kTruePeakHistory + count);
        return buffer.data() + kTruePeakHistory;
    }
};

// Adds the count samples already written to run.samples(count) to channel.
void AddTruePeakRun(const TruePeakKernels& kernels, TruePeakChannel& channel, TruePeakRun& run, size_t count,
                    unsigned factor);

// The outputs that the last samples still ring into: the channel followed by
// silence. Call once at the end.
void FinishTruePeak(const TruePeakKernels& kernels, TruePeakChannel& channel, unsigned factor);

}  // namespace twr::cli
