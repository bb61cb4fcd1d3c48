#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

#include "geometry/circle.hpp"
#include "geometry/polygon.hpp"
#include "viewport/scene_builder.hpp"

namespace {

using ostra::ErrorHandler;
using ostra::GeometryEvent;
using ostra::StagedGeometry;
using ostra::Vector2i;
using ostra::ViewportSceneBuilder;

constexpr int64_t int64_max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64_min = std::numeric_limits<int64_t>::min();

struct Builder {
    ErrorHandler error;
    ViewportSceneBuilder builder{{}, std::nullopt, &error, {100, 500}};
    Builder() { builder.set_units(ostra::layout::ExactRational{1, 1}); }
};

GeometryEvent polygon_event(std::vector<Vector2i> vertices, uint32_t layer, uint64_t source,
                            uint32_t source_type = 2) {
    GeometryEvent event;
    event.layer_key = ostra::viewport_layer_key(layer, 0);
    event.source_type = source_type;
    event.vertices = std::move(vertices);
    event.repeats_removed = true;
    event.source_value = source;
    return event;
}

// A circle event as an OASIS circle makes it: its outline and its centre and radius.
GeometryEvent circle_event(int64_t x, int64_t y, int64_t radius, uint64_t source) {
    ErrorHandler error;
    ostra::Circle shape(Vector2i{radius, radius}, Vector2i{0, 0}, Vector2i{x, y},
                        ostra::Vector2d{0.0, 0.0}, 0.0, 0);
    GeometryEvent event;
    event.vertices = shape.to_polygon(error).vertices;
    event.layer_key = ostra::viewport_layer_key(3, 0);
    event.source_type = 1;
    event.is_circle = true;
    event.circle_center = {x, y};
    event.circle_radius = radius;
    event.source_value = source;
    return event;
}

// A polygon of 6000 vertices on a circle, too large for a staging chunk's write buffer.
GeometryEvent large_polygon(uint32_t layer, uint64_t source) {
    std::vector<Vector2i> vertices;
    const int n = 6000;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * M_PI * k / n;
        vertices.push_back({std::llround(1e8 * std::cos(a)) / 100 * 100,
                            std::llround(1e8 * std::sin(a)) / 100 * 100});
    }
    return polygon_event(std::move(vertices), layer, source);
}

