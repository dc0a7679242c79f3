#include "audit.h"

#include <cmath>
#include <new>
#include <optional>

#include "format_sniff.h"
#include "json_output.h"
#include "ordered_stream.h"
#include "quality_json.h"
#include "read_ahead.h"

namespace twr::audit {

namespace {

// Tiles of the quality figures are measured on threads of their own while
// each file's reading goes on: five a file. More only spin between the
// blocks' tiles on processors that the statistics pass's team and the
// mapping threads need (eight took 1.2 to 1.9 times as long, with every build
// of the kernels, the portable one's 8-bit samples among them).
constexpr unsigned kTileThreads = 5;

// The check "checksum" of an input a manifest lists: failed when the whole
// file's digest (empty when none was taken) is not the one the manifest gives.
void CheckManifestDigest(const AuditSettings& settings, InputResult& r) {
    const auto expected = settings.expectedDigests.find(r.path);
    r.checked = true;
    if (expected == settings.expectedDigests.end() || r.manifestDigest == expected->second) return;
    r.failedChecks.push_back({"checksum", std::string(cli::DigestName(settings.checksums.front())) + " " +
                                              (r.manifestDigest.empty() ? "not taken" : r.manifestDigest) +
                                              ", the manifest's " + expected->second});
}

// The outermost wrapper of a pass that may be cancelled: once the flag is
// set, its source gives nothing more (read 0, view nullptr), so that every
// pass ends as at the file's end, within the block it is at. One load a read.
class Cancellable {
public:
    Cancellable(const std::atomic<bool>& flag, const SourceWrapper* inner) : flag_(flag), inner_(inner) {}
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;
    const SourceWrapper* Wrapper() const { return &wrapper_; }

private:
    static ByteSource Begin(void* context, const InputFile& file, const ByteSource& stream, uint64_t offset,
                            uint64_t size, unsigned sampleBytes) {
        auto& self = *static_cast<Cancellable*>(context);
        self.source_ = self.inner_ ? self.inner_->begin(self.inner_->context, file, stream, offset, size, sampleBytes)
                                   : stream;
        ByteSource source = self.source_;
        source.context = &self;
        source.read = Read;
        if (self.source_.view) source.view = View;
        if (self.source_.intact) source.intact = Intact;
        return source;
    }
    static void End(void* context) {
        auto& self = *static_cast<Cancellable*>(context);
        if (self.inner_) self.inner_->end(self.inner_->context);
    }
    static size_t Read(void* context, uint64_t offset, unsigned char* buffer, size_t size) {
        auto& self = *static_cast<Cancellable*>(context);
        if (self.flag_.load(std::memory_order_relaxed)) return 0;
        return self.source_.read(self.source_.context, offset, buffer, size);
    }
    static const unsigned char* View(void* context, uint64_t offset, size_t size) {
        auto& self = *static_cast<Cancellable*>(context);
        if (self.flag_.load(std::memory_order_relaxed)) return nullptr;
        return self.source_.view(self.source_.context, offset, size);
    }
    static uint64_t Intact(void* context, uint64_t end) {
        auto& self = *static_cast<Cancellable*>(context);
        return self.source_.intact(self.source_.context, end);
    }

