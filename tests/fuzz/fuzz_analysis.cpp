// libFuzzer target: the whole analysis on the fuzzer's bytes (scan, format
// extension, statistics, report, warnings and failure lines), read from a
// memory file and reported into /dev/null; then the analysis of the JSON
// form, with its quality figures and the header's metadata (every chunk it
// reads), and (in builds with the tool) that file's object as CSV rows; then
// the same bytes read once as a stream, forward, whose figures must be the
// file's wherever the stream reads them; then the same bytes as a list of
// paths, newline- and NUL-separated.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis_warnings.h"
#include "file_handle.h"
#include "path_list.h"
#include "quality_run.h"
#include "stream_source.h"
#include "wav_analysis.h"

#if defined(TWR_FUZZ_FORMS)
#include "csv_output.h"
#endif

namespace {

// Declared channel counts above this are cut to it before the analysis, so
// that one input cannot have every run write a report of up to 16 MB (65535
// channels) and allocate records for them all. Counts from 9 on take the
// same per-sample pass, so every path stays reached.
constexpr uint16_t kMaxChannels = 256;

// Cuts the channel count of the format chunk that counts (the last one), as
// the scan finds it.
void CapChannels(std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return;
    twr::FileHandle stream(fmemopen(bytes.data(), bytes.size(), "rb"));
    twr::WaveScan scan;
    if (!stream || twr::ScanWaveFile(stream.get(), scan) != twr::AnalysisStatus::Ok || !scan.haveFormat ||
        scan.format.channels <= kMaxChannels)
        return;
    // The count was read, so its two bytes lie in the file.
    bytes[scan.formatOffset + 2] = kMaxChannels & 0xFF;
    bytes[scan.formatOffset + 3] = kMaxChannels >> 8;
}

// A memory file for every run, rewritten each time: creating one per run
// costs more than a small analysis.
int MemoryFile(const char* name) {
    const int fd = memfd_create(name, 0);
    if (fd < 0) __builtin_trap();
    return fd;
}

void Rewrite(int fd, const std::vector<unsigned char>& bytes) {
    if (ftruncate(fd, 0) != 0) __builtin_trap();
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) __builtin_trap();
        done += static_cast<size_t>(n);
    }
}

// The bytes as a list: every name it gives is whole, within the cap and free
// of its separator, and the reading ends.
void ReadAsList(const std::vector<unsigned char>& bytes) {
    static const int fd = MemoryFile("fuzz-list");
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    Rewrite(fd, bytes);
    for (const bool nul : {false, true}) {
        twr::cli::PathList list;
        if (twr::cli::OpenPathList(path, nul, list) != twr::cli::ListStatus::Path) __builtin_trap();
        std::string name;
        size_t names = 0;
        twr::cli::ListStatus status;
        while ((status = twr::cli::NextListedPath(list, name)) == twr::cli::ListStatus::Path) {
            if (name.empty() || name.size() > twr::cli::kMaxListedPathBytes) __builtin_trap();
            if (name.find(nul ? '\0' : '\n') != std::string::npos) __builtin_trap();
            if (!nul && name.find('\0') != std::string::npos) __builtin_trap();
            if (++names > bytes.size()) __builtin_trap();
        }
        if (status == twr::cli::ListStatus::CannotOpen || status == twr::cli::ListStatus::ReadError) __builtin_trap();
        if (twr::cli::ListStatusMessage(status, path).empty() != (status == twr::cli::ListStatus::End)) __builtin_trap();
    }
}

#if defined(TWR_FUZZ_FORMS)
// The file's record, then its CSV rows: one row per channel (one for a file
// without figures), each as wide as the header, and no cell that a
// spreadsheet would run.
void WriteAsCsv(const std::string& path, twr::AnalysisStatus status, const twr::WaveAnalysis& analysis,
                const twr::QualityRun& quality) {
    twr::audit::InputResult record;
    record.path = path;
    record.status = status;
    record.measured = status == twr::AnalysisStatus::Ok;
    record.analysis = analysis;
    if (record.measured) {
        record.warnings = twr::AnalysisWarnings(analysis.scan, analysis.sampleBytesGone);
        if (quality.measured) record.quality = quality;
    } else {
        record.message = twr::StatusMessage(status, twr::SubjectOf(path.c_str(), nullptr, analysis));
    }
    for (const bool loudness : {false, true}) {
        const twr::cli::CsvForm form{.loudness = loudness};
        const size_t width = twr::cli::CsvColumns(form).size();
        size_t rows = 0;
        twr::cli::WriteCsvRows(record, form, [&](const std::string& row) {
            ++rows;
            if (row.empty() || row.back() != '\n') __builtin_trap();
            // Splits the row as RFC 4180 reads it, checking each cell's start.
            size_t cells = 0;
            std::string cell;
            bool quoted = false;
            auto endCell = [&] {
                ++cells;
                const char c = cell.empty() ? 'x' : cell[0];
                if (c == '=' || c == '+' || c == '@' || c == '\t' || c == '\r') __builtin_trap();
                if (c == '-' && (cell.size() < 2 || cell[1] < '0' || cell[1] > '9')) __builtin_trap();
                cell.clear();
            };
            for (size_t i = 0; i + 1 < row.size(); ++i) {
                const char c = row[i];
                if (quoted) {
                    if (c == '"' && row[i + 1] == '"') cell += '"', ++i;
                    else if (c == '"') quoted = false;
                    else cell += c;
                } else if (c == '"' && cell.empty()) {
                    quoted = true;
                } else if (c == ',') {
                    endCell();
                } else if (c == '\n' || c == '\r' || c == '"') {
                    __builtin_trap();  // a line end or quote outside quotes
                } else {
                    cell += c;
                }
            }
            if (quoted) __builtin_trap();
            endCell();
            if (cells != width) __builtin_trap();
            return true;
        });
        const size_t channels = record.quality.quality.channels.size();
        if (rows != (channels ? channels : 1)) __builtin_trap();
    }
}
#endif

