#include "loudness.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>

#include "analysis_warnings.h"
#include "channel_stats.h"
#include "loudness_meter.h"
#include "sample_decoder.h"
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
constexpr uint64_t kBatchSeconds = 8;
constexpr uint64_t kBatchBytes = 64 << 20;
constexpr unsigned kMostThreads = 16;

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

// Runs a pass's tasks on threads started for it, the caller taking the
// first; where no thread can be started, the caller takes them all.
void RunOnThreads(void*, size_t count, void (*task)(void*, size_t), void* argument) {
    std::vector<std::thread> threads;
    size_t started = 1;
    try {
        for (; started < count; ++started) threads.emplace_back(task, argument, started);
    } catch (const std::system_error&) {
    }
    task(argument, 0);
    for (size_t i = started; i < count; ++i) task(argument, i);
    for (auto& t : threads) t.join();
}

// The threads a long file's loudness is spread over.
unsigned LoudnessThreads() {
    static const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
    return threads;
}

}  // namespace

struct LoudnessMeter {
    // The K-weighted energies are measured in batches of decoded frames, so
    // that a long file's are spread over threads in stretches, the true peak
    // too; a batch is measured when full and at the end.
    KWeightedMeterPtr energies;
    TaskTeam team{nullptr, RunOnThreads, 1};
    size_t batchFrames = 0;
    size_t heldFrames = 0;  // in the batch
    Encoding encoding = Encoding::Integer;
    unsigned channels = 0, width = 0, bits = 0;
    SampleContainer container;  // how the samples are stored
    size_t frameBytes = 0;
    std::vector<LoudnessChannel> layout;

    unsigned factor = 4;
    const TruePeakKernels* kernels = nullptr;
    std::vector<TruePeakChannel> truePeaks;

    std::vector<int32_t> integers;  // the batch, interleaved, left-justified to 32 bits
    std::vector<double> floats;     // the batch, interleaved
    // Of 64-bit float data, each channel's largest magnitude, for samples
    // beyond the range of the float the true-peak pass takes.
    std::vector<double> widePeaks;
    unsigned char partial[kMaxChannels * 8] = {};
    size_t partialBytes = 0;
    uint64_t nonFinite = 0;
    bool failed = false;  // memory ran out part-way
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
        meter->team.threads = LoudnessThreads();
        meter->energies = StartKWeighted(f.sampleRate, weights, &meter->team);
        // A batch of some seconds for each thread, within a bound of memory,
        // and never more than the file holds.
        const uint64_t heldBytes = scan.fileSize > scan.dataOffset ? scan.fileSize - scan.dataOffset : 0;
        const uint64_t framesHeld =
            std::min<uint64_t>(FrameCount(scan.dataSize, f.blockAlign), heldBytes / meter->width / meter->channels);
        const size_t sampleBytes = meter->encoding == Encoding::Float ? sizeof(double) : sizeof(int32_t);
        const uint64_t wanted = uint64_t{f.sampleRate} * kBatchSeconds * meter->team.threads;
        meter->batchFrames = static_cast<size_t>(std::clamp<uint64_t>(
            std::min({wanted, kBatchBytes / sampleBytes / meter->channels, framesHeld}), kChunkFrames, wanted));
        meter->factor = TruePeakFactor(f.sampleRate);
        meter->kernels = &BestTruePeakKernels();
        meter->truePeaks.resize(meter->channels);
        if (meter->encoding == Encoding::Float)
            meter->floats.resize(meter->batchFrames * meter->channels);
        else
            meter->integers.resize(meter->batchFrames * meter->channels);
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

// The true peak of a batch in stretches, one a thread: each stretch's
// channels with the samples before it as their history (the batch's, or
// for the first the channel's own), and the largest of their peaks after.
// The peaks are maxima, so the stretches change no bit of them.
struct TruePeakSpread {
    const LoudnessMeter* meter;
    size_t frames, stretchFrames;
    std::vector<std::vector<RunPeaks>> peaks;  // per stretch, per channel
};

template <class Sample>
void TruePeakStretch(void* argument, size_t index) {
    auto& spread = *static_cast<TruePeakSpread*>(argument);
    const LoudnessMeter& m = *spread.meter;
    const Sample* v;
    float scale;
    if constexpr (std::is_same_v<Sample, int32_t>) {
        v = m.integers.data();
        scale = 0x1p-31f;  // exact in float up to 24 bits
    } else {
        v = m.floats.data();
        scale = 1.0f;
    }
    const size_t first = index * spread.stretchFrames;
    const size_t end = std::min(spread.frames, first + spread.stretchFrames);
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
                for (size_t j = 0; j < kTruePeakHistory; ++j) {
                    const size_t frame = at - kTruePeakHistory + j;
                    history[j] = static_cast<float>(v[frame * m.channels + c]) * scale;
                }
            } else {
                std::copy_n(history + kChunkFrames, kTruePeakHistory, history);
            }
        }
        SplitChannels(v + at * m.channels, piece, m.channels, scale, out);
        for (unsigned c = 0; c < m.channels; ++c) {
            const RunPeaks p = m.kernels->runPeaks(out[c], piece, m.factor);
            RunPeaks& into = spread.peaks[index][c];
            into.sample = std::max(into.sample, p.sample);
            into.interpolated = std::max(into.interpolated, p.interpolated);
        }
    }
}

