// Body of the statistics kernels; included by channel_kernels.cpp once per
// instruction set, inside a namespace of its own. Uses nothing that another
// inclusion could share.

constexpr uint64_t kExactLimit = uint64_t{1} << 53;

inline int PopCount(uint64_t v) {
#if defined(__GNUC__)
    return __builtin_popcountll(v);
#else
    int n = 0;
    for (; v; v &= v - 1) ++n;
    return n;
#endif
}

inline size_t Smaller(size_t a, size_t b) { return a < b ? a : b; }

// Marks each term's round-half-up increment parity (bit 0) and whether it is
// an exact half of the last place (bit 1).
template <class U>
void MarkIncrements(const U* t, size_t n, unsigned k, unsigned char* flags) {
    const U half = static_cast<U>(U{1} << (k - 1)), mask = static_cast<U>(half * 2 - 1);
    for (size_t i = 0; i < n; ++i)
        flags[i] = static_cast<unsigned char>(((static_cast<U>(t[i] + half) >> k) & 1) |
                                              (static_cast<unsigned>((t[i] & mask) == half) << 1));
}

// Gathers bit `bit` of 64 flag bytes into one word, first byte lowest.
inline uint64_t PackFlags(const unsigned char* flags, unsigned bit) {
#if TWR_KERNEL_AVX2
    __m256i lo = _mm256_slli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(flags)), 7 - bit);
    __m256i hi = _mm256_slli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(flags + 32)), 7 - bit);
    return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
           (uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hi))} << 32);
#else
    uint64_t word = 0;
    for (unsigned j = 0; j < 8; ++j) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t{flags[8 * j + i]} << (8 * i);
        word |= ((((v >> bit) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56) << (8 * j);
    }
    return word;
#endif
}

// Halves round the running sum to even, and a sum that has just rounded to
// even restarts with parity 0. With b the parity of each increment, the sum
// therefore loses one unit at every tie where the parity reached since the
// previous tie (or the start of the run) is odd. Fed 64 marks at a time,
// first mark lowest; marks past the end of the run must be zero.
struct TieScan {
    uint64_t parity = 0, correction = 0;

    void Add(uint64_t b, uint64_t tie) {
        if (tie == 0) {
            parity ^= static_cast<uint64_t>(PopCount(b)) & 1;
            return;
        }
        // Segmented prefix XOR: segments start at bit 0 and right after each tie.
        uint64_t s = b ^ parity, heads = (tie << 1) | 1;
        for (unsigned d = 1; d < 64; d <<= 1) {
            s ^= (s << d) & ~heads;
            heads |= heads << d;
        }
        correction += static_cast<uint64_t>(PopCount(s & tie));
        parity = ((s & ~tie) >> 63) & 1;
    }
};

// flags as MarkIncrements leaves them.
inline uint64_t TieCorrectionOf(unsigned char* flags, size_t n, uint64_t start) {
    for (size_t i = n; i < ((n + 63) & ~size_t{63}); ++i) flags[i] = 0;
    TieScan scan{start & 1};
    for (size_t w = 0; w < n; w += 64) scan.Add(PackFlags(flags + w, 0), PackFlags(flags + w, 1));
    return scan.correction;
}

template <class U>
void SumIncrements(const U* t, size_t n, unsigned k, uint64_t& total, bool& anyTie) {
    const U half = static_cast<U>(U{1} << (k - 1)), mask = static_cast<U>(half * 2 - 1);
    uint64_t sum = 0;
    U ties = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += static_cast<U>(t[i] + half) >> k;
        ties |= static_cast<U>((t[i] & mask) == half);
    }
    total = sum;
    anyTie = ties != 0;
}

// How the next run of terms adds to a running sum. While the sum stays below
// 2^53 units it is an exact integer (Exact). Past that each addition rounds
// the sum to a multiple of its last place, 2^k units; within one binade that
// step is fixed, so each term rounds on its own, except that exact halves
// round to even, which depends only on the running parity (Rounded). When
// every term is under half a last place the sum does not move (Still). A sum
// that is not a whole number of units can only take the plain loop (Plain).
struct SumStep {
    enum Kind { Exact, Rounded, Still, Plain } kind;
    int unitExp = 0, ulpExp = 0;
    unsigned k = 0;
    uint64_t start = 0;  // the sum in units (Exact) or in last places (Rounded)
};

// 2^e and the binary exponent of a positive normal double, without a call
// into the maths library: the step rule runs for every run of every channel.
inline double Pow2(int e) {
    if (e < -1022 || e > 1023) return std::ldexp(1.0, e);
    return std::bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52);
}
inline int ExponentOf(double positive) {
    const int biased = static_cast<int>((std::bit_cast<uint64_t>(positive) >> 52) & 0x7FF);
    return biased == 0 ? std::ilogb(positive) : biased - 1023;
}

// laneBits: the width of the terms' lane; terms stay below a quarter of it.
inline SumStep StepFor(double sum, int unitExp, int laneBits) {
    const double unit = Pow2(unitExp);
    if (sum < Pow2(53 + unitExp)) {
        const uint64_t units = static_cast<uint64_t>(sum / unit);
        if (static_cast<double>(units) * unit != sum) return {SumStep::Plain};
        return {SumStep::Exact, unitExp, 0, 0, units};
    }
    const int ulpExp = ExponentOf(sum) - 52;
    const int k = ulpExp - unitExp;  // at least 1 here
    if (k >= laneBits) return {SumStep::Still};
    return {SumStep::Rounded, unitExp, ulpExp, static_cast<unsigned>(k),
            static_cast<uint64_t>(sum * Pow2(-ulpExp))};
}

// Applies a run's total (the terms' sum, or the sum of their round-half-up
// increments) when the step held for the whole run; false sends the run to
// the plain loop: it crossed a binade or its terms were large against the sum.
// correction: the units lost to ties rounding to even (Rounded only).
inline bool FinishStep(double& sum, const SumStep& step, uint64_t total, uint64_t maxTerm, size_t n,
                       uint64_t correction) {
    switch (step.kind) {
        case SumStep::Still: return true;
        case SumStep::Plain: return false;
        case SumStep::Exact:
            // The first test also rules out a wrapped total.
            if (maxTerm > kExactLimit / n || step.start + total > kExactLimit) return false;
            sum = static_cast<double>(step.start + total) * Pow2(step.unitExp);
            return true;
        case SumStep::Rounded: {
            if ((maxTerm >> step.k) >= (uint64_t{1} << 50)) return false;  // the total may have wrapped
            const uint64_t end = step.start + total - correction;
            if (end >= kExactLimit) return false;
            sum = static_cast<double>(end) * Pow2(step.ulpExp);
            return true;
        }
    }
    return false;
}

// The correction for a run whose tie marks are in flags (when anyTie).
inline uint64_t CorrectionFor(const SumStep& step, bool anyTie, unsigned char* flags, size_t n) {
    return step.kind == SumStep::Rounded && anyTie ? TieCorrectionOf(flags, n, step.start) : 0;
}

// Adds one run of n <= kRunLength terms whose sum and largest value are known.
template <class U>
void AddRun(double& sum, const U* t, size_t n, int unitExp, uint64_t runSum, U maxTerm, unsigned char* flags) {
    if (maxTerm == 0) return;
    const SumStep step = StepFor(sum, unitExp, static_cast<int>(sizeof(U) * 8));
    uint64_t total = runSum;
    bool anyTie = false;
    if (step.kind == SumStep::Rounded) {
        SumIncrements(t, n, step.k, total, anyTie);
        if (anyTie) MarkIncrements(t, n, step.k, flags);
    }
    if (FinishStep(sum, step, total, maxTerm, n, CorrectionFor(step, anyTie, flags, n))) return;
    const double unit = std::ldexp(1.0, unitExp);
    double d = sum;
    for (size_t i = 0; i < n; ++i) d += static_cast<double>(t[i]) * unit;
    sum = d;
}

