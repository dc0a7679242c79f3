// The fast statistics pass must give exactly the doubles of the plain loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <random>

#include "channel_kernels.h"
#include "channel_stats.h"
#include "sample_decoder.h"
#include "test_support.h"
#include "wav_builder.h"

using namespace wavtest;

namespace {

// Every build of the kernels, on any processor. A build that is not compiled
// for this target, or that this processor cannot run, is reported skipped.
const char* const kBuilds[] = {"avx512", "avx2", "portable", "neon"};

class EveryBuild : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        kernels = twr::FindKernels(GetParam());
        if (kernels == nullptr) GTEST_SKIP() << "build " << GetParam() << " is not compiled for this target";
        if (!kernels->runsHere()) GTEST_SKIP() << "build " << GetParam() << " does not run on this processor";
    }
    const twr::SumKernels* kernels = nullptr;
};

TEST(KernelBuilds, EveryCompiledBuildIsTested) {
    for (const auto* k : twr::CompiledKernels())
        EXPECT_NE(std::end(kBuilds), std::find_if(std::begin(kBuilds), std::end(kBuilds),
                                                  [&](const char* name) { return std::strcmp(name, k->name) == 0; }))
            << k->name;
    EXPECT_TRUE(twr::PortableKernels().runsHere());
}

TEST(KernelBuilds, TheChosenBuildRunsHere) {
    for (unsigned bits : {8u, 12u, 16u, 20u, 24u, 32u}) EXPECT_TRUE(twr::KernelsFor(bits).runsHere()) << bits;
}

