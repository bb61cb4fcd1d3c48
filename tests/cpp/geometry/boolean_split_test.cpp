// The set front ends work far-apart groups of polygons separately and answer lone simple
// polygons without the engine; their results must be exactly those of one engine run over
// everything: same polygons, same order, same ring start points and orientation.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "core/config_data.hpp"
#include "geometry/boolean.hpp"
#include "geometry/detail/boolean_split.hpp"

namespace ostra {
namespace {

class RandomScene {
  public:
    explicit RandomScene(uint64_t seed) : random_(seed) {}

    int64_t uniform(int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(random_);
    }
    double real(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random_);
    }

    // A ring around (x, y) of about the given size: a rectangle, a 45-degree octagon, a
    // sampled circle or star, a ring with collinear vertices, a sliver, a ring crossing
    // itself, a notch reaching within a unit or two of the far side, a reflex vertex just
    // beside a steep edge (where the engine snaps the edge to the vertex), or a degenerate
    // ring of one or two points; either orientation.
    Ring ring(int64_t x, int64_t y, int64_t size) {
        Ring r;
        const int64_t s = std::max<int64_t>(size, 1);
        switch (uniform(0, 11)) {
            case 0:
            case 1:
                r = {{x, y}, {x + uniform(1, s), y}, {x + uniform(1, s), y + uniform(1, s)},
                     {x, y + uniform(1, s)}};
                r[2].x() = r[1].x();
                r[3].y() = r[2].y();
                break;
            case 2: {
                const int64_t a = uniform(1, s), b = uniform(1, s);
                r = {{x + a, y},
                     {x + a + b, y},
                     {x + 2 * a + b, y + a},
                     {x + 2 * a + b, y + a + b},
                     {x + a + b, y + 2 * a + b},
                     {x + a, y + 2 * a + b},
                     {x, y + a + b},
                     {x, y + a}};
                break;
            }
            case 3:
            case 4:
            case 5: {
                const int count = int(uniform(0, 4) == 0 ? uniform(65, 300)
                                      : uniform(0, 1) ? 32 : uniform(3, 12));
                const bool star = uniform(0, 2) == 0;
                const double phase = real(0, 7);
                for (int i = 0; i < count; ++i) {
                    const double angle = phase + 2 * std::numbers::pi * i / count;
                    const double radius = star ? s * real(0.1, 1.0) : double(s);
                    r.push_back({x + std::llround(radius * std::cos(angle)),
                                 y + std::llround(radius * std::sin(angle))});
                }
                break;
            }
            case 6: {
                const int64_t w = uniform(2, s + 2), h = uniform(1, s);
                r = {{x, y}, {x + w / 2, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
                break;
            }
            case 7:
                r = {{x, y}, {x + uniform(1, s), y + uniform(0, 2)}, {x + uniform(0, 2), y + 1}};
                break;
            case 8:
                for (int i = int(uniform(4, 7)); i > 0; --i)
                    r.push_back({x + uniform(0, s), y + uniform(0, s)});
                break;
            case 9: {
                const int64_t w = uniform(4, s + 4), h = uniform(3, s + 3);
                const Vector2i notch{x + w / 2 + uniform(-1, 1), y + uniform(0, 3)};
                r = {{x, y}, {x + w, y}, {x + w, y + h}, notch, {x, y + h}};
                break;
            }
            case 10: {
                const int64_t k = uniform(1, 3), t = uniform(1, s + 1);
                r = {{x, y}, {x + s + 2, y + k * (s + 2)}, {x - s, y + k * (s + 2)},
                     {x + t, y + k * t + uniform(1, 3)}};
                break;
            }
            default:
                r = {{x, y}};
                if (uniform(0, 1)) r.push_back({x + uniform(0, s), y + uniform(0, s)});
                break;
        }
        if (uniform(0, 1)) std::reverse(r.begin(), r.end());
        return r;
    }

    // A polygon, sometimes with a hole (inside it or not).
    Polygon polygon(int64_t x, int64_t y, int64_t size) {
        Polygon p(ring(x, y, size));
        if (uniform(0, 7) == 0) {
            const int64_t inner = std::max<int64_t>(size / 3, 1);
            p.holes.push_back(ring(x + uniform(0, size), y + uniform(0, size), inner));
        }
        return p;
    }

    // Polygons on a field where neighbours are placed a few units apart, touching or
    // overlapping, so that the distances around the grouping threshold all occur.
    std::vector<Polygon> operand(int count, int64_t size, int64_t offset) {
        std::vector<Polygon> polygons;
        int64_t x = offset, y = offset;
        for (int i = 0; i < count; ++i) {
            polygons.push_back(polygon(x, y, size));
            switch (uniform(0, 3)) {
                case 0:
                    x += 2 * size + uniform(-3, 5);
                    break;
                case 1:
                    y += 2 * size + uniform(-3, 5);
                    break;
                case 2:
                    x = offset + uniform(0, 6 * size);
                    y = offset + uniform(0, 6 * size);
                    break;
                default:
                    x += uniform(-size, size);
                    break;
            }
        }
        return polygons;
    }

  private:
    std::mt19937_64 random_;
};

void append_ring(const Ring& ring, std::string& s) {
    for (const Vector2i& v : ring) s += std::to_string(v.x()) + "," + std::to_string(v.y()) + " ";
}

// Every ring of every polygon, in order: equal texts mean identical results.
std::string text(const std::vector<Polygon>& polygons) {
    std::string s;
    for (const Polygon& p : polygons) {
        s += "[";
        append_ring(p.vertices, s);
        for (const Ring& hole : p.holes) {
            s += "|";
            append_ring(hole, s);
        }
        s += "]";
    }
    return s;
}

std::vector<PolygonWithHoles> engine_operand(const std::vector<Polygon>& polygons) {
    std::vector<PolygonWithHoles> result;
    for (const Polygon& p : polygons) result.push_back(to_polygon_with_holes(p));
    return result;
}

TEST(BooleanSplitTest, SetsGiveExactlyTheWholeEngineRun) {
    struct Scale {
        int64_t size, offset;
    };
    // Small polygons, where snapping to the unit grid matters; ordinary ones; and ones far
    // from the origin, beyond the coordinates that lone polygons are answered for.
    const Scale scales[] = {{3, 0}, {12, -40}, {40, 100}, {20'000, 1'000'000}, {50, 1LL << 41}};
    for (uint64_t seed = 0; seed < 1000; ++seed) {
        // Mostly on the unit grid, where points a unit or two apart exist, sometimes on the
        // configured one.
        const ConfigSnapshot snapshot{seed % 4 == 0 ? config.grid : 1, config.tolerance};
        const ConfigSnapshotScope scope(snapshot);
        RandomScene scene(seed);
        const Scale scale = scales[seed % std::size(scales)];
        const auto a = scene.operand(int(scene.uniform(0, 8)), scale.size, scale.offset);
        const auto b = scene.operand(int(scene.uniform(0, 8)), scale.size,
                                     scale.offset + scene.uniform(-2 * scale.size, 8 * scale.size));
        for (int op = 0; op <= 4; ++op) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " operation " + std::to_string(op));
            const auto operation = static_cast<BooleanOperation>(op);
            const auto whole = execute_boolean(engine_operand(a), engine_operand(b), operation);
            const auto split = boolean_sets(a, b, operation);
            ASSERT_EQ(text(split), text(whole));
        }
        if (a.size() == 1 && b.size() == 1) {
            for (int op = 0; op < 4; ++op) {
                const auto operation = static_cast<BooleanOperation>(op);
                ASSERT_EQ(text(boolean_polygons(a[0], b[0], operation)),
                          text(execute_boolean(engine_operand(a), engine_operand(b), operation)));
            }
        }
    }
}

TEST(BooleanSplitTest, KeptRingsAreSimpleAndClearOfThemselves) {
    EXPECT_TRUE(detail::engine_keeps_ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
    EXPECT_FALSE(detail::engine_keeps_ring({{0, 0}, {10, 0}}));
    // Crossing itself.
    EXPECT_FALSE(detail::engine_keeps_ring({{0, 0}, {10, 10}, {10, 0}, {0, 10}}));
    // A reflex vertex half a unit beside a steep edge, which the engine snaps onto it.
    EXPECT_FALSE(detail::engine_keeps_ring({{0, 0}, {12, 24}, {-10, 24}, {1, 3}}));
    // Turning one way throughout but winding twice.
    EXPECT_FALSE(detail::engine_keeps_ring({{0, 100}, {59, -81}, {-95, 31}, {95, 31}, {-59, -81}}));
    // Convex, with a vertex a unit from the line of an edge it does not end.
    EXPECT_FALSE(detail::engine_keeps_ring({{0, 0}, {100, 0}, {101, 1}, {100, 2}}));
    // Touching itself at a vertex.
    EXPECT_FALSE(detail::engine_keeps_ring({{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}, {5, 5}}));
    // Beyond the coordinates whose products fit.
    const int64_t far = int64_t(1) << 41;
    EXPECT_FALSE(detail::engine_keeps_ring({{far, 0}, {far + 10, 0}, {far, 10}}));
}

TEST(BooleanSplitTest, KeptRingEndsAtItsGreatestVertexCounterClockwise) {
    const Ring clockwise{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    EXPECT_EQ(detail::engine_form_of_kept_ring(clockwise),
              (Ring{{0, 10}, {0, 0}, {10, 0}, {10, 10}}));
}

TEST(BooleanSplitTest, GroupsAreSplitAtGapsOfMoreThanTwoUnits) {
    const ConfigSnapshot unit_grid{1, config.tolerance};
    const ConfigSnapshotScope scope(unit_grid);
    const Polygon near1(Ring{{0, 0}, {10, 0}, {10, 10}}), near2(Ring{{12, 0}, {20, 0}, {20, 5}});
    const Polygon far(Ring{{0, 13}, {5, 13}, {5, 20}}), point(Ring{{100, 100}});
    auto entry = [](const Polygon& p, int operand) {
        Box box;
        for (const Vector2i& v : p.vertices) box.join(v);
        return detail::OperandPolygon{&p, operand, box};
    };
    auto groups = detail::separated_groups(
        {entry(near1, 0), entry(far, 0), entry(near2, 1), entry(point, 1)});
    ASSERT_EQ(groups.size(), 2u);
    std::sort(groups.begin(), groups.end(),
              [](const auto& a, const auto& b) { return a.size() < b.size(); });
    EXPECT_EQ(groups[0][0].polygon, &far);
    EXPECT_EQ(groups[1].size(), 2u);
}

}  // namespace
}  // namespace ostra
