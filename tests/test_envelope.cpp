// The envelope against a plain loop over the samples: every encoding, lengths
// around the column count, blocks cut at odd places, and the pass's own feed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "cli_shell.h"
#include "envelope.h"
#include "envelope_kernels.h"
#include "quality_run.h"
#if defined(TWR_CLI)
#include <nlohmann/json.hpp>
#endif
#include "test_support.h"
#include "wav_builder.h"

namespace {

using namespace wavtest;

// One row of the test table. The container and the valid bits are kept apart because integers are
// left-justified: "12 in 16" has two-byte containers in which the low four bits are always zero.
struct Encoding {
    const char* name;
    uint16_t formatCode;  // 1 integers, 3 floats, 0xFFFE EXTENSIBLE integers of validBits
    unsigned bytes;       // of a container
    unsigned validBits;
};

constexpr Encoding kEncodings[] = {
    {"8-bit", 1, 1, 8},          {"16-bit", 1, 2, 16},          {"24-bit", 1, 3, 24},
    {"32-bit", 1, 4, 32},        {"12 in 16", 0xFFFE, 2, 12},   {"20 in 24", 0xFFFE, 3, 20},
    {"48-bit", 1, 6, 48},        {"64-bit", 1, 8, 64},          {"float", 3, 4, 32},
    {"double", 3, 8, 64},
};

// The samples of a test file: integers left-justified in their containers,
// or floats; with runs at the clipping limits and, in floats, NaN and infinities.
struct Samples {
    // Samples lie interleaved, so sample i belongs to channel i % channels and frame i / channels.
    // Just one of the two vectors is filled, by the format code, and the other stays empty.
    std::vector<int64_t> ints;
    std::vector<double> floats;
};

// The lowest value depends on the container alone, since its unused low bits are zero anyway:
// -32768 for both 16-bit and 12 in 16. Eight bytes are a case apart because 2 to the 63rd does not
// fit in an int64_t.
int64_t ClipLowOf(const Encoding& e) { return e.bytes == 8 ? INT64_MIN : -(int64_t{1} << (8 * e.bytes - 1)); }
// The highest value does depend on the valid bits: 12 in 16 gives 2047 shifted left by 4, which is
// 32752 and not 32767. The arithmetic is unsigned so that 64 valid bits reach INT64_MAX without
// signed overflow.
int64_t ClipHighOf(const Encoding& e) {
    return static_cast<int64_t>(((uint64_t{1} << (e.validBits - 1)) - 1) << (8 * e.bytes - e.validBits));
}

// The count is of samples over all channels, not of frames. A fixed seed gives the same samples on
// every run, so a failure can be repeated.
Samples MakeSamples(const Encoding& e, size_t count, unsigned seed) {
    std::mt19937_64 random(seed);
    Samples s;
    const bool floats = e.formatCode == 3;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t r = random();
        // The low four bits choose special values, each kind about one sample in sixteen. For
        // floats the value itself comes from the upper 32 bits, so the choice does not bias it.
        const unsigned kind = static_cast<unsigned>(r % 16);
        if (floats) {
            // The upper half as a signed fraction lies in [-1, 1), and the factor widens that to
            // [-1.25, 1.25), so that ordinary samples beyond full scale occur too.
            double x = std::ldexp(static_cast<double>(static_cast<int32_t>(r >> 32)), -31) * 1.25;
            if (kind == 0) x = 1.5;  // clipped, runs of them where kind repeats
            if (kind == 1 && i % 7 == 0) x = NAN;
            // An infinity is left out of the column's figures but still counts as clipped, while a
            // NaN is left out of both. Having both kinds in the data tests the two rules
            // separately.
            if (kind == 2 && i % 11 == 0) x = -HUGE_VAL;
            // Rounding here keeps the expected figures true to the file: FileOf stores a float,
            // and a double kept unrounded would give other extremes and another RMS than the
            // stored sample.
            if (e.bytes == 4) x = static_cast<float>(x);
            s.floats.push_back(x);
        } else {
            const unsigned shift = 8 * e.bytes - e.validBits;
            // The right shift keeps the top validBits with their sign, and the left shift
            // justifies them in the container. For 12 in 16 the result is a multiple of 16 between
            // -32768 and 32752.
            int64_t v = static_cast<int64_t>(r) >> (64 - e.validBits) << shift;
            if (kind == 0) v = ClipHighOf(e);
            if (kind == 1) v = ClipLowOf(e);
            s.ints.push_back(v);
        }
    }
    // A long clipped run at the start of the first channel, over frames.
    for (size_t i = 0; i < std::min<size_t>(count, 40); i += 2) {
        // The step of two samples hits the first channel in each of its first 20 frames when there
        // are two channels. With one channel it marks every other sample instead, and with three
        // it spreads over all of them.
        if (floats) s.floats[i] = -2.0;
        else s.ints[i] = ClipLowOf(e);
    }
    return s;
}

