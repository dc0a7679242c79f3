// The correctly rounded log10 against values computed to 60 digits, against
// its own slow path, and as the decibel figures use it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "exact_log.h"

namespace {

// {x, log10(x) rounded to nearest}, from Python's decimal module:
//   from decimal import Decimal, getcontext; getcontext().prec = 60
//   print(x.hex(), float(Decimal(x).log10()).hex())
// (Decimal(x) is x exactly, log10 is correctly rounded at 60 digits, and
// float() of a Decimal rounds to nearest). The last eight are values where
// glibc's log10 is a unit in the last place off.
struct Known {
    double x, log10;
};
constexpr Known kKnown[] = {
        {0x1.0000000000000p+0, 0x0.0p+0},  // 1.0
        {0x1.4000000000000p+3, 0x1.0000000000000p+0},  // 10.0
        {0x1.0f0cf064dd592p+73, 0x1.6000000000000p+4},  // 1e+22
        {0x1.999999999999ap-4, -0x1.0000000000000p+0},  // 0.1
        {0x1.0624dd2f1a9fcp-10, -0x1.8000000000000p+1},  // 0.001
        {0x1.0000000000000p+1, 0x1.34413509f79ffp-2},  // 2.0
        {0x1.0000000000000p-1, -0x1.34413509f79ffp-2},  // 0.5
        {0x1.8000000000000p+1, 0x1.e8927964fd5fdp-2},  // 3.0
        {0x1.fffc000000000p-1, -0x1.bcb96e0c709bbp-17},  // 0.999969482421875
        {0x1.0000000000000p-15, -0x1.20fd21b95825fp+2},  // 3.0517578125e-05
        {0x1.0000000000000p-15, -0x1.20fd21b95825fp+2},  // 3.0517578125e-05
        {0x1.0000000000000p-31, -0x1.2a9f2b61a7e2fp+3},  // 4.656612873077393e-10
        {0x1.0000000000000p-23, -0x1.bb1dbc3e53f5ep+2},  // 1.1920928955078125e-07
        {0x1.0000000000001p+0, 0x1.bcb7b1526e50dp-54},  // 1.0000000000000002
        {0x1.fffffffffffffp-1, -0x1.bcb7b1526e50fp-55},  // 0.9999999999999999
        {0x1.0000000400000p+0, 0x1.bcb7b14ef4e18p-32},  // 1.0000000009313226
        {0x1.fffffff800000p-1, -0x1.bcb7b155e7c04p-32},  // 0.9999999990686774
        {0x1.6a09e667f3bcdp+0, 0x1.34413509f7a00p-3},  // 1.4142135623730951
        {0x1.6a09e667f3bcdp-1, -0x1.34413509f79fep-3},  // 0.7071067811865476
        {0x1.6a09e667f3bcdp-1, -0x1.34413509f79fep-3},  // 0.7071067811865476
        {0x0.0000000000001p-1022, -0x1.434e6420f4374p+8},  // 5e-324
        {0x1.0000000000000p-1022, -0x1.33a7146f72a42p+8},  // 2.2250738585072014e-308
        {0x1.fffffffffffffp+1023, 0x1.34413509f79ffp+8},  // 1.7976931348623157e+308
        {0x1.0c6f7a0b5ed8dp-20, -0x1.8000000000000p+2},  // 1e-06
        {0x1.6a0902de00d1bp-1, -0x1.3443640baac37p-3},  // 0.7071
        {0x1.0137987dd704cp-2, -0x1.3333333333333p-1},  // 0.251188643150958
        {0x1.0624dee6e89d6p-10, -0x1.7fffffa2bc68dp+1},  // 0.0010000001
        {0x1.fff2e48e8a71ep-1, -0x1.6c54b17ee96f3p-15},  // 0.9999
        {0x1.00068db8bac71p+0, 0x1.6c4b5defc34d7p-15},  // 1.0001
        {0x1.e240c9fbe76c9p+16, 0x1.45db61a282512p+2},  // 123456.789
        {0x1.ad7f29abcaf48p-22, -0x1.9977d95ec10c0p+2},  // 4e-07
        {0x1.43d136248490fp-2, -0x1.0000000000000p-1},  // 0.31622776601683794
        {0x1.0000000000000p+1023, 0x1.33f424bcb5220p+8},  // 8.98846567431158e+307
        {0x1.09456549be1bdp-15, -0x1.2000000000000p+2},  // 3.1622776601683795e-05
        {0x1.4c07d3deb6629p-1, -0x1.813650f7ef1bfp-3},  // 0.6484972199788831
        {0x1.6719e891bdf27p-1, -0x1.3b8030e13a024p-3},  // 0.7013695409686748
        {0x1.ea0210924d6d9p-1, -0x1.3863ac3098763p-6},  // 0.9570470026580679
        {0x1.923bcb12ee52cp-3, -0x1.69e8755731172p-1},  // 0.19640310908816028
        {0x1.0bc09c8241580p-4, -0x1.2f43b04307237p+0},  // 0.0653692353844999
        {0x1.a60511e288366p-1, -0x1.57ce7598ff385p-4},  // 0.8242574299839418
        {0x1.550f6ca05f71cp-2, -0x1.e8ed980ccfe76p-2},  // 0.3330666516193206
        {0x1.7d4fcc6ac57cap-2, -0x1.b750f822379afp-2},  // 0.3723747196357833
        {0x1.a13617d9c9243p-1, -0x1.6c30fa7416981p-4},  // 0.8148658231116958
        {0x1.7778383f725d4p-3, -0x1.7937f9024786cp-1},  // 0.18333476966499396
        {0x1.321d92cc70fcap-3, -0x1.a6a0acc284f4bp-1},  // 0.14947046934514524, where glibc's log10 gives -0x1.a6a0acc284f4cp-1
        {0x1.5d3f253d16016p+6, 0x1.f0ea1cc9dfe15p+0},  // 87.31166549155054, where glibc's log10 gives 0x1.f0ea1cc9dfe14p+0
        {0x1.8b5c839def756p+4, 0x1.649368675cf39p+0},  // 24.710086457190606, where glibc's log10 gives 0x1.649368675cf3ap+0
        {0x1.43cfa6b676b70p+0, 0x1.a201160c0c4a5p-4},  // 1.2648872561901179, where glibc's log10 gives 0x1.a201160c0c4a6p-4
        {0x1.94eb83d8231e2p+2, 0x1.9a3579a5fcb3dp-1},  // 6.326874695846046, where glibc's log10 gives 0x1.9a3579a5fcb3ep-1
        {0x1.74b36e98252e9p-1, -0x1.1a704d6447e83p-3},  // 0.7279314575885937, where glibc's log10 gives -0x1.1a704d6447e84p-3
        {0x1.0bdd07819ff67p+2, 0x1.3e53d6f756047p-1},  // 4.1853655591838566, where glibc's log10 gives 0x1.3e53d6f756046p-1
        {0x1.4dbbd7fd20bb2p-7, -0x1.fdf6f9921e161p+0},  // 0.010184746230384654, where glibc's log10 gives -0x1.fdf6f9921e160p+0
};

TEST(CorrectLog10, EqualsTheValuesOfSixtyDigits) {
    for (const Known& k : kKnown) {
        EXPECT_EQ(twr::CorrectLog10(k.x), k.log10) << std::hexfloat << k.x;
        EXPECT_EQ(twr::CorrectLog10BySlowPath(k.x), k.log10) << std::hexfloat << k.x;
    }
}

TEST(CorrectLog10, PowersOfTenAreWholeAndTheEdgesAreIeee) {
    double p = 1;
    for (int k = 0; k <= 22; ++k, p *= 10) EXPECT_EQ(twr::CorrectLog10(p), k) << k;
    EXPECT_EQ(twr::CorrectLog10(0.0), -HUGE_VAL);
    EXPECT_EQ(twr::CorrectLog10(-0.0), -HUGE_VAL);
    EXPECT_EQ(twr::CorrectLog10(HUGE_VAL), HUGE_VAL);
    EXPECT_TRUE(std::isnan(twr::CorrectLog10(-1.0)));
    EXPECT_TRUE(std::isnan(twr::CorrectLog10(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::signbit(twr::CorrectLog10(1.0)) == false && twr::CorrectLog10(1.0) == 0.0);
}

// The fast path's answer is the slow path's, over doubles of every
// exponent and, more densely, near 1 (where the logarithm is smallest);
// and never more than a unit in the last place from the C library's.
TEST(CorrectLog10, TheFastPathAgreesWithTheSlowOne) {
    std::mt19937_64 rng(27);
    int checked = 0;
    for (int i = 0; i < 6000; ++i) {
        uint64_t bits = rng() & 0x7FFFFFFFFFFFFFFFull;
        if (i % 3 == 0) bits = 0x3FF0000000000000ull + (rng() >> 40) - (uint64_t{1} << 23);
        double x;
        std::memcpy(&x, &bits, sizeof x);
        if (!std::isfinite(x) || x == 0) continue;
        const double fast = twr::CorrectLog10(x);
        ASSERT_EQ(fast, twr::CorrectLog10BySlowPath(x)) << std::hexfloat << x;
        const double theirs = std::log10(x);
        EXPECT_TRUE(fast == theirs || std::nextafter(fast, theirs) == theirs) << std::hexfloat << x;
        ++checked;
    }
    EXPECT_GT(checked, 5900);
}

}  // namespace
