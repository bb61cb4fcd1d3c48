/*
 * Tests the viewport scene sidecar: a scene built from a small layout is written with
 * write_sidecar, reopened through a ViewportSidecarMapping with reopen_sidecar, and compared
 * accessor by accessor with the same layout's scene kept in memory. Reopening is refused when the
 * source identity, the request or a small section differs, while larger sections are checked only
 * as they are read, after which check_validation fails. The planted-fault tests change one stored
 * field, recompute every checksum with reseal so that only the field checks can see the change,
 * and reopen. Field packing limits, cell number limits and the chunk digest are tested on their
 * own.
 */
#include "viewport/sidecar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../temporary_path.hpp"
#include "viewport/sidecar_format.hpp"

namespace {

using ostra::ErrorHandler;
using ostra::Layer;
using ostra::ViewportScene;
using ostra::ViewportSceneBuilder;
using ostra::layout::ExactRational;
using ostra::layout::LayoutPoint;
using ostra::layout::LayoutRepetition;

// A builder holding one cell with a rectangle (implicit), a triangle and a repeated square.
struct Filled {
    ErrorHandler error;
    ViewportSceneBuilder builder{{}, std::nullopt, &error, {100, 500}};
    Filled() {
        builder.set_units(ExactRational{1, 1});
        const uint64_t cell = builder.begin_cell("TOP");
        std::vector<LayoutPoint> box{{0, 0}, {1000, 0}, {1000, 500}, {0, 500}};
        builder.polygon(cell, true, Layer{1, 0}, box, LayoutRepetition{}, nullptr, 1);
        std::vector<LayoutPoint> triangle{{0, 0}, {400, 0}, {0, 300}};
        builder.polygon(cell, false, Layer{2, 0}, triangle, LayoutRepetition{}, nullptr, 2);
        LayoutRepetition grid;
        grid.kind = LayoutRepetition::lattice;
        grid.columns = 3;
        grid.rows = 2;
        grid.column_vector = {2000, 0};
        grid.row_vector = {0, 2000};
        std::vector<LayoutPoint> square{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
        // A 3 by 2 lattice of squares 2000 apart; the tests below find its placement as a second
        // cell.
        builder.polygon(cell, false, Layer{1, 0}, square, grid, nullptr, 3);
    }
};

// A sidecar written to a temporary path for a made-up source, removed at the end.
struct SidecarFile {
    std::string path;
    ostra::SourceIdentity identity;
    // RequestsAndIdentitiesMustMatch reopens with this request's settings.grid or top_cell changed
    // and expects refusal.
    ostra::SidecarRequest request{std::nullopt, 7, {100, 500}};

    SidecarFile(const char* name, const char* source)
        : path(ostra_test::temporary_path(name)), identity{source, 10, 20, 1, 2, 30} {}
    // Copies are deleted so that only one object removes the file in its destructor.
    SidecarFile(const SidecarFile&) = delete;
    SidecarFile& operator=(const SidecarFile&) = delete;
    ~SidecarFile() { std::filesystem::remove(path); }
    std::shared_ptr<ViewportScene> reopen() {
        // Each call maps the file again, so a test can rewrite the file between reopens.
        return ostra::reopen_sidecar(ostra::ViewportSidecarMapping::open(path), identity, request);
    }
};

struct Published : SidecarFile {
    std::shared_ptr<ViewportScene> memory;
    std::shared_ptr<ViewportScene> mapped;