std::string FileOf(const Encoding& e, unsigned channels, const Samples& s) {
    Format f;
    f.channels = static_cast<uint16_t>(channels);
    // The header states the container's width here; the valid bits travel separately, in the
    // EXTENSIBLE body, and only for the 0xFFFE rows.
    f.bitsPerSample = static_cast<uint16_t>(8 * e.bytes);
    f.sampleRate = 8000;
    std::string data;
    if (e.formatCode == 3) {
        f.formatCode = 3;
        for (double x : s.floats) {
            if (e.bytes == 4) {
                uint32_t bits;
                const float v = static_cast<float>(x);
                // Copying the bytes yields the float's bit pattern as an integer, without reading
                // one type through a pointer to another.
                std::memcpy(&bits, &v, 4);
                data += LE(bits, 4);
            } else {
                uint64_t bits;
                std::memcpy(&bits, &x, 8);
                data += LE(bits, 8);
            }
        }
    } else {
        data = PackContainers(s.ints, e.bytes);
    }
    const std::string fmt = e.formatCode == 0xFFFE
                                ? ExtensibleFmtBody(f, FormatCodeGuid(1), static_cast<uint16_t>(e.validBits))
                                : FmtBody(f);
    // The format chunk goes before the data chunk, as WAVE requires, so that a reader knows the
    // sample layout before it meets the samples.
    return Riff(Chunk("fmt ", fmt) + Chunk("data", data));
}

// The plain loop: column k of F frames in C = min(N, F) takes frames
// floor(kF/C) to floor((k+1)F/C); of unknown length, columns of the least
// power of two L for which F <= N L.
twr::Envelope Expected(const Encoding& e, unsigned channels, const Samples& s, unsigned points, bool unknown) {
    const bool floats = e.formatCode == 3;
    const size_t count = floats ? s.floats.size() : s.ints.size();
    // Rounded up, so a last frame that lacks some channels still counts: 5 samples in 2 channels
    // make 3 frames. The inner loop below then stops at the missing sample.
    const uint64_t frames = (count + channels - 1) / channels;
    twr::Envelope env;
    env.points = points;
    env.frames = frames;
    // The 8-bit levels are left unfilled, and ExpectEqual does not compare them; a test of their
    // own derives them from the columns.
    env.channels.resize(channels);
    std::vector<uint64_t> starts;  // of every column, and the end
    if (unknown) {
        // Doubling from 1 finds the least sufficient length. For 257 frames and 8 points, 32
        // covers only 256, so the length becomes 64 and the columns start at 0, 64, 128, 192 and
        // 256, the last holding a single frame.
        uint64_t length = 1;
        while (frames > uint64_t{points} * length) length *= 2;
        for (uint64_t f = 0; f < frames; f += length) starts.push_back(f);
    } else {
        // With fewer frames than points each frame has its own column. No frames give no columns,
        // and the loop that divides by their number is then not entered.
        const uint64_t columns = std::min<uint64_t>(points, frames);
        // Multiplying before dividing spreads the remainder: 100 frames in 8 columns start at 0,
        // 12, 25, 37, 50, 62, 75 and 87, so lengths differ by at most one.
        for (uint64_t k = 0; k < columns; ++k) starts.push_back(k * frames / columns);
    }
    // The end serves as the start of a column past the last, so that column k is always starts[k]
    // to starts[k + 1]. An empty file leaves this entry alone and the column loop does nothing.
    starts.push_back(frames);
    // Full scale follows the container and not the valid bits, so 12 in 16 is divided by 32768
    // like plain 16-bit. Float samples are taken as they are and do not use it.
    const double fullScale = std::ldexp(1.0, static_cast<int>(8 * e.bytes) - 1);
    for (unsigned c = 0; c < channels; ++c) {
        twr::ChannelEnvelope& ch = env.channels[c];
        for (size_t k = 0; k + 1 < starts.size(); ++k) {
            twr::EnvelopeColumn col;
            uint64_t n = 0;
            // Integer squares are summed exactly in a wide type, because four squares of the
            // lowest 32-bit value, 2 to the 62nd each, already overflow 64 bits. An exact sum does
            // not depend on the order of adding, so the RMS can be compared without tolerance.
            twr::Wide squares;
            double floatSquares = 0, lo = HUGE_VAL, hi = -HUGE_VAL;
            for (uint64_t f = starts[k]; f < starts[k + 1]; ++f) {
                const size_t i = f * channels + c;
                if (i >= count) break;
                if (floats) {
                    const double x = s.floats[i];
                    // Skipping before the count goes up means the mean square is taken over the
                    // finite samples only.
                    if (!std::isfinite(x)) continue;
                    lo = std::min(lo, x), hi = std::max(hi, x), floatSquares += x * x;
                } else {
                    const int64_t v = s.ints[i];
                    lo = std::min(lo, static_cast<double>(v) / fullScale);
                    hi = std::max(hi, static_cast<double>(v) / fullScale);
                    if (e.bytes <= 4) squares = squares + twr::ProductOf(v, v);
                    else floatSquares += (static_cast<double>(v) / fullScale) * (static_cast<double>(v) / fullScale);
                }
                ++n;
            }
            // A column without a finite sample keeps the figures it was constructed with, which
            // also avoids dividing by zero.
            if (n > 0) {
                col.minimum = lo, col.maximum = hi;
                // The exact integer sum is scaled once, at the end, while the floating sums were
                // already built from samples at full scale 1.
                const double sq = !floats && e.bytes <= 4 ? twr::ToDouble(squares) / (fullScale * fullScale) : floatSquares;
                col.rms = std::sqrt(sq / static_cast<double>(n));
            }
            ch.columns.push_back(col);
        }
        std::vector<twr::ClippedRun> runs;
        // Clipped runs are found over the whole channel and not per column, so one that crosses a
        // column border stays a single run.
        for (size_t i = c; i < count; i += channels) {
            // A float must lie beyond 1.0 to count, so exactly 1.0 is not clipped, and a NaN fails
            // the comparison and ends a run. An integer counts when it equals either limit.
            const bool clipped = floats ? std::fabs(s.floats[i]) > 1.0
                                        : s.ints[i] == ClipLowOf(e) || s.ints[i] == ClipHighOf(e);
            if (!clipped) continue;
            const uint64_t f = i / channels;
            // Frames 3, 4 and 6 clipped give the runs {3, 2} and {6, 1}: a frame extends the last
            // run only when it follows directly on it.
            if (!runs.empty() && runs.back().start + runs.back().length == f) ++runs.back().length;
            else runs.push_back({f, 1});
        }
        // Only the first runs up to the cap are listed, and the others survive as a number, so the
        // two together still give the full count.
        const size_t placed = std::min(runs.size(), twr::kEnvelopeClippedRuns);
        ch.clippedRuns.assign(runs.begin(), runs.begin() + static_cast<ptrdiff_t>(placed));
        ch.moreClippedRuns = runs.size() - placed;
    }
    return env;
}

