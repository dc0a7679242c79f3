// The quality figures of a file as a JSON object.
#pragma once

#include <nlohmann/json.hpp>

#include "envelope.h"
#include "header_metadata.h"
#include "quality_stats.h"

namespace twr::cli {

// Figures that are not finite are null: JSON has no NaN or infinity.
// silenceThresholdDb: the level the silence was measured with, stated beside the figures.
nlohmann::ordered_json QualityToJson(const FileQuality& quality, double silenceThresholdDb);

// The header's facts: "extensible" and "bext" are null where the file has
// none, "info" an array of {id, value}.
nlohmann::ordered_json HeaderToJson(const HeaderMetadata& header);

// The envelope: its points and frames, and per channel the columns' least,
// greatest and RMS sample (full scale 1; null for a column without figures)
// and the first clipped runs as [frame, length], with the count of the rest;
// withShortTerm (a loudness run): the short-term loudness at its points, null
// where there is none (before the first 3-second window, or unmeasured).
nlohmann::ordered_json EnvelopeToJson(const Envelope& envelope, bool withShortTerm);

}  // namespace twr::cli