    Published() : SidecarFile("sidecar_test.vtvs", "/layout.gds") {
        Filled in_memory;
        // The memory scene is only compared against; the file is written from a second builder
        // built with false, whose staging chunks are then checked.
        memory = ostra::build_scene_from_layout(in_memory.builder, true);
        Filled staged;
        auto scene = ostra::build_scene_from_layout(staged.builder, false);
        EXPECT_TRUE(ostra::write_sidecar(staged.builder, path, *scene, identity, request));
        // Every staging chunk is closed once its records have been written.
        EXPECT_EQ(staged.builder.chunk_lists[1].front()->fd, -1);
        EXPECT_EQ(staged.builder.chunk_lists[0].front()->fd, -1);
    }
};

TEST(ViewportSidecarTest, ReopenedAccessorsMatchTheMemoryScene) {
    Published file;
    auto mapped = file.reopen();
    ASSERT_TRUE(mapped);
    const ViewportScene& memory = *file.memory;
    ASSERT_EQ(mapped->geometry_count(), memory.geometry_count());
    ASSERT_EQ(mapped->coordinate_count(), memory.coordinate_count());
    ASSERT_EQ(mapped->triangle_count(), memory.triangle_count());
    // Geometry counts and every stored element must match; placements are compared by child cell
    // and instance count.
    EXPECT_LT(mapped->mapped_coordinates.count, mapped->coordinate_count());  // implicit rectangle
    for (uint64_t i = 0; i < memory.coordinate_count(); ++i)
        EXPECT_EQ(mapped->point(i), memory.point(i)) << i;
    for (uint64_t i = 0; i < memory.ring_end_count(); ++i)
        EXPECT_EQ(mapped->ring_end(i), memory.ring_end(i)) << i;
    for (uint64_t i = 0; i < memory.mesh_vertex_count(); ++i)
        EXPECT_EQ(mapped->mesh_vertex(i), memory.mesh_vertex(i)) << i;
    for (uint64_t i = 0; i < memory.triangle_count(); ++i)
        EXPECT_EQ(mapped->triangle(i), memory.triangle(i)) << i;
    for (uint64_t i = 0; i < memory.edge_count(); ++i)
        EXPECT_EQ(mapped->edge(i), memory.edge(i)) << i;
    for (uint64_t i = 0; i < memory.placement_count(); ++i) {
        const auto a = mapped->placement(i), b = memory.placement(i);
        EXPECT_EQ(a.child_cell, b.child_cell);
        EXPECT_EQ(a.columns * a.rows, b.columns * b.rows);
    }
    ASSERT_EQ(mapped->grid_bin_count(), memory.grid_bin_count());
    ASSERT_EQ(mapped->grid_node_count(), memory.grid_node_count());
    for (uint64_t i = 0; i < memory.grid_bin_count(); ++i)
        EXPECT_EQ(mapped->grid_bin(i), memory.grid_bin(i)) << i;
    for (uint64_t i = 0; i < memory.grid_node_count(); ++i) {
        EXPECT_EQ(mapped->grid_node(i).geometry, memory.grid_node(i).geometry) << i;
        EXPECT_EQ(mapped->grid_node(i).next, memory.grid_node(i).next) << i;
    }
    ErrorHandler error;
    EXPECT_TRUE(mapped->check_validation(error));
    // Two cells, the top one and the repeated square's, on levels 0 and 1.
    EXPECT_EQ(mapped->cell_levels, (std::vector<uint64_t>{0, 1}));
}

TEST(ViewportSidecarTest, SceneOverALostMappingFailsValidation) {
    // Zeros read past the end of a sidecar cut short can look like valid data: the lost mark
    // alone must fail the scene.
    Published file;
    auto mapped = file.reopen();
    ASSERT_TRUE(mapped);
    ErrorHandler good;
    EXPECT_TRUE(mapped->check_validation(good));
    // Marking the mapping lost must fail validation even though every value read so far was good.
    mapped->mapping->lost.store(1);
    ErrorHandler error;
    EXPECT_FALSE(mapped->check_validation(error));
    EXPECT_EQ(error.message, "Viewport scene sidecar validation failed.");
}

TEST(ViewportSidecarTest, RequestsAndIdentitiesMustMatch) {
    Published file;
    auto mapping = ostra::ViewportSidecarMapping::open(file.path);
    ostra::SourceIdentity touched = file.identity;
    touched.change_time += 1;
    // A change of one unit in change_time is enough to refuse the file.
    EXPECT_FALSE(ostra::reopen_sidecar(mapping, touched, file.request));
    ostra::SidecarRequest other = file.request;
    other.settings.grid = 50;
    EXPECT_FALSE(ostra::reopen_sidecar(mapping, file.identity, other));
    other = file.request;
    // The file was written for no top cell, so naming one is a different request.
    other.top_cell = "TOP";
    EXPECT_FALSE(ostra::reopen_sidecar(mapping, file.identity, other));
    // Opening a path with no file gives an empty mapping.
    EXPECT_FALSE(ostra::ViewportSidecarMapping::open(file.path + ".absent"));
}

TEST(ViewportSidecarTest, DamagedChunkFailsOnFirstReadForEveryThread) {
    Published file;
    {
        std::fstream stream(file.path, std::ios::in | std::ios::out | std::ios::binary);
        // The whole file is read to find the coordinates section's start in the section table.
        std::vector<char> bytes((std::istreambuf_iterator<char>(stream)), {});
        const uint64_t offset = ostra::sidecar::load_u64(
            reinterpret_cast<const uint8_t*>(bytes.data()) + 40 + 24 * 8 + 8);  // coordinates
        stream.seekp(static_cast<std::streamoff>(offset + 2));
        // Flips bit 6 of the third byte of the coordinates section, inside the first chunk of that
        // section.
        stream.put(static_cast<char>(bytes[offset + 2] ^ 0x40));
    }
    auto mapped = file.reopen();
    ASSERT_TRUE(mapped);  // the large sections are checked only when read
    EXPECT_EQ(mapped->placement(0).child_cell, 1u);
    std::vector<std::thread> readers;
    std::atomic<int> defaults{0};
    // Four threads read the damaged chunk at once: each must see defaults for the stored vertices,
    // not only the thread that first found the damage.
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            // The triangle's coordinates are the only stored ones, and its mesh vertices are
            // read from them; the rectangles are implicit.
            bool saw_default = false;
            for (uint64_t i = 0; i < mapped->mesh_vertex_count(); ++i) {
                const ostra::ViewportGeometry owner = [&] {
                    uint64_t position;
                    return mapped->find_geometry_for_element(i, 2, position);
                }();
                // Implicit geometries do not read stored coordinates, so only stored ones can show
                // a default.
                if (!owner.implicit && mapped->mesh_vertex(i) != file.memory->mesh_vertex(i))
                    saw_default = true;
            }
            if (saw_default) ++defaults;
        });
    for (auto& reader : readers) reader.join();
    // Every thread saw at least one vertex differ from the memory scene.
    EXPECT_EQ(defaults.load(), 4);
    ErrorHandler error;
    EXPECT_FALSE(mapped->check_validation(error));
    EXPECT_EQ(error.message, "Viewport scene sidecar validation failed.");
    EXPECT_EQ(mapped->placement(0).columns, 0u);  // every mapped read now gives its default
    // The small sections checked on reopen stay readable after the failure.
    EXPECT_EQ(mapped->cells.size(), 2u);
}

