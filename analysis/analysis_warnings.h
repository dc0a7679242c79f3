// What a successful analysis should tell its user: the figures are true to
// the rules, but the file is not what it claims or not decoded as audio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wave_scan.h"

namespace twr {

struct WaveScan;

struct AnalysisWarning {
    // stable: "truncated" or "streamed-size", "shrunk", "undecoded-format", "narrow-samples", "partial-frame",
    // "report-reading", "report-undefined"
    const char* code;
    std::string message;  // for people; it does not repeat the code
};

// "1 byte", "2 bytes": a count and its noun, singular or plural (nouns that
// take an s).
std::string CountOf(uint64_t count, const char* noun);

// What the data is when it is not PCM ("A-Law data", "EXTENSIBLE data of
// sub-format IEEE Float", ...), or empty for PCM.
std::string UndecodedFormat(const WaveScan& scan);

// The warnings of an analysis that AnalyseWaveFile completed, from its scan
// and the bytes of samples its pass found gone (WaveAnalysis's members of
// those names), in the order of the codes above. Nothing prints them: the
// command line and the JSON document carry them, the exported entry does not.
std::vector<AnalysisWarning> AnalysisWarnings(const WaveScan& scan, uint64_t sampleBytesGone);

// Where the report reads the samples otherwise than they are stored (the
// figures beyond it read them in their containers, SampleContainerOf):
// "report-reading", its figures are not those of the samples; or
// "report-undefined" for samples of more than 32 bits, which it refuses and
// the other figures measure. Part of AnalysisWarnings.
std::vector<AnalysisWarning> ReportReadingWarnings(const WaveScan& scan);

}  // namespace twr
