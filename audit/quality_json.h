// The quality figures of a file as a JSON object.
#pragma once

#include <nlohmann/json.hpp>

#include "header_metadata.h"
#include "quality_stats.h"

namespace twr::cli {

// Figures that are not finite are null: JSON has no NaN or infinity.
// silenceThresholdDb: the level the silence was measured with, stated beside the figures.
nlohmann::ordered_json QualityToJson(const FileQuality& quality, double silenceThresholdDb);

// The header's facts: "extensible" and "bext" are null where the file has
// none, "info" an array of {id, value}.
nlohmann::ordered_json HeaderToJson(const HeaderMetadata& header);

}  // namespace twr::cli
