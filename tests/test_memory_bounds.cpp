// What one file of a batch may cost: CSV rows made one at a time, with the
// cells that grow with the channel count on a file's first row only, cells a
// spreadsheet would run as formulas made inert, the loudness as columns, and
// an allocation that fails in one file's work failing that file alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "analysis_status.h"
#include "cli_shell.h"
#include "ordered_stream.h"
#include "test_support.h"
#include "wav_builder.h"

#if defined(TWR_CLI)
#include <nlohmann/json.hpp>
#endif

using namespace wavtest;

namespace {

// An address-space limit also limits the sanitizers' shadow memory and an
// emulator's own mappings: those builds cannot run under one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
#else
constexpr bool kUnderSanitizer = false;
#endif

// A command line run with at most `kib` KiB of address space.
CliResult ShellWithin(unsigned long kib, const std::string& args, const std::string& cwd) {
    // The timeout only ends a run that would never end (it is far beyond any
    // that works); it is not a measure of speed.
    return Shell("ulimit -v " + std::to_string(kib) + " && timeout 600 " + args, cwd);
}

size_t Column(const std::vector<std::string>& header, const std::string& name) {
    const size_t at = static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    EXPECT_LT(at, header.size()) << "no column " << name;
    return at;
}

const std::string& Cell(const std::vector<std::vector<std::string>>& rows, size_t row, const std::string& name) {
    static const std::string kNone = "(no such cell)";
    const size_t at = Column(rows[0], name);
    return row < rows.size() && at < rows[row].size() ? rows[row][at] : kNone;
}

class MemoryBounds : public Cli {};

// A file of as many channels as the machine-readable forms measure: its rows
// once cost 5.6 MB each, as every row carried the lists of all channels.
// Between two small files, in 1 GB of address space, each of its rows now has
// the file's scalar cells and its first row the lists.
TEST_F(MemoryBounds, CsvOfManyDeclaredChannelsWithinAnAddressLimit) {
    if (kUnderSanitizer || !std::string(TWR_RUN_PREFIX).empty())
        GTEST_SKIP() << "an address-space limit is not this build's to set";
    constexpr size_t kChannels = twr::kMostMeasuredChannels;
    TempDir dir;
    WriteFile(dir.Path("many.wav"), SimpleWav({.channels = kChannels, .bitsPerSample = 8}, {}));
    WriteFile(dir.Path("small.wav"), SimpleWav({.channels = 2}, {0, 0, 5, 0}));
    const CliResult r = ShellWithin(1000000, kCli + " --csv -j 2 small.wav many.wav small.wav", dir.path);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    const auto rows = ParseCsv(r.out);
    ASSERT_EQ(rows.size(), 1u + 2 + kChannels + 2);
    for (const auto& row : rows) ASSERT_EQ(row.size(), rows[0].size());
    // The small file's rows: its lists on its first row.
    EXPECT_EQ(Cell(rows, 1, "zeroChannels"), "2");
    EXPECT_EQ(Cell(rows, 2, "zeroChannels"), "");
    EXPECT_EQ(Cell(rows, 2, "path"), "small.wav");
    // The large one's.
    std::string all;
    for (size_t c = 1; c <= kChannels; ++c) all += (c > 1 ? " " : "") + std::to_string(c);
    EXPECT_EQ(Cell(rows, 3, "path"), "many.wav");
    EXPECT_EQ(Cell(rows, 3, "identicalChannels"), all);
    EXPECT_EQ(Cell(rows, 3, "zeroChannels"), all);
    for (size_t row : {size_t{4}, size_t{1000}, kChannels + 2}) {
        EXPECT_EQ(Cell(rows, row, "path"), "many.wav") << row;
        EXPECT_EQ(Cell(rows, row, "channels"), std::to_string(kChannels)) << row;
        EXPECT_EQ(Cell(rows, row, "identicalChannels"), "") << row;
        EXPECT_EQ(Cell(rows, row, "zeroChannels"), "") << row;
        EXPECT_EQ(Cell(rows, row, "channel"), std::to_string(row - 2)) << row;
    }
    EXPECT_EQ(Cell(rows, kChannels + 3, "path"), "small.wav");
    EXPECT_EQ(Cell(rows, kChannels + 3, "zeroChannels"), "2");
}

#if defined(TWR_CLI)
// A header of a few bytes declaring 65535 channels once cost 222 MB in the
// machine-readable forms (16 at -j 16: over 3 GB). More channels than they
// measure fail that file alone, with its own line, before anything is
// allocated for them; one channel fewer is measured; the text form reports
// such a file as ever.
TEST_F(MemoryBounds, MoreChannelsThanMeasuredFailThatFile) {
    const std::string message = "65535 channels declared; the machine-readable forms measure at most " +
                                std::to_string(twr::kMostMeasuredChannels);
    const std::string line = "many.wav: Error: " + message + "\n";
    TempDir dir;
    WriteFile(dir.Path("many.wav"), SimpleWav({.channels = 65535, .bitsPerSample = 8}, {}));
    std::vector<int64_t> frame(twr::kMostMeasuredChannels, 1);
    WriteFile(dir.Path("most.wav"), SimpleWav({.channels = twr::kMostMeasuredChannels, .bitsPerSample = 8}, frame));
    for (const char* form : {"--json", "--jsonl", "--csv"}) {
        const CliResult r = Shell(kCli + " " + form + " many.wav most.wav", dir.path);
        EXPECT_EQ(r.status, 1) << form << ": " << r.err;
        EXPECT_NE(r.err.find(line), std::string::npos) << form << ": " << r.err;
        EXPECT_NE(r.err.find("1 file analysed, 1 file failed"), std::string::npos) << form << ": " << r.err;
        std::vector<nlohmann::json> objects;
        if (form == std::string("--json")) {
            const auto doc = nlohmann::json::parse(r.out, nullptr, false);
            ASSERT_TRUE(doc.is_array()) << form;
            objects.assign(doc.begin(), doc.end());
        } else if (form == std::string("--jsonl")) {
            std::istringstream lines(r.out);
            for (std::string l; std::getline(lines, l);) objects.push_back(nlohmann::json::parse(l, nullptr, false));
        }
        if (form != std::string("--csv")) {
            ASSERT_EQ(objects.size(), 2u) << form << ": " << r.out.substr(0, 2000);
            EXPECT_EQ(objects[0], (nlohmann::json{{"path", "many.wav"}, {"error", message}})) << form;
            EXPECT_EQ(objects[1]["qc"]["channels"].size(), twr::kMostMeasuredChannels) << form;
            EXPECT_FALSE(objects[1].contains("error")) << form;
        } else {
            const auto rows = ParseCsv(r.out);
            ASSERT_EQ(rows.size(), 1u + 1 + twr::kMostMeasuredChannels) << form;
            for (const auto& row : rows) ASSERT_EQ(row.size(), rows[0].size());
            EXPECT_EQ(Cell(rows, 1, "path"), "many.wav");
            EXPECT_EQ(Cell(rows, 1, "error"), message);
            EXPECT_EQ(Cell(rows, 2, "error"), "");
            EXPECT_EQ(Cell(rows, rows.size() - 1, "channel"), std::to_string(twr::kMostMeasuredChannels));
        }
    }
    const CliResult text = Shell(kCli + " many.wav many.txt", dir.path);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(ReadFile(dir.Path("many.txt")).find("  Channel 65535:\n"), std::string::npos);
}

// Sixteen such files side by side stay well within 1 GB of address space
// (they once took over 3 GB and aborted under it).
TEST_F(MemoryBounds, ManyFilesOfTooManyChannelsWithinAnAddressLimit) {
    if (kUnderSanitizer || !std::string(TWR_RUN_PREFIX).empty())
        GTEST_SKIP() << "an address-space limit is not this build's to set";
    TempDir dir;
    std::string names;
    for (int i = 0; i < 16; ++i) {
        const std::string name = "many" + std::to_string(i) + ".wav";
        WriteFile(dir.Path(name), SimpleWav({.channels = 65535, .bitsPerSample = 8}, {}));
        names += " " + name;
    }
    const CliResult r = ShellWithin(1000000, kCli + " --json -j 16" + names, dir.path);
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("0 files analysed, 16 files failed"), std::string::npos) << r.err.substr(0, 2000);
    const auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(doc.is_array());
    ASSERT_EQ(doc.size(), 16u);
    for (const auto& object : doc) EXPECT_NE(object["error"].get<std::string>().find("65535 channels declared"), std::string::npos);
}
#endif

