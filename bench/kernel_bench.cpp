// Times every build of the statistics kernels that this processor runs on the
// same samples, per sample width and layout, from sums that are still exact,
// from sums in the rounded range (a step of 2^9 units, where exact halves
// are marked) and from sums deeper in it (2^28 units, as the squares of a
// long 32-bit recording reach), and prints seconds per GiB of sample bytes.
//
//     kernel_bench [MIB] [REPEATS] [LAYOUT]
//
// LAYOUT ("16-bit stereo", or a part of it such as "24-bit") keeps only the
// layouts whose names contain it.
//
// Figures only: the kernels' order (the list of builds in CMakeLists.txt,
// fastest first) is taken from what this prints.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "channel_kernels.h"
#include "channel_stats.h"

namespace {

// The processor's name as lscpu gives it.
std::string ProcessorName() {
    std::string name = "unknown processor";
#if !defined(_WIN32)
    if (std::FILE* p = popen("lscpu 2>/dev/null", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            if (std::strncmp(line, "Model name:", 11) == 0) {
                const char* at = line + 11;
                while (*at == ' ') ++at;
                name = at;
                while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
            }
        }
        pclose(p);
    }
#endif
    return name;
}

// Tones under a slow swell with a little noise, as the file benchmark's recordings.
std::vector<unsigned char> Samples(unsigned bits, unsigned channels, size_t bytes) {
    const unsigned width = bits / 8;
    const size_t frames = bytes / (width * channels);
    std::vector<unsigned char> out;
    out.reserve(frames * width * channels + twr::kRunSlack);
    const double full = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1;
    uint32_t noise = 1;
    for (size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / 44100;
        const double swell = 0.35 + 0.3 * std::sin(2 * std::numbers::pi * t / 6);
        for (unsigned c = 0; c < channels; ++c) {
            double v = (std::sin(2 * std::numbers::pi * 220 * t + c) + std::sin(2 * std::numbers::pi * 277.18 * t) +
                        std::sin(2 * std::numbers::pi * 329.63 * t)) / 3;
            noise = noise * 1664525u + 1013904223u;
            v = swell * v + 0.05 * ((noise >> 8) / 8388608.0 - 1.0);
            const int64_t s = std::llround(v * full);
            const uint64_t raw = bits == 8 ? static_cast<uint64_t>(s + 128) : static_cast<uint64_t>(s);
            for (unsigned b = 0; b < width; ++b) out.push_back(static_cast<unsigned char>(raw >> (8 * b)));
        }
    }
    out.resize(out.size() + twr::kRunSlack);
    return out;
}

// One pass over the samples as the statistics pass makes it, runs of
// kRunLength frames, each channel's run in turn. Returns seconds.
double Pass(const twr::SumKernels& kernels, const std::vector<unsigned char>& data, unsigned bits,
            unsigned channels, double startUnits, twr::RunScratch& scratch, double& check) {
    const unsigned width = bits / 8;
    const size_t frameBytes = size_t{width} * channels;
    const size_t frames = (data.size() - twr::kRunSlack) / frameBytes;
    const int scaleExp = -(static_cast<int>(bits) - 1);
    twr::ChannelStats records[8];
    twr::RunningSums sums[8];
    for (unsigned c = 0; c < channels; ++c) sums[c] = {std::ldexp(startUnits, 2 * scaleExp), 0.0};
    const auto begin = std::chrono::steady_clock::now();
    for (size_t f = 0; f < frames; f += twr::kRunLength) {
        const size_t n = std::min(twr::kRunLength, frames - f);
        for (unsigned c = 0; c < channels; ++c)
            twr::JoinExtremes(records[c],
                              kernels.addRun(sums[c], scratch, data.data() + f * frameBytes + c * width, n, frameBytes,
                                             bits, twr::SumPart::Both),
                              bits);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (unsigned c = 0; c < channels; ++c) check += sums[c].squares + sums[c].magnitudes + records[c].peak;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const double mib = argc > 1 ? std::atof(argv[1]) : 64;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const char* only = argc > 3 ? argv[3] : "";
    const size_t bytes = static_cast<size_t>(mib * 1048576);
    std::printf("processor: %s\n", ProcessorName().c_str());
    std::printf("%.0f MiB of samples per case, best of %d; seconds per GiB of sample bytes\n", mib, repeats);
    std::vector<const twr::SumKernels*> builds;
    for (const auto* k : twr::CompiledKernels()) {
        if (k->runsHere()) builds.push_back(k);
        else std::printf("build %s: not run (this processor lacks its instructions)\n", k->name);
    }
    std::printf("%-16s %-10s", "layout", "sums");
    for (const auto* k : builds) std::printf(" %10s", k->name);
    std::printf("   chosen\n");
    auto scratch = std::make_unique<twr::RunScratch>();
    double check = 0;
    struct Layout { unsigned bits, channels; };
    for (Layout layout : {Layout{8, 1}, Layout{16, 1}, Layout{16, 2}, Layout{24, 1}, Layout{24, 2}, Layout{32, 1},
                          Layout{32, 2}, Layout{12, 1}, Layout{20, 2}}) {
        char name[32];
        std::snprintf(name, sizeof name, "%u-bit %s", layout.bits, layout.channels == 1 ? "mono" : "stereo");
        if (std::strstr(name, only) == nullptr) continue;
        const auto data = Samples(layout.bits, layout.channels, bytes);
        const double gib = static_cast<double>(data.size() - twr::kRunSlack) / (1024.0 * 1048576.0);
        // From 0, from 2^61 + 2^20 units of the squares' last place (a step
        // of 2^9 units) and from 2^80 + 2^39 (2^28 units).
        struct Start { const char* name; double units; };
        for (Start start : {Start{"exact", 0.0}, Start{"rounded", std::ldexp(1.0, 61) + std::ldexp(1.0, 20)},
                            Start{"deep", std::ldexp(1.0, 80) + std::ldexp(1.0, 39)}}) {
            std::printf("%-16s %-10s", name, start.name);
            for (const auto* k : builds) {
                double best = 1e30;
                for (int r = 0; r < repeats; ++r)
                    best = std::min(best, Pass(*k, data, layout.bits, layout.channels, start.units, *scratch, check));
                std::printf(" %10.3f", best / gib);
            }
            std::printf("   %s\n", twr::KernelsFor(layout.bits).name);
            std::fflush(stdout);
        }
    }
    std::printf("(checksum %g)\n", check);
    return 0;
}