template <class U>
void AddTerms(double& sum, const U* terms, size_t count, int unitExp) {
    unsigned char flags[kRunLength + 64];
    for (size_t at = 0; at < count; at += kRunLength) {
        size_t n = Smaller(kRunLength, count - at);
        uint64_t runSum = 0;
        U maxTerm = 0;
        for (size_t i = 0; i < n; ++i) {
            runSum += terms[at + i];
            maxTerm = terms[at + i] > maxTerm ? terms[at + i] : maxTerm;
        }
        AddRun(sum, terms + at, n, unitExp, runSum, maxTerm, flags);
    }
}

// The plain loop for one sum of a run of decoded samples, for runs whose sum
// leaves the integer forms. A square rounds to a double as x*x does.
inline void PlainMagnitudeSum(double& sum, const int32_t* s, size_t n, int unitExp) {
    const double unit = std::ldexp(1.0, unitExp);
    double d = sum;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t m = s[i] < 0 ? 0u - static_cast<uint32_t>(s[i]) : static_cast<uint32_t>(s[i]);
        d += static_cast<double>(m) * unit;
    }
    sum = d;
}

inline void PlainSquareSum(double& sum, const int32_t* s, size_t n, int unitExp) {
    const double unit = std::ldexp(1.0, unitExp);
    double d = sum;
    for (size_t i = 0; i < n; ++i) d += static_cast<double>(int64_t{s[i]} * s[i]) * unit;
    sum = d;
}

// The run's extremes joined with the record's; the largest magnitude, scaled,
// is the largest |x|, so the peak needs no per-sample division.
inline void UpdateExtremes(ChannelStats& record, int32_t lo, int32_t hi, uint32_t maxMagnitude, int scaleExp) {
    if (lo < record.minSample) record.minSample = lo;
    if (hi > record.maxSample) record.maxSample = hi;
    const double peak = static_cast<double>(maxMagnitude) / Pow2(-scaleExp);
    if (peak > record.peak) record.peak = peak;
}

// The extremes bound every magnitude, so the largest is one of theirs.
inline uint32_t LargestMagnitude(int32_t lo, int32_t hi) {
    const uint32_t below = 0u - static_cast<uint32_t>(lo), above = static_cast<uint32_t>(hi);
    return below > above ? below : above;
}

// What one pass over a run gathers.
struct FusedTotals {
    int32_t lo = 0, hi = 0;
    uint32_t maxMagnitude = 0;
    uint64_t squareTotal = 0;  // squares, or their rounded increments
    uint64_t magnitudeSum = 0;
    bool anyTie = false;
};

// The pass itself, in the form the sums need: exact squares (kRound false), or
// increments rounded at step k, with tie marks only where ties can occur.
// Sums is the type the run's square total fits in; with 32-bit squares the
// magnitudes (at most 2^15, kRunLength of them) always fit 32 bits.
template <class U, class Sums, bool kRound, bool kTies, class At>
void FusedLoop(At at, size_t n, unsigned k, FusedTotals& out, unsigned char* flags) {
    static_assert(kRunLength <= 16384, "run totals are sized for runs of at most 16384 samples");
    using MagnitudeSum = std::conditional_t<sizeof(U) == 4, uint32_t, uint64_t>;
    const U half = kRound ? static_cast<U>(U{1} << (k - 1)) : 0, mask = static_cast<U>(half * 2 - 1);
    int32_t lo = 0, hi = 0;
    Sums squareTotal = 0;
    MagnitudeSum magnitudeSum = 0;
    U ties = 0;
    for (size_t i = 0; i < n; ++i) {
        int32_t v = at(i);
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
        magnitudeSum += m;
        U t = static_cast<U>(U{m} * m);
        if constexpr (!kRound) {
            squareTotal += t;
        } else {
            U inc = static_cast<U>(t + half) >> k;
            squareTotal += inc;
            if constexpr (kTies) {
                U tie = (t & mask) == half;
                ties |= tie;
                flags[i] = static_cast<unsigned char>((inc & 1) | (tie << 1));
            }
        }
    }
    out = {lo, hi, LargestMagnitude(lo, hi), squareTotal, magnitudeSum, ties != 0};
}

// One pass over a run's samples (at(i) gives sample i): extremes, magnitudes
// and squares. The sum of squares' rounding step k is fixed by the sum before
// the run, so the run's increments and tie marks are formed in the same pass.
// U holds a square, Sums a run's total of squares.
template <class U, class Sums, class At>
void AddFusedRun(ChannelStats& record, RunningSums& sums, RunScratch& scratch, At at, size_t n, int scaleExp) {
    const int squareExp = 2 * scaleExp;
    const SumStep step = StepFor(sums.squares, squareExp, static_cast<int>(sizeof(U) * 8));
    FusedTotals r;
    if (step.kind != SumStep::Rounded) {
        FusedLoop<U, Sums, false, false>(at, n, 0, r, scratch.flags);
    } else if (step.k % 2 == 0) {
        // A square s*s is an exact half of 2^k only when k is odd.
        FusedLoop<U, Sums, true, false>(at, n, step.k, r, scratch.flags);
    } else {
        FusedLoop<U, Sums, true, true>(at, n, step.k, r, scratch.flags);
    }
    // The magnitude sum stays exact but for files near full scale of more than
    // 2^53 / 2^23 samples; only then are the magnitudes themselves needed.
    const SumStep magnitudeStep = StepFor(sums.magnitudes, scaleExp, 64);
    if (magnitudeStep.kind != SumStep::Exact ||
        !FinishStep(sums.magnitudes, magnitudeStep, r.magnitudeSum, r.maxMagnitude, n, 0)) {
        uint64_t* magnitudes = scratch.large;
        for (size_t i = 0; i < n; ++i) {
            int32_t v = at(i);
            magnitudes[i] = static_cast<uint32_t>(v < 0 ? -v : v);
        }
        AddRun(sums.magnitudes, magnitudes, n, scaleExp, r.magnitudeSum, uint64_t{r.maxMagnitude}, scratch.otherFlags);
    }
    const uint64_t maxSquare = uint64_t{r.maxMagnitude} * r.maxMagnitude;
    if (!FinishStep(sums.squares, step, r.squareTotal, maxSquare, n,
                    CorrectionFor(step, r.anyTie, scratch.flags, n))) {
        const double unit = std::ldexp(1.0, squareExp);
        double sum = sums.squares;
        for (size_t i = 0; i < n; ++i) {
            int64_t v = at(i);
            sum += static_cast<double>(v * v) * unit;
        }
        sums.squares = sum;
    }
    UpdateExtremes(record, r.lo, r.hi, r.maxMagnitude, scaleExp);
}

// 32-bit samples: magnitudes up to 2^31 whose sum soon rounds too, and squares
// of up to 62 bits, rounded to 53 as the double product rounds them. Both
// sums' steps are fixed before the run and formed in one pass.
template <bool kRoundMagnitudes, bool kRoundSquares>
void Fused32Loop(const int32_t* s, size_t n, const SumStep& magnitudeStep, const SumStep& squareStep,
                 FusedTotals& out, uint64_t& magnitudeTotal, bool& magnitudeTies, RunScratch& scratch) {
    const uint64_t halfM = kRoundMagnitudes ? uint64_t{1} << (magnitudeStep.k - 1) : 0, maskM = halfM * 2 - 1;
    const uint64_t halfS = kRoundSquares ? uint64_t{1} << (squareStep.k - 1) : 0, maskS = halfS * 2 - 1;
    const unsigned kM = magnitudeStep.k, kS = squareStep.k;
    int32_t lo = 0, hi = 0;
    uint64_t totalM = 0, totalS = 0, tiesM = 0, tiesS = 0;
    for (size_t i = 0; i < n; ++i) {
        int32_t v = s[i];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        uint32_t m32 = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        uint64_t m = m32;
        if constexpr (kRoundMagnitudes) {
            uint64_t inc = (m + halfM) >> kM, tie = (m & maskM) == halfM;
            totalM += inc;
            tiesM |= tie;
            scratch.otherFlags[i] = static_cast<unsigned char>((inc & 1) | (tie << 1));
        } else {
            totalM += m;
        }
        double x = static_cast<double>(v);
        uint64_t t = static_cast<uint64_t>(x * x);
        if constexpr (kRoundSquares) {
            uint64_t inc = (t + halfS) >> kS, tie = (t & maskS) == halfS;
            totalS += inc;
            tiesS |= tie;
            scratch.flags[i] = static_cast<unsigned char>((inc & 1) | (tie << 1));
        } else {
            totalS += t;  // may wrap; FinishStep then refuses it
        }
    }
    out = {lo, hi, LargestMagnitude(lo, hi), totalS, 0, tiesS != 0};
    magnitudeTotal = totalM;
    magnitudeTies = tiesM != 0;
}

