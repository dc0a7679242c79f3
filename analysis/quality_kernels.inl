// Body of the quality kernels; included by each build's file
// (quality_kernels_<build>.cpp) inside a namespace of its own. Rows of a length known at
// compile time keep their positions in registers; other lengths work on the
// positions in memory.

// 24-bit samples four at a time, from the three words that hold them: whole
// loads and shifts, which vectorise where loads three bytes apart do not.
void Decode24(const unsigned char* bytes, size_t count, int32_t* out) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const unsigned char* b = bytes + 3 * i;
        const uint32_t w0 = BytesToU32(b), w1 = BytesToU32(b + 4), w2 = BytesToU32(b + 8);
        out[i] = static_cast<int32_t>(w0 << 8) >> 8;
        out[i + 1] = static_cast<int32_t>((w0 >> 16) | (w1 << 16)) >> 8;
        out[i + 2] = static_cast<int32_t>((w1 >> 8) | (w2 << 24)) >> 8;
        out[i + 3] = static_cast<int32_t>(w2) >> 8;
    }
    DecodeSampleRun(bytes + 3 * i, count - i, 3, 24, out + i);
}

void DecodeInts(const unsigned char* bytes, size_t count, unsigned bitsPerSample, int32_t* out) {
    if (bitsPerSample == 24) return Decode24(bytes, count, out);
    DecodeSampleRun(bytes, count, SampleByteCount(bitsPerSample), bitsPerSample, out);
}

void DecodeFloats(const unsigned char* bytes, size_t count, unsigned bitsPerSample, double* out) {
    if (bitsPerSample == 32) {
        for (size_t i = 0; i < count; ++i) out[i] = DecodeFloatSample(bytes + 4 * i, 32);
    } else {
        for (size_t i = 0; i < count; ++i) out[i] = DecodeFloatSample(bytes + 8 * i, 64);
    }
}

// The positions of one call, as arrays of n (in registers when n is fixed).
// Sums of narrow samples are kept in 32 bits for a call (at most 256 rows of
// samples below 2^23 in magnitude), wide ones in 64. Samples of 16 bits or
// fewer keep squares and products in 32 bits too, as 16-bit halves (Halves):
// a square or product is at most 2^30 in magnitude, so each half's sum over
// 256 rows stays below 2^24. Wide samples with Halves keep every part of
// their sums so: each part (a product of 16-bit pieces, below 2^32) as two
// halves whose sums over 256 rows stay below 2^25.
template <size_t N, bool Wide, bool Halves>
struct IntLocal {
    int32_t minimum[N], maximum[N];
    uint32_t orBits[N], crossings[N], zeros[N], gapEnds[N];
    std::conditional_t<Wide, int64_t, int32_t> sum[N];
    int64_t squaresHigh[N], squaresMiddle[N], squaresLow[N], productsHigh[N], productsMiddle[N], productsLow[N];
    int32_t shortSquares[2][N], shortProducts[2][N];  // high and low halves
    // Wide samples: [part][half] of the sum (high and low 16 bits of the
    // samples), squares and products (high, middle, low parts).
    int32_t wideSum[2][N], wideSquares[3][2][N], wideProducts[3][2][N];
};

// Adds q's high 16 bits (with its sign) and its low 16 bits to two sums.
template <class T>
inline void AddHalves(int32_t& high, int32_t& low, T q) {
    high += static_cast<int32_t>(q >> 16);
    low += static_cast<int32_t>(q & 0xFFFF);
}

// high * 2^16 + low, of two halves' sums.
inline int64_t Joined(int32_t high, int32_t low) { return static_cast<int64_t>(high) * 65536 + low; }

