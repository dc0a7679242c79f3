// The quality figures against a plain per-sample loop, whatever the split of
// the bytes into blocks and whichever build of the kernels runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#if defined(TWR_CLI)
#include <nlohmann/json.hpp>
#endif

#include "channel_stats.h"
#include "cli_shell.h"
#include "quality_run.h"
#include "quality_stats.h"
#include "sample_decoder.h"
#include "test_support.h"
#include "wav_builder.h"

using namespace wavtest;

namespace {

// The exact sums the reference keeps, as a sign and 32-bit limbs.
struct ExactSum {
    int64_t limbs[4] = {};  // value = sum of limbs[k] * 2^(32k), each limb kept below 2^32 in magnitude
    void Add(int64_t high, uint64_t low) {  // adds high * 2^64 + low
        limbs[0] += static_cast<int64_t>(low & 0xFFFFFFFFu);
        limbs[1] += static_cast<int64_t>(low >> 32);
        limbs[2] += high;
        Normalise();
    }
    void AddProduct(int64_t a, int64_t b) {
        // a * b by 32-bit halves of the magnitudes.
        const bool negative = (a < 0) != (b < 0);
        const uint64_t ma = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
        const uint64_t mb = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
        const int64_t sign = negative ? -1 : 1;
        const uint64_t al = ma & 0xFFFFFFFFu, ah = ma >> 32, bl = mb & 0xFFFFFFFFu, bh = mb >> 32;
        AddAt(0, sign, al * bl);
        AddAt(1, sign, al * bh);
        AddAt(1, sign, ah * bl);
        AddAt(2, sign, ah * bh);
    }
    void AddAt(int k, int64_t sign, uint64_t v) {
        limbs[k] += sign * static_cast<int64_t>(v & 0xFFFFFFFFu);
        limbs[k + 1] += sign * static_cast<int64_t>(v >> 32);
        Normalise();
    }
    void Normalise() {
        for (int k = 0; k < 3; ++k) {
            const int64_t carry = limbs[k] >> 32;  // floor division by 2^32
            limbs[k] -= carry * (int64_t{1} << 32);
            limbs[k + 1] += carry;
        }
    }
    twr::Wide ToWide() const {
        const uint64_t low = static_cast<uint64_t>(limbs[0]) | (static_cast<uint64_t>(limbs[1]) << 32);
        const uint64_t high = static_cast<uint64_t>(limbs[2]) | (static_cast<uint64_t>(limbs[3]) << 32);
        return {low, high};
    }
};

struct Input {
    twr::WaveScan scan;
    std::string data;  // the sample bytes, possibly ending inside a frame
    double thresholdDb = -HUGE_VAL;
};

twr::WaveScan ScanOf(uint16_t formatCode, uint16_t channels, uint16_t bits, uint32_t rate = 1000) {
    twr::WaveScan scan;
    scan.haveFormat = scan.haveData = true;
    scan.format.formatCode = formatCode;
    scan.format.channels = channels;
    scan.format.bitsPerSample = bits;
    scan.format.sampleRate = rate;
    scan.format.blockAlign = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    scan.format.byteRate = rate * scan.format.blockAlign;
    return scan;
}

std::string PackFloats(const std::vector<double>& values, unsigned bits) {
    std::string out;
    for (double v : values) {
        if (bits == 32)
            out += LE32(std::bit_cast<uint32_t>(static_cast<float>(v)));
        else
            out += LE(std::bit_cast<uint64_t>(v), 8);
    }
    return out;
}

// A sample's container as audio tools read WAV: blockAlign / channels where
// that is whole and holds the declared bits, else the fewest bytes that do.
unsigned ContainerBytes(const twr::WaveFormat& f) {
    const unsigned least = (f.bitsPerSample + 7u) / 8u;
    if (f.channels > 0 && f.blockAlign % f.channels == 0 && f.blockAlign / f.channels >= least)
        return f.blockAlign / f.channels;
    return least;
}

// The integer in a container: one byte unsigned around 128, wider ones
// little-endian two's complement.
int64_t ContainerInt(const unsigned char* b, unsigned width) {
    if (width == 1) return int64_t{b[0]} - 128;
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint64_t{b[i]} << (8 * i);
    if (width < 8 && ((v >> (8 * width - 1)) & 1)) v |= ~uint64_t{0} << (8 * width);
    return static_cast<int64_t>(v);
}

// The fewest bits b for which v x 2^(b-1) is whole, at most cap.
int FloatBits(double v, int cap) {
    int b = 1;
    while (b < cap && std::ldexp(v, b - 1) != std::trunc(std::ldexp(v, b - 1))) ++b;
    return b;
}

// The plain loop: every figure from its definition, sample by sample.
struct Reference {
    twr::FileQuality quality;
    std::vector<int64_t> sums;
    std::vector<twr::Wide> squares;
};

bool LowerValue(double a, double b) { return a < b || (a == b && std::signbit(a) && !std::signbit(b)); }

Reference Measure(const Input& in, size_t tileFrames) {
    const twr::WaveFormat& f = in.scan.format;
    const bool isFloat = f.formatCode == 3 && (f.bitsPerSample == 32 || f.bitsPerSample == 64);
    const unsigned width = isFloat ? f.bitsPerSample / 8 : ContainerBytes(f), channels = f.channels;
    // Integers of more than 32 bits keep float sums of the normalised samples, as floats do.
    const bool wide = !isFloat && width > 4, laned = isFloat || wide;
    const size_t frameBytes = size_t{width} * channels;
    const size_t frames = in.data.size() / frameBytes, extra = (in.data.size() % frameBytes) / width;
    std::vector<std::vector<double>> values(channels);  // integer samples are exact in a double
    std::vector<std::vector<uint64_t>> bits(channels);
    std::vector<std::vector<int64_t>> ints(channels);
    for (size_t i = 0; i < frames * channels + extra; ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(in.data.data()) + i * width;
        double v;
        uint64_t raw;
        if (isFloat) {
            v = twr::DecodeFloatSample(b, f.bitsPerSample);
            raw = std::bit_cast<uint64_t>(v);
        } else {
            const int64_t s = ContainerInt(b, width);
            v = static_cast<double>(s);
            raw = static_cast<uint64_t>(s);
            ints[i % channels].push_back(s);
        }
        values[i % channels].push_back(v);
        bits[i % channels].push_back(raw);
    }
    const double fullScale = isFloat ? 1.0 : std::ldexp(1.0, static_cast<int>(8 * width) - 1);
    unsigned valid = std::min<unsigned>(f.bitsPerSample, 8 * width);
    if (in.scan.haveExtension && in.scan.extension.validBitsPerSample > 0) valid = std::min<unsigned>(valid, in.scan.extension.validBitsPerSample);
    // The extremes of the valid bits, left-justified: for 12 bits in 16, -32768 and 32752.
    const uint64_t clipHigh = ((uint64_t{1} << (valid - 1)) - 1) << (8 * width - valid);
    const uint64_t clipLow = ~uint64_t{0} << (8 * width - 1);
    const double level = std::pow(10.0, in.thresholdDb / 20.0) * fullScale;
    Reference ref;
    twr::FileQuality& q = ref.quality;
    q.floatData = isFloat;
    q.validBits = valid;
    for (unsigned c = 0; c < channels; ++c) {
        const auto& x = values[c];
        twr::ChannelQuality r;
        r.samples = x.size();
        int64_t sum = 0;
        ExactSum squares;
        // Float sums: each tile's partials, added tile after tile; the
        // samples of a frame cut short are a tile of their own.
        double lanes[16] = {}, laneSquares[16] = {}, tileLanes[16] = {}, tileSquares[16] = {};
        auto closeTile = [&] {
            for (int k = 0; k < 16; ++k) lanes[k] += tileLanes[k], laneSquares[k] += tileSquares[k], tileLanes[k] = tileSquares[k] = 0;
        };
        double minimum = HUGE_VAL, maximum = -HUGE_VAL, peak = 0;
        uint64_t orBits = 0, run = 0;
        int floatBits = 0;
        int64_t iMin = INT64_MAX, iMax = INT64_MIN;
        int lastSign = 0;
        int64_t first = -1, last = -1;
        bool anyValue = false;
        for (size_t i = 0; i < x.size(); ++i) {
            const double v = x[i];
            if (!std::isnan(v)) {
                anyValue = true;
                if (LowerValue(v, minimum)) minimum = v;
                if (LowerValue(maximum, v)) maximum = v;
                peak = std::max(peak, std::fabs(v));
            }
            if (laned) {
                if (i > 0 && (i % tileFrames == 0 || i == frames)) closeTile();
                const size_t k = i == frames ? 0 : i % tileFrames % 16;
                const double normalised = v / fullScale;
                tileLanes[k] += normalised;
                tileSquares[k] += normalised * normalised;
            }
            if (isFloat) {
                if (std::isnan(v)) ++r.nan;
                if (std::isinf(v)) ++r.infinite;
                if (v != 0 && std::fabs(v) < (f.bitsPerSample == 32 ? std::numeric_limits<float>::min()
                                                                     : std::numeric_limits<double>::min()))
                    ++r.subnormal;
                if (std::isfinite(v) && v != 0) floatBits = std::max(floatBits, FloatBits(v, f.bitsPerSample == 32 ? 24 : 53));
            } else {
                const int64_t s = ints[c][i];
                if (!wide) {
                    sum += s;
                    squares.AddProduct(s, s);
                }
                orBits |= static_cast<uint64_t>(s);
                iMin = std::min(iMin, s), iMax = std::max(iMax, s);
            }
            const bool clipped = isFloat ? std::fabs(v) > 1.0
                                         : (static_cast<uint64_t>(ints[c][i]) == clipLow ||
                                            static_cast<uint64_t>(ints[c][i]) == clipHigh);
            if (clipped) {
                ++r.clipped;
                if (run++ == 0) ++r.clippedRuns;
                r.longestClippedRun = std::max(r.longestClippedRun, run);
            } else {
                run = 0;
            }
            const int sign = (v > 0) - (v < 0);
            if (sign != 0) {
                if (lastSign != 0 && sign != lastSign) ++r.zeroCrossings;
                lastSign = sign;
            }
            if (std::fabs(v) > level) {
                if (first < 0) first = static_cast<int64_t>(i);
                last = static_cast<int64_t>(i);
            }
        }
        const double n = static_cast<double>(x.size());
        double total = 0, totalSquares = 0;
        if (laned) {
            closeTile();
            // The partials in pairs of neighbours, then pairs of pairs.
            for (int width2 = 16; width2 > 1; width2 /= 2)
                for (int k = 0; k < width2 / 2; ++k)
                    lanes[k] = lanes[2 * k] + lanes[2 * k + 1], laneSquares[k] = laneSquares[2 * k] + laneSquares[2 * k + 1];
            total = lanes[0], totalSquares = laneSquares[0];
        }
        if (!laned) {
            total = static_cast<double>(sum) / fullScale;
            totalSquares = twr::ToDouble(squares.ToWide()) / (fullScale * fullScale);
            ref.sums.push_back(sum);
            ref.squares.push_back(squares.ToWide());
        }
        if (anyValue) {
            r.minimum = minimum, r.maximum = maximum;
            r.peak = peak / fullScale;
        }
        if (!x.empty()) {
            r.dcOffset = total / n;
            r.rms = std::sqrt(totalSquares / n);
        }
        if (!isFloat && !x.empty()) {
            const unsigned b = 8 * width;
            const uint64_t used = b == 64 ? orBits : orBits & ((uint64_t{1} << b) - 1);
            r.zeroLowBits = used == 0 ? static_cast<int>(b) : std::countr_zero(used);
            const int64_t lo = iMin, hi = iMax;
            int rangeBits = std::bit_width(static_cast<uint64_t>(std::max<int64_t>(hi, 0)));
            // -2 lo - 1, as ~lo twice and one more: the bits of lo with its sign.
            if (lo < 0) rangeBits = std::max(rangeBits, static_cast<int>(std::bit_width(static_cast<uint64_t>(~lo))) + 1);
            r.bitsUsed = used == 0 ? 0 : std::max(0, rangeBits - r.zeroLowBits);
            r.intMinimum = iMin, r.intMaximum = iMax;
        }
        if (isFloat && !x.empty()) r.bitsUsed = floatBits;
        r.peakDb = 20 * twr::CorrectLog10(r.peak);
        r.rmsDb = 20 * twr::CorrectLog10(r.rms);
        r.crestFactor = r.peak / r.rms;
        r.crestFactorDb = 20 * twr::CorrectLog10(r.crestFactor);
        const double rate = f.sampleRate;
        r.leadingSilence = first < 0 ? n / rate : static_cast<double>(first) / rate;
        r.trailingSilence = first < 0 ? n / rate : static_cast<double>(x.size() - 1 - static_cast<size_t>(last)) / rate;
        r.allZero = std::all_of(x.begin(), x.end(), [](double v) { return v == 0; });
        if (r.allZero) q.zeroChannels.push_back(c);
        q.channels.push_back(r);
    }
    // Groups of identical channels: each channel joins the first earlier one it equals.
    std::vector<int> groupOf(channels, -1);
    for (unsigned c = 0; c < channels; ++c) {
        for (unsigned d = 0; d < c && groupOf[c] < 0; ++d) {
            if (bits[c] != bits[d]) continue;
            if (groupOf[d] < 0) {
                groupOf[d] = static_cast<int>(q.identicalChannels.size());
                q.identicalChannels.push_back({d});
            }
            groupOf[c] = groupOf[d];
            q.identicalChannels[groupOf[d]].push_back(c);
        }
    }
    std::sort(q.identicalChannels.begin(), q.identicalChannels.end());
    for (const auto& g : q.identicalChannels) {
        q.channels[g[0]].identicalTo = static_cast<int>(g[1]);
        for (size_t m = 1; m < g.size(); ++m) q.channels[g[m]].identicalTo = static_cast<int>(g[0]);
    }
    if (channels >= 2 && frames > 0) {
        // Two passes, means first, in long double: a different road to the same figure.
        long double ma = 0, mb = 0;
        for (size_t i = 0; i < frames; ++i) ma += values[0][i], mb += values[1][i];
        ma /= frames, mb /= frames;
        long double cov = 0, va = 0, vb = 0;
        for (size_t i = 0; i < frames; ++i) {
            const long double da = values[0][i] - ma, db = values[1][i] - mb;
            cov += da * db, va += da * da, vb += db * db;
        }
        const bool constant = std::all_of(values[0].begin(), values[0].begin() + frames, [&](double v) { return v == values[0][0]; }) ||
                              std::all_of(values[1].begin(), values[1].begin() + frames, [&](double v) { return v == values[1][0]; });
        q.correlation = constant ? NAN : static_cast<double>(cov / std::sqrt(va * vb));
    }
    return ref;
}

bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

void ExpectSameChannel(const twr::ChannelQuality& a, const twr::ChannelQuality& b, const std::string& where) {
    EXPECT_EQ(a.samples, b.samples) << where;
    const std::pair<const char*, std::pair<double, double>> doubles[] = {
        {"minimum", {a.minimum, b.minimum}}, {"maximum", {a.maximum, b.maximum}},
        {"peak", {a.peak, b.peak}},          {"rms", {a.rms, b.rms}},
        {"dcOffset", {a.dcOffset, b.dcOffset}}, {"peakDb", {a.peakDb, b.peakDb}},
        {"rmsDb", {a.rmsDb, b.rmsDb}},       {"crestFactor", {a.crestFactor, b.crestFactor}},
        {"crestFactorDb", {a.crestFactorDb, b.crestFactorDb}},
        {"leadingSilence", {a.leadingSilence, b.leadingSilence}},
        {"trailingSilence", {a.trailingSilence, b.trailingSilence}},
    };
    for (const auto& [name, v] : doubles) EXPECT_TRUE(Same(v.first, v.second)) << where << " " << name << ": " << v.first << " vs " << v.second;
    EXPECT_EQ(a.clipped, b.clipped) << where;
    EXPECT_EQ(a.clippedRuns, b.clippedRuns) << where;
    EXPECT_EQ(a.longestClippedRun, b.longestClippedRun) << where;
    EXPECT_EQ(a.bitsUsed, b.bitsUsed) << where;
    EXPECT_EQ(a.intMinimum, b.intMinimum) << where;
    EXPECT_EQ(a.intMaximum, b.intMaximum) << where;
    EXPECT_EQ(a.zeroLowBits, b.zeroLowBits) << where;
    EXPECT_EQ(a.zeroCrossings, b.zeroCrossings) << where;
    EXPECT_EQ(a.nan, b.nan) << where;
    EXPECT_EQ(a.infinite, b.infinite) << where;
    EXPECT_EQ(a.subnormal, b.subnormal) << where;
    EXPECT_EQ(a.allZero, b.allZero) << where;
    EXPECT_EQ(a.identicalTo, b.identicalTo) << where;
}

// Workers for the tests: a thread of its own for every tile.
struct ThreadPerTile {
    std::vector<std::thread> threads;
    ~ThreadPerTile() {
        for (auto& t : threads) t.join();
    }
    static void Start(void* context, void (*task)(void*), void* argument) {
        static_cast<ThreadPerTile*>(context)->threads.emplace_back(task, argument);
    }
    // Threads that start their task a while later, as on a busy machine:
    // the reader then measures the tiles itself only when it must.
    static void StartLate(void* context, void (*task)(void*), void* argument) {
        static_cast<ThreadPerTile*>(context)->threads.emplace_back([task, argument] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            task(argument);
        });
    }
};

