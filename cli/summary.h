// The lines that end a batch (-d, --json, --csv) of two or more inputs on
// standard error: how many files, hours of audio and bytes, files with
// warnings, and the files that failed each check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audit.h"
#include "checks.h"

namespace twr::cli {

struct BatchSummary {
    size_t files = 0;         // every input
    double seconds = 0;       // of the files analysed, of the samples they hold
    uint64_t bytes = 0;       // of the files analysed
    size_t withWarnings = 0;  // files with at least one warning
    std::vector<std::string> checks;  // the names of the run's checks, in order
    std::vector<size_t> failedCheck;  // files that failed each
};

void StartSummary(BatchSummary& summary, const std::vector<Check>& checks);

// Counts one input from its record: analysed (no error; with its duration
// and size) or not, its warnings, the checks it failed.
void CountFile(BatchSummary& summary, const audit::InputResult& record);

// Whether a batch of `inputs` inputs ends with the summary: for two or more,
// unless -q; always with --summary.
bool SummaryWanted(bool quiet, bool asked, size_t inputs);

// The lines themselves, each "wavreport: <what>: <count>\n".
std::string SummaryLines(const BatchSummary& summary);

}  // namespace twr::cli
