// What the tool never writes over: its list of inputs, an input or another
// recording reached through standard output, an earlier output when the list
// fails part way; and a run whose console lines are lost does not succeed.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_shell.h"
#include "test_support.h"
#include "wav_builder.h"

using namespace wavtest;
namespace fs = std::filesystem;

namespace {

#if defined(TWR_CLI)

// The files every case starts from, in a folder of its own.
void MakeFiles(const TempDir& dir) {
    Format f;
    f.channels = 2;
    std::vector<int64_t> samples(400);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int64_t>(i * 53 % 2001) - 1000;
    WriteFile(dir.Path("a.wav"), SimpleWav(f, samples));
    WriteFile(dir.Path("keep.wav"), SimpleWav({}, {5, -5, 7}));
    fs::create_directories(dir.Path("sub"));
    WriteFile(dir.Path("sub/list.wav"), SimpleWav({}, {1, 2, 3}));
    WriteFile(dir.Path("sub/notes.wav"), SimpleWav({}, {1, 2, 3}));
    WriteFile(dir.Path("notes.txt"), "not a recording\n");
    fs::create_hard_link(dir.Path("notes.txt"), dir.Path("other.dat"));
    fs::create_directories(dir.Path("somedir"));
    WriteFile(dir.Path("list.txt"), "sub/list.wav\n");
    WriteFile(dir.Path("notes.list"), "other.dat\nsub/notes.wav\n");
    WriteFile(dir.Path("nul.txt"), std::string("a.wav\nkeep.wav\0\n", 17));
    WriteFile(dir.Path("audit.jsonl"), "{\"path\":\"earlier.wav\",\"duration\":1.0}\n");
    WriteFile(dir.Path("audit.json"), "[{\"path\":\"earlier.wav\",\"duration\":1.0}]\n");
    WriteFile(dir.Path("audit.csv"), "path,duration\nearlier.wav,1.0\n");
    WriteFile(dir.Path("withaudit.list"), "a.wav\naudit.json\n");
    WriteFile(dir.Path("withjsonl.list"), "a.wav\naudit.jsonl\n");
    WriteFile(dir.Path("withcsv.list"), "a.wav\naudit.csv\n");
    // -o through a symbolic link: the document it leads to is as much the
    // earlier output as one named directly.
    for (const char* form : {"json", "jsonl", "csv"})
        fs::create_symlink(std::string("audit.") + form, dir.Path(std::string("link.") + form));
}

std::string Usage(const std::string& message) {
    return "wavreport: " + message + "\nTry 'wavreport --help' for more information.\n";
}

struct GuardCase {
    std::string args;       // after the tool's name; may redirect its streams
    int status;
    std::string err;        // standard error without the summary
    std::string protect;    // a file the run must leave byte for byte as it was
};

// Runs each case in a fresh folder: its status, its lines, the file it must
// not touch, and no completion line (each case fails).
void RunCases(const std::vector<GuardCase>& cases) {
    for (const GuardCase& c : cases) {
        TempDir dir;
        MakeFiles(dir);
        const std::string before = ReadFile(dir.Path(c.protect));
        // A subshell, so that the case's own redirections stand over the capture's.
        CliResult r = Shell("(" + kCli + " " + c.args + ")", dir.path);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(WithoutSummary(r.err), c.err) << c.args;
        EXPECT_EQ(ReadFile(dir.Path(c.protect)), before) << c.args << ": " << c.protect << " changed";
        EXPECT_EQ(r.out.find("Analysis complete!"), std::string::npos) << c.args << "\n" << r.out;
        for (const auto& e : fs::directory_iterator(dir.path))
            EXPECT_FALSE(e.path().extension() == ".tmp") << c.args << ": left " << e.path();
    }
}

TEST_F(Cli, NeverWritesOverItsListOrAnInputThroughStandardOutput) {
    RunCases({
        // The list is an input: no output may replace it.
        {"--jsonl -o list.txt --files-from list.txt", 2,
         Usage("the JSON Lines output would overwrite the list 'list.txt'"), "list.txt"},
        {"--json -o list.txt --files-from list.txt", 2,
         Usage("the JSON output would overwrite the list 'list.txt'"), "list.txt"},
        {"--csv -o list.txt --files-from list.txt", 2, Usage("the CSV output would overwrite the list 'list.txt'"),
         "list.txt"},
        {"--json -o list.txt --files-from - < list.txt", 2,
         Usage("the JSON output would overwrite the list on standard input"), "list.txt"},
        {"--jsonl -o list.txt --files-from - < list.txt", 2,
         Usage("the JSON Lines output would overwrite the list on standard input"), "list.txt"},
        {"-d . --files-from list.txt", 1,
         "sub/list.wav: Error: Output file './list.txt' is the list of inputs; not replacing it\n"
         "wavreport: 0 reports written, 1 file failed\n",
         "list.txt"},
        {"-d . --files-from - < list.txt", 1,
         "sub/list.wav: Error: Output file './list.txt' is the list of inputs; not replacing it\n"
         "wavreport: 0 reports written, 1 file failed\n",
         "list.txt"},
        {"-d . sub/list.wav --files-from list.txt", 2,
         Usage("the report of 'sub/list.wav' would overwrite the list 'list.txt'"), "list.txt"},
        // A listed input's report that would replace an earlier input (here
        // reached through a hard link).
        {"-d . --files-from notes.list", 1,
         "other.dat: Error: Not a valid WAV file (RIFF signature not found)\n"
         "other.dat: note: a text file\n"
         "sub/notes.wav: Error: Output file './notes.txt' is another input; not replacing it\n"
         "wavreport: 0 reports written, 2 files failed\n",
         "notes.txt"},
        // Standard output is an output: never an input, the list, or a recording.
        {"a.wav - 1<>a.wav", 1, "Error: Standard output is the input file\n", "a.wav"},
        {"a.wav report.txt 1<>a.wav", 1, "Error: Standard output is the input file\n", "a.wav"},
        {"--jsonl a.wav >> a.wav", 2, Usage("standard output is the input 'a.wav'"), "a.wav"},
        {"--json -o - a.wav 1<>a.wav", 2, Usage("standard output is the input 'a.wav'"), "a.wav"},
        {"-d out a.wav >> a.wav", 2, Usage("standard output is the input 'a.wav'"), "a.wav"},
        {"a.wav - >> keep.wav", 1, "Error: Standard output is a WAV file; not writing to it\n", "keep.wav"},
        {"--csv a.wav >> keep.wav", 2, "Error: Standard output is a WAV file; not writing to it\n", "keep.wav"},
        {"-d out --files-from list.txt >> list.txt", 2, Usage("standard output is the list 'list.txt'"), "list.txt"},
        // An input found in the list that is the output: its own line, and
        // the document is not put in place.
        {"--json -o audit.json --files-from withaudit.list", 1,
         "audit.json: Error: Output file 'audit.json' is the input file\n", "audit.json"},
        {"--jsonl -o audit.jsonl --files-from withjsonl.list", 1,
         "audit.jsonl: Error: Output file 'audit.jsonl' is the input file\n", "audit.jsonl"},
        {"--csv -o audit.csv --files-from withcsv.list", 1,
         "audit.csv: Error: Output file 'audit.csv' is the input file\n", "audit.csv"},
        {"--json -o link.json --files-from withaudit.list", 1,
         "audit.json: Error: Output file 'link.json' is the input file\n", "audit.json"},
        {"--jsonl -o link.jsonl --files-from withjsonl.list", 1,
         "audit.jsonl: Error: Output file 'link.jsonl' is the input file\n", "audit.jsonl"},
        {"--csv -o link.csv --files-from withcsv.list", 1,
         "audit.csv: Error: Output file 'link.csv' is the input file\n", "audit.csv"},
    });
}

TEST_F(Cli, AListedInputThatIsStandardOutputsFileIsNotRead) {
    TempDir dir;
    MakeFiles(dir);
    const std::string earlier = ReadFile(dir.Path("audit.jsonl"));
    CliResult r = Shell("(" + kCli + " --jsonl --files-from withjsonl.list >> audit.jsonl)", dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(WithoutSummary(r.err), "audit.jsonl: Error: Standard output is the input file\n");
    // The earlier line, then the run's: a.wav's, and the refusal of audit.jsonl.
    const std::string after = ReadFile(dir.Path("audit.jsonl"));
    EXPECT_TRUE(after.starts_with(earlier + "{\"path\":\"a.wav\",")) << after;
    EXPECT_TRUE(after.ends_with("{\"path\":\"audit.jsonl\",\"error\":\"Standard output is the input file\"}\n")) << after;
}

TEST_F(Cli, AListThatFailsLeavesTheEarlierOutput) {
    const std::string folder = "Error: Could not read list 'somedir'\n";
    const std::string nul = "Error: List 'nul.txt' holds a NUL byte; NUL-separated lists need -0\n";
    RunCases({
        {"--jsonl -o audit.jsonl --files-from somedir", 1, folder, "audit.jsonl"},
        {"--json -o audit.json --files-from somedir", 1, folder, "audit.json"},
        {"--csv -o audit.csv --files-from somedir", 1, folder, "audit.csv"},
        {"--jsonl -o audit.jsonl --files-from - < somedir", 1,
         "Error: Could not read list '-'\n", "audit.jsonl"},
        // Part way: what came before the NUL is analysed, and not committed.
        {"--json -o audit.json --files-from nul.txt", 1, nul, "audit.json"},
        {"--jsonl -o audit.jsonl --files-from nul.txt", 1, nul, "audit.jsonl"},
        {"--csv -o audit.csv --files-from nul.txt", 1, nul, "audit.csv"},
    });
}

// Through a symbolic link, the file it leads to is the earlier output: a run
// that fails leaves it, one that succeeds replaces it whole, and the link stays.
TEST_F(Cli, AnOutputThroughALinkIsReplacedOnlyWhole) {
    for (const char* form : {"json", "jsonl", "csv"}) {
        TempDir dir;
        MakeFiles(dir);
        const std::string link = std::string("link.") + form, target = dir.Path(std::string("audit.") + form);
        const std::string earlier = ReadFile(target);
        CliResult failed = Shell(kCli + " -q --" + form + " -o " + link + " --files-from nul.txt", dir.path);
        EXPECT_EQ(failed.status, 1) << form;
        EXPECT_EQ(ReadFile(target), earlier) << form << ": a run that failed wrote through the link";
        CliResult r = Shell(kCli + " -q --" + form + " -o " + link + " a.wav", dir.path);
        EXPECT_EQ(r.status, 0) << form << "\n" << r.err;
        EXPECT_TRUE(fs::is_symlink(dir.Path(link))) << form;
        const std::string written = ReadFile(target);
        EXPECT_EQ(written.find("earlier.wav"), std::string::npos) << form << "\n" << written;
        EXPECT_NE(written.find("a.wav"), std::string::npos) << form << "\n" << written;
        for (const auto& e : fs::directory_iterator(dir.path))
            EXPECT_FALSE(e.path().extension() == ".tmp") << form << ": left " << e.path();
    }
}

TEST_F(Cli, ALostConsoleLineFailsTheRun) {
    // Reports and documents are written whole; the line saying so is lost.
    const std::string lost = "Error: Could not write to standard output\n";
    struct Case {
        std::string args;
        std::string written;  // the file the run writes
    };
    const Case cases[] = {
        {"a.wav report.txt >/dev/full", "report.txt"},
        {"-d out a.wav >/dev/full", "out/a.txt"},
        {"--json -o doc.json a.wav >/dev/full", "doc.json"},
        {"--jsonl -o doc.jsonl a.wav >/dev/full", "doc.jsonl"},
        {"--help >/dev/full", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        MakeFiles(dir);
        CliResult r = Shell("(" + kCli + " " + c.args + ")", dir.path);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_TRUE(r.err.starts_with(lost) || r.err.ends_with(lost)) << c.args << "\n" << r.err;
        if (!c.written.empty()) EXPECT_TRUE(FileExists(dir.Path(c.written))) << c.args;
    }
    // Where standard error is lost too, the status still says so; a run that
    // writes nothing to a lost stream is not failed by it.
    TempDir dir;
    MakeFiles(dir);
    EXPECT_EQ(Shell("(" + kCli + " -d out a.wav >/dev/full 2>/dev/full; echo $? >&2)", dir.path).err, "1\n");
    EXPECT_EQ(Shell("(" + kCli + " -q -d out a.wav 2>/dev/full; echo $? >&2)", dir.path).err, "1\n");
    EXPECT_EQ(Shell("(" + kCli + " -q --jsonl -o x.jsonl a.wav >/dev/full)", dir.path).status, 0);
}

#else

TEST(Guards, NotBuilt) { GTEST_SKIP() << "wavreport is not built (nlohmann/json.hpp was not found)"; }

#endif

}  // namespace
