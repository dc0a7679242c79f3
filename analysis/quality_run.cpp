#include "quality_run.h"

#include "channel_stats.h"
#include "file_identity.h"
#include "sample_decoder.h"

namespace twr {

namespace {

// Starts the accumulator at the first block, when the scan is known.
struct LazyQuality {
    const WaveScan& scan;
    const QualitySettings& settings;
    const QualityWorkers* workers;
    const BlockObserver* also;
    QualityAccumulator& acc;
    bool started = false;

    void Start() {
        if (!started)
            StartQuality(acc, scan, settings, BestQualityKernels(), ManyTiles(scan) ? workers : nullptr,
                         QualityTileSamplesFor(scan.format.bitsPerSample));
        started = true;
    }
    // Other threads pay only for files of many tiles: a small file is measured
    // on the reading thread, and a batch of them keeps the processors busy.
    static bool ManyTiles(const WaveScan& scan) {
        const uint64_t declared = uint64_t{FrameCount(scan.dataSize, scan.format.blockAlign)} * scan.format.channels;
        const uint64_t missing = MissingSamples(scan);
        return declared > missing && declared - missing >= 64 * uint64_t{kQualityTileSamples};
    }
    static void Observe(void* context, const unsigned char* bytes, size_t size) {
        auto* lazy = static_cast<LazyQuality*>(context);
        lazy->Start();
        AddQualityBytes(lazy->acc, bytes, size);
        if (lazy->also) lazy->also->observe(lazy->also->context, bytes, size);
    }
    static void ObserveLent(void* context, const unsigned char* bytes, size_t size) {
        auto* lazy = static_cast<LazyQuality*>(context);
        lazy->Start();
        AddLentQualityBytes(lazy->acc, bytes, size);
        if (lazy->also) lazy->also->observe(lazy->also->context, bytes, size);
    }
};

}  // namespace

AnalysisStatus AnalyseWithQuality(const char* inputPath, WaveAnalysis& analysis, const QualitySettings& settings,
                                  const QualityWorkers* workers, QualityRun& run, const BlockObserver* also,
                                  QualityAccumulator* reuse, const SourceWrapper* wrapper) {
    if (!inputPath) return AnalysisStatus::NoInputPath;
    const InputFile in = OpenInputFile(inputPath);
    if (!in) {
        analysis.systemError = in.Error();
        return AnalysisStatus::InputUnopenable;
    }
    QualityAccumulator own;
    LazyQuality lazy{analysis.scan, settings, workers, also, reuse ? *reuse : own};
    const BlockObserver observer{&lazy, LazyQuality::Observe, LazyQuality::ObserveLent};
    analysis.scan.listChunks = true;  // for the header's metadata
    const AnalysisStatus status = AnalyseInputFile(in, nullptr, analysis, &observer, wrapper);
    const WaveScan& scan = analysis.scan;
    const bool headerRead = status == AnalysisStatus::Ok || status == AnalysisStatus::BitDepthUnsupported ||
                            status == AnalysisStatus::NoChannels || status == AnalysisStatus::NoBlockAlign ||
                            status == AnalysisStatus::NoFormatChunk || status == AnalysisStatus::NoDataChunk;
    if (headerRead) run.header = ReadHeaderMetadata(in.Source(), scan);
    if (status == AnalysisStatus::BitDepthUnsupported && IsFloatData(scan) && scan.format.bitsPerSample == 64) {
        lazy.Start();
        AddQualityFromSource(lazy.acc, in.Source(), scan);
    } else if (status == AnalysisStatus::Ok) {
        lazy.Start();
    }
    if (lazy.started) {
        // Also after a failure: the workers must be done with the tiles.
        FileQuality quality = FinishQuality(lazy.acc);
        if (status == AnalysisStatus::Ok || status == AnalysisStatus::BitDepthUnsupported) {
            run.quality = std::move(quality);
            run.measured = true;
        }
    }
    return status;
}

}  // namespace twr
