// The audit layer: the record of one input, its JSON object, and the inputs
// measured in order, against what the tool writes of the same inputs.
#include <gtest/gtest.h>

#include <sstream>

#include "cli_shell.h"
#include "test_support.h"
#include "wav_builder.h"

#if defined(TWR_CLI)
#include "audit.h"
#include "exact_log.h"
#include "json_output.h"

using namespace wavtest;

namespace {

// Inputs of each kind a record takes: measured, failing a check, refused
// with a note, not there at all.
std::vector<std::string> MakeInputs(const TempDir& dir) {
    Format stereo;
    stereo.channels = 2;
    std::vector<int64_t> quiet(4000), clipped(3000);
    for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = static_cast<int64_t>(i % 200) - 100;
    for (size_t i = 0; i < clipped.size(); ++i) clipped[i] = i % 50 < 10 ? 32767 : static_cast<int64_t>(i % 50) * 100;
    const std::vector<std::string> paths = {dir.Path("quiet.wav"), dir.Path("clipped.wav"), dir.Path("text.wav"),
                                            dir.Path("missing.wav")};
    WriteFile(paths[0], SimpleWav(stereo, quiet));
    WriteFile(paths[1], SimpleWav(Format{}, clipped));
    WriteFile(paths[2], "plain text, not a recording\n");
    return paths;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(Cli, AuditRecordsAreTheToolsObjectsInInputOrder) {
    TempDir dir;
    const std::vector<std::string> paths = MakeInputs(dir);
    twr::audit::AuditSettings settings;
    twr::cli::Check clipping;
    ASSERT_EQ(twr::cli::ParseCheck("clipping", clipping), "");
    settings.checks = {clipping};
    std::string command = kCli + " --jsonl --check clipping";
    if (twr::cli::HaveChecksums()) {
        settings.checksums = {twr::cli::DigestKind::Sha256};
        command += " --checksum sha256";
    }
    for (const std::string& path : paths) command += " " + Quote(path);
    const CliResult tool = Shell(command);
    ASSERT_EQ(tool.status, 1) << tool.err;  // two inputs fail
    const std::vector<std::string> expected = Lines(tool.out);
    ASSERT_EQ(expected.size(), paths.size());

    size_t next = 0;
    std::vector<std::string> lines;
    std::vector<twr::audit::InputResult> records;
    twr::audit::AuditInOrder(
        [&](std::string& path) { return next < paths.size() ? (path = paths[next++], true) : false; }, 3, settings,
        [&](twr::audit::InputResult& r) {
            lines.push_back(twr::audit::RecordJson(r).dump());
            records.push_back(std::move(r));
        });
    ASSERT_EQ(lines.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(records[i].path, paths[i]);
        EXPECT_EQ(lines[i], expected[i]) << paths[i];
    }
    // What the record holds beside its object.
    EXPECT_TRUE(records[0].measured);
    EXPECT_TRUE(records[0].failedChecks.empty());
    ASSERT_EQ(records[1].failedChecks.size(), 1u);
    EXPECT_STREQ(records[1].failedChecks[0].name, "clipping");
    EXPECT_FALSE(records[2].measured);
    EXPECT_EQ(records[2].status, twr::AnalysisStatus::NotRiff);
    EXPECT_FALSE(records[2].note.empty());
    EXPECT_EQ(records[3].status, twr::AnalysisStatus::InputUnopenable);
    EXPECT_NE(records[3].error.find("Error: "), std::string::npos);
}

// One input alone, as the Python module measures it: the same record.
TEST_F(Cli, AuditOfOneInputMatchesTheBatch) {
    TempDir dir;
    const std::vector<std::string> paths = MakeInputs(dir);
    twr::audit::AuditSettings settings;
    settings.loudness = false;
    settings.silenceThresholdDb = -30;
    twr::audit::AuditThreads threads(2);
    const CliResult tool = Shell(kCli + " --jsonl --silence-threshold -30 " + Quote(paths[0]));
    ASSERT_EQ(tool.status, 0) << tool.err;
    const twr::audit::InputResult r = twr::audit::AuditInput(paths[0], settings, threads);
    EXPECT_EQ(twr::audit::RecordJson(r).dump() + "\n", tool.out);
    EXPECT_GT(r.duration, 0);
    EXPECT_EQ(r.fileSize, ReadFile(paths[0]).size());
}

// A channel's decibels in the object are the quality figures' where those
// hold the very level, and computed where they do not.
TEST(AuditRecord, ChannelDecibelsAreTakenFromTheQualityFiguresOfTheSameLevel) {
    TempDir dir;
    const std::string path = dir.Path("tone.wav");
    WriteFile(path, SimpleWav(Format{}, Tone(4000, 1, 12000)));
    twr::audit::AuditThreads threads(1);
    const twr::audit::InputResult r = twr::audit::AuditInput(path, twr::audit::AuditSettings{}, threads);
    ASSERT_TRUE(r.measured);
    const std::vector<twr::ChannelQuality>& measured = r.quality.quality.channels;
    ASSERT_EQ(measured.size(), 1u);
    const twr::ChannelStats& stats = r.analysis.stats[0];
    ASSERT_EQ(measured[0].peak, stats.peak);
    ASSERT_EQ(measured[0].rms, stats.rms);
    const double peakDb = 20.0 * twr::CorrectLog10(stats.peak), rmsDb = 20.0 * twr::CorrectLog10(stats.rms);
    twr::ChannelQuality marked = measured[0], otherLevel = measured[0];
    marked.peakDb = 1.5, marked.rmsDb = 2.5;          // told apart from any computed value
    otherLevel.peak *= 0.5, otherLevel.rms *= 0.5;    // not these levels: computed
    otherLevel.peakDb = 1.5, otherLevel.rmsDb = 2.5;
    const std::vector<twr::ChannelQuality> markedList{marked}, otherList{otherLevel};
    const struct {
        const std::vector<twr::ChannelQuality>* known;
        double peakDb, rmsDb;
    } cases[] = {{nullptr, peakDb, rmsDb}, {&measured, peakDb, rmsDb}, {&markedList, 1.5, 2.5}, {&otherList, peakDb, rmsDb}};
    for (const auto& c : cases) {
        const nlohmann::ordered_json object = twr::cli::AnalysisToJson(path, r.analysis, r.warnings, c.known);
        const nlohmann::ordered_json& channel = object.at("channelStats").at(0);
        EXPECT_EQ(channel.at("peakDbfs").get<double>(), c.peakDb);
        EXPECT_EQ(channel.at("rmsDbfs").get<double>(), c.rmsDb);
    }
}

}  // namespace

#endif
