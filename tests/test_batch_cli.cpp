// The tool over lists of inputs: --files-from, -0, --jsonl, reports renamed
// into place, --skip-existing, and runs killed part way and resumed.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "cli_shell.h"
#include "test_support.h"
#include "wav_analysis.h"
#include "wav_builder.h"

#if defined(TWR_CLI)
#include <nlohmann/json.hpp>
#endif

extern char** environ;

using namespace wavtest;
namespace fs = std::filesystem;

namespace {

#if defined(TWR_CLI)

// n small recordings of a few kinds, in.path/take<i>.wav; returns their paths.
std::vector<std::string> MakeTakes(const TempDir& dir, int n, const std::string& folder = "in") {
    fs::create_directories(dir.Path(folder));
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
        Format f;
        f.channels = static_cast<uint16_t>(1 + i % 2);
        f.bitsPerSample = i % 3 ? 16 : 24;
        std::vector<int64_t> samples(static_cast<size_t>(2000 + 10 * i));
        for (size_t s = 0; s < samples.size(); ++s) samples[s] = static_cast<int64_t>((s * 37 + static_cast<size_t>(i)) % 2001) - 1000;
        paths.push_back(dir.Path(folder + "/take" + std::to_string(i) + ".wav"));
        WriteFile(paths.back(), SimpleWav(f, samples));
    }
    return paths;
}

