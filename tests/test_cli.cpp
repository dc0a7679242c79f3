#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string_view>

#include "cli_shell.h"
#include "test_support.h"
#include "wav_analysis.h"
#include "wav_builder.h"

using namespace wavtest;

namespace {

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
    EXPECT_EQ(bad.err, "Error: Could not open file '" + dir.Path("missing.wav") + "'\n" + dir.Path("missing.wav") +
                           ": note: No such file or directory\n");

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
        // Numbers are decimal and whole where they count: no spaces, no
        // hexadecimal, no infinity or NaN, nothing out of range.
        {"-j ' 4' -d out in.wav", 2, ""},
        {"-j 0x4 -d out in.wav", 2, ""},
        {"-j +4 -d out in.wav", 2, ""},
        {"-j 1025 -d out in.wav", 2, ""},
        {"-j 99999999999999999999 -d out in.wav", 2, ""},
        {"--json --check bits=16.5 in.wav", 2, ""},
        {"--json --check bits=1e300 in.wav", 2, ""},
        {"--json --check bits=99999999999 in.wav", 2, ""},
        {"--json --check bits=0 in.wav", 2, ""},
        {"--json --check bits=65 in.wav", 2, ""},
        {"--json --check peak=0x10 in.wav", 2, ""},
        {"--json --check 'peak= -1' in.wav", 2, ""},
        {"--json --check 'peak=-1 ' in.wav", 2, ""},
        {"--json --check peak=inf in.wav", 2, ""},
        {"--json --check dc=nan in.wav", 2, ""},
        {"--json --check silence=1e999 in.wav", 2, ""},
        {"--json --check peak=- in.wav", 2, ""},
        {"--json --check peak=1e in.wav", 2, ""},
        {"--json --check 'loudness=-23: 1' in.wav", 2, ""},
        {"--json --check loudness=0x17 in.wav", 2, ""},
        {"--json --check true-peak=-infinity in.wav", 2, ""},
        {"--json --silence-threshold=-0x10 in.wav", 2, ""},
        {"--json --silence-threshold=' -60' in.wav", 2, ""},
        {"--json --silence-threshold=-infinity in.wav", 2, ""},
        {"--json --silence-threshold=-INF in.wav", 2, ""},
        {"--json --silence-threshold=nan in.wav", 2, ""},
        {"-q -j 4 -d out in.wav", 0, "out/in.txt"},
        {"-q -j 0004 -d out in.wav", 0, "out/in.txt"},
        {"-q --json -o out.txt --check peak=-1 in.wav", 0, "out.txt"},
        {"-q --json -o out.txt --check peak=-1.5 --check peak=+0.5 in.wav", 0, "out.txt"},
        {"-q --json -o out.txt --check dc=0.001 --check dc=1e-3 --check dc=.5 in.wav", 0, "out.txt"},
        {"-q --json -o out.txt --check silence=2 in.wav", 0, "out.txt"},
        {"-q --json -o out.txt --check bits=16 in.wav", 3, "out.txt"},  // 1, 2 and 3 use 2 bits
        {"-q --json -o out.txt --check bits=2 in.wav", 0, "out.txt"},
        {"-q --json -o out.txt --silence-threshold=-60 in.wav", 0, "out.txt"},
        {"-q --json -o out.txt --silence-threshold=-60.5 in.wav", 0, "out.txt"},
        {"-q --json -o out.txt --silence-threshold=-inf in.wav", 0, "out.txt"},
        {"-q --json -o out.txt --check loudness=-23:1 in.wav", 3, "out.txt"},  // 3 samples: below the gate
        {"-q --json -o out.txt --check true-peak=-1 in.wav", 0, "out.txt"},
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
    EXPECT_EQ(bad.err, "Error: Could not open file '" + dir.Path("none.wav") + "'\n" + dir.Path("none.wav") +
                           ": note: No such file or directory\n");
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
    // Most end part-way into a frame, which each says in its turn.
    auto partialFrame = [&](size_t i) -> std::string {
        const size_t channels = 1 + i % 4, left = (500 + 37 * i) % channels;
        if (left == 0) return "";
        return names[i] + ": warning: partial-frame: the data chunk ends " + std::to_string(2 * left) +
               " bytes into a frame of " + std::to_string(2 * channels) + " bytes; those bytes are not read\n";
    };
    CliResult batch = Shell(kCli + " -d reports -j 8" + args, dir.path);
    EXPECT_EQ(batch.status, 1);  // take7 is not a wave file
    std::string expectedOut, expectedErr;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i == 7) {
            expectedErr += "take7.wav: Error: Not a valid WAV file (RIFF signature not found)\n"
                           "take7.wav: note: a text file\n";
            continue;
        }
        expectedErr += partialFrame(i);
        std::string stem = names[i].substr(0, names[i].size() - 4);
        expectedOut += "Analysis complete! Report written to: reports/" + stem + ".txt\n";
        CliResult single = Shell(kCli + " " + names[i] + " single.txt", dir.path);
        ASSERT_EQ(single.status, 0);
        EXPECT_EQ(ReadFile(dir.Path("reports/" + stem + ".txt")), ReadFile(dir.Path("single.txt"))) << names[i];
    }
    EXPECT_EQ(batch.out, expectedOut);
    EXPECT_EQ(WithoutSummary(batch.err), expectedErr + "wavreport: 23 reports written, 1 file failed\n");
    EXPECT_FALSE(FileExists(dir.Path("reports/take7.txt")));

    CliResult quiet = Shell(kCli + " -q -d reports -j 3 take1.wav take2.wav", dir.path);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(WithoutSummary(quiet.err), partialFrame(1) + partialFrame(2) + "wavreport: 2 reports written, 0 files failed\n");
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
    EXPECT_EQ(WithoutSummary(toStdout.err),
              "missing.wav: Error: Could not open file 'missing.wav'\nmissing.wav: note: No such file or directory\n");
    EXPECT_NE(toStdout.out.find("\"error\": \"Could not open file 'missing.wav'\""), std::string::npos);
    CliResult overwrite = Shell(kCli + " --json -o a.wav a.wav", dir.path);
    EXPECT_EQ(overwrite.status, 2);
}

