#include "channel_stats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "channel_kernels.h"
#include "sample_decoder.h"

namespace twr {

namespace {

// Channel counts up to this take the integer pass; larger ones the plain loop.
constexpr unsigned kFastChannels = 8;
// Bytes asked of the source at once: large enough to bypass a stream's
// buffer, small enough to stay in cache.
constexpr size_t kReadBytes = 128 * 1024;
// Bytes lent at once when channels are measured side by side.
constexpr size_t kSideBySideBytes = 1024 * 1024;
static_assert(kSideBySideBytes <= kViewLastsBytes, "a block must stay readable while the team measures it");
static_assert(kRunSlack <= kViewSlack, "lent bytes must carry the slack the kernels read");

// Default-initialised: records start from their members' initialisers,
// bytes and the kernels' working memory are left as they come.
template <class T>
std::unique_ptr<T[]> TryAllocate(size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// Whole samples the file holds from the measured data's first byte on.
uint64_t HeldSamples(const WaveScan& scan, unsigned width) {
    return scan.fileSize > scan.dataOffset ? (scan.fileSize - scan.dataOffset) / width : 0;
}

// A block of at most limit samples, and no more whole frames than the file
// holds, plus one: the per-call cost follows the file, not its declarations.
size_t BlockSamples(size_t limit, const WaveScan& scan, unsigned width) {
    const unsigned channels = scan.format.channels;
    const uint64_t frames = HeldSamples(scan, width) / channels + 1;
    return static_cast<size_t>(std::min<uint64_t>(limit, frames * channels));
}

// Turns the running sums into figures. The divisor is every frame, including
// frames the file does not hold (they were zeros).
void FinishRecords(ChannelStats* stats, const RunningSums* sums, unsigned channels, uint32_t frames) {
    if (frames == 0) return;
    // A reciprocal multiply, not a division: the report's last digits depend on it.
    double inv = 1.0 / static_cast<double>(frames);
    for (unsigned c = 0; c < channels; ++c) {
        stats[c].rms = std::sqrt(sums[c].squares * inv);
        stats[c].meanAbs = sums[c].magnitudes * inv;
    }
}

inline void AddSample(ChannelStats& r, RunningSums& sums, int64_t s, double fullScale) {
    if (s < r.minSample) r.minSample = s;
    if (s > r.maxSample) r.maxSample = s;
    double x = static_cast<double>(s) / fullScale;
    double mag = std::fabs(x);
    if (mag > r.peak) r.peak = mag;
    sums.squares += x * x;
    sums.magnitudes += mag;
}

// The pass's reads: whole samples from the source, each block shown to the
// observer. A sample cut short by the end of the file is not decoded (it
// counts as a zero), so its bytes are not shown either.
struct SampleReader {
    const ByteSource& source;
    const BlockObserver* observer;
    uint64_t offset;  // of the next sample
    unsigned width;   // bytes per sample

    // Reads up to want samples, into block unless the source lends them in
    // place; got is how many arrived. Returns where they are.
    const unsigned char* Read(unsigned char* block, size_t want, size_t& got) {
        const size_t bytes = want * width;
        if (const unsigned char* lent = source.view ? source.view(source.context, offset, bytes) : nullptr) {
            got = want;
            offset += bytes;
            if (observer) (observer->lasting ? observer->lasting : observer->observe)(observer->context, lent, bytes);
            return lent;
        }
        got = ReadFully(source, offset, block, bytes) / width;
        offset += got * width;
        if (observer && got > 0) observer->observe(observer->context, block, got * width);
        return block;
    }
};

// A read buffer placed at the same offset within a page as the file position
// it is filled from, so the system copies whole pages to whole pages (into a
// buffer 16 bytes off a page, as the allocator gives, reads measured up to a
// third slower).
class ReadBlock {
public:
    ReadBlock(size_t bytes, uint64_t filePosition) : storage_(TryAllocate<unsigned char>(bytes + 2 * kPage)) {
        if (!storage_) return;
        const auto address = reinterpret_cast<uintptr_t>(storage_.get());
        const size_t toPage = (kPage - address % kPage) % kPage;
        data_ = storage_.get() + toPage + static_cast<size_t>(filePosition % kPage);
    }
    unsigned char* data() const { return data_; }

private:
    static constexpr size_t kPage = 4096;
    std::unique_ptr<unsigned char[]> storage_;
    unsigned char* data_ = nullptr;
};

// Many channels: consecutive samples feed different records, so the plain
// per-sample arithmetic has no long dependency chain to wait on.
bool MeasureInterleaved(SampleReader& in, const WaveScan& scan, uint64_t samples, ChannelStats* stats,
                        RunningSums* sums) {
    const WaveFormat& format = scan.format;
    const double fullScale = FullScaleForBits(format.bitsPerSample);
    const size_t blockSamples = BlockSamples(kReadBytes / in.width, scan, in.width);
    ReadBlock block(blockSamples * in.width, in.offset);
    if (!block.data()) return false;
    std::fill_n(stats, format.channels, ChannelStats{});
    unsigned channel = 0;
    while (samples > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(blockSamples, samples));
        size_t got = 0;
        const unsigned char* data = in.Read(block.data(), want, got);
        for (size_t i = 0; i < got; ++i) {
            AddSample(stats[channel], sums[channel], DecodeSampleBytes(data + i * in.width, format.bitsPerSample),
                      fullScale);
            if (++channel == format.channels) channel = 0;
        }
        if (got < want) break;
        samples -= want;
    }
    return true;
}

// One block's samples of one channel, run after run, into its record.
struct ChannelBlock {
    const SumKernels* kernels;
    ChannelStats* stats;
    RunningSums* sums;
    RunScratch* scratch;  // one a task when tasks run side by side, else one
    const unsigned char* data;
    size_t got, runSamples, frameBytes;
    unsigned channels, width, bits;
    bool sideBySide;
    bool split;  // a channel's squares and magnitudes are two tasks
};

// Task t of a block: channel t, or with split sums channel t / 2's squares
// (t even) or magnitudes and extremes (t odd).
void MeasureChannelOfBlock(void* argument, size_t t) {
    const auto& b = *static_cast<const ChannelBlock*>(argument);
    const size_t c = b.split ? t / 2 : t;
    const SumPart part = !b.split ? SumPart::Both : t % 2 == 0 ? SumPart::Squares : SumPart::Magnitudes;
    RunScratch& scratch = b.scratch[b.sideBySide ? t : 0];
    for (size_t at = 0; at < b.got; at += b.runSamples) {
        const size_t inRun = std::min(b.runSamples, b.got - at);
        // A frame cut short by the end of the data still gives its first channels a sample.
        const size_t n = inRun / b.channels + (c < inRun % b.channels ? 1 : 0);
        const unsigned char* first = b.data + (at + c) * b.width;
        const RunExtremes extremes = b.kernels->addRun(b.sums[c], scratch, first, n, b.frameBytes, b.bits, part);
        if (part != SumPart::Squares) JoinExtremes(b.stats[c], extremes, b.bits);
    }
}

// Few channels: each channel's samples are gathered from a block and summed
// on integers, in file order, giving the very doubles of the plain loop.
// A channel's sums depend on its own samples alone, so where the source
// lends its bytes and offers a team, the channels of a block are measured
// side by side, each on a thread, with the same figures.
bool MeasureByChannel(SampleReader& in, const WaveScan& scan, uint64_t samples, ChannelStats* stats,
                      RunningSums* sums, const SumKernels& kernels) {
    const unsigned channels = scan.format.channels, bits = scan.format.bitsPerSample, width = in.width;
    const size_t frameBytes = size_t{channels} * width;
    const bool team = in.source.view && in.source.team;
    // The squares of 32-bit samples cost about as much as the rest of their
    // pass, so with a team each channel's two sums are two tasks, mono too.
    const bool split = team && bits == 32;
    const bool sideBySide = team && (channels > 1 || split);
    const unsigned tasks = channels * (split ? 2 : 1);
    // Side by side, blocks are larger: each one costs the team a meeting.
    const size_t readBytes = sideBySide ? kSideBySideBytes : kReadBytes;
    // Large reads go straight from the file into the block; runs are cut from
    // it, as long as a block allows, in powers of two so that reads keep to
    // whole pages.
    const size_t runFrames = std::bit_floor(std::clamp<size_t>(kReadBytes / frameBytes, 1, kRunLength));
    const size_t runSamples = runFrames * channels;
    const size_t runsPerBlock = std::max<size_t>(1, readBytes / (runSamples * width));
    const size_t blockSamples = BlockSamples(runsPerBlock * runSamples, scan, width);  // whole frames
    ReadBlock block(blockSamples * width + kRunSlack, in.offset);
    auto scratch = TryAllocate<RunScratch>(sideBySide ? tasks : 1);
    if (!block.data() || !scratch) return false;
    std::fill_n(stats, channels, ChannelStats{});
    ChannelBlock b{&kernels, stats, sums, scratch.get(), nullptr, 0, runSamples, frameBytes, channels, width, bits,
                   sideBySide, split};
    while (samples > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(blockSamples, samples));
        b.data = in.Read(block.data(), want, b.got);
        // The kernels read (and ignore) bytes past the data: let them be set ones.
        if (b.data == block.data()) std::memset(block.data() + b.got * width, 0, kRunSlack);
        if (sideBySide) {
            in.source.team->run(in.source.team->context, tasks, MeasureChannelOfBlock, &b);
        } else {
            for (unsigned c = 0; c < channels; ++c) MeasureChannelOfBlock(&b, c);
        }
        if (b.got < want) break;
        samples -= want;
    }
    return true;
}

}  // namespace

