/*
 * Checks ViewportQueryState, which is built from a scene, query limits and a visibility filter,
 * and the writers that turn it into packet sections. The constructor derives pixel scales, the
 * query origin, hidden-layer flags and slot anchors. add_summary_box clips boxes and collects up
 * to 65536 of them. The section writers then write little-endian sections into the buffer, each
 * replacing what it held before, with positions made relative to the query origin and stored as
 * f32. The failures checked here return false, and most leave the buffer empty with a message set.
 */
#include "viewport/query_state.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using ostra::BoxD;
using ostra::PacketBuffer;
using ostra::ViewportQueryState;

uint32_t read_u32(const PacketBuffer& b, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | b[at + k];
    return v;
}

float read_f32(const PacketBuffer& b, size_t at) {
    float f;
    const uint32_t v = read_u32(b, at);
    std::memcpy(&f, &v, 4);
    return f;
}

double read_f64(const PacketBuffer& b, size_t at) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = v << 8 | b[at + k];
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

// Two layers ((1, 0) and (2, 5)); cell 1 has geometry slot 0 and bounds 0..10 µm.
ostra::ViewportScene small_scene() {
    ostra::ViewportScene scene;
    scene.layers.resize(2);
    scene.layers[0].key = ostra::viewport_layer_key(1, 0);
    scene.layers[0].color = {255, 0, 51, 255};
    scene.layers[1].key = ostra::viewport_layer_key(2, 5);
    scene.layers[1].color = {0, 102, 0, 128};
    scene.cells.resize(2);
    scene.cells[1].geometry_slot = 0;
    // 1000000 units are 10 µm, so cell 1's anchor is (5, 5).
    scene.cells[1].bounds = ostra::Box({0, 0}, {1000000, 1000000});
    scene.cells[1].bounds_valid = true;
    return scene;
}

ostra::ViewportQueryLimits limits_of(const BoxD& box) {
    ostra::ViewportQueryLimits limits;
    limits.box = box;
    limits.viewport_width = 200;
    limits.viewport_height = 100;
    return limits;
}

TEST(QueryStateTest, StartsFromTheRequest) {
    const auto scene = small_scene();
    ostra::ViewportVisibility visibility;
    auto limits = limits_of({-5, 10, 45, 60});
    limits.hidden_layers = {ostra::viewport_layer_key(7, 7)};
    ViewportQueryState state(scene, limits, visibility);
    // A 50 × 50 µm box over 200 × 100 pixels gives 4 px/µm in x and 2 px/µm in y.
    EXPECT_DOUBLE_EQ(state.pixels_per_um_x, 4.0);
    EXPECT_DOUBLE_EQ(state.pixels_per_um_y, 2.0);
    // A hidden key that matches no scene layer still sets hidden_layers_present, with every
    // layer's flag false.
    EXPECT_TRUE(state.hidden_layers_present);
    EXPECT_EQ(state.hidden_layers, (std::vector<bool>{false, false}));
    ASSERT_EQ(state.slot_instances.size(), 1u);
    EXPECT_EQ(state.slot_anchors[0], (std::pair<double, double>{5.0, 5.0}));
    EXPECT_EQ(state.origin_x, -5.0);
    EXPECT_EQ(state.origin_y, 10.0);
    // The origin is the box's lower corner, and -1 means there is no overflow box yet.
    EXPECT_EQ(state.overflow_box, -1);
}

TEST(QueryStateTest, SummaryBoxesAreClippedAndNeverEmpty) {
    const auto scene = small_scene();
    ostra::ViewportVisibility visibility;
    ViewportQueryState state(scene, limits_of({0, 0, 10, 10}), visibility);
    ostra::add_summary_box(state, 1, 0, 0, {10, 0, 20, 5});   // touches the right edge only
    ostra::add_summary_box(state, 1, -1, 0, {1, 1, 2, 2});    // no layer
    ostra::add_summary_box(state, 1, 2, 0, {1, 1, 2, 2});     // past the layer table
    ostra::add_summary_box(state, 1, 1, 1, {-5, 2, 3, 20});
    // Only the last box is kept, clipped from {-5, 2, 3, 20} to the 0..10 query box; a box that
    // only touches an edge has no area left and is dropped.
    ASSERT_EQ(state.summary_boxes.size(), 1u);
    EXPECT_EQ(state.summary_boxes[0].box, (BoxD{0, 2, 3, 10}));
    EXPECT_EQ(state.summary_boxes[0].kind, 1u);
    // The colour comes from the box's layer, here layer 1.
    EXPECT_EQ(state.summary_boxes[0].color, scene.layers[1].color);
}

