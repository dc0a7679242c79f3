#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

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

#if defined(TWR_CLI)
const std::string kCli = TWR_RUN_PREFIX + Quote(TWR_CLI);
#else
const std::string kCli;
#endif

// Tests of the tool, skipped in a build that leaves it out.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        if (kCli.empty()) GTEST_SKIP() << "wavreport is not built (nlohmann/json.hpp was not found)";
    }
};
class Example : public Cli {};

TEST_F(Cli, ExitStatusesAndStreams) {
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

// The usual conventions are read; anything garbled is refused before a file is touched.
TEST_F(Cli, OptionsFollowTheUsualConventions) {
    TempDir dir;
    const std::string wav = SimpleWav({}, {1, 2, 3});
    WriteFile(dir.Path("in.wav"), wav);
    struct Case {
        const char* args;
        int status;
        const char* out;  // a path the run writes, or "" when it writes nothing
    };
    const Case cases[] = {
        {"-quiet in.wav out.txt", 2, ""},        // -q -u -i -e -t: no -u
        {"--quiet=no in.wav out.txt", 2, ""},    // a flag given a value
        {"--json=yes in.wav", 2, ""},
        {"--help=me", 2, ""},
        {"-hx", 2, ""},
        {"-Vx", 2, ""},
        {"-qzzz in.wav out.txt", 2, ""},
        {"--bogus in.wav out.txt", 2, ""},
        {"in.wav out.txt -j", 2, ""},            // a value missing at the end
        {"--directory= in.wav", 2, ""},
        {"-j 4x -d out in.wav", 2, ""},
        {"-qj2 -d out in.wav", 0, "out/in.txt"},  // combined short flags, the last with its value
        {"-q --jobs=2 --directory=out in.wav", 0, "out/in.txt"},
        {"--dir out -qj 1 in.wav", 0, "out/in.txt"},  // a long name shortened while unique
        {"in.wav out.txt -q", 0, "out.txt"},     // options after the paths
        {"-q -- in.wav out.txt", 0, "out.txt"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir.Path("out"));
        std::filesystem::remove(dir.Path("out.txt"));
        CliResult r = Shell(kCli + " " + c.args, dir.path);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.args;
        if (c.status == 2) {
            EXPECT_TRUE(r.err.starts_with("wavreport: ")) << c.args << "\n" << r.err;
            EXPECT_TRUE(r.err.ends_with("Try 'wavreport --help' for more information.\n")) << c.args << "\n" << r.err;
            EXPECT_FALSE(FileExists(dir.Path("out.txt"))) << c.args;
            EXPECT_FALSE(FileExists(dir.Path("out"))) << c.args;
        } else {
            EXPECT_TRUE(FileExists(dir.Path(c.out))) << c.args;
        }
    }
    EXPECT_EQ(ReadFile(dir.Path("in.wav")), wav);
}

// "-qd a.wav b.wav" (meant: -q -d DIR a.wav b.wav) names a file as the folder:
// refused, and the recording b.wav stays as it was.
TEST_F(Cli, AFileGivenAsTheFolderIsAUsageError) {
    TempDir dir;
    const std::string a = SimpleWav({}, {1, 2, 3}), b = SimpleWav({.channels = 2}, {4, 5, 6, 7});
    WriteFile(dir.Path("a.wav"), a);
    WriteFile(dir.Path("b.wav"), b);
    for (const char* args : {"-qd a.wav b.wav", "-d a.wav b.wav", "--directory=a.wav b.wav"}) {
        CliResult r = Shell(kCli + " " + args, dir.path);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_EQ(r.err, "wavreport: 'a.wav' is not a folder\nTry 'wavreport --help' for more information.\n") << args;
        EXPECT_EQ(ReadFile(dir.Path("a.wav")), a) << args;
        EXPECT_EQ(ReadFile(dir.Path("b.wav")), b) << args;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2);
}

TEST_F(Cli, QuietSilencesOnlyTheCompletionLine) {
    TempDir dir;
    std::string in = dir.Path("in.wav");
    WriteFile(in, SimpleWav({}, {1, 2, 3}));
    CliResult ok = Shell(kCli + " -q " + Quote(in) + " " + Quote(dir.Path("out.txt")));
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "");
    CliResult bad = Shell(kCli + " -q " + Quote(dir.Path("none.wav")) + " " + Quote(dir.Path("out.txt")));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "Error: Could not open file '" + dir.Path("none.wav") + "'\n");
}