double FullScaleForBits(unsigned bitsPerSample) {
    if (bitsPerSample < 1 || bitsPerSample > 32) return 1.0;
    return std::ldexp(1.0, static_cast<int>(bitsPerSample) - 1);
}

uint64_t MissingSamples(const WaveScan& scan) {
    const unsigned width = SampleByteCount(scan.format.bitsPerSample);
    if (width == 0) return 0;  // samples of no bytes are never read
    const uint64_t wanted = uint64_t{FrameCount(scan.dataSize, scan.format.blockAlign)} * scan.format.channels;
    const uint64_t held = HeldSamples(scan, width);
    return wanted > held ? wanted - held : 0;
}

bool ComputeChannelStatsReference(const ByteSource& source, const WaveScan& scan, ChannelStats* stats) {
    const WaveFormat& format = scan.format;
    auto sums = TryAllocate<RunningSums>(format.channels);
    if (!sums) return false;
    const uint32_t frames = FrameCount(scan.dataSize, format.blockAlign);
    const double fullScale = FullScaleForBits(format.bitsPerSample);
    std::fill_n(stats, format.channels, ChannelStats{});
    uint64_t offset = scan.dataOffset;
    for (uint32_t f = 0; f < frames; ++f)
        for (unsigned c = 0; c < format.channels; ++c)
            AddSample(stats[c], sums[c], DecodeSample(source, offset, format.bitsPerSample), fullScale);
    FinishRecords(stats, sums.get(), format.channels, frames);
    return true;
}

