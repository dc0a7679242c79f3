// What a successful analysis warns of, and what it does not.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <sstream>

#include "analysis_warnings.h"
#include "cli_shell.h"
#include "run_harness.h"
#include "test_support.h"
#include "wav_analysis.h"
#include "wav_builder.h"

using namespace wavtest;

namespace {

struct WarningCase {
    const char* name;
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> warnings;  // code, message
};

TEST(AnalysisWarnings, Cases) {
    const std::string fmt = Chunk("fmt ", FmtBody({.channels = 2}));
    const std::string undecoded = " is not decoded; the figures are of the raw bytes as integers";
    const std::string undecodedFloat = " is not decoded by the text report: its figures (channelStats) are of the raw "
                                       "bytes as integers; qc and loudness read the floats";
    const WarningCase cases[] = {
        {"plain PCM", SimpleWav({.channels = 2}, {1, 2, 3, 4}), {}},
        {"EXTENSIBLE PCM", Riff(Chunk("fmt ", ExtensibleFmtBody({}, FormatCodeGuid(1))) + Chunk("data", "abcd")), {}},
        {"a recording cut short", Riff(fmt + RawChunk("data", 40, std::string(12, 'x'))),
         {{"truncated", "the data chunk declares 40 bytes and the file holds 12; 14 samples are missing and "
                        "counted as zeros"}}},
        // A stream's placeholder sizes: the samples run to the end, nothing is cut.
        {"a data size of 0xFFFFFFFF", Riff(fmt + RawChunk("data", 0xFFFFFFFFu, "abcd")),
         {{"streamed-size", "the data chunk's size 4294967295 is a stream's placeholder; the file holds 4 bytes "
                            "of samples (1 frame, 0.000 s), which the quality figures and the loudness measure; "
                            "the report counts the declared size, with 2147483644 missing samples as zeros"}}},
        {"a RIFF size of 0xFFFFFFFF and a data size past the end",
         Riff(fmt + RawChunk("data", 0x7FFFF000u, std::string(8, 'x')), 0xFFFFFFFF),
         {{"streamed-size", "the data chunk's size 2147479552 is a stream's placeholder; the file holds 8 bytes "
                            "of samples (2 frames, 0.000 s), which the quality figures and the loudness measure; "
                            "the report counts the declared size, with 1073739772 missing samples as zeros"}}},
        {"a RIFF size of 0 and a data size past the end", Riff(fmt + RawChunk("data", 41, std::string(10, 'x')), 0),
         {{"streamed-size", "the data chunk's size 41 is a stream's placeholder; the file holds 10 bytes of "
                            "samples (2 frames, 0.000 s), which the quality figures and the loudness measure; "
                            "the report counts the declared size, with 15 missing samples as zeros"}}},
        // A placeholder RIFF size whose data chunk fits is only a wrong RIFF size.
        {"a RIFF size of 0 with whole data", Riff(fmt + Chunk("data", "abcd"), 0), {}},
        // Size 0 is taken at its word: an empty chunk, the bytes after it read as chunks.
        {"a data size of 0 followed by samples", Riff(fmt + RawChunk("data", 0, std::string(16, 'x')), 0xFFFFFFFF),
         {}},
        {"one sample missing", Riff(fmt + RawChunk("data", 8, "abcdef")),
         {{"truncated", "the data chunk declares 8 bytes and the file holds 6; 1 sample is missing and counted "
                        "as zeros"}}},
        {"a byte past the last frame", Riff(fmt + Chunk("data", "abcde")),
         {{"partial-frame", "the data chunk ends 1 byte into a frame of 4 bytes; those bytes are not read"}}},
        {"one bit a sample", Riff(Chunk("fmt ", FmtBody({.formatCode = 0x55, .bitsPerSample = 1, .blockAlign = 1})) +
                                  Chunk("data", "abc")),
         {{"undecoded-format", "Format Code 85 data" + undecoded},
          {"narrow-samples", "1 bit per sample is fewer than 8: no sample is read and every figure is 0"},
          {"report-reading", "the text report reads no byte of 1-bit samples, not in the 1-byte container they are "
                             "stored in; its figures (channelStats) differ from qc's"}}},
        {"missing bytes within the last sample", Riff(fmt + RawChunk("data", 8, "abcde")),
         {{"truncated", "the data chunk declares 8 bytes and the file holds 5; 2 samples are missing and counted "
                        "as zeros"}}},
        {"ADPCM", Riff(Chunk("fmt ", FmtBody({.formatCode = 2, .bitsPerSample = 4, .blockAlign = 256})) +
                       Chunk("data", std::string(256, 'a'))),
         {{"undecoded-format", "ADPCM data" + undecoded},
          {"narrow-samples", "4 bits per sample is fewer than 8: no sample is read and every figure is 0"}}},
        {"MPEG", Riff(Chunk("fmt ", FmtBody({.formatCode = 0x55, .bitsPerSample = 0, .blockAlign = 1})) +
                      Chunk("data", "abc")),
         {{"undecoded-format", "Format Code 85 data" + undecoded},
          {"narrow-samples", "0 bits per sample is fewer than 8: no sample is read and every figure is 0"}}},
        {"IEEE float", SimpleWav({.formatCode = 3, .bitsPerSample = 32}, {0}),
         {{"undecoded-format", "IEEE Float data" + undecodedFloat}}},
        {"EXTENSIBLE float", Riff(Chunk("fmt ", ExtensibleFmtBody({.bitsPerSample = 32}, FormatCodeGuid(3))) +
                                  Chunk("data", "abcd")),
         {{"undecoded-format", "EXTENSIBLE data of sub-format IEEE Float" + undecodedFloat}}},
        {"EXTENSIBLE of a GUID of its own",
         Riff(Chunk("fmt ", ExtensibleFmtBody({}, std::string(16, 'g'))) + Chunk("data", "ab")),
         {{"undecoded-format", "EXTENSIBLE data of a sub-format GUID with no format code" + undecoded}}},
        {"EXTENSIBLE cut short", Riff(Chunk("fmt ", FmtBody({.formatCode = 0xFFFE}) + LE16(0)) + Chunk("data", "ab")),
         {{"undecoded-format", "EXTENSIBLE data without a whole extension" + undecoded}}},
        {"12 bits in 2-byte containers", SimpleWav({.bitsPerSample = 12, .blockAlign = 2}, {}) + std::string(),
         {{"report-reading", "the text report reads 12-bit samples as 1 unsigned byte each, back to back, not in the "
                             "2-byte containers they are stored in; its figures (channelStats) differ from qc's"}}},
        {"16 bits in 4-byte containers", Riff(Chunk("fmt ", FmtBody({.channels = 2, .blockAlign = 8})) + Chunk("data", std::string(16, 'x'))),
         {{"report-reading", "the text report reads 16-bit samples as 2 bytes each, back to back, not in the "
                             "4-byte containers they are stored in; its figures (channelStats) differ from qc's"}}},
        {"a trailing partial frame", Riff(fmt + Chunk("data", "abcdef")),
         {{"partial-frame", "the data chunk ends 2 bytes into a frame of 4 bytes; those bytes are not read"}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string in = dir.Path("in.wav");
        WriteFile(in, c.bytes);
        twr::WaveAnalysis analysis;
        ASSERT_EQ(twr::AnalyseWaveFile(in.c_str(), nullptr, analysis), twr::AnalysisStatus::Ok) << c.name;
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& w : twr::AnalysisWarnings(analysis)) got.emplace_back(w.code, w.message);
        EXPECT_EQ(got, c.warnings) << c.name;
    }
}

// The count of missing samples is the pass's own: the figures of a cut file
// are those of the same file with the missing samples written as zeros.
TEST(AnalysisWarnings, MissingSamplesAreTheZerosThePassCounted) {
    const std::vector<int64_t> held = {1000, -2000, 3000, -4000, 5000};
    const Format f{.channels = 3};
    const uint32_t declared = 3 * 2 * 4;  // four frames
    std::vector<int64_t> padded = held;
    padded.resize(12, 0);
    TempDir dir;
    WriteFile(dir.Path("cut.wav"), Riff(Chunk("fmt ", FmtBody(f)) + RawChunk("data", declared, PackSamples(held, 16))));
    WriteFile(dir.Path("zeros.wav"), SimpleWav(f, padded));
    twr::WaveAnalysis cut, zeros;
    ASSERT_EQ(twr::AnalyseWaveFile(dir.Path("cut.wav").c_str(), nullptr, cut), twr::AnalysisStatus::Ok);
    ASSERT_EQ(twr::AnalyseWaveFile(dir.Path("zeros.wav").c_str(), nullptr, zeros), twr::AnalysisStatus::Ok);
    EXPECT_EQ(twr::MissingSamples(cut.scan), padded.size() - held.size());
    EXPECT_EQ(twr::MissingSamples(zeros.scan), 0u);
    for (size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(cut.stats[c].rms, zeros.stats[c].rms);
        EXPECT_EQ(cut.stats[c].meanAbs, zeros.stats[c].meanAbs);
    }
}

// The whole run hands the warnings on to whoever prints them; the run that
// prints, and so the exported entry, prints only its one line.
TEST(AnalysisWarnings, CarriedByTheRunNeverPrinted) {
    TempDir dir;
    const std::string in = dir.Path("cut.wav"), out = dir.Path("report.txt");
    WriteFile(in, Riff(Chunk("fmt ", FmtBody({})) + RawChunk("data", 0xFFFFFFFFu, "abc")));
    twr::RunOutcome outcome = twr::AnalyseAndReport(in.c_str(), out.c_str());
    ASSERT_TRUE(outcome.written) << outcome.line;
    ASSERT_EQ(outcome.warnings.size(), 1u);
    EXPECT_STREQ(outcome.warnings[0].code, "streamed-size");
    RunLines lines = RunCaught(in.c_str(), out.c_str());
    EXPECT_EQ(lines.out, "Analysis complete! Report written to: " + out + "\n");
    EXPECT_EQ(lines.err, "");
    EXPECT_TRUE(twr::AnalyseAndReport(dir.Path("missing.wav").c_str(), out.c_str()).warnings.empty());
}

// Usage errors say what is wrong with the value given, and counts take the
// noun's number.
TEST_F(Cli, MessagesSayWhatIsWrongWithTheRightNumber) {
    TempDir dir;
    // Every sample 0 or -32768: one bit used.
    std::vector<int64_t> samples;
    for (int i = 0; i < 100; ++i) samples.push_back(i % 2 ? -32768 : 0);
    WriteFile(dir.Path("one.wav"), SimpleWav({}, samples));
    const std::pair<const char*, const char*> usage[] = {
        {"silence=-1", "wavreport: check 'silence=-1' needs a value of 0 or more: silence=SECONDS\n"},
        {"dc=-0.5", "wavreport: check 'dc=-0.5' needs a value of 0 or more: dc=VALUE\n"},
        {"silence", "wavreport: check 'silence' needs a value: silence=SECONDS\n"},
        {"silence=x", "wavreport: check 'silence=x' needs a value: silence=SECONDS\n"},
    };
    for (const auto& [check, line] : usage) {
        CliResult r = Shell(kCli + " --json --check " + check + " one.wav", dir.path);
        EXPECT_EQ(r.status, 2) << check;
        EXPECT_TRUE(r.err.starts_with(line)) << check << "\n" << r.err;
    }
    CliResult bits = Shell(kCli + " --json --check bits=16 one.wav", dir.path);
    EXPECT_EQ(bits.status, 3);
    EXPECT_TRUE(bits.err.starts_with("one.wav: check failed: bits (1 bit)\n")) << bits.err;
    EXPECT_EQ(twr::CountOf(0, "byte"), "0 bytes");
    EXPECT_EQ(twr::CountOf(1, "byte"), "1 byte");
    EXPECT_EQ(twr::CountOf(2, "missing sample"), "2 missing samples");
}

// The cells of a CSV text without quoted fields, by column name, row by row.
std::vector<std::map<std::string, std::string>> PlainCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        rows.emplace_back();
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) rows.back().push_back(cell);
        if (!line.empty() && line.back() == ',') rows.back().emplace_back();
    }
    std::vector<std::map<std::string, std::string>> out;
    for (size_t r = 1; r < rows.size(); ++r) {
        out.emplace_back();
        for (size_t c = 0; c < rows[0].size() && c < rows[r].size(); ++c) out.back()[rows[0][c]] = rows[r][c];
    }
    return out;
}

