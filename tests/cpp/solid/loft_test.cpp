// Lofting, straight prisms and straight extrusion of nesting trees.

#include <gtest/gtest.h>

#include <cmath>

#include "solid/loft.hpp"
#include "solid_fixtures.hpp"

namespace ostra {
namespace {

using namespace solid_test;

constexpr int64_t um = 100000;

// Sets the outer ring and the holes directly, without the square helper's constructor.
Polygon poly(Ring outer, std::vector<Ring> holes = {}) {
    Polygon p;
    p.vertices = std::move(outer);
    p.holes = std::move(holes);
    return p;
}

// Builds a nesting tree for each layer, triangulates both, and lofts between heights z_a and z_b.
// Delta is the signed offset that the walls between the two trees have to match.
std::vector<std::shared_ptr<Polyhedron>> loft(const std::vector<Polygon>& a,
                                              const std::vector<Polygon>& b, int64_t z_a,
                                              int64_t z_b, int64_t delta) {
    RingNode ta = build_ring_tree(a), tb = build_ring_tree(b);
    auto la = triangulate_ring_tree(ta), lb = triangulate_ring_tree(tb);
    return loft_ring_trees(ta, tb, *la, *lb, z_a, z_b, delta, medium());
}

// Volume of a frustum with parallel faces of areas a1 and a2 and height h.
double frustum(double a1, double a2, double h) { return h / 3 * (a1 + a2 + std::sqrt(a1 * a2)); }

// An 8 um square lofted to a 10 um square with delta um: 8 corner vertices, and 12 triangles from
// two caps of 2 and four walls of 2.
TEST(LoftTest, GrowingSquareGivesClosedFrustum) {
    auto meshes = loft({poly(square(um, um, 8 * um))}, {poly(square(0, 0, 10 * um))}, 0, 10 * um,
                       um);
    ASSERT_EQ(meshes.size(), 1u);
    const Polyhedron& p = *meshes[0];
    EXPECT_EQ(p.vertices.size(), 8u);
    EXPECT_EQ(p.triangles.size(), 12u);
    EXPECT_TRUE(p.is_valid());
    EXPECT_NEAR(mesh_volume(p), frustum(64.0 * um * um, 100.0 * um * um, 10.0 * um), 1e3);
}

// A growing pair with a negative delta gives nothing. Swapping the squares, so that the lower one
// encloses the upper one, makes the same negative delta valid.
TEST(LoftTest, EnclosureMustMatchTheSignOfDelta) {
    EXPECT_TRUE(loft({poly(square(um, um, 8 * um))}, {poly(square(0, 0, 10 * um))}, 0, um, -um)
                    .empty());
    auto shrinking =
        loft({poly(square(0, 0, 10 * um))}, {poly(square(um, um, 8 * um))}, 0, 10 * um, -um);
    ASSERT_EQ(shrinking.size(), 1u);
    EXPECT_TRUE(shrinking[0]->is_valid());
    EXPECT_GT(mesh_volume(*shrinking[0]), 0);
}

// The outer ring grows from 8 um to 10 um while the hole shrinks from 2 um to 1 um, so the volume
// is the outer frustum less the hole's frustum.
TEST(LoftTest, GrowingFrameLoftsOuterAndHoleWalls) {
    const Polygon lower = poly(square(um, um, 8 * um), {square(4 * um, 4 * um, 2 * um, true)});
    const Polygon upper = poly(square(0, 0, 10 * um), {square(45 * um / 10, 45 * um / 10, um, true)});
    auto meshes = loft({lower}, {upper}, 0, 10 * um, um);
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_TRUE(meshes[0]->is_valid());
    const double expected = frustum(64.0 * um * um, 100.0 * um * um, 10.0 * um) -
                            frustum(4.0 * um * um, 1.0 * um * um, 10.0 * um);
    EXPECT_NEAR(mesh_volume(*meshes[0]), expected, 1e-6 * expected);
}

// Equal squares with delta 0 give a plain prism: 1 um * 1 um * 2 um = 2e15 cubic units, within 1.
TEST(LoftTest, StraightPrismOfASquare) {
    auto meshes = loft({poly(square(0, 0, um))}, {poly(square(0, 0, um))}, 0, 2 * um, 0);
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0]->vertices.size(), 8u);
    EXPECT_EQ(meshes[0]->triangles.size(), 12u);
    EXPECT_TRUE(meshes[0]->is_valid());
    EXPECT_NEAR(mesh_volume(*meshes[0]), 2.0 * um * um * um, 1);
}

