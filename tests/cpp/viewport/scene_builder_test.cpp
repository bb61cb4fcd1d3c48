/*
 * Drives ViewportSceneBuilder and the viewport triangulation directly and checks their records.
 * The tests cover display names for duplicate cells, unit checks, the top-cell choice and grid
 * snapping. They also cover the staged bytes and read-back of rectangles and triangles, lattice
 * spacing and overflow messages, ring splitting, the fan, ear and general roads for small
 * outlines, circle fans, and scaling against exact rational arithmetic. Staged geometry is read
 * back through for_each_staged_geometry into a ViewportScene with append_staged_geometry, after
 * the test maps layer (1, 0) to scene layer 0 in layer_map.
 */
#include "viewport/scene_builder.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include <gtest/gtest.h>

#include "geometry/triangulation.hpp"
#include "viewport/viewport_triangulation.hpp"

namespace {

using ostra::ErrorHandler;
using ostra::Layer;
using ostra::ViewportSceneBuilder;
using ostra::layout::ExactRational;
using ostra::layout::LayoutPoint;
using ostra::layout::LayoutRepetition;

// error is declared before builder, so it is constructed first and the pointer builder receives
// refers to a live member.
struct Builder {
    ErrorHandler error;
    ViewportSceneBuilder builder{{}, std::nullopt, &error, {100, 500}};
    Builder() { builder.set_units(ExactRational{1, 1}); }
};

TEST(ViewportSceneBuilderTest, DuplicateNamesGetNumberedDisplayNames) {
    Builder b;
    // The fourth source name equals the name generated for the second A, so it is suffixed in
    // turn.
    for (const char* name : {"A", "A", "A", "A_DUPLICATE_1"}) b.builder.begin_cell(name);
    std::vector<std::string> names;
    for (const auto& cell : b.builder.cells) names.push_back(cell.display_name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "A_DUPLICATE_1", "A_DUPLICATE_2",
                                               "A_DUPLICATE_1_DUPLICATE_1"}));
    // The source index keeps the first cell of a repeated name.
    EXPECT_EQ(b.builder.source_name_index.at("A"), 0u);
}

TEST(ViewportSceneBuilderTest, UnitsOfZeroAreRefusedWithAMessage) {
    Builder b;
    EXPECT_FALSE(b.builder.set_units(ExactRational{0, 1}));
    EXPECT_EQ(b.error.message, "Viewport layout units are invalid.");
    ErrorHandler error;
    // A separate builder with its own handler checks that 1/1000 becomes the factor 0.001.
    ViewportSceneBuilder other{{}, std::nullopt, &error, {}};
    EXPECT_TRUE(other.set_units(ExactRational{1, 1000}));
    EXPECT_DOUBLE_EQ(other.unit_factor, 0.001);
}

TEST(ViewportSceneBuilderTest, TopCellIsTheSmallestUnreferencedName) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"b", "a"}, "a"}, {{"abc", "ab"}, "ab"}, {{"a", "B"}, "B"}};
    for (const auto& [names, expected] : cases) {
        Builder b;
        for (const auto& name : names) b.builder.begin_cell(name);
        EXPECT_EQ(b.builder.cells[b.builder.choose_top_cell()].display_name, expected);
    }
}

TEST(ViewportSceneBuilderTest, PolygonsSnapToTheGridHalvesGoingUp) {
    Builder b;
    const uint64_t cell = b.builder.begin_cell("TOP");
    // The expected values show coordinates landing on multiples of 100 with halves going up: 149 →
    // 100, 150 → 200 and -151 → -200, while 1000 stays.
    std::vector<LayoutPoint> points{{149, -151}, {1000, -151}, {1000, 1000}, {150, 1000}};
    ASSERT_TRUE(b.builder.polygon(cell, false, Layer{1, 0}, points, LayoutRepetition{}, nullptr, 7));
    ostra::ViewportScene scene;
    b.builder.layer_map[ostra::viewport_layer_key(1, 0)] = 0;
    ASSERT_TRUE(b.builder.for_each_staged_geometry(cell, false, [&](const ostra::StagedGeometry& g) {
        return ostra::append_staged_geometry(b.builder.layer_map, 0, scene, g);
    }));
    ASSERT_EQ(scene.geometry.size(), 1u);
    EXPECT_EQ(scene.geometry[0].source_value, 7u);
    EXPECT_EQ(scene.coordinates[0], (ostra::ViewportPoint{100, -200}));
    EXPECT_EQ(scene.coordinates[3], (ostra::ViewportPoint{200, 1000}));
}

