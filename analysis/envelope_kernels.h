// The inner work of the envelope: one channel's samples of one column
// decoded and reduced to their extremes, their count at the clip limits and
// their sum of squares, all in integers, so that every build gives the plain
// loop's figures exactly. Compiled once per instruction set (kernel_build.h),
// as the other kernel layers are; the envelope takes the fastest build that
// the processor runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "cpu_features.h"
#include "kernel_builds.h"

namespace twr {

// Samples per call of a kernel.
constexpr size_t kEnvelopeChunk = 256;
// The channel counts that reduceFrames takes divide this.
constexpr unsigned kEnvelopeFrameLanes = 16;

// What a chunk gives: its extremes, how many of its samples equal either
// clip limit, and the sum of its squares as a 128-bit number.
struct EnvelopeChunk {
    int32_t minimum = INT32_MAX, maximum = INT32_MIN;
    uint32_t hits = 0;
    uint64_t squaresLow = 0, squaresHigh = 0;
};

struct EnvelopeKernels {
    const char* name;
    // Decodes count <= kEnvelopeChunk integer samples of bitsPerSample (8,
    // 16, 24 or 32 in their containers), stride bytes apart, into values and
    // reduces them.
    EnvelopeChunk (*reduceInts)(const unsigned char* bytes, size_t count, size_t stride, unsigned bitsPerSample,
                                int32_t low, int32_t high, int32_t* values);
    // Reduces `columns` stretches of whole frames that follow each other from
    // bytes, column j of frames[j] frames, each of `channels` integer samples
    // of bitsPerSample in their containers (channels dividing
    // kEnvelopeFrameLanes), into out[j * channels + c] for channel c.
    void (*reduceFrames)(const unsigned char* bytes, const uint32_t* frames, size_t columns, unsigned channels,
                         unsigned bitsPerSample, int32_t low, int32_t high, EnvelopeChunk* out);
};

// Every build this processor runs, fastest first, the portable one last.
TWR_KERNEL_LAYER(TWR_ENVELOPE_KERNELS_BUILDS, envelope, EnvelopeKernels)

// The names the callers use: every build, and the fastest, chosen once.
inline constexpr auto& AvailableEnvelopeKernels = KernelChoice<EnvelopeKernels>::Builds;
inline constexpr auto& BestEnvelopeKernels = KernelChoice<EnvelopeKernels>::Fastest;

}  // namespace twr
