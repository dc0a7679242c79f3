#include "json_form.h"

#include "batch.h"
#include "console.h"
#include "csv_output.h"
#include "inputs.h"
#include "json_output.h"
#include "loudness_form.h"
#include "output_checks.h"
#include "quality_json.h"
#include "quality_run.h"
#include "summary.h"
#include "wav_report.h"
#include "worker_pool.h"
#include "wav_analysis.h"

namespace twr::cli {

int RunJson(const Options& options, unsigned jobs) {
    std::vector<Input> found;
    std::string error;
    if (!CollectInputs(options.paths, found, error)) return UsageError(error);
    const std::vector<std::string> inputs = InputPaths(found);
    const bool toStdout = options.jsonOutput == "-";
    if (!toStdout) {
        if (auto input = InputsNamedBy({options.jsonOutput}, inputs)[0])
            return UsageError(std::string("the ") + (options.csv ? "CSV" : "JSON") + " output would overwrite the input '" +
                              inputs[*input] + "'");
        if (IsWaveFile(options.jsonOutput)) {
            PrintLine(stderr, WaveFileRefusal(options.jsonOutput));
            return 2;
        }
    }
    struct Result {
        nlohmann::ordered_json object;
        std::string error;
        std::vector<AnalysisWarning> warnings;
        std::vector<std::string> failedCheckLines;
        std::vector<std::string> failedCheckNames;
        double duration = 0;
        uint64_t fileSize = 0;
    };
    nlohmann::ordered_json document = nlohmann::ordered_json::array();
    size_t failed = 0, failedChecks = 0;
    BatchSummary summary;
    StartSummary(summary, options.checks);
    BatchProgress progress;
    StartProgress(progress, options.progress, inputs);
    // Tiles of the quality figures are measured on threads of their own
    // while each file's reading goes on.
    WorkerPool pool(jobs);
    const QualityWorkers workers = WorkersOf(pool, 4);
    QualitySettings settings;
    settings.silenceThresholdDb = options.silenceThresholdDb;
    RunInOrder<Result>(
        inputs.size(), jobs,
        [&](size_t i) {
            WaveAnalysis analysis;
            QualityRun quality;
            MeasuredLoudness loudness;
            if (options.loudness) StartLoudnessOf(loudness, analysis);
            const AnalysisStatus status = AnalyseWithQuality(inputs[i].c_str(), analysis, settings, &workers, quality,
                                                             options.loudness ? &loudness.observer : nullptr);
            if (status != AnalysisStatus::Ok) {
                const StatusSubject subject = SubjectOf(inputs[i].c_str(), nullptr, analysis);
                Result r{ErrorToJson(inputs[i], StatusMessage(status, subject)), StatusLine(status, subject), {}, {}, {}};
                if (quality.measured) {
                    r.object["qc"] = QualityToJson(quality.quality);
                    r.object["qc"]["header"] = HeaderToJson(quality.header);
                }
                return r;
            }
            std::vector<AnalysisWarning> warnings = AnalysisWarnings(analysis);
            if (options.loudness) {
                std::vector<AnalysisWarning> more = FinishLoudnessOf(loudness);
                warnings.insert(warnings.end(), more.begin(), more.end());
            }
            Result r{AnalysisToJson(inputs[i], analysis, warnings), "", std::move(warnings), {}, {}};
            r.duration = DeriveReportFigures(analysis.scan).duration;
            r.fileSize = analysis.scan.fileSize;
            r.object["qc"] = QualityToJson(quality.quality);
            r.object["qc"]["header"] = HeaderToJson(quality.header);
            if (options.loudness) r.object["loudness"] = LoudnessMember(loudness);
            if (!options.checks.empty()) {
                nlohmann::ordered_json names = nlohmann::ordered_json::array();
                const CheckedFile checked{LoudnessFiguresOf(loudness), &quality.quality, &r.warnings};
                for (const FailedCheck& f : FailedChecks(options.checks, checked)) {
                    names.push_back(f.name);
                    r.failedCheckNames.push_back(f.name);
                    r.failedCheckLines.push_back(
                        FileLine(inputs[i], "check failed", std::string(f.name) + " (" + f.measured + ")"));
                }
                r.object["failedChecks"] = std::move(names);
            }
            return r;
        },
        [&](size_t i, Result& r) {
            PrintWarnings(inputs[i], r.warnings);
            if (!r.error.empty()) {
                ++failed;
                PrintLine(stderr, NamedLine(inputs[i], r.error));
            }
            for (const std::string& line : r.failedCheckLines) PrintLine(stderr, line);
            if (!r.failedCheckLines.empty()) ++failedChecks;
            CountFile(summary, r.error.empty(), r.duration, r.fileSize, !r.warnings.empty(), r.failedCheckNames);
            document.push_back(std::move(r.object));
        },
        progress);
    const std::string text = options.csv ? CsvDocument(document) : DumpDocument(document);
    AnalysisStatus status = AnalysisStatus::Ok;
    if (toStdout) {
        bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
        if (std::fflush(stdout) != 0 || !written) status = AnalysisStatus::OutputUnwritable;
    } else {
        status = WriteOutputFile(options.jsonOutput.c_str(), text);
    }
    if (status != AnalysisStatus::Ok) {
        PrintLine(stderr, StatusLine(status, {.outputPath = options.jsonOutput.c_str()}));
        return 1;
    }
    if (!toStdout && !options.quiet) PrintLine(stdout, CompletionLine(options.jsonOutput.c_str()));
    const size_t analysed = inputs.size() - failed;
    std::fprintf(stderr, "wavreport: %zu file%s analysed, %zu file%s failed\n", analysed, analysed == 1 ? "" : "s",
                 failed, failed == 1 ? "" : "s");
    std::fputs(SummaryLines(summary).c_str(), stderr);
    if (failed) return 1;
    return failedChecks ? 3 : 0;
}

}  // namespace twr::cli