TEST(ViewportSceneBuilderTest, ImplicitRectangleStagesAsOneHeader) {
    Builder b;
    const uint64_t cell = b.builder.begin_cell("TOP");
    std::vector<LayoutPoint> points{{0, 0}, {1000, 0}, {1000, 500}, {0, 500}};
    ASSERT_TRUE(b.builder.polygon(cell, true, Layer{1, 0}, points, LayoutRepetition{}, nullptr, 0));
    // Kind (shape, walk and source type), source value, widths, the corner's one-byte
    // coordinates and the two-byte width and height.
    EXPECT_EQ(b.builder.chunk_lists[0].back()->bytes_written, 1u + 1u + 1u + 2u + 4u);
    const auto& staged = b.builder.cells[cell];
    // The cell totals count the rectangle's four corners and two triangles, although only the
    // corner and the size bytes are staged.
    EXPECT_EQ(staged.implicit_count, 1u);
    EXPECT_EQ(staged.coordinate_total, 4u);
    EXPECT_EQ(staged.triangle_total, 2u);
    ostra::ViewportScene scene;
    b.builder.layer_map[ostra::viewport_layer_key(1, 0)] = 0;
    ASSERT_TRUE(b.builder.for_each_staged_geometry(cell, false, [&](const ostra::StagedGeometry& g) {
        EXPECT_TRUE(g.implicit);
        EXPECT_EQ(g.rectangle_code & 0xff, 228u);
        return ostra::append_staged_geometry(b.builder.layer_map, 0, scene, g);
    }));
    EXPECT_EQ(scene.ring_ends, (std::vector<uint64_t>{4}));
    EXPECT_EQ(scene.mesh_vertices.size(), 4u);
    EXPECT_EQ(scene.triangles.size(), 2u);
}

