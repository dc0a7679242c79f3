// What a successful analysis warns of, and what it does not.
#include <gtest/gtest.h>

#include "analysis_warnings.h"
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
        {"a data size of 0xFFFFFFFF", Riff(fmt + RawChunk("data", 0xFFFFFFFFu, "abcd")),
         {{"truncated", "the data chunk declares 4294967295 bytes and the file holds 4; 2147483644 samples are "
                        "missing and counted as zeros"},
          {"partial-frame", "the data chunk ends 3 bytes into a frame of 4 bytes; those bytes are not read"}}},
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
    ASSERT_EQ(outcome.warnings.size(), 2u);
    EXPECT_STREQ(outcome.warnings[0].code, "truncated");
    EXPECT_STREQ(outcome.warnings[1].code, "partial-frame");
    RunLines lines = RunCaught(in.c_str(), out.c_str());
    EXPECT_EQ(lines.out, "Analysis complete! Report written to: " + out + "\n");
    EXPECT_EQ(lines.err, "");
    EXPECT_TRUE(twr::AnalyseAndReport(dir.Path("missing.wav").c_str(), out.c_str()).warnings.empty());
}

}  // namespace
