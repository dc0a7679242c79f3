// The page form from the command line: beside every form or alone, written
// whole or not at all, file names and tags kept as data, and the options
// that go with it. (Rendered in a browser by tests/html/check_page.py.)
#include <gtest/gtest.h>

#include <filesystem>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "cli_shell.h"
#include "test_support.h"
#include "wav_builder.h"

#if defined(TWR_CLI)
#include <nlohmann/json.hpp>

using namespace wavtest;
namespace fs = std::filesystem;

namespace {

const std::string kHostileName = "<img src=x onerror=alert(1)>.wav";
const std::string kHostileTitle = "</script><script>alert(1)</script> & \xE2\x80\xA8 end";

// A recording with a clipped run, one with a hostile name and INFO title,
// and a text file that is not a recording.
void MakeCollection(const TempDir& dir) {
    Format stereo;
    stereo.channels = 2;
    std::vector<int64_t> samples(2 * 3000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = i >= 2000 && i < 2040 ? 32767 : static_cast<int64_t>(i % 300) - 150;
    WriteFile(dir.Path("clipped.wav"), SimpleWav(stereo, samples));
    const std::string info = Chunk("LIST", "INFO" + Chunk("INAM", kHostileTitle + std::string(1, '\0')));
    WriteFile(dir.Path(kHostileName), Riff(Chunk("fmt ", FmtBody(Format{})) + info +
                                           Chunk("data", PackSamples(std::vector<int64_t>(800, 1000), 16))));
    WriteFile(dir.Path("notes.wav"), "plain text, not a recording\n");
}

// The rows the page holds as its data.
nlohmann::json PageRows(const std::string& page) {
    const std::string open = "<script type=\"application/json\" id=\"twr-rows\">";
    const size_t from = page.find(open);
    if (from == std::string::npos) return nullptr;
    const size_t start = from + open.size(), end = page.find("</script>", start);
    return nlohmann::json::parse(page.substr(start, end - start));
}

#define kLoudness " --loudness"

const char* const kInputs = " clipped.wav notes.wav '<img src=x onerror=alert(1)>.wav'";

TEST_F(Cli, ThePageIsWrittenBesideEachFormOrAlone) {
    struct Case {
        const char* args;
        const char* other;  // the form's own output
    };
    const Case cases[] = {
        {"", nullptr},
        {"--json -o doc.json", "doc.json"},
        {"--jsonl -o doc.jsonl", "doc.jsonl"},
        {"--csv -o doc.csv", "doc.csv"},
        {"-d out", "out/clipped.txt"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        MakeCollection(dir);
        const CliResult r = Shell(kCli + " " + c.args + " --html page.html --check clipping" + kInputs, dir.path);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.err;  // notes.wav fails
        EXPECT_NE(r.out.find("Report written to: page.html"), std::string::npos) << c.args << "\n" << r.out;
        if (c.other) EXPECT_TRUE(FileExists(dir.Path(c.other))) << c.args;
        const nlohmann::json rows = PageRows(ReadFile(dir.Path("page.html")));
        ASSERT_TRUE(rows.is_array()) << c.args;
        ASSERT_EQ(rows.size(), 3u) << c.args;
        EXPECT_EQ(rows[0]["p"], "clipped.wav");
        EXPECT_EQ(rows[0]["fc"], nlohmann::json::array({"clipping"}));
        EXPECT_EQ(rows[0]["cl"], 40);
        // 512 columns of three bytes in hex per channel, the run placed.
        ASSERT_EQ(rows[0]["env"]["q"].size(), 2u) << c.args;
        EXPECT_EQ(rows[0]["env"]["q"][0].get<std::string>().size(), 6u * 512);
        EXPECT_EQ(rows[0]["env"]["r"][0], nlohmann::json::parse("[[1000, 20]]"));
        EXPECT_EQ(rows[1]["p"], "notes.wav");
        EXPECT_TRUE(rows[1].contains("e"));
        // The JSON objects carry no envelope unless --envelope asks.
        if (c.other && std::string(c.other).starts_with("doc.json"))
            EXPECT_EQ(ReadFile(dir.Path(c.other)).find("\"envelope\""), std::string::npos) << c.args;
    }
}

TEST_F(Cli, EnvelopeGivesThePagesColumnsAndTheJsonMember) {
    TempDir dir;
    MakeCollection(dir);
    const CliResult r = Shell(kCli + " --jsonl -o doc.jsonl --envelope 16 --html page.html clipped.wav", dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json rows = PageRows(ReadFile(dir.Path("page.html")));
    EXPECT_EQ(rows[0]["env"]["q"][0].get<std::string>().size(), 6u * 16);
    const nlohmann::json record = nlohmann::json::parse(ReadFile(dir.Path("doc.jsonl")));
    ASSERT_EQ(record["envelope"]["channels"][0]["max"].size(), 16u);
    // The page's levels are the JSON's, at 8 bits: the greatest of column 5
    // (frames 937 to 1124, where the run is) is full scale.
    EXPECT_EQ(record["envelope"]["channels"][0]["max"][5], 32767.0 / 32768);
    EXPECT_EQ(rows[0]["env"]["q"][0].get<std::string>().substr(6 * 5 + 2, 2), "ff");
}

// A page of some megabytes, put together and written on a thread of its own
// in many pieces: every row, in input order, and the same bytes alone, beside
// another form and on one thread.
TEST_F(Cli, ALargePageHoldsEveryRowInOrder) {
    TempDir dir;
    Format stereo;
    stereo.channels = 2;
    std::string list;
    constexpr size_t kFiles = 700;  // rows of 6 KiB: several megabytes
    for (size_t i = 0; i < kFiles; ++i) {
        std::vector<int64_t> samples(2 * 600);
        for (size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<int64_t>((k * (i + 1)) % 2000) - 1000;
        const std::string name = "f" + std::to_string(i) + ".wav";
        WriteFile(dir.Path(name), SimpleWav(stereo, samples));
        list += name + "\n";
    }
    WriteFile(dir.Path("list.txt"), list);
    WriteFile(dir.Path("earlier.html"), std::string(size_t{9} << 20, 'x'));  // a larger page it replaces
    const CliResult alone = Shell(kCli + " -q -j 4 --files-from list.txt --html earlier.html", dir.path);
    ASSERT_EQ(alone.status, 0) << alone.err;
    const CliResult beside = Shell(kCli + " -q -j 4 --files-from list.txt --jsonl -o doc.jsonl --html beside.html", dir.path);
    ASSERT_EQ(beside.status, 0) << beside.err;
    const CliResult one = Shell(kCli + " -q -j 1 --files-from list.txt --html one.html", dir.path);
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string page = ReadFile(dir.Path("earlier.html"));
    EXPECT_GT(page.size(), size_t{4} << 20);
    EXPECT_TRUE(page.ends_with("</html>\n"));
    EXPECT_EQ(page.find('x' + std::string(16, 'x')), std::string::npos);  // nothing of the earlier page
#if !defined(_WIN32)
    // The room taken ahead of the writes is given back at the end.
    struct stat st {};
    ASSERT_EQ(stat(dir.Path("earlier.html").c_str(), &st), 0);
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, page.size() + (uint64_t{1} << 20));
#endif
    const nlohmann::json rows = PageRows(page);
    ASSERT_TRUE(rows.is_array());
    ASSERT_EQ(rows.size(), kFiles);
    for (size_t i = 0; i < kFiles; ++i) {
        ASSERT_EQ(rows[i]["p"], "f" + std::to_string(i) + ".wav") << i;
        ASSERT_EQ(rows[i]["env"]["q"][1].get<std::string>().size(), 6u * 512) << i;
    }
    EXPECT_TRUE(page == ReadFile(dir.Path("beside.html")));
    EXPECT_TRUE(page == ReadFile(dir.Path("one.html")));
}

TEST_F(Cli, NamesAndTagsAreDataInThePage) {
    TempDir dir;
    MakeCollection(dir);
    const CliResult r = Shell(kCli + " --html page.html" + kInputs, dir.path);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string page = ReadFile(dir.Path("page.html"));
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("\xE2\x80\xA8"), std::string::npos);
    // Only the page's own elements end: its rows, its summary and its script.
    size_t ends = 0;
    for (size_t at = page.find("</script"); at != std::string::npos; at = page.find("</script", at + 1)) ++ends;
    EXPECT_EQ(ends, 3u);
    const nlohmann::json rows = PageRows(page);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2]["p"], kHostileName);
    EXPECT_EQ(rows[2]["t"], kHostileTitle);
}

// JSON as the page's data holds it: the library's own writing, with <, >,
// & and the line and paragraph separators escaped.
std::string ScriptSafe(const nlohmann::ordered_json& value) {
    const std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<') out += "\\u003c";
        else if (text[i] == '>') out += "\\u003e";
        else if (text[i] == '&') out += "\\u0026";
        else if (text.compare(i, 3, "\xE2\x80\xA8") == 0) out += "\\u2028", i += 2;
        else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) out += "\\u2029", i += 2;
        else out += text[i];
    }
    return out;
}

