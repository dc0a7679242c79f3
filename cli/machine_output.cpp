#include "machine_output.h"

#include <cerrno>
#include <filesystem>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "console.h"
#include "manifest.h"
#include "output_checks.h"
#include "standard_input.h"

namespace twr::cli {

namespace {

// The machine-readable forms end their lines with LF on every platform, as
// their readers take them: on Windows standard output is put in binary mode
// before they write to it (text mode would turn each LF into CRLF).
void UseBinaryStandardOutput() {
#if defined(_WIN32)
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool PutTo(std::FILE* out, const std::string& text) { return std::fwrite(text.data(), 1, text.size(), out) == text.size(); }

}  // namespace

bool MachineOutput::Put(const std::string& text) { return PutTo(out_, text); }

int MachineOutput::Begin(const InputSource& source) {
    const std::string& path = options_.jsonOutput;
    const bool toStdout = path == "-";
    const std::vector<std::string> named = InputPaths(source.named);
    const std::string listName = ListDescription(options_.filesFrom);
    if (!toStdout) {
        const std::string output = std::string("the ") + Name() + " output";
        if (auto input = InputsNamedBy({path}, named)[0])
            return UsageError(output + " would overwrite the input '" + named[*input] + "'");
        if (SameFile(IdentityOfPath(path.c_str()), source.listFile))
            return UsageError(output + " would overwrite " + listName);
        if (IsWaveFile(path)) {
            PrintLine(stderr, WaveFileRefusal(path));
            return 2;
        }
        if (NamedAsRecording(path))
            return UsageError(output + " would be named '" + path + "' as a recording; name it " + Extension());
    }
    if (int status = RefuseStandardOutput(named, source.listFile, listName); status >= 0) return status;
    // The manifest, like a document, appears whole or not at all.
    if (int status = OpenManifest(options_, named, manifest_); status >= 0) return status;

    // Where the text goes. JSON Lines resumed go straight into the file, so an
    // interrupted run leaves whole lines to resume from; so do fresh ones when
    // the file is new or empty. Any other output goes to a temporary file
    // renamed over FILE once complete, so a run that fails (a list that
    // cannot be read to its end) or is killed leaves the earlier FILE as it was.
    std::error_code sizeError;
    const bool holdsSomething = !toStdout && std::filesystem::is_regular_file(FsPath(path), sizeError) &&
                                std::filesystem::file_size(FsPath(path), sizeError) > 0 && !sizeError;
    if (toStdout) UseBinaryStandardOutput();
    errno = 0;  // so that the note of a create failure is that failure's
    if (!toStdout && options_.form == Form::JsonLines && (options_.skipExisting || !holdsSomething)) {
        if (options_.skipExisting) {
            if (std::string error = ReadDoneInputs(path, done_); !error.empty()) {
                PrintLine(stderr, error);
                return 1;
            }
        }
        lines_ = OpenFile(path.c_str(), options_.skipExisting ? "ab" : "wb");
        out_ = lines_.get();
    } else if (!toStdout) {
        // Binary, as JSON Lines opened above: LF line ends on every platform.
        out_ = CreatePendingFile(WholeTarget(path), false, document_) ? document_.stream.get() : nullptr;
    }
    if (!out_) {
        const int error = errno;
        PrintLine(stderr, StatusLine(AnalysisStatus::OutputUncreatable, {.outputPath = path.c_str()}));
        if (error) PrintLine(stderr, FileLine(path, "note", SystemErrorText(error)));
        return 1;
    }
    // An input that turns out to be a file the run writes is refused at its
    // turn: FILE (as it is before the run, or as written in place), or
    // standard output's file.
    outputFile_ = toStdout ? FileIdentity{} : lines_ ? IdentityOfStream(lines_.get()) : IdentityOfPath(path.c_str());
    stdoutFile_ = StandardOutputFile();
    writeOk_ = Head();
    return -1;
}

void MachineOutput::Take(BatchItem& item) {
    item.skip = options_.skipExisting && !IsStandardInput(item.input) && HoldsInput(done_, item.input.path);
}

bool MachineOutput::RefuseMeasured(const BatchItem& item, Outcome& o) {
    if (!outputFile_.exists && !stdoutFile_.exists) return false;
    // The file measured, as it was opened; of an input that was not (it could
    // not be, or it came as a stream), what its path names.
    const FileIdentity& opened = o.record.analysis.opened;
    const FileIdentity id = opened.exists ? opened : IdentityOfPath(item.input.path.c_str());
    const bool isOutput = SameFile(id, outputFile_);
    if (!isOutput && !SameFile(id, stdoutFile_)) return false;
    const StatusSubject subject{.outputPath = options_.jsonOutput.c_str()};
    o.record = audit::RefusedInput(item.input.path, AnalysisStatus::OutputIsInput,
                                   isOutput ? StatusMessage(AnalysisStatus::OutputIsInput, subject)
                                            : StandardOutputIsInputMessage());
    o.isOutput = true;
    return true;
}

bool MachineOutput::Item(const BatchItem& item, const Outcome& o) {
    writeOk_ = Write(o) && writeOk_;
    ++written_;
    const std::string& digest = o.record.manifestDigest;
    if (manifest_.stream && !digest.empty())
        manifestOk_ = PutTo(manifest_.stream.get(), ManifestLine(digest, item.input.path, ManifestFormatOf(options_))) &&
                      manifestOk_;
    return writeOk_;
}

bool MachineOutput::End(bool whole) {
    writeOk_ = Tail() && writeOk_;
    bool finished;
    if (out_ == stdout) {
        finished = std::fflush(stdout) == 0 && writeOk_;
    } else if (lines_) {
        // Buffered writes may fail only at the close, so its result counts too.
        finished = std::fclose(lines_.release()) == 0 && writeOk_;
    } else {
        finished = writeOk_ && (!whole || CommitPendingFile(document_));
    }
    if (finished && manifest_.stream && whole && !(manifestOk_ && CommitPendingFile(manifest_))) {
        PrintLine(stderr, StatusLine(AnalysisStatus::OutputUnwritable, {.outputPath = options_.manifest.c_str()}));
        return false;
    }
    if (!finished) {
        PrintLine(stderr, StatusLine(AnalysisStatus::OutputUnwritable, {.outputPath = options_.jsonOutput.c_str()}));
        return false;
    }
    return true;
}

std::string MachineOutput::Completion(bool whole) const {
    return options_.jsonOutput != "-" && whole ? CompletionLine(options_.jsonOutput.c_str()) : std::string();
}

}  // namespace twr::cli