void AddFused32Run(ChannelStats& record, RunningSums& sums, RunScratch& scratch, const int32_t* s, size_t n) {
    const int scaleExp = -31;
    const SumStep magnitudeStep = StepFor(sums.magnitudes, scaleExp, 64);
    const SumStep squareStep = StepFor(sums.squares, 2 * scaleExp, 64);
    const bool roundM = magnitudeStep.kind == SumStep::Rounded, roundS = squareStep.kind == SumStep::Rounded;
    FusedTotals r;
    uint64_t magnitudeTotal = 0;
    bool magnitudeTies = false;
    auto run = [&](auto loop) { loop(s, n, magnitudeStep, squareStep, r, magnitudeTotal, magnitudeTies, scratch); };
    if (roundM && roundS) run(Fused32Loop<true, true>);
    else if (roundM) run(Fused32Loop<true, false>);
    else if (roundS) run(Fused32Loop<false, true>);
    else run(Fused32Loop<false, false>);
    if (!FinishStep(sums.magnitudes, magnitudeStep, magnitudeTotal, r.maxMagnitude, n,
                    CorrectionFor(magnitudeStep, magnitudeTies, scratch.otherFlags, n)))
        PlainMagnitudeSum(sums.magnitudes, s, n, scaleExp);
    const double xm = static_cast<double>(r.maxMagnitude);
    if (!FinishStep(sums.squares, squareStep, r.squareTotal, static_cast<uint64_t>(xm * xm), n,
                    CorrectionFor(squareStep, r.anyTie, scratch.flags, n)))
        PlainSquareSum(sums.squares, s, n, 2 * scaleExp);
    UpdateExtremes(record, r.lo, r.hi, r.maxMagnitude, scaleExp);
}

// Mark bits are read 64 at a time: the bytes after a run's last mark, up to
// the next word, must be zero.
inline void ZeroMarksToWord(unsigned char* parityBits, unsigned char* tieBits, size_t usedBytes) {
    for (size_t i = usedBytes; i % 8 != 0; ++i) parityBits[i] = tieBits[i] = 0;
}

// Calls add(vector, g) for each group g of a vector's worth of samples, and
// flush() after every `block` groups. The part group at the end of the run
// (zeros past it) goes first and is flushed on its own: after the loop the
// sums then have one way out, and the compiler keeps them in their registers
// instead of copying them on every pass. Returns the number of groups.
// Always inlined: as a call of its own, the sums would live in memory.
template <class Vector, class Lane, class Loader, class Add, class Flush>
[[gnu::always_inline]] inline size_t ForEachGroup(const Loader& loader, size_t n, size_t block, Add add, Flush flush) {
    // A copy of its own: through the reference, the compiler reloads the
    // loader after every store of marks.
    const Loader load = loader;
    constexpr size_t kLanes = sizeof(Vector) / sizeof(Lane);
    const size_t whole = n / kLanes;
    if (n % kLanes != 0) {
        alignas(sizeof(Vector)) Lane rest[kLanes] = {};
        for (size_t i = kLanes * whole; i < n; ++i) rest[i - kLanes * whole] = load.one(i);
        Vector v;
        std::memcpy(&v, rest, sizeof v);
        add(v, whole);
        flush();
    }
    for (size_t first = 0; first < whole;) {
        const size_t end = whole - first > block ? first + block : whole;
        for (size_t g = first; g < end; ++g) add(load.group(kLanes * g), g);
        flush();
        first = end;
    }
    return whole + (n % kLanes != 0 ? 1 : 0);
}
template <class Vector, class Lane, class Loader, class Add>
[[gnu::always_inline]] inline size_t ForEachGroup(const Loader& load, size_t n, Add add) {
    return ForEachGroup<Vector, Lane>(load, n, n, add, [] {});
}

#if TWR_KERNEL_AVX512
inline int32_t ReduceMin16(__m512i v) {
    return std::min(_mm512_reduce_min_epi32(_mm512_cvtepi16_epi32(_mm512_castsi512_si256(v))),
                    _mm512_reduce_min_epi32(_mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(v, 1))));
}
inline int32_t ReduceMax16(__m512i v) {
    return std::max(_mm512_reduce_max_epi32(_mm512_cvtepi16_epi32(_mm512_castsi512_si256(v))),
                    _mm512_reduce_max_epi32(_mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(v, 1))));
}
// Totals wrap modulo 2^64 (the library's own reduction adds as signed).
inline uint64_t ReduceAddU64(__m512i v) {
    const __m256i quarter = _mm256_add_epi64(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(quarter), _mm256_extracti128_si256(quarter, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(half)) + static_cast<uint64_t>(_mm_extract_epi64(half, 1));
}
inline uint64_t ReduceAddU32(__m512i v) {
    return ReduceAddU64(_mm512_add_epi64(_mm512_cvtepu32_epi64(_mm512_castsi512_si256(v)),
                                         _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(v, 1))));
}

// Samples of up to 24 bits, 16 at a time in 32-bit lanes; squares (below
// 2^47) in 64-bit lanes, even and odd samples apart. Tie marks come out as
// mask bits, not bytes. Each loader gives 16 decoded samples from sample i on
// (group), or one (one) for the end of a run.
struct Load8 {
    const unsigned char* p;
    __m512i group(size_t i) const {
        __m512i v = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        return _mm512_sub_epi32(v, _mm512_set1_epi32(128));
    }
    int32_t one(size_t i) const { return Decode8(p + i); }
};

struct Load16 {
    const unsigned char* p;
    __m512i group(size_t i) const {
        return _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * i)));
    }
    int32_t one(size_t i) const { return Decode16(p + 2 * i); }
};

// 16-bit samples 4 bytes apart: the low half of each word.
struct Load16Pairs {
    const unsigned char* p;
    __m512i group(size_t i) const {
        __m512i w = _mm512_loadu_si512(p + 4 * i);
        return _mm512_srai_epi32(_mm512_slli_epi32(w, 16), 16);
    }
    int32_t one(size_t i) const { return Decode16(p + 4 * i); }
};

// 24-bit samples `stride` bytes apart, 16 at a time: one byte permute moves
// each sample to the top three bytes of its lane, and a shift brings it down
// with its sign. 16 samples span 48 bytes packed, 96 in stereo.
template <size_t kStride>
struct Load24 {
    const unsigned char* p;
    __m512i group(size_t i) const {
        alignas(64) static constexpr auto kOrder = [] {
            struct { signed char b[64]; } order{};
            for (int s = 0; s < 16; ++s) {
                order.b[4 * s] = 0;  // any byte: shifted out
                for (int j = 0; j < 3; ++j) order.b[4 * s + 1 + j] = static_cast<signed char>(s * kStride + j);
            }
            return order;
        }();
        const __m512i order = _mm512_load_si512(kOrder.b);
        const unsigned char* at = p + kStride * i;
        __m512i v;
        if constexpr (kStride * 16 <= 64)
            v = _mm512_permutexvar_epi8(order, _mm512_loadu_si512(at));
        else
            v = _mm512_permutex2var_epi8(_mm512_loadu_si512(at), order, _mm512_loadu_si512(at + 64));
        return _mm512_srai_epi32(v, 8);
    }
    int32_t one(size_t i) const { return Decode24(p + kStride * i); }
};

struct LoadDecoded {
    const int32_t* s;
    __m512i group(size_t i) const { return _mm512_loadu_si512(s + i); }
    int32_t one(size_t i) const { return s[i]; }
};

inline void StoreMarks(unsigned char* at, uint32_t bits, size_t bytes) { std::memcpy(at, &bits, bytes); }

// Steps of up to this many bits take the increments from the squares' low 32
// bits: a 32-bit lane then holds 256 of their remainders.
constexpr unsigned kLowStepBits = 24;

