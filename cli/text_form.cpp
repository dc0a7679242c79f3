#include "text_form.h"

#include <cerrno>

#include "atomic_file.h"
#include "console.h"
#include "format_sniff.h"
#include "wav_analysis.h"
#include "wav_report.h"

namespace twr::cli {

namespace {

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

}  // namespace

bool RefuseReportOverInput(const std::string& input, const std::string& output, Outcome& o) {
    if (output == "-" || !PathsNameSameFile(output.c_str(), input.c_str())) return false;
    o.record.path = input;
    o.record.status = AnalysisStatus::OutputIsInput;
    o.record.error = StatusLine(AnalysisStatus::OutputIsInput, SubjectOf(input.c_str(), output.c_str(), o.record.analysis));
    return true;
}

void WriteReportOf(Outcome& o, const std::string& output, bool wholeOrNothing) {
    audit::InputResult& record = o.record;
    if (record.status == AnalysisStatus::Ok && !record.error.empty()) return;  // refused before its turn
    const std::string& input = record.path;
    WaveAnalysis& analysis = record.analysis;
    AnalysisStatus status = record.status;
    if (status == AnalysisStatus::Ok && output != "-") {
        errno = 0;
        status = wholeOrNothing ? WriteReportWholeOrNothing(output, input, analysis)
                                : WriteReportFile(output.c_str(), input.c_str(), analysis);
        if (status == AnalysisStatus::OutputUncreatable) analysis.systemError = errno;
    } else if (status == AnalysisStatus::Ok) {
        bool written = WriteWavReport(stdout, input.c_str(), analysis.scan, DeriveReportFigures(analysis.scan),
                                      analysis.stats.data());
        written = std::fflush(stdout) == 0 && written;
        if (!written) status = AnalysisStatus::OutputUnwritable;
    }
    if (status == AnalysisStatus::Ok) {
        if (output != "-") o.doneLine = CompletionLine(output.c_str());
        return;
    }
    record.warnings.clear();
    record.failedChecks.clear();
    o.errorLine = record.error = StatusLine(status, SubjectOf(input.c_str(), output.c_str(), analysis));
    o.noteLine.clear();
    if (ReadByOtherForms(status, analysis.scan)) {
        o.noteLine = FileLine(input, "note", std::string(ContainerName(analysis.scan.container)) +
                                                 " file; --json, --jsonl and --csv read it");
    } else if (const std::string note = FailureNote(status, analysis); !note.empty()) {
        // The note names the file it is about: the output of a create failure.
        o.noteLine = FileLine(status == AnalysisStatus::OutputUncreatable ? output : input, "note", note);
    }
}

}  // namespace twr::cli
