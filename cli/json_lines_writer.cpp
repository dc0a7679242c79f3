// --jsonl: one object a line, each written as it is ready.
#include "writers.h"

#include "json_writer.h"

namespace twr::cli {

namespace {

class JsonLinesWriter : public JsonWriter {
public:
    explicit JsonLinesWriter(const Options& options) : JsonWriter(options, "JSON Lines", ".jsonl", DumpLine) {}

protected:
    // Line by line, so a reader (or a killed run) sees whole lines.
    bool Write(const Outcome& o) override { return Put(o.text) && Flush(); }
};

}  // namespace

std::unique_ptr<RecordWriter> MakeJsonLinesWriter(const Options& options) {
    return std::make_unique<JsonLinesWriter>(options);
}

}  // namespace twr::cli