TEST(ViewportSceneBuilderTest, RectanglesOfEveryWalkGetTheirOutlineForMesh) {
    // Whichever corner a rectangle's outline starts from and whichever way it turns, its mesh is
    // its outline, its two triangles turn counter-clockwise and cover it, and its edges are its
    // four sides, walked counter-clockwise; far from the origin as near it, as a polygon or as a
    // box element whose outline repeats its first corner. The staged record (made straight from
    // the outline) has the code the general encoding gives.
    for (const int64_t x0 : {int64_t(-300), int64_t(100) << 40}) {
        const int64_t y0 = 500, w = 700, h = int64_t(100) << 32;
        const std::vector<LayoutPoint> corners{
            {x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}};
        for (int walk = 0; walk < 16; ++walk) {
            // Starting corner, direction, polygon or box.
            const int start = walk % 4;
            // Walks 0 to 3 are forward polygons from each corner, 4 to 7 the reversed ones, and 8
            // to 15 the same sixteen outlines as boxes.
            const bool reverse = walk / 4 % 2, box = walk / 8;
            Builder b;
            const uint64_t cell = b.builder.begin_cell("TOP");
            std::vector<LayoutPoint> points;
            for (int k = 0; k < 4; ++k)
                points.push_back(corners[reverse ? (start + 4 - k) % 4 : (start + k) % 4]);
            const std::vector<LayoutPoint> outline = points;
            if (box) points.push_back(points.front());
            ASSERT_TRUE(b.builder.polygon(cell, box, Layer{1, 0}, points, LayoutRepetition{},
                                          nullptr, 0));
            ostra::ViewportScene encoded;
            ostra::GeometryEvent event;
            event.vertices = outline;
            event.repeats_removed = true;
            // The general encoding of the same outline gives the rectangle_code the staged record
            // must carry.
            ASSERT_TRUE(b.builder.encode_geometry(encoded, 0, 0, std::move(event)));
            ASSERT_TRUE(encoded.geometry.back().implicit);
            ostra::ViewportScene scene;
            b.builder.layer_map[ostra::viewport_layer_key(1, 0)] = 0;
            auto read = [&](const ostra::StagedGeometry& g) {
                EXPECT_TRUE(g.implicit);
                EXPECT_EQ(g.rectangle_code, encoded.geometry.back().rectangle_code);
                return ostra::append_staged_geometry(b.builder.layer_map, 0, scene, g);
            };
            ASSERT_TRUE(b.builder.for_each_staged_geometry(cell, false, read));
            ASSERT_EQ(scene.mesh_vertices.size(), 4u);
            for (size_t k = 0; k < 4; ++k) {
                EXPECT_EQ(scene.coordinates[k],
                          (ostra::ViewportPoint{outline[k].x(), outline[k].y()}));
                EXPECT_EQ(scene.mesh_vertices[k].x, static_cast<double>(outline[k].x()));
                EXPECT_EQ(scene.mesh_vertices[k].y, static_cast<double>(outline[k].y()));
            }
            // Twice the area of each triangle, from the outline's exact coordinates.
            auto twice_area = [&](uint64_t a, uint64_t c, uint64_t d) {
                const LayoutPoint &p = outline[a], &q = outline[c], &r = outline[d];
                // Computed in __int128 from the exact coordinates, so no rounding enters the sign
                // or the sum.
                return (__int128(q.x()) - p.x()) * (__int128(r.y()) - p.y()) -
                       (__int128(q.y()) - p.y()) * (__int128(r.x()) - p.x());
            };
            ASSERT_EQ(scene.triangles.size(), 2u);
            __int128 total = 0;
            for (const ostra::ViewportTriangle& t : scene.triangles) {
                const __int128 area = twice_area(t[0], t[1], t[2]);
                EXPECT_GT(area, 0);
                total += area;
            }
            EXPECT_TRUE(total == 2 * __int128(w) * h);
            ASSERT_EQ(scene.edges.size(), 4u);
            std::set<std::pair<uint64_t, uint64_t>> sides;
            for (const ostra::ViewportEdge& e : scene.edges) {
                // Counter-clockwise: the box's inside lies left of each edge.
                const LayoutPoint &p = outline[e[0]], &q = outline[e[1]];
                // Doubling the centre, (2 x0 + w, 2 y0 + h), keeps the test in integers; the cross
                // of the edge with the direction to the centre is positive when the centre lies to
                // its left.
                const __int128 cx = __int128(x0) * 2 + w, cy = __int128(y0) * 2 + h;
                EXPECT_GT((__int128(q.x()) - p.x()) * (cy - 2 * __int128(p.y())) -
                              (__int128(q.y()) - p.y()) * (cx - 2 * __int128(p.x())),
                          0);
                sides.insert(std::minmax(e[0], e[1]));
            }
            // Unordered pairs: the four consecutive sides, with no diagonal among them.
            const std::set<std::pair<uint64_t, uint64_t>> expected{{0, 1}, {1, 2}, {2, 3}, {0, 3}};
            EXPECT_EQ(sides, expected);
        }
    }
}