TEST(QueryStateTest, SummaryBoxLimitMergesOrStops) {
    const auto scene = small_scene();
    for (bool filtered : {false, true}) {
        ostra::ViewportVisibility visibility;
        visibility.filtered = filtered;
        ViewportQueryState state(scene, limits_of({0, 0, 100000, 10}), visibility);
        for (int i = 0; i < 70000; ++i)
            ostra::add_summary_box(state, 1, 0, 0, {double(i), 0, double(i) + 0.5, 1});
        // There are 70000 boxes and room for 65536. An unfiltered query turns entry 65535 into an
        // overflow box that covers boxes 65535 to 69999, with cell 0xFFFFFFFF and kind 1. A
        // filtered query stops at the limit and drops the rest.
        ASSERT_EQ(state.summary_boxes.size(), 65536u);
        EXPECT_EQ(state.stopped, filtered);
        const auto& last = state.summary_boxes.back();
        if (filtered) {
            EXPECT_EQ(state.overflow_box, -1);
            EXPECT_EQ(last.box, (BoxD{65535, 0, 65535.5, 1}));
        } else {
            EXPECT_EQ(state.overflow_box, 65535);
            EXPECT_EQ(last.cell, 0xFFFFFFFFu);
            EXPECT_EQ(last.kind, 1u);
            EXPECT_EQ(last.box, (BoxD{65535, 0, 69999.5, 1}));
            EXPECT_EQ(state.summary_boxes[65534].box, (BoxD{65534, 0, 65534.5, 1}));
        }
    }
}

TEST(QueryStateTest, InstanceSectionPlacesSlotAnchorsRelativeToTheOrigin) {
    const auto scene = small_scene();
    ostra::ViewportVisibility visibility;
    ViewportQueryState state(scene, limits_of({-5, 10, 45, 60}), visibility);
    state.slot_instances[0].push_back({0, -1, 1, 0, 100, 200});  // rotated by 90 degrees
    // A count that does not fit in 32 bits is written as 0xFFFFFFFF.
    state.represented_instances = UINT64_MAX;
    ostra::add_summary_box(state, 1, 0, 0, {0, 20, 4, 30});
    // The bytes already in the buffer are replaced, not appended to.
    PacketBuffer buffer{1, 2, 3};
    ostra::ErrorHandler error;
    ASSERT_TRUE(ostra::write_instance_section(state, buffer, error));
    // A 32-byte head, one 8-byte slot entry (slot 0, one instance), one 24-byte instance and one
    // 40-byte summary box.
    ASSERT_EQ(buffer.size(), 32u + 8 + 24 + 40);
    EXPECT_EQ(read_u32(buffer, 0), 0u);
    EXPECT_EQ(read_u32(buffer, 4), 1u);
    EXPECT_EQ(read_u32(buffer, 8), 1u);
    EXPECT_EQ(read_u32(buffer, 12), 0xFFFFFFFFu);
    EXPECT_EQ(read_f64(buffer, 16), -5.0);
    EXPECT_EQ(read_f64(buffer, 24), 10.0);
    EXPECT_EQ(read_u32(buffer, 32), 0u);
    EXPECT_EQ(read_u32(buffer, 36), 1u);
    // The matrix is written as a, c, b, d. The translation maps the slot anchor (5, 5) and
    // subtracts the origin (-5, 10): x = 100 + 0·5 - 1·5 + 5 = 100 and y = 200 + 1·5 + 0·5 - 10 =
    // 195.
    const float expected_instance[6] = {0, 1, -1, 0, 100 - 5 + 5, 200 + 5 - 10};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(read_f32(buffer, 40 + 4 * k), expected_instance[k]);
    const size_t b = 64;
    // The box record holds cell 1 and then a 0. It continues with x and y relative to the origin,
    // then width, height and RGBA in 0..1, so {0, 20, 4, 30} becomes (5, 10, 4, 10).
    EXPECT_EQ(read_u32(buffer, b), 1u);
    EXPECT_EQ(read_u32(buffer, b + 4), 0u);
    const float expected_box[8] = {5, 10, 4, 10, 1.0f, 0.0f, 51.0f / 255.0f, 1.0f};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(read_f32(buffer, b + 8 + 4 * k), expected_box[k]);
    EXPECT_EQ(error.level, 0);
}

