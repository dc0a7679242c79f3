// wavreport: the command-line face of the analysis.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "TindrelWAVReporterVersion.h"
#include "json_output.h"
#include "wav_analysis.h"

namespace {

constexpr const char* kUsage =
    "Usage: wavreport [OPTION]... INPUT OUTPUT\n"
    "  or:  wavreport [OPTION]... -d DIR INPUT...\n"
    "  or:  wavreport [OPTION]... --json [-o FILE] INPUT...\n"
    "Analyse RIFF/WAVE files and write their text reports.\n"
    "\n"
    "  -d, --directory=DIR  write each report to DIR/NAME.txt, NAME being the input's\n"
    "                       file name without its extension\n"
    "  -j, --jobs=N         analyse N files at once (default: the number of processors)\n"
    "      --json           write one JSON document for all inputs instead of text reports\n"
    "  -o, --output=FILE    where --json writes; - is standard output (the default)\n"
    "  -q, --quiet          do not print the completion lines\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "      --               end of options; the next arguments are paths\n"
    "\n"
    "Every report written prints \"Analysis complete! Report written to: FILE\" on\n"
    "standard output; every file that fails prints one \"Error: \" line on standard\n"
    "error. With -d, a summary follows on standard error.\n"
    "\n"
    "Exit status: 0 when every report was written, 1 when any file failed, 2 on a\n"
    "usage error.\n";

struct Options {
    std::string directory;
    bool haveDirectory = false;
    unsigned jobs = 0;  // 0: the number of processors
    bool json = false;
    std::string jsonOutput = "-";
    bool haveJsonOutput = false;
    bool quiet = false;
    std::vector<std::string> paths;
};

int UsageError(const std::string& message) {
    std::fprintf(stderr, "wavreport: %s\n", message.c_str());
    std::fputs("Try 'wavreport --help' for more information.\n", stderr);
    return 2;
}

// Parses the command line; returns -1 to go on, or the exit status.
int ParseOptions(int argc, char** argv, Options& options) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // The value of an option: "--name=V", "-xV" or the next argument.
        std::string name = arg, value;
        bool hasValue = false;
        if (arg.starts_with("--")) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) name = arg.substr(0, eq), value = arg.substr(eq + 1), hasValue = true;
        } else if (arg.size() > 2) {
            name = arg.substr(0, 2), value = arg.substr(2), hasValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        if (name == "-h" || name == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (name == "-V" || name == "--version") {
            std::printf("wavreport %s\n", TWR_VERSION_STRING);
            return 0;
        } else if (name == "-q" || name == "--quiet") {
            options.quiet = true;
        } else if (name == "--json" && !hasValue) {
            options.json = true;
        } else if (name == "-d" || name == "--directory") {
            if (!takeValue() || value.empty()) return UsageError("option " + name + " needs a folder");
            options.directory = value;
            options.haveDirectory = true;
        } else if (name == "-o" || name == "--output") {
            if (!takeValue() || value.empty()) return UsageError("option " + name + " needs a file");
            options.jsonOutput = value;
            options.haveJsonOutput = true;
        } else if (name == "-j" || name == "--jobs") {
            if (!takeValue()) return UsageError("option " + name + " needs a number");
            char* end = nullptr;
            long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || n < 1 || n > 1024) return UsageError("invalid job count '" + value + "'");
            options.jobs = static_cast<unsigned>(n);
        } else {
            return UsageError("unknown option " + arg);
        }
    }
    return -1;
}

// Runs work(0..count) on up to `jobs` threads and hands each result to emit on
// this thread in input order, so console lines stay whole and ordered.
template <class Result>
void RunInOrder(size_t count, unsigned jobs, const std::function<Result(size_t)>& work,
                const std::function<void(size_t, Result&)>& emit) {
    std::vector<std::optional<Result>> results(count);
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < count;) {
            Result r = work(i);
            std::lock_guard<std::mutex> lock(mutex);
            results[i] = std::move(r);
            ready.notify_all();
        }
    };
    std::vector<std::thread> threads;
    const unsigned n = static_cast<unsigned>(std::min<size_t>(jobs, count));
    for (unsigned t = 1; t < n; ++t) threads.emplace_back(worker);
    if (n <= 1) worker();
    for (size_t i = 0; i < count; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return results[i].has_value(); });
        Result r = std::move(*results[i]);
        results[i].reset();
        lock.unlock();
        emit(i, r);
    }
    for (auto& t : threads) t.join();
}

// Identity of an existing file, to tell whether a path we would write names an input.
struct FileKey {
    bool exists = false;
    unsigned long long device = 0, inode = 0;
};

FileKey KeyOf(const std::string& path) {
    FileKey key;
#if !defined(_WIN32)
    struct stat st;
    if (stat(path.c_str(), &st) == 0) key = {true, static_cast<unsigned long long>(st.st_dev),
                                             static_cast<unsigned long long>(st.st_ino)};
#else
    (void)path;
#endif
    return key;
}

