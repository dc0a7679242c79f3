// The quality figures of a file as a JSON object.
#pragma once

#include <cstddef>
#include <span>

#include <nlohmann/json.hpp>

#include "envelope.h"
#include "header_metadata.h"
#include "quality_stats.h"

namespace twr::cli {

// Figures that are not finite are null: JSON has no NaN or infinity.
// silenceThresholdDb: the level the silence was measured with, stated beside the figures.
// The members of a channel's object, in order, each with how its value is
// made: the CSV's channel columns are made by the same table.
struct ChannelQualityMember {
    const char* name;
    nlohmann::ordered_json (*value)(const FileQuality& quality, size_t channel);
};
std::span<const ChannelQualityMember> ChannelQualityMembers();

// The file's members that the CSV writes too: "identicalChannels" (groups of
// channel numbers), "zeroChannels", "correlation".
nlohmann::ordered_json IdenticalChannelsJson(const FileQuality& quality);
nlohmann::ordered_json ZeroChannelsJson(const FileQuality& quality);
nlohmann::ordered_json CorrelationJson(const FileQuality& quality);

// The "bext" member's "timeReference": null where the chunk has none.
nlohmann::ordered_json TimeReferenceJson(const BroadcastFields& bext);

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