// The frames of the batch, measured.
void MeasureBatch(LoudnessMeter& m) {
    const size_t frames = m.heldFrames;
    if (frames == 0) return;
    m.heldFrames = 0;
    if (m.encoding == Encoding::Integer)
        AddKWeighted(*m.energies, m.integers.data(), frames);
    else
        AddKWeighted(*m.energies, m.floats.data(), frames);
    // The history of the first stretch's first samples must precede them.
    const size_t stretches = std::clamp<size_t>(frames / (kChunkFrames * 16), 1, m.team.threads);
    const size_t stretchFrames = (frames + stretches - 1) / stretches;
    TruePeakSpread spread{&m, frames, std::max<size_t>(stretchFrames, kTruePeakHistory), {}};
    const size_t count = (frames + spread.stretchFrames - 1) / spread.stretchFrames;
    spread.peaks.assign(count, std::vector<RunPeaks>(m.channels));
    if (m.encoding == Encoding::Integer)
        m.team.run(m.team.context, count, TruePeakStretch<int32_t>, &spread);
    else
        m.team.run(m.team.context, count, TruePeakStretch<double>, &spread);
    for (unsigned c = 0; c < m.channels; ++c) {
        TruePeakChannel& channel = m.truePeaks[c];
        for (const auto& p : spread.peaks) {
            channel.peaks.sample = std::max(channel.peaks.sample, p[c].sample);
            channel.peaks.interpolated = std::max(channel.peaks.interpolated, p[c].interpolated);
        }
        // The batch's last samples, before the next batch's first.
        float* history = channel.history;
        const size_t keep = std::min<size_t>(frames, kTruePeakHistory);
        std::copy(history + keep, history + kTruePeakHistory, history);
        for (size_t j = 0; j < keep; ++j) {
            const size_t frame = frames - keep + j;
            history[kTruePeakHistory - keep + j] =
                m.encoding == Encoding::Integer ? static_cast<float>(m.integers[frame * m.channels + c]) * 0x1p-31f
                                                : static_cast<float>(m.floats[frame * m.channels + c]);
        }
    }
}

void MeasureBatchOrFail(LoudnessMeter& m) {
    try {
        MeasureBatch(m);
    } catch (const std::bad_alloc&) {
        m.failed = true;
    }
}

// Whole frames, at most those the batch has room for.
void AddFrames(LoudnessMeter& m, const unsigned char* bytes, size_t frames) {
    const size_t count = frames * m.channels;
    if (m.encoding == Encoding::Integer) {
        int32_t* v = m.integers.data() + m.heldFrames * m.channels;
        DecodeSampleRun(bytes, count, m.width, m.bits, v);
        // Left-justified to 32 bits.
        const unsigned shift = 32 - 8 * m.width;
        for (size_t i = 0; i < count; ++i) v[i] = static_cast<int32_t>(static_cast<uint32_t>(v[i]) << shift);
    } else {
        double* v = m.floats.data() + m.heldFrames * m.channels;
        for (size_t i = 0; i < count; ++i) {
            const double x = NormalisedSample(bytes + i * m.width, m.container);
            // NaN and infinities would stay in the filters for good.
            if (std::isfinite(x)) {
                v[i] = x;
            } else {
                v[i] = 0.0;
                ++m.nonFinite;
            }
        }
        if (!m.widePeaks.empty())
            for (size_t i = 0; i < count; ++i) {
                double& peak = m.widePeaks[i % m.channels];
                peak = std::max(peak, std::fabs(v[i]));
            }
    }
    m.heldFrames += frames;
    if (m.heldFrames == m.batchFrames) MeasureBatchOrFail(m);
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
    if (!m.failed) MeasureBatchOrFail(m);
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
    run.started = true;
    run.refusal = LoudnessRefusal(*run.scan);
    if (run.refusal.empty()) run.meter = StartLoudness(*run.scan);
    if (run.meter && run.shortTerm.step) SetShortTermListener(*run.meter, run.shortTerm);
    if (run.refusal.empty() && !run.meter) run.refusal = kMemoryRanOut;
}

void ObserveLoudness(void* context, const unsigned char* bytes, size_t size) {
    auto& run = *static_cast<LoudnessRun*>(context);
    if (!run.started) StartRun(run);
    if (run.meter) AddLoudnessBytes(*run.meter, bytes, size);
}

}  // namespace

BlockObserver LoudnessObserver(LoudnessRun& run) { return BlockObserver{&run, ObserveLoudness}; }

std::optional<LoudnessFigures> FinishLoudnessRun(LoudnessRun& run) {
    if (!run.started) StartRun(run);
    if (run.meter && run.meter->failed) {
        run.meter.reset();
        run.refusal = kMemoryRanOut;
    }
    if (!run.meter) return std::nullopt;
    return FinishLoudness(*run.meter);
}

}  // namespace twr::cli
