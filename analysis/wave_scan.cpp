#include "wave_scan.h"

#include <cstring>

namespace twr {

namespace {

bool IdIs(const char id[4], const char* expected) { return std::memcmp(id, expected, 4) == 0; }

struct ScanStatusLine {
    ScanStatus status;
    const char* line;
};

constexpr ScanStatusLine kScanStatusLines[] = {
    {ScanStatus::Ok, ""},
    {ScanStatus::HeaderUnreadable, "Error: Failed to read RIFF header\n"},
    {ScanStatus::NotRiff, "Error: Not a valid WAV file (RIFF signature not found)\n"},
    {ScanStatus::FormUnreadable, "Error: Failed to read WAVE format\n"},
    {ScanStatus::NotWave, "Error: Not a valid WAV file (WAVE format not found)\n"},
};

// A field that does not lie whole inside the bytes read reads as 0, whether
// the file ended or the declared body was shorter than the record.
void ReadFormatChunk(std::FILE* stream, uint32_t size, WaveFormat& format) {
    unsigned char body[16] = {};
    size_t want = size < sizeof body ? size : sizeof body;
    size_t got = std::fread(body, 1, want, stream);
    auto u16 = [&](size_t at) { return at + 2 <= got ? BytesToU16(body + at) : uint16_t{0}; };
    auto u32 = [&](size_t at) { return at + 4 <= got ? BytesToU32(body + at) : uint32_t{0}; };
    format.formatCode = u16(0);
    format.channels = u16(2);
    format.sampleRate = u32(4);
    format.byteRate = u32(8);
    format.blockAlign = u16(12);
    format.bitsPerSample = u16(14);
    // Resume right after the declared body and its pad byte, never inside the next chunk.
    SkipBytes(stream, PaddedChunkSize(size) - got);
}

}  // namespace

const char* ScanStatusMessage(ScanStatus status) {
    for (const auto& entry : kScanStatusLines)
        if (entry.status == status) return entry.line;
    return "";
}

ScanStatus ScanWaveFile(std::FILE* stream, WaveScan& scan) {
    scan.fileSize = 0;
    if (SeekStream(stream, 0, SEEK_END) == 0) {
        int64_t end = TellStream(stream);
        scan.fileSize = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    SeekStream(stream, 0, SEEK_SET);

    char id[4];
    if (!ReadChunkId(stream, id)) return ScanStatus::HeaderUnreadable;
    if (!IdIs(id, "RIFF")) return ScanStatus::NotRiff;
    scan.riffSize = ReadLE32(stream);
    if (!ReadChunkId(stream, id)) return ScanStatus::FormUnreadable;
    if (!IdIs(id, "WAVE")) return ScanStatus::NotWave;

    scan.haveFormat = false;
    scan.haveData = false;
    scan.dataSize = 0;
    while (ReadChunkId(stream, id)) {
        uint32_t size = ReadLE32(stream);
        if (IdIs(id, "fmt ")) {
            ReadFormatChunk(stream, size, scan.format);
            scan.haveFormat = true;
        } else if (IdIs(id, "data")) {
            scan.dataSize = size;
            scan.haveData = true;
            SkipChunkBody(stream, size);
        } else {
            SkipChunkBody(stream, size);
        }
    }
    return ScanStatus::Ok;
}

void FindDataChunk(std::FILE* stream) {
    SeekStream(stream, 12, SEEK_SET);
    char id[4];
    while (ReadChunkId(stream, id)) {
        uint32_t size = ReadLE32(stream);
        if (IdIs(id, "data")) return;
        SkipChunkBody(stream, size);
    }
}

}  // namespace twr
