// Standard input ("-") as an input: the command line's rules for it, and
// its analyses, read once as a stream (the exported entry never reads it).
#pragma once

#include <string>

#include "checksums.h"
#include "inputs.h"
#include "options.h"
#include "quality_run.h"
#include "wav_analysis.h"

namespace twr::cli {

// "-" named on the command line; in a list of --files-from it is a file of that name.
bool IsStandardInput(const std::string& argument);
bool IsStandardInput(const Input& input);

// Refuses what would read standard input twice, or give its report no name:
// "-" given twice, "-" with --files-from -, and "-" with -d. Returns -1 to go
// on, or the exit status after the usage error.
int RefuseStandardInputMisuse(const Options& options);

// The analysis of standard input for the text report (AnalyseWaveFile's).
AnalysisStatus AnalyseStandardInput(WaveAnalysis& analysis, const SourceWrapper* wrapper);
// For the machine-readable forms (AnalyseWithQuality's), with the
// checksums, when given, taken from the stream's bytes as they are read.
AnalysisStatus AnalyseStandardInput(WaveAnalysis& analysis, const QualitySettings& settings,
                                    const QualityWorkers* workers, QualityRun& run, const BlockObserver* also,
                                    QualityAccumulator* reuse, const SourceWrapper* wrapper,
                                    MeasuredChecksums* checksums);

}  // namespace twr::cli
