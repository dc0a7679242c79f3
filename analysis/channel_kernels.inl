// Body of the statistics kernels: the one design of the exact sums, included
// by each build's file (channel_kernels_<build>.cpp) inside a namespace of its
// own, after the layer for that set (channel_simd_bits.inl). Uses nothing that
// another inclusion could share. The arithmetic and its terms (unit, step,
// increment, tie, mark) are explained in docs/exact-sums.md; the section
// names below are its.

constexpr uint64_t kExactLimit = uint64_t{1} << 53;

inline size_t Smaller(size_t a, size_t b) { return a < b ? a : b; }

// ---- Steps ("The identity", "Steps")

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
// the plain loop: it crossed a binade or its terms were large against the sum
// ("Fallbacks"). correction: the units lost to ties rounding to even.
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

// ---- The one step dispatch ("Forms of a pass")

// The form a pass takes for a sum: its terms as they are (Exact, also for
// Still and Plain, whose totals are not used), rounded at the step, or
// rounded with tie marks.
enum class Form { Exact, Rounded, Marked };

// anyStepTies: whether a term can be an exact half at an even step (squares
// of integers are exact halves only at odd steps).
inline Form FormOf(const SumStep& step, bool anyStepTies) {
    if (step.kind != SumStep::Rounded) return Form::Exact;
    return anyStepTies || step.k % 2 == 1 ? Form::Marked : Form::Rounded;
}

template <bool kRoundValue, bool kTiesValue>
struct FormTag {
    static constexpr bool kRound = kRoundValue, kTies = kTiesValue, kSkip = false;
};
// A sum that a pass leaves alone: another thread adds the run to it.
struct SkipForm {
    static constexpr bool kRound = false, kTies = false, kSkip = true;
};

// Calls f(FormTag<round, ties>{}) for the form.
template <class F>
[[gnu::always_inline]] inline void WithForm(Form form, F&& f) {
    switch (form) {
        case Form::Exact: return f(FormTag<false, false>{});
        case Form::Rounded: return f(FormTag<true, false>{});
        case Form::Marked: return f(FormTag<true, true>{});
    }
}

// ---- Marks and the one tie scan ("Ties")

// Bit i of word i/64 of a mark array is sample i's. Before a pass that marks,
// the words it covers are zeroed: passes OR their bits in, and the scan reads
// whole words.
inline void ClearMarks(unsigned char* bits, size_t n) { std::memset(bits, 0, (n + 63) / 64 * 8); }

// Puts kLanes marks of group g (samples g*kLanes on) into place.
template <unsigned kLanes>
inline void PutMarks(unsigned char* bits, size_t g, uint64_t marks) {
    static_assert(64 % kLanes == 0, "groups fill whole words");
    if constexpr (kLanes >= 8) {
        static_assert(std::endian::native == std::endian::little, "marks are stored as little-endian words");
        std::memcpy(bits + g * (kLanes / 8), &marks, kLanes / 8);
    } else {
        bits[g * kLanes / 8] = static_cast<unsigned char>(bits[g * kLanes / 8] | (marks << (g * kLanes % 8)));
    }
}

// Scalar loops mark a byte per sample (bit 0 parity, bit 1 tie); packs them
// to the two bit arrays. Bytes from n to the next multiple of 64 are zeroed.
inline void PackFlagBytes(unsigned char* flags, size_t n, unsigned char* parityBits, unsigned char* tieBits) {
    for (size_t i = n; i < ((n + 63) & ~size_t{63}); ++i) flags[i] = 0;
    for (size_t w = 0; w < n; w += 64) {
        const uint64_t parity = PackFlagBit(flags + w, 0), ties = PackFlagBit(flags + w, 1);
        std::memcpy(parityBits + w / 8, &parity, 8);
        std::memcpy(tieBits + w / 8, &ties, 8);
    }
}

// Halves round the running sum to even, and a sum that has just rounded to
// even restarts with parity 0. With b the parity of each increment, the sum
// therefore loses one unit at every tie where the parity reached since the
// previous tie (or the start of the run) is odd. A word with a tie leaves the
// parity at its end whatever came in (the tie made the sum even), so words
// without ties only matter by their bits' parity; words with ties take the
// layer's TieWord.
// The units a run loses to ties, from its mark bits; start is the sum in last
// places before the run (its parity is carried in).
inline uint64_t TieCorrection(const unsigned char* parityBits, const unsigned char* tieBits, size_t n,
                              uint64_t start) {
    static_assert(kRunLength <= 64 * 64 * 4, "a run's words with ties fit four bit words");
    const size_t words = (n + 63) / 64;
    auto word = [&](const unsigned char* bits, size_t w) {
        uint64_t v;
        std::memcpy(&v, bits + 8 * w, 8);
        return v;
    };
    uint64_t withTies[4] = {};
    for (size_t w = 0; w < words; ++w) withTies[w / 64] |= uint64_t{word(tieBits, w) != 0} << (w % 64);
    size_t tieWords = 0;
    for (uint64_t bits : withTies) tieWords += static_cast<size_t>(PopCount(bits));
    uint64_t parity = start & 1, correction = 0;
    if (4 * tieWords > 3 * words) {
        // Most words have ties: the branch below is then well predicted.
        for (size_t w = 0; w < words; ++w) {
            const uint64_t b = word(parityBits, w), tie = word(tieBits, w);
            if (tie == 0)
                parity ^= static_cast<uint64_t>(PopCount(b)) & 1;
            else
                TieWord(b, tie, parity, correction);
        }
        return correction;
    }
    // Few words have ties: fold the words between them by a running XOR,
    // without a branch per word.
    uint64_t folded[kRunLength / 64 + 1];
    folded[0] = 0;
    for (size_t w = 0; w < words; ++w) folded[w + 1] = folded[w] ^ word(parityBits, w);
    size_t next = 0;  // the first word not yet in parity
    for (size_t i = 0; i < 4; ++i) {
        for (uint64_t bits = withTies[i]; bits != 0; bits &= bits - 1) {
            const size_t w = 64 * i + static_cast<size_t>(std::countr_zero(bits));
            parity ^= static_cast<uint64_t>(PopCount(folded[w] ^ folded[next])) & 1;
            TieWord(word(parityBits, w), word(tieBits, w), parity, correction);
            next = w + 1;
        }
    }
    return correction;
}