// The squares' total is exact in 64-bit lanes either way. With a step of k
// <= kLowStepBits bits, u = s^2 + half (mod 2^32) carries everything the
// rounding needs: the remainder r = u mod 2^k (zero exactly at a tie), and the
// increment's parity, bit k of u; the run's increments then total
// (sum of s^2 + n half - sum of r) / 2^k. Larger steps shift each square.
template <bool kRound, bool kTies, bool kLowStep, class Loader>
void VectorPassAt(const Loader& load, size_t n, unsigned k, FusedTotals& out, unsigned char* parityBits,
                  unsigned char* tieBits) {
    const uint64_t halfStep = kRound ? uint64_t{1} << (k - 1) : 0;
    const __m512i half = _mm512_set1_epi64(static_cast<long long>(halfStep));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(k));
    const __m512i half32 = _mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>(halfStep)));
    const __m512i stepMask = _mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>(kRound ? (uint64_t{1} << k) - 1 : 0)));
    const __m512i stepBit = _mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>(kRound ? uint64_t{1} << k : 0)));
    // (Larger steps) a square is an exact half of 2^k (k odd) when its root
    // has exactly (k-1)/2 trailing zero bits.
    const unsigned zeros = kTies ? (k - 1) / 2 : 0;
    const __m512i lowMask = _mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>((uint64_t{2} << zeros) - 1)));
    const __m512i lowWant = _mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>(uint64_t{1} << zeros)));
    const __m512i one = _mm512_set1_epi32(1);
    __m512i lo = _mm512_setzero_si512(), hi = lo, magnitudes = lo, squares = lo, remainders = lo;
    __mmask16 anyTie = 0;
    auto add = [&](__m512i v, size_t g) {
        lo = _mm512_min_epi32(lo, v);
        hi = _mm512_max_epi32(hi, v);
        const __m512i m = _mm512_abs_epi32(v);
        magnitudes = _mm512_add_epi32(magnitudes, m);
        __m512i even = _mm512_mul_epu32(m, m);
        const __m512i oddRoot = _mm512_srli_epi64(m, 32);
        __m512i odd = _mm512_mul_epu32(oddRoot, oddRoot);
        if constexpr (kRound && kLowStep) {
            const __m512i u = _mm512_add_epi32(_mm512_mullo_epi32(m, m), half32);
            remainders = _mm512_add_epi32(remainders, _mm512_and_si512(u, stepMask));
            if constexpr (kTies) {
                const __mmask16 ties = _mm512_testn_epi32_mask(u, stepMask);
                StoreMarks(parityBits + 2 * g, _mm512_test_epi32_mask(u, stepBit), 2);
                StoreMarks(tieBits + 2 * g, ties, 2);
                anyTie = static_cast<__mmask16>(anyTie | ties);
            }
        } else if constexpr (kRound) {
            even = _mm512_srl_epi64(_mm512_add_epi64(even, half), shift);
            odd = _mm512_srl_epi64(_mm512_add_epi64(odd, half), shift);
            if constexpr (kTies) {
                const __m512i increments = _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32));
                const __mmask16 ties = _mm512_cmpeq_epi32_mask(_mm512_and_si512(m, lowMask), lowWant);
                StoreMarks(parityBits + 2 * g, _mm512_test_epi32_mask(increments, one), 2);
                StoreMarks(tieBits + 2 * g, ties, 2);
                anyTie = static_cast<__mmask16>(anyTie | ties);
            }
        }
        squares = _mm512_add_epi64(squares, _mm512_add_epi64(even, odd));
    };
    // A 32-bit lane holds 256 magnitudes below 2^23, or remainders below
    // 2^24; then they move on.
    uint64_t magnitudeSum = 0, remainderSum = 0;
    auto flush = [&] {
        magnitudeSum += ReduceAddU32(magnitudes);
        magnitudes = _mm512_setzero_si512();
        if constexpr (kRound && kLowStep) {
            remainderSum += ReduceAddU32(remainders);
            remainders = _mm512_setzero_si512();
        }
    };
    // Zero samples past the run each add half to u and to its remainder,
    // and nothing to the increments.
    const size_t groups = ForEachGroup<__m512i, int32_t>(load, n, 256, add, flush);
    if constexpr (kTies) ZeroMarksToWord(parityBits, tieBits, 2 * groups);
    uint64_t squareTotal = ReduceAddU64(squares);
    if constexpr (kRound && kLowStep) squareTotal = (squareTotal + 16 * groups * halfStep - remainderSum) >> k;
    const int32_t least = _mm512_reduce_min_epi32(lo), most = _mm512_reduce_max_epi32(hi);
    out = {least, most, LargestMagnitude(least, most), squareTotal, magnitudeSum, anyTie != 0};
}

template <bool kRound, bool kTies, class Loader>
void VectorPass(const Loader& load, size_t n, unsigned k, FusedTotals& out, unsigned char* parityBits,
                unsigned char* tieBits) {
    if constexpr (kRound) {
        if (k > kLowStepBits) return VectorPassAt<true, kTies, false>(load, n, k, out, parityBits, tieBits);
    }
    VectorPassAt<kRound, kTies, true>(load, n, k, out, parityBits, tieBits);
}

// 16-bit samples, 32 at a time in 16-bit lanes (loaders give 32 samples).
// Squares fit 32-bit lanes: each 32-bit lane takes its even and its odd
// sample's square apart, and their sum (at most 2^31) goes to 64-bit lanes.
struct Load16Run {
    const unsigned char* p;
    __m512i group(size_t i) const { return _mm512_loadu_si512(p + 2 * i); }
    int16_t one(size_t i) const { return static_cast<int16_t>(Decode16(p + 2 * i)); }
};

struct Load16PairRun {
    const unsigned char* p;
    __m512i group(size_t i) const {
        const __m512i evens = _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30,
                                               28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
        return _mm512_permutex2var_epi16(_mm512_loadu_si512(p + 4 * i), evens, _mm512_loadu_si512(p + 4 * i + 64));
    }
    int16_t one(size_t i) const { return static_cast<int16_t>(Decode16(p + 4 * i)); }
};

template <bool kRound, bool kTies, bool kCountOdd = false, class Loader>
void VectorPass16(const Loader& load, size_t n, unsigned k, FusedTotals& out, unsigned char* parityBits,
                  unsigned char* tieBits, uint64_t* odd = nullptr) {
    static_assert(!kCountOdd || !kRound, "odd samples are counted in the exact form");
    const __m512i half = _mm512_set1_epi32(kRound ? static_cast<int>(uint32_t{1} << (k - 1)) : 0);
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(k));
    const unsigned zeros = kTies ? (k - 1) / 2 : 0;
    const __m512i lowMask = _mm512_set1_epi16(static_cast<short>((2u << zeros) - 1));
    const __m512i lowWant = _mm512_set1_epi16(static_cast<short>(1u << zeros));
    const __m512i one16 = _mm512_set1_epi16(1), low16 = _mm512_set1_epi32(0xFFFF);
    const __m512i low32 = _mm512_set1_epi64(0xFFFFFFFFll);
    __m512i lo = _mm512_setzero_si512(), hi = lo, magnitudes = lo, squaresLow = lo, squaresHigh = lo, odds = lo;
    __mmask32 anyTie = 0;
    auto add = [&](__m512i v, size_t g) {
        lo = _mm512_min_epi16(lo, v);
        hi = _mm512_max_epi16(hi, v);
        __m512i squares;
        if constexpr (!kRound) {
            // |s| as s times its sign, a pair to a 32-bit lane in one step.
            magnitudes = _mm512_dpwssd_epi32(magnitudes, v, _mm512_or_si512(_mm512_srai_epi16(v, 15), one16));
            squares = _mm512_madd_epi16(v, v);
            if constexpr (kCountOdd) odds = _mm512_add_epi16(odds, _mm512_and_si512(v, one16));  // 512 a lane at most
        } else {
            const __m512i m = _mm512_abs_epi16(v);  // -32768 gives 0x8000: right, read unsigned
            const __m512i even = _mm512_and_si512(m, low16), odd = _mm512_srli_epi32(m, 16);
            magnitudes = _mm512_add_epi32(magnitudes, _mm512_add_epi32(even, odd));  // 512 pairs a lane at most
            const __m512i e = _mm512_srl_epi32(_mm512_add_epi32(_mm512_madd_epi16(even, even), half), shift);
            const __m512i o = _mm512_srl_epi32(_mm512_add_epi32(_mm512_madd_epi16(odd, odd), half), shift);
            squares = _mm512_add_epi32(e, o);
            if constexpr (kTies) {
                // Both increments' low halves back in sample order, one per 16-bit lane.
                const __m512i increments = _mm512_mask_blend_epi16(0xAAAAAAAAu, e, _mm512_slli_epi32(o, 16));
                const uint32_t parity = _mm512_test_epi16_mask(increments, one16);
                const __mmask32 ties = _mm512_cmpeq_epi16_mask(_mm512_and_si512(m, lowMask), lowWant);
                StoreMarks(parityBits + 4 * g, parity, 4);
                StoreMarks(tieBits + 4 * g, ties, 4);
                anyTie |= ties;
            }
        }
        squaresLow = _mm512_add_epi64(squaresLow, _mm512_and_si512(squares, low32));
        squaresHigh = _mm512_add_epi64(squaresHigh, _mm512_srli_epi64(squares, 32));
    };
    const size_t groups = ForEachGroup<__m512i, int16_t>(load, n, add);
    if constexpr (kTies) ZeroMarksToWord(parityBits, tieBits, 4 * groups);
    const int32_t least = ReduceMin16(lo), most = ReduceMax16(hi);
    out = {least, most, LargestMagnitude(least, most),
           ReduceAddU64(_mm512_add_epi64(squaresLow, squaresHigh)),
           ReduceAddU32(magnitudes), anyTie != 0};
    if constexpr (kCountOdd) *odd = ReduceAddU32(_mm512_madd_epi16(odds, one16));
}