// Narrow: samples of up to 8 bits, whose squares and products a chunk sums
// whole in 32 bits, with no halves.
template <bool Wide, bool Halves, bool Products, bool Narrow = false, class S, class A>
inline void AddIntRowsTo(const S* x, size_t rows, size_t n, size_t channels, A& a) {
    for (size_t r = 0; r < rows; ++r) {
        const S* row = x + r * n;
        const S* before = row - channels;  // the previous samples of the row's channels
        for (size_t k = 0; k < n; ++k) {
            const int32_t v = row[k], prev = before[k];
            // The sign a crossing is taken from: the last of the samples before
            // that is not 0 (selects in bits, which every build vectorises).
            int32_t last = prev;
            for (size_t h = 2; h <= kHistoryFrames; ++h)
                last |= (row - h * channels)[k] & -static_cast<int32_t>(last == 0);
            a.minimum[k] = v < a.minimum[k] ? v : a.minimum[k];
            a.maximum[k] = v > a.maximum[k] ? v : a.maximum[k];
            a.orBits[k] |= static_cast<uint32_t>(v);
            if constexpr (Wide && Halves) {
                const int32_t h = v >> 16, l = v & 0xFFFF;
                a.wideSum[0][k] += h;
                a.wideSum[1][k] += l;
                AddHalves(a.wideSquares[0][0][k], a.wideSquares[0][1][k], h * h);
                AddHalves(a.wideSquares[1][0][k], a.wideSquares[1][1][k], h * l);
                AddHalves(a.wideSquares[2][0][k], a.wideSquares[2][1][k], static_cast<uint32_t>(l) * static_cast<uint32_t>(l));
            } else if constexpr (Halves && Narrow) {
                a.sum[k] += v;
                a.shortSquares[1][k] += v * v;
            } else if constexpr (Halves) {
                a.sum[k] += v;
                AddHalves(a.shortSquares[0][k], a.shortSquares[1][k], v * v);
            } else if constexpr (Wide) {
                a.sum[k] += v;
                const int32_t h = v >> 16, l = v & 0xFFFF;
                a.squaresHigh[k] += h * h;
                a.squaresMiddle[k] += static_cast<int64_t>(h) * l;
                a.squaresLow[k] += static_cast<int64_t>(static_cast<uint32_t>(l) * static_cast<uint32_t>(l));
            } else {
                a.sum[k] += v;
                a.squaresLow[k] += static_cast<int64_t>(v) * v;
            }
            a.crossings[k] += static_cast<uint32_t>(((v ^ last) < 0) & (v != 0) & (last != 0));
            a.zeros[k] += static_cast<uint32_t>(v == 0);
            a.gapEnds[k] += static_cast<uint32_t>((v != 0) & (last == 0));
            if constexpr (Products) {
                const int32_t next = row[k + 1];
                if constexpr (Wide && Halves) {
                    const int32_t h = v >> 16, l = v & 0xFFFF, nh = next >> 16, nl = next & 0xFFFF;
                    AddHalves(a.wideProducts[0][0][k], a.wideProducts[0][1][k], h * nh);
                    AddHalves(a.wideProducts[1][0][k], a.wideProducts[1][1][k], h * nl);
                    AddHalves(a.wideProducts[1][0][k], a.wideProducts[1][1][k], l * nh);
                    AddHalves(a.wideProducts[2][0][k], a.wideProducts[2][1][k],
                              static_cast<uint32_t>(l) * static_cast<uint32_t>(nl));
                } else if constexpr (Halves && Narrow) {
                    a.shortProducts[1][k] += v * next;
                } else if constexpr (Halves) {
                    AddHalves(a.shortProducts[0][k], a.shortProducts[1][k], v * next);
                } else if constexpr (Wide) {
                    const int32_t h = v >> 16, l = v & 0xFFFF, nh = next >> 16, nl = next & 0xFFFF;
                    a.productsHigh[k] += h * nh;
                    a.productsMiddle[k] += static_cast<int64_t>(h) * nl + static_cast<int64_t>(l) * nh;
                    a.productsLow[k] += static_cast<int64_t>(static_cast<uint32_t>(l) * static_cast<uint32_t>(nl));
                } else {
                    a.productsLow[k] += static_cast<int64_t>(v) * next;
                }
            }
        }
    }
}

