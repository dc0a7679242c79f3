// --json: one document, an array of every input's object, written one
// object at a time so that no list of all results is kept.
#include "writers.h"

#include "json_writer.h"

namespace twr::cli {

namespace {

class JsonDocumentWriter : public JsonWriter {
public:
    explicit JsonDocumentWriter(const Options& options)
        : JsonWriter(options, "JSON", ".json", DumpDocumentItem) {}

protected:
    bool Write(const Outcome& o) override { return Put(DocumentSeparator(written_)) && Put(o.text); }
    bool Tail() override { return Put(DocumentEnd(written_)); }
};

}  // namespace

std::unique_ptr<RecordWriter> MakeJsonDocumentWriter(const Options& options) {
    return std::make_unique<JsonDocumentWriter>(options);
}

}  // namespace twr::cli
