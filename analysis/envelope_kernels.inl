// The one body of the envelope kernels, compiled by each build
// (envelope_kernels_<build>.cpp) in a namespace of its own.

// Separate loops over the decoded values, so that each is vectorised:
// squares of up to 2 bytes fit 32 bits, of 3 bytes 64 bits over a chunk;
// those of 4 bytes go into the wide sum with a carry.
template <unsigned Bits>
EnvelopeChunk ReduceOf(const unsigned char* bytes, size_t count, size_t stride, int32_t low, int32_t high,
                       int32_t* values) {
    DecodeSampleRun(bytes, count, stride, Bits, values);
    EnvelopeChunk r;
    int32_t minimum = INT32_MAX, maximum = INT32_MIN;
    uint32_t hits = 0;
    for (size_t i = 0; i < count; ++i) {
        const int32_t v = values[i];
        minimum = v < minimum ? v : minimum;
        maximum = v > maximum ? v : maximum;
        hits += static_cast<uint32_t>((v == low) | (v == high));
    }
    r.minimum = minimum, r.maximum = maximum, r.hits = hits;
    if constexpr (Bits <= 16) {
        uint64_t squares = 0;
        for (size_t i = 0; i < count; ++i) squares += static_cast<uint32_t>(values[i] * values[i]);
        r.squaresLow = squares;
    } else if constexpr (Bits <= 24) {
        uint64_t squares = 0;
        for (size_t i = 0; i < count; ++i) squares += static_cast<uint64_t>(int64_t{values[i]} * values[i]);
        r.squaresLow = squares;
    } else {
        uint64_t squaresLow = 0, squaresHigh = 0;
        for (size_t i = 0; i < count; ++i) {
            const auto square = static_cast<uint64_t>(int64_t{values[i]} * values[i]);
            squaresLow += square;
            squaresHigh += squaresLow < square ? 1u : 0u;
        }
        r.squaresLow = squaresLow, r.squaresHigh = squaresHigh;
    }
    return r;
}

// Widths other than the four whole containers are decoded as the report's
// decoder reads them; their values fit the container's range.
EnvelopeChunk ReduceInts(const unsigned char* bytes, size_t count, size_t stride, unsigned bitsPerSample, int32_t low,
                         int32_t high, int32_t* values) {
    switch (bitsPerSample) {
        case 8: return ReduceOf<8>(bytes, count, stride, low, high, values);
        case 16: return ReduceOf<16>(bytes, count, stride, low, high, values);
        case 24: return ReduceOf<24>(bytes, count, stride, low, high, values);
        default: return ReduceOf<32>(bytes, count, stride, low, high, values);
    }
}

// Many columns in one call, their frames' channels side by side: the samples
// are decoded a buffer at a time, whatever the columns, and each column is
// reduced in groups of kFrameLanes samples, lane k holding the samples of
// channel k % channels (channels divide kFrameLanes), so the loops vectorise
// however short the columns are; a column's lanes are folded to one a
// channel once at its end. Squares are summed per lane with a carry (24- and 32-bit
// squares overflow 64 bits over a long column).
constexpr size_t kFrameLanes = kEnvelopeFrameLanes;
constexpr size_t kFrameBuffer = 1024;

using Int32Lanes = int32_t __attribute__((vector_size(kFrameLanes * 4)));
using Word64Lanes = uint64_t __attribute__((vector_size(kFrameLanes * 8)));
// Half the lanes: the squares are summed in two halves, each as wide as the
// widest registers, which compilers keep in registers over a loop.
using Int32Half = int32_t __attribute__((vector_size(kFrameLanes * 2)));
using Int64Half = int64_t __attribute__((vector_size(kFrameLanes * 4)));
using Word64Half = uint64_t __attribute__((vector_size(kFrameLanes * 4)));

struct FrameLanes {
    Int32Lanes minimum, maximum, hits;
    Word64Half squaresLow[2], squaresHigh[2];  // lanes 0 to 7, and 8 to 15
};