TEST(ViewportSidecarTest, ChangedSmallSectionIsRefused) {
    Published file;
    {
        std::fstream stream(file.path, std::ios::in | std::ios::out | std::ios::binary);
        stream.seekp(424 + 3);
        // Byte 427 lies just past the 384 header bytes from byte 40 that the file checksum covers
        // in reseal, so only the reopen check of that data can refuse it.
        stream.put('\x7f');
    }
    EXPECT_FALSE(file.reopen());
}

namespace field = ostra::sidecar::geometry_field;

// Reads the whole file as bytes, or nothing if it cannot be opened.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(stream)), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
}

uint64_t section_start(const std::vector<uint8_t>& file, uint32_t section) {
    // Section table entries are 24 bytes from byte 40, numbered from 1, with the start at offset 8
    // and the length at 16: section 1's start is read at byte 48.
    return ostra::sidecar::load_u64(file.data() + 40 + 24 * (section - 1) + 8);
}

// Gives every chunk and the file the checksums of their present bytes, as a writer would have:
// a planted file whose checksums all hold.
void reseal(std::vector<uint8_t>& file) {
    using namespace ostra::sidecar;
    const uint8_t* d = file.data();
    // Chunk, cell and entry counts are read from the metadata section at offsets 24, 32 and 40.
    const uint64_t meta = section_start(file, metadata);
    const uint64_t chunks = load_u64(d + meta + 24), cells = load_u64(d + meta + 32),
                   entries = load_u64(d + meta + 40);
    for (uint64_t k = 0; k < chunks; ++k) {
        // Chunk records follow 176 bytes, 136 per cell and 8 per entry: with 2 cells and 3 entries
        // chunk 0's record starts at meta + 472, and each later one 144 bytes on.
        const uint64_t record = meta + 176 + 136 * cells + 8 * entries + 144 * k;
        // A record gives its section at offset 0, its offset within the section at 8 and its
        // length at 16; the digest is stored at 136.
        const uint64_t at = section_start(file, load_u32(d + record)) + load_u64(d + record + 8);
        const uint64_t hash = chunk_digest(d + at, load_u64(d + record + 16));
        std::memcpy(file.data() + record + 136, &hash, 8);
    }
    // The file checksum chains fnv1a over the 384 header bytes and then over sections 1, 2, 3, 4,
    // 7, 8 and 16 in turn, and goes to byte 32; it runs after the chunk loop because chunk records
    // sit in the metadata section.
    uint64_t hash = fnv1a(d + 40, 384);
    for (uint32_t s : {1, 2, 3, 4, 7, 8, 16})
        hash = fnv1a(d + section_start(file, s), load_u64(d + 40 + 24 * (s - 1) + 16), hash);
    std::memcpy(file.data() + 32, &hash, 8);
}