TEST(QueryStateTest, AtlasSectionRefusesValuesBeyondSinglePrecision) {
    const auto scene = small_scene();
    ostra::ViewportVisibility visibility;
    ViewportQueryState state(scene, limits_of({0, 0, 10, 10}), visibility);
    ostra::AtlasProxy proxy{1, 1, 0, 1, {1, 0, 0, 1, 3, 4}};
    ostra::AtlasBlock block{1, 2, 0, 0, 3, 2, {1, 0, 0, 1, 5, 6}, 1.5, 0, 0, 2.5};
    state.atlas_proxies.push_back(proxy);
    state.atlas_blocks.push_back(block);
    PacketBuffer buffer;
    ostra::ErrorHandler error;
    ASSERT_TRUE(ostra::write_atlas_section(state, buffer, error));
    // A 40-byte head, one 40-byte proxy and one 64-byte block; the head stores both counts and
    // both record sizes.
    ASSERT_EQ(buffer.size(), 40u + 40 + 64);
    EXPECT_EQ(read_u32(buffer, 16), 1u);
    EXPECT_EQ(read_u32(buffer, 20), 1u);
    EXPECT_EQ(read_u32(buffer, 24), 40u);
    EXPECT_EQ(read_u32(buffer, 28), 64u);
    // The proxy's transform starts 16 bytes into its record and the block's 24 bytes in, so tx
    // lies 16 bytes further on. The block's fourth step, 2.5, lands 12 bytes past its transform.
    EXPECT_EQ(read_f32(buffer, 40 + 16 + 16), 3.0f);
    EXPECT_EQ(read_u32(buffer, 80 + 16), 3u);
    EXPECT_EQ(read_f32(buffer, 80 + 24 + 16), 5.0f);
    EXPECT_EQ(read_f32(buffer, 80 + 48 + 12), 2.5f);

    struct Case {
        bool proxy;
        const char* message;
    };
    for (const Case& c : {Case{true, "Viewport atlas proxy exceeds the float32 range."},
                          Case{false, "Viewport atlas block exceeds the float32 range."}}) {
        ViewportQueryState bad(scene, limits_of({0, 0, 10, 10}), visibility);
        bad.atlas_proxies.push_back(proxy);
        bad.atlas_blocks.push_back(block);
        if (c.proxy)
            bad.atlas_proxies[0].transform.tx = 1e39;
        else
            bad.atlas_blocks[0].row_step_y = -1e39;
        ostra::ErrorHandler e;
        EXPECT_FALSE(ostra::write_atlas_section(bad, buffer, e));
        EXPECT_TRUE(buffer.empty());
        EXPECT_EQ(e.message, c.message);
    }
}

TEST(QueryStateTest, DensityImageSectionChecksItsSize) {
    const auto scene = small_scene();
    ostra::ViewportVisibility visibility;
    ViewportQueryState state(scene, limits_of({0, 0, 10, 10}), visibility);
    PacketBuffer buffer;
    ostra::ErrorHandler error;
    // With no image present, the writer succeeds and writes nothing.
    ASSERT_TRUE(ostra::write_density_image_section(state, buffer, error));
    EXPECT_TRUE(buffer.empty());
    state.density_image_present = true;
    state.density_width = 2;
    state.density_height = 1;
    state.density_image = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(ostra::write_density_image_section(state, buffer, error));
    // A 48-byte head plus 2 × 1 pixels of 4 bytes; the head gives height 1 and 8 bytes of pixels.
    ASSERT_EQ(buffer.size(), 56u);
    EXPECT_EQ(read_f64(buffer, 16), 10.0);
    EXPECT_EQ(read_u32(buffer, 40), 1u);
    EXPECT_EQ(read_u32(buffer, 44), 8u);
    EXPECT_EQ(buffer[55], 8);
    for (uint32_t w : {0u, 257u}) {
        state.density_width = w;
        ostra::ErrorHandler e;
        EXPECT_FALSE(ostra::write_density_image_section(state, buffer, e));
        EXPECT_EQ(e.message, "Viewport density image exceeds the packet limit.");
    }
}

}  // namespace

