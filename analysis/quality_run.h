// The analysis of one file together with its quality figures, from one read.
#pragma once

#include "quality_stats.h"
#include "wav_analysis.h"

namespace twr {

struct QualityRun {
    FileQuality quality;
    bool measured = false;  // the figures above were formed
};

// AnalyseWaveFile, the quality figures measured from the very blocks the
// statistics pass reads (which `also`, when given, sees too). A file refused
// for its 64 bits per sample but holding IEEE float data still gets its
// figures, from a read of its own.
AnalysisStatus AnalyseWithQuality(const char* inputPath, WaveAnalysis& analysis, const QualitySettings& settings,
                                  const QualityWorkers* workers, QualityRun& run, const BlockObserver* also = nullptr);

}  // namespace twr
