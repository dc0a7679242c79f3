// Head and tail silence as the tool measures it by default: below -60 dBFS,
// so that a dithered fade-in or hiss after the last note reads as silence.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "cli_shell.h"
#include "wav_builder.h"

using namespace wavtest;

namespace {

constexpr uint32_t kRate = 8000;

// 1.5 s of dither, 2 s of a tone whose every sample is loud (no sample of
// the sine at 1 kHz with that phase comes near 0), 2.5 s of dither: the
// dither is triangular, two steps of 16 bits either side (-84 dBFS).
std::vector<double> DitheredTone() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double step = 1.0 / 32768;
    std::vector<double> x;
    for (int i = 0; i < 12000; ++i) x.push_back((u(rng) + u(rng)) * step);
    for (int i = 0; i < 16000; ++i) x.push_back(0.5 * std::sin(std::numbers::pi * (i / 4.0 + 1.0 / 8)));
    for (int i = 0; i < 20000; ++i) x.push_back((u(rng) + u(rng)) * step);
    return x;
}

std::string Encoded(const std::vector<double>& x, uint16_t formatCode, uint16_t bits) {
    std::string body;
    for (double v : x) {
        if (formatCode == 3) {
            body += LE32(std::bit_cast<uint32_t>(static_cast<float>(v)));
        } else {
            const auto q = static_cast<int64_t>(std::llround(std::ldexp(v, bits - 1)));
            body += LE(static_cast<uint64_t>(q), bits / 8);
        }
    }
    return Riff(Chunk("fmt ", FmtBody({.formatCode = formatCode, .sampleRate = kRate, .bitsPerSample = bits})) +
                Chunk("data", body));
}

TEST_F(Cli, DitheredSilenceIsSilenceByDefault) {
    TempDir dir;
    const std::vector<double> x = DitheredTone();
    const std::pair<uint16_t, uint16_t> formats[] = {{1, 16}, {1, 24}, {3, 32}};
    for (auto [code, bits] : formats) {
        const std::string name = "take" + std::to_string(code) + "-" + std::to_string(bits) + ".wav";
        WriteFile(dir.Path(name), Encoded(x, code, bits));
        // By default: the silence ends with the tone's first sample, 12000,
        // and starts after its last, 27999, of 48000.
        CliResult r = Shell(kCli + " --json --check silence=1 " + name, dir.path);
        EXPECT_EQ(r.status, 3) << name << "\n" << r.err;
        EXPECT_NE(r.err.find(name + ": check failed: silence (head 1.500 s, tail 2.500 s)\n"), std::string::npos)
            << r.err;
        const auto qc = nlohmann::json::parse(r.out)[0]["qc"];
        EXPECT_EQ(qc["channels"][0]["leadingSilence"], 1.5) << name;
        EXPECT_EQ(qc["channels"][0]["trailingSilence"], 2.5) << name;
        EXPECT_EQ(qc["silenceThresholdDbfs"], -60.0) << name;
        // -inf: only digital zero is silence, so the dither is sound.
        CliResult d = Shell(kCli + " --json --silence-threshold -inf --check silence=1 " + name, dir.path);
        EXPECT_EQ(d.status, 0) << name << "\n" << d.err;
        const auto digital = nlohmann::json::parse(d.out)[0]["qc"];
        EXPECT_LT(digital["channels"][0]["leadingSilence"].get<double>(), 0.01) << name;
        EXPECT_LT(digital["channels"][0]["trailingSilence"].get<double>(), 0.01) << name;
        EXPECT_TRUE(digital["silenceThresholdDbfs"].is_null()) << name;
        // A threshold given is the one stated.
        CliResult t = Shell(kCli + " --json --silence-threshold -90 " + name, dir.path);
        EXPECT_EQ(nlohmann::json::parse(t.out)[0]["qc"]["silenceThresholdDbfs"], -90.0) << name;
    }
}

}  // namespace
