// One complete analysis: checks, measurement, report, console lines.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "channel_stats.h"
#include "wave_format.h"

namespace twr {

// Where the run's console lines go.
struct RunConsole {
    std::FILE* out;  // the completion line
    std::FILE* err;  // the one "Error: " line of a failed run
};

// What the opening, checks and measurement stages produce.
struct WaveAnalysis {
    WaveScan scan;
    std::vector<ChannelStats> stats;  // one record per channel, in channel order
};

// Opens, scans, checks and measures inputPath. outputPath, when given, is
// refused if it names the input file. Returns the empty string with analysis
// filled, or the error line (ending in a newline) and nothing else done.
std::string AnalyseWaveFile(const char* inputPath, const char* outputPath, WaveAnalysis& analysis);

// Creates (or truncates) outputPath and writes the report into it. Returns the
// empty string, or the error line if it could not be created or written whole.
std::string WriteReportFile(const char* outputPath, const char* inputPath,
                            const WaveAnalysis& analysis);

// What one whole run ends with: the report written (and the completion line),
// or not (and the one error line).
struct RunOutcome {
    bool written = false;
    std::string line;
};

// The whole run without printing: checks, measurement, report file.
RunOutcome AnalyseAndReport(const char* inputPath, const char* outputPath);

// The whole run. Returns 1 when the report was written and the completion line
// printed, 0 after printing one error line.
int RunWavAnalysis(const char* inputPath, const char* outputPath, const RunConsole& console);
int RunWavAnalysis(const char* inputPath, const char* outputPath);

// The report stage's failure lines, naming outputPath: it could not be
// created, or not written whole.
std::string CannotCreateOutputLine(const char* outputPath);
std::string CannotWriteOutputLine(const char* outputPath);

// The completion line for a report written to outputPath.
std::string CompletionLine(const char* outputPath);

// Writes one whole line with a single call, so lines of concurrent runs never
// interleave within a line.
void WriteConsoleLine(std::FILE* stream, const std::string& line);

}  // namespace twr