// How blocks are handed over: copied, lent, or every third one copied.
enum class Feed { Copied, Lent, Mixed };

// Feeds the bytes in blocks of the sizes `next` gives. Lent blocks come from
// a copy of the data that, as a source may, spoils what lies more than
// kViewLastsBytes behind the block it lends next.
twr::FileQuality Accumulate(const Input& in, const twr::QualityKernels& kernels, const std::function<size_t()>& next,
                            twr::QualityAccumulator& acc, size_t tileSamples = twr::kQualityTileSamples,
                            bool threads = false, Feed feed = Feed::Copied, bool lateThreads = false) {
    twr::QualitySettings settings;
    settings.silenceThresholdDb = in.thresholdDb;
    ThreadPerTile pool;
    const twr::QualityWorkers workers{&pool, lateThreads ? ThreadPerTile::StartLate : ThreadPerTile::Start, 3};
    twr::StartQuality(acc, in.scan, settings, kernels, threads ? &workers : nullptr, tileSamples);
    std::string source = in.data;
    auto* bytes = reinterpret_cast<unsigned char*>(source.data());
    size_t spoiled = 0;
    for (size_t at = 0, block = 0; at < in.data.size(); ++block) {
        const size_t n = std::min(next(), in.data.size() - at);
        if (feed == Feed::Lent || (feed == Feed::Mixed && block % 3 != 2)) {
            for (; spoiled + twr::kViewLastsBytes < at; ++spoiled) bytes[spoiled] ^= 0x5A;
            twr::AddLentQualityBytes(acc, bytes + at, n);
        } else {
            twr::AddQualityBytes(acc, bytes + at, n);
        }
        at += n;
    }
    return twr::FinishQuality(acc);
}