// ---- What a pass gathers

// What a pass over one run gathers. Marks, when a total has ties, are in
// scratch.parityBits/tieBits (squares) and otherParityBits/otherTieBits
// (magnitudes).
struct RunTotals {
    int32_t lo = 0, hi = 0;
    uint64_t squareTotal = 0;     // squares, or their rounded increments
    uint64_t magnitudeTotal = 0;  // magnitudes, or their rounded increments
    bool squareTies = false, magnitudeTies = false;
};

// The extremes bound every magnitude, so the largest is one of theirs.
inline uint32_t LargestMagnitude(int32_t lo, int32_t hi) {
    const uint32_t below = 0u - static_cast<uint32_t>(lo), above = static_cast<uint32_t>(hi);
    return below > above ? below : above;
}

inline uint32_t Magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// The square as the plain loop's x*x rounds it, in units of 2^(2 scaleExp):
// exact below 2^53, rounded to 53 bits above (32-bit samples).
inline uint64_t SquareTerm(int32_t v) {
    const double x = static_cast<double>(v);
    // At most 2^62: the signed conversion, one instruction, is exact.
    return static_cast<uint64_t>(static_cast<int64_t>(x * x));
}

// ---- The scalar pass ("Width and build to pass"): every width, in plain C++

// One pass over a run's samples (at(i) gives sample i): extremes, magnitudes
// and squares, each sum in its form. The steps are fixed by the sums before
// the run, so the increments and tie marks are formed in the same pass. U
// holds a square, Sums a run's total of squares; with 32-bit squares the
// magnitudes (at most 2^15, kRunLength of them) always fit 32 bits.
template <class U, class Sums, bool kDoubleSquares, class MagnitudeForm, class SquareForm, class At>
void ScalarPass(At at, size_t n, const SumStep& magnitudeStep, const SumStep& squareStep, RunTotals& out,
                RunScratch& scratch) {
    static_assert(kRunLength <= 16384, "run totals are sized for runs of at most 16384 samples");
    constexpr bool kRoundM = MagnitudeForm::kRound, kTiesM = MagnitudeForm::kTies;
    constexpr bool kRoundS = SquareForm::kRound, kTiesS = SquareForm::kTies;
    using MagnitudeSum = std::conditional_t<sizeof(U) == 4 && !kRoundM, uint32_t, uint64_t>;
    const U halfS = kRoundS ? static_cast<U>(U{1} << (squareStep.k - 1)) : 0, maskS = static_cast<U>(halfS * 2 - 1);
    const uint64_t halfM = kRoundM ? uint64_t{1} << (magnitudeStep.k - 1) : 0, maskM = halfM * 2 - 1;
    const unsigned kS = squareStep.k, kM = magnitudeStep.k;
    int32_t lo = 0, hi = 0;
    Sums squareTotal = 0;
    MagnitudeSum magnitudeTotal = 0;
    U squareTies = 0;
    uint64_t magnitudeTies = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = at(i);
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        const uint32_t m = Magnitude(v);
        if constexpr (kRoundM) {
            const uint64_t inc = (m + halfM) >> kM, tie = (m & maskM) == halfM;
            magnitudeTotal += inc;
            if constexpr (kTiesM) {
                magnitudeTies |= tie;
                scratch.otherFlags[i] = static_cast<unsigned char>((inc & 1) | (tie << 1));
            }
        } else {
            magnitudeTotal += m;
        }
        const U t = kDoubleSquares ? static_cast<U>(SquareTerm(v)) : static_cast<U>(U{m} * m);
        if constexpr (!kRoundS) {
            squareTotal += t;  // may wrap with 32-bit samples; FinishStep then refuses it
        } else {
            const U inc = static_cast<U>(t + halfS) >> kS;
            squareTotal += inc;
            if constexpr (kTiesS) {
                const U tie = (t & maskS) == halfS;
                squareTies |= tie;
                scratch.flags[i] = static_cast<unsigned char>((inc & 1) | (tie << 1));
            }
        }
    }
    out.lo = lo;
    out.hi = hi;
    out.squareTotal = squareTotal;
    out.magnitudeTotal = magnitudeTotal;
    out.squareTies = squareTies != 0;
    out.magnitudeTies = magnitudeTies != 0;
    if (out.squareTies) PackFlagBytes(scratch.flags, n, scratch.parityBits, scratch.tieBits);
    if (out.magnitudeTies) PackFlagBytes(scratch.otherFlags, n, scratch.otherParityBits, scratch.otherTieBits);
}

// Calls f with an accessor for sample i of the run; the common spacings
// (mono, stereo) get accessors with constant strides, which vectorise.
template <class Decode, class F>
RunExtremes WithStride(Decode decode, size_t width, const unsigned char* bytes, size_t stride, F f) {
    if (stride == width) return f([=](size_t i) { return decode(bytes + i * width); });
    if (stride == 2 * width) return f([=](size_t i) { return decode(bytes + i * 2 * width); });
    return f([=](size_t i) { return decode(bytes + i * stride); });
}