// A value added to a stored little-endian value (modulo its width); nothing is planted when 0.
struct Plant {
    const char* fault;
    uint64_t at;     // byte offset in the file
    unsigned width;  // bytes
    uint64_t added;
};

// Plants each fault alone into `original`, with every checksum made to hold again, reopens the
// file, reads it with `read` and expects validation to fail exactly when something was planted.
template <typename Read>
void expect_planted_faults_refused(SidecarFile& file, const std::vector<uint8_t>& original,
                                   const std::vector<Plant>& plants, Read read) {
    for (const Plant& plant : plants) {
        std::vector<uint8_t> planted = original;
        uint64_t value = 0;
        // Only the low width bytes are loaded into a zeroed value, so the sum wraps within the
        // field and the bytes beyond it stay unchanged.
        std::memcpy(&value, planted.data() + plant.at, plant.width);
        value += plant.added;
        std::memcpy(planted.data() + plant.at, &value, plant.width);
        // Without resealing, the checksums would refuse the file on reopen and the field checks
        // would never be reached.
        reseal(planted);
        write_file(file.path, planted);
        auto mapped = file.reopen();
        // Reopen must still succeed: these faults are found only when the damaged records are
        // read.
        ASSERT_TRUE(mapped) << plant.fault;
        read(*mapped);
        ErrorHandler error;
        // A plant adding 0 must still validate, which shows the reading and resealing alone do not
        // fail a good file.
        EXPECT_EQ(mapped->check_validation(error), plant.added == 0) << plant.fault;
    }
}

