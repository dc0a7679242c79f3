#include "analysis_status.h"

#include <cstdio>

namespace twr {

namespace {

enum class Names { Nothing, Input, Output, Bits, Channels };

struct StatusEntry {
    AnalysisStatus status;
    Names names;       // what the one conversion of the text stands for
    const char* text;  // a printf format (Channels: the count, then the most measured)
};

constexpr StatusEntry kStatusTable[] = {
    {AnalysisStatus::Ok, Names::Nothing, ""},
    {AnalysisStatus::NoInputPath, Names::Nothing, "No input file given"},
    {AnalysisStatus::NoOutputPath, Names::Nothing, "No output file given"},
    {AnalysisStatus::InputUnopenable, Names::Input, "Could not open file '%s'"},
    {AnalysisStatus::OutputIsInput, Names::Output, "Output file '%s' is the input file"},
    {AnalysisStatus::HeaderUnreadable, Names::Nothing, "Failed to read RIFF header"},
    {AnalysisStatus::NotRiff, Names::Nothing, "Not a valid WAV file (RIFF signature not found)"},
    {AnalysisStatus::FormUnreadable, Names::Nothing, "Failed to read WAVE format"},
    {AnalysisStatus::NotWave, Names::Nothing, "Not a valid WAV file (WAVE format not found)"},
    {AnalysisStatus::NoFormatChunk, Names::Nothing, "No format chunk found"},
    {AnalysisStatus::NoDataChunk, Names::Nothing, "No data chunk found"},
    {AnalysisStatus::NoChannels, Names::Nothing, "Invalid format (0 channels)"},
    {AnalysisStatus::NoBlockAlign, Names::Nothing, "Invalid format (block align is 0)"},
    {AnalysisStatus::BitDepthUnsupported, Names::Bits, "Unsupported bit depth (%u bits)"},
    {AnalysisStatus::AllocationFailed, Names::Nothing, "Memory allocation failed"},
    {AnalysisStatus::StatisticsFailed, Names::Nothing, "Failed to calculate channel statistics"},
    {AnalysisStatus::OutputUncreatable, Names::Output, "Could not create output file '%s'"},
    {AnalysisStatus::OutputUnwritable, Names::Output, "Could not write output file '%s'"},
    {AnalysisStatus::OutOfMemory, Names::Nothing, "Out of memory"},
    {AnalysisStatus::TooManyChannels, Names::Channels,
     "%u channels declared; the machine-readable forms measure at most %u"},
    {AnalysisStatus::FormatAfterSamples, Names::Nothing,
     "Format chunk after the samples (a stream is read once: save it to a file to analyse it)"},
    {AnalysisStatus::StreamReadBack, Names::Nothing,
     "Chunks after the samples change them (a stream is read once: save it to a file to analyse it)"},
};

const StatusEntry& EntryOf(AnalysisStatus status) {
    for (const auto& entry : kStatusTable)
        if (entry.status == status) return entry;
    return kStatusTable[0];
}

// The entry's text with its subject in place of its one conversion.
std::string Format(const StatusEntry& entry, const StatusSubject& subject) {
    auto print = [&](char* buffer, size_t size) {
        switch (entry.names) {
            case Names::Input: return std::snprintf(buffer, size, entry.text, subject.inputPath ? subject.inputPath : "");
            case Names::Output: return std::snprintf(buffer, size, entry.text, subject.outputPath ? subject.outputPath : "");
            case Names::Bits: return std::snprintf(buffer, size, entry.text, subject.bitsPerSample);
            case Names::Channels:
                return std::snprintf(buffer, size, entry.text, subject.channels, kMostMeasuredChannels);
            case Names::Nothing: break;
        }
        return std::snprintf(buffer, size, "%s", entry.text);
    };
    int length = print(nullptr, 0);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) print(text.data(), text.size() + 1);
    return text;
}

}  // namespace

std::string StatusMessage(AnalysisStatus status, const StatusSubject& subject) {
    return Format(EntryOf(status), subject);
}

std::string StatusLine(AnalysisStatus status, const StatusSubject& subject) {
    if (status == AnalysisStatus::Ok) return {};
    return "Error: " + StatusMessage(status, subject) + "\n";
}

bool FixedStatusLine(AnalysisStatus status, char (&line)[128]) {
    const StatusEntry& entry = EntryOf(status);
    if (entry.names != Names::Nothing || status == AnalysisStatus::Ok) return false;
    std::snprintf(line, sizeof line, "Error: %s\n", entry.text);
    return true;
}

}  // namespace twr
