#include "loudness_meter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>

#include "cpu_features.h"
#include "exact_log.h"

// Every build gives the same bits only if double arithmetic is done in
// double (not in x87 registers of wider precision).
static_assert(FLT_EVAL_METHOD == 0, "the K-weighting needs double arithmetic evaluated in double");

namespace twr {

namespace {

#define TWR_K_WEIGHTING_LANES 2
namespace portable {
#include "loudness_meter.inl"
}  // namespace portable
#undef TWR_K_WEIGHTING_LANES

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TWR_HAVE_WIDE_K_WEIGHTING 1
#pragma GCC push_options
#pragma GCC target("avx2")
#define TWR_K_WEIGHTING_LANES 4
namespace avx2 {
#include "loudness_meter.inl"
}  // namespace avx2
#undef TWR_K_WEIGHTING_LANES
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512dq,avx2")
#define TWR_K_WEIGHTING_LANES 8
namespace avx512 {
#include "loudness_meter.inl"
}  // namespace avx512
#undef TWR_K_WEIGHTING_LANES
#pragma GCC pop_options
#endif

// Sub-blocks of 100 ms in a gating block.
constexpr size_t kBlockSteps = 4;
// The windows' lengths in milliseconds.
constexpr uint64_t kMomentaryMs = 400, kShortTermMs = 3000;
// Sub-blocks the ring keeps: enough for a short-term window that reaches
// into one more than its 30 (a rate whose step is rounded down).
constexpr size_t kRing = 32;
// Frames converted at once: small enough for the buffer to stay in cache.
constexpr size_t kChunkFrames = 1024;
// A run is spread over threads in stretches of at least this many steps.
constexpr size_t kStretchSteps = 20;
// The steps of a stretch whose filter states are kept, to find where its
// pass from rest has become the pass that starts from the state before it.
constexpr size_t kJoinSteps = 30;

// The energies of one 100 ms sub-block, weighted and summed over channels:
// the whole of it, and of its first frames up to where a window that ends at
// a step starts in it (the windows are whole frames of the rate, the steps
// rounded to the nearest).
struct SubBlock {
    double whole = 0.0, momentaryHead = 0.0, shortTermHead = 0.0;
};

// Where a window of ms milliseconds that ends at a step starts: steps back
// (whole sub-blocks it reaches into) and frames into the first of them.
struct WindowReach {
    size_t steps = 0, head = 0, frames = 0;
};

WindowReach ReachOf(uint32_t rate, size_t stepFrames, uint64_t ms) {
    WindowReach r;
    r.frames = static_cast<size_t>(uint64_t{rate} * ms / 1000);
    r.steps = (r.frames + stepFrames - 1) / stepFrames;
    r.head = r.steps * stepFrames - r.frames;
    return r;
}

// One pass of the filter through frames: its state, the channels' sums of
// the sub-block it is in, and where in that sub-block it is.
struct Track {
    std::vector<double> state;  // 4 rows of stride
    std::vector<double> sums;   // stride
    size_t inStep = 0;
    double momentaryHead = 0.0, shortTermHead = 0.0;
};

}  // namespace

struct KWeightedMeter {
    const KWeightingKernels* kernels = nullptr;
    KWeighting k{};
    uint32_t rate = 0;
    unsigned channels = 0, stride = 0;
    std::vector<double> weights;  // stride, 0 in the padding
    TaskTeam team{nullptr, nullptr, 1};
    size_t stepFrames = 0;
    WindowReach momentary, shortTerm;
    ShortTermListener listener;

    Track track;
    std::vector<double> buffer;  // kChunkFrames x stride

