// --csv: a header row, then the rows of each input, written as each is ready.
#include "writers.h"

#include "csv_output.h"
#include "machine_output.h"

namespace twr::cli {

namespace {

class CsvWriter : public MachineOutput {
public:
    explicit CsvWriter(const Options& options)
        : MachineOutput(options), form_{.loudness = options.loudness, .checksums = !options.checksums.empty()} {}

    // The rows are made from the record's figures when its turn comes.
    bool ReadsFigures() const override { return true; }

protected:
    const char* Name() const override { return "CSV"; }
    const char* Extension() const override { return ".csv"; }
    bool Head() override { return Put(CsvHeader(form_)); }
    // Row by row from the record, so a reader (or a killed run) sees whole
    // rows, and a file's rows cost what its channels do.
    bool Write(const Outcome& o) override {
        return WriteCsvRows(o.record, form_, [&](const std::string& row) { return Put(row); }) && Flush();
    }

private:
    CsvForm form_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeCsvWriter(const Options& options) { return std::make_unique<CsvWriter>(options); }

}  // namespace twr::cli
