// wavreport: the command-line face of the analysis.
#include <algorithm>
#include <thread>

#include "json_form.h"
#include "options.h"
#include "text_form.h"

int main(int argc, char** argv) {
    using namespace twr::cli;
    Options options;
    if (int status = ParseOptions(argc, argv, options); status >= 0) return status;
    const unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());

    if (options.json) {
        if (options.haveDirectory) return UsageError("--json writes no text reports; it does not take -d");
        if (options.paths.empty()) return UsageError("expected at least one INPUT");
        return RunJson(options, jobs);
    }
    if (options.haveJsonOutput) return UsageError("-o goes with --json");
    if (options.haveDirectory) {
        if (options.paths.empty()) return UsageError("expected at least one INPUT");
        return RunDirectory(options, jobs);
    }
    if (options.paths.size() != 2) return UsageError("expected INPUT and OUTPUT paths");
    return RunSingleFile(options);
}
