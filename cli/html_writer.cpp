// --html FILE: the page of the run (html_page.h), beside the form's output
// or alone, from the same records; whole or not at all.
#include <cerrno>

#include "atomic_file.h"
#include "console.h"
#include "file_identity.h"
#include "html_page.h"
#include "output_checks.h"
#include "writers.h"

namespace twr::cli {

namespace {

class HtmlWriter : public RecordWriter {
public:
    explicit HtmlWriter(const Options& options) : options_(options) {}

    int Begin(const InputSource& source) override {
        const std::string& path = options_.htmlOutput;
        const std::vector<std::string> named = InputPaths(source.named);
        if (auto input = InputsNamedBy({path}, named)[0])
            return UsageError("the page would overwrite the input '" + named[*input] + "'");
        if (SameFile(IdentityOfPath(path.c_str()), source.listFile))
            return UsageError("the page would overwrite " + ListDescription(options_.filesFrom));
        const std::string& other = options_.jsonOutput;
        if (IsMachineForm(options_.form) && other != "-" &&
            (other == path || SameFile(IdentityOfPath(path.c_str()), IdentityOfPath(other.c_str()))))
            return UsageError("the page and the other output would both be '" + path + "'");
        if (IsWaveFile(path)) {
            PrintLine(stderr, WaveFileRefusal(path));
            return 2;
        }
        if (NamedAsRecording(path))
            return UsageError("the page would be named '" + path + "' as a recording; name it .html");
        errno = 0;  // so that the note of a create failure is that failure's
        if (!CreatePendingFile(WholeTarget(path), false, file_)) {
            const int error = errno;
            PrintLine(stderr, StatusLine(AnalysisStatus::OutputUncreatable, {.outputPath = path.c_str()}));
            if (error) PrintLine(stderr, FileLine(path, "note", SystemErrorText(error)));
            return 1;
        }
        writeOk_ = BeginHtmlPage(page_, file_.stream.get(), options_.checks);
        // As the run's summary counts them: the manifest's check too.
        if (!options_.expectedDigests.empty()) page_.summary.checks.push_back("checksum"), page_.summary.failedCheck.push_back(0);
        pageFile_ = IdentityOfPath(path.c_str());
        return -1;
    }

    // The page as it was before the run is not read as an input.
    bool Refuse(const BatchItem& item, Outcome& o) override {
        if (!pageFile_.exists || !SameFile(IdentityOfPath(item.input.path.c_str()), pageFile_)) return false;
        o.record = audit::RefusedInput(item.input.path, AnalysisStatus::OutputIsInput,
                                       StatusMessage(AnalysisStatus::OutputIsInput, {.outputPath = options_.htmlOutput.c_str()}));
        o.isOutput = true;
        return true;
    }

    void Prepare(const BatchItem&, Outcome& o) override { o.pageRow = std::make_shared<const std::string>(PageRowText(o.record)); }

    bool Item(const BatchItem&, const Outcome& o) override {
        writeOk_ = AddHtmlRow(page_, o.record, o.pageRow) && writeOk_;
        return writeOk_;
    }

    bool End(bool whole) override {
        // A run that failed part way leaves FILE as it was: the temporary file goes.
        if (!whole) return true;
        if (EndHtmlPage(page_) && writeOk_ && CommitPendingFile(file_)) return true;
        PrintLine(stderr, StatusLine(AnalysisStatus::OutputUnwritable, {.outputPath = options_.htmlOutput.c_str()}));
        return false;
    }

    std::string Completion(bool whole) const override {
        return whole ? CompletionLine(options_.htmlOutput.c_str()) : std::string();
    }

private:
    const Options& options_;
    PendingFile file_;
    HtmlPage page_;
    FileIdentity pageFile_;
    bool writeOk_ = true;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeHtmlWriter(const Options& options) { return std::make_unique<HtmlWriter>(options); }

}  // namespace twr::cli
