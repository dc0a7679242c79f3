// INPUT OUTPUT: the report of one input, a batch of one.
#include "console.h"
#include "file_identity.h"
#include "output_checks.h"
#include "text_form.h"
#include "writers.h"

namespace twr::cli {

namespace {

class SingleReportWriter : public RecordWriter {
public:
    explicit SingleReportWriter(const Options& options) : input_(options.paths[0]), output_(options.paths[1]) {}

    int Begin(const InputSource&) override {
        // Standard output takes the report or the completion line: as a file it
        // may be neither the input nor a recording.
        if (SameFile(StandardOutputFile(), IdentityOfPath(input_.c_str()))) {
            PrintLine(stderr, "Error: " + StandardOutputIsInputMessage() + "\n");
            return 1;
        }
        if (StandardOutputIsWaveFile()) {
            PrintLine(stderr, StandardOutputWaveRefusal());
            return 1;
        }
        // The analysis refuses an output that is the input itself, with its own
        // line; any other recording is refused here, before it is analysed.
        const bool overInput = output_ == "-" || PathsNameSameFile(output_.c_str(), input_.c_str());
        if (!overInput && IsWaveFile(output_)) {
            PrintLine(stderr, WaveFileRefusal(output_));
            return 1;
        }
        // Nor is a report named as one (`wavreport a.wav b.wav`, meant as two inputs).
        if (!overInput && NamedAsRecording(output_))
            return UsageError("the report would be named '" + output_ +
                              "' as a recording; name it .txt, or write the reports of several inputs with -d DIR");
        return -1;
    }
    bool Refuse(const BatchItem& item, Outcome& o) override { return RefuseReportOverInput(item.input.path, output_, o); }
    void Prepare(const BatchItem&, Outcome& o) override { WriteReportOf(o, output_, false); }
    bool Item(const BatchItem&, const Outcome&) override { return true; }
    bool End(bool) override { return true; }

private:
    std::string input_, output_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeSingleReportWriter(const Options& options) {
    return std::make_unique<SingleReportWriter>(options);
}

}  // namespace twr::cli