std::string Joined(const std::vector<std::string>& paths, char separator) {
    std::string list;
    for (const auto& p : paths) list += p + separator;
    return list;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The report a single run writes for input.
std::string ReportOf(const std::string& input) {
    TempDir dir;
    twr::RunOutcome r = twr::AnalyseAndReport(input.c_str(), dir.Path("r.txt").c_str());
    return r.written ? ReadFile(dir.Path("r.txt")) : "(failed: " + r.line + ")";
}

size_t CountSubstring(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(Cli, FilesFromFeedsEveryBatchForm) {
    TempDir dir;
    std::vector<std::string> takes = MakeTakes(dir, 6);
    // A name with a newline in it, which only a NUL-separated list can carry.
    const std::string odd = dir.Path("in/odd\nname.wav");
    fs::copy_file(takes[0], odd);
    const std::vector<std::string> all = {takes[0], takes[1], takes[2], takes[3], takes[4], takes[5], odd};
    WriteFile(dir.Path("list.nul"), Joined({takes[2], takes[3], takes[4], takes[5], odd}, '\0'));
    WriteFile(dir.Path("list.txt"), "\n" + takes[2] + "\r\n\n" + Joined({takes[3], takes[4], takes[5]}, '\n'));

    // The command line's paths first, then the list's.
    const std::string named = Quote(takes[0]) + " " + Quote(takes[1]);
    CliResult json = Shell(kCli + " --json " + named + " -0 --files-from " + Quote(dir.Path("list.nul")));
    ASSERT_EQ(json.status, 0) << json.err;
    std::string allArgs;
    for (const auto& p : all) allArgs += " " + Quote(p);
    CliResult direct = Shell(kCli + " --json" + allArgs);
    EXPECT_EQ(json.out, direct.out);

    // From standard input, and in lines: the same objects, one a line.
    CliResult jsonl = Shell("(" + kCli + " --jsonl " + named + " -0 --files-from - <" + Quote(dir.Path("list.nul")) + ")");
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;
    const auto document = nlohmann::ordered_json::parse(direct.out);
    const auto lines = Lines(jsonl.out);
    ASSERT_EQ(lines.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(nlohmann::ordered_json::parse(lines[i]), document[i]) << i;

    // -d from a newline list with blank lines and carriage returns.
    CliResult reports = Shell(kCli + " -q -d " + Quote(dir.Path("out")) + " " + named + " --files-from=" +
                              Quote(dir.Path("list.txt")));
    ASSERT_EQ(reports.status, 0) << reports.err;
    EXPECT_EQ(WithoutSummary(reports.err), "wavreport: 6 reports written, 0 files failed\n");
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ReadFile(dir.Path("out/take" + std::to_string(i) + ".txt")), ReportOf(takes[static_cast<size_t>(i)]))
            << i;

    // An empty list: nothing to do, and a document that says so.
    WriteFile(dir.Path("empty"), "\n\n");
    CliResult none = Shell(kCli + " --json --files-from " + Quote(dir.Path("empty")));
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "[]\n");
}

TEST_F(Cli, BadListsFailTheRun) {
    TempDir dir;
    std::vector<std::string> takes = MakeTakes(dir, 2);
    // A list that cannot be opened stops the run before anything is written.
    CliResult missing = Shell(kCli + " -d " + Quote(dir.Path("out")) + " " + Quote(takes[0]) + " --files-from " +
                              Quote(dir.Path("none.txt")));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(WithoutSummary(missing.err), "Error: Could not open list '" + dir.Path("none.txt") + "'\n");
    EXPECT_FALSE(FileExists(dir.Path("out")));

    // A NUL in a newline list: what came before it is done, then the run fails.
    WriteFile(dir.Path("list"), takes[0] + "\n" + takes[1] + std::string(1, '\0') + "\n");
    CliResult nul = Shell(kCli + " --jsonl --files-from " + Quote(dir.Path("list")));
    EXPECT_EQ(nul.status, 1);
    EXPECT_EQ(Lines(nul.out).size(), 1u);
    EXPECT_EQ(WithoutSummary(nul.err), "Error: List '" + dir.Path("list") + "' holds a NUL byte; NUL-separated lists need -0\n");

    // Listed inputs that fail are named, as other inputs of a batch are.
    WriteFile(dir.Path("list2"), takes[0] + "\n" + dir.Path("gone.wav") + "\n");
    CliResult gone = Shell(kCli + " -q -d " + Quote(dir.Path("out2")) + " --files-from " + Quote(dir.Path("list2")));
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(WithoutSummary(gone.err), dir.Path("gone.wav") + ": Error: Could not open file '" + dir.Path("gone.wav") +
                            "'\n" + dir.Path("gone.wav") + ": note: No such file or directory\n" +
                            "wavreport: 1 report written, 1 file failed\n");
}

TEST_F(Cli, NewOptionsRefuseWhatTheyCannotDo) {
    const std::vector<std::string> usage = {
        " -0 --json a.wav",                      // -0 without a list
        " --files-from list a.wav b.txt",        // the single-file form takes no list
        " --skip-existing --json -o x.json a.wav",  // a document cannot be resumed
        " --skip-existing --jsonl a.wav",        // nor lines on standard output
        " --skip-existing a.wav b.txt",
        " --json --jsonl a.wav",
        " --jsonl -d out a.wav",
        " --files-from a --files-from b --json",
        " --files-from= --json",
        " --jsonl",                              // no input at all
        " --null=yes --json --files-from a",
    };
    for (const auto& args : usage) {
        CliResult r = Shell(kCli + args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("Try 'wavreport --help'"), std::string::npos) << args << r.err;
    }
}

TEST_F(Cli, ListedInputsNeverReplaceAnotherReportOrARecording) {
    TempDir dir;
    std::vector<std::string> a = MakeTakes(dir, 1, "a"), b = MakeTakes(dir, 2, "b");
    fs::create_directories(dir.Path("out"));
    fs::copy_file(b[1], dir.Path("out/take1.txt"));  // a recording where a report would go
    WriteFile(dir.Path("list"), Joined({a[0], b[0], b[1]}, '\n'));
    const std::string recording = ReadFile(dir.Path("out/take1.txt"));
    CliResult r = Shell(kCli + " -q -d " + Quote(dir.Path("out")) + " --files-from " + Quote(dir.Path("list")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(WithoutSummary(r.err), b[0] + ": Error: Output file '" + dir.Path("out/take0.txt") +
                         "' is another input's report; not replacing it\n" + b[1] + ": Error: Output file '" +
                         dir.Path("out/take1.txt") + "' is a WAV file; not replacing it\n" +
                         "wavreport: 1 report written, 2 files failed\n");
    EXPECT_EQ(ReadFile(dir.Path("out/take0.txt")), ReportOf(a[0]));
    EXPECT_EQ(ReadFile(dir.Path("out/take1.txt")), recording);
}

const char kRule[] = "========================================\n";

// Runs that are resumed: sets the times of files to tell what was rewritten.
void SetAge(const std::string& path, int secondsAgo) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

TEST_F(Cli, SkipExistingReportsNewerThanTheirInputs) {
    TempDir dir;
    std::vector<std::string> takes = MakeTakes(dir, 5);
    for (const auto& t : takes) SetAge(t, 100);
    const std::string out = Quote(dir.Path("out"));
    std::string args;
    for (const auto& t : takes) args += " " + Quote(t);
    ASSERT_EQ(Shell(kCli + " -q -d " + out + args).status, 0);
    // take1 changed after its report; take2's report is gone; take3's is
    // stale; take0's is newer than its input but not a report; take4's is done.
    SetAge(takes[1], 0);
    fs::remove(dir.Path("out/take2.txt"));
    SetAge(dir.Path("out/take3.txt"), 200);
    WriteFile(dir.Path("out/take0.txt"), "kept as it is\n");

    CliResult r = Shell(kCli + " -d " + out + " --skip-existing" + args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Analysis complete! Report written to: " + dir.Path("out/take0.txt") +
                         "\nAnalysis complete! Report written to: " + dir.Path("out/take1.txt") +
                         "\nAnalysis complete! Report written to: " + dir.Path("out/take2.txt") +
                         "\nAnalysis complete! Report written to: " + dir.Path("out/take3.txt") + "\n");
    EXPECT_EQ(WithoutSummary(r.err), "wavreport: 4 reports written, 0 files failed\nwavreport: 1 input skipped, already done\n");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ReadFile(dir.Path("out/take" + std::to_string(i) + ".txt")), ReportOf(takes[static_cast<size_t>(i)]));
}

// A report newer than its input is taken as done only when it is whole: it
// begins with the report's first lines and ends with its closing ones.
TEST_F(Cli, SkipExistingRewritesReportsThatAreNotWhole) {
    TempDir dir;
    const std::vector<std::string> takes = MakeTakes(dir, 1);
    SetAge(takes[0], 100);
    const std::string report = ReportOf(takes[0]);
    const std::string path = dir.Path("out/take0.txt");
    const struct {
        std::string text;
        bool skipped;
    } cases[] = {
        {report, true},
        {report.substr(0, report.size() / 2), false},  // cut short part way
        {report.substr(0, report.size() - 1), false},  // the closing rule's newline missing
        {report.substr(1), false},                     // the first byte missing
        {report + "\n", false},
        {"", false},
        {"secret", false},
        {std::string(kRule) + "WAV FILE ANALYSIS REPORT\n", false},  // the head alone
    };
    fs::create_directories(dir.Path("out"));
    for (const auto& c : cases) {
        WriteFile(path, c.text);
        CliResult r = Shell(kCli + " -q -d " + Quote(dir.Path("out")) + " --skip-existing " + Quote(takes[0]));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(WithoutSummary(r.err), c.skipped ? "wavreport: 0 reports written, 0 files failed\n"
                                                     "wavreport: 1 input skipped, already done\n"
                                                   : "wavreport: 1 report written, 0 files failed\n"
                                                     "wavreport: 0 inputs skipped, already done\n")
            << c.text.size();
        EXPECT_EQ(ReadFile(path), report) << c.text.size();
    }
}

// Report names whose 64-bit FNV-1a hashes are one (0x84f8d3ec9ab3cd36) are
// two reports, and lines of paths whose quoted spellings hash alike
// (0x32dd5f2482207870) are two inputs.
TEST_F(Cli, NamesThatHashAlikeAreToldApart) {
    TempDir dir;
    const std::string first = "take-4fb56d60577ec1c6", second = "take-bab98d7b47c2b5a9";
    fs::create_directories(dir.Path("a"));
    fs::create_directories(dir.Path("b"));
    const std::string wav = ReadFile(MakeTakes(dir, 1)[0]);
    WriteFile(dir.Path("a/" + first + ".wav"), wav);
    WriteFile(dir.Path("b/" + second + ".wav"), wav);
    WriteFile(dir.Path("list"), "a/" + first + ".wav\nb/" + second + ".wav\n");
    CliResult reports = Shell(kCli + " -q -d out --files-from list", dir.path);
    EXPECT_EQ(reports.status, 0) << reports.err;
    EXPECT_EQ(WithoutSummary(reports.err), "wavreport: 2 reports written, 0 files failed\n");
    EXPECT_TRUE(FileExists(dir.Path("out/" + first + ".txt")));
    EXPECT_TRUE(FileExists(dir.Path("out/" + second + ".txt")));

    const std::string done = "in/take-74dda678e3d7a433.wav", notDone = "in/take-202485ad4b576a53.wav";
    WriteFile(dir.Path(done), wav);
    WriteFile(dir.Path(notDone), wav);
    ASSERT_EQ(Shell(kCli + " -q --jsonl -o out.jsonl " + done, dir.path).status, 0);
    CliResult lines = Shell(kCli + " -q --jsonl -o out.jsonl --skip-existing " + done + " " + notDone, dir.path);
    EXPECT_EQ(lines.status, 0) << lines.err;
    EXPECT_EQ(WithoutSummary(lines.err), "wavreport: 1 input skipped, already done\n");
    const auto written = Lines(ReadFile(dir.Path("out.jsonl")));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(written[1])["path"], notDone);
}

TEST_F(Cli, SkipExistingLinesOfAJsonLinesFile) {
    TempDir dir;
    std::vector<std::string> takes = MakeTakes(dir, 5);
    WriteFile(dir.Path("list"), Joined(takes, '\n'));
    const std::string list = " --files-from " + Quote(dir.Path("list"));
    CliResult whole = Shell(kCli + " --jsonl" + list);
    ASSERT_EQ(whole.status, 0);
    const auto wholeLines = Lines(whole.out);
    ASSERT_EQ(wholeLines.size(), 5u);

    // Lines for takes 0 and 2, and a torn line for take 3.
    const std::string out = dir.Path("out.jsonl");
    WriteFile(out, wholeLines[0] + "\n" + wholeLines[2] + "\n" + wholeLines[3].substr(0, 40));
    CliResult r = Shell(kCli + " --jsonl -o " + Quote(out) + " --skip-existing" + list);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(WithoutSummary(r.err), "wavreport: 2 inputs skipped, already done\n");
    EXPECT_EQ(r.out, "Analysis complete! Report written to: " + out + "\n");
    EXPECT_EQ(ReadFile(out), wholeLines[0] + "\n" + wholeLines[2] + "\n" + wholeLines[1] + "\n" + wholeLines[3] +
                                 "\n" + wholeLines[4] + "\n");

    // Without --skip-existing the file is written anew.
    ASSERT_EQ(Shell(kCli + " -q --jsonl -o " + Quote(out) + list).status, 0);
    EXPECT_EQ(ReadFile(out), whole.out);

    // A file that is not such a list is refused and left as it is, whether
    // its lines are whole or its last one is torn.
    for (const std::string& text : {std::string("shopping list\n"), std::string("secret"), std::string("hello\nworld"),
                                    wholeLines[0] + "\n{\"name\":\"a", wholeLines[0] + "\n{\"path\":3"}) {
        WriteFile(dir.Path("notes.txt"), text);
        CliResult foreign = Shell(kCli + " --jsonl -o " + Quote(dir.Path("notes.txt")) + " --skip-existing" + list);
        EXPECT_EQ(foreign.status, 1) << text;
        EXPECT_EQ(foreign.out, "") << text;
        EXPECT_NE(foreign.err.find("is not a JSON object with a path"), std::string::npos) << foreign.err;
        EXPECT_EQ(ReadFile(dir.Path("notes.txt")), text);
    }
}

// A file of some other kind is refused by its first bytes, not read whole
// into one line: a large file without a newline (sparse here: 1 GiB of zero
// bytes) is refused under an address-space limit of 200 MB as at once.
TEST_F(Cli, SkipExistingRefusesAForeignFileWithoutReadingItWhole) {
    TempDir dir;
    WriteFile(dir.Path("a.wav"), SimpleWav({}, {1, -2, 3, -4}));
    const std::string blob = dir.Path("blob.dat");
    WriteFile(blob, "");
    fs::resize_file(blob, uint64_t{1} << 30);
    const std::string limit = "ulimit -v 200000 && ";
    // Some builds (the sanitizers') cannot start under such a limit at all.
    if (Shell(limit + kCli + " -j 1 --json a.wav", dir.path).status != 0)
        GTEST_SKIP() << "this build does not run under an address-space limit of 200 MB";
    CliResult r = Shell(limit + kCli + " -j 1 --jsonl -o blob.dat --skip-existing a.wav", dir.path);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "Error: Line 1 of 'blob.dat' is not a JSON object with a path\n");
    EXPECT_EQ(fs::file_size(blob), uint64_t{1} << 30);
}

