#include <gtest/gtest.h>
#include <sys/wait.h>

#include "test_support.h"
#include "wav_builder.h"

using namespace wavtest;

namespace {

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct CliResult {
    int status;
    std::string out, err;
};

// Runs a command line in the given directory, capturing both streams.
CliResult Shell(const std::string& args, const std::string& cwd = ".") {
    TempDir capture;
    std::string out = capture.Path("out"), err = capture.Path("err");
    std::string command = "cd " + Quote(cwd) + " && " + args + " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null";
    int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
}

const std::string kCli = TWR_RUN_PREFIX + Quote(TWR_CLI);

TEST(Cli, ExitStatusesAndStreams) {
    TempDir dir;
    std::string in = dir.Path("in.wav"), out = dir.Path("out.txt");
    WriteFile(in, SimpleWav({}, {1, 2, 3}));

    CliResult ok = Shell(kCli + " " + Quote(in) + " " + Quote(out));
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "Analysis complete! Report written to: " + out + "\n");
    EXPECT_EQ(ok.err, "");

    CliResult bad = Shell(kCli + " " + Quote(dir.Path("missing.wav")) + " " + Quote(out));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "Error: Could not open file '" + dir.Path("missing.wav") + "'\n");

    CliResult help = Shell(kCli + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: wavreport")) << help.out;
    EXPECT_EQ(help.err, "");

    CliResult version = Shell(kCli + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "wavreport 1.0.0.1\n");

    for (const char* args : {"", " onlyone.wav", " a b c", " --bogus a b"}) {
        CliResult usage = Shell(kCli + args);
        EXPECT_EQ(usage.status, 2) << args;
        EXPECT_EQ(usage.out, "") << args;
        EXPECT_NE(usage.err.find("wavreport --help"), std::string::npos) << args;
    }

    // After "--" a path may begin with a dash.
    WriteFile(dir.Path("-in.wav"), SimpleWav({}, {1}));
    CliResult dashed = Shell(kCli + " -- -in.wav -out.txt", dir.path);
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_TRUE(FileExists(dir.Path("-out.txt")));
}

// The bundled example, its generator and its report, byte for byte.
TEST(Example, GeneratorAndGoldenReport) {
    TempDir dir;
    std::string made = dir.Path("chord.wav");
    ASSERT_EQ(Shell(TWR_RUN_PREFIX + Quote(TWR_MAKE_EXAMPLE) + " " + Quote(made)).status, 0);
    EXPECT_EQ(ReadFile(made), ReadFile(TWR_SOURCE_DIR "/examples/chord.wav"));
    EXPECT_LT(ReadFile(made).size(), 200u * 1000);

    std::string report = dir.Path("report.txt");
    CliResult r = Shell(kCli + " examples/chord.wav " + Quote(report), TWR_SOURCE_DIR);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(report), ReadFile(TWR_SOURCE_DIR "/tests/golden/chord-report.txt"));
}

}  // namespace
