#include "json_form.h"

#include "atomic_file.h"
#include "console.h"
#include "input_source.h"
#include "json_output.h"
#include "jsonl_resume.h"
#include "ordered_stream.h"
#include "output_checks.h"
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
    if (!toStdout) {
        const std::vector<std::string> inputs = InputPaths(source.named);
        if (auto input = InputsNamedBy({path}, inputs)[0])
            return UsageError("the JSON output would overwrite the input '" + inputs[*input] + "'");
        if (IsWaveFile(path)) {
            PrintLine(stderr, WaveFileRefusal(path));
            return 2;
        }
    }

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
        if (CreatePendingFile(path, true, document)) out = document.stream.get();
        else out = nullptr;
    }
    if (!out) {
        PrintLine(stderr, CannotCreateOutputLine(path.c_str()));
        return 1;
    }

    struct Result {
        std::string text;
        std::string error;
    };
    size_t count = 0, failed = 0, skipped = 0;
    bool writeOk = true;
    StreamInOrder<Input, Result>(
        jobs, WindowFor(jobs),
        [&](Input& input) {
            while (NextInput(source, input)) {
                if (!options.skipExisting || !HoldsInput(done, input.path)) return true;
                ++skipped;
            }
            return false;
        },
        [&](const Input& input) {
            WaveAnalysis analysis;
            std::string error = AnalyseWaveFile(input.path.c_str(), nullptr, analysis);
            const nlohmann::ordered_json object =
                error.empty() ? AnalysisToJson(input.path, analysis) : ErrorToJson(input.path, error);
            return Result{options.jsonl ? DumpLine(object) : DumpDocumentItem(object), error};
        },
        [&](Input& input, Result& r) {
            if (!r.error.empty()) {
                ++failed;
                PrintLine(stderr, NamedLine(input.path, r.error));
            }
            if (options.jsonl) {
                // Line by line, so a reader (or a killed run) sees whole lines.
                writeOk = Put(out, r.text) && std::fflush(out) == 0 && writeOk;
            } else {
                writeOk = Put(out, DocumentSeparator(count)) && Put(out, r.text) && writeOk;
            }
            ++count;
        });
    if (!options.jsonl) writeOk = Put(out, DocumentEnd(count)) && writeOk;
    if (!source.error.empty()) PrintLine(stderr, source.error);
    if (options.skipExisting) PrintLine(stderr, SkippedLine(skipped));

    if (toStdout) {
        if (std::fflush(stdout) != 0 || !writeOk) return 1;
    } else {
        // Buffered writes may fail only at the close, so its result counts too.
        const bool closed = options.jsonl ? std::fclose(lines.release()) == 0 : writeOk && CommitPendingFile(document);
        if (!closed || !writeOk) {
            PrintLine(stderr, CannotWriteOutputLine(path.c_str()));
            return 1;
        }
        if (!options.quiet) PrintLine(stdout, CompletionLine(path.c_str()));
    }
    return failed || !source.error.empty() ? 1 : 0;
}

}  // namespace twr::cli
