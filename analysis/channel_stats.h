// Per-channel amplitude figures, measured in one pass over the sample data.
#pragma once

#include <cstdint>

#include "wave_format.h"

namespace twr {

struct ChannelStats {
    double peak = 0.0;     // largest normalised magnitude
    double rms = 0.0;      // root mean square of the normalised samples
    double meanAbs = 0.0;  // mean normalised magnitude
    // Extremes start at 0 and are taken together with it, so a channel that
    // never goes negative shows a minimum of 0.
    int64_t minSample = 0;
    int64_t maxSample = 0;
};

// 2^(bitsPerSample - 1), the magnitude that normalises to 1.0.
double FullScaleForBits(unsigned bitsPerSample);

// Sample frames in the data chunk; a trailing partial frame does not count.
inline uint32_t FrameCount(uint32_t dataSize, uint16_t blockAlign) {
    return blockAlign ? dataSize / blockAlign : 0;
}

// Reopens the file by path, finds the first "data" chunk and fills one record
// per channel from frames x channels samples read back to back. Samples past
// the end of the file are zeros. Returns false only when the file cannot be
// opened; the records are then untouched.
bool ComputeChannelStats(const char* inputPath, const WaveFormat& format, uint32_t dataSize,
                         ChannelStats* stats);

struct SumKernels;
// The same pass with a chosen build of its inner kernels (for tests and benchmarks).
bool ComputeChannelStatsWith(const SumKernels& kernels, const char* inputPath, const WaveFormat& format,
                             uint32_t dataSize, ChannelStats* stats);

// The same figures by the plain loop, one stream read per sample. Kept as the
// reference that the fast pass must match bit for bit.
bool ComputeChannelStatsReference(const char* inputPath, const WaveFormat& format,
                                  uint32_t dataSize, ChannelStats* stats);

}  // namespace twr
