#include "loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "analysis_warnings.h"
#include "channel_stats.h"
#include "sample_decoder.h"
#include "true_peak.h"

namespace twr::cli {

namespace {

constexpr unsigned kMaxChannels = 24;
// libebur128's K-weighting designs its high shelf (at this frequency) by the
// bilinear transform at the file's rate. At twice it or below, the shelf lies
// at or above the Nyquist frequency and the filter's poles leave the unit
// circle (or, far below, alias back inside it): what it reads is not
// loudness. From the lowest whole rate above that, both of its filters are
// stable; 3363 Hz has a pole at 1.0006, 3364 Hz its largest at 0.99997.
constexpr double kShelfHz = 1681.974450955533;
constexpr uint32_t kMinSampleRate = static_cast<uint32_t>(2 * kShelfHz) + 1;
static_assert(kMinSampleRate == 3364);
constexpr uint32_t kMaxSampleRate = 768000;
// Frames decoded at once: small enough for the buffers to stay in cache.
constexpr size_t kChunkFrames = 2048;
// Sub-blocks of 100 ms in a momentary and in a short-term window.
constexpr size_t kMomentarySteps = 4;
constexpr size_t kShortTermSteps = 30;
// The absolute gate, as an energy: -70 LUFS.
const double kGateEnergy = std::pow(10.0, (-70.0 + 0.691) / 10.0);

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

// libebur128 knows a channel by a speaker code; only its weight matters here.
int EbuChannelCode(double weight) {
    if (weight == kLfe) return EBUR128_UNUSED;
    if (weight == kSurround) return EBUR128_LEFT_SURROUND;
    return EBUR128_CENTER;
}

enum class Encoding { Integer, Float };

struct EbuStateDeleter {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};

double EnergyToLoudness(double energy) { return 10.0 * CorrectLog10(energy) - 0.691; }
double LoudnessToEnergy(double lufs) { return std::isfinite(lufs) ? std::pow(10.0, (lufs + 0.691) / 10.0) : 0.0; }

std::optional<double> GatedLoudness(double energy) {
    if (!(energy >= kGateEnergy)) return std::nullopt;
    return EnergyToLoudness(energy);
}

// EBU Tech 3342: the spread between the 10th and the 95th percentile of the
// short-term loudness, of the windows above the absolute gate and above 20 LU
// below their mean energy. Taken of the windows at every 100 ms step, as the
// 2016 edition asks; libebur128's own range takes one window a second, which
// reads more than 1 LU apart from 100 ms steps on material that swells.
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
    return EnergyToLoudness(rank(0.95)) - EnergyToLoudness(rank(0.10));
}

}  // namespace

struct LoudnessMeter {
    // libebur128's state holds a window of samples sized by the rate (400 ms;
    // 3 s with the short-term mode) and zeroed whole. So that its memory
    // follows the samples the file holds, it is made only once the frames
    // fill its first 400 ms gating block (fewer give no block, no window and
    // no loudness), and given the short-term mode only when the file holds
    // 3 s. Until then the decoded frames wait in pending.
    std::unique_ptr<ebur128_state, EbuStateDeleter> state;
    uint32_t sampleRate = 0;
    uint64_t framesHeld = 0;    // whole frames the file holds, as the scan found them
    size_t firstBlockFrames = 0;
    size_t pendingFrames = 0;
    bool shortTermMode = false;
    bool failed = false;  // memory ran out part-way
    Encoding encoding = Encoding::Integer;
    unsigned channels = 0, width = 0, bits = 0;
    SampleContainer container;  // how the samples are stored
    size_t frameBytes = 0;
    std::vector<LoudnessChannel> layout;

    // Momentary and short-term windows: libebur128 gives the energy of the
    // last 100 ms at each step, and the windows are their means. Where 100 ms
    // is not a whole number of milliseconds' worth of frames, as libebur128
    // counts them, it is asked for each window instead.
    size_t stepFrames = 0;
    size_t framesToStep = 0;
    bool fromSubBlocks = true;
    std::vector<double> recent;  // the last kShortTermSteps sub-block energies, a ring
    uint64_t steps = 0;
    LoudnessPoints* points = nullptr;
    double momentaryMax = 0.0, shortTermMax = 0.0;  // energies
    // Every short-term energy above the absolute gate, for the range.
    std::vector<double> shortTerms;

    unsigned factor = 4;
    const TruePeakKernels* kernels = nullptr;
    std::vector<TruePeakChannel> truePeaks;
    std::vector<TruePeakRun> runs;  // one per channel

