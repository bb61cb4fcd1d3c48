/*
 * Checks the transforms shared by structures (rotation, scaling and mirroring about a point) on a
 * one-vertex polygon. It also checks deep copying through a memo and slicing along axis 2.
 */
#include "core/structure.hpp"

#include <gtest/gtest.h>

#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"

namespace {

using ostra::ErrorHandler;
using ostra::Polygon;
using ostra::Vector2i;

// A one-vertex probe: the base operations move its point as they would any vertex.
Polygon probe(Vector2i p) { return Polygon(ostra::Ring{p}); }

TEST(StructureTest, RotationAboutTheOriginIsAnExactQuarterTurn) {
    Polygon p = probe(Vector2i(700, 100));
    ErrorHandler error;
    // Turning (700, 100) 90 degrees about the origin maps (x, y) to (-y, x), giving (-100, 700).
    p.rotate(90, Vector2i(0, 0), error);
    EXPECT_EQ(p.vertices.front(), Vector2i(-100, 700));
    // About (1000, 0) the offset (-1100, 700) turns to (-700, -1100), and adding the centre back
    // gives (300, -1100).
    p.rotate(90, Vector2i(1000, 0), error);
    EXPECT_EQ(p.vertices.front(), Vector2i(300, -1100));
}

TEST(StructureTest, ScalingKeepsTheCentreFixed) {
    Polygon p = probe(Vector2i(700, 100));
    ErrorHandler error;
    // The offset (200, 0) from the centre doubles to (400, 0), so the point lands at (900, 100).
    p.scale(2, Vector2i(500, 100), error);
    EXPECT_EQ(p.vertices.front(), Vector2i(900, 100));
}

TEST(StructureTest, MirrorAcrossAxes) {
    struct Case {
        Vector2i point, endpoint, origin, expected;
    };
    // The axis runs through origin and endpoint, giving the lines x = 500, y = 200 and y = x in
    // turn; in the last case both are one point, so there is no line, and the point must stay put
    // without raising the error level.
    const std::vector<Case> cases = {
        {Vector2i(700, 100), Vector2i(500, 900), Vector2i(500, 0), Vector2i(300, 100)},
        {Vector2i(100, 500), Vector2i(900, 200), Vector2i(0, 200), Vector2i(100, -100)},
        {Vector2i(100, 0), Vector2i(1000, 1000), Vector2i(0, 0), Vector2i(0, 100)},
        {Vector2i(700, 100), Vector2i(3, 3), Vector2i(3, 3), Vector2i(700, 100)},
    };
    for (const auto& c : cases) {
        Polygon p = probe(c.point);
        ErrorHandler error;
        p.mirror(c.endpoint, c.origin, error);
        EXPECT_EQ(p.vertices.front(), c.expected);
        EXPECT_EQ(error.level, 0);
    }
}

TEST(StructureTest, DeepCopyKeepsSharingWithinOneMemo) {
    const ostra::Rectangle shared(Vector2i(0, 0), Vector2i(1000, 1000), 0);
    ostra::DeepCopyMemo memo;
    auto first = ostra::deep_copy_structure(shared, memo);
    auto second = ostra::deep_copy_structure(shared, memo);
    // Within one memo, copying the same source again returns the first copy's pointer; a fresh
    // memo makes a new copy.
    EXPECT_EQ(first, second);
    EXPECT_NE(first.get(), &shared);
    ostra::DeepCopyMemo other;
    EXPECT_NE(ostra::deep_copy_structure(shared, other), first);
}

TEST(StructureTest, SliceAlongAThirdAxisIsEmpty) {
    ostra::Rectangle r(Vector2i(0, 0), Vector2i(1000, 1000), 0);
    ErrorHandler error;
    EXPECT_TRUE(r.slice(2, 0, error).empty());
}

}  // namespace
