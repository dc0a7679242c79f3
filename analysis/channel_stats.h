// Per-channel amplitude figures, measured in one pass over the sample data.
#pragma once

#include <cstdint>

#include "byte_source.h"
#include "wave_scan.h"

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
inline uint64_t FrameCount(uint64_t dataSize, uint16_t blockAlign) {
    return blockAlign ? dataSize / blockAlign : 0;
}

// Samples that the pass asks for and the file does not hold, which count as
// zeros: frames x channels whole samples from scan.dataOffset on, against the
// whole samples between there and the end of the file.
uint64_t MissingSamples(const WaveScan& scan);

// Bytes of samples that the pass reads from the file the scan found: frames
// x channels whole samples, as far as the file held them then.
uint64_t ExpectedSampleBytes(const WaveScan& scan);

// Fills one record per channel of scan.format from frames x channels samples
// read back to back from source, starting at scan.dataOffset (the first
// "data" chunk's body) and running on past that chunk if the frames ask for
// more. Samples past the end of the file are zeros. observer, when given,
// sees every block of sample bytes read. Returns false only when the pass's
// working memory cannot be had; the records are then untouched.
bool ComputeChannelStats(const ByteSource& source, const WaveScan& scan, ChannelStats* stats,
                         const BlockObserver* observer = nullptr);

// Joins a run's extremes, from the kernels, into the record of samples of
// that many bits.
struct RunExtremes;
void JoinExtremes(ChannelStats& record, const RunExtremes& run, unsigned bitsPerSample);

struct SumKernels;
// The same pass with a chosen build of its inner kernels (for tests and benchmarks).
bool ComputeChannelStatsWith(const SumKernels& kernels, const ByteSource& source, const WaveScan& scan,
                             ChannelStats* stats, const BlockObserver* observer = nullptr);

// The same figures by the plain loop, one read per sample. Kept as the
// reference that the fast pass must match bit for bit.
bool ComputeChannelStatsReference(const ByteSource& source, const WaveScan& scan, ChannelStats* stats);

}  // namespace twr