void ExpectMatchesReference(const Input& in, const twr::QualityKernels& kernels, const std::string& name) {
    std::mt19937 rng(static_cast<unsigned>(in.data.size()));
    struct Split {
        const char* name;
        std::function<size_t()> next;
        size_t tileSamples;
        bool threads;
        Feed feed = Feed::Copied;
    };
    const Split splits[] = {
        {"whole", [] { return SIZE_MAX; }, twr::kQualityTileSamples, false},
        {"bytes", [] { return size_t{1}; }, twr::kQualityTileSamples, false},
        {"random blocks, tiles of 1000 samples", [&] { return size_t{1} + rng() % 700; }, 1000, false},
        {"tiles of 7 samples", [] { return size_t{4096}; }, 7, false},
        {"tiles of 999 samples on threads", [&] { return size_t{1} + rng() % 5000; }, 999, true},
        {"lent blocks, tiles of 999 samples on threads", [&] { return size_t{1} + rng() % 5000; }, 999, true, Feed::Mixed},
        {"lent blocks, tiles of 7 samples", [&] { return size_t{1} + rng() % 300; }, 7, false, Feed::Mixed},
    };
    const unsigned channels = std::max<unsigned>(1, in.scan.format.channels);
    for (const auto& split : splits) {
        const Reference ref = Measure(in, std::max<size_t>(1, split.tileSamples / channels));
        const std::string where = name + " (" + split.name + ", " + kernels.name + ")";
        twr::QualityAccumulator acc;
        const twr::FileQuality q =
            Accumulate(in, kernels, split.next, acc, split.tileSamples, split.threads, split.feed);
        ASSERT_EQ(q.channels.size(), ref.quality.channels.size()) << where;
        for (size_t c = 0; c < q.channels.size(); ++c)
            ExpectSameChannel(q.channels[c], ref.quality.channels[c], where + " channel " + std::to_string(c + 1));
        if (!q.floatData && ContainerBytes(in.scan.format) <= 4) {
            for (size_t c = 0; c < q.channels.size(); ++c) {
                EXPECT_EQ(acc.total.channels[c].sum, ref.sums[c]) << where << " channel " << c + 1;
                EXPECT_TRUE(acc.total.channels[c].squares == ref.squares[c]) << where << " channel " << c + 1;
            }
        }
        EXPECT_EQ(q.identicalChannels, ref.quality.identicalChannels) << where;
        EXPECT_EQ(q.zeroChannels, ref.quality.zeroChannels) << where;
        if (std::isnan(ref.quality.correlation))
            EXPECT_TRUE(std::isnan(q.correlation)) << where << ": " << q.correlation;
        else
            EXPECT_NEAR(q.correlation, ref.quality.correlation, 1e-9) << where;
    }
}