// Same bits, NaN equal to NaN; within `close` of each other when given.
bool Same(double a, double b, double close = 0) {
    // The tolerance is relative to the first argument, the wanted value. At its default of 0 the
    // last term adds nothing beyond equality.
    return (std::isnan(a) && std::isnan(b)) || a == b || std::fabs(a - b) <= close * std::fabs(a);
}

// closeRms: the RMS of float columns merged in pairs, which add their two
// sums where the loop adds sample after sample.
void ExpectEqual(const twr::Envelope& want, const twr::Envelope& got, const std::string& what, double closeRms = 0) {
    SCOPED_TRACE(what);
    // Sizes are asserted before anything is indexed by them. A failed assertion returns from this
    // helper only, so the calling test goes on to its next case.
    ASSERT_EQ(want.frames, got.frames);
    ASSERT_EQ(want.channels.size(), got.channels.size());
    for (size_t c = 0; c < want.channels.size(); ++c) {
        const auto &w = want.channels[c], &g = got.channels[c];
        ASSERT_EQ(w.columns.size(), g.columns.size()) << "channel " << c;
        for (size_t k = 0; k < w.columns.size(); ++k) {
            ASSERT_TRUE(Same(w.columns[k].minimum, g.columns[k].minimum)) << c << "/" << k;
            ASSERT_TRUE(Same(w.columns[k].maximum, g.columns[k].maximum)) << c << "/" << k;
            ASSERT_TRUE(Same(w.columns[k].rms, g.columns[k].rms, closeRms)) << c << "/" << k << " " << w.columns[k].rms << " "
                                                                 << g.columns[k].rms;
        }
        ASSERT_EQ(w.clippedRuns.size(), g.clippedRuns.size()) << "channel " << c;
        for (size_t r = 0; r < w.clippedRuns.size(); ++r) {
            EXPECT_EQ(w.clippedRuns[r].start, g.clippedRuns[r].start) << c << "/" << r;
            EXPECT_EQ(w.clippedRuns[r].length, g.clippedRuns[r].length) << c << "/" << r;
        }
        EXPECT_EQ(w.moreClippedRuns, g.moreClippedRuns) << "channel " << c;
    }
}

// The data chunk's bytes fed in blocks of the sizes given, cycled.
twr::Envelope Fed(const twr::WaveScan& scan, const std::string& data, unsigned points, const std::vector<size_t>& sizes,
                  bool columns = true) {
    // An accumulator is started from the scan, fed in file order and finished once. The sizes must
    // be positive, or the loop would not advance. Ten bytes with sizes {3, 5} go in as 3, 5 and 2,
    // so blocks may end inside a sample; empty data is finished without any block.
    twr::EnvelopeAccumulator acc;
    twr::StartEnvelope(acc, scan, points);
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        const size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
        twr::AddEnvelopeBytes(acc, reinterpret_cast<const unsigned char*>(data.data()) + at, n);
        at += n;
    }
    return twr::FinishEnvelope(acc, columns);
}

// A figure at `scale` levels, to the nearest (halves away from zero), within
// low and high.
long LevelOf(double x, double scale, long low, long high) {
    // The inner clamp keeps the value within what lround can return as a long, and the outer one
    // applies the level's range. A sample of -0.5 at scale 127 is -63.5 and becomes -64, hence
    // level 64 around 128. Callers test for finite figures first.
    return std::clamp(std::lround(std::clamp(x * scale, -1e6, 1e6)), low, high);
}

