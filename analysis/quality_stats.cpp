#include "quality_stats.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <numeric>
#include <type_traits>

#include "channel_stats.h"
#include "sample_decoder.h"

namespace twr {

namespace {

// Decoded samples per run, all channels together.
constexpr size_t kRunSamples = 8 * kQualityRunLength;

template <class T>
int SignOf(T v) {
    return (v > 0) - (v < 0);
}

inline bool IsClipped(const QualityAccumulator& acc, int32_t v) { return v == acc.clipLow || v == acc.clipHigh; }
inline bool IsClipped(const QualityAccumulator&, double v) { return std::fabs(v) > 1.0; }
inline bool IsSound(const QualityAccumulator& acc, int32_t v) { return v > acc.threshold || v < -acc.threshold; }
inline bool IsSound(const QualityAccumulator& acc, double v) { return std::fabs(v) > acc.floatThreshold; }

inline uint64_t BitsOf(int32_t v) { return static_cast<uint32_t>(v); }
inline uint64_t BitsOf(double v) { return std::bit_cast<uint64_t>(v); }

// Crossings over a gap of zeros, and clipped runs, sample by sample: only
// for runs that hold a zero among signed samples, or a clipped sample.
template <class T>
void FollowSamples(const QualityAccumulator& acc, ChannelQualitySums& ch, const T* x, size_t n, uint64_t& crossings) {
    for (size_t i = 0; i < n; ++i) {
        const int sign = SignOf(x[i]);
        if (sign != 0) {
            if (SignOf(x[i - 1]) == 0 && ch.lastSign != 0 && sign != ch.lastSign) ++crossings;
            ch.lastSign = sign;
        }
        if (IsClipped(acc, x[i])) {
            if (ch.currentClippedRun++ == 0) ++ch.clippedRuns;
            ch.longestClippedRun = std::max(ch.longestClippedRun, ch.currentClippedRun);
        } else {
            ch.currentClippedRun = 0;
        }
    }
}

// What every run needs besides its kernel: the sign carried over gaps, the
// clipped runs and the sound at either end.
template <class T>
void FollowRun(const QualityAccumulator& acc, ChannelQualitySums& ch, const T* x, size_t n, uint64_t zeros,
               uint64_t clipped, uint64_t sound, uint64_t& crossings) {
    if (clipped > 0 || (zeros > 0 && zeros < n)) {
        FollowSamples(acc, ch, x, n, crossings);
    } else {
        if (zeros == 0) {
            // The only gap that can end here ends at the first sample.
            const int first = SignOf(x[0]);
            if (SignOf(x[-1]) == 0 && ch.lastSign != 0 && first != ch.lastSign) ++crossings;
            ch.lastSign = SignOf(x[n - 1]);
        }
        ch.currentClippedRun = 0;
    }
    if (sound > 0) {
        if (ch.firstSound == UINT64_MAX) {
            size_t i = 0;
            while (!IsSound(acc, x[i])) ++i;
            ch.firstSound = ch.samples + i;
        }
        size_t i = n - 1;
        while (!IsSound(acc, x[i])) --i;
        ch.lastSound = ch.samples + i;
    }
}

void AddIntRunOf(QualityAccumulator& acc, ChannelQualitySums& ch, const int32_t* x, size_t n) {
    IntRunSums r;
    r.minimum = ch.ints.minimum;
    r.maximum = ch.ints.maximum;
    acc.kernels->addIntRun(x, n, acc.layout.containerBits == 32, acc.clipLow, acc.clipHigh, acc.threshold, r);
    IntRunSums& s = ch.ints;
    s.minimum = r.minimum;
    s.maximum = r.maximum;
    s.orBits |= r.orBits;
    s.sum += r.sum;
    ch.squares = ch.squares + Shifted(r.squaresHigh, 32) + Shifted(r.squaresMiddle, 17) + WideOf(r.squaresLow);
    s.zeros += r.zeros;
    s.clipped += r.clipped;
    s.sound += r.sound;
    FollowRun(acc, ch, x, n, r.zeros, r.clipped, r.sound, s.crossings);
    s.crossings += r.crossings;
    ch.samples += n;
}

void AddFloatRunOf(QualityAccumulator& acc, ChannelQualitySums& ch, const double* x, size_t n) {
    FloatRunSums r;
    r.minimum = ch.floats.minimum;
    r.maximum = ch.floats.maximum;
    r.peak = ch.floats.peak;
    acc.kernels->addFloatRun(x, n, ch.samples % kFloatLanes, acc.floatThreshold, acc.smallestNormal, r, ch.laneSums,
                             ch.laneSquares);
    FloatRunSums& s = ch.floats;
    s.minimum = r.minimum;
    s.maximum = r.maximum;
    s.peak = r.peak;
    s.zeros += r.zeros;
    s.clipped += r.clipped;
    s.sound += r.sound;
    s.nan += r.nan;
    s.infinite += r.infinite;
    s.subnormal += r.subnormal;
    FollowRun(acc, ch, x, n, r.zeros, r.clipped, r.sound, s.crossings);
    s.crossings += r.crossings;
    ch.samples += n;
}

void AddRun(QualityAccumulator& acc, ChannelQualitySums& ch, const int32_t* x, size_t n) { AddIntRunOf(acc, ch, x, n); }
void AddRun(QualityAccumulator& acc, ChannelQualitySums& ch, const double* x, size_t n) { AddFloatRunOf(acc, ch, x, n); }

void AddPair(QualityAccumulator& acc, const int32_t* a, const int32_t* b, size_t n, bool products, PairRunSums& r) {
    acc.kernels->addIntPair(a, b, n, acc.layout.containerBits == 32, products, r);
}
void AddPair(QualityAccumulator& acc, const double* a, const double* b, size_t n, bool products, PairRunSums& r) {
    acc.kernels->addFloatPair(a, b, n, acc.frames % kFloatLanes, products, r);
}

// Splits every group whose members differ at some sample of the run: members
// stay together while their samples agree, in channel order.
template <class T>
void SplitGroups(QualityAccumulator& acc, const std::vector<const T*>& x, size_t n) {
    for (size_t i = 0; i < n && !acc.identical.empty(); ++i) {
        std::vector<std::vector<unsigned>> next;
        for (auto& group : acc.identical) {
            const uint64_t first = BitsOf(x[group[0]][i]);
            if (std::all_of(group.begin(), group.end(), [&](unsigned c) { return BitsOf(x[c][i]) == first; })) {
                next.push_back(std::move(group));
                continue;
            }
            std::stable_sort(group.begin(), group.end(),
                             [&](unsigned a, unsigned b) { return BitsOf(x[a][i]) < BitsOf(x[b][i]); });
            for (size_t start = 0, end; start < group.size(); start = end) {
                const uint64_t value = BitsOf(x[group[start]][i]);
                for (end = start + 1; end < group.size() && BitsOf(x[group[end]][i]) == value;) ++end;
                if (end - start >= 2) next.emplace_back(group.begin() + start, group.begin() + end);
            }
        }
        std::sort(next.begin(), next.end());
        acc.identical = std::move(next);
    }
}

// One run of whole frames, decoded channel by channel into scratch.
template <class T>
void AddFrames(QualityAccumulator& acc, std::vector<T>& scratch, const unsigned char* bytes, size_t frames) {
    const QualityLayout& l = acc.layout;
    const size_t frameBytes = size_t{l.channels} * l.width;
    std::vector<const T*> x(l.channels);
    for (unsigned c = 0; c < l.channels; ++c) {
        T* out = scratch.data() + c * (acc.runFrames + 1);
        x[c] = out + 1;
        const unsigned char* in = bytes + size_t{c} * l.width;
        if constexpr (std::is_same_v<T, double>) {
            for (size_t i = 0; i < frames; ++i) out[1 + i] = DecodeFloatSample(in + i * frameBytes, l.bitsPerSample);
        } else {
            DecodeSampleRun(in, frames, frameBytes, l.bitsPerSample, out + 1);
        }
        AddRun(acc, acc.channels[c], out + 1, frames);
    }
    if (l.channels >= 2) {
        PairRunSums first;
        if constexpr (std::is_same_v<T, double>) std::copy_n(acc.productLanes, kFloatLanes, first.floatProducts);
        AddPair(acc, x[0], x[1], frames, true, first);
        if constexpr (std::is_same_v<T, double>) {
            std::copy_n(first.floatProducts, kFloatLanes, acc.productLanes);
        } else {
            acc.products = acc.products + Shifted(first.productsHigh, 32) + Shifted(first.productsMiddle, 16) +
                           WideOf(first.productsLow);
        }
        // A group whose members all match their first member this run stays whole.
        bool split = false;
        for (const auto& group : acc.identical) {
            for (size_t m = 1; m < group.size() && !split; ++m) {
                if (group[0] == 0 && group[m] == 1) {
                    split = first.differ;
                } else {
                    PairRunSums r;
                    AddPair(acc, x[group[0]], x[group[m]], frames, false, r);
                    split = r.differ;
                }
            }
            if (split) break;
        }
        if (split) SplitGroups(acc, x, frames);
    }
    // Each channel's last sample becomes the previous one of its next run.
    for (unsigned c = 0; c < l.channels; ++c) {
        T* out = scratch.data() + c * (acc.runFrames + 1);
        out[0] = out[frames];
    }
    acc.frames += frames;
}

// The first `extra` channels' samples of a frame cut short. Channels that
// got one more sample differ from those that did not.
template <class T>
void AddPartialFrame(QualityAccumulator& acc, std::vector<T>& scratch, size_t extra) {
    const QualityLayout& l = acc.layout;
    std::vector<const T*> x(l.channels);
    for (size_t c = 0; c < l.channels; ++c) {
        T* out = scratch.data() + c * (acc.runFrames + 1);
        // The channels without a sample show their last one, which their
        // group shares, so that only the split below can part them.
        x[c] = out + (c < extra ? 1 : 0);
        if (c >= extra) continue;
        const unsigned char* in = acc.pending.data() + c * l.width;
        if constexpr (std::is_same_v<T, double>)
            out[1] = DecodeFloatSample(in, l.bitsPerSample);
        else
            DecodeSampleRun(in, 1, l.width, l.bitsPerSample, out + 1);
        AddRun(acc, acc.channels[c], out + 1, 1);
    }
    std::vector<std::vector<unsigned>> kept;
    for (auto& group : acc.identical) {
        std::vector<unsigned> longer, shorter;
        for (unsigned c : group) (c < extra ? longer : shorter).push_back(c);
        if (longer.size() >= 2) kept.push_back(longer);
        if (shorter.size() >= 2) kept.push_back(shorter);
    }
    std::sort(kept.begin(), kept.end());
    acc.identical = std::move(kept);
    SplitGroups(acc, x, 1);
}

void AddWholeFrames(QualityAccumulator& acc, const unsigned char* bytes, size_t frames) {
    const size_t frameBytes = size_t{acc.layout.channels} * acc.layout.width;
    while (frames > 0) {
        const size_t n = std::min(frames, acc.runFrames);
        if (acc.layout.floatData)
            AddFrames(acc, acc.floats, bytes, n);
        else
            AddFrames(acc, acc.ints, bytes, n);
        bytes += n * frameBytes;
        frames -= n;
    }
}

// The sum of the partials in one fixed tree, pairs of neighbours first.
double CombineLanes(const double* lanes) {
    double level[kFloatLanes];
    std::copy(lanes, lanes + kFloatLanes, level);
    for (size_t width = kFloatLanes; width > 1; width /= 2)
        for (size_t k = 0; k < width / 2; ++k) level[k] = level[2 * k] + level[2 * k + 1];
    return level[0];
}

// Bits of a container that the samples use: the low bits that are zero in
// every sample, and the effective depth (the bits between the highest the
// extremes need, sign included, and those zero low bits).
void BitsUsed(const QualityLayout& l, const IntRunSums& s, int& bitsUsed, int& zeroLowBits) {
    const unsigned b = l.containerBits;
    const uint32_t mask = b >= 32 ? ~uint32_t{0} : (uint32_t{1} << b) - 1;
    const uint32_t bits = s.orBits & mask;
    if (bits == 0) {
        zeroLowBits = static_cast<int>(b);
        bitsUsed = 0;
        return;
    }
    zeroLowBits = std::countr_zero(bits);
    uint32_t range = static_cast<uint32_t>(s.maximum);
    if (s.minimum < 0) range |= ~(static_cast<uint32_t>(s.minimum) << 1);
    const int unusedHigh = static_cast<int>(b) - std::bit_width(range & mask);
    bitsUsed = std::max(0, static_cast<int>(b) - zeroLowBits - unusedHigh);
}

ChannelQuality FinishChannel(const QualityAccumulator& acc, const ChannelQualitySums& ch) {
    const QualityLayout& l = acc.layout;
    ChannelQuality q;
    q.samples = ch.samples;
    const double n = static_cast<double>(ch.samples);
    double sum = 0, squares = 0;
    if (l.floatData) {
        const FloatRunSums& s = ch.floats;
        if (ch.samples > s.nan) q.minimum = s.minimum, q.maximum = s.maximum, q.peak = s.peak;
        sum = CombineLanes(ch.laneSums);
        squares = CombineLanes(ch.laneSquares);
        q.clipped = s.clipped;
        q.zeroCrossings = s.crossings;
        q.nan = s.nan;
        q.infinite = s.infinite;
        q.subnormal = s.subnormal;
        q.allZero = s.nan == 0 && (ch.samples == 0 || (s.minimum == 0 && s.maximum == 0));
    } else {
        const IntRunSums& s = ch.ints;
        if (ch.samples > 0) {
            q.minimum = s.minimum, q.maximum = s.maximum;
            q.peak = std::max(std::fabs(q.minimum), std::fabs(q.maximum)) / acc.fullScale;
            BitsUsed(l, s, q.bitsUsed, q.zeroLowBits);
        }
        sum = static_cast<double>(s.sum) / acc.fullScale;
        squares = ToDouble(ch.squares) / (acc.fullScale * acc.fullScale);
        q.clipped = s.clipped;
        q.zeroCrossings = s.crossings;
        q.allZero = ch.samples == 0 || (s.minimum == 0 && s.maximum == 0);
    }
    if (ch.samples > 0) {
        q.dcOffset = sum / n;
        q.rms = std::sqrt(squares / n);
    }
    q.peakDb = LevelDb(q.peak);
    q.rmsDb = LevelDb(q.rms);
    q.crestFactor = q.peak / q.rms;
    q.crestFactorDb = LevelDb(q.crestFactor);
    q.clippedRuns = ch.clippedRuns;
    q.longestClippedRun = ch.longestClippedRun;
    const double rate = static_cast<double>(l.sampleRate);
    if (ch.firstSound == UINT64_MAX) {
        q.leadingSilence = q.trailingSilence = n / rate;
    } else {
        q.leadingSilence = static_cast<double>(ch.firstSound) / rate;
        q.trailingSilence = static_cast<double>(ch.samples - 1 - ch.lastSound) / rate;
    }
    return q;
}

// Pearson's coefficient of the first two channels over whole frames, from
// exact integer sums (or the float partial sums); NaN when either is constant.
double Correlation(const QualityAccumulator& acc, const ChannelQualitySums& a, const ChannelQualitySums& b) {
    const uint64_t n = acc.frames;
    if (n == 0) return NAN;
    double r;
    if (acc.layout.floatData) {
        if (a.floats.minimum == a.floats.maximum || b.floats.minimum == b.floats.maximum) return NAN;
        const double fn = static_cast<double>(n), sa = CombineLanes(a.laneSums), sb = CombineLanes(b.laneSums);
        const double cov = CombineLanes(acc.productLanes) - sa * sb / fn;
        const double va = CombineLanes(a.laneSquares) - sa * sa / fn, vb = CombineLanes(b.laneSquares) - sb * sb / fn;
        r = cov / std::sqrt(va * vb);
    } else {
        const Wide cov = ProductOf(acc.products, n) - ProductOf(a.ints.sum, b.ints.sum);
        const Wide va = ProductOf(a.squares, n) - ProductOf(a.ints.sum, a.ints.sum);
        const Wide vb = ProductOf(b.squares, n) - ProductOf(b.ints.sum, b.ints.sum);
        if (va == Wide{} || vb == Wide{}) return NAN;
        r = ToDouble(cov) / std::sqrt(ToDouble(va) * ToDouble(vb));
    }
    if (std::isnan(r)) return r;
    return std::clamp(r, -1.0, 1.0);
}

}  // namespace

QualityLayout QualityLayoutOf(const WaveScan& scan) {
    QualityLayout l;
    const WaveFormat& f = scan.format;
    l.channels = f.channels;
    l.bitsPerSample = f.bitsPerSample;
    l.width = SampleByteCount(f.bitsPerSample);
    l.containerBits = 8 * l.width;
    // The valid bits of the EXTENSIBLE form, when they fit its container.
    l.validBits = l.containerBits;
    if (scan.haveExtension && scan.extension.validBitsPerSample > 0 &&
        scan.extension.validBitsPerSample < l.containerBits)
        l.validBits = scan.extension.validBitsPerSample;
    l.floatData = IsFloatData(scan) && (f.bitsPerSample == 32 || f.bitsPerSample == 64);
    l.sampleRate = f.sampleRate;
    return l;
}

void StartQuality(QualityAccumulator& acc, const WaveScan& scan, const QualitySettings& settings,
                  const QualityKernels& kernels) {
    acc = QualityAccumulator{};
    acc.layout = QualityLayoutOf(scan);
    acc.kernels = &kernels;
    const QualityLayout& l = acc.layout;
    acc.channels.assign(l.channels, ChannelQualitySums{});
    acc.runFrames = std::clamp<size_t>(kRunSamples / std::max(1u, l.channels), 1, kQualityRunLength);
    const double level = std::pow(10.0, settings.silenceThresholdDb / 20.0);
    if (l.floatData) {
        acc.floatThreshold = level;
        acc.smallestNormal = l.bitsPerSample == 32 ? FLT_MIN : DBL_MIN;
        // The first sample of the file has no previous one; 0 has no sign.
        acc.floats.assign(size_t{l.channels} * (acc.runFrames + 1), 0.0);
    } else {
        acc.fullScale = FullScaleForBits(l.bitsPerSample);
        const double t = std::floor(acc.fullScale * level);
        acc.threshold = t >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(t);
        const unsigned b = l.containerBits;
        if (l.bitsPerSample == 8 || l.bitsPerSample == 16 || l.bitsPerSample == 24 || l.bitsPerSample == 32) {
            const unsigned v = l.validBits;
            acc.clipLow = static_cast<int32_t>(-(int64_t{1} << (b - 1)));
            acc.clipHigh = static_cast<int32_t>(((int64_t{1} << (v - 1)) - 1) << (b - v));
        } else if (b > 0) {
            // The other widths decode unsigned: their limits are 0 and all ones.
            acc.clipLow = 0;
            acc.clipHigh = static_cast<int32_t>((int64_t{1} << b) - 1);
        }
        acc.ints.assign(size_t{l.channels} * (acc.runFrames + 1), 0);
    }
    if (l.channels >= 2) {
        acc.identical.emplace_back(l.channels);
        std::iota(acc.identical[0].begin(), acc.identical[0].end(), 0u);
    }
}

void AddQualityBytes(QualityAccumulator& acc, const unsigned char* bytes, size_t size) {
    const size_t frameBytes = size_t{acc.layout.channels} * acc.layout.width;
    if (frameBytes == 0 || size == 0) return;
    if (!acc.pending.empty()) {
        const size_t take = std::min(size, frameBytes - acc.pending.size());
        acc.pending.insert(acc.pending.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        if (acc.pending.size() < frameBytes) return;
        AddWholeFrames(acc, acc.pending.data(), 1);
        acc.pending.clear();
    }
    const size_t frames = size / frameBytes;
    AddWholeFrames(acc, bytes, frames);
    acc.pending.assign(bytes + frames * frameBytes, bytes + size);
}

FileQuality FinishQuality(QualityAccumulator& acc) {
    const QualityLayout& l = acc.layout;
    FileQuality q;
    q.floatData = l.floatData;
    q.validBits = l.validBits;
    if (l.channels >= 2) q.correlation = Correlation(acc, acc.channels[0], acc.channels[1]);
    // The complete samples of a frame cut short; the channels that got one
    // more sample differ from those that did not.
    const size_t extra = l.width ? acc.pending.size() / l.width : 0;
    if (extra > 0) {
        if (l.floatData)
            AddPartialFrame(acc, acc.floats, extra);
        else
            AddPartialFrame(acc, acc.ints, extra);
    }
    acc.pending.clear();
    for (const auto& ch : acc.channels) q.channels.push_back(FinishChannel(acc, ch));
    q.identicalChannels = acc.identical;
    for (const auto& group : q.identicalChannels)
        for (size_t m = 1; m < group.size(); ++m) q.channels[group[m]].identicalTo = static_cast<int>(group[0]);
    for (const auto& group : q.identicalChannels) q.channels[group[0]].identicalTo = static_cast<int>(group[1]);
    for (size_t c = 0; c < q.channels.size(); ++c)
        if (q.channels[c].allZero) q.zeroChannels.push_back(static_cast<unsigned>(c));
    return q;
}

}  // namespace twr
