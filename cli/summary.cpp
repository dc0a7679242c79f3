#include "summary.h"

#include <algorithm>
#include <cstdio>

namespace twr::cli {

void StartSummary(BatchSummary& summary, const std::vector<Check>& checks) {
    summary = BatchSummary{};
    for (const Check& check : checks) {
        const std::string name = CheckName(check);
        if (std::find(summary.checks.begin(), summary.checks.end(), name) == summary.checks.end())
            summary.checks.push_back(name);
    }
    summary.failedCheck.assign(summary.checks.size(), 0);
}

void CountFile(BatchSummary& summary, const audit::InputResult& record) {
    ++summary.files;
    if (record.error.empty()) summary.seconds += record.duration, summary.bytes += record.fileSize;
    if (!record.warnings.empty()) ++summary.withWarnings;
    for (size_t i = 0; i < summary.checks.size(); ++i)
        if (std::any_of(record.failedChecks.begin(), record.failedChecks.end(),
                        [&](const FailedCheck& f) { return summary.checks[i] == f.name; }))
            ++summary.failedCheck[i];
}

bool SummaryWanted(bool quiet, bool asked, size_t inputs) { return asked || (!quiet && inputs >= 2); }

std::string SummaryLines(const BatchSummary& s) {
    char line[256];
    std::string out;
    std::snprintf(line, sizeof line, "wavreport: files: %zu\n", s.files);
    out += line;
    std::snprintf(line, sizeof line, "wavreport: hours of audio: %.3f\n", s.seconds / 3600.0);
    out += line;
    std::snprintf(line, sizeof line, "wavreport: bytes: %llu\n", static_cast<unsigned long long>(s.bytes));
    out += line;
    std::snprintf(line, sizeof line, "wavreport: files with warnings: %zu\n", s.withWarnings);
    out += line;
    for (size_t i = 0; i < s.checks.size(); ++i) {
        std::snprintf(line, sizeof line, "wavreport: files that failed %s: %zu\n", s.checks[i].c_str(), s.failedCheck[i]);
        out += line;
    }
    return out;
}

}  // namespace twr::cli