// The bytes as a pipe gives them, in pieces of a size the input chooses: the
// analysis of the stream is the file's, figure for figure, but where the
// stream refuses what it cannot go back for.
void ReadAsStream(const std::vector<unsigned char>& bytes, twr::AnalysisStatus fileStatus,
                  const twr::WaveAnalysis& file, const twr::QualityRun& fileQuality) {
    twr::MemoryStream memory{bytes.data(), bytes.size()};
    memory.mostPerPull = bytes.empty() ? 1 : 1 + bytes.back() % 97;
    twr::ForwardSource stream(twr::MemoryStreamPull(memory));
    twr::WaveAnalysis analysis;
    twr::QualityRun quality;
    const twr::AnalysisStatus status = twr::AnalyseStreamWithQuality(stream, analysis, {}, nullptr, quality);
    if (status == twr::AnalysisStatus::FormatAfterSamples || status == twr::AnalysisStatus::StreamReadBack) return;
    if (status != fileStatus || quality.measured != fileQuality.measured) __builtin_trap();
    const bool walked = status != twr::AnalysisStatus::HeaderUnreadable && status != twr::AnalysisStatus::FormUnreadable &&
                        status != twr::AnalysisStatus::NotWave && !(status == twr::AnalysisStatus::NotRiff &&
                                                                    analysis.scan.container == twr::Container::Riff);
    if (walked && (analysis.scan.fileSize != bytes.size() || analysis.scan.dataSize != file.scan.dataSize ||
                   analysis.sampleBytesGone != file.sampleBytesGone || analysis.scan.chunkCount != file.scan.chunkCount))
        __builtin_trap();
    if (analysis.stats.size() != file.stats.size() ||
        (!analysis.stats.empty() &&
         std::memcmp(analysis.stats.data(), file.stats.data(), analysis.stats.size() * sizeof(twr::ChannelStats)) != 0))
        __builtin_trap();
    const auto &a = quality.quality.channels, &b = fileQuality.quality.channels;
    if (a.size() != b.size()) __builtin_trap();
    for (size_t c = 0; c < a.size(); ++c)
        if (a[c].samples != b[c].samples || a[c].clipped != b[c].clipped || a[c].zeroCrossings != b[c].zeroCrossings ||
            std::memcmp(&a[c].rms, &b[c].rms, sizeof a[c].rms) != 0)
            __builtin_trap();
    if (quality.header.md5 != fileQuality.header.md5 || quality.header.info.size() != fileQuality.header.info.size() ||
        quality.header.bext.codingHistory != fileQuality.header.bext.codingHistory)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    CapChannels(bytes);
    static const int in = MemoryFile("fuzz-in");
    Rewrite(in, bytes);
    static const std::string inPath = "/proc/self/fd/" + std::to_string(in);
    twr::RunOutcome outcome = twr::AnalyseAndReport(inPath.c_str(), "/dev/null");
    // Every run ends in exactly one line; a written report may bring warnings.
    if (outcome.line.empty() || outcome.line.back() != '\n') __builtin_trap();
    for (const auto& warning : outcome.warnings)
        if (!outcome.written || warning.message.empty()) __builtin_trap();
    twr::WaveAnalysis analysis;
    twr::QualityRun quality;
    const twr::AnalysisStatus status = twr::AnalyseWithQuality(inPath.c_str(), analysis, {}, nullptr, quality);
    // The figures exist exactly when the report's did, but for files the
    // report refuses and the other forms read (more than 32 bits, RIFX,
    // RF64, BW64), which may have them without it.
    const bool refusedButRead =
        status == twr::AnalysisStatus::BitDepthUnsupported || twr::ReadByOtherForms(status, analysis.scan);
    if ((status == twr::AnalysisStatus::Ok) != (quality.measured && !refusedButRead))
        __builtin_trap();
    if (quality.measured && quality.quality.channels.size() != analysis.scan.format.channels) __builtin_trap();
    // What the header keeps stays within its caps (a text's bytes at most triple, as U+FFFD).
    const twr::HeaderMetadata& h = quality.header;
    if (h.chunks.size() > twr::kMaxListedChunks || h.cuePoints.size() > twr::kMaxCuePoints ||
        h.labels.size() > twr::kMaxCuePoints || h.ixml.text.size() > 3 * twr::kMaxXmlText)
        __builtin_trap();
#if defined(TWR_FUZZ_FORMS)
    // Rows of more channels take the same paths, at a cost that would crowd
    // out the other inputs.
    if (analysis.scan.format.channels <= 64) WriteAsCsv(inPath, status, analysis, quality);
#endif
    ReadAsStream(bytes, status, analysis, quality);
    ReadAsList(std::vector<unsigned char>(data, data + size));
    return 0;
}
