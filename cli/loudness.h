// Loudness and true peak of one file (ITU-R BS.1770-4, EBU R128, Tech 3341
// and 3342): integrated loudness, loudness range, the largest momentary and
// short-term loudness, and per channel the true peak. libebur128 does the
// K-weighting, the gating and the range; the true peak is our own pass
// (true_peak.h). Fed with the sample bytes block by block, in file order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wave_scan.h"

namespace twr::cli {

// Where a channel plays and how much it counts in the loudness.
struct LoudnessChannel {
    const char* position;  // "L", "R", "C", "LFE", "Ls", ...; nullptr where the layout says nothing
    double weight;         // 1.0, 1.41 for the surrounds, 0 for LFE
};

// Positions from the EXTENSIBLE channel mask when it has one (mask bits in
// order, one per channel), else by the channel count in WAV order.
std::vector<LoudnessChannel> LoudnessLayout(unsigned channels, uint32_t channelMask);

// Why the loudness of this data is not measured; empty when it is.
std::string LoudnessRefusal(const WaveScan& scan);

struct LoudnessFigures {
    // Each is null below the absolute gate of -70 LUFS (silence), and the
    // range also when no 3-second window was measured.
    std::optional<double> integrated;    // LUFS
    std::optional<double> range;         // LU
    std::optional<double> momentaryMax;  // LUFS, 400 ms windows every 100 ms
    std::optional<double> shortTermMax;  // LUFS, 3 s windows every 100 ms
    unsigned oversampling = 0;           // of the true-peak pass: 4, 2 or 1
    std::vector<LoudnessChannel> layout;
    // Per channel, full scale 1: the largest sample magnitude, and the
    // largest interpolated one, never below it.
    std::vector<double> samplePeak;
    std::vector<double> truePeak;
    uint64_t nonFiniteSamples = 0;  // float samples that counted as 0
};

struct LoudnessMeter;
struct LoudnessMeterDeleter {
    void operator()(LoudnessMeter* meter) const;
};
using LoudnessMeterPtr = std::unique_ptr<LoudnessMeter, LoudnessMeterDeleter>;

// A meter for the data of scan; nullptr when LoudnessRefusal gives a reason
// or memory runs out.
LoudnessMeterPtr StartLoudness(const WaveScan& scan);

// Adds sample bytes in file order; a frame may be split between calls.
void AddLoudnessBytes(LoudnessMeter& meter, const unsigned char* bytes, size_t size);

// The figures, once every byte has been added.
LoudnessFigures FinishLoudness(LoudnessMeter& meter);

}  // namespace twr::cli
