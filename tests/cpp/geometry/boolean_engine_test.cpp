// The engine's runs on 64-bit and on 128-bit coordinates place crossings alike: at the nearest
// grid point of the exact crossing, halves toward +infinity.

#include "geometry/detail/boolean_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <utility>

namespace ostra::detail {
namespace {

using Rings = std::vector<std::vector<Vector2i>>;

// The pieces' rings (outer ring, then holes), each moved by -shift.
Rings rings_of(const std::vector<PolygonWithHoles>& pieces, const Vector2i& shift) {
    Rings rings;
    auto add = [&](const auto& ring) {
        rings.emplace_back();
        for (const auto& p : ring) rings.back().push_back(Vector2i{p.x(), p.y()} - shift);
    };
    for (const PolygonWithHoles& piece : pieces) {
        add(piece);
        for (auto hole = piece.begin_holes(); hole != piece.end_holes(); ++hole) add(*hole);
    }
    return rings;
}

// A triangle as the engine takes it, not snapped to the configured grid.
PolygonWithHoles triangle(const Vector2i& a, const Vector2i& b, const Vector2i& c) {
    const std::vector<boost::polygon::point_data<int64_t>> points{
        {a.x(), a.y()}, {b.x(), b.y()}, {c.x(), c.y()}};
    PolygonWithHoles result;
    result.set(points.begin(), points.end());
    return result;
}

std::vector<PolygonWithHoles> combine(const std::vector<PolygonWithHoles>& first,
                                      const std::vector<PolygonWithHoles>& second,
                                      BooleanOperation operation) {
    const std::atomic<bool> kept{false};
    return engine_combine(first, second, operation, 1, kept);
}

TEST(BooleanEngineTest, CrossingHalfwayBetweenGridPointsGoesUp) {
    // The diagonals of a 3 x 3 box cross at (1.5, 1.5), and at (-1.5, -1.5) when mirrored.
    for (int64_t sign : {1, -1}) {
        SCOPED_TRACE(sign);
        const auto rising = triangle({0, 0}, {3 * sign, 3 * sign}, {0, 3 * sign});
        const auto falling = triangle({0, 3 * sign}, {3 * sign, 0}, {3 * sign, 3 * sign});
        const Rings rings = rings_of(combine({rising}, {falling}, BooleanOperation::Intersection),
                                     {0, 0});
        ASSERT_EQ(rings.size(), 1u);
        const Vector2i expected = sign > 0 ? Vector2i{2, 2} : Vector2i{-1, -1};
        EXPECT_NE(std::find(rings[0].begin(), rings[0].end(), expected), rings[0].end());
    }
}

TEST(BooleanEngineTest, SlopeMinusOneEdgeThroughALowerLeftCellCornerBendsThroughItsPoint) {
    // Two thin triangles beside the hypotenuse of (0, 0), (100, 0), (0, 100) cross at
    // (2168/43, 2211/43), whose grid point (50, 51) has the cell [49.5, 50.5) x [50.5, 51.5).
    // The hypotenuse x + y = 100 touches that cell only at its lower-left corner, which rounds to
    // the point, so it is bent through (50, 51); no other cell reaches it.
    const auto big = triangle({0, 0}, {100, 0}, {0, 100});
    const std::vector<PolygonWithHoles> thin{triangle({104, -3}, {40, 62}, {40, 63}),
                                             triangle({-4, 105}, {61, 41}, {62, 41})};
    const Rings rings = rings_of(combine({big}, thin, BooleanOperation::Difference), {0, 0});
    ASSERT_EQ(rings.size(), 1u);
    std::vector<Vector2i> ring = rings[0];
    std::sort(ring.begin(), ring.end(), [](const Vector2i& a, const Vector2i& b) {
        return std::pair(a.x(), a.y()) < std::pair(b.x(), b.y());
    });
    ring.erase(std::unique(ring.begin(), ring.end()), ring.end());  // the closing point
    EXPECT_EQ(ring, (std::vector<Vector2i>{{0, 0}, {0, 100}, {50, 51}, {100, 0}}));
}

TEST(BooleanEngineTest, NarrowAndWideRunsGiveTheSameVertices) {
    // Random slanted triangles, combined near the origin (64-bit coordinates) and moved beyond
    // 2^62 from it (128-bit coordinates): the results are the same, moved.
    std::mt19937_64 random(5);
    std::uniform_int_distribution<int64_t> coordinate(-1000, 1000);
    auto point = [&] { return Vector2i{coordinate(random), coordinate(random)}; };
    const Vector2i far{(int64_t(1) << 62) + 12345, -(int64_t(1) << 62) - 6789};
    for (int round = 0; round < 200; ++round) {
        const Vector2i a = point(), b = point(), c = point(), d = point(), e = point(),
                       f = point();
        for (int op = 0; op < 4; ++op) {
            const auto operation = static_cast<BooleanOperation>(op);
            const Rings near = rings_of(
                combine({triangle(a, b, c)}, {triangle(d, e, f)}, operation), {0, 0});
            const Rings moved = rings_of(combine({triangle(a + far, b + far, c + far)},
                                                 {triangle(d + far, e + far, f + far)},
                                                 operation),
                                         far);
            ASSERT_EQ(near, moved) << "round " << round << " operation " << op;
        }
    }
}

}  // namespace
}  // namespace ostra::detail