TEST(ViewportSceneBuilderTest, OutlineMeshesStageWithoutTheirVerticesAndRingEdges) {
    // A counter-clockwise triangle is its own mesh, ring and triangle (0, 1, 2): only its kind,
    // source value (two bytes) and coordinates are staged, its counts following from the kind and
    // its bounds from the coordinates. As a polygon it takes the triangle road: a widths byte, the
    // first vertex and the two steps between vertices, all as wide as the widest of them (two
    // bytes near the origin, six far from it). As a box it takes the general road: flags and
    // coordinate count, then each coordinate as a varint difference. A clockwise one takes the
    // general road either way, as an outline mesh whose ring is reversed: its triangle (0, 2, 1)
    // and its edges walking the ring backwards are left out too. All read back the same.
    constexpr int64_t far = int64_t(100) << 34;  // on the grid, beyond a 32-bit offset
    struct Case {
        std::vector<LayoutPoint> points;
        uint64_t polygon_bytes, box_bytes;
        ostra::ViewportTriangle triangle;
        std::vector<ostra::ViewportEdge> edges;
        bool outline_mesh, implicit_fan;
    };
    // A counter-clockwise triangle near the origin, its clockwise twin, then the same two with far
    // coordinates; the byte counts follow the breakdown above.
    const Case cases[] = {
        {{{0, 0}, {1000, 0}, {400, 700}}, 1 + 2 + 1 + 2 + 4 * 2, 1 + 2 + 2 + 2 + 3 + 4,
         {0, 1, 2}, {{0, 1}, {1, 2}, {2, 0}}, true, true},
        {{{0, 0}, {400, 700}, {1000, 0}}, 1 + 2 + 2 + 2 + 4 + 4, 1 + 2 + 2 + 2 + 4 + 4,
         {0, 2, 1}, {{0, 2}, {2, 1}, {1, 0}}, true, true},
        {{{0, 0}, {far, 0}, {400, far}}, 1 + 2 + 1 + 2 + 4 * 6, 1 + 2 + 2 + 2 + 7 + 12,
         {0, 1, 2}, {{0, 1}, {1, 2}, {2, 0}}, true, true},
        {{{0, 0}, {400, far}, {far, 0}}, 1 + 2 + 2 + 2 + 8 + 12, 1 + 2 + 2 + 2 + 8 + 12,
         {0, 2, 1}, {{0, 2}, {2, 1}, {1, 0}}, true, true},
    };
    // As a box element the outline goes through the general encoding; as a polygon a plain
    // counter-clockwise triangle is staged directly. Both give the same record.
    for (bool box : {true, false}) {
        for (const Case& c : cases) {
            Builder b;
            const uint64_t cell = b.builder.begin_cell("TOP");
            std::vector<LayoutPoint> points = c.points;
            ASSERT_TRUE(
                b.builder.polygon(cell, box, Layer{1, 0}, points, LayoutRepetition{}, nullptr, 77));
            EXPECT_EQ(b.builder.chunk_lists[0].back()->bytes_written,
                      box ? c.box_bytes : c.polygon_bytes);
            // Three outline vertices are counted for the mesh and one triangle for the implicit
            // fan.
            EXPECT_EQ(b.builder.cells[cell].outline_mesh_total, c.outline_mesh ? 3u : 0u);
            EXPECT_EQ(b.builder.cells[cell].implicit_triangle_count, c.implicit_fan ? 1u : 0u);
            b.builder.layer_map[ostra::viewport_layer_key(1, 0)] = 0;
            auto check = [&](const ostra::StagedGeometry& g) {
                EXPECT_FALSE(g.implicit);
                EXPECT_EQ(g.layer_key, ostra::viewport_layer_key(1, 0));
                EXPECT_EQ(g.source_type, 2);
                const int64_t x1 = std::max({c.points[0].x(), c.points[1].x(), c.points[2].x()});
                const int64_t y1 = std::max({c.points[0].y(), c.points[1].y(), c.points[2].y()});
                // Each case has (0, 0) as its lowest corner, so only the upper corner varies.
                EXPECT_EQ(g.bounds, ostra::Box({0, 0}, {x1, y1}));
                EXPECT_EQ(g.source_value, 77u);
                EXPECT_EQ(g.outline_mesh, c.outline_mesh);
                EXPECT_EQ(g.implicit_fan, c.implicit_fan);
                EXPECT_EQ(g.coordinates.size(), 3u);
                for (size_t k = 0; k < 3; ++k)
                    EXPECT_EQ(g.coordinates[k],
                              (ostra::ViewportPoint{c.points[k].x(), c.points[k].y()}));
                EXPECT_EQ(g.mesh_vertices.size(), 3u);
                EXPECT_EQ(std::vector<ostra::ViewportEdge>(g.edges.begin(), g.edges.end()),
                          c.edges);
                EXPECT_EQ(g.triangles.size(), 1u);
                // The clockwise cases keep the given vertex order and reverse the triangle and the
                // edges instead.
                EXPECT_EQ(g.triangles[0], c.triangle);
                for (size_t k = 0; k < 3; ++k) {
                    EXPECT_EQ(g.mesh_vertices[k].x, static_cast<double>(g.coordinates[k].x));
                    EXPECT_EQ(g.mesh_vertices[k].y, static_cast<double>(g.coordinates[k].y));
                }
                return true;
            };
            ASSERT_TRUE(b.builder.for_each_staged_geometry(cell, false, check));
            // A reader that takes outline meshes from the coordinates can have them left out.
            ASSERT_TRUE(b.builder.for_each_staged_geometry(
                cell, false,
                [&](const ostra::StagedGeometry& g) {
                    EXPECT_EQ(g.mesh_vertices.size(), c.outline_mesh ? 0u : 3u);
                    EXPECT_EQ(g.edges.size(), c.outline_mesh ? 0u : 3u);
                    // The counts still report three when the data is left out.
                    EXPECT_EQ(g.mesh_vertex_count, 3u);
                    EXPECT_EQ(g.edge_count, 3u);
                    return true;
                },
                {}, false));
        }
    }
}

