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
    };
    nlohmann::ordered_json document = nlohmann::ordered_json::array();
    size_t failed = 0;
    RunInOrder<Result>(
        inputs.size(), jobs,
        [&](size_t i) {
            WaveAnalysis analysis;
            std::string error = AnalyseWaveFile(inputs[i].c_str(), nullptr, analysis);
            if (!error.empty()) return Result{ErrorToJson(inputs[i], error), error};
            return Result{AnalysisToJson(inputs[i], analysis), ""};
        },
        [&](size_t i, Result& r) {
            if (!r.error.empty()) {
                ++failed;
                PrintLine(stderr, NamedLine(inputs[i], r.error));
            }
            document.push_back(std::move(r.object));
        });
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
    return failed ? 1 : 0;
}

}  // namespace twr::cli
