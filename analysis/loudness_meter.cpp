#include "loudness_meter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <type_traits>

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

// Steps of 100 ms (of the rate's frames, rounded to the nearest) in a gating
// block and momentary window, and in a short-term window.
constexpr size_t kBlockSteps = 4;
constexpr size_t kShortTermSteps = 30;
constexpr size_t kRing = kShortTermSteps;
// Frames converted at once: small enough for the buffer to stay in cache.
constexpr size_t kChunkFrames = 1024;
// The data is filtered in stretches of at least this many steps, each on a
// thread of its own where a run holds several.
constexpr size_t kStretchSteps = 40;
// Warm-ups longer than this (rates near the lowest, whose shelf rings for
// minutes) leave the data one stretch.
constexpr size_t kLongestWarmUp = 100;

// One pass of the filter through frames: its state, the channels' sums of
// the 100 ms sub-block it is in, and where in that sub-block it is.
struct Track {
    std::vector<double> state;  // 4 rows of stride
    std::vector<double> sums;   // stride
    size_t inStep = 0;
};

// A sub-block's energy: the channels' sums of squares, weighted and added.
using SubBlock = double;

}  // namespace

struct KWeightedMeter {
    const KWeightingKernels* kernels = nullptr;
    KWeighting k{};
    uint32_t rate = 0;
    unsigned channels = 0, stride = 0;
    std::vector<double> weights;  // stride, 0 in the padding
    TaskTeam team{nullptr, nullptr, 1};
    size_t stepFrames = 0;
    ShortTermListener listener;