TEST(ViewportSceneBuilderTest, GridStepsGiveSpacingAndChecksSkipEmptyGrids) {
    Builder b;
    const uint64_t cell = b.builder.begin_cell("TOP");
    LayoutRepetition grid;
    grid.kind = LayoutRepetition::lattice;
    grid.columns = 3;
    grid.rows = 4;
    grid.column_vector = {3000, 0};
    grid.row_vector = {0, 800};
    grid.column_divisor = 3;
    grid.row_divisor = 4;
    ostra::BuilderPlacement placement;
    ASSERT_TRUE(b.builder.build_placement(0, 0, grid, placement));
    // Spacing is each vector over its divisor: 3000 / 3 and 800 / 4.
    EXPECT_EQ(placement.placement.spacing, (ostra::ViewportPoint{1000, 200}));

    grid.columns = 0;  // no instance: nothing to check, even far out
    grid.column_vector = {INT64_MAX, 0};
    grid.column_divisor = 1;
    ostra::BuilderPlacement empty;
    // An empty grid is accepted at an origin where any real step would overflow.
    EXPECT_TRUE(b.builder.build_placement(INT64_MAX / 2, 0, grid, empty));

    grid.columns = 2;
    grid.column_divisor = 0;
    ostra::BuilderPlacement broken;
    // A zero divisor with columns to place is refused with the endpoint message, which stays in
    // the fixture's handler.
    EXPECT_FALSE(b.builder.build_placement(0, 0, grid, broken));
    EXPECT_EQ(b.error.message, "layout repetition endpoint exceeds the coordinate range");
    (void)cell;
}

TEST(ViewportSceneBuilderTest, ExplicitOffsetOverflowHasItsOwnMessage) {
    Builder b;
    LayoutRepetition offsets;
    offsets.kind = LayoutRepetition::displacement_list;
    offsets.displacements = {{INT64_MAX, 0}};
    ostra::BuilderPlacement placement;
    // Origin x 1 plus INT64_MAX overflows, and that gives the placement message rather than the
    // grid endpoint one.
    EXPECT_FALSE(b.builder.build_placement(1, 0, offsets, placement));
    EXPECT_EQ(b.error.message, "layout repeated placement coordinate exceeds the coordinate range");
}

