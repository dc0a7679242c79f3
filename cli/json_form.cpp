#include "json_form.h"

#include "batch.h"
#include "console.h"
#include "inputs.h"
#include "json_output.h"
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
        std::vector<AnalysisWarning> warnings;
    };
    nlohmann::ordered_json document = nlohmann::ordered_json::array();
    size_t failed = 0;
    BatchProgress progress;
    StartProgress(progress, options.progress, inputs);
    RunInOrder<Result>(
        inputs.size(), jobs,
        [&](size_t i) {
            WaveAnalysis analysis;
            AnalysisStatus status = AnalyseWaveFile(inputs[i].c_str(), nullptr, analysis);
            if (status != AnalysisStatus::Ok) {
                const StatusSubject subject = SubjectOf(inputs[i].c_str(), nullptr, analysis);
                return Result{ErrorToJson(inputs[i], StatusMessage(status, subject)), StatusLine(status, subject), {}};
            }
            std::vector<AnalysisWarning> warnings = AnalysisWarnings(analysis);
            return Result{AnalysisToJson(inputs[i], analysis, warnings), "", std::move(warnings)};
        },
        [&](size_t i, Result& r) {
            PrintWarnings(inputs[i], r.warnings);
            if (!r.error.empty()) {
                ++failed;
                PrintLine(stderr, NamedLine(inputs[i], r.error));
            }
            document.push_back(std::move(r.object));
        },
        progress);
    const std::string text = DumpDocument(document);
    AnalysisStatus status = AnalysisStatus::Ok;
    if (toStdout) {
        bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
        if (std::fflush(stdout) != 0 || !written) status = AnalysisStatus::OutputUnwritable;
    } else {
        status = WriteOutputFile(options.jsonOutput.c_str(), text);
    }
    if (status != AnalysisStatus::Ok) {
        PrintLine(stderr, StatusLine(status, {.outputPath = options.jsonOutput.c_str()}));
        return 1;
    }
    if (!toStdout && !options.quiet) PrintLine(stdout, CompletionLine(options.jsonOutput.c_str()));
    return failed ? 1 : 0;
}

}  // namespace twr::cli