bool ComputeChannelStats(const ByteSource& source, const WaveScan& scan, ChannelStats* stats,
                         const BlockObserver* observer) {
    return ComputeChannelStatsWith(KernelsFor(scan.format.bitsPerSample), source, scan, stats, observer);
}

bool ComputeChannelStatsWith(const SumKernels& kernels, const ByteSource& source, const WaveScan& scan,
                             ChannelStats* stats, const BlockObserver* observer) {
    const WaveFormat& format = scan.format;
    const uint32_t frames = FrameCount(scan.dataSize, format.blockAlign);
    auto sums = TryAllocate<RunningSums>(format.channels);
    if (!sums) return false;
    SampleReader in{source, observer, scan.dataOffset, SampleByteCount(format.bitsPerSample)};
    // Samples of no bytes decode as 0 without reading, and samples past the
    // end of the file are 0 too: neither changes a record, only the divisor.
    if (in.width > 0 && frames > 0) {
        const uint64_t samples = uint64_t{frames} * format.channels;
        bool measured = format.channels <= kFastChannels && format.bitsPerSample <= 32
                            ? MeasureByChannel(in, scan, samples, stats, sums.get(), kernels)
                            : MeasureInterleaved(in, scan, samples, stats, sums.get());
        if (!measured) return false;
    } else {
        std::fill_n(stats, format.channels, ChannelStats{});
    }
    FinishRecords(stats, sums.get(), format.channels, frames);
    return true;
}

}  // namespace twr
