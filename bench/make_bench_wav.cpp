// Writes a benchmark recording: make_bench_wav OUT BITS CHANNELS MIB [KIND [RATE]]
// KIND is "music" (tones, a slow swell and noise; the default), or one of the
// worst cases: "huge-data" (a data size of 0xFFFFFFFF in a small file),
// "4-bit" (a 4-bit declaration with a huge data size) and "65535-channels".
// RATE is the sample rate in Hz (default 44100); the tones keep their pitch.
//
// Or a collection: make_bench_wav --tree DIR COUNT KIB writes COUNT music
// files of KIB KiB each, of mixed kinds, as DIR/NNN/takeNNNNNNN.wav (1000 a
// folder), on several threads.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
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

// Tones, a slow swell and noise, handed to put(bytes, size) in blocks; `seed`
// makes each recording its own.
template <class Put>
void RenderMusic(Put&& put, unsigned bits, unsigned channels, uint64_t bytes, uint32_t seed, uint32_t rate = 44100) {
    const unsigned width = bits / 8;
    const uint64_t frameBytes = uint64_t{width} * channels;
    const uint64_t frames = bytes / frameBytes;
    const uint32_t dataSize = static_cast<uint32_t>(frames * frameBytes);
    std::string h = Header(bits, channels, dataSize, dataSize + 36, static_cast<uint16_t>(frameBytes), rate);
    put(reinterpret_cast<const unsigned char*>(h.data()), h.size());

    // A wavetable of one sine turn keeps generation fast.
    constexpr int kTable = 4096;
    static const std::vector<double> table = [] {
        std::vector<double> t(kTable);
        for (int i = 0; i < kTable; ++i) t[i] = std::sin(2 * std::numbers::pi * i / kTable);
        return t;
    }();
    const double full = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1;
    const double pitch = 1.0 + (seed % 97) / 200.0;
    const double steps[3] = {pitch * 220.0 / rate * kTable, pitch * 277.18 / rate * kTable,
                             pitch * 329.63 / rate * kTable};
    double phase[3] = {double(seed % kTable), 0, 0};
    uint32_t noise = 1 + seed;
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
            put(block.data(), block.size());
            block.clear();
        }
    }
    put(block.data(), block.size());
}

bool WriteMusic(std::FILE* out, unsigned bits, unsigned channels, uint64_t bytes, uint32_t seed, uint32_t rate) {
    RenderMusic([&](const unsigned char* data, size_t size) { std::fwrite(data, 1, size, out); }, bits, channels,
                bytes, seed, rate);
    return std::fclose(out) == 0;
}

// The kinds of a collection, in turn.
struct Kind {
    unsigned bits, channels;
};
constexpr Kind kKinds[] = {{16, 2}, {16, 1}, {24, 2}, {8, 1}, {32, 2}, {24, 6}, {16, 8}};

int WriteTree(const std::string& root, unsigned count, double kib) {
    const uint64_t bytes = static_cast<uint64_t>(kib * 1024) - 44;  // the whole file is KIB KiB
    constexpr unsigned kKindCount = sizeof kKinds / sizeof kKinds[0];
    // Rendering every file would take minutes for 10^5 of them; a few hundred
    // recordings, each written to many files, keep the kinds and contents mixed.
    constexpr unsigned kVariants = 64;
    std::vector<std::string> renders(std::min(count, kKindCount * kVariants));
    for (unsigned folder = 0; folder * 1000 < count; ++folder) {
        char name[32];
        std::snprintf(name, sizeof name, "%03u", folder);
        std::filesystem::create_directories(std::filesystem::path(root) / name);
    }
    std::atomic<unsigned> next{0};
    std::atomic<bool> failed{false};
    auto render = [&] {
        for (unsigned r; (r = next++) < renders.size();) {
            const Kind kind = kKinds[r % kKindCount];
            RenderMusic([&](const unsigned char* data, size_t size) { renders[r].append(data, data + size); },
                        kind.bits, kind.channels, bytes, r);
        }
    };
    auto write = [&] {
        for (unsigned i; (i = next++) < count;) {
            char name[64];
            std::snprintf(name, sizeof name, "/%03u/take%07u.wav", i / 1000, i);
            const std::string path = root + name;
            const std::string& data = renders[i % renders.size()];
            std::FILE* out = std::fopen(path.c_str(), "wb");
            if (!out || std::fwrite(data.data(), 1, data.size(), out) != data.size() || std::fclose(out) != 0) {
                std::perror(path.c_str());
                failed = true;
            }
        }
    };
    const unsigned n = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (auto job : {std::function<void()>(render), std::function<void()>(write)}) {
        next = 0;
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < n; ++t) threads.emplace_back(job);
        for (auto& t : threads) t.join();
    }
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--tree") == 0)
        return WriteTree(argv[2], static_cast<unsigned>(std::atoi(argv[3])), std::atof(argv[4]));
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: make_bench_wav OUT BITS CHANNELS MIB [music|huge-data|4-bit|65535-channels [RATE]]\n"
                     "       make_bench_wav --tree DIR COUNT KIB\n");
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
    if (kind == "huge-data" || kind == "4-bit" || kind == "65535-channels") {
        if (kind == "4-bit") bits = 4, channels = 2;
        if (kind == "65535-channels") channels = 65535, bits = 16;
        uint16_t align = static_cast<uint16_t>(kind == "4-bit" ? 1 : channels * 2);
        std::string h = Header(bits, channels, 0xFFFFFFFFu, 0xFFFFFFFFu, align, rate);
        h += std::string(1024, '\x11');
        std::fwrite(h.data(), 1, h.size(), out);
        return std::fclose(out) == 0 ? 0 : 1;
    }
    return WriteMusic(out, bits, channels, bytes, 0, rate) ? 0 : 1;
}
