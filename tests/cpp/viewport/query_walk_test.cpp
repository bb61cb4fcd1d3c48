/*
 * Tests the viewport query walk and its helpers: interval coverage of lattices, detail tiers,
 * repetition and overlay bounds, subtree summaries, traversal budgets, inline geometry batching
 * and how explicit repetitions are drawn at each tier. Scenes use integer database units, 100000
 * to the µm, while query boxes, bounds and expected transforms are in µm. Each test builds a scene
 * (from the shared fixtures or by hand), wraps it with limits and a visibility in a
 * ViewportQueryState, runs a traversal or helper, and then checks the counters and output vectors
 * left on that state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "viewport/density_image.hpp"
#include "viewport/inline_geometry.hpp"
#include "viewport/lod_traversal.hpp"
#include "viewport/overlay_query.hpp"
#include "viewport/query_packet.hpp"
#include "viewport/repetition_bounds.hpp"
#include "viewport/subtree_summary.hpp"
#include "viewport_fixtures.hpp"

namespace {

using ostra::BoxD;
using ostra::ViewportQueryState;

// Builds query limits for a box in µm on a 100 × 100 pixel viewport, with a default budget of
// 200000 instances; tests change further fields on the result before building a state.
ostra::ViewportQueryLimits limits_of(const BoxD& box, uint64_t max_instances = 200000) {
    ostra::ViewportQueryLimits limits;
    limits.box = box;
    limits.max_instances = max_instances;
    limits.viewport_width = 100;
    limits.viewport_height = 100;
    return limits;
}

// The lattice fixture with what a built scene would derive: own layers, slot, counts.
ostra::ViewportScene lattice_query_scene(const ostra::ViewportPlacement& placement) {
    // Cell 0 gets no own layers and cell 1 gets layer 0; cell 1 is given geometry slot 0 and an
    // instance count of 1, and cell 0's count is set to the largest uint64_t value.
    ostra::ViewportScene scene = viewport_fixtures::lattice_scene(placement);
    scene.cell_layers = {{}, {0}};
    scene.cells[1].geometry_slot = 0;
    scene.cells[1].effective_instance_count = 1;
    scene.cells[0].effective_instance_count = UINT64_MAX;
    return scene;
}

TEST(QueryWalkTest, LatticeCoverage) {
    struct Case {
        uint64_t n;
        long double lo, hi, start, width, step, expected;
    };
    // Each case is n intervals [start + i·step, start + i·step + width] clipped to [lo, hi], with
    // their lengths summed; for the negative step, [9, 12] gives 1 and [5, 8] and [1, 4] give 3
    // each, so the sum is 7.
    const Case cases[] = {
        {1, 0, 10, 2, 3, 5, 3},      // one instance inside
        {2, 0, 10, 2, 3, 1, 6},      // overlapping instances count twice
        {3, 0, 10, 2, 3, 0, 9},      // step 0: three times the single overlap
        {3, 0, 10, 9, 3, -4, 7},     // negative step: instances at 9, 5, 1 (cut at 10)
        {1000, 0.5, 3.5, 0, 1, 2, 1.5},  // only the instances near the interval
        {5, 10, 10, 0, 1, 1, 0},     // empty interval
        {0, 0, 10, 0, 1, 1, 0},
    };
    // Values are compared as doubles to within 1e-12, and a failure prints n and the step.
    for (const Case& c : cases)
        EXPECT_NEAR(static_cast<double>(ostra::lattice_coverage(c.n, c.lo, c.hi, c.start, c.width,
                                                                c.step)),
                    static_cast<double>(c.expected), 1e-12)
            << c.n << " " << static_cast<double>(c.step);
}

TEST(QueryWalkTest, DetailTiers) {
    // 10 pixels per µm, minimum 5 pixels.
    struct Case {
        double w, h, m;
        int tier;
    };
    // With 10 pixels per µm the larger pixel extent decides: 10 × 1 and 0.3 × 5 pixels are both
    // tier 0, while 4, 1 and 0.3 pixels give tiers 1, 2 and 3; a minimum of 0 keeps even 0.3
    // pixels at tier 0.
    const Case cases[] = {{1.0, 0.1, 5, 0},  {0.4, 0.4, 5, 1},  {0.1, 0.1, 5, 2},
                          {0.03, 0.03, 5, 3}, {0.03, 0.5, 5, 0}, {0.03, 0.03, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ostra::detail_tier(10, 10, c.m, {0, 0, c.w, c.h}), c.tier) << c.w << " " << c.h;
    // A zero x scale gives tier 0 even for a box that would otherwise be tiny.
    EXPECT_EQ(ostra::detail_tier(0, 10, 5, {0, 0, 0.01, 0.01}), 0);
}

TEST(QueryWalkTest, RepetitionBoundsUseTheCornerInstances) {
    ostra::ViewportPlacement single;
    single.columns = single.rows = 1;
    single.grid_origin = {100000, 0};
    const auto scene = lattice_query_scene(single);
    const BoxD child{0, 0, 0.5, 0.5};
    const BoxD one = ostra::repetition_bounds(scene, single, {}, child);
    // The child 0..0.5 µm is moved by the 1 µm grid origin to 1..1.5 µm and widened by 5e-6 µm,
    // half a database unit, on each side.
    EXPECT_DOUBLE_EQ(one.x0, 1.0 - 5e-6);
    EXPECT_DOUBLE_EQ(one.x1, 1.5 + 5e-6);

    ostra::ViewportPlacement rotated;
    rotated.columns = 3;
    rotated.rows = 2;
    rotated.rotation = 30;
    rotated.column_step = {-200000, 0};  // negative step: the corners still bound the lattice
    rotated.row_step = {0, 300000};
    const BoxD all = ostra::repetition_bounds(scene, rotated, {}, child);
    const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
    double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
    // The corner origins are (0, 0) and (−4, 0) for the three −2 µm columns and (0, 3) for the
    // second 3 µm row; the steps are added unrotated, and only the child's corners are rotated by
    // 30 degrees before the extremes are taken.
    for (double ox : {0.0, -4.0})
        for (double oy : {0.0, 3.0})
            for (double px : {0.0, 0.5})
                for (double py : {0.0, 0.5}) {
                    x0 = std::min(x0, ox + c * px - s * py), x1 = std::max(x1, ox + c * px - s * py);
                    y0 = std::min(y0, oy + s * px + c * py), y1 = std::max(y1, oy + s * px + c * py);
                }
    EXPECT_NEAR(all.x0, x0 - 5e-6, 1e-12);
    EXPECT_NEAR(all.x1, x1 + 5e-6, 1e-12);
    EXPECT_NEAR(all.y0, y0 - 5e-6, 1e-12);
    EXPECT_NEAR(all.y1, y1 + 5e-6, 1e-12);

    // Kind 1 reads its instances from an offset range, as explicit_scene does, so a placement
    // whose offsets are left at their defaults gives an empty box.
    ostra::ViewportPlacement none;
    none.repetition_kind = 1;
    EXPECT_EQ(ostra::placement_bounds(scene, none, child), BoxD{});
}

TEST(QueryWalkTest, SummariesCountRepetitionsWhenLayersAreHidden) {
    // Cell 0 places cell 1 three by two times; cell 1 draws and places cell 2 two by two times.
    ostra::ViewportScene scene;
    scene.layers.resize(1);
    scene.cells.resize(3);
    for (auto& cell : scene.cells) {
        cell.bounds = ostra::Box({0, 0}, {100000, 100000});
        cell.bounds_valid = true;
    }
    scene.cells[0].placement_range = {0, 1};
    scene.cells[1].placement_range = {1, 1};
    scene.cells[1].geometry_range = {0, 1};
    scene.cells[2].geometry_range = {1, 1};
    scene.cell_layers = {{}, {0}, {0}};
    ostra::ViewportGeometry g;
    g.bounds = scene.cells[1].bounds;
    scene.geometry = {g, g};
    ostra::ViewportPlacement p;
    p.child_cell = 1;
    p.columns = 3;
    p.rows = 2;
    ostra::ViewportPlacement q;
    q.parent_cell = 1;
    q.child_cell = 2;
    q.columns = q.rows = 2;
    scene.placements = {p, q};
    ostra::ViewportVisibility visibility;
    auto limits = limits_of({0, 0, 1, 1});
    limits.hidden_layers = {ostra::viewport_layer_key(9, 9)};
    ViewportQueryState state(scene, limits, visibility);
    const ostra::SubtreeSummary top = ostra::subtree_summary(state, 0, 0, 0);
    // Six instances of cell 1 each hold four of cell 2, so there are 6 + 6 × 4 = 30 instances.
    EXPECT_EQ(top.instance_count, 30u);
    EXPECT_EQ(top.first_layer, 0);
    // Cell 0 has an empty own-layer list, so its own layer is −1, while its first layer is the 0
    // of its descendants.
    EXPECT_EQ(top.own_layer, -1);
    EXPECT_TRUE(top.bounds_valid);
    EXPECT_FALSE(top.path_dependent);

    // With max_depth 1 the summary of cell 1 stops before its 2 × 2 placement of cell 2, so only
    // cell 1 itself is counted.
    limits.max_depth = 1;
    ViewportQueryState shallow(scene, limits, visibility);
    EXPECT_EQ(ostra::subtree_summary(shallow, 1, ostra::viewport_no_index, 0).instance_count, 1u);
}

TEST(QueryWalkTest, RotatedHugeLatticeEndsWithinItsSteps) {
    const auto scene = lattice_query_scene(viewport_fixtures::rotated_lattice(0.5 + M_PI / 2));
    ostra::ViewportVisibility visibility;
    // The whole lattice fits no budget: one box, no expansion.
    ViewportQueryState whole(scene, limits_of({-80000, -10000, 100000, 150000}), visibility);
    ostra::traverse_query_cell(whole, 0, 0, {}, 0);
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(whole.summary_boxes.size(), 1u);
    EXPECT_EQ(whole.represented_instances, 10000000000u);
    // A zoomed view is cut to the few instances that reach it.
    ViewportQueryState zoomed(scene, limits_of({1000, 1000, 1010, 1010}), visibility);
    ostra::traverse_query_cell(zoomed, 0, 0, {}, 0);
    EXPECT_FALSE(zoomed.cut);
    EXPECT_GT(zoomed.instance_count, 10u);
    EXPECT_LT(zoomed.instance_count, 1000u);
    // With the largest instance budget the visible part would be expanded in full.
    ViewportQueryState huge(scene, limits_of({1000, 1000, 30000, 30000}, UINT32_MAX), visibility);
    ostra::traverse_query_cell(huge, 0, 0, {}, 0);
    EXPECT_TRUE(huge.cut);
    EXPECT_LE(huge.steps, ViewportQueryState::query_step_budget + 1);
    EXPECT_LT(huge.instance_count, ViewportQueryState::query_step_budget);
}

// A chain of `depth` cells, each placing the next 1 µm to the right; the last draws a square.
ostra::ViewportScene chain_scene(uint64_t depth) {
    // Cell i places cell i + 1 once at 1 µm along x, so the last cell's square lies between depth
    // − 1 − i and depth − i µm in cell i's frame.
    ostra::ViewportScene scene;
    scene.layers.resize(1);
    scene.cells.resize(depth);
    for (uint64_t i = 0; i < depth; ++i) {
        auto& cell = scene.cells[i];
        const int64_t offset = static_cast<int64_t>(depth - 1 - i) * 100000;
        cell.bounds = ostra::Box({offset, 0}, {offset + 100000, 100000});
        cell.bounds_valid = true;
        if (i + 1 < depth) {
            cell.placement_range = {i, 1};
            ostra::ViewportPlacement p;
            p.parent_cell = i;
            p.child_cell = i + 1;
            p.columns = p.rows = 1;
            p.grid_origin = {100000, 0};
            scene.placements.push_back(p);
        }
    }
    scene.cells.back().bounds = ostra::Box({0, 0}, {100000, 100000});
    // Each cell's bounds are reset to [0, depth − i] µm, which encloses the square at the end of
    // its chain; for depth 3, cell 0 is 3 µm wide and cell 1 is 2 µm wide.
    for (uint64_t i = 0; i + 1 < depth; ++i) {
        const int64_t width = static_cast<int64_t>(depth - i) * 100000;
        scene.cells[i].bounds = ostra::Box({0, 0}, {width, 100000});
    }
    scene.cells.back().geometry_range = {0, 1};
    scene.cells.back().geometry_slot = 0;
    ostra::ViewportGeometry g;
    g.cell = depth - 1;
    g.bounds = scene.cells.back().bounds;
    scene.geometry.push_back(g);
    scene.cell_layers.resize(depth);
    scene.cell_layers.back() = {0};
    return scene;
}

TEST(QueryWalkTest, DeepHierarchyNeedsNoNativeStack) {
    // The walk has to descend 200000 nested placements to reach the only drawn square.
    const uint64_t depth = 200000;
    const auto scene = chain_scene(depth);
    ostra::ViewportVisibility visibility;
    // The square lies between depth − 1 and depth µm in cell 0, and this box spans half a µm
    // beyond it on each side.
    auto limits = limits_of({depth - 1.5, -1, depth + 0.5, 2});
    limits.hidden_layers = {ostra::viewport_layer_key(3, 3)};  // no summary shortcut
    ViewportQueryState state(scene, limits, visibility);
    ostra::traverse_query_cell(state, 0, 0, {}, 0);
    EXPECT_FALSE(state.cut);
    ASSERT_EQ(state.slot_instances[0].size(), 1u);
    // The single instance of slot 0 is translated by the sum of all 199999 one-µm placements.
    EXPECT_DOUBLE_EQ(state.slot_instances[0][0].tx, static_cast<double>(depth - 1));
}

TEST(QueryWalkTest, DamagedRepetitionIsReported) {
    ostra::ViewportPlacement p;
    p.repetition_kind = 1;
    p.offset_range = {0, 5};  // no offset table at all
    const auto scene = lattice_query_scene(p);
    ostra::ViewportQueryRequest request;
    request.x0 = request.y0 = -10;
    request.x1 = request.y1 = 10;
    ostra::ErrorHandler error;
    // The inconsistency shows up through the encoder: it returns an empty packet and sets a
    // level-2 error with this message.
    const auto packet = ostra::encode_query_packet(scene, request, error);
    EXPECT_TRUE(packet.empty());
    EXPECT_EQ(error.level, 2);
    EXPECT_EQ(error.message, "Viewport scene is inconsistent.");
}

TEST(QueryWalkTest, InlineRecordsBatchByLayerCellAndBox) {
    ostra::ViewportScene scene;
    scene.layers.resize(2);
    scene.cells.resize(1);
    // The record is a 1 µm square made of two triangles and five edges (the four sides plus a
    // diagonal).
    scene.mesh_vertices = {{0, 0}, {100000, 0}, {100000, 100000}, {0, 100000}};
    scene.triangles = {{0, 1, 2}, {0, 2, 3}};
    scene.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}};
    ostra::ViewportGeometry g;
    g.triangle_range = {0, 2};
    g.edge_range = {0, 5};
    ostra::ViewportVisibility visibility;
    ViewportQueryState state(scene, limits_of({1, 1, 5, 5}), visibility);
    ASSERT_TRUE(ostra::emit_inline_geometry(state, g, 0, {}, {0, 0, 1, 1}));
    // 16 vertices = 6 triangle corners + 2 for each of the 5 edges; the float arrays hold x and y,
    // giving 12 and 20 entries.
    EXPECT_EQ(state.inline_vertex_count, 16u);
    EXPECT_EQ(state.inline_byte_estimate, 360u);
    ASSERT_EQ(state.inline_batches.size(), 1u);
    EXPECT_EQ(state.inline_batches[0].triangle_vertex_count, 6u);
    EXPECT_EQ(state.inline_batches[0].edge_vertex_count, 10u);
    EXPECT_EQ(state.inline_triangle_vertices.size(), 12u);
    EXPECT_EQ(state.inline_edge_vertices.size(), 20u);
    EXPECT_FLOAT_EQ(state.inline_triangle_vertices[2], 0.0f);  // (1, 0) relative to (1, 1)
    EXPECT_FLOAT_EQ(state.inline_triangle_vertices[3], -1.0f);
    ASSERT_TRUE(ostra::emit_inline_geometry(state, g, 0, {}, {0, 0, 1, 1}));
    // A second record with the same layer, cell and box joins the existing batch, while a
    // different box on the next call opens a new one.
    EXPECT_EQ(state.inline_batches.size(), 1u);
    ASSERT_TRUE(ostra::emit_inline_geometry(state, g, 0, {}, {0, 0, 2, 1}));
    EXPECT_EQ(state.inline_batches.size(), 2u);
    // A record that would pass the vertex budget is not written and ends inline drawing.
    ostra::ViewportGeometry big = g;
    big.triangle_range = {0, 400000};
    EXPECT_FALSE(ostra::emit_inline_geometry(state, big, 0, {}, {0, 0, 2, 1}));
    EXPECT_TRUE(state.inline_budget_exhausted);
    // The count stays at 48, three written records of 16 vertices each, since the 400000-triangle
    // record is refused as a whole.
    EXPECT_EQ(state.inline_vertex_count, 48u);
}

}  // namespace

namespace {

// Cell 0 places cell 1 (a 0.5 µm square with slot 0) at `count` explicit offsets 2 µm apart.
ostra::ViewportScene explicit_scene(uint64_t count) {
    // Kind 1 takes `count` offsets from repetition_offsets, one instance per offset at k × 2 µm
    // along x.
    ostra::ViewportPlacement p;
    p.repetition_kind = 1;
    p.offset_range = {0, count};
    p.columns = p.rows = 1;
    ostra::ViewportScene scene = lattice_query_scene(p);
    for (uint64_t k = 0; k < count; ++k)
        scene.repetition_offsets.push_back({static_cast<int64_t>(k) * 200000, 0});
    // Cell 0 is count × 2 µm wide and 0.5 µm tall, matching its children's row.
    scene.cells[0].bounds = ostra::Box({0, 0}, {static_cast<int64_t>(count) * 200000, 50000});
    scene.cells[0].effective_instance_count = count;
    return scene;
}

// One explicit-repetition case: the instance count, the viewport size in pixels, whether slot
// flags are supplied, and the expected numbers of atlas proxies and summary boxes and whether a
// density image is expected.
struct ExplicitCase {
    uint64_t count;
    double viewport;  // pixels across the 0..200 µm query box
    bool atlas;
    size_t proxies, boxes;
    bool density;
};

TEST(QueryWalkTest, ExplicitRepetitionsByTier) {
    const ExplicitCase cases[] = {
        {100, 1600, false, 0, 0, false},  // 4 pixels, tier 0: instances drawn one by one
        {100, 1000, true, 100, 0, false},  // 2.5 pixels, tier 1 with an atlas recipe: proxies
        {100, 1000, false, 0, 1, false},   // tier 1 without: one box for the repetition
        {100, 100, false, 0, 0, true},     // 0.25 pixel, tier 3: painted into the density image
        {5000, 100, false, 0, 1, false},   // tier 3, too many to list: the parent's box
    };
    // Over 200 µm, 1600, 1000 and 100 pixels give 8, 5 and 0.5 pixels per µm, so the 0.5 µm square
    // spans 4, 2.5 and 0.25 pixels against the 4-pixel minimum.
    for (const ExplicitCase& c : cases) {
        const auto scene = explicit_scene(c.count);
        ostra::ViewportVisibility visibility;
        // 5000 offsets 2 µm apart span 10000 µm, so that case queries a larger box; at 100 pixels
        // the square covers 0.005 pixels.
        const double side = c.count == 5000 ? 10000.0 : 200.0;
        auto limits = limits_of({0, 0, side, side});
        limits.viewport_width = limits.viewport_height = c.viewport;
        limits.min_cell_pixels = 4;
        std::vector<uint8_t> flags;
        if (c.atlas) flags = {0, 1};
        ViewportQueryState state(scene, limits, visibility, flags);
        ostra::traverse_query_cell(state, 0, 0, {}, 0);
        SCOPED_TRACE(testing::Message() << c.count << " " << c.viewport);
        EXPECT_EQ(state.represented_instances, c.count);
        EXPECT_EQ(state.atlas_proxies.size(), c.proxies);
        EXPECT_EQ(state.summary_boxes.size(), c.boxes);
        EXPECT_EQ(state.density_image_present, c.density);
        // Instances are only listed one by one in the 4-pixel case; every other tier represents
        // them without listing them.
        EXPECT_EQ(state.instance_count, c.viewport == 1600 ? c.count : 0);
        if (c.count == 5000) {
            // The parent's bounds, 5000 × 200000 by 50000 database units, are 10000 × 0.5 µm.
            EXPECT_EQ(state.summary_boxes[0].box, (BoxD{0, 0, 10000, 0.5}));
        }
        if (c.proxies) {
            // The fourth proxy sits at offset k = 3, that is at 3 × 2 = 6 µm.
            EXPECT_EQ(state.atlas_proxies[3].transform.tx, 6.0);
            EXPECT_EQ(state.atlas_proxies[3].kind, 1u);
            EXPECT_EQ(state.atlas_proxies[3].flag, 1u);
        }
    }
}

TEST(QueryWalkTest, OverlayPointsOfPortsAndConnections) {
    ostra::ViewportScene scene;
    scene.cells.resize(1);
    ostra::ViewportPort planar;
    planar.center = {1000000, 1000000, 0};
    planar.width = 200000;
    ostra::ViewportPort gaussian = planar;
    gaussian.kind = 1;
    gaussian.center = {1500000, 1000000, 0};
    scene.ports = {planar, gaussian};
    ostra::ViewportConnection connection;
    connection.centers = {0, 0, 600000, 0};
    connection.normals = {0, 1, 0, -1};
    scene.connections = {connection};
    ostra::ViewportVisibility visibility;
    ViewportQueryState query(scene, limits_of({0, 0, 1, 1}), visibility);
    ostra::OverlayQueryState overlays(query);

    // The scene's ranges are changed after both states are built, and each check expects the new
    // ranges to be seen.
    scene.cells[0].port_range = {0, 1};
    BoxD box;
    ASSERT_TRUE(ostra::local_overlay_bounds(overlays, 0, box));
    // The planar port of width 2 µm centred at (10, 10) µm gives ±1 µm around its centre on both
    // axes.
    EXPECT_EQ(box, (BoxD{9, 9, 11, 11}));
    scene.cells[0].port_range = {1, 1};
    ASSERT_TRUE(ostra::local_overlay_bounds(overlays, 0, box));
    EXPECT_EQ(box, (BoxD{15, 10, 15, 10}));  // only the centre of a non-planar port
    scene.cells[0].port_range = {0, 0};
    scene.cells[0].connection_range = {0, 1};
    ASSERT_TRUE(ostra::local_overlay_bounds(overlays, 0, box));
    // The box runs along the centres from 0 to 6 µm in x, and one unit either way in y, as far as
    // the normals (0, 1) and (0, −1) reach.
    EXPECT_EQ(box, (BoxD{0, -1, 6, 1}));
    scene.cells[0].connection_range = {0, 0};
    // With no ports and no connections in range, no bounds are reported.
    EXPECT_FALSE(ostra::local_overlay_bounds(overlays, 0, box));
}

}  // namespace
