// The interpolation pass, included once per instruction set inside a
// namespace of its own; TWR_TRUE_PEAK_LANES is the width of its vectors.
// Every lane does the arithmetic of RunPeaksReference in its order, so the
// width changes the speed and never the result.

using Lanes = float __attribute__((vector_size(TWR_TRUE_PEAK_LANES * sizeof(float))));
using LaneBits = int32_t __attribute__((vector_size(TWR_TRUE_PEAK_LANES * sizeof(float))));
constexpr size_t kLanes = TWR_TRUE_PEAK_LANES;

inline Lanes LoadLanes(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// |v| by clearing the sign bit, as fabs does.
inline Lanes Magnitudes(Lanes v) { return reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(v) & 0x7fffffff); }

// A comparison that is false for a NaN keeps the maximum as it was.
inline Lanes Larger(Lanes m, Lanes top) { return m > top ? m : top; }

inline float LargestLane(Lanes top) {
    float peak = 0.0f;
    for (size_t i = 0; i < kLanes; ++i)
        if (top[i] > peak) peak = top[i];
    return peak;
}

template <unsigned Factor>
RunPeaks RunPeaksOfFactor(const float* x, size_t count) {
    Lanes samples{}, outputs{};
    size_t n = 0;
    for (; n + kLanes <= count; n += kLanes) {
        samples = Larger(Magnitudes(LoadLanes(x + n)), samples);
        if constexpr (Factor > 1) {
            Lanes sums[kHalfTaps], differences[kHalfTaps];
            for (unsigned j = 0; j < kHalfTaps; ++j) {
                const Lanes newer = LoadLanes(x + n - j), older = LoadLanes(x + n - (kTruePeakTaps - 1) + j);
                sums[j] = newer + older;
                differences[j] = newer - older;
            }
            for (unsigned q = 0; q < 2; ++q) {
                const MirroredTaps& t = kMirroredTaps[q];
                Lanes a = t.even[0] * sums[0], d = t.odd[0] * differences[0];
                for (unsigned j = 1; j < kHalfTaps; ++j) {
                    a = a + t.even[j] * sums[j];
                    d = d + t.odd[j] * differences[j];
                }
                outputs = Larger(Factor == 4 ? Magnitudes(a) + Magnitudes(d) : Magnitudes(q == 0 ? a + d : a - d),
                                 outputs);
            }
        }
    }
    RunPeaks peaks{LargestLane(samples), LargestLane(outputs)};
    // The last samples, fewer than a vector's worth, by the plain loop.
    if (n < count) {
        const RunPeaks tail = RunPeaksReference(x + n, count - n, Factor);
        peaks.sample = std::max(peaks.sample, tail.sample);
        peaks.interpolated = std::max(peaks.interpolated, tail.interpolated);
    }
    return peaks;
}

RunPeaks RunPeaksOf(const float* x, size_t count, unsigned factor) {
    if (factor == 4) return RunPeaksOfFactor<4>(x, count);
    if (factor == 2) return RunPeaksOfFactor<2>(x, count);
    return RunPeaksOfFactor<1>(x, count);
}
