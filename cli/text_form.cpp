#include "text_form.h"

#include <filesystem>
#include <map>
#include <set>

#include "atomic_file.h"
#include "console.h"
#include "input_source.h"
#include "key_set.h"
#include "ordered_stream.h"
#include "output_checks.h"
#include "wav_analysis.h"
#include "wav_report.h"

namespace twr::cli {

namespace {

// "-" as OUTPUT: the report goes to standard output, and no completion line
// follows it there.
int ReportToStandardOutput(const std::string& input) {
    WaveAnalysis analysis;
    std::string error = AnalyseWaveFile(input.c_str(), nullptr, analysis);
    if (error.empty()) {
        bool written = WriteWavReport(stdout, input.c_str(), analysis.scan, DeriveReportFigures(analysis.scan),
                                      analysis.stats.data());
        if (std::fflush(stdout) != 0 || !written) error = "Error: Could not write output file '-'\n";
    }
    if (error.empty()) return 0;
    PrintLine(stderr, error);
    return 1;
}

// Where -d writes an input's report: DIR/NAME.txt for an input named directly,
// DIR/SUB/NAME.txt for one found in a folder as SUB/NAME.wav.
std::string ReportPath(const std::string& directory, const Input& input) {
    namespace fs = std::filesystem;
    const fs::path name = input.below.empty() ? fs::path(fs::path(input.path).stem().string() + ".txt")
                                              : fs::path(input.below).replace_extension(".txt");
    return (fs::path(directory) / name).string();
}

// The whole run of one input, its report written under a temporary name and
// renamed into place once complete, so that a run killed part way leaves no
// partial report (WAVReports keeps its direct write).
RunOutcome ReportWholeOrNothing(const std::string& input, const std::string& output) {
    WaveAnalysis analysis;
    std::string error = AnalyseWaveFile(input.c_str(), output.c_str(), analysis);
    if (!error.empty()) return {false, error};
    PendingFile file;
    if (!CreatePendingFile(output, true, file)) return {false, CannotCreateOutputLine(output.c_str())};
    const bool written = WriteWavReport(file.stream.get(), input.c_str(), analysis.scan,
                                        DeriveReportFigures(analysis.scan), analysis.stats.data());
    if (!written || !CommitPendingFile(file)) return {false, CannotWriteOutputLine(output.c_str())};
    return {true, CompletionLine(output.c_str())};
}

// A report newer than its input was written from it by an earlier run.
bool ReportIsCurrent(const std::string& report, const std::string& input) {
    namespace fs = std::filesystem;
    std::error_code reportError, inputError;
    if (!fs::is_regular_file(report, reportError)) return false;
    const auto reportTime = fs::last_write_time(report, reportError);
    const auto inputTime = fs::last_write_time(input, inputError);
    return !reportError && !inputError && reportTime > inputTime;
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
    if (output == "-") return ReportToStandardOutput(input);
    // The analysis refuses an output that is the input itself, with its own
    // line; any other recording is refused here, before it is analysed.
    if (InputsNamedBy({output}, {input})[0] == std::nullopt && IsWaveFile(output)) {
        PrintLine(stderr, WaveFileRefusal(output));
        return 1;
    }
    RunOutcome outcome = AnalyseAndReport(input.c_str(), output.c_str());
    if (!outcome.written || !options.quiet) PrintLine(outcome.written ? stdout : stderr, outcome.line);
    return outcome.written ? 0 : 1;
}

int RunDirectory(const Options& options, unsigned jobs) {
    InputSource source;
    if (int status = OpenInputs(options, source); status >= 0) return status;
    // Reports taken by this run, so that an input of the list cannot replace
    // an earlier input's report.
    KeySet reportsTaken;
    {
        const std::vector<Input>& found = source.named;
        const std::vector<std::string> inputs = InputPaths(found);
        std::vector<std::string> outputs;
        for (const Input& input : found) outputs.push_back(ReportPath(options.directory, input));

        // Refuse up front what would make one report replace another, an
        // input or a recording.
        const auto named = InputsNamedBy(outputs, inputs);
        std::map<std::string, size_t> firstWriter;
        for (size_t i = 0; i < outputs.size(); ++i) {
            auto [earlier, fresh] = firstWriter.emplace(SpellingKey(outputs[i]), i);
            if (!fresh)
                return UsageError("'" + inputs[earlier->second] + "' and '" + inputs[i] + "' would both write '" +
                                  outputs[i] + "'");
            if (named[i])
                return UsageError("the report of '" + inputs[i] + "' would overwrite the input '" +
                                  inputs[*named[i]] + "'");
        }
        for (size_t i = 0; i < outputs.size(); ++i) {
            if (IsWaveFile(outputs[i])) {
                PrintLine(stderr, NamedLine(inputs[i], WaveFileRefusal(outputs[i])));
                return 2;
            }
        }
        std::set<std::filesystem::path> folders{std::filesystem::path(options.directory)};
        for (const std::string& output : outputs) folders.insert(std::filesystem::path(output).parent_path());
        for (const auto& folder : folders) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
        }
        for (const auto& [key, index] : firstWriter) InsertKey(reportsTaken, PathKey(key));
    }

    struct Job {
        Input input;
        std::string output;
        std::string refusal;  // the line of an input refused before its turn
    };
    struct Done {
        RunOutcome outcome;
        bool skipped = false;
    };
    size_t written = 0, failed = 0, skipped = 0;
    StreamInOrder<Job, Done>(
        jobs, WindowFor(jobs),
        [&](Job& job) {
            if (!NextInput(source, job.input)) return false;
            job.output = ReportPath(options.directory, job.input);
            job.refusal.clear();
            if (job.input.listed && !InsertKey(reportsTaken, PathKey(SpellingKey(job.output))))
                job.refusal = "Error: Output file '" + job.output + "' is another input's report; not replacing it\n";
            return true;
        },
        [&](const Job& job) {
            if (!job.refusal.empty()) return Done{{false, job.refusal}};
            if (options.skipExisting && ReportIsCurrent(job.output, job.input.path)) return Done{{true, ""}, true};
            // Named inputs had this check up front; a listed one has it now.
            if (job.input.listed && IsWaveFile(job.output)) return Done{{false, WaveFileRefusal(job.output)}};
            return Done{ReportWholeOrNothing(job.input.path, job.output)};
        },
        [&](Job& job, Done& done) {
            if (done.skipped) {
                ++skipped;
            } else if (done.outcome.written) {
                ++written;
                if (!options.quiet) PrintLine(stdout, done.outcome.line);
            } else {
                ++failed;
                PrintLine(stderr, NamedLine(job.input.path, done.outcome.line));
            }
        });
    if (!source.error.empty()) PrintLine(stderr, source.error);
    std::fprintf(stderr, "wavreport: %zu report%s written, %zu file%s failed\n", written, written == 1 ? "" : "s",
                 failed, failed == 1 ? "" : "s");
    if (options.skipExisting) PrintLine(stderr, SkippedLine(skipped));
    return failed || !source.error.empty() ? 1 : 0;
}

}  // namespace twr::cli
