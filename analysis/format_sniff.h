// What a file is when it is not a RIFF/WAVE file, from its first bytes, and
// the system's words for why a file could not be opened or created: the
// notes the tool prints after an error line.
#pragma once

#include <cstddef>
#include <string>

#include "analysis_status.h"

namespace twr {

struct WaveAnalysis;

// A format known by its first bytes: a short name ("FLAC", "Ogg Vorbis",
// "text") and the phrase a note says ("a FLAC file"). Both null when nothing
// is known; they point at constant text, so the record is cheap to keep.
struct SniffedFormat {
    const char* name = nullptr;
    const char* description = nullptr;
    explicit operator bool() const { return name != nullptr; }
};

// The most bytes SniffFormat looks at; fewer is fine (a format whose mark lies
// further on is then not told).
constexpr size_t kSniffBytes = 512;

// What the first size bytes of a file say it is: FLAC, MP3 (an ID3 tag or an
// MPEG audio frame header), AAC (ADTS), Ogg (Vorbis, Opus, FLAC), AIFF,
// AIFF-C, CAF, Wave64, MP4/M4A/QuickTime, RF64, BW64, RIFX, or text (UTF-8
// or ASCII without control characters other than white space).
SniffedFormat SniffFormat(const unsigned char* bytes, size_t size);

// The system's text for an errno value ("No such file or directory"); empty for 0.
std::string SystemErrorText(int error);

// What the note after a failed analysis says, or empty: of a file that is not
// RIFF, what it is; of an input that could not be opened or an output that
// could not be created, the system's reason.
std::string FailureNote(AnalysisStatus status, const WaveAnalysis& analysis);

}  // namespace twr