TEST(ViewportSidecarTest, PlantedGeometryRecordFaultsAreRefusedWhenRead) {
    Published file;
    const std::vector<uint8_t> original = read_file(file.path);
    const uint64_t records = section_start(original, ostra::sidecar::geometry);
    // The first implicit rectangle and the last implicit fan (an outline mesh).
    uint64_t rectangle = UINT64_MAX, triangle = UINT64_MAX;
    for (uint64_t k = 0; k < file.memory->geometry_count(); ++k) {
        const uint8_t* p = original.data() + records + ostra::sidecar::geometry_record_size * k;
        // The first record with flags bit 0 set and the last with implicit_fan_bit in its type
        // word are the targets.
        if ((ostra::sidecar::load_u32(p + field::flags) & 1) && rectangle == UINT64_MAX)
            rectangle = k;
        if (ostra::sidecar::load_u32(p + field::type) & ostra::sidecar::implicit_fan_bit)
            triangle = k;
    }
    ASSERT_NE(rectangle, UINT64_MAX);
    ASSERT_NE(triangle, UINT64_MAX);
    auto field_of = [&](uint64_t record, unsigned offset) {
        return records + ostra::sidecar::geometry_record_size * record + offset;
    };
    // Each plant is tried alone on a fresh copy of the original; all but the first move one field
    // of the rectangle or the fan record.
    const std::vector<Plant> plants = {
        {"none", field_of(rectangle, field::cell), 4, 0},
        {"rectangle triangle count word", field_of(rectangle, field::triangle_count), 4, 1},
        {"rectangle edge count word", field_of(rectangle, field::edge_count), 4, 1},
        {"rectangle code beyond 44 bits", field_of(rectangle, field::rectangle_code), 8, 1ull << 44},
        {"rectangle code outline", field_of(rectangle, field::rectangle_code), 8, 1},
        {"implicit rectangles before", field_of(rectangle, field::flags), 4, 2},
        {"cell", field_of(triangle, field::cell), 4, 1},
        {"layer", field_of(triangle, field::layer), 4, 1000},
        {"type word", field_of(triangle, field::type), 4, 1u << 11},
        {"bounds", field_of(triangle, field::bounds), 8, 1u << 20},
        {"coordinate first", field_of(triangle, field::coordinate_first), 8, 1},
        {"outline vertices before", field_of(triangle, field::outline_before), 8, 1},
        {"implicit triangles before", field_of(triangle, field::triangles_before), 8, 1},
        {"mesh vertex first", field_of(triangle, field::mesh_vertex_first), 8, 1},
        {"triangle first", field_of(triangle, field::triangle_first), 8, 1},
        {"edge first", field_of(triangle, field::edge_first), 8, 1},
        {"coordinate count", field_of(triangle, field::coordinate_count), 4, 1},
        {"mesh vertex count", field_of(triangle, field::mesh_vertex_count), 4, 1},
        {"triangle count", field_of(triangle, field::triangle_count), 4, 1},
        {"ring start", field_of(triangle, field::edge_count), 4, 3},
    };
    expect_planted_faults_refused(file, original, plants, [](const ViewportScene& mapped) {
        // Reading every geometry record pulls every geometry chunk through its checks.
        for (uint64_t k = 0; k < mapped.geometry_count(); ++k) mapped.geometry_record(k);
    });
}

TEST(ViewportSidecarTest, PlantedGridNodeFaultsAreRefusedWhenRead) {
    Published file;
    const ViewportScene& memory = *file.memory;
    // The top cell's two records share one bin (nodes 0 and 1, node 1 leading to node 0); the
    // repeated square's cell has node 2.
    ASSERT_EQ(memory.grid_nodes.size(), 3u);
    ASSERT_EQ(memory.cell_grids[0].node_range.first, 0u);
    ASSERT_EQ(memory.cell_grids[0].node_range.count, 2u);
    const std::vector<uint8_t> original = read_file(file.path);
    // Grid nodes follow the bins in the grid index section, 8 bytes per bin.
    const uint64_t nodes =
        section_start(original, ostra::sidecar::grid_index) + 8 * memory.grid_bin_count();
    // Each node is its geometry's number (offset 0) and the next node's (offset 4).
    const std::vector<Plant> plants = {
        {"none", nodes + 8, 4, 0},
        {"first node not the cell's first geometry", nodes, 4, 1},
        {"geometry beyond the cell", nodes + 8, 4, 1},
        {"next not an older node", nodes + 8 + 4, 4, 1},
        {"next of the cell's first node", nodes + 4, 4, 1},  // all ones wraps to node 0
        {"next of another cell's first node", nodes + 16 + 4, 4, 1},
    };
    expect_planted_faults_refused(file, original, plants, [](const ViewportScene& mapped) {
        for (uint64_t i = 0; i < mapped.grid_node_count(); ++i) mapped.grid_node(i);
    });
}

// A sidecar of one cell of overlapping squares a little smaller than a grid bin, on a lattice:
// nearly every square straddles a bin corner and gets four grid nodes, more than one chunk holds.
struct LatticeFile : SidecarFile {
    LatticeFile() : SidecarFile("sidecar_lattice.vtvs", "/lattice.gds") {
        ErrorHandler error;
        ViewportSceneBuilder builder{{}, std::nullopt, &error, {100, 500}};
        builder.set_units(ExactRational{1, 1});
        const uint64_t cell = builder.begin_cell("TOP");
        const int64_t side = 375, step = 1000, width = 7964;
        for (int64_t j = 0; j < side; ++j)
            for (int64_t i = 0; i < side; ++i) {
                const int64_t x = i * step, y = j * step;
                std::vector<LayoutPoint> square{
                    {x, y}, {x + width, y}, {x + width, y + width}, {x, y + width}};
                builder.polygon(cell, true, Layer{1, 0}, square, LayoutRepetition{}, nullptr, 1);
            }
        auto scene = ostra::build_scene_from_layout(builder, false);
        EXPECT_TRUE(ostra::write_sidecar(builder, path, *scene, identity, request));
    }
};

