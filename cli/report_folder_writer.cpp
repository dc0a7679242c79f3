// -d DIR: a report for each input, DIR/NAME.txt, written whole or not at all.
#include <filesystem>
#include <map>
#include <set>

#include "console.h"
#include "file_handle.h"
#include "file_identity.h"
#include "key_set.h"
#include "output_checks.h"
#include "platform_paths.h"
#include "text_form.h"
#include "wav_report.h"
#include "writers.h"

namespace twr::cli {

namespace {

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

class ReportFolderWriter : public RecordWriter {
public:
    explicit ReportFolderWriter(const Options& options) : options_(options) {}

    int Begin(const InputSource& source) override {
        const std::vector<std::string> named = InputPaths(source.named);
        const std::string listName = ListDescription(options_.filesFrom);
        if (int status = RefuseStandardOutput(named, source.listFile, listName); status >= 0) return status;
        listFile_ = source.listFile;
        // Reports taken by this run, so that an input of the list cannot replace
        // an earlier input's report; and the files of the inputs so far, so that
        // its report cannot replace one of them.
        for (const std::string& input : named)
            if (const FileIdentity id = IdentityOfPath(input.c_str()); id.exists) InsertKey(inputsSeen_, IdentityKey(id));
        stdoutFile_ = StandardOutputFile();
        std::vector<std::string> outputs;
        for (const Input& input : source.named) outputs.push_back(ReportPath(options_.directory, input));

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
        std::set<std::filesystem::path> folders{FsPath(options_.directory)};
        for (const std::string& output : outputs) folders.insert(FsPath(output).parent_path());
        for (const auto& folder : folders) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
        }
        for (const auto& entry : firstWriter) InsertKey(reportsTaken_, entry.first);
        return -1;
    }

    void Take(BatchItem& job) override {
        job.output = ReportPath(options_.directory, job.input);
        if (!job.input.listed) return;
        // Checked here, in input order, as the inputs before it are known.
        const FileIdentity input = IdentityOfPath(job.input.path.c_str());
        if (!InsertKey(reportsTaken_, SpellingKey(job.output))) {
            job.refusal = "Error: Output file '" + job.output + "' is another input's report; not replacing it\n";
        } else if (const FileIdentity report = IdentityOfPath(job.output.c_str()); SameFile(report, listFile_)) {
            job.refusal = "Error: Output file '" + job.output + "' is the list of inputs; not replacing it\n";
        } else if (report.exists && ContainsKey(inputsSeen_, IdentityKey(report))) {
            job.refusal = "Error: Output file '" + job.output + "' is another input; not replacing it\n";
        } else if (SameFile(input, stdoutFile_)) {
            job.refusal = "Error: " + StandardOutputIsInputMessage() + "\n";
        }
        if (input.exists) InsertKey(inputsSeen_, IdentityKey(input));
    }

    bool Refuse(const BatchItem& job, Outcome& o) override {
        o.record.path = job.input.path;
        if (!job.refusal.empty()) {
            o.record.error = job.refusal;
        } else if (options_.skipExisting && ReportIsCurrent(job.output, job.input.path)) {
            o.skipped = true;
        } else if (job.input.listed && IsWaveFile(job.output)) {
            // Named inputs had this check up front; a listed one has it now.
            o.record.error = WaveFileRefusal(job.output);
        } else {
            return RefuseReportOverInput(job.input.path, job.output, o);
        }
        return true;
    }
    void Prepare(const BatchItem& job, Outcome& o) override { WriteReportOf(o, job.output, true); }
    bool Item(const BatchItem&, const Outcome&) override { return true; }
    bool End(bool) override { return true; }

private:
    const Options& options_;
    KeySet reportsTaken_, inputsSeen_;
    FileIdentity listFile_, stdoutFile_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeReportFolderWriter(const Options& options) {
    return std::make_unique<ReportFolderWriter>(options);
}

}  // namespace twr::cli
