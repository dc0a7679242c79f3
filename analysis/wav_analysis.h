// One complete analysis: checks, measurement, report, console lines.
//
// The entry points, each a rung on the one below it:
//   DecodeSample (sample_decoder.h)  one sample, as the report reads it
//   ScanWaveFile (wave_scan.h)       the header's chunks, nothing measured
//   ComputeChannelStats (channel_stats.h)  the statistics pass over the samples
//   AnalyseInputFile   scan, checks and statistics on a file the caller opened
//   AnalyseWaveFile    the same, opening the file itself (and refusing an
//                      output that names it)
//   AnalyseWithQuality (quality_run.h)  the same with the quality figures and
//                      the header's facts, from the one read
//   audit::AuditInput (audit/audit.h)   the same with loudness, checksums and
//                      checks, as one record of the input
//   AnalyseAndReport   AnalyseWaveFile and the report file, printing nothing
//   RunWavAnalysis     the same and its console line: the exported entry
// WriteWavReport (wav_report.h) writes the report's text of an analysis.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "analysis_status.h"
#include "analysis_warnings.h"
#include "byte_source.h"
#include "channel_stats.h"
#include "file_identity.h"
#include "wave_scan.h"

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
    // Bytes of the samples the scan found in the file that the pass did not
    // read from it: another program cut the file short meanwhile. They count
    // as zeros, as samples past the end of the file do.
    uint64_t sampleBytesGone = 0;
    // The errno of an input that could not be opened (InputUnopenable) or,
    // where the caller sets it, of an output that could not be created.
    int systemError = 0;
    // The file the analysis opened (links followed); not set for a stream.
    // Kept, it tells whether the input was a file the run writes without
    // asking its path again.
    FileIdentity opened;
};

// Opens inputPath once, scans, checks and measures it from that one open
// stream. outputPath, when given, is refused if it names the input file.
// observer, when given, sees the sample bytes as the statistics pass reads
// them. Returns Ok with analysis filled, or the failure and nothing else done.
AnalysisStatus AnalyseWaveFile(const char* inputPath, const char* outputPath, WaveAnalysis& analysis,
                               const BlockObserver* observer = nullptr);

// What the statistics pass reads through in place of the open stream (the
// command-line tool's read-ahead): begin gets the open file and its source,
// the byte range the pass will read and the bytes of one sample, and returns
// the source to use; end is called when the pass is done, before the stream
// is closed.
struct SourceWrapper {
    void* context;
    ByteSource (*begin)(void* context, const InputFile& file, const ByteSource& stream, uint64_t offset,
                        uint64_t size, unsigned sampleBytes);
    void (*end)(void* context);
};
AnalysisStatus AnalyseWaveFile(const char* inputPath, const char* outputPath, WaveAnalysis& analysis,
                               const BlockObserver* observer, const SourceWrapper* wrapper);
// The same on a file that OpenInputFile gave the caller, who closes it (and
// may read the header's other chunks from it, at their offsets). A RIFX,
// RF64 or BW64 file is refused as NotRiff once the scan has read it whole.
// mostChannels, when not 0, refuses a file that declares more channels
// (TooManyChannels) right after its header is read.
AnalysisStatus AnalyseInputFile(const InputFile& in, const char* outputPath, WaveAnalysis& analysis,
                                const BlockObserver* observer, const SourceWrapper* wrapper,
                                unsigned mostChannels = 0);

// AnalyseInputFile after its scan: the scanned file's checks, and its samples
// measured from source; `in` is what the wrapper is handed.
AnalysisStatus MeasureScannedWave(const InputFile& in, const ByteSource& source, WaveAnalysis& analysis,
                                  const BlockObserver* observer, const SourceWrapper* wrapper,
                                  unsigned mostChannels = 0);

// The refusals of a scanned file whose samples cannot be measured: no "fmt "
// or "data" chunk, or a format that CheckFormat refuses (NoChannels,
// NoBlockAlign, BitDepthUnsupported).
AnalysisStatus CheckScannedWave(const WaveScan& scan);

// Whether the analysis refused the file as the report does any that is not
// RIFF (NotRiff) while the scan read it whole: RIFX, RF64 or BW64, which
// the machine-readable forms measure.
bool ReadByOtherForms(AnalysisStatus status, const WaveScan& scan);

// What a failure of the analysis of inputPath (checked against outputPath) names.
StatusSubject SubjectOf(const char* inputPath, const char* outputPath, const WaveAnalysis& analysis);

// Creates (or truncates) outputPath in text mode and has write fill it.
// Returns Ok, OutputUncreatable, or OutputUnwritable when write returned
// false or the close failed (buffered writes may fail only there).
AnalysisStatus WriteOutputFile(const char* outputPath, const std::function<bool(std::FILE*)>& write);

// Writes the report of analysis into outputPath, as WriteOutputFile does.
AnalysisStatus WriteReportFile(const char* outputPath, const char* inputPath, const WaveAnalysis& analysis);

// What one whole run ends with: the report written (and the completion line),
// or not (and the one error line).
struct RunOutcome {
    bool written = false;
    AnalysisStatus status = AnalysisStatus::Ok;
    std::string line;     // the completion line, or the error line
    std::string message;  // of a failure: the error line without "Error: " and its line end
    std::vector<AnalysisWarning> warnings;  // of a written report; RunWavAnalysis prints none
};

// The whole run without printing: checks, measurement, report file.
RunOutcome AnalyseAndReport(const char* inputPath, const char* outputPath);

// The whole run. Returns 1 when the report was written and the completion line
// printed, 0 after printing one error line.
int RunWavAnalysis(const char* inputPath, const char* outputPath, const RunConsole& console);
int RunWavAnalysis(const char* inputPath, const char* outputPath);

// The completion line for a report written to outputPath.
std::string CompletionLine(const char* outputPath);

// Writes one whole line with a single call, so lines of concurrent runs never
// interleave within a line.
void WriteConsoleLine(std::FILE* stream, const std::string& line);

}  // namespace twr
