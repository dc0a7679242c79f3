#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "path_list.h"
#include "test_support.h"

using namespace wavtest;
using twr::cli::ListStatus;

namespace {

struct Listed {
    std::vector<std::string> paths;
    ListStatus last;
};

Listed ReadAll(const std::string& file, bool nul) {
    twr::cli::PathList list;
    Listed got{{}, twr::cli::OpenPathList(file, nul, list)};
    if (got.last != ListStatus::Path) return got;
    std::string path;
    while ((got.last = twr::cli::NextListedPath(list, path)) == ListStatus::Path) got.paths.push_back(path);
    return got;
}

struct ListCase {
    const char* name;
    std::string bytes;
    bool nul;
    std::vector<std::string> paths;
    ListStatus last;
};

// Each case's bytes read as a list give its paths and its last status.
void ExpectListed(const std::vector<ListCase>& cases) {
    TempDir dir;
    for (const auto& c : cases) {
        WriteFile(dir.Path("list"), c.bytes);
        Listed got = ReadAll(dir.Path("list"), c.nul);
        EXPECT_EQ(got.paths, c.paths) << c.name;
        EXPECT_EQ(got.last, c.last) << c.name;
    }
}

TEST(PathList, Table) {
    const std::string longName(100000, 'x');  // longer than a read block
    const std::string longestName(twr::cli::kMaxListedPathBytes, 'y');
    const std::vector<ListCase> cases = {
        {"newlines", "a.wav\nb c.wav\n", false, {"a.wav", "b c.wav"}, ListStatus::End},
        {"no final newline", "a.wav\nb.wav", false, {"a.wav", "b.wav"}, ListStatus::End},
        {"blank lines", "\n\na.wav\n\n\nb.wav\n\n", false, {"a.wav", "b.wav"}, ListStatus::End},
        {"carriage returns", "a.wav\r\nb.wav\r\n\r\n", false, {"a.wav", "b.wav"}, ListStatus::End},
        {"spaces kept", " a.wav \n", false, {" a.wav "}, ListStatus::End},
        {"empty list", "", false, {}, ListStatus::End},
        {"only blank lines", "\n\r\n\n", false, {}, ListStatus::End},
        {"NUL separated", std::string("a.wav\0b.wav\0", 12), true, {"a.wav", "b.wav"}, ListStatus::End},
        {"newline in a name under -0", std::string("one\ntwo.wav\0c.wav", 17), true, {"one\ntwo.wav", "c.wav"},
         ListStatus::End},
        {"an empty name at the start under -0", std::string("\0\0a.wav\0\0", 9), true, {}, ListStatus::EmptyName},
        {"an empty name after a name under -0", std::string("a.wav\0\0b.wav\0", 14), true, {"a.wav"},
         ListStatus::EmptyName},
        {"a single NUL after the last name", std::string("a.wav\0", 6), true, {"a.wav"}, ListStatus::End},
        {"only a NUL under -0", std::string("\0", 1), true, {}, ListStatus::EmptyName},
        {"a million NULs before a name under -0", std::string(1 << 20, '\0') + "a.wav", true, {},
         ListStatus::EmptyName},
        {"carriage return kept under -0", std::string("a.wav\r\0", 7), true, {"a.wav\r"}, ListStatus::End},
        {"NUL without -0", std::string("a.wav\0b.wav\n", 12), false, {}, ListStatus::NulInLine},
        {"a name longer than a block", longName + "\nz\n", false, {longName, "z"}, ListStatus::End},
        {"a name as long as may be", longestName + "\r\nz", false, {longestName, "z"}, ListStatus::End},
        {"a name as long as may be under -0", longestName + '\0', true, {longestName}, ListStatus::End},
        {"a name longer than may be", "a\n" + longestName + "x\nz\n", false, {"a"}, ListStatus::TooLong},
        {"a name longer than may be under -0", longestName + "x", true, {}, ListStatus::TooLong},
        {"a NUL in the last line", std::string("a.wav\nb\0c", 9), false, {"a.wav"}, ListStatus::NulInLine},
    };
    ExpectListed(cases);
}

// A NUL ends a newline list as soon as its block is read: the reader does not
// wait for a newline that a stream of NULs (/dev/zero) never brings.
TEST(PathList, ANulEndsANewlineListAtItsBlock) {
    TempDir dir;
    WriteFile(dir.Path("list"), "a.wav\nb" + std::string(1, '\0') + std::string(8 << 20, 'x'));
    twr::cli::PathList list;
    ASSERT_EQ(twr::cli::OpenPathList(dir.Path("list"), false, list), ListStatus::Path);
    std::string path;
    EXPECT_EQ(twr::cli::NextListedPath(list, path), ListStatus::Path);
    EXPECT_EQ(path, "a.wav");
    EXPECT_EQ(twr::cli::NextListedPath(list, path), ListStatus::NulInLine);
    EXPECT_LE(lseek(fileno(list.stream), 0, SEEK_CUR), static_cast<off_t>(list.buffer.size()));
}

// A list saved with a byte-order mark names its first path after the mark;
// the same bytes anywhere else are part of a name.
TEST(PathList, ByteOrderMarkBeforeTheFirstPath) {
    const std::string mark = "\xEF\xBB\xBF";
    const std::vector<ListCase> cases = {
        {"mark, then names", mark + "caf\xC3\xA9.wav\nb.wav\n", false, {"caf\xC3\xA9.wav", "b.wav"}, ListStatus::End},
        {"mark and CRLF lines", mark + "a.wav\r\nb.wav\r\n", false, {"a.wav", "b.wav"}, ListStatus::End},
        {"mark, then a blank line", mark + "\r\na.wav\n", false, {"a.wav"}, ListStatus::End},
        {"only a mark", mark, false, {}, ListStatus::End},
        {"mark under -0", mark + std::string("a.wav\0b.wav\0", 12), true, {"a.wav", "b.wav"}, ListStatus::End},
        {"mark at the start of a later name kept", "a.wav\n" + mark + "b.wav\n", false, {"a.wav", mark + "b.wav"},
         ListStatus::End},
        {"mark after a blank first line kept", "\n" + mark + "b.wav\n", false, {mark + "b.wav"}, ListStatus::End},
        {"part of a mark kept", "\xEF\xBB" "a.wav\n", false, {"\xEF\xBB" "a.wav"}, ListStatus::End},
    };
    ExpectListed(cases);
}

TEST(PathList, ManyPathsAcrossBlocks) {
    TempDir dir;
    std::string bytes;
    std::vector<std::string> expected;
    for (int i = 0; i < 20000; ++i) {
        expected.push_back("folder/take" + std::to_string(i) + ".wav");
        bytes += expected.back() + (i % 3 ? "\n" : "\r\n");
    }
    WriteFile(dir.Path("list"), bytes);
    EXPECT_EQ(ReadAll(dir.Path("list"), false).paths, expected);
}

TEST(PathList, MissingListAndItsMessage) {
    TempDir dir;
    Listed got = ReadAll(dir.Path("none.txt"), false);
    EXPECT_EQ(got.last, ListStatus::CannotOpen);
    EXPECT_EQ(twr::cli::ListStatusMessage(ListStatus::CannotOpen, "none.txt"),
              "Error: Could not open list 'none.txt'\n");
    EXPECT_EQ(twr::cli::ListStatusMessage(ListStatus::TooLong, "l"),
              "Error: List 'l' holds a name longer than 131072 bytes\n");
    EXPECT_EQ(twr::cli::ListStatusMessage(ListStatus::EmptyName, "l"),
              "Error: List 'l' holds an empty name (a NUL byte at its start or after another)\n");
}

}  // namespace
