// The loudness of one file in the JSON form, measured while the statistics
// pass reads it.
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis_warnings.h"
#include "loudness.h"
#include "wav_analysis.h"

namespace twr::cli {

struct MeasuredLoudness {
    BlockObserver observer{};
    SourceWrapper wrapper{};  // of the pass's source, for blocks lent in place
    LoudnessRun run;
    std::optional<LoudnessFigures> figures;
};

// Prepares loudness.observer for the analysis about to fill `analysis`.
void StartLoudnessOf(MeasuredLoudness& loudness, const WaveAnalysis& analysis);

// Finishes the measurement; returns the warnings it has to tell.
std::vector<AnalysisWarning> FinishLoudnessOf(MeasuredLoudness& loudness);

// The "loudness" member of a finished measurement: null when the data could
// not be measured.
nlohmann::ordered_json LoudnessMember(const MeasuredLoudness& loudness);

// The figures once finished; null when nothing was measured.
const LoudnessFigures* LoudnessFiguresOf(const MeasuredLoudness& loudness);

}  // namespace twr::cli
