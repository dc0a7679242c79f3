#include "html_page.h"

#include <algorithm>
#include <cmath>

#include "page_assets.h"

namespace twr::cli {

namespace {

using Json = nlohmann::ordered_json;

const Json& Member(const Json& object, const char* name) {
    static const Json kNull;
    if (!object.is_object()) return kNull;
    auto it = object.find(name);
    return it == object.end() ? kNull : *it;
}

// A number kept to `places` decimals (the page shows no more), null when absent.
Json Rounded(const Json& value, int places) {
    if (!value.is_number()) return nullptr;
    const double scale = std::pow(10.0, places);
    return std::round(value.get<double>() * scale) / scale;
}

// The largest (or least) of a member over the quality figures' channels.
Json OverChannels(const Json& record, const char* name, bool largest, int places) {
    Json best = nullptr;
    for (const Json& channel : Member(Member(record, "qc"), "channels")) {
        const Json& v = Member(channel, name);
        if (!v.is_number()) continue;
        if (best.is_null() || (largest ? v.get<double>() > best.get<double>() : v.get<double>() < best.get<double>()))
            best = v;
    }
    return Rounded(best, places);
}

std::string FormatText(const Json& record) {
    const Json& bits = Member(record, "bitsPerSample");
    const Json& code = Member(record, "formatCode");
    std::string kind = Member(Member(record, "qc"), "floatData") == true ? "float"
                       : code == 1 || code == 0xFFFE                    ? "PCM"
                                                                        : Member(record, "formatName").is_string()
                                                                              ? Member(record, "formatName").get<std::string>()
                                                                              : "";
    std::string text = bits.is_number() ? std::to_string(bits.get<unsigned>()) + "-bit " + kind : kind;
    if (const Json& rate = Member(record, "sampleRate"); rate.is_number())
        text += ", " + std::to_string(rate.get<uint64_t>()) + " Hz";
    return text;
}

// An envelope column as the page draws it: the extremes at 8 bits around
// 128 (1 to 255), the RMS at 8 bits (0 to 255); 0 at both extremes for a
// column without figures.
char Hex(unsigned v) { return "0123456789abcdef"[v & 15]; }

void PutByte(std::string& out, unsigned v) {
    out += Hex(v >> 4);
    out += Hex(v);
}

unsigned Level(const Json& v, double scale, int low, int high, int offset) {
    const double x = v.get<double>() * scale;
    return static_cast<unsigned>(std::clamp(static_cast<int>(std::lround(std::clamp(x, -1e6, 1e6))), low, high) + offset);
}

// Per column three bytes in hex: least, greatest, RMS.
std::string QuantisedChannel(const Json& channel) {
    const Json &minimum = Member(channel, "min"), &maximum = Member(channel, "max"), &rms = Member(channel, "rms");
    std::string out;
    const size_t columns = minimum.is_array() ? minimum.size() : 0;
    out.reserve(6 * columns);
    for (size_t k = 0; k < columns; ++k) {
        const bool have = minimum[k].is_number() && maximum.size() > k && maximum[k].is_number();
        PutByte(out, have ? Level(minimum[k], 127, -127, 127, 128) : 0);
        PutByte(out, have ? Level(maximum[k], 127, -127, 127, 128) : 0);
        PutByte(out, rms.size() > k && rms[k].is_number() ? Level(rms[k], 255, 0, 255, 0) : 0);
    }
    return out;
}

Json PageEnvelope(const Json& envelope) {
    if (!envelope.is_object()) return nullptr;
    Json levels = Json::array(), runs = Json::array(), more = Json::array();
    for (const Json& channel : Member(envelope, "channels")) {
        levels.push_back(QuantisedChannel(channel));
        runs.push_back(Member(channel, "clippedRuns").is_array() ? Member(channel, "clippedRuns") : Json::array());
        more.push_back(Member(channel, "moreClippedRuns").is_number() ? Member(channel, "moreClippedRuns") : Json(0));
    }
    Json shortTerm = Json::array();
    for (const Json& v : Member(envelope, "shortTermLufs")) shortTerm.push_back(Rounded(v, 1));
    Json out = {{"n", Member(envelope, "frames")}, {"q", std::move(levels)}, {"r", std::move(runs)}, {"m", std::move(more)}};
    if (!shortTerm.empty()) out["sl"] = std::move(shortTerm);
    return out;
}

std::string InfoTitle(const Json& record) {
    for (const Json& tag : Member(Member(Member(record, "qc"), "header"), "info"))
        if (Member(tag, "id") == "INAM" && Member(tag, "value").is_string()) return Member(tag, "value").get<std::string>();
    return {};
}

bool Put(HtmlPage& page, const std::string& text) {
    page.ok = page.ok && std::fwrite(text.data(), 1, text.size(), page.out) == text.size();
    return page.ok;
}

std::vector<std::string> Strings(const Json& list, const char* member = nullptr) {
    std::vector<std::string> out;
    for (const Json& item : list) {
        const Json& v = member ? Member(item, member) : item;
        if (v.is_string()) out.push_back(v.get<std::string>());
    }
    return out;
}

}  // namespace

std::string ScriptSafeJson(const Json& value) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        // U+2028 and U+2029: E2 80 A8 and E2 80 A9.
        else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else out += c;
    }
    return out;
}