TEST(ViewportTriangulationTest, SplitsRingsAtRepeatedVertices) {
    using ostra::Ring;
    const ostra::Vector2i P{0, 0}, Q{1, 0}, R{2, 0}, S{3, 1}, T{4, 2}, U{5, 3};
    // Q recurs, so the loop Q, R, S is cut out and P, Q, T, U remains.
    EXPECT_EQ(ostra::split_ring_at_repeated_vertices(Ring{P, Q, R, S, Q, T, U}),
              (std::vector<Ring>{Ring{P, Q, T, U}, Ring{Q, R, S}}));
    // A vertex repeated next to itself is merged, leaving one ring.
    EXPECT_EQ(ostra::split_ring_at_repeated_vertices(Ring{P, P, Q, R}),
              (std::vector<Ring>{Ring{P, Q, R}}));
    // Splitting at P leaves P, Q and P, R, two vertices each, and no ring is returned.
    EXPECT_TRUE(ostra::split_ring_at_repeated_vertices(Ring{P, Q, P, R}).empty());
}

// Twice the signed area of a mesh triangle.
double doubled_area(const std::vector<ostra::ViewportPointD>& v, const ostra::ViewportTriangle& t) {
    return (v[t[1]].x - v[t[0]].x) * (v[t[2]].y - v[t[0]].y) -
           (v[t[1]].y - v[t[0]].y) * (v[t[2]].x - v[t[0]].x);
}

// Places n vertices at (k + 0.5) / n of a turn, rounded to multiples of 100 and centred on (700,
// -300); clockwise negates the angles.
std::vector<ostra::Vector2i> regular_ring(int n, int64_t radius, bool clockwise) {
    std::vector<ostra::Vector2i> ring;
    for (int k = 0; k < n; ++k) {
        const double a = (clockwise ? -1 : 1) * 2 * std::numbers::pi * (k + 0.5) / n;
        ring.push_back({std::llround(radius * std::cos(a) / 100) * 100 + 700,
                        std::llround(radius * std::sin(a) / 100) * 100 - 300});
    }
    return ring;
}

