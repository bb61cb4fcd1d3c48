/*
 * Tests the estimate routines of SMatrix: force_symmetric, estimate_delays, the two minimum-phase
 * helpers and estimate_phase. The helper delayed builds a matrix with a single element whose phase
 * grows as 2π f τ, so every delay the tests expect follows from τ alone. Each Delays map is read
 * through begin(), because the matrix holds only one element key. The lossy flag picks between a
 * falling amplitude and a flat one, which decides whether the lossless estimate may differ from
 * the actual one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "circuit/s_matrix.hpp"

namespace ostra {
namespace {

using Values = std::vector<std::complex<double>>;
using Delays = std::map<SMatrix::ElementKey, double>;
constexpr double pi = 3.141592653589793;

// exp(+i 2π f τ) times an amplitude falling as 1 / (1 + f / 1e10).
SMatrix delayed(const std::vector<double>& frequencies, double tau, bool lossy) {
    SMatrix m;
    m.frequencies = frequencies;
    Values v;
    for (double f : frequencies) {
        // The flat case uses a constant 0.5, and the lossy case halves at 1e10 Hz. fabs makes
        // negative frequencies fall just like positive ones.
        double a = lossy ? 1 / (1 + std::fabs(f) / 1e10) : 0.5;
        v.push_back(std::polar(a, 2 * pi * f * tau));
    }
    // This is the only key, so the single entry in any Delays map or elements map belongs to it.
    m.elements[{"A@0", "B@0"}] = v;
    return m;
}

TEST(SMatrixEstimatesTest, ForceSymmetric) {
    SMatrix m;
    m.frequencies = {1};
    m.elements[{"a", "a"}] = {5};
    m.elements[{"a", "b"}] = {2};
    m.elements[{"b", "a"}] = {4};
    m.elements[{"a", "c"}] = {{1, 1}};
    // A second call must change nothing, which the comparison against the copy checks.
    m.force_symmetric();
    SMatrix once = m;
    m.force_symmetric();
    EXPECT_EQ(m.elements, once.elements);
    // The pair (2, 4) becomes its mean 3 in both directions.
    EXPECT_EQ((m.elements[{"b", "a"}]), Values{3});
    EXPECT_EQ((m.elements[{"a", "b"}]), Values{3});
    // An element with no mirror gets its mirror created as an unchanged copy.
    EXPECT_EQ((m.elements[{"c", "a"}]), (Values{{1, 1}}));
    EXPECT_EQ((m.elements[{"a", "a"}]), Values{5});
}

TEST(SMatrixEstimatesTest, ActualDelayOfPureDelayInAnyOrder) {
    const double tau = 1.5e-11;
    std::vector<double> f;
    // The 40 samples from 1 to 40 GHz give a phase step of 2π·0.015 per sample, well under π. The
    // phase is therefore unambiguous from sample to sample.
    for (int i = 1; i <= 40; ++i) f.push_back(i * 1e9);
    Delays d;
    delayed(f, tau, false).estimate_delays(false, d);
    EXPECT_NEAR(d.begin()->second, tau, 1e-20);

    // Reversing the samples and swapping two of them checks that the estimate does not depend on
    // the order of the frequencies.
    std::vector<double> shuffled{f.rbegin(), f.rend()};
    std::swap(shuffled[3], shuffled[17]);
    Delays d2;
    delayed(shuffled, tau, false).estimate_delays(false, d2);
    EXPECT_NEAR(d2.begin()->second, d.begin()->second, 1e-22);

    Delays backwards;
    // A negative delay comes back as exactly 0, not as a negative number.
    delayed(f, -tau, false).estimate_delays(false, backwards);
    EXPECT_EQ(backwards.begin()->second, 0);
}

TEST(SMatrixEstimatesTest, ZeroFrequencyWidensBandAndSingleFrequencyIsNaN) {
    const double tau = 1e-11;
    std::vector<double> f{0, 1e9, 2e9};
    Delays d;
    delayed(f, tau, false).estimate_delays(false, d);
    // Phase span over 1..2 GHz divided by the band 0..2 GHz.
    EXPECT_NEAR(d.begin()->second, tau / 2, 1e-22);
    Delays single;
    // One frequency gives no band to divide by, so the lossless estimate is NaN.
    delayed({1e9}, tau, false).estimate_delays(true, single);
    EXPECT_TRUE(std::isnan(single.begin()->second));
    Delays none;
    // With no frequencies at all, the result is 0 rather than NaN, and the map still gets its
    // entry.
    delayed({}, tau, false).estimate_delays(true, none);
    EXPECT_EQ(none.begin()->second, 0);
}

TEST(SMatrixEstimatesTest, LosslessDelayNeverExceedsActualAndEqualsItWhenFlat) {
    std::vector<double> f;
    // The band runs from −20 to 20 GHz and skips 0 Hz.
    for (int i = -20; i <= 20; ++i) {
        if (i != 0) f.push_back(i * 1e9);
    }
    Delays actual, lossless;
    SMatrix flat = delayed(f, 2e-11, false);
    flat.estimate_delays(false, actual);
    flat.estimate_delays(true, lossless);
    // With a flat amplitude, the minimum phase adds nothing, so the lossless and actual estimates
    // agree.
    EXPECT_NEAR(lossless.begin()->second, actual.begin()->second, 1e-22);

    SMatrix lossy = delayed(f, 2e-11, true);
    Delays a2, l2;
    lossy.estimate_delays(false, a2);
    lossy.estimate_delays(true, l2);
    // A falling amplitude moves the lossless estimate down, but never below 0 and never above the
    // actual delay.
    EXPECT_LE(l2.begin()->second, a2.begin()->second);
    EXPECT_GE(l2.begin()->second, 0);
}

TEST(SMatrixEstimatesTest, MinimumPhaseOfTwoSamples) {
    double x[] = {1, 2}, a[] = {1, 0.5}, phi[2];
    minimum_phase_from_amplitude(x, a, 2, phi);
    // For a = 1, 0.5 at x = 1, 2, the log-log slope is −1, so both phases are π/2.
    const double slope = std::log(0.5) / std::log(2.0);
    EXPECT_DOUBLE_EQ(phi[0], -pi / 2 * slope);
    EXPECT_DOUBLE_EQ(phi[1], phi[0]);
    // Two equal phases give a span of 0.
    EXPECT_EQ(minimum_phase_span(x, a, 2), 0);
    double zero[] = {1, 0, 1}, x3[] = {1, 2, 3};
    // A zero amplitude gives a span of 0 instead of the log of zero.
    EXPECT_EQ(minimum_phase_span(x3, zero, 3), 0);
    // Falling amplitude: positive minimum phase growth.
    double x4[] = {1, 2, 4, 8}, a4[] = {1, 0.9, 0.6, 0.3}, p4[4];
    minimum_phase_from_amplitude(x4, a4, 4, p4);
    EXPECT_NEAR(minimum_phase_span(x4, a4, 4), p4[3] - p4[0], 1e-12);
}

TEST(SMatrixEstimatesTest, EstimatePhaseKeepsAmplitudesAndPositions) {
    // The frequencies are unsorted and include 0 Hz and negative values, so positions must map
    // back to the original order.
    SMatrix m = delayed({3e9, 0, 1e9, -1e9, 2e9, -2e9}, 1e-10, true);
    const Values before = m.elements.begin()->second;
    m.estimate_phase();
    const Values& after = m.elements.begin()->second;
    for (size_t i = 0; i < before.size(); ++i) {
        // Only phases may change. The magnitudes must stay as they were.
        EXPECT_NEAR(std::abs(after[i]), std::abs(before[i]), 1e-15);
    }
    EXPECT_EQ(after[1], before[1]);                            // 0 Hz untouched
    EXPECT_NEAR(std::arg(after[2]), std::arg(before[2]), 1e-12);  // anchors
    EXPECT_NEAR(std::arg(after[3]), std::arg(before[3]), 1e-12);

    SMatrix single = delayed({1e9}, 1e-10, true);
    Values one = single.elements.begin()->second;
    single.estimate_phase();
    // With a single frequency, the value comes back unchanged.
    EXPECT_NEAR(std::abs(single.elements.begin()->second[0] - one[0]), 0, 1e-15);

    SMatrix flat = delayed({1e9, 2e9, 3e9}, 1e-10, false);
    flat.estimate_phase();
    const Values& fv = flat.elements.begin()->second;
    // A flat amplitude yields no minimum-phase growth, so the phase at 3 GHz equals the phase at 1
    // GHz.
    EXPECT_NEAR(std::arg(fv[2]), std::arg(fv[0]), 1e-12);
}

}  // namespace
}  // namespace ostra
