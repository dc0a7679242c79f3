#include "text_form.h"

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "analysis_warnings.h"
#include "batch.h"
#include "console.h"
#include "file_identity.h"
#include "inputs.h"
#include "output_checks.h"
#include "read_ahead.h"
#include "wav_analysis.h"
#include "wav_report.h"

namespace twr::cli {

namespace {

// One input's text report, and what is to be said of it.
struct FileOutcome {
    bool written = false;
    std::string line;  // the completion line (none for "-"), or the error line
    std::vector<AnalysisWarning> warnings;
};

// Analyses input and writes its report to output; "-" is standard output,
// where no completion line follows the report. readAhead: a thread reads the
// samples ahead of the pass (for a single file; a batch keeps every
// processor busy with files of its own).
FileOutcome ReportFile(const std::string& input, const std::string& output, bool readAhead = false) {
    const bool toStdout = output == "-";
    FileOutcome outcome;
    WaveAnalysis analysis;
    ReadAheadSlot slot;
    const SourceWrapper wrapper = ReadAheadWrapper(slot);
    AnalysisStatus status = AnalyseWaveFile(input.c_str(), toStdout ? nullptr : output.c_str(), analysis, nullptr,
                                            readAhead ? &wrapper : nullptr);
    if (status == AnalysisStatus::Ok) {
        outcome.warnings = AnalysisWarnings(analysis);
        if (!toStdout) {
            status = WriteReportFile(output.c_str(), input.c_str(), analysis);
        } else {
            bool written = WriteWavReport(stdout, input.c_str(), analysis.scan, DeriveReportFigures(analysis.scan),
                                          analysis.stats.data());
            written = std::fflush(stdout) == 0 && written;
            if (!written) status = AnalysisStatus::OutputUnwritable;
        }
    }
    if (status != AnalysisStatus::Ok) {
        outcome.line = StatusLine(status, SubjectOf(input.c_str(), output.c_str(), analysis));
        return outcome;
    }
    outcome.written = true;
    if (!toStdout) outcome.line = CompletionLine(output.c_str());
    return outcome;
}

// Where -d writes an input's report: DIR/NAME.txt for an input named directly,
// DIR/SUB/NAME.txt for one found in a folder as SUB/NAME.wav.
std::string ReportPath(const std::string& directory, const Input& input) {
    namespace fs = std::filesystem;
    const fs::path name = input.below.empty() ? fs::path(fs::path(input.path).stem().string() + ".txt")
                                              : fs::path(input.below).replace_extension(".txt");
    return (fs::path(directory) / name).string();
}

// Two spellings the file system takes for one file give one key.
std::string SpellingKey(const std::string& path) {
    std::string key = std::filesystem::path(path).lexically_normal().string();
#if defined(_WIN32)
    for (char& c : key) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;  // names are caseless there
#endif
    return key;
}

}  // namespace

int RunSingleFile(const Options& options) {
    const std::string& input = options.paths[0];
    const std::string& output = options.paths[1];
    // The analysis refuses an output that is the input itself, with its own
    // line; any other recording is refused here, before it is analysed.
    if (output != "-" && !PathsNameSameFile(output.c_str(), input.c_str()) && IsWaveFile(output)) {
        PrintLine(stderr, WaveFileRefusal(output));
        return 1;
    }
    FileOutcome outcome = ReportFile(input, output, true);
    PrintWarnings(input, outcome.warnings);
    if (!outcome.written || !options.quiet) PrintLine(outcome.written ? stdout : stderr, outcome.line);
    return outcome.written ? 0 : 1;
}

int RunDirectory(const Options& options, unsigned jobs) {
    std::vector<Input> found;
    std::string error;
    if (!CollectInputs(options.paths, found, error)) return UsageError(error);
    const std::vector<std::string> inputs = InputPaths(found);
    std::vector<std::string> outputs;
    for (const Input& input : found) outputs.push_back(ReportPath(options.directory, input));

    // Refuse up front what would make one report replace another, an input
    // or a recording.
    const auto named = InputsNamedBy(outputs, inputs);
    std::map<std::string, size_t> firstWriter;
    for (size_t i = 0; i < outputs.size(); ++i) {
        auto [earlier, fresh] = firstWriter.emplace(SpellingKey(outputs[i]), i);
        if (!fresh)
            return UsageError("'" + inputs[earlier->second] + "' and '" + inputs[i] + "' would both write '" +
                              outputs[i] + "'");
        if (named[i])
            return UsageError("the report of '" + inputs[i] + "' would overwrite the input '" + inputs[*named[i]] + "'");
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (IsWaveFile(outputs[i])) {
            PrintLine(stderr, NamedLine(inputs[i], WaveFileRefusal(outputs[i])));
            return 2;
        }
    }
    std::set<std::filesystem::path> folders;
    for (const std::string& output : outputs) folders.insert(std::filesystem::path(output).parent_path());
    for (const auto& folder : folders) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }

    size_t written = 0, failed = 0;
    BatchProgress progress;
    StartProgress(progress, options.progress, inputs);
    RunInOrder<FileOutcome>(
        inputs.size(), jobs, [&](size_t i) { return ReportFile(inputs[i], outputs[i]); },
        [&](size_t i, FileOutcome& r) {
            PrintWarnings(inputs[i], r.warnings);
            if (r.written) {
                ++written;
                if (!options.quiet) PrintLine(stdout, r.line);
            } else {
                ++failed;
                PrintLine(stderr, NamedLine(inputs[i], r.line));
            }
        },
        progress);
    std::fprintf(stderr, "wavreport: %zu report%s written, %zu file%s failed\n", written, written == 1 ? "" : "s",
                 failed, failed == 1 ? "" : "s");
    return failed ? 1 : 0;
}

}  // namespace twr::cli
