/*
 * Tests detail::CircularFlatness and ArcPathSection::circular_line against points that are
 * evaluated directly. CircularFlatness takes a chord from parameter ua to ub and a parameter ux
 * between them, and classifies the chord as flat, bent or unknown. The first test checks each flat
 * or bent verdict against the squared distance of snapped circle points from their chord. The arc
 * tests check that circular_line describes each line of an arc as a circle of fixed radius turning
 * at a fixed rate about a moving centre. They also check that sampling with those bounds gives the
 * same vertices, parameters, distances and errors as EvaluatedArc, which has no circular line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/config_data.hpp"
#include "path/arc_path_section.hpp"
#include "path/detail/circular_flatness.hpp"

namespace ostra {
namespace {

// Written out as a constant, because the tests compare angles in radians against it.
constexpr double pi = 3.141592653589793;

// Builds a shared constant profile, the form the section constructors take.
std::shared_ptr<PathInterpolator> constant(int64_t v) {
    return std::make_shared<ConstantPathInterpolator>(v);
}

// Squared distance of x from the line through a and b, as the sampler measures it.
double deviation(const Vec2i& x, const Vec2i& a, const Vec2i& b) {
    // The cross product c of v with d equals the distance from the line times the length of d, so
    // c²/|d|² is the squared distance. For example, with a=(0,0), b=(10,0) and x=(5,3): c=-30,
    // giving 900/100 = 9 = 3².
    Vec2d d = (b - a).cast<double>();
    Vec2d v = (x - a).cast<double>();
    double c = v.x() * d.y() - v.y() * d.x();
    return c * c / (d.x() * d.x() + d.y() * d.y());
}

TEST(CircularFlatnessTest, SettledTestsAgreeWithTheSnappedPoints) {
    // Circles far from the origin with a linear drift, points snapped like the sampler's; chord
    // spans spread around the tolerance so that many tests fall near it.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0, 1);
    size_t flat = 0, bent = 0, unknown = 0;
    for (int circle = 0; circle < 400; circle++) {
        // Radius runs from 10³ to 10⁷, uniform in its exponent.
        const double radius = std::pow(10, 3 + 4 * unit(rng));
        // Rate is the angle in radians turned over the whole parameter range from 0 to 1, here
        // between 0.01 and 6.01.
        const double rate = 0.01 + 6 * unit(rng);
        const double phi0 = 2 * pi * unit(rng);
        // Centres lie up to 1e9 from the origin in each coordinate, so rounding of large
        // coordinates is part of what is tested.
        const Vec2d centre{(unit(rng) - 0.5) * 2e9, (unit(rng) - 0.5) * 2e9};
        const Vec2d drift{3 * (unit(rng) - 0.5), 3 * (unit(rng) - 0.5)};
        const int64_t steps[] = {2, 4, 50, 100, 101, 1000};
        // The grid step cycles every circle and the tolerance every 6 circles, so each block of 24
        // circles meets every step–tolerance pair.
        const int64_t step = steps[circle % 6];
        const int64_t tolerances[] = {1, 50, 500, 5000};
        const double tolerance = double(tolerances[(circle / 6) % 4]);
        // Drift is passed as the length of the drift vector, which makes it non-negative.
        detail::CircularLine line{radius, rate, std::hypot(drift.x(), drift.y()),
                                  std::fabs(centre.x()) + std::fabs(centre.y()) + radius * 4 +
                                      std::fabs(phi0)};
        const detail::CircularFlatness flatness(line, tolerance, double(step));
        // Uses the same circle formula and the same snap_point_to as the sampler, so the deviation
        // is measured on the points the sampler would keep.
        auto point = [&](double u) {
            double phi = phi0 + rate * u;
            Vec2d p = centre + drift * u + Vec2d{radius * std::cos(phi), radius * std::sin(phi)};
            return detail::snap_point_to(p, step);
        };
        // Span whose sagitta is the tolerance, spread by up to a factor of 8 either way.
        const double span = 2 * std::acos(std::max(-1.0, 1 - tolerance / radius)) / rate;
        for (int k = 0; k < 200; k++) {
            // 8^(2x−1) ranges from 1/8 to 8, and the span is capped at the whole parameter range.
            double d = std::min(1.0, span * std::pow(8, 2 * unit(rng) - 1));
            double ua = (1 - d) * unit(rng);
            double ub = ua + d;
            // Rounding can push ub just past 1, and such chords are skipped.
            if (ub > 1) continue;
            // Checks a point at the middle of the chord and one a third of the way along.
            for (double ux : {ua + d / 2, ua + d / 3}) {
                detail::Flatness f = flatness(ua, ub, ux);
                double e = deviation(point(ux), point(ua), point(ub));
                // The deviation is a squared distance, so it is compared with the squared
                // tolerance.
                double tol2 = tolerance * tolerance;
                if (f == detail::Flatness::flat) {
                    flat++;
                    EXPECT_LE(e, tol2) << radius << " " << rate << " " << ua << " " << ub;
                } else if (f == detail::Flatness::bent) {
                    bent++;
                    EXPECT_GT(e, tol2) << radius << " " << rate << " " << ua << " " << ub;
                } else {
                    unknown++;
                }
            }
        }
    }
    // The bounds settle most tests, both ways.
    EXPECT_GT(flat, 10000u);
    EXPECT_GT(bent, 10000u);
    // Requiring many unknown verdicts shows that the chord spans do reach the band near the
    // tolerance, where the bounds cannot decide.
    EXPECT_GT(unknown, 1000u);
}

TEST(CircularFlatnessTest, SettlesNothingByDefaultOrOutsideTheSection) {
    const detail::CircularFlatness none;
    // A default-constructed CircularFlatness settles nothing.
    EXPECT_EQ(none(0, 0.5, 0.25), detail::Flatness::unknown);
    const detail::CircularFlatness flatness({1e6, 1.0, 0, 1e6}, 500, 100);
    // Radius 1e6 with rate 1 turns 0.005 rad across this chord, giving a sagitta of about
    // 1e6·0.005²/8 ≈ 3, far below 500.
    EXPECT_EQ(flatness(0.5, 0.505, 0.5025), detail::Flatness::flat);
    // A chord of 0.2 rad gives a sagitta of about 1e6·0.04/8 = 5000, above 500, so the chord is
    // bent.
    EXPECT_EQ(flatness(0.5, 0.7, 0.6), detail::Flatness::bent);
    // Parameters outside the section, a point not inside the chord, a chord too short.
    for (auto [ua, ub, ux] : {std::array<double, 3>{-0.005, 0.005, 0},
                              std::array<double, 3>{0.995, 1.005, 1},
                              std::array<double, 3>{0.5, 0.505, 0.5},
                              std::array<double, 3>{0.5, 0.505, 0.505},
                              std::array<double, 3>{0.5, 0.5 + 1e-12, 0.5 + 0.5e-12}})
        EXPECT_EQ(flatness(ua, ub, ux), detail::Flatness::unknown) << ua << " " << ub;
}

struct ArcCase {
    Vec2i start;
    Vec2i endpoint;
    // Selects make_arc's constructor that takes an explicit end point.
    bool exact_end;
    int64_t radius;
    double initial_angle;
    double final_angle;
    double rotation;
    int64_t width;
    int64_t offset;
};

std::vector<ArcCase> random_arcs(size_t count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<ArcCase> cases;
    for (size_t i = 0; i < count; i++) {
        ArcCase c;
        c.start = Vec2i{int64_t((unit(rng) - 0.5) * 2e8), int64_t((unit(rng) - 0.5) * 2e8)};
        c.radius = int64_t(std::pow(10, 2 + 5 * unit(rng)));
        c.initial_angle = 360 * unit(rng) - 180;
        // Every seventh arc may sweep up to 350° in either direction. The others sweep up to 180°.
        c.final_angle = c.initial_angle + (unit(rng) - 0.5) * (i % 7 == 0 ? 700 : 360);
        c.rotation = i % 3 == 0 ? 0 : 90 * unit(rng);
        // Width goes up to 2.5 times the radius, so a half-width can exceed the radius.
        c.width = int64_t(c.radius * 2.5 * unit(rng));
        // Even-numbered cases have no offset. Odd ones get an offset within half the radius either
        // way.
        c.offset = i % 2 == 0 ? 0 : int64_t((unit(rng) - 0.5) * c.radius);
        c.exact_end = i % 4 == 1;
        // The end point lies up to one radius from the start in each axis, in the positive
        // quadrant.
        c.endpoint = c.start + Vec2i{int64_t(c.radius * unit(rng)), int64_t(c.radius * unit(rng))};
        cases.push_back(c);
    }
    return cases;
}

// An arc whose sampling settles every flatness test by evaluating its points.
class EvaluatedArc : public ArcPathSection {
public:
    using ArcPathSection::ArcPathSection;
    // This override is the only difference from ArcPathSection, so any mismatch in the comparisons
    // comes from the circular-line path.
    bool circular_line(double, double, detail::CircularLine&) const override { return false; }
};

template <typename Arc>
Arc make_arc(const ArcCase& c) {
    // Both radii are set to the same value, so every generated arc is circular. The end-point form
    // takes the end point before the start.
    if (c.exact_end)
        return Arc(c.endpoint, c.start, Vec2i{c.radius, c.radius}, c.initial_angle,
                   c.final_angle, c.rotation, 0, 10000, constant(c.width), constant(c.offset));
    return Arc(c.start, Vec2i{c.radius, c.radius}, c.initial_angle, c.final_angle, c.rotation, 0,
               10000, constant(c.width), constant(c.offset));
}

TEST(ArcPathSectionTest, CircularLineFollowsTheEvaluatedLine) {
    for (const ArcCase& c : random_arcs(200, 3)) {
        ArcPathSection arc = make_arc<ArcPathSection>(c);
        // The four (fw, fo) pairs are the two sides, the centre line, and the line with both
        // factors at 0.
        for (auto [fw, fo] : {std::pair{0.5, 1.0}, {-0.5, 1.0}, {0.0, 1.0}, {0.0, 0.0}}) {
            detail::CircularLine line;
            ASSERT_TRUE(arc.circular_line(fw, fo, line)) << arc.to_string();
            // The rate is the sweep in radians whatever the direction. For example, a sweep from
            // 30° to −60° gives 90·π/180 ≈ 1.571.
            EXPECT_NEAR(line.rate, std::fabs(c.final_angle - c.initial_angle) * pi / 180, 1e-12);
            EXPECT_GE(line.drift, 0);
            Vec2d previous;
            for (int k = 0; k <= 16; k++) {
                double u = k / 16.0;
                Vec2d p, g;
                double w, o;
                ErrorHandler error;
                arc.evaluate(u, fw, fo, p, g, w, o, nullptr, error);
                // Radius from the drifting centre, and the angle walked since the last point.
                Vec2d r = p - (arc.center + arc.endpoint_delta * u);
                EXPECT_NEAR(std::hypot(r.x(), r.y()), line.radius, 1e-6 * (1 + line.radius))
                    << arc.to_string() << " " << fw << " " << fo;
                // The angle check is skipped when the line's radius is at most 1, where the
                // direction from the centre is barely defined.
                if (k > 0 && line.radius > 1) {
                    // std::remainder wraps each difference into the range −π to π, so steps that
                    // cross the ±π cut of atan2 still measure the angle walked. Each of the 16
                    // steps turns by a sixteenth of the rate.
                    double turned = std::fabs(std::remainder(
                        std::atan2(r.y(), r.x()) - std::atan2(previous.y(), previous.x()),
                        2 * pi));
                    EXPECT_NEAR(turned, std::fabs(std::remainder(line.rate / 16, 2 * pi)), 1e-6);
                }
                previous = r;
            }
        }
    }
}

TEST(ArcPathSectionTest, OnlyCircularArcsWithConstantProfilesAreCircularLines) {
    detail::CircularLine line;
    auto linear = std::make_shared<LinearPathInterpolator>(2000, 6000);
    ArcPathSection ellipse(Vec2i{0, 0}, Vec2i{20000, 10000}, 0, 90, 0, 0, 1000, constant(100),
                           constant(0));
    ArcPathSection varying(Vec2i{0, 0}, Vec2i{20000, 20000}, 0, 90, 0, 0, 1000, linear,
                           constant(0));
    ArcPathSection moving(Vec2i{0, 0}, Vec2i{20000, 20000}, 0, 90, 0, 0, 1000, constant(100),
                          linear);
    // Equal start and end angles give a sweep of 0, and this arc is expected to report no circular
    // line either.
    ArcPathSection still(Vec2i{0, 0}, Vec2i{20000, 20000}, 30, 30, 0, 0, 1000, constant(100),
                         constant(0));
    // Every evaluation reads both profiles, even for lines that do not use one of them.
    for (const ArcPathSection* arc : {&ellipse, &varying, &moving, &still})
        for (double fw : {0.5, 0.0})
            EXPECT_FALSE(arc->circular_line(fw, 1, line)) << arc->to_string();
}

TEST(ArcPathSectionTest, SettledFlatnessTestsKeepTheSampledVertices) {
    // Every line of random circular arcs, sampled with the flatness bounds and with every test
    // evaluated, on several grids and tolerances.
    struct Setting {
        int64_t grid;
        int64_t tolerance;
    };
    const std::vector<ArcCase> arcs = random_arcs(150, 11);
    for (Setting setting : {Setting{100, 500}, Setting{4, 1}, Setting{101, 777}, Setting{10, 50},
                            Setting{100, 5000}}) {
        // Each setting's grid and tolerance are placed in a snapshot held by a scope object, which
        // surrounds all the sampling for that setting.
        const ConfigSnapshot snapshot{setting.grid, setting.tolerance};
        ConfigSnapshotScope scope(snapshot);
        for (const ArcCase& c : arcs) {
            ArcPathSection arc = make_arc<ArcPathSection>(c);
            EvaluatedArc evaluated = make_arc<EvaluatedArc>(c);
            for (auto [fw, fo] : {std::pair{0.5, 1.0}, {-0.5, 1.0}, {0.0, 1.0}, {0.0, 0.0}}) {
                // Runs both values of sample_section's first flag.
                for (bool first : {true, false}) {
                    std::vector<Vec2i> v, w;
                    SectionSamples a, b;
                    ErrorHandler error_a, error_b;
                    arc.sample_section(v, first, true, a, error_a, 0, 1, fw, fo);
                    evaluated.sample_section(w, first, true, b, error_b, 0, 1, fw, fo);
                    EXPECT_EQ(v, w) << arc.to_string() << " " << fw << " " << fo;
                    // The comparison also covers the parameters and distances recorded for each
                    // vertex, not only the vertices.
                    EXPECT_EQ(a.parameters, b.parameters);
                    EXPECT_EQ(a.distances, b.distances);
                    EXPECT_EQ(error_a.level, error_b.level);
                    EXPECT_EQ(error_a.message, error_b.message);
                }
            }
            // A piece of the arc, as joins leave it.
            std::vector<Vec2i> v, w;
            SectionSamples a, b;
            ErrorHandler error_a, error_b;
            // A partial range with both flags false, as the existing comment on joins describes.
            arc.sample_section(v, false, false, a, error_a, 0.125, 0.875, 0.5, 1);
            evaluated.sample_section(w, false, false, b, error_b, 0.125, 0.875, 0.5, 1);
            EXPECT_EQ(v, w) << arc.to_string();
        }
    }
}

}  // namespace
}  // namespace ostra