TEST(ViewportSidecarTest, PlantedFaultAtANodeChunkStartIsCheckedAgainstThePreviousChunk) {
    LatticeFile file;
    auto scene = file.reopen();
    ASSERT_TRUE(scene);
    const uint64_t per_chunk =
        ostra::sidecar::elements_per_chunk(ostra::sidecar::grid_index, 2);
    // The lattice must give more nodes than one chunk holds, or there is no second chunk to read.
    ASSERT_GT(scene->grid_node_count(), per_chunk);
    ASSERT_EQ(scene->cell_grids.size(), 1u);
    const std::vector<uint8_t> original = read_file(file.path);
    const uint64_t nodes =
        section_start(original, ostra::sidecar::grid_index) + 8 * scene->grid_bin_count();
    // A node names the geometry of the node before it or the next one. The first node of the
    // second chunk gets a geometry that suits the node after it but not the one before it, the
    // last node of the first chunk: only the check against the previous chunk can see it.
    auto stored = [&](uint64_t node) {
        return ostra::sidecar::load_u32(original.data() + nodes + 8 * node);
    };
    const uint32_t previous = stored(per_chunk - 1), after = stored(per_chunk + 1);
    // For previous 10 and after 13, after - 1 is 12, which lies outside 10 to 11 yet suits the
    // following node (13 is 12 or 12 + 1); when after - 1 falls inside, after itself is tried.
    const uint32_t fault = after - 1 < previous || after - 1 > previous + 1 ? after - 1 : after;
    // Guards the pick: a fault within one of previous would suit both neighbours and prove
    // nothing.
    ASSERT_TRUE(fault < previous || fault > previous + 1);
    auto naming = [&](const char* fault, uint64_t node, uint32_t geometry) {
        // The added amount is geometry minus the stored number, modulo 2^32, so adding it leaves
        // geometry in the field: stored 5 and geometry 3 add 2^32 - 2.
        return Plant{fault, nodes + 8 * node, 4, uint32_t(geometry - stored(node))};
    };
    const std::vector<Plant> plants = {
        naming("none", per_chunk, stored(per_chunk)),
        naming("first node of the second chunk", per_chunk, fault),
        naming("first node of the first chunk, read through the second", 0, stored(0) + 1),
    };
    expect_planted_faults_refused(file, original, plants, [&](const ViewportScene& mapped) {
        mapped.grid_node(per_chunk);  // only the second chunk is read
    });
}

