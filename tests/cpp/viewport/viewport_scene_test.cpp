/*
 * Tests scene building. It covers the packed rectangle code rules and repetition origins that fall
 * outside a lattice or overflow int64. It also covers default layer patterns, the recursive
 * hierarchy passes over a 200000-cell chain, and the grid size build_cell_grids picks from a
 * cell's geometry count and extent.
 */
#include "viewport/viewport_scene.hpp"

#include <gtest/gtest.h>

#include "viewport/scene_building.hpp"

namespace {

using ostra::ViewportCell;
using ostra::ViewportPlacement;
using ostra::ViewportScene;

// Outline corners 0 1 2 3, mesh corners 0 1 2 3, triangles (0 1 2) (0 2 3), edges the sides.
uint64_t plain_code() {
    // The code is packed in 2-bit corner indices. Bits 0-7 hold the four outline corners and bits
    // 8-15 the four mesh corners. Bits 16-27 hold two triangles of three corners each, and bits
    // 28-43 hold four edges as corner pairs; for example, edge 3 is (3, 0) at bits 40-43.
    uint64_t code = 0;
    for (unsigned i = 0; i < 4; ++i) code |= uint64_t(i) << (2 * i) | uint64_t(i) << (8 + 2 * i);
    const unsigned tri[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (unsigned k = 0; k < 2; ++k)
        for (unsigned v = 0; v < 3; ++v) code |= uint64_t(tri[k][v]) << (16 + 6 * k + 2 * v);
    for (unsigned k = 0; k < 4; ++k)
        code |= uint64_t(k) << (28 + 4 * k) | uint64_t((k + 1) % 4) << (30 + 4 * k);
    return code;
}

TEST(ViewportSceneTest, RectangleCodeRules) {
    const uint64_t code = plain_code();
    EXPECT_TRUE(ostra::rectangle_code_valid(code));
    // The low byte packs corners 0, 1, 2, 3 two bits apart: 0 + 1*4 + 2*16 + 3*64 = 228.
    EXPECT_EQ(code & 0xff, 228u);
    // Bit 44 lies just past the last edge field, so any bit set there makes the code invalid.
    EXPECT_FALSE(ostra::rectangle_code_valid(code | uint64_t(1) << 44));
    // Triangles (0 1 2) and (0 1 3) share the side {0, 1}, not a diagonal.
    const uint64_t side = (code & ~(uint64_t(0x3f) << 22)) | uint64_t(0) << 22 | uint64_t(1) << 24 |
                          uint64_t(3) << 26;
    // The mask 0x3f << 22 clears the second triangle's six bits before corners 0, 1, 3 are
    // written.
    EXPECT_FALSE(ostra::rectangle_code_valid(side));
}

TEST(ViewportSceneTest, RepetitionOriginFailsOutsideTheInstances) {
    ViewportScene scene;
    ViewportPlacement p;
    p.columns = 2;
    p.rows = 1;
    p.column_step = {10.0, 0.0};
    ostra::ViewportPoint origin;
    // Column 1 of a two-column lattice lies at 1 * (10, 0) = (10, 0). Column 2 is past the last
    // instance, so the call fails.
    EXPECT_TRUE(scene.repetition_origin(p, 1, 0, 0, origin));
    EXPECT_EQ(origin, (ostra::ViewportPoint{10, 0}));
    EXPECT_FALSE(scene.repetition_origin(p, 2, 0, 0, origin));
    // This double rounds to 2^63, one past INT64_MAX, so even index 0 has no integer origin.
    p.grid_origin = {9223372036854775807.0, 0.0};
    EXPECT_FALSE(scene.repetition_origin(p, 0, 0, 0, origin));
    ViewportPlacement offsets;
    // With repetition kind 1 the origin is shifted by the listed offset, and INT64_MAX + 1
    // overflows, so the call fails.
    offsets.repetition_kind = 1;
    offsets.origin = {INT64_MAX, 0};
    offsets.offset_range = {0, 1};
    scene.repetition_offsets = {{1, 0}};
    EXPECT_FALSE(scene.repetition_origin(offsets, 0, 0, 0, origin));
}

TEST(ViewportSceneTest, DefaultLayerPatterns) {
    // Each case is (layer, datatype, expected pattern), looked up with an empty layer table.
    const std::vector<std::tuple<uint32_t, uint32_t, int32_t>> cases = {
        {1, 0, 3}, {0, 0, 2}, {5, 20, 3}, {14, 0, 2}};
    for (const auto& [layer, datatype, pattern] : cases)
        EXPECT_EQ(ostra::make_layer_record(ostra::viewport_layer_key(layer, datatype), {}).pattern,
                  pattern);
    // Both entries share key (1, 0). The expected name "a" and pattern 0 come from the first
    // entry, not the second.
    ostra::ViewportLayerTable table = {{"a", ostra::viewport_layer_key(1, 0), "first", {1, 2, 3, 4}, 0},
                                       {"b", ostra::viewport_layer_key(1, 0), "second", {}, 1}};
    const ostra::ViewportLayer named = ostra::make_layer_record(ostra::viewport_layer_key(1, 0), table);
    EXPECT_EQ(named.name, "a");
    EXPECT_EQ(named.pattern, 0);
}

// n cells, each placing the next; the last one holds one geometry record.
ViewportScene chain(uint64_t n, uint32_t columns) {
    // Cell i's placement_range {i, 1} is valid only because placement i is pushed in the same
    // order as the cells.
    ViewportScene scene;
    scene.cells.resize(n);
    for (uint64_t i = 0; i + 1 < n; ++i) {
        ViewportPlacement p;
        p.parent_cell = i;
        p.child_cell = i + 1;
        p.columns = columns;
        p.rows = 1;
        scene.cells[i].placement_range = {i, 1};
        scene.placements.push_back(p);
    }
    // The leaf places nothing and holds the one geometry record, and it is the only cell marked
    // bounds_valid.
    scene.cells[n - 1].placement_range = {n - 1, 0};
    scene.cells[n - 1].geometry_range = {0, 1};
    scene.cells[n - 1].bounds_valid = true;
    return scene;
}

TEST(ViewportSceneTest, PassesWalkDeepChainsAndSaturate) {
    // Each level multiplies by 1000, so 1000^199999 far exceeds 2^64 and cell 0 saturates at
    // UINT64_MAX. Cell 199998 places the leaf once with 1000 columns, which gives exactly 1000.
    ViewportScene scene = chain(200000, 1000);
    std::vector<uint8_t> states(scene.cells.size(), 0);
    for (uint64_t i = 0; i < scene.cells.size(); ++i)
        ostra::compute_effective_counts(i, scene.cells, scene.placements, states);
    EXPECT_EQ(scene.cells[0].effective_geometry_count, UINT64_MAX);
    EXPECT_EQ(scene.cells[199998].effective_geometry_count, 1000u);
    // The states vector is zeroed before each pass, because every pass takes its own fresh copy.
    states.assign(scene.cells.size(), 0);
    std::vector<uint64_t> depths(scene.cells.size(), 0);
    // The depth from cell 0 counts the 199999 placements down to the leaf.
    EXPECT_EQ(ostra::compute_hierarchy_depth(0, scene.cells, scene.placements, depths, states),
              199999u);
    states.assign(scene.cells.size(), 0);
    for (uint64_t i = 0; i < scene.cells.size(); ++i)
        ostra::propagate_bounds_valid(i, scene.cells, scene.placements, states);
    EXPECT_TRUE(scene.cells[0].bounds_valid);
}

TEST(ViewportSceneTest, EmptyGridAddsNothingButDepth) {
    // A placement with zero columns has no instances, so the leaf's valid bounds do not reach cell
    // 0. The placement still counts for one level of depth.
    ViewportScene scene = chain(2, 0);
    std::vector<uint8_t> states(2, 0);
    ostra::propagate_bounds_valid(0, scene.cells, scene.placements, states);
    EXPECT_FALSE(scene.cells[0].bounds_valid);
    states.assign(2, 0);
    std::vector<uint64_t> depths(2, 0);
    EXPECT_EQ(ostra::compute_hierarchy_depth(0, scene.cells, scene.placements, depths, states), 1u);
}

TEST(ViewportSceneTest, CellGridSizes) {
    // Each case is (geometry count, width, height, expected columns, expected rows). 64 items fit
    // one grid cell and 65 split into two columns. 6400 items on a 10000 by 1000 cell give 32 by
    // 4.
    const std::vector<std::tuple<uint64_t, int64_t, int64_t, uint32_t, uint32_t>> cases = {
        {64, 100, 100, 1, 1}, {65, 100, 100, 2, 1}, {6400, 10000, 1000, 32, 4}};
    for (const auto& [n, w, h, columns, rows] : cases) {
        ViewportScene scene;
        scene.cells.resize(1);
        scene.cells[0].bounds = ostra::Box({0, 0}, {w, h});
        scene.cells[0].geometry_range = {0, n};
        scene.geometry.resize(n);
        // Every item gets the same unit box, so only the count and the cell's extent vary between
        // cases.
        for (auto& g : scene.geometry) g.bounds = ostra::Box({0, 0}, {1, 1});
        ostra::build_cell_grids(scene);
        EXPECT_EQ(scene.cell_grids[0].columns, columns) << n;
        EXPECT_EQ(scene.cell_grids[0].rows, rows) << n;
    }
}

}  // namespace