Json PageRow(const Json& record) {
    Json row = Json::object();
    row["p"] = Member(record, "path");
    if (const Json& error = Member(record, "error"); !error.is_null()) {
        row["e"] = error;
        return row;
    }
    if (std::string title = InfoTitle(record); !title.empty()) row["t"] = std::move(title);
    row["f"] = FormatText(record);
    row["ch"] = Member(record, "channels");
    row["d"] = Rounded(Member(record, "measuredDuration"), 3);
    row["b"] = Member(record, "fileSize");
    row["pk"] = OverChannels(record, "peakDbfs", true, 2);
    row["rm"] = OverChannels(record, "rmsDbfs", true, 2);
    const Json& loudness = Member(record, "loudness");
    row["lu"] = Rounded(Member(loudness, "integratedLufs"), 2);
    row["tp"] = Rounded(Member(loudness, "truePeakDbtp"), 2);
    uint64_t clipped = 0;
    for (const Json& channel : Member(Member(record, "qc"), "channels"))
        if (Member(channel, "clipped").is_number()) clipped += Member(channel, "clipped").get<uint64_t>();
    row["cl"] = clipped;
    row["hs"] = OverChannels(record, "leadingSilence", false, 3);
    row["ts"] = OverChannels(record, "trailingSilence", false, 3);
    row["w"] = Strings(Member(record, "warnings"), "code");
    row["fc"] = Strings(Member(record, "failedChecks"));
    if (Json envelope = PageEnvelope(Member(record, "envelope")); !envelope.is_null()) row["env"] = std::move(envelope);
    return row;
}

bool BeginHtmlPage(HtmlPage& page, std::FILE* out, const std::vector<Check>& checks) {
    page = HtmlPage{};
    page.out = out;
    StartSummary(page.summary, checks);
    return Put(page, std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n") +
                         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                         // Nothing may be fetched: no network when the page is opened.
                         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                         "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">\n"
                         "<title>Collection report</title>\n<style>\n" +
                         page_assets::kStyles + "</style>\n</head>\n<body>\n" +
                         "<noscript>The page draws itself with its script.</noscript>\n"
                         "<script type=\"application/json\" id=\"twr-rows\">[\n");
}

bool AddHtmlRow(HtmlPage& page, const Json& record) {
    const bool analysed = Member(record, "error").is_null();
    if (!analysed) ++page.failed;
    const Json& seconds = Member(record, "measuredDuration");
    const Json& bytes = Member(record, "fileSize");
    CountFile(page.summary, analysed, seconds.is_number() ? seconds.get<double>() : 0.0,
              bytes.is_number() ? bytes.get<uint64_t>() : 0, !Member(record, "warnings").empty(),
              Strings(Member(record, "failedChecks")));
    return Put(page, (page.rows++ > 0 ? "," : "") + ScriptSafeJson(PageRow(record)) + "\n");
}

bool EndHtmlPage(HtmlPage& page) {
    const BatchSummary& s = page.summary;
    Json failedChecks = Json::array();
    for (size_t i = 0; i < s.checks.size(); ++i) failedChecks.push_back({{"name", s.checks[i]}, {"files", s.failedCheck[i]}});
    const Json summary = {{"files", s.files},           {"seconds", s.seconds},     {"bytes", s.bytes},
                          {"failed", page.failed},      {"withWarnings", s.withWarnings},
                          {"failedChecks", std::move(failedChecks)}};
    return Put(page, "]</script>\n<script type=\"application/json\" id=\"twr-summary\">" + ScriptSafeJson(summary) +
                         "</script>\n<script>\n" + page_assets::kScript + "</script>\n</body>\n</html>\n");
}

bool HtmlWriter::Begin() {
    return CreatePendingFile(WholeTarget(path_), false, file_) && BeginHtmlPage(page_, file_.stream.get(), checks_);
}

bool HtmlWriter::Item(const audit::InputResult& result) { return AddHtmlRow(page_, audit::RecordJson(result)); }

bool HtmlWriter::End(bool whole) {
    if (!whole) return true;  // the temporary file goes with file_
    return EndHtmlPage(page_) && CommitPendingFile(file_);
}

}  // namespace twr::cli
