// Loudness: the test signals of EBU Tech 3341 and Tech 3342 generated here,
// with the values and tolerances those documents give; the channel layouts;
// what is refused; and the true peak beside libebur128's own.
#include <gtest/gtest.h>

#if defined(TWR_HAVE_EBUR128)
#include <ebur128.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "checks.h"
#include "cli_shell.h"
#include "loudness.h"
#include "loudness_meter.h"
#include "sample_decoder.h"
#include "true_peak.h"
#include "wav_builder.h"

namespace {

using twr::cli::LoudnessFigures;
using wavtest::Cli;

// A stretch of a 1 kHz sine at one level per channel.
struct Segment {
    double seconds;
    std::vector<double> dbfs;  // one level per channel
};

// Interleaved samples of the segments, the sine's phase running on across them.
std::vector<double> Tones(const std::vector<Segment>& segments, uint32_t rate, double frequency = 1000.0) {
    std::vector<double> out;
    uint64_t n = 0;
    for (const auto& s : segments) {
        const auto frames = static_cast<uint64_t>(std::llround(s.seconds * rate));
        std::vector<double> gains;
        for (double db : s.dbfs) gains.push_back(std::pow(10.0, db / 20));
        for (uint64_t i = 0; i < frames; ++i, ++n) {
            const double v = std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / rate);
            for (double g : gains) out.push_back(g * v);
        }
    }
    return out;
}

std::vector<Segment> Stereo(const std::vector<std::pair<double, double>>& secondsAndDbfs) {
    std::vector<Segment> segments;
    for (auto [seconds, db] : secondsAndDbfs) segments.push_back({seconds, {db, db}});
    return segments;
}

twr::WaveScan ScanOf(uint16_t formatCode, unsigned channels, uint32_t rate, unsigned bits) {
    twr::WaveScan scan;
    scan.format = {formatCode, static_cast<uint16_t>(channels), rate, rate * channels * (bits / 8),
                   static_cast<uint16_t>(channels * (bits / 8)), static_cast<uint16_t>(bits)};
    scan.haveFormat = scan.haveData = true;
    return scan;
}

// The same data in an EXTENSIBLE format chunk of the given sub-format and mask.
twr::WaveScan ExtensibleScanOf(uint16_t subFormat, unsigned channels, uint32_t rate, unsigned bits, uint32_t mask) {
    twr::WaveScan scan = ScanOf(0xFFFE, channels, rate, bits);
    const std::string guid = wavtest::FormatCodeGuid(subFormat);
    std::copy(guid.begin(), guid.end(), scan.extension.subFormat);
    scan.extension.cbSize = 22;
    scan.extension.validBitsPerSample = static_cast<uint16_t>(bits);
    scan.extension.channelMask = mask;
    scan.haveExtension = true;
    return scan;
}

// The bytes of the samples as the format stores them, and each channel's sample peak.
std::string Pack(const twr::WaveScan& scan, const std::vector<double>& samples, std::vector<double>& samplePeaks) {
    const auto& f = scan.format;
    samplePeaks.assign(f.channels, 0.0);
    const unsigned width = f.bitsPerSample / 8;
    std::string bytes(samples.size() * width, '\0');
    for (size_t i = 0; i < samples.size(); ++i) {
        double stored = samples[i];
        uint64_t word = 0;
        const bool isFloat = twr::IsFloatData(scan);
        if (isFloat && f.bitsPerSample == 32) {
            const float v = static_cast<float>(stored);
            word = std::bit_cast<uint32_t>(v);
            stored = v;
        } else if (isFloat) {
            word = std::bit_cast<uint64_t>(stored);
        } else {
            // 8-bit samples are stored offset by 128, wider ones in two's complement.
            const double full = std::ldexp(1.0, f.bitsPerSample - 1);
            const double q = std::clamp(std::round(stored * full), -full, full - 1);
            word = static_cast<uint64_t>(static_cast<int64_t>(q) + (f.bitsPerSample == 8 ? 128 : 0));
            stored = q / full;
        }
        for (unsigned b = 0; b < width; ++b) bytes[i * width + b] = static_cast<char>(word >> (8 * b));
        // Samples that are not finite count as 0.
        if (std::isfinite(stored)) samplePeaks[i % f.channels] = std::max(samplePeaks[i % f.channels], std::fabs(stored));
    }
    return bytes;
}

// The scan of a file that holds these sample bytes whole.
twr::WaveScan Holding(twr::WaveScan scan, size_t bytes) {
    scan.dataOffset = 44;
    scan.dataSize = static_cast<uint32_t>(bytes);
    scan.fileSize = scan.dataOffset + bytes;
    return scan;
}

// Measures bytes handed over in blocks of `block` bytes, so frames are split.
LoudnessFigures Measure(const twr::WaveScan& format, const std::vector<double>& samples, size_t block = 4099) {
    std::vector<double> samplePeaks;
    const std::string bytes = Pack(format, samples, samplePeaks);
    const twr::WaveScan scan = Holding(format, bytes.size());
    auto meter = twr::cli::StartLoudness(scan);
    EXPECT_TRUE(meter) << twr::cli::LoudnessRefusal(scan);
    if (!meter) return {};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t at = 0; at < bytes.size(); at += block)
        twr::cli::AddLoudnessBytes(*meter, data + at, std::min(block, bytes.size() - at));
    LoudnessFigures figures = twr::cli::FinishLoudness(*meter);
    // The sample peaks are those of the stored samples, to float precision
    // where a float holds them.
    for (size_t c = 0; c < samplePeaks.size(); ++c) {
        const float inFloat = static_cast<float>(samplePeaks[c]);
        EXPECT_EQ(figures.samplePeak[c], std::isfinite(inFloat) ? inFloat : samplePeaks[c]) << "channel " << c + 1;
    }
    return figures;
}

double Db(double v) { return 20 * std::log10(v); }

// EBU Tech 3341, minimum requirements, cases 1 to 6: integrated loudness
// -23.0 (case 2: -33.0) +/- 0.1 LUFS; cases 1 and 2 also momentary and
// short-term. Case 6 is five channels, L R C Ls Rs.
struct IntegratedCase {
    const char* name;
    std::vector<Segment> segments;
    double expected;
    bool windowsToo;
};

