// Interpretation of sample bytes: the one place where they become values.
#pragma once

#include <cstdint>
#include <cstdio>

namespace twr {

// Bytes one sample occupies: whole bytes of the declared width, so 12 bits
// take 1 byte and fewer than 8 bits take none.
inline unsigned SampleByteCount(unsigned bitsPerSample) { return bitsPerSample / 8; }

// Decodes the bytes of one sample held in memory. 8-bit samples are unsigned
// around 128; 16, 24 and 32 bits are two's complement; any other width is
// taken as unsigned. bitsPerSample is at most 32.
int64_t DecodeSampleBytes(const unsigned char* bytes, unsigned bitsPerSample);

// Reads and decodes the next sample from the stream; a sample cut short by
// the end of the file is 0 (its available bytes are consumed).
int64_t DecodeSample(std::FILE* stream, unsigned bitsPerSample);

}  // namespace twr
