#include "text_form.h"

#include <filesystem>

#include "batch.h"
#include "console.h"
#include "output_checks.h"
#include "wav_analysis.h"

namespace twr::cli {

int RunSingleFile(const Options& options) {
    const std::string& input = options.paths[0];
    const std::string& output = options.paths[1];
    RunOutcome outcome = AnalyseAndReport(input.c_str(), output.c_str());
    if (!outcome.written || !options.quiet) PrintLine(outcome.written ? stdout : stderr, outcome.line);
    return outcome.written ? 0 : 1;
}

int RunDirectory(const Options& options, unsigned jobs) {
    const auto& inputs = options.paths;
    std::vector<std::string> outputs;
    for (const auto& input : inputs) {
        std::string stem = std::filesystem::path(input).stem().string();
        outputs.push_back((std::filesystem::path(options.directory) / (stem + ".txt")).string());
    }
    // Refuse up front what would make one report replace another or an input.
    const auto named = InputsNamedBy(outputs, inputs);
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (size_t j = 0; j < i; ++j)
            if (outputs[j] == outputs[i])
                return UsageError("'" + inputs[j] + "' and '" + inputs[i] + "' would both write '" + outputs[i] + "'");
        if (named[i])
            return UsageError("the report of '" + inputs[i] + "' would overwrite the input '" + inputs[*named[i]] + "'");
    }
    std::error_code ec;
    std::filesystem::create_directories(options.directory, ec);

    size_t written = 0, failed = 0;
    RunInOrder<RunOutcome>(
        inputs.size(), jobs,
        [&](size_t i) { return AnalyseAndReport(inputs[i].c_str(), outputs[i].c_str()); },
        [&](size_t, RunOutcome& r) {
            if (r.written) {
                ++written;
                if (!options.quiet) PrintLine(stdout, r.line);
            } else {
                ++failed;
                PrintLine(stderr, r.line);
            }
        });
    std::fprintf(stderr, "wavreport: %zu report%s written, %zu file%s failed\n", written, written == 1 ? "" : "s",
                 failed, failed == 1 ? "" : "s");
    return failed ? 1 : 0;
}

}  // namespace twr::cli
