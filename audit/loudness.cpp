#include "loudness.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>

#include "analysis_warnings.h"
#include "channel_stats.h"
#include "loudness_meter.h"
#include "sample_decoder.h"
#include "thread_team.h"
#include "true_peak.h"

namespace twr::cli {

namespace {

constexpr unsigned kMaxChannels = 24;
// The K-weighting's high shelf (at this frequency) is designed by the
// bilinear transform at the file's rate. At twice it or below, the shelf lies
// at or above the Nyquist frequency and the filter's poles leave the unit
// circle (or, far below, alias back inside it): what it reads is not
// loudness. From the lowest whole rate above that, both of its filters are
// stable; 3363 Hz has a pole at 1.0006, 3364 Hz its largest at 0.99997.
constexpr double kShelfHz = 1681.974450955533;
constexpr uint32_t kMinSampleRate = static_cast<uint32_t>(2 * kShelfHz) + 1;
static_assert(kMinSampleRate == 3364);
constexpr uint32_t kMaxSampleRate = 768000;
// Frames split into channels at once: small enough to stay in cache.
constexpr size_t kChunkFrames = 2048;
// Seconds of frames a batch holds for each thread, within a bound of memory.
constexpr uint64_t kBatchSeconds = 16;
constexpr uint64_t kBatchBytes = 16 << 20;
// What is left after the read is the last batch: a file of some minutes is
// cut into several batches, of no fewer bytes than this.
constexpr uint64_t kBatchesOfAFile = 8;
constexpr uint64_t kSmallestBatchBytes = 4 << 20;
constexpr unsigned kMostThreads = 16;
// Lent bytes not yet copied into a batch, at most: the reading thread waits
// beyond that, so that none is copied after its source stopped keeping it.
constexpr size_t kLentLagBytes = kViewLastsBytes / 2;
// Copied at once, so that the reading thread is let go on soon: on this many
// threads, as one thread copies more slowly than the pass reads.
constexpr size_t kCopyPieceBytes = 1 << 20;
constexpr unsigned kCopyThreads = 3;

// BS.1770-4 weights.
constexpr double kFront = 1.0;
constexpr double kSurround = 1.41;
constexpr double kLfe = 0.0;

// The speaker of each EXTENSIBLE mask bit, lowest first.
constexpr LoudnessChannel kMaskPlaces[] = {
    {"L", kFront},     {"R", kFront},     {"C", kFront},     {"LFE", kLfe},     {"Lb", kSurround},
    {"Rb", kSurround}, {"Lc", kFront},    {"Rc", kFront},    {"Cs", kSurround}, {"Ls", kSurround},
    {"Rs", kSurround}, {"Tc", kFront},    {"Tfl", kFront},   {"Tfc", kFront},   {"Tfr", kFront},
    {"Tbl", kFront},   {"Tbc", kFront},   {"Tbr", kFront},
};

// From 9 channels on, BS.1770-4's weights by direction: 1.41 from 60 to 120
// degrees either side at ear height, 1.0 elsewhere and above or below, 0 for
// LFE. So the side pair weighs 1.41 and the back centre 1.0; the back pair is
// the rear pair (135 to 150 degrees, 1.0) beside a side pair, and the
// surrounds (110 degrees, 1.41) of a layout without one, as 5.1.4 puts them.
// The layouts of up to 8 channels keep the weights they have always had.
constexpr double kSide = 1.41;
constexpr LoudnessChannel kWideMaskPlaces[] = {
    {"L", kFront},  {"R", kFront},  {"C", kFront},    {"LFE", kLfe},    {"Lb", kFront},   {"Rb", kFront},
    {"Lc", kFront}, {"Rc", kFront}, {"Cs", kFront},   {"Ls", kSide},    {"Rs", kSide},    {"Tc", kFront},
    {"Tfl", kFront}, {"Tfc", kFront}, {"Tfr", kFront}, {"Tbl", kFront}, {"Tbc", kFront}, {"Tbr", kFront},
};
static_assert(std::size(kWideMaskPlaces) == std::size(kMaskPlaces));

// Layouts of more than 8 channels by count, when the mask does not place
// them all: 5.1.4 and 7.1.4 in WAV order (the mask's order of their
// speakers), and 22.2 in the order of ITU-R BS.2051 (system H), whose front
// pair stands at 60 degrees.
const std::vector<LoudnessChannel>* WideCountLayout(unsigned channels) {
    static const std::vector<LoudnessChannel> k514 = {
        {"L", kFront},  {"R", kFront},  {"C", kFront},   {"LFE", kLfe},   {"Ls", kSide},
        {"Rs", kSide},  {"Tfl", kFront}, {"Tfr", kFront}, {"Tbl", kFront}, {"Tbr", kFront}};
    static const std::vector<LoudnessChannel> k714 = {
        {"L", kFront},  {"R", kFront},  {"C", kFront},   {"LFE", kLfe},   {"Lb", kFront},   {"Rb", kFront},
        {"Ls", kSide},  {"Rs", kSide},  {"Tfl", kFront}, {"Tfr", kFront}, {"Tbl", kFront}, {"Tbr", kFront}};
    static const std::vector<LoudnessChannel> k222 = {
        {"FL", kSide},     {"FR", kSide},     {"FC", kFront},    {"LFE1", kLfe},   {"BL", kFront},
        {"BR", kFront},    {"FLc", kFront},   {"FRc", kFront},   {"BC", kFront},   {"LFE2", kLfe},
        {"SiL", kSide},    {"SiR", kSide},    {"TpFL", kFront},  {"TpFR", kFront}, {"TpFC", kFront},
        {"TpC", kFront},   {"TpBL", kFront},  {"TpBR", kFront},  {"TpSiL", kFront}, {"TpSiR", kFront},
        {"TpBC", kFront},  {"BtFC", kFront},  {"BtFL", kFront},  {"BtFR", kFront}};
    switch (channels) {
        case 10: return &k514;
        case 12: return &k714;
        case 24: return &k222;
        default: return nullptr;
    }
}

// Layouts by channel count, in WAV order, when there is no mask.
const std::vector<std::vector<LoudnessChannel>>& CountLayouts() {
    static const std::vector<std::vector<LoudnessChannel>> layouts = {
        {},
        {{"C", kFront}},
        {{"L", kFront}, {"R", kFront}},
        {{"L", kFront}, {"R", kFront}, {"C", kFront}},
        {{"L", kFront}, {"R", kFront}, {"Ls", kSurround}, {"Rs", kSurround}},
        {{"L", kFront}, {"R", kFront}, {"C", kFront}, {"Ls", kSurround}, {"Rs", kSurround}},
        {{"L", kFront}, {"R", kFront}, {"C", kFront}, {"LFE", kLfe}, {"Ls", kSurround}, {"Rs", kSurround}},
        {{"L", kFront}, {"R", kFront}, {"C", kFront}, {"LFE", kLfe}, {"Cs", kSurround}, {"Ls", kSurround},
         {"Rs", kSurround}},
        {{"L", kFront}, {"R", kFront}, {"C", kFront}, {"LFE", kLfe}, {"Lb", kSurround}, {"Rb", kSurround},
         {"Ls", kSurround}, {"Rs", kSurround}},
    };
    return layouts;
}

enum class Encoding { Integer, Float };

std::optional<double> GatedLoudness(double energy) {
    if (!(energy >= AbsoluteGateEnergy())) return std::nullopt;
    return EnergyToLufs(energy);
}

// EBU Tech 3342: the spread between the 10th and the 95th percentile of the
// short-term loudness, of the windows above the absolute gate and above 20 LU
// below their mean energy. Taken of the windows at every 100 ms step, as the
// 2016 edition asks (one window a second reads more than 1 LU apart from
// 100 ms steps on material that swells).
std::optional<double> LoudnessRange(std::vector<double> energies) {
    if (energies.empty()) return std::nullopt;
    double sum = 0.0;
    for (double e : energies) sum += e;
    const double relativeGate = sum / static_cast<double>(energies.size()) * std::pow(10.0, -20.0 / 10.0);
    std::erase_if(energies, [&](double e) { return e < relativeGate; });
    std::sort(energies.begin(), energies.end());
    const auto rank = [&](double fraction) {
        return energies[static_cast<size_t>(static_cast<double>(energies.size() - 1) * fraction + 0.5)];
    };
    return EnergyToLufs(rank(0.95)) - EnergyToLufs(rank(0.10));
}

// The meters at work in this process; one counts itself while it lives.
std::atomic<unsigned> metersAtWork{0};
struct MeterAtWork {
    unsigned count = metersAtWork.fetch_add(1) + 1;  // with this one, when it began
    MeterAtWork() = default;
    MeterAtWork(const MeterAtWork&) = delete;
    MeterAtWork& operator=(const MeterAtWork&) = delete;
    ~MeterAtWork() { metersAtWork.fetch_sub(1); }
};

}  // namespace

struct LoudnessMeter {
    MeterAtWork atWork;
    // The K-weighted energies are measured in batches of decoded frames, so
    // that a long file's are spread over threads in stretches, the true peak
    // too; a batch is measured when full and at the end.
    KWeightedMeterPtr energies;
    std::unique_ptr<ThreadTeam> team;
    size_t batchFrames = 0;
    size_t heldFrames = 0;  // in the batch
    // The batch being filled, as the file stores it; left unset until
    // written, so that no page of it is touched twice.
    std::unique_ptr<unsigned char[]> bytes;
    // A full batch is measured on a thread of its own while the next one
    // fills, where the file holds more frames than it.
    std::unique_ptr<unsigned char[]> measuring;
    std::thread measurer;
    const unsigned char* batch = nullptr;  // the bytes being measured
    uint64_t framesHeld = 0, framesAdded = 0;
    Encoding encoding = Encoding::Integer;
    unsigned channels = 0, width = 0, bits = 0;
    SampleContainer container;  // how the samples are stored
    size_t frameBytes = 0;
    std::vector<LoudnessChannel> layout;