// Each row is written in the very bytes that the JSON library would give
// for its members (and so for the same figures, whichever way the row is
// put together): names with quotes, backslashes, control characters,
// markup, separators, other scripts and bytes that are not UTF-8, figures
// of every kind, with loudness and without.
TEST_F(Cli, EachRowIsTheJsonLibrarysOwnText) {
    TempDir dir;
    MakeCollection(dir);
    const std::string names[] = {"q\"uote.wav", "back\\slash.wav", "tab\tname.wav", "bell\x07.wav", "del\x7F.wav",
                                 "\xFF\xFE.wav", "\xC3\xA9t\xC3\xA9.wav", "a\xE2\x80\xA9" "b.wav", "a&b<c>.wav"};
    Format mono;
    std::vector<int64_t> samples(5000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = i < 700 ? 0 : static_cast<int64_t>(i * 37 % 60000) - 30000;
    std::string list = "clipped.wav\nnotes.wav\n" + kHostileName + "\n";
    for (const std::string& name : names) {
        WriteFile(dir.Path(name), SimpleWav(mono, samples));
        list += name + "\n";
    }
    WriteFile(dir.Path("list.txt"), list);
    for (const char* args : {"", kLoudness, kLoudness " --envelope 40"}) {
        const CliResult r = Shell(kCli + " -q --html page.html --check clipping --files-from list.txt" + args, dir.path);
        EXPECT_EQ(r.status, 1) << args << "\n" << r.err;
        const std::string page = ReadFile(dir.Path("page.html"));
        const std::string open = "<script type=\"application/json\" id=\"twr-rows\">[\n";
        size_t at = page.find(open);
        ASSERT_NE(at, std::string::npos) << args;
        at += open.size();
        size_t rows = 0;
        for (size_t end = page.find('\n', at); page.compare(at, 1, "]") != 0; at = end + 1, end = page.find('\n', at)) {
            ASSERT_NE(end, std::string::npos) << args;
            std::string line = page.substr(at, end - at);
            if (rows > 0) line.erase(0, 1);  // the comma before it
            const auto row = nlohmann::ordered_json::parse(line);
            EXPECT_EQ(line, ScriptSafe(row)) << args;
            ++rows;
        }
        EXPECT_EQ(rows, 3 + std::size(names)) << args;
    }
}

TEST_F(Cli, ThePageIsWrittenWholeOrNotAtAll) {
    TempDir dir;
    MakeCollection(dir);
    WriteFile(dir.Path("page.html"), "earlier\n");
    WriteFile(dir.Path("nul.txt"), std::string("clipped.wav\n\0notes.wav\n", 24));
    const CliResult failed = Shell(kCli + " --html page.html --files-from nul.txt", dir.path);
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_EQ(ReadFile(dir.Path("page.html")), "earlier\n");
    for (const auto& e : fs::directory_iterator(dir.path)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    // Nor is the page read as an input of its own run (named, it is a usage
    // error; listed, it is refused at its turn, and the run is not whole).
    WriteFile(dir.Path("list.txt"), "clipped.wav\npage.html\n");
    const CliResult r = Shell(kCli + " --html page.html --files-from list.txt", dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("page.html: Error: Output file 'page.html' is the input file"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir.Path("page.html")), "earlier\n");
}

TEST_F(Cli, WhatGoesWithThePage) {
    struct Case {
        const char* args;
        int status;
        const char* says;  // the start of standard error
    };
    const Case cases[] = {
        {"--csv --envelope 8 clipped.wav", 2, "wavreport: --envelope goes with --json, --jsonl or --html"},
        {"-d out --envelope 8 clipped.wav", 2, "wavreport: --envelope goes with --json, --jsonl or --html"},
        {"--html - clipped.wav", 2, "wavreport: option --html needs a file"},
        {"--html page.html --html other.html clipped.wav", 2, "wavreport: option --html is given twice"},
        {"--html page.wav clipped.wav", 2, "wavreport: the page would be named 'page.wav' as a recording"},
        {"--html clipped.wav notes.wav clipped.wav", 2, "wavreport: the page would overwrite the input 'clipped.wav'"},
        {"--json -o same.html --html same.html clipped.wav", 2, "wavreport: the page and the other output would both be"},
        {"--html page.html -o doc.json clipped.wav", 2, "wavreport: -o goes with --json, --jsonl or --csv"},
        {"--html page.html", 2, "wavreport: expected at least one INPUT"},
        // The page shows loudness and silence beside text reports too.
        {"-q -d out --html page.html" kLoudness " --silence-threshold -50 clipped.wav", 0, ""},
        {"-q --csv -o doc.csv --envelope 8 --html page.html clipped.wav", 0, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        MakeCollection(dir);
        const CliResult r = Shell(kCli + " " + c.args, dir.path);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_TRUE(r.err.starts_with(c.says)) << c.args << "\n" << r.err;
        if (c.status == 2) EXPECT_FALSE(FileExists(dir.Path("page.html"))) << c.args;
    }
}

}  // namespace
#endif
