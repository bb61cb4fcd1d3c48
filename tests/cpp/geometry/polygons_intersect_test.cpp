#include <gtest/gtest.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <cstdint>
#include <random>
#include <vector>

#include "core/config_data.hpp"
#include "geometry/boolean.hpp"
#include "tests/cpp/config_restoring_test.hpp"

namespace ostra {
namespace {

namespace bg = boost::geometry;
using OraclePolygon = bg::model::polygon<bg::model::d2::point_xy<double>>;

class PolygonsIntersectTest : public ostra_test::ConfigRestoringTest {
  protected:
    // Shapes far apart must keep their exact vertices: no snapping.
    void SetUp() override {
        ConfigRestoringTest::SetUp();
        config.grid = 1;
    }
};

// The polygon with every coordinate v replaced by v·scale + shift (exact: callers keep the
// results in range). Incidences are unchanged by the map.
Polygon mapped(const Polygon& p, int64_t scale, int64_t shift_x, int64_t shift_y) {
    auto map = [&](const Ring& ring) {
        Ring out;
        for (const Vector2i& v : ring)
            out.push_back({v.x() * scale + shift_x, v.y() * scale + shift_y});
        return out;
    };
    std::vector<Ring> holes;
    for (const Ring& hole : p.holes) holes.push_back(map(hole));
    return Polygon(map(p.vertices), std::move(holes));
}

OraclePolygon oracle(const Polygon& p) {
    OraclePolygon result;
    for (const Vector2i& v : p.vertices) result.outer().emplace_back(double(v.x()), double(v.y()));
    for (const Ring& hole : p.holes) {
        result.inners().emplace_back();
        for (const Vector2i& v : hole)
            result.inners().back().emplace_back(double(v.x()), double(v.y()));
    }
    bg::correct(result);
    return result;
}

TEST_F(PolygonsIntersectTest, SquareInsideATriangleReachingPastTwoToThe62) {
    // Triangles around the origin (or with a side through it), corners at ±2^62 and ±2^62.7.
    for (const int64_t far : {int64_t{1} << 62, int64_t{13} << 59}) {
        const Polygon triangles[] = {
            Polygon(Ring{{-far, -far}, {far, -far}, {0, far}}),
            Polygon(Ring{{-far, -far}, {far, 0}, {-far, far}}),
            Polygon(Ring{{-far, -far}, {far, -far}, {-far, far}}),
            Polygon(Ring{{far, far}, {-far, far}, {far, -far}}),
            Polygon(Ring{{-far, 0}, {far, -far}, {far, far}}),
        };
        for (const Polygon& triangle : triangles)
            for (int64_t side : {int64_t{200}, int64_t{1} << 40}) {
                const Polygon square(
                    Ring{{-side, -side}, {side, -side}, {side, side}, {-side, side}});
                EXPECT_TRUE(polygons_intersect(triangle, square)) << far << ' ' << side;
                EXPECT_TRUE(polygons_intersect(square, triangle)) << far << ' ' << side;
            }
        // Beside the first triangle's right side, just outside it.
        const Polygon outside(Ring{{far / 2 + 2, 1}, {far / 2 + 10, 1}, {far / 2 + 10, 10}});
        EXPECT_FALSE(polygons_intersect(triangles[0], outside)) << far;
    }
}

// Triangles and boxes (some with a box hole) on a small lattice, where the oracle's doubles are
// exact, then mapped far apart and out to the ends of the coordinate range: the answer stays.
TEST_F(PolygonsIntersectTest, MatchesAnIndependentTestAtEverySpan) {
    std::mt19937_64 random(20261215);
    std::uniform_int_distribution<int64_t> coordinate(-3, 3);
    auto shape = [&]() {
        if (random() % 2) {
            for (;;) {
                Ring ring;
                for (int i = 0; i < 3; ++i)
                    ring.push_back({coordinate(random), coordinate(random)});
                const __int128 cross =
                    __int128(ring[1].x() - ring[0].x()) * (ring[2].y() - ring[0].y()) -
                    __int128(ring[1].y() - ring[0].y()) * (ring[2].x() - ring[0].x());
                if (cross != 0) return Polygon(ring);
            }
        }
        int64_t x0 = coordinate(random), x1 = coordinate(random);
        int64_t y0 = coordinate(random), y1 = coordinate(random);
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        x1 += 3;
        y1 += 3;
        Ring outer{{2 * x0, 2 * y0}, {2 * x1, 2 * y0}, {2 * x1, 2 * y1}, {2 * x0, 2 * y1}};
        if (random() % 2) return Polygon(outer);
        Ring hole{{2 * x0 + 1, 2 * y0 + 1}, {2 * x0 + 1, 2 * y1 - 1}, {2 * x1 - 1, 2 * y1 - 1},
                  {2 * x1 - 1, 2 * y0 + 1}};
        return Polygon(outer, {hole});
    };
    // Lattice coordinates lie within ±12: scale · 12 + |shift| stays below 2^63.
    const int64_t top = INT64_MAX;
    const struct {
        int64_t scale, shift_x, shift_y;
    } maps[] = {
        {1, 0, 0},
        {(int64_t{1} << 59) + 12345, 0, 0},
        {-(int64_t{1} << 59) - 1, 0, 0},
        {int64_t{1} << 58, top - (int64_t{3} << 60), -top + (int64_t{3} << 60)},
        {7, top - 100, top - 100},
        {-7, -top + 100, -top + 100},
    };
    int intersecting = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const Polygon a = shape(), b = shape();
        const bool expected = bg::intersects(oracle(a), oracle(b));
        intersecting += expected;
        for (const auto& m : maps) {
            const Polygon ma = mapped(a, m.scale, m.shift_x, m.shift_y);
            const Polygon mb = mapped(b, m.scale, m.shift_x, m.shift_y);
            ASSERT_EQ(polygons_intersect(ma, mb), expected) << trial << " scale " << m.scale;
            ASSERT_EQ(polygons_intersect(mb, ma), expected) << trial << " swapped";
        }
    }
    // Both answers are well represented.
    EXPECT_GT(intersecting, 500);
    EXPECT_LT(intersecting, 2500);
}

}  // namespace
}  // namespace ostra
