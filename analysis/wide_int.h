// Signed 128-bit integers for exact sums of squares and products, where no
// compiler type of that width exists on every target (32-bit ARM and x86).
#pragma once

#include <cstdint>

namespace twr {

// Two's complement: the value is high * 2^64 + low, high taken as signed.
struct Wide {
    uint64_t low = 0;
    uint64_t high = 0;
};

inline bool operator==(const Wide& a, const Wide& b) { return a.low == b.low && a.high == b.high; }

inline bool IsNegative(const Wide& a) { return (a.high >> 63) != 0; }

inline Wide WideOf(int64_t v) { return {static_cast<uint64_t>(v), v < 0 ? ~uint64_t{0} : 0}; }

inline Wide operator+(const Wide& a, const Wide& b) {
    const uint64_t low = a.low + b.low;
    return {low, a.high + b.high + (low < a.low ? 1u : 0u)};
}

inline Wide operator-(const Wide& a) {
    const uint64_t low = ~a.low + 1;
    return {low, ~a.high + (low == 0 ? 1u : 0u)};
}

inline Wide operator-(const Wide& a, const Wide& b) { return a + (-b); }

// v * 2^shift, for shift below 64.
inline Wide Shifted(int64_t v, unsigned shift) {
    if (shift == 0) return WideOf(v);
    return {static_cast<uint64_t>(v) << shift, static_cast<uint64_t>(v >> (64 - shift))};
}

// The whole product of two unsigned 64-bit values.
inline Wide ProductOf(uint64_t a, uint64_t b) {
    const uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32, bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    const uint64_t ll = aLow * bLow, lh = aLow * bHigh, hl = aHigh * bLow, hh = aHigh * bHigh;
    const uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    return {(middle << 32) | (ll & 0xFFFFFFFFu), hh + (lh >> 32) + (hl >> 32) + (middle >> 32)};
}

inline Wide ProductOf(int64_t a, int64_t b) {
    const uint64_t ma = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    const uint64_t mb = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
    const Wide p = ProductOf(ma, mb);
    return (a < 0) != (b < 0) ? -p : p;
}

// a * n, where the product fits 128 signed bits.
inline Wide ProductOf(const Wide& a, uint64_t n) {
    const bool negative = IsNegative(a);
    const Wide m = negative ? -a : a;
    Wide p = ProductOf(m.low, n);
    p.high += m.high * n;
    return negative ? -p : p;
}

// The nearest double, or one unit from it (two roundings); the same on every target.
inline double ToDouble(const Wide& a) {
    if (IsNegative(a)) return -ToDouble(-a);
    return static_cast<double>(a.high) * 18446744073709551616.0 + static_cast<double>(a.low);
}

}  // namespace twr