std::vector<Vector2i> rectangle_walk(int64_t x, int64_t y, int64_t w, int64_t h, int walk) {
    const Vector2i corners[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    std::vector<Vector2i> ring;
    for (int k = 0; k < 4; ++k) ring.push_back(corners[(walk + (walk < 4 ? k : 4 - k)) & 3]);
    return ring;
}

// Checks a staged record against the record that encoding the same event in memory gives.
void expect_same_record(const StagedGeometry& staged, const ostra::ViewportScene& encoded,
                        uint64_t layer_key, const std::string& name) {
    SCOPED_TRACE(name);
    ASSERT_EQ(encoded.geometry.size(), 1u);
    const ostra::ViewportGeometry& g = encoded.geometry[0];
    EXPECT_EQ(staged.layer_key, layer_key);
    EXPECT_EQ(staged.source_type, g.source_type);
    EXPECT_EQ(staged.implicit, g.implicit);
    EXPECT_EQ(staged.bounds, g.bounds);
    EXPECT_EQ(staged.source_value, g.source_value);
    EXPECT_EQ(staged.coordinate_count, g.coordinate_range.count);
    EXPECT_EQ(staged.mesh_vertex_count, g.mesh_vertex_range.count);
    EXPECT_EQ(staged.triangle_count, g.triangle_range.count);
    EXPECT_EQ(staged.edge_count, g.edge_range.count);
    if (g.implicit) {
        EXPECT_EQ(staged.rectangle_code, g.rectangle_code);
        EXPECT_TRUE(staged.coordinates.empty());
        return;
    }
    using Points = std::vector<ostra::ViewportPoint>;
    EXPECT_EQ(Points(staged.coordinates.begin(), staged.coordinates.end()), encoded.coordinates);
    ASSERT_EQ(staged.mesh_vertices.size(), encoded.mesh_vertices.size());
    for (size_t k = 0; k < encoded.mesh_vertices.size(); ++k) {
        EXPECT_EQ(staged.mesh_vertices[k].x, encoded.mesh_vertices[k].x) << k;
        EXPECT_EQ(staged.mesh_vertices[k].y, encoded.mesh_vertices[k].y) << k;
    }
    using Triangles = std::vector<ostra::ViewportTriangle>;
    EXPECT_EQ(Triangles(staged.triangles.begin(), staged.triangles.end()), encoded.triangles);
    EXPECT_EQ(std::vector<ostra::ViewportEdge>(staged.edges.begin(), staged.edges.end()),
              encoded.edges);
}

// Stages every event in the cell and list that `place` gives it (the builder's cells are
// 0, 1, ...), then reads each cell back: every record must equal what encoding its event in
// memory gives, in staging order.
void expect_round_trip(Builder& b, const std::vector<GeometryEvent>& events,
                       const std::function<std::pair<uint64_t, bool>(size_t)>& place) {
    const uint64_t cell_count = b.builder.cells.size();
    std::vector<std::vector<size_t>> staged_order(2 * cell_count);
    for (size_t k = 0; k < events.size(); ++k) {
        const auto [cell, repeated] = place(k);
        GeometryEvent event = events[k];
        ASSERT_TRUE(b.builder.stage_geometry(cell, std::move(event), repeated)) << b.error.message;
        staged_order[cell * 2 + repeated].push_back(k);
    }
    for (uint64_t cell = 0; cell < cell_count; ++cell) {
        // Records come back in staging order, list by list as the segments run.
        std::vector<size_t> expected;
        for (const ostra::StagingSegment& segment : b.builder.cells[cell].segments) {
            auto& order = staged_order[cell * 2 + segment.list];
            expected.insert(expected.end(), order.begin(), order.begin() + segment.record_count);
            order.erase(order.begin(), order.begin() + segment.record_count);
        }
        size_t next = 0;
        ASSERT_TRUE(b.builder.for_each_staged_geometry(cell, false, [&](const StagedGeometry& g) {
            const size_t k = expected.at(next++);
            ostra::ViewportScene encoded;
            GeometryEvent event = events[k];
            EXPECT_TRUE(b.builder.encode_geometry(encoded, 0, 0, std::move(event)));
            expect_same_record(g, encoded, events[k].layer_key, "event " + std::to_string(k));
            return true;
        }));
        EXPECT_EQ(next, expected.size());
    }
}

TEST(ViewportGeometryStagingTest, InterleavedCellsAndListsReadBackWhatTheEncodingGives) {
    // Records coded against the one before stay exact across segment starts (cells taking turns
    // in a chunk, repeated geometry in the other list), across differences beyond 64 bits (a
    // triangle near one end of the coordinate range after one near the other) and for every road:
    // plain triangles, rectangles of all walks and source types, clockwise triangles, convex
    // outlines, concave polygons, circles, and a polygon too large for the write buffer between
    // two small records.
    std::vector<GeometryEvent> events;
    uint64_t source = 100;
    for (int k = 0; k < 12; ++k) {
        const int64_t x = k * 300000, y = (k % 5) * 170000;
        events.push_back(polygon_event({{x, y}, {x + 200000, y}, {x + 100000, y + 150000 + k}},
                                       1 + k % 2, source += 56));
    }
    const int64_t low = int64_min + 1000000, high = int64_max - 1000000;
    events.push_back(polygon_event({{low, low}, {low + 2000, low}, {low, low + 3000}}, 1, 7));
    events.push_back(polygon_event({{high, high}, {high + 2000, high}, {high, high + 3000}}, 1,
                                   UINT64_MAX));
    events.push_back(polygon_event({{low, low}, {low, low + 3000}, {low + 2000, low}}, 1, 0));
    events.push_back(polygon_event(rectangle_walk(low, high, int64_max, 999, 2), 2, 3));
    for (int walk = 0; walk < 8; ++walk)
        for (uint32_t type : {0u, 2u, 3u})
            events.push_back(polygon_event(
                rectangle_walk(-5000 * walk, 7000, 400 + type, 900, walk), 4, source += 64, type));
    events.push_back(polygon_event({{0, 0}, {400, 700}, {1000, 0}}, 1, source += 1));
    events.push_back(polygon_event(
        {{0, 0}, {3000, 0}, {3000, 1000}, {1000, 1000}, {1000, 3000}, {0, 3000}}, 1, 5, 3));
    events.push_back(circle_event(-70000, 90000, 25000, 11));
    events.push_back(large_polygon(1, 12));
    events.push_back(polygon_event({{0, 0}, {2000, 0}, {1000, 1500}}, 1, 13));
    // Convex outlines (fanned, counter-clockwise ones staged straight from their vertices) of
    // every source type, in both orientations and far from the origin, and a clockwise L.
    const std::vector<Vector2i> octagon{{300, 0},  {700, 0},   {1000, 300}, {1000, 700},
                                        {700, 1000}, {300, 1000}, {0, 700},   {0, 300}};
    for (uint32_t type : {0u, 2u, 3u})
        for (const int64_t x : {int64_t(0), high - 2000}) {
            std::vector<Vector2i> moved;
            for (const Vector2i& p : octagon) moved.push_back({p.x() + x, p.y() - 5000});
            events.push_back(polygon_event(moved, 3, source += 24, type));
            std::reverse(moved.begin(), moved.end());
            events.push_back(polygon_event(moved, 3, source += 8, type));
        }
    events.push_back(polygon_event(
        {{0, 0}, {0, 3000}, {1000, 3000}, {1000, 1000}, {3000, 1000}, {3000, 0}}, 1, 5, 3));

    Builder b;
    b.builder.begin_cell("A");
    b.builder.begin_cell("B");
    expect_round_trip(b, events, [&](size_t k) {
        // Runs of three records take turns between the two cells; every fifth record repeats.
        return std::pair<uint64_t, bool>((k / 3) % 2, k % 5 == 0 && k + 2 < events.size());
    });
    EXPECT_EQ(b.builder.chunk_lists[0].size(), 1u);
    EXPECT_EQ(b.builder.chunk_lists[1].size(), 1u);
}

TEST(ViewportGeometryStagingTest, RunsGoOnExactlyAcrossChunkChangesInBothLists) {
    // With small chunks, a cell's run of records goes on in the next chunk as a new segment whose
    // bases start from zero again; a record too large for the write buffer fills a chunk alone,
    // just before the next change. Points lie far from zero and source values step unevenly, so
    // that bases carried over a change would decode the records after it wrongly.
    std::vector<GeometryEvent> events;
    uint64_t source = 1u << 20;
    for (int k = 0; k < 1200; ++k) {
        source += 40 + (k % 7) * 8;
        const int64_t x = 1000000 + 3000 * k, y = -2000000 + (k * 7919) % 100000;
        const uint32_t layer = 1 + k % 3;
        switch (k % 5) {
            case 0:
            case 1:
                events.push_back(polygon_event({{x, y}, {x + 900, y}, {x + 400, y + 700 + k}},
                                               layer, source));
                break;
            case 2:
                events.push_back(polygon_event(rectangle_walk(x, y, 500 + k, 300, k % 8), layer,
                                               source, k % 4 == 1 ? 0 : 2 + k % 2));
                break;
            case 3:
                events.push_back(polygon_event({{x, y}, {x + 400, y + 700}, {x + 1000, y}},
                                               layer, source));
                break;
            default:
                events.push_back(polygon_event({{x, y},
                                                {x + 3000, y},
                                                {x + 3000, y + 1000},
                                                {x + 1000, y + 1000},
                                                {x + 1000, y + 3000},
                                                {x, y + 3000}},
                                               layer, source, 3));
        }
    }
    // Records too large for the write buffer, in runs of both lists.
    const size_t large_at[] = {152, 480, 481, 1003};
    for (size_t k : large_at) events[k] = large_polygon(2, events[k].source_value);

    Builder b;
    b.builder.staging_chunk_capacity = 2048;
    for (const char* name : {"A", "B", "C"}) b.builder.begin_cell(name);
    expect_round_trip(b, events, [](size_t k) {
        // Runs of 23 records take turns between the three cells; every fourth run repeats.
        const size_t run = k / 23;
        return std::pair<uint64_t, bool>(run % 3, run % 4 == 3);
    });

    for (uint8_t list : {0, 1}) {
        SCOPED_TRACE(list);
        const auto& chunks = b.builder.chunk_lists[list];
        // Runs that go on from the end of one chunk at the start of the next.
        int continued = 0;
        for (const ostra::BuilderCell& cell : b.builder.cells) {
            const ostra::StagingSegment* before = nullptr;
            for (const ostra::StagingSegment& segment : cell.segments) {
                if (segment.list != list) continue;
                if (before && segment.chunk_index == before->chunk_index + 1 &&
                    segment.begin_offset == 0 &&
                    before->end_offset == chunks[before->chunk_index]->bytes_written)
                    ++continued;
                before = &segment;
            }
        }
        EXPECT_GE(chunks.size(), 5u);
        EXPECT_GE(continued, 3);
        // Each large record has a chunk of its own (the only ones beyond the capacity), followed
        // by another chunk.
        size_t large_chunks = 0;
        for (size_t c = 0; c < chunks.size(); ++c)
            if (chunks[c]->bytes_written > b.builder.staging_chunk_capacity) {
                EXPECT_LT(c + 1, chunks.size());
                ++large_chunks;
            }
        EXPECT_EQ(large_chunks, list == 0 ? 3u : 1u);
    }
}

TEST(ViewportGeometryStagingTest, StagingFilesAreUnnamedAndPrivate) {
    // Both chunk lists: no name in any directory, owner-only access, closed when done.
    Builder b;
    const uint64_t cell = b.builder.begin_cell("A");
    for (bool repeated : {false, true})
        ASSERT_TRUE(b.builder.stage_geometry(
            cell, polygon_event({{0, 0}, {10, 0}, {5, 8}}, 1, 3), repeated))
            << b.error.message;
    for (const auto& list : b.builder.chunk_lists) {
        ASSERT_EQ(list.size(), 1u);
        ostra::StagingChunk& chunk = *list[0];
        struct stat status {};
        ASSERT_EQ(fstat(chunk.fd, &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_nlink, 0u);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_EQ(fcntl(chunk.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        const int fd = chunk.fd;
        chunk.close();
        EXPECT_EQ(chunk.fd, -1);
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    }
}

// A builder whose one cell's staged records are replaced by hand-made bytes (layer slot 0 is
// the only slot).
struct HandMade : Builder {
    uint64_t cell = builder.begin_cell("TOP");

    HandMade(const std::vector<uint8_t>& bytes, uint64_t records) {
        std::vector<ostra::layout::LayoutPoint> box{{0, 0}, {1000, 0}, {1000, 500}, {0, 500}};
        EXPECT_TRUE(builder.polygon(cell, true, ostra::Layer{1, 0}, box,
                                    ostra::layout::LayoutRepetition{}, nullptr, 0));
        ostra::StagingChunk& chunk = *builder.chunk_lists[0].back();
        EXPECT_TRUE(chunk.flush());
        const int fd = chunk.fd;
        EXPECT_EQ(ftruncate(fd, 0), 0);
        EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        chunk.bytes_written = bytes.size();
        ostra::StagingSegment& segment = builder.cells[cell].segments.back();
        segment.end_offset = bytes.size();
        segment.record_count = records;
        builder.layer_map[ostra::viewport_layer_key(1, 0)] = 0;
    }

    bool read(std::vector<StagedGeometry>& records) {
        return builder.for_each_staged_geometry(cell, false, [&](const StagedGeometry& g) {
            records.push_back(g);
            return true;
        });
    }
};

TEST(ViewportGeometryStagingTest, DamagedRecordsFailTheReadBack) {
    // Kind bytes: a rectangle of walk 0 and source type 2, with and without a following slot; a
    // plain triangle; a general record of source type 2.
    constexpr uint8_t rectangle = (8 + 2) << 1, triangle = 0, general = (1 + 2) << 1;
    // Widths byte: first point eight bytes wide, coded as it is; other values one byte wide.
    constexpr uint8_t wide_absolute = 7 | 64;
    const std::vector<uint8_t> max_less_1 = {0xfc, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> bytes;
        for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
        return bytes;
    };
    // A general record: outline mesh, bounds of its coordinates; three coordinates (0, 0),
    // (4, 0), (2, 3); one triangle `t`; three edges `e`.
    auto general_with = [&](std::vector<uint8_t> t,
                            std::vector<uint8_t> e = {0, 1, 1, 2, 2, 0}) {
        return cat({{general, 0, 1 | 8, 3, 1, 3, 0, 0, 8, 0, 3, 6}, t, e});
    };
    // Bytes after a damaged record, so that it fails for its own fault, not for a short segment.
    const std::vector<uint8_t> padding(16, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint64_t records;
        bool readable;
    };
    const Case cases[] = {
        {"rectangle", {rectangle, 0, 0, 10, 10, 3, 4}, 1, true},
        {"triangle", {triangle, 0, 0, 0, 0, 8, 0, 3, 6}, 1, true},
        {"general", general_with({0, 1, 2}), 1, true},
        {"rectangle ending at the range's top",
         cat({{rectangle, 0, wide_absolute}, max_less_1, std::vector<uint8_t>(8, 0), {1, 4}}), 1,
         true},
        {"records read in place",
         {rectangle, 0, 0, 10, 10, 3, 4, rectangle, 0, 0, 10, 10, 3, 4, triangle, 0, 0, 0, 0, 8,
          0, 3, 6},
         3, true},
        {"shape beyond the rectangles", {40 << 1, 0, 0, 10, 10, 3, 4}, 1, false},
        {"unused shape", {5 << 1, 0, 0, 10, 10, 3, 4}, 1, false},
        {"missing layer slot", {rectangle | 1, 1, 0, 0, 10, 10, 3, 4}, 1, false},
        {"slot varint past the end", {rectangle | 1, 0x80}, 1, false},
        {"empty rectangle", {rectangle, 0, 0, 10, 10, 0, 4}, 1, false},
        {"rectangle beyond the range's top",
         cat({{rectangle, 0, wide_absolute}, max_less_1, std::vector<uint8_t>(8, 0), {2, 4}}), 1,
         false},
        {"corner difference beyond the range",
         cat({{rectangle, 0, wide_absolute}, max_less_1, std::vector<uint8_t>(8, 0), {1, 4},
              {rectangle, 0, 0, 4, 0, 1, 1}}),
         2, false},
        {"triangle step beyond the range",
         cat({{triangle, 0, wide_absolute}, max_less_1, std::vector<uint8_t>(8, 0), {4, 0, 0, 6}}),
         1, false},
        {"reserved widths bit", {rectangle, 0, 0x80, 10, 10, 3, 4}, 1, false},
        {"truncated record", {rectangle, 0, 0, 10, 10, 3}, 1, false},
        {"bytes after the last record", {rectangle, 0, 0, 10, 10, 3, 4, 0}, 1, false},
        {"fewer bytes than records", {rectangle, 0, 0, 10, 10, 3, 4}, 2, false},
        {"source varint too long",
         {rectangle, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 10, 10, 3, 4},
         1, false},
        {"coordinate count beyond the record",
         cat({{general, 0, 1 | 8, 0x80, 0x80, 0x80, 0x80, 0x10}, padding}), 1, false},
        {"no coordinates", cat({{general, 0, 1 | 8, 0, 1, 0}, padding}), 1, false},
        {"implicit triangle without ring edges", cat({{general, 0, 1 | 4 | 8, 3}, padding}), 1,
         false},
        {"ring start beyond the ring", cat({{general, 0, 1 | 2 | 8 | (3 << 4), 3, 1}, padding}), 1,
         false},
        {"triangle vertex beyond the mesh", general_with({0, 1, 3}), 1, false},
        {"edge vertex beyond the mesh", general_with({0, 1, 2}, {0, 1, 1, 3, 2, 0}), 1, false},
        {"edge count beyond the record",
         cat({{general, 0, 1 | 8, 3, 1, 0x80, 0x80, 0x04, 0, 0, 8, 0, 3, 6, 0, 1, 2}, padding}), 1,
         false},
        {"stored bounds with their minimum beyond their maximum",
         {general, 0, 1 | 2, 3, 1, 0, 0, 8, 0, 3, 6, 8, 6, 0, 0, 0, 1, 2}, 1, false},
        {"stored bounds reversed in x",
         {general, 0, 1 | 2, 3, 1, 0, 0, 8, 0, 3, 6, 8, 0, 0, 6, 0, 1, 2}, 1, false},
        {"stored bounds reversed in y",
         {general, 0, 1 | 2, 3, 1, 0, 0, 8, 0, 3, 6, 0, 6, 8, 0, 0, 1, 2}, 1, false},
        {"stored bounds", {general, 0, 1 | 2, 3, 1, 0, 0, 8, 0, 3, 6, 0, 0, 8, 6, 0, 1, 2}, 1,
         true},
        {"mesh vertex count beyond the record",
         cat({{general, 0, 8, 3, 0x80, 0x80, 0x04, 1, 3}, padding}), 1, false},
        {"coordinate difference varint beyond 65 bits",
         cat({{general, 0, 1 | 2 | 4 | 8, 3, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
               0x04},
              padding}),
         1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandMade staged(c.bytes, c.records);
        std::vector<StagedGeometry> records;
        EXPECT_EQ(staged.read(records), c.readable);
    }
    // What the readable ones hold.
    HandMade rectangle_staged(cases[0].bytes, 1);
    std::vector<StagedGeometry> records;
    ASSERT_TRUE(rectangle_staged.read(records));
    EXPECT_TRUE(records[0].implicit);
    EXPECT_EQ(records[0].source_type, 2);
    EXPECT_EQ(records[0].bounds, ostra::Box({5, 5}, {8, 9}));
    HandMade triangle_staged(cases[1].bytes, 1);
    std::vector<ostra::ViewportPoint> points;
    ASSERT_TRUE(triangle_staged.builder.for_each_staged_geometry(
        triangle_staged.cell, false, [&](const StagedGeometry& g) {
            points.assign(g.coordinates.begin(), g.coordinates.end());
            EXPECT_EQ(g.bounds, ostra::Box({0, 0}, {4, 3}));
            return true;
        }));
    EXPECT_EQ(points, (std::vector<ostra::ViewportPoint>{{0, 0}, {4, 0}, {2, 3}}));
    HandMade top(cases[3].bytes, 1);
    ASSERT_TRUE(top.read(records));
    EXPECT_EQ(records.back().bounds, ostra::Box({int64_max - 1, 0}, {int64_max, 4}));
}

TEST(ViewportGeometryStagingTest, DamagedStagingFailsTheBuildWithItsMessage) {
    HandMade staged({5 << 1, 0, 0, 10, 10, 3, 4}, 1);
    EXPECT_EQ(ostra::build_scene_from_layout(staged.builder, true), nullptr);
    EXPECT_EQ(staged.error.message, "Unable to read viewport geometry staging data.");
}

}  // namespace