TEST(Tech3341, IntegratedLoudnessOfCases1To6) {
    const std::vector<IntegratedCase> cases = {
        {"case 1", Stereo({{20, -23}}), -23.0, true},
        {"case 2", Stereo({{20, -33}}), -33.0, true},
        {"case 3", Stereo({{10, -36}, {60, -23}, {10, -36}}), -23.0, false},
        {"case 4", Stereo({{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}), -23.0, false},
        {"case 5", Stereo({{20, -26}, {20.1, -20}, {20, -26}}), -23.0, false},
        {"case 6", {{20, {-28, -28, -24, -30, -30}}}, -23.0, false},
    };
    for (const auto& c : cases) {
        const unsigned channels = static_cast<unsigned>(c.segments[0].dbfs.size());
        const LoudnessFigures f = Measure(ScanOf(1, channels, 48000, 24), Tones(c.segments, 48000));
        ASSERT_TRUE(f.integrated) << c.name;
        EXPECT_NEAR(*f.integrated, c.expected, 0.1) << c.name;
        if (c.windowsToo) {
            ASSERT_TRUE(f.momentaryMax && f.shortTermMax) << c.name;
            EXPECT_NEAR(*f.momentaryMax, c.expected, 0.1) << c.name;
            EXPECT_NEAR(*f.shortTermMax, c.expected, 0.1) << c.name;
        }
    }
}

// Tech 3341 cases 9 and 12: bursts whose period is the window's length, so
// every full window holds the same energy: -23.0 +/- 0.1 LUFS.
TEST(Tech3341, LargestShortTermAndMomentaryLoudnessOfCases9And12) {
    std::vector<std::pair<double, double>> shortTerm, momentary;
    for (int i = 0; i < 20; ++i) shortTerm.insert(shortTerm.end(), {{1.34, -20}, {1.66, -30}});
    for (int i = 0; i < 50; ++i) momentary.insert(momentary.end(), {{0.18, -20}, {0.22, -30}});
    const LoudnessFigures s = Measure(ScanOf(1, 2, 48000, 16), Tones(Stereo(shortTerm), 48000));
    ASSERT_TRUE(s.shortTermMax);
    EXPECT_NEAR(*s.shortTermMax, -23.0, 0.1);
    const LoudnessFigures m = Measure(ScanOf(1, 2, 48000, 16), Tones(Stereo(momentary), 48000));
    ASSERT_TRUE(m.momentaryMax);
    EXPECT_NEAR(*m.momentaryMax, -23.0, 0.1);
}

// EBU Tech 3342, cases 1 to 4: loudness range +/- 1 LU.
TEST(Tech3342, LoudnessRangeOfCases1To4) {
    const std::vector<std::pair<std::vector<std::pair<double, double>>, double>> cases = {
        {{{20, -20}, {20, -30}}, 10.0},
        {{{20, -20}, {20, -15}}, 5.0},
        {{{20, -40}, {20, -20}}, 20.0},
        {{{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 15.0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const LoudnessFigures f = Measure(ScanOf(1, 2, 48000, 16), Tones(Stereo(cases[i].first), 48000));
        ASSERT_TRUE(f.range) << "case " << i + 1;
        EXPECT_NEAR(*f.range, cases[i].second, 1.0) << "case " << i + 1;
    }
}

// Case 1 at other rates, including those whose 100 ms are not a whole number
// of milliseconds' worth of frames (the windows are then asked for one by one).
TEST(Loudness, MeasuresAtAnySampleRate) {
    for (uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u, 88200u, 96000u, 192000u, 768000u}) {
        const LoudnessFigures f = Measure(ScanOf(1, 2, rate, 16), Tones(Stereo({{5, -23}}), rate));
        ASSERT_TRUE(f.integrated && f.momentaryMax && f.shortTermMax) << rate;
        EXPECT_NEAR(*f.integrated, -23.0, 0.1) << rate;
        EXPECT_NEAR(*f.momentaryMax, -23.0, 0.1) << rate;
        EXPECT_NEAR(*f.shortTermMax, -23.0, 0.1) << rate;
        EXPECT_EQ(f.oversampling, twr::cli::TruePeakFactor(rate)) << rate;
    }
}

TEST(Loudness, EveryEncodingGivesTheSameLoudness) {
    const auto samples = Tones(Stereo({{4, -20}}), 48000);
    const std::vector<std::pair<uint16_t, unsigned>> encodings = {{1, 8}, {1, 16}, {1, 24}, {1, 32}, {3, 32}, {3, 64}};
    for (auto [code, bits] : encodings) {
        const LoudnessFigures f = Measure(ScanOf(code, 2, 48000, bits), samples);
        ASSERT_TRUE(f.integrated) << code << "/" << bits;
        EXPECT_NEAR(*f.integrated, -20.0, bits == 8 ? 0.1 : 0.01) << code << "/" << bits;
    }
}

TEST(Loudness, ExtensibleDataIsMeasuredWithItsChannelMask) {
    // Tech 3341 case 6 with its surrounds placed by the mask as side channels,
    // and an LFE between that does not count.
    const std::vector<Segment> sixChannels = {{20, {-28, -28, -24, -10, -30, -30}}};
    const auto pcm = ExtensibleScanOf(1, 6, 48000, 24, 0x60F);
    const LoudnessFigures f = Measure(pcm, Tones(sixChannels, 48000));
    ASSERT_TRUE(f.integrated);
    EXPECT_NEAR(*f.integrated, -23.0, 0.1);
    ASSERT_EQ(f.layout.size(), 6u);
    EXPECT_STREQ(f.layout[3].position, "LFE");
    EXPECT_STREQ(f.layout[4].position, "Ls");
    const LoudnessFigures floats = Measure(ExtensibleScanOf(3, 6, 48000, 32, 0x60F), Tones(sixChannels, 48000));
    ASSERT_TRUE(floats.integrated);
    EXPECT_NEAR(*floats.integrated, *f.integrated, 0.01);
}

TEST(Loudness, AMonoChannelCountsOnceAndTheLfeNotAtAll) {
    // One channel at -23 dBFS has half the energy of two: -26 LUFS, no dual-mono gain.
    const LoudnessFigures mono = Measure(ScanOf(1, 1, 48000, 16), Tones({{5, {-23}}}, 48000));
    ASSERT_TRUE(mono.integrated);
    EXPECT_NEAR(*mono.integrated, -26.0, 0.1);
    // 5.1 with a tone in the LFE channel only: nothing is measured.
    const LoudnessFigures lfe = Measure(ScanOf(1, 6, 48000, 16), Tones({{5, {-200, -200, -200, -10, -200, -200}}}, 48000));
    EXPECT_FALSE(lfe.integrated);
    EXPECT_FALSE(lfe.momentaryMax);
    EXPECT_GT(lfe.truePeak[3], 0.3);  // its peak is measured all the same
}

TEST(Loudness, SilenceAndShortFilesGiveNullsNeverInfinities) {
    const LoudnessFigures silence = Measure(ScanOf(1, 2, 48000, 16), std::vector<double>(2 * 48000 * 5, 0.0));
    EXPECT_FALSE(silence.integrated);
    EXPECT_FALSE(silence.range);
    EXPECT_FALSE(silence.momentaryMax);
    EXPECT_FALSE(silence.shortTermMax);
    EXPECT_EQ(silence.truePeak, std::vector<double>(2, 0.0));
    // Windows count only where they lie wholly within the file. 2.95 s: no
    // 3-second window, for the range or the short-term loudness.
    const LoudnessFigures brief = Measure(ScanOf(1, 2, 48000, 16), Tones(Stereo({{2.95, -23}}), 48000));
    EXPECT_TRUE(brief.integrated && brief.momentaryMax);
    EXPECT_FALSE(brief.range);
    EXPECT_FALSE(brief.shortTermMax);
    const LoudnessFigures three = Measure(ScanOf(1, 2, 48000, 16), Tones(Stereo({{3, -23}}), 48000));
    EXPECT_TRUE(three.shortTermMax);
    // 0.35 s: not one 400 ms window.
    const LoudnessFigures blip = Measure(ScanOf(1, 2, 48000, 16), Tones(Stereo({{0.35, -23}}), 48000));
    EXPECT_FALSE(blip.integrated);
    EXPECT_FALSE(blip.momentaryMax);
    EXPECT_GT(blip.truePeak[0], 0.0);
}

void ExpectSameFigures(const LoudnessFigures& f, const LoudnessFigures& g, const std::string& what) {
    EXPECT_EQ(f.integrated, g.integrated) << what;
    EXPECT_EQ(f.range, g.range) << what;
    EXPECT_EQ(f.momentaryMax, g.momentaryMax) << what;
    EXPECT_EQ(f.shortTermMax, g.shortTermMax) << what;
    EXPECT_EQ(f.samplePeak, g.samplePeak) << what;
    EXPECT_EQ(f.truePeak, g.truePeak) << what;
    EXPECT_EQ(f.nonFiniteSamples, g.nonFiniteSamples) << what;
}

TEST(Loudness, BlocksCutAnywhereGiveTheSameFigures) {
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 0.1);
    std::vector<double> samples(2 * 48000 * 4);
    for (double& v : samples) v = noise(rng);
    const auto scan = ScanOf(1, 2, 48000, 24);
    const LoudnessFigures whole = Measure(scan, samples, 1u << 30);
    for (size_t block : {1u, 5u, 6u, 4096u}) {
        ExpectSameFigures(Measure(scan, samples, block), whole, "blocks of " + std::to_string(block));
    }
}

TEST(Loudness, FloatSamplesThatAreNotNumbersCountAsSilence) {
    auto samples = Tones(Stereo({{3, -20}}), 48000);
    const LoudnessFigures clean = Measure(ScanOf(3, 2, 48000, 32), samples);
    samples[1000] = std::nan("");
    samples[2001] = INFINITY;
    const LoudnessFigures dirty = Measure(ScanOf(3, 2, 48000, 32), samples);
    EXPECT_EQ(dirty.nonFiniteSamples, 2u);
    ASSERT_TRUE(clean.integrated && dirty.integrated);
    EXPECT_NEAR(*dirty.integrated, *clean.integrated, 0.01);
    EXPECT_TRUE(std::isfinite(dirty.truePeak[0]) && std::isfinite(dirty.truePeak[1]));
}

// Noise of a level that swells and falls, with a gap of near-silence, so
// that the gates, the windows and the range all have something to do.
std::vector<double> SwellingNoise(unsigned channels, uint32_t rate, double seconds, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<double> out;
    out.reserve(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double db = t > 0.4 * seconds && t < 0.5 * seconds ? -75.0 : -30.0 + 12.0 * std::sin(t / 1.7);
        for (unsigned c = 0; c < channels; ++c)
            out.push_back(std::clamp(noise(rng) * std::pow(10.0, (db - 2.0 * c) / 20.0), -1.0, 1.0));
    }
    return out;
}

// The figures of bytes handed over in blocks of `block` bytes through the
// pass's observer and the wrapper of its source, every block lent in place
// from a copy of the data that, as a source may, spoils what lies more than
// kViewLastsBytes behind the block it lends next.
std::optional<LoudnessFigures> MeasureLent(const twr::WaveScan& scan, std::string bytes, size_t block) {
    twr::cli::LoudnessRun run;
    run.scan = &scan;
    const twr::BlockObserver observer = twr::cli::LoudnessObserver(run);
    const twr::SourceWrapper wrapper = twr::cli::LoudnessWrapper(run, nullptr);
    const twr::InputFile none;
    const twr::ByteSource nothing{nullptr, [](void*, uint64_t, unsigned char*, size_t) { return size_t{0}; }};
    wrapper.begin(wrapper.context, none, nothing, scan.dataOffset, bytes.size(), scan.format.bitsPerSample / 8);
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    size_t spoiled = 0;
    for (size_t at = 0; at < bytes.size(); at += block) {
        for (; spoiled + twr::kViewLastsBytes < at; ++spoiled) data[spoiled] ^= 0x5A;
        observer.lasting(observer.context, data + at, std::min(block, bytes.size() - at));
    }
    wrapper.end(wrapper.context);
    // Spoiled whole once the source has ended, the bytes lent last first.
    for (size_t i = bytes.size(); i-- > spoiled;) data[i] ^= 0x5A;
    return twr::cli::FinishLoudnessRun(run);
}

// Lent blocks are copied into the meter's batches beside the reading thread,
// which goes on reading meanwhile: each is copied before its source stops
// keeping it, and all before the source ends, whatever the frames' size and
// the blocks' (the pass lends tiles of some MiB; a frame is cut between
// blocks). On a machine of fewer than 5 processors the reading thread
// copies them itself.
TEST(Loudness, LentBlocksGiveTheFiguresOfCopiedOnes) {
    struct Case {
        twr::WaveScan format;
        double seconds;
        std::vector<size_t> blocks;
    };
    const Case cases[] = {
        {ScanOf(1, 2, 48000, 16), 40.0, {131072, 2064384, 4099}},
        {ScanOf(1, 6, 48000, 24), 20.0, {2064384, 1 << 20, 99999}},
        {ScanOf(3, 2, 44100, 32), 20.0, {2064384}},
    };
    for (const Case& c : cases) {
        const unsigned channels = c.format.format.channels;
        std::vector<double> samplePeaks;
        const std::string bytes = Pack(c.format, SwellingNoise(channels, c.format.format.sampleRate, c.seconds, 5),
                                       samplePeaks);
        const twr::WaveScan scan = Holding(c.format, bytes.size());
        auto meter = twr::cli::StartLoudness(scan);
        ASSERT_TRUE(meter);
        twr::cli::AddLoudnessBytes(*meter, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        const LoudnessFigures copied = twr::cli::FinishLoudness(*meter);
        ASSERT_TRUE(copied.integrated);
        for (size_t block : c.blocks) {
            const std::string what = std::to_string(channels) + " channels of " +
                                     std::to_string(c.format.format.bitsPerSample) + " bits, blocks of " +
                                     std::to_string(block);
            const std::optional<LoudnessFigures> lent = MeasureLent(scan, bytes, block);
            ASSERT_TRUE(lent) << what;
            ExpectSameFigures(*lent, copied, what);
        }
    }
}

// A long file's integers are decoded once for the K-weighting and the true
// peak together; a short one's twice, by each pass's own tasks. Both give
// the same bits: here the scan declares the one file long or as it is. The
// largest peak lies between samples on either side of 4 s (where stretches
// of whole seconds meet), rising to its end, so that its history counts.
TEST(Loudness, DecodingOnceForBothPassesGivesTheSameFigures) {
    for (const twr::WaveScan& format :
         {ScanOf(1, 2, 48000, 16), ScanOf(1, 6, 48000, 24), ScanOf(1, 2, 96000, 32), ScanOf(1, 1, 44100, 8),
          ScanOf(1, 3, 200000, 16)}) {
        const unsigned channels = format.format.channels;
        std::vector<double> samples = SwellingNoise(channels, format.format.sampleRate, 9.3, 7);
        const size_t at = 4 * size_t{format.format.sampleRate};
        for (size_t i = 0; i < 16; ++i)
            for (unsigned c = 0; c < channels; ++c)
                samples[(at - 12 + i) * channels + c] =
                    (0.3 + 0.04 * static_cast<double>(i)) * std::sin(std::numbers::pi * (0.5 * static_cast<double>(i) + 0.25));
        std::vector<double> samplePeaks;
        const std::string bytes = Pack(format, samples, samplePeaks);
        const twr::WaveScan as = Holding(format, bytes.size());
        twr::WaveScan declared = as;
        declared.dataSize = 0xFFFFFFF0u / format.format.blockAlign * format.format.blockAlign;
        declared.fileSize = declared.dataOffset + declared.dataSize;
        LoudnessFigures figures[2];
        for (int i = 0; i < 2; ++i) {
            auto meter = twr::cli::StartLoudness(i == 0 ? as : declared);
            ASSERT_TRUE(meter);
            const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
            for (size_t at = 0; at < bytes.size(); at += 1000003)
                twr::cli::AddLoudnessBytes(*meter, data + at, std::min<size_t>(1000003, bytes.size() - at));
            figures[i] = twr::cli::FinishLoudness(*meter);
        }
        const std::string what = std::to_string(format.format.channels) + " channels of " +
                                 std::to_string(format.format.bitsPerSample) + " bits at " +
                                 std::to_string(format.format.sampleRate) + " Hz";
        ASSERT_TRUE(figures[0].integrated) << what;
        ExpectSameFigures(figures[1], figures[0], what);
        for (size_t c = 0; c < samplePeaks.size(); ++c)
            EXPECT_EQ(figures[1].samplePeak[c], static_cast<float>(samplePeaks[c])) << what << ", channel " << c + 1;
    }
}

#if defined(TWR_HAVE_EBUR128)

// The true peak beside libebur128's, whose interpolator is another filter
// (a 49-tap windowed sinc), on signals whose peaks lie between samples.
TEST(Loudness, TruePeakAgreesWithLibebur128) {
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 0.15);
    for (uint32_t rate : {44100u, 48000u, 96000u}) {
        std::vector<double> samples;
        for (int i = 0; i < rate * 3; ++i) {
            const double t = static_cast<double>(i) / rate;
            samples.push_back(0.5 * std::sin(2 * std::numbers::pi * 9871.0 * t + 0.3) +
                              0.3 * std::sin(2 * std::numbers::pi * 15011.0 * t));
            samples.push_back(std::clamp(noise(rng), -0.99, 0.99));
        }
        const auto scan = ScanOf(3, 2, rate, 32);
        const LoudnessFigures ours = Measure(scan, samples);
        std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> st(
            ebur128_init(2, rate, EBUR128_MODE_TRUE_PEAK), [](ebur128_state* s) { ebur128_destroy(&s); });
        std::vector<float> floats(samples.begin(), samples.end());
        ebur128_add_frames_float(st.get(), floats.data(), floats.size() / 2);
        for (unsigned c = 0; c < 2; ++c) {
            double theirs = 0.0;
            ebur128_true_peak(st.get(), c, &theirs);
            EXPECT_NEAR(Db(ours.truePeak[c]), Db(theirs), 0.2) << rate << " Hz, channel " << c + 1;
        }
    }
}

// libebur128 itself on the same samples, each channel given by its
// direction, so that its own weights apply (1.41 at ear height from 60 to
// 110 degrees, 1.0 elsewhere): the integrated loudness and the largest
// momentary loudness.
std::pair<double, double> ReferenceLoudness(const std::vector<double>& samples, unsigned channels, uint32_t rate,
                                            const std::vector<int>& directions) {
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> st(
        ebur128_init(channels, rate, EBUR128_MODE_I), [](ebur128_state* s) { ebur128_destroy(&s); });
    for (unsigned c = 0; c < channels; ++c) ebur128_set_channel(st.get(), c, directions[c]);
    const size_t frames = samples.size() / channels, step = rate / 10;
    double momentary = -HUGE_VAL;
    for (size_t at = 0; at < frames; at += step) {
        ebur128_add_frames_double(st.get(), samples.data() + at * channels, std::min(step, frames - at));
        double m = -HUGE_VAL;
        if (at + step >= rate * 4 / 10 && ebur128_loudness_momentary(st.get(), &m) == EBUR128_SUCCESS)
            momentary = std::max(momentary, m);
    }
    double integrated = 0;
    ebur128_loudness_global(st.get(), &integrated);
    return {integrated, momentary};
}

// 7.1.4 and 22.2, each channel at a level of its own, the louder ones where a
// weight of 1.41 or 1 matters; as float samples, so that both meters are
// given the same values.
TEST(Loudness, ManyChannelLayoutsAgreeWithLibebur128ByDirection) {
    struct Case {
        const char* name;
        unsigned channels;
        uint32_t mask;
        std::vector<double> dbfs;
        std::vector<int> directions;
    };
    const std::vector<int> d714 = {EBUR128_Mp030, EBUR128_Mm030, EBUR128_Mp000, EBUR128_UNUSED,
                                   EBUR128_Mp135, EBUR128_Mm135, EBUR128_Mp090, EBUR128_Mm090,
                                   EBUR128_Up045, EBUR128_Um045, EBUR128_Up135, EBUR128_Um135};
    const std::vector<double> l714 = {-30, -31, -32, -10, -18, -19, -20, -21, -22, -23, -24, -25};
    // 22.2: libebur128 names no speaker overhead (TpC): any direction of weight 1 serves.
    const std::vector<int> d222 = {EBUR128_Mp060, EBUR128_Mm060, EBUR128_Mp000, EBUR128_UNUSED, EBUR128_Mp135,
                                   EBUR128_Mm135, EBUR128_Mp030, EBUR128_Mm030, EBUR128_Mp180, EBUR128_UNUSED,
                                   EBUR128_Mp090, EBUR128_Mm090, EBUR128_Up045, EBUR128_Um045, EBUR128_Up000,
                                   EBUR128_Up000, EBUR128_Up135, EBUR128_Um135, EBUR128_Up090, EBUR128_Um090,
                                   EBUR128_Up180, EBUR128_Bp000, EBUR128_Bp045, EBUR128_Bm045};
    std::vector<double> l222;
    // Loud: the LFEs, which count not at all, the front and side pairs of
    // 1.41 and the back pair of 1.0; the others quieter, each its own level.
    for (unsigned c = 0; c < 24; ++c)
        l222.push_back(c == 3 || c == 9 ? -8.0 : c < 2 || c == 4 || c == 5 || c == 10 || c == 11 ? -20.0 - c / 4.0 : -40.0 + c / 2.0);
    const std::vector<Case> cases = {
        {"7.1.4 by count", 12, 0, l714, d714},
        {"7.1.4 by mask", 12, 0x2D63F, l714, d714},
        {"22.2 by count", 24, 0, l222, d222},
    };
    for (const Case& c : cases) {
        const auto samples = Tones({{5, c.dbfs}}, 48000);
        const auto scan = c.mask ? ExtensibleScanOf(3, c.channels, 48000, 32, c.mask) : ScanOf(3, c.channels, 48000, 32);
        const LoudnessFigures f = Measure(scan, samples);
        std::vector<double> stored(samples.size());
        for (size_t i = 0; i < samples.size(); ++i) stored[i] = static_cast<float>(samples[i]);
        const auto [integrated, momentary] = ReferenceLoudness(stored, c.channels, 48000, c.directions);
        ASSERT_TRUE(f.integrated && f.momentaryMax) << c.name;
        EXPECT_NEAR(*f.integrated, integrated, 0.01) << c.name;
        EXPECT_NEAR(*f.momentaryMax, momentary, 0.01) << c.name;
        // Every channel's peak, the LFE's too.
        ASSERT_EQ(f.truePeak.size(), c.channels) << c.name;
        for (unsigned ch = 0; ch < c.channels; ++ch)
            EXPECT_NEAR(Db(f.samplePeak[ch]), c.dbfs[ch], 0.01) << c.name << ", channel " << ch + 1;
    }
}


// libebur128 on the stored samples, asked at every 100 ms step (its steps, of
// (rate + 5) / 10 frames) for the momentary and short-term loudness: the
// largest of each over the windows that lie wholly within the data, and the
// range of the short-term ones by the plain loop of EBU Tech 3342 (the
// windows above -70 LUFS, then above 20 LU below their mean energy; the
// 10th and 95th percentiles), and the integrated loudness.
struct Reference {
    double integrated = -HUGE_VAL, momentary = -HUGE_VAL, shortTerm = -HUGE_VAL;
    std::optional<double> range;
};

Reference ReferenceMeter(const std::vector<double>& samples, unsigned channels, uint32_t rate,
                         const std::vector<twr::cli::LoudnessChannel>& layout) {
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> st(
        ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_S), [](ebur128_state* s) { ebur128_destroy(&s); });
    for (unsigned c = 0; c < channels; ++c)
        ebur128_set_channel(st.get(), c,
                            layout[c].weight == 0.0    ? EBUR128_UNUSED
                            : layout[c].weight == 1.41 ? EBUR128_LEFT_SURROUND
                                                       : EBUR128_CENTER);
    const size_t frames = samples.size() / channels, step = (rate + 5) / 10;
    const size_t momentaryFrames = size_t{rate} * 400 / 1000, shortTermFrames = size_t{rate} * 3000 / 1000;
    Reference r;
    std::vector<double> energies;
    for (size_t at = 0; at + step <= frames; at += step) {
        ebur128_add_frames_double(st.get(), samples.data() + at * channels, step);
        double m = -HUGE_VAL;
        if (at + step >= momentaryFrames && ebur128_loudness_momentary(st.get(), &m) == EBUR128_SUCCESS)
            r.momentary = std::max(r.momentary, m);
        if (at + step >= shortTermFrames && ebur128_loudness_shortterm(st.get(), &m) == EBUR128_SUCCESS) {
            r.shortTerm = std::max(r.shortTerm, m);
            if (m >= -70.0) energies.push_back(std::pow(10.0, (m + 0.691) / 10.0));
        }
    }
    const size_t whole = frames / step * step;
    ebur128_add_frames_double(st.get(), samples.data() + whole * channels, frames - whole);
    ebur128_loudness_global(st.get(), &r.integrated);
    if (!energies.empty()) {
        double sum = 0.0;
        for (double e : energies) sum += e;
        const double gate = sum / static_cast<double>(energies.size()) / 100.0;
        std::vector<double> kept;
        for (double e : energies)
            if (e >= gate) kept.push_back(e);
        std::sort(kept.begin(), kept.end());
        const auto at = [&](double p) {
            return 10.0 * std::log10(kept[static_cast<size_t>(static_cast<double>(kept.size() - 1) * p + 0.5)]);
        };
        r.range = at(0.95) - at(0.10);
    }
    return r;
}

// Our meter beside libebur128 on every figure libebur128 gives, at rates
// whose steps are whole milliseconds and some whose are not, from one
// channel to 24 (with an LFE and surrounds), every encoding; the data
// spans several of the meter's stretches, so their joins are read too, and
// some of it is offset from 0, which a filter started from rest at a join
// would read as a loud step.
TEST(Loudness, AgreesWithTheReferenceMeterWithinAThousandthOfALu) {
    struct Case {
        uint16_t code;
        unsigned channels, bits;
        uint32_t rate;
        double seconds, offset = 0.0;
    };
    const Case cases[] = {
        {1, 2, 16, 48000, 14},      {1, 2, 24, 44100, 12}, {1, 1, 16, 11025, 12},      {1, 6, 24, 48000, 10},
        {3, 5, 32, 96000, 9},       {1, 2, 32, 44101, 10}, {3, 2, 64, 8000, 12},       {1, 24, 16, 48000, 9},
        {1, 2, 8, 22050, 12},       {3, 3, 32, 192000, 8}, {1, 2, 16, 3364, 20},       {1, 2, 16, 48000, 17, 0.5},
        {3, 1, 32, 44100, 13, -0.3},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.channels) + " channels of " + std::to_string(c.bits) + " bits at " +
                                 std::to_string(c.rate) + " Hz";
        const twr::WaveScan format = ScanOf(c.code, c.channels, c.rate, c.bits);
        std::vector<double> samples = SwellingNoise(c.channels, c.rate, c.seconds, c.rate + c.channels);
        for (double& v : samples) v = std::clamp(v + c.offset, -1.0, 1.0);
        // The reference is given the samples as they are stored.
        std::vector<double> peaks;
        const std::string bytes = Pack(format, samples, peaks);
        std::vector<double> stored(samples.size());
        const unsigned width = c.bits / 8;
        const twr::SampleContainer container = twr::SampleContainerOf(format);
        for (size_t i = 0; i < stored.size(); ++i)
            stored[i] = twr::NormalisedSample(reinterpret_cast<const unsigned char*>(bytes.data()) + i * width, container);
        const LoudnessFigures f = Measure(format, samples);
        const Reference r = ReferenceMeter(stored, c.channels, c.rate, f.layout);
        ASSERT_TRUE(f.integrated && f.momentaryMax && f.shortTermMax && f.range && r.range) << name;
        EXPECT_NEAR(*f.integrated, r.integrated, 0.001) << name;
        EXPECT_NEAR(*f.momentaryMax, r.momentary, 0.001) << name;
        EXPECT_NEAR(*f.shortTermMax, r.shortTerm, 0.001) << name;
        EXPECT_NEAR(*f.range, *r.range, 0.001) << name;
    }
}