// Copies the positions in and out of A, for a fixed row length; sums start
// from 0 and are added on the way out.
template <size_t N, bool Out, bool Wide, bool Halves, class A>
inline void MoveInt(const IntPositions& p, A& a) {
    for (size_t k = 0; k < N; ++k) {
        if constexpr (Wide && Halves) {
            if constexpr (Out) {
                a.sum[k] += Joined(a.wideSum[0][k], a.wideSum[1][k]);
                a.squaresHigh[k] += Joined(a.wideSquares[0][0][k], a.wideSquares[0][1][k]);
                a.squaresMiddle[k] += Joined(a.wideSquares[1][0][k], a.wideSquares[1][1][k]);
                a.squaresLow[k] += Joined(a.wideSquares[2][0][k], a.wideSquares[2][1][k]);
                a.productsHigh[k] += Joined(a.wideProducts[0][0][k], a.wideProducts[0][1][k]);
                a.productsMiddle[k] += Joined(a.wideProducts[1][0][k], a.wideProducts[1][1][k]);
                a.productsLow[k] += Joined(a.wideProducts[2][0][k], a.wideProducts[2][1][k]);
            } else {
                a.wideSum[0][k] = a.wideSum[1][k] = 0;
                for (int part = 0; part < 3; ++part)
                    for (int half = 0; half < 2; ++half)
                        a.wideSquares[part][half][k] = a.wideProducts[part][half][k] = 0;
            }
        } else if constexpr (Halves) {
            if constexpr (Out) {
                a.squaresLow[k] += static_cast<int64_t>(a.shortSquares[0][k]) * 65536 + a.shortSquares[1][k];
                a.productsLow[k] += static_cast<int64_t>(a.shortProducts[0][k]) * 65536 + a.shortProducts[1][k];
            } else {
                a.shortSquares[0][k] = a.shortSquares[1][k] = a.shortProducts[0][k] = a.shortProducts[1][k] = 0;
            }
        }
        if constexpr (Out) {
            p.minimum[k] = a.minimum[k], p.maximum[k] = a.maximum[k], p.orBits[k] = a.orBits[k];
            p.crossings[k] = a.crossings[k], p.zeros[k] = a.zeros[k], p.gapEnds[k] = a.gapEnds[k];
            p.sum[k] += a.sum[k];
            p.squaresHigh[k] = a.squaresHigh[k], p.squaresMiddle[k] = a.squaresMiddle[k], p.squaresLow[k] = a.squaresLow[k];
            p.productsHigh[k] = a.productsHigh[k], p.productsMiddle[k] = a.productsMiddle[k];
            p.productsLow[k] = a.productsLow[k];
        } else {
            a.minimum[k] = p.minimum[k], a.maximum[k] = p.maximum[k], a.orBits[k] = p.orBits[k];
            a.crossings[k] = p.crossings[k], a.zeros[k] = p.zeros[k], a.gapEnds[k] = p.gapEnds[k];
            a.sum[k] = 0;
            a.squaresHigh[k] = p.squaresHigh[k], a.squaresMiddle[k] = p.squaresMiddle[k], a.squaresLow[k] = p.squaresLow[k];
            a.productsHigh[k] = p.productsHigh[k], a.productsMiddle[k] = p.productsMiddle[k];
            a.productsLow[k] = p.productsLow[k];
        }
    }
}

template <size_t N, bool Wide, bool Halves, bool Products, bool Narrow = false>
void AddIntRowsFixed(const int32_t* x, size_t rows, size_t channels, const IntPositions& p) {
    IntLocal<N, Wide, Halves> a;
    MoveInt<N, false, Wide, Halves>(p, a);
    AddIntRowsTo<Wide, Halves, Products, Narrow>(x, rows, N, channels, a);
    MoveInt<N, true, Wide, Halves>(p, a);
}

template <bool Wide, bool Halves, bool Narrow = false>
void AddIntRowsOf(const int32_t* x, size_t rows, size_t n, size_t channels, const IntPositions& p) {
    if (n == 16) {
        if (channels == 1) return AddIntRowsFixed<16, Wide, Halves, false, Narrow>(x, rows, channels, p);
        return AddIntRowsFixed<16, Wide, Halves, true, Narrow>(x, rows, channels, p);
    }
    // 3, 6, 12 and 24 channels (5.1 among them) make rows of 48.
    if (n == 48) return AddIntRowsFixed<48, Wide, Halves, true, Narrow>(x, rows, channels, p);
    // The positions in memory have no halves: their sums are whole.
    if (channels == 1) return AddIntRowsTo<Wide, false, false>(x, rows, n, channels, p);
    AddIntRowsTo<Wide, false, true>(x, rows, n, channels, p);
}

void AddIntRows(const int32_t* x, size_t rows, size_t n, size_t channels, unsigned containerBits,
                const IntPositions& p) {
    if (containerBits == 32)
        AddIntRowsOf<true, true>(x, rows, n, channels, p);
    else if (containerBits <= 8)
        AddIntRowsOf<false, true, true>(x, rows, n, channels, p);
    else if (containerBits <= 16)
        AddIntRowsOf<false, true>(x, rows, n, channels, p);
    else
        AddIntRowsOf<false, false>(x, rows, n, channels, p);
}

// -0 counts as below +0, so that the extremes do not depend on the order in
// which equal values arrive.
inline bool Below(double a, double b) {
    return (a < b) | ((a == b) & (std::bit_cast<int64_t>(a) < std::bit_cast<int64_t>(b)));
}

