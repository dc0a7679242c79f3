// Quality-control figures: what an audit of a collection asks of each file
// beyond the report (true extremes, DC offset, crest factor, clipping, bits
// used, zero crossings, head and tail silence, float anomalies, identical,
// empty and correlated channels). Fed the sample bytes block by block, in
// file order, by the statistics pass; blocks may split frames anywhere.
//
// The samples are measured in tiles of a fixed number of frames, each from a
// fresh start, and the tiles' sums are merged in file order. Integer counts
// and sums are exact; a float sum adds each tile's partial sums (sample i of
// a channel's tile in partial i mod kFloatLanes) in tile order, so its bits
// depend neither on the blocks, nor on the build of the kernels, nor on
// whether other threads measured the tiles.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis_warnings.h"
#include "byte_source.h"
#include "exact_log.h"
#include "quality_kernels.h"
#include "tile_pipeline.h"
#include "wave_scan.h"
#include "wide_int.h"

namespace twr {

struct QualitySettings {
    // A sample is sound when its magnitude exceeds this level in dBFS; the
    // default, minus infinity, makes every sample that is not 0 sound.
    double silenceThresholdDb = -HUGE_VAL;
};

// How the sample bytes are read: in their containers (SampleContainerOf),
// integers decoded as the report decodes samples of the container's width,
// 32- and 64-bit IEEE data as floats.
struct QualityLayout {
    unsigned channels = 0;
    unsigned width = 0;          // bytes of a sample's container
    unsigned bitsPerSample = 0;  // the width the kernels decode: 8 x width
    unsigned containerBits = 0;  // 8 x width
    unsigned validBits = 0;      // the declared depth, left-justified in the container
    unsigned rangeBits = 0;      // the container whose sums the decoded values fit: containerBits
    bool floatData = false;
    bool wideInts = false;       // integers in containers of 5 to 8 bytes, measured by a plain loop
    uint32_t sampleRate = 0;
};

QualityLayout QualityLayoutOf(const WaveScan& scan);
// Frames of the samples measured: those the statistics pass reads when it
// reads the samples as stored, else the data chunk's whole frames of containers.
uint64_t ContainerFrames(const WaveScan& scan);

// The values a clipped integer sample holds: the container's least, and the
// declared depth's greatest, left-justified in the container (for 12 bits in
// 16, -32768 and 32752). Float samples clip beyond a magnitude of 1.
struct ClipLimits {
    int64_t low = 0, high = 0;
};
ClipLimits ClipLimitsOf(const QualityLayout& layout);

// What every tile is measured with.
struct QualityParams {
    QualityLayout layout;
    const QualityKernels* kernels = nullptr;
    int32_t clipLow = 0, clipHigh = 0, threshold = 0;  // integer data: limits, and sound above threshold
    int64_t wideClipLow = 0, wideClipHigh = 0;        // the limits of wide integers
    double floatThreshold = 0, smallestNormal = 0;    // float data
    double fullScale = 1;
    size_t rowLength = 0;   // samples of a row: kRowFrames frames, or one frame of many channels
    size_t tileFrames = 0;  // frames of a tile
};

// The float sums are kept as one partial sum per frame of a row: sample i of
// a channel's tile goes to partial i mod kRowFrames.
constexpr size_t kFloatLanes = kRowFrames;

// The sums of one channel over a stretch of samples, from a fresh start.
struct ChannelQualitySums {
    uint64_t samples = 0;
    uint64_t clipped = 0, crossings = 0;
    // Integer data.
    int32_t minimum = INT32_MAX, maximum = INT32_MIN;
    uint32_t orBits = 0;
    int64_t sum = 0;
    Wide squares;
    // Float data; NaN is passed over by the extremes and the peak.
    double floatMinimum = HUGE_VAL, floatMaximum = -HUGE_VAL, peak = 0;
    uint64_t nan = 0, infinite = 0, subnormal = 0;
    double laneSums[kFloatLanes] = {}, laneSquares[kFloatLanes] = {};  // also of wide integers, normalised
    double lowestBit = HUGE_VAL;  // float data: the least of the finite non-zero samples' lowest set bits
    // Wide integers: the extremes and the bits, as the fields above hold narrower ones.
    int64_t wideMinimum = INT64_MAX, wideMaximum = INT64_MIN;
    uint64_t wideOrBits = 0;
    uint64_t clippedRuns = 0, longestClippedRun = 0;
    uint64_t leadingClipped = 0;     // clipped samples before the first that is not
    uint64_t currentClippedRun = 0;  // clipped samples at the end
    bool anyUnclipped = false;
    int firstSign = 0, lastSign = 0;  // of the first and last samples that have one
    uint64_t firstSound = UINT64_MAX, lastSound = UINT64_MAX;  // indexes from the stretch's start
};

// The sums of a stretch of frames.
struct TileSums {
    std::vector<ChannelQualitySums> channels;
    // Channels identical throughout, as groups of two or more, lowest first.
    std::vector<std::vector<unsigned>> identical;
    Wide products;  // of the first two channels' samples, over whole frames
    double productLanes[kFloatLanes] = {};
    uint64_t frames = 0;  // whole frames
};

// Working memory of a tile's measurement: the decoded samples of one chunk
// (the previous frame's first) and the positions of a row.
struct TileScratch {
    std::vector<int32_t> ints;
    std::vector<int16_t> shorts;  // 8- and 16-bit samples
    std::vector<double> floats;
    std::vector<int32_t> intExtremes;  // minimum, maximum
    std::vector<uint32_t> counts;      // orBits, crossings, zeros / crossings, unsigned, clipped, nan, infinite, subnormal
    std::vector<int64_t> wide;         // sum, squares and products, three parts each
    std::vector<double> reals;         // minimum, maximum, peak, sums, squares, products
    std::vector<uint8_t> marks;        // of the chunk's samples
};

// The tiles handed out for measurement (a TilePipeline and what each tile
// gives), shared with the threads that measure them.
struct QualityTiles;

struct QualityAccumulator {
    QualityParams params;
    TileSums total;  // of the tiles merged so far
    std::shared_ptr<QualityTiles> tiles;
};

// Samples of a tile, all channels together: large enough that handing a tile
// to a thread costs little beside measuring it.
constexpr size_t kQualityTileSamples = 65536;
// One-byte samples take tiles four times as long: they are measured fastest,
// so handing a tile out and merging it back weigh most, and fewer, longer
// tiles spread that cost over more samples.
inline size_t QualityTileSamplesFor(unsigned bitsPerSample) {
    return bitsPerSample <= 8 ? 4 * kQualityTileSamples : kQualityTileSamples;
}

// Prepares acc for the samples of the file scan describes. With workers,
// tiles are measured on their threads while the caller reads on. (Tests
// choose smaller tiles.)
void StartQuality(QualityAccumulator& acc, const WaveScan& scan, const QualitySettings& settings,
                  const QualityKernels& kernels = BestQualityKernels(), const QualityWorkers* workers = nullptr,
                  size_t tileSamples = kQualityTileSamples);
// Lets the tile workers of a pass go without its figures, as a failure
// thrown out of the pass (an allocation) must: they stop once the tiles
// handed out are measured. Nothing is allocated; once done, does nothing.
void AbandonQuality(QualityAccumulator& acc) noexcept;
// Adds the next bytes of sample data.
void AddQualityBytes(QualityAccumulator& acc, const unsigned char* bytes, size_t size);
// The same for bytes a source lent in place (ByteSource::view): acc may keep
// pointers into them, so they must stay readable as the source promises and
// until FinishQuality returns.
void AddLentQualityBytes(QualityAccumulator& acc, const unsigned char* bytes, size_t size);
// An observer that adds every block to acc, lent ones without a copy.
BlockObserver QualityObserver(QualityAccumulator& acc);

struct ChannelQuality {
    uint64_t samples = 0;  // present in the file
    // Figures that cannot be formed (no samples, a constant, a division by
    // zero) are NaN or infinite; outputs show them as absent.
    double minimum = NAN, maximum = NAN;  // sample values (integer data) or float values
    int64_t intMinimum = 0, intMaximum = 0;  // integer data: the same, exactly
    double peak = NAN, rms = NAN, dcOffset = NAN;  // of x normalised to full scale
    double peakDb = NAN, rmsDb = NAN;
    double crestFactor = NAN, crestFactorDb = NAN;
    uint64_t clipped = 0, clippedRuns = 0, longestClippedRun = 0;
    // Integer data: bits between the highest the extremes need and the low
    // ones zero throughout, and those low bits. Float data: the fewest bits b
    // for which every finite sample x 2^(b-1) is whole (at most 24 for 32-bit
    // floats, 53 for 64-bit; 0 when all are zero); no zeroLowBits.
    int bitsUsed = -1, zeroLowBits = -1;
    uint64_t zeroCrossings = 0;
    double leadingSilence = NAN, trailingSilence = NAN;  // seconds
    uint64_t nan = 0, infinite = 0, subnormal = 0;      // float data only
    bool allZero = false;
    int identicalTo = -1;  // the lowest other channel identical to this one
};

struct FileQuality {
    bool floatData = false;
    unsigned validBits = 0;
    unsigned containerBits = 0;  // of a sample's container
    std::vector<ChannelQuality> channels;
    std::vector<std::vector<unsigned>> identicalChannels;  // groups, channel indexes from 0
    std::vector<unsigned> zeroChannels;
    double correlation = NAN;  // of the first two channels
};

// Waits for the workers, takes the samples of a frame cut short (its first
// channels get one each) and turns the sums into figures.
FileQuality FinishQuality(QualityAccumulator& acc);

// Reads the samples in their containers (the data chunk's whole frames from
// scan.dataOffset, as far as the file holds them) and adds them to acc, and
// to also when given: for files whose samples the statistics pass does not
// read as they are stored (ReportReadsContainers), or refuses.
bool AddQualityFromSource(QualityAccumulator& acc, const ByteSource& source, const WaveScan& scan,
                          const BlockObserver* also = nullptr);

// What the measured figures tell: "padding-bits" for channels whose samples
// use bits below the declared depth.
std::vector<AnalysisWarning> QualityWarnings(const FileQuality& quality);

// 20 log10(v) with no floor: silence is minus infinity. The logarithm is
// correctly rounded, so that every build prints the same digits.
inline double LevelDb(double v) { return 20.0 * CorrectLog10(v); }

}  // namespace twr