    unsigned factor = 4;
    const TruePeakKernels* kernels = nullptr;
    std::vector<TruePeakChannel> truePeaks;

    // Of 64-bit float data, each channel's largest magnitude, for samples
    // beyond the range of the float the true-peak pass takes.
    std::vector<double> widePeaks;
    unsigned char partial[kMaxChannels * 8] = {};
    size_t partialBytes = 0;
    uint64_t nonFinite = 0;
    std::atomic<bool> failed{false};  // memory ran out part-way

    // Lent blocks on their way from the reading thread to the copier, which
    // adds them as the reading thread would.
    struct HandOver {
        std::mutex lock;
        std::condition_variable work, room;
        std::deque<std::pair<const unsigned char*, size_t>> blocks;
        size_t queued = 0;  // bytes of blocks not yet added
        bool ending = false;
        std::thread copier;
    };
    // Of integer data, each channel's peaks of the batch being measured (sample,
    // then interpolated), raised by the K-weighting's tasks as they decode.
    std::unique_ptr<std::atomic<float>[]> batchPeaks;
    bool decodeOnce = false;

    bool copies = false;  // a thread of its own copies lent blocks, where it can start
    std::unique_ptr<HandOver> handOver;
    std::unique_ptr<ThreadTeam> copyTeam;  // the copier's helpers