// The two halves of v's lanes, and two halves made one, as shuffles of
// registers (copies through memory would make the processor wait for the
// stores at every column's end; vectors are given through references, as
// returned by value they would change the calling convention between builds).
template <class Half, class Whole, size_t... I>
[[gnu::always_inline]] inline void HalvesOf(const Whole& v, Half& first, Half& second, std::index_sequence<I...>) {
    first = __builtin_shufflevector(v, v, I...);
    second = __builtin_shufflevector(v, v, (I + sizeof...(I))...);
}

template <class Half, class Whole>
[[gnu::always_inline]] inline void Halves(const Whole& v, Half& first, Half& second) {
    HalvesOf(v, first, second, std::make_index_sequence<sizeof(Half) / sizeof(v[0])>{});
}

template <class Whole, class Half, size_t... I>
[[gnu::always_inline]] inline void JoinOf(const Half& first, const Half& second, Whole& v, std::index_sequence<I...>) {
    v = __builtin_shufflevector(first, second, I...);
}

template <class Whole, class Half>
[[gnu::always_inline]] inline void Join(const Half& first, const Half& second, Whole& v) {
    JoinOf(first, second, v, std::make_index_sequence<sizeof(Whole) / sizeof(first[0])>{});
}

template <unsigned Bits>
[[gnu::always_inline]] inline void AddSquares(Word64Half& low, Word64Half& high, const Int32Half& x) {
    if constexpr (Bits <= 16) {
        // At most 2^30: squared in 32 bits, and summed without a carry (a
        // lane takes fewer than 2^32 of them in a call).
        low += __builtin_convertvector(__builtin_convertvector(x * x, Int64Half), Word64Half);
    } else {
        const Int64Half wide = __builtin_convertvector(x, Int64Half);
        const auto square = __builtin_convertvector(wide * wide, Word64Half);
        low += square;
        high -= __builtin_convertvector(low < square, Word64Half);
    }
}

// The lanes given by mask (all ones) take the group x; the figures are
// locals here, so that they stay in registers over a column's groups.
template <unsigned Bits>
[[gnu::always_inline]] inline void AddGroup(Int32Lanes& minimum, Int32Lanes& maximum, Int32Lanes& hits,
                                            Word64Half (&low)[2], Word64Half (&high)[2], const Int32Lanes& x,
                                            const Int32Lanes& mask, int32_t clipLow, int32_t clipHigh) {
    minimum = (mask & (x < minimum)) ? x : minimum;
    maximum = (mask & (x > maximum)) ? x : maximum;
    hits -= mask & ((x == clipLow) | (x == clipHigh));  // a true comparison is -1
    Int32Half first, second;
    Halves(x & mask, first, second);
    AddSquares<Bits>(low[0], high[0], first);
    AddSquares<Bits>(low[1], high[1], second);
}

// count values from v on; v has room for a whole group past them (its
// values there are passed over).
template <unsigned Bits>
[[gnu::always_inline]] inline void AddToLanes(FrameLanes& l, const int32_t* v, size_t count, int32_t clipLow,
                                              int32_t clipHigh) {
    Int32Lanes minimum = l.minimum, maximum = l.maximum, hits = l.hits;
    Word64Half low[2] = {l.squaresLow[0], l.squaresLow[1]}, high[2] = {l.squaresHigh[0], l.squaresHigh[1]};
    const Int32Lanes all = Int32Lanes{} == Int32Lanes{};
    size_t i = 0;
    for (; i + kFrameLanes <= count; i += kFrameLanes) {
        Int32Lanes x;
        std::memcpy(&x, v + i, sizeof x);
        AddGroup<Bits>(minimum, maximum, hits, low, high, x, all, clipLow, clipHigh);
    }
    if (i < count) {  // the column's last samples, in the lanes from the first on
        Int32Lanes x, lane;
        std::memcpy(&x, v + i, sizeof x);
        for (size_t k = 0; k < kFrameLanes; ++k) lane[k] = static_cast<int32_t>(k);
        const Int32Lanes in = lane < static_cast<int32_t>(count - i);
        AddGroup<Bits>(minimum, maximum, hits, low, high, x, in, clipLow, clipHigh);
    }
    l.minimum = minimum, l.maximum = maximum, l.hits = hits;
    l.squaresLow[0] = low[0], l.squaresLow[1] = low[1], l.squaresHigh[0] = high[0], l.squaresHigh[1] = high[1];
}

