// Extrusion of polygons into prisms and lofted meshes by an extrusion specification.

#include <gtest/gtest.h>

#include <cmath>

#include "solid/extruded.hpp"
#include "solid/polyhedron.hpp"
#include "solid_fixtures.hpp"
#include "technology/extrusion_spec.hpp"
#include "technology/mask_spec.hpp"

namespace ostra {
namespace {

using namespace solid_test;

constexpr int64_t um = 100000;

// Builds an extrusion specification with the given sidewall angle, limits and reference, a mask on
// layer (1, 0), and by default media with a null second entry.
ExtrusionSpec spec(double angle, Vector2i limits, int64_t reference, Media media = {medium(), nullptr}) {
    return ExtrusionSpec(media, limits, angle, reference, std::make_shared<MaskSpec>(Layer{1, 0}));
}

// A square outer ring of the given corner and size, with optional hole rings.
Polygon square_polygon(int64_t x0, int64_t y0, int64_t size, std::vector<Ring> holes = {}) {
    return Polygon(square(x0, y0, size), holes);
}

// With an angle of 0 the walls are vertical, so each polygon becomes one Extruded along z with the
// spec's limits and no dilation, and no error is raised.
TEST(ExtrusionTest, VerticalWallsGiveOnePrismPerPolygon) {
    ErrorHandler error;
    auto solids = spec(0, {0, um}, um).extrude(
        {square_polygon(0, 0, um), square_polygon(3 * um, 0, um)}, 0, 0, error);
    ASSERT_EQ(solids.size(), 2u);
    for (const auto& solid : solids) {
        auto e = std::dynamic_pointer_cast<Extruded>(solid);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->limits, Vector2i(0, um));
        EXPECT_EQ(e->dilations, Vector2i(0, 0));
        EXPECT_EQ(e->axis, 2);
    }
    EXPECT_EQ(error.level, 0);
}

TEST(ExtrusionTest, TinySlopeUsesTheMiddleOffset) {
    // The offsets at the limits (810 and 900 units) differ by less than one grid step (100);
    // the middle offset is 855.
    ErrorHandler error;
    // The tangent is 90 / um. The offset at height z is (10 um - z) times that tangent, which is
    // 900 at z = 0 and 810 at z = 1 um. The face is grown by the middle offset, 855, so its min x
    // is near -855, within one grid step.
    const double angle = std::atan(90.0 / um) * 180 / M_PI;
    auto solids =
        spec(angle, {0, um}, 10 * um).extrude({square_polygon(0, 0, 10 * um)}, 0, 0, error);
    ASSERT_EQ(solids.size(), 1u);
    auto e = std::dynamic_pointer_cast<Extruded>(solids[0]);
    ASSERT_TRUE(e);
    const Box b = e->face->bounds(error);
    EXPECT_NEAR(static_cast<double>(b.min[0]), -855.0, 100.0);
    EXPECT_NEAR(static_cast<double>(b.max[1]), 10.0 * um + 855.0, 100.0);
}

// Classification 1 extrudes with the spec's optical medium, while classification 2 yields no solid
// at all.
TEST(ExtrusionTest, ClassificationSelectsTheMedium) {
    ErrorHandler error;
    const ExtrusionSpec s = spec(0, {0, um}, 0);
    auto electrical = s.extrude({square_polygon(0, 0, um)}, 0, 1, error);
    ASSERT_EQ(electrical.size(), 1u);
    EXPECT_EQ(electrical[0]->medium, s.media.optical);
    EXPECT_TRUE(s.extrude({square_polygon(0, 0, um)}, 0, 2, error).empty());
}

// With a tangent of 0.2 and the reference at the top, the base grows by 2 um * 0.2 = 40000 on each
// side while the top stays 10 um wide. The sloped walls make a Polyhedron, whose volume must match
// the frustum of the two square areas.
TEST(ExtrusionTest, SlopedSquareIsOneClosedFrustum) {
    ErrorHandler error;
    const double angle = std::atan(0.2) * 180 / M_PI;  // offsets stay on the grid
    auto solids = spec(angle, {0, 2 * um}, 2 * um).extrude({square_polygon(0, 0, 10 * um)}, 0, 0,
                                                           error);
    ASSERT_EQ(solids.size(), 1u);
    auto p = std::dynamic_pointer_cast<Polyhedron>(solids[0]);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->is_valid());
    const double d = std::llround(2.0 * um * std::tan(angle * M_PI / 180));
    const double a1 = (10.0 * um + 2 * d) * (10.0 * um + 2 * d), a2 = 100.0 * um * um;
    const double expected = 2.0 * um / 3 * (a1 + a2 + std::sqrt(a1 * a2));
    EXPECT_NEAR(p->bounds(error).min[2], 0, 0);
    EXPECT_NEAR(mesh_volume(*p) / expected, 1.0, 1e-6);
    EXPECT_EQ(error.level, 0);
}

// The 10 um frame has a 0.4 um hole at (4.8 um, 4.8 um). Below the top the hole narrows by 2d,
// where d = (2 um - z) * tan 20°. It closes once d reaches 0.2 um, about 0.55 um below the top, so
// the result must come in at least two pieces.
TEST(ExtrusionTest, HoleClosingSplitsTheSolidAtTheChange) {
    // The hole shrinks downward (positive angle, reference at the top) and closes part way.
    ErrorHandler error;
    const double angle = 20;
    const Polygon frame = square_polygon(0, 0, 10 * um, {square(48 * um / 10, 48 * um / 10, 4 * um / 10, true)});
    auto solids = spec(angle, {0, 2 * um}, 2 * um).extrude({frame}, 0, 0, error);
    ASSERT_GE(solids.size(), 2u);
    double volume = 0;
    for (const auto& solid : solids) {
        auto p = std::dynamic_pointer_cast<Polyhedron>(solid);
        ASSERT_TRUE(p);
        EXPECT_TRUE(p->is_valid());
        volume += mesh_volume(*p);
    }
    // Numerical integral of the cross-section area over z.
    const double t = std::tan(angle * M_PI / 180);
    // A midpoint sum over 20000 slices of the outer area less the hole area, with the hole area
    // clamped at 0 once it has closed.
    double expected = 0;
    const int steps = 20000;
    for (int i = 0; i < steps; ++i) {
        const double z = (i + 0.5) * 2.0 * um / steps;
        const double d = (2.0 * um - z) * t;
        const double outer = 10.0 * um + 2 * d;
        const double hole = std::max(0.0, 0.4 * um - 2 * d);
        expected += (outer * outer - hole * hole) * 2.0 * um / steps;
    }
    EXPECT_NEAR(volume / expected, 1.0, 1e-3);
}

}  // namespace
}  // namespace ostra
