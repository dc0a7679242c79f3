#include "csv_output.h"

#include <cctype>
#include <iterator>
#include <new>
#include <string_view>

#include "json_output.h"
#include "quality_json.h"
#include "wav_report.h"

namespace twr::cli {

namespace {

using Json = nlohmann::ordered_json;

// A value as one field: numbers as JSON writes them (the C locale's digits,
// read back to the same value), null as nothing, lists space-separated and
// lists of lists separated by ';'. Text from the file goes through
// SpreadsheetSafe, numbers never need to.
std::string Cell(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return SpreadsheetSafe(v.get<std::string>());
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number()) return v.dump();
    std::string out;
    const bool nested = v.is_array() && !v.empty() && v[0].is_array();
    for (const Json& item : v) {
        if (!out.empty()) out += nested ? ";" : " ";
        out += Cell(item);
    }
    return out;
}

const char* const kFileColumns[] = {"path", "error", "fileSize", "dataSize", "formatCode", "formatName", "channels",
                                    "sampleRate", "bitsPerSample", "duration", "frames"};
const char* const kQualityColumns[] = {"floatData", "validBits", "identicalChannels", "zeroChannels", "correlation"};
const char* const kReportColumns[] = {"peak", "rms", "meanAbs", "min", "max"};
const char* const kBextColumns[] = {"description", "originator", "originatorReference", "originationDate",
                                    "originationTime", "timeReference"};
// The digests of --checksum, in the order of their columns.
const DigestKind kDigestKinds[] = {DigestKind::Md5, DigestKind::Sha1, DigestKind::Sha256, DigestKind::Xxh128};

std::string Capitalised(const char* name) {
    std::string s = name;
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

void AddRow(std::string& out, const std::vector<std::string>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += ',';
        out += CsvField(cells[i]);
    }
    out += '\n';
}

// Whether text is a decimal number as JSON writes one, which a spreadsheet
// reads as a number however it begins.
bool IsDecimalNumber(const std::string& text) {
    size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    auto digits = [&] {
        const size_t from = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        return i > from;
    };
    if (!digits()) return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == text.size();
}

// A file's cells, with whether each goes on its first row only.
struct FileCells {
    std::vector<std::string> cells;
    std::vector<bool> firstOnly;
    void Add(std::string cell, bool onFirstRowOnly = false) {
        cells.push_back(std::move(cell));
        firstOnly.push_back(onFirstRowOnly);
    }
};

// The record's cells before its channels'. A file's duration and frames are
// those of the samples it holds (a stream's placeholder size counts nothing
// that is not there).
FileCells CellsOfFile(const audit::InputResult& r, const CsvForm& form) {
    FileCells f;
    f.cells.reserve(CsvColumns(form).size());
    f.firstOnly.reserve(CsvColumns(form).size());
    if (!r.measured) {
        f.Add(SpreadsheetSafe(r.path));
        f.Add(SpreadsheetSafe(r.message));
        return f;
    }
    const WaveScan& scan = r.analysis.scan;
    const WaveFormat& format = scan.format;
    char formatName[64];
    FormatCodeName(format.formatCode, formatName);
    f.Add(SpreadsheetSafe(r.path));
    f.Add({});  // no error
    f.Add(Cell(Json(scan.fileSize)));
    f.Add(Cell(Json(scan.dataSize)));
    f.Add(Cell(Json(format.formatCode)));
    f.Add(SpreadsheetSafe(formatName));
    f.Add(Cell(Json(format.channels)));
    f.Add(Cell(Json(format.sampleRate)));
    f.Add(Cell(Json(format.bitsPerSample)));
    f.Add(Cell(Json(MeasuredDuration(scan))));
    f.Add(Cell(Json(MeasuredFrames(scan))));
    std::string warnings;
    for (const AnalysisWarning& w : r.warnings) warnings += (warnings.empty() ? "" : " ") + SpreadsheetSafe(w.code);
    f.Add(std::move(warnings), true);
    std::string failed;
    for (const FailedCheck& c : r.failedChecks) failed += (failed.empty() ? "" : " ") + SpreadsheetSafe(c.name);
    f.Add(r.checked ? std::move(failed) : std::string());
    const FileQuality& q = r.quality.quality;
    f.Add(Cell(Json(q.floatData)));
    f.Add(Cell(Json(q.validBits)));
    f.Add(Cell(IdenticalChannelsJson(q)), true);
    f.Add(Cell(ZeroChannelsJson(q)), true);
    f.Add(Cell(CorrelationJson(q)));
    const HeaderMetadata& header = r.quality.header;
    if (header.extensible) {
        f.Add(Cell(Json(header.subFormat)));
        f.Add(Cell(Json(header.channelMask)));
        f.Add(Cell(Json(header.speakers)), true);
    } else {
        f.Add({}), f.Add({}), f.Add({}, true);
    }
    std::string info;
    for (const InfoTag& tag : header.info) info += (info.empty() ? "" : "; ") + tag.id + "=" + tag.value;
    f.Add(SpreadsheetSafe(std::move(info)), true);
    const BroadcastFields& b = header.bext;
    for (const std::string* text :
         {&b.description, &b.originator, &b.originatorReference, &b.originationDate, &b.originationTime})
        f.Add(header.haveBext ? SpreadsheetSafe(*text) : std::string());
    f.Add(header.haveBext ? Cell(TimeReferenceJson(b)) : std::string());
    if (form.loudness) {
        const LoudnessFigures* figures = r.withLoudness ? LoudnessFiguresOf(r.loudness) : nullptr;
        for (const LoudnessFigure& m : LoudnessMembers()) f.Add(figures ? Cell(m.value(*figures)) : std::string(), true);
    }
    if (form.checksums) {
        const auto digest = [&](DigestKind kind, bool audio) {
            if (r.checksums)
                for (const MeasuredChecksums::Digest& d : r.checksums->digests)
                    if (d.kind == kind) return Cell(DigestJson(audio ? d.audio : d.file));
            return std::string();
        };
        for (const bool audio : {false, true})
            for (const DigestKind kind : kDigestKinds) f.Add(digest(kind, audio));
        f.Add(r.checksums ? SpreadsheetSafe(Md5StateName(r.checksums->md5)) : std::string());
    }
    return f;
}

}  // namespace

