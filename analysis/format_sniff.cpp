#include "format_sniff.h"

#include <cstring>
#include <system_error>

#include "wav_analysis.h"

namespace twr {

namespace {

bool At(const unsigned char* bytes, size_t size, size_t offset, const char* mark, size_t length) {
    return offset + length <= size && std::memcmp(bytes + offset, mark, length) == 0;
}

// An MPEG audio frame header (11 sync bits, then no reserved version,
// layer, bit rate or sample rate), or an ADTS header (the layer bits 0).
SniffedFormat SniffMpeg(const unsigned char* b, size_t size) {
    if (size < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return {};
    const unsigned version = (b[1] >> 3) & 3, layer = (b[1] >> 1) & 3;
    if (layer == 0) {
        // ADTS: the 12-bit sync, and a sampling frequency index in range.
        if ((b[1] & 0xF0) == 0xF0 && ((b[2] >> 2) & 0x0F) < 13) return {"AAC", "an AAC (ADTS) file"};
        return {};
    }
    if (version == 1 || (b[2] >> 4) == 0x0F || ((b[2] >> 2) & 3) == 3) return {};
    if (layer == 1) return {"MP3", "an MP3 file"};
    return {"MPEG audio", "an MPEG audio file"};
}

// Text: no NUL and no control character but white space, and every byte
// beyond ASCII part of a well-formed UTF-8 sequence (one cut by the end of
// the bytes looked at counts as whole).
bool IsText(const unsigned char* b, size_t size) {
    if (size == 0) return false;
    size_t i = At(b, size, 0, "\xEF\xBB\xBF", 3) ? 3 : 0;
    while (i < size) {
        const unsigned char c = b[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
            if (c == 0x7F) return false;
            ++i;
            continue;
        }
        const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length == 0) return false;
        for (size_t k = 1; k < length; ++k) {
            if (i + k >= size) return true;
            if ((b[i + k] & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

SniffedFormat SniffFormat(const unsigned char* b, size_t size) {
    if (At(b, size, 0, "fLaC", 4)) return {"FLAC", "a FLAC file"};
    if (At(b, size, 0, "ID3", 3) && size >= 4 && b[3] != 0xFF) return {"MP3", "an MP3 file"};
    if (At(b, size, 0, "OggS", 4)) {
        // The first page's first packet names the codec.
        if (At(b, size, 28, "\x01vorbis", 7)) return {"Ogg Vorbis", "an Ogg Vorbis file"};
        if (At(b, size, 28, "OpusHead", 8)) return {"Ogg Opus", "an Ogg Opus file"};
        if (At(b, size, 28, "\x7F" "FLAC", 5)) return {"Ogg FLAC", "an Ogg FLAC file"};
        return {"Ogg", "an Ogg file"};
    }
    if (At(b, size, 0, "FORM", 4) && At(b, size, 8, "AIFF", 4)) return {"AIFF", "an AIFF file"};
    if (At(b, size, 0, "FORM", 4) && At(b, size, 8, "AIFC", 4)) return {"AIFF-C", "an AIFF-C file"};
    if (At(b, size, 0, "caff", 4)) return {"CAF", "a CAF file"};
    // "riff" and the rest of its GUID, {66666972-912E-11CF-A5D6-28DB04C10000}.
    if (At(b, size, 0, "riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16)) return {"Wave64", "a Wave64 file"};
    if (At(b, size, 4, "ftyp", 4)) {
        if (At(b, size, 8, "M4A ", 4) || At(b, size, 8, "M4B ", 4)) return {"M4A", "an M4A file"};
        if (At(b, size, 8, "qt  ", 4)) return {"QuickTime", "a QuickTime file"};
        return {"MP4", "an MP4 file"};
    }
    if (At(b, size, 0, "RF64", 4)) return {"RF64", "an RF64 file"};
    if (At(b, size, 0, "BW64", 4)) return {"BW64", "a BW64 file"};
    if (At(b, size, 0, "RIFX", 4)) return {"RIFX", "a RIFX (big-endian WAV) file"};
    if (SniffedFormat mpeg = SniffMpeg(b, size)) return mpeg;
    if (IsText(b, size)) return {"text", "a text file"};
    return {};
}

std::string SystemErrorText(int error) {
    if (error == 0) return {};
    // The category's message is safe to form on any thread, as strerror is not.
    return std::generic_category().message(error);
}

std::string FailureNote(AnalysisStatus status, const WaveAnalysis& analysis) {
    if (status == AnalysisStatus::NotRiff && analysis.scan.detected) return analysis.scan.detected.description;
    if (status == AnalysisStatus::InputUnopenable || status == AnalysisStatus::OutputUncreatable)
        return SystemErrorText(analysis.systemError);
    return {};
}

}  // namespace twr