struct Case {
    std::string name;
    Input input;
};

// Samples of the declared bits in the plain form's containers (of the fewest
// bytes that hold them), given in the container's scale.
Input IntInput(uint16_t channels, uint16_t bits, const std::vector<int64_t>& samples, size_t cut = 0) {
    Input in{ScanOf(1, channels, bits), PackContainers(samples, (bits + 7u) / 8u)};
    in.data.resize(in.data.size() - cut);
    return in;
}

Input FloatInput(uint16_t channels, uint16_t bits, const std::vector<double>& values, size_t cut = 0) {
    Input in{ScanOf(3, channels, bits), PackFloats(values, bits)};
    in.data.resize(in.data.size() - cut);
    return in;
}

std::vector<int64_t> Random(std::mt19937_64& rng, size_t n, int64_t low, int64_t high) {
    std::vector<int64_t> v(n);
    for (auto& s : v) s = low + static_cast<int64_t>(rng() % static_cast<uint64_t>(high - low + 1));
    return v;
}

std::vector<Case> Cases() {
    std::mt19937_64 rng(13);
    std::vector<Case> cases;
    // Random data of every width and channel count, long enough for many runs;
    // depths between whole bytes left-justified in their containers.
    for (uint16_t bits : {8, 12, 16, 20, 24, 32}) {
        for (uint16_t channels = 1; channels <= 8; ++channels) {
            const int64_t full = int64_t{1} << (bits - 1), step = int64_t{1} << ((8 - bits % 8) % 8);
            std::vector<int64_t> s = Random(rng, size_t{channels} * 1500 + 7 * channels, -full, full - 1);
            for (auto& v : s) v *= step;
            cases.push_back({std::to_string(bits) + "-bit random, " + std::to_string(channels) + " channels",
                             IntInput(channels, bits, s)});
        }
    }
    // Padding bits that are not zero, over the container's whole range, near
    // its top: squares of 16-bit containers pass 2^31, a chunk's sums of
    // 24-bit ones 2^32.
    for (uint16_t bits : {12, 20}) {
        const int64_t top = int64_t{1} << (bits == 12 ? 15 : 23);
        for (uint16_t channels : {1, 2, 3})
            cases.push_back({std::to_string(bits) + "-bit with padding bits set, " + std::to_string(channels) +
                                 " channels",
                             IntInput(channels, bits, Random(rng, size_t{channels} * 5000, top / 8 * 7, top - 1))});
    }
    // Fewer than 8 bits in a byte; 16 bits in 4-byte containers (block align
    // 8 for stereo); more than 32 bits in containers of 5 to 8 bytes, at the
    // extremes too.
    {
        std::vector<int64_t> five = Random(rng, 3 * 999, -16, 15);
        for (auto& v : five) v *= 8;
        cases.push_back({"5-bit in 1 byte, 3 channels", IntInput(3, 5, five)});
        std::vector<int64_t> wide16 = Random(rng, 2 * 1500, -32768, 32767);
        for (auto& v : wide16) v *= 65536;
        Input in = IntInput(2, 32, wide16);
        in.scan.format.bitsPerSample = 16;
        cases.push_back({"16-bit in 4-byte containers", in});
        for (uint16_t bits : {36, 45, 53, 64}) {
            const unsigned bytes = (bits + 7u) / 8u, pad = 8 * bytes - bits;
            std::vector<int64_t> s(3 * 1200 + 2);
            for (auto& v : s) v = (static_cast<int64_t>(rng()) >> (64 - bits)) * (int64_t{1} << pad);
            s[5] = bits == 64 ? INT64_MAX : ((int64_t{1} << (bits - 1)) - 1) * (int64_t{1} << pad);
            s[6] = s[5];
            s[7] = bits == 64 ? INT64_MIN : -(int64_t{1} << (8 * bytes - 1));
            for (size_t i = 100; i < 400; ++i) s[i] = 0;
            cases.push_back({std::to_string(bits) + "-bit in " + std::to_string(bytes) + " bytes, 3 channels, cut in a frame",
                             IntInput(3, bits, s)});
            cases.push_back({std::to_string(bits) + "-bit, identical stereo", IntInput(2, bits, [&] {
                                 std::vector<int64_t> d;
                                 for (size_t i = 0; i < 1500; ++i) d.push_back(s[i]), d.push_back(s[i]);
                                 return d;
                             }())});
        }
    }
    {
        // Quiet samples with many zeros and short gaps of zeros between signs.
        std::vector<int64_t> s = Random(rng, 6000, -2, 2);
        cases.push_back({"sparse zeros, stereo", IntInput(2, 16, s)});
        cases.push_back({"sparse zeros, 5 channels, cut inside a frame", IntInput(5, 16, std::vector<int64_t>(s.begin(), s.begin() + 5003), 0)});
    }
    {
        // Gaps of one to six zeros between signs that change or
        // keep, so that every length meets the ends of chunks and tiles.
        std::vector<int64_t> s;
        for (size_t k = 0; s.size() < 9000; ++k) {
            s.push_back((rng() % 2 ? 1 : -1) * static_cast<int64_t>(1 + rng() % 3));
            s.insert(s.end(), 1 + k % 5 + (k % 7 == 0), 0);
        }
        cases.push_back({"gaps of one to six zeros, 8-bit", IntInput(1, 8, s)});
        cases.push_back({"gaps of one to six zeros, stereo", IntInput(2, 16, s)});
        cases.push_back({"gaps of one to six zeros, 3 channels, 24-bit", IntInput(3, 24, std::vector<int64_t>(s.begin(), s.begin() + 8997))});
        cases.push_back({"gaps of one to six zeros, 32-bit", IntInput(1, 32, s)});
    }
    {
        std::vector<int64_t> s = Random(rng, 3 * 2000, -30000, 30000);
        for (size_t i = 1; i < s.size(); i += 3) s[i] = 0;
        cases.push_back({"all-zero channel of three", IntInput(3, 16, s)});
    }
    {
        std::vector<int64_t> s;
        for (int i = 0; i < 3000; ++i) s.push_back(i % 2 ? 32767 : -32768);
        cases.push_back({"full-scale square", IntInput(1, 16, s)});
        // The largest squares and products of short samples, in every row of many.
        std::vector<int64_t> both;
        for (int i = 0; i < 9000; ++i) both.push_back(i / 2 % 2 ? 32767 : -32768);
        cases.push_back({"full-scale square on both channels", IntInput(2, 16, both)});
        for (auto& v : both) v = v < 0 ? -2147483648LL : 2147483647LL;
        cases.push_back({"full-scale square on both channels, 32-bit", IntInput(2, 32, both)});
        // 8-bit samples sum in 16 bits a chunk: -128 in every row of a chunk
        // reaches the bottom of that range; -128 times -128, the top of a product's.
        cases.push_back({"all at the lowest value, 8-bit", IntInput(1, 8, std::vector<int64_t>(9000, -128))});
        for (auto& v : both) v = v < 0 ? -128 : 127;
        cases.push_back({"full-scale square on both channels, 8-bit", IntInput(2, 8, both)});
        cases.push_back({"full-scale square, 3 channels, 8-bit", IntInput(3, 8, std::vector<int64_t>(both.begin(), both.begin() + 8997))});
        std::vector<int64_t> t;
        for (int i = 0; i < 3000; ++i) t.push_back(i % 2 ? 8388607 : -8388608), t.push_back(0);
        cases.push_back({"full-scale square beside silence, 24-bit", IntInput(2, 24, t)});
    }
    {
        std::vector<int64_t> s = Random(rng, 4001, -1000, 1000);
        s.back() = 8388607;
        cases.push_back({"one clipped sample at the very end", IntInput(1, 24, s)});
        std::vector<int64_t> w = Random(rng, 2 * 1000, -1000, 1000);
        w.back() = -2147483648LL;
        cases.push_back({"one clipped sample at the very end, 32-bit stereo", IntInput(2, 32, w)});
    }
    {
        std::vector<int64_t> s = Random(rng, 2 * 2500, -20000, 20000);
        for (size_t i = 1; i < s.size(); i += 2) s[i] = s[i - 1];
        cases.push_back({"identical stereo", IntInput(2, 16, s)});
        for (size_t i = 1; i < s.size(); i += 2) s[i] = -s[i - 1];
        cases.push_back({"phase-inverted stereo", IntInput(2, 16, s)});
        std::vector<int64_t> g = Random(rng, 6 * 1200, -500, 500);
        for (size_t f = 0; f < 1200; ++f) {
            g[6 * f + 3] = g[6 * f + 0];
            g[6 * f + 5] = g[6 * f + 1];
            g[6 * f + 4] = f == 1100 ? 1 : g[6 * f + 1];  // equal to channel 2 until frame 1100
        }
        cases.push_back({"identical channels in groups", IntInput(6, 16, g)});
        cases.push_back({"identical channels, cut inside a frame", IntInput(6, 16, std::vector<int64_t>(g.begin(), g.begin() + 6 * 1199 + 4))});
        Input twelve = IntInput(2, 16, Random(rng, 2 * 900, -2048, 2047));
        for (size_t i = 0; i < twelve.data.size(); i += 2) {
            // 12-bit samples left-justified in 16 bits, some at the top of the 12.
            int16_t v = static_cast<int16_t>(static_cast<uint8_t>(twelve.data[i]) | (twelve.data[i + 1] << 8));
            v = static_cast<int16_t>(i % 14 == 0 ? 32752 : v * 16);
            twelve.data[i] = static_cast<char>(v & 0xFF), twelve.data[i + 1] = static_cast<char>((v >> 8) & 0xFF);
        }
        twelve.scan.haveExtension = true;
        twelve.scan.extension.validBitsPerSample = 12;
        cases.push_back({"12 valid bits in 16", twelve});
        cases.push_back({"cut inside a sample", IntInput(3, 24, Random(rng, 3 * 700, -9000, 9000), 4)});
    }
    {
        // 16-bit samples in a 24-bit container, silent head and tail.
        std::vector<int64_t> s(2 * 3000, 0);
        for (size_t i = 2 * 500; i < 2 * 2600; ++i) s[i] = (static_cast<int64_t>(rng() % 65536) - 32768) * 256;
        cases.push_back({"16 bits padded into 24, silent ends", IntInput(2, 24, s)});
        Input quiet = IntInput(2, 24, s);
        quiet.thresholdDb = -6;
        cases.push_back({"silence threshold -6 dB", quiet});
        std::vector<int64_t> none(4 * 100, 0);
        cases.push_back({"silence", IntInput(4, 8, none)});
        cases.push_back({"no samples", IntInput(2, 16, {})});
    }
    {
        std::vector<double> v(2 * 3000);
        for (auto& x : v) x = static_cast<double>(static_cast<int64_t>(rng() % 2001) - 1000) / 900.0;
        v[17] = NAN;
        v[40] = HUGE_VAL;
        v[41] = -HUGE_VAL;
        v[42] = 1e-40;  // subnormal as a float
        v[100] = 0.0, v[102] = -0.0;
        cases.push_back({"float with NaN, infinities, subnormals", FloatInput(2, 32, v)});
        std::vector<double> d = v;
        d[42] = 1e-310;
        cases.push_back({"double with NaN, infinities, subnormals, cut inside a frame", FloatInput(2, 64, d, 8)});
        std::vector<double> clean(3 * 2000);
        for (auto& x : clean) x = static_cast<double>(static_cast<int64_t>(rng() % 2001) - 1000) / 1000.0;
        cases.push_back({"float, 3 channels", FloatInput(3, 32, clean)});
        for (uint16_t channels = 1; channels <= 8; ++channels)
            cases.push_back({"double, " + std::to_string(channels) + " channels",
                             FloatInput(channels, 64, std::vector<double>(clean.begin(), clean.begin() + channels * 700 + 3))});
        std::vector<double> zeros(2 * 500, 0.0);
        zeros[999] = -0.0;
        cases.push_back({"float silence with a negative zero", FloatInput(2, 32, zeros)});
    }
    return cases;
}

