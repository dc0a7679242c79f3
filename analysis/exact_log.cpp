#include "exact_log.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

// Built without contraction (-ffp-contract=off, as the whole library is):
// the double-double steps below rely on each product and sum being rounded
// on its own.

namespace twr {

namespace {

// ---- The fast path: double-double arithmetic, about 100 bits ----

struct DD {
    double hi, lo;
};

DD TwoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

DD QuickTwoSum(double a, double b) {  // |a| >= |b|, or a == 0
    const double s = a + b;
    return {s, b - (s - a)};
}

// Veltkamp's split and Dekker's product: exact, with no fused multiply-add.
void Split(double a, double& hi, double& lo) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}

DD TwoProduct(double a, double b) {
    const double p = a * b;
    double ah, al, bh, bl;
    Split(a, ah, al);
    Split(b, bh, bl);
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

DD Add(DD a, DD b) {
    DD s = TwoSum(a.hi, b.hi);
    const DD t = TwoSum(a.lo, b.lo);
    s.lo += t.hi;
    s = QuickTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return QuickTwoSum(s.hi, s.lo);
}

DD Mul(DD a, DD b) {
    DD p = TwoProduct(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return QuickTwoSum(p.hi, p.lo);
}

DD Negated(DD a) { return {-a.hi, -a.lo}; }

DD Div(DD a, DD b) {
    const double q1 = a.hi / b.hi;
    DD r = Add(a, Negated(Mul(b, {q1, 0.0})));
    const double q2 = r.hi / b.hi;
    r = Add(r, Negated(Mul(b, {q2, 0.0})));
    const double q3 = r.hi / b.hi;
    return Add(QuickTwoSum(q1, q2), {q3, 0.0});
}

// log10(2) and log10(e), each the sum of two doubles (from Python's decimal
// module at 80 digits: h = float(v); l = float(v - Decimal(h))).
constexpr DD kLog10Of2 = {0x1.34413509f79ffp-2, -0x1.9dc1da994fd21p-59};
constexpr DD kLog10OfE = {0x1.bcb7b1526e50ep-2, 0x1.95355baaafad3p-57};

// atanh(s) = s (1 + s^2/3 + s^4/5 + ...); with |s| < 0.172, 24 terms reach
// well below 2^-110 of the sum.
constexpr int kTerms = 24;

const std::array<DD, kTerms>& OddReciprocals() {
    static const std::array<DD, kTerms> table = [] {
        std::array<DD, kTerms> t{};
        for (int k = 0; k < kTerms; ++k) t[k] = Div({1.0, 0.0}, {2.0 * k + 1.0, 0.0});
        return t;
    }();
    return table;
}

// x = m 2^e with m in [0.707, 1.415]: the reduction, exact, shared by both paths.
void Reduce(double x, double& m, int& e) {
    m = std::frexp(x, &e) * 2.0;  // [1, 2), subnormals included
    --e;
    if (m > 1.4142135623730951) {
        m *= 0.5;
        ++e;
    }
}

DD FastLog10(double m, int e) {
    // ln m = 2 atanh(s), s = (m - 1) / (m + 1); m - 1 is exact.
    const DD s = Div({m - 1.0, 0.0}, TwoSum(m, 1.0));
    const DD s2 = Mul(s, s);
    const auto& c = OddReciprocals();
    DD p = c[kTerms - 1];
    for (int k = kTerms - 2; k >= 0; --k) p = Add(Mul(p, s2), c[k]);
    const DD lnM = Mul({2.0 * s.hi, 2.0 * s.lo}, p);
    return Add(Mul({static_cast<double>(e), 0.0}, kLog10Of2), Mul(lnM, kLog10OfE));
}

// ---- The slow path: fixed point of 352 fraction bits, two's complement ----

constexpr int kLimbs = 12;  // 384 bits: 31 integer bits, a sign, 352 fraction bits
constexpr int kFractionBits = 352;

struct Fixed {
    std::array<uint32_t, kLimbs> limb{};  // least significant first
};

bool IsNegative(const Fixed& a) { return (a.limb[kLimbs - 1] >> 31) != 0; }

bool IsZero(const Fixed& a) {
    for (uint32_t l : a.limb)
        if (l) return false;
    return true;
}

Fixed Sum(const Fixed& a, const Fixed& b) {
    Fixed r;
    uint64_t carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const uint64_t t = uint64_t{a.limb[i]} + b.limb[i] + carry;
        r.limb[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    return r;
}

Fixed Negation(const Fixed& a) {
    Fixed r;
    for (int i = 0; i < kLimbs; ++i) r.limb[i] = ~a.limb[i];
    Fixed one;
    one.limb[0] = 1;
    return Sum(r, one);
}

Fixed Difference(const Fixed& a, const Fixed& b) { return Sum(a, Negation(b)); }

Fixed Magnitude(const Fixed& a) { return IsNegative(a) ? Negation(a) : a; }

// a b, truncated toward zero in magnitude.
Fixed Product(const Fixed& a, const Fixed& b) {
    const Fixed ma = Magnitude(a), mb = Magnitude(b);
    std::array<uint64_t, 2 * kLimbs + 1> wide{};
    for (int i = 0; i < kLimbs; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < kLimbs; ++j) {
            const uint64_t t = uint64_t{ma.limb[i]} * mb.limb[j] + (wide[i + j] & 0xFFFFFFFFu) + carry;
            wide[i + j] = t & 0xFFFFFFFFu;
            carry = t >> 32;
        }
        wide[i + kLimbs] += carry;
    }
    Fixed r;
    for (int i = 0; i < kLimbs; ++i) r.limb[i] = static_cast<uint32_t>(wide[i + kFractionBits / 32]);
    return IsNegative(a) != IsNegative(b) ? Negation(r) : r;
}

// a / d for a small d > 0, truncated toward zero in magnitude.
Fixed Quotient(const Fixed& a, uint32_t d) {
    Fixed m = Magnitude(a);
    uint64_t rest = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
        const uint64_t t = (rest << 32) | m.limb[i];
        m.limb[i] = static_cast<uint32_t>(t / d);
        rest = t % d;
    }
    return IsNegative(a) ? Negation(m) : m;
}

// a k for a small k, of either sign.
Fixed Multiple(const Fixed& a, int64_t k) {
    const Fixed m = Magnitude(a);
    const uint64_t n = static_cast<uint64_t>(k < 0 ? -k : k);
    Fixed r;
    uint64_t carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const uint64_t t = m.limb[i] * n + carry;
        r.limb[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    return IsNegative(a) != (k < 0) ? Negation(r) : r;
}

// num / den for 0 <= num < den < 2^62, to every fraction bit.
Fixed Ratio(uint64_t num, uint64_t den) {
    Fixed r;
    uint64_t rest = num;
    for (int bit = kFractionBits - 1; bit >= 0; --bit) {
        rest <<= 1;
        if (rest >= den) {
            rest -= den;
            r.limb[bit / 32] |= uint32_t{1} << (bit % 32);
        }
    }
    return r;
}

// A double of magnitude below 2^30 whose lowest bit is at or above 2^-352, exactly.
Fixed FromDouble(double v) {
    int exponent;
    const double fraction = std::frexp(std::fabs(v), &exponent);
    const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    const int shift = exponent - 53 + kFractionBits;
    Fixed r;
    for (int b = 0; b < 53; ++b) {
        const int at = shift + b;
        if (((mantissa >> b) & 1) && at >= 0 && at < 32 * kLimbs) r.limb[at / 32] |= uint32_t{1} << (at % 32);
    }
    return v < 0 ? Negation(r) : r;
}

// atanh(s) for 0 <= s < 1/2.
Fixed Atanh(const Fixed& s) {
    const Fixed s2 = Product(s, s);
    Fixed sum = s, power = s;
    for (uint32_t k = 1;; ++k) {
        power = Product(power, s2);
        if (IsZero(power)) break;
        sum = Sum(sum, Quotient(power, 2 * k + 1));
    }
    return sum;
}

const Fixed& Ln2() {
    static const Fixed ln2 = Multiple(Atanh(Ratio(1, 3)), 2);  // ln 2 = 2 atanh(1/3)
    return ln2;
}

const Fixed& Ln10() {
    // 10 = 2^3 x 5/4, and ln(5/4) = 2 atanh(1/9).
    static const Fixed ln10 = Sum(Multiple(Ln2(), 3), Multiple(Atanh(Ratio(1, 9)), 2));
    return ln10;
}

// Whether log10(m 2^e) lies above low + half: whether ln(m 2^e) is above
// (low + half) ln 10. The two never meet, log10 of a double being rational
// only at powers of 10, whose logarithms are whole.
bool AboveMidpoint(double m, int e, double low, double half) {
    const auto mi = static_cast<uint64_t>(std::ldexp(m, 53));  // m 2^53, whole
    constexpr uint64_t kOne = uint64_t{1} << 53;
    const Fixed s = Ratio(mi >= kOne ? mi - kOne : kOne - mi, mi + kOne);
    Fixed lnM = Multiple(Atanh(s), 2);
    if (mi < kOne) lnM = Negation(lnM);
    const Fixed lnX = Sum(Multiple(Ln2(), e), lnM);
    const Fixed bound = Product(Sum(FromDouble(low), FromDouble(half)), Ln10());
    const Fixed gap = Difference(lnX, bound);
    return !IsNegative(gap) && !IsZero(gap);
}

// Of the two adjacent doubles low < high, the one nearer log10(m 2^e).
double Nearer(double m, int e, double low, double high) {
    return AboveMidpoint(m, e, low, (high - low) * 0.5) ? high : low;
}

bool Special(double x, double& result) {
    if (std::isnan(x) || x < 0) {
        result = std::numeric_limits<double>::quiet_NaN();
    } else if (x == 0) {
        result = -std::numeric_limits<double>::infinity();
    } else if (std::isinf(x)) {
        result = x;
    } else if (x == 1) {  // the one result whose neighbours' midpoints are not in the fixed point
        result = 0;
    } else {
        return false;
    }
    return true;
}

// Both entry points start alike: the special inputs answered outright, the
// rest reduced to m 2^e. True when x was special and result holds it.
bool SpecialOrReduce(double x, double& result, double& m, int& e) {
    if (Special(x, result)) return true;
    Reduce(x, m, e);
    return false;
}

}  // namespace

double CorrectLog10(double x) {
    double special, m;
    int e;
    if (SpecialOrReduce(x, special, m, e)) return special;
    const DD r = FastLog10(m, e);
    // The error stays below 2^-104 of the result (the most seen against 80
    // digits over random inputs) and is allowed 2^-93: where that whole
    // interval rounds to one double, it is the answer (rounding is monotonic).
    const double error = std::ldexp(std::fabs(r.hi), -93);
    const double low = r.hi + (r.lo - error), high = r.hi + (r.lo + error);
    if (low == high) return low;
    return Nearer(m, e, low, high);
}

double CorrectLog10BySlowPath(double x) {
    double special, m;
    int e;
    if (SpecialOrReduce(x, special, m, e)) return special;
    // The fast estimate is within a unit in the last place; its neighbours decide.
    const double estimate = FastLog10(m, e).hi;
    const double below = std::nextafter(estimate, -HUGE_VAL), above = std::nextafter(estimate, HUGE_VAL);
    if (AboveMidpoint(m, e, estimate, (above - estimate) * 0.5)) return above;
    if (!AboveMidpoint(m, e, below, (estimate - below) * 0.5)) return below;
    return estimate;
}

}  // namespace twr
