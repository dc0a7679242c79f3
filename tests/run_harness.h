// Running whole analyses in the tests: one run with its console lines
// caught, and a file's run checked against what holds for any input.
#pragma once

#include <string>

namespace wavtest {

// One call of RunWavAnalysis and the lines it printed.
struct RunLines {
    int reportWritten;  // the run's result: 1 when the report was written, 0 after its error line
    std::string out, err;
};

RunLines RunCaught(const char* input, const char* output);

// What a run on a file's bytes ended with.
struct FileOutcome {
    RunLines lines;
    bool reportExists;
    std::string report;
};

// Writes bytes as inputName into a fresh folder, runs the analysis into a
// report beside it and checks what must hold whatever the bytes: the report
// and the completion line, or exactly one "Error: " line and no report; in
// bounded time; the input untouched, its modification time too.
FileOutcome RunOnBytes(const std::string& name, const std::string& bytes, const std::string& inputName = "in.wav");

// A file and the end its run must come to.
struct FileCase {
    const char* name;
    std::string bytes;
    const char* error;     // the one line, or nullptr for a report
    const char* inReport;  // for a report: a line it holds, or nullptr
};

// RunOnBytes, then the case's own end.
void ExpectCase(const FileCase& c);

}  // namespace wavtest
