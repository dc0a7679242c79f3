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

void CountFile(BatchSummary& summary, bool analysed, double seconds, uint64_t bytes, bool warnings,
               const std::vector<std::string>& failedChecks) {
    ++summary.files;
    if (analysed) summary.seconds += seconds, summary.bytes += bytes;
    if (warnings) ++summary.withWarnings;
    for (size_t i = 0; i < summary.checks.size(); ++i)
        if (std::find(failedChecks.begin(), failedChecks.end(), summary.checks[i]) != failedChecks.end())
            ++summary.failedCheck[i];
}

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
