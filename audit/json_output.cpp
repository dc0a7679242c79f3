#include "json_output.h"

#include <iterator>

#include "exact_log.h"
#include "quality_stats.h"
#include "wav_report.h"

namespace twr::cli {

namespace {

// The report's decibels, with its floor of -120 dB for silence, by the
// logarithm that every build computes alike (the report keeps the C
// library's, which its two decimals never tell apart).
double ChannelDecibels(double v) { return 20.0 * CorrectLog10(v > 0.0 ? v : 0.000001); }

// The same, taken from the quality figures where they hold that very level
// (20 log10 of the same value, above the floor): the logarithm is the dearer
// part of a small file's object.
double ChannelDecibels(double v, double level, double levelDb) {
    return v > 0.0 && v == level ? levelDb : ChannelDecibels(v);
}

// Bytes of the well-formed UTF-8 sequence at text[at], or 0 when none starts there.
size_t Utf8SequenceAt(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b = byte(at);
    if (b < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (b >= 0xC2 && b <= 0xDF) length = 2;
    else if (b == 0xE0) length = 3, low = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC) length = 3;
    else if (b == 0xED) length = 3, high = 0x9F;  // no surrogates
    else if (b >= 0xEE && b <= 0xEF) length = 3;
    else if (b == 0xF0) length = 4, low = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) length = 4;
    else if (b == 0xF4) length = 4, high = 0x8F;
    else return 0;
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

// The path, and its bytes where the path does not show them.
JsonObject PathMembers(size_t members, const std::string& path) {
    JsonObject object(members);
    object.Add("path", path);
    if (std::string bytes = PathBytesText(path); !bytes.empty()) object.Add("pathBytes", std::move(bytes));
    return object;
}

}  // namespace

std::string PathBytesText(const std::string& path) {
    bool valid = true;
    for (size_t at = 0; at < path.size() && valid;) {
        const size_t n = Utf8SequenceAt(path, at);
        valid = n > 0;
        at += n;
    }
    if (valid) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t at = 0; at < path.size();) {
        const size_t n = Utf8SequenceAt(path, at);
        if (n == 0) {
            const auto b = static_cast<unsigned char>(path[at++]);
            text += "\\x";
            text += kHex[b >> 4];
            text += kHex[b & 15];
        } else {
            if (path[at] == '\\') text += '\\';
            text.append(path, at, n);
            at += n;
        }
    }
    return text;
}

std::string PathFromBytesText(const std::string& text) {
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string path;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\' || at + 1 >= text.size()) {
            path += text[at];
        } else if (text[at + 1] == '\\') {
            path += '\\';
            ++at;
        } else if (text[at + 1] == 'x' && at + 3 < text.size() && hexValue(text[at + 2]) >= 0 &&
                   hexValue(text[at + 3]) >= 0) {
            path += static_cast<char>(hexValue(text[at + 2]) * 16 + hexValue(text[at + 3]));
            at += 3;
        } else {
            path += text[at];
        }
    }
    return path;
}

namespace {

// The format record's members after its code and the code's name.
constexpr std::tuple kFormatMembers{
    JsonMember{"channels", &WaveFormat::channels},     JsonMember{"sampleRate", &WaveFormat::sampleRate},
    JsonMember{"byteRate", &WaveFormat::byteRate},     JsonMember{"blockAlign", &WaveFormat::blockAlign},
    JsonMember{"bitsPerSample", &WaveFormat::bitsPerSample}};

}  // namespace

nlohmann::ordered_json AnalysisToJson(const std::string& path, const WaveAnalysis& analysis,
                                      const std::vector<AnalysisWarning>& warnings,
                                      const std::vector<ChannelQuality>* known) {
    const WaveScan& scan = analysis.scan;
    const WaveFormat& f = scan.format;
    const ReportFigures figures = DeriveReportFigures(scan);
    char formatName[64];
    FormatCodeName(f.formatCode, formatName);
    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    channels.get_ref<nlohmann::ordered_json::array_t&>().reserve(analysis.stats.size());
    for (size_t c = 0; c < analysis.stats.size(); ++c) {
        const ChannelStats& r = analysis.stats[c];
        static const ChannelQuality none;
        const ChannelQuality& q = known && c < known->size() ? (*known)[c] : none;
        channels.push_back(JsonObject(8)
                               .Add("channel", c + 1)
                               .Add("peak", r.peak)
                               .Add("peakDbfs", ChannelDecibels(r.peak, q.peak, q.peakDb))
                               .Add("rms", r.rms)
                               .Add("rmsDbfs", ChannelDecibels(r.rms, q.rms, q.rmsDb))
                               .Add("meanAbs", r.meanAbs)
                               .Add("min", r.minSample)
                               .Add("max", r.maxSample)
                               .Take());
    }
    nlohmann::ordered_json warningList = nlohmann::ordered_json::array();
    for (const AnalysisWarning& w : warnings)
        warningList.push_back(JsonObject(2).Add("code", w.code).Add("message", w.message).Take());
    // Room for the members the batch adds: qc, loudness, failedChecks.
    JsonObject object = PathMembers(27, path);
    object.Add("container", ContainerName(scan.container))
        .Add("fileSize", scan.fileSize)
        .Add("riffSize", scan.riffSize)
        .Add("dataSize", scan.dataSize);
    if (scan.container == Container::Rf64 || scan.container == Container::Bw64) {
        // As stored; riffSize and dataSize above are taken from it where
        // their fields hold 0xFFFFFFFF.
        object.Add("ds64", scan.haveDs64 ? JsonObject(4)
                                               .Add("riffSize", scan.ds64.riffSize)
                                               .Add("dataSize", scan.ds64.dataSize)
                                               .Add("sampleCount", scan.ds64.sampleCount)
                                               .Add("tableLength", scan.ds64.tableLength)
                                               .Take()
                                         : nlohmann::ordered_json(nullptr));
    }
    return object
        .Add("formatCode", f.formatCode)
        .Add("formatName", formatName)
        .AddMembers(f, kFormatMembers)
        .Add("duration", figures.duration)
        .Add("frames", figures.frames)
        .Add("measuredDuration", MeasuredDuration(scan))
        .Add("measuredFrames", MeasuredFrames(scan))
        .Add("totalSamples", figures.totalSamples)
        .Add("bytesPerSample", figures.bytesPerSample)
        .Add("kbps", figures.kilobitsPerSecond)
        .Add("megabytes", figures.megabytes)
        .Add("channelStats", std::move(channels))
        .Add("warnings", std::move(warningList))
        .Take();
}

