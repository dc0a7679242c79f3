// The inner work of the statistics pass: one channel's run of samples added
// to its running sums, with results bit-identical to the plain per-sample
// loop. One design (docs/exact-sums.md), compiled once per instruction set
// (kernel_build.h): portable everywhere, AVX2 and AVX-512 on x86-64, NEON on
// 64-bit ARM; the pass takes the fastest build that the processor runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cpu_features.h"
#include "kernel_builds.h"

namespace twr {

// Samples per call of a kernel's run function.
constexpr size_t kRunLength = 16384;

// The running sums of one channel, in the plain loop's order.
struct RunningSums {
    double squares = 0.0;     // sum of x*x
    double magnitudes = 0.0;  // sum of |x|
};

// What a run gives besides its sums: its extremes (taken with 0) and its
// largest magnitude, as integers; channel_stats joins them into its records.
struct RunExtremes {
    int32_t lo = 0, hi = 0;
    uint32_t maxMagnitude = 0;
};

// Working memory for one run, reused from run to run.
struct RunScratch {
    int32_t samples[kRunLength];
    // Marks of one sample a byte (bit 0 parity, bit 1 tie), as scalar loops
    // form them before they are packed to bits.
    unsigned char flags[kRunLength + 64];       // of the sum of squares
    unsigned char otherFlags[kRunLength + 64];  // and of the sum of magnitudes
    // The marks as bits, first sample lowest, 64 a word: the increments'
    // parities and the ties, of the sum of squares and of the magnitudes.
    unsigned char parityBits[kRunLength / 8 + 16];
    unsigned char tieBits[kRunLength / 8 + 16];
    unsigned char otherParityBits[kRunLength / 8 + 16];
    unsigned char otherTieBits[kRunLength / 8 + 16];
};

// Which of a channel's two sums a run adds to. A channel's squares and its
// magnitudes depend on its samples alone, so two threads may add the same run
// to the one and to the other at once.
enum class SumPart : unsigned char { Both, Squares, Magnitudes };

// Bytes past a run's last sample that a kernel may read (and ignore).
constexpr size_t kRunSlack = 128;

struct SumKernels {
    const char* name;
    // Whether this processor runs the build.
    bool (*runsHere)();
    // Adds count <= kRunLength samples, whose first bytes lie stride bytes
    // apart, to one channel's sums (those of `part`; the other is neither
    // read nor written) and returns the run's extremes. The kRunSlack bytes
    // after the last sample must be readable.
    RunExtremes (*addRun)(RunningSums& sums, RunScratch& scratch, const unsigned char* bytes, size_t count,
                          size_t stride, unsigned bitsPerSample, SumPart part);
};

// Every build compiled for this target, fastest first, whether or not this
// processor runs it (its runsHere tells): the list in CMakeLists.txt.
TWR_KERNEL_LAYER(TWR_CHANNEL_KERNELS_BUILDS, kernels, SumKernels)

// The names the callers use.
inline constexpr auto& CompiledKernels = KernelChoice<SumKernels>::Builds;
// The compiled build of that name, or nullptr.
inline constexpr auto& FindKernels = KernelChoice<SumKernels>::Find;
inline constexpr auto& PortableKernels = KernelChoice<SumKernels>::Portable;
// The build the statistics pass uses for samples of that many bits: the
// first one this processor runs, fastest first (one order serves every
// width, as bench/kernel_bench finds them), or the one forced.
inline const SumKernels& KernelsFor(unsigned /*bitsPerSample*/) { return KernelChoice<SumKernels>::Fastest(); }
// For tests and benchmarks only: makes every later pass use `kernels`
// (nullptr: the usual choice again). The caller checks that they run here.
inline constexpr auto& ForceKernels = KernelChoice<SumKernels>::Force;

}  // namespace twr