// A run fed through a pipe, killed with SIGKILL once part of it is done.
struct KilledRun {
    pid_t pid = -1;
    int feed = -1;
};

KilledRun StartFed(const std::string& command) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string shell = "exec " + command;
    const char* argv[] = {"sh", "-c", shell.c_str(), nullptr};
    KilledRun run;
    EXPECT_EQ(posix_spawn(&run.pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    run.feed = fds[1];
    return run;
}

void Feed(const KilledRun& run, const std::vector<std::string>& paths, size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < to; ++i) text += paths[i] + '\0';
    ASSERT_EQ(write(run.feed, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Waits until done() holds, at most 60 s.
template <class Done>
bool WaitFor(Done done) {
    for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

void Kill(KilledRun& run) {
    kill(run.pid, SIGKILL);
    int status = 0;
    waitpid(run.pid, &status, 0);
    close(run.feed);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

size_t ReportsIn(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".txt";
    return n;
}

TEST_F(Cli, ReportsOfAKilledRunAreWholeAndTheRunResumes) {
    TempDir dir;
    std::vector<std::string> takes = MakeTakes(dir, 300);
    const std::string out = dir.Path("out");
    KilledRun run = StartFed(kCli + " -q -j 4 -d " + Quote(out) + " -0 --files-from -");
    Feed(run, takes, 0, 100);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(out) && ReportsIn(out) >= 100; }));
    Feed(run, takes, 100, 300);  // the run is busy with these when it is killed
    Kill(run);

    // Every report there is whole: the same bytes a single run writes.
    size_t reports = 0, temporaries = 0;
    for (const auto& e : fs::directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() == ".txt") {
            ++reports;
            const std::string input = dir.Path("in/" + e.path().stem().string() + ".wav");
            EXPECT_EQ(ReadFile(e.path().string()), ReportOf(input)) << name;
        } else {
            ++temporaries;
            EXPECT_TRUE(name.starts_with(".") && name.ends_with(".tmp")) << name;
        }
    }
    EXPECT_GE(reports, 100u);
    EXPECT_LE(temporaries, 4u);

    // Resumed: the rest is written, nothing twice.
    WriteFile(dir.Path("list"), Joined(takes, '\0'));
    CliResult resumed =
        Shell(kCli + " -q -d " + Quote(out) + " --skip-existing -0 --files-from " + Quote(dir.Path("list")));
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(WithoutSummary(resumed.err), "wavreport: " + std::to_string(300 - reports) + " reports written, 0 files failed\n" +
                               "wavreport: " + std::to_string(reports) + " inputs skipped, already done\n");
    EXPECT_EQ(ReportsIn(out), 300u);
    for (size_t i = 0; i < takes.size(); i += 37)
        EXPECT_EQ(ReadFile(out + "/take" + std::to_string(i) + ".txt"), ReportOf(takes[i])) << i;
}

TEST_F(Cli, LinesOfAKilledRunAreWholeAndTheRunResumes) {
    TempDir dir;
    std::vector<std::string> takes = MakeTakes(dir, 300);
    WriteFile(dir.Path("list"), Joined(takes, '\0'));
    CliResult whole = Shell(kCli + " --jsonl -0 --files-from " + Quote(dir.Path("list")));
    ASSERT_EQ(whole.status, 0);

    const std::string out = dir.Path("out.jsonl");
    KilledRun run = StartFed(kCli + " -j 4 --jsonl -o " + Quote(out) + " -0 --files-from -");
    Feed(run, takes, 0, 100);
    ASSERT_TRUE(WaitFor([&] { return CountSubstring(ReadFile(out), "\n") >= 100; }));
    Feed(run, takes, 100, 300);
    Kill(run);

    // Whole lines only, and those of the first inputs, as an unbroken run writes them.
    const std::string partial = ReadFile(out);
    ASSERT_FALSE(partial.empty());
    EXPECT_EQ(partial.back(), '\n');
    EXPECT_EQ(whole.out.substr(0, partial.size()), partial);
    const size_t done = CountSubstring(partial, "\n");
    EXPECT_GE(done, 100u);

    CliResult resumed =
        Shell(kCli + " -q --jsonl -o " + Quote(out) + " --skip-existing -0 --files-from " + Quote(dir.Path("list")));
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(WithoutSummary(resumed.err), "wavreport: " + std::to_string(done) + " inputs skipped, already done\n");
    EXPECT_EQ(ReadFile(out), whole.out);  // no duplicates, no gaps, in input order
}

#else

TEST(BatchCli, NotBuilt) { GTEST_SKIP() << "wavreport is not built (nlohmann/json.hpp was not found)"; }

#endif

}  // namespace