// A file that begins as a recording is never replaced by the tool; the same-file
// and collision refusals come first. The exported entry keeps replacing it.
TEST_F(Cli, NeverReplacesARecording) {
    TempDir dir;
    const std::string in = SimpleWav({}, {1, 2, 3});
    std::filesystem::create_directories(dir.Path("x"));
    struct Case {
        const char* args;
        const char* outputPath;  // a file that begins with `tag` before the run
        const char* tag;
        int status;
        std::string err;
        bool replaced;
    };
    const std::string guard = "' is a WAV file; not replacing it\n";
    const Case cases[] = {
        {"a.wav rec.wav", "rec.wav", "RIFF", 1, "Error: Output file 'rec.wav" + guard, false},
        {"a.wav rec.wav", "rec.wav", "RIFX", 1, "Error: Output file 'rec.wav" + guard, false},
        {"a.wav rec.wav", "rec.wav", "RF64", 1, "Error: Output file 'rec.wav" + guard, false},
        {"a.wav rec.wav", "rec.wav", "BW64", 1, "Error: Output file 'rec.wav" + guard, false},
        {"-q missing.wav rec.wav", "rec.wav", "RIFF", 1, "Error: Output file 'rec.wav" + guard, false},
        {"a.wav rec.txt", "rec.txt", "riff", 0, "", true},  // the tags are case-sensitive
        {"a.wav rec.txt", "rec.txt", "RIF", 0, "", true},    // too short to be one
        {"-d out b.wav a.wav", "out/a.txt", "RIFF", 2, "a.wav: Error: Output file 'out/a.txt" + guard, false},
        {"--json -o rec.wav a.wav", "rec.wav", "RF64", 2, "Error: Output file 'rec.wav" + guard, false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir.Path("out"));
        std::filesystem::create_directories(dir.Path("out"));
        WriteFile(dir.Path("a.wav"), in);
        WriteFile(dir.Path("b.wav"), in);
        const std::string before = std::string(c.tag) + (c.tag[3] ? "\x24\0\0\0WAVE" : "");
        WriteFile(dir.Path(c.outputPath), before);
        CliResult r = Shell(kCli + " " + c.args, dir.path);
        EXPECT_EQ(r.status, c.status) << c.args << " over " << c.tag;
        EXPECT_EQ(r.err, c.err) << c.args << " over " << c.tag;
        EXPECT_EQ(ReadFile(dir.Path(c.outputPath)) != before, c.replaced) << c.args << " over " << c.tag;
        if (c.status == 2) EXPECT_FALSE(FileExists(dir.Path("out/b.txt"))) << c.args;  // nothing written
    }

    // What comes first: the output that is the input, then collisions, and the
    // same with a recording as the output.
    WriteFile(dir.Path("x/a.wav"), in);
    WriteFile(dir.Path("out/a.txt"), in);
    CliResult same = Shell(kCli + " a.wav a.wav", dir.path);
    EXPECT_EQ(same.status, 1);
    EXPECT_EQ(same.err, "Error: Output file 'a.wav' is the input file\n");
    CliResult collide = Shell(kCli + " -d out a.wav x/a.wav", dir.path);
    EXPECT_EQ(collide.status, 2);
    EXPECT_TRUE(collide.err.starts_with("wavreport: 'a.wav' and 'x/a.wav' would both write 'out/a.txt'")) << collide.err;
    CliResult json = Shell(kCli + " --json -o a.wav a.wav", dir.path);
    EXPECT_EQ(json.status, 2);
    EXPECT_TRUE(json.err.starts_with("wavreport: the JSON output would overwrite the input 'a.wav'")) << json.err;
    EXPECT_EQ(ReadFile(dir.Path("a.wav")), in);
    EXPECT_EQ(ReadFile(dir.Path("out/a.txt")), in);

    // The library's own run replaces it as it always has.
    twr::RunOutcome library = twr::AnalyseAndReport(dir.Path("a.wav").c_str(), dir.Path("out/a.txt").c_str());
    EXPECT_TRUE(library.written) << library.line;
    EXPECT_TRUE(ReadFile(dir.Path("out/a.txt")).starts_with("====="));
}

