/*
 * Tests the path interpolators, which give a value and its derivative over the parameter range 0
 * to 1. The cases cover linear, smooth, constant and slice interpolators. The tests also cover
 * is_constant, shift with and without clamping, scale, copy, the text forms and
 * interpolators_equal.
 */
#include "path/path_interpolator.hpp"

#include <gtest/gtest.h>

namespace ostra {
namespace {

TEST(PathInterpolatorTest, LinearAndSmoothValuesAndDerivatives) {
    ErrorHandler error;
    double v, d;
    // The derivative of a linear profile is b − a = 10 everywhere.
    LinearPathInterpolator(10, 20).evaluate(0.5, v, d, error);
    EXPECT_EQ(v, 15);
    EXPECT_EQ(d, 10);
    // The expected values match 10 + 10(3u² − 2u³): at u=0.5 the value is 15 and the derivative
    // 10·6·0.25 = 15, and the derivative is 0 at both ends.
    SmoothPathInterpolator smooth(10, 20);
    smooth.evaluate(0.5, v, d, error);
    EXPECT_EQ(v, 15);
    EXPECT_EQ(d, 15);
    smooth.evaluate(0, v, d, error);
    EXPECT_EQ(d, 0);
    smooth.evaluate(1, v, d, error);
    EXPECT_EQ(v, 20);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(error.level, 0);
}

TEST(PathInterpolatorTest, NearlyEqualEndsAreConstant) {
    double v = 0;
    // 1e-17 is below half the spacing of doubles near 5, so the end is exactly 5.
    EXPECT_TRUE(LinearPathInterpolator(5, 5 + 1e-17).is_constant(v));
    EXPECT_EQ(v, 5);
    EXPECT_FALSE(LinearPathInterpolator(5, 6).is_constant(v));
    // A non-constant profile still writes a value, the midpoint 5.5.
    EXPECT_EQ(v, 5.5);
}

TEST(PathInterpolatorTest, ClampedShiftStopsAtZero) {
    struct Case {
        int64_t value;
        double distance;
        bool clamp;
        double expected;
    };
    // With clamping, a shift toward zero stops at 0 from either sign: 100 − 150 gives 0. A value
    // already at 0 moves to −50, and without clamping 100 − 150 gives −50.
    for (const Case& c : {Case{100, -150, true, 0}, Case{100, -50, true, 50},
                          Case{0, -50, true, -50}, Case{100, -150, false, -50},
                          Case{-100, 150, true, 0}}) {
        ConstantPathInterpolator p(c.value);
        p.shift(c.distance, c.clamp);
        double v;
        p.is_constant(v);
        EXPECT_EQ(v, c.expected) << c.value << " " << c.distance;
    }
    // Each end is shifted and clamped separately: 100 becomes 50 and 10 becomes 0.
    LinearPathInterpolator lin(100, 10);
    lin.shift(-50, true);
    EXPECT_EQ(lin.a, 50);
    EXPECT_EQ(lin.b, 0);
}

TEST(PathInterpolatorTest, ScaledConstantKeepsItsFractionThroughCopy) {
    ConstantPathInterpolator p(int64_t(3));
    // The constant was built from an integer but keeps the fraction 1.5.
    p.scale(0.5);
    EXPECT_EQ(p.value, 1.5);
    auto c = p.copy();
    double v;
    ASSERT_TRUE(c->is_constant(v));
    EXPECT_EQ(v, 1.5);
    EXPECT_TRUE(interpolators_equal(p, *c));
}

TEST(PathInterpolatorTest, SliceReadsItsBaseSubRange) {
    auto base = std::make_shared<LinearPathInterpolator>(0, 100);
    auto slice = make_slice_path_interpolator(base, 0.5, 1);
    ErrorHandler error;
    double v, d;
    // At slice parameter 0 the value is the base's value at 0.5. The derivative is 100, the base's
    // own derivative.
    slice->evaluate(0, v, d, error);
    EXPECT_EQ(v, 50);
    EXPECT_EQ(d, 100);
    // The slice owns its own copy of the base.
    base->scale(2);
    // Had the slice shared the base, the doubled base would give 200 here.
    slice->evaluate(1, v, d, error);
    EXPECT_EQ(v, 100);
    EXPECT_EQ(slice->min_evals, 2u);
}

TEST(PathInterpolatorTest, TextForms) {
    auto slice =
        make_slice_path_interpolator(std::make_shared<ConstantPathInterpolator>(int64_t(7)), 0, 0.5);
    // The slice's text includes its base's text, and both show min_evals.
    EXPECT_EQ(slice->to_string(),
              "SlicePathInterpolator(ConstantPathInterpolator(7, min_evals=1), 0, 0.5, "
              "min_evals=1)");
    EXPECT_EQ(SmoothPathInterpolator(1, 2.5).to_string(),
              "SmoothPathInterpolator(1, 2.5, min_evals=5)");
}

TEST(PathInterpolatorTest, Equality) {
    // 1.0 + 1e-17 is exactly 1.0 as a double.
    ConstantPathInterpolator a(1.0), b(1.0 + 1e-17);
    EXPECT_TRUE(interpolators_equal(a, b));
    LinearPathInterpolator l(1, 1);
    // A linear profile from 1 to 1 is not equal to constant 1, so the kind of interpolator matters
    // as well as its values.
    EXPECT_FALSE(interpolators_equal(a, l));
    auto s1 = make_slice_path_interpolator(std::make_shared<LinearPathInterpolator>(0, 1), 0, 0.5);
    auto s2 = make_slice_path_interpolator(std::make_shared<LinearPathInterpolator>(0, 1), 0, 0.5);
    auto s3 = make_slice_path_interpolator(std::make_shared<LinearPathInterpolator>(0, 2), 0, 0.5);
    EXPECT_TRUE(interpolators_equal(*s1, *s2));
    EXPECT_FALSE(interpolators_equal(*s1, *s3));
}

}  // namespace
}  // namespace ostra
