// --json: one document, an array of every input's object, written one
// object at a time so that no list of all results is kept.
#include "writers.h"

#include "json_output.h"
#include "machine_output.h"

namespace twr::cli {

namespace {

class JsonDocumentWriter : public MachineOutput {
public:
    using MachineOutput::MachineOutput;
    void Prepare(const BatchItem&, Outcome& o) override { o.text = DumpDocumentItem(audit::RecordJson(o.record)); }

protected:
    const char* Name() const override { return "JSON"; }
    const char* Extension() const override { return ".json"; }
    bool Write(const Outcome& o) override { return Put(DocumentSeparator(written_)) && Put(o.text); }
    bool Tail() override { return Put(DocumentEnd(written_)); }
};

}  // namespace

std::unique_ptr<RecordWriter> MakeJsonDocumentWriter(const Options& options) {
    return std::make_unique<JsonDocumentWriter>(options);
}

}  // namespace twr::cli