    ~LoudnessMeter() {
        if (handOver && handOver->copier.joinable()) {
            {
                std::lock_guard<std::mutex> hold(handOver->lock);
                handOver->ending = true;
            }
            handOver->work.notify_all();
            handOver->copier.join();
        }
        if (measurer.joinable()) measurer.join();
    }
};

void LoudnessMeterDeleter::operator()(LoudnessMeter* meter) const { delete meter; }

std::vector<LoudnessChannel> LoudnessLayout(unsigned channels, uint32_t channelMask) {
    const bool wide = channels > CountLayouts().size() - 1;
    constexpr unsigned kSpeakerBits = std::size(kMaskPlaces);
    const unsigned named = static_cast<unsigned>(std::popcount(channelMask & ((1u << kSpeakerBits) - 1)));
    // The mask places every channel, or as many as it has (a mask of no
    // speaker keeps nothing); past its 18 speakers, and without one, a
    // count's own layout where there is one.
    if (wide && named < channels && (named == 0 || channels > kSpeakerBits))
        if (const auto* layout = WideCountLayout(channels)) return *layout;
    if (channelMask == 0) {
        if (!wide) return CountLayouts()[channels];
        return std::vector<LoudnessChannel>(channels, LoudnessChannel{nullptr, kFront});
    }
    const LoudnessChannel* places = wide ? kWideMaskPlaces : kMaskPlaces;
    constexpr uint32_t kBackPair = 0x30, kSidePair = 0x600;
    const bool backAreSurrounds = !(channelMask & kSidePair);
    std::vector<LoudnessChannel> layout;
    for (unsigned bit = 0; bit < 32 && layout.size() < channels; ++bit) {
        if (!(channelMask & (1u << bit))) continue;
        layout.push_back(bit < kSpeakerBits ? places[bit] : LoudnessChannel{nullptr, kFront});
        if (wide && backAreSurrounds && (kBackPair & (1u << bit))) layout.back().weight = kSide;
    }
    // Channels the mask does not place play somewhere unnamed, at full weight.
    layout.resize(channels, LoudnessChannel{nullptr, kFront});
    return layout;
}

std::string LoudnessRefusal(const WaveScan& scan) {
    const WaveFormat& f = scan.format;
    const unsigned bits = f.bitsPerSample;
    if (IsFloatData(scan)) {
        if (bits != 32 && bits != 64) return "loudness is not measured for float samples of " + CountOf(bits, "bit");
    } else if (const std::string what = UndecodedFormat(scan); !what.empty()) {
        return "loudness is not measured for " + what;
    } else if (SampleContainerOf(scan).bytes == 0) {
        return "loudness is not measured for samples of " + CountOf(bits, "bit");
    }
    if (f.channels < 1 || f.channels > kMaxChannels)
        return "loudness is measured for 1 to " + std::to_string(kMaxChannels) + " channels, not " +
               std::to_string(f.channels);
    // Above the highest rate recordings use, nothing is measured: a header's
    // claim of megahertz is not a recording.
    if (f.sampleRate < kMinSampleRate || f.sampleRate > kMaxSampleRate)
        return "loudness is measured at " + std::to_string(kMinSampleRate) + " Hz to 768 kHz, not " +
               std::to_string(f.sampleRate) + " Hz";
    return {};
}

LoudnessMeterPtr StartLoudness(const WaveScan& scan) {
    if (!LoudnessRefusal(scan).empty()) return nullptr;
    const WaveFormat& f = scan.format;
    try {
        LoudnessMeterPtr meter(new LoudnessMeter);
        // Samples read in their containers; those wider than 32-bit integers as doubles.
        meter->container = SampleContainerOf(scan);
        meter->encoding = meter->container.floatData || meter->container.bytes > 4 ? Encoding::Float : Encoding::Integer;
        meter->channels = f.channels;
        meter->width = meter->container.bytes;
        meter->bits = 8 * meter->width;
        meter->frameBytes = size_t{meter->channels} * meter->width;
        meter->layout = LoudnessLayout(f.channels, scan.haveExtension ? scan.extension.channelMask : 0);
        std::vector<double> weights;
        for (const LoudnessChannel& c : meter->layout) weights.push_back(c.weight);
        // The processors shared with the other files measured at once (a run
        // of -j N measures N), so that their teams do not crowd them.
        const unsigned threads = std::clamp(UsableProcessors() / meter->atWork.count, 1u, kMostThreads);
        // With processors to spare, lent blocks are copied beside the reading
        // thread, on threads of the meter's (of its share).
        meter->copies = threads > kCopyThreads + 1;
        meter->team = std::make_unique<ThreadTeam>(threads - 1 - (meter->copies ? kCopyThreads : 0));
        meter->energies = StartKWeighted(f.sampleRate, weights, meter->team->Team());
        // A batch of some seconds for each thread, within a bound of memory
        // and a share of the file, and never more than the file holds.
        const uint64_t heldBytes = scan.fileSize > scan.dataOffset ? scan.fileSize - scan.dataOffset : 0;
        const uint64_t framesHeld =
            std::min<uint64_t>(FrameCount(scan.dataSize, f.blockAlign), heldBytes / meter->width / meter->channels);
        meter->framesHeld = framesHeld;
        const uint64_t wanted = uint64_t{f.sampleRate} * kBatchSeconds * threads;
        const uint64_t share =
            std::clamp(framesHeld * meter->frameBytes / kBatchesOfAFile, kSmallestBatchBytes, kBatchBytes);
        meter->batchFrames = static_cast<size_t>(std::clamp<uint64_t>(
            std::min({wanted, share / meter->frameBytes, framesHeld}), kChunkFrames, wanted));
        meter->factor = TruePeakFactor(f.sampleRate);
        meter->kernels = &BestTruePeakKernels();
        meter->truePeaks.resize(meter->channels);
        // Integers are decoded once for both passes where the batches are
        // as large as memory allows: their reading then takes longer than
        // their measuring, and the time saved is the reading thread's to
        // take. A shorter file's batches hold fewer stretches than there
        // are threads: there the true peak's own tasks fill those the
        // stretches leave idle, and the batches go round sooner.
        meter->decodeOnce = meter->encoding == Encoding::Integer &&
                            framesHeld * meter->frameBytes / kBatchesOfAFile >= kBatchBytes;
        if (meter->decodeOnce) meter->batchPeaks.reset(new std::atomic<float>[2 * meter->channels]);
        meter->bytes.reset(new unsigned char[meter->batchFrames * meter->frameBytes]);
        if (meter->encoding == Encoding::Float && meter->bits == 64) meter->widePeaks.assign(meter->channels, 0.0);
        return meter;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void SetShortTermListener(LoudnessMeter& meter, ShortTermListener listener) {
    SetShortTermListener(*meter.energies, listener);
}

namespace {

// Each channel's samples of interleaved frames, as floats scaled by scale;
// a loop per channel count, so that each is vectorised.
template <unsigned Channels, class Sample>
void SplitChannelsOf(const Sample* v, size_t frames, float scale, float* const* out) {
    for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < Channels; ++c) out[c][i] = static_cast<float>(v[i * Channels + c]) * scale;
}

template <class Sample>
void SplitChannels(const Sample* v, size_t frames, unsigned channels, float scale, float* const* out) {
    switch (channels) {
        case 1: return SplitChannelsOf<1>(v, frames, scale, out);
        case 2: return SplitChannelsOf<2>(v, frames, scale, out);
        case 3: return SplitChannelsOf<3>(v, frames, scale, out);
        case 4: return SplitChannelsOf<4>(v, frames, scale, out);
        case 5: return SplitChannelsOf<5>(v, frames, scale, out);
        case 6: return SplitChannelsOf<6>(v, frames, scale, out);
        case 7: return SplitChannelsOf<7>(v, frames, scale, out);
        case 8: return SplitChannelsOf<8>(v, frames, scale, out);
        default:
            for (size_t i = 0; i < frames; ++i)
                for (unsigned c = 0; c < channels; ++c) out[c][i] = static_cast<float>(v[i * channels + c]) * scale;
    }
}

// Frames of the batch decoded: integers of their container's width (full
// scale FullScale), or numbers of full scale 1 with those that are not
// finite as 0. Counts those, and keeps each channel's largest magnitude
// where widePeaks is given.
void Decode(const LoudnessMeter& m, size_t first, size_t frames, int32_t* v, uint64_t&, double*) {
    const unsigned char* bytes = m.batch + first * m.frameBytes;
    const size_t count = frames * m.channels;
    // The common widths with their stride known here, so that the loop is
    // vectorised; the same integers either way.
    switch (m.width) {
        case 2: return DecodeSampleRun(bytes, count, 2, m.bits, v);
        case 3: return DecodeSampleRun(bytes, count, 3, m.bits, v);
        case 4: return DecodeSampleRun(bytes, count, 4, m.bits, v);
        default: return DecodeSampleRun(bytes, count, m.width, m.bits, v);
    }
}

void Decode(const LoudnessMeter& m, size_t first, size_t frames, double* v, uint64_t& nonFinite, double* widePeaks) {
    const size_t count = frames * m.channels;
    const unsigned char* bytes = m.batch + first * m.frameBytes;
    for (size_t i = 0; i < count; ++i) {
        const double x = NormalisedSample(bytes + i * m.width, m.container);
        // NaN and infinities would stay in the filters for good.
        if (std::isfinite(x)) {
            v[i] = x;
        } else {
            v[i] = 0.0;
            ++nonFinite;
        }
    }
    if (widePeaks)
        for (size_t i = 0; i < count; ++i) {
            double& peak = widePeaks[i % m.channels];
            peak = std::max(peak, std::fabs(v[i]));
        }
}

constexpr size_t kDecodeFrames = 256;

// What a decoded sample is scaled by to full scale 1: exact in float and
// double (integers of up to 24 bits are exact in float too).
double FullScale(const LoudnessMeter& m, const int32_t*) { return std::ldexp(1.0, 1 - static_cast<int>(m.bits)); }
double FullScale(const LoudnessMeter&, const double*) { return 1.0; }

// Samples into frames of stride, scaled; a loop per channel count, so that
// the common ones are vectorised.
template <unsigned Channels, class Sample>
void SpreadFrames(const Sample* v, size_t frames, double scale, double* to, unsigned stride) {
    for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < Channels; ++c) to[i * stride + c] = static_cast<double>(v[i * Channels + c]) * scale;
}

// The K-weighted meter's frames, decoded as it reaches them.
template <class Sample>
void DecodeForEnergies(const void* context, size_t first, size_t count, double* out, unsigned stride) {
    const LoudnessMeter& m = *static_cast<const LoudnessMeter*>(context);
    Sample v[kDecodeFrames * kMaxChannels];
    const double scale = FullScale(m, v);
    for (size_t done = 0; done < count; done += kDecodeFrames) {
        const size_t piece = std::min(kDecodeFrames, count - done);
        uint64_t ignored = 0;
        Decode(m, first + done, piece, v, ignored, nullptr);
        double* to = out + done * stride;
        switch (m.channels) {
            case 1: SpreadFrames<1>(v, piece, scale, to, stride); break;
            case 2: SpreadFrames<2>(v, piece, scale, to, stride); break;
            case 6: SpreadFrames<6>(v, piece, scale, to, stride); break;
            default:
                for (size_t i = 0; i < piece; ++i)
                    for (unsigned c = 0; c < m.channels; ++c)
                        to[i * stride + c] = static_cast<double>(v[i * m.channels + c]) * scale;
        }
    }
}

// The true peak of a batch in parts, one a task: each part's channels with
// the samples before it as their history (decoded again, or for the first
// the channel's own), and the largest of their peaks after. The peaks are
// maxima, so the parts change no bit of them.
struct BatchPart {
    std::vector<RunPeaks> peaks;  // per channel
    std::vector<double> widePeaks;
    uint64_t nonFinite = 0;
};

struct BatchParts {
    const LoudnessMeter* meter;
    size_t frames, partFrames;
    std::vector<BatchPart> parts;
};

template <class Sample>
void MeasurePart(void* argument, size_t index) {
    auto& batch = *static_cast<BatchParts*>(argument);
    const LoudnessMeter& m = *batch.meter;
    BatchPart& part = batch.parts[index];
    const size_t first = index * batch.partFrames;
    const size_t end = std::min(batch.frames, first + batch.partFrames);
    double* widePeaks = part.widePeaks.empty() ? nullptr : part.widePeaks.data();
    std::vector<Sample> v(kChunkFrames * m.channels);
    const auto scale = static_cast<float>(FullScale(m, v.data()));
    uint64_t ignored = 0;
    if (first > 0) Decode(m, first - kTruePeakHistory, kTruePeakHistory, v.data(), ignored, nullptr);
    std::vector<TruePeakRun> runs(m.channels);
    float* out[kMaxChannels];
    for (size_t at = first; at < end; at += kChunkFrames) {
        const size_t piece = std::min(kChunkFrames, end - at);
        for (unsigned c = 0; c < m.channels; ++c) {
            out[c] = runs[c].samples(piece);
            float* history = out[c] - kTruePeakHistory;
            if (at == 0) {
                std::copy_n(m.truePeaks[c].history, kTruePeakHistory, history);
            } else if (at == first) {
                for (size_t j = 0; j < kTruePeakHistory; ++j)
                    history[j] = static_cast<float>(v[j * m.channels + c]) * scale;
            } else {
                std::copy_n(history + kChunkFrames, kTruePeakHistory, history);
            }
        }
        Decode(m, at, piece, v.data(), part.nonFinite, widePeaks);
        SplitChannels(v.data(), piece, m.channels, scale, out);
        for (unsigned c = 0; c < m.channels; ++c) {
            const RunPeaks p = m.kernels->runPeaks(out[c], piece, m.factor);
            RunPeaks& into = part.peaks[c];
            into.sample = std::max(into.sample, p.sample);
            into.interpolated = std::max(into.interpolated, p.interpolated);
        }
    }
}

// The batch's last samples, before the next batch's first.
template <class Sample>
void KeepHistory(LoudnessMeter& m, size_t frames) {
    const size_t keep = std::min<size_t>(frames, kTruePeakHistory);
    Sample v[kTruePeakHistory * kMaxChannels];
    uint64_t ignored = 0;
    Decode(m, frames - keep, keep, v, ignored, nullptr);
    for (unsigned c = 0; c < m.channels; ++c) {
        float* history = m.truePeaks[c].history;
        std::copy(history + keep, history + kTruePeakHistory, history);
        for (size_t j = 0; j < keep; ++j)
            history[kTruePeakHistory - keep + j] =
                static_cast<float>(v[j * m.channels + c]) * static_cast<float>(FullScale(m, v));
    }
}

void RaiseTo(std::atomic<float>& peak, float to) {
    float now = peak.load(std::memory_order_relaxed);
    while (to > now && !peak.compare_exchange_weak(now, to, std::memory_order_relaxed)) {
    }
}

// Channels of frames of stride into planes of room floats, from at on; a
// loop per channel count, so that the common ones are vectorised.
template <unsigned Channels>
void ToPlanes(const double* frames, size_t count, unsigned stride, float* planes, size_t room, size_t at) {
    for (size_t i = 0; i < count; ++i)
        for (unsigned c = 0; c < Channels; ++c) planes[c * room + at + i] = static_cast<float>(frames[i * stride + c]);
}

void ToPlanes(const double* frames, size_t count, unsigned stride, unsigned channels, float* planes, size_t room,
              size_t at) {
    switch (channels) {
        case 1: return ToPlanes<1>(frames, count, stride, planes, room, at);
        case 2: return ToPlanes<2>(frames, count, stride, planes, room, at);
        case 6: return ToPlanes<6>(frames, count, stride, planes, room, at);
        default:
            for (size_t i = 0; i < count; ++i)
                for (unsigned c = 0; c < channels; ++c)
                    planes[c * room + at + i] = static_cast<float>(frames[i * stride + c]);
    }
}

// The true peak of integer frames the K-weighting has just decoded: as
// floats they are the very samples the pass takes (the scale is a power of
// 2, so one rounding either way), with the frames before them, decoded
// again or kept from the last batch, as their history. Channels are taken
// some at a time, their planes on the stack.
void TruePeakOfDecoded(const void* context, size_t first, size_t count, const double* frames, unsigned stride) {
    const LoudnessMeter& m = *static_cast<const LoudnessMeter*>(context);
    int32_t v[kTruePeakHistory * kMaxChannels];
    const size_t inBatch = std::min<size_t>(first, kTruePeakHistory), before = kTruePeakHistory - inBatch;
    uint64_t ignored = 0;
    if (inBatch > 0) Decode(m, first - inBatch, inBatch, v, ignored, nullptr);
    const auto scale = static_cast<float>(FullScale(m, v));
    constexpr unsigned kPlanes = 8;
    constexpr size_t kRoom = kTruePeakHistory + kChunkFrames;
    float planes[kPlanes * kRoom];  // each channel's history, then its samples
    for (unsigned from = 0; from < m.channels; from += kPlanes) {
        const unsigned n = std::min(kPlanes, m.channels - from);
        for (unsigned c = 0; c < n; ++c) {
            float* x = planes + c * kRoom;
            std::copy_n(m.truePeaks[from + c].history + inBatch, before, x);
            for (size_t j = 0; j < inBatch; ++j) x[before + j] = static_cast<float>(v[j * m.channels + from + c]) * scale;
        }
        RunPeaks peaks[kPlanes];
        for (size_t done = 0; done < count;) {
            const size_t piece = std::min(kChunkFrames, count - done);
            if (done > 0)
                for (unsigned c = 0; c < n; ++c)
                    std::copy_n(planes + c * kRoom + kChunkFrames, kTruePeakHistory, planes + c * kRoom);
            ToPlanes(frames + done * stride + from, piece, stride, n, planes, kRoom, kTruePeakHistory);
            for (unsigned c = 0; c < n; ++c) {
                const RunPeaks p = m.kernels->runPeaks(planes + c * kRoom + kTruePeakHistory, piece, m.factor);
                peaks[c].sample = std::max(peaks[c].sample, p.sample);
                peaks[c].interpolated = std::max(peaks[c].interpolated, p.interpolated);
            }
            done += piece;
        }
        for (unsigned c = 0; c < n; ++c) {
            RaiseTo(m.batchPeaks[2 * (from + c)], peaks[c].sample);
            RaiseTo(m.batchPeaks[2 * (from + c) + 1], peaks[c].interpolated);
        }
    }
}

// The frames of the batch, measured.
template <class Sample>
void MeasureBatchOf(LoudnessMeter& m, size_t frames) {
    if constexpr (std::is_same_v<Sample, int32_t>) {
        if (m.decodeOnce) {
            // Decoded once, for the K-weighting and the true peak together.
            for (unsigned i = 0; i < 2 * m.channels; ++i) m.batchPeaks[i].store(0.0f, std::memory_order_relaxed);
            AddKWeighted(*m.energies, FrameSource{&m, DecodeForEnergies<Sample>, TruePeakOfDecoded}, frames);
            for (unsigned c = 0; c < m.channels; ++c) {
                RunPeaks& peaks = m.truePeaks[c].peaks;
                peaks.sample = std::max(peaks.sample, m.batchPeaks[2 * c].load(std::memory_order_relaxed));
                peaks.interpolated = std::max(peaks.interpolated, m.batchPeaks[2 * c + 1].load(std::memory_order_relaxed));
            }
            return KeepHistory<Sample>(m, frames);
        }
    }
    const TaskTeam& team = *m.team->Team();
    // Parts of at least some chunks, and at least a history long.
    const size_t count = std::clamp<size_t>(frames / (kChunkFrames * 8), 1, team.threads);
    BatchParts batch{&m, frames, std::max<size_t>((frames + count - 1) / count, kTruePeakHistory), {}};
    batch.parts.resize((frames + batch.partFrames - 1) / batch.partFrames);
    for (BatchPart& part : batch.parts) {
        part.peaks.resize(m.channels);
        part.widePeaks.resize(m.widePeaks.size(), 0.0);
    }
    // The true peak's parts in the same round as the K-weighting's stretches.
    AddKWeighted(*m.energies, FrameSource{&m, DecodeForEnergies<Sample>}, frames,
                 BesideTasks{batch.parts.size(), MeasurePart<Sample>, &batch});
    for (const BatchPart& part : batch.parts) {
        m.nonFinite += part.nonFinite;
        for (size_t c = 0; c < part.widePeaks.size(); ++c) m.widePeaks[c] = std::max(m.widePeaks[c], part.widePeaks[c]);
        for (unsigned c = 0; c < m.channels; ++c) {
            RunPeaks& peaks = m.truePeaks[c].peaks;
            peaks.sample = std::max(peaks.sample, part.peaks[c].sample);
            peaks.interpolated = std::max(peaks.interpolated, part.peaks[c].interpolated);
        }
    }
    KeepHistory<Sample>(m, frames);
}

void MeasureBatch(LoudnessMeter* m, const unsigned char* bytes, size_t frames) {
    try {
        if (frames == 0) return;
        m->batch = bytes;
        if (m->encoding == Encoding::Integer)
            MeasureBatchOf<int32_t>(*m, frames);
        else
            MeasureBatchOf<double>(*m, frames);
    } catch (const std::bad_alloc&) {
        m->failed = true;
    }
}

void WaitForBatch(LoudnessMeter& m) {
    if (m.measurer.joinable()) m.measurer.join();
}

// The full batch measured: beside the reading where more is to come.
void MeasureFullBatch(LoudnessMeter& m) {
    const size_t frames = m.heldFrames;
    m.heldFrames = 0;
    WaitForBatch(m);
    if (m.framesAdded < m.framesHeld) {
        try {
            if (!m.measuring) m.measuring.reset(new unsigned char[m.batchFrames * m.frameBytes]);
            m.measurer = std::thread(MeasureBatch, &m, m.bytes.get(), frames);
            std::swap(m.bytes, m.measuring);
            return;
        } catch (const std::bad_alloc&) {
        } catch (const std::system_error&) {
        }
    }
    // Without the memory or the thread, the batch is measured here.
    MeasureBatch(&m, m.bytes.get(), frames);
}

struct CopyParts {
    unsigned char* to;
    const unsigned char* from;
    size_t size, part;
};

void CopyPart(void* argument, size_t index) {
    const auto& c = *static_cast<const CopyParts*>(argument);
    const size_t at = index * c.part;
    if (at < c.size) std::memcpy(c.to + at, c.from + at, std::min(c.part, c.size - at));
}

// Whole frames, at most those the batch has room for.
void AddFrames(LoudnessMeter& m, const unsigned char* bytes, size_t frames) {
    unsigned char* to = m.bytes.get() + m.heldFrames * m.frameBytes;
    const size_t size = frames * m.frameBytes;
    bool copied = false;
    if (m.copyTeam && size >= kCopyPieceBytes / 2) {
        CopyParts parts{to, bytes, size, (size + kCopyThreads - 1) / kCopyThreads};
        try {
            m.copyTeam->Run(kCopyThreads, CopyPart, &parts);
            copied = true;
        } catch (const std::bad_alloc&) {
            // before any part was copied: the copy is made here
        }
    }
    if (!copied) std::memcpy(to, bytes, size);
    m.heldFrames += frames;
    m.framesAdded += frames;
    if (m.heldFrames == m.batchFrames) MeasureFullBatch(m);
}

}  // namespace

void AddLoudnessBytes(LoudnessMeter& m, const unsigned char* bytes, size_t size) {
    if (m.failed) return;
    if (m.partialBytes > 0) {
        const size_t take = std::min(size, m.frameBytes - m.partialBytes);
        std::memcpy(m.partial + m.partialBytes, bytes, take);
        m.partialBytes += take;
        bytes += take;
        size -= take;
        if (m.partialBytes < m.frameBytes) return;
        AddFrames(m, m.partial, 1);
        m.partialBytes = 0;
    }
    while (size >= m.frameBytes) {
        const size_t frames = std::min(m.batchFrames - m.heldFrames, size / m.frameBytes);
        AddFrames(m, bytes, frames);
        bytes += frames * m.frameBytes;
        size -= frames * m.frameBytes;
    }
    std::memcpy(m.partial, bytes, size);
    m.partialBytes = size;
}

LoudnessFigures FinishLoudness(LoudnessMeter& m) {
    WaitForBatch(m);
    if (!m.failed) MeasureBatch(&m, m.bytes.get(), m.heldFrames);
    m.heldFrames = 0;
    LoudnessFigures figures;
    const KWeightedFigures k = FinishKWeighted(*m.energies);
    if (k.gated) figures.integrated = GatedLoudness(k.integrated);
    figures.momentaryMax = GatedLoudness(k.momentaryMax);
    figures.shortTermMax = GatedLoudness(k.shortTermMax);
    figures.range = LoudnessRange(k.shortTerms);
    figures.oversampling = m.factor;
    figures.layout = m.layout;
    for (unsigned c = 0; c < m.channels; ++c) {
        FinishTruePeak(*m.kernels, m.truePeaks[c], m.factor);
        // A 64-bit sample beyond the float range is infinite to the pass.
        const RunPeaks& peaks = m.truePeaks[c].peaks;
        const double sample = std::isfinite(peaks.sample) || m.widePeaks.empty() ? peaks.sample : m.widePeaks[c];
        figures.samplePeak.push_back(sample);
        figures.truePeak.push_back(TruePeakOf(peaks.interpolated, sample));
    }
    figures.nonFiniteSamples = m.nonFinite;
    return figures;
}

namespace {

constexpr const char* kMemoryRanOut = "loudness is not measured: memory ran out";

void StartRun(LoudnessRun& run) {
    run.refusal = LoudnessRefusal(*run.scan);
    if (run.refusal.empty()) run.meter = StartLoudness(*run.scan);
    if (run.meter && run.shortTerm.step) SetShortTermListener(*run.meter, run.shortTerm);
    if (run.refusal.empty() && !run.meter) run.refusal = kMemoryRanOut;
}

// Adds the lent blocks handed over, piece by piece, until told to end.
void CopyLent(LoudnessMeter* m) {
    LoudnessMeter::HandOver& h = *m->handOver;
    std::unique_lock<std::mutex> hold(h.lock);
    for (;;) {
        h.work.wait(hold, [&] { return !h.blocks.empty() || h.ending; });
        if (h.blocks.empty()) return;
        const auto [bytes, size] = h.blocks.front();
        const size_t piece = std::min(size, kCopyPieceBytes);
        hold.unlock();
        AddLoudnessBytes(*m, bytes, piece);
        hold.lock();
        if (piece == size) {
            h.blocks.pop_front();
        } else {
            h.blocks.front().first += piece;
            h.blocks.front().second -= piece;
        }
        h.queued -= piece;
        h.room.notify_all();
    }
}

// Returns once every lent block handed over has been added.
void WaitForCopies(LoudnessMeter& m) {
    if (!m.handOver) return;
    std::unique_lock<std::mutex> hold(m.handOver->lock);
    m.handOver->room.wait(hold, [&] { return m.handOver->queued == 0; });
}

// The copier ended, every block handed over added; blocks come to the
// reading thread's own adding after it.
void EndCopies(LoudnessMeter& m) {
    if (!m.handOver) return;
    {
        std::lock_guard<std::mutex> hold(m.handOver->lock);
        m.handOver->ending = true;
    }
    m.handOver->work.notify_all();
    if (m.handOver->copier.joinable()) m.handOver->copier.join();
    m.handOver.reset();
    m.copyTeam.reset();
    m.copies = false;
}

void ObserveLoudness(void* context, const unsigned char* bytes, size_t size) {
    auto& run = *static_cast<LoudnessRun*>(context);
    run.start([&] { StartRun(run); });
    if (!run.meter) return;
    // After the blocks handed over, in file order.
    WaitForCopies(*run.meter);
    AddLoudnessBytes(*run.meter, bytes, size);
}

void ObserveLent(void* context, const unsigned char* bytes, size_t size) {
    auto& run = *static_cast<LoudnessRun*>(context);
    run.start([&] { StartRun(run); });
    if (!run.meter) return;
    LoudnessMeter& m = *run.meter;
    if (run.sourceHeld && m.copies && !m.handOver) {
        try {
            m.copyTeam = std::make_unique<ThreadTeam>(kCopyThreads - 1);
            m.handOver = std::make_unique<LoudnessMeter::HandOver>();
            m.handOver->copier = std::thread(CopyLent, &m);
        } catch (const std::bad_alloc&) {
            m.handOver.reset();
            m.copyTeam.reset();
            m.copies = false;
        } catch (const std::system_error&) {
            m.handOver.reset();
            m.copyTeam.reset();
            m.copies = false;
        }
    }
    if (!m.handOver) return AddLoudnessBytes(m, bytes, size);
    LoudnessMeter::HandOver& h = *m.handOver;
    std::unique_lock<std::mutex> hold(h.lock);
    h.blocks.emplace_back(bytes, size);
    h.queued += size;
    h.work.notify_one();
    h.room.wait(hold, [&] { return h.queued <= kLentLagBytes; });
}

ByteSource BeginSource(void* context, const InputFile& in, const ByteSource& stream, uint64_t offset, uint64_t size,
                       unsigned sampleBytes) {
    auto& run = *static_cast<LoudnessRun*>(context);
    run.sourceHeld = true;
    return run.inner ? run.inner->begin(run.inner->context, in, stream, offset, size, sampleBytes) : stream;
}

// No lent byte is read after the source ends.
void EndSource(void* context) {
    auto& run = *static_cast<LoudnessRun*>(context);
    if (run.meter) EndCopies(*run.meter);
    run.sourceHeld = false;
    if (run.inner) run.inner->end(run.inner->context);
}

}  // namespace

BlockObserver LoudnessObserver(LoudnessRun& run) { return BlockObserver{&run, ObserveLoudness, ObserveLent}; }

SourceWrapper LoudnessWrapper(LoudnessRun& run, const SourceWrapper* inner) {
    run.inner = inner;
    return SourceWrapper{&run, BeginSource, EndSource};
}

std::optional<LoudnessFigures> FinishLoudnessRun(LoudnessRun& run) {
    run.start([&] { StartRun(run); });
    if (run.meter) EndCopies(*run.meter);
    if (run.meter && run.meter->failed) {
        run.meter.reset();
        run.refusal = kMemoryRanOut;
    }
    if (!run.meter) return std::nullopt;
    return FinishLoudness(*run.meter);
}

}  // namespace twr::cli
