// The tool's read-ahead gives exactly the stream's bytes, however it is read.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "file_handle.h"
#include "read_ahead.h"
#include "test_support.h"

using namespace wavtest;

namespace {

struct Case {
    const char* name;
    uint64_t offset, size;     // the range read ahead
    std::vector<size_t> reads;  // sizes asked in turn, from the range's start on (0: jump back to the start)
};

TEST(ReadAhead, GivesTheStreamsBytes) {
    TempDir dir;
    const std::string path = dir.Path("bytes.bin");
    std::string bytes(3 * 1024 * 1024 + 777, '\0');
    std::mt19937 rng(3);
    for (char& c : bytes) c = static_cast<char>(rng());
    WriteFile(path, bytes);
    const uint64_t fileSize = bytes.size();
    const Case cases[] = {
        {"blocks of the pass", 44, fileSize - 44, {131072, 131072, 131072, 131072, 131072, 131072, 131072, 131072,
                                                   131072, 131072, 131072, 131072, 131072, 131072, 131072, 131072,
                                                   131072, 131072, 131072, 131072, 131072, 131072, 131072, 131072,
                                                   131072}},
        {"odd sizes across blocks", 3, 1000000, {1, 262143, 262145, 300000, 175711}},
        {"past the range", 100, 500000, {400000, 200000, 50000}},
        {"past the end of the file", 5, fileSize, {3000000, 500000, 500000}},
        {"a jump back", 10, 2000000, {700000, 0, 100000}},
    };
    for (const Case& c : cases) {
        twr::FileHandle stream = twr::OpenFile(path.c_str(), "rb");
        ASSERT_TRUE(stream);
        twr::cli::ReadAhead reader(twr::StreamByteSource(stream.get()), c.offset, c.size);
        const twr::ByteSource source = reader.Source();
        uint64_t at = c.offset;
        for (size_t want : c.reads) {
            if (want == 0) {
                at = c.offset;
                continue;
            }
            std::string got(want, '\0');
            const size_t n = twr::ReadFully(source, at, reinterpret_cast<unsigned char*>(got.data()), want);
            const size_t expected = at >= fileSize ? 0 : static_cast<size_t>(std::min<uint64_t>(want, fileSize - at));
            ASSERT_EQ(expected, n) << c.name << " at " << at;
            ASSERT_EQ(bytes.substr(static_cast<size_t>(at), n), got.substr(0, n)) << c.name << " at " << at;
            at += n;
        }
    }
}

}  // namespace