// At a step of 2 units the squares need no marks. Every odd square is a tie
// and every even one a multiple of 4, so a sum that has rounded to even stays
// even: each tie rounds down, except the first one when the sum (in last
// places, start) comes in odd. Rounded half up, the increments would total
// (sum of squares + odd squares) / 2.
template <class Loader>
void HalfStepPass16(const Loader& load, size_t n, uint64_t start, FusedTotals& out) {
    uint64_t odd = 0;
    VectorPass16<false, false, true>(load, n, 0, out, nullptr, nullptr, &odd);
    const uint64_t roundedDown = odd == 0 ? 0 : odd - (start & 1);
    out.squareTotal = (out.squareTotal + odd) / 2 - roundedDown;
}

// 8-bit samples, 64 at a time. Their sums are exact integers in any file a
// 32-bit size can describe, so this pass forms totals only.
struct Load8Run {
    const unsigned char* p;
    __m512i group(size_t i) const { return _mm512_xor_si512(_mm512_loadu_si512(p + i), _mm512_set1_epi8(-128)); }
    int8_t one(size_t i) const { return static_cast<int8_t>(Decode8(p + i)); }
};

inline void ExactPass8(const Load8Run& load, size_t n, FusedTotals& out) {
    const __m512i one = _mm512_set1_epi8(1), zero = _mm512_setzero_si512();
    __m512i lo = zero, hi = zero, magnitudes = zero, squares = zero;
    auto add = [&](__m512i v, size_t) {
        lo = _mm512_min_epi8(lo, v);
        hi = _mm512_max_epi8(hi, v);
        const __m512i m = _mm512_abs_epi8(v);  // -128 gives 0x80: right, read unsigned
        magnitudes = _mm512_add_epi64(magnitudes, _mm512_sad_epu8(m, zero));
        // m^2 = m (m - 1) + m, and m - 1 fits a signed byte where m (up to
        // 128) does not; 256 groups a run keep each 32-bit lane below 2^24.
        squares = _mm512_dpbusd_epi32(squares, m, _mm512_sub_epi8(m, one));
    };
    ForEachGroup<__m512i, int8_t>(load, n, add);
    alignas(64) int8_t los[64], his[64];
    _mm512_store_si512(los, lo);
    _mm512_store_si512(his, hi);
    int32_t least = 0, most = 0;
    for (int i = 0; i < 64; ++i) {
        least = std::min<int32_t>(least, los[i]);
        most = std::max<int32_t>(most, his[i]);
    }
    const uint64_t magnitudeSum = ReduceAddU64(magnitudes);
    out = {least, most, LargestMagnitude(least, most), ReduceAddU32(squares) + magnitudeSum, magnitudeSum, false};
}

// The tie scan on mask bits, words apart: within a word the parity at each
// tie is the prefix parity there against the prefix parity at the tie before,
// so only the first tie of a word waits for the parity carried in. A word
// with a tie leaves the parity at its end whatever came in (the tie made the
// sum even), so words without ties only matter by their bits' parity.
struct TieWordScan {
    uint64_t parity, correction = 0;
    // Bit i of prefix is the parity of bits 0..i of b (a carry-less product
    // with all ones).
    void Word(uint64_t b, uint64_t tie) {
        const uint64_t prefix = static_cast<uint64_t>(_mm_cvtsi128_si64(
            _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(b)), _mm_set1_epi64x(-1), 0)));
        const unsigned ties = static_cast<unsigned>(PopCount(tie));
        const uint64_t atTies = _pext_u64(prefix, tie);
        const uint64_t changes = atTies ^ ((atTies << 1) | parity);
        correction += static_cast<uint64_t>(PopCount(ties == 64 ? changes : changes & ((uint64_t{1} << ties) - 1)));
        parity = (prefix >> 63) ^ (atTies >> (ties - 1));
    }
};

inline uint64_t TieCorrectionOfBits(const unsigned char* parityBits, const unsigned char* tieBits, size_t n,
                                    uint64_t start) {
    static_assert(kRunLength <= 64 * 64 * 4, "a run's words with ties fit four bit words");
    const size_t words = (n + 63) / 64;
    auto word = [&](const unsigned char* bits, size_t w) {
        uint64_t v;
        std::memcpy(&v, bits + 8 * w, 8);
        return v;
    };
    // Which words have ties, eight words a step.
    uint64_t withTies[4] = {};
    size_t tieWords = 0;
    for (size_t w = 0; w < words; w += 8) {
        const __mmask8 present = static_cast<__mmask8>(words - w >= 8 ? 0xFF : (1u << (words - w)) - 1);
        const __m512i ties = _mm512_maskz_loadu_epi64(present, tieBits + 8 * w);
        withTies[w / 64] |= uint64_t{_mm512_test_epi64_mask(ties, ties)} << (w % 64);
    }
    for (uint64_t bits : withTies) tieWords += static_cast<size_t>(PopCount(bits));
    TieWordScan scan{start & 1};
    if (4 * tieWords > 3 * words) {
        // Most words have ties: the branch below is then well predicted.
        for (size_t w = 0; w < words; ++w) {
            const uint64_t b = word(parityBits, w), tie = word(tieBits, w);
            if (tie == 0)
                scan.parity ^= static_cast<uint64_t>(PopCount(b)) & 1;
            else
                scan.Word(b, tie);
        }
        return scan.correction;
    }
    // Few words have ties: fold the words between them by a running XOR,
    // without a branch per word.
    uint64_t folded[kRunLength / 64 + 1];
    folded[0] = 0;
    for (size_t w = 0; w < words; ++w) folded[w + 1] = folded[w] ^ word(parityBits, w);
    size_t next = 0;  // the first word not yet in scan.parity
    for (size_t i = 0; i < 4; ++i) {
        for (uint64_t bits = withTies[i]; bits != 0; bits &= bits - 1) {
            const size_t w = 64 * i + static_cast<size_t>(__builtin_ctzll(bits));
            scan.parity ^= static_cast<uint64_t>(PopCount(folded[w] ^ folded[next])) & 1;
            scan.Word(word(parityBits, w), word(tieBits, w));
            next = w + 1;
        }
    }
    return scan.correction;
}

#endif