std::string CsvField(const std::string& text) {
    const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string SpreadsheetSafe(std::string text) {
    if (text.empty()) return text;
    const char c = text.front();
    const bool formula =
        c == '=' || c == '+' || c == '@' || c == '\t' || c == '\r' || (c == '-' && !IsDecimalNumber(text));
    if (formula) text.insert(text.begin(), '\'');
    return text;
}

namespace {

std::vector<std::string> Columns(const CsvForm& form) {
    std::vector<std::string> c(std::begin(kFileColumns), std::end(kFileColumns));
    c.insert(c.end(), {"warnings", "failedChecks"});
    c.insert(c.end(), std::begin(kQualityColumns), std::end(kQualityColumns));
    c.insert(c.end(), {"subFormat", "channelMask", "speakers", "info"});
    for (const char* b : kBextColumns) c.push_back("bext" + Capitalised(b));
    if (form.loudness)
        for (const LoudnessFigure& m : LoudnessMembers()) c.push_back("loudness" + Capitalised(m.name));
    if (form.checksums) {
        for (const char* set : {"file", "audio"})
            for (const DigestKind kind : kDigestKinds) c.push_back(set + Capitalised(DigestName(kind)));
        c.push_back("md5Chunk");
    }
    for (const ChannelQualityMember& m : ChannelQualityMembers()) c.push_back(m.name);
    for (const char* r : kReportColumns) c.push_back("report" + Capitalised(r));
    // The channel's loudness but its number, which the channel column gives;
    // "position" and "weight" named for the loudness.
    if (form.loudness)
        for (const LoudnessChannelFigure& m : LoudnessChannelFigures().subspan(1))
            c.push_back(m.name == std::string_view("position") || m.name == std::string_view("weight")
                            ? "loudness" + Capitalised(m.name)
                            : std::string(m.name));
    return c;
}

}  // namespace

const std::vector<std::string>& CsvColumns(const CsvForm& form) {
    static const std::vector<std::string> forms[4] = {
        Columns({}), Columns({.loudness = true}), Columns({.checksums = true}),
        Columns({.loudness = true, .checksums = true})};
    return forms[(form.loudness ? 1 : 0) + (form.checksums ? 2 : 0)];
}

std::string CsvHeader(const CsvForm& form) {
    std::string out;
    AddRow(out, CsvColumns(form));
    return out;
}

bool WriteCsvRows(const audit::InputResult& r, const CsvForm& form,
                  const std::function<bool(const std::string&)>& row) try {
    const size_t width = CsvColumns(form).size();
    FileCells f = CellsOfFile(r, form);
    const FileQuality& q = r.quality.quality;
    std::string line;
    if (!r.measured || q.channels.empty()) {
        f.cells.resize(width);
        AddRow(line, f.cells);
        return row(line);
    }
    // The report's figures are absent where only the report refused the samples.
    const std::vector<ChannelStats>* report = r.reportRefused ? nullptr : &r.analysis.stats;
    const LoudnessFigures* loudness = form.loudness && r.withLoudness ? LoudnessFiguresOf(r.loudness) : nullptr;
    const auto loudnessChannels = LoudnessChannelFigures().subspan(1);
    std::vector<std::string> cells;
    cells.reserve(width);
    for (size_t c = 0; c < q.channels.size(); ++c) {
        cells.clear();
        for (size_t i = 0; i < f.cells.size(); ++i) cells.push_back(c > 0 && f.firstOnly[i] ? std::string() : f.cells[i]);
        for (const ChannelQualityMember& m : ChannelQualityMembers()) cells.push_back(Cell(m.value(q, c)));
        if (report && c < report->size()) {
            const ChannelStats& s = (*report)[c];
            for (const Json& v : {Json(s.peak), Json(s.rms), Json(s.meanAbs), Json(s.minSample), Json(s.maxSample)})
                cells.push_back(Cell(v));
        } else {
            cells.resize(cells.size() + std::size(kReportColumns));
        }
        if (form.loudness)
            for (const LoudnessChannelFigure& m : loudnessChannels)
                cells.push_back(loudness && c < loudness->layout.size() ? Cell(m.value(*loudness, c)) : std::string());
        line.clear();
        AddRow(line, cells);
        if (!row(line)) return false;
    }
    return true;
} catch (const std::bad_alloc&) {
    // The rows are written in the batch's turn to write, which an exception
    // must not leave: the output is then one that could not be written whole.
    return false;
}

std::string CsvRows(const audit::InputResult& record, const CsvForm& form) {
    std::string out;
    WriteCsvRows(record, form, [&](const std::string& row) {
        out += row;
        return true;
    });
    return out;
}

}  // namespace twr::cli