// Where several inputs are in play, every error line names its input; the
// single-file form keeps its lines as they are.
TEST_F(Cli, ErrorsNameTheirInputInBatches) {
    TempDir dir;
    WriteFile(dir.Path("good.wav"), SimpleWav({}, {1, 2}));
    WriteFile(dir.Path("text.wav"), "not a wave file");
    WriteFile(dir.Path("nofmt.wav"), Riff(Chunk("data", "\1\2")));
    // A note follows the error lines that have one to add.
    const std::string batchErr = "text.wav: Error: Not a valid WAV file (RIFF signature not found)\n"
                                 "text.wav: note: a text file\n"
                                 "missing.wav: Error: Could not open file 'missing.wav'\n"
                                 "missing.wav: note: No such file or directory\n"
                                 "nofmt.wav: Error: No format chunk found\n";
    const std::string inputs = " good.wav text.wav missing.wav nofmt.wav";
    struct Case {
        std::string args, err;
    };
    const Case cases[] = {
        {"-d out" + inputs, batchErr + "wavreport: 1 report written, 3 files failed\n"},
        {"-q -j 1 -d out" + inputs, batchErr + "wavreport: 1 report written, 3 files failed\n"},
        {"--json -o doc.json" + inputs, batchErr},
        {"-d out text.wav", "text.wav: Error: Not a valid WAV file (RIFF signature not found)\n"
                            "text.wav: note: a text file\n"
                            "wavreport: 0 reports written, 1 file failed\n"},
        {"--json -j 3 nofmt.wav good.wav", "nofmt.wav: Error: No format chunk found\n"},
        {"text.wav one.txt", "Error: Not a valid WAV file (RIFF signature not found)\ntext.wav: note: a text file\n"},
        {"nofmt.wav one.txt", "Error: No format chunk found\n"},
    };
    for (const Case& c : cases) {
        CliResult r = Shell(kCli + " " + c.args, dir.path);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(WithoutSummary(r.err), c.err) << c.args;
    }
}

// "-" as OUTPUT: the report itself on standard output, no completion line.
TEST_F(Cli, DashAsOutputWritesTheReportToStandardOutput) {
    TempDir dir;
    WriteFile(dir.Path("a.wav"), SimpleWav({.channels = 2}, {1, -2, 300, -400}));
    ASSERT_EQ(Shell(kCli + " a.wav a.txt", dir.path).status, 0);
    for (const char* args : {"a.wav -", "-q a.wav -", "a.wav - -j 2"}) {
        CliResult r = Shell(kCli + " " + args, dir.path);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.out, ReadFile(dir.Path("a.txt"))) << args;
        EXPECT_EQ(r.err, "") << args;
    }
    EXPECT_FALSE(FileExists(dir.Path("-")));
    CliResult bad = Shell(kCli + " missing.wav -", dir.path);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "Error: Could not open file 'missing.wav'\nmissing.wav: note: No such file or directory\n");
    if (std::filesystem::exists("/dev/full")) {  // a device that is always full
        for (const char* args : {" a.wav -", " --json a.wav"}) {
            CliResult full = Shell("(" + kCli + args + " >/dev/full)", dir.path);
            EXPECT_EQ(full.status, 1) << args;
            EXPECT_EQ(full.err, "Error: Could not write output file '-'\n") << args;
        }
    }
    // "./-" is a file named "-".
    CliResult file = Shell(kCli + " a.wav ./-", dir.path);
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(ReadFile(dir.Path("-")), ReadFile(dir.Path("a.txt")));
}

// The paths of a JSON document's objects, in order.
std::vector<std::string> JsonPaths(const std::string& document) {
    std::vector<std::string> paths;
    const std::string key = "\"path\": \"";
    for (size_t at = document.find(key); at != std::string::npos; at = document.find(key, at + 1)) {
        size_t start = at + key.size();
        paths.push_back(document.substr(start, document.find('"', start) - start));
    }
    return paths;
}