#if TWR_KERNEL_SSE2
// The baseline x86-64 form of the 16-bit pass: 8 samples a vector in 16-bit
// lanes, as the AVX-512 pass does 32 (SSE2 lacks 32-bit minimum, maximum,
// absolute value and multiply, which the compiled pass needs).
struct Sse2Load16 {
    const unsigned char* p;
    __m128i group(size_t i) const { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i)); }
    int16_t one(size_t i) const { return static_cast<int16_t>(Decode16(p + 2 * i)); }
};

// 16-bit samples 4 bytes apart: the low half of each word, packed.
struct Sse2Load16Pairs {
    const unsigned char* p;
    __m128i group(size_t i) const {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i + 16));
        return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
    }
    int16_t one(size_t i) const { return static_cast<int16_t>(Decode16(p + 4 * i)); }
};

// One mark bit per 16-bit lane that is all ones.
inline unsigned MarkBits(__m128i lanes) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lanes, _mm_setzero_si128())));
}

template <bool kRound, bool kTies, class Loader>
void Sse2Pass16(const Loader& load, size_t n, unsigned k, FusedTotals& out, unsigned char* parityBits,
                unsigned char* tieBits) {
    const __m128i half = _mm_set1_epi32(kRound ? static_cast<int>(uint32_t{1} << (k - 1)) : 0);
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(k));
    const unsigned zeros = kTies ? (k - 1) / 2 : 0;
    const __m128i lowMask = _mm_set1_epi16(static_cast<short>((2u << zeros) - 1));
    const __m128i lowWant = _mm_set1_epi16(static_cast<short>(1u << zeros));
    const __m128i one16 = _mm_set1_epi16(1), low16 = _mm_set1_epi32(0xFFFF);
    const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
    __m128i lo = _mm_setzero_si128(), hi = lo, magnitudes = lo, squaresLow = lo, squaresHigh = lo;
    bool anyTie = false;
    auto add = [&](__m128i v, size_t g) {
        lo = _mm_min_epi16(lo, v);
        hi = _mm_max_epi16(hi, v);
        const __m128i sign = _mm_srai_epi16(v, 15);
        const __m128i m = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);  // -32768 gives 0x8000: right, unsigned
        const __m128i even = _mm_and_si128(m, low16), odd = _mm_srli_epi32(m, 16);
        magnitudes = _mm_add_epi32(magnitudes, _mm_add_epi32(even, odd));  // 2048 pairs a lane at most
        __m128i squares;
        if constexpr (!kRound) {
            squares = _mm_madd_epi16(v, v);
        } else {
            const __m128i e = _mm_srl_epi32(_mm_add_epi32(_mm_madd_epi16(even, even), half), shift);
            const __m128i o = _mm_srl_epi32(_mm_add_epi32(_mm_madd_epi16(odd, odd), half), shift);
            squares = _mm_add_epi32(e, o);
            if constexpr (kTies) {
                const __m128i increments = _mm_or_si128(_mm_and_si128(e, low16), _mm_slli_epi32(o, 16));
                const unsigned ties = MarkBits(_mm_cmpeq_epi16(_mm_and_si128(m, lowMask), lowWant));
                parityBits[g] = static_cast<unsigned char>(MarkBits(_mm_cmpeq_epi16(_mm_and_si128(increments, one16), one16)));
                tieBits[g] = static_cast<unsigned char>(ties);
                anyTie |= ties != 0;
            }
        }
        squaresLow = _mm_add_epi64(squaresLow, _mm_and_si128(squares, low32));
        squaresHigh = _mm_add_epi64(squaresHigh, _mm_srli_epi64(squares, 32));
    };
    const size_t groups = ForEachGroup<__m128i, int16_t>(load, n, add);
    if constexpr (kTies) ZeroMarksToWord(parityBits, tieBits, groups);
    alignas(16) int16_t los[8], his[8];
    alignas(16) uint32_t mags[4];
    alignas(16) uint64_t sq[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(los), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(his), hi);
    _mm_store_si128(reinterpret_cast<__m128i*>(mags), magnitudes);
    _mm_store_si128(reinterpret_cast<__m128i*>(sq), _mm_add_epi64(squaresLow, squaresHigh));
    int32_t least = 0, most = 0;
    for (int i = 0; i < 8; ++i) {
        least = los[i] < least ? los[i] : least;
        most = his[i] > most ? his[i] : most;
    }
    out = {least, most, LargestMagnitude(least, most), sq[0] + sq[1],
           uint64_t{mags[0]} + mags[1] + mags[2] + mags[3], anyTie};
}

// The tie scan on mark bits, 64 samples a word.
inline uint64_t TieCorrectionOfBits(const unsigned char* parityBits, const unsigned char* tieBits, size_t n,
                                    uint64_t start) {
    TieScan scan{start & 1};
    for (size_t w = 0; w < (n + 63) / 64; ++w) {
        uint64_t b, tie;
        std::memcpy(&b, parityBits + 8 * w, 8);
        std::memcpy(&tie, tieBits + 8 * w, 8);
        scan.Add(b, tie);
    }
    return scan.correction;
}
#endif
#if TWR_KERNEL_AVX512 || TWR_KERNEL_SSE2
// The whole run in one vector pass (pass(kind, k, totals) runs it for the
// squares' step); the rare runs whose sums leave the integer forms are summed
// again from decoded samples by the plain loop.
template <class Pass>
void AddVectorRun(ChannelStats& record, RunningSums& sums, RunScratch& scratch, Pass pass,
                  const unsigned char* bytes, size_t n, size_t stride, unsigned bits) {
    const int scaleExp = -(static_cast<int>(bits) - 1), squareExp = 2 * scaleExp;
    const SumStep step = StepFor(sums.squares, squareExp, bits <= 16 ? 32 : 64);
    const SumStep magnitudeStep = StepFor(sums.magnitudes, scaleExp, 64);
    FusedTotals r;
    pass(step, magnitudeStep, r);
    const bool magnitudesDone = magnitudeStep.kind == SumStep::Exact &&
                                FinishStep(sums.magnitudes, magnitudeStep, r.magnitudeSum, r.maxMagnitude, n, 0);
    const uint64_t correction =
        step.kind == SumStep::Rounded && r.anyTie ? TieCorrectionOfBits(scratch.parityBits, scratch.tieBits, n, step.start)
                                                  : 0;
    const uint64_t maxSquare = uint64_t{r.maxMagnitude} * r.maxMagnitude;
    const bool squaresDone = FinishStep(sums.squares, step, r.squareTotal, maxSquare, n, correction);
    if (!magnitudesDone || !squaresDone) {
        int32_t* s = scratch.samples;
        DecodeSampleRun(bytes, n, stride, bits, s);
        if (!magnitudesDone) {
            uint64_t* magnitudes = scratch.large;
            for (size_t i = 0; i < n; ++i) magnitudes[i] = static_cast<uint32_t>(s[i] < 0 ? -s[i] : s[i]);
            AddRun(sums.magnitudes, magnitudes, n, scaleExp, r.magnitudeSum, uint64_t{r.maxMagnitude},
                   scratch.otherFlags);
        }
        if (!squaresDone) PlainSquareSum(sums.squares, s, n, squareExp);
    }
    UpdateExtremes(record, r.lo, r.hi, r.maxMagnitude, scaleExp);
}

// Runs a pass template in the form the squares' step asks for.
#define TWR_RUN_PASS(PASS, LOAD, STEP, N, TOTALS, SCRATCH)                                                    \
    do {                                                                                                     \
        if ((STEP).kind != SumStep::Rounded)                                                                 \
            PASS<false, false>(LOAD, N, 0, TOTALS, (SCRATCH).parityBits, (SCRATCH).tieBits);                 \
        else if ((STEP).k % 2 == 0)                                                                          \
            PASS<true, false>(LOAD, N, (STEP).k, TOTALS, (SCRATCH).parityBits, (SCRATCH).tieBits);           \
        else                                                                                                 \
            PASS<true, true>(LOAD, N, (STEP).k, TOTALS, (SCRATCH).parityBits, (SCRATCH).tieBits);            \
    } while (false)

#endif

