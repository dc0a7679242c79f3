// Writes a benchmark recording: make_bench_wav OUT BITS CHANNELS MIB [KIND [RATE]]
// KIND is "music" (tones, a slow swell and noise; the default), or one of the
// worst cases: "huge-data" (a data size of 0xFFFFFFFF in a small file),
// "4-bit" (a 4-bit declaration with a huge data size) and "65535-channels".
// RATE is the sample rate in Hz (default 44100); the tones keep their pitch.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

void PutLE(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string Header(unsigned bits, unsigned channels, uint32_t dataSize, uint32_t riffSize, uint16_t blockAlign,
                   uint32_t rate) {
    std::string h = "RIFF";
    PutLE(h, riffSize, 4);
    h += "WAVEfmt ";
    PutLE(h, 16, 4);
    PutLE(h, 1, 2);
    PutLE(h, channels, 2);
    PutLE(h, rate, 4);
    PutLE(h, uint64_t{rate} * blockAlign, 4);
    PutLE(h, blockAlign, 2);
    PutLE(h, bits, 2);
    h += "data";
    PutLE(h, dataSize, 4);
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: make_bench_wav OUT BITS CHANNELS MIB [music|huge-data|4-bit|65535-channels [RATE]]\n");
        return 2;
    }
    const char* path = argv[1];
    unsigned bits = static_cast<unsigned>(std::atoi(argv[2]));
    unsigned channels = static_cast<unsigned>(std::atoi(argv[3]));
    uint64_t bytes = static_cast<uint64_t>(std::atof(argv[4]) * 1048576.0);
    std::string kind = argc > 5 ? argv[5] : "music";
    const uint32_t rate = argc > 6 ? static_cast<uint32_t>(std::atol(argv[6])) : 44100;
    std::FILE* out = std::fopen(path, "wb");
    if (!out) {
        std::perror(path);
        return 1;
    }
    const unsigned width = bits / 8;
    if (kind == "huge-data" || kind == "4-bit" || kind == "65535-channels") {
        if (kind == "4-bit") bits = 4, channels = 2;
        if (kind == "65535-channels") channels = 65535, bits = 16;
        uint16_t align = static_cast<uint16_t>(kind == "4-bit" ? 1 : channels * 2);
        std::string h = Header(bits, channels, 0xFFFFFFFFu, 0xFFFFFFFFu, align, rate);
        h += std::string(1024, '\x11');
        std::fwrite(h.data(), 1, h.size(), out);
        return std::fclose(out) == 0 ? 0 : 1;
    }
    const uint64_t frameBytes = uint64_t{width} * channels;
    const uint64_t frames = bytes / frameBytes;
    const uint32_t dataSize = static_cast<uint32_t>(frames * frameBytes);
    std::string h = Header(bits, channels, dataSize, dataSize + 36, static_cast<uint16_t>(frameBytes), rate);
    std::fwrite(h.data(), 1, h.size(), out);

    // A wavetable of one sine turn keeps generation fast.
    constexpr int kTable = 4096;
    std::vector<double> table(kTable);
    for (int i = 0; i < kTable; ++i) table[i] = std::sin(2 * std::numbers::pi * i / kTable);
    const double full = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1;
    const double steps[3] = {220.0 / rate * kTable, 277.18 / rate * kTable, 329.63 / rate * kTable};
    double phase[3] = {0, 0, 0};
    uint32_t noise = 1;
    std::vector<unsigned char> block;
    block.reserve(1 << 20);
    for (uint64_t f = 0; f < frames; ++f) {
        double swell = 0.35 + 0.3 * table[(f / 64) % kTable];
        for (unsigned c = 0; c < channels; ++c) {
            double v = 0;
            for (int k = 0; k < 3; ++k) v += table[static_cast<int>(phase[k] + c * 97) % kTable];
            noise = noise * 1664525u + 1013904223u;
            v = swell * v / 3 + 0.05 * ((noise >> 8) / 8388608.0 - 1.0);
            int64_t s = static_cast<int64_t>(std::lround(v * full));
            uint64_t raw = bits == 8 ? static_cast<uint64_t>(s + 128) : static_cast<uint64_t>(s);
            for (unsigned b = 0; b < width; ++b) block.push_back(static_cast<unsigned char>(raw >> (8 * b)));
        }
        for (int k = 0; k < 3; ++k) phase[k] = std::fmod(phase[k] + steps[k], kTable);
        if (block.size() >= (1 << 20) - 64) {
            std::fwrite(block.data(), 1, block.size(), out);
            block.clear();
        }
    }
    std::fwrite(block.data(), 1, block.size(), out);
    return std::fclose(out) == 0 ? 0 : 1;
}
