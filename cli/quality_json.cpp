#include "quality_json.h"

#include <cmath>

#include "json_output.h"

namespace twr::cli {

namespace {

nlohmann::ordered_json Number(double v) {
    if (!std::isfinite(v)) return nullptr;
    return v;
}

// Sample values of integer data print as integers, exactly.
nlohmann::ordered_json Sample(double v, int64_t exact, bool floatData) {
    if (!std::isfinite(v)) return nullptr;
    if (floatData) return v;
    return exact;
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

nlohmann::ordered_json QualityToJson(const FileQuality& q, double silenceThresholdDb) {
    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    channels.get_ref<nlohmann::ordered_json::array_t&>().reserve(q.channels.size());
    for (size_t c = 0; c < q.channels.size(); ++c) {
        const ChannelQuality& r = q.channels[c];
        channels.push_back(JsonObject(24)
                               .Add("channel", c + 1)
                               .Add("samples", r.samples)
                               .Add("min", Sample(r.minimum, r.intMinimum, q.floatData))
                               .Add("max", Sample(r.maximum, r.intMaximum, q.floatData))
                               .Add("peak", Number(r.peak))
                               .Add("peakDbfs", Number(r.peakDb))
                               .Add("rms", Number(r.rms))
                               .Add("rmsDbfs", Number(r.rmsDb))
                               .Add("dcOffset", Number(r.dcOffset))
                               .Add("crestFactor", Number(r.crestFactor))
                               .Add("crestFactorDb", Number(r.crestFactorDb))
                               .Add("clipped", r.clipped)
                               .Add("clippedRuns", r.clippedRuns)
                               .Add("longestClippedRun", r.longestClippedRun)
                               .Add("bitsUsed", Bits(r.bitsUsed))
                               .Add("zeroLowBits", Bits(r.zeroLowBits))
                               .Add("zeroCrossings", r.zeroCrossings)
                               .Add("leadingSilence", Number(r.leadingSilence))
                               .Add("trailingSilence", Number(r.trailingSilence))
                               .Add("nan", r.nan)
                               .Add("infinite", r.infinite)
                               .Add("subnormal", r.subnormal)
                               .Add("allZero", r.allZero)
                               .Add("identicalTo", r.identicalTo < 0 ? nlohmann::ordered_json(nullptr)
                                                                     : nlohmann::ordered_json(r.identicalTo + 1))
                               .Take());
    }
    nlohmann::ordered_json groups = nlohmann::ordered_json::array();
    for (const auto& g : q.identicalChannels) groups.push_back(Channels(g));
    // Room for the header member the batch adds.
    return JsonObject(8)
        .Add("floatData", q.floatData)
        .Add("validBits", q.validBits)
        .Add("channels", std::move(channels))
        .Add("identicalChannels", std::move(groups))
        .Add("zeroChannels", Channels(q.zeroChannels))
        .Add("correlation", Number(q.correlation))
        .Add("silenceThresholdDbfs", Number(silenceThresholdDb))  // null: digital silence only
        .Take();
}

nlohmann::ordered_json HeaderToJson(const HeaderMetadata& h) {
    nlohmann::ordered_json extensible = nullptr;
    if (h.extensible)
        extensible = JsonObject(4)
                         .Add("subFormat", h.subFormat)
                         .Add("validBits", h.validBits)
                         .Add("channelMask", h.channelMask)
                         .Add("speakers", h.speakers)
                         .Take();
    nlohmann::ordered_json info = nlohmann::ordered_json::array();
    for (const InfoTag& tag : h.info) info.push_back(JsonObject(2).Add("id", tag.id).Add("value", tag.value).Take());
    nlohmann::ordered_json bext = nullptr;
    if (h.haveBext)
        bext = JsonObject(6)
                   .Add("description", h.bext.description)
                   .Add("originator", h.bext.originator)
                   .Add("originatorReference", h.bext.originatorReference)
                   .Add("originationDate", h.bext.originationDate)
                   .Add("originationTime", h.bext.originationTime)
                   .Add("timeReference", h.bext.haveTimeReference ? nlohmann::ordered_json(h.bext.timeReference)
                                                                  : nlohmann::ordered_json(nullptr))
                   .Take();
    return JsonObject(3)
        .Add("extensible", std::move(extensible))
        .Add("info", std::move(info))
        .Add("bext", std::move(bext))
        .Take();
}

}  // namespace twr::cli