// A folder stands for the recordings beneath it, sorted byte-wise, links to
// folders not followed; -d keeps their layout under DIR.
TEST_F(Cli, FoldersAsInputs) {
    TempDir dir;
    const std::string wav = SimpleWav({}, {7, -7, 70});
    for (const char* folder : {"in/sub", "in/deeper/x", "in/folder.wav", "outside"})
        std::filesystem::create_directories(dir.Path(folder));
    for (const char* file : {"in/b.wav", "in/a.WAV", "in/sub/take1.wave", "in/sub/Take2.Wav", "in/deeper/x/y.wav",
                             "in/folder.wav/inner.wav", "outside/z.wav", "named.wav"})
        WriteFile(dir.Path(file), wav);
    WriteFile(dir.Path("in/sub/notes.txt"), "not a recording");
    WriteFile(dir.Path("in/sub/take1.wav.bak"), wav);
    std::filesystem::create_directory_symlink("../outside", dir.Path("in/outside.wav"));
    std::filesystem::create_symlink("sub/take1.wave", dir.Path("in/link.wav"));
    const std::vector<std::string> found = {"in/a.WAV",  "in/b.wav",         "in/deeper/x/y.wav", "in/folder.wav/inner.wav",
                                            "in/link.wav", "in/sub/Take2.Wav", "in/sub/take1.wave"};

    CliResult json = Shell(kCli + " --json in named.wav", dir.path);
    EXPECT_EQ(json.status, 0) << json.err;
    std::vector<std::string> expected = found;
    expected.push_back("named.wav");
    EXPECT_EQ(JsonPaths(json.out), expected);
    CliResult slash = Shell(kCli + " --json in/", dir.path);  // the folder as spelt is kept
    EXPECT_EQ(JsonPaths(slash.out).front(), "in/a.WAV");

    CliResult reports = Shell(kCli + " -d out -j 3 in named.wav", dir.path);
    EXPECT_EQ(reports.status, 0) << reports.err;
    const std::vector<std::string> written = {"out/a.txt",    "out/b.txt",         "out/deeper/x/y.txt",
                                              "out/folder.wav/inner.txt", "out/link.txt", "out/sub/Take2.txt",
                                              "out/sub/take1.txt", "out/named.txt"};
    std::string lines;
    for (const std::string& path : written) lines += "Analysis complete! Report written to: " + path + "\n";
    EXPECT_EQ(reports.out, lines);
    ASSERT_EQ(Shell(kCli + " in/deeper/x/y.wav single.txt", dir.path).status, 0);
    std::string single = ReadFile(dir.Path("single.txt"));
    EXPECT_EQ(ReadFile(dir.Path("out/deeper/x/y.txt")), single);
    EXPECT_FALSE(FileExists(dir.Path("out/outside.wav")));
    EXPECT_FALSE(FileExists(dir.Path("out/sub/notes.txt")));

    // Two recordings that would write one report are refused before any is written.
    std::filesystem::remove_all(dir.Path("out"));
    WriteFile(dir.Path("in/sub/take1.WAV"), wav);
    CliResult collide = Shell(kCli + " -d out in", dir.path);
    EXPECT_EQ(collide.status, 2);
    EXPECT_TRUE(collide.err.starts_with("wavreport: 'in/sub/take1.WAV' and 'in/sub/take1.wave' would both write "
                                        "'out/sub/take1.txt'")) << collide.err;
    EXPECT_FALSE(FileExists(dir.Path("out")));
    WriteFile(dir.Path("b.wav"), wav);
    CliResult named = Shell(kCli + " -d out b.wav in", dir.path);  // b.wav named, in/b.wav found
    EXPECT_EQ(named.status, 2);
    EXPECT_TRUE(named.err.starts_with("wavreport: 'b.wav' and 'in/b.wav' would both write 'out/b.txt'")) << named.err;
}

// A folder that cannot be read stops the run before anything is written,
// rather than leaving its recordings out unsaid.
TEST_F(Cli, AnUnreadableFolderIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "every folder is readable to root";
    TempDir dir;
    std::filesystem::create_directories(dir.Path("in/locked"));
    WriteFile(dir.Path("in/a.wav"), SimpleWav({}, {1}));
    std::filesystem::permissions(dir.Path("in/locked"), std::filesystem::perms::none);
    CliResult r = Shell(kCli + " -d out in", dir.path);
    std::filesystem::permissions(dir.Path("in/locked"), std::filesystem::perms::owner_all);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("wavreport: cannot read the folder 'in/locked': ")) << r.err;
    EXPECT_FALSE(FileExists(dir.Path("out")));
}

