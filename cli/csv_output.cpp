#include "csv_output.h"

#include <cctype>
#include <new>
#include <string_view>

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

const Json& Member(const Json& object, const char* name) {
    static const Json kNull;
    if (!object.is_object()) return kNull;
    auto it = object.find(name);
    return it == object.end() ? kNull : *it;
}

const Json& Item(const Json& array, size_t i) {
    static const Json kNull;
    return array.is_array() && i < array.size() ? array[i] : kNull;
}

const char* const kFileColumns[] = {"path", "error", "fileSize", "dataSize", "formatCode", "formatName", "channels",
                                    "sampleRate", "bitsPerSample", "duration", "frames"};
const char* const kQualityColumns[] = {"floatData", "validBits", "identicalChannels", "zeroChannels", "correlation"};
const char* const kChannelColumns[] = {
    "channel", "samples", "min", "max", "peak", "peakDbfs", "rms", "rmsDbfs", "dcOffset", "crestFactor",
    "crestFactorDb", "clipped", "clippedRuns", "longestClippedRun", "bitsUsed", "zeroLowBits", "zeroCrossings",
    "leadingSilence", "trailingSilence", "nan", "infinite", "subnormal", "allZero", "identicalTo"};
const char* const kReportColumns[] = {"peak", "rms", "meanAbs", "min", "max"};
const char* const kBextColumns[] = {"description", "originator", "originatorReference", "originationDate",
                                    "originationTime", "timeReference"};
// The members of "loudness", then of each of its channels, named as there.
const char* const kLoudnessColumns[] = {"integratedLufs",   "rangeLu",      "momentaryMaxLufs",
                                        "shortTermMaxLufs", "truePeakDbtp", "oversampling"};
// The digests of --checksum, as "fileChecksums" and "audioChecksums" name them.
const char* const kChecksumNames[] = {"md5", "sha1", "sha256", "xxh128"};
const char* const kLoudnessChannelColumns[] = {"position", "weight", "samplePeakDbfs", "truePeakDbtp"};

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

FileCells CellsOfFile(const Json& file, const CsvForm& form) {
    FileCells f;
    // The duration and frames of the samples the file holds (a stream's
    // placeholder size counts nothing that is not there).
    for (const char* name : kFileColumns) {
        const std::string_view column = name;
        f.Add(Cell(Member(file, column == "duration" ? "measuredDuration" : column == "frames" ? "measuredFrames" : name)));
    }
    std::string warnings;
    for (const Json& w : Member(file, "warnings")) warnings += (warnings.empty() ? "" : " ") + Cell(Member(w, "code"));
    f.Add(std::move(warnings), true);
    f.Add(Cell(Member(file, "failedChecks")));
    const Json& qc = Member(file, "qc");
    for (const char* name : kQualityColumns) {
        const std::string n = name;
        f.Add(Cell(Member(qc, name)), n == "identicalChannels" || n == "zeroChannels");
    }
    const Json& header = Member(qc, "header");
    const Json& extensible = Member(header, "extensible");
    f.Add(Cell(Member(extensible, "subFormat")));
    f.Add(Cell(Member(extensible, "channelMask")));
    f.Add(Cell(Member(extensible, "speakers")), true);
    std::string info;
    for (const Json& tag : Member(header, "info")) {
        const Json& id = Member(tag, "id");
        const Json& value = Member(tag, "value");
        info += (info.empty() ? "" : "; ") + (id.is_string() ? id.get<std::string>() : std::string()) + "=" +
                (value.is_string() ? value.get<std::string>() : std::string());
    }
    f.Add(SpreadsheetSafe(std::move(info)), true);
    const Json& bext = Member(header, "bext");
    for (const char* name : kBextColumns) f.Add(Cell(Member(bext, name)));
    if (form.loudness) {
        const Json& loudness = Member(file, "loudness");
        for (const char* name : kLoudnessColumns) f.Add(Cell(Member(loudness, name)), true);
    }
    if (form.checksums) {
        for (const char* set : {"fileChecksums", "audioChecksums"})
            for (const char* name : kChecksumNames) f.Add(Cell(Member(Member(file, set), name)));
        f.Add(Cell(Member(Member(file, "md5Chunk"), "state")));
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
        for (const char* l : kLoudnessColumns) c.push_back("loudness" + Capitalised(l));
    if (form.checksums) {
        for (const char* set : {"file", "audio"})
            for (const char* name : kChecksumNames) c.push_back(set + Capitalised(name));
        c.push_back("md5Chunk");
    }
    c.insert(c.end(), std::begin(kChannelColumns), std::end(kChannelColumns));
    for (const char* r : kReportColumns) c.push_back("report" + Capitalised(r));
    if (form.loudness)
        c.insert(c.end(), {"loudnessPosition", "loudnessWeight", "samplePeakDbfs", "truePeakDbtp"});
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

bool WriteCsvRows(const Json& file, const CsvForm& form, const std::function<bool(const std::string&)>& row) try {
    const size_t width = CsvColumns(form).size();
    FileCells f = CellsOfFile(file, form);
    const Json& qc = Member(file, "qc");
    const Json& channels = Member(qc, "channels");
    std::string line;
    std::vector<std::string> cells;
    if (!channels.is_array() || channels.empty()) {
        f.cells.resize(width);
        AddRow(line, f.cells);
        return row(line);
    }
    const Json& report = Member(file, "channelStats");
    const Json& loudnessChannels = Member(Member(file, "loudness"), "channels");
    for (size_t c = 0; c < channels.size(); ++c) {
        cells.clear();
        for (size_t i = 0; i < f.cells.size(); ++i) cells.push_back(c > 0 && f.firstOnly[i] ? std::string() : f.cells[i]);
        for (const char* name : kChannelColumns) cells.push_back(Cell(Member(channels[c], name)));
        for (const char* name : kReportColumns) cells.push_back(Cell(Member(Item(report, c), name)));
        if (form.loudness)
            for (const char* name : kLoudnessChannelColumns) cells.push_back(Cell(Member(Item(loudnessChannels, c), name)));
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

std::string CsvRows(const Json& file, const CsvForm& form) {
    std::string out;
    WriteCsvRows(file, form, [&](const std::string& row) {
        out += row;
        return true;
    });
    return out;
}

std::string CsvDocument(const Json& document, const CsvForm& form) {
    std::string out = CsvHeader(form);
    for (const Json& file : document) out += CsvRows(file, form);
    return out;
}

}  // namespace twr::cli
