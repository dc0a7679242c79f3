// What a successful analysis should tell its user: the figures are true to
// the rules, but the file is not what it claims or not decoded as audio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wave_scan.h"

namespace twr {

struct WaveAnalysis;
struct WaveScan;

struct AnalysisWarning {
    // stable: "truncated" or "streamed-size", "undecoded-format", "narrow-samples", "partial-frame"
    const char* code;
    std::string message;  // for people; it does not repeat the code
};

// "1 byte", "2 bytes": a count and its noun, singular or plural (nouns that
// take an s).
std::string CountOf(uint64_t count, const char* noun);

// What the data is when it is not PCM ("A-Law data", "EXTENSIBLE data of
// sub-format IEEE Float", ...), or empty for PCM.
std::string UndecodedFormat(const WaveScan& scan);

// The warnings of an analysis that AnalyseWaveFile completed, in the order
// of the codes above. Nothing prints them: the command line and the JSON
// document carry them, the exported entry does not.
std::vector<AnalysisWarning> AnalysisWarnings(const WaveAnalysis& analysis);

}  // namespace twr