// The levels are the columns' figures at 8 bits (the extremes around 128,
// 0 0 0 for a column without figures), and the same when the columns' own
// figures are not asked for, in every encoding (floats with NaN and
// infinities among them).
TEST(Envelope, LevelsAreTheColumnsAtEightBitsWithOrWithoutTheColumns) {
    for (const Encoding& e : kEncodings) {
        for (unsigned channels : {1u, 2u}) {
            for (uint64_t frames : {0u, 5u, 100u, 1000u}) {
                const Samples s = MakeSamples(e, frames * channels, static_cast<unsigned>(frames * 7 + channels));
                const ScannedFile file(FileOf(e, channels, s));
                // Limiting the length drops whatever follows the samples, such as the pad byte
                // RIFF puts after an odd number of bytes. Fed takes everything it is given as
                // samples.
                const std::string data = StreamText(file.stream.get()).substr(file.scan.dataOffset, frames * channels * e.bytes);
                const std::string what = std::string(e.name) + ", " + std::to_string(channels) + " channels, " +
                                         std::to_string(frames) + " frames";
                // Seven bytes and then all the rest: the first block ends inside a frame for most
                // encodings, and the second takes the long way through whole columns.
                const twr::Envelope with = Fed(file.scan, data, 16, {7, 1 << 20});
                const twr::Envelope without = Fed(file.scan, data, 16, {7, 1 << 20}, false);
                ASSERT_EQ(with.channels.size(), channels) << what;
                ASSERT_EQ(without.channels.size(), channels) << what;
                for (unsigned c = 0; c < channels; ++c) {
                    const auto& columns = with.channels[c].columns;
                    const auto& levels = with.channels[c].levels;
                    // Three levels a column, in the order minimum, maximum, RMS.
                    ASSERT_EQ(levels.size(), 3 * columns.size()) << what;
                    EXPECT_EQ(levels, without.channels[c].levels) << what;
                    EXPECT_TRUE(without.channels[c].columns.empty()) << what;
                    for (size_t k = 0; k < columns.size(); ++k) {
                        const twr::EnvelopeColumn& col = columns[k];
                        const bool have = std::isfinite(col.minimum) && std::isfinite(col.maximum);
                        // Clamping to 127 either side keeps the extremes within 1 to 255, so 0 is
                        // free to mean a column without figures. A float sample of 1.25 is held at
                        // 255.
                        EXPECT_EQ(levels[3 * k], have ? 128 + LevelOf(col.minimum, 127, -127, 127) : 0) << what << " " << k;
                        EXPECT_EQ(levels[3 * k + 1], have ? 128 + LevelOf(col.maximum, 127, -127, 127) : 0) << what << " " << k;
                        // The RMS uses the whole range from 0 to 255, so its 0 may also be
                        // silence; the extremes beside it tell the two apart.
                        EXPECT_EQ(levels[3 * k + 2], std::isfinite(col.rms) ? LevelOf(col.rms, 255, 0, 255) : 0) << what << " " << k;
                    }
                }
            }
        }
    }
}

TEST(Envelope, MatchesAPlainLoopForEveryEncodingLengthAndCut) {
    // Eight points put the lengths 7, 8 and 9 just below, at and just above one frame a column.
    constexpr unsigned kPoints = 8;
    // Single bytes split every sample wider than 8 bits, the odd sizes drift through samples and
    // frames, and the last size takes each of these files in one block.
    const std::vector<std::vector<size_t>> cuts = {{1}, {3, 5}, {7, 1, 13}, {1u << 20}};
    for (const Encoding& e : kEncodings) {
        for (unsigned channels : {1u, 2u, 3u}) {
            for (uint64_t frames : {0u, 1u, 5u, 7u, 8u, 9u, 31u, 100u, 257u}) {
                for (bool unknown : {false, true}) {
                    const Samples s = MakeSamples(e, frames * channels, static_cast<unsigned>(frames * 31 + channels));
                    const ScannedFile file(FileOf(e, channels, s));
                    // A copy, because the length is struck out for the unknown case while the
                    // file's own scan still gives the data's offset and size.
                    twr::WaveScan scan = file.scan;
                    if (unknown) scan.fileSize = 0;  // the scan could not learn the length
                    const std::string data = StreamText(file.stream.get()).substr(file.scan.dataOffset, frames * channels * e.bytes);
                    const twr::Envelope want = Expected(e, channels, s, kPoints, unknown);
                    const std::string what = std::string(e.name) + ", " + std::to_string(channels) + " channels, " +
                                             std::to_string(frames) + " frames" + (unknown ? ", unknown length" : "");
                    // Columns of unknown length are merged as the file grows, which adds floating
                    // sums in another order than the plain loop. Integers of up to four bytes are
                    // summed exactly and must match to the bit even then.
                    const double close = unknown && (e.formatCode == 3 || e.bytes > 4) ? 1e-14 : 0;
                    for (const auto& sizes : cuts) ExpectEqual(want, Fed(scan, data, kPoints, sizes), what, close);
                    // Two blocks, cut at every place.
                    if (frames <= 9)
                        for (size_t cut = 1; cut < data.size(); ++cut)
                            ExpectEqual(want, Fed(scan, data, kPoints, {cut, data.size()}), what + ", cut at " + std::to_string(cut),
                                        close);
                }
            }
        }
    }
}