// Many files: every report as a single run writes it, lines in input order.
TEST_F(Cli, DirectoryModeMatchesSingleRuns) {
    TempDir dir;
    std::vector<std::string> names;
    std::string args;
    for (int i = 0; i < 24; ++i) {
        std::string name = "take" + std::to_string(i) + (i % 3 ? ".wav" : ".WAV");
        std::vector<int64_t> samples;
        for (int k = 0; k < 500 + 37 * i; ++k) samples.push_back((k * (i + 1) * 131) % 50000 - 25000);
        WriteFile(dir.Path(name), i == 7 ? std::string("not a wave file") : SimpleWav({.channels = uint16_t(1 + i % 4)}, samples));
        names.push_back(name);
        args += " " + name;
    }
    CliResult batch = Shell(kCli + " -d reports -j 8" + args, dir.path);
    EXPECT_EQ(batch.status, 1);  // take7 is not a wave file
    std::string expectedOut;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i == 7) continue;
        std::string stem = names[i].substr(0, names[i].size() - 4);
        expectedOut += "Analysis complete! Report written to: reports/" + stem + ".txt\n";
        CliResult single = Shell(kCli + " " + names[i] + " single.txt", dir.path);
        ASSERT_EQ(single.status, 0);
        EXPECT_EQ(ReadFile(dir.Path("reports/" + stem + ".txt")), ReadFile(dir.Path("single.txt"))) << names[i];
    }
    EXPECT_EQ(batch.out, expectedOut);
    EXPECT_EQ(batch.err, "Error: Not a valid WAV file (RIFF signature not found)\n"
                         "wavreport: 23 reports written, 1 file failed\n");
    EXPECT_FALSE(FileExists(dir.Path("reports/take7.txt")));

    CliResult quiet = Shell(kCli + " -q -d reports -j 3 take1.wav take2.wav", dir.path);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "wavreport: 2 reports written, 0 files failed\n");
}

TEST_F(Cli, DirectoryModeRefusesCollisionsUpFront) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path("x"));
    std::filesystem::create_directories(dir.Path("out"));
    const std::string wav = SimpleWav({}, {5});
    WriteFile(dir.Path("a.wav"), wav);
    WriteFile(dir.Path("x/a.wav"), wav);
    WriteFile(dir.Path("out/b.txt"), wav);  // an input that a report would replace
    WriteFile(dir.Path("b.wav"), wav);

    CliResult same = Shell(kCli + " -d out a.wav x/a.wav", dir.path);
    EXPECT_EQ(same.status, 2);
    EXPECT_NE(same.err.find("'a.wav' and 'x/a.wav' would both write 'out/a.txt'"), std::string::npos) << same.err;
    EXPECT_FALSE(FileExists(dir.Path("out/a.txt")));

    CliResult overwrite = Shell(kCli + " -d out out/b.txt b.wav", dir.path);
    EXPECT_EQ(overwrite.status, 2);
    EXPECT_NE(overwrite.err.find("would overwrite the input 'out/b.txt'"), std::string::npos) << overwrite.err;
    EXPECT_EQ(ReadFile(dir.Path("out/b.txt")), wav);

    for (const char* args : {" -d", " -d out", " -j 0 -d out a.wav", " -j x a.wav b.txt", " -o f.json a.wav b.txt",
                             " --json -d out a.wav", " --json"}) {
        CliResult usage = Shell(kCli + args, dir.path);
        EXPECT_EQ(usage.status, 2) << args;
    }
}

TEST_F(Cli, JsonToAFile) {
    TempDir dir;
    WriteFile(dir.Path("a.wav"), SimpleWav({}, {5, -5}));
    CliResult r = Shell(kCli + " --json -o doc.json a.wav", dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Analysis complete! Report written to: doc.json\n");
    EXPECT_TRUE(ReadFile(dir.Path("doc.json")).starts_with("[\n  {\n    \"path\": \"a.wav\""));
    CliResult toStdout = Shell(kCli + " --json -o - a.wav missing.wav", dir.path);
    EXPECT_EQ(toStdout.status, 1);
    EXPECT_EQ(toStdout.err, "Error: Could not open file 'missing.wav'\n");
    EXPECT_NE(toStdout.out.find("\"error\": \"Could not open file 'missing.wav'\""), std::string::npos);
    CliResult overwrite = Shell(kCli + " --json -o a.wav a.wav", dir.path);
    EXPECT_EQ(overwrite.status, 2);
}

// The bundled example, its generator and its report, byte for byte.
TEST_F(Example, GeneratorAndGoldenReport) {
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
