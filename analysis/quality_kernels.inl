// Body of the quality kernels; included by quality_kernels.cpp once per
// instruction set, inside a namespace of its own. Plain loops that the
// compiler vectorises: every count is kept in 32 bits within a run (a run
// holds at most kQualityRunLength samples), every sum in 64.

template <bool Wide>
void AddIntRunOf(const int32_t* x, size_t n, int32_t low, int32_t high, int32_t threshold, IntRunSums& s) {
    int32_t mn = s.minimum, mx = s.maximum;
    uint32_t bits = 0, crossings = 0, zeros = 0, clipped = 0, sound = 0;
    int64_t sum = 0, high2 = 0, middle = 0, low2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = x[i], p = x[i - 1];
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
        bits |= static_cast<uint32_t>(v);
        sum += v;
        if constexpr (Wide) {
            const int32_t h = v >> 16, l = v & 0xFFFF;
            high2 += h * h;
            middle += static_cast<int64_t>(h) * l;
            low2 += static_cast<int64_t>(static_cast<uint32_t>(l) * static_cast<uint32_t>(l));
        } else {
            low2 += static_cast<int64_t>(v) * v;
        }
        crossings += static_cast<uint32_t>(((v ^ p) < 0) & (v != 0) & (p != 0));
        zeros += static_cast<uint32_t>(v == 0);
        clipped += static_cast<uint32_t>((v == low) | (v == high));
        sound += static_cast<uint32_t>((v > threshold) | (v < -threshold));
    }
    s.minimum = mn;
    s.maximum = mx;
    s.orBits |= bits;
    s.sum += sum;
    s.squaresHigh += high2;
    s.squaresMiddle += middle;
    s.squaresLow += low2;
    s.crossings += crossings;
    s.zeros += zeros;
    s.clipped += clipped;
    s.sound += sound;
}

void AddIntRun(const int32_t* x, size_t n, bool wide, int32_t low, int32_t high, int32_t threshold,
               IntRunSums& s) {
    if (wide)
        AddIntRunOf<true>(x, n, low, high, threshold, s);
    else
        AddIntRunOf<false>(x, n, low, high, threshold, s);
}

// Adds each value and its square (Pair: the product of x and y) to the
// partial sums of its lane: the value at i goes to lane (lane + i) mod
// kFloatLanes. Whole rows of lanes in the middle are plain element-wise adds.
template <bool Pair>
inline void AddOne(const double* x, const double* y, size_t i, size_t k, double* sums, double* squares) {
    if constexpr (Pair) {
        sums[k] += x[i] * y[i];
    } else {
        sums[k] += x[i];
        squares[k] += x[i] * x[i];
    }
}

template <bool Pair>
void AddToLanes(const double* x, const double* y, size_t n, size_t lane, double* sums, double* squares) {
    size_t i = 0;
    for (; i < n && (lane + i) % kFloatLanes != 0; ++i) AddOne<Pair>(x, y, i, (lane + i) % kFloatLanes, sums, squares);
    double row[kFloatLanes], rowSquares[kFloatLanes] = {};
    for (size_t k = 0; k < kFloatLanes; ++k) row[k] = sums[k];
    if constexpr (!Pair)
        for (size_t k = 0; k < kFloatLanes; ++k) rowSquares[k] = squares[k];
    for (; i + kFloatLanes <= n; i += kFloatLanes)
        for (size_t k = 0; k < kFloatLanes; ++k) AddOne<Pair>(x + i, y + i, k, k, row, rowSquares);
    for (size_t k = 0; k < kFloatLanes; ++k) sums[k] = row[k];
    if constexpr (!Pair)
        for (size_t k = 0; k < kFloatLanes; ++k) squares[k] = rowSquares[k];
    for (; i < n; ++i) AddOne<Pair>(x, y, i, (lane + i) % kFloatLanes, sums, squares);
}

// Per-lane partials of one float run: the extremes as element-wise selects
// (a reduction of them would not vectorise, NaN and signed zeros forbidding
// its reordering), the counts, and the sums.
struct FloatLanes {
    double minimum[kFloatLanes], maximum[kFloatLanes], peak[kFloatLanes];
    double sums[kFloatLanes], squares[kFloatLanes];
    uint32_t crossings[kFloatLanes], zeros[kFloatLanes], clipped[kFloatLanes], sound[kFloatLanes];
    uint32_t nan[kFloatLanes], infinite[kFloatLanes], subnormal[kFloatLanes];
};

// -0 counts as below +0, so that the extremes do not depend on the order in
// which equal values arrive.
inline bool Below(double a, double b) { return a < b || (a == b && std::signbit(a) && !std::signbit(b)); }