namespace {

nlohmann::ordered_json OrNull(const std::optional<double>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

namespace {

using Json = nlohmann::ordered_json;

const LoudnessFigure kLoudnessMembers[] = {
    {"integratedLufs", [](const LoudnessFigures& f) { return OrNull(f.integrated); }},
    {"rangeLu", [](const LoudnessFigures& f) { return OrNull(f.range); }},
    {"momentaryMaxLufs", [](const LoudnessFigures& f) { return OrNull(f.momentaryMax); }},
    {"shortTermMaxLufs", [](const LoudnessFigures& f) { return OrNull(f.shortTermMax); }},
    {"truePeakDbtp", [](const LoudnessFigures& f) { return OrNull(LargestTruePeakDb(f)); }},
    {"oversampling", [](const LoudnessFigures& f) { return Json(f.oversampling); }},
};

const LoudnessChannelFigure kLoudnessChannelFigures[] = {
    {"channel", [](const LoudnessFigures&, size_t c) { return Json(c + 1); }},
    {"position",
     [](const LoudnessFigures& f, size_t c) {
         const char* position = f.layout[c].position;
         return position ? Json(position) : Json(nullptr);
     }},
    {"weight", [](const LoudnessFigures& f, size_t c) { return Json(f.layout[c].weight); }},
    {"samplePeakDbfs", [](const LoudnessFigures& f, size_t c) { return OrNull(DecibelsOrNull(f.samplePeak[c])); }},
    {"truePeakDbtp", [](const LoudnessFigures& f, size_t c) { return OrNull(DecibelsOrNull(f.truePeak[c])); }},
};

}  // namespace

std::span<const LoudnessFigure> LoudnessMembers() { return kLoudnessMembers; }
std::span<const LoudnessChannelFigure> LoudnessChannelFigures() { return kLoudnessChannelFigures; }

nlohmann::ordered_json LoudnessToJson(const LoudnessFigures& figures) {
    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    for (size_t c = 0; c < figures.layout.size(); ++c) {
        JsonObject channel(std::size(kLoudnessChannelFigures));
        for (const LoudnessChannelFigure& m : kLoudnessChannelFigures) channel.Add(m.name, m.value(figures, c));
        channels.push_back(channel.Take());
    }
    JsonObject object(std::size(kLoudnessMembers) + 1);
    for (const LoudnessFigure& m : kLoudnessMembers) object.Add(m.name, m.value(figures));
    return object.Add("channels", std::move(channels)).Take();
}

nlohmann::ordered_json ErrorToJson(const std::string& path, const std::string& message) {
    // Room for the quality figures of a file the report refuses.
    return PathMembers(4, path).Add("error", message).Take();
}

namespace {

// The text of value, as value.dump(indent) writes it with its inner lines
// `margin` further in, after `start` and before `end`. Made room for at the
// size of the thread's last one and an eighth (the next file's figures may
// take a few more digits): a fresh string grows several times for every
// object, and a line that waits for its turn in a batch would keep up to
// twice its size. The thread keeps only that size, a plain number: an object
// kept per thread is destroyed as the thread exits, and the Windows build's
// thread runtime may by then have freed its storage. A text beyond the size
// kept is handed out as it is, not copied: a file of many channels would
// hold both.
std::string Dump(const nlohmann::ordered_json& value, int indent, const char* end = "", const char* start = "",
                 unsigned margin = 0) {
    constexpr size_t kKeptBytes = 1 << 20;  // beyond this, no room is made ahead
    thread_local size_t lastSize = 0;
    std::string text;
    text.reserve(lastSize + lastSize / 8);
    text.assign(start);
    nlohmann::detail::serializer<nlohmann::ordered_json> serializer(
        nlohmann::detail::output_adapter<char>(text), ' ', nlohmann::ordered_json::error_handler_t::replace);
    if (indent >= 0)
        serializer.dump(value, true, false, static_cast<unsigned>(indent), margin);
    else
        serializer.dump(value, false, false, 0);
    text += end;
    lastSize = text.size() <= kKeptBytes ? text.size() : 0;
    if (lastSize && text.capacity() > text.size() + text.size() / 2) text.shrink_to_fit();
    return text;
}

}  // namespace

std::string DumpLine(const nlohmann::ordered_json& object) { return Dump(object, -1, "\n"); }

std::string DumpDocumentItem(const nlohmann::ordered_json& object) {
    // Inside the array every line of the object is two further in than when
    // it is dumped alone: its first after the two spaces put before it, the
    // others by the serializer's margin.
    return Dump(object, 2, "", "  ", 2);
}

const char* DocumentSeparator(size_t index) { return index == 0 ? "[\n" : ",\n"; }

const char* DocumentEnd(size_t count) { return count == 0 ? "[]\n" : "\n]\n"; }

}  // namespace twr::cli
