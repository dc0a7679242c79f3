// The inner loops of the quality figures. The samples of a stretch of whole
// frames, decoded in file order, are taken as rows of a fixed length; every
// position of a row has sums and counts of its own, and position k belongs
// to channel k mod channels. A row holds 16 frames of up to 8 channels (one
// frame of more), so no sample is moved between channels and the loops are
// plain element-wise adds, compares and selects that the compiler vectorises.
//
// Built portably and, on x86-64, for AVX2 and AVX-512, from one source
// (quality_kernels.inl, compiled by each build's file as kernel_build.h
// tells); every build gives the very same results (integer sums are exact;
// each float position adds its samples in order), so the choice changes only
// the speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cpu_features.h"
#include "kernel_builds.h"

namespace twr {

// Frames of a row when there are at most kRowChannels channels; a float
// position's sum is then one of kRowFrames partial sums of its channel.
constexpr size_t kRowFrames = 16;
constexpr size_t kRowChannels = 8;

// Frames before a row that its integer samples look back over: a crossing
// over a gap of fewer zeros is counted by the rows themselves.
constexpr size_t kHistoryFrames = 4;

// Samples decoded at once: at most 256 rows, so that 24-bit sums of a
// position fit 32 bits and the decoded samples stay in the first-level cache.
constexpr size_t kChunkSamples = 4096;

// The positions' sums and counts of integer samples, each an array of the
// row's length. Squares and products are high * 2^32 + middle * 2^m + low:
// 32-bit containers split each sample into its high 16 bits (signed) and low
// 16 bits (m is 17 for squares, 16 for products); narrower ones keep all in low.
struct IntPositions {
    int32_t *minimum, *maximum;
    uint32_t* orBits;    // every sample's two's-complement bits, or'ed
    int64_t* sum;
    int64_t *squaresHigh, *squaresMiddle, *squaresLow;
    // The products of each sample and the next one: at positions of the
    // first channel, the first two channels' products.
    int64_t *productsHigh, *productsMiddle, *productsLow;
    // The sample non-zero and of the opposite sign to the last non-zero one
    // of the kHistoryFrames before it in its channel: crossings, also over
    // gaps of fewer zeros than that.
    uint32_t* crossings;
    uint32_t* zeros;
    uint32_t* gapEnds;  // non-zero samples after kHistoryFrames zeros: longer gaps, left to the marks
};

struct FloatPositions {
    double *minimum, *maximum, *peak;  // NaN passed over; -0 below +0
    double *sums, *squares, *products;
    uint32_t* crossings;
    uint32_t* unsigned_;  // samples with no sign: zeros and NaN
    uint32_t* clipped;    // |x| > 1
    uint32_t *nan, *infinite, *subnormal;
    // The least lowest set bit of the finite non-zero samples (HUGE_VAL:
    // none); nullptr when it is no longer wanted, and left alone.
    double* lowest;
};

struct QualityKernels {
    const char* name;
    // Decodes count samples stored back to back, as the report's decoder
    // reads them (integer data) or as IEEE floats of 32 or 64 bits.
    void (*decodeInts)(const unsigned char* bytes, size_t count, unsigned bitsPerSample, int32_t* out);
    void (*decodeFloats)(const unsigned char* bytes, size_t count, unsigned bitsPerSample, double* out);
    // Adds rows x rowLength samples, at most kChunkSamples, to the
    // positions. x[-kHistoryFrames * channels] to x[-1] (the previous frames,
    // 0 at the start of a tile) and x[rows * rowLength] must be readable;
    // containerBits: the container whose sums the decoded values fit
    // (QualityLayout::rangeBits).
    void (*addIntRows)(const int32_t* x, size_t rows, size_t rowLength, size_t channels, unsigned containerBits,
                       const IntPositions& p);
    // smallestNormal: of the stored width (2^-126 or 2^-1022).
    void (*addFloatRows)(const double* x, size_t rows, size_t rowLength, size_t channels, double smallestNormal,
                         const FloatPositions& p);
    // Marks each of count samples: kGapEnd when it has a sign and the
    // previous sample of its channel (x[-channels] on) has none (integer
    // data: nor any of the kHistoryFrames before it, as gapEnds counts),
    // kClipped when it equals low or high (float data: |x| > 1).
    void (*markInts)(const int32_t* x, size_t count, size_t channels, int32_t low, int32_t high, uint8_t* marks);
    void (*markFloats)(const double* x, size_t count, size_t channels, uint8_t* marks);
    // 8- and 16-bit samples as 16-bit integers, twice as many a vector as
    // 32-bit ones: decoded, added and marked as by the three above.
    void (*decodeShorts)(const unsigned char* bytes, size_t count, unsigned bitsPerSample, int16_t* out);
    void (*addShortRows)(const int16_t* x, size_t rows, size_t rowLength, size_t channels, unsigned bitsPerSample,
                         const IntPositions& p);
    void (*markShorts)(const int16_t* x, size_t count, size_t channels, int32_t low, int32_t high, uint8_t* marks);
};

constexpr uint8_t kGapEnd = 1, kClipped = 2;

// Every build this processor runs, fastest first, the portable one last.
TWR_KERNEL_LAYER(TWR_QUALITY_KERNELS_BUILDS, quality, QualityKernels)

// The names the callers use.
inline constexpr auto& PortableQualityKernels = KernelChoice<QualityKernels>::Portable;
// Named as the statistics kernels are.
inline constexpr auto& AvailableQualityKernels = KernelChoice<QualityKernels>::Builds;
// The build every pass uses by default: the fastest that runs here, or the
// one forced.
inline constexpr auto& BestQualityKernels = KernelChoice<QualityKernels>::Fastest;
// The build of that name among those this processor runs, or nullptr.
inline constexpr auto& FindQualityKernels = KernelChoice<QualityKernels>::Find;
// For tests and benchmarks only: makes every later pass that takes the
// default use `kernels` (nullptr: the fastest again). The caller checks that
// they run here.
inline constexpr auto& ForceQualityKernels = KernelChoice<QualityKernels>::Force;

}  // namespace twr
