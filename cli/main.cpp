// wavreport: the command-line face of the analysis.
#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "json_form.h"
#include "options.h"
#include "text_form.h"

int main(int argc, char** argv) {
    using namespace twr::cli;
    Options options;
    if (int status = ParseOptions(argc, argv, options); status >= 0) return status;
    const unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());

    if (options.json && options.csv) return UsageError("--json and --csv are two forms of one output; take one");
    if (options.json || options.csv) {
        if (options.haveDirectory)
            return UsageError(std::string(options.csv ? "--csv" : "--json") + " writes no text reports; it does not take -d");
        if (options.paths.empty()) return UsageError("expected at least one INPUT");
        return RunJson(options, jobs);
    }
    if (!options.checks.empty()) return UsageError("--check goes with --json or --csv");
    if (options.silenceThresholdDb != -HUGE_VAL) return UsageError("--silence-threshold goes with --json or --csv");
    if (options.loudness) return UsageError("--loudness goes with --json");
    if (options.haveJsonOutput) return UsageError("-o goes with --json or --csv");
    if (options.haveDirectory) {
        if (options.paths.empty()) return UsageError("expected at least one INPUT");
        return RunDirectory(options, jobs);
    }
    if (options.paths.size() != 2) return UsageError("expected INPUT and OUTPUT paths");
    return RunSingleFile(options);
}