    SubBlock ring[kRing];
    uint64_t steps = 0;
    std::vector<double> blocks;  // gating-block energies at or above the absolute gate
    double momentaryMax = 0.0, shortTermMax = 0.0;
    std::vector<double> shortTerms;
};

void KWeightedMeterDeleter::operator()(KWeightedMeter* meter) const { delete meter; }

double AbsoluteGateEnergy() {
    static const double gate = std::pow(10.0, (-70.0 + 0.691) / 10.0);
    return gate;
}

double EnergyToLufs(double energy) {
    if (!(energy > 0.0)) return -HUGE_VAL;
    return 10.0 * CorrectLog10(energy) - 0.691;
}

KWeighting KWeightingAt(uint32_t sampleRate) {
    const double rate = sampleRate;
    KWeighting k{};
    {
        // The shelf: +4 dB above about 1.7 kHz.
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        const double K = std::tan(std::numbers::pi * f0 / rate);
        const double vh = std::pow(10.0, gainDb / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + K / q + K * K;
        k.shelf = {(vh + vb * K / q + K * K) / a0, 2.0 * (K * K - vh) / a0, (vh - vb * K / q + K * K) / a0,
                   2.0 * (K * K - 1.0) / a0, (1.0 - K / q + K * K) / a0};
    }
    {
        // The high pass at about 38 Hz, its numerator left unscaled as the
        // published filter has it.
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double K = std::tan(std::numbers::pi * f0 / rate);
        const double a0 = 1.0 + K / q + K * K;
        k.highPass = {1.0, -2.0, 1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / q + K * K) / a0};
    }
    return k;
}

const KWeightingKernels& PortableKWeightingKernels() {
    static const KWeightingKernels kernels{"portable", portable::Filter, portable::kLanes};
    return kernels;
}

std::vector<const KWeightingKernels*> AvailableKWeightingKernels() {
#if defined(TWR_HAVE_WIDE_K_WEIGHTING)
    static const KWeightingKernels wide512{"avx512", avx512::Filter, avx512::kLanes};
    static const KWeightingKernels wide256{"avx2", avx2::Filter, avx2::kLanes};
    const CpuFeatures& cpu = ProcessorFeatures();
    return RunnableBuilds({{cpu.avx512, &wide512}, {cpu.avx2, &wide256}}, PortableKWeightingKernels());
#else
    return RunnableBuilds<KWeightingKernels>({}, PortableKWeightingKernels());
#endif
}

const KWeightingKernels& BestKWeightingKernels() {
    static const KWeightingKernels& best = *AvailableKWeightingKernels().front();
    return best;
}

namespace {

void StartTrack(const KWeightedMeter& m, Track& t) {
    t.state.assign(4 * size_t{m.stride}, 0.0);
    t.sums.assign(m.stride, 0.0);
    t.inStep = 0;
    t.momentaryHead = t.shortTermHead = 0.0;
}

double Weighted(const KWeightedMeter& m, const std::vector<double>& sums) {
    double e = 0.0;
    for (unsigned c = 0; c < m.channels; ++c) e += m.weights[c] * sums[c];
    return e;
}

// Filters frames of converted samples, closing each sub-block they finish
// into out.
void RunTrack(const KWeightedMeter& m, Track& t, const double* x, size_t frames, std::vector<SubBlock>& out) {
    while (frames > 0) {
        // Up to the next place a figure is taken: a head's end or the step's.
        size_t to = m.stepFrames;
        if (t.inStep < m.momentary.head) to = std::min(to, m.momentary.head);
        if (t.inStep < m.shortTerm.head) to = std::min(to, m.shortTerm.head);
        const size_t piece = std::min(frames, to - t.inStep);
        m.kernels->filter(m.k, t.state.data(), x, piece, m.stride, t.sums.data());
        x += piece * m.stride;
        frames -= piece;
        t.inStep += piece;
        if (t.inStep == m.momentary.head) t.momentaryHead = Weighted(m, t.sums);
        if (t.inStep == m.shortTerm.head) t.shortTermHead = Weighted(m, t.sums);
        if (t.inStep == m.stepFrames) {
            out.push_back({Weighted(m, t.sums), t.momentaryHead, t.shortTermHead});
            std::fill(t.sums.begin(), t.sums.end(), 0.0);
            t.inStep = 0;
            // States that have decayed below any audible level are cleared,
            // at the same place in every pass, so that silence is not
            // filtered in subnormal numbers.
            for (double& s : t.state)
                if (std::fabs(s) < 0x1p-600) s = 0.0;
        }
    }
}

// Frames of interleaved samples into the stride's layout, at full scale 1.
void Convert(const KWeightedMeter& m, const int32_t* v, size_t frames, double* out) {
    for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < m.channels; ++c) out[i * m.stride + c] = v[i * m.channels + c] * 0x1p-31;
}
void Convert(const KWeightedMeter& m, const double* v, size_t frames, double* out) {
    for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < m.channels; ++c) out[i * m.stride + c] = v[i * m.channels + c];
}

