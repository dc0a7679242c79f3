#include "csv_output.h"

#include <vector>

namespace twr::cli {

namespace {

using Json = nlohmann::ordered_json;

// A value as one field: numbers as JSON writes them (the C locale's digits,
// read back to the same value), null as nothing, lists space-separated and
// lists of lists separated by ';'.
std::string Cell(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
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

std::string Capitalised(const char* name) {
    std::string s = name;
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

std::vector<std::string> Columns() {
    std::vector<std::string> c(std::begin(kFileColumns), std::end(kFileColumns));
    c.insert(c.end(), {"warnings", "failedChecks"});
    c.insert(c.end(), std::begin(kQualityColumns), std::end(kQualityColumns));
    c.insert(c.end(), {"subFormat", "channelMask", "speakers", "info"});
    for (const char* b : kBextColumns) c.push_back("bext" + Capitalised(b));
    c.insert(c.end(), std::begin(kChannelColumns), std::end(kChannelColumns));
    for (const char* r : kReportColumns) c.push_back("report" + Capitalised(r));
    return c;
}

void AddRow(std::string& out, const std::vector<std::string>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += ',';
        out += CsvField(cells[i]);
    }
    out += '\n';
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

const std::vector<std::string>& CsvColumns() {
    static const std::vector<std::string> columns = Columns();
    return columns;
}

std::string CsvHeader() {
    std::string out;
    AddRow(out, CsvColumns());
    return out;
}

std::string CsvRows(const Json& file) {
    std::string out;
    {
        std::vector<std::string> fileCells;
        for (const char* name : kFileColumns) fileCells.push_back(Cell(Member(file, std::string_view(name) == "duration" ? "measuredDuration" : name)));
        std::string warnings;
        for (const Json& w : Member(file, "warnings")) warnings += (warnings.empty() ? "" : " ") + Cell(Member(w, "code"));
        fileCells.push_back(warnings);
        fileCells.push_back(Cell(Member(file, "failedChecks")));
        const Json& qc = Member(file, "qc");
        for (const char* name : kQualityColumns) fileCells.push_back(Cell(Member(qc, name)));
        const Json& header = Member(qc, "header");
        const Json& extensible = Member(header, "extensible");
        fileCells.push_back(Cell(Member(extensible, "subFormat")));
        fileCells.push_back(Cell(Member(extensible, "channelMask")));
        fileCells.push_back(Cell(Member(extensible, "speakers")));
        std::string info;
        for (const Json& tag : Member(header, "info"))
            info += (info.empty() ? "" : "; ") + Cell(Member(tag, "id")) + "=" + Cell(Member(tag, "value"));
        fileCells.push_back(info);
        const Json& bext = Member(header, "bext");
        for (const char* name : kBextColumns) fileCells.push_back(Cell(Member(bext, name)));

        const Json& channels = Member(qc, "channels");
        const Json& report = Member(file, "channelStats");
        if (!channels.is_array() || channels.empty()) {
            fileCells.resize(CsvColumns().size());
            AddRow(out, fileCells);
            return out;
        }
        for (size_t c = 0; c < channels.size(); ++c) {
            std::vector<std::string> cells = fileCells;
            for (const char* name : kChannelColumns) cells.push_back(Cell(Member(channels[c], name)));
            const Json& stats = report.is_array() && c < report.size() ? report[c] : Json();
            for (const char* name : kReportColumns) cells.push_back(Cell(Member(stats, name)));
            AddRow(out, cells);
        }
    }
    return out;
}

std::string CsvDocument(const Json& document) {
    std::string out = CsvHeader();
    for (const Json& file : document) out += CsvRows(file);
    return out;
}

}  // namespace twr::cli