#if TWR_KERNEL_AVX512
// 32-bit samples, 16 at a time: magnitudes (up to 2^31) and squares (the
// double product, up to 2^62) both in 64-bit lanes, the run's first eight
// samples in one vector and the next eight in another; either sum exact or
// rounded at its own step, each with its own marks.
template <bool kRound, bool kLowStep = false>
struct WideSum {
    __m512i half, mask, total = _mm512_setzero_si512();
    __m128i shift;
    __m512i lowMask, lowBit;  // (kLowStep) the step's bits in 32-bit lanes
    __mmask16 anyTie = 0;
    static constexpr size_t block = SIZE_MAX;  // its terms need no moves

    __m512i Total() const { return total; }
    void Move() {}

    explicit WideSum(const SumStep& step)
        : half(_mm512_set1_epi64(kRound ? static_cast<long long>(uint64_t{1} << (step.k - 1)) : 0)),
          mask(_mm512_set1_epi64(kRound ? static_cast<long long>((uint64_t{1} << step.k) - 1) : 0)),
          shift(_mm_cvtsi32_si128(kRound ? static_cast<int>(step.k) : 0)),
          lowMask(_mm512_set1_epi32(kLowStep ? static_cast<int>((uint32_t{1} << step.k) - 1) : 0)),
          lowBit(_mm512_set1_epi32(kLowStep ? static_cast<int>(uint32_t{1} << step.k) : 0)) {}

    void Add(__m512i first, __m512i second, unsigned char* parityBits, unsigned char* tieBits, size_t g) {
        if constexpr (!kRound) {
            total = _mm512_add_epi64(total, _mm512_add_epi64(first, second));  // may wrap; FinishStep then refuses
        } else {
            const __m512i one = _mm512_set1_epi64(1);
            // A term is a tie when term + half has no bits below the step.
            const __m512i firstUp = _mm512_add_epi64(first, half), secondUp = _mm512_add_epi64(second, half);
            const __m512i a = _mm512_srl_epi64(firstUp, shift);
            const __m512i b = _mm512_srl_epi64(secondUp, shift);
            total = _mm512_add_epi64(total, _mm512_add_epi64(a, b));
            __mmask16 ties, parity;
            if constexpr (kLowStep) {
                // A step below 32 bits: the low halves of term + half, in
                // sample order, hold both the remainder and the parity bit.
                const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
                const __m512i low = _mm512_permutex2var_epi32(firstUp, evens, secondUp);
                ties = _mm512_testn_epi32_mask(low, lowMask);
                parity = _mm512_test_epi32_mask(low, lowBit);
            } else {
                ties = _mm512_kunpackb(_mm512_testn_epi64_mask(secondUp, mask), _mm512_testn_epi64_mask(firstUp, mask));
                parity = _mm512_kunpackb(_mm512_test_epi64_mask(b, one), _mm512_test_epi64_mask(a, one));
            }
            std::memcpy(parityBits + 2 * g, &parity, 2);
            std::memcpy(tieBits + 2 * g, &ties, 2);
            anyTie = _mm512_kor(anyTie, ties);
        }
    }
    // 16 magnitudes in 32-bit lanes.
    void AddMagnitudes(__m512i m, unsigned char* parityBits, unsigned char* tieBits, size_t g) {
        Add(_mm512_cvtepu32_epi64(_mm512_castsi512_si256(m)), _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(m, 1)),
            parityBits, tieBits, g);
    }
};

// Magnitudes of 32-bit samples (at most 2^31) rounded at a step of at most
// 2^31 units: the term plus half a step still fits 32 bits, so increments,
// marks and ties come from 32-bit lanes in sample order. Rounded increments
// (at most 2^(31-k) + 1) also add up in 32-bit lanes for 2^k groups at a
// time, then move on to 64-bit lanes; exact terms move on at once.
template <bool kRound>
struct NarrowSum {
    __m512i half, mask, lanes = _mm512_setzero_si512(), low = lanes, high = lanes;
    __m128i shift;
    __mmask16 anyTie = 0;
    size_t block;  // groups between moves

    explicit NarrowSum(const SumStep& step)
        : half(_mm512_set1_epi32(kRound ? static_cast<int>(uint32_t{1} << (step.k - 1)) : 0)),
          mask(_mm512_set1_epi32(kRound ? static_cast<int>(static_cast<uint32_t>((uint64_t{1} << step.k) - 1)) : 0)),
          shift(_mm_cvtsi32_si128(kRound ? static_cast<int>(step.k) : 0)),
          block(kRound ? size_t{1} << Smaller(step.k, 30) : SIZE_MAX) {}

    void AddMagnitudes(__m512i m, unsigned char* parityBits, unsigned char* tieBits, size_t g) {
        if constexpr (kRound) {
            const __m512i up = _mm512_add_epi32(m, half);
            const __m512i terms = _mm512_srl_epi32(up, shift);
            const __mmask16 ties = _mm512_testn_epi32_mask(up, mask);
            const __mmask16 parity = _mm512_test_epi32_mask(terms, _mm512_set1_epi32(1));
            std::memcpy(parityBits + 2 * g, &parity, 2);
            std::memcpy(tieBits + 2 * g, &ties, 2);
            anyTie = _mm512_kor(anyTie, ties);
            lanes = _mm512_add_epi32(lanes, terms);
        } else {
            lanes = m;
            Move();
        }
    }
    void Move() {
        low = _mm512_add_epi64(low, _mm512_and_si512(lanes, _mm512_set1_epi64(0xFFFFFFFFll)));
        high = _mm512_add_epi64(high, _mm512_srli_epi64(lanes, 32));
        lanes = _mm512_setzero_si512();
    }
    __m512i Total() const { return _mm512_add_epi64(low, high); }
};

template <size_t kStride>
struct Load32 {
    const unsigned char* p;
    __m512i group(size_t i) const {
        if constexpr (kStride == 4) {
            return _mm512_loadu_si512(p + 4 * i);
        } else {
            const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
            return _mm512_permutex2var_epi32(_mm512_loadu_si512(p + 8 * i), evens, _mm512_loadu_si512(p + 8 * i + 64));
        }
    }
    int32_t one(size_t i) const { return Decode32(p + kStride * i); }
};

struct Wide32Totals {
    FusedTotals r;
    uint64_t magnitudeTotal = 0;
    bool magnitudeTies = false;
};

template <class MagnitudeSum, class SquareSum, class Loader>
void VectorPass32(const Loader& load, size_t n, const SumStep& magnitudeStep, const SumStep& squareStep,
                  Wide32Totals& out, RunScratch& scratch) {
    MagnitudeSum magnitudes(magnitudeStep);
    SquareSum squares(squareStep);
    __m512i lo = _mm512_setzero_si512(), hi = lo;
    auto add = [&](__m512i v, size_t g) {
        lo = _mm512_min_epi32(lo, v);
        hi = _mm512_max_epi32(hi, v);
        const __m512i m = _mm512_abs_epi32(v);  // -2^31 gives 0x80000000: right, read unsigned
        magnitudes.AddMagnitudes(m, scratch.otherParityBits, scratch.otherTieBits, g);
        const __m512d first = _mm512_cvtepi32_pd(_mm512_castsi512_si256(v));
        const __m512d second = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1));
        squares.Add(_mm512_cvttpd_epu64(_mm512_mul_pd(first, first)),
                    _mm512_cvttpd_epu64(_mm512_mul_pd(second, second)), scratch.parityBits, scratch.tieBits, g);
    };
    const size_t groups =
        ForEachGroup<__m512i, int32_t>(load, n, magnitudes.block, add, [&] { magnitudes.Move(); });
    ZeroMarksToWord(scratch.otherParityBits, scratch.otherTieBits, 2 * groups);
    ZeroMarksToWord(scratch.parityBits, scratch.tieBits, 2 * groups);
    const int32_t least = _mm512_reduce_min_epi32(lo), most = _mm512_reduce_max_epi32(hi);
    out.r = {least, most, LargestMagnitude(least, most), ReduceAddU64(squares.Total()),
             0, squares.anyTie != 0};
    out.magnitudeTotal = ReduceAddU64(magnitudes.Total());
    out.magnitudeTies = magnitudes.anyTie != 0;
}

