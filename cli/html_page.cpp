#include "html_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "page_assets.h"
#include "wav_report.h"

namespace twr::cli {

namespace {

using Json = nlohmann::ordered_json;

// A figure kept to `places` decimals (the page shows no more); NaN (null in
// the row) when it cannot be formed.
double Rounded(double value, int places) {
    if (!std::isfinite(value)) return NAN;
    const double scale = std::pow(10.0, places);
    return std::round(value * scale) / scale;
}

double Rounded(const std::optional<double>& value, int places) { return value ? Rounded(*value, places) : NAN; }

// The largest (or least) of a figure over the channels, passing over those
// that have none.
template <class Figure>
double OverChannels(const FileQuality& quality, Figure figure, bool largest, int places) {
    double best = NAN;
    for (const ChannelQuality& channel : quality.channels) {
        const double v = figure(channel);
        if (std::isfinite(v) && (std::isnan(best) || (largest ? v > best : v < best))) best = v;
    }
    return Rounded(best, places);
}

// A row's members are written out here rather than built as a JSON object
// and dumped (a row is a dozen members, and the page has one a file), in
// the very bytes the JSON library and ScriptSafeJson would give: numbers in
// the library's own formatting, texts of plain printable ASCII as they are,
// and every other text through the library and ScriptSafeJson.
void PutText(std::string& out, std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    });
    if (!plain) {
        out += ScriptSafeJson(Json(std::string(text)));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

void PutNumber(std::string& out, uint64_t value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// null when not finite, as the library writes it.
void PutNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char digits[64];
    out.append(digits, nlohmann::detail::to_chars(digits, digits + sizeof digits, value));
}

// `"key":`, after a comma unless it opens its object.
void PutKey(std::string& out, const char* key) {
    if (out.back() != '{') out += ',';
    out += '"';
    out += key;
    out += "\":";
}

std::string FormatText(const audit::InputResult& r) {
    const WaveFormat& f = r.analysis.scan.format;
    std::string kind;
    if (r.quality.quality.floatData) {
        kind = "float";
    } else if (f.formatCode == 1 || f.formatCode == 0xFFFE) {
        kind = "PCM";
    } else {
        char name[64];
        FormatCodeName(f.formatCode, name);
        kind = name;
    }
    return std::to_string(f.bitsPerSample) + "-bit " + kind + ", " + std::to_string(f.sampleRate) + " Hz";
}

// Each byte's two hex digits.
constexpr auto kHexPairs = [] {
    std::array<std::array<char, 2>, 256> pairs{};
    constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned v = 0; v < 256; ++v) pairs[v] = {kDigits[v >> 4], kDigits[v & 15]};
    return pairs;
}();

// A byte's two hex digits, written in place.
void PutByte(char* at, unsigned v) { std::memcpy(at, kHexPairs[v & 255].data(), 2); }

// A channel's levels (three a column) in hex, appended to out in one growth
// of it.
void PutQuantisedChannel(std::string& out, const ChannelEnvelope& channel) {
    const size_t from = out.size();
    out.resize(from + 2 * channel.levels.size());
    char* at = out.data() + from;
    for (uint8_t level : channel.levels) PutByte(at, level), at += 2;
}

// The envelope's member of a row: its levels are hex digits, which need no
// escape, and are most of the page.
void PutEnvelope(std::string& out, const Envelope& envelope, bool withShortTerm) {
    out += "{\"q\":[";
    for (size_t c = 0; c < envelope.channels.size(); ++c) {
        if (c > 0) out += ',';
        out += '"';
        PutQuantisedChannel(out, envelope.channels[c]);
        out += '"';
    }
    out += "],\"n\":";
    PutNumber(out, envelope.frames);
    out += ",\"r\":[";
    for (size_t c = 0; c < envelope.channels.size(); ++c) {
        if (c > 0) out += ',';
        out += '[';
        const std::vector<ClippedRun>& runs = envelope.channels[c].clippedRuns;
        for (size_t i = 0; i < runs.size(); ++i) {
            out += i > 0 ? ",[" : "[";
            PutNumber(out, runs[i].start);
            out += ',';
            PutNumber(out, runs[i].length);
            out += ']';
        }
        out += ']';
    }
    out += "],\"m\":[";
    for (size_t c = 0; c < envelope.channels.size(); ++c) {
        if (c > 0) out += ',';
        PutNumber(out, envelope.channels[c].moreClippedRuns);
    }
    out += ']';
    if (withShortTerm) {
        out += ",\"sl\":[";
        for (size_t i = 0; i < envelope.shortTermLufs.size(); ++i) {
            if (i > 0) out += ',';
            PutNumber(out, Rounded(envelope.shortTermLufs[i], 1));
        }
        out += ']';
    }
    out += '}';
}

std::string InfoTitle(const HeaderMetadata& header) {
    for (const InfoTag& tag : header.info)
        if (tag.id == "INAM") return tag.value;
    return {};
}

// The page's writes go out a megabyte at a time: a row is some kilobytes.
constexpr size_t kPageBuffer = size_t{1} << 20;
// Its rows go to the output's thread a few hundred kilobytes at a time, and
// at most some megabytes of them wait for it.
constexpr size_t kPageHandOver = size_t{256} << 10;
constexpr size_t kPageQueue = size_t{16} << 20;

#if defined(__linux__)
// The file's room is taken some megabytes ahead of its writes: its blocks are
// found a few at a time, not one page at a time while it is written, nor all
// at once when it is renamed over the earlier page (where the file system
// would find those of the pages still waiting before the rename returns).
constexpr uint64_t kPageReserve = uint64_t{8} << 20;

void ReserveRoom(PageOutput& o, uint64_t end) {
    if (!o.reserving || end <= o.reserved) return;
    const uint64_t size = std::max(kPageReserve, end - o.reserved);
    if (o.reserved + size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        o.reserving = false;  // past what the system's offsets hold
        return;
    }
    if (fallocate(fileno(o.out), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(o.reserved), static_cast<off_t>(size)) != 0)
        o.reserving = false;  // a file system without it writes as it would anyway
    else o.reserved += size;
}

// Gives back the room taken past the end.
bool ReturnRoom(PageOutput& o) {
    const bool ok = o.reserved <= o.written || ftruncate(fileno(o.out), static_cast<off_t>(o.written)) == 0;
    o.reserved = o.written;
    return ok;
}
#endif

bool WriteOut(PageOutput& o, const std::string& b) {
#if defined(__linux__)
    ReserveRoom(o, o.written + b.size());
#endif
    o.written += b.size();
    return std::fwrite(b.data(), 1, b.size(), o.out) == b.size();
}

// The output's thread: puts the pieces handed to it one after another (a
// row after a comma unless it is the first, and on a line of its own) and
// writes them a megabyte at a time, until told that no more will come.
void WriteHanded(PageOutput& o) {
    std::vector<PagePiece> taken;
    bool ok = true;
    std::unique_lock<std::mutex> lock(o.mutex);
    for (;;) {
        o.change.wait(lock, [&] { return !o.pieces.empty() || o.done; });
        if (o.pieces.empty()) break;
        std::swap(taken, o.pieces);
        const size_t bytes = o.queued;
        lock.unlock();
        for (const PagePiece& piece : taken) {
            if (piece.row && o.rows++ > 0) o.buffer += ',';
            o.buffer += *piece.text;
            if (piece.row) o.buffer += '\n';
            if (o.buffer.size() >= kPageBuffer) {
                ok = ok && WriteOut(o, o.buffer);
                o.buffer.clear();
            }
        }
        taken.clear();
        lock.lock();
        o.queued -= bytes;
        o.ok = ok;
        o.change.notify_all();
    }
    lock.unlock();
    ok = ok && WriteOut(o, o.buffer);
    o.buffer.clear();
    lock.lock();
    o.ok = ok;
}

// Hands the page's pieces to the output's thread, which takes all that wait
// whenever it is free; waits only while many are waiting, so that memory
// stays bounded when the file is slower than the run.
bool Flush(HtmlPage& page) {
    PageOutput& o = *page.output;
    std::unique_lock<std::mutex> lock(o.mutex);
    o.change.wait(lock, [&] { return o.queued < kPageQueue; });
    page.ok = page.ok && o.ok;
    if (o.pieces.empty()) std::swap(o.pieces, page.pieces);
    else std::move(page.pieces.begin(), page.pieces.end(), std::back_inserter(o.pieces));
    page.pieces.clear();
    o.queued += page.pieceBytes;
    page.pieceBytes = 0;
    o.change.notify_all();
    return page.ok;
}

// Writes what is left and ends the output's thread.
bool FinishOutput(HtmlPage& page) {
    PageOutput& o = *page.output;
    Flush(page);
    o.Stop();
    page.ok = page.ok && o.ok;
#if defined(__linux__)
    page.ok = ReturnRoom(o) && page.ok;
#endif
    return page.ok;
}

// The thread that hands the rows on only takes their text's owner: the
// output's thread copies them.
bool Put(HtmlPage& page, std::shared_ptr<const std::string> text, bool row) {
    page.pieceBytes += text->size();
    page.pieces.push_back({std::move(text), row});
    return page.pieceBytes < kPageHandOver ? page.ok : Flush(page);
}

bool Put(HtmlPage& page, std::string text) { return Put(page, std::make_shared<const std::string>(std::move(text)), false); }

}  // namespace