// The warnings of damaged and undecoded files: one line each on standard
// error in every form, never silenced by -q, the exit status unchanged, and
// the same codes in the JSON object.
TEST_F(Cli, WarningsOnTheConsoleAndInJson) {
    TempDir dir;
    const std::string fmt = Chunk("fmt ", FmtBody({.channels = 2}));
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> codes;
    };
    const Case cases[] = {
        {"plain.wav", SimpleWav({.channels = 2}, {1, 2, 3, 4}), {}},
        {"cut.wav", Riff(fmt + RawChunk("data", 40, std::string(12, 'x'))), {"truncated"}},
        {"huge.wav", Riff(fmt + RawChunk("data", 0xFFFFFFFFu, "abcd")), {"streamed-size"}},
        {"adpcm.wav", Riff(Chunk("fmt ", FmtBody({.formatCode = 2, .bitsPerSample = 4, .blockAlign = 256})) +
                           Chunk("data", std::string(256, 'a'))),
         {"undecoded-format", "narrow-samples"}},
        {"mpeg.wav", Riff(Chunk("fmt ", FmtBody({.formatCode = 0x55, .bitsPerSample = 16})) + Chunk("data", "abcd")),
         {"undecoded-format"}},
        {"float.wav", Riff(Chunk("fmt ", ExtensibleFmtBody({.bitsPerSample = 32}, FormatCodeGuid(3))) +
                           Chunk("data", std::string(8, '\0'))),
         {"undecoded-format"}},
        {"odd.wav", Riff(fmt + Chunk("data", "abcdef")), {"partial-frame"}},
    };
    std::string all;
    for (const Case& c : cases) {
        WriteFile(dir.Path(c.name), c.bytes);
        all += std::string(" ") + c.name;
        auto checkLines = [&](const std::string& err, const std::string& context) {
            std::vector<std::string> lines;
            const std::string fileLines = WithoutSummary(err);
            for (size_t at = 0, end; (end = fileLines.find('\n', at)) != std::string::npos; at = end + 1)
                lines.push_back(fileLines.substr(at, end - at));
            ASSERT_EQ(lines.size(), c.codes.size()) << context << "\n" << err;
            for (size_t k = 0; k < lines.size(); ++k) {
                const std::string start = std::string(c.name) + ": warning: " + c.codes[k] + ": ";
                EXPECT_TRUE(lines[k].starts_with(start) && lines[k].size() > start.size()) << context << "\n" << lines[k];
            }
        };
        for (const char* args : {"", "-q "}) {
            CliResult r = Shell(kCli + " " + args + c.name + " out.txt", dir.path);
            EXPECT_EQ(r.status, 0) << c.name;
            checkLines(r.err, std::string(args) + c.name);
        }
        CliResult json = Shell(kCli + " --json " + c.name, dir.path);
        EXPECT_EQ(json.status, 0) << c.name;
        checkLines(json.err, std::string("--json ") + c.name);
        std::string codes;
        for (const std::string& code : c.codes) codes += "\"code\": \"" + code + "\"";
        std::string got;
        for (size_t at = json.out.find("\"code\": \""); at != std::string::npos; at = json.out.find("\"code\": \"", at + 1))
            got += json.out.substr(at, json.out.find('"', at + 9) + 1 - at);
        EXPECT_EQ(got, codes) << json.out;
        EXPECT_NE(json.out.find(c.codes.empty() ? "\"warnings\": []" : "\"warnings\": [\n"), std::string::npos);
    }
    // In a batch each file's warnings come in its turn, before its completion line.
    CliResult batch = Shell(kCli + " -q -j 4 -d out" + all, dir.path);
    EXPECT_EQ(batch.status, 0);
    std::string order;
    for (size_t at = 0, end; (end = batch.err.find(": warning: ", at)) != std::string::npos; at = end + 1)
        order += batch.err.substr(batch.err.rfind('\n', end) + 1, end - batch.err.rfind('\n', end) - 1) + " ";
    EXPECT_EQ(order, "cut.wav huge.wav adpcm.wav adpcm.wav mpeg.wav float.wav odd.wav ");
}

// Inputs that are not regular files are refused, a pipe without a writer
// included, rather than read as a stream.
TEST_F(Cli, RefusesInputsThatAreNotFiles) {
    TempDir dir;
    WriteFile(dir.Path("a.wav"), SimpleWav({}, {1}));
    ASSERT_EQ(mkfifo(dir.Path("pipe.wav").c_str(), 0600), 0);
    CliResult fifo = Shell(kCli + " pipe.wav out.txt", dir.path);
    EXPECT_EQ(fifo.status, 1);
    EXPECT_EQ(fifo.err, "Error: Could not open file 'pipe.wav'\n");
    CliResult device = Shell(kCli + " /dev/null out.txt", dir.path);
    EXPECT_EQ(device.err, "Error: Could not open file '/dev/null'\n");
    CliResult piped = Shell("(cat a.wav | " + kCli + " /dev/stdin out.txt)", dir.path);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "Error: Could not open file '/dev/stdin'\n");
    // Found in a folder, it fails alone and the batch goes on.
    CliResult batch = Shell(kCli + " -d out .", dir.path);
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(WithoutSummary(batch.err), "./pipe.wav: Error: Could not open file './pipe.wav'\n"
                                         "wavreport: 1 report written, 1 file failed\n");
    EXPECT_FALSE(FileExists(dir.Path("out.txt")));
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

namespace {

size_t Column(const std::vector<std::string>& header, const std::string& name) {
    return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
}

}  // namespace

TEST_F(Cli, CsvRowsPerChannelWithTheirFilesColumns) {
    TempDir dir;
    // A name that needs quoting, a clipped sample in channel 2, and a failed file.
    WriteFile(dir.Path("take \"1\", left.wav"), SimpleWav({.channels = 2}, {100, 32767, -200, 5, 300, 6}));
    WriteFile(dir.Path("text.wav"), "not a recording");
    CliResult r = Shell(kCli + " --csv " + Quote("take \"1\", left.wav") + " text.wav", dir.path);
    EXPECT_EQ(r.status, 1) << r.err;
    const auto rows = ParseCsv(r.out);
    ASSERT_EQ(rows.size(), 4u) << r.out;
    const auto& header = rows[0];
    for (const auto& row : rows) EXPECT_EQ(row.size(), header.size());
    EXPECT_EQ(rows[1][Column(header, "path")], "take \"1\", left.wav");
    EXPECT_EQ(rows[1][Column(header, "channel")], "1");
    EXPECT_EQ(rows[2][Column(header, "channel")], "2");
    EXPECT_EQ(rows[1][Column(header, "clipped")], "0");
    EXPECT_EQ(rows[2][Column(header, "clipped")], "1");
    EXPECT_EQ(rows[2][Column(header, "max")], "32767");
    EXPECT_EQ(rows[3][Column(header, "path")], "text.wav");
    EXPECT_EQ(rows[3][Column(header, "error")], "Not a valid WAV file (RIFF signature not found)");
    EXPECT_EQ(rows[3][Column(header, "channel")], "");
    // Figures that are not finite are empty: the crest factor of silence.
    WriteFile(dir.Path("silence.wav"), SimpleWav({}, {0, 0, 0}));
    const auto silent = ParseCsv(Shell(kCli + " --csv silence.wav", dir.path).out);
    ASSERT_EQ(silent.size(), 2u);
    EXPECT_EQ(silent[1][Column(header, "crestFactor")], "");
    EXPECT_EQ(silent[1][Column(header, "allZero")], "true");
}