// The scalar pass over a run, in the forms its steps ask for (at(i) gives
// sample i). Squares of up to 16 bits fit 2^30 and 8-bit squares 2^14,
// whose run totals fit 32 bits; wider squares take 64 bits.
template <class At>
void ScalarForms(At at, size_t n, unsigned bits, const SumStep& squareStep, const SumStep& magnitudeStep,
                 RunTotals& r, RunScratch& scratch) {
    auto pass = [&](auto mForm, auto sForm) {
        using M = decltype(mForm);
        using S = decltype(sForm);
        if (bits <= 8)
            ScalarPass<uint32_t, uint32_t, false, M, S>(at, n, magnitudeStep, squareStep, r, scratch);
        else if (bits <= 16)
            ScalarPass<uint32_t, uint64_t, false, M, S>(at, n, magnitudeStep, squareStep, r, scratch);
        else if (bits <= 24)
            ScalarPass<uint64_t, uint64_t, false, M, S>(at, n, magnitudeStep, squareStep, r, scratch);
        else
            ScalarPass<uint64_t, uint64_t, true, M, S>(at, n, magnitudeStep, squareStep, r, scratch);
    };
    WithForm(FormOf(magnitudeStep, true), [&](auto mForm) {
        WithForm(FormOf(squareStep, bits > 24), [&](auto sForm) { pass(mForm, sForm); });
    });
}

// ---- The one run driver ("Runs")

// A pass's largest magnitude step: passes for narrow samples sum magnitudes
// exactly only (kExactMagnitudes), as their sums leave the exact range only
// past about 2^30 near-full-scale samples; the scalar pass takes any step.
constexpr unsigned kExactMagnitudes = 0, kAnyMagnitudeStep = 64;

RunExtremes AddChannelRun(RunningSums& sums, RunScratch& scratch, const unsigned char* bytes, size_t n,
                          size_t stride, unsigned bits, SumPart part);

// Below this many samples a run that a step could not take is summed by the
// plain loop rather than halved again ("Fallbacks").
constexpr size_t kShortestHalvedRun = 256;

// x = s / 2^(bits-1) is exact, so x*x is s*s rounded to a double and scaled,
// and |x| is |s| scaled: both sums are formed on integers. pass(squareStep,
// magnitudeStep, totals) runs over the run once, unless the magnitudes round
// at a step above maxMagnitudeStep: that run takes the scalar pass. A sum
// whose step did not hold for the whole run (a binade crossed, terms too
// large) is taken again in two halves, each from the sum the one before left,
// down to short runs, which the plain loop sums from decoded samples.
template <class Pass>
RunExtremes DriveRun(RunningSums& sums, RunScratch& scratch, const unsigned char* bytes, size_t n, size_t stride,
                     unsigned bits, unsigned maxMagnitudeStep, SumPart part, Pass pass) {
    const bool squaresWanted = part != SumPart::Magnitudes, magnitudesWanted = part != SumPart::Squares;
    const int scaleExp = -(static_cast<int>(bits) - 1), squareExp = 2 * scaleExp;
    // Squares of up to 16 bits fit 2^30, so at steps of 32 bits they stand still.
    // A sum of the other part is not read: another thread may be adding to it.
    const SumStep squareStep =
        squaresWanted ? StepFor(sums.squares, squareExp, bits <= 16 ? 32 : 64) : SumStep{SumStep::Still};
    const SumStep magnitudeStep = magnitudesWanted ? StepFor(sums.magnitudes, scaleExp, 64) : SumStep{SumStep::Still};
    RunTotals r;
    if (magnitudeStep.kind == SumStep::Rounded && magnitudeStep.k > maxMagnitudeStep) {
        const int32_t* s = scratch.samples;
        DecodeSampleRun(bytes, n, stride, bits, scratch.samples);
        ScalarForms([s](size_t i) { return s[i]; }, n, bits, squareStep, magnitudeStep, r, scratch);
    } else {
        pass(squareStep, magnitudeStep, r);
    }
    const RunExtremes extremes{r.lo, r.hi, LargestMagnitude(r.lo, r.hi)};
    const uint64_t maxMagnitude = extremes.maxMagnitude, maxSquare = SquareTerm(static_cast<int32_t>(-maxMagnitude));
    const bool magnitudesDone =
        !magnitudesWanted ||
        FinishStep(sums.magnitudes, magnitudeStep, r.magnitudeTotal, maxMagnitude, n,
                   r.magnitudeTies ? TieCorrection(scratch.otherParityBits, scratch.otherTieBits, n, magnitudeStep.start)
                                   : 0);
    const bool squaresDone =
        !squaresWanted ||
        FinishStep(sums.squares, squareStep, r.squareTotal, maxSquare, n,
                   r.squareTies ? TieCorrection(scratch.parityBits, scratch.tieBits, n, squareStep.start) : 0);
    if (magnitudesDone && squaresDone) return extremes;
    const bool wholeUnits = (magnitudesDone || magnitudeStep.kind != SumStep::Plain) &&
                            (squaresDone || squareStep.kind != SumStep::Plain);
    if (wholeUnits && n >= 2 * kShortestHalvedRun) {
        // A small recording's squares cross several binades within its one
        // run; halving keeps all but the stretch around each crossing in a pass.
        const SumPart again = magnitudesDone ? SumPart::Squares : squaresDone ? SumPart::Magnitudes : SumPart::Both;
        const size_t half = n / 2;
        AddChannelRun(sums, scratch, bytes, half, stride, bits, again);
        AddChannelRun(sums, scratch, bytes + half * stride, n - half, stride, bits, again);
        return extremes;
    }
    int32_t* s = scratch.samples;
    DecodeSampleRun(bytes, n, stride, bits, s);
    if (!magnitudesDone) {
        const double unit = Pow2(scaleExp);
        double d = sums.magnitudes;
        for (size_t i = 0; i < n; ++i) d += static_cast<double>(Magnitude(s[i])) * unit;
        sums.magnitudes = d;
    }
    if (!squaresDone) {
        const double unit = Pow2(squareExp);
        double d = sums.squares;
        for (size_t i = 0; i < n; ++i) d += static_cast<double>(SquareTerm(s[i])) * unit;
        sums.squares = d;
    }
    return extremes;
}

