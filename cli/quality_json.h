// The quality figures of a file as a JSON object.
#pragma once

#include <nlohmann/json.hpp>

#include "quality_stats.h"

namespace twr::cli {

// Figures that are not finite are null: JSON has no NaN or infinity.
nlohmann::ordered_json QualityToJson(const FileQuality& quality);

}  // namespace twr::cli