[[gnu::always_inline]] inline void StartLanes(FrameLanes& l) {
    l.minimum = Int32Lanes{} + INT32_MAX, l.maximum = Int32Lanes{} + INT32_MIN, l.hits = Int32Lanes{};
    l.squaresLow[0] = l.squaresLow[1] = l.squaresHigh[0] = l.squaresHigh[1] = Word64Half{};
}

// Lanes of a column's figures, N of them.
template <size_t N>
struct LaneTypes;
template <>
struct LaneTypes<16> {
    using Int = Int32Lanes;
    using Word = Word64Lanes;
};
template <>
struct LaneTypes<8> {
    using Int = int32_t __attribute__((vector_size(32)));
    using Word = uint64_t __attribute__((vector_size(64)));
};
template <>
struct LaneTypes<4> {
    using Int = int32_t __attribute__((vector_size(16)));
    using Word = uint64_t __attribute__((vector_size(32)));
};
template <>
struct LaneTypes<2> {
    using Int = int32_t __attribute__((vector_size(8)));
    using Word = uint64_t __attribute__((vector_size(16)));
};
template <>
struct LaneTypes<1> {
    using Int = int32_t __attribute__((vector_size(4)));
    using Word = uint64_t __attribute__((vector_size(8)));
};

template <size_t N>
struct Folded {
    typename LaneTypes<N>::Int minimum, maximum, hits;
    typename LaneTypes<N>::Word low, high;
};

// Halves of a multiple of `Channels` lanes keep each lane to its channel.
// Squares of up to 16 bits carry nothing into the high words: those stay 0.
template <bool Carries, size_t N>
[[gnu::always_inline]] inline void FoldHalves(const Folded<N>& f, Folded<N / 2>& r) {
    typename LaneTypes<N / 2>::Int a, b;
    Halves(f.minimum, a, b);
    const auto lessB = b < a;
    r.minimum = (b & lessB) | (a & ~lessB);
    Halves(f.maximum, a, b);
    const auto moreB = b > a;
    r.maximum = (b & moreB) | (a & ~moreB);
    Halves(f.hits, a, b);
    r.hits = a + b;
    typename LaneTypes<N / 2>::Word lowA, lowB, highA, highB;
    Halves(f.low, lowA, lowB);
    r.low = lowA + lowB;
    if constexpr (Carries) {
        Halves(f.high, highA, highB);
        r.high = highA + highB - __builtin_convertvector(r.low < lowB, typename LaneTypes<N / 2>::Word);
    } else {
        r.high = typename LaneTypes<N / 2>::Word{};
    }
}

template <unsigned Channels, bool Carries, size_t N>
[[gnu::always_inline]] inline void PutFolded(const Folded<N>& f, EnvelopeChunk* out) {
    if constexpr (N > Channels) {
        Folded<N / 2> half;
        FoldHalves<Carries>(f, half);
        PutFolded<Channels, Carries>(half, out);
    } else {
        for (unsigned c = 0; c < Channels; ++c) {
            EnvelopeChunk& r = out[c];
            r.minimum = f.minimum[c], r.maximum = f.maximum[c], r.hits = static_cast<uint32_t>(f.hits[c]);
            r.squaresLow = f.low[c], r.squaresHigh = f.high[c];
        }
    }
}