TEST(ViewportTriangulationTest, SmallOutlinesAreFannedOrEarClippedOverTheSameArea) {
    using ostra::Ring;
    enum Road { fan, ears, general };
    struct Case {
        const char* name;
        Ring ring;
        Road road;
    };
    Ring comb{{0, 0}, {11600, 0}};  // twelve teeth, 48 vertices
    // Each step from k = 11 down adds a tooth's two top corners and, except at k = 0, two floor
    // corners at y 1000: 2 + 11 × 4 + 2 = 48 vertices.
    for (int64_t k = 11; k >= 0; --k) {
        comb.push_back({1000 * k + 600, 5000});
        comb.push_back({1000 * k, 5000});
        if (k == 0) break;
        comb.push_back({1000 * k, 1000});
        comb.push_back({1000 * k - 400, 1000});
    }
    const Case cases[] = {
        {"triangle", {{0, 0}, {1000, 0}, {400, 700}}, fan},
        {"clockwise triangle", {{0, 0}, {400, 700}, {1000, 0}}, fan},
        {"octagon", regular_ring(8, 50000, false), fan},
        {"clockwise octagon", regular_ring(8, 50000, true), fan},
        {"32-gon", regular_ring(32, 90000, false), fan},
        {"collinear vertex", {{0, 0}, {500, 0}, {1000, 0}, {1000, 800}, {0, 800}}, ears},
        {"reflex vertex", {{0, 0}, {1000, 0}, {1000, 800}, {500, 300}, {0, 800}}, ears},
        {"L", {{0, 0}, {2000, 0}, {2000, 1200}, {1800, 1200}, {1800, 200}, {0, 200}}, ears},
        {"clockwise L", {{0, 0}, {0, 200}, {1800, 200}, {1800, 1200}, {2000, 1200}, {2000, 0}},
         ears},
        {"comb", comb, ears},
        // Five left turns that wind twice around the centre: a star, not a convex outline.
        {"pentagram", {{0, 1000}, {-600, -800}, {1000, 300}, {-1000, 300}, {600, -800}}, general},
        // Touching itself at a vertex: left to the triangulation.
        {"bow tie", {{0, 0}, {1000, 0}, {500, 500}, {1000, 1000}, {0, 1000}, {500, 500}}, general},
    };
    for (const Case& c : cases) {
        // Rows already in the tables check that new vertices start at index 5 and that new indices
        // are offset by 5.
        std::vector<ostra::ViewportPointD> vertices(5, {-1, -1});  // rows already in the tables
        std::vector<ostra::ViewportTriangle> triangles(2, {0, 1, 2});
        std::vector<ostra::ViewportEdge> edges(1, {0, 1});
        ErrorHandler error;
        const bool ok = ostra::triangulate_viewport_polygon(ostra::Polygon(c.ring, {}), 100,
                                                            vertices, triangles, edges, error);
        const size_t n = c.ring.size();
        // An outline mesh adds exactly the ring's n vertices, n - 2 triangles and n edges to what
        // was there.
        const bool outline_mesh =
            ok && vertices.size() == 5 + n && triangles.size() == n && edges.size() == 1 + n;
        // Fanned means every new triangle starts at index 5, the first outline vertex.
        const bool fanned = outline_mesh && std::all_of(triangles.begin() + 2, triangles.end(),
                                                        [](const auto& t) { return t[0] == 5; });
        // A general-road case only has to avoid the fan.
        if (c.road == general) {
            EXPECT_FALSE(fanned) << c.name;
            continue;
        }
        ASSERT_TRUE(outline_mesh) << c.name;
        EXPECT_EQ(fanned, c.road == fan) << c.name;
        // The outline's own vertices, one ring of edges turning counter-clockwise, and
        // counter-clockwise triangles covering what the triangulation covers.
        for (size_t k = 0; k < n; ++k) {
            EXPECT_EQ(vertices[5 + k].x, static_cast<double>(c.ring[k].x())) << c.name;
            EXPECT_EQ(vertices[5 + k].y, static_cast<double>(c.ring[k].y())) << c.name;
        }
        double area = 0, expected = 0;
        for (size_t k = 2; k < triangles.size(); ++k) {
            const double a = doubled_area(vertices, triangles[k]);
            EXPECT_GT(a, 0) << c.name;
            area += a;
        }
        ostra::Triangulation reference{ostra::Polygon(c.ring, {})};
        for (const auto& t : reference.triangles) {
            std::vector<ostra::ViewportPointD> p;
            for (uint64_t v : t)
                p.push_back({double(reference.points[v].x()), double(reference.points[v].y())});
            expected += doubled_area(p, {0, 1, 2});
        }
        // Exact equality holds up, since integer coordinates of these sizes give products and sums
        // that a double holds exactly.
        EXPECT_EQ(area, expected) << c.name;
        double turning = 0;
        for (size_t k = 1; k <= n; ++k) {
            // Edges 1 to n form one closed chain, each ending where the next begins.
            EXPECT_EQ(edges[k][1], edges[k % n + 1][0]) << c.name;
            const auto &a = vertices[edges[k][0]], &b = vertices[edges[k][1]];
            // Shoelace terms over the chain add up to twice the enclosed area, positive when the
            // chain runs counter-clockwise.
            turning += a.x * b.y - a.y * b.x;
        }
        EXPECT_EQ(turning, area) << c.name;  // the ring encloses the same area, anticlockwise
    }
}

