#include <gtest/gtest.h>

#include <cmath>

#include "file_handle.h"
#include "sample_decoder.h"
#include "wave_format.h"
#include "test_support.h"
#include "wav_builder.h"
#include "wave_scan.h"

using namespace wavtest;

namespace {

TEST(DecodeSample, InterpretsEachWidth) {
    struct Case {
        unsigned bits;
        std::string bytes;
        int64_t value;
    } cases[] = {
        {8, std::string(1, '\0'), -128},
        {8, "\x80", 0},
        {8, "\xFF", 127},
        {16, std::string("\x00\x80", 2), -32768},
        {16, "\xFF\x7F", 32767},
        {16, "\xFF\xFF", -1},
        {24, "\xFF\xFF\xFF", -1},
        {24, std::string("\x00\x00\x80", 3), -8388608},
        {24, std::string("\xFF\xFF\x7F", 3), 8388607},
        {32, std::string("\x00\x00\x00\x80", 4), -2147483648LL},
        {32, "\xFF\xFF\xFF\x7F", 2147483647},
        {12, "\xFF", 255},  // one byte, taken unsigned
        {20, "\xFF\xFF", 65535},
        {31, "\xFF\xFF\xFF", 16777215},
        {4, "", 0},  // no bytes at all
    };
    for (const auto& c : cases) {
        std::string bytes = c.bytes + "rest";
        twr::FileHandle f(StreamOf("head" + bytes));
        uint64_t offset = 4;
        EXPECT_EQ(twr::DecodeSample(twr::StreamByteSource(f.get()), offset, c.bits), c.value) << c.bits << " bits";
        EXPECT_EQ(offset, 4 + c.bytes.size()) << c.bits << " bits";
        EXPECT_EQ(twr::DecodeSampleBytes(reinterpret_cast<const unsigned char*>(bytes.data()), c.bits), c.value);
    }
}

TEST(DecodeSample, ShortReadGivesZeroAndConsumesWhatWasThere) {
    twr::FileHandle f(StreamOf("\x7F"));
    const twr::ByteSource source = twr::StreamByteSource(f.get());
    uint64_t offset = 0;
    EXPECT_EQ(twr::DecodeSample(source, offset, 16), 0);
    EXPECT_EQ(offset, 1u);
    EXPECT_EQ(twr::DecodeSample(source, offset, 16), 0);
    EXPECT_EQ(offset, 1u);
}

TEST(DecodeFloatSample, ReadsLittleEndianIeeeValues) {
    struct Case {
        unsigned bits;
        std::string bytes;
        double value;
    } cases[] = {
        {32, std::string("\x00\x00\x80\x3F", 4), 1.0},
        {32, std::string("\x00\x00\x00\xBF", 4), -0.5},
        {32, std::string("\x01\x00\x00\x00", 4), 0x1p-149},  // the smallest subnormal, exactly
        {32, std::string("\x00\x00\x80\x7F", 4), HUGE_VAL},
        {32, std::string("\xCD\xCC\xCC\x3D", 4), static_cast<double>(0.1f)},
        {64, std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8), 1.0},
        {64, std::string("\x9A\x99\x99\x99\x99\x99\xB9\xBF", 8), -0.1},
        {64, std::string("\x00\x00\x00\x00\x00\x00\xF0\xFF", 8), -HUGE_VAL},
        {16, std::string("\x00\x3C", 2), 0.0},  // no float of this width
    };
    for (const auto& c : cases)
        EXPECT_EQ(twr::DecodeFloatSample(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bits), c.value)
            << c.bits << " bits";
    const unsigned char nan32[] = {0x00, 0x00, 0xC0, 0x7F}, nan64[] = {1, 0, 0, 0, 0, 0, 0xF8, 0x7F};
    EXPECT_TRUE(std::isnan(twr::DecodeFloatSample(nan32, 32)));
    EXPECT_TRUE(std::isnan(twr::DecodeFloatSample(nan64, 64)));
}

TEST(IsFloatData, FollowsTheFormatCodeOrTheSubFormat) {
    struct Case {
        const char* name;
        std::string fmt;
        bool isFloat;
    } cases[] = {
        {"PCM", FmtBody({.formatCode = 1, .bitsPerSample = 32}), false},
        {"IEEE float", FmtBody({.formatCode = 3, .bitsPerSample = 32}), true},
        {"A-law", FmtBody({.formatCode = 6, .bitsPerSample = 8}), false},
        {"EXTENSIBLE float", ExtensibleFmtBody({.bitsPerSample = 32}, FormatCodeGuid(3)), true},
        {"EXTENSIBLE PCM", ExtensibleFmtBody({.bitsPerSample = 32}, FormatCodeGuid(1)), false},
        {"EXTENSIBLE, another GUID", ExtensibleFmtBody({.bitsPerSample = 32}, std::string(16, '\x03')), false},
        {"EXTENSIBLE cut short", ExtensibleFmtBody({.bitsPerSample = 32}, FormatCodeGuid(3)).substr(0, 30), false},
    };
    for (const auto& c : cases) {
        twr::FileHandle f(StreamOf(Riff(Chunk("fmt ", c.fmt) + Chunk("data", std::string(8, '\0')))));
        twr::WaveScan scan;
        ASSERT_EQ(twr::ScanWaveFile(f.get(), scan), twr::AnalysisStatus::Ok) << c.name;
        EXPECT_EQ(twr::IsFloatData(scan), c.isFloat) << c.name;
    }
    EXPECT_FALSE(twr::IsFloatData(twr::WaveScan{}));
}

}  // namespace