class QualityByBuild : public testing::TestWithParam<const char*> {
protected:
    const twr::QualityKernels* Kernels() const {
        for (const auto* k : twr::AvailableQualityKernels())
            if (std::string(k->name) == GetParam()) return k;
        return nullptr;
    }
};

TEST_P(QualityByBuild, MatchesThePlainLoop) {
    const twr::QualityKernels* kernels = Kernels();
    if (!kernels) GTEST_SKIP() << "the " << GetParam() << " build does not run on this processor";
    for (const Case& c : Cases()) ExpectMatchesReference(c.input, *kernels, c.name);
}

INSTANTIATE_TEST_SUITE_P(Builds, QualityByBuild, testing::Values("avx512", "avx2", "portable"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// One accumulator measuring file after file of other layouts, as each thread
// of a batch run does (now and then with workers, after which it starts
// anew), gives every file the figures that a fresh one gives it.
TEST(Quality, OneAccumulatorFileAfterFile) {
    twr::QualityAccumulator reused;
    std::mt19937 rng(17);
    size_t index = 0;
    for (const Case& c : Cases()) {
        const size_t tileSamples = index % 2 ? 1000 : twr::kQualityTileSamples;
        const bool threads = index++ % 5 == 4;
        const auto blocks = [&] { return size_t{1} + rng() % 3000; };
        twr::QualityAccumulator fresh;
        const twr::FileQuality a = Accumulate(c.input, twr::BestQualityKernels(), blocks, fresh, tileSamples);
        const twr::FileQuality b = Accumulate(c.input, twr::BestQualityKernels(), blocks, reused, tileSamples, threads);
        ASSERT_EQ(a.channels.size(), b.channels.size()) << c.name;
        for (size_t ch = 0; ch < a.channels.size(); ++ch)
            ExpectSameChannel(b.channels[ch], a.channels[ch], c.name + " channel " + std::to_string(ch + 1));
        EXPECT_EQ(b.identicalChannels, a.identicalChannels) << c.name;
        EXPECT_EQ(b.zeroChannels, a.zeroChannels) << c.name;
        EXPECT_TRUE(Same(b.correlation, a.correlation)) << c.name;
    }
}

// Tiles kept as lent bytes are measured before the source may spoil them,
// whether the bytes it keeps hold many tiles, few, or fewer than two (then
// every tile is copied), with threads that join in late.
TEST(Quality, LentTilesAreDoneBeforeTheSourceMovesOn) {
    std::mt19937 rng(23);
    std::vector<int64_t> samples(3 << 20);
    for (auto& x : samples) x = static_cast<int32_t>(rng());
    const Input in = IntInput(1, 32, samples);
    for (const size_t tileSamples : {size_t{65536}, size_t{131072}, size_t{262144}, size_t{1} << 20}) {
        const std::string where = std::to_string(tileSamples) + " samples a tile";
        const Reference ref = Measure(in, tileSamples);
        twr::QualityAccumulator acc;
        const auto blocks = [&] { return size_t{4} * (1 + rng() % 65536); };
        const twr::FileQuality q =
            Accumulate(in, twr::BestQualityKernels(), blocks, acc, tileSamples, true, Feed::Lent, true);
        ExpectSameChannel(q.channels[0], ref.quality.channels[0], where);
        EXPECT_EQ(acc.total.channels[0].sum, ref.sums[0]) << where;
        EXPECT_TRUE(acc.total.channels[0].squares == ref.squares[0]) << where;
    }
}

// Workers whose tasks wait until let go: every tile handed out meanwhile
// waits for them, or for the reader.
struct HeldWorkers {
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    std::vector<std::thread> threads;
    ~HeldWorkers() {
        Release();
        for (auto& t : threads) t.join();
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            go = true;
        }
        released.notify_all();
    }
    static void Start(void* context, void (*task)(void*), void* argument) {
        auto* self = static_cast<HeldWorkers*>(context);
        self->threads.emplace_back([self, task, argument] {
            {
                std::unique_lock<std::mutex> lock(self->mutex);
                self->released.wait(lock, [&] { return self->go; });
            }
            task(argument);
        });
    }
};

// The 16-bit decoding of the best build, counting the calls made on the
// thread that hands the tiles out.
thread_local bool handingOut = false;
std::atomic<int> decodedWhileHandingOut{0};
void CountingDecodeShorts(const unsigned char* bytes, size_t count, unsigned bitsPerSample, int16_t* out) {
    if (handingOut) ++decodedWhileHandingOut;
    twr::BestQualityKernels().decodeShorts(bytes, count, bitsPerSample, out);
}

// A block lent as the statistics pass lends it to a team (2 MiB, here 16
// tiles of 16-bit stereo) is handed out whole: with the workers not yet at
// it, the reader measures none of its tiles itself (that would be the pass's
// time); the figures are those of the plain loop all the same.
TEST(Quality, ALentBlockIsHandedOutWithoutTheReaderMeasuringIt) {
    std::mt19937 rng(29);
    std::vector<int64_t> samples(size_t{2} << 20);  // 4 MiB
    for (auto& x : samples) x = static_cast<int16_t>(rng());
    const Input in = IntInput(2, 16, samples);
    twr::QualityKernels counting = twr::BestQualityKernels();
    counting.decodeShorts = CountingDecodeShorts;
    HeldWorkers held;
    const twr::QualityWorkers workers{&held, HeldWorkers::Start, 3};
    twr::QualityAccumulator acc;
    twr::StartQuality(acc, in.scan, twr::QualitySettings{}, counting, &workers);
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.data.data());
    constexpr size_t kBlock = 2 << 20;
    handingOut = true;
    twr::AddLentQualityBytes(acc, bytes, kBlock);
    handingOut = false;
    EXPECT_EQ(decodedWhileHandingOut.load(), 0);
    held.Release();
    twr::AddLentQualityBytes(acc, bytes + kBlock, in.data.size() - kBlock);
    const twr::FileQuality q = twr::FinishQuality(acc);
    const Reference ref = Measure(in, twr::kQualityTileSamples / 2);
    ASSERT_EQ(q.channels.size(), 2u);
    for (size_t c = 0; c < 2; ++c) ExpectSameChannel(q.channels[c], ref.quality.channels[c], "channel " + std::to_string(c));
}