namespace {

TEST(QueryStateTest, InlineGeometrySectionColoursEachBatchRun) {
    auto scene = small_scene();
    ostra::ViewportVisibility visibility;
    ViewportQueryState state(scene, limits_of({-5, 10, 45, 60}), visibility);
    state.inline_triangle_vertices = {0, 0, 1, 0, 0, 1};
    state.inline_edge_vertices = {0, 0, 1, 0, 2, 2, 3, 3};
    // The first batch covers all three triangle vertices and the first two edge vertices, with
    // layer 0; the second covers only the next two edge vertices, with layer 1.
    state.inline_batches.push_back({0, 1, {-5, 10, -4, 11}, 3, 2});
    state.inline_batches.push_back({1, 1, {0, 10, 1, 12}, 0, 2});
    PacketBuffer buffer;
    ostra::ErrorHandler error;
    ASSERT_TRUE(ostra::write_inline_geometry_section(state, buffer, error));
    // Each vertex takes 20 bytes, an (x, y) pair and RGB in f32, and each batch takes 40; all
    // positions come before all colours.
    ASSERT_EQ(buffer.size(), 32u + 20 * (3 + 4) + 40 * 2);
    EXPECT_EQ(read_u32(buffer, 0), 3u);
    EXPECT_EQ(read_u32(buffer, 4), 4u);
    EXPECT_EQ(read_u32(buffer, 8), 2u);
    EXPECT_EQ(read_f64(buffer, 16), -5.0);
    // Triangle colours follow 3 positions of 8 bytes each, and edge positions follow 3 colours of
    // 12 bytes each.
    const size_t triangle_colors = 32 + 24, edges = triangle_colors + 36;
    EXPECT_EQ(read_f32(buffer, triangle_colors + 24 + 8), 51.0f / 255.0f);
    EXPECT_EQ(read_f32(buffer, edges + 16), 2.0f);
    const size_t edge_colors = edges + 32;
    EXPECT_EQ(read_f32(buffer, edge_colors), 1.0f);           // first batch: red
    // Vertex colours change with each batch's layer: 102 / 255 = 0.4 green for layer 1.
    EXPECT_EQ(read_f32(buffer, edge_colors + 24 + 4), 0.4f);  // second batch: green
    // The second batch record comes after 4 edge colours and the first 40-byte batch. It carries
    // layer 1's key (2, 5), 0 triangle vertices and 2 edge vertices, and its box (0, 10)..(1, 12)
    // relative to the origin, which gives x 5 and height 2.
    const size_t batch = edge_colors + 48 + 40;
    EXPECT_EQ(read_u32(buffer, batch), 1u);
    EXPECT_EQ(read_u32(buffer, batch + 4), 2u);
    EXPECT_EQ(read_u32(buffer, batch + 8), 5u);
    EXPECT_EQ(read_u32(buffer, batch + 12), 0u);
    EXPECT_EQ(read_u32(buffer, batch + 16), 2u);
    EXPECT_EQ(read_f32(buffer, batch + 24), 5.0f);
    EXPECT_EQ(read_f32(buffer, batch + 36), 2.0f);

    struct Case {
        uint64_t layer;
        uint32_t triangles;
        const char* message;
    };
    for (const Case& c : {Case{1, 4, "Viewport inline geometry exceeds the packet limit."},
                          Case{7, 3, "Viewport inline layer exceeds the packet limit."},
                          Case{0, 3, "Viewport inline layer exceeds the packet limit."}}) {
        // Only the layer 0 case uses layer number 2^31; the other cases restore key (1, 0) before
        // the state is built.
        scene.layers[0].key = c.layer == 0 ? ostra::viewport_layer_key(0x80000000u, 0)
                                           : ostra::viewport_layer_key(1, 0);
        ViewportQueryState bad(scene, limits_of({-5, 10, 45, 60}), visibility);
        bad.inline_triangle_vertices = state.inline_triangle_vertices;
        // The cases give four triangle vertices when only three exist, layer 7 past the table, or
        // a layer number that is too large.
        bad.inline_batches.push_back({c.layer, 1, {0, 10, 1, 12}, c.triangles, 0});
        ostra::ErrorHandler e;
        EXPECT_FALSE(ostra::write_inline_geometry_section(bad, buffer, e));
        EXPECT_TRUE(buffer.empty());
        EXPECT_EQ(e.message, c.message);
    }
}

}  // namespace

