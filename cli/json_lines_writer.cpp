// --jsonl: one object a line, each written as it is ready.
#include "writers.h"

#include "json_output.h"
#include "machine_output.h"

namespace twr::cli {

namespace {

class JsonLinesWriter : public MachineOutput {
public:
    using MachineOutput::MachineOutput;
    void Prepare(const BatchItem&, Outcome& o) override { o.text = DumpLine(audit::RecordJson(o.record)); }

protected:
    const char* Name() const override { return "JSON Lines"; }
    const char* Extension() const override { return ".jsonl"; }
    // Line by line, so a reader (or a killed run) sees whole lines.
    bool Write(const Outcome& o) override { return Put(o.text) && Flush(); }
};

}  // namespace

std::unique_ptr<RecordWriter> MakeJsonLinesWriter(const Options& options) {
    return std::make_unique<JsonLinesWriter>(options);
}

}  // namespace twr::cli
