// The true-peak pass: every build against the plain loop bit for bit, runs cut
// anywhere, and the interpolation itself on signals whose peaks are known.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "true_peak.h"

namespace {

using twr::cli::kTruePeakHistory;

// A signal with its history in front: x()[-kTruePeakHistory..-1] are readable.
struct Signal {
    std::vector<float> storage;
    explicit Signal(size_t count) : storage(kTruePeakHistory + count, 0.0f) {}
    float* x() { return storage.data() + kTruePeakHistory; }
    size_t size() const { return storage.size() - kTruePeakHistory; }
};

Signal Noise(size_t count, unsigned seed, float scale) {
    Signal s(count);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-scale, scale);
    for (float& v : s.storage) v = d(rng);
    return s;
}

// Every build this processor runs is tested; the others say they were skipped.
class TruePeakBuild : public ::testing::TestWithParam<std::string> {
protected:
    const twr::cli::TruePeakKernels* kernels = nullptr;
    void SetUp() override {
        for (const auto* k : twr::cli::AvailableTruePeakKernels())
            if (GetParam() == k->name) kernels = k;
        if (!kernels) GTEST_SKIP() << "the " << GetParam() << " build does not run on this processor";
    }
};

TEST_P(TruePeakBuild, MatchesThePlainLoopBitForBit) {
    for (unsigned factor : {4u, 2u, 1u}) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            Signal s = Noise(5000, seed, seed == 3 ? 1e-3f : 1.0f);
            // Every length up to a few vectors, and a long run.
            for (size_t count : std::vector<size_t>{0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 33, 47, 64, 5000}) {
                const twr::cli::RunPeaks fast = kernels->runPeaks(s.x(), count, factor);
                const twr::cli::RunPeaks plain = twr::cli::RunPeaksReference(s.x(), count, factor);
                ASSERT_EQ(std::bit_cast<uint32_t>(fast.interpolated), std::bit_cast<uint32_t>(plain.interpolated))
                    << "factor " << factor << ", seed " << seed << ", " << count << " samples";
                ASSERT_EQ(fast.sample, plain.sample) << "factor " << factor << ", seed " << seed << ", " << count;
            }
        }
    }
}

TEST_P(TruePeakBuild, AnImpulseGivesTheLargestTap) {
    // Each output of a unit impulse is one tap of the filter, exactly.
    Signal s(64);
    s.x()[20] = 1.0f;
    EXPECT_EQ(kernels->runPeaks(s.x(), 64, 4).interpolated, 0.97216796875f);
    EXPECT_EQ(kernels->runPeaks(s.x(), 64, 2).interpolated, 0.97216796875f);
    EXPECT_EQ(kernels->runPeaks(s.x(), 64, 1).interpolated, 0.0f);
    s.x()[20] = -0.5f;
    const twr::cli::RunPeaks peaks = kernels->runPeaks(s.x(), 64, 4);
    EXPECT_EQ(peaks.interpolated, 0.486083984375f);
    EXPECT_EQ(peaks.sample, 0.5f);
}

TEST_P(TruePeakBuild, OutputsThatAreNotNumbersArePassedOver) {
    Signal s(256);
    s.x()[100] = 0.25f;
    s.x()[200] = std::nanf("");
    const twr::cli::RunPeaks peaks = kernels->runPeaks(s.x(), 256, 4);
    EXPECT_EQ(peaks.interpolated, 0.25f * 0.97216796875f);
    EXPECT_EQ(peaks.sample, 0.25f);
}

INSTANTIATE_TEST_SUITE_P(Builds, TruePeakBuild, ::testing::Values("avx512", "avx2", "portable"),
                         [](const auto& info) { return info.param; });