// A stream's placeholder sizes: the machine-readable forms and the run's
// summary take the samples the file holds, and the report keeps its arithmetic.
TEST_F(Cli, StreamedSizesAreMeasuredToTheEndOfTheFile) {
    TempDir dir;
    // 7.2 s at 100 Hz: 0.002 hours, where the declared size would make 5965 hours.
    std::vector<int64_t> samples;
    for (int i = 0; i < 720; ++i) samples.push_back((i * 977) % 20000 - 10000);
    const Format f{.sampleRate = 100};
    const std::string body = PackSamples(samples, 16);
    WriteFile(dir.Path("piped.wav"), Riff(Chunk("fmt ", FmtBody(f)) + RawChunk("data", 0xFFFFFFFFu, body), 0xFFFFFFFF));
    WriteFile(dir.Path("whole.wav"), SimpleWav(f, samples));
    WriteFile(dir.Path("cut.wav"), Riff(Chunk("fmt ", FmtBody(f)) + RawChunk("data", 4000, body)));

    CliResult r = Shell(kCli + " --json --check truncated piped.wav whole.wav cut.wav", dir.path);
    ASSERT_EQ(r.status, 3) << r.err;  // cut.wav fails the check, piped.wav passes it
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc.size(), 3u);
    const auto& piped = doc[0];
    ASSERT_EQ(piped["warnings"].size(), 1u) << piped["warnings"];
    EXPECT_EQ(piped["warnings"][0]["code"], "streamed-size");
    EXPECT_EQ(piped["failedChecks"], nlohmann::json::array());
    EXPECT_EQ(doc[2]["failedChecks"], nlohmann::json::array({"truncated"}));
    // The stored figures stay as the header has them, the measured ones beside.
    EXPECT_EQ(piped["frames"], 0xFFFFFFFFu / 2);
    EXPECT_EQ(piped["duration"], 0xFFFFFFFFu / 200.0);
    EXPECT_EQ(piped["measuredFrames"], 720);
    EXPECT_EQ(piped["measuredDuration"], 7.2);
    EXPECT_EQ(doc[1]["measuredFrames"], doc[1]["frames"]);
    EXPECT_EQ(doc[1]["measuredDuration"], doc[1]["duration"]);
    EXPECT_EQ(doc[2]["frames"], 2000);
    EXPECT_EQ(doc[2]["measuredFrames"], 720);
    // The quality figures are those of the whole file; the report's, of the
    // declared size with the missing samples as zeros.
    EXPECT_EQ(piped["qc"]["channels"], doc[1]["qc"]["channels"]);
    const double rms = doc[1]["channelStats"][0]["rms"];
    EXPECT_NEAR(piped["channelStats"][0]["rms"].get<double>(), rms * std::sqrt(720.0 / (0xFFFFFFFFu / 2)), 1e-9);
    // Three files of 7.2 s each.
    EXPECT_NE(r.err.find("wavreport: hours of audio: 0.006\n"), std::string::npos) << r.err;

    CliResult csv = Shell(kCli + " --csv piped.wav", dir.path);
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto rows = PlainCsv(csv.out);
    ASSERT_EQ(rows.size(), 1u) << csv.out;
    EXPECT_EQ(rows[0].at("duration"), "7.2");
    EXPECT_EQ(rows[0].at("frames"), piped["measuredFrames"].dump());  // the frames held, as the duration
    EXPECT_EQ(rows[0].at("warnings"), "streamed-size");

    CliResult reports = Shell(kCli + " -q --summary -d out piped.wav", dir.path);
    ASSERT_EQ(reports.status, 0) << reports.err;
    EXPECT_NE(reports.err.find("wavreport: hours of audio: 0.002\n"), std::string::npos) << reports.err;
    EXPECT_NE(ReadFile(dir.Path("out/piped.txt")).find("Duration:               21474836.48 seconds"), std::string::npos);
}

