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
        {"mixed-case RF64", "Rf64" + LE32(4) + "WAVE", AnalysisStatus::NotRiff},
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
        if (c.status == AnalysisStatus::Ok) EXPECT_EQ(twr::ContainerName(scan.container), c.bytes.substr(0, 4)) << c.name;
    }
}

TEST(StatusLine, OneLinePerFailure) {
    const twr::StatusSubject subject{"in %s.wav", "out.txt", 40, 65535};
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
        {AnalysisStatus::TooManyChannels,
         "Error: 65535 channels declared; the machine-readable forms measure at most 4096\n"},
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

std::string BE16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string BE32(uint32_t v) { return BE16(static_cast<uint16_t>(v >> 16)) + BE16(static_cast<uint16_t>(v & 0xFFFF)); }

// Every integer of a RIFX file most significant byte first: the sizes, the
// format fields, the extension and its GUID, in either order writers use
// for the GUID. Its metadata chunks are not handed to the little-endian readers.
TEST(ScanWaveFile, ReadsBigEndianFiles) {
    const std::string tail = std::string("\x80\x00\x00\xAA\x00\x38\x9B\x71", 8);
    struct Case {
        const char* name;
        std::string guid;
    } cases[] = {
        {"each field turned", BE32(1) + BE16(0) + BE16(0x10) + tail},
        {"the code as a 16-bit word, the third field as stored", BE16(1) + BE16(0) + BE16(0) + LE16(0x10) + tail},
    };
    for (const auto& c : cases) {
        const std::string fmt = BE16(0xFFFE) + BE16(2) + BE32(96000) + BE32(96000 * 8) + BE16(8) + BE16(32) + BE16(22) +
                                BE16(24) + BE32(0x3) + c.guid;
        const std::string chunks = "bext" + BE32(4) + "abcd" + "LIST" + BE32(4) + "INFO" + "fmt " + BE32(40) + fmt +
                                   "data" + BE32(6) + "abcdef" + "junk" + BE32(3) + "xyz" + std::string(1, '\0');
        const std::string bytes = "RIFX" + BE32(static_cast<uint32_t>(chunks.size() + 4)) + "WAVE" + chunks;
        twr::FileHandle f(StreamOf(bytes));
        twr::WaveScan scan;
        ASSERT_EQ(twr::ScanWaveFile(f.get(), scan), AnalysisStatus::Ok) << c.name;
        EXPECT_EQ(scan.container, twr::Container::Rifx);
        EXPECT_EQ(scan.riffSize, bytes.size() - 8);
        EXPECT_EQ(scan.format.formatCode, 0xFFFE);
        EXPECT_EQ(scan.format.channels, 2);
        EXPECT_EQ(scan.format.sampleRate, 96000u);
        EXPECT_EQ(scan.format.byteRate, 96000u * 8);
        EXPECT_EQ(scan.format.blockAlign, 8);
        EXPECT_EQ(scan.format.bitsPerSample, 32);
        ASSERT_TRUE(scan.haveExtension) << c.name;
        EXPECT_EQ(scan.extension.validBitsPerSample, 24);
        EXPECT_EQ(scan.extension.channelMask, 0x3u);
        EXPECT_EQ(twr::SubFormatCode(scan.extension), 1) << c.name;
        EXPECT_EQ(scan.dataSize, 6u);
        EXPECT_EQ(bytes.substr(scan.dataOffset, 6), "abcdef");
        EXPECT_FALSE(scan.haveBext);
        EXPECT_FALSE(scan.haveInfo);
    }
}

// The ds64 chunk of RF64 and BW64 files: its sizes stand for the fields
// that hold 0xFFFFFFFF, its table for other chunks' (so the walk goes on
// past them); sizes that run past the end of any file, a body cut short and
// a table longer than its chunk end the walk safely.
TEST(ScanWaveFile, ReadsTheDs64Chunk) {
    const std::string fmt = Chunk("fmt ", FmtBody({.channels = 2}));
    auto ds64 = [](uint64_t riff, uint64_t data, uint64_t frames, uint32_t tableLength, const std::string& table = "") {
        return Chunk("ds64", LE(riff, 8) + LE(data, 8) + LE(frames, 8) + LE32(tableLength) + table);
    };
    auto rf64 = [](const std::string& chunks, const char* id = "RF64") {
        return std::string(id) + LE32(0xFFFFFFFF) + "WAVE" + chunks;
    };
    const uint64_t huge = UINT64_MAX - 20;
    struct Case {
        const char* name;
        std::string bytes;
        bool haveDs64, haveFormat, haveData, fromDs64;
        uint64_t riffSize, dataSize;
    } cases[] = {
        {"sizes over 4 GiB", rf64(ds64(5ull << 32, 5ull << 32, 1ull << 32, 0) + fmt + RawChunk("data", 0xFFFFFFFF, "abcd")),
         true, true, true, true, 5ull << 32, 5ull << 32},
        {"BW64 alike", rf64(ds64(5ull << 32, 5ull << 32, 1ull << 32, 0) + fmt + RawChunk("data", 0xFFFFFFFF, "abcd"), "BW64"),
         true, true, true, true, 5ull << 32, 5ull << 32},
        {"a data size of its own is kept", rf64(ds64(100, 99, 1, 0) + fmt + Chunk("data", "abcd")), true, true, true,
         false, 100, 4},
        {"the table's size for another chunk",
         rf64(ds64(100, 4, 1, 1, "junk" + LE(6, 8)) + RawChunk("junk", 0xFFFFFFFF, "123456") + fmt +
              RawChunk("data", 0xFFFFFFFF, "abcd")),
         true, true, true, true, 100, 4},
        {"a table longer than its chunk",
         rf64(Chunk("ds64", LE(100, 8) + LE(4, 8) + LE(1, 8) + LE32(0xFFFFFFFF) + "junk" + LE(6, 8)) +
              RawChunk("junk", 0xFFFFFFFF, "123456") + fmt + RawChunk("data", 0xFFFFFFFF, "abcd")),
         true, true, true, true, 100, 4},
        {"a data size to the end of the offsets, chunks after it",
         rf64(ds64(huge, huge, huge, 0) + fmt + RawChunk("data", 0xFFFFFFFF, "abcd") + fmt + Chunk("data", "ab")),
         true, true, true, true, huge, huge},
        {"a body too short for its sizes", rf64(Chunk("ds64", LE(100, 8)) + fmt + RawChunk("data", 0xFFFFFFFF, "abcd")),
         false, true, true, false, 0xFFFFFFFF, 0xFFFFFFFF},
        {"no ds64 chunk", rf64(fmt + Chunk("data", "abcd")), false, true, true, false, 0xFFFFFFFF, 4},
        {"a RIFF file's ds64 chunk is any chunk",
         Riff(ds64(100, 99, 1, 0) + fmt + RawChunk("data", 0xFFFFFFFF, "abcd")), false, true, true, false, 0, 0xFFFFFFFF},
    };
    for (auto& c : cases) {
        twr::FileHandle f(StreamOf(c.bytes));
        twr::WaveScan scan;
        ASSERT_EQ(twr::ScanWaveFile(f.get(), scan), AnalysisStatus::Ok) << c.name;
        EXPECT_EQ(scan.haveDs64, c.haveDs64) << c.name;
        EXPECT_EQ(scan.haveFormat, c.haveFormat) << c.name;
        EXPECT_EQ(scan.haveData, c.haveData) << c.name;
        EXPECT_EQ(scan.dataSizeFromDs64, c.fromDs64) << c.name;
        if (c.riffSize) EXPECT_EQ(scan.riffSize, c.riffSize) << c.name;
        EXPECT_EQ(scan.dataSize, c.dataSize) << c.name;
        EXPECT_EQ(c.bytes.substr(scan.dataOffset, 4), "abcd") << c.name;
        // The ds64 chunk's size is no stream's placeholder: the samples are
        // what it says, as far as the file holds them.
        if (c.fromDs64) {
            EXPECT_FALSE(twr::HasStreamedSize(scan)) << c.name;
            EXPECT_EQ(twr::MeasuredDataBytes(scan), std::min<uint64_t>(c.dataSize, c.bytes.size() - scan.dataOffset))
                << c.name;
        }
    }
}

}  // namespace
