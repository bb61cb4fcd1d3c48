#include "viewport/direct_field.hpp"

#include <gtest/gtest.h>

#include "viewport/viewport_scene.hpp"

namespace {

using ostra::Box;
using ostra::ViewportGeometry;
using ostra::ViewportScene;

// A flat top cell with one record per entry: (layer, bounds, triangle count, edge count).
ViewportScene flat_scene(const std::vector<std::tuple<uint64_t, Box, uint64_t, uint64_t>>& records,
                         uint64_t layer_count) {
    ViewportScene scene;
    scene.cells.resize(1);
    scene.cells[0].geometry_range = {0, records.size()};
    scene.layers.resize(layer_count);
    for (const auto& [layer, bounds, triangles, edges] : records) {
        ViewportGeometry g;
        g.layer = layer;
        g.bounds = bounds;
        g.triangle_range = {0, triangles};
        g.edge_range = {0, edges};
        scene.geometry.push_back(g);
    }
    return scene;
}

TEST(ViewportDirectFieldTest, PixelSpans) {
    const std::vector<std::tuple<int64_t, int64_t, uint32_t, uint32_t>> cases = {
        {10, 20, 1, 2},   // exactly one pixel, starting on a boundary
        {15, 15, 1, 2},   // zero width inside a pixel
        {10, 10, 1, 1},   // zero width on a boundary
        {0, 100, 0, 10},  // everything
    };
    for (const auto& [a, b, first, end] : cases) {
        uint32_t f, e;
        ostra::pixel_span(a, b, 0, 100, 10, f, e);
        EXPECT_EQ(std::pair(f, e), std::pair(first, end)) << a << " " << b;
    }
}

TEST(ViewportDirectFieldTest, PlanSizes) {
    Box box;
    std::vector<uint32_t> layers;
    uint32_t w, h;
    // Weight 1000000 and 20000040 bytes: no field; one more: a field.
    EXPECT_FALSE(ostra::plan_direct_field(
        flat_scene({{0, Box({0, 0}, {10, 10}), 0, 500000}}, 1), box, layers, w, h));
    EXPECT_TRUE(ostra::plan_direct_field(
        flat_scene({{0, Box({0, 0}, {10, 10}), 1, 499999}}, 1), box, layers, w, h));
    // Weight 4000000 (L = 2000) over a square with 8 planes: 1732 x 1732.
    std::vector<std::tuple<uint64_t, Box, uint64_t, uint64_t>> eight;
    for (uint64_t layer = 0; layer < 8; ++layer)
        eight.push_back({layer, Box({0, 0}, {1000, 1000}), 0, 250000});
    ASSERT_TRUE(ostra::plan_direct_field(flat_scene(eight, 8), box, layers, w, h));
    EXPECT_EQ(std::pair(w, h), std::pair(1732u, 1732u));
    // A 1000 x 1 box with weight 5000000: L = 2237, height 2.
    ASSERT_TRUE(ostra::plan_direct_field(
        flat_scene({{0, Box({0, 0}, {1000, 1}), 0, 2500000}}, 1), box, layers, w, h));
    EXPECT_EQ(std::pair(w, h), std::pair(2237u, 2u));
    // A placement anywhere in the top cell: no field.
    ViewportScene placed = flat_scene({{0, Box({0, 0}, {10, 10}), 1, 499999}}, 1);
    placed.cells[0].placement_range = {0, 1};
    EXPECT_FALSE(ostra::plan_direct_field(placed, box, layers, w, h));
}

TEST(ViewportDirectFieldTest, ValuesCountCoveringShapes) {
    // Field bounds 0..1024 square with L = 1024 pixels: one unit per pixel.
    ViewportScene scene = flat_scene({{0, Box({0, 0}, {1024, 1024}), 0, 510000},
                                      {0, Box({10, 20}, {30, 25}), 0, 0},
                                      {0, Box({20, 22}, {40, 40}), 0, 0},
                                      {1, Box({0, 0}, {1, 1}), 0, 0}},
                                     2);
    ostra::compute_direct_field(scene);
    ASSERT_TRUE(scene.direct_field);
    const auto& field = *scene.direct_field;
    ASSERT_EQ(field.width, 1024u);
    ASSERT_EQ(field.layers, (std::vector<uint32_t>{0, 1}));
    auto at = [&](uint32_t plane, uint32_t row, uint32_t column) {
        return field.value(uint64_t(plane) * 1024 * 1024 + uint64_t(row) * 1024 + column);
    };
    EXPECT_EQ(at(0, 0, 0), 1.0f);
    EXPECT_EQ(at(0, 20, 10), 2.0f);
    EXPECT_EQ(at(0, 23, 25), 3.0f);
    EXPECT_EQ(at(0, 25, 25), 2.0f);
    EXPECT_EQ(at(1, 0, 0), 1.0f);
    EXPECT_EQ(at(1, 0, 1), 0.0f);
}

}  // namespace
