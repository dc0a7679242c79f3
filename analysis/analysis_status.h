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
    TooManyChannels,      // more than kMostMeasuredChannels declared, where the quality figures are measured
    FormatAfterSamples,   // a stream whose format chunk comes only after its samples
    StreamReadBack,       // a stream whose samples need bytes it has left behind
};

// The most channels a file may declare for its quality figures to be
// measured. Their accumulators and the document that carries them cost about
// 3.4 KB a channel, so this bounds one file at about 14 MB whatever a header
// of a few bytes declares; real layouts are far below it.
constexpr unsigned kMostMeasuredChannels = 4096;

// What a message names: the input or output path, the declared bit depth or
// channel count. Only the field its status names is read.
struct StatusSubject {
    const char* inputPath = nullptr;
    const char* outputPath = nullptr;
    unsigned bitsPerSample = 0;
    unsigned channels = 0;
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