// Every cell of every CSV row is the value of the JSON member it stands for,
// over files of every encoding, header facts, warnings, a failed check and a
// failed input, with the loudness and the digests where the build has them.
// A column that stands for no member fails too: a new column needs its member.
TEST_F(Cli, CsvCellsAreTheJsonMembersValues) {
    TempDir dir;
    const auto pad = [](std::string text, size_t size) { return text.append(size - text.size(), '\0'); };
    const std::string bext = pad("=take one", 256) + pad("desk", 32) + pad("ref 7", 32) + "2026-05-04" + "12:30:00" +
                             LE32(96000) + LE32(1) + LE16(1) + std::string(64 + 10 + 180, '\0') + "A=PCM\r\n";
    const std::string info = Chunk("LIST", "INFO" + Chunk("INAM", std::string("+name\0", 6)) + Chunk("IART", "me"));
    const Format stereo24{.channels = 2, .sampleRate = 48000, .bitsPerSample = 24};
    WriteFile(dir.Path("u8.wav"), SimpleWav({.bitsPerSample = 8}, {0, 128, 255, 200}));
    WriteFile(dir.Path("s16.wav"), SimpleWav({.channels = 2}, Tone(3000, 2, 30000)));
    WriteFile(dir.Path("twins24.wav"), SimpleWav(stereo24, {7, 7, -7, -7, 9, 9, 0, 0}));
    WriteFile(dir.Path("s32.wav"), SimpleWav({.bitsPerSample = 32}, Tone(2000, 1, 2e9)));
    WriteFile(dir.Path("f32.wav"), Riff(Chunk("fmt ", FmtBody({.formatCode = 3, .channels = 2, .bitsPerSample = 32})) +
                                        Chunk("data", FloatSamples(2500, 2, false))));
    WriteFile(dir.Path("f64.wav"), Riff(Chunk("fmt ", FmtBody({.formatCode = 3, .bitsPerSample = 64})) +
                                        Chunk("data", FloatSamples(2500, 1, true))));
    WriteFile(dir.Path("ext.wav"),
              Riff(Chunk("fmt ", ExtensibleFmtBody(stereo24, FormatCodeGuid(1), 20, 0x3)) + Chunk("bext", bext) + info +
                   Chunk("data", PackSamples(Tone(2000, 2, 500000), 24))));
    WriteFile(dir.Path("alaw.wav"), Riff(Chunk("fmt ", FmtBody({.formatCode = 6, .bitsPerSample = 8})) +
                                         Chunk("data", std::string(400, '\x55'))));
    WriteFile(dir.Path("silence.wav"), SimpleWav({}, {0, 0, 0}));
    WriteFile(dir.Path("cut.wav"), Riff(Chunk("fmt ", FmtBody({})) + RawChunk("data", 4000, PackSamples(Tone(500, 1, 9000), 16))));
    WriteFile(dir.Path("=clip.wav"), SimpleWav({}, {32767, -32768, 32767, 5}));
    WriteFile(dir.Path("text.wav"), "not a recording");
    const std::string files = " u8.wav s16.wav twins24.wav s32.wav f32.wav f64.wav ext.wav alaw.wav silence.wav cut.wav "
                              "./=clip.wav text.wav";
    std::string extra = " --check clipping";
    if (Shell(kCli + " --json --loudness s16.wav", dir.path).status == 0) extra += " --loudness";
    if (Shell(kCli + " --json --checksum md5 s16.wav", dir.path).status == 0) extra += " --checksum md5,sha1,sha256,xxh128";
    const CliResult json = Shell(kCli + " --json" + extra + files, dir.path);
    const CliResult csv = Shell(kCli + " --csv" + extra + files, dir.path);
    ASSERT_EQ(json.status, csv.status) << csv.err;
    const auto objects = nlohmann::json::parse(json.out);
    const auto rows = ParseCsv(csv.out);
    ASSERT_FALSE(rows.empty());
    const auto& header = rows[0];

    using Json = nlohmann::json;
    const Json none;
    // Text a spreadsheet would take for a formula gets a quote before it.
    const auto safe = [](const std::string& text) {
        static const std::regex number("-?[0-9]+(\\.[0-9]+)?([eE][+-]?[0-9]+)?");
        const bool formula = !text.empty() && (std::string_view("=+@\t\r").find(text[0]) != std::string_view::npos ||
                                               (text[0] == '-' && !std::regex_match(text, number)));
        return formula ? "'" + text : text;
    };
    const auto member = [&](const Json& object, std::initializer_list<const char*> names) -> const Json& {
        const Json* at = &object;
        for (const char* name : names) {
            if (!at->is_object() || !at->contains(name)) return none;
            at = &(*at)[name];
        }
        return *at;
    };
    // A value as a cell: null empty, lists space-separated, lists of lists by ';'.
    std::function<std::string(const Json&)> cell = [&](const Json& v) -> std::string {
        if (v.is_null()) return "";
        if (v.is_string()) return safe(v.get<std::string>());
        if (!v.is_array()) return v.dump();
        std::string out;
        for (const Json& item : v) out += (out.empty() ? "" : item.is_array() ? ";" : " ") + cell(item);
        return out;
    };
    const auto capitalised = [](std::string name) { return name[0] = static_cast<char>(std::toupper(name[0])), name; };
    // The member a column stands for in file `f`, channel `c`, and whether it
    // is on the file's first row only.
    const auto expected = [&](const Json& f, size_t c, const std::string& column, bool& firstOnly) -> std::string {
        const Json& qc = member(f, {"qc"});
        const Json& channel = member(qc, {"channels"}).is_array() && c < qc["channels"].size() ? qc["channels"][c] : none;
        const Json& stats = member(f, {"channelStats"}).is_array() && c < f["channelStats"].size() ? f["channelStats"][c] : none;
        const Json& loudness = member(f, {"loudness"});
        const Json& loudnessChannel = member(loudness, {"channels"}).is_array() && c < loudness["channels"].size()
                                          ? loudness["channels"][c]
                                          : none;
        firstOnly = false;
        for (const char* name : {"path", "error", "fileSize", "dataSize", "formatCode", "formatName", "channels",
                                 "sampleRate", "bitsPerSample", "failedChecks"})
            if (column == name) return cell(member(f, {name}));
        if (column == "duration") return cell(member(f, {"measuredDuration"}));
        if (column == "frames") return cell(member(f, {"measuredFrames"}));
        firstOnly = column == "warnings" || column == "identicalChannels" || column == "zeroChannels" ||
                    column == "speakers" || column == "info" || column.rfind("loudness", 0) == 0;
        if (column == "warnings") {
            std::string codes;
            for (const Json& w : member(f, {"warnings"})) codes += (codes.empty() ? "" : " ") + cell(w["code"]);
            return codes;
        }
        for (const char* name : {"floatData", "validBits", "identicalChannels", "zeroChannels", "correlation"})
            if (column == name) return cell(member(qc, {name}));
        for (const char* name : {"subFormat", "channelMask", "speakers"})
            if (column == name) return cell(member(qc, {"header", "extensible", name}));
        if (column == "info") {
            std::string tags;
            for (const Json& t : member(qc, {"header", "info"}))
                tags += (tags.empty() ? "" : "; ") + t["id"].get<std::string>() + "=" + t["value"].get<std::string>();
            return safe(tags);
        }
        for (const char* name : {"description", "originator", "originatorReference", "originationDate",
                                 "originationTime", "timeReference"})
            if (column == "bext" + capitalised(name)) return cell(member(qc, {"header", "bext", name}));
        for (const char* name : {"integratedLufs", "rangeLu", "momentaryMaxLufs", "shortTermMaxLufs", "truePeakDbtp",
                                 "oversampling"})
            if (column == "loudness" + capitalised(name)) return cell(member(loudness, {name}));
        firstOnly = false;
        for (const char* set : {"file", "audio"})
            for (const char* name : {"md5", "sha1", "sha256", "xxh128"})
                if (column == set + capitalised(name)) return cell(member(f, {(set + std::string("Checksums")).c_str(), name}));
        if (column == "md5Chunk") return cell(member(f, {"md5Chunk", "state"}));
        for (const char* name : {"peak", "rms", "meanAbs", "min", "max"})
            if (column == "report" + capitalised(name)) return cell(member(stats, {name}));
        if (column == "loudnessPosition" || column == "loudnessWeight") {
            std::string name = column.substr(8);
            name[0] = static_cast<char>(std::tolower(name[0]));
            return cell(member(loudnessChannel, {name.c_str()}));
        }
        if (column == "samplePeakDbfs" || column == "truePeakDbtp") return cell(member(loudnessChannel, {column.c_str()}));
        if (channel.is_object() && channel.contains(column)) return cell(channel[column]);
        if (qc.is_object() && !qc.empty() && member(qc, {"channels"}).size() > 0) ADD_FAILURE() << "no member for " << column;
        return "";
    };
    size_t row = 1;
    for (const Json& f : objects) {
        const size_t channels = std::max<size_t>(1, member(f, {"qc", "channels"}).size());
        for (size_t c = 0; c < channels; ++c, ++row) {
            ASSERT_LT(row, rows.size()) << csv.out;
            ASSERT_EQ(rows[row].size(), header.size());
            for (size_t i = 0; i < header.size(); ++i) {
                bool firstOnly = false;
                const std::string want = expected(f, c, header[i], firstOnly);
                EXPECT_EQ(rows[row][i], c > 0 && firstOnly ? "" : want)
                    << f["path"] << " channel " << c + 1 << " column " << header[i];
            }
        }
    }
    EXPECT_EQ(row, rows.size());
    for (const char* column : {"bextDescription", "info", "failedChecks", "warnings", "subFormat"})
        EXPECT_NE(Column(header, column), header.size()) << column;
}

