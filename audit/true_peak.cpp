#include "true_peak.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "cpu_features.h"

// The pass's bits are the same on every build only if float arithmetic is
// done in float (not in x87 registers of wider precision).
static_assert(FLT_EVAL_METHOD == 0, "the true-peak pass needs float arithmetic evaluated in float");

namespace twr::cli {

namespace {

// ITU-R BS.1770-4, Annex 2: the order-48 interpolation filter for 4 times
// oversampling, as its 4 phases of 12 taps; tap j weighs the sample j places
// back. Every value is a multiple of 2^-13, so float holds it exactly. Phase
// p interpolates at about (p + 1/2) / 4 of the way from one sample to the
// next; phases 0 and 2, half a sample apart, make the 2 times filter.
constexpr float kInterpolationFilter[4][kTruePeakTaps] = {
    {0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f, 0.1373291015625f,
     0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f, 0.0148925781250f, -0.0083007812500f},
    {-0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f, 0.4650878906250f,
     0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f, 0.0330810546875f, -0.0189208984375f},
    {-0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f, 0.7797851562500f,
     0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f, 0.0292968750000f, -0.0291748046875f},
    {-0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f, 0.9721679687500f,
     0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f, 0.0109863281250f, 0.0017089843750f},
};

// The filter is symmetric: phase 3 is phase 0 backwards, phase 2 is phase 1
// backwards. So with the sums s_j = x[n-j] + x[n-11+j] and differences
// d_j = x[n-j] - x[n-11+j] of the samples mirrored about the filter's middle
// (j = 0..5), and the half sums e_j and half differences o_j of the taps
// c[j] and c[11-j], phase 0 is A + D and phase 3 is A - D, where A is the sum
// of e_j s_j and D of o_j d_j (phases 1 and 2 the same from phase 1's taps):
// 24 products for two phases instead of 48. Both halves are exact in float.
constexpr unsigned kHalfTaps = kTruePeakTaps / 2;
struct MirroredTaps {
    float even[kHalfTaps];  // (c[j] + c[11-j]) / 2
    float odd[kHalfTaps];   // (c[j] - c[11-j]) / 2
};

constexpr bool IsBackwards(const float* a, const float* b) {
    for (unsigned j = 0; j < kTruePeakTaps; ++j)
        if (a[j] != b[kTruePeakTaps - 1 - j]) return false;
    return true;
}
static_assert(IsBackwards(kInterpolationFilter[0], kInterpolationFilter[3]) &&
              IsBackwards(kInterpolationFilter[1], kInterpolationFilter[2]));

constexpr MirroredTaps Mirror(const float* c) {
    MirroredTaps m{};
    for (unsigned j = 0; j < kHalfTaps; ++j) {
        m.even[j] = (c[j] + c[kTruePeakTaps - 1 - j]) / 2;
        m.odd[j] = (c[j] - c[kTruePeakTaps - 1 - j]) / 2;
    }
    return m;
}

// Phases 0 and 3, and phases 1 and 2.
constexpr MirroredTaps kMirroredTaps[2] = {Mirror(kInterpolationFilter[0]), Mirror(kInterpolationFilter[1])};

}  // namespace

// Each output's arithmetic, in the one order every build follows: the sums
// and differences, then A and D added up from j = 0, then the outputs. With 4
// phases the larger magnitude of A + D and A - D is |A| + |D|, exactly (the
// rounding of a sum depends only on the magnitudes of its terms); with 2 the
// outputs are phase 0, A + D, and phase 2, A' - D'.
RunPeaks RunPeaksReference(const float* x, size_t count, unsigned factor) {
    RunPeaks peaks;
    for (size_t n = 0; n < count; ++n) {
        const float sample = std::fabs(x[n]);
        if (sample > peaks.sample) peaks.sample = sample;
        if (factor == 1) continue;
        // The taps reach back before x, into the history the caller keeps
        // there: indexed from this sample with signed offsets, so that no
        // unsigned index wraps round.
        const float* at = x + n;
        float sums[kHalfTaps], differences[kHalfTaps];
        for (unsigned j = 0; j < kHalfTaps; ++j) {
            const ptrdiff_t back = -static_cast<ptrdiff_t>(j), front = static_cast<ptrdiff_t>(j) - static_cast<ptrdiff_t>(kTruePeakTaps - 1);
            sums[j] = at[back] + at[front];
            differences[j] = at[back] - at[front];
        }
        for (unsigned q = 0; q < 2; ++q) {
            const MirroredTaps& t = kMirroredTaps[q];
            float a = t.even[0] * sums[0], d = t.odd[0] * differences[0];
            for (unsigned j = 1; j < kHalfTaps; ++j) {
                a = a + t.even[j] * sums[j];
                d = d + t.odd[j] * differences[j];
            }
            const float m = factor == 4 ? std::fabs(a) + std::fabs(d) : std::fabs(q == 0 ? a + d : a - d);
            if (m > peaks.interpolated) peaks.interpolated = m;
        }
    }
    return peaks;
}

namespace {

// The same source compiled once per instruction set, each in its own namespace.
#define TWR_TRUE_PEAK_LANES 4
namespace portable {
#include "true_peak.inl"
}  // namespace portable
#undef TWR_TRUE_PEAK_LANES

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TWR_HAVE_WIDE_TRUE_PEAK 1
#pragma GCC push_options
#pragma GCC target("avx2")
#define TWR_TRUE_PEAK_LANES 8
namespace avx2 {
#include "true_peak.inl"
}  // namespace avx2
#undef TWR_TRUE_PEAK_LANES
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512dq,avx2")
#define TWR_TRUE_PEAK_LANES 16
namespace avx512 {
#include "true_peak.inl"
}  // namespace avx512
#undef TWR_TRUE_PEAK_LANES
#pragma GCC pop_options
#endif

}  // namespace

unsigned TruePeakFactor(uint32_t sampleRate) {
    if (sampleRate < 96000) return 4;
    if (sampleRate < 192000) return 2;
    return 1;
}

std::vector<const TruePeakKernels*> LayerBuilds(std::type_identity<TruePeakKernels>) {
    static constexpr TruePeakKernels builds[] = {
#if defined(TWR_HAVE_WIDE_TRUE_PEAK)
        {"avx512", avx512::RunPeaksOf}, {"avx2", avx2::RunPeaksOf},
#endif
        {"portable", portable::RunPeaksOf}};
    return BuildsRunHere(builds);
}

void AddTruePeakRun(const TruePeakKernels& kernels, TruePeakChannel& channel, TruePeakRun& run, size_t count,
                    unsigned factor) {
    if (count == 0) return;
    float* buffer = run.buffer.data();
    std::memcpy(buffer, channel.history, sizeof channel.history);
    const RunPeaks peaks = kernels.runPeaks(buffer + kTruePeakHistory, count, factor);
    channel.peaks.sample = std::max(channel.peaks.sample, peaks.sample);
    channel.peaks.interpolated = std::max(channel.peaks.interpolated, peaks.interpolated);
    std::memcpy(channel.history, buffer + count, sizeof channel.history);
}

void FinishTruePeak(const TruePeakKernels& kernels, TruePeakChannel& channel, unsigned factor) {
    TruePeakRun run;
    std::fill_n(run.samples(kTruePeakHistory), kTruePeakHistory, 0.0f);
    AddTruePeakRun(kernels, channel, run, kTruePeakHistory, factor);
}

}  // namespace twr::cli
