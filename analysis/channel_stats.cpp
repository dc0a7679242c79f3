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
// Bytes a block holds when one thread measures it: the copy leaves them in
// the second-level cache, where the kernels read them, so the block stays
// well inside it beside the kernels' scratch; twice kReadBytes halves the
// system calls and the per-block work, which on one thread is a tenth of
// the pass's time past the read.
constexpr size_t kOwnBlockBytes = 256 * 1024;
// Bytes lent at once when channels are measured side by side.
constexpr size_t kSideBySideBytes = 2048 * 1024;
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
    // Compared before the multiply: a stream's size is unknown (the largest
    // number) until its end, and frames * channels could wrap to 0.
    if (frames > limit / channels) return limit;
    return static_cast<size_t>(frames * channels);
}

// Turns the running sums into figures. The divisor is every frame, including
// frames the file does not hold (they were zeros).
void FinishRecords(ChannelStats* stats, const RunningSums* sums, unsigned channels, uint64_t frames) {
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
// it is filled from, so the system copies whole pages to whole pages (a
// buffer a few bytes off a page, as the allocator gives, splits every page it
// copies across two).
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

// A stretch of a lane's runs in a block taken from the sums the block began
// with, while the stretch before it is still adding to the real ones. The
// plain loop's additions within one binade move a sum by the same amount
// from any start of the same parity (in last places), so the real sums take
// the stretch's difference afterwards ("Stretches of a block"). Variant 1
// starts each sum that rounds from the other parity.
struct Guess {
    RunningSums start, end;
    RunExtremes extremes;
};

// One block's samples, run after run, into the channels' records. A lane is
// a channel, or with split sums a channel's squares (even lanes) or its
// magnitudes and extremes (odd lanes); each lane's runs are cut into
// `stretches`. Task t of a block: stretch 0 of lane t (lanes first), then
// each later stretch's variants for every lane.
struct ChannelBlock {
    const SumKernels* kernels;
    ChannelStats* stats;
    RunningSums* sums;
    RunScratch* scratch;  // one a task
    const unsigned char* data;
    size_t got, runSamples, frameBytes;
    unsigned channels, width, bits;
    bool split;
    unsigned lanes;
    size_t stretches, variants;
    const RunningSums* begun;  // each channel's sums as the block began
    Guess* guesses;            // [(stretch - 1) * variants + variant][lane]

    size_t Runs() const { return (got + runSamples - 1) / runSamples; }
    size_t FirstRun(size_t stretch) const { return stretch * Runs() / stretches; }
    size_t Channel(size_t lane) const { return split ? lane / 2 : lane; }
    SumPart Part(size_t lane) const {
        return !split ? SumPart::Both : lane % 2 == 0 ? SumPart::Squares : SumPart::Magnitudes;
    }
    Guess& GuessOf(size_t lane, size_t stretch, size_t variant) const {
        return guesses[((stretch - 1) * variants + variant) * lanes + lane];
    }
};

RunExtremes Widest(const RunExtremes& a, const RunExtremes& b) {
    return {std::min(a.lo, b.lo), std::max(a.hi, b.hi), std::max(a.maxMagnitude, b.maxMagnitude)};
}

// Runs [from, to) of a lane's block added to sums; returns their extremes.
RunExtremes MeasureRuns(const ChannelBlock& b, size_t lane, RunningSums& sums, RunScratch& scratch, size_t from,
                        size_t to) {
    const size_t c = b.Channel(lane);
    RunExtremes extremes;
    for (size_t run = from; run < to; ++run) {
        const size_t at = run * b.runSamples, inRun = std::min(b.runSamples, b.got - at);
        // A frame cut short by the end of the data still gives its first channels a sample.
        const size_t n = inRun / b.channels + (c < inRun % b.channels ? 1 : 0);
        const unsigned char* first = b.data + (at + c) * b.width;
        extremes = Widest(extremes, b.kernels->addRun(sums, scratch, first, n, b.frameBytes, b.bits, b.Part(lane)));
    }
    return extremes;
}

// Units of a channel's sums: of the squares, and of the magnitudes.
int SquareUnitExp(unsigned bits) { return -2 * (static_cast<int>(bits) - 1); }
int MagnitudeUnitExp(unsigned bits) { return -(static_cast<int>(bits) - 1); }

// Below 2^53 units a sum of whole units adds exactly; at and above, it rounds.
bool Rounds(double sum, int unitExp) { return sum >= std::ldexp(1.0, 53 + unitExp); }
// The parity of a rounding sum in its last places.
bool LastBit(double sum) { return (std::bit_cast<uint64_t>(sum) & 1) != 0; }

// A sum of the same binade whose last place has the other parity.
double OtherParity(double sum) {
    const double up = std::nextafter(sum, HUGE_VAL);
    return std::ilogb(up) == std::ilogb(sum) ? up : std::nextafter(sum, 0.0);
}

// The real sum after a stretch that moved `start` to `end`, into `sum`, when
// that is the plain loop's: every sum on both ways is below 2^53 units, or
// all of them lie in one binade and the starts have one parity.
bool TakeStretch(double& sum, double start, double end, int unitExp) {
    const double moved = sum + (end - start);
    if (!Rounds(end, unitExp) && !Rounds(moved, unitExp)) {
        sum = moved;
        return true;
    }
    if (!Rounds(start, unitExp)) return false;
    const int binade = std::ilogb(start);
    if (std::ilogb(end) != binade || std::ilogb(sum) != binade || std::ilogb(moved) != binade ||
        LastBit(sum) != LastBit(start))
        return false;
    sum = moved;
    return true;
}

void MeasureTaskOfBlock(void* argument, size_t t) {
    const auto& b = *static_cast<const ChannelBlock*>(argument);
    const size_t lane = t % b.lanes, c = b.Channel(lane);
    if (t < b.lanes) {
        const RunExtremes extremes = MeasureRuns(b, lane, b.sums[c], b.scratch[t], 0, b.FirstRun(1));
        if (b.Part(lane) != SumPart::Squares) JoinExtremes(b.stats[c], extremes, b.bits);
        return;
    }
    const size_t stretch = 1 + (t / b.lanes - 1) / b.variants, variant = (t / b.lanes - 1) % b.variants;
    Guess& g = b.GuessOf(lane, stretch, variant);
    g.start = b.begun[c];
    if (variant == 1) {
        if (Rounds(g.start.squares, SquareUnitExp(b.bits))) g.start.squares = OtherParity(g.start.squares);
        if (Rounds(g.start.magnitudes, MagnitudeUnitExp(b.bits)))
            g.start.magnitudes = OtherParity(g.start.magnitudes);
    }
    g.end = g.start;
    g.extremes = MeasureRuns(b, lane, g.end, b.scratch[t], b.FirstRun(stretch), b.FirstRun(stretch + 1));
}

// After the team: each later stretch's guesses applied to the real sums in
// order, each sum from the variant that started with its parity, or, where a
// guess does not hold (a binade crossed), the stretch taken again.
void JoinStretches(const ChannelBlock& b) {
    const int squareUnit = SquareUnitExp(b.bits), magnitudeUnit = MagnitudeUnitExp(b.bits);
    for (size_t lane = 0; lane < b.lanes; ++lane) {
        const size_t c = b.Channel(lane);
        const SumPart part = b.Part(lane);
        RunningSums& sums = b.sums[c];
        for (size_t stretch = 1; stretch < b.stretches; ++stretch) {
            auto take = [&](double RunningSums::*sum, int unitExp) {
                const Guess* g = &b.GuessOf(lane, stretch, 0);
                if (b.variants == 2 && Rounds(sums.*sum, unitExp) && LastBit(sums.*sum) != LastBit(g->start.*sum))
                    g = &b.GuessOf(lane, stretch, 1);
                double taken = sums.*sum;
                return TakeStretch(taken, g->start.*sum, g->end.*sum, unitExp) ? taken : -1.0;
            };
            const double squares = part == SumPart::Magnitudes ? sums.squares : take(&RunningSums::squares, squareUnit);
            const double magnitudes =
                part == SumPart::Squares ? sums.magnitudes : take(&RunningSums::magnitudes, magnitudeUnit);
            RunExtremes extremes = b.GuessOf(lane, stretch, 0).extremes;
            if (squares >= 0 && magnitudes >= 0) {
                sums.squares = squares;
                sums.magnitudes = magnitudes;
            } else {
                extremes = MeasureRuns(b, lane, sums, b.scratch[0], b.FirstRun(stretch), b.FirstRun(stretch + 1));
            }
            if (part != SumPart::Squares) JoinExtremes(b.stats[c], extremes, b.bits);
        }
    }
}

// Stretches of each lane's runs in a block that the team takes at once: as
// many as its threads allow, each later one from `variants` starts.
size_t StretchesFor(size_t threads, size_t lanes, size_t variants, size_t runs) {
    size_t stretches = 1;
    while (stretches < runs && lanes * (1 + stretches * variants) <= threads) ++stretches;
    return stretches;
}

// Few channels: each channel's samples are gathered from a block and summed
// on integers, in file order, giving the very doubles of the plain loop.
// A channel's sums depend on its own samples alone, so where the source
// lends its bytes and offers a team, the channels of a block are measured
// side by side, each on a thread, and as the team's threads allow, each
// channel's block in stretches at once, with the same figures.
bool MeasureByChannel(SampleReader& in, const WaveScan& scan, uint64_t samples, ChannelStats* stats,
                      RunningSums* sums, const SumKernels& kernels) {
    const unsigned channels = scan.format.channels, bits = scan.format.bitsPerSample, width = in.width;
    const size_t frameBytes = size_t{channels} * width;
    const TaskTeam* team = in.source.view ? in.source.team : nullptr;
    // The squares of 32-bit samples cost about as much as the rest of their
    // pass, so with a team each channel's two sums are two lanes.
    const bool split = team && bits == 32;
    const unsigned lanes = channels * (split ? 2 : 1);
    // With a team, blocks are larger: each one costs the team a meeting.
    const size_t readBytes = team ? kSideBySideBytes : kOwnBlockBytes;
    // Large reads go straight from the file into the block; runs are cut from
    // it, as long as a block allows, in powers of two so that reads keep to
    // whole pages.
    const size_t runFrames = std::bit_floor(std::clamp<size_t>(kReadBytes / frameBytes, 1, kRunLength));
    const size_t runSamples = runFrames * channels;
    const size_t runsPerBlock = std::max<size_t>(1, readBytes / (runSamples * width));
    const size_t blockSamples = BlockSamples(runsPerBlock * runSamples, scan, width);  // whole frames
    // Tasks never outnumber the lanes or the team's threads.
    const size_t mostTasks = team ? std::max<size_t>(lanes, team->threads) : 1;
    const size_t mostStretches = team ? StretchesFor(team->threads, lanes, 1, runsPerBlock) : 1;
    ReadBlock block(blockSamples * width + kRunSlack, in.offset);
    auto scratch = TryAllocate<RunScratch>(mostTasks);
    auto begun = TryAllocate<RunningSums>(channels);
    auto guesses = TryAllocate<Guess>(std::max<size_t>(1, (mostStretches - 1) * 2 * lanes));
    if (!block.data() || !scratch || !begun || !guesses) return false;
    std::fill_n(stats, channels, ChannelStats{});
    ChannelBlock b{&kernels, stats, sums,  scratch.get(), nullptr,     0, runSamples, frameBytes, channels, width,
                   bits,     split, lanes, 1,             1,           begun.get(), guesses.get()};
    const int squareUnit = SquareUnitExp(bits), magnitudeUnit = MagnitudeUnitExp(bits);
    while (samples > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(blockSamples, samples));
        b.data = in.Read(block.data(), want, b.got);
        // The kernels read (and ignore) bytes past the data: let them be set ones.
        if (b.data == block.data()) std::memset(block.data() + b.got * width, 0, kRunSlack);
        if (team && b.got > 0) {
            // A sum that rounds needs its later stretches from both parities.
            bool rounds = false;
            for (unsigned c = 0; c < channels; ++c)
                rounds = rounds || Rounds(sums[c].squares, squareUnit) || Rounds(sums[c].magnitudes, magnitudeUnit);
            b.variants = rounds ? 2 : 1;
            b.stretches = StretchesFor(team->threads, lanes, b.variants, b.Runs());
            std::copy_n(sums, channels, begun.get());
            const size_t tasks = lanes * (1 + (b.stretches - 1) * b.variants);
            if (tasks > 1) {
                team->run(team->context, tasks, MeasureTaskOfBlock, &b);
            } else {
                MeasureTaskOfBlock(&b, 0);
            }
            JoinStretches(b);
        } else {
            for (unsigned c = 0; c < channels; ++c)
                JoinExtremes(stats[c], MeasureRuns(b, c, sums[c], scratch[0], 0, b.Runs()), bits);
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

void JoinExtremes(ChannelStats& record, const RunExtremes& run, unsigned bitsPerSample) {
    if (run.lo < record.minSample) record.minSample = run.lo;
    if (run.hi > record.maxSample) record.maxSample = run.hi;
    // The largest magnitude, scaled, is the largest |x|: no per-sample division.
    const double peak = static_cast<double>(run.maxMagnitude) / FullScaleForBits(bitsPerSample);
    if (peak > record.peak) record.peak = peak;
}

uint64_t MissingSamples(const WaveScan& scan) {
    const unsigned width = SampleByteCount(scan.format.bitsPerSample);
    if (width == 0) return 0;  // samples of no bytes are never read
    const uint64_t wanted = uint64_t{FrameCount(scan.dataSize, scan.format.blockAlign)} * scan.format.channels;
    const uint64_t held = HeldSamples(scan, width);
    return wanted > held ? wanted - held : 0;
}

uint64_t ExpectedSampleBytes(const WaveScan& scan) {
    const uint64_t wanted = uint64_t{FrameCount(scan.dataSize, scan.format.blockAlign)} * scan.format.channels;
    return (wanted - MissingSamples(scan)) * SampleByteCount(scan.format.bitsPerSample);
}

bool ComputeChannelStatsReference(const ByteSource& source, const WaveScan& scan, ChannelStats* stats) {
    const WaveFormat& format = scan.format;
    auto sums = TryAllocate<RunningSums>(format.channels);
    if (!sums) return false;
    const uint64_t frames = FrameCount(scan.dataSize, format.blockAlign);
    const double fullScale = FullScaleForBits(format.bitsPerSample);
    std::fill_n(stats, format.channels, ChannelStats{});
    uint64_t offset = scan.dataOffset;
    for (uint64_t f = 0; f < frames; ++f)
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
    const uint64_t frames = FrameCount(scan.dataSize, format.blockAlign);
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