namespace {

TEST(QueryStateTest, DirectFieldImageResamplesCoverage) {
    auto scene = small_scene();
    // A 2 × 2 field over the cell's 10 µm square; layer 0 is counted once in the first sample and
    // twice in the last.
    auto field = std::make_shared<ostra::ViewportDirectField>();
    field->bounds = ostra::Box({0, 0}, {1000000, 1000000});
    field->width = 2;
    field->height = 2;
    field->layers = {0};
    field->values = {1, 0, 0, 2};
    scene.direct_field = field;
    ostra::ViewportVisibility visibility;
    auto limits = limits_of({0, 0, 10, 10});
    limits.viewport_width = 2;
    limits.viewport_height = 2;
    PacketBuffer buffer;
    {
        ViewportQueryState state(scene, limits, visibility);
        ASSERT_TRUE(ostra::write_direct_field_image(state, 1000, buffer));
        // A 48-byte head plus 2 × 2 RGBA pixels, with 8 bytes per row.
        ASSERT_EQ(buffer.size(), 48u + 16);
        EXPECT_EQ(read_f64(buffer, 16), 10.0);
        EXPECT_EQ(read_u32(buffer, 32), 2u);
        EXPECT_EQ(read_u32(buffer, 36), 2u);
        EXPECT_EQ(read_u32(buffer, 44), 8u);
        const PacketBuffer pixels(buffer.begin() + 48, buffer.end());
        // For an opaque layer, any nonzero count gives the full layer colour, and a count of 0
        // gives a clear pixel.
        EXPECT_EQ(pixels, (PacketBuffer{255, 0, 51, 255, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 51, 255}));
        // A budget of one pixel averages the four samples.
        ASSERT_TRUE(ostra::write_direct_field_image(state, 52, buffer));
        ASSERT_EQ(buffer.size(), 52u);
        EXPECT_EQ(read_u32(buffer, 32), 1u);
        // (255 + 0 + 0 + 255) / 4 = 127.5 rounds to 128, and 51 · 2 / 4 = 25.5 rounds to 26.
        EXPECT_EQ(PacketBuffer(buffer.begin() + 48, buffer.end()), (PacketBuffer{128, 0, 26, 128}));
        // One pixel needs 48 + 4 = 52 bytes, so a budget of 51 is refused.
        EXPECT_FALSE(ostra::write_direct_field_image(state, 51, buffer));
    }
    {
        // Half-transparent layer: coverage 1 − (1 − α)^d, colours premultiplied.
        scene.layers[0].color = {0, 255, 0, 51};
        ViewportQueryState state(scene, limits, visibility);
        ASSERT_TRUE(ostra::write_direct_field_image(state, 1000, buffer));
        // Alpha 51 is 0.2, so a count of 1 gives coverage 0.2, and green 255 premultiplied by it
        // is 51.
        EXPECT_EQ(buffer[48 + 1], 51);
        EXPECT_EQ(buffer[48 + 3], 51);
        EXPECT_EQ(buffer[48 + 12 + 1], 92);  // 1 − 0.8² = 0.36
        scene.layers[0].color = {255, 0, 51, 255};
    }
    {
        limits.hidden_layers = {ostra::viewport_layer_key(1, 0)};
        ViewportQueryState state(scene, limits, visibility);
        ASSERT_TRUE(ostra::write_direct_field_image(state, 1000, buffer));
        // A hidden layer adds nothing, so every pixel stays 0.
        EXPECT_EQ(PacketBuffer(buffer.begin() + 48, buffer.end()), PacketBuffer(16, 0));
        limits.hidden_layers.clear();
    }
    {
        visibility.filtered = true;  // a filtered query never uses the field
        ViewportQueryState state(scene, limits, visibility);
        EXPECT_FALSE(ostra::write_direct_field_image(state, 1000, buffer));
        EXPECT_TRUE(buffer.empty());
    }
}

}  // namespace
