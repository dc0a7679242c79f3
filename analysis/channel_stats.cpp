#include "channel_stats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "file_handle.h"
#include "channel_kernels.h"
#include "sample_decoder.h"
#include "wave_scan.h"

namespace twr {

namespace {

// Channel counts up to this take the integer pass; larger ones the plain loop.
constexpr unsigned kFastChannels = 8;
// Bytes asked of the stream at once: large enough to bypass its buffer, small
// enough to stay in cache.
constexpr size_t kReadBytes = 128 * 1024;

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

// Reads up to `want` whole samples into block; returns how many arrived. A
// sample cut short by the end of the file does not count: it is a zero.
size_t ReadSamples(std::FILE* in, unsigned char* block, size_t want, unsigned width) {
    return std::fread(block, 1, want * width, in) / width;
}

// A read buffer placed at the same offset within a page as the file position
// it is filled from, so the system copies whole pages to whole pages (into a
// buffer 16 bytes off a page, as the allocator gives, reads measured up to a
// third slower).
class ReadBlock {
public:
    ReadBlock(size_t bytes, int64_t filePosition)
        : storage_(new unsigned char[bytes + 2 * kPage]()) {  // zeroed: kernels may read past the data
        const auto address = reinterpret_cast<uintptr_t>(storage_.get());
        const size_t toPage = (kPage - address % kPage) % kPage;
        data_ = storage_.get() + toPage + (filePosition > 0 ? static_cast<size_t>(filePosition % kPage) : 0);
    }
    unsigned char* data() const { return data_; }

private:
    static constexpr size_t kPage = 4096;
    std::unique_ptr<unsigned char[]> storage_;
    unsigned char* data_;
};

// Many channels: consecutive samples feed different records, so the plain
// per-sample arithmetic has no long dependency chain to wait on.
void MeasureInterleaved(std::FILE* in, const WaveFormat& format, uint64_t samples, ChannelStats* stats) {
    const unsigned width = SampleByteCount(format.bitsPerSample);
    const double fullScale = FullScaleForBits(format.bitsPerSample);
    const size_t blockSamples = kReadBytes / width;
    ReadBlock block(blockSamples * width, TellStream(in));
    unsigned channel = 0;
    while (samples > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(blockSamples, samples));
        size_t got = ReadSamples(in, block.data(), want, width);
        for (size_t i = 0; i < got; ++i) {
            AddSample(stats[channel], DecodeSampleBytes(block.data() + i * width, format.bitsPerSample), fullScale);
            if (++channel == format.channels) channel = 0;
        }
        if (got < want) return;
        samples -= want;
    }
}

// Few channels: each channel's samples are gathered from a block and summed
// on integers, in file order, giving the very doubles of the plain loop.
void MeasureByChannel(std::FILE* in, const WaveFormat& format, uint64_t samples, ChannelStats* stats,
                      const SumKernels& kernels) {
    const unsigned channels = format.channels, bits = format.bitsPerSample;
    const unsigned width = SampleByteCount(bits);
    const size_t frameBytes = size_t{channels} * width;
    // Large reads go straight from the file into the block; runs are cut from
    // it, as long as a block allows, in powers of two so that reads keep to
    // whole pages.
    const size_t runFrames = std::bit_floor(std::clamp<size_t>(kReadBytes / frameBytes, 1, kRunLength));
    const size_t runSamples = runFrames * channels;
    const size_t runsPerBlock = std::max<size_t>(1, kReadBytes / (runSamples * width));
    ReadBlock block(runsPerBlock * runSamples * width + kRunSlack, TellStream(in));
    auto scratch = std::make_unique<RunScratch>();
    RunningSums sums[kFastChannels];
    while (samples > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(runsPerBlock * runSamples, samples));
        size_t got = ReadSamples(in, block.data(), want, width);
        for (size_t at = 0; at < got; at += runSamples) {
            size_t inRun = std::min(runSamples, got - at);
            const unsigned char* run = block.data() + at * width;
            for (unsigned c = 0; c < channels; ++c) {
                // A frame cut short by the end of the data still gives its first channels a sample.
                size_t n = inRun / channels + (c < inRun % channels ? 1 : 0);
                JoinExtremes(stats[c], kernels.addRun(sums[c], *scratch, run + size_t{c} * width, n, frameBytes, bits),
                             bits);
            }
        }
        if (got < want) break;
        samples -= want;
    }
    for (unsigned c = 0; c < channels; ++c) {
        stats[c].rms = sums[c].squares;
        stats[c].meanAbs = sums[c].magnitudes;
    }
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
    return ComputeChannelStatsWith(KernelsFor(format.bitsPerSample), inputPath, format, dataSize, stats);
}

bool ComputeChannelStatsWith(const SumKernels& kernels, const char* inputPath, const WaveFormat& format,
                             uint32_t dataSize, ChannelStats* stats) {
    FileHandle in = OpenFile(inputPath, "rb");
    if (!in) return false;
    FindDataChunk(in.get());
    const uint32_t frames = FrameCount(dataSize, format.blockAlign);
    ResetRecords(stats, format.channels);
    // Samples of no bytes decode as 0 without reading, and samples past the
    // end of the file are 0 too: neither changes a record, only the divisor.
    if (SampleByteCount(format.bitsPerSample) > 0 && frames > 0) {
        const uint64_t samples = uint64_t{frames} * format.channels;
        if (format.channels <= kFastChannels && format.bitsPerSample <= 32)
            MeasureByChannel(in.get(), format, samples, stats, kernels);
        else
            MeasureInterleaved(in.get(), format, samples, stats);
    }
    FinishRecords(stats, format.channels, frames);
    return true;
}

}  // namespace twr
