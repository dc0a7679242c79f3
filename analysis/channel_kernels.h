// The inner work of the statistics pass: one channel's run of samples added
// to its record and its running sums, with results bit-identical to the plain
// per-sample loop. Built portably and, on x86-64, with AVX2 and with AVX-512
// (which has passes of its own for each sample width); the widest that the
// processor runs is chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "channel_stats.h"

namespace twr {

// Samples per call of a kernel's run function.
constexpr size_t kRunLength = 16384;

// The running sums of one channel, in the plain loop's order.
struct RunningSums {
    double squares = 0.0;     // sum of x*x
    double magnitudes = 0.0;  // sum of |x|
};

// Working memory for one run, reused from run to run.
struct RunScratch {
    int32_t samples[kRunLength];
    uint64_t large[kRunLength];
    unsigned char flags[kRunLength + 64];       // tie marks of the sum of squares
    unsigned char otherFlags[kRunLength + 64];  // and of the sum of magnitudes
    // The same marks as bits, first sample lowest: the increments' parities
    // and the ties.
    unsigned char parityBits[kRunLength / 8 + 16];
    unsigned char tieBits[kRunLength / 8 + 16];
    unsigned char otherParityBits[kRunLength / 8 + 16];  // of the sum of magnitudes
    unsigned char otherTieBits[kRunLength / 8 + 16];
};

// Bytes past a run's last sample that a kernel may read (and ignore).
constexpr size_t kRunSlack = 128;

struct SumKernels {
    const char* name;
    // Whether this processor runs the build.
    bool (*runsHere)();
    // Adds count <= kRunLength samples, whose first bytes lie stride bytes
    // apart, to one channel's record (extremes, peak) and sums. The kRunSlack
    // bytes after the last sample must be readable.
    void (*addRun)(ChannelStats& record, RunningSums& sums, RunScratch& scratch, const unsigned char* bytes,
                   size_t count, size_t stride, unsigned bitsPerSample);
    // Adds terms, each worth terms[i] x 2^unitExp, to sum exactly as the loop
    // `sum += double(terms[i]) * 2^unitExp` would. Terms have at most 53
    // significant bits and are at most 2^30 (32-bit form) or 2^62 (64-bit);
    // sum starts non-negative.
    void (*addTerms32)(double& sum, const uint32_t* terms, size_t count, int unitExp);
    void (*addTerms64)(double& sum, const uint64_t* terms, size_t count, int unitExp);
};

// Every build compiled in, whether or not this processor runs it.
const std::vector<const SumKernels*>& CompiledKernels();
// The compiled build of that name, or nullptr.
const SumKernels* FindKernels(const char* name);
const SumKernels& PortableKernels();
// The build the statistics pass uses for samples of that many bits: the
// first one this processor runs in that width's order of speed.
const SumKernels& KernelsFor(unsigned bitsPerSample);

// For tests and benchmarks only: makes every later pass use `kernels`
// (nullptr: the usual choice again). The caller checks that they run here.
void ForceKernels(const SumKernels* kernels);

}  // namespace twr
