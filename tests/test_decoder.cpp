#include <gtest/gtest.h>

#include "file_handle.h"
#include "sample_decoder.h"
#include "wave_format.h"
#include "test_support.h"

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

}  // namespace
