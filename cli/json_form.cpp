#include "json_form.h"

#include <cerrno>
#include <filesystem>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "analysis_warnings.h"
#include "atomic_file.h"
#include "audit.h"
#include "checksums.h"
#include "console.h"
#include "csv_output.h"
#include "file_identity.h"
#include "format_sniff.h"
#include "input_source.h"
#include "json_output.h"
#include "manifest.h"
#include "jsonl_resume.h"
#include "ordered_stream.h"
#include "output_checks.h"
#include "progress.h"
#include "summary.h"
#include "wav_analysis.h"

namespace twr::cli {

namespace {

bool Put(std::FILE* out, const std::string& text) { return std::fwrite(text.data(), 1, text.size(), out) == text.size(); }

// The machine-readable forms end their lines with LF on every platform, as
// their readers take them: on Windows standard output is put in binary mode
// before they write to it (text mode would turn each LF into CRLF).
void UseBinaryStandardOutput() {
#if defined(_WIN32)
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

}  // namespace

audit::AuditSettings AuditSettingsOf(const Options& options) {
    audit::AuditSettings settings;
    settings.loudness = options.loudness;
    settings.checks = options.checks;
    settings.checksums = options.checksums;
    settings.silenceThresholdDb = options.silenceThresholdDb;
    settings.expectedDigests = options.expectedDigests;
    settings.envelopePoints = options.envelopePoints;
    settings.envelopeMember = options.envelopePoints > 0;
    return settings;
}

int RunJson(const Options& options, unsigned jobs) {
    InputSource source;
    if (int status = OpenInputs(options, source); status >= 0) return status;
    const std::string& path = options.jsonOutput;
    const bool toStdout = path == "-";
    const std::vector<std::string> named = InputPaths(source.named);
    const std::string listName = ListDescription(options.filesFrom);
    if (!toStdout) {
        const std::string output = std::string("the ") + (options.csv ? "CSV" : options.jsonl ? "JSON Lines" : "JSON") + " output";
        if (auto input = InputsNamedBy({path}, named)[0])
            return UsageError(output + " would overwrite the input '" + named[*input] + "'");
        if (SameFile(IdentityOfPath(path.c_str()), source.listFile))
            return UsageError(output + " would overwrite " + listName);
        if (IsWaveFile(path)) {
            PrintLine(stderr, WaveFileRefusal(path));
            return 2;
        }
        if (NamedAsRecording(path))
            return UsageError(output + " would be named '" + path + "' as a recording; name it " +
                              (options.csv ? ".csv" : options.jsonl ? ".jsonl" : ".json"));
    }
    if (int status = RefuseStandardOutput(named, source.listFile, listName); status >= 0) return status;
    const StatusSubject outputSubject{.outputPath = path.c_str()};
    // The manifest, like a document, appears whole or not at all.
    PendingFile manifest;
    bool manifestOk = true;
    if (int status = OpenManifest(options, named, manifest); status >= 0) return status;

    // Where the text goes. JSON Lines resumed go straight into the file, so an
    // interrupted run leaves whole lines to resume from; so do fresh ones when
    // the file is new or empty. Any other output goes to a temporary file
    // renamed over FILE once complete, so a run that fails (a list that
    // cannot be read to its end) or is killed leaves the earlier FILE as it was.
    std::FILE* out = stdout;
    FileHandle lines;
    PendingFile document;
    DoneInputs done;
    std::error_code sizeError;
    const bool holdsSomething = !toStdout && std::filesystem::is_regular_file(FsPath(path), sizeError) &&
                                std::filesystem::file_size(FsPath(path), sizeError) > 0 && !sizeError;
    if (toStdout) UseBinaryStandardOutput();
    errno = 0;  // so that the note of a create failure is that failure's
    if (!toStdout && options.jsonl && (options.skipExisting || !holdsSomething)) {
        if (options.skipExisting) {
            if (std::string error = ReadDoneInputs(path, done); !error.empty()) {
                PrintLine(stderr, error);
                return 1;
            }
        }
        lines = OpenFile(path.c_str(), options.skipExisting ? "ab" : "wb");
        out = lines.get();
    } else if (!toStdout) {
        // Binary, as JSON Lines opened above: LF line ends on every platform.
        out = CreatePendingFile(WholeTarget(path), false, document) ? document.stream.get() : nullptr;
    }
    if (!out) {
        const int error = errno;
        PrintLine(stderr, StatusLine(AnalysisStatus::OutputUncreatable, outputSubject));
        if (error) PrintLine(stderr, FileLine(path, "note", SystemErrorText(error)));
        return 1;
    }
    // An input that turns out to be a file the run writes is refused at its
    // turn: FILE (as it is before the run, or as written in place), or
    // standard output's file.
    const FileIdentity outputFile = toStdout ? FileIdentity{}
                                    : lines  ? IdentityOfStream(lines.get())
                                             : IdentityOfPath(path.c_str());
    const FileIdentity stdoutFile = StandardOutputFile();

    struct Result {
        std::string text;
        nlohmann::ordered_json csvObject;  // --csv: its rows are made as they are written
        std::string error;
        std::string note;  // the note line after the error line, if any
        std::vector<AnalysisWarning> warnings;
        std::vector<std::string> failedCheckLines;
        std::vector<std::string> failedCheckNames;
        double duration = 0;
        uint64_t fileSize = 0;
        bool isOutput = false;  // the input is a file the run writes
        std::string manifestDigest;  // --manifest: the first checksum of the whole file
    };
    size_t count = 0, failed = 0, skipped = 0, failedChecks = 0;
    bool inputWasOutput = false;
    const CsvForm csvForm{.loudness = options.loudness, .checksums = !options.checksums.empty()};
    bool writeOk = options.csv ? Put(out, CsvHeader(csvForm)) : true;
    BatchSummary summary;
    StartSummary(summary, options.checks);
    if (!options.expectedDigests.empty()) summary.checks.push_back("checksum"), summary.failedCheck.push_back(0);
    BatchProgress progress;
    StartProgress(progress, options.progress, named, source.haveList);
    audit::AuditThreads threads(jobs);
    const audit::AuditSettings settings = AuditSettingsOf(options);
    // What is written of a record is made on the thread that measured it.
    const auto written = [&](const audit::InputResult& record) {
        Result r;
        r.error = record.error;
        if (!record.note.empty()) r.note = FileLine(record.path, "note", record.note);
        r.warnings = record.warnings;
        for (const FailedCheck& f : record.failedChecks) {
            r.failedCheckNames.push_back(f.name);
            r.failedCheckLines.push_back(FileLine(record.path, "check failed", std::string(f.name) + " (" + f.measured + ")"));
        }
        r.duration = record.duration;
        r.fileSize = record.fileSize;
        r.manifestDigest = record.manifestDigest;
        nlohmann::ordered_json object = audit::RecordJson(record);
        if (options.csv) r.csvObject = std::move(object);
        else r.text = options.jsonl ? DumpLine(object) : DumpDocumentItem(object);
        CountDone(progress, record.path);
        return r;
    };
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
            if (outputFile.exists || stdoutFile.exists) {
                const FileIdentity id = IdentityOfPath(input.path.c_str());
                if (SameFile(id, outputFile) || SameFile(id, stdoutFile)) {
                    const bool isOutput = SameFile(id, outputFile);
                    Result r = written(audit::RefusedInput(input.path, AnalysisStatus::OutputIsInput,
                                                           isOutput ? StatusMessage(AnalysisStatus::OutputIsInput, outputSubject)
                                                                    : StandardOutputIsInputMessage()));
                    r.isOutput = true;
                    return r;
                }
            }
            return written(audit::AuditInput(input.path, settings, threads));
        }, [&](const Input& input) {
            // An allocation that failed in this file's work fails this file alone.
            return written(audit::OutOfMemoryInput(input.path));
        }),
        [&](Input& input, Result& r) {
            PrintWarnings(input.path, r.warnings);
            inputWasOutput = inputWasOutput || r.isOutput;
            if (!r.error.empty()) {
                ++failed;
                PrintLine(stderr, NamedLine(input.path, r.error));
                if (!r.note.empty()) PrintLine(stderr, r.note);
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
            if (manifest.stream && !r.manifestDigest.empty())
                manifestOk = Put(manifest.stream.get(), ManifestLine(r.manifestDigest, input.path, ManifestFormatOf(options))) &&
                             manifestOk;
            ++count;
        },
        progress.enabled ? std::function<void()>([&] { TickProgress(progress); }) : nullptr);
    EraseProgress();
    if (!options.jsonl && !options.csv) writeOk = Put(out, DocumentEnd(count)) && writeOk;
    if (!source.error.empty()) PrintLine(stderr, source.error);
    if (options.skipExisting) PrintLine(stderr, SkippedLine(skipped));

