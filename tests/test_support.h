// Temporary files and console capture for the tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "byte_source.h"
#include "file_handle.h"
#include "wave_scan.h"

namespace wavtest {

// A fresh directory, removed with everything in it when the object goes.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// Standard error of a batch run without its summary: the lines that follow
// the first "wavreport: " line of a -d run, or that make up the summary of
// a --json or --csv run ("wavreport: N files analysed, ..." and after).
std::string WithoutSummary(const std::string& err);

// Splits CSV text into rows of fields, as RFC 4180 reads them.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text);

// A real (temporary) file holding bytes, positioned at its start.
std::FILE* StreamOf(const std::string& bytes);

// A file's bytes in an open stream, scanned, as the run holds them when the
// statistics pass starts.
struct ScannedFile {
    explicit ScannedFile(const std::string& bytes);
    twr::ByteSource Source() const { return twr::StreamByteSource(stream.get()); }
    twr::FileHandle stream;
    twr::WaveScan scan;
};

// Everything written to a stream, from its start.
std::string StreamText(std::FILE* stream);

// Redirects the process's stdout and stderr to files while alive.
struct CapturedConsole {
    CapturedConsole();
    ~CapturedConsole();
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;
    // Stops capturing and returns what was written.
    void Finish();
    std::string out, err;

private:
    int savedOut = -1, savedErr = -1;
    std::FILE* outFile = nullptr;
    std::FILE* errFile = nullptr;
};

}  // namespace wavtest
