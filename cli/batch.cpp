#include "batch.h"

#include <algorithm>
#include <optional>

#include "console.h"
#include "ordered_stream.h"
#include "progress.h"
#include "standard_input.h"
#include "summary.h"
#include "writers.h"

namespace twr::cli {

namespace {

// What the form needs measured: the text reports measure only what their
// report shows unless a check asks for more.
audit::AuditSettings SettingsFor(const Options& options) {
    audit::AuditSettings settings = AuditSettingsOf(options);
    settings.quality = IsMachineForm(options.form) || options.haveHtml || !options.checks.empty();
    // One file's report reads ahead on a thread of its own; a batch keeps
    // every processor busy with files of its own.
    settings.readAhead = options.form == Form::SingleText;
    return settings;
}

}  // namespace

int RunBatch(const Options& options, unsigned jobs, std::vector<std::unique_ptr<RecordWriter>> writers) {
    const Form form = options.form;
    InputSource source;
    if (form == Form::SingleText) {
        source.named.push_back(Input{.path = options.paths[0]});  // a batch of one
    } else if (int status = OpenInputs(options, source); status >= 0) {
        return status;
    }
    const std::vector<std::string> named = InputPaths(source.named);
    for (const auto& writer : writers)
        if (int status = writer->Begin(source); status >= 0) return status;

    const audit::AuditSettings settings = SettingsFor(options);
    audit::AuditThreads threads(settings.quality ? jobs : 0);
    size_t count = 0, failed = 0, skipped = 0, failedChecks = 0;
    bool inputWasOutput = false, writeOk = true;
    BatchSummary summary;
    StartSummary(summary, options.checks);
    if (!options.expectedDigests.empty()) summary.checks.push_back("checksum"), summary.failedCheck.push_back(0);
    const bool keepFigures =
        std::any_of(writers.begin(), writers.end(), [](const auto& writer) { return writer->ReadsFigures(); });
    BatchProgress progress;
    if (form != Form::SingleText) StartProgress(progress, options.progress, named, source.haveList);
    // What is said and written of a record is made on the thread that measured it.
    const auto prepare = [&](const BatchItem& item, Outcome& o) {
        o.errorLine = o.record.error;
        if (!o.record.note.empty()) o.noteLine = FileLine(item.input.path, "note", o.record.note);
        for (const auto& writer : writers) writer->Prepare(item, o);
        if (!keepFigures) {
            o.record.analysis = {};
            o.record.quality = {};
            o.record.loudness = {};
            o.record.checksums.reset();
        }
        CountDone(progress, item.input.path);
    };
    StreamInOrder<BatchItem, Outcome>(
        form == Form::SingleText ? 1 : jobs, WindowFor(jobs),
        [&](BatchItem& item) {
            if (!NextInput(source, item.input)) return false;
            item.output.clear();
            item.refusal.clear();
            item.skip = false;
            for (const auto& writer : writers) writer->Take(item);
            return true;
        },
        FailingAlone(
            [&](const BatchItem& item) {
                Outcome o;
                o.skipped = item.skip;
                bool refused = o.skipped;
                for (const auto& writer : writers) refused = refused || writer->Refuse(item, o);
                if (o.skipped) {
                    CountDone(progress, item.input.path);
                    return o;
                }
                if (!refused) {
                    o.record = audit::AuditInput(item.input.path, settings, threads,
                                                 IsStandardInput(item.input) ? &StandardInputPull() : nullptr);
                    for (const auto& writer : writers)
                        if (writer->RefuseMeasured(item, o)) break;
                }
                prepare(item, o);
                return o;
            },
            [&](const BatchItem& item) {
                // An allocation that failed in this file's work fails this file alone.
                Outcome o;
                o.record = audit::OutOfMemoryInput(item.input.path);
                prepare(item, o);
                return o;
            }),
        [&](BatchItem& item, Outcome& o) {
            if (o.skipped) {
                ++skipped;
                return;
            }
            const audit::InputResult& record = o.record;
            PrintWarnings(item.input.path, record.warnings);
            inputWasOutput = inputWasOutput || o.isOutput;
            if (!o.errorLine.empty()) {
                ++failed;
                // In a batch the line names its input; the report of one file needs no name.
                PrintLine(stderr, form == Form::SingleText ? o.errorLine : NamedLine(item.input.path, o.errorLine));
                if (!o.noteLine.empty()) PrintLine(stderr, o.noteLine);
            } else if (!o.doneLine.empty() && !options.quiet) {
                PrintLine(stdout, o.doneLine);
            }
            PrintFailedChecks(item.input.path, record.failedChecks);
            if (!record.failedChecks.empty()) ++failedChecks;
            CountFile(summary, record);
            for (const auto& writer : writers) writeOk = writer->Item(item, o) && writeOk;
            ++count;
        },
        progress.enabled ? std::function<void()>([&] { TickProgress(progress); }) : nullptr);
    EraseProgress();
    if (!source.error.empty()) PrintLine(stderr, source.error);

    // A list that failed part way, or an input that was the output, leaves
    // the earlier output as it was.
    const bool whole = source.error.empty() && !inputWasOutput;
    if (IsMachineForm(form) && options.skipExisting) PrintLine(stderr, SkippedLine(skipped));
    for (const auto& writer : writers)
        if (!writer->End(whole)) return 1;
    if (!writeOk) return 1;
    if (!options.quiet)
        for (const auto& writer : writers)
            if (const std::string line = writer->Completion(whole); !line.empty()) PrintLine(stdout, line);
    const size_t analysed = count - failed;
    if (form == Form::DirectoryText)
        std::fprintf(stderr, "wavreport: %zu report%s written, %zu file%s failed\n", analysed,
                     analysed == 1 ? "" : "s", failed, failed == 1 ? "" : "s");
    if (form == Form::DirectoryText && options.skipExisting) PrintLine(stderr, SkippedLine(skipped));
    if (SummaryWanted(options.quiet, options.summary, count + skipped)) {
        if (IsMachineForm(form) || form == Form::Page)
            std::fprintf(stderr, "wavreport: %zu file%s analysed, %zu file%s failed\n", analysed,
                         analysed == 1 ? "" : "s", failed, failed == 1 ? "" : "s");
        std::fputs(SummaryLines(summary).c_str(), stderr);
    }
    if (failed || !source.error.empty()) return 1;
    return failedChecks ? 3 : 0;
}

std::vector<std::unique_ptr<RecordWriter>> WritersFor(const Options& options) {
    std::vector<std::unique_ptr<RecordWriter>> writers;
    switch (options.form) {
        case Form::SingleText: writers.push_back(MakeSingleReportWriter(options)); break;
        case Form::DirectoryText: writers.push_back(MakeReportFolderWriter(options)); break;
        case Form::Json: writers.push_back(MakeJsonDocumentWriter(options)); break;
        case Form::JsonLines: writers.push_back(MakeJsonLinesWriter(options)); break;
        case Form::Csv: writers.push_back(MakeCsvWriter(options)); break;
        case Form::Page: break;
    }
    // The page, beside the form's output or alone, from the same records.
    if (options.haveHtml) writers.push_back(MakeHtmlWriter(options));
    return writers;
}

int RunForm(const Options& options, unsigned jobs) { return RunBatch(options, jobs, WritersFor(options)); }

}  // namespace twr::cli
