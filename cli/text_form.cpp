#include "text_form.h"

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "analysis_warnings.h"
#include "atomic_file.h"
#include "console.h"
#include "file_handle.h"
#include "file_identity.h"
#include "format_sniff.h"
#include "input_source.h"
#include "key_set.h"
#include "ordered_stream.h"
#include "output_checks.h"
#include "progress.h"
#include "summary.h"
#include "read_ahead.h"
#include "wav_analysis.h"
#include "wav_report.h"

namespace twr::cli {

namespace {

// One input's text report, and what is to be said of it.
struct FileOutcome {
    bool written = false;
    std::string line;  // the completion line (none for "-"), or the error line
    std::string note;  // of an error line: the note line that follows it, if any
    std::vector<AnalysisWarning> warnings;
    uint64_t fileSize = 0;  // of an analysed input, for the summary
    double duration = 0;
};

// The report written under a temporary name beside output and renamed into
// place once complete, so that a run killed part way leaves no partial
// report (WAVReports keeps its direct write).
AnalysisStatus WriteReportWholeOrNothing(const std::string& output, const std::string& input,
                                         const WaveAnalysis& analysis) {
    PendingFile file;
    if (!CreatePendingFile(output, true, file)) return AnalysisStatus::OutputUncreatable;
    const bool written = WriteWavReport(file.stream.get(), input.c_str(), analysis.scan,
                                        DeriveReportFigures(analysis.scan), analysis.stats.data());
    if (!written || !CommitPendingFile(file)) return AnalysisStatus::OutputUnwritable;
    return AnalysisStatus::Ok;
}

// Analyses input and writes its report to output; "-" is standard output,
// where no completion line follows the report.
struct ReportWay {
    bool wholeOrNothing = false;  // renamed into place once complete
    // A thread reads the samples ahead of the pass (for a single file; a
    // batch keeps every processor busy with files of its own).
    bool readAhead = false;
};
FileOutcome ReportFile(const std::string& input, const std::string& output, ReportWay way = {}) {
    const bool toStdout = output == "-";
    FileOutcome outcome;
    WaveAnalysis analysis;
    ReadAheadSlot slot;
    const SourceWrapper wrapper = ReadAheadWrapper(slot);
    AnalysisStatus status = AnalyseWaveFile(input.c_str(), toStdout ? nullptr : output.c_str(), analysis, nullptr,
                                            way.readAhead ? &wrapper : nullptr);
    if (status == AnalysisStatus::Ok) {
        outcome.warnings = AnalysisWarnings(analysis.scan, analysis.sampleBytesGone);
        if (!toStdout) {
            errno = 0;
            status = way.wholeOrNothing ? WriteReportWholeOrNothing(output, input, analysis)
                                    : WriteReportFile(output.c_str(), input.c_str(), analysis);
            if (status == AnalysisStatus::OutputUncreatable) analysis.systemError = errno;
        } else {
            bool written = WriteWavReport(stdout, input.c_str(), analysis.scan, DeriveReportFigures(analysis.scan),
                                          analysis.stats.data());
            written = std::fflush(stdout) == 0 && written;
            if (!written) status = AnalysisStatus::OutputUnwritable;
        }
    }
    if (status != AnalysisStatus::Ok) {
        outcome.line = StatusLine(status, SubjectOf(input.c_str(), output.c_str(), analysis));
        if (ReadByOtherForms(status, analysis.scan)) {
            outcome.note = FileLine(input, "note", std::string(ContainerName(analysis.scan.container)) +
                                                       " file; --json, --jsonl and --csv read it");
        } else if (const std::string note = FailureNote(status, analysis); !note.empty()) {
            // The note names the file it is about: the output of a create failure.
            outcome.note = FileLine(status == AnalysisStatus::OutputUncreatable ? output : input, "note", note);
        }
        return outcome;
    }
    outcome.written = true;
    outcome.fileSize = analysis.scan.fileSize;
    outcome.duration = MeasuredDuration(analysis.scan);
    if (!toStdout) outcome.line = CompletionLine(output.c_str());
    return outcome;
}

// Where -d writes an input's report: DIR/NAME.txt for an input named directly,
// DIR/SUB/NAME.txt for one found in a folder as SUB/NAME.wav.
std::string ReportPath(const std::string& directory, const Input& input) {
    namespace fs = std::filesystem;
    const fs::path name = input.below.empty() ? FsPath(PathText(FsPath(input.path).stem()) + ".txt")
                                              : FsPath(input.below).replace_extension(".txt");
    return PathText(FsPath(directory) / name);
}

// A whole report newer than its input was written from it by an earlier run.
// Whole: it begins with the report's first lines and ends with its closing
// ones, so that a report cut short (by a direct write killed part way, or
// one through a link) or a file of something else is written again. Only
// the head and the tail are read.
bool ReportIsCurrent(const std::string& report, const std::string& input) {
    namespace fs = std::filesystem;
    std::error_code reportError, inputError;
    if (!fs::is_regular_file(FsPath(report), reportError)) return false;
    const auto reportTime = fs::last_write_time(FsPath(report), reportError);
    const auto inputTime = fs::last_write_time(FsPath(input), inputError);
    if (reportError || inputError || reportTime <= inputTime) return false;

    std::string head, tail;
    // Reports are written as text: on Windows each newline is "\r\n".
    const auto asWritten = [](std::string_view text, std::string& out) {
        for (char c : text) {
#if defined(_WIN32)
            if (c == '\n') out += '\r';
#endif
            out += c;
        }
    };
    asWritten(std::string(kReportRule) + kReportTitle, head);
    asWritten(std::string("\n\n") + kReportRule, tail);
    FileHandle file = OpenFile(report.c_str(), "rb");
    if (!file) return false;
    std::string bytes(head.size(), '\0');
    if (std::fread(bytes.data(), 1, head.size(), file.get()) != head.size() || bytes != head) return false;
    bytes.assign(tail.size(), '\0');
    if (std::fseek(file.get(), -static_cast<long>(tail.size()), SEEK_END) != 0 ||
        std::fread(bytes.data(), 1, tail.size(), file.get()) != tail.size())
        return false;
    return bytes == tail;
}

// Two spellings the file system takes for one file give one key.
std::string SpellingKey(const std::string& path) {
    std::string key = PathText(FsPath(path).lexically_normal());
#if defined(_WIN32)
    for (char& c : key) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;  // names are caseless there
#endif
    return key;
}

// A file's key among the files of the inputs (two files that share one are
// taken for one: a report is then refused, never written over an input).
std::string IdentityKey(const FileIdentity& id) {
    const uint64_t parts[2] = {id.device, id.index};
    return std::string(reinterpret_cast<const char*>(parts), sizeof parts);
}

}  // namespace

int RunSingleFile(const Options& options) {
    const std::string& input = options.paths[0];
    const std::string& output = options.paths[1];
    // Standard output takes the report or the completion line: as a file it
    // may be neither the input nor a recording.
    if (SameFile(StandardOutputFile(), IdentityOfPath(input.c_str()))) {
        PrintLine(stderr, "Error: " + StandardOutputIsInputMessage() + "\n");
        return 1;
    }
    if (StandardOutputIsWaveFile()) {
        PrintLine(stderr, StandardOutputWaveRefusal());
        return 1;
    }
    // The analysis refuses an output that is the input itself, with its own
    // line; any other recording is refused here, before it is analysed.
    if (output != "-" && !PathsNameSameFile(output.c_str(), input.c_str()) && IsWaveFile(output)) {
        PrintLine(stderr, WaveFileRefusal(output));
        return 1;
    }
    // Nor is a report named as one (`wavreport a.wav b.wav`, meant as two inputs).
    if (output != "-" && !PathsNameSameFile(output.c_str(), input.c_str()) && NamedAsRecording(output))
        return UsageError("the report would be named '" + output +
                          "' as a recording; name it .txt, or write the reports of several inputs with -d DIR");
    FileOutcome outcome = ReportFile(input, output, {.readAhead = true});
    PrintWarnings(input, outcome.warnings);
    if (!outcome.written || !options.quiet) PrintLine(outcome.written ? stdout : stderr, outcome.line);
    if (!outcome.note.empty()) PrintLine(stderr, outcome.note);
    return outcome.written ? 0 : 1;
}

int RunDirectory(const Options& options, unsigned jobs) {
    InputSource source;
    if (int status = OpenInputs(options, source); status >= 0) return status;
    const std::vector<std::string> named = InputPaths(source.named);
    const std::string listName = ListDescription(options.filesFrom);
    if (int status = RefuseStandardOutput(named, source.listFile, listName); status >= 0) return status;
    // Reports taken by this run, so that an input of the list cannot replace
    // an earlier input's report; and the files of the inputs so far, so that
    // its report cannot replace one of them.
    KeySet reportsTaken, inputsSeen;
    for (const std::string& input : named)
        if (const FileIdentity id = IdentityOfPath(input.c_str()); id.exists) InsertKey(inputsSeen, IdentityKey(id));
    const FileIdentity stdoutFile = StandardOutputFile();
    {
        std::vector<std::string> outputs;
        for (const Input& input : source.named) outputs.push_back(ReportPath(options.directory, input));

        // Refuse up front what would make one report replace another, an
        // input or a recording.
        const auto namedBy = InputsNamedBy(outputs, named);
        std::map<std::string, size_t> firstWriter;
        for (size_t i = 0; i < outputs.size(); ++i) {
            auto [earlier, fresh] = firstWriter.emplace(SpellingKey(outputs[i]), i);
            if (!fresh)
                return UsageError("'" + named[earlier->second] + "' and '" + named[i] + "' would both write '" +
                                  outputs[i] + "'");
            if (namedBy[i])
                return UsageError("the report of '" + named[i] + "' would overwrite the input '" +
                                  named[*namedBy[i]] + "'");
            if (SameFile(IdentityOfPath(outputs[i].c_str()), source.listFile))
                return UsageError("the report of '" + named[i] + "' would overwrite " + listName);
        }
        for (size_t i = 0; i < outputs.size(); ++i) {
            if (IsWaveFile(outputs[i])) {
                PrintLine(stderr, NamedLine(named[i], WaveFileRefusal(outputs[i])));
                return 2;
            }
        }
        std::set<std::filesystem::path> folders{FsPath(options.directory)};
        for (const std::string& output : outputs) folders.insert(FsPath(output).parent_path());
        for (const auto& folder : folders) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
        }
        for (const auto& entry : firstWriter) InsertKey(reportsTaken, entry.first);
    }