TEST(ViewportTriangulationTest, ConvexCircleOutlinesAreFannedWithOwnVertices) {
    const ostra::Polygon outline(regular_ring(32, 90000, false), {});
    std::vector<ostra::ViewportPointD> vertices;
    std::vector<ostra::ViewportTriangle> triangles;
    std::vector<ostra::ViewportEdge> edges;
    ErrorHandler error;
    ASSERT_TRUE(ostra::triangulate_viewport_circle(outline, vertices, triangles, edges, error));
    // 32 outline vertices give 30 fan triangles, each with its own three vertices after the
    // outline: 32 + 3 × 30 = 122.
    ASSERT_EQ(triangles.size(), 30u);
    ASSERT_EQ(vertices.size(), 32u + 90u);
    EXPECT_EQ(edges.size(), 32u);
    double area = 0;
    for (size_t k = 0; k < triangles.size(); ++k) {
        const uint64_t own = 32 + 3 * k;
        EXPECT_EQ(triangles[k], (ostra::ViewportTriangle{own, own + 1, own + 2}));
        EXPECT_GT(doubled_area(vertices, triangles[k]), 0);
        area += doubled_area(vertices, triangles[k]);
    }
    double ring = 0;
    for (size_t k = 0; k < 32; ++k) {
        const auto &a = vertices[k], &b = vertices[(k + 1) % 32];
        ring += a.x * b.y - a.y * b.x;
    }
    // The triangles' total must match the outline's shoelace area.
    EXPECT_EQ(area, ring);
}

}  // namespace

namespace {

TEST(ViewportSceneBuilderTest, ScalingMatchesExactRationalScaling) {
    using ostra::layout::BigInt;
    // The scales include thirds and halves, a ratio of huge integers, and values just above and
    // below 3 and at 3.5, where the rounding direction matters.
    const std::vector<ExactRational> scales = {
        {7, 3}, {1, 2}, {BigInt("18446744073709551615"), BigInt("9223372036854775807")}, {100, 1},
        {BigInt("123794003928538027489") * 100000000000, BigInt(1) << 82},  // 1e-9 m as a double
        // Just above and below 3 and halfway to 4: at 2^59 the first is 3 × 2^59 + 1/2 and
        // rounds away from the product.
        {BigInt(3) * (BigInt(1) << 60) + 1, BigInt(1) << 60},
        {BigInt(3) * (BigInt(1) << 60) - 1, BigInt(1) << 60}, {7, 2}};
    const int64_t half = int64_t(1) << 59;
    std::vector<int64_t> values = {-5, -3, -1, 0, 1, 3, 5, 123456789, -987654321012,
                                   int64_t(1) << 40, -(int64_t(1) << 53) - 1, 45035996273704963,
                                   half - 1, half, half + 1, -half + 1, -half, -half - 1};
    uint64_t state = 12345;  // a spread of magnitudes, both signs
    for (int k = 0; k < 120; ++k) {
        // A 64-bit linear congruential step; shifting right by 8 to 55 bits leaves between 56 and
        // 9 significant bits.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const int64_t v = static_cast<int64_t>(state >> (8 + k % 48));
        values.push_back(k % 2 ? v : -v);
    }
    for (const ExactRational& units : scales) {
        ErrorHandler error;
        // A fresh builder per scale, so units and placements from earlier scales do not mix in.
        ViewportSceneBuilder builder{{}, std::nullopt, &error, {1, 500}};
        ASSERT_TRUE(builder.set_units(units));
        const uint64_t cell = builder.begin_cell("TOP");
        for (int64_t v : values) {
            int64_t expected_x, expected_y;
            ErrorHandler scratch;
            // The expected origin is the layout library's own scaling of each coordinate into the
            // full 64-bit range.
            if (!ostra::layout::scale_to_range(v, units, INT64_MIN, INT64_MAX, expected_x, scratch,
                                               "x") ||
                !ostra::layout::scale_to_range(-v, units, INT64_MIN, INT64_MAX, expected_y,
                                               scratch, "y"))
                continue;  // beyond the coordinate range at this scale
            ostra::layout::ReferenceEvent event;
            event.cell = cell;
            event.target = "X";
            event.origin = {v, -v};
            // Each reference adds a placement, and its origin must equal the exactly scaled point.
            ASSERT_TRUE(builder.reference(event)) << v;
            const auto& origin = builder.cells[cell].placements.back().placement.origin;
            EXPECT_EQ(origin, (ostra::ViewportPoint{expected_x, expected_y})) << v;
        }
    }
}

}  // namespace