TEST_F(Cli, ChecksFailWithTheirMeasureAndExitThree) {
    TempDir dir;
    std::vector<int64_t> loud, quiet;
    for (int i = 0; i < 4410; ++i) loud.push_back(i % 2 ? 32767 : -32768), quiet.push_back(i * 37 % 128 - 64);
    WriteFile(dir.Path("loud.wav"), SimpleWav({}, loud));
    WriteFile(dir.Path("quiet.wav"), SimpleWav({}, quiet));
    WriteFile(dir.Path("twins.wav"), SimpleWav({.channels = 2}, {7, 7, -7, -7, 9, 9}));
    struct Case {
        std::string args;
        int status;
        std::string lines;  // the check lines on standard error
    } cases[] = {
        {"--json --check clipping quiet.wav", 0, ""},
        {"--json --check clipping loud.wav", 3, "loud.wav: check failed: clipping (4410 clipped samples)\n"},
        {"--csv --check peak=-6 loud.wav quiet.wav", 3, "loud.wav: check failed: peak (0.00 dBFS)\n"},
        {"--json --check bits=12 quiet.wav", 3, "quiet.wav: check failed: bits (7 bits)\n"},
        {"--json --check identical-channels twins.wav", 3, "twins.wav: check failed: identical-channels (channels 1 and 2)\n"},
        {"--json --check clipping loud.wav missing.wav", 1, "loud.wav: check failed: clipping (4410 clipped samples)\n"},
    };
    for (const Case& c : cases) {
        CliResult r = Shell(kCli + " " + c.args, dir.path);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        std::string lines;
        for (size_t at = 0, end; (end = r.err.find('\n', at)) != std::string::npos; at = end + 1)
            if (r.err.substr(at, end - at).find(": check failed: ") != std::string::npos) lines += r.err.substr(at, end - at + 1);
        EXPECT_EQ(lines, c.lines) << c.args;
    }
    CliResult json = Shell(kCli + " --json --summary --check clipping --check empty-channel loud.wav", dir.path);
    EXPECT_NE(json.out.find("\"failedChecks\": [\n      \"clipping\"\n    ]"), std::string::npos) << json.out;
    // The summary, asked for with one input, counts the failures of each check.
    EXPECT_NE(json.err.find("wavreport: 1 file analysed, 0 files failed\nwavreport: files: 1\n"), std::string::npos) << json.err;
    EXPECT_NE(json.err.find("wavreport: files that failed clipping: 1\nwavreport: files that failed empty-channel: 0\n"),
              std::string::npos) << json.err;
    for (const char* bad : {"--check clipping loud.wav", "--json --check clipping=3 loud.wav", "--json --check peaks loud.wav",
                            "--json --check bits=-1 loud.wav", "--json --silence-threshold 3 loud.wav",
                            "--silence-threshold -40 loud.wav out.txt", "--json --csv loud.wav"}) {
        CliResult r = Shell(kCli + " " + bad, dir.path);
        EXPECT_EQ(r.status, 2) << bad << "\n" << r.err;
    }
}