template <size_t N>
struct FloatLocal {
    double minimum[N], maximum[N], peak[N], sums[N], squares[N], products[N], lowest[N];
    uint32_t crossings[N], unsigned_[N], clipped[N], nan[N], infinite[N], subnormal[N];
};

// The value of the lowest set bit of a magnitude: m less m with that bit
// cleared (exact), or m itself when its significand is a power of two;
// HUGE_VAL for 0, and for NaN a NaN, which no comparison takes. In bits and
// masks, with no branch, so that the wide builds vectorise it.
inline double LowestBit(double m) {
    const uint64_t b = std::bit_cast<uint64_t>(m);
    const uint64_t power = 0 - static_cast<uint64_t>((b & 0x000FFFFFFFFFFFFFu) == 0);
    const uint64_t zero = 0 - static_cast<uint64_t>(b == 0);
    const double low = m - std::bit_cast<double>(b & (b - 1) & ~power);
    return std::bit_cast<double>(std::bit_cast<uint64_t>(low) | (zero & 0x7FF0000000000000u));
}

// Lowest: the least lowest set bit is still wanted (see FloatPositions::lowest).
template <bool Products, bool Lowest, class A>
inline void AddFloatRowsTo(const double* x, size_t rows, size_t n, size_t channels, double smallestNormal, A& a) {
    for (size_t r = 0; r < rows; ++r) {
        const double* row = x + r * n;
        const double* before = row - channels;
        for (size_t k = 0; k < n; ++k) {
            const double v = row[k], prev = before[k], m = std::fabs(v);
            a.minimum[k] = Below(v, a.minimum[k]) ? v : a.minimum[k];
            a.maximum[k] = Below(a.maximum[k], v) ? v : a.maximum[k];
            a.peak[k] = m > a.peak[k] ? m : a.peak[k];
            if constexpr (Lowest) {
                const double low = LowestBit(m);
                a.lowest[k] = low < a.lowest[k] ? low : a.lowest[k];
            }
            a.sums[k] += v;
            a.squares[k] += v * v;
            if constexpr (Products) a.products[k] += v * row[k + 1];
            a.crossings[k] += static_cast<uint32_t>(((v > 0) & (prev < 0)) | ((v < 0) & (prev > 0)));
            a.unsigned_[k] += static_cast<uint32_t>(!(m > 0));
            a.clipped[k] += static_cast<uint32_t>(m > 1.0);
            a.nan[k] += static_cast<uint32_t>(v != v);
            a.infinite[k] += static_cast<uint32_t>(m == HUGE_VAL);
            a.subnormal[k] += static_cast<uint32_t>((m < smallestNormal) & (m > 0));
        }
    }
}

template <size_t N, bool Out, bool Lowest, class A>
inline void MoveFloat(const FloatPositions& p, A& a) {
    for (size_t k = 0; k < N; ++k) {
        if constexpr (Lowest && Out) p.lowest[k] = a.lowest[k];
        if constexpr (Lowest && !Out) a.lowest[k] = p.lowest[k];
        if constexpr (Out) {
            p.minimum[k] = a.minimum[k], p.maximum[k] = a.maximum[k], p.peak[k] = a.peak[k];
            p.sums[k] = a.sums[k], p.squares[k] = a.squares[k], p.products[k] = a.products[k];
            p.crossings[k] = a.crossings[k], p.unsigned_[k] = a.unsigned_[k], p.clipped[k] = a.clipped[k];
            p.nan[k] = a.nan[k], p.infinite[k] = a.infinite[k], p.subnormal[k] = a.subnormal[k];
        } else {
            a.minimum[k] = p.minimum[k], a.maximum[k] = p.maximum[k], a.peak[k] = p.peak[k];
            a.sums[k] = p.sums[k], a.squares[k] = p.squares[k], a.products[k] = p.products[k];
            a.crossings[k] = p.crossings[k], a.unsigned_[k] = p.unsigned_[k], a.clipped[k] = p.clipped[k];
            a.nan[k] = p.nan[k], a.infinite[k] = p.infinite[k], a.subnormal[k] = p.subnormal[k];
        }
    }
}

template <size_t N, bool Products, bool Lowest>
void AddFloatRowsFixed(const double* x, size_t rows, size_t channels, double smallestNormal, const FloatPositions& p) {
    FloatLocal<N> a;
    MoveFloat<N, false, Lowest>(p, a);
    AddFloatRowsTo<Products, Lowest>(x, rows, N, channels, smallestNormal, a);
    MoveFloat<N, true, Lowest>(p, a);
}