// The scalar pass over a run, for every width.
inline RunExtremes ScalarRun(RunningSums& sums, RunScratch& scratch, const unsigned char* bytes, size_t n,
                             size_t stride, unsigned bits, SumPart part) {
    auto run = [&](auto at) {
        return DriveRun(sums, scratch, bytes, n, stride, bits, kAnyMagnitudeStep, part,
                        [&](const SumStep& squareStep, const SumStep& magnitudeStep, RunTotals& r) {
                            ScalarForms(at, n, bits, squareStep, magnitudeStep, r, scratch);
                        });
    };
    switch (bits) {
        // Decoders as lambdas, not function pointers, so they inline into the pass.
        case 8: return WithStride([](const unsigned char* b) { return Decode8(b); }, 1, bytes, stride, run);
        case 16: return WithStride([](const unsigned char* b) { return Decode16(b); }, 2, bytes, stride, run);
        default: break;
    }
    // Other widths decode first: their byte assembly would keep the pass from vectorising.
    int32_t* s = scratch.samples;
    DecodeSampleRun(bytes, n, stride, bits, s);
    return run([s](size_t i) { return s[i]; });
}

// ---- Vector passes ("Width and build to pass"), written once over the layer S

// Calls add(vector, g) for each group g of a vector's worth of samples, and
// flush() after every `block` groups. The part group at the end of the run
// (lanes of pad past it, each a zero sample) goes first and is flushed on its
// own: after the loop the sums then have one way out, and the compiler keeps
// them in their registers instead of copying them on every pass. Returns the
// number of groups.
// Always inlined: as a call of its own, the sums would live in memory.
template <class Vector, class Lane, class Loader, class Add, class Flush>
[[gnu::always_inline]] inline size_t ForEachGroup(const Loader& loader, size_t n, size_t block, Add add, Flush flush,
                                                  Lane pad = 0) {
    // A copy of its own: through the reference, the compiler reloads the
    // loader after every store of marks.
    const Loader load = loader;
    constexpr size_t kLanes = sizeof(Vector) / sizeof(Lane);
    const size_t whole = n / kLanes;
    if (n % kLanes != 0) {
        alignas(sizeof(Vector)) Lane rest[kLanes];
        for (size_t i = 0; i < kLanes; ++i) rest[i] = pad;
        for (size_t i = kLanes * whole; i < n; ++i) rest[i - kLanes * whole] = static_cast<Lane>(load.one(i));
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

#if TWR_SIMD_LANES16
// 16-bit samples in 16-bit lanes. Squares fit 32-bit lanes: each 32-bit lane
// takes its even and its odd sample's square apart, and their sum (at most
// 2^31) goes to 64-bit lanes. Rounded, the increments' parities come from the
// increments' low halves put back in sample order, and a square s*s is an
// exact half of 2^k (k odd) when s has exactly (k-1)/2 trailing zero bits.
// kCountOdd (exact form only) also counts the odd samples.
template <bool kRound, bool kTies, bool kCountOdd, class Loader>
void Lanes16Pass(const Loader& load, size_t n, unsigned k, RunTotals& out, RunScratch& scratch,
                 uint64_t* odd = nullptr) {
    static_assert(!kCountOdd || !kRound, "odd samples are counted in the exact form");
    using V = S::V;
    constexpr unsigned kLanes = S::kBytes / 2;
    const V half = S::Set32(kRound ? uint32_t{1} << (k - 1) : 0);
    const auto shift = S::Shift(k);
    const unsigned zeros = kTies ? (k - 1) / 2 : 0;
    const V lowMask = S::Set16(static_cast<uint16_t>((2u << zeros) - 1));
    const V lowWant = S::Set16(static_cast<uint16_t>(1u << zeros));
    const V one16 = S::Set16(1), low16 = S::Set32(0xFFFF);
    V lo = S::Zero(), hi = lo, magnitudes = lo, squares = lo, odds = lo;
    uint64_t anyTie = 0;
    if constexpr (kTies) {
        ClearMarks(scratch.parityBits, n);
        ClearMarks(scratch.tieBits, n);
    }
    auto add = [&](V v, size_t g) {
        lo = S::Min16(lo, v);
        hi = S::Max16(hi, v);
        V pairs;
        if constexpr (!kRound) {
            magnitudes = S::AddMagnitudePairs16(magnitudes, v);  // 2048 pairs a lane at most
            pairs = S::Madd16(v, v);
            if constexpr (kCountOdd) odds = S::Add16(odds, S::And(v, one16));  // 2048 a lane at most
        } else {
            const V m = S::Abs16(v);  // -32768 gives 0x8000: right, read unsigned
            const V even = S::And(m, low16), oddHalf = S::ShiftRight32By16(m);
            magnitudes = S::Add32(magnitudes, S::Add32(even, oddHalf));
            const V e = S::ShiftRight32(S::Add32(S::Madd16(even, even), half), shift);
            const V o = S::ShiftRight32(S::Add32(S::Madd16(oddHalf, oddHalf), half), shift);
            pairs = S::Add32(e, o);
            if constexpr (kTies) {
                const V increments = S::Or(S::And(e, low16), S::ShiftLeft32By16(o));
                const uint64_t ties = S::Equal16Bits(S::And(m, lowMask), lowWant);
                PutMarks<kLanes>(scratch.parityBits, g, S::NonZero16Bits(S::And(increments, one16)));
                PutMarks<kLanes>(scratch.tieBits, g, ties);
                anyTie |= ties;
            }
        }
        squares = S::AddHalvesTo64(squares, pairs);
    };
    ForEachGroup<V, int16_t>(load, n, n, add, [] {});
    out.lo = S::ReduceMin16(lo);
    out.hi = S::ReduceMax16(hi);
    out.squareTotal = S::ReduceAdd64(squares);
    out.magnitudeTotal = S::ReduceAdd32(magnitudes);
    out.squareTies = anyTie != 0;
    if constexpr (kCountOdd) *odd = S::ReduceAdd32(S::Madd16(odds, one16));
}

// At a step of 2 units the squares need no marks ("Ties at a step of 2
// units"). Every odd square is a tie and every even one a multiple of 4, so a
// sum that has rounded to even stays even: each tie rounds down, except the
// first one when the sum (in last places, start) comes in odd. Rounded half
// up, the increments would total (sum of squares + odd squares) / 2.
template <class Loader>
void HalfStepPass16(const Loader& load, size_t n, uint64_t start, RunTotals& out, RunScratch& scratch) {
    uint64_t odd = 0;
    Lanes16Pass<false, false, true>(load, n, 0, out, scratch, &odd);
    const uint64_t roundedDown = odd == 0 ? 0 : odd - (start & 1);
    out.squareTotal = (out.squareTotal + odd) / 2 - roundedDown;
}

template <class Loader>
RunExtremes Lanes16Run(const Loader& load, RunningSums& sums, RunScratch& scratch, const unsigned char* bytes,
                       size_t n, size_t stride, SumPart part) {
    return DriveRun(sums, scratch, bytes, n, stride, 16, kExactMagnitudes, part,
                    [&](const SumStep& squareStep, const SumStep&, RunTotals& r) {
                        if (squareStep.kind == SumStep::Rounded && squareStep.k == 1)
                            return HalfStepPass16(load, n, squareStep.start, r, scratch);
                        WithForm(FormOf(squareStep, false), [&](auto form) {
                            Lanes16Pass<decltype(form)::kRound, decltype(form)::kTies, false>(load, n, squareStep.k, r, scratch);
                        });
                    });
}
#endif

#if TWR_SIMD_LANES32
// Steps of up to this many bits take the increments from the squares' low 32
// bits: a 32-bit lane then holds 256 of their remainders.
constexpr unsigned kLowStepBits = 24;

// Samples of up to 24 bits in 32-bit lanes; squares (below 2^47) in 64-bit
// lanes, even and odd samples apart. With a step of k <= kLowStepBits bits,
// u = s^2 + half (mod 2^32) carries everything the rounding needs ("Low
// steps"): the remainder r = u mod 2^k (zero exactly at a tie), and the
// increment's parity, bit k of u; the run's increments then total
// (sum of s^2 + n half - sum of r) / 2^k. Larger steps shift each square.
template <bool kRound, bool kTies, bool kLowStep, class Loader>
void Lanes32Pass(const Loader& load, size_t n, unsigned k, RunTotals& out, RunScratch& scratch) {
    using V = S::V;
    constexpr unsigned kLanes = S::kBytes / 4;
    const uint64_t halfStep = kRound ? uint64_t{1} << (k - 1) : 0;
    const V half = S::Set64(halfStep);
    const auto shift = S::Shift(k);
    const V half32 = S::Set32(static_cast<uint32_t>(halfStep));
    const V stepMask = S::Set32(static_cast<uint32_t>(kRound ? (uint64_t{1} << k) - 1 : 0));
    const V stepBit = S::Set32(static_cast<uint32_t>(kRound ? uint64_t{1} << k : 0));
    const unsigned zeros = kTies ? (k - 1) / 2 : 0;
    const V lowMask = S::Set32(static_cast<uint32_t>((uint64_t{2} << zeros) - 1));
    const V lowWant = S::Set32(static_cast<uint32_t>(uint64_t{1} << zeros));
    const V one = S::Set32(1);
    V lo = S::Zero(), hi = lo, magnitudes = lo, squares = lo, remainders = lo;
    uint64_t anyTie = 0;
    if constexpr (kTies) {
        ClearMarks(scratch.parityBits, n);
        ClearMarks(scratch.tieBits, n);
    }
    auto add = [&](V v, size_t g) {
        lo = S::Min32(lo, v);
        hi = S::Max32(hi, v);
        const V m = S::Abs32(v);
        magnitudes = S::Add32(magnitudes, m);
        V even = S::EvenSquares64(m), odd = S::OddSquares64(m);
        if constexpr (kRound && kLowStep) {
            const V u = S::Add32(S::InterleaveLow32(even, odd), half32);  // s^2 + half (mod 2^32)
            const V remainder = S::And(u, stepMask);
            remainders = S::Add32(remainders, remainder);
            if constexpr (kTies) {
                const uint64_t ties = S::Zero32Bits(remainder);
                PutMarks<kLanes>(scratch.parityBits, g, S::NonZero32Bits(S::And(u, stepBit)));
                PutMarks<kLanes>(scratch.tieBits, g, ties);
                anyTie |= ties;
            }
        } else if constexpr (kRound) {
            even = S::ShiftRight64(S::Add64(even, half), shift);
            odd = S::ShiftRight64(S::Add64(odd, half), shift);
            if constexpr (kTies) {
                const uint64_t ties = S::Equal32Bits(S::And(m, lowMask), lowWant);
                PutMarks<kLanes>(scratch.parityBits, g, S::NonZero32Bits(S::And(S::InterleaveLow32(even, odd), one)));
                PutMarks<kLanes>(scratch.tieBits, g, ties);
                anyTie |= ties;
            }
        }
        squares = S::Add64(squares, S::Add64(even, odd));
    };
    // A 32-bit lane holds 256 magnitudes below 2^23, or remainders below
    // 2^24; then they move on.
    uint64_t magnitudeSum = 0, remainderSum = 0;
    auto flush = [&] {
        magnitudeSum += S::ReduceAdd32(magnitudes);
        magnitudes = S::Zero();
        if constexpr (kRound && kLowStep) {
            remainderSum += S::ReduceAdd32(remainders);
            remainders = S::Zero();
        }
    };
    // Zero samples past the run each add half to u and to its remainder,
    // and nothing to the increments.
    const size_t groups = ForEachGroup<V, int32_t>(load, n, 256, add, flush);
    uint64_t squareTotal = S::ReduceAdd64(squares);
    if constexpr (kRound && kLowStep) squareTotal = (squareTotal + kLanes * groups * halfStep - remainderSum) >> k;
    out.lo = S::ReduceMin32(lo);
    out.hi = S::ReduceMax32(hi);
    out.squareTotal = squareTotal;
    out.magnitudeTotal = magnitudeSum;
    out.squareTies = anyTie != 0;
}

// The 32-bit lane pass in the form the squares' step asks for; magnitudes
// are summed as they are.
template <class Loader>
void Lanes32Forms(const Loader& load, size_t n, const SumStep& squareStep, RunTotals& r, RunScratch& scratch) {
    WithForm(FormOf(squareStep, false), [&](auto form) {
        using F = decltype(form);
        if (F::kRound && squareStep.k > kLowStepBits)
            Lanes32Pass<F::kRound, F::kTies, false>(load, n, squareStep.k, r, scratch);
        else
            Lanes32Pass<F::kRound, F::kTies, true>(load, n, squareStep.k, r, scratch);
    });
}

template <class Loader>
RunExtremes Lanes32Run(const Loader& load, RunningSums& sums, RunScratch& scratch, const unsigned char* bytes,
                       size_t n, size_t stride, unsigned bits, SumPart part) {
    return DriveRun(sums, scratch, bytes, n, stride, bits, kExactMagnitudes, part,
                    [&](const SumStep& squareStep, const SumStep&, RunTotals& r) {
                        Lanes32Forms(load, n, squareStep, r, scratch);
                    });
}
#endif

#if TWR_SIMD_EXACT8
// 8-bit mono samples, a byte a lane, as they are stored (s + 128, so that
// unsigned byte extremes are the samples' and the end of a run is padded
// with 128, a zero sample). Squares fit 32-bit lanes as m (m - 1) + m, m =
// |s|. Their sums are exact integers in any file a 32-bit size can describe
// (squares pass 2^53 units only after 2^39 samples), so this pass forms
// totals only; a sum begun elsewhere takes the 32-bit lanes or the scalar pass.
inline void ExactPass8(const unsigned char* bytes, size_t n, RunTotals& out) {
    using V = S::V;
    const V middle = S::Set8(0x80);
    V lo = middle, hi = middle, magnitudes = S::Zero(), squares = S::Zero();
    auto add = [&](V b, size_t) {
        lo = S::MinU8(lo, b);
        hi = S::MaxU8(hi, b);
        const V m = S::OffsetMagnitude8(b);
        magnitudes = S::AddByteSums64(magnitudes, m);
        squares = S::AddSquaresLessMagnitudes8(squares, m);
    };
    ForEachGroup<V, unsigned char>(S::LoadBytes{bytes}, n, n, add, [] {}, 0x80);
    unsigned char los[S::kBytes], his[S::kBytes];
    std::memcpy(los, &lo, sizeof los);
    std::memcpy(his, &hi, sizeof his);
    int32_t least = 0, most = 0;
    for (size_t i = 0; i < S::kBytes; ++i) {
        least = los[i] - 128 < least ? los[i] - 128 : least;
        most = his[i] - 128 > most ? his[i] - 128 : most;
    }
    const uint64_t magnitudeSum = S::ReduceAdd64(magnitudes);
    out.lo = least;
    out.hi = most;
    out.squareTotal = S::ReduceAdd32(squares) + magnitudeSum;
    out.magnitudeTotal = magnitudeSum;
}

inline RunExtremes Exact8Run(RunningSums& sums, RunScratch& scratch, const unsigned char* bytes, size_t n,
                             SumPart part) {
    return DriveRun(sums, scratch, bytes, n, 1, 8, kExactMagnitudes, part,
                    [&](const SumStep& squareStep, const SumStep& magnitudeStep, RunTotals& r) {
                        // Magnitudes never round here, and are not used when Plain.
                        if (squareStep.kind == SumStep::Exact) return ExactPass8(bytes, n, r);
#if TWR_SIMD_LOAD8
                        (void)magnitudeStep;
                        Lanes32Forms(S::Load8Mono{bytes}, n, squareStep, r, scratch);
#else
                        ScalarForms([bytes](size_t i) { return Decode8(bytes + i); }, n, 8, squareStep, magnitudeStep,
                                    r, scratch);
#endif
                    });
}
#endif

#if TWR_SIMD_WIDE32
// 32-bit samples: magnitudes (up to 2^31) rounded, at steps of up to 31
// bits, in 32-bit lanes (the term plus half a step still fits them), and
// squares (the double product, up to 2^62, as the plain loop rounds it) in
// 64-bit lanes, the vector's first half of samples in one vector and its
// second half in another; either sum exact or rounded at its own step, each
// with its own marks. Rounded squares without marks (the Rounded form) still
// tell whether any was a tie.

// From this step on, the squares of 32-bit samples take the pass without
// their marks first. A double square of |s| near 2^29 (2^58) has its lowest
// 6 bits zero, and at a step of k bits it is a tie with a chance of about
// 2^(6-k): from here about one run of kRunLength samples in 64 has one (one
// in 16 at full scale). A long recording's squares pass this step within its
// first million samples.
constexpr unsigned kRareTieStep = 26;

template <class MagnitudeForm, class SquareForm, class Loader>
void Wide32Pass(const Loader& load, size_t n, const SumStep& magnitudeStep, const SumStep& squareStep,
                RunTotals& out, RunScratch& scratch) {
    using V = S::V;
    constexpr bool kRoundM = MagnitudeForm::kRound, kRoundS = SquareForm::kRound;
    constexpr unsigned kLanes = S::kBytes / 4, kHalf = kLanes / 2;
    const V halfM = S::Set32(kRoundM ? uint32_t{1} << (magnitudeStep.k - 1) : 0);
    const V maskM = S::Set32(kRoundM ? static_cast<uint32_t>((uint64_t{1} << magnitudeStep.k) - 1) : 0);
    const auto shiftM = S::Shift(kRoundM ? magnitudeStep.k : 0);
    const V halfS = S::Set64(kRoundS ? uint64_t{1} << (squareStep.k - 1) : 0);
    const V maskS = S::Set64(kRoundS ? (uint64_t{1} << squareStep.k) - 1 : 0);
    const auto shiftS = S::Shift(kRoundS ? squareStep.k : 0);
    const V one32 = S::Set32(1), one64 = S::Set64(1);
    V lo = S::Zero(), hi = lo, magnitudes = lo, squares = lo;
    uint64_t magnitudeTies = 0, squareTies = 0;
    // Rounded without marks (only from kRareTieStep on, see there), squares
    // take their increments in doubles: the double square times 2^-k is
    // exact, and so are its nearest integer (below 2^37) and the lanes'
    // sums of a run's increments (below 2^51). A tie rounds to even there,
    // not up; the run is then taken again with marks, so it does not matter.
    constexpr bool kDeepS = kRoundS && !SquareForm::kTies;
    static_assert(kRunLength <= (size_t{1} << 14), "a run's deep increments stay below 2^51");
    assert(!kDeepS || squareStep.k >= kRareTieStep);
    const S::D scaleS = S::SetD(kDeepS ? Pow2(-static_cast<int>(squareStep.k)) : 1.0);
    S::D deepFirst = S::ZeroD(), deepSecond = deepFirst;
    if constexpr (kRoundM) {
        ClearMarks(scratch.otherParityBits, n);
        ClearMarks(scratch.otherTieBits, n);
    }
    if constexpr (SquareForm::kTies) {
        ClearMarks(scratch.parityBits, n);
        ClearMarks(scratch.tieBits, n);
    }
    auto add = [&](V v, size_t g) {
        lo = S::Min32(lo, v);
        hi = S::Max32(hi, v);
        const V m = S::Abs32(v);  // -2^31 gives 0x80000000: right, read unsigned
        if constexpr (MagnitudeForm::kSkip) {
            // Another thread adds them.
        } else if constexpr (kRoundM) {
            // A term is a tie when term + half has no bits below the step.
            const V up = S::Add32(m, halfM), terms = S::ShiftRight32(up, shiftM);
            const uint64_t ties = S::Zero32Bits(S::And(up, maskM));
            PutMarks<kLanes>(scratch.otherParityBits, g, S::NonZero32Bits(S::And(terms, one32)));
            PutMarks<kLanes>(scratch.otherTieBits, g, ties);
            magnitudeTies |= ties;
            magnitudes = S::AddHalvesTo64(magnitudes, terms);
        } else {
            magnitudes = S::AddHalvesTo64(magnitudes, m);
        }
        if constexpr (SquareForm::kSkip) return;
        if constexpr (kDeepS) {
            const S::D a = S::MulD(S::DoubleSquaresOfFirstHalf(v), scaleS);
            const S::D b = S::MulD(S::DoubleSquaresOfSecondHalf(v), scaleS);
            const S::D ra = S::NearestD(a), rb = S::NearestD(b);
            squareTies |= S::HalfwayBits(a, ra) | S::HalfwayBits(b, rb);
            deepFirst = S::AddD(deepFirst, ra);
            deepSecond = S::AddD(deepSecond, rb);
            return;
        }
        const V first = S::SquaresOfFirstHalf(v), second = S::SquaresOfSecondHalf(v);
        if constexpr (kRoundS) {
            const V firstUp = S::Add64(first, halfS), secondUp = S::Add64(second, halfS);
            const V a = S::ShiftRight64(firstUp, shiftS), b = S::ShiftRight64(secondUp, shiftS);
            squares = S::Add64(squares, S::Add64(a, b));
            const uint64_t ties =
                S::Zero64Bits(S::And(firstUp, maskS)) | (S::Zero64Bits(S::And(secondUp, maskS)) << kHalf);
            if constexpr (SquareForm::kTies) {
                const uint64_t parity =
                    S::NonZero64Bits(S::And(a, one64)) | (S::NonZero64Bits(S::And(b, one64)) << kHalf);
                PutMarks<kLanes>(scratch.parityBits, g, parity);
                PutMarks<kLanes>(scratch.tieBits, g, ties);
            }
            squareTies |= ties;
        } else {
            squares = S::Add64(squares, S::Add64(first, second));  // may wrap; FinishStep then refuses
        }
    };
    ForEachGroup<V, int32_t>(load, n, n, add, [] {});
    out.lo = S::ReduceMin32(lo);
    out.hi = S::ReduceMax32(hi);
    out.squareTotal = kDeepS ? static_cast<uint64_t>(S::ReduceAddD(S::AddD(deepFirst, deepSecond)))
                             : S::ReduceAdd64(squares);
    out.squareTies = squareTies != 0;
    out.magnitudeTotal = S::ReduceAdd64(magnitudes);
    out.magnitudeTies = magnitudeTies != 0;
}

template <class Loader>
RunExtremes Wide32LoadRun(const Loader& load, RunningSums& sums, RunScratch& scratch, const unsigned char* bytes,
                          size_t n, size_t stride, SumPart part) {
    // Steps of 32 bits and more (sums past 2^85 units) do not fit the
    // magnitudes' lanes.
    return DriveRun(sums, scratch, bytes, n, stride, 32, 31, part,
                    [&](const SumStep& squareStep, const SumStep& magnitudeStep, RunTotals& r) {
                        auto withSquares = [&](auto magnitudeForm) {
                            using M = decltype(magnitudeForm);
                            // At large steps the squares are seldom ties ("Ties of
                            // rounded squares"): the pass first runs without their marks,
                            // only telling whether there was one, and again with them if so.
                            if (squareStep.kind == SumStep::Rounded && squareStep.k >= kRareTieStep) {
                                Wide32Pass<M, FormTag<true, false>>(load, n, magnitudeStep, squareStep, r, scratch);
                                if (!r.squareTies) return;
                            }
                            WithForm(FormOf(squareStep, true), [&](auto squareForm) {
                                Wide32Pass<M, decltype(squareForm)>(load, n, magnitudeStep, squareStep, r, scratch);
                            });
                        };
                        if (part == SumPart::Squares) return withSquares(SkipForm{});
                        if (part == SumPart::Magnitudes) {
                            return WithForm(FormOf(magnitudeStep, true), [&](auto magnitudeForm) {
                                Wide32Pass<decltype(magnitudeForm), SkipForm>(load, n, magnitudeStep, squareStep, r,
                                                                              scratch);
                            });
                        }
                        WithForm(FormOf(magnitudeStep, true), withSquares);
                    });
}

inline RunExtremes Wide32Run(RunningSums& sums, RunScratch& scratch, const unsigned char* bytes, size_t n,
                             size_t stride, SumPart part) {
    if (stride == 4) return Wide32LoadRun(S::Load32<4>{bytes}, sums, scratch, bytes, n, stride, part);
    if (stride == 8) return Wide32LoadRun(S::Load32<8>{bytes}, sums, scratch, bytes, n, stride, part);
    DecodeSampleRun(bytes, n, stride, 32, scratch.samples);
    return Wide32LoadRun(S::LoadDecoded{scratch.samples}, sums, scratch, bytes, n, stride, part);
}
#endif

RunExtremes AddChannelRun(RunningSums& sums, RunScratch& scratch, const unsigned char* bytes, size_t n,
                          size_t stride, unsigned bits, SumPart part) {
    if (n == 0) return {};
#if TWR_SIMD_LANES16
    if (bits == 16 && stride == 2) return Lanes16Run(S::Load16Mono{bytes}, sums, scratch, bytes, n, stride, part);
    if (bits == 16 && stride == 4) return Lanes16Run(S::Load16Stereo{bytes}, sums, scratch, bytes, n, stride, part);
#endif
#if TWR_SIMD_WIDE32
    if (bits == 32) return Wide32Run(sums, scratch, bytes, n, stride, part);
#endif
#if TWR_SIMD_EXACT8
    if (bits == 8 && stride == 1) return Exact8Run(sums, scratch, bytes, n, part);
#endif
#if TWR_SIMD_LANES32
#if TWR_SIMD_LOAD24
    if (bits == 24 && stride == 3) return Lanes32Run(S::Load24<3>{bytes}, sums, scratch, bytes, n, stride, bits, part);
    if (bits == 24 && stride == 6) return Lanes32Run(S::Load24<6>{bytes}, sums, scratch, bytes, n, stride, bits, part);
#endif
#if TWR_SIMD_LOAD8
    constexpr unsigned kFewestBytes = 1;
#else
    constexpr unsigned kFewestBytes = 2;  // one-byte samples: the compiled scalar pass is faster here
#endif
    if (bits <= 24 && SampleByteCount(bits) >= kFewestBytes) {
        DecodeSampleRun(bytes, n, stride, bits, scratch.samples);
        return Lanes32Run(S::LoadDecoded{scratch.samples}, sums, scratch, bytes, n, stride, bits, part);
    }
#endif
    return ScalarRun(sums, scratch, bytes, n, stride, bits, part);
}