// What a program writing to a pipe makes: ffmpeg's WAV muxer on a stream
// that cannot seek leaves both sizes at 0xFFFFFFFF.
TEST_F(Cli, AWaveWrittenToAPipeByFfmpeg) {
    if (Shell("command -v ffmpeg").status != 0) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    std::vector<int64_t> samples;
    for (int i = 0; i < 2 * 4410; ++i) samples.push_back(static_cast<int64_t>(12000 * std::sin(i * 0.01)));
    WriteFile(dir.Path("in.wav"), SimpleWav({.channels = 2, .sampleRate = 44100}, samples));
    ASSERT_EQ(Shell("sh -c 'ffmpeg -v error -i in.wav -f wav - > piped.wav'", dir.path).status, 0);
    const std::string piped = ReadFile(dir.Path("piped.wav"));
    ASSERT_EQ(piped.substr(4, 4), std::string(4, '\xFF'));
    const size_t data = piped.find("data");
    ASSERT_NE(data, std::string::npos);
    ASSERT_EQ(piped.substr(data + 4, 4), std::string(4, '\xFF'));

    CliResult r = Shell(kCli + " --json --check truncated in.wav piped.wav", dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc[1]["warnings"].size(), 1u) << doc[1]["warnings"];
    EXPECT_EQ(doc[1]["warnings"][0]["code"], "streamed-size");
    EXPECT_EQ(doc[1]["measuredFrames"], 4410);
    EXPECT_EQ(doc[1]["measuredDuration"], 0.1);
    EXPECT_EQ(doc[1]["qc"]["channels"], doc[0]["qc"]["channels"]);
}

}  // namespace