#else

TEST(Loudness, AgreesWithTheReferenceMeter) { GTEST_SKIP() << "built without libebur128, the reference meter"; }

#endif


// The K-weighted meter alone: each build of its filter, handed the data in
// runs of any length and with any number of threads, gives the bits of the
// portable build in one run on the caller's thread.
class KWeightingBuild : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        for (const twr::KWeightingKernels* k : twr::AvailableKWeightingKernels())
            if (std::string(k->name) == GetParam()) kernels = k;
        if (!kernels) GTEST_SKIP() << GetParam() << " is not built for this processor or it does not run it";
    }
    const twr::KWeightingKernels* kernels = nullptr;
};

// A team that runs its tasks on threads of its own, the last first.
void RunBackwards(void*, size_t count, void (*task)(void*, size_t), void* argument) {
    std::vector<std::thread> threads;
    for (size_t i = count; i-- > 0;) threads.emplace_back(task, argument, i);
    for (auto& t : threads) t.join();
}

struct Heard {
    std::vector<std::pair<double, double>> steps;  // end in seconds, LUFS
    static void Step(void* context, double end, double lufs) {
        static_cast<Heard*>(context)->steps.emplace_back(end, lufs);
    }
};

twr::KWeightedFigures MeterFigures(const std::vector<int32_t>& samples, const std::vector<double>& weights, uint32_t rate,
                                   const twr::KWeightingKernels& kernels, const twr::TaskTeam* team,
                                   const std::vector<size_t>& runs, Heard* heard = nullptr) {
    const auto meter = twr::StartKWeighted(rate, weights, team, &kernels);
    if (heard) twr::SetShortTermListener(*meter, {heard, Heard::Step});
    const size_t frames = samples.size() / weights.size();
    for (size_t at = 0, i = 0; at < frames; ++i) {
        const size_t count = std::min(runs[i % runs.size()], frames - at);
        twr::AddKWeighted(*meter, samples.data() + at * weights.size(), count);
        at += count;
    }
    return twr::FinishKWeighted(*meter);
}

