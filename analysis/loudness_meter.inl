// The K-weighting filter, included once per instruction set inside a
// namespace of its own; TWR_K_WEIGHTING_LANES is the width of its vectors.
// Every lane does the same arithmetic in the same order (no fused
// multiply-adds), so the width changes the speed and never the result.

using Lanes = double __attribute__((vector_size(TWR_K_WEIGHTING_LANES * sizeof(double))));
constexpr unsigned kLanes = TWR_K_WEIGHTING_LANES;

inline Lanes Load(const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store(double* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// stride is a multiple of kLanes: each group of kLanes channels is one chain
// of vectors through the frames.
void Filter(const KWeighting& k, double* state, const double* x, size_t frames, unsigned stride, double* sums) {
    const Biquad& f = k.shelf;
    const Biquad& h = k.highPass;
    for (unsigned g = 0; g < stride; g += kLanes) {
        Lanes s1 = Load(state + g), s2 = Load(state + stride + g);
        Lanes s3 = Load(state + 2 * stride + g), s4 = Load(state + 3 * stride + g);
        Lanes acc = Load(sums + g);
        const double* p = x + g;
        for (size_t i = 0; i < frames; ++i, p += stride) {
            const Lanes in = Load(p);
            const Lanes y1 = f.b0 * in + s1;
            s1 = (f.b1 * in - f.a1 * y1) + s2;
            s2 = f.b2 * in - f.a2 * y1;
            const Lanes y2 = h.b0 * y1 + s3;
            s3 = (h.b1 * y1 - h.a1 * y2) + s4;
            s4 = h.b2 * y1 - h.a2 * y2;
            acc = acc + y2 * y2;
        }
        Store(state + g, s1);
        Store(state + stride + g, s2);
        Store(state + 2 * stride + g, s3);
        Store(state + 3 * stride + g, s4);
        Store(sums + g, acc);
    }
}
