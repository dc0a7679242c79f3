#include "envelope.h"

#include <algorithm>

#include "envelope_kernels.h"
#include "quality_stats.h"

namespace twr {

namespace {

// The first frame of planned column k.
uint64_t PlannedStart(const EnvelopeAccumulator& a, uint64_t k) {
    const uint64_t c = a.plannedColumns, q = a.plannedFrames / c, r = a.plannedFrames % c;
    return q * k + k * r / c;  // k r < C^2 fits: C is at most kMostEnvelopePoints
}

// The length of the planned column after the one being filled, the phase
// moved on to it: column k spans q + floor((k + 1) r / C) - floor(k r / C).
uint64_t NextPlannedLength(const EnvelopeAccumulator& a, uint64_t& phase) {
    phase += a.planRemainder;
    const bool longer = phase >= a.plannedColumns;
    if (longer) phase -= a.plannedColumns;
    return a.planQuotient + (longer ? 1 : 0);
}

void Merge(EnvelopeSums& into, const EnvelopeSums& from) {
    into.samples += from.samples;
    into.minimum = std::min(into.minimum, from.minimum);
    into.maximum = std::max(into.maximum, from.maximum);
    into.squares = into.squares + from.squares;
    into.floatMinimum = std::min(into.floatMinimum, from.floatMinimum);
    into.floatMaximum = std::max(into.floatMaximum, from.floatMaximum);
    into.floatSquares += from.floatSquares;
}

// Moves on to the next column, at the start of a frame that the current one
// has no room for.
void NextColumn(EnvelopeAccumulator& a) {
    if (a.column + 1 < a.plannedColumns) {
        ++a.column;
        a.columnHeld = 0;
        a.columnTarget = NextPlannedLength(a, a.planPhase);
        return;
    }
    // Past the plan: columns as long as the longest planned one.
    if (a.stretch == 0)
        a.stretch = a.plannedColumns ? (a.plannedFrames + a.plannedColumns - 1) / a.plannedColumns : 1;
    if (a.column + 1 < a.points) {
        ++a.column;
        a.columnHeld = 0;
        a.columnTarget = a.stretch;
        return;
    }
    // Every column is full: pairs become one, of twice the length. Of an odd
    // count the last stays alone, half full, and is filled on.
    const size_t n = a.points, ch = a.channels;
    for (size_t k = 0; k < n; ++k) {
        EnvelopeSums* to = &a.sums[k / 2 * ch];
        EnvelopeSums* from = &a.sums[k * ch];
        for (size_t c = 0; c < ch; ++c) {
            if (k % 2 == 0) to[c] = from[c];
            else Merge(to[c], from[c]);
        }
    }
    std::fill(a.sums.begin() + static_cast<ptrdiff_t>((n + 1) / 2 * ch), a.sums.end(), EnvelopeSums{});
    a.stretch *= 2;
    a.columnTarget = a.stretch;
    a.column = n / 2;
    if (n % 2 == 0) a.columnHeld = 0;  // else the last keeps the frames it holds
}

// Places or counts a clipped run as its first sample comes, and lengthens the
// run placed last while its samples go on.
void FollowClip(EnvelopeAccumulator& a, unsigned channel, uint64_t frame, bool clipped) {
    ChannelEnvelope& runs = a.runs[channel];
    uint8_t& inRun = a.inRun[channel];
    if (clipped && !inRun) {
        if (runs.clippedRuns.size() < kEnvelopeClippedRuns) runs.clippedRuns.push_back({frame, 1});
        else ++runs.moreClippedRuns;
    } else if (clipped && runs.moreClippedRuns == 0) {
        ++runs.clippedRuns.back().length;
    }
    inRun = clipped;
}

// `frames` samples of channel c, stride bytes apart, all in the current
// column: integers of Width bytes, reduced a chunk at a time by the kernels.
template <unsigned Width>
void IntegerStretch(EnvelopeAccumulator& a, const unsigned char* bytes, size_t frames, size_t stride, unsigned c) {
    EnvelopeSums& s = a.sums[a.column * a.channels + c];
    const auto low = static_cast<int32_t>(a.clipLow), high = static_cast<int32_t>(a.clipHigh);
    const EnvelopeKernels& kernels = BestEnvelopeKernels();
    int32_t values[kEnvelopeChunk];
    for (size_t done = 0; done < frames; done += kEnvelopeChunk) {
        const size_t n = std::min(kEnvelopeChunk, frames - done);
        const EnvelopeChunk r = kernels.reduceInts(bytes + done * stride, n, stride, 8 * Width, low, high, values);
        s.squares = s.squares + Wide{r.squaresLow, r.squaresHigh};
        s.samples += n;
        s.minimum = std::min<int64_t>(s.minimum, r.minimum);
        s.maximum = std::max<int64_t>(s.maximum, r.maximum);
        if (r.hits > 0) {
            for (size_t i = 0; i < n; ++i) FollowClip(a, c, a.frame + done + i, values[i] == low || values[i] == high);
        } else {
            FollowClip(a, c, a.frame + done, false);  // ends a run that came up to the chunk
        }
    }
}

template <unsigned Width>
void FloatStretch(EnvelopeAccumulator& a, const unsigned char* bytes, size_t frames, size_t stride, unsigned c) {
    EnvelopeSums& s = a.sums[a.column * a.channels + c];
    for (size_t i = 0; i < frames; ++i) {
        const double x = DecodeFloatSample(bytes + i * stride, 8 * Width);
        const bool clipped = std::fabs(x) > 1.0;
        if (std::isfinite(x)) {
            ++s.samples;
            s.floatMinimum = std::min(s.floatMinimum, x);
            s.floatMaximum = std::max(s.floatMaximum, x);
            s.floatSquares += x * x;
        }
        if (clipped || a.inRun[c]) FollowClip(a, c, a.frame + i, clipped);
    }
}

// Whether whole frames go to the kernels many columns at a time: short
// columns (a call for each would cost more than its samples) of integers of
// up to 4 bytes, in a number of channels that the kernels' lanes take. Long
// ones go a channel and a chunk at a time, which is faster over many samples.
bool ManyColumns(const EnvelopeAccumulator& a) {
    return !a.container.floatData && a.container.bytes <= 4 && kEnvelopeFrameLanes % a.channels == 0 &&
           a.columnTarget * a.channels < kEnvelopeChunk;
}

// Measures up to `frames` whole frames (at least one) from the current
// column on, as many columns of the plan as they reach in one call of the
// kernels; gives the frames taken.
size_t TakeColumns(EnvelopeAccumulator& a, const unsigned char* bytes, size_t frames) {
    // Figures per call: a few hundred columns of stereo, fewer of more channels.
    constexpr size_t kRun = 512;
    // Frames a column's part may have in one call: the kernel counts in 32 bits.
    constexpr uint64_t kMostFrames = uint64_t{1} << 24;
    const unsigned ch = a.channels;
    uint32_t lengths[kRun];
    EnvelopeChunk out[kRun];
    size_t parts = 0, taken = 0;
    size_t column = a.column;
    uint64_t held = a.columnHeld, target = a.columnTarget, phase = a.planPhase;
    for (;;) {
        const uint64_t take = std::min({target - held, uint64_t{frames - taken}, kMostFrames});
        lengths[parts++] = static_cast<uint32_t>(take);
        taken += take, held += take;
        if (taken == frames || held < target || (parts + 1) * ch > kRun || column + 1 >= a.plannedColumns) break;
        ++column;
        held = 0;
        target = NextPlannedLength(a, phase);
    }
    const unsigned width = a.container.bytes;
    const auto low = static_cast<int32_t>(a.clipLow), high = static_cast<int32_t>(a.clipHigh);
    BestEnvelopeKernels().reduceFrames(bytes, lengths, parts, ch, 8 * width, low, high, out);
    uint64_t frame = a.frame;
    for (size_t p = 0; p < parts; ++p) {
        for (unsigned c = 0; c < ch; ++c) {
            const EnvelopeChunk& r = out[p * ch + c];
            EnvelopeSums& s = a.sums[(a.column + p) * ch + c];
            s.squares = s.squares + Wide{r.squaresLow, r.squaresHigh};
            s.samples += lengths[p];
            s.minimum = std::min<int64_t>(s.minimum, r.minimum);
            s.maximum = std::max<int64_t>(s.maximum, r.maximum);
            if (r.hits == 0) {
                a.inRun[c] = 0;  // ends a run that came up to the part
                continue;
            }
            const unsigned char* sample = bytes + c * width;
            for (uint64_t f = 0; f < lengths[p]; ++f, sample += ch * width) {
                const int64_t v = ContainerValue(sample, width);
                FollowClip(a, c, frame + f, v == a.clipLow || v == a.clipHigh);
            }
        }
        bytes += uint64_t{lengths[p]} * ch * width;
        frame += lengths[p];
    }
    a.column = column;
    a.columnHeld = held;
    a.columnTarget = target;
    a.planPhase = phase;
    a.frame = frame;
    return taken;
}

// Measures whole frames of the current column, channel by channel; false for
// samples that only the plain path reads (integers of 5 to 8 bytes).
bool TakeStretch(EnvelopeAccumulator& a, const unsigned char* bytes, size_t frames) {
    const size_t width = a.container.bytes, stride = width * a.channels;
    void (*stretch)(EnvelopeAccumulator&, const unsigned char*, size_t, size_t, unsigned) = nullptr;
    if (a.container.floatData) stretch = width == 4 ? FloatStretch<4> : FloatStretch<8>;
    else if (width == 1) stretch = IntegerStretch<1>;
    else if (width == 2) stretch = IntegerStretch<2>;
    else if (width == 3) stretch = IntegerStretch<3>;
    else if (width == 4) stretch = IntegerStretch<4>;
    if (!stretch) return false;
    for (unsigned c = 0; c < a.channels; ++c) stretch(a, bytes + c * width, frames, stride, c);
    a.columnHeld += frames;
    a.frame += frames;
    return true;
}

void TakeSample(EnvelopeAccumulator& a, const unsigned char* bytes) {
    if (a.channel == 0) {
        if (a.columnHeld == a.columnTarget) NextColumn(a);
        ++a.columnHeld;
    }
    EnvelopeSums& s = a.sums[a.column * a.channels + a.channel];
    const unsigned width = a.container.bytes;
    bool clipped;
    if (a.container.floatData) {
        const double x = DecodeFloatSample(bytes, 8 * width);
        clipped = std::fabs(x) > 1.0;
        if (std::isfinite(x)) {
            ++s.samples;
            s.floatMinimum = std::min(s.floatMinimum, x);
            s.floatMaximum = std::max(s.floatMaximum, x);
            s.floatSquares += x * x;
        }
    } else {
        const int64_t v = ContainerValue(bytes, width);
        clipped = v == a.clipLow || v == a.clipHigh;
        ++s.samples;
        s.minimum = std::min(s.minimum, v);
        s.maximum = std::max(s.maximum, v);
        if (width <= 4) {
            const uint64_t square = static_cast<uint64_t>(v * v);
            s.squares.low += square;
            s.squares.high += s.squares.low < square ? 1u : 0u;
        } else {
            const double x = static_cast<double>(v) / a.fullScale;
            s.floatSquares += x * x;
        }
    }
    FollowClip(a, a.channel, a.frame, clipped);
    if (++a.channel == a.channels) {
        a.channel = 0;
        ++a.frame;
    }
}

// The RMS of a column of integers of up to 4 bytes (s.samples > 0); toUnit
// is 1 / full scale, a power of two, so that its products are the quotients
// exactly.
double NarrowRms(const EnvelopeSums& s, double toUnit) {
    return std::sqrt(ToDouble(s.squares) * (toUnit * toUnit) / static_cast<double>(s.samples));
}

// The figures of a column of samples (s.samples > 0), toUnit as above.
EnvelopeColumn ColumnOf(const EnvelopeAccumulator& a, const EnvelopeSums& s, double toUnit) {
    EnvelopeColumn column;
    const double n = static_cast<double>(s.samples);
    if (a.container.floatData) {
        column.minimum = s.floatMinimum;
        column.maximum = s.floatMaximum;
        column.rms = std::sqrt(s.floatSquares / n);
        return column;
    }
    column.minimum = static_cast<double>(s.minimum) * toUnit;
    column.maximum = static_cast<double>(s.maximum) * toUnit;
    column.rms = a.container.bytes <= 4 ? NarrowRms(s, toUnit) : std::sqrt(s.floatSquares / n);
    return column;
}

// x at `scale` levels, rounded half away from zero (by adding a half and
// cutting: cheaper than a call) and kept within low and high, plus offset.
uint8_t Level(double x, double scale, int low, int high, int offset) {
    const double v = std::clamp(x * scale, -1e6, 1e6);
    const int level = static_cast<int>(v >= 0 ? v + 0.5 : v - 0.5);
    return static_cast<uint8_t>(std::clamp(level, low, high) + offset);
}

// Level of an integer extreme v of a container of full scale 2^bits, in
// integers: v 127 / 2^bits and a half are doubles without rounding, so that
// cutting them is taking the integer part of the quotient.
uint8_t ExtremeLevel(int64_t v, unsigned bits) {
    const int64_t half = int64_t{1} << (bits - 1);
    const int64_t level = v >= 0 ? (v * 127 + half) >> bits : -((-v * 127 + half) >> bits);
    return static_cast<uint8_t>(std::clamp<int64_t>(level, -127, 127) + 128);
}

void PutLevels(uint8_t* at, const EnvelopeColumn& c) {
    const bool have = std::isfinite(c.minimum) && std::isfinite(c.maximum);
    at[0] = have ? Level(c.minimum, 127, -127, 127, 128) : 0;
    at[1] = have ? Level(c.maximum, 127, -127, 127, 128) : 0;
    at[2] = std::isfinite(c.rms) ? Level(c.rms, 255, 0, 255, 0) : 0;
}

void Take(EnvelopeRun& run, const unsigned char* bytes, size_t size) {
    if (!run.started && run.scan) StartEnvelope(run.acc, *run.scan, run.points);
    run.started = run.started || run.scan;
    if (run.started) AddEnvelopeBytes(run.acc, bytes, size);
}

void ObserveBlock(void* context, const unsigned char* bytes, size_t size) {
    auto& run = *static_cast<EnvelopeRun*>(context);
    Take(run, bytes, size);
    if (run.next) run.next->observe(run.next->context, bytes, size);
}

void ObserveLentBlock(void* context, const unsigned char* bytes, size_t size) {
    auto& run = *static_cast<EnvelopeRun*>(context);
    Take(run, bytes, size);
    if (run.next) (run.next->lasting ? run.next->lasting : run.next->observe)(run.next->context, bytes, size);
}

// Gives the columns that end before `frame` the latest step's value.
void FillPointsTo(LoudnessPoints& p, uint64_t frame) {
    const EnvelopeAccumulator& a = *p.envelope;
    while (p.next < p.values.size() && PlannedStart(a, p.next + 1) <= frame) p.values[p.next++] = p.last;
}

}  // namespace

void AddLoudnessStep(LoudnessPoints& p, uint64_t endFrame, double lufs) {
    if (!p.envelope) return;
    if (p.values.empty()) p.values.assign(p.envelope->plannedColumns, NAN);
    FillPointsTo(p, endFrame - 1);
    p.last = lufs;
}

std::vector<double> FinishLoudnessPoints(LoudnessPoints& p) {
    if (!p.envelope) return {};
    if (p.values.empty()) p.values.assign(p.envelope->plannedColumns, NAN);
    FillPointsTo(p, UINT64_MAX);
    return std::move(p.values);
}

void StartEnvelope(EnvelopeAccumulator& acc, const WaveScan& scan, unsigned points) {
    acc = EnvelopeAccumulator{};
    acc.points = std::clamp(points, 1u, kMostEnvelopePoints);
    acc.container = SampleContainerOf(scan);
    acc.channels = acc.container.bytes > 0 ? scan.format.channels : 0;
    if (acc.channels == 0) return;
    const ClipLimits limits = ClipLimitsOf(QualityLayoutOf(scan));
    acc.clipLow = limits.low;
    acc.clipHigh = limits.high;
    acc.fullScale = std::ldexp(1.0, static_cast<int>(8 * acc.container.bytes) - 1);
    // The whole frames the file holds, as the pass will hand them over.
    acc.plannedFrames = MeasuredDataBytes(scan) / (uint64_t{acc.channels} * acc.container.bytes);
    acc.plannedColumns = static_cast<size_t>(std::min<uint64_t>(acc.points, acc.plannedFrames));
    acc.sums.assign(size_t{acc.points} * acc.channels, EnvelopeSums{});
    acc.runs.assign(acc.channels, ChannelEnvelope{});
    acc.inRun.assign(acc.channels, 0);
    if (acc.plannedColumns > 0) {
        acc.planQuotient = acc.plannedFrames / acc.plannedColumns;
        acc.planRemainder = acc.plannedFrames % acc.plannedColumns;
        acc.planPhase = acc.planRemainder;
        acc.columnTarget = PlannedStart(acc, 1);
    } else {
        acc.stretch = 1;
        acc.columnTarget = 1;
    }
}

void AddEnvelopeBytes(EnvelopeAccumulator& acc, const unsigned char* bytes, size_t size) {
    const size_t width = acc.container.bytes;
    if (acc.channels == 0) return;
    if (acc.partialBytes > 0) {
        const size_t take = std::min(width - acc.partialBytes, size);
        std::copy(bytes, bytes + take, acc.partial + acc.partialBytes);
        acc.partialBytes += take;
        bytes += take;
        size -= take;
        if (acc.partialBytes < width) return;
        TakeSample(acc, acc.partial);
        acc.partialBytes = 0;
    }
    // The samples of a frame begun one by one, then whole frames a column's
    // worth at a time, then those of the frame the block cuts one by one.
    while (acc.channel != 0 && size >= width) {
        TakeSample(acc, bytes);
        bytes += width, size -= width;
    }
    const size_t frameBytes = width * acc.channels;
    while (acc.channel == 0 && size >= frameBytes) {
        if (acc.columnHeld == acc.columnTarget) NextColumn(acc);
        size_t frames;
        if (ManyColumns(acc)) {
            frames = TakeColumns(acc, bytes, size / frameBytes);
        } else {
            frames = static_cast<size_t>(std::min<uint64_t>(acc.columnTarget - acc.columnHeld, size / frameBytes));
            if (!TakeStretch(acc, bytes, frames)) break;
        }
        bytes += frames * frameBytes, size -= frames * frameBytes;
    }
    const size_t whole = size / width * width;
    for (size_t i = 0; i < whole; i += width) TakeSample(acc, bytes + i);
    std::copy(bytes + whole, bytes + size, acc.partial);
    acc.partialBytes = size - whole;
}

Envelope FinishEnvelope(EnvelopeAccumulator& acc, bool columns) {
    Envelope e;
    e.points = acc.points;
    e.frames = acc.frame + (acc.channel > 0 ? 1 : 0);
    const bool any = e.frames > 0;
    const size_t used = std::max(acc.plannedColumns, any ? acc.column + 1 : size_t{0});
    e.channels = std::move(acc.runs);
    const double toUnit = 1 / acc.fullScale;
    const bool narrow = !acc.container.floatData && acc.container.bytes <= 4;
    const unsigned bits = 8 * acc.container.bytes - 1;  // of the full scale
    for (size_t c = 0; c < e.channels.size(); ++c) {
        ChannelEnvelope& channel = e.channels[c];
        // A column without samples has no figures.
        if (columns) channel.columns.resize(used);
        channel.levels.resize(3 * used);
        const EnvelopeSums* s = acc.sums.data() + c;
        for (size_t k = 0; k < used; ++k, s += acc.channels) {
            if (s->samples == 0) continue;
            if (narrow && !columns) {  // the levels alone: no figures formed for them
                uint8_t* at = channel.levels.data() + 3 * k;
                at[0] = ExtremeLevel(s->minimum, bits);
                at[1] = ExtremeLevel(s->maximum, bits);
                at[2] = Level(NarrowRms(*s, toUnit), 255, 0, 255, 0);
                continue;
            }
            const EnvelopeColumn column = ColumnOf(acc, *s, toUnit);
            if (columns) channel.columns[k] = column;
            PutLevels(channel.levels.data() + 3 * k, column);
        }
    }
    return e;
}

BlockObserver EnvelopeObserver(EnvelopeRun& run) { return {&run, ObserveBlock, ObserveLentBlock}; }

Envelope FinishEnvelopeRun(EnvelopeRun& run) {
    Take(run, nullptr, 0);
    if (!run.started) return Envelope{};
    return FinishEnvelope(run.acc, run.columns);
}

}  // namespace twr