TEST(LoftTest, ConcaveNotchWallIsFannedAndClosed) {
    // A U shape growing into a square: its notch has wall triangles with all points on the U.
    const Ring u{{um, um},         {9 * um, um},     {9 * um, 9 * um}, {6 * um, 9 * um},
                 {6 * um, 4 * um}, {4 * um, 4 * um}, {4 * um, 9 * um}, {um, 9 * um}};
    auto meshes = loft({poly(u)}, {poly(square(0, 0, 10 * um))}, 0, 10 * um, um);
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_TRUE(meshes[0]->is_valid());
    EXPECT_GT(mesh_volume(*meshes[0]), 0);
}

// Each case must give nothing: one polygon against two, zero height (z_a equal to z_b), and
// triangulation lists that are longer than the tree they belong to.
TEST(LoftTest, MismatchedInputsGiveNothing) {
    EXPECT_TRUE(loft({poly(square(0, 0, um))}, {poly(square(0, 0, um)), poly(square(3 * um, 0, um))},
                     0, um, 0)
                    .empty());
    EXPECT_TRUE(loft({poly(square(0, 0, um))}, {poly(square(0, 0, um))}, um, um, 0).empty());
    RingNode t = build_ring_tree({poly(square(0, 0, um))});
    auto list = triangulate_ring_tree(t);
    TriangulationList longer = *list;
    longer.push_back(longer.front());
    EXPECT_TRUE(loft_ring_trees(t, t, longer, longer, 0, um, 0, medium()).empty());
}

// The island sits inside the frame's 8 um hole. The output lists the island first, with no holes,
// and then the frame with its one hole.
TEST(LoftTest, ExtrudeRingTreePutsIslandsBeforeTheirFrame) {
    RingNode t = build_ring_tree({poly(square(0, 0, 10 * um), {square(um, um, 8 * um, true)}),
                                  poly(square(4 * um, 4 * um, 2 * um))});
    std::vector<std::shared_ptr<Structure3D>> out;
    extrude_ring_tree(t, {0, um}, {0, 0}, 2, medium(), out);
    ASSERT_EQ(out.size(), 2u);
    auto island = std::static_pointer_cast<Extruded>(out[0]);
    auto frame = std::static_pointer_cast<Extruded>(out[1]);
    EXPECT_EQ(std::static_pointer_cast<Polygon>(island->face)->holes.size(), 0u);
    EXPECT_EQ(std::static_pointer_cast<Polygon>(frame->face)->holes.size(), 1u);
}

// The ring {3, 4, 5} has legs of 9 and area 40.5, so it goes first. The other two are both
// triangles of area 0.5. The test expects {0, 1, 2} before {6, 7, 8} although the input lists them
// the other way round, so the order among equal areas is set by the function rather than by the
// input order.
TEST(LoftTest, OrderLoftRingsPutsLargestFirst) {
    std::vector<Vector3i> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0},  {0, 0, 0},
                            {9, 0, 0}, {0, 9, 0}, {5, 5, 0}, {6, 5, 0}, {5, 6, 0}};
    std::vector<std::vector<uint64_t>> rings{{6, 7, 8}, {3, 4, 5}, {0, 1, 2}};
    order_loft_rings(rings, v);
    EXPECT_EQ(rings[0], (std::vector<uint64_t>{3, 4, 5}));
    EXPECT_EQ(rings[1], (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(rings[2], (std::vector<uint64_t>{6, 7, 8}));
}

}  // namespace
}  // namespace ostra
