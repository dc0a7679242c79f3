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

// AnalyseWaveFile, but refusing a file of more than kMostMeasuredChannels
// (TooManyChannels), with the quality figures measured from the very blocks the
// statistics pass reads (which `also`, when given, sees too). Where that pass
// reads the samples otherwise than they are stored (ReportReadsContainers),
// or refuses them for their more than 32 bits, the figures (and `also`) read
// the samples in their containers from a read of their own. So are those of
// a RIFX, RF64 or BW64 file (ReadByOtherForms), which the analysis refuses
// as NotRiff: NotRiff is returned with the figures formed, or the file's own
// refusal (no format chunk, ...). The header's metadata is read after the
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

// The same for a stream read once (ForwardSource): the header's metadata from
// the bodies the stream kept, and the samples the pass does not read as
// stored taken in their containers as the stream goes by.
class ForwardSource;
AnalysisStatus AnalyseStreamWithQuality(ForwardSource& stream, WaveAnalysis& analysis, const QualitySettings& settings,
                                        const QualityWorkers* workers, QualityRun& run,
                                        const BlockObserver* also = nullptr, QualityAccumulator* reuse = nullptr,
                                        const SourceWrapper* wrapper = nullptr);

}  // namespace twr