TEST(ViewportSidecarTest, GeometryRecordValuesMustFitTheirFields) {
    using ostra::sidecar::GeometryRecord;
    GeometryRecord plain;
    plain.cell = 0xFFFFFFFF;
    plain.layer = 7;
    plain.type = 2;
    plain.bounds[2] = -1;
    plain.coordinate_first = 1ull << 40;
    plain.source_value = 99;
    plain.coordinate_count = 0xFFFFFFFF;
    plain.mesh_vertex_count = 5;
    plain.triangle_count = 3;
    plain.edge_count = 5;
    // The buffer starts filled with 0xAA, so each checked field must have been overwritten.
    std::vector<uint8_t> out(ostra::sidecar::geometry_record_size, 0xAA);
    ASSERT_TRUE(ostra::sidecar::pack_geometry_record(plain, out.data()));
    using ostra::sidecar::load_u32;
    using ostra::sidecar::load_u64;
    EXPECT_EQ(load_u32(out.data() + field::cell), 0xFFFFFFFFu);
    EXPECT_EQ(load_u32(out.data() + field::layer), 7u);
    // bounds[2] is stored at bounds + 16 as the two's complement of -1, all ones in 8 bytes.
    EXPECT_EQ(load_u64(out.data() + field::bounds + 16), UINT64_MAX);
    EXPECT_EQ(load_u64(out.data() + field::coordinate_first), 1ull << 40);
    EXPECT_EQ(load_u64(out.data() + field::source_value), 99u);
    EXPECT_EQ(load_u32(out.data() + field::coordinate_count), 0xFFFFFFFFu);
    EXPECT_EQ(load_u32(out.data() + field::edge_count), 5u);
    // An implicit rectangle keeps its code over its first two count words; its counts are implied.
    GeometryRecord rectangle = plain;
    rectangle.flags = 1;
    rectangle.rectangle_code = (1ull << 44) - 1;
    // Counts of 2^40 still pack for an implicit rectangle, since its count words are written as 0.
    rectangle.coordinate_count = rectangle.triangle_count = rectangle.edge_count = 1ull << 40;
    ASSERT_TRUE(ostra::sidecar::pack_geometry_record(rectangle, out.data()));
    EXPECT_EQ(load_u64(out.data() + field::rectangle_code), (1ull << 44) - 1);
    EXPECT_EQ(load_u32(out.data() + field::triangle_count), 0u);
    EXPECT_EQ(load_u32(out.data() + field::edge_count), 0u);
    // Ids and counts of 2^32 or more do not fit.
    for (uint64_t GeometryRecord::*member :
         {&GeometryRecord::cell, &GeometryRecord::layer, &GeometryRecord::coordinate_count,
          &GeometryRecord::mesh_vertex_count, &GeometryRecord::triangle_count,
          &GeometryRecord::edge_count}) {
        GeometryRecord wide = plain;
        wide.*member = 1ull << 32;
        EXPECT_FALSE(ostra::sidecar::pack_geometry_record(wide, out.data()));
    }
    rectangle.cell = 1ull << 32;
    // The cell limit holds for implicit rectangles too.
    EXPECT_FALSE(ostra::sidecar::pack_geometry_record(rectangle, out.data()));
}

TEST(ViewportSidecarTest, NumbersWithinACellMustStayBelowAllOnes) {
    // All ones is a grid node's "no next node": a cell's node and geometry numbers, and its
    // geometry count, stay below it.
    const std::pair<uint64_t, bool> cases[] = {
        {0, true}, {(1ull << 32) - 2, true}, {(1ull << 32) - 1, false}, {1ull << 32, false},
        {UINT64_MAX, false}};
    // 2^32 - 2 fits; 2^32 - 1 and above do not.
    for (const auto& [n, fits] : cases) EXPECT_EQ(ostra::sidecar::fits_cell_number(n), fits) << n;
}

}  // namespace

TEST(ViewportSidecarTest, ChunkDigestIsStreamableAndSeesEveryWord) {
    std::vector<uint8_t> data(8 * 37);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    const uint64_t whole = ostra::sidecar::chunk_digest(data.data(), data.size());
    // Splits at 0 and at the full 296 bytes give one empty part; the others split between words.
    for (size_t split : {0, 8, 16, 24, 40, 288, 296}) {
        ostra::sidecar::ChunkDigest digest;
        digest.add(data.data(), split);
        digest.add(data.data() + split, data.size() - split);
        // Feeding the bytes in two parts must give the same digest as one call over all of them.
        EXPECT_EQ(digest.value(), whole) << split;
    }
    // One low and one high bit are flipped in every fifth byte, each change on its own.
    for (size_t byte = 0; byte < data.size(); byte += 5)
        for (int bit : {0, 7}) {
            std::vector<uint8_t> damaged = data;
            damaged[byte] ^= static_cast<uint8_t>(1u << bit);
            EXPECT_NE(ostra::sidecar::chunk_digest(damaged.data(), damaged.size()), whole) << byte;
        }
    // Swapping two words of one lane, or a shorter chunk, changes it too.
    std::vector<uint8_t> swapped = data;
    // Swaps words 0 and 4, bytes 0 to 7 with 32 to 39.
    std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 32);
    EXPECT_NE(ostra::sidecar::chunk_digest(swapped.data(), swapped.size()), whole);
    EXPECT_NE(ostra::sidecar::chunk_digest(data.data(), data.size() - 8), whole);
}