TEST_P(KWeightingBuild, EveryBuildRunAndThreadCountGivesTheSameBits) {
    const twr::TaskTeam threads{nullptr, RunBackwards, 4};
    for (const std::vector<double>& weights : {std::vector<double>{1.0, 1.0},
                                               std::vector<double>{1.0, 1.0, 1.0, 0.0, 1.41, 1.41, 1.0},
                                               std::vector<double>(24, 1.0)}) {
        const unsigned channels = static_cast<unsigned>(weights.size());
        std::vector<int32_t> samples;
        for (double v : SwellingNoise(channels, 48000, 17.3, channels))
            samples.push_back(static_cast<int32_t>(std::lround(v * 0x1p30)));
        const twr::KWeightedFigures one =
            MeterFigures(samples, weights, 48000, twr::PortableKWeightingKernels(), nullptr, {SIZE_MAX});
        ASSERT_TRUE(one.gated && !one.shortTerms.empty()) << channels;
        const std::vector<std::vector<size_t>> cuts = {{SIZE_MAX}, {4801, 1, 100000}, {192000}, {48001, 3}};
        for (const auto& runs : cuts)
            for (const twr::TaskTeam* team : {static_cast<const twr::TaskTeam*>(nullptr), &threads}) {
                const twr::KWeightedFigures f = MeterFigures(samples, weights, 48000, *kernels, team, runs);
                const std::string what = std::to_string(channels) + " channels, runs of " + std::to_string(runs[0]) +
                                         (team ? ", on threads" : ", on one thread");
                EXPECT_EQ(f.integrated, one.integrated) << what;
                EXPECT_EQ(f.momentaryMax, one.momentaryMax) << what;
                EXPECT_EQ(f.shortTermMax, one.shortTermMax) << what;
                EXPECT_EQ(f.shortTerms, one.shortTerms) << what;
            }
    }
}