// The first input that `target` names, if any.
std::optional<std::string> InputNamedBy(const std::string& target, const std::vector<std::string>& inputs,
                                        const std::vector<FileKey>& keys) {
    std::error_code ec;
    FileKey t = KeyOf(target);
    for (size_t i = 0; i < inputs.size(); ++i) {
#if !defined(_WIN32)
        if (t.exists && keys[i].exists && t.device == keys[i].device && t.inode == keys[i].inode) return inputs[i];
#else
        (void)keys;
        if (std::filesystem::equivalent(target, inputs[i], ec)) return inputs[i];
#endif
    }
    return std::nullopt;
}

void PrintLine(std::FILE* stream, const std::string& line) { twr::WriteConsoleLine(stream, line); }

int RunDirectory(const Options& options, unsigned jobs) {
    const auto& inputs = options.paths;
    std::vector<std::string> outputs;
    for (const auto& input : inputs) {
        std::string stem = std::filesystem::path(input).stem().string();
        outputs.push_back((std::filesystem::path(options.directory) / (stem + ".txt")).string());
    }
    // Refuse up front what would make one report replace another or an input.
    std::vector<FileKey> keys;
    for (const auto& input : inputs) keys.push_back(KeyOf(input));
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (size_t j = 0; j < i; ++j)
            if (outputs[j] == outputs[i])
                return UsageError("'" + inputs[j] + "' and '" + inputs[i] + "' would both write '" + outputs[i] + "'");
        if (auto input = InputNamedBy(outputs[i], inputs, keys))
            return UsageError("the report of '" + inputs[i] + "' would overwrite the input '" + *input + "'");
    }
    std::error_code ec;
    std::filesystem::create_directories(options.directory, ec);

    size_t written = 0, failed = 0;
    RunInOrder<twr::RunOutcome>(
        inputs.size(), jobs,
        [&](size_t i) { return twr::AnalyseAndReport(inputs[i].c_str(), outputs[i].c_str()); },
        [&](size_t, twr::RunOutcome& r) {
            if (r.written) {
                ++written;
                if (!options.quiet) PrintLine(stdout, r.line);
            } else {
                ++failed;
                PrintLine(stderr, r.line);
            }
        });
    std::fprintf(stderr, "wavreport: %zu report%s written, %zu file%s failed\n", written, written == 1 ? "" : "s",
                 failed, failed == 1 ? "" : "s");
    return failed ? 1 : 0;
}

int RunJson(const Options& options, unsigned jobs) {
    const auto& inputs = options.paths;
    const bool toStdout = options.jsonOutput == "-";
    if (!toStdout) {
        std::vector<FileKey> keys;
        for (const auto& input : inputs) keys.push_back(KeyOf(input));
        if (auto input = InputNamedBy(options.jsonOutput, inputs, keys))
            return UsageError("the JSON output would overwrite the input '" + *input + "'");
    }
    struct Result {
        nlohmann::ordered_json object;
        std::string error;
    };
    nlohmann::ordered_json document = nlohmann::ordered_json::array();
    size_t failed = 0;
    RunInOrder<Result>(
        inputs.size(), jobs,
        [&](size_t i) {
            twr::WaveAnalysis analysis;
            twr::AnalysisStatus status = twr::AnalyseWaveFile(inputs[i].c_str(), nullptr, analysis);
            if (status != twr::AnalysisStatus::Ok) {
                const twr::StatusSubject subject = twr::SubjectOf(inputs[i].c_str(), nullptr, analysis);
                return Result{twr::cli::ErrorToJson(inputs[i], twr::StatusMessage(status, subject)),
                              twr::StatusLine(status, subject)};
            }
            return Result{twr::cli::AnalysisToJson(inputs[i], analysis), ""};
        },
        [&](size_t, Result& r) {
            if (!r.error.empty()) {
                ++failed;
                PrintLine(stderr, r.error);
            }
            document.push_back(std::move(r.object));
        });
    const std::string text = twr::cli::DumpDocument(document);
    if (toStdout) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (std::fflush(stdout) != 0) return 1;
    } else {
        std::FILE* out = std::fopen(options.jsonOutput.c_str(), "w");
        if (!out) {
            PrintLine(stderr, "Error: Could not create output file '" + options.jsonOutput + "'\n");
            return 1;
        }
        bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        ok = std::fclose(out) == 0 && ok;
        if (!ok) {
            PrintLine(stderr, "Error: Could not write output file '" + options.jsonOutput + "'\n");
            return 1;
        }
        if (!options.quiet) PrintLine(stdout, twr::CompletionLine(options.jsonOutput.c_str()));
    }
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (int status = ParseOptions(argc, argv, options); status >= 0) return status;
    const unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());

    if (options.json) {
        if (options.haveDirectory) return UsageError("--json writes no text reports; it does not take -d");
        if (options.paths.empty()) return UsageError("expected at least one INPUT");
        return RunJson(options, jobs);
    }
    if (options.haveJsonOutput) return UsageError("-o goes with --json");
    if (options.haveDirectory) {
        if (options.paths.empty()) return UsageError("expected at least one INPUT");
        return RunDirectory(options, jobs);
    }
    if (options.paths.size() != 2) return UsageError("expected INPUT and OUTPUT paths");
    twr::RunOutcome outcome = twr::AnalyseAndReport(options.paths[0].c_str(), options.paths[1].c_str());
    if (!outcome.written || !options.quiet) PrintLine(outcome.written ? stdout : stderr, outcome.line);
    return outcome.written ? 0 : 1;
}