template <class Loader>
void AddVector32Run(ChannelStats& record, RunningSums& sums, RunScratch& scratch, const Loader& load,
                    const unsigned char* bytes, size_t n, size_t stride) {
    const int scaleExp = -31;
    const SumStep magnitudeStep = StepFor(sums.magnitudes, scaleExp, 64);
    const SumStep squareStep = StepFor(sums.squares, 2 * scaleExp, 64);
    const bool roundM = magnitudeStep.kind == SumStep::Rounded, roundS = squareStep.kind == SumStep::Rounded;
    Wide32Totals t;
    auto pass = [&](auto magnitudes) {
        using MagnitudeSum = decltype(magnitudes);
        if (!roundS)
            VectorPass32<MagnitudeSum, WideSum<false>>(load, n, magnitudeStep, squareStep, t, scratch);
        else if (squareStep.k < 32)
            VectorPass32<MagnitudeSum, WideSum<true, true>>(load, n, magnitudeStep, squareStep, t, scratch);
        else
            VectorPass32<MagnitudeSum, WideSum<true>>(load, n, magnitudeStep, squareStep, t, scratch);
    };
    if (!roundM) pass(NarrowSum<false>(magnitudeStep));
    else if (magnitudeStep.k <= 31) pass(NarrowSum<true>(magnitudeStep));
    else pass(WideSum<true>(magnitudeStep));
    const FusedTotals& r = t.r;
    const uint64_t magnitudeCorrection =
        roundM && t.magnitudeTies
            ? TieCorrectionOfBits(scratch.otherParityBits, scratch.otherTieBits, n, magnitudeStep.start)
            : 0;
    const bool magnitudesDone =
        FinishStep(sums.magnitudes, magnitudeStep, t.magnitudeTotal, r.maxMagnitude, n, magnitudeCorrection);
    const uint64_t squareCorrection =
        roundS && r.anyTie ? TieCorrectionOfBits(scratch.parityBits, scratch.tieBits, n, squareStep.start) : 0;
    const double xm = static_cast<double>(r.maxMagnitude);
    const bool squaresDone =
        FinishStep(sums.squares, squareStep, r.squareTotal, static_cast<uint64_t>(xm * xm), n, squareCorrection);
    if (!magnitudesDone || !squaresDone) {
        int32_t* s = scratch.samples;
        DecodeSampleRun(bytes, n, stride, 32, s);
        if (!magnitudesDone) PlainMagnitudeSum(sums.magnitudes, s, n, scaleExp);
        if (!squaresDone) PlainSquareSum(sums.squares, s, n, 2 * scaleExp);
    }
    UpdateExtremes(record, r.lo, r.hi, r.maxMagnitude, scaleExp);
}

// False when the layout has no vector form here.
inline bool AddVectorChannelRun(ChannelStats& record, RunningSums& sums, RunScratch& scratch,
                                const unsigned char* bytes, size_t n, size_t stride, unsigned bits) {
    auto run = [&](const auto& load) {
        auto pass = [&](const SumStep& step, const SumStep&, FusedTotals& r) {
            TWR_RUN_PASS(VectorPass, load, step, n, r, scratch);
        };
        AddVectorRun(record, sums, scratch, pass, bytes, n, stride, bits);
    };
    auto run16 = [&](const auto& load) {
        auto pass = [&](const SumStep& step, const SumStep&, FusedTotals& r) {
            if (step.kind == SumStep::Rounded && step.k == 1)
                HalfStepPass16(load, n, step.start, r);
            else
                TWR_RUN_PASS(VectorPass16, load, step, n, r, scratch);
        };
        AddVectorRun(record, sums, scratch, pass, bytes, n, stride, bits);
    };
    if (bits == 8 && stride == 1) {
        auto pass = [&](const SumStep& step, const SumStep& magnitudeStep, FusedTotals& r) {
            if (step.kind == SumStep::Exact && magnitudeStep.kind == SumStep::Exact)
                ExactPass8(Load8Run{bytes}, n, r);
            else
                TWR_RUN_PASS(VectorPass, Load8{bytes}, step, n, r, scratch);
        };
        return AddVectorRun(record, sums, scratch, pass, bytes, n, stride, bits), true;
    }
    if (bits == 16 && stride == 2) return run16(Load16Run{bytes}), true;
    if (bits == 16 && stride == 4) return run16(Load16PairRun{bytes}), true;
    if (bits == 24 && stride == 3) return run(Load24<3>{bytes}), true;
    if (bits == 24 && stride == 6) return run(Load24<6>{bytes}), true;
    if (bits == 32) {
        if (stride == 4) return AddVector32Run(record, sums, scratch, Load32<4>{bytes}, bytes, n, stride), true;
        if (stride == 8) return AddVector32Run(record, sums, scratch, Load32<8>{bytes}, bytes, n, stride), true;
        DecodeSampleRun(bytes, n, stride, bits, scratch.samples);
        return AddVector32Run(record, sums, scratch, LoadDecoded{scratch.samples}, bytes, n, stride), true;
    }
    if (bits > 24 || SampleByteCount(bits) == 0) return false;
    DecodeSampleRun(bytes, n, stride, bits, scratch.samples);
    run(LoadDecoded{scratch.samples});
    return true;
}
#endif

// Calls f with an accessor for sample i of the run; the common spacings
// (mono, stereo) get accessors with constant strides, which vectorise.
template <class Decode, class F>
void WithStride(Decode decode, size_t width, const unsigned char* bytes, size_t stride, F f) {
    if (stride == width)
        f([=](size_t i) { return decode(bytes + i * width); });
    else if (stride == 2 * width)
        f([=](size_t i) { return decode(bytes + i * 2 * width); });
    else
        f([=](size_t i) { return decode(bytes + i * stride); });
}

// x = s / 2^(bits-1) is exact, so x*x is s*s rounded to a double and scaled,
// and |x| is |s| scaled: both sums are formed on integers.
void AddChannelRun(ChannelStats& record, RunningSums& sums, RunScratch& scratch, const unsigned char* bytes,
                   size_t n, size_t stride, unsigned bits) {
    if (n == 0) return;
#if TWR_KERNEL_AVX512
    if (AddVectorChannelRun(record, sums, scratch, bytes, n, stride, bits)) return;
#elif TWR_KERNEL_SSE2
    if (bits == 16 && (stride == 2 || stride == 4)) {
        auto pass = [&](const SumStep& step, const SumStep&, FusedTotals& r) {
            if (stride == 2)
                TWR_RUN_PASS(Sse2Pass16, Sse2Load16{bytes}, step, n, r, scratch);
            else
                TWR_RUN_PASS(Sse2Pass16, Sse2Load16Pairs{bytes}, step, n, r, scratch);
        };
        return AddVectorRun(record, sums, scratch, pass, bytes, n, stride, bits);
    }
#endif
    const int scaleExp = -(static_cast<int>(bits) - 1);
    // Squares of up to 16-bit samples fit 2^30; of up to 24 bits, 2^48.
    // One-byte samples have squares below 2^16, whose run totals fit 32 bits.
    auto tiny = [&](auto at) { AddFusedRun<uint32_t, uint32_t>(record, sums, scratch, at, n, scaleExp); };
    auto small = [&](auto at) { AddFusedRun<uint32_t, uint64_t>(record, sums, scratch, at, n, scaleExp); };
    auto large = [&](auto at) { AddFusedRun<uint64_t, uint64_t>(record, sums, scratch, at, n, scaleExp); };
    switch (bits) {
        // Decoders as lambdas, not function pointers, so they inline into the pass.
        case 8: return WithStride([](const unsigned char* b) { return Decode8(b); }, 1, bytes, stride, tiny);
        case 16: return WithStride([](const unsigned char* b) { return Decode16(b); }, 2, bytes, stride, small);
        default: break;
    }
    // Other widths decode first: their byte assembly would keep the pass from vectorising.
    int32_t* s = scratch.samples;
    DecodeSampleRun(bytes, n, stride, bits, s);
    auto decoded = [s](size_t i) { return s[i]; };
    if (bits != 32) return SampleByteCount(bits) == 1 ? tiny(decoded) : large(decoded);
    AddFused32Run(record, sums, scratch, s, n);
}

#if TWR_KERNEL_AVX512 || TWR_KERNEL_SSE2
#undef TWR_RUN_PASS
#endif