// A channel fed in runs of any length ends with the same bits as in one run.
twr::cli::RunPeaks ChannelPeaks(const std::vector<float>& samples, const std::vector<size_t>& runs, unsigned factor) {
    const auto& kernels = twr::cli::BestTruePeakKernels();
    twr::cli::TruePeakChannel channel;
    twr::cli::TruePeakRun run;
    size_t at = 0;
    for (size_t i = 0; at < samples.size(); ++i) {
        const size_t count = std::min(runs[i % runs.size()], samples.size() - at);
        float* x = run.samples(count);
        std::copy_n(samples.begin() + static_cast<long>(at), count, x);
        twr::cli::AddTruePeakRun(kernels, channel, run, count, factor);
        at += count;
    }
    twr::cli::FinishTruePeak(kernels, channel, factor);
    return channel.peaks;
}

float ChannelPeak(const std::vector<float>& samples, const std::vector<size_t>& runs, unsigned factor) {
    return ChannelPeaks(samples, runs, factor).interpolated;
}

TEST(TruePeakChannel, RunsCutAnywhereGiveTheSameBits) {
    Signal s = Noise(20000, 7, 0.8f);
    const std::vector<float> samples(s.x(), s.x() + s.size());
    for (unsigned factor : {4u, 2u}) {
        const float whole = ChannelPeak(samples, {samples.size()}, factor);
        for (const auto& runs : std::vector<std::vector<size_t>>{{1}, {5, 1, 17}, {4096}, {33, 3000}}) {
            EXPECT_EQ(std::bit_cast<uint32_t>(ChannelPeak(samples, runs, factor)), std::bit_cast<uint32_t>(whole))
                << "factor " << factor << ", first run " << runs[0];
        }
    }
}

TEST(TruePeakChannel, TheLastSamplesRingIntoTheSilenceAfterThem) {
    // An impulse in the very last sample: only the outputs after the end see it.
    std::vector<float> samples(100, 0.0f);
    samples.back() = 1.0f;
    EXPECT_EQ(ChannelPeak(samples, {100}, 4), 0.97216796875f);
}

// A sine at a quarter of the sample rate, 45 degrees from its zero crossings:
// every sample is 3.01 dB below the crest, which the interpolation finds. The
// outputs lie an eighth of a sample from the crests, and the tolerance is the
// one EBU Tech 3341 gives true-peak meters (+0.2 / -0.4 dB).
TEST(TruePeakChannel, FindsTheCrestsOfAQuarterRateSineBetweenItsSamples) {
    const double amplitude = 0.5;
    std::vector<float> samples(4800);
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] = static_cast<float>(amplitude * std::sin(std::numbers::pi / 2 * static_cast<double>(n) + std::numbers::pi / 4));
    float samplePeak = 0.0f;
    for (float v : samples) samplePeak = std::max(samplePeak, std::fabs(v));
    EXPECT_NEAR(20 * std::log10(samplePeak / amplitude), -3.01, 0.01);
    for (unsigned factor : {4u, 2u}) {
        const double db = 20 * std::log10(ChannelPeak(samples, {samples.size()}, factor) / amplitude);
        EXPECT_GE(db, -0.4) << "factor " << factor;
        EXPECT_LE(db, 0.2) << "factor " << factor;
    }
}

TEST(TruePeakChannel, OversamplesFourTimesBelow96kHzTwiceBelow192kHzAndThenNot) {
    EXPECT_EQ(twr::cli::TruePeakFactor(8000), 4u);
    EXPECT_EQ(twr::cli::TruePeakFactor(95999), 4u);
    EXPECT_EQ(twr::cli::TruePeakFactor(96000), 2u);
    EXPECT_EQ(twr::cli::TruePeakFactor(191999), 2u);
    EXPECT_EQ(twr::cli::TruePeakFactor(192000), 1u);
    // Without oversampling only the samples are measured.
    const twr::cli::RunPeaks peaks = ChannelPeaks(std::vector<float>(100, -0.5f), {100}, 1);
    EXPECT_EQ(peaks.interpolated, 0.0f);
    EXPECT_EQ(peaks.sample, 0.5f);
}

}  // namespace