    const std::atomic<bool>& flag_;
    const SourceWrapper* inner_;
    ByteSource source_{};
    const SourceWrapper wrapper_{this, Begin, End};
};

// The outermost wrapper of a pass: the cancellable one when settings give a
// flag, else inner itself.
const SourceWrapper* Outermost(std::optional<Cancellable>& cancellable, const AuditSettings& settings,
                               const SourceWrapper* inner) {
    if (!settings.cancel) return inner;
    return cancellable.emplace(*settings.cancel, inner).Wrapper();
}

// Standard input, ended once the flag is set: the chunks after the samples
// are not waited for either.
struct CancellablePull {
    const std::atomic<bool>& flag;
    StreamPull inner;
    static size_t Pull(void* context, unsigned char* buffer, size_t size) {
        auto& self = *static_cast<CancellablePull*>(context);
        if (self.flag.load(std::memory_order_relaxed)) return 0;
        return self.inner.pull(self.inner.context, buffer, size);
    }
};

// An input whose pass the flag ended: what was measured of it is partial.
void Cancelled(InputResult& r) {
    r.cancelled = true;
    r.measured = r.reportRefused = false;
    r.message = "the measuring was cancelled";
    r.error = "Error: " + r.message + "\n";
    r.note.clear();
}

// What failed of an input: its status, message and lines.
void TellFailure(InputResult& r) {
    const StatusSubject subject = SubjectOf(r.path.c_str(), nullptr, r.analysis);
    r.message = StatusMessage(r.status, subject);
    r.error = StatusLine(r.status, subject);
    r.note = FailureNote(r.status, r.analysis);
}

// The report's figures alone.
void MeasureForReport(InputResult& r, const AuditSettings& settings, const StreamPull* pull) {
    cli::ReadAheadSlot slot;
    const SourceWrapper readAhead = cli::ReadAheadWrapper(slot);
    std::optional<Cancellable> cancellable;
    const SourceWrapper* wrapper = Outermost(cancellable, settings, settings.readAhead ? &readAhead : nullptr);
    if (pull) {
        ForwardSource stream(*pull);
        r.status = AnalyseStream(stream, r.analysis, nullptr, wrapper);
    } else {
        r.status = AnalyseWaveFile(r.path.c_str(), nullptr, r.analysis, nullptr, wrapper);
    }
    if (r.status != AnalysisStatus::Ok) return TellFailure(r);
    r.measured = true;
    r.warnings = AnalysisWarnings(r.analysis.scan, r.analysis.sampleBytesGone);
    r.duration = MeasuredDuration(r.analysis.scan);
    r.fileSize = r.analysis.scan.fileSize;
}

void Measure(InputResult& r, const AuditSettings& settings, AuditThreads& threads, const StreamPull* pull) {
    if (!settings.quality) return MeasureForReport(r, settings, pull);
    WaveAnalysis& analysis = r.analysis;
    r.silenceThresholdDb = settings.silenceThresholdDb;
    r.withLoudness = settings.loudness;
    if (settings.loudness) cli::StartLoudnessOf(r.loudness, analysis);
    // Checksums, and the MD5 chunk verified, in the same read.
    const bool fixity = !settings.checksums.empty() || cli::NeedsMd5(settings.checks);
    const BlockObserver* observer = settings.loudness ? &r.loudness.observer : nullptr;
    // The envelope sees the blocks first and hands them on.
    EnvelopeRun envelope;
    envelope.scan = &analysis.scan;
    envelope.points = settings.envelopePoints;
    envelope.next = observer;
    envelope.columns = settings.envelopeMember;  // the page takes only the levels
    const BlockObserver envelopeObserver = EnvelopeObserver(envelope);
    r.withEnvelope = settings.envelopePoints > 0;
    r.envelopeMember = r.withEnvelope && settings.envelopeMember;
    if (r.withEnvelope) observer = &envelopeObserver;
    LoudnessPoints shortTerm;
    shortTerm.envelope = &envelope.acc;
    // The meter tells each 100 ms step's short-term loudness, in order.
    struct ShortTermPoints {
        LoudnessPoints& points;
        const WaveScan& scan;
        static void Step(void* context, double endSeconds, double lufs) {
            auto& p = *static_cast<ShortTermPoints*>(context);
            AddLoudnessStep(p.points, static_cast<uint64_t>(std::llround(endSeconds * p.scan.format.sampleRate)), lufs);
        }
    } shortTermPoints{shortTerm, analysis.scan};
    if (r.withEnvelope && settings.loudness) r.loudness.run.shortTerm = ShortTermListener{&shortTermPoints, ShortTermPoints::Step};
    // Each thread measures file after file with one accumulator, and reads
    // ahead as the text report of one file does: the reading thread then
    // only measures and hands out the quality tiles.
    QualityAccumulator& accumulator = threads.accumulators.ForThisThread();
    cli::ReadAheadSlot slot;
    slot.threadsBeside = kTileThreads;
    const SourceWrapper readAhead = cli::ReadAheadWrapper(slot);
    const SourceWrapper* wrapper = &readAhead;
    if (fixity) {
        r.checksums = std::make_unique<cli::MeasuredChecksums>();
        cli::StartChecksumsOf(*r.checksums, settings.checksums, true, analysis, observer, wrapper);
        observer = &r.checksums->observer;
        wrapper = &r.checksums->wrapper;
    }
    if (settings.loudness) {
        r.loudness.wrapper = cli::LoudnessWrapper(r.loudness.run, wrapper);
        wrapper = &r.loudness.wrapper;
    }
    std::optional<Cancellable> cancellable;
    QualitySettings quality;
    quality.silenceThresholdDb = settings.silenceThresholdDb;
    if (pull) {
        // A stream is read once: the checksums take its bytes as they pass,
        // not as an observer and a wrapper of the pass.
        ForwardSource stream(*pull);
        if (fixity) cli::UseStreamForChecksums(*r.checksums, stream);
        const BlockObserver* measuring = r.withEnvelope ? &envelopeObserver  // which hands on to the loudness
                                         : settings.loudness ? &r.loudness.observer
                                                             : nullptr;
        r.status = AnalyseStreamWithQuality(stream, analysis, quality, &threads.workers, r.quality, measuring,
                                            &accumulator, &readAhead);
        if (fixity) cli::EndStreamChecksums(*r.checksums, stream);
    } else {
        r.status = AnalyseWithQuality(r.path.c_str(), analysis, quality, &threads.workers, r.quality, observer,
                                      &accumulator, Outermost(cancellable, settings, wrapper));
    }
    // Samples the report refuses for their more than 32 bits, or for their
    // container (RIFX, RF64, BW64), are measured like any others; only the
    // report's figures are absent.
    r.reportRefused = (r.status == AnalysisStatus::BitDepthUnsupported || ReadByOtherForms(r.status, analysis.scan)) &&
                      r.quality.measured;
    if (r.status != AnalysisStatus::Ok && !r.reportRefused) return TellFailure(r);
    r.measured = true;
    // The loudness first: its last steps, measured at its end, reach the envelope's points.
    std::vector<AnalysisWarning> loudnessWarnings;
    if (settings.loudness) loudnessWarnings = cli::FinishLoudnessOf(r.loudness);
    if (r.withEnvelope) {
        r.envelope = FinishEnvelopeRun(envelope);
        if (settings.loudness) r.envelope.shortTermLufs = FinishLoudnessPoints(shortTerm);
    }
    r.warnings = AnalysisWarnings(analysis.scan, analysis.sampleBytesGone);
    for (AnalysisWarning& w : QualityWarnings(r.quality.quality)) r.warnings.push_back(std::move(w));
    r.warnings.insert(r.warnings.end(), loudnessWarnings.begin(), loudnessWarnings.end());
    if (fixity) {
        std::vector<AnalysisWarning> more = cli::FinishChecksumsOf(*r.checksums);
        r.warnings.insert(r.warnings.end(), more.begin(), more.end());
        if (!r.checksums->digests.empty()) r.manifestDigest = r.checksums->digests.front().file;
    }
    r.duration = MeasuredDuration(analysis.scan);
    r.fileSize = analysis.scan.fileSize;
    if (!settings.checks.empty()) {
        r.checked = true;
        const cli::CheckedFile checked{cli::LoudnessFiguresOf(r.loudness), &r.quality.quality, &r.warnings,
                                       fixity ? cli::Md5StateName(r.checksums->md5) : nullptr};
        r.failedChecks = cli::FailedChecks(settings.checks, checked);
    }
    if (!settings.expectedDigests.empty()) CheckManifestDigest(settings, r);
}

}  // namespace

AuditThreads::AuditThreads(unsigned jobs) : pool(jobs), workers(cli::WorkersOf(pool, kTileThreads)) {}

InputResult RefusedInput(const std::string& path, AnalysisStatus status, const std::string& message) {
    InputResult r;
    r.path = path;
    r.status = status;
    r.message = message;
    r.error = "Error: " + message + "\n";
    return r;
}

InputResult AuditInput(const std::string& path, const AuditSettings& settings, AuditThreads& threads,
                       const StreamPull* stream) {
    try {
        InputResult r;
        r.path = path;
        std::optional<CancellablePull> cancellable;
        StreamPull pull{};
        if (stream && settings.cancel) {
            pull = StreamPull{&cancellable.emplace(CancellablePull{*settings.cancel, *stream}), CancellablePull::Pull};
            stream = &pull;
        }
        Measure(r, settings, threads, stream);
        if (settings.cancel && settings.cancel->load()) Cancelled(r);
        return r;
    } catch (const std::bad_alloc&) {
        // An allocation that failed in this file's work fails this file alone.
        return OutOfMemoryInput(path);
    }
}

InputResult OutOfMemoryInput(const std::string& path) {
    InputResult r = RefusedInput(path, AnalysisStatus::OutOfMemory, StatusMessage(AnalysisStatus::OutOfMemory));
    r.error = StatusLine(AnalysisStatus::OutOfMemory);
    return r;
}

nlohmann::ordered_json RecordJson(const InputResult& r) {
    if (!r.measured) {
        nlohmann::ordered_json object = cli::ErrorToJson(r.path, r.message);
        if (!r.note.empty()) {
            if (r.status == AnalysisStatus::NotRiff) object["detected"] = r.analysis.scan.detected.name;
            else object["reason"] = r.note;
        }
        return object;
    }
    nlohmann::ordered_json object = cli::AnalysisToJson(r.path, r.analysis, r.warnings, r.quality.measured ? &r.quality.quality.channels : nullptr);
    if (r.reportRefused) object["channelStats"] = nullptr;
    object["qc"] = cli::QualityToJson(r.quality.quality, r.silenceThresholdDb);
    object["qc"]["header"] = cli::HeaderToJson(r.quality.header);
    if (r.withLoudness) object["loudness"] = cli::LoudnessMember(r.loudness);
    if (r.envelopeMember) object["envelope"] = cli::EnvelopeToJson(r.envelope, r.withLoudness);
    if (r.checksums) cli::AddChecksumMembers(object, *r.checksums);
    if (r.checked) {
        nlohmann::ordered_json names = nlohmann::ordered_json::array();
        for (const cli::FailedCheck& f : r.failedChecks) names.push_back(f.name);
        object["failedChecks"] = std::move(names);
    }
    return object;
}

void AuditInOrder(const std::function<bool(std::string& path)>& next, unsigned jobs, const AuditSettings& settings,
                  const std::function<void(InputResult&)>& consume, const InOrderHooks& hooks) {
    AuditThreads threads(jobs);
    cli::StreamInOrder<std::string, InputResult>(
        jobs, cli::WindowFor(jobs), next,
        [&](const std::string& path) {
            InputResult r = AuditInput(path, settings, threads);
            if (hooks.prepare) hooks.prepare(r);
            return r;
        },
        [&](std::string&, InputResult& r) { consume(r); }, hooks.tick);
}

}  // namespace twr::audit
