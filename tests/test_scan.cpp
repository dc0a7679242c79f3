#include <gtest/gtest.h>

#include "file_handle.h"
#include "test_support.h"
#include "wav_builder.h"
#include "wave_scan.h"

using namespace wavtest;
using twr::AnalysisStatus;

namespace {

struct HeaderCase {
    const char* name;
    std::string bytes;
    AnalysisStatus status;
};

TEST(ScanWaveFile, HeaderStatuses) {
    const HeaderCase cases[] = {
        {"empty file", "", AnalysisStatus::HeaderUnreadable},
        {"three bytes", "RIF", AnalysisStatus::HeaderUnreadable},
        {"big-endian RIFX", "RIFX" + std::string("\0\0\0\4", 4) + "WAVE", AnalysisStatus::Ok},
        {"RF64", "RF64" + LE32(0xFFFFFFFF) + "WAVE", AnalysisStatus::Ok},
        {"BW64", "BW64" + LE32(0xFFFFFFFF) + "WAVE", AnalysisStatus::Ok},
        {"RF64 form cut short", "RF64" + LE32(0xFFFFFFFF) + "WAV", AnalysisStatus::FormUnreadable},
        {"upper-case only", "Rf64" + LE32(4) + "WAVE", AnalysisStatus::NotRiff},
        {"lower-case riff", "riff" + LE32(4) + "WAVE", AnalysisStatus::NotRiff},
        {"no size, no form", "RIFF", AnalysisStatus::FormUnreadable},
        {"form cut short", "RIFF" + LE32(4) + "WAV", AnalysisStatus::FormUnreadable},
        {"other form", "RIFF" + LE32(4) + "AVI ", AnalysisStatus::NotWave},
        {"header only", "RIFF" + LE32(4) + "WAVE", AnalysisStatus::Ok},
    };
    for (const auto& c : cases) {
        twr::FileHandle f(StreamOf(c.bytes));
        twr::WaveScan scan;
        EXPECT_EQ(twr::ScanWaveFile(f.get(), scan), c.status) << c.name;
        EXPECT_EQ(scan.fileSize, c.bytes.size()) << c.name;
    }
}

TEST(StatusLine, OneLinePerFailure) {
    const twr::StatusSubject subject{"in %s.wav", "out.txt", 40};
    const std::pair<twr::AnalysisStatus, const char*> lines[] = {
        {AnalysisStatus::Ok, ""},
        {AnalysisStatus::HeaderUnreadable, "Error: Failed to read RIFF header\n"},
        {AnalysisStatus::NotRiff, "Error: Not a valid WAV file (RIFF signature not found)\n"},
        {AnalysisStatus::FormUnreadable, "Error: Failed to read WAVE format\n"},
        {AnalysisStatus::NotWave, "Error: Not a valid WAV file (WAVE format not found)\n"},
        {AnalysisStatus::InputUnopenable, "Error: Could not open file 'in %s.wav'\n"},
        {AnalysisStatus::OutputIsInput, "Error: Output file 'out.txt' is the input file\n"},
        {AnalysisStatus::BitDepthUnsupported, "Error: Unsupported bit depth (40 bits)\n"},
        {AnalysisStatus::OutputUnwritable, "Error: Could not write output file 'out.txt'\n"},
        {AnalysisStatus::OutOfMemory, "Error: Out of memory\n"},
    };
    for (const auto& [status, line] : lines) {
        EXPECT_EQ(twr::StatusLine(status, subject), line);
        // The message is the line without its prefix and line end.
        std::string message = twr::StatusMessage(status, subject);
        EXPECT_EQ(message.empty() ? "" : "Error: " + message + "\n", line);
    }
    char fixed[128];
    ASSERT_TRUE(twr::FixedStatusLine(AnalysisStatus::OutOfMemory, fixed));
    EXPECT_STREQ(fixed, "Error: Out of memory\n");
    EXPECT_FALSE(twr::FixedStatusLine(AnalysisStatus::InputUnopenable, fixed));  // it names a path
}

struct WalkCase {
    const char* name;
    std::string bytes;
    bool haveFormat;
    bool haveData;
    uint32_t dataSize;
    uint16_t channels;       // of the format found
    uint16_t formatCode;
    uint16_t bitsPerSample;
};

const std::string kFmt = Chunk("fmt ", FmtBody({.channels = 2}));

TEST(ScanWaveFile, ChunkWalk) {
    const std::string extensible18 = FmtBody({.formatCode = 65534, .channels = 2}) + LE16(0);
    const std::string extensible40 = FmtBody({.formatCode = 65534, .channels = 2}) + std::string(24, 'x');
    const WalkCase cases[] = {
        {"neither chunk", Riff(""), false, false, 0, 0, 0, 0},
        {"fmt then data", Riff(kFmt + Chunk("data", "abcd")), true, true, 4, 2, 1, 16},
        {"data before fmt", Riff(Chunk("data", "abcd") + kFmt), true, true, 4, 2, 1, 16},
        {"second data replaces first", Riff(kFmt + Chunk("data", "abcd") + Chunk("data", "ab")), true, true, 2, 2,
         1, 16},
        {"later fmt replaces earlier",
         Riff(kFmt + Chunk("fmt ", FmtBody({.channels = 5, .bitsPerSample = 24})) + Chunk("data", "")), true,
         true, 0, 5, 1, 24},
        {"odd chunk padded before fmt", Riff(Chunk("note", "7 bytes") + kFmt + Chunk("data", "abcd")), true, true,
         4, 2, 1, 16},
        {"odd data chunk padded before a LIST", Riff(kFmt + Chunk("data", "abc") + Chunk("LIST", "INFO")), true,
         true, 3, 2, 1, 16},
        {"ids differing in case are other chunks", Riff(Chunk("FMT ", FmtBody({})) + Chunk("Data", "ab")), false,
         false, 0, 0, 0, 0},
        {"ends with data id and no size", Riff(kFmt + "data"), true, true, 0, 2, 1, 16},
        {"ends with fmt id and no size", Riff(Chunk("data", "ab") + "fmt "), true, true, 2, 0, 0, 0},
        {"identifier cut short ends the walk", Riff(kFmt + Chunk("data", "ab") + "da"), true, true, 2, 2, 1, 16},
        {"size of 2^31 runs past the end", Riff(kFmt + RawChunk("junk", 0x80000000u, "") + Chunk("data", "ab")),
         true, false, 0, 2, 1, 16},
        {"size of 2^32-1 runs past the end", Riff(RawChunk("junk", 0xFFFFFFFFu, "xyz") + kFmt), false, false, 0,
         0, 0, 0},
        {"extended fmt of 18 bytes", Riff(Chunk("fmt ", extensible18) + Chunk("data", "ab")), true, true, 2, 2,
         65534, 16},
        {"extensible fmt of 40 bytes", Riff(Chunk("fmt ", extensible40) + Chunk("data", "ab")), true, true, 2, 2,
         65534, 16},
        {"fmt cut short by the end of the file", Riff(RawChunk("fmt ", 16, FmtBody({}).substr(0, 5))), true,
         false, 0, 1, 1, 0},
        // Only fields lying whole inside a short declared body are read; the
        // walk resumes right after it.
        {"fmt body of 4 bytes", Riff(RawChunk("fmt ", 4, LE16(3) + LE16(2)) + Chunk("data", "ab")), true, true, 2,
         2, 3, 0},
        {"fmt body of 3 bytes, padded", Riff(RawChunk("fmt ", 3, LE16(3) + "\x02" + std::string(1, '\0')) + Chunk("data", "ab")),
         true, true, 2, 0, 3, 0},
    };
    for (const auto& c : cases) {
        twr::FileHandle f(StreamOf(c.bytes));
        twr::WaveScan scan;
        ASSERT_EQ(twr::ScanWaveFile(f.get(), scan), AnalysisStatus::Ok) << c.name;
        EXPECT_EQ(scan.haveFormat, c.haveFormat) << c.name;
        EXPECT_EQ(scan.haveData, c.haveData) << c.name;
        EXPECT_EQ(scan.dataSize, c.dataSize) << c.name;
        if (c.haveFormat) {
            EXPECT_EQ(scan.format.channels, c.channels) << c.name;
            EXPECT_EQ(scan.format.formatCode, c.formatCode) << c.name;
            EXPECT_EQ(scan.format.bitsPerSample, c.bitsPerSample) << c.name;
        }
    }
}

TEST(ScanWaveFile, ReadsEveryFormatFieldAndKeepsRiffSizeAsStored) {
    const std::string bytes = Riff(Chunk("fmt ", FmtBody({.formatCode = 3,
                                                          .channels = 6,
                                                          .sampleRate = 96000,
                                                          .bitsPerSample = 32,
                                                          .blockAlign = 25,
                                                          .byteRate = 123456789})) +
                                       Chunk("data", "abcd"),
                                   999999);
    twr::FileHandle f(StreamOf(bytes));
    twr::WaveScan scan;
    ASSERT_EQ(twr::ScanWaveFile(f.get(), scan), AnalysisStatus::Ok);
    EXPECT_EQ(scan.fileSize, bytes.size());
    EXPECT_EQ(scan.riffSize, 999999u);
    EXPECT_EQ(scan.format.formatCode, 3);
    EXPECT_EQ(scan.format.channels, 6);
    EXPECT_EQ(scan.format.sampleRate, 96000u);
    EXPECT_EQ(scan.format.byteRate, 123456789u);
    EXPECT_EQ(scan.format.blockAlign, 25);
    EXPECT_EQ(scan.format.bitsPerSample, 32);
}

// The statistics pass reads from the first data chunk's body; the format
// chunk's body is where its extension lies.
TEST(ScanWaveFile, RecordsWhereTheBodiesLie) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string atData;  // the bytes at dataOffset
        uint64_t formatOffset;
        uint32_t formatSize;
    } cases[] = {
        {"after fmt and an odd chunk", Riff(kFmt + Chunk("odd ", "123") + Chunk("data", "FIRST") + Chunk("data", "SECOND")),
         "FIRST", 20, 16},
        {"data before fmt", Riff(Chunk("data", "HERE") + kFmt), "HERE", 32, 16},
        {"the last fmt", Riff(kFmt + Chunk("fmt ", FmtBody({}) + LE16(0)) + Chunk("data", "BODY")), "BODY", 44, 18},
        {"data id and no size at the end", Riff(kFmt + "data"), "", 20, 16},
    };
    for (const auto& c : cases) {
        twr::FileHandle f(StreamOf(c.bytes));
        twr::WaveScan scan;
        ASSERT_EQ(twr::ScanWaveFile(f.get(), scan), AnalysisStatus::Ok) << c.name;
        ASSERT_TRUE(scan.haveData) << c.name;
        EXPECT_EQ(c.bytes.substr(scan.dataOffset, c.atData.size()), c.atData) << c.name;
        EXPECT_EQ(scan.dataOffset, c.atData.empty() ? c.bytes.size() : c.bytes.find(c.atData)) << c.name;
        EXPECT_EQ(scan.formatOffset, c.formatOffset) << c.name;
        EXPECT_EQ(scan.formatSize, c.formatSize) << c.name;
    }
}

