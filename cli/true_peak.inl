// The interpolation pass, included once per instruction set inside a
// namespace of its own; TWR_TRUE_PEAK_LANES is the width of its vectors.
// Every lane does the arithmetic of InterpolatedPeakReference in its order,
// so the width changes the speed and never the result.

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

template <unsigned Factor>
float InterpolatedPeakOf(const float* x, size_t count) {
    Lanes top{};
    size_t n = 0;
    for (; n + kLanes <= count; n += kLanes) {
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
            const Lanes m = Factor == 4 ? Magnitudes(a) + Magnitudes(d) : Magnitudes(q == 0 ? a + d : a - d);
            // A comparison that is false for a NaN keeps the maximum as it was.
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