    std::vector<int32_t> integers;  // one chunk, interleaved, left-justified to 32 bits
    std::vector<double> floats;     // one chunk, interleaved
    std::vector<int32_t> pendingIntegers;
    std::vector<double> pendingFloats;
    // Of 64-bit float data, each channel's largest magnitude, for samples
    // beyond the range of the float the true-peak pass takes.
    std::vector<double> widePeaks;
    unsigned char partial[kMaxChannels * 8] = {};
    size_t partialBytes = 0;
    uint64_t nonFinite = 0;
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
    // libebur128's buffers grow with the rate and are zeroed whole, so a
    // header's claim of megahertz would cost hundreds of megabytes: above the
    // highest rate recordings use, nothing is measured.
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
        // libebur128 steps every (rate + 5) / 10 frames; its windows, asked for
        // in milliseconds, last rate x ms / 1000 frames.
        meter->stepFrames = (f.sampleRate + 5) / 10;
        meter->framesToStep = meter->stepFrames;
        meter->fromSubBlocks = uint64_t{f.sampleRate} * 100 / 1000 == meter->stepFrames;
        meter->sampleRate = f.sampleRate;
        meter->firstBlockFrames = kMomentarySteps * meter->stepFrames;
        // The frames the statistics pass will read: those of the data chunk
        // that the file holds.
        const uint64_t heldBytes = scan.fileSize > scan.dataOffset ? scan.fileSize - scan.dataOffset : 0;
        meter->framesHeld = std::min<uint64_t>(FrameCount(scan.dataSize, f.blockAlign),
                                               heldBytes / meter->width / meter->channels);
        // Its short-term mode keeps 3 s of samples, needed only to ask for the
        // windows one by one, and only when the file holds a 3-second window.
        meter->shortTermMode = !meter->fromSubBlocks && meter->framesHeld >= kShortTermSteps * meter->stepFrames;
        meter->recent.assign(kShortTermSteps, 0.0);
        meter->factor = TruePeakFactor(f.sampleRate);
        meter->kernels = &BestTruePeakKernels();
        meter->truePeaks.resize(meter->channels);
        if (meter->encoding == Encoding::Float)
            meter->floats.resize(kChunkFrames * meter->channels);
        else
            meter->integers.resize(kChunkFrames * meter->channels);
        meter->runs.resize(meter->channels);
        for (auto& run : meter->runs) run.samples(kChunkFrames);
        if (meter->encoding == Encoding::Float && meter->bits == 64) meter->widePeaks.assign(meter->channels, 0.0);
        return meter;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

// libebur128's state, once the first gating block's frames are here.
bool StartState(LoudnessMeter& m) {
    const int mode = m.shortTermMode ? EBUR128_MODE_I | EBUR128_MODE_S : EBUR128_MODE_I;
    m.state.reset(ebur128_init(m.channels, m.sampleRate, mode));
    if (!m.state) return false;
    for (unsigned c = 0; c < m.channels; ++c)
        if (ebur128_set_channel(m.state.get(), c, EbuChannelCode(m.layout[c].weight)) != EBUR128_SUCCESS) return false;
    return true;
}

// The windows that end at a step: kept as their energies, the largest of each.
void TakeStep(LoudnessMeter& m) {
    ebur128_state* st = m.state.get();
    double momentary = 0.0, shortTerm = 0.0;
    if (m.fromSubBlocks) {
        double last = 0.0;
        ebur128_loudness_window(st, 100, &last);
        m.recent[m.steps % kShortTermSteps] = LoudnessToEnergy(last);
        ++m.steps;
        for (size_t k = 0; k < kShortTermSteps; ++k) {
            const double e = m.recent[(m.steps + kShortTermSteps - 1 - k) % kShortTermSteps];
            if (k < kMomentarySteps) momentary += e;
            shortTerm += e;
        }
        momentary /= kMomentarySteps;
        shortTerm /= kShortTermSteps;
    } else {
        double lufs = 0.0;
        ebur128_loudness_momentary(st, &lufs);
        momentary = LoudnessToEnergy(lufs);
        // Without the short-term mode (a file that grew past what the scan
        // found) there is no 3-second window to ask for.
        if (m.shortTermMode && ebur128_loudness_shortterm(st, &lufs) == EBUR128_SUCCESS)
            shortTerm = LoudnessToEnergy(lufs);
        ++m.steps;
    }
    // Only windows that lie wholly within the file count.
    if (m.steps >= kMomentarySteps) m.momentaryMax = std::max(m.momentaryMax, momentary);
    if (m.steps >= kShortTermSteps) {
        m.shortTermMax = std::max(m.shortTermMax, shortTerm);
        if (shortTerm >= kGateEnergy) m.shortTerms.push_back(shortTerm);
    }
    if (m.points)
        AddLoudnessStep(*m.points, m.steps * m.stepFrames, m.steps >= kShortTermSteps ? EnergyToLoudness(shortTerm) : NAN);
}

// Hands frames to libebur128 in pieces that end at each 100 ms step.
template <class Sample, class Add>
void FeedLoudness(LoudnessMeter& m, const Sample* samples, size_t frames, Add add) {
    while (frames > 0) {
        const size_t piece = std::min(frames, m.framesToStep);
        add(m.state.get(), samples, piece);
        samples += piece * m.channels;
        frames -= piece;
        m.framesToStep -= piece;
        if (m.framesToStep == 0) {
            TakeStep(m);
            m.framesToStep = m.stepFrames;
        }
    }
}

// Frames for libebur128: held back in pending until they fill the first
// gating block, then handed over with everything after them.
template <class Sample, class Add>
void AddToLoudness(LoudnessMeter& m, std::vector<Sample>& pending, const Sample* samples, size_t frames, Add add) {
    if (m.state) return FeedLoudness(m, samples, frames, add);
    try {
        pending.insert(pending.end(), samples, samples + frames * m.channels);
    } catch (const std::bad_alloc&) {
        m.failed = true;
        return;
    }
    m.pendingFrames += frames;
    if (m.pendingFrames < m.firstBlockFrames) return;
    if (!StartState(m)) {
        m.failed = true;
        return;
    }
    FeedLoudness(m, pending.data(), m.pendingFrames, add);
    std::vector<Sample>().swap(pending);
    m.pendingFrames = 0;
}

// Each channel's samples of an interleaved chunk, as floats scaled by scale;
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

// Whole frames, at most kChunkFrames of them.
void AddFrames(LoudnessMeter& m, const unsigned char* bytes, size_t frames) {
    const size_t count = frames * m.channels;
    float* channels[kMaxChannels];
    for (unsigned c = 0; c < m.channels; ++c) channels[c] = m.runs[c].samples(frames);
    if (m.encoding == Encoding::Integer) {
        int32_t* v = m.integers.data();
        DecodeSampleRun(bytes, count, m.width, m.bits, v);
        // Left-justified, as libebur128 takes 32-bit integers; exact in float
        // up to 24 bits.
        const unsigned shift = 32 - 8 * m.width;
        for (size_t i = 0; i < count; ++i) v[i] = static_cast<int32_t>(static_cast<uint32_t>(v[i]) << shift);
        AddToLoudness(m, m.pendingIntegers, v, frames, ebur128_add_frames_int);
        SplitChannels(v, frames, m.channels, 0x1p-31f, channels);
    } else {
        double* v = m.floats.data();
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
        AddToLoudness(m, m.pendingFloats, v, frames, ebur128_add_frames_double);
        SplitChannels(v, frames, m.channels, 1.0f, channels);
    }
    for (unsigned c = 0; c < m.channels; ++c) AddTruePeakRun(*m.kernels, m.truePeaks[c], m.runs[c], frames, m.factor);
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
        const size_t frames = std::min(kChunkFrames, size / m.frameBytes);
        AddFrames(m, bytes, frames);
        bytes += frames * m.frameBytes;
        size -= frames * m.frameBytes;
    }
    std::memcpy(m.partial, bytes, size);
    m.partialBytes = size;
}