inline void AddFloatAt(FloatLanes& l, size_t k, double v, double p, double threshold, double smallestNormal) {
    const double a = std::fabs(v);
    l.minimum[k] = Below(v, l.minimum[k]) ? v : l.minimum[k];
    l.maximum[k] = Below(l.maximum[k], v) ? v : l.maximum[k];
    l.peak[k] = a > l.peak[k] ? a : l.peak[k];
    l.sums[k] += v;
    l.squares[k] += v * v;
    l.crossings[k] += static_cast<uint32_t>(((v > 0) & (p < 0)) | ((v < 0) & (p > 0)));
    l.zeros[k] += static_cast<uint32_t>(!(a > 0));
    l.clipped[k] += static_cast<uint32_t>(a > 1.0);
    l.sound[k] += static_cast<uint32_t>(a > threshold);
    l.nan[k] += static_cast<uint32_t>(v != v);
    l.infinite[k] += static_cast<uint32_t>(a == HUGE_VAL);
    l.subnormal[k] += static_cast<uint32_t>((a < smallestNormal) & (a > 0));
}

void AddFloatRun(const double* x, size_t n, size_t lane, double threshold, double smallestNormal,
                 FloatRunSums& s, double* laneSums, double* laneSquares) {
    FloatLanes l;
    for (size_t k = 0; k < kFloatLanes; ++k) {
        l.minimum[k] = s.minimum, l.maximum[k] = s.maximum, l.peak[k] = s.peak;
        l.sums[k] = laneSums[k], l.squares[k] = laneSquares[k];
        l.crossings[k] = l.zeros[k] = l.clipped[k] = l.sound[k] = l.nan[k] = l.infinite[k] = l.subnormal[k] = 0;
    }
    size_t i = 0;
    for (; i < n && (lane + i) % kFloatLanes != 0; ++i)
        AddFloatAt(l, (lane + i) % kFloatLanes, x[i], x[i - 1], threshold, smallestNormal);
    for (; i + kFloatLanes <= n; i += kFloatLanes)
        for (size_t k = 0; k < kFloatLanes; ++k) AddFloatAt(l, k, x[i + k], x[i + k - 1], threshold, smallestNormal);
    for (; i < n; ++i) AddFloatAt(l, (lane + i) % kFloatLanes, x[i], x[i - 1], threshold, smallestNormal);
    for (size_t k = 0; k < kFloatLanes; ++k) {
        s.minimum = Below(l.minimum[k], s.minimum) ? l.minimum[k] : s.minimum;
        s.maximum = Below(s.maximum, l.maximum[k]) ? l.maximum[k] : s.maximum;
        s.peak = l.peak[k] > s.peak ? l.peak[k] : s.peak;
        laneSums[k] = l.sums[k], laneSquares[k] = l.squares[k];
        s.crossings += l.crossings[k];
        s.zeros += l.zeros[k];
        s.clipped += l.clipped[k];
        s.sound += l.sound[k];
        s.nan += l.nan[k];
        s.infinite += l.infinite[k];
        s.subnormal += l.subnormal[k];
    }
}

void AddIntPair(const int32_t* a, const int32_t* b, size_t n, bool wide, bool products, PairRunSums& s) {
    uint32_t diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<uint32_t>(a[i] ^ b[i]);
    s.differ = s.differ || diff != 0;
    if (!products) return;
    int64_t high = 0, middle = 0, low = 0;
    if (wide) {
        for (size_t i = 0; i < n; ++i) {
            const int32_t ha = a[i] >> 16, la = a[i] & 0xFFFF, hb = b[i] >> 16, lb = b[i] & 0xFFFF;
            high += ha * hb;
            middle += static_cast<int64_t>(ha) * lb + static_cast<int64_t>(la) * hb;
            low += static_cast<int64_t>(static_cast<uint32_t>(la) * static_cast<uint32_t>(lb));
        }
    } else {
        for (size_t i = 0; i < n; ++i) low += static_cast<int64_t>(a[i]) * b[i];
    }
    s.productsHigh += high;
    s.productsMiddle += middle;
    s.productsLow += low;
}

void AddFloatPair(const double* a, const double* b, size_t n, size_t lane, bool products, PairRunSums& s) {
    uint64_t diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= std::bit_cast<uint64_t>(a[i]) ^ std::bit_cast<uint64_t>(b[i]);
    s.differ = s.differ || diff != 0;
    if (products) AddToLanes<true>(a, b, n, lane, s.floatProducts, nullptr);
}
