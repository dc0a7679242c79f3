#include "json_form.h"

#include "analysis_warnings.h"
#include "atomic_file.h"
#include "console.h"
#include "input_source.h"
#include "json_output.h"
#include "loudness_form.h"
#include "jsonl_resume.h"
#include "ordered_stream.h"
#include "output_checks.h"
#include "progress.h"
#include "wav_analysis.h"

namespace twr::cli {

namespace {

bool Put(std::FILE* out, const std::string& text) { return std::fwrite(text.data(), 1, text.size(), out) == text.size(); }

}  // namespace

int RunJson(const Options& options, unsigned jobs) {
    InputSource source;
    if (int status = OpenInputs(options, source); status >= 0) return status;
    const std::string& path = options.jsonOutput;
    const bool toStdout = path == "-";
    const std::vector<std::string> named = InputPaths(source.named);
    if (!toStdout) {
        if (auto input = InputsNamedBy({path}, named)[0])
            return UsageError("the JSON output would overwrite the input '" + named[*input] + "'");
        if (IsWaveFile(path)) {
            PrintLine(stderr, WaveFileRefusal(path));
            return 2;
        }
    }
    const StatusSubject outputSubject{.outputPath = path.c_str()};

    // Where the text goes. JSON Lines go straight into the file, so an
    // interrupted run leaves whole lines to resume from; one JSON document
    // goes to a temporary file renamed over FILE once complete.
    std::FILE* out = stdout;
    FileHandle lines;
    PendingFile document;
    DoneInputs done;
    if (!toStdout && options.jsonl) {
        if (options.skipExisting) {
            if (std::string error = ReadDoneInputs(path, done); !error.empty()) {
                PrintLine(stderr, error);
                return 1;
            }
        }
        lines = OpenFile(path.c_str(), options.skipExisting ? "ab" : "wb");
        out = lines.get();
    } else if (!toStdout) {
        out = CreatePendingFile(path, true, document) ? document.stream.get() : nullptr;
    }
    if (!out) {
        PrintLine(stderr, StatusLine(AnalysisStatus::OutputUncreatable, outputSubject));
        return 1;
    }

    struct Result {
        std::string text;
        std::string error;
        std::vector<AnalysisWarning> warnings;
        std::vector<std::string> failedCheckLines;
    };
    size_t count = 0, failed = 0, skipped = 0, failedChecks = 0;
    bool writeOk = true;
    BatchProgress progress;
    StartProgress(progress, options.progress, named, source.haveList);
    StreamInOrder<Input, Result>(
        jobs, WindowFor(jobs),
        [&](Input& input) {
            while (NextInput(source, input)) {
                if (!options.skipExisting || !HoldsInput(done, input.path)) return true;
                ++skipped;
            }
            return false;
        },
        [&](const Input& input) {
            WaveAnalysis analysis;
            MeasuredLoudness loudness;
            if (options.loudness) StartLoudnessOf(loudness, analysis);
            const AnalysisStatus status = AnalyseWaveFile(input.path.c_str(), nullptr, analysis,
                                                          options.loudness ? &loudness.observer : nullptr);
            Result r;
            nlohmann::ordered_json object;
            if (status != AnalysisStatus::Ok) {
                const StatusSubject subject = SubjectOf(input.path.c_str(), nullptr, analysis);
                object = ErrorToJson(input.path, StatusMessage(status, subject));
                r.error = StatusLine(status, subject);
            } else {
                r.warnings = AnalysisWarnings(analysis);
                if (options.loudness) {
                    std::vector<AnalysisWarning> more = FinishLoudnessOf(loudness);
                    r.warnings.insert(r.warnings.end(), more.begin(), more.end());
                }
                object = AnalysisToJson(input.path, analysis, r.warnings);
                if (options.loudness) object["loudness"] = LoudnessMember(loudness);
                if (!options.checks.empty()) {
                    nlohmann::ordered_json names = nlohmann::ordered_json::array();
                    for (const FailedCheck& f : FailedChecks(options.checks, LoudnessFiguresOf(loudness))) {
                        names.push_back(f.name);
                        r.failedCheckLines.push_back(
                            FileLine(input.path, "check failed", std::string(f.name) + " (" + f.measured + ")"));
                    }
                    object["failedChecks"] = std::move(names);
                }
            }
            r.text = options.jsonl ? DumpLine(object) : DumpDocumentItem(object);
            CountDone(progress, input.path);
            return r;
        },
        [&](Input& input, Result& r) {
            PrintWarnings(input.path, r.warnings);
            if (!r.error.empty()) {
                ++failed;
                PrintLine(stderr, NamedLine(input.path, r.error));
            }
            for (const std::string& line : r.failedCheckLines) PrintLine(stderr, line);
            if (!r.failedCheckLines.empty()) ++failedChecks;
            if (options.jsonl) {
                // Line by line, so a reader (or a killed run) sees whole lines.
                writeOk = Put(out, r.text) && std::fflush(out) == 0 && writeOk;
            } else {
                writeOk = Put(out, DocumentSeparator(count)) && Put(out, r.text) && writeOk;
            }
            ++count;
        },
        progress.enabled ? std::function<void()>([&] { TickProgress(progress); }) : nullptr);
    EraseProgress();
    if (!options.jsonl) writeOk = Put(out, DocumentEnd(count)) && writeOk;
    if (!source.error.empty()) PrintLine(stderr, source.error);
    if (options.skipExisting) PrintLine(stderr, SkippedLine(skipped));

    bool finished;
    if (toStdout) {
        finished = std::fflush(stdout) == 0 && writeOk;
    } else {
        // Buffered writes may fail only at the close, so its result counts too.
        finished = options.jsonl ? std::fclose(lines.release()) == 0 && writeOk
                                 : writeOk && CommitPendingFile(document);
    }
    if (!finished) {
        PrintLine(stderr, StatusLine(AnalysisStatus::OutputUnwritable, outputSubject));
        return 1;
    }
    if (!toStdout && !options.quiet) PrintLine(stdout, CompletionLine(path.c_str()));
    if (failed || !source.error.empty()) return 1;
    return failedChecks ? 3 : 0;
}

}  // namespace twr::cli
