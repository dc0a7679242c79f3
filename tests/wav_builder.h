// Builds the bytes of wave files in code, so each fixture shows exactly the
// structure a test is about.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace wavtest {

inline std::string LE(uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}
inline std::string LE16(uint16_t v) { return LE(v, 2); }
inline std::string LE32(uint32_t v) { return LE(v, 4); }

// A chunk with a declared size of its own choosing; no pad byte is added.
inline std::string RawChunk(const std::string& id, uint32_t declaredSize, const std::string& body) {
    return id + LE32(declaredSize) + body;
}

// A well-formed chunk: size of the body, pad byte when odd.
inline std::string Chunk(const std::string& id, const std::string& body) {
    return RawChunk(id, static_cast<uint32_t>(body.size()), body) + (body.size() % 2 ? std::string(1, '\0') : "");
}

struct Format {
    uint16_t formatCode = 1;
    uint16_t channels = 1;
    uint32_t sampleRate = 44100;
    uint16_t bitsPerSample = 16;
    uint16_t blockAlign = 0;  // 0: channels x bytes per sample
    uint32_t byteRate = 0;    // 0: sampleRate x blockAlign
    bool literalZeros = false;  // keep 0 in blockAlign and byteRate as given
};

inline Format Resolved(Format f) {
    if (!f.literalZeros) {
        if (f.blockAlign == 0) f.blockAlign = static_cast<uint16_t>(f.channels * (f.bitsPerSample / 8));
        if (f.byteRate == 0) f.byteRate = f.sampleRate * f.blockAlign;
    }
    return f;
}

inline std::string FmtBody(const Format& format) {
    Format f = Resolved(format);
    return LE16(f.formatCode) + LE16(f.channels) + LE32(f.sampleRate) + LE32(f.byteRate) +
           LE16(f.blockAlign) + LE16(f.bitsPerSample);
}

// The GUID that stands for a format code in an EXTENSIBLE format chunk.
inline std::string FormatCodeGuid(uint16_t code) {
    return LE16(code) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
}

// An EXTENSIBLE "fmt " body: the format with code 0xFFFE, cbSize, valid bits,
// channel mask and sub-format GUID (16 bytes).
inline std::string ExtensibleFmtBody(Format f, const std::string& subFormat, uint16_t validBits = 0,
                                     uint32_t channelMask = 0, uint16_t cbSize = 22) {
    f.formatCode = 0xFFFE;
    return FmtBody(f) + LE16(cbSize) + LE16(validBits ? validBits : f.bitsPerSample) + LE32(channelMask) + subFormat;
}

// "RIFF", its size (file size - 8 unless given), "WAVE", then the chunks.
inline std::string Riff(const std::string& chunks, int64_t riffSize = -1) {
    uint32_t size = riffSize < 0 ? static_cast<uint32_t>(chunks.size() + 4) : static_cast<uint32_t>(riffSize);
    return "RIFF" + LE32(size) + "WAVE" + chunks;
}

// Samples packed as the decoder reads them: 8-bit offset by 128, others two's complement.
inline std::string PackSamples(const std::vector<int64_t>& samples, unsigned bits) {
    std::string out;
    unsigned width = bits / 8;
    for (int64_t s : samples) out += LE(static_cast<uint64_t>(bits == 8 ? s + 128 : s), static_cast<int>(width));
    return out;
}

// Samples in containers of `bytes` bytes, each value already left-justified
// in its container (12 bits in 16: the sample times 16): one byte unsigned
// around 128, wider ones two's complement.
inline std::string PackContainers(const std::vector<int64_t>& samples, unsigned bytes) {
    std::string out;
    for (int64_t s : samples) out += LE(static_cast<uint64_t>(bytes == 1 ? s + 128 : s), static_cast<int>(bytes));
    return out;
}

// A plain file: "fmt " then "data" holding the samples (interleaved by channel).
inline std::string SimpleWav(const Format& format, const std::vector<int64_t>& samples) {
    return Riff(Chunk("fmt ", FmtBody(format)) + Chunk("data", PackSamples(samples, format.bitsPerSample)));
}

// A tone of every channel at its own pitch, as integers of that amplitude.
inline std::vector<int64_t> Tone(size_t frames, unsigned channels, double amplitude) {
    std::vector<int64_t> out;
    for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c)
            out.push_back(static_cast<int64_t>(std::llround(amplitude * std::sin(0.013 * double(i) * (c + 1) + c))));
    return out;
}

// A tone as 32- or 64-bit IEEE float samples, little-endian.
inline std::string FloatSamples(size_t frames, unsigned channels, bool doubles) {
    std::string out;
    for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c) {
            const double v = 0.4 * std::sin(0.011 * double(i) * (c + 1));
            if (doubles) {
                uint64_t bits;
                std::memcpy(&bits, &v, 8);
                out += LE(bits, 8);
            } else {
                const float f = static_cast<float>(v);
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                out += LE32(bits);
            }
        }
    return out;
}

}  // namespace wavtest