template <class Sample>
void RunSamples(const KWeightedMeter& m, Track& t, std::vector<double>& buffer, const Sample* v, size_t frames,
                std::vector<SubBlock>& out) {
    while (frames > 0) {
        const size_t piece = std::min(frames, kChunkFrames);
        Convert(m, v, piece, buffer.data());
        RunTrack(m, t, buffer.data(), piece, out);
        v += piece * m.channels;
        frames -= piece;
    }
}

// The windows and blocks that end with a sub-block.
void CloseSubBlock(KWeightedMeter& m, const SubBlock& s) {
    m.ring[m.steps % kRing] = s;
    ++m.steps;
    const auto back = [&](size_t k) -> const SubBlock& { return m.ring[(m.steps - 1 - k) % kRing]; };
    const auto window = [&](const WindowReach& r, double SubBlock::*head) {
        double sum = 0.0;
        for (size_t k = 0; k < r.steps; ++k) sum += back(k).whole;
        return (sum - back(r.steps - 1).*head) / static_cast<double>(r.frames);
    };
    if (m.steps >= kBlockSteps) {
        double sum = 0.0;
        for (size_t k = 0; k < kBlockSteps; ++k) sum += back(k).whole;
        const double block = sum / static_cast<double>(kBlockSteps * m.stepFrames);
        if (block >= AbsoluteGateEnergy()) m.blocks.push_back(block);
    }
    // Only windows that lie wholly within the data count.
    if (m.steps >= m.momentary.steps)
        m.momentaryMax = std::max(m.momentaryMax, window(m.momentary, &SubBlock::momentaryHead));
    if (m.steps >= m.shortTerm.steps) {
        const double e = window(m.shortTerm, &SubBlock::shortTermHead);
        m.shortTermMax = std::max(m.shortTermMax, e);
        if (e >= AbsoluteGateEnergy()) m.shortTerms.push_back(e);
        if (m.listener.step)
            m.listener.step(m.listener.context, static_cast<double>(m.steps * m.stepFrames) / m.rate, EnergyToLufs(e));
    }
}

// A stretch of a long run, filtered from rest on a thread of its own.
struct Stretch {
    size_t first = 0, frames = 0;  // of the run
    Track track;
    std::vector<SubBlock> out;
    std::vector<std::vector<double>> states;  // after each of its first kJoinSteps steps
};

template <class Sample>
struct SpreadRun {
    const KWeightedMeter* meter;
    const Sample* samples;
    std::vector<Stretch>* stretches;
};

template <class Sample>
void FilterStretch(void* argument, size_t index) {
    auto& run = *static_cast<SpreadRun<Sample>*>(argument);
    const KWeightedMeter& m = *run.meter;
    Stretch& s = (*run.stretches)[index];
    std::vector<double> buffer(kChunkFrames * m.stride);
    StartTrack(m, s.track);
    const Sample* v = run.samples + s.first * m.channels;
    // Step by step at first, keeping the states.
    size_t done = 0;
    for (size_t k = 0; k < kJoinSteps && done < s.frames; ++k) {
        const size_t piece = std::min(m.stepFrames, s.frames - done);
        RunSamples(m, s.track, buffer, v + done * m.channels, piece, s.out);
        s.states.push_back(s.track.state);
        done += piece;
    }
    RunSamples(m, s.track, buffer, v + done * m.channels, s.frames - done, s.out);
}