LoudnessFigures FinishLoudness(LoudnessMeter& m) {
    LoudnessFigures figures;
    ebur128_state* st = m.state.get();
    // libebur128 gives minus infinity when no block passed the gates; with
    // fewer frames than one block it was never started.
    double integrated = 0.0;
    if (st && ebur128_loudness_global(st, &integrated) == EBUR128_SUCCESS && std::isfinite(integrated))
        figures.integrated = integrated;
    figures.momentaryMax = GatedLoudness(m.momentaryMax);
    figures.shortTermMax = GatedLoudness(m.shortTermMax);
    figures.range = LoudnessRange(m.shortTerms);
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
    if (run.refusal.empty() && !run.meter) run.refusal = kMemoryRanOut;
    if (run.meter) run.meter->points = run.points;
}

void ObserveLoudness(void* context, const unsigned char* bytes, size_t size) {
    auto& run = *static_cast<LoudnessRun*>(context);
    run.start([&] { StartRun(run); });
    if (run.meter) AddLoudnessBytes(*run.meter, bytes, size);
}

}  // namespace

BlockObserver LoudnessObserver(LoudnessRun& run) { return BlockObserver{&run, ObserveLoudness}; }

std::optional<LoudnessFigures> FinishLoudnessRun(LoudnessRun& run) {
    run.start([&] { StartRun(run); });
    if (run.meter && run.meter->failed) {
        run.meter.reset();
        run.refusal = kMemoryRanOut;
    }
    if (!run.meter) return std::nullopt;
    return FinishLoudness(*run.meter);
}

}  // namespace twr::cli