// Each build of the envelope kernels against a plain loop over the same
// samples: every container, runs of 1 to a whole chunk, strided as frames
// are, with the extremes and the clip limits among them.
class EnvelopeKernelBuild : public ::testing::TestWithParam<const char*> {};

TEST_P(EnvelopeKernelBuild, MatchesAPlainLoop) {
    // Builds are looked up by name among those available here. A missing one is reported as
    // skipped, not as passed.
    const twr::EnvelopeKernels* kernels = nullptr;
    for (const twr::EnvelopeKernels* k : twr::AvailableEnvelopeKernels())
        if (std::strcmp(k->name, GetParam()) == 0) kernels = k;
    if (!kernels) GTEST_SKIP() << "the " << GetParam() << " build is not compiled here or this processor lacks it";
    std::mt19937 random(7);
    for (unsigned bytes = 1; bytes <= 4; ++bytes) {
        // Limits are held in 64 bits so that the span of the 32-bit case, 2 to the 32nd values,
        // can be computed without overflow.
        const int64_t most = (int64_t{1} << (8 * bytes - 1)) - 1, least = -most - 1;
        const auto low = static_cast<int32_t>(least), high = static_cast<int32_t>(most);
        // The largest count is the kernels' own chunk size, which is also the length of the array
        // they decode into below; a greater one would overrun it.
        for (size_t count : {size_t{1}, size_t{7}, size_t{31}, size_t{200}, twr::kEnvelopeChunk}) {
            for (size_t channels : {size_t{1}, size_t{2}, size_t{5}}) {
                SCOPED_TRACE(testing::Message() << 8 * bytes << "-bit, " << count << " samples, " << channels << " channels");
                const size_t stride = bytes * channels;
                std::vector<unsigned char> data(count * stride + 8);
                std::vector<int64_t> expected(count);
                for (size_t i = 0; i < count; ++i) {
                    const unsigned pick = random() % 8;
                    int64_t v = pick == 0 ? least : pick == 1 ? most
                                                              : least + static_cast<int64_t>(random() % (uint64_t(most - least) + 1));
                    expected[i] = v;
                    // Unsigned 8-bit storage puts the middle at 128: -128 is stored as 0 and 127
                    // as 255. The kernel has to undo this before it compares with the signed
                    // limits.
                    const uint64_t stored = bytes == 1 ? uint64_t(v + 128) : uint64_t(v);  // 8-bit data has no sign
                    for (unsigned b = 0; b < bytes; ++b) data[i * stride + b] = static_cast<unsigned char>(stored >> (8 * b));
                }
                int64_t minimum = INT64_MAX, maximum = INT64_MIN;
                uint32_t hits = 0;
                // A 128-bit sum in two words: 32-bit targets have no __int128.
                uint64_t squaresLow = 0, squaresHigh = 0;
                for (int64_t v : expected) {
                    minimum = std::min(minimum, v), maximum = std::max(maximum, v);
                    hits += v == low || v == high;
                    // The largest square, 2 to the 62nd, still fits the signed product.
                    const uint64_t square = static_cast<uint64_t>(v * v);
                    squaresLow += square;
                    // An unsigned sum that wrapped is smaller than what was just added, and that
                    // is the carry. The fourth square of 2 to the 62nd brings the low word to 0
                    // and the high word to 1.
                    squaresHigh += squaresLow < square;
                }
                int32_t values[twr::kEnvelopeChunk];
                // Bytes of the other channels stay zero, so a kernel that strayed from its stride
                // would read wrong samples and fail. The decoded samples come back in values and
                // are compared as well.
                const twr::EnvelopeChunk r = kernels->reduceInts(data.data(), count, stride, 8 * bytes, low, high, values);
                EXPECT_EQ(r.minimum, minimum);
                EXPECT_EQ(r.maximum, maximum);
                EXPECT_EQ(r.hits, hits);
                EXPECT_EQ(r.squaresLow, squaresLow);
                EXPECT_EQ(r.squaresHigh, squaresHigh);
                for (size_t i = 0; i < count; ++i) ASSERT_EQ(values[i], expected[i]) << "sample " << i;
            }
        }
    }
}

