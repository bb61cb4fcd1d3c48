/*
 * Tests for Path: building it from segments, turns, arcs, Euler arcs, S bends, Bezier and
 * parametric curves; evaluating it with at, length, sample_vertices, to_polygon and area;
 * transforming and copying it; and writing and reading it as VtzStream records and as JSON. Each
 * test builds its own Path and ErrorHandler from the helpers new_path, linear, integrated_length
 * and rich_path, so tests share no state. In the checks, an error level of 0 means success, 2
 * means failure, and a bound of "below 2" lets warnings pass. Each builder call continues from the
 * path's current end position, width and offset.
 */
#include "path/path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/codec/json_store.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/vtz_stream.hpp"
#include "core/expression.hpp"
#include "path/arc_path_section.hpp"
#include "path/euler_path_section.hpp"
#include "path/segment_path_section.hpp"

namespace ostra {
namespace {

constexpr double pi = 3.141592653589793;
// Length unit for the tests. to_string prints values divided by it: a width of um / 2 prints as
// 0.5 in TextForms.
constexpr int64_t um = 100000;

// Interpolates over the whole section parameter, not per segment leg. In AtWalks, a two-leg
// section with linear(um/2, um) at path position 0.5 is a quarter of the way through, so the width
// is 50000 + 0.25 * 50000 = 62500.
std::shared_ptr<PathInterpolator> linear(double a, double b) {
    return std::make_shared<LinearPathInterpolator>(a, b);
}

// Empty path at the origin with offset 0, no round caps and no cap extensions; the width defaults
// to 50000.
Path new_path(int64_t width = um / 2) {
    return Path(Vec2i{0, 0}, width, 0, {false, false}, {0.0, 0.0}, true);
}

// Length of a section's centre curve by Simpson quadrature of |d position / du|.
double integrated_length(const PathSection& s) {
    // Simpson's rule needs an even number of intervals so the weights run 1, 4, 2, ..., 4, 1.
    const int n = 20000;
    ErrorHandler error;
    double sum = 0;
    for (int i = 0; i <= n; i++) {
        Vec2d p, d;
        // Samples the section parameter from 0 to s.size and keeps only the derivative d; its norm
        // is the speed along the curve.
        s.centre_point(s.size * i / n, p, d, error);
        double w = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
        sum += w * length(d);
    }
    // Multiplies by the step s.size / n and divides by 3, as the Simpson formula requires.
    return sum * s.size / n / 3;
}

// One builder scenario: the build run on a fresh new_path, plus the expected end position, unit
// end direction and length.
struct BuilderCase {
    const char* name;
    std::function<void(Path&, ErrorHandler&)> build;
    Vec2d end;
    Vec2d direction;
    // Analytic length; negative to use the quadrature of the section curves.
    double length;
};

TEST(PathTest, BuildersReachTheirEndsWithTheirLengths) {
    // Turn radius of 10 um, used by every turn and arc case below.
    const int64_t r = 10 * um;
    // cos 45° = sin 45°. A right turn of 45° about the centre (0, -r) ends at (h r, -(1 - h) r),
    // heading (h, -h).
    const double h = std::sqrt(0.5);
    // Angle of the chord from the origin to the S bend end (100 um, 20 um), about 0.1974 rad.
    const double theta = std::atan2(20.0, 100.0);
    // An S bend of two equal arcs turns by 2θ on each arc, and each arc covers half the x
    // distance: R sin 2θ = 50 um. With sin 2θ ≈ 0.3846, R ≈ 130 um. R is rounded to whole units,
    // and the expected length is 2 arcs × R × 2θ.
    const double s_radius = double(std::llround(100 * um * 0.5 / std::fabs(std::sin(2 * theta))));
    std::vector<BuilderCase> cases = {
        {"segment",
         [](Path& p, ErrorHandler& e) {
             // Two legs of 30 um and 40 um give length 70 um and end heading +y.
             std::vector<Vec2i> pts{{30 * um, 0}, {30 * um, 40 * um}};
             p.segment(pts, false, false, 0, 10000, -1, nullptr, nullptr, e);
         },
         {30.0 * um, 40.0 * um}, {0, 1}, 70.0 * um},
        {"turn left",
         [&](Path& p, ErrorHandler& e) { p.turn(r, 0, 10000, nullptr, nullptr, 90, 0, e); },
         {double(r), double(r)}, {0, 1}, pi / 2 * r},
        {"turn right",
         [&](Path& p, ErrorHandler& e) { p.turn(r, 0, 10000, nullptr, nullptr, -45, 0, e); },
         {h * r, -(1 - h) * r}, {h, -h}, pi / 4 * r},
        {"turn after segment",
         [&](Path& p, ErrorHandler& e) {
             std::vector<Vec2i> pts{{10 * um, 0}, {10 * um, 10 * um}};
             // This leaves the path at (10 um, 10 um) heading +y, so the left turn of radius 10 um
             // ends at (0, 20 um) heading -x.
             p.segment(pts, false, false, 0, 10000, -1, nullptr, nullptr, e);
             p.turn(r, 0, 10000, nullptr, nullptr, 90, 0, e);
         },
         {0.0, 20.0 * um}, {-1, 0}, 20.0 * um + pi / 2 * r},
        {"euler turn",
         [&](Path& p, ErrorHandler& e) { p.turn(r, 0, 10000, nullptr, nullptr, 90, 1, e); },
         {double(r), double(r)}, {0, 1}, -1},
        {"arc with euler fraction",
         [&](Path& p, ErrorHandler& e) {
             // Sweeps from angle 0 to 90° on a circle centred at (-r, 0), which ends at (-r, r)
             // heading -x.
             p.euler_arc(r, 0, 10000, nullptr, nullptr, 0, 90, 0.5, e);
         },
         {-double(r), double(r)}, {-1, 0}, -1},
        {"arc",
         [&](Path& p, ErrorHandler& e) {
             // Sweeps -90° to 90° about the centre (0, r), a half circle to (0, 2r) of length π r.
             p.arc(Vec2i{r, r}, 0, 10000, nullptr, -90, 90, 0, nullptr, e);
         },
         {0.0, 2.0 * r}, {-1, 0}, pi * r},
        {"s bend",
         [](Path& p, ErrorHandler& e) {
             p.s_bend(Vec2i{100 * um, 20 * um}, false, nullptr, 0, 0, 10000, nullptr, nullptr, e);
         },
         {100.0 * um, 20.0 * um}, {1, 0}, 2 * s_radius * 2 * theta},
        {"euler s bend",
         [](Path& p, ErrorHandler& e) {
             p.s_bend(Vec2i{100 * um, 20 * um}, false, nullptr, 0, 0.6, 10000, nullptr, nullptr,
                      e);
         },
         {100.0 * um, 20.0 * um}, {1, 0}, -1},
        {"bezier",
         [](Path& p, ErrorHandler& e) {
             // The end direction follows the last control leg, from (10 um, 10 um) to (0, 20 um),
             // which gives (-h, h) once normalised.
             std::vector<Vec2i> c{{10 * um, 0}, {10 * um, 10 * um}, {0, 20 * um}};
             p.bezier(c, false, 0, 10000, nullptr, nullptr, e);
         },
         {0.0, 20.0 * um}, {-h, h}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Path path = new_path();
        ErrorHandler error;
        c.build(path, error);
        // Levels below 2 still pass, so builders may warn.
        ASSERT_LT(error.level, 2) << error.message;
        // Allows 50 units of snapping error on each coordinate of the end.
        EXPECT_NEAR(double(path.end_position.x()), c.end.x(), 50);
        EXPECT_NEAR(double(path.end_position.y()), c.end.y(), 50);
        Vec2d dir;
        {
            const PathSection& last = *path.path_sections.back();
            Vec2i p;
            double w, o;
            // Evaluating the last section at its full size gives the end gradient, which is then
            // normalised for comparison.
            last.evaluate_snapped(last.size, 0, 0, p, dir, w, o, nullptr, error);
            dir = dir / length(dir);
        }
        EXPECT_NEAR(dir.x(), c.direction.x(), 1e-9);
        EXPECT_NEAR(dir.y(), c.direction.y(), 1e-9);
        double expected = c.length;
        // A negative expected length switches to summing the Simpson quadrature over every
        // section.
        if (expected < 0) {
            expected = 0;
            for (const auto& s : path.path_sections) expected += integrated_length(*s);
        }
        double measured = path.length(false, error);
        EXPECT_EQ(error.level, 0) << error.message;
        // The tolerance is relative (1e-4) plus an absolute 200 units for vertex snapping.
        EXPECT_NEAR(measured, expected, 1e-4 * expected + 200);
        // The spine ends exactly at the end position.
        std::vector<Vec2i> spine;
        // With both trailing arguments 0 this samples the centre line, whose last vertex must be
        // exactly end_position.
        path.sample_vertices(spine, true, error, 0, 0);
        EXPECT_EQ(spine.back(), path.end_position);
    }
}

TEST(PathTest, OriginSnapsToHalfTheGrid) {
    // 24 snaps to 0 and 25 to 50, while -25 snaps to 0 and -26 to -50, so each coordinate goes to
    // a multiple of 50 and ties round upwards.
    EXPECT_EQ(Path(Vec2i{24, 25}, 0, 0, {false, false}, {0.0, 0.0}, false).end_position,
              Vec2i(0, 50));
    EXPECT_EQ(Path(Vec2i{-25, -26}, 0, 0, {false, false}, {0.0, 0.0}, false).end_position,
              Vec2i(0, -50));
}

TEST(PathTest, AtWalksSectionsAndRefusesOutsidePositions) {
    Path path = new_path();
    ErrorHandler error;
    Vec2i p;
    Vec2d g;
    int64_t w, o;
    // An empty path answers only at position 0, with the origin and the start width.
    EXPECT_TRUE(path.at(0, p, g, w, o, error));
    EXPECT_EQ(w, um / 2);
    // The refusal message states the valid range, which is [0, size] of the whole path.
    EXPECT_FALSE(path.at(0.5, p, g, w, o, error));
    EXPECT_EQ(error.message, "Invalid path position: outside range [0, 0].");

    std::vector<Vec2i> pts{{10 * um, 0}, {10 * um, 6 * um}};
    error = ErrorHandler();
    // The two points make a section of size 2, and the turn adds a section of size 1, for a total
    // path size of 3.
    path.segment(pts, false, false, 0, 10000, -1, linear(um / 2, um), nullptr, error);
    path.turn(um, 0, 10000, nullptr, nullptr, 90, 0, error);
    EXPECT_TRUE(path.at(0.5, p, g, w, o, error));
    // Position 0.5 lies halfway along the first 10 um leg.
    EXPECT_EQ(p, Vec2i(5 * um, 0));
    EXPECT_EQ(w, 62500);
    EXPECT_TRUE(path.at(2, p, g, w, o, error));
    // Position 2 is the joint between the segment and the turn.
    EXPECT_EQ(p, Vec2i(10 * um, 6 * um));
    EXPECT_TRUE(path.at(3, p, g, w, o, error));
    EXPECT_EQ(p, path.end_position);
    EXPECT_FALSE(path.at(3.5, p, g, w, o, error));
    EXPECT_EQ(error.message, "Invalid path position: outside range [0, 3].");
}

TEST(PathTest, StraightPathPolygonAndCaps) {
    struct Case {
        std::array<double, 2> extensions;
        std::vector<Vec2i> ring;
    };
    // Width 20000 gives side lines at ±10000. An extension of 0.5 at the start pushes the start
    // cap back by 0.5 × 20000 = 10000, which adds the two corners at x = -10000.
    for (const Case& c :
         {Case{{0, 0}, {{0, -10000}, {100000, -10000}, {100000, 10000}, {0, 10000}}},
          Case{{0.5, 0},
               {{0, -10000},
                {100000, -10000},
                {100000, 10000},
                {0, 10000},
                {-10000, 10000},
                {-10000, -10000}}}}) {
        Path path(Vec2i{0, 0}, 20000, 0, {false, false}, c.extensions, false);
        std::vector<Vec2i> pts{{100000, 0}};
        ErrorHandler error;
        path.segment(pts, false, false, 0, 10000, -1, nullptr, nullptr, error);
        Polygon polygon = path.to_polygon(error);
        EXPECT_EQ(error.level, 0);
        // Compare as rings up to the starting vertex.
        ASSERT_EQ(polygon.vertices.size(), c.ring.size());
        // Rotates the polygon so it starts at the expected first vertex. This keeps orientation,
        // so a reversed ring still fails.
        auto start = std::find(polygon.vertices.begin(), polygon.vertices.end(), c.ring[0]);
        ASSERT_NE(start, polygon.vertices.end());
        std::rotate(polygon.vertices.begin(), start, polygon.vertices.end());
        EXPECT_EQ(polygon.vertices, c.ring);
    }
}

TEST(PathTest, EmptyPathHasEmptyPolygonAndItsEndState) {
    Path path = new_path(20000);
    ErrorHandler error;
    EXPECT_TRUE(path.to_polygon(error).vertices.empty());
    EXPECT_TRUE(path.is_empty(error));
    EXPECT_EQ(path.length(true, error), 0);
    std::vector<Vec2i> left;
    // With width 20000 this returns the single point (0, 10000), half the width to the left of the
    // origin.
    path.sample_vertices(left, true, error, 0.5, 1);
    EXPECT_EQ(left, (std::vector<Vec2i>{{0, 10000}}));
}

TEST(PathTest, OutlineAreasMatchWidthTimesLength) {
    for (bool round : {false, true}) {
        Path path = new_path(2 * um);
        ErrorHandler error;
        std::vector<Vec2i> pts{{20 * um, 0}};
        path.segment(pts, false, false, 0, 10000, -1, nullptr, nullptr, error);
        path.turn(10 * um, 0, 10000, nullptr, nullptr, 90, 0, error);
        if (round) path.set_caps({true, true}, {0, 0});
        double area = path.area(error).to_double();
        // Centre-line length: the 20 um segment plus a quarter circle of radius 10 um.
        double length = 20 * um + pi / 2 * 10 * um;
        double expected = 2.0 * um * length;
        // Round caps add two half discs of radius 1 um, which is one full disc of area π um².
        if (round) expected += pi * um * um;
        // Chords stray at most the tolerance from each side line.
        EXPECT_NEAR(area, expected, double(config.tolerance) * 2 * (length + 2 * pi * um));
        EXPECT_EQ(error.level, 0) << error.message;
    }
}

TEST(PathTest, CopiesAreEqualAndIndependent) {
    Path path = new_path();
    ErrorHandler error;
    std::vector<Vec2i> pts{{10 * um, 0}};
    path.segment(pts, false, false, 0, 10000, -1, linear(um / 2, um), nullptr, error);
    path.turn(5 * um, 0, 10000, nullptr, nullptr, 45, 0.5, error);
    std::vector<Vec2i> c{{5 * um, 0}, {5 * um, 5 * um}};
    path.bezier(c, true, 0, 10000, nullptr, nullptr, error);
    ASSERT_EQ(error.level, 0) << error.message;
    // The copy must match after building; translating the copy by 100 and back then shows the
    // original was left unchanged.
    auto copy = path.copy_path();
    EXPECT_TRUE(paths_equal(path, *copy));
    copy->translate(Vec2i{100, 0}, error);
    EXPECT_FALSE(paths_equal(path, *copy));
    copy->translate(Vec2i{-100, 0}, error);
    EXPECT_TRUE(paths_equal(path, *copy));
}

TEST(PathTest, TransformsKeepEndsOnTheCurve) {
    Path path = new_path();
    ErrorHandler error;
    path.turn(5 * um, 0, 10000, nullptr, nullptr, 60, 0.3, error);
    path.arc(Vec2i{3 * um, 2 * um}, 0, 10000, nullptr, 0, 120, 20, nullptr, error);
    std::vector<Vec2i> c{{5 * um, 0}, {5 * um, 5 * um}};
    path.bezier(c, true, 0, 10000, nullptr, nullptr, error);
    // The transforms run one after another on the same path, so each check sees the cumulative
    // result, including a reflection, a mirror and a negative scale.
    for (auto transform : std::vector<std::function<void(Path&)>>{
             [&](Path& p) { p.transform(Vec2i{1000, -500}, 30, 1.5, true, error); },
             [&](Path& p) { p.rotate(90, Vec2i{2 * um, 0}, error); },
             [&](Path& p) { p.mirror(Vec2i{um, um}, Vec2i{0, 0}, error); },
             [&](Path& p) { p.scale(-2, Vec2i{0, 0}, error); }}) {
        transform(path);
        std::vector<Vec2i> spine;
        path.sample_vertices(spine, true, error, 0, 0);
        EXPECT_NEAR(double(spine.back().x()), double(path.end_position.x()), 200);
        EXPECT_NEAR(double(spine.back().y()), double(path.end_position.y()), 200);
        // The negative scale of -2 must not leave a negative end width.
        EXPECT_GE(path.end_width, 0);
    }
    // Tight curves under rotated grids may warn that an end gradient cannot be guaranteed.
    EXPECT_LT(error.level, 2) << error.message;
}

TEST(PathTest, NegativeScalingKeepsWidthsPositive) {
    Path path = new_path(um);
    ErrorHandler error;
    std::vector<Vec2i> pts{{10 * um, 0}};
    path.segment(pts, false, false, 0, 10000, -1, linear(um, 2 * um), nullptr, error);
    // Scaling by -2 doubles the width profile's magnitudes: um to 2 um at the start and 2 um to 4
    // um at the end.
    path.scale(-2, Vec2i{0, 0}, error);
    EXPECT_EQ(path.end_width, 4 * um);
    Vec2i p;
    Vec2d g;
    int64_t w, o;
    path.at(0, p, g, w, o, error);
    EXPECT_EQ(w, 2 * um);
    // The area of a 20 um length with a mean width of 3 um, within 0.1 %.
    EXPECT_NEAR(path.area(error).to_double(), 20.0 * um * 3 * um, 1e-3 * 60.0 * um * um);
}

TEST(PathTest, UpdatedCopyShiftsOrReplacesProfiles) {
    Path path = new_path(um);
    ErrorHandler error;
    std::vector<Vec2i> pts{{10 * um, 0}};
    path.segment(pts, false, false, 0, 10000, -1, linear(um, 3 * um), nullptr, error);
    // Replaces the width profile with the constant 2 um.
    auto constant = path.updated_copy(2 * um, 0, true, true, false, error);
    double v;
    ASSERT_TRUE(constant->path_sections[0]->width->is_constant(v));
    EXPECT_EQ(v, 2 * um);
    // Shifts the linear(um, 3 um) width by -2 um. The start would be -um and ends at 0; the end
    // becomes um.
    auto shifted = path.updated_copy(-2 * um, 0, false, false, true, error);
    auto& lin = static_cast<LinearPathInterpolator&>(*shifted->path_sections[0]->width);
    EXPECT_EQ(lin.a, 0);
    EXPECT_EQ(lin.b, um);
    // The copies continue from their own end widths.
    EXPECT_EQ(constant->end_width, 2 * um);
    EXPECT_EQ(shifted->end_width, um);
}

TEST(PathBuilderTest, SegmentsMergeWhileSettingsMatch) {
    Path path = new_path();
    ErrorHandler error;
    std::vector<Vec2i> a{{10, 0}}, b{{10, 50}}, c{{20, 50}};
    // Consecutive segment calls with the same settings and null profiles extend one section, which
    // then has size 2.
    path.segment(a, false, false, 0, 10000, -1, nullptr, nullptr, error);
    path.segment(b, false, false, 0, 10000, -1, nullptr, nullptr, error);
    ASSERT_EQ(path.path_sections.size(), 1u);
    EXPECT_EQ(path.path_sections[0]->size, 2);
    // A width profile given explicitly stops the merge and starts a second section.
    path.segment(c, false, false, 0, 10000, -1, linear(um / 2, um / 2), nullptr, error);
    EXPECT_EQ(path.path_sections.size(), 2u);
}

TEST(PathBuilderTest, SegmentKeepsAClosingPoint) {
    Path path = new_path();
    ErrorHandler error;
    std::vector<Vec2i> loop{{um, 0}, {um, um}, {0, 0}};
    // The points return to the origin, but the closing point is kept: the start plus three points
    // gives 4 vertices.
    path.segment(loop, false, false, 0, 10000, -1, nullptr, nullptr, error);
    EXPECT_EQ(path.end_position, Vec2i(0, 0));
    const auto& seg = static_cast<const SegmentPathSection&>(*path.path_sections[0]);
    EXPECT_EQ(seg.vertices.size(), 4u);
    std::vector<Vec2i> repeats{{um, 0}, {um, 0}, {2 * um, 0}};
    Path other = new_path();
    // A repeated point is dropped, so the start, um and 2 um give 3 vertices.
    other.segment(repeats, false, false, 0, 10000, -1, nullptr, nullptr, error);
    EXPECT_EQ(static_cast<const SegmentPathSection&>(*other.path_sections[0]).vertices.size(), 3u);
}

TEST(PathBuilderTest, FailingBuilderLeavesEndStateUnchanged) {
    Path path = new_path();
    ErrorHandler error;
    // The sweep of 300° with fraction 1 is refused at level 2 and adds no section; the end width
    // stays at the old um / 2, not the profile's 3 um.
    path.euler_arc(10 * um, 0, 10000, linear(um / 2, 3 * um), nullptr, 0, 300, 1, error);
    EXPECT_EQ(error.level, 2);
    EXPECT_TRUE(path.path_sections.empty());
    EXPECT_EQ(path.end_width, um / 2);
    ErrorHandler bend;
    // An endpoint behind the start, at x = -10, cannot be reached by an S bend; the refused call
    // leaves the end width alone.
    path.s_bend(Vec2i{-10, 5}, false, nullptr, 0, 0, 10000, linear(um / 2, 2 * um), nullptr, bend);
    EXPECT_EQ(bend.message, "Invalid S bend endpoint.");
    EXPECT_EQ(path.end_width, um / 2);
}

TEST(PathBuilderTest, TurnFromOriginAndBezierControls) {
    Path path = new_path();
    ErrorHandler error;
    // A left turn of radius 10 from the origin heading +x has its centre at (0, 10), so it runs
    // from angle -90 to 0 and ends at (10, 10).
    path.turn(10, 0, 10000, nullptr, nullptr, 90, 0, error);
    const auto& arc = static_cast<const ArcPathSection&>(*path.path_sections[0]);
    EXPECT_EQ(arc.initial_angle, -90);
    EXPECT_EQ(arc.final_angle, 0);
    EXPECT_NEAR(arc.center.y(), 10, 1e-9);
    Path b(Vec2i{500, 500}, 0, 0, {false, false}, {0.0, 0.0}, false);
    std::vector<Vec2i> c{{1000, 0}, {1000, 1000}};
    // With relative controls the call rewrites the caller's vector: it shifts each control by the
    // start (500, 500) and puts the start first.
    b.bezier(c, true, 0, 10000, nullptr, nullptr, error);
    EXPECT_EQ(c, (std::vector<Vec2i>{{500, 500}, {1500, 500}, {1500, 1500}}));
}

Path rich_path() {
    // Starts off the origin with a round start cap and a 0.25 extension at the end, so the record
    // tests cover caps, extensions and every builder type.
    Path path(Vec2i{100, -200}, um, 0, {true, false}, {0.0, 0.25}, true);
    ErrorHandler error;
    std::vector<Vec2i> pts{{10 * um, 0}, {10 * um, 10 * um}};
    path.segment(pts, true, false, 0, 10000, 0.5, nullptr, nullptr, error);
    // Only the offset profile is given here, rising from 0 to um / 10 across the turn.
    path.turn(5 * um, 0, 10000, nullptr, linear(0, um / 10), 45, 0.5, error);
    path.s_bend(Vec2i{20 * um, 25 * um}, true, nullptr, 0, 0, 10000, nullptr, nullptr, error);
    path.arc(Vec2i{3 * um, 2 * um}, 0, 10000, std::make_shared<SmoothPathInterpolator>(um, 2 * um),
             0, 90, 10, nullptr, error);
    std::vector<Vec2i> c{{5 * um, 0}, {5 * um, 5 * um}, {0, 8 * um}};
    path.bezier(c, true, 0, 10000, nullptr, nullptr, error);
    // Parametric curve x = 10u, y = 2u², with the derivatives dx = 10 and dy = 4u given to match.
    Expression e({"u"});
    e.add_expression("x", "10 * u");
    e.add_expression("y", "2 * u^2");
    e.add_expression("dx", "10");
    e.add_expression("dy", "4 * u");
    e.compile(error);
    path.parametric(e, true, 0, 10000, nullptr, nullptr, error);
    std::vector<Vec2i> last{{3 * um, 0}};
    path.segment(last, true, false, 0, 10000, -1,
                 std::make_shared<ConstantPathInterpolator>(int64_t(3)), nullptr, error);
    EXPECT_EQ(error.level, 0) << error.message;
    path.scale(0.5, Vec2i{0, 0}, error);  // leaves the constant 1.5 behind
    return path;
}

TEST(PathRecordTest, RecordRoundTrip) {
    auto path = std::make_shared<Path>(rich_path());
    ErrorHandler error;
    // Binary round trip in memory. The write stream is closed inside the block before its bytes
    // are read back.
    auto io = std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
    {
        VtzStream stream(io, VtzStream::write_mode, error);
        write_object(stream, path, true, error);
        stream.close(error);
    }
    ASSERT_EQ(error.level, 0) << error.message;
    auto in = std::make_shared<std::stringstream>(io->str(),
                                                  std::ios::in | std::ios::out | std::ios::binary);
    VtzStream stream(in, VtzStream::read_mode, error);
    // Reads the first top-level object the writer recorded.
    auto read = read_object<Path>(stream, uint64_t(stream.top_level.at(0).location), true, "Path",
                                  error);
    ASSERT_TRUE(read) << error.message;
    EXPECT_TRUE(paths_equal(*path, *read));
    double v = 0;
    read->path_sections.back()->width->is_constant(v);
    // The non-integer width 1.5 left by the scale must survive the record.
    EXPECT_EQ(v, 1.5);
    ErrorHandler e1, e2;
    EXPECT_EQ(path->to_polygon(e1).vertices, read->to_polygon(e2).vertices);
}

TEST(PathRecordTest, DamagedRecordsFailCleanly) {
    auto path = std::make_shared<Path>(rich_path());
    ErrorHandler error;
    auto io = std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
    uint64_t location = 0;
    {
        VtzStream stream(io, VtzStream::write_mode, error);
        // The record's start location bounds the byte range damaged below.
        location = uint64_t(write_object(stream, path, true, error));
        stream.close(error);
    }
    const std::string bytes = io->str();
    size_t failures = 0;
    // Every byte of the record body replaced by a few hostile values: the reader either rebuilds
    // a path or reports an error; it never crashes, hangs or allocates without bound.
    for (size_t at = location; at < std::min(bytes.size(), size_t(location) + 400); at++) {
        for (unsigned char value : {0x00, 0x7f, 0xff}) {
            std::string damaged = bytes;
            damaged[at] = char(value);
            ErrorHandler e;
            auto in = std::make_shared<std::stringstream>(
                damaged, std::ios::in | std::ios::out | std::ios::binary);
            VtzStream stream(in, VtzStream::read_mode, e);
            // A stream that fails to open, or lists no top-level object, is skipped because there
            // is no record to read.
            if (e.level >= 2 || stream.top_level.empty()) continue;
            auto read = read_object<Path>(stream, uint64_t(stream.top_level[0].location), true,
                                          "Path", e);
            if (!read) {
                // A refused read must report a level 2 error, not only return null.
                EXPECT_EQ(e.level, 2);
                failures++;
                continue;
            }
            ErrorHandler sampling;
            // A path rebuilt from damaged bytes must still be able to produce its polygon.
            read->to_polygon(sampling);
        }
    }
    // At least one damaged byte must be caught, so the check cannot pass by accepting everything.
    EXPECT_GT(failures, 0u);
}

TEST(PathRecordTest, JsonRoundTrip) {
    auto path = std::make_shared<Path>(rich_path());
    ErrorHandler error;
    Store store(error);
    nlohmann::json j;
    Path::to_json(j, store, path, error);
    // Reads from the dumped text, so the JSON must survive serialization and parsing.
    auto read = Path::from_json(store, nlohmann::json::parse(j.dump()), error);
    ASSERT_TRUE(read) << error.message;
    EXPECT_EQ(error.level, 0) << error.message;
    EXPECT_TRUE(paths_equal(*path, *read));
    double v = 0;
    read->path_sections.back()->width->is_constant(v);
    EXPECT_EQ(v, 1.5);
}

TEST(PathTest, SectionEndingWithoutDirectionIsAnIntersectionError) {
    // Repeated last control points leave the Bezier end without a gradient; trimming its side
    // lines against the next section must fail instead of iterating forever.
    Path path = new_path(um);
    ErrorHandler error;
    std::vector<Vec2i> c{{10 * um, 0}, {10 * um, 10 * um}, {10 * um, 10 * um}};
    path.bezier(c, false, 0, 10000, nullptr, nullptr, error);
    std::vector<Vec2i> pts{{20 * um, 10 * um}};
    path.segment(pts, false, false, 0, 10000, -1, nullptr, nullptr, error);
    ASSERT_EQ(error.level, 0);
    path.to_polygon(error);
    EXPECT_EQ(error.level, 2);
    EXPECT_EQ(error.message.rfind("Unable to find intersection between path sections around ", 0),
              0u);
}

TEST(PathRecordTest, JsonReaderCleansAndSkips) {
    // Builds a one-segment path record around the given vertices JSON, with a constant width of
    // 2.7.
    auto parse = [](const char* vertices, ErrorHandler& error) {
        nlohmann::json j = nlohmann::json::parse(
            std::string(R"({"type": 15, "type_version": "0.0", "scale_profile": 0,
            "round_caps": [0, 0], "cap_extensions": [0, 0], "end_position": [0, 0],
            "end_width": 0, "end_offset": 0, "properties": null, "path_sections": [
            {"variant": "segment", "min_evals": 0, "max_evals": 100, "bevel_join_limit": -1,
             "round_joins": 0, "width": {"variant": "constant", "value": 2.7},
             "offset": {"variant": "constant", "value": 0}, "vertices": )") +
            vertices + "}]}");
        Store store(error);
        return Path::from_json(store, j, error);
    };
    ErrorHandler error;
    // The flat list pairs into (0,0), (0,0), (100,0), (100,0). Repeated points collapse to two
    // vertices, and the width 2.7 is kept as written.
    auto p = parse("[0, 0, 0, 0, 100, 0, 100, 0]", error);
    ASSERT_EQ(p->path_sections.size(), 1u);
    EXPECT_EQ(static_cast<SegmentPathSection&>(*p->path_sections[0]).vertices,
              (std::vector<Vec2i>{{0, 0}, {100, 0}}));
    double v;
    p->path_sections[0]->width->is_constant(v);
    EXPECT_EQ(v, 2.7);
    // Nested pairs are accepted as well.
    EXPECT_EQ(parse("[[0, 0], [100, 0], [0, 0]]", error)->path_sections.size(), 1u);
    // All four numbers give the single point (5, 5), so the section is dropped without raising an
    // error.
    EXPECT_EQ(parse("[5, 5, 5, 5]", error)->path_sections.size(), 0u);
    EXPECT_EQ(error.level, 0);
}

TEST(PathRecordTest, DeepSliceNestingIsRefused) {
    std::shared_ptr<PathInterpolator> p = std::make_shared<ConstantPathInterpolator>(int64_t(1));
    // A chain of 100 nested slice interpolators around a constant.
    for (int i = 0; i < 100; i++) p = std::make_shared<SlicePathInterpolator>(p, 0, 1);
    std::ostringstream out;
    write_path_interpolator(out, *p);
    ErrorHandler error;
    // Only the JSON reader's refusal of the deep chain is asserted; the binary write before it is
    // not checked.
    EXPECT_FALSE(interpolator_from_json(interpolator_to_json(*p), error));
    EXPECT_EQ(error.level, 2);
}

TEST(PathRecordTest, TextForms) {
    Path path = new_path();
    path.scale_profile = true;
    // Width um / 2 prints as 0.5.
    EXPECT_EQ(path.to_string(true), "Path(origin=(0, 0), width=0.5, offset=0, scale_profile=True)");
    ErrorHandler error;
    std::vector<Vec2i> pts{{um, 0}, {um, um}};
    path.segment(pts, false, false, 0, 10000, -1, nullptr, nullptr, error);
    // The size is 2 from the two points, and the end (um, um) prints as (1, 1).
    EXPECT_EQ(path.to_string(false), "Path with size 2 from (0, 0) to (1, 1)");
}

TEST(PathSectionTest, InsertedEndGradientVertexKeepsSamplesParallel) {
    // A section whose last recorded vertex is its end, with a previous vertex off the end
    // gradient: the guarantee inserts a vertex before the end, with its parameter and distance.
    ArcPathSection arc(Vec2i{0, 0}, Vec2i{10 * um, 10 * um}, -90, 0, 0, 0, 10000,
                       std::make_shared<ConstantPathInterpolator>(int64_t(um)),
                       std::make_shared<ConstantPathInterpolator>(int64_t(0)));
    ErrorHandler error;
    Vec2i end;
    Vec2d g;
    double w, o;
    // Evaluating at parameter 1 gives the snapped end point of the arc.
    arc.evaluate_snapped(1, 0, 0, end, g, w, o, nullptr, error);
    std::vector<Vec2i> vertices{{0, 0}, end};
    // Distances hold the step from the previous vertex. With two vertices this is the one chord
    // from (0, 0) to the end.
    SectionSamples samples{{0, 1}, {0, length((end - Vec2i{0, 0}).cast<double>())}};
    arc.guarantee_end_gradient(vertices, samples, 0, 0, error);
    ASSERT_EQ(vertices.size(), 3u);
    ASSERT_EQ(samples.parameters.size(), 3u);
    ASSERT_EQ(samples.distances.size(), 3u);
    EXPECT_GT(samples.parameters[1], 0.0);
    EXPECT_LT(samples.parameters[1], 1.0);
    // After the insertion, the last two steps must add up to the lengths of the two new chords.
    EXPECT_NEAR(samples.distances[1] + samples.distances[2],
                length((vertices[1] - vertices[0]).cast<double>()) +
                    length((vertices[2] - vertices[1]).cast<double>()),
                1e-9);
}

// Sections built one after another share equal constant profiles; changing a path in place must
// still give what a path whose sections each hold their own profiles gives.
TEST(PathTest, SharedConstantProfilesChangeLikeOwnOnes) {
    using Operation = std::function<void(Path&, ErrorHandler&)>;
    const std::vector<std::pair<const char*, Operation>> operations = {
        {"mirror across a horizontal line",
         [](Path& p, ErrorHandler& e) { p.mirror(Vec2i{um, 3 * um}, Vec2i{0, 3 * um}, e); }},
        {"mirror across a slanted line",
         [](Path& p, ErrorHandler& e) { p.mirror(Vec2i{um, 2 * um}, Vec2i{-um, 0}, e); }},
        {"reflect, rotate and magnify",
         [](Path& p, ErrorHandler& e) { p.transform(Vec2i{um, -um}, 30, 2.0, true, e); }},
        {"reflect only",
         [](Path& p, ErrorHandler& e) { p.transform(Vec2i{0, 0}, 0, 1.0, true, e); }},
        {"magnify only",
         [](Path& p, ErrorHandler& e) { p.transform(Vec2i{0, 0}, 0, 1.5, false, e); }},
        {"scale", [](Path& p, ErrorHandler& e) { p.scale(3.0, Vec2i{um, um}, e); }},
    };
    // Null profiles continue the current values; `own` gives every section new profiles instead.
    auto build = [](Path& path, bool own, ErrorHandler& error) {
        // Null profiles make each builder continue the current value; `own` gives each section a
        // fresh constant instead.
        auto profile = [own](int64_t value) -> std::shared_ptr<PathInterpolator> {
            if (!own) return nullptr;
            return std::make_shared<ConstantPathInterpolator>(value);
        };
        const int64_t w = path.end_width, o = path.end_offset;
        const Vec2i start = path.end_position;
        std::vector<Vec2i> first{start + Vec2i{10 * um, 0}};
        path.segment(first, false, false, 0, 10000, -1, profile(w), profile(o), error);
        path.turn(5 * um, 0, 10000, profile(w), profile(o), 90, 0, error);
        std::vector<Vec2i> second{path.end_position + Vec2i{0, 5 * um}};
        path.segment(second, false, false, 0, 10000, -1, profile(w), profile(o), error);
        path.turn(5 * um, 0, 10000, profile(w), profile(o), -90, 0, error);
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        ErrorHandler error;
        Path shared(Vec2i{0, 0}, um / 2, um / 5, {false, false}, {0.0, 0.0}, true);
        Path own(Vec2i{0, 0}, um / 2, um / 5, {false, false}, {0.0, 0.0}, true);
        build(shared, false, error);
        build(own, true, error);
        ASSERT_EQ(shared.path_sections.size(), 4u);
        // Pointer equality shows that sections 0 and 3 hold the same interpolator object when
        // built without profiles.
        EXPECT_EQ(shared.path_sections[0]->width, shared.path_sections[3]->width);
        EXPECT_EQ(shared.path_sections[0]->offset, shared.path_sections[3]->offset);
        for (Path* path : {&shared, &own}) {
            // Transform, build four more sections, then transform again, so that both new and
            // already-transformed shared profiles are changed.
            operation(*path, error);
            build(*path, path == &own, error);
            operation(*path, error);
        }
        ASSERT_EQ(error.level, 0);
        ASSERT_EQ(shared.path_sections.size(), own.path_sections.size());
        for (size_t i = 0; i < own.path_sections.size(); i++) {
            double w0, w1, o0, o1, d;
            // Constant profiles are compared at u = 0.5, which is the value along the whole
            // section.
            shared.path_sections[i]->width->evaluate(0.5, w0, d, error);
            own.path_sections[i]->width->evaluate(0.5, w1, d, error);
            shared.path_sections[i]->offset->evaluate(0.5, o0, d, error);
            own.path_sections[i]->offset->evaluate(0.5, o1, d, error);
            EXPECT_EQ(w0, w1) << "section " << i;
            EXPECT_EQ(o0, o1) << "section " << i;
        }
        EXPECT_EQ(shared.end_width, own.end_width);
        EXPECT_EQ(shared.end_offset, own.end_offset);
        // Matching polygons confirm that the shared and own paths give the same geometry.
        EXPECT_EQ(shared.to_polygon(error).vertices, own.to_polygon(error).vertices);
        EXPECT_EQ(error.level, 0);
    }
}

}  // namespace
}  // namespace ostra
