/*
 * Tests the viewport asset packet encoder: the packet's frame and section table, the geometry
 * section with its slot record, vertex data and layer runs, and the refusal of damaged or
 * oversized scenes with an empty packet and one error sentence. slotted_scene builds the common
 * input, section looks entries up in the table, and the u32, u64, f32 and f64 readers take values
 * at byte offsets.
 */
#include "viewport/asset_packet.hpp"

#include <gtest/gtest.h>

#include "payload_reader.hpp"

namespace {

using namespace payload_reader;
using ostra::ErrorHandler;
using ostra::ViewportScene;

// One slotted cell (bounds 0..4 × 0..2 µm) whose records each hold one triangle and three edges
// on the given layer indices.
ViewportScene slotted_scene(const std::vector<uint64_t>& record_layers, bool bounds_valid = true) {
    ViewportScene scene;
    scene.layers.resize(2);
    scene.layers[0].key = ostra::viewport_layer_key(1, 0);
    scene.layers[0].color = {255, 0, 51, 255};
    scene.layers[1].key = ostra::viewport_layer_key(2, 7);
    scene.layers[1].color = {0, 102, 0, 255};
    scene.cells.resize(1);
    scene.cells[0].name = "TOP";
    scene.cells[0].bounds = ostra::Box({0, 0}, {400000, 200000});
    scene.cells[0].bounds_valid = bounds_valid;
    scene.cells[0].geometry_slot = 0;
    // The cell's records are all those appended below; record k uses vertices 3k to 3k + 2, one
    // triangle and three edges over them.
    scene.cells[0].geometry_range = {0, record_layers.size()};
    for (uint64_t layer : record_layers) {
        ostra::ViewportGeometry g;
        g.layer = layer;
        const uint64_t v = scene.mesh_vertices.size();
        g.mesh_vertex_range = {v, 3};
        g.triangle_range = {scene.triangles.size(), 1};
        g.edge_range = {scene.edges.size(), 3};
        scene.mesh_vertices.insert(scene.mesh_vertices.end(),
                                   {{0.0, 0.0}, {400000.0, 0.0}, {0.0, 200000.0}});
        scene.triangles.push_back({v, v + 1, v + 2});
        scene.edges.insert(scene.edges.end(), {{v, v + 1}, {v + 1, v + 2}, {v + 2, v}});
        scene.geometry.push_back(g);
    }
    return scene;
}

// Offset and size of section `id` in a packet.
std::pair<size_t, size_t> section(const ostra::PacketBuffer& p, uint32_t id) {
    // The entry count is at byte 8; entries of 24 bytes start at byte 28 with the ID, then the
    // offset at +8 and the size at +16. A missing ID yields {0, 0}.
    for (uint32_t k = 0; k < u32(p, 8); ++k)
        if (u32(p, 28 + 24 * k) == id) return {u64(p, 28 + 24 * k + 8), u64(p, 28 + 24 * k + 16)};
    return {0, 0};
}

TEST(AssetPacketTest, FramesFourSectionsAndEchoesTheGeneration) {
    ViewportScene scene = slotted_scene({0});
    scene.cells[0].geometry_slot = -1;  // no slot at all
    ErrorHandler error;
    const ostra::PacketBuffer p = ostra::encode_asset_packet(scene, 0xFEDCBA9876543210ull, error);
    ASSERT_FALSE(p.empty()) << error.message;
    EXPECT_EQ(p[6], 1);
    EXPECT_EQ(p[7], 0);
    // The generation is echoed at byte 12 and the whole packet length at byte 20; the four section
    // IDs then follow in ascending order.
    EXPECT_EQ(u64(p, 12), 0xFEDCBA9876543210ull);
    EXPECT_EQ(u64(p, 20), p.size());
    ASSERT_EQ(u32(p, 8), 4u);
    const uint32_t ids[4] = {1, 4, 6, 10};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(u32(p, 28 + 24 * k), ids[k]);
    const auto [at, size] = section(p, 1);
    EXPECT_EQ(size, 16u);
    for (size_t k = 0; k < 16; ++k) EXPECT_EQ(p[at + k], 0);
}

TEST(AssetPacketTest, RunsSplitOnLayerChanges) {
    const ViewportScene scene = slotted_scene({0, 0, 1, 0});
    ErrorHandler error;
    const ostra::PacketBuffer g = ostra::encode_asset_geometry_section(scene, error);
    // The header counts slots, triangle vertices and edge vertices: four records of one triangle
    // give 12, and of three two-ended edges give 24.
    const uint32_t s = u32(g, 0), t = u32(g, 4), e = u32(g, 8);
    ASSERT_EQ(s, 1u);
    EXPECT_EQ(t, 12u);
    EXPECT_EQ(e, 24u);
    // Runs follow a 12-byte header, 16 bytes and a 48-byte record per slot and 20 bytes per
    // vertex; the run list has an 8-byte head with its count first and 16 bytes per run.
    const size_t runs_at = 12 + 16 * s + 48 * s + 20 * (t + e);
    ASSERT_EQ(u32(g, runs_at), 3u);
    EXPECT_EQ(g.size(), 16u + 68 + 16 * 3 + 20 * (t + e));
    // Each run holds layer, datatype, triangle vertices and edge vertices. Layer indices 0, 0, 1,
    // 0 give three runs, since a run ends at each layer change, even back to an earlier layer.
    const uint32_t runs[3][4] = {{1, 0, 6, 12}, {2, 7, 3, 6}, {1, 0, 3, 6}};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(u32(g, runs_at + 8 + 16 * r + 4 * k), runs[r][k]);
    // Slot record: anchor (2, 1), bounds relative to it, 0.5, colour of the first run.
    const size_t record = 12 + 16;
    EXPECT_EQ(f64(g, record), 2.0);
    EXPECT_EQ(f64(g, record + 8), 1.0);
    const float rel[5] = {-2.0f, -1.0f, 2.0f, 1.0f, 0.5f};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(f32(g, record + 16 + 4 * k), rel[k]);
    EXPECT_EQ(f32(g, record + 36), 1.0f);
    EXPECT_EQ(f32(g, record + 44), 51.0f / 255.0f);
    // The second triangle vertex of the first record, and the colour of the seventh vertex (B).
    const size_t vertices = record + 48;
    // Triangle positions take 8 bytes each, relative to the anchor: (400000, 0) becomes (4 − 2, 0
    // − 1) = (2, −1).
    EXPECT_EQ(f32(g, vertices + 8), 2.0f);
    EXPECT_EQ(f32(g, vertices + 12), -1.0f);
    // Colours of 12 bytes per vertex follow all 8t bytes of positions; vertex 6 opens the third
    // record, on (2, 7), whose green channel is 102/255.
    EXPECT_EQ(f32(g, vertices + 8 * t + 12 * 6 + 4), 102.0f / 255.0f);
}

TEST(AssetPacketTest, InvalidBoundsSendAbsoluteMicrometres) {
    const ViewportScene scene = slotted_scene({0}, false);
    ErrorHandler error;
    const ostra::PacketBuffer g = ostra::encode_asset_geometry_section(scene, error);
    // With bounds_valid false the anchor and relative bounds are zero and positions stay absolute,
    // so vertex (400000, 0) reads 4.
    for (int k = 0; k < 2; ++k) EXPECT_EQ(f64(g, 28 + 8 * k), 0.0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(f32(g, 44 + 4 * k), 0.0f);
    EXPECT_EQ(f32(g, 76 + 8), 4.0f);
}

TEST(AssetPacketTest, EmptyRecordStillOpensARun) {
    ViewportScene scene = slotted_scene({0});
    ostra::ViewportGeometry empty;
    empty.layer = 1;
    scene.geometry.push_back(empty);
    scene.cells[0].geometry_range.count = 2;
    ErrorHandler error;
    const ostra::PacketBuffer g = ostra::encode_asset_geometry_section(scene, error);
    // The run list closes the section: two 16-byte runs behind its 8-byte head. The empty record
    // on layer index 1 still opens the second run, with zero triangle and edge vertices.
    const size_t runs_at = g.size() - 4 - 4 - 2 * 16;
    EXPECT_EQ(u32(g, runs_at), 2u);
    EXPECT_EQ(u32(g, runs_at + 8 + 16 + 8), 0u);
    EXPECT_EQ(u32(g, runs_at + 8 + 16 + 12), 0u);
}

TEST(AssetPacketTest, DamagedScenesAlwaysLeaveASentence) {
    struct Case {
        void (*damage)(ViewportScene&);
        const char* message;
    };
    const Case cases[] = {
        {[](ViewportScene& s) { s.geometry[0].layer = 5; }, "Viewport scene is inconsistent."},
        {[](ViewportScene& s) { s.triangles[0][1] = 99; }, "Viewport scene is inconsistent."},
        {[](ViewportScene& s) { s.geometry[0].edge_range.count = 50; },
         "Viewport scene is inconsistent."},
        {[](ViewportScene& s) { s.cells[0].geometry_slot = 3; }, "Viewport scene is inconsistent."},
        {[](ViewportScene& s) { s.layers[0].key = ostra::viewport_layer_key(1u << 31, 0); },
         "Viewport layer exceeds the packet limit."},
        {[](ViewportScene& s) { s.connections.emplace_back().definition_id = uint64_t(1) << 32; },
         "Viewport connection definition ID exceeds the packet limit."},
    };
    for (const Case& c : cases) {
        ViewportScene scene = slotted_scene({0});
        c.damage(scene);
        ErrorHandler error;
        EXPECT_TRUE(ostra::encode_asset_packet(scene, 0, error).empty());
        // Each refusal returns an empty packet with level 2 and the case's sentence.
        EXPECT_EQ(error.level, 2);
        EXPECT_EQ(error.message, c.message);
    }
}

TEST(AssetPacketTest, OversizedSlotsAreRefusedBeforeWriting) {
    ViewportScene scene = slotted_scene({0});
    // Every triangle reuses vertices 0 to 2, so the scene stays consistent and only the slot's
    // size, just over 24 MiB at 60 bytes per triangle, trips the check.
    const uint64_t n = (uint64_t(24) << 20) / 60 + 1;  // 60 bytes per triangle
    scene.triangles.assign(n, {0, 1, 2});
    scene.geometry[0].triangle_range = {0, n};
    ErrorHandler error;
    EXPECT_TRUE(ostra::encode_asset_packet(scene, 0, error).empty());
    EXPECT_EQ(error.message, "Viewport asset packet is too large.");
}

}  // namespace
