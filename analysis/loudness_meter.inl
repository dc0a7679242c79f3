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

// N vectors of lanes from lane g on, side by side through the frames: each
// is a chain of dependent operations, so that several in flight keep the
// processor busy where one would wait on each result.
template <unsigned N>
void FilterVectors(const KWeighting& k, double* state, const double* x, size_t frames, unsigned stride, double* sums,
                   unsigned g) {
    const Biquad& f = k.shelf;
    const Biquad& h = k.highPass;
    Lanes s1[N], s2[N], s3[N], s4[N], acc[N];
    for (unsigned j = 0; j < N; ++j) {
        const unsigned at = g + j * kLanes;
        s1[j] = Load(state + at);
        s2[j] = Load(state + stride + at);
        s3[j] = Load(state + 2 * stride + at);
        s4[j] = Load(state + 3 * stride + at);
        acc[j] = Load(sums + at);
    }
    const double* p = x + g;
    for (size_t i = 0; i < frames; ++i, p += stride)
        for (unsigned j = 0; j < N; ++j) {
            const Lanes in = Load(p + j * kLanes);
            const Lanes y1 = f.b0 * in + s1[j];
            s1[j] = (f.b1 * in - f.a1 * y1) + s2[j];
            s2[j] = f.b2 * in - f.a2 * y1;
            const Lanes y2 = h.b0 * y1 + s3[j];
            s3[j] = (h.b1 * y1 - h.a1 * y2) + s4[j];
            s4[j] = h.b2 * y1 - h.a2 * y2;
            acc[j] = acc[j] + y2 * y2;
        }
    for (unsigned j = 0; j < N; ++j) {
        const unsigned at = g + j * kLanes;
        Store(state + at, s1[j]);
        Store(state + stride + at, s2[j]);
        Store(state + 2 * stride + at, s3[j]);
        Store(state + 3 * stride + at, s4[j]);
        Store(sums + at, acc[j]);
    }
}

// stride is a multiple of kLanes.
void Filter(const KWeighting& k, double* state, const double* x, size_t frames, unsigned stride, double* sums) {
    for (unsigned g = 0; g < stride; g += 4 * kLanes) {
        switch (std::min(4u, (stride - g) / kLanes)) {
            case 1: FilterVectors<1>(k, state, x, frames, stride, sums, g); break;
            case 2: FilterVectors<2>(k, state, x, frames, stride, sums, g); break;
            case 3: FilterVectors<3>(k, state, x, frames, stride, sums, g); break;
            default: FilterVectors<4>(k, state, x, frames, stride, sums, g); break;
        }
    }
}