    // A list that failed part way, or an input that was the output, leaves
    // the earlier FILE as it was: the temporary file is discarded.
    const bool whole = source.error.empty() && !inputWasOutput;
    bool finished;
    if (toStdout) {
        finished = std::fflush(stdout) == 0 && writeOk;
    } else if (lines) {
        // Buffered writes may fail only at the close, so its result counts too.
        finished = std::fclose(lines.release()) == 0 && writeOk;
    } else {
        finished = writeOk && (!whole || CommitPendingFile(document));
    }
    if (finished && manifest.stream && whole && !(manifestOk && CommitPendingFile(manifest))) {
        PrintLine(stderr, StatusLine(AnalysisStatus::OutputUnwritable, {.outputPath = options.manifest.c_str()}));
        return 1;
    }
    if (!finished) {
        PrintLine(stderr, StatusLine(AnalysisStatus::OutputUnwritable, outputSubject));
        return 1;
    }
    if (!toStdout && whole && !options.quiet) PrintLine(stdout, CompletionLine(path.c_str()));
    const size_t analysed = count - failed;
    std::fprintf(stderr, "wavreport: %zu file%s analysed, %zu file%s failed\n", analysed, analysed == 1 ? "" : "s",
                 failed, failed == 1 ? "" : "s");
    std::fputs(SummaryLines(summary).c_str(), stderr);
    if (failed || !source.error.empty()) return 1;
    return failedChecks ? 3 : 0;
}

}  // namespace twr::cli