template <bool Lowest>
void AddFloatRowsOf(const double* x, size_t rows, size_t n, size_t channels, double smallestNormal,
                    const FloatPositions& p) {
    if (channels == 1 && n == 16) return AddFloatRowsFixed<16, false, Lowest>(x, rows, channels, smallestNormal, p);
    if (channels == 2 && n == 32) return AddFloatRowsFixed<32, true, Lowest>(x, rows, channels, smallestNormal, p);
    if (channels == 1) return AddFloatRowsTo<false, Lowest>(x, rows, n, channels, smallestNormal, p);
    AddFloatRowsTo<true, Lowest>(x, rows, n, channels, smallestNormal, p);
}

void AddFloatRows(const double* x, size_t rows, size_t n, size_t channels, double smallestNormal,
                  const FloatPositions& p) {
    if (p.lowest) return AddFloatRowsOf<true>(x, rows, n, channels, smallestNormal, p);
    AddFloatRowsOf<false>(x, rows, n, channels, smallestNormal, p);
}

template <class S>
void MarkIntsOf(const S* x, size_t count, size_t channels, int32_t low, int32_t high, uint8_t* marks) {
    for (size_t i = 0; i < count; ++i) {
        const int32_t v = x[i];
        int32_t before = 0;
        for (size_t h = 1; h <= kHistoryFrames; ++h) before |= (x - h * channels)[i];
        marks[i] = static_cast<uint8_t>(((v != 0) & (before == 0)) | (((v == low) | (v == high)) << 1));
    }
}

void MarkFloats(const double* x, size_t count, size_t channels, uint8_t* marks) {
    const double* before = x - channels;
    for (size_t i = 0; i < count; ++i) {
        const double v = x[i], prev = before[i];
        marks[i] = static_cast<uint8_t>((((v > 0) | (v < 0)) & !((prev > 0) | (prev < 0))) | ((std::fabs(v) > 1.0) << 1));
    }
}

void MarkInts(const int32_t* x, size_t count, size_t channels, int32_t low, int32_t high, uint8_t* marks) {
    MarkIntsOf(x, count, channels, low, high, marks);
}

void DecodeShorts(const unsigned char* bytes, size_t count, unsigned bitsPerSample, int16_t* out) {
    if (bitsPerSample == 8) {
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(bytes[i] - 128);
    } else {
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(BytesToU16(bytes + 2 * i));
    }
}

// The positions of one call of 8- or 16-bit samples, in 16-bit lanes. A
// call has at most 256 rows (kChunkSamples / kRowFrames), so a position's
// counts stay in 16 bits, and so does the sum of 8-bit samples (-32768 to
// 32512), whose squares and products (at most 2^14 in magnitude) are summed
// whole in the low sums. 16-bit samples sum in 32 bits, and their squares
// and products are kept as the high and low 16 bits that the 16-bit
// multiplies give, each summed in 32 bits. The positions come in holding at most one call's
// counts (they start from nothing each chunk).
template <size_t N, bool Eight>
struct ShortLocal {
    int16_t minimum[N], maximum[N], orBits[N];
    uint16_t crossings[N], zeros[N], gapEnds[N];
    std::conditional_t<Eight, int16_t, int32_t> sum[N];
    int32_t squaresHigh[N], squaresLow[N], productsHigh[N], productsLow[N];  // 8-bit: high stays 0
};
static_assert(kChunkSamples / kRowFrames <= 256, "16-bit sums of 8-bit samples hold 256 rows");

// The high 16 bits (signed) and the low 16 bits of a product of 16-bit
// numbers: one multiply each, in 16-bit lanes.
inline int32_t HighHalf(int16_t a, int16_t b) { return static_cast<int16_t>((int32_t{a} * b) >> 16); }
inline int32_t LowHalf(int16_t a, int16_t b) { return static_cast<uint16_t>(a * b); }

