// Interpretation of sample bytes: the one place where they become values.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "byte_source.h"
#include "wave_format.h"
#include "wave_scan.h"

namespace twr {

// Bytes one sample occupies: whole bytes of the declared width, so 12 bits
// take 1 byte and fewer than 8 bits take none.
inline unsigned SampleByteCount(unsigned bitsPerSample) { return bitsPerSample / 8; }

// The signed interpretations: 8-bit samples are unsigned around 128; 16, 24
// and 32 bits are two's complement.
inline int32_t Decode8(const unsigned char* b) { return int32_t{b[0]} - 128; }
inline int32_t Decode16(const unsigned char* b) { return static_cast<int16_t>(BytesToU16(b)); }
inline int32_t Decode24(const unsigned char* b) { return static_cast<int32_t>(BytesToU24(b) << 8) >> 8; }
inline int32_t Decode32(const unsigned char* b) { return static_cast<int32_t>(BytesToU32(b)); }

// Whether samples of this width decode centred on zero; other widths are
// taken as unsigned, over their bytes' whole range.
constexpr bool DecodesCentred(unsigned bitsPerSample) {
    return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
}

// Decodes the bytes of one sample held in memory. Widths other than 8, 16, 24
// and 32 bits are taken as unsigned. bitsPerSample is at most 32.
int64_t DecodeSampleBytes(const unsigned char* bytes, unsigned bitsPerSample);

// Decodes count samples whose first bytes lie stride bytes apart, exactly as
// DecodeSampleBytes would, into out; every value fits 32 bits. One loop per
// width, and per common spacing (mono, stereo), lets the compiler vectorise.
// Always inlined, so that each kernel build compiles the loops for its own
// instruction set (a copy of its own would be the baseline's).
template <class Decode>
[[gnu::always_inline]] inline void DecodeRunOf(Decode decode, unsigned width, const unsigned char* bytes, size_t count, size_t stride,
                        int32_t* out) {
    if (stride == width) {
        for (size_t i = 0; i < count; ++i) out[i] = decode(bytes + i * width);
    } else if (stride == 2 * width) {
        for (size_t i = 0; i < count; ++i) out[i] = decode(bytes + i * 2 * width);
    } else {
        for (size_t i = 0; i < count; ++i) out[i] = decode(bytes + i * stride);
    }
}

[[gnu::always_inline]] inline void DecodeSampleRun(const unsigned char* bytes, size_t count, size_t stride,
                                                  unsigned bitsPerSample, int32_t* out) {
    switch (bitsPerSample) {
        case 8: return DecodeRunOf(Decode8, 1, bytes, count, stride, out);
        case 16: return DecodeRunOf(Decode16, 2, bytes, count, stride, out);
        case 24: {
            // All but the last sample take a whole word, whose fourth byte lies
            // within the next sample: compilers make it one load instead of
            // three, twice as fast.
            if (count == 0) return;
            auto word = [](const unsigned char* b) { return static_cast<int32_t>(BytesToU32(b) << 8) >> 8; };
            DecodeRunOf(word, 3, bytes, count - 1, stride, out);
            out[count - 1] = Decode24(bytes + (count - 1) * stride);
            return;
        }
        case 32: return DecodeRunOf(Decode32, 4, bytes, count, stride, out);
        default:
            for (size_t i = 0; i < count; ++i)
                out[i] = static_cast<int32_t>(DecodeSampleBytes(bytes + i * stride, bitsPerSample));
            return;
    }
}

// IEEE floating-point data: format code 3, or the EXTENSIBLE format with the
// float sub-format. The report still decodes it by the integer rules above;
// only the quality figures and loudness read it as floats.
bool IsFloatData(const WaveScan& scan);

// A little-endian IEEE sample of 32 or 64 bits, exactly (a 32-bit value
// widens to double without rounding). Other widths give 0.
inline double DecodeFloatSample(const unsigned char* bytes, unsigned bitsPerSample) {
    if (bitsPerSample == 32) return static_cast<double>(std::bit_cast<float>(BytesToU32(bytes)));
    if (bitsPerSample == 64) return std::bit_cast<double>(BytesToU64(bytes));
    return 0.0;
}

// Reads and decodes the sample at offset and moves offset past the bytes
// read; a sample cut short by the end of the file is 0 (its available bytes
// are consumed).
int64_t DecodeSample(const ByteSource& source, uint64_t& offset, unsigned bitsPerSample);

}  // namespace twr