void PageOutput::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        change.notify_all();
    }
    if (thread.joinable()) thread.join();
}

PageOutput::~PageOutput() { Stop(); }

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

std::string PageRowText(const audit::InputResult& r) {
    // Room for the whole row at once: its figures and names, and the
    // envelope's hex digits, runs and short-term points.
    size_t room = 512 + r.path.size() + r.message.size();
    if (r.withEnvelope) {
        for (const ChannelEnvelope& channel : r.envelope.channels)
            room += 8 + 2 * channel.levels.size() + 48 * channel.clippedRuns.size();
        room += 8 * r.envelope.shortTermLufs.size();
    }
    std::string row;
    row.reserve(room);
    row += '{';
    PutKey(row, "p");
    PutText(row, r.path);
    if (!r.measured) {
        PutKey(row, "e");
        PutText(row, r.message);
        return row += '}';
    }
    if (std::string title = InfoTitle(r.quality.header); !title.empty()) PutKey(row, "t"), PutText(row, title);
    const FileQuality& q = r.quality.quality;
    PutKey(row, "f");
    PutText(row, FormatText(r));
    PutKey(row, "ch");
    PutNumber(row, uint64_t{r.analysis.scan.format.channels});
    PutKey(row, "d");
    PutNumber(row, Rounded(r.duration, 3));
    PutKey(row, "b");
    PutNumber(row, r.fileSize);
    PutKey(row, "pk");
    PutNumber(row, OverChannels(q, [](const ChannelQuality& c) { return c.peakDb; }, true, 2));
    PutKey(row, "rm");
    PutNumber(row, OverChannels(q, [](const ChannelQuality& c) { return c.rmsDb; }, true, 2));
    if (const LoudnessFigures* loudness = LoudnessFiguresOf(r.loudness)) {
        PutKey(row, "lu");
        PutNumber(row, Rounded(loudness->integrated, 2));
        PutKey(row, "tp");
        PutNumber(row, Rounded(LargestTruePeakDb(*loudness), 2));
    }
    uint64_t clipped = 0;
    for (const ChannelQuality& c : q.channels) clipped += c.clipped;
    PutKey(row, "cl");
    PutNumber(row, clipped);
    PutKey(row, "hs");
    PutNumber(row, OverChannels(q, [](const ChannelQuality& c) { return c.leadingSilence; }, false, 3));
    PutKey(row, "ts");
    PutNumber(row, OverChannels(q, [](const ChannelQuality& c) { return c.trailingSilence; }, false, 3));
    PutKey(row, "w");
    row += '[';
    for (size_t i = 0; i < r.warnings.size(); ++i) {
        if (i > 0) row += ',';
        PutText(row, r.warnings[i].code);
    }
    PutKey(row += ']', "fc");
    row += '[';
    for (size_t i = 0; i < r.failedChecks.size(); ++i) {
        if (i > 0) row += ',';
        PutText(row, r.failedChecks[i].name);
    }
    row += ']';
    if (r.withEnvelope) {
        PutKey(row, "env");
        PutEnvelope(row, r.envelope, r.withLoudness && LoudnessFiguresOf(r.loudness));
    }
    return row += '}';
}