template <size_t N, bool Eight, bool Products>
void AddShortRowsFixed(const int16_t* x, size_t rows, size_t channels, const IntPositions& p) {
    if (rows == 0) return;
    ShortLocal<N, Eight> a;
    for (size_t k = 0; k < N; ++k) {
        // Positions that had no sample yet hold the extremes' starting values.
        a.minimum[k] = static_cast<int16_t>(p.minimum[k] < INT16_MAX ? p.minimum[k] : INT16_MAX);
        a.maximum[k] = static_cast<int16_t>(p.maximum[k] > INT16_MIN ? p.maximum[k] : INT16_MIN);
        a.orBits[k] = static_cast<int16_t>(p.orBits[k]);
        a.crossings[k] = static_cast<uint16_t>(p.crossings[k]);
        a.zeros[k] = static_cast<uint16_t>(p.zeros[k]);
        a.gapEnds[k] = static_cast<uint16_t>(p.gapEnds[k]);
        a.sum[k] = 0;
        a.squaresHigh[k] = a.squaresLow[k] = a.productsHigh[k] = a.productsLow[k] = 0;
    }
    for (size_t r = 0; r < rows; ++r) {
        const int16_t* row = x + r * N;
        const int16_t* before = row - channels;
        for (size_t k = 0; k < N; ++k) {
            const int16_t v = row[k];
            int16_t last = before[k];
            for (size_t h = 2; h <= kHistoryFrames; ++h)
                last |= static_cast<int16_t>((row - h * channels)[k] & -static_cast<int16_t>(last == 0));
            a.minimum[k] = v < a.minimum[k] ? v : a.minimum[k];
            a.maximum[k] = v > a.maximum[k] ? v : a.maximum[k];
            a.orBits[k] |= v;
            a.crossings[k] += static_cast<uint16_t>(((v ^ last) < 0) & (v != 0) & (last != 0));
            a.zeros[k] += static_cast<uint16_t>(v == 0);
            a.gapEnds[k] += static_cast<uint16_t>((v != 0) & (last == 0));
            if constexpr (Eight) {
                a.sum[k] = static_cast<int16_t>(a.sum[k] + v);
                a.squaresLow[k] += static_cast<int16_t>(v * v);
                if constexpr (Products) a.productsLow[k] += static_cast<int16_t>(v * row[k + 1]);
            } else {
                a.sum[k] += v;
                a.squaresHigh[k] += HighHalf(v, v);
                a.squaresLow[k] += LowHalf(v, v);
                if constexpr (Products) {
                    a.productsHigh[k] += HighHalf(v, row[k + 1]);
                    a.productsLow[k] += LowHalf(v, row[k + 1]);
                }
            }
        }
    }
    for (size_t k = 0; k < N; ++k) {
        p.minimum[k] = a.minimum[k], p.maximum[k] = a.maximum[k];
        p.orBits[k] = static_cast<uint32_t>(int32_t{a.orBits[k]});  // the bits of the 32-bit values
        p.crossings[k] = a.crossings[k], p.zeros[k] = a.zeros[k], p.gapEnds[k] = a.gapEnds[k];
        p.sum[k] += a.sum[k];
        p.squaresLow[k] += Joined(a.squaresHigh[k], a.squaresLow[k]);
        if constexpr (Products) p.productsLow[k] += Joined(a.productsHigh[k], a.productsLow[k]);
    }
}

template <bool Eight>
void AddShortRowsOf(const int16_t* x, size_t rows, size_t n, size_t channels, const IntPositions& p) {
    if (n == 16) {
        if (channels == 1) return AddShortRowsFixed<16, Eight, false>(x, rows, channels, p);
        return AddShortRowsFixed<16, Eight, true>(x, rows, channels, p);
    }
    if (n == 48) return AddShortRowsFixed<48, Eight, true>(x, rows, channels, p);
    if (channels == 1) return AddIntRowsTo<false, false, false>(x, rows, n, channels, p);
    AddIntRowsTo<false, false, true>(x, rows, n, channels, p);
}

void AddShortRows(const int16_t* x, size_t rows, size_t n, size_t channels, unsigned bitsPerSample,
                  const IntPositions& p) {
    if (bitsPerSample == 8) return AddShortRowsOf<true>(x, rows, n, channels, p);
    AddShortRowsOf<false>(x, rows, n, channels, p);
}

void MarkShorts(const int16_t* x, size_t count, size_t channels, int32_t low, int32_t high, uint8_t* marks) {
    MarkIntsOf(x, count, channels, low, high, marks);
}

// This build's table, named by the file that includes the body.
inline constexpr QualityKernels kBuild{kBuildName,   DecodeInts,   DecodeFloats, AddIntRows, AddFloatRows,
                                       MarkInts,     MarkFloats,   DecodeShorts, AddShortRows, MarkShorts};