// Folds the lanes in halves down to one lane a channel, then gives them.
template <unsigned Bits, unsigned Channels>
[[gnu::always_inline]] inline void EndLanes(const FrameLanes& l, EnvelopeChunk* out) {
    constexpr bool kCarries = Bits > 16;
    Folded<kFrameLanes> f{l.minimum, l.maximum, l.hits, {}, {}};
    Join(l.squaresLow[0], l.squaresLow[1], f.low);
    if constexpr (kCarries) Join(l.squaresHigh[0], l.squaresHigh[1], f.high);
    PutFolded<Channels, kCarries>(f, out);
}

template <unsigned Bits, unsigned Channels>
void ReduceFramesOf(const unsigned char* bytes, const uint32_t* frames, size_t columns, int32_t low, int32_t high,
                    EnvelopeChunk* out) {
    constexpr size_t kWidth = Bits / 8;
    int32_t values[kFrameBuffer + kFrameLanes] = {};  // room for a group past the last
    size_t have = 0, at = 0;  // values decoded, and the first not yet reduced
    size_t undecoded = 0;     // samples of the columns not yet decoded
    for (size_t j = 0; j < columns; ++j) undecoded += size_t{frames[j]} * Channels;
    for (size_t j = 0; j < columns; ++j) {
        FrameLanes lanes;
        StartLanes(lanes);
        size_t left = size_t{frames[j]} * Channels;
        while (left > 0) {
            if (have - at < left && have - at < kFrameLanes && undecoded > 0) {
                // Those left at the buffer's end (fewer than a group) move
                // to its start: a column's groups are whole but for its last.
                std::copy(values + at, values + have, values);
                have -= at, at = 0;
                const size_t n = std::min(kFrameBuffer - have, undecoded);
                DecodeSampleRun(bytes, n, kWidth, Bits, values + have);
                bytes += n * kWidth, undecoded -= n, have += n;
            }
            size_t take = std::min(left, have - at);
            if (take < left) take -= take % kFrameLanes;
            AddToLanes<Bits>(lanes, values + at, take, low, high);
            at += take, left -= take;
        }
        EndLanes<Bits, Channels>(lanes, out + j * Channels);
    }
}

template <unsigned Bits>
void ReduceFramesIn(const unsigned char* bytes, const uint32_t* frames, size_t columns, unsigned channels, int32_t low,
                    int32_t high, EnvelopeChunk* out) {
    switch (channels) {
        case 1: return ReduceFramesOf<Bits, 1>(bytes, frames, columns, low, high, out);
        case 2: return ReduceFramesOf<Bits, 2>(bytes, frames, columns, low, high, out);
        case 4: return ReduceFramesOf<Bits, 4>(bytes, frames, columns, low, high, out);
        case 8: return ReduceFramesOf<Bits, 8>(bytes, frames, columns, low, high, out);
        default: return ReduceFramesOf<Bits, 16>(bytes, frames, columns, low, high, out);
    }
}

// Columns of whole frames, one after another from bytes: column j holds
// frames[j] frames of `channels` integer samples of bitsPerSample (8, 16, 24
// or 32) in their containers, channels a divisor of kFrameLanes; out[j *
// channels + c] takes channel c's figures of column j.
void ReduceFrames(const unsigned char* bytes, const uint32_t* frames, size_t columns, unsigned channels,
                  unsigned bitsPerSample, int32_t low, int32_t high, EnvelopeChunk* out) {
    switch (bitsPerSample) {
        case 8: return ReduceFramesIn<8>(bytes, frames, columns, channels, low, high, out);
        case 16: return ReduceFramesIn<16>(bytes, frames, columns, channels, low, high, out);
        case 24: return ReduceFramesIn<24>(bytes, frames, columns, channels, low, high, out);
        default: return ReduceFramesIn<32>(bytes, frames, columns, channels, low, high, out);
    }
}

inline constexpr EnvelopeKernels kBuild{kBuildName, ReduceInts, ReduceFrames};
