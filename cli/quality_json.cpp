#include "quality_json.h"

#include <cmath>

namespace twr::cli {

namespace {

nlohmann::ordered_json Number(double v) {
    if (!std::isfinite(v)) return nullptr;
    return v;
}

// Sample values of integer data print as integers.
nlohmann::ordered_json Sample(double v, bool floatData) {
    if (!std::isfinite(v)) return nullptr;
    if (floatData) return v;
    return static_cast<int64_t>(v);
}

nlohmann::ordered_json Bits(int v) {
    if (v < 0) return nullptr;
    return v;
}

nlohmann::ordered_json Channels(const std::vector<unsigned>& list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (unsigned c : list) out.push_back(c + 1);
    return out;
}

}  // namespace

nlohmann::ordered_json QualityToJson(const FileQuality& q) {
    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    for (size_t c = 0; c < q.channels.size(); ++c) {
        const ChannelQuality& r = q.channels[c];
        channels.push_back({{"channel", c + 1},
                            {"samples", r.samples},
                            {"min", Sample(r.minimum, q.floatData)},
                            {"max", Sample(r.maximum, q.floatData)},
                            {"peak", Number(r.peak)},
                            {"peakDbfs", Number(r.peakDb)},
                            {"rms", Number(r.rms)},
                            {"rmsDbfs", Number(r.rmsDb)},
                            {"dcOffset", Number(r.dcOffset)},
                            {"crestFactor", Number(r.crestFactor)},
                            {"crestFactorDb", Number(r.crestFactorDb)},
                            {"clipped", r.clipped},
                            {"clippedRuns", r.clippedRuns},
                            {"longestClippedRun", r.longestClippedRun},
                            {"bitsUsed", Bits(r.bitsUsed)},
                            {"zeroLowBits", Bits(r.zeroLowBits)},
                            {"zeroCrossings", r.zeroCrossings},
                            {"leadingSilence", Number(r.leadingSilence)},
                            {"trailingSilence", Number(r.trailingSilence)},
                            {"nan", r.nan},
                            {"infinite", r.infinite},
                            {"subnormal", r.subnormal},
                            {"allZero", r.allZero},
                            {"identicalTo", r.identicalTo < 0 ? nlohmann::ordered_json(nullptr)
                                                              : nlohmann::ordered_json(r.identicalTo + 1)}});
    }
    nlohmann::ordered_json groups = nlohmann::ordered_json::array();
    for (const auto& g : q.identicalChannels) groups.push_back(Channels(g));
    return {{"floatData", q.floatData},
            {"validBits", q.validBits},
            {"channels", channels},
            {"identicalChannels", groups},
            {"zeroChannels", Channels(q.zeroChannels)},
            {"correlation", Number(q.correlation)}};
}

nlohmann::ordered_json HeaderToJson(const HeaderMetadata& h) {
    nlohmann::ordered_json extensible = nullptr;
    if (h.extensible)
        extensible = {{"subFormat", h.subFormat},
                      {"validBits", h.validBits},
                      {"channelMask", h.channelMask},
                      {"speakers", h.speakers}};
    nlohmann::ordered_json info = nlohmann::ordered_json::array();
    for (const InfoTag& tag : h.info) info.push_back({{"id", tag.id}, {"value", tag.value}});
    nlohmann::ordered_json bext = nullptr;
    if (h.haveBext)
        bext = {{"description", h.bext.description},
                {"originator", h.bext.originator},
                {"originatorReference", h.bext.originatorReference},
                {"originationDate", h.bext.originationDate},
                {"originationTime", h.bext.originationTime},
                {"timeReference", h.bext.haveTimeReference ? nlohmann::ordered_json(h.bext.timeReference)
                                                           : nlohmann::ordered_json(nullptr)}};
    return {{"extensible", extensible}, {"info", info}, {"bext", bext}};
}

}  // namespace twr::cli