// Tasks handed in beside the stretches run once each, in the stretches'
// round of the team (one round a run, none for a short run that is one
// stretch and one task), and change no bit of the figures.
struct Rounds {
    size_t rounds = 0, tasks = 0;
    static void Run(void* context, size_t count, void (*task)(void*, size_t), void* argument) {
        auto& r = *static_cast<Rounds*>(context);
        ++r.rounds;
        r.tasks += count;
        RunBackwards(nullptr, count, task, argument);
    }
};

struct Samples32 {
    const int32_t* samples;
    unsigned channels;
    static void Decode(const void* context, size_t first, size_t count, double* out, unsigned stride) {
        const auto& in = *static_cast<const Samples32*>(context);
        for (size_t i = 0; i < count; ++i)
            for (unsigned c = 0; c < in.channels; ++c)
                out[i * stride + c] = in.samples[(first + i) * in.channels + c] * 0x1p-31;
    }
};

TEST(Loudness, TasksBesideTheStretchesRunOnceInTheirRound) {
    const std::vector<double> weights{1.0, 1.0};
    for (const auto& [seconds, besideCount, rounds] :
         {std::tuple{17.3, size_t{5}, size_t{1}}, std::tuple{2.5, size_t{1}, size_t{0}}, std::tuple{2.5, size_t{3}, size_t{1}}}) {
        std::vector<int32_t> samples;
        for (double v : SwellingNoise(2, 48000, seconds, 2)) samples.push_back(static_cast<int32_t>(std::lround(v * 0x1p30)));
        const twr::KWeightedFigures alone =
            MeterFigures(samples, weights, 48000, twr::PortableKWeightingKernels(), nullptr, {SIZE_MAX});
        Rounds counted;
        const twr::TaskTeam team{&counted, Rounds::Run, 4};
        const auto meter = twr::StartKWeighted(48000, weights, &team);
        std::vector<std::atomic<int>> ran(besideCount);
        const auto mark = [](void* argument, size_t index) {
            (*static_cast<std::vector<std::atomic<int>>*>(argument))[index] += 1;
        };
        const Samples32 in{samples.data(), 2};
        twr::AddKWeighted(*meter, twr::FrameSource{&in, Samples32::Decode}, samples.size() / 2,
                          twr::BesideTasks{besideCount, mark, &ran});
        const twr::KWeightedFigures f = twr::FinishKWeighted(*meter);
        const std::string what = std::to_string(seconds) + " s, " + std::to_string(besideCount) + " beside";
        for (size_t i = 0; i < besideCount; ++i) EXPECT_EQ(ran[i].load(), 1) << what << ", task " << i;
        EXPECT_EQ(counted.rounds, rounds) << what;
        if (rounds > 0) EXPECT_GT(counted.tasks, besideCount) << what;
        EXPECT_EQ(f.integrated, alone.integrated) << what;
        EXPECT_EQ(f.shortTerms, alone.shortTerms) << what;
        EXPECT_EQ(f.momentaryMax, alone.momentaryMax) << what;
    }
}

