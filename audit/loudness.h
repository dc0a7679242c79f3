// Loudness and true peak of one file (ITU-R BS.1770-4, EBU R128, Tech 3341
// and 3342): integrated loudness, loudness range, the largest momentary and
// short-term loudness, and per channel the sample and true peak: the
// K-weighted meter (loudness_meter.h), the range from its short-term
// loudness at every 100 ms step, and the true peak (true_peak.h). Fed with
// the sample bytes block by block, in file order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exact_log.h"
#include "byte_source.h"
#include "loudness_meter.h"
#include "wav_analysis.h"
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
    // Each is null below the absolute gate of -70 LUFS (silence); the
    // windowed ones and the range also in a file shorter than their window.
    std::optional<double> integrated;    // LUFS
    std::optional<double> range;         // LU
    std::optional<double> momentaryMax;  // LUFS, of 400 ms windows at 100 ms steps
    std::optional<double> shortTermMax;  // LUFS, of 3 s windows at 100 ms steps
    unsigned oversampling = 0;           // of the true-peak pass: 4, 2 or 1
    std::vector<LoudnessChannel> layout;
    // Per channel, full scale 1: the largest sample magnitude, and the
    // largest interpolated one, never below it.
    std::vector<double> samplePeak;
    std::vector<double> truePeak;
    uint64_t nonFiniteSamples = 0;  // float samples that counted as 0
};

// 20 log10 of a level of full scale 1; null for silence.
inline std::optional<double> DecibelsOrNull(double level) {
    if (!(level > 0.0) || !std::isfinite(level)) return std::nullopt;
    return 20.0 * CorrectLog10(level);
}

// The largest true peak of any channel, in dBTP.
inline std::optional<double> LargestTruePeakDb(const LoudnessFigures& figures) {
    double largest = 0.0;
    for (double peak : figures.truePeak) largest = std::max(largest, peak);
    return DecibelsOrNull(largest);
}

struct LoudnessMeter;
struct LoudnessMeterDeleter {
    void operator()(LoudnessMeter* meter) const;
};
using LoudnessMeterPtr = std::unique_ptr<LoudnessMeter, LoudnessMeterDeleter>;

// A meter for the data of scan; nullptr when LoudnessRefusal gives a reason
// or memory runs out.
LoudnessMeterPtr StartLoudness(const WaveScan& scan);

// Tells listener the short-term loudness at each 100 ms step as the meter
// reaches it: in batches of some seconds of data, one call at a time and in
// order, from the thread that measures the batch (not always the caller's),
// the last before FinishLoudness returns.
void SetShortTermListener(LoudnessMeter& meter, ShortTermListener listener);

// Adds sample bytes in file order; a frame may be split between calls.
void AddLoudnessBytes(LoudnessMeter& meter, const unsigned char* bytes, size_t size);

// The figures, once every byte has been added.
LoudnessFigures FinishLoudness(LoudnessMeter& meter);

// A measurement that the statistics pass feeds as it reads: the meter starts
// at the first block, from the scan the analysis has filled in by then.
struct LoudnessRun {
    const WaveScan* scan = nullptr;
    FirstBlockStart start;
    std::string refusal;  // why nothing was measured
    LoudnessMeterPtr meter;
    ShortTermListener shortTerm;  // told each step's short-term loudness, when set
    const SourceWrapper* inner = nullptr;  // of LoudnessWrapper
    bool sourceHeld = false;               // between the wrapper's begin and end
};

BlockObserver LoudnessObserver(LoudnessRun& run);

// The pass's source, told to the run: while it is held, blocks lent in place
// are copied into the meter's batches on a thread of the meter's, which the
// reading thread waits for only where it falls behind by some of the bytes a
// source keeps readable; the end waits until every lent byte is copied.
// inner, when given, is wrapped in turn.
SourceWrapper LoudnessWrapper(LoudnessRun& run, const SourceWrapper* inner);

// The figures once the pass is done; null with run.refusal set when the data
// could not be measured.
std::optional<LoudnessFigures> FinishLoudnessRun(LoudnessRun& run);

}  // namespace twr::cli
