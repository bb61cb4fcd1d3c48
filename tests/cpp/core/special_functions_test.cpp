/*
 * Checks inverse_normal_cdf and fresnel_integrals against tabulated reference values.
 * inverse_normal_cdf must agree to about 1e-12 relative accuracy. It returns minus infinity at or
 * below 0 and plus infinity at or above 1. fresnel_integrals returns both integrals and also the
 * sine and cosine of pi/2·x² through output arguments.
 */
#include "core/special_functions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Reference values from an independent implementation (scipy.special).
TEST(SpecialFunctionsTest, InverseNormalCdfMatchesReference) {
    struct Case {
        double p, z;
    };
    const std::vector<Case> cases = {
        {0.975, 1.959963984540054},
        {0.5, 0.0},
        {0.3, -0.5244005127080409},
        {0.02, -2.053748910631823},
        {1e-10, -6.361340902404056},
        {1e-16, -8.222082216130435},
        {0.9999999999999999, 8.209536151601387},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(ostra::inverse_normal_cdf(c.p), c.z, 1e-12 * (1 + std::fabs(c.z))) << c.p;
    EXPECT_EQ(ostra::inverse_normal_cdf(0), -INFINITY);
    EXPECT_EQ(ostra::inverse_normal_cdf(-1), -INFINITY);
    EXPECT_EQ(ostra::inverse_normal_cdf(1), INFINITY);
    EXPECT_EQ(ostra::inverse_normal_cdf(2), INFINITY);
}

TEST(SpecialFunctionsTest, FresnelIntegralsMatchReference) {
    struct Case {
        double x, sf, cf;
    };
    const std::vector<Case> cases = {
        {0.0, 0.0, 0.0},
        {0.5, 0.06473243285999929, 0.4923442258714464},
        {1.6, 0.6388876835093806, 0.36546168344048763},
        {1.6000001, 0.6388876064580407, 0.36546161969810814},
        {2.5, 0.6191817558195929, 0.45741300964177706},
        {-3.0, -0.496312998967375, -0.6057207892976857},
        {10.0, 0.46816997858488224, 0.49989869420551575},
    };
    for (const auto& c : cases) {
        double sf, cf, s, co;
        ostra::fresnel_integrals(c.x, sf, cf, s, co);
        EXPECT_NEAR(sf, c.sf, 5e-8) << c.x;
        EXPECT_NEAR(cf, c.cf, 5e-8) << c.x;
        // The extra outputs must equal the standard sine and cosine of pi/2·x² to within a few
        // units in the last place.
        EXPECT_DOUBLE_EQ(s, std::sin(M_PI / 2 * c.x * c.x));
        EXPECT_DOUBLE_EQ(co, std::cos(M_PI / 2 * c.x * c.x));
    }
}

TEST(SpecialFunctionsTest, FresnelIntegralsAreOdd) {
    double sf1, cf1, sf2, cf2, s, c;
    for (double x : {0.7, 1.6, 4.0}) {
        ostra::fresnel_integrals(x, sf1, cf1, s, c);
        ostra::fresnel_integrals(-x, sf2, cf2, s, c);
        // Swapping the sign of x must flip the sign of both integrals exactly.
        EXPECT_DOUBLE_EQ(sf1, -sf2);
        EXPECT_DOUBLE_EQ(cf1, -cf2);
    }
    // Far out on the negative side, both integrals must settle near -0.5.
    ostra::fresnel_integrals(-1e4, sf1, cf1, s, c);
    EXPECT_NEAR(sf1, -0.5, 1e-4);
    EXPECT_NEAR(cf1, -0.5, 1e-4);
}

}  // namespace
