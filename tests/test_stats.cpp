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

// A source that lends its bytes in place and offers a team whose tasks run in
// reverse order on the caller's thread: a task that read what an earlier
// one had not yet written would see it unwritten.
struct Lending {
    std::string bytes;  // the file, then kViewSlack bytes of slack
    twr::TaskTeam team;

    Lending(std::string held, size_t threads)
        : bytes(std::move(held)),
          team{nullptr,
               [](void*, size_t count, void (*task)(void*, size_t), void* argument) {
                   for (size_t i = count; i-- > 0;) task(argument, i);
               },
               threads} {
        bytes.resize(bytes.size() + twr::kViewSlack);
    }
    size_t Held() const { return bytes.size() - twr::kViewSlack; }
    twr::ByteSource Source() {
        return {this,
                [](void* context, uint64_t offset, unsigned char* buffer, size_t size) {
                    auto& l = *static_cast<Lending*>(context);
                    if (offset >= l.Held()) return size_t{0};
                    const size_t n = std::min<size_t>(size, l.Held() - static_cast<size_t>(offset));
                    std::memcpy(buffer, l.bytes.data() + offset, n);
                    return n;
                },
                [](void* context, uint64_t offset, size_t size) -> const unsigned char* {
                    auto& l = *static_cast<Lending*>(context);
                    if (offset + size + twr::kViewSlack > l.bytes.size()) return nullptr;
                    return reinterpret_cast<const unsigned char*>(l.bytes.data() + offset);
                },
                &team};
    }
};

// Both passes over lent bytes, data to the end of the file and a frame cut short.
void ExpectLentMatchesTheReference(Lending& lending, const Format& f, const std::string& what) {
    const unsigned width = f.bitsPerSample / 8;
    twr::WaveScan scan{.fileSize = lending.Held(),
                       .format = ToFormat(f),
                       .dataSize = static_cast<uint32_t>(lending.Held() + width),
                       .dataOffset = 0};
    std::vector<twr::ChannelStats> stats(f.channels), reference(f.channels);
    ASSERT_TRUE(twr::ComputeChannelStats(lending.Source(), scan, stats.data()));
    ASSERT_TRUE(twr::ComputeChannelStatsReference(lending.Source(), scan, reference.data()));
    EXPECT_EQ(0, std::memcmp(stats.data(), reference.data(), sizeof(twr::ChannelStats) * f.channels)) << what;
}

// The channels of each block are the team's tasks: the figures are still
// those of the plain loop, for every width and channel count.
TEST(ComputeChannelStats, ChannelsMeasuredSideBySideMatchTheReference) {
    std::mt19937_64 rng(7);
    for (unsigned bits : {8u, 16u, 20u, 24u, 32u}) {
        for (uint16_t channels = 1; channels <= 8; ++channels) {
            Format f{.channels = channels, .bitsPerSample = static_cast<uint16_t>(bits)};
            // More than one block of the side-by-side pass, and a frame cut short.
            std::string body(size_t{bits / 8} * channels * 150001 - bits / 8, '\0');
            for (auto& b : body) b = static_cast<char>(rng() % 7 == 0 ? 0x7F : rng());
            Lending lending(std::move(body), 1);
            ExpectLentMatchesTheReference(lending, f, std::to_string(bits) + "-bit, " + std::to_string(channels) +
                                                          " channels");
        }
    }
}

// With threads to spare, each channel's block is cut into stretches measured
// at once from the sums the block began with, and from sums of the other
// parity where they round. Loud noise takes the squares of wide samples deep
// into the rounded range and across binades within blocks; quiet noise then
// keeps them in one binade for blocks on end, tying at odd steps (one
// square in 2^((k-1)/2) or so), and silence leaves them still. Every team size
// gives the plain loop's figures.
TEST(ComputeChannelStats, StretchesMeasuredAtOnceMatchTheReference) {
    std::mt19937_64 rng(11);
    for (unsigned bits : {8u, 16u, 24u, 32u}) {
        for (uint16_t channels : {uint16_t{1}, uint16_t{2}, uint16_t{3}}) {
            Format f{.channels = channels, .bitsPerSample = static_cast<uint16_t>(bits)};
            const unsigned width = bits / 8;
            const size_t frames = 4 * (size_t{1} << 20) / (width * channels) + 777;
            std::string body(frames * width * channels - width, '\0');
            for (size_t i = 0; i < body.size(); i += width) {
                const size_t frame = i / (width * channels);
                const bool loud = frame < frames / 3, silent = frame >= frames * 2 / 3 && frame < frames * 3 / 4;
                const uint64_t r = rng();
                for (unsigned j = 0; j < width && i + j < body.size(); ++j) {
                    const unsigned char byte = static_cast<unsigned char>(r >> (8 * j));
                    // A quiet sample's top byte is 0 or 1 (-128 or -127 at 8 bits).
                    const unsigned char top = j + 1 == width ? (byte & 1) : byte;
                    body[i + j] = static_cast<char>(silent ? (bits == 8 ? 0x80 : 0) : loud ? byte : top);
                }
            }
            for (size_t threads : {2u, 5u, 8u, 16u}) {
                Lending lending(body, threads);
                ExpectLentMatchesTheReference(lending, f, std::to_string(bits) + "-bit, " + std::to_string(channels) +
                                                              " channels, " + std::to_string(threads) + " threads");
            }
        }
    }
}

// A loudness that is no power of two has the squares' sum cross binades
// inside later stretches of later blocks: those stretches are measured again,
// and the others still join exactly.
TEST(ComputeChannelStats, StretchesAcrossABinadeAreMeasuredAgain) {
    std::mt19937_64 rng(5);
    const size_t loud = 5'000'000, quiet = 200'000;
    std::vector<int64_t> samples(loud + quiet);
    for (size_t i = 0; i < samples.size(); ++i) {
        const int64_t level = i < loud ? 5'000'000 : 300;
        samples[i] = (rng() & 1 ? 1 : -1) * (level + static_cast<int64_t>(rng() % 4096));
    }
    const Format f{.bitsPerSample = 24};
    for (size_t threads : {8u, 16u}) {
        Lending lending(PackSamples(samples, 24), threads);
        ExpectLentMatchesTheReference(lending, f, std::to_string(threads) + " threads");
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
