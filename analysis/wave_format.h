// The format record of a RIFF/WAVE file and the little-endian readers that
// every other part of the analysis stands on.
#pragma once

#include <cstdint>
#include <cstdio>

namespace twr {

// The first 16 bytes of a "fmt " chunk body.
struct WaveFormat {
    uint16_t formatCode = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

// The format code of IEEE floating-point samples.
constexpr uint16_t kFormatIeeeFloat = 3;

// Byte assembly, first byte least significant. Nothing else in the analysis
// combines raw bytes into integers.
inline uint16_t BytesToU16(const unsigned char* b) {
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t BytesToU24(const unsigned char* b) {
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16);
}
inline uint32_t BytesToU32(const unsigned char* b) {
    return BytesToU24(b) | (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t BytesToU64(const unsigned char* b) {
    return uint64_t{BytesToU32(b)} | (uint64_t{BytesToU32(b + 4)} << 32);
}

// The same, first byte most significant: the integers of a big-endian (RIFX) file.
inline uint16_t BigBytesToU16(const unsigned char* b) { return static_cast<uint16_t>((b[0] << 8) | b[1]); }
inline uint32_t BigBytesToU32(const unsigned char* b) {
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

// A chunk body occupies its size plus one pad byte when the size is odd.
// The largest size stays as it is rather than wrap to 0.
inline uint64_t PaddedChunkSize(uint64_t size) { return size < UINT64_MAX ? size + (size & 1u) : size; }

// 64-bit stream positions, also where long is 32-bit.
int SeekStream(std::FILE* stream, int64_t offset, int whence);
int64_t TellStream(std::FILE* stream);
// The size of the file behind stream (from its end where the system says
// nothing), or -1. The stream's position is left where it was or at the end.
int64_t StreamSize(std::FILE* stream);

}  // namespace twr
