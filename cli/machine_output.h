// What the machine-readable forms share: their one output (standard output,
// FILE written whole or not at all, or JSON Lines appended in place), the
// inputs refused for being a file the run writes, and the manifest written
// beside them. Each form is a writer of its own on this.
#pragma once

#include <cstdio>
#include <string>

#include "atomic_file.h"
#include "batch.h"
#include "file_handle.h"
#include "file_identity.h"
#include "jsonl_resume.h"

namespace twr::cli {

class MachineOutput : public RecordWriter {
public:
    explicit MachineOutput(const Options& options) : options_(options) {}
    int Begin(const InputSource& source) override;
    void Take(BatchItem& item) override;
    bool RefuseMeasured(const BatchItem& item, Outcome& o) override;
    bool Item(const BatchItem& item, const Outcome& o) override;
    bool End(bool whole) override;
    std::string Completion(bool whole) const override;

protected:
    // The form's name in messages ("the CSV output") and the extension its file takes.
    virtual const char* Name() const = 0;
    virtual const char* Extension() const = 0;
    // What the form writes before the first record, of each, and after the last.
    virtual bool Head() { return true; }
    virtual bool Write(const Outcome& o) = 0;
    virtual bool Tail() { return true; }
    // Writes text to the output; false when it could not.
    bool Put(const std::string& text);
    bool Flush() { return std::fflush(out_) == 0; }
    size_t written_ = 0;  // records written so far

private:
    const Options& options_;
    std::FILE* out_ = stdout;
    FileHandle lines_;      // JSON Lines written in place
    PendingFile document_;  // any other file, renamed into place once whole
    DoneInputs done_;
    PendingFile manifest_;
    bool manifestOk_ = true;
    bool writeOk_ = true;
    FileIdentity outputFile_, stdoutFile_;
};

}  // namespace twr::cli