// Filters a long run in stretches at once. Each stretch is filtered from
// rest; its output differs from that of one pass only by the free response
// of the state the one pass would start it with, which decays. So each is
// then filtered again from the state the one before it ends with, step by
// step, until the two passes hold the same state at the end of a step: from
// there on they do the same arithmetic, and the pass from rest has the one
// pass's bits. (A stretch where they never meet is filtered again whole.)
template <class Sample>
void AddSpread(KWeightedMeter& m, const Sample* v, size_t frames, const TaskTeam& team) {
    const size_t stretchCount = std::min<size_t>(team.threads, frames / (kStretchSteps * m.stepFrames));
    const size_t stepsEach = frames / m.stepFrames / stretchCount;
    std::vector<Stretch> stretches(stretchCount);
    for (size_t i = 0; i < stretchCount; ++i) {
        stretches[i].first = i * stepsEach * m.stepFrames;
        stretches[i].frames = i + 1 < stretchCount ? stepsEach * m.stepFrames : frames - stretches[i].first;
    }
    SpreadRun<Sample> run{&m, v, &stretches};
    team.run(team.context, stretchCount, FilterStretch<Sample>, &run);
    for (Stretch& s : stretches) {
        // The one pass, from the state before the stretch, until it meets the pass from rest.
        std::vector<SubBlock> exact;
        size_t done = 0, k = 0;
        bool met = false;
        const Sample* at = v + s.first * m.channels;
        for (; done < s.frames && !met; ++k) {
            const size_t piece = k < kJoinSteps ? std::min(m.stepFrames, s.frames - done) : s.frames - done;
            RunSamples(m, m.track, m.buffer, at + done * m.channels, piece, exact);
            done += piece;
            met = k < kJoinSteps && m.track.state == s.states[k];
        }
        for (const SubBlock& b : exact) CloseSubBlock(m, b);
        if (done < s.frames) {
            for (size_t j = exact.size(); j < s.out.size(); ++j) CloseSubBlock(m, s.out[j]);
            m.track = std::move(s.track);
        }
    }
}

template <class Sample>
void AddInOnePass(KWeightedMeter& m, const Sample* v, size_t frames) {
    std::vector<SubBlock> out;
    RunSamples(m, m.track, m.buffer, v, frames, out);
    for (const SubBlock& b : out) CloseSubBlock(m, b);
}

template <class Sample>
void AddSamples(KWeightedMeter& m, const Sample* v, size_t frames) {
    const auto spread = [&] { return m.team.run && m.team.threads > 1 && frames >= 2 * kStretchSteps * m.stepFrames; };
    if (!spread()) return AddInOnePass(m, v, frames);
    // The caller's thread up to a step, so that the stretches start on one.
    if (m.track.inStep > 0) {
        const size_t lead = m.stepFrames - m.track.inStep;
        AddInOnePass(m, v, lead);
        v += lead * m.channels;
        frames -= lead;
        if (!spread()) return AddInOnePass(m, v, frames);
    }
    AddSpread(m, v, frames, m.team);
}

}  // namespace

KWeightedMeterPtr StartKWeighted(uint32_t sampleRate, const std::vector<double>& weights, const TaskTeam* team,
                                 const KWeightingKernels* kernels) {
    KWeightedMeterPtr m(new KWeightedMeter);
    m->kernels = kernels ? kernels : &BestKWeightingKernels();
    m->k = KWeightingAt(sampleRate);
    m->rate = sampleRate;
    m->channels = static_cast<unsigned>(weights.size());
    const unsigned lanes = m->kernels->lanes;
    m->stride = (m->channels + lanes - 1) / lanes * lanes;
    m->weights = weights;
    m->weights.resize(m->stride, 0.0);
    if (team) m->team = *team;
    // Steps of the rate's frames in 100 ms, rounded to the nearest.
    m->stepFrames = (sampleRate + 5) / 10;
    m->momentary = ReachOf(sampleRate, m->stepFrames, kMomentaryMs);
    m->shortTerm = ReachOf(sampleRate, m->stepFrames, kShortTermMs);
    StartTrack(*m, m->track);
    m->buffer.resize(kChunkFrames * m->stride);
    return m;
}

void SetShortTermListener(KWeightedMeter& meter, ShortTermListener listener) { meter.listener = listener; }

void AddKWeighted(KWeightedMeter& meter, const int32_t* samples, size_t frames) { AddSamples(meter, samples, frames); }
void AddKWeighted(KWeightedMeter& meter, const double* samples, size_t frames) { AddSamples(meter, samples, frames); }

KWeightedFigures FinishKWeighted(KWeightedMeter& m) {
    KWeightedFigures f;
    // The relative gate: 10 LU below the mean of the blocks above the absolute one.
    if (!m.blocks.empty()) {
        double sum = 0.0;
        for (double b : m.blocks) sum += b;
        const double relative = sum / static_cast<double>(m.blocks.size()) * 0.1;
        double gated = 0.0;
        size_t count = 0;
        for (double b : m.blocks)
            if (b >= relative) {
                gated += b;
                ++count;
            }
        f.integrated = gated / static_cast<double>(count);
        f.gated = true;
    }
    f.momentaryMax = m.momentaryMax;
    f.shortTermMax = m.shortTermMax;
    f.shortTerms = m.shortTerms;
    return f;
}

}  // namespace twr
