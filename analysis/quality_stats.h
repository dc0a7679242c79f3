// Quality-control figures: what an audit of a collection asks of each file
// beyond the report (true extremes, DC offset, crest factor, clipping, bits
// used, zero crossings, head and tail silence, float anomalies, identical,
// empty and correlated channels). Fed the sample bytes block by block, in
// file order, by the statistics pass; blocks may split frames anywhere.
// Integer counts and sums are exact; float sums keep one fixed order.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quality_kernels.h"
#include "wave_scan.h"
#include "wide_int.h"

namespace twr {

struct QualitySettings {
    // A sample is sound when its magnitude exceeds this level in dBFS; the
    // default, minus infinity, makes every sample that is not 0 sound.
    double silenceThresholdDb = -HUGE_VAL;
};

// How the sample bytes are read: the report's widths, and as floats for
// 32- and 64-bit IEEE data.
struct QualityLayout {
    unsigned channels = 0;
    unsigned width = 0;          // bytes per sample (bits per sample / 8)
    unsigned bitsPerSample = 0;  // as declared
    unsigned containerBits = 0;  // 8 x width
    unsigned validBits = 0;      // of the container, left-justified
    bool floatData = false;
    uint32_t sampleRate = 0;
};

QualityLayout QualityLayoutOf(const WaveScan& scan);

// The running record of one channel.
struct ChannelQualitySums {
    uint64_t samples = 0;
    IntRunSums ints;      // integer data; its squares as the exact total below
    Wide squares;         // sum of x*x
    FloatRunSums floats;  // float data
    double laneSums[kFloatLanes] = {}, laneSquares[kFloatLanes] = {};
    uint64_t clippedRuns = 0, longestClippedRun = 0, currentClippedRun = 0;
    int lastSign = 0;  // of the last sample that had one
    uint64_t firstSound = UINT64_MAX, lastSound = UINT64_MAX;  // per-channel indexes
};

struct QualityAccumulator {
    QualityLayout layout;
    const QualityKernels* kernels = nullptr;
    int32_t clipLow = 0, clipHigh = 0, threshold = 0;  // integer data
    double floatThreshold = 0, smallestNormal = 0;    // float data
    double fullScale = 1;
    size_t runFrames = 0;
    std::vector<ChannelQualitySums> channels;
    // Decoded samples of one run, channel after channel, each channel's
    // previous sample first.
    std::vector<int32_t> ints;
    std::vector<double> floats;
    std::vector<unsigned char> pending;  // the start of a frame split between blocks
    uint64_t frames = 0;                 // whole frames taken
    // Channels identical so far, as groups of two or more, lowest first.
    std::vector<std::vector<unsigned>> identical;
    // Products of the first two channels' samples, over whole frames.
    Wide products;
    double productLanes[kFloatLanes] = {};
};

// Prepares acc for the samples of the file scan describes.
void StartQuality(QualityAccumulator& acc, const WaveScan& scan, const QualitySettings& settings,
                  const QualityKernels& kernels = BestQualityKernels());
// Adds the next bytes of sample data.
void AddQualityBytes(QualityAccumulator& acc, const unsigned char* bytes, size_t size);

struct ChannelQuality {
    uint64_t samples = 0;  // present in the file
    // Figures that cannot be formed (no samples, a constant, a division by
    // zero) are NaN or infinite; outputs show them as absent.
    double minimum = NAN, maximum = NAN;  // sample values (integer data) or float values
    double peak = NAN, rms = NAN, dcOffset = NAN;  // of x normalised to full scale
    double peakDb = NAN, rmsDb = NAN;
    double crestFactor = NAN, crestFactorDb = NAN;
    uint64_t clipped = 0, clippedRuns = 0, longestClippedRun = 0;
    int bitsUsed = -1, zeroLowBits = -1;  // integer data only
    uint64_t zeroCrossings = 0;
    double leadingSilence = NAN, trailingSilence = NAN;  // seconds
    uint64_t nan = 0, infinite = 0, subnormal = 0;      // float data only
    bool allZero = false;
    int identicalTo = -1;  // the lowest other channel identical to this one
};

struct FileQuality {
    bool floatData = false;
    unsigned validBits = 0;
    std::vector<ChannelQuality> channels;
    std::vector<std::vector<unsigned>> identicalChannels;  // groups, channel indexes from 0
    std::vector<unsigned> zeroChannels;
    double correlation = NAN;  // of the first two channels
};

// Takes the samples of a frame cut short (its first channels get one each)
// and turns the sums into figures.
FileQuality FinishQuality(QualityAccumulator& acc);

// 20 log10(v) with no floor: silence is minus infinity.
inline double LevelDb(double v) { return 20.0 * std::log10(v); }

}  // namespace twr
