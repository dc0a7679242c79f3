// The machine-readable form of analyses: one JSON document for many inputs.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "analysis_warnings.h"
#include "wav_analysis.h"

namespace twr::cli {

// One input's object: its path, header fields, derived figures, per-channel
// figures and warnings, or its path and the message of a failed analysis
// (StatusMessage: no "Error: ", no line end).
nlohmann::ordered_json AnalysisToJson(const std::string& path, const WaveAnalysis& analysis,
                                      const std::vector<AnalysisWarning>& warnings);
nlohmann::ordered_json ErrorToJson(const std::string& path, const std::string& message);

// The document's text. Paths that are not valid UTF-8 have their stray bytes
// replaced by U+FFFD; control characters are escaped.
std::string DumpDocument(const nlohmann::ordered_json& document);

}  // namespace twr::cli