// Frames the meter decodes are shown once each, as decoded, however the data
// is cut into runs and whether stretches are filtered alone, side by side
// or on threads; never the frames a stretch is warmed up through.
struct Shown {
    const int32_t* samples;
    unsigned channels;
    size_t offset = 0;  // of the run
    std::vector<std::atomic<int>>* times;
    std::atomic<size_t>* wrong;
    static void Decode(const void* context, size_t first, size_t count, double* out, unsigned stride) {
        const auto& in = *static_cast<const Shown*>(context);
        for (size_t i = 0; i < count; ++i)
            for (unsigned c = 0; c < in.channels; ++c)
                out[i * stride + c] = in.samples[(in.offset + first + i) * in.channels + c] * 0x1p-31;
    }
    static void Decoded(const void* context, size_t first, size_t count, const double* frames, unsigned stride) {
        const auto& in = *static_cast<const Shown*>(context);
        for (size_t i = 0; i < count; ++i) {
            (*in.times)[in.offset + first + i] += 1;
            for (unsigned c = 0; c < in.channels; ++c)
                if (frames[i * stride + c] != in.samples[(in.offset + first + i) * in.channels + c] * 0x1p-31)
                    ++*in.wrong;
        }
    }
};

TEST_P(KWeightingBuild, EveryFrameIsShownOnceAsDecoded) {
    const twr::TaskTeam threads{nullptr, RunBackwards, 4};
    for (unsigned channels : {2u, 7u}) {
        std::vector<int32_t> samples;
        for (double v : SwellingNoise(channels, 48000, 21.7, channels))
            samples.push_back(static_cast<int32_t>(std::lround(v * 0x1p30)));
        const size_t frames = samples.size() / channels;
        const std::vector<double> weights(channels, 1.0);
        const twr::KWeightedFigures alone =
            MeterFigures(samples, weights, 48000, twr::PortableKWeightingKernels(), nullptr, {SIZE_MAX});
        for (const std::vector<size_t>& runs : {std::vector<size_t>{SIZE_MAX}, {4801, 1, 100000}, {500000}})
            for (const twr::TaskTeam* team : {static_cast<const twr::TaskTeam*>(nullptr), &threads}) {
                std::vector<std::atomic<int>> times(frames);
                std::atomic<size_t> wrong{0};
                Shown in{samples.data(), channels, 0, &times, &wrong};
                const auto meter = twr::StartKWeighted(48000, weights, team, kernels);
                for (size_t i = 0; in.offset < frames; ++i) {
                    const size_t count = std::min(runs[i % runs.size()], frames - in.offset);
                    twr::AddKWeighted(*meter, twr::FrameSource{&in, Shown::Decode, Shown::Decoded}, count);
                    in.offset += count;
                }
                const twr::KWeightedFigures f = twr::FinishKWeighted(*meter);
                const std::string what = std::to_string(channels) + " channels, runs of " + std::to_string(runs[0]) +
                                         (team ? ", on threads" : ", on one thread");
                size_t notOnce = 0;
                for (const auto& t : times) notOnce += t.load() != 1;
                EXPECT_EQ(notOnce, 0u) << what;
                EXPECT_EQ(wrong.load(), 0u) << what;
                EXPECT_EQ(f.integrated, alone.integrated) << what;
                EXPECT_EQ(f.shortTerms, alone.shortTerms) << what;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, KWeightingBuild, ::testing::Values("avx512", "avx2", "portable"),
                         [](const auto& info) { return info.param; });

// The listener hears the short-term loudness of every 3-second window as
// the meter reaches it: one a step from 3 s on, the largest the figure's.
TEST(Loudness, TheShortTermLoudnessOfEveryStepIsTold) {
    std::vector<int32_t> samples;
    for (double v : SwellingNoise(2, 48000, 9.05, 1)) samples.push_back(static_cast<int32_t>(std::lround(v * 0x1p30)));
    const twr::TaskTeam threads{nullptr, RunBackwards, 3};
    Heard heard;
    const twr::KWeightedFigures f = MeterFigures(samples, {1.0, 1.0}, 48000, twr::BestKWeightingKernels(), &threads,
                                                 {100000}, &heard);
    ASSERT_EQ(heard.steps.size(), 61u);  // 3.0 s to 9.0 s
    double largest = -HUGE_VAL;
    std::vector<double> gated;
    for (size_t i = 0; i < heard.steps.size(); ++i) {
        EXPECT_NEAR(heard.steps[i].first, 3.0 + 0.1 * static_cast<double>(i), 1e-9) << i;
        largest = std::max(largest, heard.steps[i].second);
        if (heard.steps[i].second >= -70.0) gated.push_back(heard.steps[i].second);
    }
    EXPECT_EQ(largest, twr::EnergyToLufs(f.shortTermMax));
    ASSERT_EQ(gated.size(), f.shortTerms.size());
    for (size_t i = 0; i < gated.size(); ++i) EXPECT_EQ(gated[i], twr::EnergyToLufs(f.shortTerms[i])) << i;
}

// The filters' coefficients from their design: at 48 kHz the values the
// recommendation tabulates for that rate.
TEST(Loudness, TheKWeightingAt48kHzIsTheTabulatedFilter) {
    const twr::KWeighting k = twr::KWeightingAt(48000);
    EXPECT_NEAR(k.shelf.b0, 1.53512485958697, 1e-12);
    EXPECT_NEAR(k.shelf.b1, -2.69169618940638, 1e-12);
    EXPECT_NEAR(k.shelf.b2, 1.19839281085285, 1e-12);
    EXPECT_NEAR(k.shelf.a1, -1.69065929318241, 1e-12);
    EXPECT_NEAR(k.shelf.a2, 0.73248077421585, 1e-12);
    EXPECT_EQ(k.highPass.b0, 1.0);
    EXPECT_EQ(k.highPass.b1, -2.0);
    EXPECT_EQ(k.highPass.b2, 1.0);
    EXPECT_NEAR(k.highPass.a1, -1.99004745483398, 1e-12);
    EXPECT_NEAR(k.highPass.a2, 0.99007225036621, 1e-12);
}

struct LayoutCase {
    unsigned channels;
    uint32_t mask;
    const char* expected;  // position:weight for each channel
};

std::string Describe(const std::vector<twr::cli::LoudnessChannel>& layout) {
    std::string out;
    for (const auto& c : layout) {
        char weight[16];
        std::snprintf(weight, sizeof weight, "%g", c.weight);
        out += (out.empty() ? "" : " ") + std::string(c.position ? c.position : "-") + ":" + weight;
    }
    return out;
}

TEST(Loudness, ChannelLayoutsByCountAndByMask) {
    const std::vector<LayoutCase> cases = {
        {1, 0, "C:1"},
        {2, 0, "L:1 R:1"},
        {3, 0, "L:1 R:1 C:1"},
        {4, 0, "L:1 R:1 Ls:1.41 Rs:1.41"},
        {5, 0, "L:1 R:1 C:1 Ls:1.41 Rs:1.41"},
        {6, 0, "L:1 R:1 C:1 LFE:0 Ls:1.41 Rs:1.41"},
        {7, 0, "L:1 R:1 C:1 LFE:0 Cs:1.41 Ls:1.41 Rs:1.41"},
        {8, 0, "L:1 R:1 C:1 LFE:0 Lb:1.41 Rb:1.41 Ls:1.41 Rs:1.41"},
        {6, 0x3F, "L:1 R:1 C:1 LFE:0 Lb:1.41 Rb:1.41"},
        {6, 0x60F, "L:1 R:1 C:1 LFE:0 Ls:1.41 Rs:1.41"},
        {8, 0x63F, "L:1 R:1 C:1 LFE:0 Lb:1.41 Rb:1.41 Ls:1.41 Rs:1.41"},
        {1, 0x4, "C:1"},
        {2, 0x4, "C:1 -:1"},                 // fewer mask bits than channels
        {2, 0x80000003, "L:1 R:1"},          // more bits than channels
        {3, 0x80000101, "L:1 Cs:1.41 -:1"},  // a reserved bit places nothing
        // More than 8: by direction, from the mask or by count.
        {10, 0, "L:1 R:1 C:1 LFE:0 Ls:1.41 Rs:1.41 Tfl:1 Tfr:1 Tbl:1 Tbr:1"},
        {10, 0x2D60F, "L:1 R:1 C:1 LFE:0 Ls:1.41 Rs:1.41 Tfl:1 Tfr:1 Tbl:1 Tbr:1"},
        {10, 0x2D03F, "L:1 R:1 C:1 LFE:0 Lb:1.41 Rb:1.41 Tfl:1 Tfr:1 Tbl:1 Tbr:1"},  // back bits as surrounds
        {12, 0, "L:1 R:1 C:1 LFE:0 Lb:1 Rb:1 Ls:1.41 Rs:1.41 Tfl:1 Tfr:1 Tbl:1 Tbr:1"},
        {12, 0x2D63F, "L:1 R:1 C:1 LFE:0 Lb:1 Rb:1 Ls:1.41 Rs:1.41 Tfl:1 Tfr:1 Tbl:1 Tbr:1"},
        {12, 0x80000000, "L:1 R:1 C:1 LFE:0 Lb:1 Rb:1 Ls:1.41 Rs:1.41 Tfl:1 Tfr:1 Tbl:1 Tbr:1"},  // no speaker
        {9, 0x1FF, "L:1 R:1 C:1 LFE:0 Lb:1.41 Rb:1.41 Lc:1 Rc:1 Cs:1"},
        {12, 0x63F, "L:1 R:1 C:1 LFE:0 Lb:1 Rb:1 Ls:1.41 Rs:1.41 -:1 -:1 -:1 -:1"},  // fewer mask bits
        {11, 0, "-:1 -:1 -:1 -:1 -:1 -:1 -:1 -:1 -:1 -:1 -:1"},                     // no layout of 11
        {24, 0,
         "FL:1.41 FR:1.41 FC:1 LFE1:0 BL:1 BR:1 FLc:1 FRc:1 BC:1 LFE2:0 SiL:1.41 SiR:1.41 TpFL:1 TpFR:1 TpFC:1 "
         "TpC:1 TpBL:1 TpBR:1 TpSiL:1 TpSiR:1 TpBC:1 BtFC:1 BtFL:1 BtFR:1"},
        {24, 0x3FFFF,  // past the mask's 18 speakers
         "FL:1.41 FR:1.41 FC:1 LFE1:0 BL:1 BR:1 FLc:1 FRc:1 BC:1 LFE2:0 SiL:1.41 SiR:1.41 TpFL:1 TpFR:1 TpFC:1 "
         "TpC:1 TpBL:1 TpBR:1 TpSiL:1 TpSiR:1 TpBC:1 BtFC:1 BtFL:1 BtFR:1"},
        {18, 0x3FFFF,
         "L:1 R:1 C:1 LFE:0 Lb:1 Rb:1 Lc:1 Rc:1 Cs:1 Ls:1.41 Rs:1.41 Tc:1 Tfl:1 Tfc:1 Tfr:1 Tbl:1 Tbc:1 Tbr:1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Describe(twr::cli::LoudnessLayout(c.channels, c.mask)), c.expected)
            << c.channels << " channels, mask " << c.mask;
}

TEST(Loudness, DataItCannotMeasureIsRefusedSayingWhy) {
    const std::vector<std::pair<twr::WaveScan, std::string>> cases = {
        {ScanOf(6, 2, 8000, 8), "loudness is not measured for A-Law data"},
        {ScanOf(7, 2, 8000, 8), "loudness is not measured for Mu-Law data"},
        {ScanOf(2, 2, 44100, 4), "loudness is not measured for ADPCM data"},
        {ScanOf(85, 2, 44100, 16), "loudness is not measured for Format Code 85 data"},
        {ScanOf(1, 25, 48000, 16), "loudness is measured for 1 to 24 channels, not 25"},
        {ScanOf(1, 2, 48000, 72), "loudness is not measured for samples of 72 bits"},
        {ScanOf(3, 2, 48000, 16), "loudness is not measured for float samples of 16 bits"},
        {ScanOf(1, 2, 0, 16), "loudness is measured at 3364 Hz to 768 kHz, not 0 Hz"},
        {ScanOf(1, 8, 2822400, 32), "loudness is measured at 3364 Hz to 768 kHz, not 2822400 Hz"},
        {ExtensibleScanOf(6, 2, 8000, 8, 3), "loudness is not measured for EXTENSIBLE data of sub-format A-Law"},
    };
    for (const auto& [scan, why] : cases) {
        EXPECT_EQ(twr::cli::LoudnessRefusal(scan), why);
        EXPECT_FALSE(twr::cli::StartLoudness(scan));
    }
    EXPECT_EQ(twr::cli::LoudnessRefusal(ScanOf(1, 8, 48000, 24)), "");
    EXPECT_EQ(twr::cli::LoudnessRefusal(ScanOf(1, 24, 48000, 24)), "");
    // Samples of any depth are measured in their containers of up to 8 bytes.
    for (unsigned bits : {4u, 12u, 20u, 36u, 64u}) EXPECT_EQ(twr::cli::LoudnessRefusal(ScanOf(1, 2, 48000, bits)), "") << bits;
}

// 5 s of noise at -10.8 dBFS RMS. Below 3364 Hz the K-weighting's shelf lies
// at or above the Nyquist frequency and its filters are unstable (+8 LUFS at
// 16 Hz, +175 at 17, +27 at 3363): no loudness, and a reason naming the rate
// and the lowest one measured (the warning's message). From there on a plausible reading: the level
// less 0.691 dB, with at most the shelf's 4 dB above it.
TEST(Loudness, IsMeasuredOnlyWhereTheKWeightingIsStable) {
    std::vector<uint32_t> rates = {16, 17, 22, 100, 1000, 1681, 1682, 3000};
    for (uint32_t rate = 3360; rate <= 3368; ++rate) rates.push_back(rate);
    rates.insert(rates.end(), {4000, 8000});
    for (uint32_t rate : rates) {
        std::mt19937 rng(rate);
        std::normal_distribution<double> noise(0.0, std::pow(10.0, -10.8 / 20));
        std::vector<double> samples(5 * rate);
        for (double& v : samples) v = noise(rng);
        const auto format = ScanOf(3, 1, rate, 32);
        std::vector<double> peaks;
        const std::string bytes = Pack(format, samples, peaks);
        const twr::WaveScan scan = Holding(format, bytes.size());
        twr::cli::LoudnessRun run;
        run.scan = &scan;
        const twr::BlockObserver observer = twr::cli::LoudnessObserver(run);
        observer.observe(observer.context, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        const std::optional<LoudnessFigures> figures = twr::cli::FinishLoudnessRun(run);
        if (rate < 3364) {
            EXPECT_FALSE(figures) << rate << " Hz: " << (figures && figures->integrated ? *figures->integrated : 0.0);
            EXPECT_EQ(run.refusal, "loudness is measured at 3364 Hz to 768 kHz, not " + std::to_string(rate) + " Hz");
        } else {
            ASSERT_TRUE(figures && figures->integrated && figures->momentaryMax) << rate;
            EXPECT_EQ(run.refusal, "") << rate;
            EXPECT_GT(*figures->integrated, -10.8 - 0.691 - 1.0) << rate;
            EXPECT_LT(*figures->integrated, -10.8 - 0.691 + 4.0) << rate;
            EXPECT_NEAR(*figures->momentaryMax, *figures->integrated, 1.0) << rate;
        }
    }
}

// Float samples at the edge of the float range overflow the interpolation
// (and a 64-bit one beyond it is infinite as a float): the true peak is then
// the sample peak, never an infinity that reads as no peak at all, and a
// true-peak check fails on it.
TEST(Loudness, TheTruePeakIsNeverBelowTheSamplePeak) {
    struct Case {
        unsigned bits;
        double magnitude;
        const char* measured;
    };
    for (const Case& c : {Case{32, 3.4e38, "770.63 dBTP"}, Case{64, 1e300, "6000.00 dBTP"}}) {
        std::vector<double> samples;
        for (int i = 0; i < 48000; ++i) samples.insert(samples.end(), 2, i % 2 ? c.magnitude : -c.magnitude);
        const LoudnessFigures f = Measure(ScanOf(3, 2, 48000, c.bits), samples);
        for (unsigned ch = 0; ch < 2; ++ch) {
            EXPECT_GT(f.samplePeak[ch], 1e38) << c.bits;
            EXPECT_TRUE(std::isfinite(f.truePeak[ch])) << c.bits;
            EXPECT_GE(f.truePeak[ch], f.samplePeak[ch]) << c.bits;
        }
        ASSERT_TRUE(twr::cli::LargestTruePeakDb(f)) << c.bits;
        EXPECT_NEAR(*twr::cli::LargestTruePeakDb(f), 20 * std::log10(f.samplePeak[0]), 1e-9) << c.bits;
        twr::cli::Check check;
        ASSERT_EQ(twr::cli::ParseCheck("true-peak=0", check), "");
        const auto failed = twr::cli::FailedChecks({check}, {.loudness = &f});
        ASSERT_EQ(failed.size(), 1u) << c.bits;
        EXPECT_EQ(failed[0].measured, c.measured);
    }
}

// A loudness check fails closed: on a file not measured, and on a peak that
// is not a number; silence has no peak and passes the true-peak check.
TEST(Loudness, ChecksOfFiguresNotMeasuredFail) {
    twr::cli::Check loudness, truePeak;
    ASSERT_EQ(twr::cli::ParseCheck("loudness=-23", loudness), "");
    ASSERT_EQ(twr::cli::ParseCheck("true-peak=-1", truePeak), "");
    struct Case {
        const char* name;
        std::optional<std::vector<double>> truePeaks;  // none: nothing measured
        std::string failed;                            // name (measured); ...
    };
    const Case cases[] = {
        {"not measured", std::nullopt, "loudness (not measured); true-peak (not measured)"},
        {"silence", std::vector<double>{0.0, 0.0}, "loudness (below the gate)"},
        {"a peak above", std::vector<double>{0.5, 2.0}, "loudness (below the gate); true-peak (6.02 dBTP)"},
        {"an infinite peak", std::vector<double>{0.5, INFINITY}, "loudness (below the gate); true-peak (not measured)"},
        {"a peak not a number", std::vector<double>{std::nan(""), 0.5},
         "loudness (below the gate); true-peak (not measured)"},
    };
    for (const Case& c : cases) {
        LoudnessFigures figures;
        if (c.truePeaks) figures.truePeak = figures.samplePeak = *c.truePeaks;
        const auto failed =
            twr::cli::FailedChecks({loudness, truePeak}, {.loudness = c.truePeaks ? &figures : nullptr});
        std::string text;
        for (const auto& f : failed) text += (text.empty() ? "" : "; ") + std::string(f.name) + " (" + f.measured + ")";
        EXPECT_EQ(text, c.failed) << c.name;
    }
}

// A file of 32-bit float samples at 48 kHz.
std::string FloatWav(uint16_t channels, const std::vector<float>& samples) {
    std::string data;
    for (float v : samples) data += wavtest::LE(std::bit_cast<uint32_t>(v), 4);
    const wavtest::Format format{.formatCode = 3, .channels = channels, .sampleRate = 48000, .bitsPerSample = 32};
    return wavtest::Riff(wavtest::Chunk("fmt ", wavtest::FmtBody(format)) + wavtest::Chunk("data", data));
}

// The repros from the command line: noise at 16 and 17 Hz once read +8 and
// +175 LUFS; a float file of +/-3.4e38 once had a true peak of null, and
// passed a true-peak check.
TEST_F(Cli, LoudnessWhereItIsNotDefinedIsNullAndTheTruePeakCheckFailsClosed) {
    wavtest::TempDir dir;
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 32768 * std::pow(10.0, -10.8 / 20));
    for (uint32_t rate : {16u, 17u}) {
        std::vector<int64_t> samples(5 * rate);
        for (int64_t& v : samples) v = std::clamp<int64_t>(std::llround(noise(rng)), -32768, 32767);
        wavtest::WriteFile(dir.Path(std::to_string(rate) + ".wav"), wavtest::SimpleWav({.sampleRate = rate}, samples));
    }
    const wavtest::CliResult low = wavtest::Shell(wavtest::kCli + " --json --loudness 16.wav 17.wav", dir.path);
    EXPECT_EQ(low.status, 0) << low.err;
    size_t nulls = 0;
    for (size_t at = 0; (at = low.out.find("\"loudness\": null", at)) != std::string::npos; ++at) ++nulls;
    EXPECT_EQ(nulls, 2u) << low.out;
    for (const char* rate : {"16", "17"})
        EXPECT_NE(low.err.find(std::string(rate) + ".wav: warning: loudness-unmeasured: loudness is measured at 3364 Hz "
                                                   "to 768 kHz, not " + rate + " Hz\n"),
                  std::string::npos) << low.err;

    std::vector<float> huge;
    for (int i = 0; i < 4800; ++i) huge.insert(huge.end(), {3.4e38f, -3.4e38f});
    wavtest::WriteFile(dir.Path("huge.wav"), FloatWav(2, huge));
    const wavtest::CliResult peak = wavtest::Shell(wavtest::kCli + " --json --check true-peak=0 huge.wav", dir.path);
    EXPECT_EQ(peak.status, 3) << peak.err;
    EXPECT_NE(peak.err.find("huge.wav: check failed: true-peak (770.63 dBTP)\n"), std::string::npos) << peak.err;
    EXPECT_NE(peak.out.find("\"truePeakDbtp\": 770.6"), std::string::npos) << peak.out;
}

// The warning of float samples that are not numbers, in the singular and the plural.
TEST_F(Cli, NonFiniteSamplesAreCountedInTheRightNumber) {
    wavtest::TempDir dir;
    const std::pair<int, const char*> cases[] = {
        {1, "1 float sample that is not a finite number counted as 0 in the loudness"},
        {2, "2 float samples that are not finite numbers counted as 0 in the loudness"},
    };
    for (const auto& [count, message] : cases) {
        std::vector<float> samples;
        for (int i = 0; i < 4800; ++i) samples.push_back(i < count ? std::nanf("") : 0.25f * static_cast<float>(i % 7) / 7);
        wavtest::WriteFile(dir.Path("nan.wav"), FloatWav(1, samples));
        const wavtest::CliResult r = wavtest::Shell(wavtest::kCli + " --json --loudness nan.wav", dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("nan.wav: warning: loudness-nonfinite: ") + message + "\n"), std::string::npos)
            << r.err;
    }
}

// A header's rate, not its samples, once set the meter's memory: 8 channels
// at 767,999 Hz cost 148 MB for one frame (libebur128's 3-second window,
// zeroed whole). Under an address-space limit of 100 MB the files are measured.
TEST_F(Cli, LoudnessMemoryFollowsTheSamplesTheFileHolds) {
    wavtest::TempDir dir;
    for (uint32_t rate : {767999u, 768000u})
        wavtest::WriteFile(dir.Path(std::to_string(rate) + ".wav"),
                           wavtest::SimpleWav({.channels = 8, .sampleRate = rate}, {1, 2, 3, 4, 5, 6, 7, 8}));
    const std::string limit = "ulimit -v 100000 && ";
    // Some builds (the sanitizers') cannot start under such a limit at all.
    if (wavtest::Shell(limit + wavtest::kCli + " -j 1 --json 767999.wav", dir.path).status != 0)
        GTEST_SKIP() << "this build does not run under an address-space limit of 100 MB";
    const wavtest::CliResult r =
        wavtest::Shell(limit + wavtest::kCli + " -j 1 --json --loudness 767999.wav 768000.wav", dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("loudness-unmeasured"), std::string::npos) << r.err;
    size_t objects = 0;
    for (size_t at = 0; (at = r.out.find("\"loudness\": {", at)) != std::string::npos; ++at) ++objects;
    EXPECT_EQ(objects, 2u) << r.out;
}

}  // namespace
