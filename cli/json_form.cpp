#include "json_form.h"

#include "analysis_warnings.h"
#include "atomic_file.h"
#include "console.h"
#include "csv_output.h"
#include "input_source.h"
#include "json_output.h"
#include "loudness_form.h"
#include "jsonl_resume.h"
#include "ordered_stream.h"
#include "output_checks.h"
#include "progress.h"
#include "read_ahead.h"
#include "quality_json.h"
#include "quality_run.h"
#include "summary.h"
#include "wav_report.h"
#include "worker_pool.h"
#include "wav_analysis.h"

namespace twr::cli {

namespace {

bool Put(std::FILE* out, const std::string& text) { return std::fwrite(text.data(), 1, text.size(), out) == text.size(); }

}  // namespace

int RunJson(const Options& options, unsigned jobs) {
    InputSource source;
    if (int status = OpenInputs(options, source); status >= 0) return status;
    const std::string& path = options.jsonOutput;
    const bool toStdout = path == "-";
    const std::vector<std::string> named = InputPaths(source.named);
    if (!toStdout) {
        if (auto input = InputsNamedBy({path}, named)[0])
            return UsageError(std::string("the ") + (options.csv ? "CSV" : "JSON") + " output would overwrite the input '" +
                              named[*input] + "'");
        if (IsWaveFile(path)) {
            PrintLine(stderr, WaveFileRefusal(path));
            return 2;
        }
    }
    const StatusSubject outputSubject{.outputPath = path.c_str()};

    // Where the text goes. JSON Lines go straight into the file, so an
    // interrupted run leaves whole lines to resume from; one JSON document
    // goes to a temporary file renamed over FILE once complete.
    std::FILE* out = stdout;
    FileHandle lines;
    PendingFile document;
    DoneInputs done;
    if (!toStdout && options.jsonl) {
        if (options.skipExisting) {
            if (std::string error = ReadDoneInputs(path, done); !error.empty()) {
                PrintLine(stderr, error);
                return 1;
            }
        }
        lines = OpenFile(path.c_str(), options.skipExisting ? "ab" : "wb");
        out = lines.get();
    } else if (!toStdout) {
        out = CreatePendingFile(path, true, document) ? document.stream.get() : nullptr;
    }
    if (!out) {
        PrintLine(stderr, StatusLine(AnalysisStatus::OutputUncreatable, outputSubject));
        return 1;
    }

    struct Result {
        std::string text;
        nlohmann::ordered_json csvObject;  // --csv: its rows are made as they are written
        std::string error;
        std::vector<AnalysisWarning> warnings;
        std::vector<std::string> failedCheckLines;
        std::vector<std::string> failedCheckNames;
        double duration = 0;
        uint64_t fileSize = 0;
    };
    size_t count = 0, failed = 0, skipped = 0, failedChecks = 0;
    const CsvForm csvForm{.loudness = options.loudness};
    bool writeOk = options.csv ? Put(out, CsvHeader(csvForm)) : true;
    BatchSummary summary;
    StartSummary(summary, options.checks);
    BatchProgress progress;
    StartProgress(progress, options.progress, named, source.haveList);
    // Tiles of the quality figures are measured on threads of their own
    // while each file's reading goes on: eight a file, as many as the
    // slowest quality kernels (8-bit samples, the portable build) need to
    // keep up with the statistics pass (measured: four took 1.3 to 2 times
    // as long, fourteen no less than eight).
    WorkerPool pool(jobs);
    constexpr unsigned kTileThreads = 8;
    const QualityWorkers workers = WorkersOf(pool, kTileThreads);
    QualitySettings settings;
    settings.silenceThresholdDb = options.silenceThresholdDb;
    StreamInOrder<Input, Result>(
        jobs, WindowFor(jobs),
        [&](Input& input) {
            while (NextInput(source, input)) {
                if (!options.skipExisting || !HoldsInput(done, input.path)) return true;
                ++skipped;
            }
            return false;
        },
        FailingAlone([&](const Input& input) {
            WaveAnalysis analysis;
            QualityRun quality;
            MeasuredLoudness loudness;
            if (options.loudness) StartLoudnessOf(loudness, analysis);
            // Each thread measures file after file with one accumulator, and
            // reads ahead as the text report of one file does: the reading
            // thread then only measures and hands out the quality tiles.
            thread_local QualityAccumulator accumulator;
            ReadAheadSlot slot;
            slot.threadsBeside = kTileThreads;
            const SourceWrapper wrapper = ReadAheadWrapper(slot);
            const AnalysisStatus status = AnalyseWithQuality(input.path.c_str(), analysis, settings, &workers, quality,
                                                             options.loudness ? &loudness.observer : nullptr,
                                                             &accumulator, &wrapper);
            Result r;
            nlohmann::ordered_json object;
            if (status != AnalysisStatus::Ok) {
                const StatusSubject subject = SubjectOf(input.path.c_str(), nullptr, analysis);
                object = ErrorToJson(input.path, StatusMessage(status, subject));
                r.error = StatusLine(status, subject);
                // A file the report refuses (64-bit float) still has its quality figures.
                if (quality.measured) {
                    object["qc"] = QualityToJson(quality.quality);
                    object["qc"]["header"] = HeaderToJson(quality.header);
                }
            } else {
                r.warnings = AnalysisWarnings(analysis);
                if (options.loudness) {
                    std::vector<AnalysisWarning> more = FinishLoudnessOf(loudness);
                    r.warnings.insert(r.warnings.end(), more.begin(), more.end());
                }
                object = AnalysisToJson(input.path, analysis, r.warnings);
                r.duration = DeriveReportFigures(analysis.scan).duration;
                r.fileSize = analysis.scan.fileSize;
                object["qc"] = QualityToJson(quality.quality);
                object["qc"]["header"] = HeaderToJson(quality.header);
                if (options.loudness) object["loudness"] = LoudnessMember(loudness);
                if (!options.checks.empty()) {
                    nlohmann::ordered_json names = nlohmann::ordered_json::array();
                    const CheckedFile checked{LoudnessFiguresOf(loudness), &quality.quality, &r.warnings};
                    for (const FailedCheck& f : FailedChecks(options.checks, checked)) {
                        names.push_back(f.name);
                        r.failedCheckNames.push_back(f.name);
                        r.failedCheckLines.push_back(
                            FileLine(input.path, "check failed", std::string(f.name) + " (" + f.measured + ")"));
                    }
                    object["failedChecks"] = std::move(names);
                }
            }
            if (options.csv) r.csvObject = std::move(object);
            else r.text = options.jsonl ? DumpLine(object) : DumpDocumentItem(object);
            CountDone(progress, input.path);
            return r;
        }, [&](const Input& input) {
            // An allocation that failed in this file's work fails this file alone.
            const std::string message = StatusMessage(AnalysisStatus::OutOfMemory, {});
            Result r;
            r.error = StatusLine(AnalysisStatus::OutOfMemory, {});
            nlohmann::ordered_json object = ErrorToJson(input.path, message);
            if (options.csv) r.csvObject = std::move(object);
            else r.text = options.jsonl ? DumpLine(object) : DumpDocumentItem(object);
            CountDone(progress, input.path);
            return r;
        }),
        [&](Input& input, Result& r) {
            PrintWarnings(input.path, r.warnings);
            if (!r.error.empty()) {
                ++failed;
                PrintLine(stderr, NamedLine(input.path, r.error));
            }
            for (const std::string& line : r.failedCheckLines) PrintLine(stderr, line);
            if (!r.failedCheckLines.empty()) ++failedChecks;
            CountFile(summary, r.error.empty(), r.duration, r.fileSize, !r.warnings.empty(), r.failedCheckNames);
            if (options.jsonl || options.csv) {
                // Line by line, so a reader (or a killed run) sees whole lines.
                const bool put = options.csv ? WriteCsvRows(r.csvObject, csvForm,
                                                            [&](const std::string& row) { return Put(out, row); })
                                             : Put(out, r.text);
                writeOk = put && std::fflush(out) == 0 && writeOk;
            } else {
                writeOk = Put(out, DocumentSeparator(count)) && Put(out, r.text) && writeOk;
            }
            ++count;
        },
        progress.enabled ? std::function<void()>([&] { TickProgress(progress); }) : nullptr);
    EraseProgress();
    if (!options.jsonl && !options.csv) writeOk = Put(out, DocumentEnd(count)) && writeOk;
    if (!source.error.empty()) PrintLine(stderr, source.error);
    if (options.skipExisting) PrintLine(stderr, SkippedLine(skipped));

    bool finished;
    if (toStdout) {
        finished = std::fflush(stdout) == 0 && writeOk;
    } else {
        // Buffered writes may fail only at the close, so its result counts too.
        finished = options.jsonl ? std::fclose(lines.release()) == 0 && writeOk
                                 : writeOk && CommitPendingFile(document);
    }
    if (!finished) {
        PrintLine(stderr, StatusLine(AnalysisStatus::OutputUnwritable, outputSubject));
        return 1;
    }
    if (!toStdout && !options.quiet) PrintLine(stdout, CompletionLine(path.c_str()));
    const size_t analysed = count - failed;
    std::fprintf(stderr, "wavreport: %zu file%s analysed, %zu file%s failed\n", analysed, analysed == 1 ? "" : "s",
                 failed, failed == 1 ? "" : "s");
    std::fputs(SummaryLines(summary).c_str(), stderr);
    if (failed || !source.error.empty()) return 1;
    return failedChecks ? 3 : 0;
}

}  // namespace twr::cli