TEST_F(Cli, QualityFiguresInJson) {
    TempDir dir;
    // Silence for a tenth of a second, then a tone at -40 dBFS; 64-bit float,
    // which the report refuses and the other figures measure.
    std::vector<int64_t> s(4410, 0);
    for (int i = 0; i < 4410; ++i) s.push_back(i % 2 ? 327 : -327);
    WriteFile(dir.Path("late.wav"), SimpleWav({}, s));
    std::string doubles;
    for (double v : {0.5, -0.25, 2.0}) doubles += LE(std::bit_cast<uint64_t>(v), 8);
    WriteFile(dir.Path("double.wav"), Riff(Chunk("fmt ", FmtBody({.formatCode = 3, .bitsPerSample = 64})) + Chunk("data", doubles)));
    CliResult r = Shell(kCli + " --json late.wav double.wav", dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"leadingSilence\": 0.1,"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"error\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"channelStats\": null,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"code\": \"report-undefined\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"qc\": {\n      \"floatData\": true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"clipped\": 1,"), std::string::npos);  // 2.0 is beyond full scale
    // With a threshold of -30 dBFS the tone is silence too.
    CliResult t = Shell(kCli + " --json --silence-threshold -30 late.wav", dir.path);
    EXPECT_NE(t.out.find("\"leadingSilence\": 0.2,"), std::string::npos) << t.out;
}