// Figures whose values are known without the reference.
TEST(Quality, KnownFigures) {
    twr::QualityAccumulator acc;
    std::vector<int64_t> square;
    for (int i = 0; i < 1000; ++i) square.push_back(i % 2 ? 32767 : -32768);
    const Input in = IntInput(1, 16, square);
    const twr::FileQuality q = Accumulate(in, twr::PortableQualityKernels(), [] { return SIZE_MAX; }, acc);
    const twr::ChannelQuality& c = q.channels[0];
    EXPECT_EQ(c.minimum, -32768);
    EXPECT_EQ(c.maximum, 32767);
    EXPECT_EQ(c.peak, 1.0);
    EXPECT_EQ(c.clipped, 1000u);
    EXPECT_EQ(c.clippedRuns, 1u);
    EXPECT_EQ(c.longestClippedRun, 1000u);
    EXPECT_EQ(c.zeroCrossings, 999u);
    EXPECT_EQ(c.bitsUsed, 16);
    EXPECT_EQ(c.zeroLowBits, 0);
    EXPECT_EQ(c.leadingSilence, 0.0);
    EXPECT_EQ(c.trailingSilence, 0.0);
    EXPECT_NEAR(c.dcOffset, -0.5 / 32768, 1e-15);
    EXPECT_NEAR(c.crestFactorDb, 0.0, 1e-3);

    std::vector<int64_t> inverted;
    for (int i = 0; i < 500; ++i) inverted.push_back(i * 7 % 300 - 150), inverted.push_back(-(i * 7 % 300 - 150));
    const twr::FileQuality s = Accumulate(IntInput(2, 16, inverted), twr::PortableQualityKernels(), [] { return SIZE_MAX; }, acc);
    EXPECT_EQ(s.correlation, -1.0);
    EXPECT_TRUE(s.identicalChannels.empty());
}

// The benchmark's hook: a forced build is the default of every later pass,
// until it is lifted.
TEST(Quality, ForcedBuildIsTheDefault) {
    const twr::QualityKernels* portable = twr::FindQualityKernels("portable");
    ASSERT_EQ(portable, &twr::PortableQualityKernels());
    EXPECT_EQ(twr::FindQualityKernels("no such build"), nullptr);
    const twr::QualityKernels& best = twr::BestQualityKernels();
    for (const twr::QualityKernels* k : twr::AvailableQualityKernels()) {
        twr::ForceQualityKernels(k);
        twr::QualityAccumulator acc;
        twr::StartQuality(acc, ScanOf(1, 1, 16), {});
        EXPECT_EQ(acc.params.kernels, k) << k->name;
        twr::FinishQuality(acc);
    }
    twr::ForceQualityKernels(nullptr);
    EXPECT_EQ(&twr::BestQualityKernels(), &best);
    EXPECT_EQ(&twr::BestQualityKernels(), twr::AvailableQualityKernels().front());
}

}  // namespace

