// The progress line as a terminal shows it: the tool run on a pseudo-terminal
// and its output replayed as the terminal would draw it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "cli_shell.h"
#include "test_support.h"
#include "wav_builder.h"

using namespace wavtest;

namespace {

// What a terminal shows of its output: carriage returns go back to the start
// of the line and what follows overwrites it; trailing blanks are dropped.
std::vector<std::string> Screen(const std::string& output) {
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (char c : output) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column < line.size()) line[column] = c;
            else line += c;
            ++column;
        }
    }
    for (auto& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

// The progress frames in an output: what stands between a carriage return
// and the next one, when that does not end the line (a terminal's line end
// is "\r\n").
std::vector<std::string> ProgressFrames(const std::string& output) {
    std::vector<std::string> frames;
    for (size_t at = output.find('\r'); at != std::string::npos; at = output.find('\r', at + 1)) {
        size_t end = output.find_first_of("\r\n", at + 1);
        if (end != std::string::npos && (output[end] == '\n' || output.compare(end, 2, "\r\n") == 0)) continue;
        std::string text = output.substr(at + 1, end - at - 1);
        if (text.find_first_not_of(' ') != std::string::npos) frames.push_back(text);
    }
    return frames;
}

// The progress line, seen in a real terminal: script(1) runs the tool on a
// pseudo-terminal. The run is made to last about two seconds by naming one
// large sparse recording many times over.
TEST_F(Cli, ProgressLineInATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script (util-linux) is not installed";
    TempDir dir;
    const uint32_t dataSize = 1u << 28;
    const std::string header = Riff(Chunk("fmt ", FmtBody({})) + RawChunk("data", dataSize, ""), 36 + int64_t{dataSize});
    WriteFile(dir.Path("big.wav"), header);
    std::filesystem::resize_file(dir.Path("big.wav"), header.size() + dataSize);
    using Clock = std::chrono::steady_clock;
    auto timed = [](const std::function<CliResult()>& run, double& seconds) {
        auto start = Clock::now();
        CliResult r = run();
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return r;
    };
    double one = 0, seconds = 0;
    Shell(kCli + " --json -o /dev/null big.wav", dir.path);  // into the page cache first
    timed([&] { return Shell(kCli + " --json -o /dev/null big.wav", dir.path); }, one);
    // As many links to it as make a run of about 2 s, more if the machine
    // was busy while it was timed.
    size_t count = 0;
    auto linkUpTo = [&](size_t wanted) {
        std::filesystem::create_directories(dir.Path("in"));
        for (; count < wanted; ++count) {
            char name[32];
            std::snprintf(name, sizeof name, "in/t%05zu.wav", count);
            std::filesystem::create_symlink("../big.wav", dir.Path(name));
        }
    };
    auto inTerminal = [&](const std::string& args) {
        return Shell("script -qefc " + Quote(kCli + " " + args) + " /dev/null", dir.path);
    };
    linkUpTo(std::clamp<size_t>(static_cast<size_t>(2.0 / std::max(one, 1e-4)) + 1, 8, 20000));
    CliResult shown;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::filesystem::remove_all(dir.Path("out"));
        shown = timed([&] { return inTerminal("-j 1 -d out in"); }, seconds);
        if (seconds > 1.5 || count >= 20000) break;
        linkUpTo(std::min<size_t>(20000, static_cast<size_t>(count * 2.5 / std::max(seconds, 0.1)) + 1));
    }
    ASSERT_EQ(shown.status, 0) << shown.out;
    ASSERT_GT(seconds, 1.5) << "the run was to last about 2 s (" << count << " files)";

    std::vector<std::string> expected;
    for (size_t k = 0; k < count; ++k) {
        char line[96];
        std::snprintf(line, sizeof line, "Analysis complete! Report written to: out/t%05zu.txt", k);
        expected.push_back(line);
    }
    expected.push_back("wavreport: " + std::to_string(count) + " reports written, 0 files failed");
    const std::string ofAll = " of " + std::to_string(count) + " files, ";
    char ofBytes[48];
    std::snprintf(ofBytes, sizeof ofBytes, " of %.1f GiB",
                  static_cast<double>(count * std::filesystem::file_size(dir.Path("big.wav"))) / (1 << 30));

    const auto frames = ProgressFrames(shown.out);
    ASSERT_FALSE(frames.empty()) << "no progress line in " << seconds << " s";
    bool rate = false;
    for (const auto& frame : frames) {
        EXPECT_TRUE(frame.starts_with("wavreport: ")) << frame;
        EXPECT_NE(frame.find(ofAll), std::string::npos) << frame;
        EXPECT_NE(frame.find(ofBytes), std::string::npos) << frame;
        EXPECT_LT(frame.size(), 80u) << frame;
        rate = rate || (frame.find("/s, ") != std::string::npos && frame.ends_with(" left"));
    }
    EXPECT_TRUE(rate) << "no frame gives the throughput and the time left";
    // Every line whole and in order, and nothing of the progress line left.
    EXPECT_EQ(Screen(WithoutSummary(shown.out)), expected);

    std::filesystem::remove_all(dir.Path("out"));
    CliResult off = inTerminal("--no-progress -j 1 -d out in");
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.out.find(ofAll), std::string::npos);
    EXPECT_EQ(Screen(WithoutSummary(off.out)), expected);

    // A run shorter than a second shows none (a small file, so that slow
    // builds, such as the sanitizers', stay under the second too).
    CliResult brief = inTerminal("-q --json -o /dev/null " + Quote(TWR_SOURCE_DIR "/examples/chord.wav"));
    EXPECT_EQ(brief.status, 0);
    EXPECT_EQ(WithoutSummary(brief.out), "");

    // Not a terminal: none, unless asked for.
    std::filesystem::remove_all(dir.Path("out"));
    CliResult piped = Shell(kCli + " -q -j 1 -d out in", dir.path);
    EXPECT_EQ(WithoutSummary(piped.err), expected.back() + "\n");
    std::filesystem::remove_all(dir.Path("out"));
    CliResult forced = Shell(kCli + " -q --progress -j 1 -d out in", dir.path);
    EXPECT_FALSE(ProgressFrames(forced.err).empty());
    EXPECT_EQ(Screen(WithoutSummary(forced.err)), std::vector<std::string>{expected.back()});
}

}  // namespace
