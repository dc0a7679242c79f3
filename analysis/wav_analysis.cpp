#include "wav_analysis.h"

#include <cstdarg>
#include <new>

#include "file_handle.h"
#include "file_identity.h"
#include "wav_report.h"
#include "wave_scan.h"

namespace twr {

namespace {

std::string FormatLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(line.data(), line.size() + 1, format, args);
    va_end(args);
    return line;
}

// Refusals of formats whose figures cannot be formed: each would divide by
// zero or need a sample wider than 32 bits.
std::string CheckFormat(const WaveFormat& f) {
    if (f.channels == 0) return "Error: Invalid format (0 channels)\n";
    if (f.blockAlign == 0) return "Error: Invalid format (block align is 0)\n";
    if (f.bitsPerSample > 32)
        return FormatLine("Error: Unsupported bit depth (%u bits)\n", unsigned{f.bitsPerSample});
    return {};
}

}  // namespace

std::string AnalyseWaveFile(const char* inputPath, const char* outputPath, WaveAnalysis& analysis) {
    {
        FileHandle in = OpenFile(inputPath, "rb");
        if (!in || StreamIsDirectory(in.get()))
            return FormatLine("Error: Could not open file '%s'\n", inputPath);
        // Writing the report over the recording would destroy it.
        if (outputPath && PathIsStreamFile(outputPath, in.get()))
            return FormatLine("Error: Output file '%s' is the input file\n", outputPath);
        ScanStatus status = ScanWaveFile(in.get(), analysis.scan);
        if (status != ScanStatus::Ok) return ScanStatusMessage(status);
    }
    const WaveScan& scan = analysis.scan;
    if (!scan.haveFormat) return "Error: No format chunk found\n";
    if (!scan.haveData) return "Error: No data chunk found\n";
    if (std::string refusal = CheckFormat(scan.format); !refusal.empty()) return refusal;

    try {
        analysis.stats.assign(scan.format.channels, ChannelStats{});
    } catch (const std::bad_alloc&) {
        return "Error: Memory allocation failed\n";
    }
    if (!ComputeChannelStats(inputPath, scan.format, scan.dataSize, analysis.stats.data())) {
        analysis.stats.clear();
        return "Error: Failed to calculate channel statistics\n";
    }
    return {};
}

std::string WriteReportFile(const char* outputPath, const char* inputPath,
                            const WaveAnalysis& analysis) {
    FileHandle out = OpenFile(outputPath, "w");
    if (!out) return CannotCreateOutputLine(outputPath);
    bool written = WriteWavReport(out.get(), inputPath, analysis.scan,
                                  DeriveReportFigures(analysis.scan), analysis.stats.data());
    // Buffered writes may fail only at the close, so its result counts too.
    written = std::fclose(out.release()) == 0 && written;
    if (!written) return CannotWriteOutputLine(outputPath);
    return {};
}

std::string CannotCreateOutputLine(const char* outputPath) {
    return FormatLine("Error: Could not create output file '%s'\n", outputPath);
}

std::string CannotWriteOutputLine(const char* outputPath) {
    return FormatLine("Error: Could not write output file '%s'\n", outputPath);
}

std::string CompletionLine(const char* outputPath) {
    return FormatLine("Analysis complete! Report written to: %s\n", outputPath);
}

void WriteConsoleLine(std::FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

RunOutcome AnalyseAndReport(const char* inputPath, const char* outputPath) {
    if (!inputPath) return {false, "Error: No input file given\n"};
    if (!outputPath) return {false, "Error: No output file given\n"};
    // Owns its copy of the output path for the whole run, whatever its length.
    const std::string output = outputPath;
    WaveAnalysis analysis;
    std::string error = AnalyseWaveFile(inputPath, output.c_str(), analysis);
    if (error.empty()) error = WriteReportFile(output.c_str(), inputPath, analysis);
    if (!error.empty()) return {false, error};
    return {true, CompletionLine(output.c_str())};
}

int RunWavAnalysis(const char* inputPath, const char* outputPath, const RunConsole& console) {
    RunOutcome outcome = AnalyseAndReport(inputPath, outputPath);
    WriteConsoleLine(outcome.written ? console.out : console.err, outcome.line);
    return outcome.written ? 1 : 0;
}

int RunWavAnalysis(const char* inputPath, const char* outputPath) {
    return RunWavAnalysis(inputPath, outputPath, RunConsole{stdout, stderr});
}

}  // namespace twr