namespace {

// Files of every reading, built in code: the figures AnalyseWithQuality gives
// for each against the plain loop on the samples as stored, with the declared
// depth and what the report is warned of.
struct FileCase {
    std::string name;
    Input input;
    twr::AnalysisStatus status;
    unsigned validBits;
    int bitsUsed;  // of channel 1
    std::vector<std::string> warnings;  // codes of ReportReadingWarnings
};

Input FileInput(uint16_t formatCode, uint16_t channels, uint16_t bits, std::string data, uint16_t blockAlign = 0) {
    Input in{ScanOf(formatCode, channels, bits, 8000), std::move(data)};
    if (blockAlign) in.scan.format.blockAlign = blockAlign;
    return in;
}

std::vector<FileCase> FileCases() {
    std::mt19937_64 rng(27);
    std::vector<FileCase> cases;
    auto sine = [](size_t n, unsigned channels, double level, double full, int64_t step) {
        std::vector<int64_t> s;
        for (size_t i = 0; i < n; ++i)
            for (unsigned c = 0; c < channels; ++c)
                s.push_back(static_cast<int64_t>(std::llround(level * full * std::sin(0.05 * static_cast<double>(i) + c))) * step);
        return s;
    };
    {
        // 12 bits in 16 at both extremes of the 12, as scipy's test file has them.
        std::vector<int64_t> s = Random(rng, 4 * 900, -2048, 2047);
        for (auto& v : s) v *= 16;
        s[0] = -32768, s[4] = 32752, s[8] = 32752;
        cases.push_back({"12 bits in 2-byte containers", FileInput(1, 4, 12, PackContainers(s, 2)), twr::AnalysisStatus::Ok,
                         12, 12, {"report-reading"}});
    }
    cases.push_back({"20 bits in 3-byte containers, a -6 dBFS sine",
                     FileInput(1, 2, 20, PackContainers(sine(3000, 2, 0.5, 524287, 16), 3)), twr::AnalysisStatus::Ok, 20, 19,
                     {"report-reading"}});
    cases.push_back({"8-bit", FileInput(1, 2, 8, PackContainers(Random(rng, 2 * 1000, -128, 127), 1)),
                     twr::AnalysisStatus::Ok, 8, 8, {}});
    {
        std::vector<int64_t> s = Random(rng, 1000, -16, 15);
        for (auto& v : s) v *= 8;
        s[3] = -128;
        cases.push_back({"5 bits in 1 byte", FileInput(1, 1, 5, PackContainers(s, 1)), twr::AnalysisStatus::Ok, 5, 5,
                         {"report-reading"}});
    }
    cases.push_back({"16 bits in 4-byte containers", FileInput(1, 2, 16, PackContainers(sine(2000, 2, 0.9, 32767, 65536), 4), 8),
                     twr::AnalysisStatus::Ok, 16, 16, {"report-reading"}});
    cases.push_back({"36 bits in 5-byte containers",
                     FileInput(1, 3, 36, PackContainers(sine(2000, 3, 1.0, 34359738367.0, 16), 5)),
                     twr::AnalysisStatus::BitDepthUnsupported, 36, 36, {"report-undefined"}});
    {
        std::vector<int64_t> s(2 * 1500);
        for (auto& v : s) v = static_cast<int64_t>(rng());
        s[1] = INT64_MIN, s[2] = INT64_MAX;
        cases.push_back({"64-bit integers", FileInput(1, 2, 64, PackContainers(s, 8)), twr::AnalysisStatus::BitDepthUnsupported,
                         64, 64, {"report-undefined"}});
    }
    {
        // Float made from 16-bit samples: 16 bits, whatever the level.
        std::vector<double> v;
        for (int64_t s : Random(rng, 2 * 2000, -3000, 3000)) v.push_back(static_cast<double>(s | 1) / 32768.0);
        cases.push_back({"32-bit float from 16-bit samples", FileInput(3, 2, 32, PackFloats(v, 32)), twr::AnalysisStatus::Ok,
                         32, 16, {}});
        cases.push_back({"64-bit float from 16-bit samples", FileInput(3, 2, 64, PackFloats(v, 64)),
                         twr::AnalysisStatus::BitDepthUnsupported, 64, 16, {"report-undefined"}});
        std::vector<double> d;
        for (size_t i = 0; i < 3000; ++i) d.push_back(std::sin(0.01 * static_cast<double>(i)) * 0.7);
        cases.push_back({"64-bit float of full precision", FileInput(3, 1, 64, PackFloats(d, 64)),
                         twr::AnalysisStatus::BitDepthUnsupported, 64, 53, {"report-undefined"}});
        std::vector<double> f(d.begin(), d.end());
        cases.push_back({"32-bit float of full precision", FileInput(3, 1, 32, PackFloats(f, 32)), twr::AnalysisStatus::Ok, 32,
                         24, {}});
    }
    return cases;
}

TEST(QualityFiles, EveryReadingMatchesThePlainLoop) {
    for (const FileCase& c : FileCases()) {
        TempDir dir;
        const std::string path = dir.Path("in.wav");
        WriteFile(path, Riff(Chunk("fmt ", FmtBody({.formatCode = c.input.scan.format.formatCode,
                                                     .channels = c.input.scan.format.channels,
                                                     .sampleRate = c.input.scan.format.sampleRate,
                                                     .bitsPerSample = c.input.scan.format.bitsPerSample,
                                                     .blockAlign = c.input.scan.format.blockAlign})) +
                             Chunk("data", c.input.data)));
        twr::WaveAnalysis analysis;
        twr::QualityRun run;
        const twr::AnalysisStatus status = twr::AnalyseWithQuality(path.c_str(), analysis, {}, nullptr, run);
        EXPECT_EQ(status, c.status) << c.name;
        ASSERT_TRUE(run.measured) << c.name;
        const unsigned channels = c.input.scan.format.channels;
        const Reference ref = Measure(c.input, twr::QualityTileSamplesFor(8 * ContainerBytes(c.input.scan.format)) / channels);
        const twr::FileQuality& q = run.quality;
        EXPECT_EQ(q.validBits, c.validBits) << c.name;
        ASSERT_EQ(q.channels.size(), ref.quality.channels.size()) << c.name;
        for (size_t ch = 0; ch < q.channels.size(); ++ch)
            ExpectSameChannel(q.channels[ch], ref.quality.channels[ch], c.name + " channel " + std::to_string(ch + 1));
        EXPECT_EQ(q.channels[0].bitsUsed, c.bitsUsed) << c.name;
        EXPECT_EQ(q.identicalChannels, ref.quality.identicalChannels) << c.name;
        std::vector<std::string> codes;
        for (const auto& w : twr::ReportReadingWarnings(analysis.scan)) codes.push_back(w.code);
        EXPECT_EQ(codes, c.warnings) << c.name;
    }
}

// The declared depth's extremes are the clipping limits; padding bits that are
// not zero are told.
TEST(QualityFiles, TwelveBitsInSixteen) {
    std::vector<int64_t> s = {-32768, 32752, 32752, 0, 16, -16, 32752, 100 * 16};
    Input in = FileInput(1, 1, 12, PackContainers(s, 2));
    twr::QualityAccumulator acc;
    const twr::FileQuality q = Accumulate(in, twr::PortableQualityKernels(), [] { return SIZE_MAX; }, acc);
    EXPECT_EQ(q.channels[0].intMinimum, -32768);
    EXPECT_EQ(q.channels[0].intMaximum, 32752);
    EXPECT_EQ(q.channels[0].clipped, 4u);
    EXPECT_EQ(q.channels[0].longestClippedRun, 3u);
    EXPECT_EQ(q.channels[0].peakDb, 0.0);
    EXPECT_TRUE(twr::QualityWarnings(q).empty());
    s.push_back(3);  // below the 12 bits
    const twr::FileQuality padded = Accumulate(FileInput(1, 1, 12, PackContainers(s, 2)), twr::PortableQualityKernels(),
                                               [] { return SIZE_MAX; }, acc);
    EXPECT_EQ(padded.channels[0].bitsUsed, 16);
    const auto warnings = twr::QualityWarnings(padded);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_STREQ(warnings[0].code, "padding-bits");
    EXPECT_EQ(warnings[0].message, "channel 1 uses bits below the declared 12 of the 16-bit containers: their padding bits are not zero");
}

}  // namespace

