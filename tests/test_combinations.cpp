// Which options go with which form: checks with the text reports, the
// options that only a check gives a meaning there, resuming and lists, and
// the rule of the collection summary. One table, each row a command line.
#include <gtest/gtest.h>

#include "cli_shell.h"
#include "test_support.h"
#include "wav_builder.h"

using namespace wavtest;

namespace {

std::string CheckLines(const std::string& err) {
    std::string lines;
    for (size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1)
        if (err.substr(at, end - at).find(": check failed: ") != std::string::npos) lines += err.substr(at, end - at + 1);
    return lines;
}

TEST_F(Cli, OptionsComposeWithEveryFormWhereTheyMeanSomething) {
    TempDir dir;
    std::vector<int64_t> loud, quiet;
    for (int i = 0; i < 4410; ++i) loud.push_back(i % 2 ? 32767 : -32768), quiet.push_back(i * 37 % 128 - 64);
    WriteFile(dir.Path("loud.wav"), SimpleWav({}, loud));
    WriteFile(dir.Path("quiet.wav"), SimpleWav({}, quiet));  // peaks at -54 dBFS
    WriteFile(dir.Path("list.txt"), "quiet.wav\n");
    ASSERT_EQ(Shell(kCli + " loud.wav loud-ref.txt && " + kCli + " quiet.wav quiet-ref.txt", dir.path).status, 0);
    const std::string loudReport = ReadFile(dir.Path("loud-ref.txt")), quietReport = ReadFile(dir.Path("quiet-ref.txt"));
    const std::string clipped = "loud.wav: check failed: clipping (4410 clipped samples)\n";
    const std::string done = "Analysis complete! Report written to: ";
    struct Case {
        std::string args;
        int status;
        std::string checkLines;  // the check lines on standard error
        bool summary;            // the collection summary follows
        std::string out;         // standard output, where it is told
        std::string report;      // the file written and what it holds
        std::string expected;
    } cases[] = {
        // Checks with the text reports: the report written, the check line, exit 3.
        {"--check clipping loud.wav out1.txt", 3, clipped, false, done + "out1.txt\n", "out1.txt", loudReport},
        {"--check clipping quiet.wav out2.txt", 0, "", false, done + "out2.txt\n", "out2.txt", quietReport},
        {"-q --check clipping loud.wav -", 3, clipped, false, "", "", ""},
        {"-d d1 --check clipping loud.wav quiet.wav", 3, clipped, true, done + "d1/loud.txt\n" + done + "d1/quiet.txt\n",
         "d1/loud.txt", loudReport},
        {"-d d2 --check clipping --files-from list.txt", 0, "", false, done + "d2/quiet.txt\n", "d2/quiet.txt",
         quietReport},
        // --silence-threshold with the text reports sets the silence check's level.
        {"--check silence=0.05 quiet.wav out3.txt", 0, "", false, done + "out3.txt\n", "out3.txt", quietReport},
        {"--check silence=0.05 --silence-threshold -40 quiet.wav out4.txt", 3,
         "quiet.wav: check failed: silence (head 0.100 s, tail 0.100 s)\n", false, done + "out4.txt\n", "out4.txt", quietReport},
        // What has no meaning in a form is a usage error, before anything is written.
        {"--silence-threshold -40 quiet.wav out5.txt", 2, "", false, "", "", ""},
        {"--silence-threshold -40 --check clipping -d d3 quiet.wav", 2, "", false, "", "", ""},
        {"--loudness quiet.wav out6.txt", 2, "", false, "", "", ""},
        {"--loudness --check clipping -d d4 quiet.wav", 2, "", false, "", "", ""},
        {"--skip-existing quiet.wav out7.txt", 2, "", false, "", "", ""},
        {"--skip-existing --json -o s.json quiet.wav", 2, "", false, "", "", ""},
        {"--skip-existing --csv -o s.csv quiet.wav", 2, "", false, "", "", ""},
        {"--skip-existing --jsonl quiet.wav", 2, "", false, "", "", ""},
        {"--files-from list.txt quiet.wav out8.txt", 2, "", false, "", "", ""},
        // The summary: for two or more inputs, not with -q, always with --summary.
        {"--json quiet.wav", 0, "", false, "", "", ""},
        {"--jsonl quiet.wav loud.wav", 0, "", true, "", "", ""},
        {"-q --csv -o q.csv quiet.wav loud.wav", 0, "", false, "", "", ""},
        {"--summary --json -o one.json quiet.wav", 0, "", true, done + "one.json\n", "", ""},
        {"-q --summary --jsonl -o one.jsonl quiet.wav", 0, "", true, "", "", ""},
        {"--skip-existing --jsonl -o one.jsonl quiet.wav", 0, "", false, done + "one.jsonl\n", "", ""},
        {"-d d5 quiet.wav", 0, "", false, done + "d5/quiet.txt\n", "d5/quiet.txt", quietReport},
        {"-q -d d6 quiet.wav loud.wav", 0, "", false, "", "d6/loud.txt", loudReport},
        {"--summary -d d7 quiet.wav", 0, "", true, done + "d7/quiet.txt\n", "d7/quiet.txt", quietReport},
    };
    for (const Case& c : cases) {
        const CliResult r = Shell(kCli + " " + c.args, dir.path);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(CheckLines(r.err), c.checkLines) << c.args;
        EXPECT_EQ(r.err.find("wavreport: files: ") != std::string::npos, c.summary) << c.args << "\n" << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.out, "") << c.args;
            EXPECT_NE(r.err.find("Try 'wavreport --help'"), std::string::npos) << c.args << "\n" << r.err;
        }
        if (!c.out.empty()) EXPECT_EQ(r.out, c.out) << c.args;
        if (!c.report.empty()) EXPECT_EQ(ReadFile(dir.Path(c.report)), c.expected) << c.args;
    }
    // A report to standard output with a failed check is the report itself.
    EXPECT_EQ(Shell(kCli + " --check clipping loud.wav -", dir.path).out, loudReport);
    // The -d run's own line stays whatever the summary does.
    EXPECT_NE(Shell(kCli + " -q -d d8 quiet.wav", dir.path).err.find("wavreport: 1 report written, 0 files failed\n"),
              std::string::npos);
}

}  // namespace