    Track track;  // of the stretch the data has reached
    std::vector<double> buffer;  // kChunkFrames x stride
    uint64_t framesSeen = 0;
    size_t stretchFrames = 0, warmFrames = 0;
    std::vector<double> tail;  // the last warmFrames frames, converted
    size_t tailFrames = 0;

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

std::vector<const KWeightingKernels*> LayerBuilds(std::type_identity<KWeightingKernels>) {
    static constexpr KWeightingKernels builds[] = {
#if defined(TWR_HAVE_WIDE_K_WEIGHTING)
        {"avx512", avx512::Filter, avx512::kLanes},
        {"avx2", avx2::Filter, avx2::kLanes},
#endif
        {"portable", portable::Filter, portable::kLanes}};
    return BuildsRunHere(builds);
}

namespace {

void StartTrack(const KWeightedMeter& m, Track& t) {
    t.state.assign(4 * size_t{m.stride}, 0.0);
    t.sums.assign(m.stride, 0.0);
    t.inStep = 0;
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
        const size_t piece = std::min(frames, m.stepFrames - t.inStep);
        m.kernels->filter(m.k, t.state.data(), x, piece, m.stride, t.sums.data());
        x += piece * m.stride;
        frames -= piece;
        t.inStep += piece;
        if (t.inStep == m.stepFrames) {
            out.push_back(Weighted(m, t.sums));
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
template <class Sample>
struct Interleaved {
    const Sample* samples;
    unsigned channels;
    static void Decode(const void* context, size_t first, size_t count, double* out, unsigned stride) {
        const auto& in = *static_cast<const Interleaved*>(context);
        const Sample* v = in.samples + first * in.channels;
        for (size_t i = 0; i < count; ++i)
            for (unsigned c = 0; c < in.channels; ++c) {
                if constexpr (std::is_same_v<Sample, int32_t>)
                    out[i * stride + c] = v[i * in.channels + c] * 0x1p-31;
                else
                    out[i * stride + c] = v[i * in.channels + c];
            }
    }
};

// Frames [first, first + frames) of the source, through the filter.
void RunSamples(const KWeightedMeter& m, Track& t, std::vector<double>& buffer, const FrameSource& source,
                size_t first, size_t frames, std::vector<SubBlock>& out, bool shown) {
    while (frames > 0) {
        const size_t piece = std::min(frames, kChunkFrames);
        source.decode(source.context, first, piece, buffer.data(), m.stride);
        if (shown && source.decoded) source.decoded(source.context, first, piece, buffer.data(), m.stride);
        RunTrack(m, t, buffer.data(), piece, out);
        first += piece;
        frames -= piece;
    }
}

// The windows and blocks that end with a sub-block.
void CloseSubBlock(KWeightedMeter& m, const SubBlock& s) {
    m.ring[m.steps % kRing] = s;
    ++m.steps;
    // The mean energy of the last steps; only windows that lie wholly
    // within the data count.
    const auto window = [&](size_t steps) {
        double sum = 0.0;
        for (size_t k = 0; k < steps; ++k) sum += m.ring[(m.steps - 1 - k) % kRing];
        return sum / static_cast<double>(steps * m.stepFrames);
    };
    if (m.steps >= kBlockSteps) {
        // A gating block is a momentary window.
        const double block = window(kBlockSteps);
        if (block >= AbsoluteGateEnergy()) m.blocks.push_back(block);
        m.momentaryMax = std::max(m.momentaryMax, block);
    }
    if (m.steps >= kShortTermSteps) {
        const double e = window(kShortTermSteps);
        m.shortTermMax = std::max(m.shortTermMax, e);
        if (e >= AbsoluteGateEnergy()) m.shortTerms.push_back(e);
        if (m.listener.step)
            m.listener.step(m.listener.context, static_cast<double>(m.steps * m.stepFrames) / m.rate, EnergyToLufs(e));
    }
}

// A piece of a run: frames of one stretch of the grid, from the start of
// the run or of the stretch, to the end of the run or of the stretch.
struct Piece {
    size_t first = 0, frames = 0;  // of the run
    bool opensStretch = false;     // starts where a stretch starts
    Track track;
    std::vector<SubBlock> out;
};

// A task: one piece, or several whole stretches side by side.
struct Task {
    size_t firstPiece = 0, pieces = 1;
    bool sideBySide = false;
};

struct PieceRun {
    const KWeightedMeter* meter;
    const FrameSource* source;
    std::vector<Piece>* pieces;
    std::vector<Task> tasks;
    BesideTasks beside;
};

// A stretch starts from rest, warmed up through the frames before it: the
// state it then holds differs from the one a single pass would by the free
// response of the state at the warm-up's start, decayed below the rounding
// of the figures. A piece that continues a stretch takes its track.
// Whole stretches, each warmed up within the run, filtered side by side in
// one set of vectors: stretch g's channels in lanes g x channels on. Each
// lane does what it would alone, so the bits are the same.
void FilterSideBySide(const KWeightedMeter& m, const FrameSource& source, Piece* pieces, size_t count) {
    const unsigned channels = m.channels, lanes = m.kernels->lanes;
    const unsigned stride = static_cast<unsigned>((count * channels + lanes - 1) / lanes * lanes);
    std::vector<double> state(4 * size_t{stride}, 0.0), sums(stride, 0.0), buffer(kChunkFrames * stride, 0.0);
    const size_t total = m.warmFrames + m.stretchFrames;
    size_t inStep = 0;
    for (size_t done = 0; done < total;) {
        const size_t chunk = std::min(kChunkFrames, total - done);
        for (size_t g = 0; g < count; ++g)
            source.decode(source.context, pieces[g].first - m.warmFrames + done, chunk, buffer.data() + g * channels,
                          stride);
        // The frames past the warm-up, each stretch's own.
        if (source.decoded && done + chunk > m.warmFrames) {
            const size_t skip = done < m.warmFrames ? m.warmFrames - done : 0;
            for (size_t g = 0; g < count; ++g)
                source.decoded(source.context, pieces[g].first - m.warmFrames + done + skip, chunk - skip,
                               buffer.data() + skip * stride + g * channels, stride);
        }
        const double* x = buffer.data();
        for (size_t left = chunk; left > 0;) {
            const size_t n = std::min(left, m.stepFrames - inStep);
            m.kernels->filter(m.k, state.data(), x, n, stride, sums.data());
            x += n * stride;
            left -= n;
            done += n;
            inStep += n;
            if (inStep < m.stepFrames) continue;
            // The steps of the warm-up are not the stretch's.
            if (done > m.warmFrames)
                for (size_t g = 0; g < count; ++g) {
                    double e = 0.0;
                    for (unsigned c = 0; c < channels; ++c) e += m.weights[c] * sums[g * channels + c];
                    pieces[g].out.push_back(e);
                }
            std::fill(sums.begin(), sums.end(), 0.0);
            inStep = 0;
            for (double& v : state)
                if (std::fabs(v) < 0x1p-600) v = 0.0;
        }
    }
}

void FilterPiece(const KWeightedMeter& m, const FrameSource& source, Piece& p) {
    std::vector<double> buffer(kChunkFrames * m.stride);
    if (p.opensStretch) {
        StartTrack(m, p.track);
        std::vector<SubBlock> discarded;
        // The warm-up frames held from earlier runs, then those of this one.
        const size_t inRun = std::min(p.first, m.warmFrames);
        const size_t held = std::min(m.warmFrames - inRun, m.tailFrames);
        RunTrack(m, p.track, m.tail.data() + (m.tailFrames - held) * m.stride, held, discarded);
        RunSamples(m, p.track, buffer, source, p.first - inRun, inRun, discarded, false);
    }
    RunSamples(m, p.track, buffer, source, p.first, p.frames, p.out, true);
}

void RunTask(void* argument, size_t index) {
    auto& run = *static_cast<PieceRun*>(argument);
    if (index >= run.tasks.size()) return run.beside.task(run.beside.argument, index - run.tasks.size());
    const Task& task = run.tasks[index];
    Piece* pieces = run.pieces->data() + task.firstPiece;
    if (task.sideBySide)
        FilterSideBySide(*run.meter, *run.source, pieces, task.pieces);
    else
        FilterPiece(*run.meter, *run.source, *pieces);
}

// The last warm-up's worth of frames, converted, for the stretches of the
// next run.
void KeepTail(KWeightedMeter& m, const FrameSource& source, size_t frames) {
    const size_t keep = std::min(frames, m.warmFrames);
    const size_t old = std::min(m.tailFrames, m.warmFrames - keep);
    std::memmove(m.tail.data(), m.tail.data() + (m.tailFrames - old) * m.stride, old * m.stride * sizeof(double));
    if (keep > 0) source.decode(source.context, frames - keep, keep, m.tail.data() + old * m.stride, m.stride);
    m.tailFrames = old + keep;
}

// The run in pieces cut at the grid of stretches (every stretchFrames of
// the data), filtered at once, one a task; their sub-blocks then closed in
// order. The grid is the data's, so the figures are the same bits however
// the data is handed over and however many threads filter it.
void AddSamples(KWeightedMeter& m, const FrameSource& source, size_t frames, const BesideTasks& beside = {}) {
    if (frames == 0) {
        for (size_t i = 0; i < beside.count; ++i) beside.task(beside.argument, i);
        return;
    }
    std::vector<Piece> pieces;
    for (size_t at = 0; at < frames;) {
        const uint64_t position = m.framesSeen + at;
        const size_t intoStretch = static_cast<size_t>(position % m.stretchFrames);
        Piece p;
        p.first = at;
        p.frames = std::min(frames - at, m.stretchFrames - intoStretch);
        p.opensStretch = intoStretch == 0 && position > 0;
        pieces.push_back(std::move(p));
        at += pieces.back().frames;
    }
    if (!pieces[0].opensStretch) pieces[0].track = std::move(m.track);
    PieceRun run{&m, &source, &pieces, {}, beside};
    // Whole stretches warmed up within the run go side by side, as many as
    // fill some vectors, fewer where that leaves threads idle; the last
    // piece goes alone, as its track goes on into the next run.
    size_t whole = 0;
    for (size_t i = 0; i + 1 < pieces.size(); ++i)
        if (pieces[i].opensStretch && pieces[i].frames == m.stretchFrames && pieces[i].first >= m.warmFrames) ++whole;
    const size_t lanes = m.kernels->lanes;
    const size_t most = std::max<size_t>(1, 4 * lanes / m.channels), least = std::max<size_t>(1, lanes / m.channels);
    const size_t threads = std::max<size_t>(1, m.team.threads);
    const size_t together = std::min(most, std::max(least, (whole + threads - 1) / threads));
    for (size_t i = 0; i < pieces.size();) {
        size_t n = 0;
        while (n < together && i + n + 1 < pieces.size() && pieces[i + n].opensStretch &&
               pieces[i + n].frames == m.stretchFrames && pieces[i + n].first >= m.warmFrames)
            ++n;
        if (n > 1) {
            run.tasks.push_back({i, n, true});
            i += n;
        } else {
            run.tasks.push_back({i, 1, false});
            ++i;
        }
    }
    // One stretch and one task beside it (a short file) take no thread.
    const size_t count = run.tasks.size() + beside.count;
    if (m.team.run && m.team.threads > 1 && (run.tasks.size() > 1 || beside.count > 1))
        m.team.run(m.team.context, count, RunTask, &run);
    else
        for (size_t i = 0; i < count; ++i) RunTask(&run, i);
    for (const Piece& p : pieces)
        for (const SubBlock& b : p.out) CloseSubBlock(m, b);
    m.track = std::move(pieces.back().track);
    KeepTail(m, source, frames);
    m.framesSeen += frames;
}

// The steps a stretch is warmed up through: until the slowest pole of the
// two filters has taken the free response below 2^-80 of where it started.
size_t WarmUpSteps(const KWeighting& k, size_t stepFrames) {
    double radius = 0.0;
    for (const Biquad* f : {&k.shelf, &k.highPass}) {
        const double disc = f->a1 * f->a1 - 4.0 * f->a2;
        radius = std::max(radius, disc < 0.0 ? std::sqrt(f->a2)
                                             : (std::fabs(f->a1) + std::sqrt(disc)) / 2.0);
    }
    if (!(radius < 1.0)) return SIZE_MAX;
    // n r^n, as a pair of poles close together decays.
    double n = 1.0;
    for (int i = 0; i < 8; ++i) n = (80.0 * std::numbers::ln2 + std::log(n)) / -std::log(radius);
    return static_cast<size_t>(std::ceil(n / static_cast<double>(stepFrames)));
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
    // Stretches at least 8 times as long as their warm-up, so that it costs
    // little; a rate whose filters ring for longer than any file is one
    // stretch.
    const size_t warmSteps = WarmUpSteps(m->k, m->stepFrames);
    const size_t stretchSteps = warmSteps > kLongestWarmUp ? SIZE_MAX / m->stepFrames : std::max(kStretchSteps, 8 * warmSteps);
    m->warmFrames = std::min(warmSteps, kLongestWarmUp) * m->stepFrames;
    m->stretchFrames = stretchSteps * m->stepFrames;
    m->tail.resize(m->warmFrames * m->stride);
    StartTrack(*m, m->track);
    m->buffer.resize(kChunkFrames * m->stride);
    return m;
}

void SetShortTermListener(KWeightedMeter& meter, ShortTermListener listener) { meter.listener = listener; }

void AddKWeighted(KWeightedMeter& meter, const FrameSource& source, size_t frames) {
    AddSamples(meter, source, frames);
}

void AddKWeighted(KWeightedMeter& meter, const FrameSource& source, size_t frames, const BesideTasks& beside) {
    AddSamples(meter, source, frames, beside);
}

void AddKWeighted(KWeightedMeter& meter, const int32_t* samples, size_t frames) {
    const Interleaved<int32_t> in{samples, meter.channels};
    AddSamples(meter, FrameSource{&in, Interleaved<int32_t>::Decode}, frames);
}

void AddKWeighted(KWeightedMeter& meter, const double* samples, size_t frames) {
    const Interleaved<double> in{samples, meter.channels};
    AddSamples(meter, FrameSource{&in, Interleaved<double>::Decode}, frames);
}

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
