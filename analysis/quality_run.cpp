#include "quality_run.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "channel_stats.h"
#include "file_identity.h"
#include "sample_decoder.h"
#include "stream_source.h"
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

// An exception thrown out of the pass (an allocation that failed) still
// lets the tile workers go: they would wait for tiles for ever.
struct LetWorkersGo {
    LazyQuality& lazy;
    const int exceptions = std::uncaught_exceptions();
    ~LetWorkersGo() {
        // Started or not: the start may have failed with workers begun.
        if (std::uncaught_exceptions() > exceptions) AbandonQuality(lazy.acc);
    }
};

// What the analysis's status says of the figures.
struct Outcome {
    bool otherContainer = false;  // RIFX, RF64 or BW64, which the report refuses
    bool headerRead = false;      // the header's metadata is to be read
    bool refusedButRead = false;  // the report's refusal, the figures measured all the same
};

// A container the report refuses is measured here, from the scan's
// findings: its own refusals (no format, no data, ...) are the ones to
// give (status takes them), else NotRiff stays, with the figures formed.
Outcome OutcomeOf(AnalysisStatus& status, const WaveScan& scan) {
    Outcome o;
    o.otherContainer = ReadByOtherForms(status, scan);
    if (o.otherContainer) {
        const AnalysisStatus checked = CheckScannedWave(scan);
        if (checked != AnalysisStatus::Ok && checked != AnalysisStatus::BitDepthUnsupported) status = checked;
        else if (scan.format.channels > kMostMeasuredChannels) status = AnalysisStatus::TooManyChannels;
    }
    o.headerRead = status == AnalysisStatus::Ok || status == AnalysisStatus::BitDepthUnsupported ||
                   (o.otherContainer && status == AnalysisStatus::NotRiff) || status == AnalysisStatus::NoChannels ||
                   status == AnalysisStatus::NoBlockAlign || status == AnalysisStatus::NoFormatChunk ||
                   status == AnalysisStatus::NoDataChunk;
    // Samples of more than 32 bits, which the report refuses, are measured
    // in their containers of up to 8 bytes.
    o.refusedButRead =
        (status == AnalysisStatus::BitDepthUnsupported || (o.otherContainer && status == AnalysisStatus::NotRiff)) &&
        SampleContainerOf(scan).bytes > 0;
    return o;
}

void FinishRun(LazyQuality& lazy, bool measured, QualityRun& run) {
    if (!lazy.start.Started()) return;
    // Also after a failure: the workers must be done with the tiles.
    FileQuality quality = FinishQuality(lazy.acc);
    if (measured) {
        run.quality = std::move(quality);
        run.measured = true;
    }
}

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
    LetWorkersGo letWorkersGo{lazy};
    AnalysisStatus status = AnalyseInputFile(in, nullptr, analysis, &observer, wrapper, kMostMeasuredChannels);
    const WaveScan& scan = analysis.scan;
    const Outcome outcome = OutcomeOf(status, scan);
    const bool otherContainer = outcome.otherContainer, refusedButRead = outcome.refusedButRead;
    if (outcome.headerRead) run.header = ReadHeaderMetadata(in.Source(), scan);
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
    FinishRun(lazy, status == AnalysisStatus::Ok || refusedButRead, run);
    return status;
}

namespace {

// The samples a stream's pass does not read as they are stored, taken in
// their containers as the stream goes by: whole frames a block, as
// AddQualityFromSource reads them (a sample cut short by the end is not).
struct StreamContainers {
    LazyQuality& lazy;
    const BlockObserver* also;
    uint64_t from = 0, to = 0;  // the bytes of the samples measured
    size_t frameBytes = 0, width = 0;
    bool swapped = false;  // RIFX: each sample's bytes turned
    std::vector<unsigned char> block;

    void Deliver(size_t size) {
        if (swapped)
            for (size_t at = 0; at + width <= size; at += width) std::reverse(block.data() + at, block.data() + at + width);
        AddQualityBytes(lazy.acc, block.data(), size);
        if (also) also->observe(also->context, block.data(), size);
        block.clear();
    }
    static void Take(void* context, uint64_t offset, const unsigned char* bytes, size_t size) {
        auto& s = *static_cast<StreamContainers*>(context);
        const uint64_t first = std::max(offset, s.from), last = std::min(offset + size, s.to);
        if (first >= last) return;
        const unsigned char* b = bytes + (first - offset);
        for (size_t left = static_cast<size_t>(last - first); left > 0;) {
            const size_t n = std::min(left, s.block.capacity() - s.block.size());
            s.block.insert(s.block.end(), b, b + n);
            b += n, left -= n;
            if (s.block.size() == s.block.capacity()) s.Deliver(s.block.size());
        }
    }
    void Finish() {
        if (!block.empty()) Deliver(block.size() / width * width);
    }
    static void AtSamples(void* context, ForwardSource& stream, const WaveScan& scan) {
        auto& s = *static_cast<StreamContainers*>(context);
        const bool otherContainer = scan.container != Container::Riff;
        const AnalysisStatus checked = CheckScannedWave(scan);
        const SampleContainer container = SampleContainerOf(scan);
        const bool measured = (checked == AnalysisStatus::Ok || checked == AnalysisStatus::BitDepthUnsupported) &&
                              scan.format.channels <= kMostMeasuredChannels && container.bytes > 0;
        if (!measured) return;
        s.lazy.Start();
        // Where the pass reads the samples as stored it hands them on itself.
        if (!otherContainer && checked == AnalysisStatus::Ok && ReportReadsContainers(scan)) return;
        s.lazy.ownRead = true;
        s.width = container.bytes;
        s.frameBytes = size_t{scan.format.channels} * container.bytes;
        s.from = scan.dataOffset;
        s.to = scan.dataOffset + ContainerFrames(scan) * s.frameBytes;
        s.swapped = scan.container == Container::Rifx;
        s.block.reserve(std::max<size_t>(kBlockBytes / s.frameBytes, 1) * s.frameBytes);
        stream.AddTap(StreamTap{&s, Take});
    }
    static constexpr size_t kBlockBytes = 128 * 1024;
};

}  // namespace

AnalysisStatus AnalyseStreamWithQuality(ForwardSource& stream, WaveAnalysis& analysis, const QualitySettings& settings,
                                        const QualityWorkers* workers, QualityRun& run, const BlockObserver* also,
                                        QualityAccumulator* reuse, const SourceWrapper* wrapper) {
    QualityAccumulator own;
    LazyQuality lazy{analysis.scan, settings, workers, also, reuse ? *reuse : own};
    const BlockObserver observer{&lazy, LazyQuality::Observe, LazyQuality::ObserveLent};
    analysis.scan.listChunks = true;
    LetWorkersGo letWorkersGo{lazy};
    StreamContainers containers{lazy, also, 0, 0, 0, 0, false, {}};
    const StreamSteps steps{&containers, StreamContainers::AtSamples, nullptr};
    AnalysisStatus status = AnalyseStream(stream, analysis, &observer, wrapper, kMostMeasuredChannels, &steps);
    const Outcome outcome = OutcomeOf(status, analysis.scan);
    if (outcome.headerRead) run.header = ReadHeaderMetadata(stream.Kept(), analysis.scan);
    if (containers.width > 0) containers.Finish();
    const bool measured = status == AnalysisStatus::Ok || outcome.refusedButRead;
    // As for a file: measured data that gave no block (samples of no bytes)
    // still has its channels' figures.
    if (measured) lazy.Start();
    FinishRun(lazy, measured, run);
    return status;
}

}  // namespace twr
