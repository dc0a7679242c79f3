// The shape of a file over time, for drawing its waveform: per channel, the
// least and greatest sample and the RMS of each of a few hundred stretches
// of frames, and where its first clipped runs lie. Fed the sample bytes block
// by block as the statistics pass reads them (blocks may split frames and
// samples anywhere); its memory grows with the number of columns, never with
// the file.
//
// How the frames are cut: a file that the scan says holds F whole frames
// gets C = min(N, F) columns, column k taking frames floor(k F / C) up to
// floor((k + 1) F / C), so that columns differ by one frame at most and a
// file of fewer than N frames gets one column a frame. Frames past those F
// (a file that grew while it was read, or one whose length the scan could
// not learn, F = 0) go on in columns as long as the longest so far (one
// frame when there are none); whenever a column past the N-th would begin,
// the columns are merged in pairs and the length doubles, so a file of
// unknown length ends with N / 2 to N columns, the last perhaps shorter.
//
// Samples are read in their containers, as every figure beyond the report
// reads them (SampleContainerOf), and taken to full scale 1. Integer sums
// are exact; a float column's sum of squares adds its samples in file order
// (and columns merged in pairs add their two sums), so no figure depends on
// how the blocks were cut. NaN and infinite float
// samples are passed over (a column of nothing else has no figures: NaN).
// Clipped samples are those the quality figures count (ClipLimitsOf).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_source.h"
#include "sample_decoder.h"
#include "wave_scan.h"
#include "wide_int.h"

namespace twr {

// The columns asked for when no number is given, and the most that may be.
constexpr unsigned kDefaultEnvelopePoints = 512;
constexpr unsigned kMostEnvelopePoints = 65536;
// Clipped runs placed per channel; the rest are only counted.
constexpr size_t kEnvelopeClippedRuns = 32;

struct EnvelopeColumn {
    double minimum = NAN, maximum = NAN, rms = NAN;  // full scale 1
};

struct ClippedRun {
    uint64_t start = 0;   // the frame of its first sample
    uint64_t length = 0;  // samples of the channel, one a frame
};

struct ChannelEnvelope {
    std::vector<EnvelopeColumn> columns;  // when asked for
    // Per column three levels at 8 bits, as the page draws them: the
    // extremes around 128 (1 to 255) and the RMS (0 to 255); 0 0 0 for a
    // column without figures.
    std::vector<uint8_t> levels;
    std::vector<ClippedRun> clippedRuns;  // the first kEnvelopeClippedRuns, in file order
    uint64_t moreClippedRuns = 0;         // the runs after those
};

struct Envelope {
    unsigned points = 0;   // N, as asked for
    uint64_t frames = 0;   // read, a frame cut short counted
    std::vector<ChannelEnvelope> channels;
    // With loudness measured, the short-term loudness at the end of each
    // planned column (LoudnessPoints); empty otherwise.
    std::vector<double> shortTermLufs;
};

// The sums of one column of one channel.
struct EnvelopeSums {
    uint64_t samples = 0;
    int64_t minimum = INT64_MAX, maximum = INT64_MIN;  // integer data
    Wide squares;                                       // integers of up to 4 bytes
    double floatMinimum = HUGE_VAL, floatMaximum = -HUGE_VAL;
    double floatSquares = 0;  // float data, and integers of 5 to 8 bytes normalised
};

struct EnvelopeAccumulator {
    unsigned points = 0;
    unsigned channels = 0;
    SampleContainer container;
    int64_t clipLow = 0, clipHigh = 0;
    double fullScale = 1;
    uint64_t plannedFrames = 0;  // F
    size_t plannedColumns = 0;   // C
    uint64_t stretch = 0;        // frames of a column past the planned ones
    // F / C and F % C, and (k + 1) (F % C) mod C for the column k being
    // filled: the next planned column's length without a division.
    uint64_t planQuotient = 0, planRemainder = 0, planPhase = 0;
    // Per column, the channels' sums side by side.
    std::vector<EnvelopeSums> sums;
    size_t column = 0;          // being filled
    uint64_t columnHeld = 0;    // its frames so far
    uint64_t columnTarget = 0;  // and those it takes
    uint64_t frame = 0;         // of the next sample
    unsigned channel = 0;       // of the next sample
    unsigned char partial[kMaxContainerBytes] = {};
    size_t partialBytes = 0;
    std::vector<ChannelEnvelope> runs;  // only the clipped runs are filled in
    std::vector<uint8_t> inRun;         // whether each channel's last sample was clipped
};

// Prepares acc for the samples of the file scan describes, in `points`
// columns (at least 1).
void StartEnvelope(EnvelopeAccumulator& acc, const WaveScan& scan, unsigned points);
// Adds the next bytes of sample data.
void AddEnvelopeBytes(EnvelopeAccumulator& acc, const unsigned char* bytes, size_t size);
// The figures of the bytes added (the samples of a frame cut short count in
// its column): the levels always, the columns' figures when asked for.
Envelope FinishEnvelope(EnvelopeAccumulator& acc, bool columns = true);

// An envelope that the statistics pass feeds as it reads: started at the
// first block, from the scan the analysis has filled in by then.
struct EnvelopeRun {
    const WaveScan* scan = nullptr;
    unsigned points = kDefaultEnvelopePoints;
    bool columns = true;  // the columns' figures are wanted, not only their levels
    bool started = false;
    EnvelopeAccumulator acc;
    // Handed every block after this run took it, when given.
    const BlockObserver* next = nullptr;
};

BlockObserver EnvelopeObserver(EnvelopeRun& run);

// The short-term loudness at the envelope's points: fed the loudness of the
// 3-second window that ends at each 100 ms step of the loudness run (NaN
// before the first whole window), each planned column takes that of the last
// step ending within it or before, so that columns shorter than a step repeat
// it. Frames past the planned ones get no points.
struct LoudnessPoints {
    const EnvelopeAccumulator* envelope = nullptr;  // started by the first step
    std::vector<double> values;
    size_t next = 0;   // the first column not yet given a value
    double last = NAN;  // of the latest step
};
void AddLoudnessStep(LoudnessPoints& points, uint64_t endFrame, double lufs);
std::vector<double> FinishLoudnessPoints(LoudnessPoints& points);
// The figures once the pass is done (of no frames when it read none).
Envelope FinishEnvelopeRun(EnvelopeRun& run);

}  // namespace twr
