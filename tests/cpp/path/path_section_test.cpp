/*
 * Tests the segment, arc, Euler and Bezier path sections. The checks cover whole-section sampling,
 * snapped evaluation, centre points and derivatives, transforms, and the errors raised for bad
 * parameters or failed intersections. The sample helper samples a section over its full range on
 * one line chosen by a width factor fw and an offset factor fo. Expected vertices pin down join
 * shapes, snapping and sample counts. The shared-memo test checks that a SectionGeometryMemo
 * reused across lines does not change any vertex.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "path/arc_path_section.hpp"
#include "path/bezier_path_section.hpp"
#include "path/euler_path_section.hpp"
#include "path/segment_path_section.hpp"

namespace ostra {
namespace {

constexpr double pi = 3.141592653589793;

std::shared_ptr<PathInterpolator> constant(int64_t v) {
    return std::make_shared<ConstantPathInterpolator>(v);
}

// The constructor takes round before min_evals, then 10000 and the limit. Width is a constant
// profile and offset is constant 0.
std::shared_ptr<SegmentPathSection> segment(std::vector<Vec2i> v, int64_t width,
                                            double limit = -1, bool round = false,
                                            uint32_t min_evals = 0) {
    return std::make_shared<SegmentPathSection>(std::move(v), round, min_evals, 10000, limit,
                                                constant(width), constant(0));
}

// Samples from 0 to the section's size with both flags true. The caller may pass its own
// SectionSamples, or a local one is used and discarded.
std::vector<Vec2i> sample(const PathSection& s, double fw, double fo, ErrorHandler& error,
                          SectionSamples* out = nullptr) {
    std::vector<Vec2i> v;
    SectionSamples samples;
    s.sample_section(v, true, true, out ? *out : samples, error, 0, s.size, fw, fo);
    return v;
}

TEST(PathSectionTest, SnapsCentrePointsToHalfTheGrid) {
    auto s = segment({{0, 0}, {100, 0}}, 0);
    ErrorHandler error;
    Vec2i p;
    Vec2d g;
    double w, o;
    // Derived positions at x = 25 and x = -25 via extrapolation along the segment.
    auto at = [&](double x, double fw) {
        s->evaluate_snapped(x / 100.0, fw, 0, p, g, w, o, nullptr, error);
        return p.x();
    };
    // The expected values put the centre line (fw 0) on multiples of 50 and the side (fw 0.5) on
    // multiples of 100. Both 25 and −25 round toward the positive side: to 50 and to 0 on the
    // centre line.
    EXPECT_EQ(at(25, 0), 50);
    EXPECT_EQ(at(-25, 0), 0);
    EXPECT_EQ(at(25, 0.5), 0);
    EXPECT_EQ(at(50, 0.5), 100);
}

TEST(PathSectionTest, StraightStretchSamplesByMinEvals) {
    struct Case {
        uint32_t min_evals;
        size_t centre_points;
    };
    // A straight section should yield min_evals centre points, but at least 2. It yields one fewer
    // on the side line with fw 0.5 and fo 1.
    for (Case c : {Case{2, 2}, Case{5, 5}, Case{0, 2}, Case{1, 2}}) {
        // A straight Bezier section exercises the shared adaptive sampler.
        BezierPathSection b({{0, 0}, {100000, 0}}, 0, 10000, constant(0), constant(0));
        b.min_evals = c.min_evals;
        ErrorHandler error;
        EXPECT_EQ(sample(b, 0, 0, error).size(), c.centre_points) << c.min_evals;
        EXPECT_EQ(sample(b, 0.5, 1, error).size(), c.centre_points - 1) << c.min_evals;
        EXPECT_EQ(error.level, 0);
    }
}

TEST(PathSectionTest, ZeroMaxEvalsFailsAtOnce) {
    // With the evaluation limit at 0, sampling stops before any vertex and reports the start
    // point.
    BezierPathSection b({{0, 0}, {100000, 0}}, 0, 0, constant(0), constant(0));
    ErrorHandler error;
    EXPECT_TRUE(sample(b, 0, 0, error).empty());
    EXPECT_EQ(error.level, 2);
    EXPECT_EQ(error.message,
              "Maximal number of path evaluations performed around (0, 0) before reaching desired "
              "tolerance.");
}

TEST(PathSectionTest, SidesSampledWithASharedMemoKeepTheirVertices) {
    // Curved sections with varying profiles; each line is sampled alone, then the lines are
    // sampled one after the other with one memo (in both orders).
    auto linear = std::make_shared<LinearPathInterpolator>(20000, 60000);
    auto smooth = std::make_shared<SmoothPathInterpolator>(-5000, 8000);
    ErrorHandler setup;
    std::vector<std::shared_ptr<PathSection>> sections = {
        std::make_shared<ArcPathSection>(Vec2i{0, 0}, Vec2i{500000, 300000}, -90, 120, 15, 0,
                                         10000, linear, smooth),
        std::make_shared<EulerPathSection>(Vec2i{0, 0}, 400000, -90, 60, 0.7, 0, 10000, linear,
                                           constant(3000), setup),
        std::make_shared<BezierPathSection>(
            std::vector<Vec2i>{{0, 0}, {300000, 0}, {300000, 400000}, {-100000, 200000}}, 0,
            10000, smooth, linear),
    };
    ASSERT_EQ(setup.level, 0);
    // The two sides, the centre line, and the line with both factors at 0.
    const std::vector<std::pair<double, double>> lines = {{0.5, 1}, {-0.5, 1}, {0, 1}, {0, 0}};
    for (const auto& section : sections) {
        std::vector<std::vector<Vec2i>> alone;
        for (auto [fw, fo] : lines) {
            ErrorHandler error;
            alone.push_back(sample(*section, fw, fo, error));
            ASSERT_EQ(error.level, 0) << section->to_string();
        }
        // Both orders are run, so the memo may be filled by any earlier line before a later one
        // reads it.
        for (bool backwards : {false, true}) {
            SectionGeometryMemo memo;
            for (size_t k = 0; k < lines.size(); k++) {
                size_t i = backwards ? lines.size() - 1 - k : k;
                ErrorHandler error;
                std::vector<Vec2i> v;
                SectionSamples samples;
                section->sample_section(v, true, true, samples, error, 0, section->size,
                                        lines[i].first, lines[i].second, &memo);
                EXPECT_EQ(v, alone[i]) << section->to_string() << " line " << i;
            }
        }
    }
}

TEST(SegmentPathSectionTest, RightAngleJoins) {
    std::vector<Vec2i> turn = {{0, 0}, {100000, 0}, {100000, 100000}};
    struct Case {
        double limit;
        double fw;
        std::vector<Vec2i> expected;
    };
    // The expected corners move linearly between a bevel at limit 0 and the miter point at limit
    // 1. For the outer side the bevel corners are (90000, −10000) and (110000, 10000), and the
    // miter point is (110000, −10000). Limit 0.5 gives the halfway points (100000, −10000) and
    // (110000, 0).
    std::vector<Case> cases = {
        {-1, 0.5, {{0, 10000}, {90000, 10000}}},
        {-1, -0.5, {{0, -10000}, {110000, -10000}}},
        {0, -0.5, {{0, -10000}, {90000, -10000}, {110000, 10000}}},
        {0.5, -0.5, {{0, -10000}, {100000, -10000}, {110000, 0}}},
        {1.0, -0.5, {{0, -10000}, {110000, -10000}}},  // exactly tan(45°): a miter
    };
    for (const Case& c : cases) {
        // Width 20000 puts each side 10000 from the centre line.
        auto s = segment(turn, 20000, c.limit);
        ErrorHandler error;
        EXPECT_EQ(sample(*s, c.fw, 1, error), c.expected) << c.limit << " " << c.fw;
        EXPECT_EQ(error.level, 0);
    }
}

TEST(SegmentPathSectionTest, CloseOffsetEndsAreNotIntersected) {
    auto s = segment({{0, 0}, {100000, 0}, {100000, 100000}}, 200);
    ErrorHandler error;
    auto v = sample(*s, 0.5, 1, error);
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(v[0], Vec2i(0, 100));
    // The two offset ends lie 100 apart. They are kept as they are rather than intersected, so
    // v[1] is the second offset segment's start, (99900, 0), not the corner (99900, 100).
    EXPECT_EQ(v[1], Vec2i(99900, 0));
}

TEST(SegmentPathSectionTest, RoundJoinFollowsArc) {
    // The half-width of 1e6 is the radius of the round join around the corner at (1e7, 0).
    auto s = segment({{0, 0}, {10000000, 0}, {10000000, 10000000}}, 2000000, -1, true);
    ErrorHandler error;
    auto v = sample(*s, -0.5, 1, error);
    ASSERT_GT(v.size(), 10u);
    // v[1] is the end of the first outer offset segment. It and every later vertex lie on the join
    // circle or the second offset segment, all 1e6 from the corner.
    EXPECT_EQ(v[1], Vec2i(10000000, -1000000));
    for (size_t i = 1; i < v.size(); i++) {
        double r = std::hypot(double(v[i].x() - 10000000), double(v[i].y()));
        EXPECT_NEAR(r, 1000000, 100) << i;
    }
}

TEST(SegmentPathSectionTest, ReversalWithVaryingWidthFailsToIntersect) {
    // The path doubles back on itself while the width grows, so the offset segments at the turn
    // are parallel and do not meet.
    auto s = std::make_shared<SegmentPathSection>(
        std::vector<Vec2i>{{0, 0}, {100000, 0}, {0, 0}}, false, 0, 10000, -1.0,
        std::make_shared<LinearPathInterpolator>(10000, 20000), constant(0));
    ErrorHandler error;
    sample(*s, 0.5, 1, error);
    EXPECT_EQ(error.level, 2);
    // rfind with position 0 checks that the message starts with this text.
    EXPECT_EQ(error.message.rfind("Unable to find intersection between segments around ", 0), 0u);
}

TEST(SegmentPathSectionTest, ZeroLengthSegmentIsAnIntersectionError) {
    // The repeated vertex (100000, 0) makes a zero-length segment.
    auto s = std::make_shared<SegmentPathSection>(
        std::vector<Vec2i>{{0, 0}, {100000, 0}, {100000, 0}, {100000, 100000}}, false, 0, 10000,
        -1.0, std::make_shared<LinearPathInterpolator>(10000, 20000), constant(0));
    ErrorHandler error;
    sample(*s, 0.5, 1, error);
    EXPECT_EQ(error.level, 2);
}

TEST(SegmentPathSectionTest, TextForm) {
    auto s = segment({{0, 0}, {100, 0}}, 0);
    // Only the prefix is checked, because the min_evals shown depends on the constructor's
    // defaults.
    EXPECT_EQ(s->to_string().rfind("SegmentPathSection([(0, 0), (100, 0)], -1, 0, size=1, "
                                   "min_evals=",
                                   0),
              0u);
}

TEST(ArcPathSectionTest, StartPointCentreAndDerivative) {
    // Starting at angle 0 on radius 10 puts the centre at (−10, 0). At 90° the point is (−10, 10).
    ArcPathSection a(Vec2i{0, 0}, Vec2i{10, 10}, 0, 90, 0, 0, 1000, constant(0), constant(0));
    ErrorHandler error;
    Vec2d p, d;
    EXPECT_NEAR(a.center.x(), -10, 1e-12);
    a.centre_point(1, p, d, error);
    EXPECT_NEAR(p.x(), -10, 1e-9);
    EXPECT_NEAR(p.y(), 10, 1e-9);
    a.centre_point(0, p, d, error);
    EXPECT_NEAR(d.x(), 0, 1e-9);
    // The derivative has length radius × sweep in radians: 10·π/2 ≈ 15.71.
    EXPECT_NEAR(d.y(), 10 * pi / 2, 1e-9);
    ArcPathSection cw(Vec2i{0, 0}, Vec2i{10, 10}, 90, 0, 0, 0, 1000, constant(0), constant(0));
    cw.centre_point(0, p, d, error);
    // Running from 90° to 0° puts the start directly above the centre. Turning clockwise from
    // there moves in +x.
    EXPECT_GT(d.x(), 0);
}

TEST(ArcPathSectionTest, EllipticArcStartsInPolarDirection) {
    ArcPathSection a(Vec2i{0, 0}, Vec2i{2000, 1000}, 45, 90, 0, 0, 1000, constant(0), constant(0));
    ErrorHandler error;
    Vec2d p, d;
    a.centre_point(0, p, d, error);
    Vec2d rel = p - a.center;
    // The start lies at polar angle 45° from the centre. Read as the ellipse's parameter angle,
    // 45° would give atan(1000/2000) ≈ 26.6°.
    EXPECT_NEAR(std::atan2(rel.y(), rel.x()), pi / 4, 1e-12);
}

TEST(ArcPathSectionTest, EndpointAndTransformsKeepTheEnd) {
    // The end-point form puts (12345, 678) first and the start (0, 0) second. The arc must reach
    // that end exactly at u = 1.
    ArcPathSection a(Vec2i{12345, 678}, Vec2i{0, 0}, Vec2i{10000, 10000}, -90, 0, 0, 0, 1000,
                     constant(0), constant(0));
    ErrorHandler error;
    Vec2d p, d;
    a.centre_point(1, p, d, error);
    EXPECT_NEAR(p.x(), 12345, 1e-9);
    EXPECT_NEAR(p.y(), 678, 1e-9);
    a.centre_point(0, p, d, error);
    EXPECT_NEAR(p.x(), 0, 1e-9);
    a.transform(Vec2i{100, -200}, 30, 2.0, true, error);
    a.centre_point(1, p, d, error);
    // (12345, 678) reflected, scaled by 2, rotated by 30 and translated.
    double x = 24690, y = -1356, c = std::cos(pi / 6), s = std::sin(pi / 6);
    EXPECT_NEAR(p.x(), c * x - s * y + 100, 1e-6);
    EXPECT_NEAR(p.y(), s * x + c * y - 200, 1e-6);
}

TEST(EulerPathSectionTest, ZeroFractionIsTheCircularArc) {
    ErrorHandler error;
    EulerPathSection e(Vec2i{0, 0}, 100000, -90, 0, 0, 0, 1000, constant(0), constant(0), error);
    ArcPathSection a(Vec2i{0, 0}, Vec2i{100000, 100000}, -90, 0, 0, 0, 1000, constant(0),
                     constant(0));
    // With fraction 0 the Euler section must match the circular arc at every checked parameter.
    for (double u : {0.0, 0.3, 0.5, 0.7, 1.0}) {
        Vec2d p, d, q, g;
        e.centre_point(u, p, d, error);
        a.centre_point(u, q, g, error);
        EXPECT_NEAR(p.x(), q.x(), 1e-6) << u;
        EXPECT_NEAR(p.y(), q.y(), 1e-6) << u;
    }
    EXPECT_EQ(error.level, 0);
}

TEST(EulerPathSectionTest, FullFractionEndsLikeTheArc) {
    for (double angle : {90.0, -90.0, 45.0, 180.0}) {
        ErrorHandler error;
        // Starting at −90° for a positive turn and +90° for a negative one gives both directions a
        // matching reference arc.
        double a0 = angle > 0 ? -90 : 90;
        EulerPathSection e(Vec2i{0, 0}, 100000, a0, a0 + angle, 1, 0, 1000, constant(0),
                           constant(0), error);
        ArcPathSection a(Vec2i{0, 0}, Vec2i{100000, 100000}, a0, a0 + angle, 0, 0, 1000,
                         constant(0), constant(0));
        Vec2d p, d, q, g;
        e.centre_point(1, p, d, error);
        a.centre_point(1, q, g, error);
        EXPECT_NEAR(p.x(), q.x(), 1e-3) << angle;
        EXPECT_NEAR(p.y(), q.y(), 1e-3) << angle;
        // The normalised cross product near 0 and a positive dot product mean the end tangents
        // point the same way.
        EXPECT_NEAR(cross(d, g) / (length(d) * length(g)), 0, 1e-9) << angle;
        EXPECT_GT(dot(d, g), 0);
        // Continuity across the mirrored half.
        e.centre_point(0.5, p, d, error);
        // Compares u = 0.5 with a point 1e-12 past it, which checks continuity at the join of the
        // two halves.
        e.centre_point(0.5 + 1e-12, q, g, error);
        EXPECT_NEAR(p.x(), q.x(), 1e-3);
        EXPECT_NEAR(p.y(), q.y(), 1e-3);
        EXPECT_EQ(error.level, 0) << error.message;
    }
}

TEST(EulerPathSectionTest, TooLargeAngleFallsBackWithError) {
    ErrorHandler error;
    // A 300° sweep is too large for fraction 1. The constructor reports the error and falls back
    // to fraction 0.
    EulerPathSection e(Vec2i{0, 0}, 100000, -90, 210, 1, 0, 1000, constant(0), constant(0), error);
    EXPECT_EQ(error.level, 2);
    EXPECT_EQ(error.message,
              "Arc angle too large for required Euler fraction. Please decrease the "
              "'euler_fraction' value.");
    EXPECT_EQ(e.euler_fraction, 0);
}

TEST(EulerPathSectionTest, InvalidParametersAreErrors) {
    struct Case {
        int64_t radius;
        double final_angle;
        double fraction;
    };
    // The cases are zero radius, negative radius, NaN and infinite final angle, and NaN fraction.
    // Each must raise a level-2 error.
    for (Case c : {Case{0, 90, 0.5}, Case{-5, 90, 0}, Case{1000, NAN, 0.5},
                   Case{1000, INFINITY, 0.5}, Case{1000, 90, NAN}}) {
        ErrorHandler error;
        EulerPathSection e(Vec2i{0, 0}, c.radius, 0, c.final_angle, c.fraction, 0, 1000,
                           constant(0), constant(0), error);
        EXPECT_EQ(error.level, 2) << c.radius << " " << c.final_angle;
    }
}

TEST(BezierPathSectionTest, QuadraticAndGeneralDegrees) {
    BezierPathSection b({{0, 0}, {10, 0}, {10, 10}}, 0, 1000, constant(0), constant(0));
    // The derivative controls are the degree times the control differences: 2·(10, 0) and 2·(0,
    // 10).
    EXPECT_EQ(b.derivative_controls, (std::vector<Vec2i>{{20, 0}, {0, 20}}));
    ErrorHandler error;
    Vec2d p, d;
    b.centre_point(0.5, p, d, error);
    // At u = 0.5 the point is 0.25·P0 + 0.5·P1 + 0.25·P2 = (7.5, 2.5). The derivative is the
    // average of the two derivative controls, (10, 10).
    EXPECT_EQ(p, Vec2d(7.5, 2.5));
    EXPECT_EQ(d, Vec2d(10, 10));
    std::vector<Vec2i> c5 = {{0, 0}, {10, 30}, {40, -20}, {70, 10}, {100, 0}};
    BezierPathSection b5(std::vector<Vec2i>(c5), 0, 1000, constant(0), constant(0));
    double u = 0.3, w = 0.7;
    // Degree-4 Bernstein weights at u = 0.3, so the general-degree path is checked against the
    // direct sum.
    double bern[5] = {w * w * w * w, 4 * w * w * w * u, 6 * w * w * u * u, 4 * w * u * u * u,
                      u * u * u * u};
    Vec2d expected{0.0, 0.0};
    for (int i = 0; i < 5; i++) expected += c5[i].cast<double>() * bern[i];
    b5.centre_point(u, p, d, error);
    EXPECT_NEAR(p.x(), expected.x(), 1e-9);
    EXPECT_NEAR(p.y(), expected.y(), 1e-9);
}

TEST(BezierPathSectionTest, QuarterTurnIsExact) {
    BezierPathSection b({{0, 0}, {10, 0}, {10, 10}}, 0, 1000, constant(0), constant(0));
    ErrorHandler error;
    b.transform(Vec2i{0, 0}, 90, 1, false, error);
    // A quarter turn at scale 1 maps (x, y) to (−y, x) with no rounding. The derivative controls
    // turn the same way.
    EXPECT_EQ(b.controls, (std::vector<Vec2i>{{0, 0}, {0, 10}, {-10, 10}}));
    EXPECT_EQ(b.derivative_controls, (std::vector<Vec2i>{{0, 20}, {-20, 0}}));
}

}  // namespace
}  // namespace ostra
