#include "quality_run.h"

#include <exception>

#include "channel_stats.h"
#include "file_identity.h"
#include "sample_decoder.h"
#include "swapped_source.h"

namespace twr {

namespace {

// Starts the accumulator at the first block, when the scan is known.
struct LazyQuality {
    const WaveScan& scan;
    const QualitySettings& settings;
    const QualityWorkers* workers;
    const BlockObserver* also;
    QualityAccumulator& acc;
    FirstBlockStart start;
    // The statistics pass reads the samples otherwise than they are stored:
    // the figures read them from the file themselves, after it.
    bool ownRead = false;

    void Start() {
        start([&] {
            ownRead = !ReportReadsContainers(scan);
            StartQuality(acc, scan, settings, BestQualityKernels(), ManyTiles(scan) ? workers : nullptr,
                         QualityTileSamplesFor(8 * SampleContainerOf(scan).bytes));
        });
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
        if (lazy->ownRead) return;
        AddQualityBytes(lazy->acc, bytes, size);
        if (lazy->also) lazy->also->observe(lazy->also->context, bytes, size);
    }
    static void ObserveLent(void* context, const unsigned char* bytes, size_t size) {
        auto* lazy = static_cast<LazyQuality*>(context);
        lazy->Start();
        if (lazy->ownRead) return;
        AddLentQualityBytes(lazy->acc, bytes, size);
        if (lazy->also) (lazy->also->lasting ? lazy->also->lasting : lazy->also->observe)(lazy->also->context, bytes, size);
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
    // An exception thrown out of the pass (an allocation that failed) still
    // lets the tile workers go: they would wait for tiles for ever.
    struct LetWorkersGo {
        LazyQuality& lazy;
        const int exceptions = std::uncaught_exceptions();
        ~LetWorkersGo() {
            // Started or not: the start may have failed with workers begun.
            if (std::uncaught_exceptions() > exceptions) AbandonQuality(lazy.acc);
        }
    } letWorkersGo{lazy};
    AnalysisStatus status = AnalyseInputFile(in, nullptr, analysis, &observer, wrapper, kMostMeasuredChannels);
    const WaveScan& scan = analysis.scan;
    // A container the report refuses is measured here, from the scan's
    // findings: its own refusals (no format, no data, ...) are the ones to
    // give, else NotRiff stays, with the figures formed.
    const bool otherContainer = ReadByOtherForms(status, scan);
    if (otherContainer) {
        const AnalysisStatus checked = CheckScannedWave(scan);
        if (checked != AnalysisStatus::Ok && checked != AnalysisStatus::BitDepthUnsupported) status = checked;
        else if (scan.format.channels > kMostMeasuredChannels) status = AnalysisStatus::TooManyChannels;
    }
    const bool headerRead = status == AnalysisStatus::Ok || status == AnalysisStatus::BitDepthUnsupported ||
                            (otherContainer && status == AnalysisStatus::NotRiff) ||
                            status == AnalysisStatus::NoChannels || status == AnalysisStatus::NoBlockAlign ||
                            status == AnalysisStatus::NoFormatChunk || status == AnalysisStatus::NoDataChunk;
    if (headerRead) run.header = ReadHeaderMetadata(in.Source(), scan);
    // Samples of more than 32 bits, which the report refuses, are measured
    // in their containers of up to 8 bytes.
    const bool refusedButRead =
        (status == AnalysisStatus::BitDepthUnsupported || (otherContainer && status == AnalysisStatus::NotRiff)) &&
        SampleContainerOf(scan).bytes > 0;
    if (status == AnalysisStatus::Ok || refusedButRead) {
        lazy.Start();
        // The statistics pass read no sample of another container.
        if (otherContainer) lazy.ownRead = true;
        // Samples the statistics pass refused (another container, more than
        // 32 bits) are read through the wrapper it would have read them through.
        const bool wrapped = refusedButRead && wrapper;
        const ByteSource raw = wrapped ? wrapper->begin(wrapper->context, in, in.Source(), scan.dataOffset,
                                                        MeasuredDataBytes(scan), SampleContainerOf(scan).bytes)
                                       : in.Source();
        // Big-endian samples are turned as they are read, for kernels that
        // read little-endian ones.
        SwappedSamples swapped{raw, scan.dataOffset, SampleContainerOf(scan).bytes, {}};
        const ByteSource source = scan.container == Container::Rifx ? SwappedSampleSource(swapped) : raw;
        if (lazy.ownRead) AddQualityFromSource(lazy.acc, source, scan, also);
        if (wrapped) wrapper->end(wrapper->context);
    }
    if (lazy.start.Started()) {
        // Also after a failure: the workers must be done with the tiles.
        FileQuality quality = FinishQuality(lazy.acc);
        if (status == AnalysisStatus::Ok || refusedButRead) {
            run.quality = std::move(quality);
            run.measured = true;
        }
    }
    return status;
}

}  // namespace twr
