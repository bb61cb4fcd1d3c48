/*
 * Checks the section that encode_nonresident_edges builds for cells without a geometry slot: a
 * 32-byte head, then 40-byte cell entries, 24-byte runs and 16-byte edges. layered_scene and
 * add_record build scenes in database units, where 100000 is one micrometre. Each test reads the
 * result through head, which also checks the fixed head words and the total size. The tests cover
 * which cells are kept or dropped, how runs split by layer, how edge coordinates are anchored, and
 * which layer faults empty the whole section.
 */
#include "viewport/nonresident_edges.hpp"

#include <gtest/gtest.h>

#include "payload_reader.hpp"

namespace {

using namespace payload_reader;
using ostra::ErrorHandler;
using ostra::ViewportScene;

// A scene of cells without slots; add_record gives a cell one record with `edges` outline edges
// (a chain along x) on `layer`. Records of one cell must be added together.
ViewportScene layered_scene(size_t cells) {
    ViewportScene scene;
    scene.layers.resize(3);
    for (size_t k = 0; k < 3; ++k) {
        scene.layers[k].key = ostra::viewport_layer_key(k + 1, 2 * k);
        scene.layers[k].color = {uint8_t(10 + k), uint8_t(20 + k), uint8_t(30 + k), 255};
    }
    scene.cells.resize(cells);
    return scene;
}

void add_record(ViewportScene& scene, uint64_t cell, uint64_t layer, uint64_t edges,
                double x = 100000.0) {
    ostra::ViewportCell& c = scene.cells[cell];
    // geometry_range.first is set only by a cell's first record, so a cell's records must sit
    // together in scene.geometry; interleaving cells would give ranges that take in other cells'
    // records.
    if (c.geometry_range.count == 0) c.geometry_range.first = scene.geometry.size();
    ++c.geometry_range.count;
    ostra::ViewportGeometry g;
    g.cell = cell;
    g.layer = layer;
    // A record with `edges` edges has edges + 1 vertices, so even 0 edges adds one vertex;
    // vertices run along x every 1 µm from x, at y = -2 µm.
    g.mesh_vertex_range = {scene.mesh_vertices.size(), edges + 1};
    g.edge_range = {scene.edges.size(), edges};
    for (uint64_t k = 0; k <= edges; ++k)
        scene.mesh_vertices.push_back({x + 100000.0 * double(k), -200000.0});
    for (uint64_t k = 0; k < edges; ++k)
        scene.edges.push_back({g.mesh_vertex_range.first + k, g.mesh_vertex_range.first + k + 1});
    scene.geometry.push_back(g);
}

// Byte offsets inside the section: all cell entries, then all runs, then all edges. For 2 cells
// and 4 runs, edge 3 begins at 32 + 80 + 96 + 48 = 256.
struct Section {
    uint32_t cells, runs, edges;
    size_t cell_at(uint32_t i) const { return 32 + 40 * size_t(i); }
    size_t run_at(uint32_t i) const { return 32 + 40 * size_t(cells) + 24 * size_t(i); }
    size_t edge_at(uint32_t i) const {
        return 32 + 40 * size_t(cells) + 24 * size_t(runs) + 16 * size_t(i);
    }
};

Section head(const ostra::PacketBuffer& p) {
    const Section s{u32(p, 0), u32(p, 4), u32(p, 8)};
    // Words 12 to 28 always hold the three entry sizes, then 2^16 and 2^23, whatever the scene.
    const uint32_t fixed[5] = {40, 24, 16, 1u << 16, 1u << 23};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(u32(p, 12 + 4 * k), fixed[k]);
    EXPECT_EQ(p.size(), 32u + 40 * s.cells + 24 * s.runs + 16 * s.edges);
    return s;
}

TEST(NonresidentEdgesTest, SlottedCellsGiveTheHeadAlone) {
    ViewportScene scene = layered_scene(1);
    add_record(scene, 0, 0, 3);
    scene.cells[0].geometry_slot = 0;
    ErrorHandler error;
    const ostra::PacketBuffer p = ostra::encode_nonresident_edges(scene, error);
    const Section s = head(p);
    EXPECT_EQ(s.cells + s.runs + s.edges, 0u);
}

TEST(NonresidentEdgesTest, RunsFollowLayersWithEdges) {
    ViewportScene scene = layered_scene(3);
    add_record(scene, 0, 0, 1);  // A, B without edges, A: one run
    add_record(scene, 0, 1, 0);
    add_record(scene, 0, 0, 2);
    add_record(scene, 1, 2, 0);  // no edges at all: left out
    add_record(scene, 2, 0, 1);  // A, B, A with edges: three runs
    add_record(scene, 2, 1, 1);
    add_record(scene, 2, 0, 1);
    scene.cells[2].bounds = ostra::Box({0, 0}, {300000, 100000});
    scene.cells[2].bounds_valid = true;
    ErrorHandler error;
    const ostra::PacketBuffer p = ostra::encode_nonresident_edges(scene, error);
    const Section s = head(p);
    // Cell 0's layer 1 record has no edges, so its two layer 0 records stay in one run of three
    // edges. Cell 2 alternates layers that all have edges, giving three runs: 1 + 3 = 4 runs and 3
    // + 3 = 6 edges.
    ASSERT_EQ(s.cells, 2u);
    EXPECT_EQ(s.runs, 4u);
    EXPECT_EQ(s.edges, 6u);
    const uint32_t first[6] = {0, 1, 0, 1, 0, 3};
    // Cell 0: its index, a 1, then run 0 with one run and edge 0 with three edges.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(u32(p, s.cell_at(0) + 4 * k), first[k]) << k;
    // Cell 2 takes runs 1 to 3 and edges 3 to 5, after cell 0's one run and three edges.
    const uint32_t second[6] = {2, 1, 1, 3, 3, 3};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(u32(p, s.cell_at(1) + 4 * k), second[k]) << k;
    // The anchor is the centre of cell 2's bounds in micrometres: (150000, 50000) / 100000 = (1.5,
    // 0.5).
    EXPECT_EQ(f64(p, s.cell_at(1) + 24), 1.5);
    EXPECT_EQ(f64(p, s.cell_at(1) + 32), 0.5);
    // Layer 1 has key (2, 2) and colour (11, 21, 31), packed low byte first without alpha; its
    // only edge is edge 4.
    const uint32_t run[6] = {2, 2, 4, 1, 11u | 21u << 8 | 31u << 16, 0};  // the middle run, B
    for (int k = 0; k < 6; ++k) EXPECT_EQ(u32(p, s.run_at(2) + 4 * k), run[k]) << k;
    // The first cell has no valid bounds: absolute micrometres.
    EXPECT_EQ(f32(p, s.edge_at(0)), 1.0f);
    // An edge is x0, y0, x1, y1 in f32; this one's second vertex is (200000, -200000) units, or
    // (2, -2) µm.
    EXPECT_EQ(f32(p, s.edge_at(0) + 8), 2.0f);
    EXPECT_EQ(f32(p, s.edge_at(0) + 12), -2.0f);
    // The last cell relative to its anchor (1.5, 0.5).
    EXPECT_EQ(f32(p, s.edge_at(3)), -0.5f);
    EXPECT_EQ(f32(p, s.edge_at(3) + 4), -2.5f);
}

// Cell 1 has 2^16 + 1 records and cell 2 has 2^16 + 1 edges. Cell 3, at 1e44 units, lies at 1e39
// µm, past the f32 range. Each of these is dropped without an error, so only cells 0 and 4 remain.
TEST(NonresidentEdgesTest, CellsBeyondTheLimitsAreLeftOut) {
    ViewportScene scene = layered_scene(5);
    add_record(scene, 0, 0, 1);
    for (int k = 0; k < (1 << 16) + 1; ++k) add_record(scene, 1, 0, 0);  // too many records
    add_record(scene, 2, 0, (1 << 16) + 1);                             // too many edges
    add_record(scene, 3, 0, 1, 1e44);                                   // beyond f32
    add_record(scene, 4, 1, 2);
    ErrorHandler error;
    const ostra::PacketBuffer p = ostra::encode_nonresident_edges(scene, error);
    const Section s = head(p);
    ASSERT_EQ(s.cells, 2u);
    EXPECT_EQ(u32(p, s.cell_at(0)), 0u);
    EXPECT_EQ(u32(p, s.cell_at(1)), 4u);
    EXPECT_EQ(u32(p, s.cell_at(1) + 16), 1u);  // first edge after the first cell's one edge
    EXPECT_EQ(error.level, 0);
}

TEST(NonresidentEdgesTest, RecordBudgetEndsTheScan) {
    // 16 cells of 2^16 records reach 2^20; the next considered cell ends the scan, however small.
    ViewportScene scene;
    scene.layers.resize(1);
    scene.cells.resize(18);
    ostra::ViewportGeometry empty;
    for (uint64_t x = 0; x < 16; ++x) {
        // Each of these 16 cells holds exactly 2^16 empty records, which is not too many for one
        // cell, yet together they use up the budget.
        scene.cells[x].geometry_range = {scene.geometry.size(), 1 << 16};
        scene.geometry.insert(scene.geometry.end(), 1 << 16, empty);
    }
    scene.cells[16].geometry_slot = 0;  // passed over
    add_record(scene, 17, 0, 1);
    ErrorHandler error;
    const Section s = head(ostra::encode_nonresident_edges(scene, error));
    // Cell 17 would fit on its own, but the spent budget ends the scan before it is reached.
    EXPECT_EQ(s.cells, 0u);
}

// Unlike an oversized cell, a layer that can't be written empties the whole section. Index 3 is
// past the three layers, and a layer number or datatype of 2^31 is over the packet limit.
TEST(NonresidentEdgesTest, BadLayersStopTheSection) {
    struct Case {
        uint64_t layer;
        uint64_t key;
        const char* message;
    };
    const Case cases[] = {
        {3, 0, "Viewport nonresident edge layer index exceeds the packet limit."},
        {0, ostra::viewport_layer_key(1u << 31, 0),
         "Viewport nonresident edge layer exceeds the packet limit."},
        {0, ostra::viewport_layer_key(0, 1u << 31),
         "Viewport nonresident edge layer exceeds the packet limit."},
    };
    for (const Case& c : cases) {
        ViewportScene scene = layered_scene(1);
        scene.layers[0].key = c.key;
        add_record(scene, 0, c.layer, 1);
        ErrorHandler error;
        EXPECT_TRUE(ostra::encode_nonresident_edges(scene, error).empty());
        EXPECT_EQ(error.message, c.message);
    }
}

}  // namespace