// Many small chunks, so headers and bodies straddle the walk's read blocks.
TEST(ScanWaveFile, WalksPastManySmallChunks) {
    std::string chunks;
    for (int i = 0; i < 30000; ++i) chunks += Chunk("note", std::string(1 + i % 7, 'n'));
    const std::string bytes = Riff(chunks + kFmt + chunks + Chunk("data", "SAMPLES!") + chunks);
    twr::FileHandle f(StreamOf(bytes));
    twr::WaveScan scan;
    ASSERT_EQ(twr::ScanWaveFile(f.get(), scan), AnalysisStatus::Ok);
    EXPECT_TRUE(scan.haveFormat);
    EXPECT_EQ(scan.format.channels, 2);
    EXPECT_EQ(scan.dataSize, 8u);
    EXPECT_EQ(bytes.substr(scan.dataOffset, 8), "SAMPLES!");
}

// The extension of the last format chunk, read only when it is whole.
TEST(ScanWaveFile, ReadsTheExtensibleExtension) {
    const Format stereo24{.channels = 2, .bitsPerSample = 24};
    const std::string pcm = ExtensibleFmtBody(stereo24, FormatCodeGuid(1), 20, 0x3);
    struct Case {
        const char* name;
        std::string chunks;
        bool have;
        uint16_t cbSize, validBits;
        uint32_t mask;
        uint16_t subFormatCode;
    } cases[] = {
        {"PCM in 24-bit containers of 20 bits", Chunk("fmt ", pcm), true, 22, 20, 0x3, 1},
        {"float, 5.1", Chunk("fmt ", ExtensibleFmtBody({.channels = 6, .bitsPerSample = 32}, FormatCodeGuid(3), 32, 0x3F)),
         true, 22, 32, 0x3F, 3},
        {"a GUID of its own", Chunk("fmt ", ExtensibleFmtBody(stereo24, std::string(16, '\x42'))), true, 22, 24, 0, 0},
        {"cbSize larger, more bytes after", Chunk("fmt ", ExtensibleFmtBody(stereo24, FormatCodeGuid(1), 0, 0, 24) + "zz"),
         true, 24, 24, 0, 1},
        {"cbSize below 22", Chunk("fmt ", ExtensibleFmtBody(stereo24, FormatCodeGuid(1), 0, 0, 21)), false, 0, 0, 0, 0},
        {"declared body of 39 bytes", RawChunk("fmt ", 39, pcm.substr(0, 39)) + std::string(1, '\0'), false, 0, 0, 0, 0},
        {"file ends inside the GUID", RawChunk("fmt ", 40, pcm.substr(0, 30)), false, 0, 0, 0, 0},
        {"another format code with the same bytes", Chunk("fmt ", LE16(1) + pcm.substr(2)), false, 0, 0, 0, 0},
        {"a later plain fmt replaces it", Chunk("fmt ", pcm) + Chunk("fmt ", FmtBody(stereo24)), false, 0, 0, 0, 0},
        {"a later extensible fmt replaces a plain one", Chunk("fmt ", FmtBody(stereo24)) + Chunk("fmt ", pcm), true, 22,
         20, 0x3, 1},
    };
    for (const auto& c : cases) {
        twr::FileHandle f(StreamOf(Riff(Chunk("data", "abcdef") + c.chunks)));
        twr::WaveScan scan;
        ASSERT_EQ(twr::ScanWaveFile(f.get(), scan), AnalysisStatus::Ok) << c.name;
        EXPECT_EQ(scan.haveExtension, c.have) << c.name;
        if (!c.have) continue;
        EXPECT_EQ(scan.extension.cbSize, c.cbSize) << c.name;
        EXPECT_EQ(scan.extension.validBitsPerSample, c.validBits) << c.name;
        EXPECT_EQ(scan.extension.channelMask, c.mask) << c.name;
        EXPECT_EQ(twr::SubFormatCode(scan.extension), c.subFormatCode) << c.name;
        EXPECT_EQ(scan.format.formatCode, 0xFFFE) << c.name;
    }
}

}  // namespace
