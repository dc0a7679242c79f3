// libFuzzer target: the whole analysis on the fuzzer's bytes (scan, format
// extension, statistics, report, warnings and failure lines), read from a
// memory file and reported into /dev/null; then the analysis of the JSON
// form, with its quality figures and the header's metadata (every chunk it reads).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "file_handle.h"
#include "quality_run.h"
#include "wav_analysis.h"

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

// One memory file for every run, rewritten each time: creating one per run
// costs more than a small analysis.
int InputFile() {
    static const int fd = memfd_create("fuzz-in", 0);
    if (fd < 0) __builtin_trap();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    CapChannels(bytes);
    const int in = InputFile();
    if (ftruncate(in, 0) != 0) __builtin_trap();
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = pwrite(in, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) __builtin_trap();
        done += static_cast<size_t>(n);
    }
    static const std::string inPath = "/proc/self/fd/" + std::to_string(in);
    twr::RunOutcome outcome = twr::AnalyseAndReport(inPath.c_str(), "/dev/null");
    // Every run ends in exactly one line; a written report may bring warnings.
    if (outcome.line.empty() || outcome.line.back() != '\n') __builtin_trap();
    for (const auto& warning : outcome.warnings)
        if (!outcome.written || warning.message.empty()) __builtin_trap();
    twr::WaveAnalysis analysis;
    twr::QualityRun quality;
    const twr::AnalysisStatus status = twr::AnalyseWithQuality(inPath.c_str(), analysis, {}, nullptr, quality);
    // The figures exist exactly when the report's did (or the samples are 64-bit floats).
    if ((status == twr::AnalysisStatus::Ok) != (quality.measured && status != twr::AnalysisStatus::BitDepthUnsupported))
        __builtin_trap();
    if (quality.measured && quality.quality.channels.size() != analysis.scan.format.channels) __builtin_trap();
    // What the header keeps stays within its caps (a text's bytes at most triple, as U+FFFD).
    const twr::HeaderMetadata& h = quality.header;
    if (h.chunks.size() > twr::kMaxListedChunks || h.cuePoints.size() > twr::kMaxCuePoints ||
        h.labels.size() > twr::kMaxCuePoints || h.ixml.text.size() > 3 * twr::kMaxXmlText)
        __builtin_trap();
    return 0;
}
