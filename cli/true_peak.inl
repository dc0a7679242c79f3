// The interpolation pass, included once per instruction set inside a
// namespace of its own; TWR_TRUE_PEAK_LANES is the width of its vectors.
// Each output is c[0]*x[n] + c[1]*x[n-1] + ... + c[11]*x[n-11], added from
// the left, in every lane and in the scalar tail alike, so the width changes
// the speed and never the result.

using Lanes = float __attribute__((vector_size(TWR_TRUE_PEAK_LANES * sizeof(float))));
using LaneBits = int32_t __attribute__((vector_size(TWR_TRUE_PEAK_LANES * sizeof(float))));
constexpr size_t kLanes = TWR_TRUE_PEAK_LANES;

inline Lanes LoadLanes(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// |v| by clearing the sign bit: exact, and the same for every value.
inline Lanes Magnitudes(Lanes v) { return reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(v) & 0x7fffffff); }

// Phases p x (4 / Factor) of the filter: all four for 4 times, 0 and 2 for 2 times.
template <unsigned Factor>
float InterpolatedPeakOf(const float* x, size_t count) {
    constexpr unsigned kStep = 4 / Factor;
    Lanes top{};
    size_t n = 0;
    for (; n + kLanes <= count; n += kLanes) {
        Lanes sums[Factor];
        const Lanes first = LoadLanes(x + n);
        for (unsigned p = 0; p < Factor; ++p) sums[p] = kInterpolationFilter[p * kStep][0] * first;
        for (unsigned j = 1; j < kTruePeakTaps; ++j) {
            const Lanes older = LoadLanes(x + n - j);
            for (unsigned p = 0; p < Factor; ++p) sums[p] = sums[p] + kInterpolationFilter[p * kStep][j] * older;
        }
        // A comparison that is false for a NaN keeps the maximum as it was.
        for (unsigned p = 0; p < Factor; ++p) {
            const Lanes m = Magnitudes(sums[p]);
            top = m > top ? m : top;
        }
    }
    float peak = 0.0f;
    for (size_t i = 0; i < kLanes; ++i)
        if (top[i] > peak) peak = top[i];
    // The last outputs, fewer than a vector's worth, by the plain loop.
    if (n < count) peak = std::max(peak, InterpolatedPeakReference(x + n, count - n, Factor));
    return peak;
}

float InterpolatedPeak(const float* x, size_t count, unsigned factor) {
    return factor == 4 ? InterpolatedPeakOf<4>(x, count) : InterpolatedPeakOf<2>(x, count);
}
