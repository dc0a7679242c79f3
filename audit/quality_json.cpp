/*
 * Turns the measured quality figures, the envelope and the header metadata of an audio file into
 * ordered JSON values. EnvelopeToJson, QualityToJson and HeaderToJson each build a tree from const
 * input and return it, with no state shared between calls. Small helpers settle the common cases
 * on the way: non-finite numbers become null and channel indices become numbers from 1. The
 * figures of a channel come from one table of names and functions, which QualityToJson walks and
 * ChannelQualityMembers also lends to callers, so both see the same names in the same order. The
 * JSON type keeps insertion order, so the order of the table and of the Add calls is the order of
 * the output.
 */
#include "quality_json.h"

#include <cmath>
#include <iterator>

#include "json_output.h"

namespace twr::cli {

namespace {

// JSON has no notation for NaN or infinity, so a level of minus infinity, for example, becomes
// null. Arrays filled through this keep their length, as the null takes the value's place.
nlohmann::ordered_json Number(double v) {
    if (!std::isfinite(v)) return nullptr;
    return v;
}

// Sample values of integer data print as integers, exactly.
nlohmann::ordered_json Sample(double v, int64_t exact, bool floatData) {
    // Tested before the kind of data is looked at: a non-finite v gives null for integer data too,
    // whatever exact holds.
    if (!std::isfinite(v)) return nullptr;
    if (floatData) return v;
    // As an integer the value prints without a fraction: -32768, where the double would print as
    // -32768.0.
    return exact;
}

// A negative count stands for no figure and becomes null; 0 is a real count and stays 0.
nlohmann::ordered_json Bits(int v) {
    if (v < 0) return nullptr;
    return v;
}

// Indices count from 0 in the figures and from 1 in the output: {0, 2} becomes [1, 3]. Starting
// from array() rather than a default value makes an empty list [] and not null.
nlohmann::ordered_json Channels(const std::vector<unsigned>& list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (unsigned c : list) out.push_back(c + 1);
    return out;
}

// A tuple rather than an array, as the member pointers may differ in type. HeaderToJson takes the
// object's room from the tuple's size, so an entry added here needs no second change there.
constexpr std::tuple kCuePointMembers{
    JsonMember{"id", &CuePoint::id},         JsonMember{"position", &CuePoint::position},
    JsonMember{"chunk", &CuePoint::chunk},   JsonMember{"chunkStart", &CuePoint::chunkStart},
    JsonMember{"blockStart", &CuePoint::blockStart}, JsonMember{"sampleOffset", &CuePoint::sampleOffset}};

}  // namespace

namespace {

using Json = nlohmann::ordered_json;

// Each member's value from the file's figures and the channel's index.
const ChannelQualityMember kChannelMembers[] = {
    {"channel", [](const FileQuality&, size_t c) { return Json(c + 1); }},
    {"samples", [](const FileQuality& q, size_t c) { return Json(q.channels[c].samples); }},
    {"min", [](const FileQuality& q, size_t c) { return Sample(q.channels[c].minimum, q.channels[c].intMinimum, q.floatData); }},
    {"max", [](const FileQuality& q, size_t c) { return Sample(q.channels[c].maximum, q.channels[c].intMaximum, q.floatData); }},
    {"peak", [](const FileQuality& q, size_t c) { return Number(q.channels[c].peak); }},
    {"peakDbfs", [](const FileQuality& q, size_t c) { return Number(q.channels[c].peakDb); }},
    {"rms", [](const FileQuality& q, size_t c) { return Number(q.channels[c].rms); }},
    {"rmsDbfs", [](const FileQuality& q, size_t c) { return Number(q.channels[c].rmsDb); }},
    {"dcOffset", [](const FileQuality& q, size_t c) { return Number(q.channels[c].dcOffset); }},
    {"crestFactor", [](const FileQuality& q, size_t c) { return Number(q.channels[c].crestFactor); }},
    {"crestFactorDb", [](const FileQuality& q, size_t c) { return Number(q.channels[c].crestFactorDb); }},
    {"clipped", [](const FileQuality& q, size_t c) { return Json(q.channels[c].clipped); }},
    {"clippedRuns", [](const FileQuality& q, size_t c) { return Json(q.channels[c].clippedRuns); }},
    {"longestClippedRun", [](const FileQuality& q, size_t c) { return Json(q.channels[c].longestClippedRun); }},
    {"bitsUsed", [](const FileQuality& q, size_t c) { return Bits(q.channels[c].bitsUsed); }},
    {"zeroLowBits", [](const FileQuality& q, size_t c) { return Bits(q.channels[c].zeroLowBits); }},
    {"zeroCrossings", [](const FileQuality& q, size_t c) { return Json(q.channels[c].zeroCrossings); }},
    {"leadingSilence", [](const FileQuality& q, size_t c) { return Number(q.channels[c].leadingSilence); }},
    {"trailingSilence", [](const FileQuality& q, size_t c) { return Number(q.channels[c].trailingSilence); }},
    {"nan", [](const FileQuality& q, size_t c) { return Json(q.channels[c].nan); }},
    {"infinite", [](const FileQuality& q, size_t c) { return Json(q.channels[c].infinite); }},
    {"subnormal", [](const FileQuality& q, size_t c) { return Json(q.channels[c].subnormal); }},
    {"allZero", [](const FileQuality& q, size_t c) { return Json(q.channels[c].allZero); }},
    {"identicalTo",
     [](const FileQuality& q, size_t c) {
         // Negative means that no channel matches. Index 0 is a valid match and becomes 1, so the
         // test must be for less than 0, not for 0.
         const int to = q.channels[c].identicalTo;
         return to < 0 ? Json(nullptr) : Json(to + 1);
     }},
};

}  // namespace

// The span points into a table of static storage, so it stays valid after the call and callers
// need not copy it.
std::span<const ChannelQualityMember> ChannelQualityMembers() { return kChannelMembers; }

// One inner array for each group, with channels counted from 1: {{0, 1}, {2, 3}} becomes [[1, 2],
// [3, 4]]. No groups give [].
nlohmann::ordered_json IdenticalChannelsJson(const FileQuality& q) {
    nlohmann::ordered_json groups = nlohmann::ordered_json::array();
    for (const auto& g : q.identicalChannels) groups.push_back(Channels(g));
    return groups;
}

nlohmann::ordered_json ZeroChannelsJson(const FileQuality& q) { return Channels(q.zeroChannels); }

nlohmann::ordered_json CorrelationJson(const FileQuality& q) { return Number(q.correlation); }

// The flag decides, not the value: a time reference of 0 that is present stays 0. Both arms are
// spelled out as JSON values because the conditional needs one common type.
nlohmann::ordered_json TimeReferenceJson(const BroadcastFields& b) {
    return b.haveTimeReference ? nlohmann::ordered_json(b.timeReference) : nlohmann::ordered_json(nullptr);
}

// Columns are turned into parallel arrays: entry i of min, max and rms describes column i of the
// channel.
nlohmann::ordered_json EnvelopeToJson(const Envelope& e, bool withShortTerm) {
    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    for (const ChannelEnvelope& c : e.channels) {
        // The later three are copies of the first while it is still empty, so that a channel
        // without columns or clipped runs gives [] for them and not null.
        nlohmann::ordered_json minimum = nlohmann::ordered_json::array(), maximum = minimum, rms = minimum, runs = minimum;
        for (const EnvelopeColumn& column : c.columns) {
            minimum.push_back(Number(column.minimum));
            maximum.push_back(Number(column.maximum));
            rms.push_back(Number(column.rms));
        }
        // Two numbers in braces become an array of their own: a run of 3 from 100 is added as
        // [100, 3].
        for (const ClippedRun& run : c.clippedRuns) runs.push_back({run.start, run.length});
        channels.push_back(JsonObject(5)
                               .Add("min", std::move(minimum))
                               .Add("max", std::move(maximum))
                               .Add("rms", std::move(rms))
                               .Add("clippedRuns", std::move(runs))
                               .Add("moreClippedRuns", c.moreClippedRuns)
                               .Take());
    }
    JsonObject out(4);
    out.Add("points", e.points).Add("frames", e.frames).Add("channels", std::move(channels));
    // Without the flag the member is left out altogether; with it, an envelope that has no
    // short-term values gives an empty array.
    if (withShortTerm) {
        nlohmann::ordered_json shortTerm = nlohmann::ordered_json::array();
        for (double lufs : e.shortTermLufs) shortTerm.push_back(Number(lufs));
        out.Add("shortTermLufs", std::move(shortTerm));
    }
    return out.Take();
}

// The threshold is only reported beside the figures and changes none of them, so it has to be the
// one they were measured with.
nlohmann::ordered_json QualityToJson(const FileQuality& q, double silenceThresholdDb) {
    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    // The JSON type has no reserve of its own, so the vector inside it is reached by reference.
    // get_ref throws if the value holds another type, hence the array() above.
    channels.get_ref<nlohmann::ordered_json::array_t&>().reserve(q.channels.size());
    for (size_t c = 0; c < q.channels.size(); ++c) {
        JsonObject channel(std::size(kChannelMembers));
        for (const ChannelQualityMember& m : kChannelMembers) channel.Add(m.name, m.value(q, c));
        channels.push_back(channel.Take());
    }
    // Room for the header member the batch adds.
    return JsonObject(8)
        .Add("floatData", q.floatData)
        .Add("validBits", q.validBits)
        .Add("channels", std::move(channels))
        .Add("identicalChannels", IdenticalChannelsJson(q))
        .Add("zeroChannels", ZeroChannelsJson(q))
        .Add("correlation", CorrelationJson(q))
        .Add("silenceThresholdDbfs", Number(silenceThresholdDb))  // null: digital silence only
        .Take();
}

// Blocks the header lacks appear as null and lists without entries as [], so the top-level members
// are the same for each file. Only some inner objects leave members out.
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
    // Within bext, a missing version, UMID or level becomes null, while the other text fields are
    // passed on as they are, even when empty.
    if (h.haveBext) {
        const BroadcastFields& b = h.bext;
        auto level = [](const BroadcastFields::Level& l) {
            return l.have ? nlohmann::ordered_json(l.value) : nlohmann::ordered_json(nullptr);
        };
        bext = JsonObject(15)
                   .Add("description", b.description)
                   .Add("originator", b.originator)
                   .Add("originatorReference", b.originatorReference)
                   .Add("originationDate", b.originationDate)
                   .Add("originationTime", b.originationTime)
                   .Add("timeReference", TimeReferenceJson(b))
                   .Add("version", b.haveVersion ? nlohmann::ordered_json(b.version) : nlohmann::ordered_json(nullptr))
                   .Add("umid", b.umid.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(b.umid))
                   .Add("loudnessValue", level(b.loudnessValue))
                   .Add("loudnessRange", level(b.loudnessRange))
                   .Add("maxTruePeakLevel", level(b.maxTruePeakLevel))
                   .Add("maxMomentaryLoudness", level(b.maxMomentaryLoudness))
                   .Add("maxShortTermLoudness", level(b.maxShortTermLoudness))
                   .Add("codingHistory", b.codingHistory)
                   .Add("codingHistoryTruncated", b.codingHistoryCut)
                   .Take();
    }
    nlohmann::ordered_json chunks = nlohmann::ordered_json::array();
    for (const ChunkEntry& c : h.chunks) {
        JsonObject chunk(4);
        chunk.Add("id", IdentifierText(c.id)).Add("offset", c.offset).Add("size", c.size);
        // Unlike the null members elsewhere, listType is absent from chunks that have none.
        if (c.haveListType) chunk.Add("listType", IdentifierText(c.listType));
        chunks.push_back(chunk.Take());
    }
    // The return type is deduced, so the null must be built as a JSON value: a bare nullptr would
    // give the two returns different types.
    auto xml = [](const XmlText& x) {
        if (!x.have) return nlohmann::ordered_json(nullptr);
        return JsonObject(3).Add("size", x.size).Add("text", x.text).Add("truncated", x.cut).Take();
    };
    nlohmann::ordered_json cuePoints = nlohmann::ordered_json::array();
    for (const CuePoint& c : h.cuePoints)
        cuePoints.push_back(JsonObject(std::tuple_size_v<decltype(kCuePointMembers)>)
                                .AddMembers(c, kCuePointMembers)
                                .Take());
    nlohmann::ordered_json labels = nlohmann::ordered_json::array();
    for (const CueLabel& l : h.labels) {
        JsonObject label(5);
        label.Add("type", l.type).Add("cueId", l.cueId).Add("text", l.text);
        // One flag governs both members: a label has sampleLength and purpose together or neither.
        if (l.haveLength) label.Add("sampleLength", l.sampleLength).Add("purpose", l.purpose);
        labels.push_back(label.Take());
    }
    nlohmann::ordered_json sampler = nullptr;
    if (h.haveSampler) {
        const SamplerFields& s = h.sampler;
        nlohmann::ordered_json loops = nlohmann::ordered_json::array();
        for (const SampleLoop& l : s.loops)
            loops.push_back(JsonObject(std::size(kSampleLoopWords)).AddMembers(l, kSampleLoopWords).Take());
        // One more than the table of head words, for the loops added after them. A sampler block
        // without loops still has the member, as [].
        sampler = JsonObject(std::size(kSamplerHeadWords) + 1)
                      .AddMembers(s, kSamplerHeadWords)
                      .Add("loops", std::move(loops))
                      .Take();
    }
    nlohmann::ordered_json peak = nullptr;
    if (h.havePeak) {
        nlohmann::ordered_json channels = nlohmann::ordered_json::array();
        // Peak values are stored in the file and may be NaN or infinite there, so they pass
        // through Number; the entry and its position are kept even when the value becomes null.
        for (const PeakEntry& p : h.peak.channels)
            channels.push_back(JsonObject(2).Add("value", Number(p.value)).Add("position", p.position).Take());
        peak = JsonObject(3)
                   .Add("version", h.peak.version)
                   .Add("timeStamp", h.peak.timeStamp)
                   .Add("channels", std::move(channels))
                   .Take();
    }
    // The counts come from fields of their own and not from the arrays' lengths. cueCount tells a
    // file without cue data (null) from one whose count is 0, which cuePoints, [] in both cases,
    // cannot. The moved values are not used again.
    return JsonObject(13)
        .Add("extensible", std::move(extensible))
        .Add("info", std::move(info))
        .Add("bext", std::move(bext))
        .Add("chunkCount", h.chunkCount)
        .Add("chunks", std::move(chunks))
        .Add("iXML", xml(h.ixml))
        .Add("axml", xml(h.axml))
        .Add("cueCount", h.haveCue ? nlohmann::ordered_json(h.cueCount) : nlohmann::ordered_json(nullptr))
        .Add("cuePoints", std::move(cuePoints))
        .Add("labels", std::move(labels))
        .Add("sampler", std::move(sampler))
        .Add("peak", std::move(peak))
        .Add("md5", h.md5.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(h.md5))
        .Take();
}

}  // namespace twr::cli
