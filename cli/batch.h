// The one batch driver: the inputs taken in order, each measured into its
// record (audit/), and every record handed to the writers of the run's form,
// with the console lines, the counts, the summary and the exit status said
// here for every form alike.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audit.h"
#include "input_source.h"
#include "options.h"

namespace twr::cli {

// One input as the driver takes it, with what a writer decided of it in
// input order, before it is measured.
struct BatchItem {
    Input input;
    std::string output;   // where its report goes (-d)
    std::string refusal;  // the error line of an input refused before its turn
    bool skip = false;    // done by an earlier run, as the output shows
};

// One input's record and what the writers made of it on the thread that
// measured it.
struct Outcome {
    audit::InputResult record;  // its error is set when the input failed
    std::string errorLine, noteLine;  // what is said of a failure
    std::string doneLine;  // the completion line of a report written
    std::string text;      // the form's text of the record
    std::shared_ptr<const std::string> pageRow;  // its row of the page (--html), handed on without a copy
    nlohmann::ordered_json object;  // the record's object, where it is written later (CSV rows)
    bool skipped = false;  // done by an earlier run
    bool isOutput = false;  // the input is a file the run writes
};

// What a run writes: one writer per form, each in a file of its own.
class RecordWriter {
public:
    virtual ~RecordWriter() = default;
    // Once the inputs are open, before any is measured: refuses what the
    // form cannot write (returns the exit status after saying why), or
    // prepares the output and returns -1.
    virtual int Begin(const InputSource& source) = 0;
    // In input order, as each input is taken.
    virtual void Take(BatchItem&) {}
    // On the measuring thread, before measuring: true with the outcome
    // filled for an input not to be measured (refused, or skipped).
    virtual bool Refuse(const BatchItem&, Outcome&) { return false; }
    // On the measuring thread, once measured, before Prepare: true with the
    // outcome replaced for an input that the file it opened shows is not to
    // be written (a check by the opened file spares a lookup of its path).
    virtual bool RefuseMeasured(const BatchItem&, Outcome&) { return false; }
    // On the measuring thread, once the record is made.
    virtual void Prepare(const BatchItem&, Outcome&) {}
    // In input order, on the driver's thread; false when writing failed.
    virtual bool Item(const BatchItem&, const Outcome&) = 0;
    // Whether Item reads the record's figures (its analysis, quality,
    // loudness, checksums). Where no writer does, they are let go on the
    // thread that measured them, which also made their memory.
    virtual bool ReadsFigures() const { return false; }
    // After the last input; whole is false when the run failed part way (a
    // list that could not be read to its end, an input that was an output),
    // whose output is then discarded where it can be. False, said, when the
    // output could not be finished.
    virtual bool End(bool whole) = 0;
    // The line that tells the output is complete (none when it went to
    // standard output), printed once every writer has ended.
    virtual std::string Completion(bool /*whole*/) const { return {}; }
};

// Runs the inputs the options give through the writers; returns the exit
// status.
int RunBatch(const Options& options, unsigned jobs, std::vector<std::unique_ptr<RecordWriter>> writers);

// The writers of the form the options ask for, and the run of them.
std::vector<std::unique_ptr<RecordWriter>> WritersFor(const Options& options);
int RunForm(const Options& options, unsigned jobs);

}  // namespace twr::cli
