// Hostile files: every input gets one report or exactly one error line, in
// bounded time, and the input is never touched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "run_harness.h"
#include "test_support.h"
#include "wav_analysis.h"
#include "wav_builder.h"

using namespace wavtest;

namespace {

std::string Fmt(Format f) { return Chunk("fmt ", FmtBody(f)); }

TEST(HostileFiles, Table) {
    const std::string data4 = Chunk("data", std::string(4, '\x01'));
    const FileCase cases[] = {
        // Division by zero (the zero channel and block align refusals are with the run's).
        {"zero byte rate", Riff(Chunk("fmt ", FmtBody({.blockAlign = 2, .byteRate = 0, .literalZeros = true})) + data4), nullptr,
         "  Duration (formatted):   00:00:00.000\n"},
        // Sizes of 2^31 and more are unsigned: the walk goes forward and ends.
        {"chunk size 2^31 before fmt", Riff(RawChunk("junk", 0x80000000u, "") + Fmt({}) + data4),
         "Error: No format chunk found\n", nullptr},
        {"chunk size 2^32-1 after data", Riff(Fmt({}) + data4 + RawChunk("junk", 0xFFFFFFFFu, "tail")), nullptr,
         "  Data Chunk Size:        4 bytes\n"},
        {"data size 2^31 in a small file", Riff(Fmt({}) + RawChunk("data", 0x80000000u, "abcd")), nullptr,
         "  Samples per Channel:    1073741824\n"},
        // Structures larger than their chunk.
        {"fmt body of 2 bytes", Riff(RawChunk("fmt ", 2, LE16(1)) + data4), "Error: Invalid format (0 channels)\n",
         nullptr},
        {"fmt body of 14 bytes", Riff(RawChunk("fmt ", 14, FmtBody({}).substr(0, 14)) + data4), nullptr,
         "  Bit Depth:              0 bits\n"},
        // Counts that overflow 32 bits.
        {"frames x channels", Riff(Fmt({.channels = 65535, .bitsPerSample = 8, .blockAlign = 1}) +
                                   RawChunk("data", 0xFFFFFFFFu, "xy")),
         nullptr, "  Total Samples:          281470681677825\n"},
        {"byte rate x 8", Riff(Fmt({.byteRate = 0xFFFFFFFFu}) + data4), nullptr,
         "  Byte Rate:              4294967295 bytes/sec (34359738.36 kbps)\n"},
        // Samples wider than the 4-byte sample buffer, far wider than the 40 bits the run refuses.
        {"65535-bit samples", Riff(Fmt({.bitsPerSample = 65535, .blockAlign = 8})) + data4,
         "Error: Unsupported bit depth (65535 bits)\n", nullptr},
        // Unbounded work: each must finish in about one read of the file.
        {"data size 0xFFFFFFFF in a tiny file", Riff(Fmt({.channels = 2}) + RawChunk("data", 0xFFFFFFFFu, "abcd")),
         nullptr, "  Samples per Channel:    1073741823\n"},
        {"4-bit samples, huge data", Riff(Fmt({.channels = 2, .bitsPerSample = 4, .blockAlign = 1}) +
                                          RawChunk("data", 0xFFFFFFFFu, "abcd")),
         nullptr, "    Max Sample Value:     0\n"},
        {"65535 channels", Riff(Fmt({.channels = 65535}) + RawChunk("data", 0xFFFFFFFFu, std::string(999, 'z'))),
         nullptr, "  Channel 65535:\n"},
        {"block align 1 with 16-bit stereo", Riff(Fmt({.channels = 2, .blockAlign = 1}) + RawChunk("data", 0xFFFFFFFFu, "abcd")),
         nullptr, "  Samples per Channel:    4294967295\n"},
        {"a tail of zero bytes read as empty chunks", Riff(Fmt({}) + data4 + std::string(4 << 20, '\0')), nullptr,
         "  Data Chunk Size:        4 bytes\n"},
        // Headers cut short.
        {"RIFF and half a size", "RIFF\x10\x00", "Error: Failed to read WAVE format\n", nullptr},
        {"not RIFF", std::string(64, '\0'), "Error: Not a valid WAV file (RIFF signature not found)\n", nullptr},
    };
    for (const auto& c : cases) ExpectCase(c);
}

// Every prefix of a valid file is either refused with one line or reported.
TEST(HostileFiles, TruncatedAtEveryOffset) {
    const std::string whole =
        Riff(Chunk("LIST", "INFOISFT\x05\0\0\0abcd\0") + Fmt({.channels = 2, .bitsPerSample = 24}) +
             Chunk("data", PackSamples({1, -1, 8388607, -8388608, 5, 6}, 24)) + Chunk("cue ", "12345"));
    for (size_t n = 0; n <= whole.size(); ++n) RunOnBytes("prefix " + std::to_string(n), whole.substr(0, n));
}

TEST(HostileFiles, NamesThatLookLikeFormats) {
    const std::string wav = Riff(Fmt({}) + Chunk("data", LE16(100)));
    for (const char* name : {"%n%n%n%n.wav", "%s%s%s.wav", "line\nbreak.wav", "100%.wav", "%99999999d.wav"}) {
        FileOutcome o = RunOnBytes(name, wav, name);
        EXPECT_EQ(o.lines.reportWritten, 1) << name;
        EXPECT_NE(o.report.find(std::string("/") + name + "\n"), std::string::npos) << name;
    }
}

// A file of 2 GiB and more, sparse so it costs no disk: its true size is reported.
TEST(HostileFiles, FilesOfTwoGibibytesAndMore) {
    TempDir dir;
    std::string in = dir.Path("big.wav"), out = dir.Path("report.txt");
    const uint64_t size = (uint64_t{3} << 30) + 12;
    // A data chunk, then one chunk covering everything up to the end.
    std::string head = Riff(Fmt({}) + Chunk("data", LE16(16384)) + RawChunk("pad ", 0, ""));
    uint32_t padSize = static_cast<uint32_t>(size - head.size());
    head = head.substr(0, head.size() - 4) + LE32(padSize);
    WriteFile(in, head);
    ASSERT_EQ(truncate(in.c_str(), static_cast<off_t>(size)), 0);
    RunLines r = RunCaught(in.c_str(), out.c_str());
    ASSERT_EQ(r.reportWritten, 1) << r.err;
    EXPECT_NE(ReadFile(out).find("  File Size:              3221225484 bytes (3072.00 MB)\n"), std::string::npos);
}

// The file at the input's path replaced by another while the samples are
// read: the report is still wholly the first file's.
TEST(HostileFiles, FileReplacedDuringTheAnalysis) {
    TempDir dir;
    const std::string in = dir.Path("in.wav"), other = dir.Path("other.wav");
    std::vector<int64_t> samples;
    for (int64_t i = 0; i < 400000; ++i) samples.push_back((i * 7919) % 65536 - 32768);  // many read blocks
    const std::string original = SimpleWav({.channels = 2}, samples);
    WriteFile(in, original);
    twr::WaveAnalysis expected;
    ASSERT_EQ(twr::AnalyseWaveFile(in.c_str(), nullptr, expected), twr::AnalysisStatus::Ok);

    struct Swap {
        std::string from, to;
        size_t blocks = 0;
    } swap{other, in};
    const twr::BlockObserver replaceOnce{&swap, [](void* context, const unsigned char*, size_t) {
        auto& s = *static_cast<Swap*>(context);
        if (s.blocks++ == 0) std::filesystem::rename(s.from, s.to);
    }};
    WriteFile(other, SimpleWav({.bitsPerSample = 8}, std::vector<int64_t>(samples.size(), 127)));
    twr::WaveAnalysis analysis;
    ASSERT_EQ(twr::AnalyseWaveFile(in.c_str(), nullptr, analysis, &replaceOnce), twr::AnalysisStatus::Ok);
    ASSERT_GT(swap.blocks, 1u);
    ASSERT_NE(ReadFile(in), original);  // the path now names the other file
    ASSERT_EQ(analysis.stats.size(), expected.stats.size());
    EXPECT_EQ(0, std::memcmp(analysis.stats.data(), expected.stats.data(),
                             sizeof(twr::ChannelStats) * expected.stats.size()));
    EXPECT_EQ(analysis.scan.fileSize, expected.scan.fileSize);
}

}  // namespace
