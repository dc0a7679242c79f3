// Interpretation of sample bytes: the one place where they become values.
#pragma once

#include <bit>
#include <cmath>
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

// Samples of widths other than 8, 16, 24 and 32 bits: unsigned, of their
// whole bytes (none: 0). Those of 4 bytes (25 to 31 bits) wrap to int32_t.
inline uint32_t UnsignedOfBytes(const unsigned char* b, unsigned byteCount) {
    switch (byteCount) {
        case 1: return b[0];
        case 2: return BytesToU16(b);
        case 3: return BytesToU24(b);
        case 4: return BytesToU32(b);
        default: return 0;
    }
}
template <unsigned kBytes>
inline int32_t DecodeUnsigned(const unsigned char* b) {
    return static_cast<int32_t>(UnsignedOfBytes(b, kBytes));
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
            // three.
            if (count == 0) return;
            auto word = [](const unsigned char* b) { return static_cast<int32_t>(BytesToU32(b) << 8) >> 8; };
            DecodeRunOf(word, 3, bytes, count - 1, stride, out);
            out[count - 1] = Decode24(bytes + (count - 1) * stride);
            return;
        }
        case 32: return DecodeRunOf(Decode32, 4, bytes, count, stride, out);
        default:
            // Decoded here too, as a call per sample would cost more than the
            // sample's sums.
            switch (SampleByteCount(bitsPerSample)) {
                case 1: return DecodeRunOf(DecodeUnsigned<1>, 1, bytes, count, stride, out);
                case 2: return DecodeRunOf(DecodeUnsigned<2>, 2, bytes, count, stride, out);
                case 3: return DecodeRunOf(DecodeUnsigned<3>, 3, bytes, count, stride, out);
                case 4: return DecodeRunOf(DecodeUnsigned<4>, 4, bytes, count, stride, out);
                default:
                    for (size_t i = 0; i < count; ++i) out[i] = 0;
                    return;
            }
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

// How every figure beyond the report reads the samples, as audio tools read
// WAV: each sample in a container of whole bytes (blockAlign / channels where
// that is whole and holds the declared bits, else the fewest bytes that do,
// back to back), its value left-justified, 1-byte containers unsigned around
// 128, whatever the format code says of the depth.
struct SampleContainer {
    unsigned bytes = 0;      // of one sample; 0 when nothing is read (no bits, or more than 8 bytes)
    unsigned validBits = 0;  // the declared depth, at most 8 x bytes
    bool floatData = false;  // IEEE float of 4 or 8 bytes
};

constexpr unsigned kMaxContainerBytes = 8;

inline SampleContainer SampleContainerOf(const WaveScan& scan) {
    const WaveFormat& f = scan.format;
    SampleContainer c;
    const unsigned bits = f.bitsPerSample, least = (bits + 7) / 8;
    if (IsFloatData(scan) && (bits == 32 || bits == 64)) {
        c.bytes = bits / 8;
        c.validBits = bits;
        c.floatData = true;
        return c;
    }
    unsigned bytes = least;
    if (f.channels > 0 && f.blockAlign % f.channels == 0 && f.blockAlign / f.channels >= least)
        bytes = f.blockAlign / f.channels;
    if (least == 0 || bytes > kMaxContainerBytes) return c;
    c.bytes = bytes;
    c.validBits = bits < 8 * bytes ? bits : 8 * bytes;
    const unsigned extensionBits = scan.haveExtension ? scan.extension.validBitsPerSample : 0;
    if (extensionBits > 0 && extensionBits < c.validBits) c.validBits = extensionBits;
    return c;
}

// Whether the report's decoder reads these very samples: the same bytes,
// decoded to the same values (32-bit floats are the same bytes, read as
// integers by the report and as floats by the other figures).
inline bool ReportReadsContainers(const WaveScan& scan) {
    const SampleContainer c = SampleContainerOf(scan);
    return c.bytes > 0 && c.bytes <= 4 && c.bytes == SampleByteCount(scan.format.bitsPerSample);
}

// The integer a container of 1 to 8 bytes holds, in its own scale: 1 byte
// unsigned around 128, wider ones two's complement.
inline int64_t ContainerValue(const unsigned char* bytes, unsigned containerBytes) {
    if (containerBytes == 1) return int64_t{bytes[0]} - 128;
    uint64_t v = 0;
    for (unsigned i = 0; i < containerBytes; ++i) v |= uint64_t{bytes[i]} << (8 * i);
    const unsigned unused = 64 - 8 * containerBytes;
    return static_cast<int64_t>(v << unused) >> unused;
}

// A sample as a double of full scale 1: integers over 2^(8 bytes - 1)
// (exact up to 53 significant bits), floats as stored.
inline double NormalisedSample(const unsigned char* bytes, const SampleContainer& c) {
    if (c.floatData) return DecodeFloatSample(bytes, 8 * c.bytes);
    return std::ldexp(static_cast<double>(ContainerValue(bytes, c.bytes)), 1 - static_cast<int>(8 * c.bytes));
}

// Reads and decodes the sample at offset and moves offset past the bytes
// read; a sample cut short by the end of the file is 0 (its available bytes
// are consumed).
int64_t DecodeSample(const ByteSource& source, uint64_t& offset, unsigned bitsPerSample);

}  // namespace twr
