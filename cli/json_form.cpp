#include "json_form.h"

#include "batch.h"
#include "console.h"
#include "inputs.h"
#include "json_output.h"
#include "loudness_form.h"
#include "output_checks.h"
#include "wav_analysis.h"

namespace twr::cli {

int RunJson(const Options& options, unsigned jobs) {
    std::vector<Input> found;
    std::string error;
    if (!CollectInputs(options.paths, found, error)) return UsageError(error);
    const std::vector<std::string> inputs = InputPaths(found);
    const bool toStdout = options.jsonOutput == "-";
    if (!toStdout) {
        if (auto input = InputsNamedBy({options.jsonOutput}, inputs)[0])
            return UsageError("the JSON output would overwrite the input '" + inputs[*input] + "'");
        if (IsWaveFile(options.jsonOutput)) {
            PrintLine(stderr, WaveFileRefusal(options.jsonOutput));
            return 2;
        }
    }
    struct Result {
        nlohmann::ordered_json object;
        std::string error;
        std::vector<std::string> lines;  // warnings, then failed checks
        bool failedCheck = false;
    };
    nlohmann::ordered_json document = nlohmann::ordered_json::array();
    size_t failed = 0, failedChecks = 0;
    BatchProgress progress;
    StartProgress(progress, options.progress, inputs);
    RunInOrder<Result>(
        inputs.size(), jobs,
        [&](size_t i) {
            WaveAnalysis analysis;
            MeasuredLoudness loudness;
            const bool measureLoudness = options.loudness;
            if (measureLoudness) StartLoudnessOf(loudness, analysis);
            const AnalysisStatus status =
                AnalyseWaveFile(inputs[i].c_str(), nullptr, analysis, measureLoudness ? &loudness.observer : nullptr);
            if (status != AnalysisStatus::Ok) {
                const StatusSubject subject = SubjectOf(inputs[i].c_str(), nullptr, analysis);
                return Result{ErrorToJson(inputs[i], StatusMessage(status, subject)), StatusLine(status, subject), {}};
            }
            Result r{AnalysisToJson(inputs[i], analysis), "", {}};
            if (measureLoudness) {
                for (const AnalysisWarning& w : AddLoudnessToJson(loudness, r.object)) {
                    AddWarning(r.object, w.code, w.message);
                    r.lines.push_back(FileLine(inputs[i], "warning", std::string(w.code) + ": " + w.message));
                }
            }
            if (!options.checks.empty()) {
                nlohmann::ordered_json names = nlohmann::ordered_json::array();
                for (const FailedCheck& f : FailedChecks(options.checks, LoudnessFiguresOf(loudness))) {
                    names.push_back(f.name);
                    r.lines.push_back(FileLine(inputs[i], "check failed", std::string(f.name) + " (" + f.measured + ")"));
                }
                r.failedCheck = !names.empty();
                r.object["failedChecks"] = std::move(names);
            }
            return r;
        },
        [&](size_t i, Result& r) {
            if (!r.error.empty()) {
                ++failed;
                PrintLine(stderr, NamedLine(inputs[i], r.error));
            }
            for (const std::string& line : r.lines) PrintLine(stderr, line);
            if (r.failedCheck) ++failedChecks;
            document.push_back(std::move(r.object));
        },
        progress);
    const std::string text = DumpDocument(document);
    if (toStdout) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (std::fflush(stdout) != 0) return 1;
    } else {
        std::FILE* out = std::fopen(options.jsonOutput.c_str(), "w");
        if (!out) {
            PrintLine(stderr, "Error: Could not create output file '" + options.jsonOutput + "'\n");
            return 1;
        }
        bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        ok = std::fclose(out) == 0 && ok;
        if (!ok) {
            PrintLine(stderr, "Error: Could not write output file '" + options.jsonOutput + "'\n");
            return 1;
        }
        if (!options.quiet) PrintLine(stdout, CompletionLine(options.jsonOutput.c_str()));
    }
    if (failed) return 1;
    return failedChecks ? 3 : 0;
}

}  // namespace twr::cli