// The forcing hook sends every pass to the build given, and back.
int forcedRuns = 0;
TEST(KernelBuilds, ForcingSendsThePassToThatBuild) {
    twr::SumKernels counting = twr::PortableKernels();
    counting.addRun = [](twr::RunningSums& sums, twr::RunScratch& scratch, const unsigned char* bytes, size_t count,
                         size_t stride, unsigned bits, twr::SumPart part) {
        ++forcedRuns;
        return twr::PortableKernels().addRun(sums, scratch, bytes, count, stride, bits, part);
    };
    Format f{.channels = 2, .bitsPerSample = 16};
    ScannedFile file(Riff(Chunk("fmt ", FmtBody(f)) + Chunk("data", std::string(4000, '\x11'))));
    twr::ChannelStats stats[2];
    twr::ForceKernels(&counting);
    ASSERT_TRUE(twr::ComputeChannelStats(file.Source(), file.scan, stats));
    twr::ForceKernels(nullptr);
    EXPECT_GT(forcedRuns, 0);
    const int seen = forcedRuns;
    ASSERT_TRUE(twr::ComputeChannelStats(file.Source(), file.scan, stats));
    EXPECT_EQ(seen, forcedRuns);
    EXPECT_EQ(0x1111, stats[0].maxSample);
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The plain loop over one run, from the sums the run starts with.
void PlainRun(twr::ChannelStats& record, twr::RunningSums& sums, const unsigned char* bytes, size_t n,
              size_t stride, unsigned bits) {
    const double fullScale = twr::FullScaleForBits(bits);
    for (size_t i = 0; i < n; ++i) {
        int64_t s = twr::DecodeSampleBytes(bytes + i * stride, bits);
        record.minSample = std::min(record.minSample, s);
        record.maxSample = std::max(record.maxSample, s);
        double x = static_cast<double>(s) / fullScale, mag = std::fabs(x);
        record.peak = std::max(record.peak, mag);
        sums.squares += x * x;
        sums.magnitudes += mag;
    }
}

// One run at a time, from running sums deep in every rounding regime: odd and
// even rounding steps (ties only arise at odd ones), the smallest steps where
// ties are densest, sums about to cross into the next binade, and sums that
// are not whole units. Samples rich in trailing zero bits make exact halves,
// odd ones make every square a half at a step of 2 units, and large terms
// between tiny ones move a sum far within one run.
TEST_P(EveryBuild, RunsMatchThePlainLoopFromAnyRunningSum) {
    std::mt19937_64 rng(13);
    for (unsigned bits : {8u, 12u, 16u, 20u, 24u, 32u}) {
        const unsigned width = bits / 8;
        const int scaleExp = -(static_cast<int>(bits) - 1);
        const int64_t hi = bits == 12 ? 255 : bits == 20 ? 65535 : (int64_t{1} << (bits - 1)) - 1;
        const int64_t lo = bits == 12 || bits == 20 ? 0 : -(int64_t{1} << (bits - 1));
        auto clamp = [&](int64_t v) { return std::min(hi, std::max(lo, v)); };
        const std::pair<const char*, std::function<int64_t(size_t)>> sources[] = {
            {"random", [&](size_t) { return lo + static_cast<int64_t>(rng() % uint64_t(hi - lo + 1)); }},
            {"trailing zeros", [&](size_t) { return clamp((static_cast<int64_t>(rng() % 64) - 32) << (rng() % 24)); }},
            {"full scale", [&](size_t i) { return i % 3 ? hi : lo; }},
            {"quiet", [&](size_t) { return clamp(static_cast<int64_t>(rng() % 9) - 4); }},
            {"odd", [&](size_t) { return (lo + static_cast<int64_t>(rng() % uint64_t(hi - lo + 1))) | 1; }},
            {"mostly zero", [&](size_t) { return rng() % 16 ? 0 : lo + static_cast<int64_t>(rng() % uint64_t(hi - lo + 1)); }},
            {"extremes between ones", [&](size_t i) { return i % 2 ? hi : 1; }},
        };
        // Starting sums, in units of the squares' last place (2^(2 scaleExp)) and of the magnitudes' (2^scaleExp).
        std::vector<double> starts = {0.0, 1.0, 0.3, 12345.678, std::ldexp(3.0, 23) + 0.5, std::ldexp(1.0, 53) - 4096,
                                      std::ldexp(1.0, 53)};
        for (int e = 53; e < 53 + 40; e += (e < 88 ? 1 : 5)) {
            starts.push_back(std::ldexp(1.0, e) + std::ldexp(static_cast<double>(rng() % 4096), e - 52));
            starts.push_back(std::ldexp(1.0, e + 1) - std::ldexp(37.0, e - 52));  // crosses into the next binade
        }
        auto scratch = std::make_unique<twr::RunScratch>();
        for (size_t stride : {size_t{width}, size_t{2} * width, size_t{3} * width}) {
            for (size_t n : {size_t{twr::kRunLength}, size_t{1}, size_t{31}, size_t{33}, size_t{100}, size_t{4095}}) {
                for (const auto& [name, sample] : sources) {
                    std::vector<int64_t> values(n * stride / width);
                    for (size_t i = 0; i < values.size(); ++i) values[i] = sample(i);
                    std::string packed = PackSamples(values, bits);
                    packed.resize(packed.size() + twr::kRunSlack);
                    const auto* bytes = reinterpret_cast<const unsigned char*>(packed.data());
                    for (double start : starts) {
                        twr::RunningSums from{std::ldexp(start, 2 * scaleExp), std::ldexp(start, scaleExp)};
                        twr::ChannelStats plainRecord;
                        twr::RunningSums plain = from;
                        PlainRun(plainRecord, plain, bytes, n, stride, bits);
                        {
                            // Working memory full of stale marks: a kernel must not read what it did not write.
                            std::memset(scratch.get(), 0xFF, sizeof *scratch);
                            twr::ChannelStats record;
                            twr::RunningSums sums = from;
                            twr::JoinExtremes(
                                record, kernels->addRun(sums, *scratch, bytes, n, stride, bits, twr::SumPart::Both),
                                bits);
                            ASSERT_TRUE(SameBits(sums.squares, plain.squares) &&
                                        SameBits(sums.magnitudes, plain.magnitudes) &&
                                        SameBits(record.peak, plainRecord.peak) &&
                                        record.minSample == plainRecord.minSample &&
                                        record.maxSample == plainRecord.maxSample)
                                << kernels->name << ": " << bits << "-bit " << name << ", stride " << stride << ", "
                                << n << " samples from " << start << " units: squares " << sums.squares << " vs "
                                << plain.squares << ", magnitudes " << sums.magnitudes << " vs " << plain.magnitudes;
                        }
                        // Each sum on its own, as two threads add them: the other one is left as it was.
                        for (twr::SumPart part : {twr::SumPart::Squares, twr::SumPart::Magnitudes}) {
                            std::memset(scratch.get(), 0xFF, sizeof *scratch);
                            twr::ChannelStats record;
                            twr::RunningSums sums = from;
                            twr::JoinExtremes(record, kernels->addRun(sums, *scratch, bytes, n, stride, bits, part),
                                              bits);
                            const bool squares = part == twr::SumPart::Squares;
                            ASSERT_TRUE(SameBits(sums.squares, squares ? plain.squares : from.squares) &&
                                        SameBits(sums.magnitudes, squares ? from.magnitudes : plain.magnitudes) &&
                                        SameBits(record.peak, plainRecord.peak) &&
                                        record.minSample == plainRecord.minSample &&
                                        record.maxSample == plainRecord.maxSample)
                                << kernels->name << ": " << bits << "-bit " << name << ", stride " << stride << ", "
                                << n << " samples from " << start << " units, " << (squares ? "squares" : "magnitudes")
                                << " alone: squares " << sums.squares << " vs " << plain.squares << ", magnitudes "
                                << sums.magnitudes << " vs " << plain.magnitudes;
                        }
                    }
                }
            }
        }
    }
}

void ExpectSameAsReference(const twr::SumKernels* kernels, const std::string& body, unsigned bits,
                           unsigned channels, const std::string& what) {
    Format f{.channels = static_cast<uint16_t>(channels), .bitsPerSample = static_cast<uint16_t>(bits)};
    ScannedFile file(Riff(Chunk("fmt ", FmtBody(f)) + Chunk("data", body)));
    std::vector<twr::ChannelStats> reference(channels);
    ASSERT_TRUE(twr::ComputeChannelStatsReference(file.Source(), file.scan, reference.data()));
    {
        std::vector<twr::ChannelStats> fast(channels, twr::ChannelStats{.peak = 5, .rms = 5});
        ASSERT_TRUE(twr::ComputeChannelStatsWith(*kernels, file.Source(), file.scan, fast.data()));
        for (unsigned c = 0; c < channels; ++c) {
            EXPECT_TRUE(SameBits(fast[c].rms, reference[c].rms) && SameBits(fast[c].meanAbs, reference[c].meanAbs) &&
                        SameBits(fast[c].peak, reference[c].peak))
                << kernels->name << ", " << what << ", channel " << c << ": rms " << fast[c].rms << " vs "
                << reference[c].rms << ", mean " << fast[c].meanAbs << " vs " << reference[c].meanAbs;
            EXPECT_EQ(fast[c].minSample, reference[c].minSample) << what;
            EXPECT_EQ(fast[c].maxSample, reference[c].maxSample) << what;
        }
    }
}

std::string Body(unsigned bits, size_t samples, const std::function<int64_t(size_t)>& sample) {
    std::vector<int64_t> values(samples);
    for (size_t i = 0; i < samples; ++i) values[i] = sample(i);
    return PackSamples(values, bits);
}

// Every other width, read as unsigned over its whole bytes: the kernels
// decode runs of them themselves, and must read each sample as the plain loop
// does. Random bytes, a few channel counts, runs cut anywhere.
TEST_P(EveryBuild, OtherWidthsMatchTheReference) {
    std::mt19937_64 rng(5);
    for (unsigned bits = 1; bits < 32; ++bits) {
        if (bits % 8 == 0) continue;
        for (unsigned channels : {1u, 2u, 3u, 8u}) {
            std::string body(3 * twr::kRunLength + 37, '\0');
            for (char& b : body) b = static_cast<char>(rng());
            ExpectSameAsReference(kernels, body, bits, channels, std::to_string(bits) + "-bit random bytes");
        }
    }
}

TEST_P(EveryBuild, MatchesTheReferenceForEveryWidthAndLayout) {
    std::mt19937_64 rng(3);
    for (unsigned bits : {8u, 12u, 16u, 20u, 24u, 32u}) {
        const int64_t hi = bits == 12 ? 255 : bits == 20 ? 65535 : (int64_t{1} << (bits - 1)) - 1;
        const int64_t lo = bits == 12 || bits == 20 ? 0 : -(int64_t{1} << (bits - 1));
        for (unsigned channels = 1; channels <= 8; ++channels) {
            size_t samples = channels * size_t{5003};
            ExpectSameAsReference(kernels, Body(bits, samples, [](size_t) { return 0; }), bits, channels, "silence");
            ExpectSameAsReference(kernels, Body(bits, samples, [&](size_t i) { return i % 2 ? hi : lo; }), bits, channels,
                                  "full-scale alternation");
            ExpectSameAsReference(kernels, 
                Body(bits, samples, [&](size_t) { return lo + static_cast<int64_t>(rng() % uint64_t(hi - lo + 1)); }),
                bits, channels, "random");
            // A trailing partial frame: the last frame's first channels only.
            std::string cut = Body(bits, samples, [&](size_t i) { return (i * 7919) % 2 ? hi / 3 : lo / 5; });
            ExpectSameAsReference(kernels, cut.substr(0, cut.size() - bits / 8), bits, channels, "partial frame");
        }
    }
}

// Runs long enough for the integer sums to pass 2^53, where every addition rounds.
TEST_P(EveryBuild, MatchesTheReferencePastTheExactRange) {
    std::mt19937_64 rng(5);
    const size_t longRun = (size_t{1} << 23) + 40000;
    ExpectSameAsReference(kernels, Body(16, longRun, [](size_t i) { return i % 2 ? 32767 : -32768; }), 16, 1,
                          "16-bit full-scale alternation");
    ExpectSameAsReference(kernels, Body(16, 2 * longRun, [&](size_t) { return static_cast<int16_t>(rng()); }), 16, 2,
                          "16-bit random stereo");
    ExpectSameAsReference(kernels, Body(16, longRun, [&](size_t i) {
                              return static_cast<int64_t>(std::lround(30000 * std::sin(i * 0.01))) + int64_t(rng() % 64);
                          }),
                          16, 1, "16-bit tone with noise");
    ExpectSameAsReference(kernels, Body(24, 600000, [&](size_t) { return static_cast<int32_t>(rng() << 8) >> 8; }), 24, 2,
                          "24-bit random");
    ExpectSameAsReference(kernels, Body(32, 600000, [&](size_t) { return static_cast<int32_t>(rng()); }), 32, 2,
                          "32-bit random");
    ExpectSameAsReference(kernels, Body(32, 300000, [](size_t i) { return i % 2 ? 2147483647 : -2147483648LL; }), 32, 1,
                          "32-bit full-scale alternation");
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryBuild, ::testing::ValuesIn(kBuilds),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
