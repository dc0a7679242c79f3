// The analysis of one file together with its quality figures, from one read.
#pragma once

#include "header_metadata.h"
#include "quality_stats.h"
#include "wav_analysis.h"

namespace twr {

struct QualityRun {
    FileQuality quality;
    bool measured = false;  // the figures above were formed
    HeaderMetadata header;  // read whenever the file's header was
};

// AnalyseWaveFile, the quality figures measured from the very blocks the
// statistics pass reads (which `also`, when given, sees too). A file refused
// for its 64 bits per sample but holding IEEE float data still gets its
// figures, from a read of its own. The header's metadata is read after the
// analysis, from the chunks the scan found, in the same open file.
//
// reuse, when given, is the accumulator to measure with: one a thread, kept
// from file to file, spares a batch of small files its start-up per file.
// wrapper, when given, is what the statistics pass reads through
// (AnalyseWaveFile's); bytes its sources lend must stay readable until this
// returns, for the figures are finished after the pass.
AnalysisStatus AnalyseWithQuality(const char* inputPath, WaveAnalysis& analysis, const QualitySettings& settings,
                                  const QualityWorkers* workers, QualityRun& run, const BlockObserver* also = nullptr,
                                  QualityAccumulator* reuse = nullptr, const SourceWrapper* wrapper = nullptr);

}  // namespace twr
