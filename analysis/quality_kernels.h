// The inner loops of the quality figures: one channel's run of decoded
// samples, or one pair of channels, reduced to sums and counts. Built
// portably and, on x86-64, for AVX2 and AVX-512, from one source; every build
// gives the very same results (integer sums are exact, and float sums keep
// one fixed order), so the choice changes only the speed.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace twr {

// Samples of one channel per run, at most: small enough that the integer
// sums of a run cannot overflow 64 bits, and that most runs of music hold no
// zero sample (those take a scalar look of their own).
constexpr size_t kQualityRunLength = 512;

// Float sums are kept in this many partial sums per channel, the sample with
// per-channel index i going to partial i mod kFloatLanes, added in file
// order; the partials are combined in one fixed tree at the end.
constexpr size_t kFloatLanes = 16;

// What one run of integer samples adds up to.
struct IntRunSums {
    int32_t minimum = INT32_MAX, maximum = INT32_MIN;
    uint32_t orBits = 0;      // every sample's two's-complement bits, or'ed
    int64_t sum = 0;          // sum of x
    // Sum of x*x, as high*2^32 + middle*2^17 + low: containers of 32 bits
    // split x into its high 16 bits (signed) and low 16 bits; narrower ones
    // keep everything in `low`.
    int64_t squaresHigh = 0, squaresMiddle = 0, squaresLow = 0;
    uint64_t crossings = 0;   // consecutive samples (x[-1] first) both non-zero, of opposite sign
    uint64_t zeros = 0;       // samples equal to 0
    uint64_t clipped = 0;     // samples equal to the low or the high limit
    uint64_t sound = 0;       // samples whose magnitude exceeds the threshold
};

// What one run of float samples adds up to, besides its partial sums.
struct FloatRunSums {
    // NaN is passed over by the extremes and the peak.
    double minimum = HUGE_VAL, maximum = -HUGE_VAL, peak = 0;
    uint64_t crossings = 0;
    uint64_t zeros = 0;      // samples of no sign: zeros and NaN
    uint64_t clipped = 0;    // |x| > 1
    uint64_t sound = 0;      // |x| > threshold
    uint64_t nan = 0, infinite = 0, subnormal = 0;
};

// Products of two channels' samples over one run, and whether they differ.
struct PairRunSums {
    // Sum of a*b, as high*2^32 + middle*2^16 + low (see IntRunSums).
    int64_t productsHigh = 0, productsMiddle = 0, productsLow = 0;
    double floatProducts[kFloatLanes] = {};  // float data: partial sums as for one channel
    bool differ = false;                     // some sample differs (float data: in its bits)
};

struct QualityKernels {
    const char* name;
    // x[-1] must be readable: the channel's previous sample (0 at the start).
    // `wide` for 32-bit containers. |x| > threshold (>= 0) means sound.
    void (*addIntRun)(const int32_t* x, size_t count, bool wide, int32_t low, int32_t high, int32_t threshold,
                      IntRunSums& sums);
    // lane: the per-channel index of x[0], mod kFloatLanes. smallestNormal:
    // of the stored width (2^-126 or 2^-1022).
    void (*addFloatRun)(const double* x, size_t count, size_t lane, double threshold, double smallestNormal,
                        FloatRunSums& sums, double* laneSums, double* laneSquares);
    // products: whether to form them (the first two channels only).
    void (*addIntPair)(const int32_t* a, const int32_t* b, size_t count, bool wide, bool products,
                       PairRunSums& sums);
    void (*addFloatPair)(const double* a, const double* b, size_t count, size_t lane, bool products,
                         PairRunSums& sums);
};

const QualityKernels& PortableQualityKernels();
// Every build this processor runs, fastest first, named as the statistics
// kernels are; the portable one is last.
std::vector<const QualityKernels*> AvailableQualityKernels();
const QualityKernels& BestQualityKernels();

}  // namespace twr
