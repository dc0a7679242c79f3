#include "channel_stats.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "file_handle.h"
#include "sample_decoder.h"
#include "wave_scan.h"

namespace twr {

namespace {

void ResetRecords(ChannelStats* stats, unsigned channels) {
    for (unsigned c = 0; c < channels; ++c) stats[c] = ChannelStats{};
}

// Turns the running sums into figures. The divisor is every frame, including
// frames the file does not hold (they were zeros).
void FinishRecords(ChannelStats* stats, unsigned channels, uint32_t frames) {
    if (channels == 0 || frames == 0) return;
    // A reciprocal multiply, not a division: the report's last digits depend on it.
    double inv = 1.0 / static_cast<double>(frames);
    for (unsigned c = 0; c < channels; ++c) {
        stats[c].rms = std::sqrt(stats[c].rms * inv);
        stats[c].meanAbs = stats[c].meanAbs * inv;
    }
}

inline void AddSample(ChannelStats& r, int64_t s, double fullScale) {
    if (s < r.minSample) r.minSample = s;
    if (s > r.maxSample) r.maxSample = s;
    double x = static_cast<double>(s) / fullScale;
    double mag = std::fabs(x);
    if (mag > r.peak) r.peak = mag;
    r.rms += x * x;
    r.meanAbs += mag;
}

}  // namespace

double FullScaleForBits(unsigned bitsPerSample) {
    if (bitsPerSample < 1 || bitsPerSample > 32) return 1.0;
    return std::ldexp(1.0, static_cast<int>(bitsPerSample) - 1);
}

bool ComputeChannelStatsReference(const char* inputPath, const WaveFormat& format,
                                  uint32_t dataSize, ChannelStats* stats) {
    FileHandle in = OpenFile(inputPath, "rb");
    if (!in) return false;
    FindDataChunk(in.get());
    uint32_t frames = FrameCount(dataSize, format.blockAlign);
    ResetRecords(stats, format.channels);
    double fullScale = FullScaleForBits(format.bitsPerSample);
    for (uint32_t f = 0; f < frames; ++f)
        for (unsigned c = 0; c < format.channels; ++c)
            AddSample(stats[c], DecodeSample(in.get(), format.bitsPerSample), fullScale);
    FinishRecords(stats, format.channels, frames);
    return true;
}

bool ComputeChannelStats(const char* inputPath, const WaveFormat& format, uint32_t dataSize,
                         ChannelStats* stats) {
    FileHandle in = OpenFile(inputPath, "rb");
    if (!in) return false;
    FindDataChunk(in.get());
    const unsigned channels = format.channels;
    const uint32_t frames = FrameCount(dataSize, format.blockAlign);
    ResetRecords(stats, channels);
    const unsigned width = SampleByteCount(format.bitsPerSample);
    const double fullScale = FullScaleForBits(format.bitsPerSample);

    // Samples of no bytes decode as 0 without reading, and samples past the
    // end of the file are 0 too: neither changes a record, only the divisor.
    uint64_t remaining = width ? uint64_t{frames} * channels : 0;
    std::vector<unsigned char> block(width ? (128 * 1024 / width) * width : 0);
    unsigned channel = 0;
    while (remaining > 0) {
        uint64_t want = block.size() / width;
        if (want > remaining) want = remaining;
        size_t got = std::fread(block.data(), 1, static_cast<size_t>(want) * width, in.get());
        size_t whole = got / width;
        for (size_t i = 0; i < whole; ++i) {
            AddSample(stats[channel], DecodeSampleBytes(block.data() + i * width, format.bitsPerSample),
                      fullScale);
            if (++channel == channels) channel = 0;
        }
        if (whole < want) break;
        remaining -= want;
    }
    FinishRecords(stats, channels, frames);
    return true;
}

}  // namespace twr