bool BeginHtmlPage(HtmlPage& page, std::FILE* out, const std::vector<Check>& checks) {
    page = HtmlPage{};
    page.output = std::make_unique<PageOutput>();
    PageOutput& o = *page.output;
    o.out = out;
    // The page buffers its own writes: each goes to the system as it is.
    std::setvbuf(out, nullptr, _IONBF, 0);
#if defined(__linux__)
    // Room is taken ahead in a new regular file only.
    struct stat st {};
    o.reserving = fstat(fileno(out), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
#endif
    o.buffer.reserve(kPageBuffer + kPageBuffer / 4);
    o.thread = std::thread(WriteHanded, std::ref(o));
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

bool AddHtmlRow(HtmlPage& page, const audit::InputResult& r, std::shared_ptr<const std::string> rowText) {
    if (!r.measured) ++page.failed;
    CountFile(page.summary, r);
    ++page.rows;
    return Put(page, std::move(rowText), true);
}

bool EndHtmlPage(HtmlPage& page) {
    const BatchSummary& s = page.summary;
    Json failedChecks = Json::array();
    for (size_t i = 0; i < s.checks.size(); ++i) failedChecks.push_back({{"name", s.checks[i]}, {"files", s.failedCheck[i]}});
    const Json summary = {{"files", s.files},           {"seconds", s.seconds},     {"bytes", s.bytes},
                          {"failed", page.failed},      {"withWarnings", s.withWarnings},
                          {"failedChecks", std::move(failedChecks)}};
    return Put(page, "]</script>\n<script type=\"application/json\" id=\"twr-summary\">" + ScriptSafeJson(summary) +
                         "</script>\n<script>\n" + page_assets::kScript + "</script>\n</body>\n</html>\n") &&
           FinishOutput(page);
}

}  // namespace twr::cli