#if defined(TWR_CLI)
namespace {

using Json = nlohmann::ordered_json;

std::string FileOf(uint16_t formatCode, uint16_t channels, uint16_t bits, const std::string& data) {
    return Riff(Chunk("fmt ", FmtBody({.formatCode = formatCode, .channels = channels, .sampleRate = 48000,
                                       .bitsPerSample = bits, .blockAlign = static_cast<uint16_t>(channels * ((bits + 7) / 8))})) +
                Chunk("data", data));
}

// The machine-readable forms measure every reading like any other file: the
// same samples at other depths give the same loudness, a file the report
// refuses is not failed, and the checks see the true figures.
TEST_F(Cli, EveryReadingInTheMachineForms) {
    TempDir dir;
    // One second of a -6 dBFS tone, as 16-bit integers and at other depths.
    std::vector<int64_t> tone;
    std::vector<double> floats;
    for (int i = 0; i < 48000; ++i) {
        const int64_t s = std::llround(16384 * std::sin(2 * 3.141592653589793 * 997 * i / 48000.0));
        tone.push_back(s), tone.push_back(-s);
        floats.push_back(static_cast<double>(s) / 32768), floats.push_back(static_cast<double>(-s) / 32768);
    }
    auto scaled = [&](int64_t by) {
        std::vector<int64_t> v = tone;
        for (auto& s : v) s *= by;
        return v;
    };
    WriteFile(dir.Path("s16.wav"), FileOf(1, 2, 16, PackContainers(tone, 2)));
    WriteFile(dir.Path("s12.wav"), FileOf(1, 2, 12, PackContainers(tone, 2)));  // its low 4 bits are not zero
    WriteFile(dir.Path("s20.wav"), FileOf(1, 2, 20, PackContainers(scaled(256), 3)));
    WriteFile(dir.Path("s36.wav"), FileOf(1, 2, 36, PackContainers(scaled(int64_t{1} << 24), 5)));
    WriteFile(dir.Path("s64.wav"), FileOf(1, 2, 64, PackContainers(scaled(int64_t{1} << 48), 8)));
    WriteFile(dir.Path("f32.wav"), FileOf(3, 2, 32, PackFloats(floats, 32)));
    WriteFile(dir.Path("f64.wav"), FileOf(3, 2, 64, PackFloats(floats, 64)));
    const char* names[] = {"s16.wav", "s12.wav", "s20.wav", "s36.wav", "s64.wav", "f32.wav", "f64.wav"};
    std::string all;
    for (const char* n : names) all += std::string(" ") + n;
    const bool loudness = true;
    CliResult r = Shell(kCli + (loudness ? " --json --loudness" : " --json") + all, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const Json document = Json::parse(r.out);
    ASSERT_EQ(document.size(), std::size(names));
    const double reference = loudness ? document[0]["loudness"]["integratedLufs"].get<double>() : 0.0;
    for (size_t i = 0; i < document.size(); ++i) {
        const Json& file = document[i];
        EXPECT_FALSE(file.contains("error")) << names[i];
        if (loudness) {
            ASSERT_TRUE(file["loudness"].is_object()) << names[i];
            EXPECT_NEAR(file["loudness"]["integratedLufs"].get<double>(), reference, 1e-6) << names[i];
        }
        const Json& qc = file["qc"]["channels"][0];
        EXPECT_NEAR(qc["peakDbfs"].get<double>(), 20 * std::log10(16384.0 / 32768), 1e-4) << names[i];
        EXPECT_EQ(qc["clipped"], 0) << names[i];
        const bool refused = std::string(names[i]).find("64") != std::string::npos || std::string(names[i]) == "s36.wav";
        EXPECT_EQ(file["channelStats"].is_null(), refused) << names[i];
    }
    EXPECT_EQ(document[1]["qc"]["validBits"], 12);
    // Float's depth counts from full scale: the 16 bits of the samples it was made from.
    EXPECT_EQ(document[5]["qc"]["channels"][0]["bitsUsed"], 16);
    EXPECT_EQ(document[6]["qc"]["channels"][0]["bitsUsed"], 16);
    EXPECT_NE(r.err.find("s12.wav: warning: report-reading: the text report reads 12-bit samples as 1 unsigned byte each"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("s12.wav: warning: padding-bits: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("f64.wav: warning: report-undefined: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("wavreport: 7 files analysed, 0 files failed"), std::string::npos) << r.err;

    // The checks: float's depth, and the 20-bit tone that is not clipped.
    struct CheckCase {
        std::string args;
        int status;
        std::string line;
    };
    std::vector<CheckCase> checks = {
        {"--json --check bits=24 f32.wav", 3, "f32.wav: check failed: bits (16 bits)"},
        {"--json --check bits=16 f32.wav f64.wav", 0, ""},
        {"--json --check clipping --check peak=-6.1 s20.wav s36.wav s64.wav", 3, "s36.wav: check failed: peak (-6.02 dBFS)"},
        {"--json --check clipping --check peak=-6 s20.wav s36.wav s64.wav", 0, ""},
    };
    if (loudness) checks.push_back({"--csv --check loudness=" + std::to_string(reference) + ":0.01 f64.wav s64.wav", 0, ""});
    for (const auto& c : checks) {
        CliResult k = Shell(kCli + " " + c.args, dir.path);
        EXPECT_EQ(k.status, c.status) << c.args << "\n" << k.err;
        if (!c.line.empty()) EXPECT_NE(k.err.find(c.line), std::string::npos) << c.args << "\n" << k.err;
    }
    // The text forms keep the report's refusal.
    CliResult text = Shell(kCli + " f64.wav out.txt", dir.path);
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.err.find("Error: Unsupported bit depth (64 bits)"), std::string::npos) << text.err;
}

}  // namespace
#endif
