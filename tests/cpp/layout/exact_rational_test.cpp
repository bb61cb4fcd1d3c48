/*
 * Tests the exact rational helpers. make_rational normalises sign and common factors or rejects a
 * zero denominator. scale_to_range multiplies an int64 by a rational, rounds halves away from zero
 * and checks the result against an inclusive range. rational_to_double converts with a single
 * rounding. Each failure leaves the output untouched and puts "<context> at byte 0: <reason>" in
 * the handler.
 */
#include "layout/exact_rational.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using ostra::ErrorHandler;
using namespace ostra::layout;

// Builds a normalised rational, recording a test failure if make_rational rejects the parts.
ExactRational rational(BigInt n, BigInt d) {
    ExactRational value;
    ErrorHandler error;
    EXPECT_TRUE(make_rational(n, d, value, error, "test"));
    return value;
}

constexpr int64_t int64_min = std::numeric_limits<int64_t>::min();
constexpr int64_t int64_max = std::numeric_limits<int64_t>::max();

TEST(ExactRationalTest, MakeRationalNormalises) {
    EXPECT_EQ(rational(6, -4), (ExactRational{-3, 2}));
    // Zero is kept with denominator 1, whatever the sign of the denominator given.
    EXPECT_EQ(rational(0, -7), (ExactRational{0, 1}));
    ExactRational untouched{5, 7};
    ErrorHandler error;
    EXPECT_FALSE(make_rational(5, 0, untouched, error, "OASIS real"));
    EXPECT_EQ(error.message, "OASIS real at byte 0: zero denominator");
    EXPECT_EQ(untouched, (ExactRational{5, 7}));
}

struct ScaleCase {
    int64_t value;
    BigInt numerator;
    BigInt denominator;
    int64_t minimum;
    int64_t maximum;
    bool ok;
    int64_t result;
    const char* message;
};

TEST(ExactRationalTest, ScaleToRangeRoundsHalvesAwayFromZeroAndChecksTheRange) {
    // 2^130 is beyond a 128-bit integer, so these cases need parts that only the big integer type
    // can hold.
    const BigInt huge = BigInt(1) << 130;
    // Worked rows: 5 × 1/2 = 2.5 rounds to 3 and -2.5 to -3; 3 × 2^130/2^131 = 1.5 rounds to 2; -3
    // × (2^130+1)/2^130 is -3 minus a tiny fraction and rounds to -3; int64_min × -1 is one past
    // int64_max.
    const ScaleCase cases[] = {
        {5, 1, 2, int64_min, int64_max, true, 3, ""},
        {-5, 1, 2, int64_min, int64_max, true, -3, ""},
        {1, 1, 3, int64_min, int64_max, true, 0, ""},
        {2, 1, 3, int64_min, int64_max, true, 1, ""},
        {int64_max, 1, 1, int64_min, int64_max, true, int64_max, ""},
        {int64_max, 2, 1, int64_min, int64_max, false, 0, "scaled value is outside the output range"},
        {int64_min, 1, 1, int64_min, int64_max, true, int64_min, ""},
        {int64_min, -1, 1, int64_min, int64_max, false, 0, "scaled value is outside the output range"},
        {10, 1, 1, 0, 9, false, 0, "scaled value is outside the output range"},
        {10, 1, 1, 5, 4, false, 0, "invalid output range"},
        {3, huge, huge * 2, int64_min, int64_max, true, 2, ""},
        {-3, huge + 1, huge, int64_min, int64_max, true, -3, ""},
        {7, huge, 1, int64_min, int64_max, false, 0, "scaled value is outside the output range"},
        {1, 1, 0, int64_min, int64_max, false, 0, "zero denominator"},
    };
    for (const ScaleCase& c : cases) {
        ErrorHandler error;
        // 42 marks the result so that a failing call can be seen to leave it unchanged.
        int64_t result = 42;
        ExactRational scale{c.numerator, c.denominator};
        bool ok = scale_to_range(c.value, scale, c.minimum, c.maximum, result, error, "ctx");
        SCOPED_TRACE(std::to_string(c.value) + " * " + c.numerator.str() + "/" +
                     c.denominator.str());
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(result, c.result);
        } else {
            EXPECT_EQ(result, 42);
            EXPECT_EQ(error.message, std::string("ctx at byte 0: ") + c.message);
        }
    }
}

TEST(ExactRationalTest, FastAndUnboundedPathsAgree) {
    // The second rational's parts are multiples of 2^127, beyond this bound, while the first's
    // stay under it. Both equal 1/3, so the two paths must give the same result for each value.
    const BigInt bound = (BigInt(1) << 127) - 1;
    for (int64_t value : {int64_t(-12345678901), int64_t(999), int64_t(-1), int64_t(0)}) {
        ExactRational small{BigInt(1) << 100, (BigInt(1) << 100) * 3};
        ExactRational large{(bound + 1) * 7, (bound + 1) * 21};  // also 1/3, not normalised
        int64_t a = 0;
        int64_t b = 0;
        ErrorHandler error;
        ASSERT_TRUE(scale_to_range(value, small, int64_min, int64_max, a, error, "x"));
        ASSERT_TRUE(scale_to_range(value, large, int64_min, int64_max, b, error, "x"));
        EXPECT_EQ(a, b);
    }
}

TEST(ExactRationalTest, RationalToDoubleRoundsOnce) {
    EXPECT_EQ(rational_to_double(rational(1, 3)), 1.0 / 3.0);
    EXPECT_EQ(rational_to_double(rational(-45, 1)), -45.0);
    // Both parts are far larger than their ratio, which is exactly 2.
    EXPECT_EQ(rational_to_double(rational(BigInt(1) << 200, BigInt(1) << 199)), 2.0);
}

}  // namespace
