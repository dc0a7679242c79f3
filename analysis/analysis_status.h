// Every way an analysis can end, and the one table of their messages.
#pragma once

#include <string>

namespace twr {

enum class AnalysisStatus {
    Ok,
    NoInputPath,          // "No input file given"
    NoOutputPath,         // "No output file given"
    InputUnopenable,      // "Could not open file '<input>'"
    OutputIsInput,        // "Output file '<output>' is the input file"
    HeaderUnreadable,     // fewer than 4 bytes at offset 0
    NotRiff,              // the first 4 bytes are not "RIFF"
    FormUnreadable,       // fewer than 4 bytes at offset 8
    NotWave,              // the form type is not "WAVE"
    NoFormatChunk,
    NoDataChunk,
    NoChannels,           // a format of 0 channels
    NoBlockAlign,         // a format whose block align is 0
    BitDepthUnsupported,  // more than 32 bits per sample: "Unsupported bit depth (<bits> bits)"
    AllocationFailed,     // the channel records
    StatisticsFailed,     // the statistics pass could not run
    OutputUncreatable,    // "Could not create output file '<output>'"
    OutputUnwritable,     // "Could not write output file '<output>'"
    OutOfMemory,          // any other allocation of the run
};

// What a message names: the input or output path, or the declared bit depth.
// Only the field its status names is read.
struct StatusSubject {
    const char* inputPath = nullptr;
    const char* outputPath = nullptr;
    unsigned bitsPerSample = 0;
};

// The message itself, as JSON documents carry it: no "Error: ", no line end.
// Empty for Ok.
std::string StatusMessage(AnalysisStatus status, const StatusSubject& subject = {});

// The console line: "Error: <message>\n". Empty for Ok.
std::string StatusLine(AnalysisStatus status, const StatusSubject& subject = {});

// The line of a status that names nothing, formed in a fixed buffer, for
// where allocating is what failed. Returns false if the status names something.
bool FixedStatusLine(AnalysisStatus status, char (&line)[128]);

}  // namespace twr
