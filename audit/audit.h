// The audit of one input: everything measured of it gathered in one record,
// filled by one function from the path and the run's settings, and the
// record's JSON object. The command line, the Python module and the page all
// measure through here, so that one input gives one record whatever reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis_warnings.h"
#include "checks.h"
#include "checksums.h"
#include "envelope.h"
#include "loudness_form.h"
#include "quality_run.h"
#include "stream_source.h"
#include "wav_analysis.h"
#include "worker_pool.h"

namespace twr::audit {

// What to measure of every input of a run.
struct AuditSettings {
    // The quality figures and the header's facts. Without them only the
    // report's figures are measured (loudness, checksums and checks need them).
    bool quality = true;
    bool readAhead = false;  // without the quality figures: a thread reads the samples ahead
    bool loudness = false;
    std::vector<cli::Check> checks;          // the checks, in the order given
    std::vector<cli::DigestKind> checksums;  // the digests asked for, in order
    // -60 dBFS, as silence detectors take it: dither and hiss are silence.
    double silenceThresholdDb = -60.0;
    // The digests a manifest gives for the paths it lists: each such input
    // has the check "checksum" against the first of `checksums`.
    std::map<std::string, std::string> expectedDigests;
    // Each channel's envelope in N columns (0: none), and whether the JSON
    // objects carry it (--envelope N; the page measures one of its own).
    unsigned envelopePoints = 0;
    bool envelopeMember = false;
    // When given and set, the pass ends at its next read, as at the file's
    // end, and the input's record is marked cancelled.
    const std::atomic<bool>* cancel = nullptr;
};

// Everything measured of one input.
struct InputResult {
    std::string path;
    AnalysisStatus status = AnalysisStatus::Ok;
    // The figures were measured: the analysis succeeded, or only the report
    // refused the samples (more than 32 bits, RIFX, RF64, BW64), whose
    // report figures are then absent (reportRefused).
    bool measured = false;
    bool reportRefused = false;
    bool cancelled = false;  // stopped by AuditSettings::cancel: not measured, and no record to write
    WaveAnalysis analysis;
    QualityRun quality;
    double silenceThresholdDb = -60.0;  // the level the silence was measured with
    bool withLoudness = false;          // loudness was asked for
    cli::MeasuredLoudness loudness;
    std::unique_ptr<cli::MeasuredChecksums> checksums;  // when digests or the MD5 check were asked for
    std::string manifestDigest;  // the first digest of the whole file, for a manifest
    std::vector<AnalysisWarning> warnings;
    bool checked = false;  // checks were asked for: failedChecks is part of the record
    std::vector<cli::FailedCheck> failedChecks;
    // Of an input that failed: the message (no "Error: ", no line end), its
    // Error line, and the text of the note that follows it (empty for none).
    std::string message, error, note;
    double duration = 0;    // seconds of audio
    uint64_t fileSize = 0;  // bytes
    bool withEnvelope = false;    // an envelope was measured
    bool envelopeMember = false;  // and is a member of the JSON object
    Envelope envelope;
};

// The threads and buffers a run's inputs share: the quality figures' tile
// workers, and one accumulator for each thread that measures.
struct AuditThreads {
    explicit AuditThreads(unsigned jobs);
    AuditThreads(const AuditThreads&) = delete;
    AuditThreads& operator=(const AuditThreads&) = delete;

    cli::WorkerPool pool;
    QualityWorkers workers;
    cli::ThreadAccumulators accumulators;
};

// Measures the input at path as settings ask. An input that cannot be
// analysed gives a record with its status and message; an allocation that
// fails fails this input alone (OutOfMemory).
// stream, when given, is where the input's bytes come from, read once and
// forward (standard input); path then only names it.
InputResult AuditInput(const std::string& path, const AuditSettings& settings, AuditThreads& threads,
                       const StreamPull* stream = nullptr);

// The record of an input refused without being measured, with the message
// its Error line and its object give.
InputResult RefusedInput(const std::string& path, AnalysisStatus status, const std::string& message);

// The record of an input whose measuring ran out of memory.
InputResult OutOfMemoryInput(const std::string& path);

// Exactly the --json object of that input.
nlohmann::ordered_json RecordJson(const InputResult& result);

// The inputs that `next` gives, measured `jobs` at a time, handed to
// `consume` in input order, one at a time, on whichever measuring thread
// finds the next one in line finished. `prepare`, when given, is
// called on the measuring thread with each record before it is handed on
// (to make what is written of it where the work is spread); `tick`, when
// given, is called on the caller's thread about every 50 ms while it waits.
struct InOrderHooks {
    std::function<void(InputResult&)> prepare;
    std::function<void()> tick;
};
void AuditInOrder(const std::function<bool(std::string& path)>& next, unsigned jobs, const AuditSettings& settings,
                  const std::function<void(InputResult&)>& consume, const InOrderHooks& hooks = {});

}  // namespace twr::audit
