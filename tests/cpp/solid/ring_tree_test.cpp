// Nesting trees of cross-sections and their topology signatures.

#include <gtest/gtest.h>

#include "solid/ring_tree.hpp"
#include "solid_fixtures.hpp"

namespace ostra {
namespace {

using namespace solid_test;
using Signature = std::vector<int32_t>;

// Builds a polygon from an outer ring and optional holes, moving both in.
Polygon poly(Ring outer, std::vector<Ring> holes = {}) {
    Polygon p;
    p.vertices = std::move(outer);
    p.holes = std::move(holes);
    return p;
}

TEST(RingTreeTest, NestedSquaresGiveTheSameTreeInEitherOrder) {
    const Polygon frame = poly(square(0, 0, 1000), {square(100, 100, 800, true)});
    const Polygon island = poly(square(300, 300, 200));
    // Both input orders must give the same tree: the outer square holds the clockwise hole, and
    // the hole holds the island.
    for (const auto& input : {std::vector<Polygon>{frame, island}, std::vector<Polygon>{island, frame}}) {
        RingNode root = build_ring_tree(input);
        // Across these tests the signature starts with 0 and then has one value per kept ring: 2
        // for an outer ring, 3 for a hole, 4 for an island inside a hole, negated when the ring is
        // not convex.
        EXPECT_EQ(root.signature, (Signature{0, 2, 3, 4}));
        ASSERT_FALSE(root.children.empty());
        const RingNode& outer = root.children.front();
        EXPECT_EQ(outer.ring, square(0, 0, 1000));
        ASSERT_FALSE(outer.children.empty());
        const RingNode& hole = outer.children.front();
        ASSERT_FALSE(hole.children.empty());
        EXPECT_EQ(hole.children.front().ring, square(300, 300, 200));
    }
}

TEST(RingTreeTest, SignatureByConvexityAndOrderIndependence) {
    const Ring l_shape{{0, 0}, {200, 0}, {200, 100}, {100, 100}, {100, 200}, {0, 200}};
    struct Case {
        const char* name;
        std::vector<Polygon> polygons;
        Signature expected;
    };
    // The mid-edge vertex does not make the square non-convex; a clockwise outer ring is dropped
    // together with its hole, while a hole given counter-clockwise is still kept.
    const Case cases[] = {
        {"empty", {}, {0}},
        {"square", {poly(square(0, 0, 10))}, {0, 2}},
        {"L shape", {poly(l_shape)}, {0, -2}},
        {"square with a mid-edge vertex", {poly({{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}})}, {0, 2}},
        {"clockwise outer ring dropped", {poly(square(0, 0, 10, true), {square(2, 2, 2)})}, {0}},
        {"counter-clockwise hole kept", {poly(square(0, 0, 10), {square(2, 2, 2)})}, {0, 2, 3}},
        {"convex square with a non-convex hole",
         {poly(square(0, 0, 1000), {{{100, 100}, {300, 100}, {300, 200}, {200, 200}, {200, 300}, {100, 300}}})},
         {0, 2, -3}},
        {"two squares", {poly(square(0, 0, 10)), poly(square(20, 0, 10))}, {0, 2, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(build_ring_tree(c.polygons).signature, c.expected) << c.name;

    RingNode ab = build_ring_tree({poly(square(0, 0, 10)), poly(l_shape)});
    RingNode ba = build_ring_tree({poly(l_shape), poly(square(0, 0, 10))});
    EXPECT_EQ(ab.signature, ba.signature);
    // Both orders put the same ring first, so children are not ordered by input position.
    EXPECT_EQ(ab.children.front().ring, ba.children.front().ring);
}

TEST(RingTreeTest, IsConvexRing) {
    // Two points make no convex ring, while three collinear points count as convex.
    EXPECT_FALSE(is_convex_ring(Ring{{0, 0}, {1, 1}}));
    EXPECT_TRUE(is_convex_ring(Ring{{0, 0}, {1, 1}, {2, 2}}));  // all collinear
    EXPECT_TRUE(is_convex_ring(square(0, 0, 5, true)));
    // A pentagram: every turn has one sign.
    EXPECT_TRUE(is_convex_ring(Ring{{0, 100}, {59, -81}, {-95, 31}, {95, 31}, {-59, -81}}));
}

}  // namespace
}  // namespace ostra
