#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "channel_stats.h"
#include "test_support.h"
#include "wav_builder.h"

using namespace wavtest;

namespace {

struct Measured {
    std::vector<twr::ChannelStats> fast, reference;
};

// Measures a file with both passes, taking format and data size as given;
// they must agree to the last bit.
Measured MeasureBoth(const std::string& bytes, const twr::WaveFormat& format, uint32_t dataSize) {
    ScannedFile file(bytes);
    file.scan.format = format;
    file.scan.dataSize = dataSize;
    Measured m{std::vector<twr::ChannelStats>(format.channels, twr::ChannelStats{.peak = 9}),
               std::vector<twr::ChannelStats>(format.channels, twr::ChannelStats{.rms = 9})};
    EXPECT_TRUE(twr::ComputeChannelStats(file.Source(), file.scan, m.fast.data()));
    EXPECT_TRUE(twr::ComputeChannelStatsReference(file.Source(), file.scan, m.reference.data()));
    EXPECT_EQ(0, std::memcmp(m.fast.data(), m.reference.data(), sizeof(twr::ChannelStats) * format.channels));
    return m;
}

twr::WaveFormat ToFormat(const Format& f) {
    Format r = Resolved(f);
    return {r.formatCode, r.channels, r.sampleRate, r.byteRate, r.blockAlign, r.bitsPerSample};
}

struct StatsCase {
    const char* name;
    Format format;
    std::vector<int64_t> samples;
    int64_t dataSizeOverride;  // -1: the bytes written
    std::string after;         // bytes after the data chunk
    twr::ChannelStats expect;  // of channel 1
};

TEST(ComputeChannelStats, Cases) {
    const Format mono16{};
    const StatsCase cases[] = {
        {"silence", mono16, {0, 0, 0, 0}, -1, "", {}},
        {"four frames of 16384", mono16, {16384, 16384, 16384, 16384}, -1, "", {0.5, 0.5, 0.5, 0, 16384}},
        {"full-scale square", mono16, {-32768, 32767, -32768, 32767}, -1, "",
         {1.0, std::sqrt((1.0 + 2 * (32767.0 / 32768) * (32767.0 / 32768) + 1.0) * 0.25),
          (1.0 + 32767.0 / 32768 + 1.0 + 32767.0 / 32768) * 0.25, -32768, 32767}},
        {"8-bit centre bytes", {.bitsPerSample = 8}, {0, 0, 0}, -1, "", {}},
        {"data smaller than one frame", mono16, {30000}, 1, "", {}},
        {"trailing partial frame not read", {.channels = 2}, {100, 200, 300}, 6, "", {100.0 / 32768, 100.0 / 32768, 100.0 / 32768, 0, 100}},
        // Missing samples are zeros that still divide the sums.
        {"data longer than the file", mono16, {16384, 16384}, 8, "", {0.5, std::sqrt(0.5 * 0.25), 1.0 * 0.25, 0, 16384}},
        {"fewer than 8 bits read nothing", {.bitsPerSample = 4, .blockAlign = 1}, {}, 1000, "", {}},
        // Samples are read back to back whatever the block align says.
        {"block align wider than the samples", {.bitsPerSample = 16, .blockAlign = 4}, {-16384, 16384, 0, 0}, 8, "",
         {0.5, std::sqrt(0.5 * 0.5), 0.5, -16384, 16384}},
    };
    for (const auto& c : cases) {
        std::string body = PackSamples(c.samples, c.format.bitsPerSample);
        uint32_t dataSize = c.dataSizeOverride < 0 ? static_cast<uint32_t>(body.size())
                                                   : static_cast<uint32_t>(c.dataSizeOverride);
        std::string bytes = Riff(Chunk("fmt ", FmtBody(c.format)) + RawChunk("data", dataSize, body) + c.after);
        Measured m = MeasureBoth(bytes, ToFormat(c.format), dataSize);
        if (m.fast.empty()) continue;
        const twr::ChannelStats& r = m.fast[0];
        EXPECT_DOUBLE_EQ(r.peak, c.expect.peak) << c.name;
        EXPECT_DOUBLE_EQ(r.rms, c.expect.rms) << c.name;
        EXPECT_DOUBLE_EQ(r.meanAbs, c.expect.meanAbs) << c.name;
        EXPECT_EQ(r.minSample, c.expect.minSample) << c.name;
        EXPECT_EQ(r.maxSample, c.expect.maxSample) << c.name;
    }
}

TEST(ComputeChannelStats, NarrowBlockAlignReadsPastTheChunk) {
    // Two frames of one byte each, so two 16-bit samples are read: the
    // data's own sample, then the first two bytes of the chunk after it.
    Format f{.bitsPerSample = 16, .blockAlign = 1};
    std::string bytes = Riff(Chunk("fmt ", FmtBody(f)) + RawChunk("data", 2, LE16(16384)) + "LI" + "ST");
    Measured m = MeasureBoth(bytes, ToFormat(f), 2);
    int64_t second = static_cast<int16_t>('L' | ('I' << 8));
    EXPECT_EQ(m.fast[0].maxSample, std::max<int64_t>(16384, second));
    EXPECT_EQ(m.fast[0].minSample, std::min<int64_t>(0, second));
}

TEST(ComputeChannelStats, ChannelsAreKeptApart) {
    Format f{.channels = 3, .bitsPerSample = 24};
    std::vector<int64_t> samples;
    for (int i = 0; i < 50; ++i) {
        samples.push_back(8388607);
        samples.push_back(-8388608);
        samples.push_back(i);
    }
    std::string body = PackSamples(samples, 24);
    Measured m = MeasureBoth(SimpleWav(f, samples), ToFormat(f), static_cast<uint32_t>(body.size()));
    EXPECT_EQ(m.fast[0].maxSample, 8388607);
    EXPECT_EQ(m.fast[0].minSample, 0);
    EXPECT_EQ(m.fast[1].minSample, -8388608);
    EXPECT_EQ(m.fast[1].peak, 1.0);
    EXPECT_EQ(m.fast[2].maxSample, 49);
}

// The pass reads its source and nothing else: the bytes at dataOffset, in
// order, shown to the observer exactly as decoded.
TEST(ComputeChannelStats, ReadsTheSourceFromTheDataOffset) {
    struct Memory {
        std::string bytes;
        std::vector<uint64_t> offsets;  // of each read
    };
    struct Seen {
        std::string bytes;
        size_t blocks = 0;
    };
    const std::vector<int64_t> samples = {5, -5, 7, -7, 300, -300};
    Memory memory{"junk" + PackSamples(samples, 16) + "\x01", {}};
    const twr::ByteSource source{&memory, [](void* context, uint64_t offset, unsigned char* buffer, size_t size) {
        auto& m = *static_cast<Memory*>(context);
        m.offsets.push_back(offset);
        if (offset >= m.bytes.size()) return size_t{0};
        size_t n = std::min<size_t>({size, static_cast<size_t>(m.bytes.size() - offset), 3});  // short reads, as devices give
        std::memcpy(buffer, m.bytes.data() + offset, n);
        return n;
    }};
    Seen seen;
    const twr::BlockObserver observer{&seen, [](void* context, const unsigned char* bytes, size_t size) {
        auto& s = *static_cast<Seen*>(context);
        s.bytes.append(reinterpret_cast<const char*>(bytes), size);
        ++s.blocks;
    }};
    twr::WaveScan scan{.format = ToFormat({.channels = 2}), .dataSize = 16, .dataOffset = 4};
    std::vector<twr::ChannelStats> stats(2), reference(2);
    ASSERT_TRUE(twr::ComputeChannelStats(source, scan, stats.data(), &observer));
    EXPECT_EQ(memory.offsets.front(), 4u);
    ASSERT_TRUE(twr::ComputeChannelStatsReference(source, scan, reference.data()));
    EXPECT_EQ(0, std::memcmp(stats.data(), reference.data(), sizeof(twr::ChannelStats) * 2));
    EXPECT_EQ(stats[0].maxSample, 300);
    EXPECT_EQ(stats[1].minSample, -300);
    // Four frames asked, three and the half sample "\x01" held: only whole samples are shown.
    EXPECT_EQ(seen.bytes, PackSamples(samples, 16));
    EXPECT_GE(seen.blocks, 1u);
}

// Random data of every width and channel count: both passes agree bit for bit.
TEST(ComputeChannelStats, MatchesTheReferenceOnRandomData) {
    std::mt19937_64 rng(2026);
    for (unsigned bits : {8u, 12u, 16u, 20u, 24u, 32u}) {
        for (uint16_t channels = 1; channels <= 8; ++channels) {
            Format f{.channels = channels, .bitsPerSample = static_cast<uint16_t>(bits)};
            unsigned width = bits / 8;
            std::string body(static_cast<size_t>(width) * channels * 3001, '\0');
            for (auto& b : body) b = static_cast<char>(rng());
            uint32_t dataSize = static_cast<uint32_t>(body.size());
            MeasureBoth(Riff(Chunk("fmt ", FmtBody(f)) + Chunk("data", body)), ToFormat(f), dataSize);
        }
    }
}

// A source that lends its bytes and offers a team has the channels of each
// block measured as the team's tasks, here in reverse order on the caller's
// thread and in blocks cut anywhere: the figures are still those of the
// plain loop, for every width and channel count and a frame cut short.
TEST(ComputeChannelStats, ChannelsMeasuredSideBySideMatchTheReference) {
    struct Lending {
        std::string bytes;
    };
    const twr::TaskTeam backwards{nullptr, [](void*, size_t count, void (*task)(void*, size_t), void* argument) {
                                      for (size_t i = count; i-- > 0;) task(argument, i);
                                  }};
    std::mt19937_64 rng(7);
    for (unsigned bits : {8u, 16u, 20u, 24u, 32u}) {
        for (uint16_t channels = 1; channels <= 8; ++channels) {
            Format f{.channels = channels, .bitsPerSample = static_cast<uint16_t>(bits)};
            const unsigned width = bits / 8;
            // More than one block of the side-by-side pass, and a frame cut short.
            Lending lending;
            lending.bytes.resize(size_t{width} * channels * 150001 - width);
            for (auto& b : lending.bytes) b = static_cast<char>(rng() % 7 == 0 ? 0x7F : rng());
            const size_t held = lending.bytes.size();
            lending.bytes.resize(held + twr::kViewSlack);
            twr::ByteSource source{
                &lending,
                [](void* context, uint64_t offset, unsigned char* buffer, size_t size) {
                    auto& l = *static_cast<Lending*>(context);
                    const size_t held = l.bytes.size() - twr::kViewSlack;
                    if (offset >= held) return size_t{0};
                    const size_t n = std::min<size_t>(size, held - static_cast<size_t>(offset));
                    std::memcpy(buffer, l.bytes.data() + offset, n);
                    return n;
                },
                [](void* context, uint64_t offset, size_t size) -> const unsigned char* {
                    auto& l = *static_cast<Lending*>(context);
                    if (offset + size + twr::kViewSlack > l.bytes.size()) return nullptr;
                    return reinterpret_cast<const unsigned char*>(l.bytes.data() + offset);
                },
                &backwards};
            twr::WaveScan scan{.fileSize = held,
                               .format = ToFormat(f),
                               .dataSize = static_cast<uint32_t>(held + width),
                               .dataOffset = 0};
            std::vector<twr::ChannelStats> stats(channels), reference(channels);
            ASSERT_TRUE(twr::ComputeChannelStats(source, scan, stats.data()));
            ASSERT_TRUE(twr::ComputeChannelStatsReference(source, scan, reference.data()));
            EXPECT_EQ(0, std::memcmp(stats.data(), reference.data(), sizeof(twr::ChannelStats) * channels))
                << bits << "-bit, " << channels << " channels";
        }
    }
}

TEST(FullScaleForBits, IsTwoToTheBitsLessOne) {
    EXPECT_EQ(twr::FullScaleForBits(8), 128.0);
    EXPECT_EQ(twr::FullScaleForBits(16), 32768.0);
    EXPECT_EQ(twr::FullScaleForBits(24), 8388608.0);
    EXPECT_EQ(twr::FullScaleForBits(32), 2147483648.0);
    EXPECT_EQ(twr::FullScaleForBits(12), 2048.0);
    EXPECT_EQ(twr::FullScaleForBits(1), 1.0);
}

}  // namespace
