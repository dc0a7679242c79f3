#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>

#include "run_harness.h"
#include "test_support.h"
#include "wav_analysis.h"
#include "wav_builder.h"

using namespace wavtest;

namespace {

const std::string kStereo =
    SimpleWav({.channels = 2}, {1, -1, 100, -100, 32767, -32768, 0, 0});

// Every refusal: exactly one line, no completion line, no report, the input untouched.
TEST(RunWavAnalysis, RefusesBadFilesWithOneLine) {
    const std::string fmt = Chunk("fmt ", FmtBody({}));
    const FileCase cases[] = {
        {"not RIFF", "RIFX" + LE32(4) + "WAVE", "Error: Not a valid WAV file (RIFF signature not found)\n", nullptr},
        {"empty", "", "Error: Failed to read RIFF header\n", nullptr},
        {"not WAVE", Riff("").replace(8, 4, "AVI "), "Error: Not a valid WAV file (WAVE format not found)\n", nullptr},
        {"form cut short", "RIFF" + LE32(4) + "WA", "Error: Failed to read WAVE format\n", nullptr},
        {"no format chunk", Riff(Chunk("data", "abcd")), "Error: No format chunk found\n", nullptr},
        {"no data chunk", Riff(fmt), "Error: No data chunk found\n", nullptr},
        {"neither chunk", Riff(Chunk("LIST", "INFO")), "Error: No format chunk found\n", nullptr},
        {"zero channels", Riff(Chunk("fmt ", FmtBody({.channels = 0, .literalZeros = true})) + Chunk("data", "ab")),
         "Error: Invalid format (0 channels)\n", nullptr},
        {"zero block align", Riff(Chunk("fmt ", FmtBody({.blockAlign = 0, .literalZeros = true})) + Chunk("data", "ab")),
         "Error: Invalid format (block align is 0)\n", nullptr},
        {"zero channels checked before block align",
         Riff(Chunk("fmt ", FmtBody({.channels = 0, .bitsPerSample = 40, .literalZeros = true})) + Chunk("data", "")),
         "Error: Invalid format (0 channels)\n", nullptr},
        {"40-bit samples", Riff(Chunk("fmt ", FmtBody({.bitsPerSample = 40})) + Chunk("data", "abcde")),
         "Error: Unsupported bit depth (40 bits)\n", nullptr},
        {"fmt id only", Riff(Chunk("data", "ab") + "fmt "), "Error: Invalid format (0 channels)\n", nullptr},
    };
    for (const auto& c : cases) ExpectCase(c);
}

TEST(RunWavAnalysis, WritesTheReportAndTheCompletionLine) {
    TempDir dir;
    std::string in = dir.Path("in.wav"), out = dir.Path("report.txt");
    WriteFile(in, kStereo);
    WriteFile(out, std::string(100000, 'x'));  // an old, longer report is replaced whole
    RunLines r = RunCaught(in.c_str(), out.c_str());
    EXPECT_EQ(r.reportWritten, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Analysis complete! Report written to: " + out + "\n");
    std::string report = ReadFile(out);
    EXPECT_TRUE(report.starts_with("========================================\nWAV FILE ANALYSIS REPORT\n"));
    EXPECT_NE(report.find("  Filename:               " + in + "\n"), std::string::npos);
    EXPECT_NE(report.find("    Min Sample Value:     -32768\n"), std::string::npos);
    EXPECT_TRUE(report.ends_with("\n========================================\n"));
}

TEST(RunWavAnalysis, OpenFailures) {
    TempDir dir;
    std::string out = dir.Path("report.txt");
    RunLines missing = RunCaught(dir.Path("missing.wav").c_str(), out.c_str());
    EXPECT_EQ(missing.err, "Error: Could not open file '" + dir.Path("missing.wav") + "'\n");
    RunLines directory = RunCaught(dir.path.c_str(), out.c_str());
    EXPECT_EQ(directory.err, "Error: Could not open file '" + dir.path + "'\n");
    RunLines empty = RunCaught("", out.c_str());
    EXPECT_EQ(empty.err, "Error: Could not open file ''\n");
    EXPECT_FALSE(FileExists(out));

    EXPECT_EQ(RunCaught(nullptr, out.c_str()).err, "Error: No input file given\n");
    EXPECT_EQ(RunCaught(nullptr, nullptr).err, "Error: No input file given\n");
    std::string in = dir.Path("in.wav");
    WriteFile(in, kStereo);
    EXPECT_EQ(RunCaught(in.c_str(), nullptr).err, "Error: No output file given\n");
}

// Standard input pointing at something else while alive.
struct StdinFrom {
    explicit StdinFrom(int fd) : saved(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
    ~StdinFrom() {
        dup2(saved, STDIN_FILENO);
        close(saved);
    }
    int saved;
};

// Pipes, devices and sockets get the line of a file that cannot be opened,
// at once: a FIFO without a writer is not waited on.
TEST(RunWavAnalysis, RefusesInputsThatAreNotRegularFiles) {
    TempDir dir;
    const std::string wav = dir.Path("in.wav"), out = dir.Path("report.txt");
    WriteFile(wav, kStereo);
    const std::string fifo = dir.Path("fifo.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir.Path("socket.wav");
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // A stream that holds a whole file.
    ASSERT_EQ(write(pipeEnds[1], kStereo.data(), kStereo.size()), static_cast<ssize_t>(kStereo.size()));
    close(pipeEnds[1]);
    int wavFd = open(wav.c_str(), O_RDONLY);
    std::filesystem::create_symlink(fifo, dir.Path("link-to-fifo.wav"));

    struct Case {
        const char* name;
        std::string path;
        int stdinFd;  // standard input during the run, or -1
        bool refused;
    } cases[] = {
        {"FIFO without a writer", fifo, -1, true},
        {"link to the FIFO", dir.Path("link-to-fifo.wav"), -1, true},
        {"character device", "/dev/null", -1, true},
        {"socket", socketPath, -1, true},
        {"/dev/stdin on a pipe", "/dev/stdin", pipeEnds[0], true},
        {"/dev/stdin on a file", "/dev/stdin", wavFd, false},
        {"a regular file", wav, -1, false},
    };
    for (const auto& c : cases) {
        if (!FileExists(c.path)) {
            ADD_FAILURE() << c.name << ": no " << c.path;
            continue;
        }
        std::optional<StdinFrom> input;
        if (c.stdinFd >= 0) input.emplace(c.stdinFd);
        auto run = std::async(std::launch::async, [&] { return RunCaught(c.path.c_str(), out.c_str()); });
        if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Release a run waiting for a writer, then fail.
            close(open(c.path.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << c.name << ": the run waited";
        }
        RunLines r = run.get();
        input.reset();
        if (c.refused) {
            EXPECT_EQ(r.reportWritten, 0) << c.name;
            EXPECT_EQ(r.err, "Error: Could not open file '" + c.path + "'\n") << c.name;
            EXPECT_FALSE(FileExists(out)) << c.name;
        } else {
            EXPECT_EQ(r.reportWritten, 1) << c.name << ": " << r.err;
            EXPECT_NE(ReadFile(out).find("    Max Sample Value:     32767\n"), std::string::npos) << c.name;
            std::filesystem::remove(out);
        }
    }
    close(wavFd);
    close(pipeEnds[0]);
    close(listener);
}

TEST(RunWavAnalysis, NeverWritesOverTheInput) {
    TempDir dir;
    std::string in = dir.Path("in.wav");
    WriteFile(in, kStereo);
    std::filesystem::create_symlink(in, dir.Path("link.wav"));
    std::filesystem::create_hard_link(in, dir.Path("hard.wav"));
    std::filesystem::create_directory(dir.Path("sub"));
    const std::string spellings[] = {in, dir.path + "/./in.wav", dir.path + "/sub/../in.wav", dir.Path("link.wav"),
                                     dir.Path("hard.wav")};
    for (const auto& output : spellings) {
        RunLines r = RunCaught(in.c_str(), output.c_str());
        EXPECT_EQ(r.reportWritten, 0) << output;
        EXPECT_EQ(r.err, "Error: Output file '" + output + "' is the input file\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadFile(in), kStereo) << output;
    }
    // Reached through a link, the input is refused as well.
    RunLines r = RunCaught(dir.Path("link.wav").c_str(), in.c_str());
    EXPECT_EQ(r.err, "Error: Output file '" + in + "' is the input file\n");
}

TEST(RunWavAnalysis, ReportFileFailures) {
    TempDir dir;
    std::string in = dir.Path("in.wav");
    WriteFile(in, kStereo);
    const bool haveFull = access("/dev/full", W_OK) == 0;
    const struct {
        std::string output;
        std::string line;
    } cases[] = {
        {dir.Path("missing/report.txt"), "Error: Could not create output file '" + dir.Path("missing/report.txt") + "'\n"},
        {"", "Error: Could not create output file ''\n"},
        {haveFull ? "/dev/full" : "", haveFull ? "Error: Could not write output file '/dev/full'\n"
                                             : "Error: Could not create output file ''\n"},
    };
    for (const auto& c : cases) {
        RunLines r = RunCaught(in.c_str(), c.output.c_str());
        EXPECT_EQ(r.reportWritten, 0) << c.output;
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out, "") << c.output;
    }
    if (!haveFull) GTEST_SKIP() << "no /dev/full: a report that cannot be written whole is not tried";
}

TEST(RunWavAnalysis, AcceptsOutputPathsOfAnyLengthTheSystemTakes) {
    TempDir dir;
    std::string in = dir.Path("in.wav");
    WriteFile(in, kStereo);
    std::string deep = dir.path;
    for (int i = 0; i < 6; ++i) {
        deep += "/" + std::string(120, static_cast<char>('a' + i));
        std::filesystem::create_directory(deep);
    }
    std::string out = deep + "/report.txt";
    ASSERT_GE(out.size(), 512u);
    RunLines r = RunCaught(in.c_str(), out.c_str());
    EXPECT_EQ(r.reportWritten, 1) << r.err;
    EXPECT_EQ(r.out, "Analysis complete! Report written to: " + out + "\n");
    EXPECT_TRUE(FileExists(out));

    std::string tooLong = dir.path + "/" + std::string(300, 'n') + ".txt";  // over NAME_MAX
    RunLines refused = RunCaught(in.c_str(), tooLong.c_str());
    EXPECT_EQ(refused.err, "Error: Could not create output file '" + tooLong + "'\n");
}

TEST(RunWavAnalysis, PrintsPathsAsTheyAre) {
    TempDir dir;
    std::string in = dir.Path("in %s %n\nname.wav");
    WriteFile(in, kStereo);
    std::string out = dir.Path("out %d.txt");
    RunLines r = RunCaught(in.c_str(), out.c_str());
    EXPECT_EQ(r.out, "Analysis complete! Report written to: " + out + "\n");
    EXPECT_NE(ReadFile(out).find("  Filename:               " + in + "\n"), std::string::npos);
    RunLines missing = RunCaught((in + "%x").c_str(), out.c_str());
    EXPECT_EQ(missing.err, "Error: Could not open file '" + in + "%x'\n");
}

}  // namespace
