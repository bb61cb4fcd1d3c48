/*
 * Draws many sub-pixel records through one placed cell and checks, sample by sample, the masks
 * that the raster pass writes. The child cell's records are tiny triangles whose bounds' centres
 * are chosen by inverting the placement transform at sample boundaries of the tile and then
 * nudging them a few half database units either way. draw sets up a view of one 64 × 64 tile with
 * a one-pixel border, renders in filled mode and returns the interior mask of its single slot. The
 * test recomputes every expected sample from the same transform, with long-double division for the
 * centre, and compares the set bits, the outline mask, the number of visited records and the
 * number of sample writes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <utility>
#include <vector>

#include "core/error_handler.hpp"
#include "viewport/raster_context.hpp"
#include "viewport/scene_building.hpp"
#include "viewport/visibility.hpp"

// Records below one pixel become one sample under their bounds' centre. The centres here lie
// within a few database units of sample boundaries (under translations, a rotation with a
// mirror and a magnification), where the rounding of every step decides the sample: the masks
// must hold exactly the samples that the dot rule gives in extended precision.

namespace {

using ostra::Box;
using ostra::RasterContext;
using ostra::ViewportPlacement;
using ostra::ViewportScene;

// A pixel is 0.5 µm, so each mask sample is 0.25 µm; the world origin is offset from whole µm so
// that the sample boundaries do not fall on round coordinates.
constexpr double pixel = 0.5;  // µm
constexpr uint32_t tile = 64;
constexpr double world_x0 = -0.3, world_y0 = -0.7;

// Places cell 1 once in cell 0; the grid origin is in database units and is divided by 100000 when
// the transform is composed.
ViewportPlacement placement(double x, double y, double rotation, double scaling, bool mirror) {
    ViewportPlacement p;
    p.parent_cell = 0;
    p.child_cell = 1;
    p.columns = 1;
    p.rows = 1;
    p.grid_origin = {x, y};
    p.rotation = rotation;
    p.scaling = scaling;
    p.x_reflection = mirror;
    return p;
}

// Cell 0 places cell 1, whose records are 8 × 6 database-unit boxes with the given doubled
// centres (x0 + x1, y0 + y1).
ViewportScene dot_scene(const ViewportPlacement& p, const std::vector<std::pair<int64_t, int64_t>>& sums) {
    ViewportScene scene;
    scene.layers.resize(1);
    scene.layers[0].color = {10, 20, 30, 255};
    scene.cells.resize(2);
    // Cell 0's bounds span ±2^40 database units, enclosing every placement used here.
    scene.cells[0].bounds = Box({-(int64_t(1) << 40), -(int64_t(1) << 40)}, {int64_t(1) << 40, int64_t(1) << 40});
    scene.cells[0].bounds_valid = true;
    scene.cells[0].placement_range = {0, 1};
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const auto& [sx, sy] : sums) {
        ostra::ViewportGeometry g;
        g.cell = 1;
        // With a = sx / 2 − 4, the box runs from a to sx − a, so x0 + x1 equals the given sum
        // exactly whatever its parity; y works the same way with 3.
        const int64_t a = sx / 2 - 4, b = sy / 2 - 3;
        g.bounds = Box({a, b}, {sx - a, sy - b});
        g.mesh_vertex_range = {scene.mesh_vertices.size(), 3};
        g.triangle_range = {scene.triangles.size(), 1};
        const uint64_t v = scene.mesh_vertices.size();
        // Each record is a single triangle through three corners of its box.
        scene.mesh_vertices.push_back({double(a), double(b)});
        scene.mesh_vertices.push_back({double(sx - a), double(b)});
        scene.mesh_vertices.push_back({double(a), double(sy - b)});
        scene.triangles.push_back({v, v + 1, v + 2});
        scene.geometry.push_back(g);
        x0 = std::min(x0, a), y0 = std::min(y0, b), x1 = std::max(x1, sx - a), y1 = std::max(y1, sy - b);
    }
    scene.cells[1].bounds = Box({x0, y0}, {x1, y1});
    scene.cells[1].bounds_valid = true;
    scene.cells[1].geometry_range = {0, sums.size()};
    scene.placements.push_back(p);
    // The cell grids are built only once all records and the placement are in the scene.
    ostra::build_cell_grids(scene);
    return scene;
}

// The masks after drawing the whole scene into one 64 × 64 tile in filled mode.
std::vector<uint32_t> draw(const ViewportScene& scene, RasterContext& c) {
    ostra::ViewportVisibility visibility;
    ostra::ErrorHandler error;
    EXPECT_TRUE(ostra::build_viewport_visibility(scene, {}, {}, visibility, error));
    c.scene = &scene;
    c.visibility = &visibility;
    // world is the tile itself, bordered adds one pixel on every side (the 66 × 66 raster), and
    // stroke adds one more.
    c.view.world = {world_x0, world_y0, world_x0 + tile * pixel, world_y0 + tile * pixel};
    c.view.bordered = {world_x0 - pixel, world_y0 - pixel, world_x0 + (tile + 1) * pixel,
                       world_y0 + (tile + 1) * pixel};
    c.view.stroke = {c.view.bordered.x0 - pixel, c.view.bordered.y0 - pixel,
                     c.view.bordered.x1 + pixel, c.view.bordered.y1 + pixel};
    c.view.pixel_x = c.view.pixel_y = pixel;
    c.view.scale_x = c.view.scale_y = 2 / pixel;
    c.view.raster_width = c.view.raster_height = tile + 2;
    c.view.content_width = c.view.content_height = tile;
    c.display_mode = 1;
    c.hidden_scene_layers = ostra::mark_hidden_layers(scene, {});
    // Each raster pixel holds 2 × 2 samples: the masks are 132 samples wide, which takes (132 +
    // 31) / 32 = 5 words per row.
    c.mask_width = c.mask_height = 2 * (tile + 2);
    c.words_per_row = (c.mask_width + 31) / 32;
    c.words_per_mask = c.words_per_row * c.mask_height;
    ostra::render_raster(c, 0, 0);
    EXPECT_EQ(c.status, 0u);
    EXPECT_EQ(c.slots.size(), 1u);
    return c.slots.empty() ? std::vector<uint32_t>{} : c.slots[0].interior;
}

struct Case {
    ViewportPlacement placement;
    const char* name;
    bool on_boundaries;  // axis-aligned: centres land on the boundaries themselves
};

TEST(RasterDotsTest, DotsNearSampleBoundariesFollowTheExactRule) {
    const Case cases[] = {
        {placement(12345, -6789, 0, 1, false), "translation", true},
        {placement(1, 3, 0, 1, false), "small translation", true},
        {placement(1234567, 987654, 90, 1, true), "rotation and mirror", true},
        {placement(-55555, 33333, 0, 0.5, false), "magnification", true},
        {placement(20000, 10000, 30, 1.25, false), "rotation by 30 degrees", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ostra::ViewportTransform t =
            ostra::compose_placement(ostra::ViewportTransform{}, ostra::placement_matrix(test.placement),
                                     test.placement.grid_origin.x / 100000.0,
                                     test.placement.grid_origin.y / 100000.0);
        const double det = t.m00 * t.m11 - t.m01 * t.m10;
        // Doubled centres (database units) a few half units around the local points that map
        // onto sample boundaries k / 4 µm (columns) and j / 4 µm (rows) of the tile.
        std::vector<std::pair<int64_t, int64_t>> sums;
        // 126 × 7 = 882 records: k picks the column boundary k / 4 µm, the row boundary varies
        // with k % 61, and d moves the doubled centre by opposite amounts in x and y.
        for (int k = 1; k < 127; ++k)
            for (int d = -3; d <= 3; ++d) {
                const double wx = world_x0 + k * pixel / 2, wy = world_y0 + (k % 61 + 3) * pixel / 2;
                const double lx = (t.m11 * (wx - t.tx) - t.m01 * (wy - t.ty)) / det;
                const double ly = (t.m00 * (wy - t.ty) - t.m10 * (wx - t.tx)) / det;
                // Multiplying by 200000 turns µm into doubled database units, the same sums that
                // dot_scene expects.
                sums.push_back({std::llround(lx * 200000) + d, std::llround(ly * 200000) - d});
            }
        const ViewportScene scene = dot_scene(test.placement, sums);
        RasterContext c;
        const std::vector<uint32_t> mask = draw(scene, c);
        std::set<std::pair<uint64_t, uint64_t>> expected;
        int near = 0;
        for (const auto& [sx, sy] : sums) {
            const double cx = static_cast<double>(static_cast<long double>(sx) / 200000.0L);
            const double cy = static_cast<double>(static_cast<long double>(sy) / 200000.0L);
            const double px = t.m00 * cx + t.m01 * cy + t.tx, py = t.m10 * cx + t.m11 * cy + t.ty;
            const double ex = (px - world_x0) / pixel, ey = (py - world_y0) / pixel;
            // A centre counts as near when it lies within 1e-9 of a sample boundary on either
            // axis, and the axis-aligned cases must have more than 100 of these.
            near += std::fabs(2 * ex - std::round(2 * ex)) < 1e-9 || std::fabs(2 * ey - std::round(2 * ey)) < 1e-9;
            const double gx = std::floor(ex), gy = std::floor(ey);
            const double hx = gx + 1, hy = gy + 1;
            // The border shifts raster pixels by one: ex = 0.3 gives pixel 1 and, since its
            // fraction is below 0.5, sample column 2; centres that fall outside the 66 raster
            // pixels are skipped.
            if (hx < 0 || hy < 0 || hx >= tile + 2 || hy >= tile + 2) continue;
            expected.insert({2 * uint64_t(hx) + (ex - gx >= 0.5), 2 * uint64_t(hy) + (ey - gy >= 0.5)});
        }
        if (test.on_boundaries) {
            EXPECT_GT(near, 100);
        }
        EXPECT_GT(expected.size(), 200u);
        std::set<std::pair<uint64_t, uint64_t>> drawn;
        for (uint64_t row = 0; row < c.mask_height; ++row)
            for (uint64_t column = 0; column < c.mask_width; ++column)
                if (mask[row * c.words_per_row + column / 32] >> (column % 32) & 1)
                    drawn.insert({column, row});
        EXPECT_EQ(drawn, expected);
        // For dots the outline mask is expected to match the interior exactly.
        EXPECT_EQ(c.slots[0].outline, mask);
        // Every record is visited once, including those whose dot falls outside the raster.
        EXPECT_EQ(c.geometry_visits, sums.size());
        // Each distinct expected sample accounts for two writes.
        EXPECT_EQ(c.sample_writes, 2 * expected.size());
    }
}

}  // namespace
