// What a successful analysis should tell its user: the figures are true to
// the rules, but the file is not what it claims or not decoded as audio.
#pragma once

#include <string>
#include <vector>

namespace twr {

struct WaveAnalysis;

struct AnalysisWarning {
    const char* code;     // stable: "truncated", "undecoded-format", "narrow-samples", "partial-frame"
    std::string message;  // for people; it does not repeat the code
};

// The warnings of an analysis that AnalyseWaveFile completed, in the order
// of the codes above. Nothing prints them: the command line and the JSON
// document carry them, the exported entry does not.
std::vector<AnalysisWarning> AnalysisWarnings(const WaveAnalysis& analysis);

}  // namespace twr