    struct Job {
        Input input;
        std::string output;
        std::string refusal;  // the line of an input refused before its turn
    };
    struct Done {
        FileOutcome outcome;
        bool skipped = false;
    };
    size_t written = 0, failed = 0, skipped = 0;
    BatchSummary summary;
    StartSummary(summary, {});
    BatchProgress progress;
    StartProgress(progress, options.progress, named, source.haveList);
    StreamInOrder<Job, Done>(
        jobs, WindowFor(jobs),
        [&](Job& job) {
            if (!NextInput(source, job.input)) return false;
            job.output = ReportPath(options.directory, job.input);
            job.refusal.clear();
            if (!job.input.listed) return true;
            // Checked here, in input order, as the inputs before it are known.
            const FileIdentity input = IdentityOfPath(job.input.path.c_str());
            if (!InsertKey(reportsTaken, SpellingKey(job.output))) {
                job.refusal = "Error: Output file '" + job.output + "' is another input's report; not replacing it\n";
            } else if (const FileIdentity report = IdentityOfPath(job.output.c_str()); SameFile(report, source.listFile)) {
                job.refusal = "Error: Output file '" + job.output + "' is the list of inputs; not replacing it\n";
            } else if (report.exists && ContainsKey(inputsSeen, IdentityKey(report))) {
                job.refusal = "Error: Output file '" + job.output + "' is another input; not replacing it\n";
            } else if (SameFile(input, stdoutFile)) {
                job.refusal = "Error: " + StandardOutputIsInputMessage() + "\n";
            }
            if (input.exists) InsertKey(inputsSeen, IdentityKey(input));
            return true;
        },
        [&](const Job& job) {
            Done done;
            if (!job.refusal.empty()) {
                done.outcome.line = job.refusal;
            } else if (options.skipExisting && ReportIsCurrent(job.output, job.input.path)) {
                done.skipped = true;
            } else if (job.input.listed && IsWaveFile(job.output)) {
                // Named inputs had this check up front; a listed one has it now.
                done.outcome.line = WaveFileRefusal(job.output);
            } else {
                done.outcome = ReportFile(job.input.path, job.output, {.wholeOrNothing = true});
            }
            CountDone(progress, job.input.path);
            return done;
        },
        [&](Job& job, Done& done) {
            if (done.skipped) {
                ++skipped;
                return;
            }
            PrintWarnings(job.input.path, done.outcome.warnings);
            CountFile(summary, done.outcome.written, done.outcome.duration, done.outcome.fileSize,
                      !done.outcome.warnings.empty(), {});
            if (done.outcome.written) {
                ++written;
                if (!options.quiet) PrintLine(stdout, done.outcome.line);
            } else {
                ++failed;
                PrintLine(stderr, NamedLine(job.input.path, done.outcome.line));
                if (!done.outcome.note.empty()) PrintLine(stderr, done.outcome.note);
            }
        },
        progress.enabled ? std::function<void()>([&] { TickProgress(progress); }) : nullptr);
    EraseProgress();
    if (!source.error.empty()) PrintLine(stderr, source.error);
    std::fprintf(stderr, "wavreport: %zu report%s written, %zu file%s failed\n", written, written == 1 ? "" : "s",
                 failed, failed == 1 ? "" : "s");
    if (options.skipExisting) PrintLine(stderr, SkippedLine(skipped));
    std::fputs(SummaryLines(summary).c_str(), stderr);
    return failed || !source.error.empty() ? 1 : 0;
}

}  // namespace twr::cli