// The strings must equal the kernels' own names, as the lookup compares them. Parameterised tests
// are expanded when GoogleTest starts, so this one instantiation also covers the fixture's test
// defined further down.
INSTANTIATE_TEST_SUITE_P(EveryBuild, EnvelopeKernelBuild, ::testing::Values("avx512", "avx2", "portable"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Many columns of whole frames in one call, for each build: channels side
// by side (1 to 16), columns of one frame to some that outgrow the kernels'
// decoding buffer, the extremes and the clip limits among the samples.
TEST_P(EnvelopeKernelBuild, ReducesManyColumnsOfFramesAsAPlainLoop) {
    const twr::EnvelopeKernels* kernels = nullptr;
    for (const twr::EnvelopeKernels* k : twr::AvailableEnvelopeKernels())
        if (std::strcmp(k->name, GetParam()) == 0) kernels = k;
    if (!kernels) GTEST_SKIP() << "the " << GetParam() << " build is not compiled here or this processor lacks it";
    // The lengths surround 16 and 32 and mix short columns with long ones, so columns begin at
    // uneven frames: 0, 1, 16, 32, 49 and so on, 2927 frames in all.
    const std::vector<uint32_t> lengths = {1, 15, 16, 17, 2, 31, 700, 1, 33, 8, 2100, 3};
    std::mt19937 random(11);
    for (unsigned bytes = 1; bytes <= 4; ++bytes) {
        const int64_t most = (int64_t{1} << (8 * bytes - 1)) - 1, least = -most - 1;
        const auto low = static_cast<int32_t>(least), high = static_cast<int32_t>(most);
        for (unsigned channels : {1u, 2u, 4u, 8u, 16u}) {
            SCOPED_TRACE(testing::Message() << 8 * bytes << "-bit, " << channels << " channels");
            size_t frames = 0;
            for (uint32_t n : lengths) frames += n;
            std::vector<int64_t> values(frames * channels);
            std::vector<unsigned char> data(values.size() * bytes);
            for (size_t i = 0; i < values.size(); ++i) {
                // Frames 1000 to 1399 all hold the highest value. They lie inside the 2100-frame
                // column, which begins at frame 824.
                const unsigned pick = random() % 8;
                // Whole columns of one extreme too, where the runs are long.
                const int64_t v = pick == 0 || (i / channels >= 1000 && i / channels < 1400) ? most
                                  : pick == 1 ? least
                                              : least + static_cast<int64_t>(random() % (uint64_t(most - least) + 1));
                values[i] = v;
                const uint64_t stored = bytes == 1 ? uint64_t(v + 128) : uint64_t(v);  // 8-bit data has no sign
                for (unsigned b = 0; b < bytes; ++b) data[i * bytes + b] = static_cast<unsigned char>(stored >> (8 * b));
            }
            // Results are laid out column by column with the channels side by side, so column j of
            // channel c is at j * channels + c.
            std::vector<twr::EnvelopeChunk> got(lengths.size() * channels);
            kernels->reduceFrames(data.data(), lengths.data(), lengths.size(), channels, 8 * bytes, low, high, got.data());
            // Running start of the current column; it moves on by the column's length once all
            // channels are checked.
            size_t frame = 0;
            for (size_t j = 0; j < lengths.size(); ++j) {
                for (unsigned c = 0; c < channels; ++c) {
                    int64_t minimum = INT64_MAX, maximum = INT64_MIN;
                    uint32_t hits = 0;
                    twr::Wide squares;
                    for (size_t f = frame; f < frame + lengths[j]; ++f) {
                        const int64_t v = values[f * channels + c];
                        minimum = std::min(minimum, v), maximum = std::max(maximum, v);
                        hits += v == low || v == high;
                        squares = squares + twr::ProductOf(v, v);
                    }
                    const twr::EnvelopeChunk& r = got[j * channels + c];
                    EXPECT_EQ(r.minimum, minimum) << "column " << j << ", channel " << c;
                    EXPECT_EQ(r.maximum, maximum) << "column " << j << ", channel " << c;
                    EXPECT_EQ(r.hits, hits) << "column " << j << ", channel " << c;
                    EXPECT_EQ(r.squaresLow, squares.low) << "column " << j << ", channel " << c;
                    EXPECT_EQ(r.squaresHigh, squares.high) << "column " << j << ", channel " << c;
                }
                frame += lengths[j];
            }
        }
    }
}

// The envelope of more channels and longer columns than the table above
// reaches: the channels that the kernels take many columns at a time, in
// short columns and in long ones (taken a channel at a time), blocks cut
// inside frames and columns.
TEST(Envelope, ManyChannelsAndLongColumnsMatchAPlainLoop) {
    // The first size takes each file whole. Six bytes are exactly one frame of two 24-bit
    // channels, but less than half a frame of sixteen 8-bit ones, so cuts fall both on and inside
    // frames.
    const std::vector<std::vector<size_t>> cuts = {{1u << 20}, {4099, 17}, {6}};
    for (const Encoding& e : kEncodings) {
        if (e.formatCode == 3 || e.bytes > 4) continue;  // read sample by sample
        for (unsigned channels : {2u, 4u, 16u}) {
            for (uint64_t frames : {1023u, 5000u}) {
                // The two extremes are 1023 frames at 512 points, with columns of one or two
                // frames, and 5000 frames at 8 points, with 625 frames in each.
                for (unsigned points : {8u, 512u}) {
                    const Samples s = MakeSamples(e, frames * channels, static_cast<unsigned>(frames + channels + points));
                    const ScannedFile file(FileOf(e, channels, s));
                    const std::string data = StreamText(file.stream.get()).substr(file.scan.dataOffset, frames * channels * e.bytes);
                    const twr::Envelope want = Expected(e, channels, s, points, false);
                    const std::string what = std::string(e.name) + ", " + std::to_string(channels) + " channels, " +
                                             std::to_string(frames) + " frames, " + std::to_string(points) + " points";
                    for (const auto& sizes : cuts) ExpectEqual(want, Fed(file.scan, data, points, sizes), what);
                }
            }
        }
    }
}

TEST(Envelope, CountsTheClippedRunsPastThoseItPlaces) {
    const Encoding e = kEncodings[1];
    std::vector<int64_t> ints;
    for (size_t run = 0; run < twr::kEnvelopeClippedRuns + 5; ++run) {
        // Run lengths cycle through 1, 2 and 3, and the zero after each keeps neighbours from
        // joining. Run 0 is frame 0 and the zero is frame 1, so run 1 starts at frame 2 with
        // length 2, as checked below.
        ints.insert(ints.end(), run % 3 + 1, 32767);
        ints.push_back(0);
    }
    const Samples s{ints, {}};
    const ScannedFile file(FileOf(e, 1, s));
    // Blocks of five bytes split every third 16-bit sample or so, which makes runs continue across
    // block borders.
    const twr::Envelope got = Fed(file.scan, PackContainers(ints, 2), 16, {5});
    ASSERT_EQ(got.channels.size(), 1u);
    EXPECT_EQ(got.channels[0].clippedRuns.size(), twr::kEnvelopeClippedRuns);
    EXPECT_EQ(got.channels[0].moreClippedRuns, 5u);
    EXPECT_EQ(got.channels[0].clippedRuns[1].start, 2u);
    EXPECT_EQ(got.channels[0].clippedRuns[1].length, 2u);
    ExpectEqual(Expected(e, 1, s, 16, false), got, "capped");
}

// Fed by the statistics pass, as a run measures: the samples in their
// containers (also those the report reads otherwise), the runs those the
// quality figures count.
TEST(Envelope, TheStatisticsPassFeedsItTheSamplesInTheirContainers) {
    TempDir dir;
    for (const Encoding& e : kEncodings) {
        const unsigned channels = 2;
        const Samples s = MakeSamples(e, 3000 * channels, 7);
        const std::string path = dir.Path(std::string(e.name) + ".wav");
        WriteFile(path, FileOf(e, channels, s));
        twr::WaveAnalysis analysis;
        twr::QualityRun quality;
        twr::EnvelopeRun run;
        // The run holds a pointer to the scan inside analysis, taken before the file has been
        // read, so analysis has to stay in place until the run is finished.
        run.scan = &analysis.scan;
        run.points = 64;
        const twr::BlockObserver observer = twr::EnvelopeObserver(run);
        twr::AnalyseWithQuality(path.c_str(), analysis, {}, nullptr, quality, &observer);
        ASSERT_TRUE(quality.measured) << e.name;
        const twr::Envelope got = twr::FinishEnvelopeRun(run);
        // No tolerance here, even for floats: the length is known, so the columns are not merged
        // and the sums are added in the plain loop's order.
        ExpectEqual(Expected(e, channels, s, 64, false), got, e.name);
        // Listed and unlisted runs together must equal the count of the quality figures, which
        // come from the same pass.
        for (unsigned c = 0; c < channels; ++c)
            EXPECT_EQ(got.channels[c].clippedRuns.size() + got.channels[c].moreClippedRuns,
                      quality.quality.channels[c].clippedRuns)
                << e.name << " channel " << c;
    }
}

// Each column takes the short-term loudness of the last step that ends within
// it or before it; columns before the first step have none.
TEST(Envelope, ShortTermLoudnessAtItsPoints) {
    const Encoding e = kEncodings[1];
    const Samples s = MakeSamples(e, 100, 1);
    const ScannedFile file(FileOf(e, 1, s));
    // Steps shorter than a column of 10 frames, equal to it, longer than it, and longer than the
    // whole file; the last adds no step at all, so every column must be without a figure.
    for (uint64_t stepFrames : {7u, 10u, 30u, 200u}) {
        twr::EnvelopeAccumulator acc;
        twr::StartEnvelope(acc, file.scan, 10);
        twr::LoudnessPoints points;
        // Only the column borders of the started accumulator matter to this test; no samples are
        // fed to it.
        points.envelope = &acc;
        // Each step's loudness is minus its end frame, so a result shows which step it came from.
        // The second step is NaN, to check that a step without a figure is kept as such and not
        // replaced by an earlier one.
        for (uint64_t end = stepFrames; end <= 100; end += stepFrames)
            twr::AddLoudnessStep(points, end, end == 2 * stepFrames ? NAN : -static_cast<double>(end));
        const std::vector<double> got = twr::FinishLoudnessPoints(points);
        ASSERT_EQ(got.size(), 10u);
        for (uint64_t k = 0; k < 10; ++k) {
            // With 30 frames a step, column 4 ends at frame 50 and takes the step ending at 30.
            // Column 5 ends at 60, the second step, and is NaN; column 0 ends at 10, before any
            // step.
            const uint64_t last = (10 * k + 10) / stepFrames * stepFrames;  // the last step's end within or before
            const double want = last == 0 || last == 2 * stepFrames ? NAN : -static_cast<double>(last);
            EXPECT_TRUE(Same(got[k], want)) << stepFrames << " frames a step, column " << k << ": " << got[k];
        }
    }
}

#if defined(TWR_CLI)
// The envelope as the JSON objects carry it, in the same read: in --json and
// --jsonl alike, only when asked for, never in the CSV.
TEST_F(Cli, EnvelopeIsAMemberOfTheJsonObjectsWhenAskedFor) {
    TempDir dir;
    const Encoding e = kEncodings[1];
    // 1001 frames do not divide evenly by 10 points: nine columns have 100 frames and the last has
    // 101.
    const Samples s = MakeSamples(e, 2 * 1001, 3);
    const std::string path = dir.Path("clipped.wav");
    WriteFile(path, FileOf(e, 2, s));
    const twr::Envelope want = Expected(e, 2, s, 10, false);
    const CliResult document = Shell(kCli + " --json --envelope 10 " + Quote(path));
    const CliResult lines = Shell(kCli + " --jsonl --envelope=10 " + Quote(path));
    ASSERT_EQ(document.status, 0) << document.err;
    ASSERT_EQ(lines.status, 0) << lines.err;
    // A --json document is an array with one object a file, whereas --jsonl prints the object
    // itself on a line.
    const nlohmann::json fromDocument = nlohmann::json::parse(document.out)[0]["envelope"];
    EXPECT_EQ(fromDocument, nlohmann::json::parse(lines.out)["envelope"]);
    // Read once from standard input, the same.
    const CliResult piped = Shell("(cat " + Quote(path) + " | " + kCli + " --jsonl --envelope 10 -)");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(nlohmann::json::parse(piped.out)["envelope"], fromDocument);
    EXPECT_EQ(fromDocument["points"], 10);
    EXPECT_EQ(fromDocument["frames"], 1001);
    ASSERT_EQ(fromDocument["channels"].size(), 2u);
    for (size_t c = 0; c < 2; ++c) {
        const nlohmann::json& got = fromDocument["channels"][c];
        const twr::ChannelEnvelope& w = want.channels[c];
        ASSERT_EQ(got["min"].size(), w.columns.size());
        for (size_t k = 0; k < w.columns.size(); ++k) {
            // Compared exactly, so the printed numbers must carry enough digits to read back as
            // the same doubles.
            EXPECT_EQ(got["min"][k].get<double>(), w.columns[k].minimum);
            EXPECT_EQ(got["max"][k].get<double>(), w.columns[k].maximum);
            EXPECT_EQ(got["rms"][k].get<double>(), w.columns[k].rms);
        }
        ASSERT_EQ(got["clippedRuns"].size(), w.clippedRuns.size());
        for (size_t r = 0; r < w.clippedRuns.size(); ++r)
            EXPECT_EQ(got["clippedRuns"][r], nlohmann::json::array({w.clippedRuns[r].start, w.clippedRuns[r].length}));
        EXPECT_EQ(got["moreClippedRuns"], w.moreClippedRuns);
    }
    // With --loudness, the short-term loudness at each column's end: none
    // before the first 3 s window, then that of a steady tone.
    Format f;
    f.sampleRate = 8000;
    std::vector<int64_t> tone;
    // Eight seconds of a sine at constant level, so that every full short-term window measures the
    // same as the whole.
    for (int i = 0; i < 8 * 8000; ++i) tone.push_back(static_cast<int64_t>(std::lround(16000 * std::sin(i * 0.3))));
    const std::string steady = dir.Path("steady.wav");
    WriteFile(steady, SimpleWav(f, tone));
    const CliResult loud = Shell(kCli + " --json --loudness --envelope 16 " + Quote(steady));
    ASSERT_EQ(loud.status, 0) << loud.err;
    const nlohmann::json record = nlohmann::json::parse(loud.out)[0];
    const nlohmann::json& shortTerm = record["envelope"]["shortTermLufs"];
    ASSERT_EQ(shortTerm.size(), 16u);
    for (size_t k = 0; k < 16; ++k) {
        // Sixteen columns over 8 s end every half second. Columns 0 to 4 end by 2.5 s and are
        // null; column 5 ends at exactly 3 s and already has a figure.
        if ((k + 1) * 8 / 16.0 < 3.0) EXPECT_TRUE(shortTerm[k].is_null()) << k;
        else EXPECT_NEAR(shortTerm[k].get<double>(), record["loudness"]["integratedLufs"].get<double>(), 0.05) << k;
    }
    // The first document was made without --loudness, so the member must be absent and not merely
    // null.
    EXPECT_FALSE(nlohmann::json::parse(document.out)[0]["envelope"].contains("shortTermLufs"));
    const CliResult without = Shell(kCli + " --json " + Quote(path));
    EXPECT_FALSE(nlohmann::json::parse(without.out)[0].contains("envelope"));
    // Each of these must end with status 2: the envelope with CSV output, together with -d, and
    // with a number of points too small or too large.
    for (const char* refused : {" --csv --envelope 10 ", " --envelope 10 -d . ", " --json --envelope 0 ", " --json --envelope 65537 "}) {
        const CliResult r = Shell(kCli + refused + Quote(path), dir.path);
        EXPECT_EQ(r.status, 2) << refused << r.err;
    }
}
#endif

}  // namespace