// A list of NULs alone, read as a newline list, is refused at its first
// block (it once grew a line without end), and under -0 at its first name.
TEST_F(MemoryBounds, AListOfNulsIsRefusedAtOnce) {
    if (kUnderSanitizer || !std::string(TWR_RUN_PREFIX).empty())
        GTEST_SKIP() << "an address-space limit is not this build's to set";
    TempDir dir;
    const struct {
        const char* args;
        const char* line;
    } cases[] = {
        {"--json --files-from /dev/zero", "Error: List '/dev/zero' holds a NUL byte; NUL-separated lists need -0\n"},
        {"--csv -0 --files-from /dev/zero",
         "Error: List '/dev/zero' holds an empty name (a NUL byte at its start or after another)\n"},
    };
    for (const auto& c : cases) {
        const CliResult r = ShellWithin(1000000, kCli + " " + c.args, dir.path);
        EXPECT_EQ(r.status, 1) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << c.args << ": " << r.err;
    }
}

// Text that a spreadsheet would take for a formula gets a single quote
// before it; numbers, negative ones too, stay as they are.
TEST_F(MemoryBounds, CsvCellsThatWouldBeFormulasAreInert) {
    auto padded = [](const std::string& s, size_t n) { return s + std::string(n - s.size(), '\0'); };
    struct Case {
        std::string description, cell;
    } cases[] = {
        {"@SUM(1+1)", "'@SUM(1+1)"},
        {"=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"},
        {"+1+1", "'+1+1"},
        {"-1+1", "'-1+1"},
        {"-", "'-"},
        {"\tTab", "'\tTab"},
        {"\rReturn", "'\rReturn"},
        {"-3.5", "-3.5"},
        {"-2e-3", "-2e-3"},
        {"Take 1 = best", "Take 1 = best"},
    };
    TempDir dir;
    std::string command = kCli + " --csv";
    int i = 0;
    for (const Case& c : cases) {
        const std::string bext = padded(c.description, 256) + padded("Desk", 32) + padded("", 32) + "2026-12-21" +
                                 "18:30:05" + LE(0, 8) + LE16(1) + std::string(602 - 348, '\0');
        const std::string name = "take" + std::to_string(i++) + ".wav";
        WriteFile(dir.Path(name), Riff(Chunk("fmt ", FmtBody({})) + Chunk("bext", bext) +
                                       Chunk("data", PackSamples({1, -1}, 16))));
        command += " " + name;
    }
    WriteFile(dir.Path("=1+1.wav"), SimpleWav({}, {1, -1}));
    command += " =1+1.wav";
    const CliResult r = Shell(command, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = ParseCsv(r.out);
    ASSERT_EQ(rows.size(), 1u + std::size(cases) + 1);
    for (size_t k = 0; k < std::size(cases); ++k)
        EXPECT_EQ(Cell(rows, k + 1, "bextDescription"), cases[k].cell) << cases[k].description;
    EXPECT_EQ(Cell(rows, std::size(cases) + 1, "path"), "'=1+1.wav");
    // A negative figure is a number, not a formula.
    EXPECT_EQ(Cell(rows, 1, "min"), "-1");
}

#if defined(TWR_CLI)
// --csv --loudness writes the loudness as columns: the file's figures on its
// first row, each channel's peaks on its own, the JSON form's very numbers;
// without --loudness the columns are not there.
TEST_F(MemoryBounds, CsvCarriesTheLoudnessAsColumns) {
    TempDir dir;
    std::vector<int64_t> samples;
    for (int i = 0; i < 48000 * 4; ++i) {
        const double t = i / 48000.0;
        samples.push_back(std::lround(8000 * std::sin(2 * M_PI * 997 * t)));
        samples.push_back(std::lround(3000 * std::sin(2 * M_PI * 440 * t)));
    }
    WriteFile(dir.Path("tone.wav"), SimpleWav({.channels = 2, .sampleRate = 48000}, samples));
    WriteFile(dir.Path("text.wav"), "not a recording");
    const CliResult json = Shell(kCli + " --json --loudness tone.wav", dir.path);
    if (json.status == 2) GTEST_SKIP() << "this build does not measure loudness";
    ASSERT_EQ(json.status, 0) << json.err;
    const auto loudness = nlohmann::json::parse(json.out)[0]["loudness"];
    ASSERT_TRUE(loudness.is_object()) << json.out;

    const CliResult r = Shell(kCli + " --csv --loudness tone.wav text.wav", dir.path);
    ASSERT_EQ(r.status, 1) << r.err;
    const auto rows = ParseCsv(r.out);
    ASSERT_EQ(rows.size(), 4u) << r.out;
    for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size());
    const struct {
        const char* column;
        const char* member;
    } fileColumns[] = {{"loudnessIntegratedLufs", "integratedLufs"}, {"loudnessRangeLu", "rangeLu"},
                       {"loudnessMomentaryMaxLufs", "momentaryMaxLufs"}, {"loudnessShortTermMaxLufs", "shortTermMaxLufs"},
                       {"loudnessTruePeakDbtp", "truePeakDbtp"}, {"loudnessOversampling", "oversampling"}};
    auto cell = [](const nlohmann::json& v) { return v.is_null() ? std::string() : v.dump(); };
    for (const auto& f : fileColumns) {
        EXPECT_EQ(Cell(rows, 1, f.column), cell(loudness[f.member])) << f.column;
        EXPECT_EQ(Cell(rows, 2, f.column), "") << f.column;
        EXPECT_EQ(Cell(rows, 3, f.column), "") << f.column;
    }
    for (size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(Cell(rows, c + 1, "samplePeakDbfs"), loudness["channels"][c]["samplePeakDbfs"].dump());
        EXPECT_EQ(Cell(rows, c + 1, "truePeakDbtp"), loudness["channels"][c]["truePeakDbtp"].dump());
        EXPECT_EQ(Cell(rows, c + 1, "loudnessWeight"), loudness["channels"][c]["weight"].dump());
        EXPECT_EQ(Cell(rows, c + 1, "loudnessPosition"), loudness["channels"][c]["position"].get<std::string>());
    }
    EXPECT_NE(Cell(rows, 1, "loudnessIntegratedLufs"), "");
    EXPECT_EQ(Cell(rows, 3, "error"), "Not a valid WAV file (RIFF signature not found)");

    const auto plain = ParseCsv(Shell(kCli + " --csv tone.wav", dir.path).out);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(std::count(plain[0].begin(), plain[0].end(), "loudnessIntegratedLufs"), 0);
    EXPECT_EQ(plain[0].size() + std::size(fileColumns) + 4, rows[0].size());
}
#endif

// An allocation that fails in the work of one input gives that input the
// fallback's result; the inputs after it are worked and emitted in order.
TEST(FailingAlone, AnAllocationFailureIsThatInputsAlone) {
    for (unsigned jobs : {1u, 4u}) {
        int read = 0;
        std::vector<std::string> emitted;
        twr::cli::StreamInOrder<int, std::string>(
            jobs, 8,
            [&](int& item) {
                if (read == 40) return false;
                item = read++;
                return true;
            },
            twr::cli::FailingAlone(
                [](const int& item) {
                    if (item % 9 == 4) throw std::bad_alloc();
                    return std::to_string(item);
                },
                [](const int& item) { return "out of memory " + std::to_string(item); }),
            [&](int&, std::string& result) { emitted.push_back(result); });
        ASSERT_EQ(emitted.size(), 40u) << jobs;
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(emitted[static_cast<size_t>(i)], i % 9 == 4 ? "out of memory " + std::to_string(i) : std::to_string(i));
    }
}

}  // namespace
