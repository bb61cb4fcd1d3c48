// Staged geometry records: each event's encoded record is appended to anonymous temporary files
// (chunks of at most 64 MiB) and read back per cell once the reader has finished.
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "geometry/exact.hpp"
#include "geometry/polygon.hpp"
#include "viewport/scene_builder.hpp"

namespace ostra {

namespace {

static_assert(std::endian::native == std::endian::little, "staged records are read in place");
static_assert(sizeof(ViewportPoint) == 16 && sizeof(ViewportPointD) == 16);

// Record headers: the kind word and the layer's staging slot (8 bytes), then for an ordinary
// record the bounds and the coordinate, mesh vertex, triangle and edge counts and the source
// value (80 bytes in all); for an implicit rectangle the bounds, its code and the source value
// (56); for an outline mesh whose bounds are those of its coordinates only the coordinate and
// triangle counts and the source value (32), and for such an implicit triangle (three
// coordinates, one triangle) only the source value (16).
constexpr uint64_t header_size = 80, rectangle_header_size = 56, outline_header_size = 32,
                   triangle_header_size = 16;

// The one triangle of an implicit triangle, in the record's own vertex numbers.
constexpr ViewportTriangle first_triangle{0, 1, 2};

uint64_t get_u64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
uint32_t get_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Bits of the record's kind word: an implicit rectangle, or an explicit record whose mesh
// vertices are its outline coordinates (mesh_is_outline) and whose edges join them in a ring
// (edges_are_ring, from the vertex whose number the bits from ring_start_shift on hold); such a
// record of three vertices whose one triangle is (0, 1, 2) is also an
// implicit triangle. Mesh vertices, edges and triangles so described are not staged but rebuilt
// when read back. An explicit record whose coordinates lie within 32-bit offsets of its first
// one stages them as those offsets (narrow_bit). The source type takes the two bits from
// source_type_shift on.
constexpr uint32_t implicit_bit = 1, mesh_is_outline = 2, edges_are_ring = 4,
                   implicit_triangle_bit = 8, outline_header_bit = 16, narrow_bit = 32;
constexpr unsigned source_type_shift = 6, ring_start_shift = 8;
constexpr uint64_t ring_start_limit = 1u << 24;

std::pair<int64_t, int64_t> xy(const Vector2i& p) { return {p.x(), p.y()}; }
std::pair<int64_t, int64_t> xy(const ViewportPoint& p) { return {p.x, p.y}; }

// True when every point lies within 32-bit offsets of the first (a non-empty list).
template <typename Point>
bool narrow_offsets_fit(std::span<const Point> points) {
    const auto [x0, y0] = xy(points[0]);
    for (const Point& p : points.subspan(1)) {
        const auto [x, y] = xy(p);
        int64_t dx, dy;
        if (__builtin_sub_overflow(x, x0, &dx) || __builtin_sub_overflow(y, y0, &dy) ||
            dx != static_cast<int32_t>(dx) || dy != static_cast<int32_t>(dy))
            return false;
    }
    return true;
}

// Writes the staged form of a non-empty list of coordinates; returns the end.
template <typename Point>
uint8_t* put_coordinates(uint8_t* out, std::span<const Point> points, bool narrow) {
    const auto [x0, y0] = xy(points[0]);
    if (!narrow) {
        for (const Point& p : points) {
            const auto [x, y] = xy(p);
            std::memcpy(out, &x, 8);
            std::memcpy(out + 8, &y, 8);
            out += 16;
        }
        return out;
    }
    std::memcpy(out, &x0, 8);
    std::memcpy(out + 8, &y0, 8);
    out += 16;
    for (const Point& p : points.subspan(1)) {
        const auto [x, y] = xy(p);
        const int32_t d[2] = {static_cast<int32_t>(x - x0), static_cast<int32_t>(y - y0)};
        std::memcpy(out, d, 8);
        out += 8;
    }
    return out;
}

// Bytes of c staged coordinates, or false when they do not fit 64 bits.
bool coordinate_bytes(uint64_t c, bool narrow, uint64_t& bytes) {
    if (!narrow || c == 0) return !__builtin_mul_overflow(c, uint64_t(16), &bytes);
    return !__builtin_mul_overflow(c - 1, uint64_t(8), &bytes) &&
           !__builtin_add_overflow(bytes, uint64_t(16), &bytes);
}

uint64_t header_size_of(uint32_t kind) {
    if (kind & implicit_bit) return rectangle_header_size;
    if (!(kind & outline_header_bit)) return header_size;
    return (kind & implicit_triangle_bit) ? triangle_header_size : outline_header_size;
}

// Bounds of a non-empty list of points.
Box points_bounds(std::span<const ViewportPoint> points) {
    int64_t x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
    for (const ViewportPoint& p : points.subspan(1)) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return Box({x0, y0}, {x1, y1});
}

// Body length of an explicit record, or false when it does not fit 64 bits.
bool record_length(uint64_t c, uint64_t m, uint64_t t, uint64_t e, uint32_t kind,
                   uint64_t& length) {
    uint64_t a, b, d, f;
    if (!coordinate_bytes(c, kind & narrow_bit, a) || __builtin_mul_overflow(m, uint64_t(16), &b) ||
        __builtin_mul_overflow(t, uint64_t(24), &d) || __builtin_mul_overflow(e, uint64_t(16), &f))
        return false;
    if (kind & mesh_is_outline) b = 0;
    if (kind & edges_are_ring) f = 0;
    if (kind & implicit_triangle_bit) d = 0;
    length = header_size_of(kind);
    return !__builtin_add_overflow(length, a, &length) && !__builtin_add_overflow(length, b, &length) &&
           !__builtin_add_overflow(length, d, &length) && !__builtin_add_overflow(length, f, &length);
}

// A polygon event of three distinct vertices turning counter-clockwise.
bool plain_counter_clockwise_triangle(const GeometryEvent& event) {
    if (event.is_circle || event.source_type != 2 || !event.repeats_removed ||
        event.vertices.size() != 3)
        return false;
    return detail::turn_sign(event.vertices[0], event.vertices[1], event.vertices[2]) > 0;
}

// The box and corner numbers of an outline of four distinct corners of a non-empty
// axis-aligned box, each next to the one before (an implicit rectangle); false for others.
bool rectangle_outline(const std::vector<Vector2i>& ring, Box& box, int corners[4]) {
    if (ring.size() != 4) return false;
    for (const Vector2i& p : ring) box.join(p);
    if (!(box.min.x() < box.max.x() && box.min.y() < box.max.y())) return false;
    for (int i = 0; i < 4; ++i) {
        const bool high_x = ring[i].x() == box.max.x(), high_y = ring[i].y() == box.max.y();
        if (!high_x && ring[i].x() != box.min.x()) return false;
        if (!high_y && ring[i].y() != box.min.y()) return false;
        corners[i] = high_y ? (high_x ? 2 : 3) : (high_x ? 1 : 0);
    }
    for (int i = 0; i < 4; ++i) {
        const int a = corners[i], b = corners[(i + 1) % 4];
        if (((a + 1) & 3) != b && ((b + 1) & 3) != a) return false;
    }
    return (corners[0] ^ corners[2]) == 2 && (corners[1] ^ corners[3]) == 2;
}

}  // namespace

bool ViewportSceneBuilder::stage_geometry(uint64_t cell, GeometryEvent&& event, bool repeated) {
    if (plain_counter_clockwise_triangle(event)) {
        // Its own mesh, ring and triangle (0, 1, 2), as the encoding would make them: the record
        // is the short triangle header and the three vertices, written without the encoding.
        if (error_handler->failed()) return false;
        const std::span<const Vector2i> vertices = event.vertices;
        const bool narrow = narrow_offsets_fit(vertices);
        const uint32_t kind = mesh_is_outline | edges_are_ring | implicit_triangle_bit |
                              outline_header_bit | (narrow ? narrow_bit : 0) |
                              (2u << source_type_shift);
        uint32_t slot;
        if (!staging_layer_slot(event.layer_key, slot)) return false;
        const uint64_t length = triangle_header_size + (narrow ? 32 : 48);
        uint8_t bytes[8 + triangle_header_size + 48];
        std::memcpy(bytes, &length, 8);
        std::memcpy(bytes + 8, &kind, 4);
        std::memcpy(bytes + 12, &slot, 4);
        std::memcpy(bytes + 16, &event.source_value, 8);
        put_coordinates(bytes + 24, vertices, narrow);
        Box box;
        for (const Vector2i& p : vertices) box.join(p);
        return commit_staged_record(cell, repeated, event.layer_key, bytes, 8 + length, kind,
                                    {3, 3, 1, 3}, box);
    }
    if (!event.is_circle) {
        if (!event.repeats_removed) {
            remove_repeated_vertices(event.vertices);
            event.repeats_removed = true;
        }
        Box box;
        int corners[4];
        if (rectangle_outline(event.vertices, box, corners)) {
            // An implicit rectangle, staged straight from its outline without the encoding.
            if (error_handler->failed()) return false;
            if (event.source_type > 3)
                return fail("Unable to write viewport geometry staging data.");
            const uint32_t kind = implicit_bit | (event.source_type << source_type_shift);
            uint32_t slot;
            if (!staging_layer_slot(event.layer_key, slot)) return false;
            const uint64_t length = rectangle_header_size, code = rectangle_outline_code(corners);
            const int64_t values[4] = {box.min.x(), box.min.y(), box.max.x(), box.max.y()};
            uint8_t bytes[8 + rectangle_header_size];
            std::memcpy(bytes, &length, 8);
            std::memcpy(bytes + 8, &kind, 4);
            std::memcpy(bytes + 12, &slot, 4);
            std::memcpy(bytes + 16, values, 32);
            std::memcpy(bytes + 48, &code, 8);
            std::memcpy(bytes + 56, &event.source_value, 8);
            return commit_staged_record(cell, repeated, event.layer_key, bytes, sizeof(bytes), kind,
                                        {4, 4, 2, 4}, box);
        }
    }
    const uint64_t layer_key = event.layer_key;
    // One scratch scene serves every event; clearing keeps its capacity.
    ViewportScene& scratch = staging_scratch;
    scratch.geometry.clear();
    scratch.coordinates.clear();
    scratch.ring_ends.clear();
    scratch.mesh_vertices.clear();
    scratch.triangles.clear();
    scratch.edges.clear();
    if (!encode_geometry(scratch, cell, 0, std::move(event))) return false;
    const ViewportGeometry& g = scratch.geometry.back();
    const bool implicit = g.implicit;
    const uint64_t c = g.coordinate_range.count, m = g.mesh_vertex_range.count;
    const uint64_t t = g.triangle_range.count, e = g.edge_range.count;
    if (c == 0) {
        // Nothing is left of the outline: keep no record rather than a ring of no coordinates.
        add_warning("layout polygon with fewer than three vertices was skipped");
        return true;
    }
    uint32_t kind = implicit ? implicit_bit : 0;
    if (!implicit && m == c && scratch.coordinates.size() == c &&
        scratch.mesh_vertices.size() == m) {
        bool same = true;
        for (uint64_t k = 0; same && k < c; ++k)
            same = scratch.mesh_vertices[k].x == static_cast<double>(scratch.coordinates[k].x) &&
                   scratch.mesh_vertices[k].y == static_cast<double>(scratch.coordinates[k].y);
        if (same) kind |= mesh_is_outline;
        bool ring = same && e == m && scratch.edges.size() == e && e > 0;
        const uint64_t base = g.mesh_vertex_range.first;
        // The edges may walk the ring from any vertex.
        const uint64_t start = ring ? scratch.edges[0][0] - base : 0;
        ring = ring && scratch.edges[0][0] >= base && start < e && start < ring_start_limit;
        for (uint64_t k = 0; ring && k < e; ++k)
            ring = scratch.edges[k][0] == base + (start + k) % e &&
                   scratch.edges[k][1] == base + (start + k + 1) % e;
        if (ring) kind |= edges_are_ring | static_cast<uint32_t>(start << ring_start_shift);
        if (ring && c == 3 && t == 1 && scratch.triangles.size() == 1 &&
            scratch.triangles[0] == ViewportTriangle{base, base + 1, base + 2})
            kind |= implicit_triangle_bit;
        // The bounds of everything but a circle are those of its outline.
        if (ring && g.source_type != 1) kind |= outline_header_bit;
    }
    if (g.source_type < 0 || g.source_type > 3)
        return fail("Unable to write viewport geometry staging data.");
    if (!implicit && scratch.coordinates.size() == c &&
        narrow_offsets_fit(std::span<const ViewportPoint>(scratch.coordinates)))
        kind |= narrow_bit;
    kind |= static_cast<uint32_t>(g.source_type) << source_type_shift;
    uint32_t slot;
    if (!staging_layer_slot(layer_key, slot)) return false;
    uint64_t length = header_size_of(kind);
    if (!implicit && !record_length(c, m, t, e, kind, length))
        return fail("Viewport staged geometry size overflow.");
    if (length > UINT64_MAX - 8) return fail("Viewport staged geometry size overflow.");
    if (!implicit && (scratch.coordinates.size() != c ||
                      (!(kind & mesh_is_outline) && scratch.mesh_vertices.size() != m) ||
                      (!(kind & implicit_triangle_bit) && scratch.triangles.size() != t) ||
                      (!(kind & edges_are_ring) && scratch.edges.size() != e)))
        return fail("Unable to write viewport geometry staging data.");
    // The record's bytes, little-endian like this host.
    std::vector<uint8_t>& buffer = staging_buffer;
    buffer.resize(length + 8);
    uint8_t* out = buffer.data();
    auto put = [&out](const auto& value) {
        std::memcpy(out, &value, sizeof(value));
        out += sizeof(value);
    };
    put(length);
    put(kind);
    put(slot);
    if (kind & outline_header_bit) {
        if (!(kind & implicit_triangle_bit)) {
            put(uint64_t(c));
            put(uint64_t(t));
        }
    } else {
        put(static_cast<uint64_t>(g.bounds.min.x()));
        put(static_cast<uint64_t>(g.bounds.min.y()));
        put(static_cast<uint64_t>(g.bounds.max.x()));
        put(static_cast<uint64_t>(g.bounds.max.y()));
        if (implicit) {
            put(uint64_t(g.rectangle_code));
        } else {
            put(uint64_t(c));
            put(uint64_t(m));
            put(uint64_t(t));
            put(uint64_t(e));
        }
    }
    put(uint64_t(g.source_value));
    if (!implicit) {
        out = put_coordinates(out, std::span<const ViewportPoint>(scratch.coordinates),
                              kind & narrow_bit);
        if (!(kind & mesh_is_outline)) {
            std::memcpy(out, scratch.mesh_vertices.data(), 16 * m);
            out += 16 * m;
        }
        if (!(kind & implicit_triangle_bit))
            for (const ViewportTriangle& tri : scratch.triangles)
                for (uint64_t v : tri) put(uint64_t(v - g.mesh_vertex_range.first));
        if (!(kind & edges_are_ring))
            for (const ViewportEdge& edge : scratch.edges)
                for (uint64_t v : edge) put(uint64_t(v - g.mesh_vertex_range.first));
    }
    const std::array<uint64_t, 4> counts = implicit ? std::array<uint64_t, 4>{4, 4, 2, 4}
                                                    : std::array<uint64_t, 4>{c, m, t, e};
    return commit_staged_record(cell, repeated, layer_key, buffer.data(), buffer.size(), kind,
                                counts, g.bounds);
}

bool ViewportSceneBuilder::staging_layer_slot(uint64_t layer_key, uint32_t& slot) {
    if (has_last_staged_layer && last_staged_layer == layer_key) {
        slot = last_staged_slot;
        return true;
    }
    auto [found, added] = staged_layer_slots.try_emplace(layer_key, staged_layer_keys.size());
    if (added) {
        if (staged_layer_keys.size() >= UINT32_MAX) {
            staged_layer_slots.erase(found);
            return fail("Viewport staged geometry count overflow.");
        }
        staged_layer_keys.push_back(layer_key);
    }
    slot = found->second;
    last_staged_layer = layer_key;
    last_staged_slot = slot;
    has_last_staged_layer = true;
    return true;
}

bool ViewportSceneBuilder::commit_staged_record(uint64_t cell, bool repeated, uint64_t layer_key,
                                                const uint8_t* bytes, uint64_t size,
                                                uint32_t kind,
                                                const std::array<uint64_t, 4>& counts,
                                                const Box& bounds) {
    auto& list = chunk_lists[repeated ? 1 : 0];
    if (list.empty() ||
        (list.back()->bytes_written > 0 &&
         staging_chunk_capacity - std::min(list.back()->bytes_written, staging_chunk_capacity) <
             size)) {
        auto chunk = std::make_unique<StagingChunk>();
        chunk->file = std::tmpfile();
        if (!chunk->file) return fail("Unable to create viewport geometry staging file.");
        std::setvbuf(chunk->file, nullptr, _IOFBF, 1 << 20);
        list.push_back(std::move(chunk));
    }
    // Only this function writes the chunk, so its byte count is the write position.
    StagingChunk& chunk = *list.back();
    // One thread builds a scene, so the stream needs no lock.
    if (fwrite_unlocked(bytes, 1, size, chunk.file) != size)
        return fail("Unable to write viewport geometry staging data.");
    const uint64_t start = chunk.bytes_written;
    chunk.bytes_written += size;

    const bool implicit = kind & implicit_bit;
    BuilderCell& target = cells[cell];
    const uint8_t list_id = repeated ? 1 : 0;
    const uint64_t chunk_index = list.size() - 1;
    if (!target.segments.empty() && target.segments.back().list == list_id &&
        target.segments.back().chunk_index == chunk_index &&
        target.segments.back().end_offset == start) {
        StagingSegment& segment = target.segments.back();
        segment.end_offset = chunk.bytes_written;
        ++segment.record_count;
        if (!implicit) ++segment.explicit_count;
    } else {
        target.segments.push_back(
            {list_id, chunk_index, start, chunk.bytes_written, 1, implicit ? 0u : 1u});
    }

    const auto [cc, mm, tt, ee] = counts;
    uint64_t sink;
    if (target.geometry_count == UINT64_MAX ||
        __builtin_add_overflow(target.coordinate_total, cc, &sink) ||
        __builtin_add_overflow(target.mesh_vertex_total, mm, &sink) ||
        __builtin_add_overflow(target.triangle_total, tt, &sink) ||
        __builtin_add_overflow(target.edge_total, ee, &sink) ||
        (implicit && target.implicit_count == UINT64_MAX))
        return fail("Viewport staged geometry count overflow.");
    if (!target.has_last_layer || target.last_layer != layer_key) {
        ++target.layer_run_count;
        if (std::find(target.layers.begin(), target.layers.end(), layer_key) ==
            target.layers.end())
            target.layers.push_back(layer_key);
    }
    target.last_layer = layer_key;
    target.has_last_layer = true;
    ++target.geometry_count;
    target.coordinate_total += cc;
    target.mesh_vertex_total += mm;
    target.triangle_total += tt;
    target.edge_total += ee;
    if (implicit) ++target.implicit_count;
    if ((kind & mesh_is_outline) && (kind & edges_are_ring)) target.outline_mesh_total += cc;
    if (kind & implicit_triangle_bit) ++target.implicit_triangle_count;
    if (!target.geometry_bounds_valid)
        target.geometry_bounds = bounds;
    else
        expand_box(target.geometry_bounds, bounds);
    target.geometry_bounds_valid = true;
    return true;
}

void ViewportSceneBuilder::prepare_staging_reads() {
    for (auto& list : chunk_lists)
        for (auto& chunk : list) chunk->pending_records = chunk->pending_explicit_records = 0;
    for (uint64_t cell : selected_cells) {
        if (cell >= cells.size()) continue;
        for (const StagingSegment& segment : cells[cell].segments) {
            auto& list = chunk_lists[segment.list & 1];
            if (segment.chunk_index >= list.size()) continue;
            list[segment.chunk_index]->pending_records += segment.record_count;
            list[segment.chunk_index]->pending_explicit_records += segment.explicit_count;
        }
    }
    for (auto& list : chunk_lists)
        for (auto& chunk : list)
            if (chunk->pending_records == 0) chunk->close();
}

bool ViewportSceneBuilder::for_each_staged_geometry(
    uint64_t cell, bool release, const std::function<bool(const StagedGeometry&)>& callback,
    const std::function<void(uint64_t)>& closed_rectangles, bool outline_meshes) {
    if (cell >= cells.size()) return false;
    StagedGeometry record;
    for (const StagingSegment& segment : cells[cell].segments) {
        auto& list = chunk_lists[segment.list & 1];
        if (segment.chunk_index >= list.size()) return false;
        StagingChunk& chunk = *list[segment.chunk_index];
        if (!chunk.file) {
            if (segment.explicit_count == 0 && segment.record_count == 0) continue;
            if (segment.explicit_count == 0 && closed_rectangles) {
                closed_rectangles(segment.record_count);
                continue;
            }
            return false;
        }
        // Records are read in place from a mapping of the chunk file.
        if (!chunk.map_for_reading() || segment.end_offset > chunk.map_size ||
            segment.begin_offset > segment.end_offset)
            return false;
        uint64_t position = segment.begin_offset;
        for (uint64_t k = 0; k < segment.record_count; ++k) {
            if (segment.end_offset - position < 8) return false;
            const uint64_t length = get_u64(chunk.map + position);
            position += 8;
            if (length < 8 || length > segment.end_offset - position) return false;
            const uint8_t* h = chunk.map + position;
            position += length;
            // One record object serves the whole read; what some kinds leave unset is reset.
            record.rectangle_code = 0;
            record.outline_mesh = record.implicit_triangle = false;
            record.ring_start = 0;
            record.coordinates = {};
            record.mesh_vertices = {};
            record.triangles = {};
            record.edges = {};
            const uint32_t kind = get_u32(h), slot = get_u32(h + 4);
            if (slot >= staged_layer_keys.size()) return false;
            record.layer_key = staged_layer_keys[slot];
            const uint32_t source_type = (kind >> source_type_shift) & 3;
            const uint32_t flags = kind & ~(3u << source_type_shift);
            const uint64_t ring_start = kind >> ring_start_shift;
            if (((flags & implicit_bit) && flags != implicit_bit) ||
                (ring_start != 0 && !(kind & edges_are_ring)) ||
                ((kind & edges_are_ring) && !(kind & mesh_is_outline)) ||
                ((kind & implicit_triangle_bit) && !(kind & edges_are_ring)) ||
                ((kind & outline_header_bit) && !(kind & edges_are_ring)) ||
                length < header_size_of(kind))
                return false;
            record.source_type = static_cast<int32_t>(source_type);
            record.implicit = flags == implicit_bit;
            const bool outline_header = kind & outline_header_bit;
            if (!outline_header)
                record.bounds = Box({static_cast<int64_t>(get_u64(h + 8)),
                                     static_cast<int64_t>(get_u64(h + 16))},
                                    {static_cast<int64_t>(get_u64(h + 24)),
                                     static_cast<int64_t>(get_u64(h + 32))});
            if (record.implicit) {
                record.coordinate_count = 4;
                record.mesh_vertex_count = 4;
                record.triangle_count = 2;
                record.edge_count = 4;
                record.rectangle_code = get_u64(h + 40);
                record.source_value = get_u64(h + 48);
                if (!rectangle_code_valid(record.rectangle_code) || length != rectangle_header_size)
                    return false;
            } else {
                const bool triangle_header = outline_header && (kind & implicit_triangle_bit);
                const uint64_t c = triangle_header ? 3 : get_u64(h + (outline_header ? 8 : 40));
                record.coordinate_count = c;
                if (triangle_header) {
                    record.mesh_vertex_count = record.edge_count = 3;
                    record.triangle_count = 1;
                    record.source_value = get_u64(h + 8);
                } else if (outline_header) {
                    record.mesh_vertex_count = record.edge_count = c;
                    record.triangle_count = get_u64(h + 16);
                    record.source_value = get_u64(h + 24);
                } else {
                    record.mesh_vertex_count = get_u64(h + 48);
                    record.triangle_count = get_u64(h + 56);
                    record.edge_count = get_u64(h + 64);
                    record.source_value = get_u64(h + 72);
                }
                uint64_t expected;
                if (!record_length(c, record.mesh_vertex_count, record.triangle_count,
                                   record.edge_count, kind, expected) ||
                    expected != length ||
                    ((kind & mesh_is_outline) && record.mesh_vertex_count != c) ||
                    ((kind & edges_are_ring) && record.edge_count != c) ||
                    ((kind & implicit_triangle_bit) && (c != 3 || record.triangle_count != 1)) ||
                    c == 0 || ring_start >= c)
                    return false;
                record.ring_start = ring_start;
                record.outline_mesh = (kind & mesh_is_outline) && (kind & edges_are_ring);
                record.implicit_triangle = kind & implicit_triangle_bit;
                // The body holds little-endian values; this host reads them in place.
                const uint8_t* p = h + header_size_of(kind);
                if (kind & narrow_bit) {
                    // The first coordinate, then 32-bit offsets from it.
                    staged_point_scratch.resize(c);
                    const int64_t x0 = static_cast<int64_t>(get_u64(p));
                    const int64_t y0 = static_cast<int64_t>(get_u64(p + 8));
                    staged_point_scratch[0] = {x0, y0};
                    for (uint64_t k = 1; k < c; ++k) {
                        const uint8_t* d = p + 16 + 8 * (k - 1);
                        ViewportPoint& q = staged_point_scratch[k];
                        if (__builtin_add_overflow(x0, static_cast<int32_t>(get_u32(d)), &q.x) ||
                            __builtin_add_overflow(y0, static_cast<int32_t>(get_u32(d + 4)), &q.y))
                            return false;
                    }
                    record.coordinates = {staged_point_scratch.data(), c};
                    p += 16 + 8 * (c - 1);
                } else {
                    record.coordinates = {reinterpret_cast<const ViewportPoint*>(p), c};
                    p += 16 * c;
                }
                if (outline_header) record.bounds = points_bounds(record.coordinates);
                const bool derive = outline_meshes || !record.outline_mesh;
                if ((kind & mesh_is_outline) && !derive) {
                    // Left empty: the reader takes the outline for the mesh.
                } else if (kind & mesh_is_outline) {
                    staged_mesh_scratch.resize(c);
                    for (uint64_t k = 0; k < c; ++k)
                        staged_mesh_scratch[k] = {static_cast<double>(record.coordinates[k].x),
                                                  static_cast<double>(record.coordinates[k].y)};
                    record.mesh_vertices = {staged_mesh_scratch.data(), c};
                } else {
                    record.mesh_vertices = {reinterpret_cast<const ViewportPointD*>(p),
                                            record.mesh_vertex_count};
                    p += 16 * record.mesh_vertex_count;
                }
                if (record.implicit_triangle) {
                    record.triangles = {&first_triangle, 1};
                } else {
                    record.triangles = {reinterpret_cast<const ViewportTriangle*>(p),
                                        record.triangle_count};
                    p += 24 * record.triangle_count;
                }
                if ((kind & edges_are_ring) && !derive) {
                    // Left empty: the reader joins the outline in a ring.
                } else if (kind & edges_are_ring) {
                    staged_edge_scratch.resize(c);
                    for (uint64_t k = 0; k < c; ++k)
                        staged_edge_scratch[k] = {(ring_start + k) % c, (ring_start + k + 1) % c};
                    record.edges = {staged_edge_scratch.data(), c};
                } else {
                    record.edges = {reinterpret_cast<const ViewportEdge*>(p), record.edge_count};
                }
            }
            if (!callback(record)) return false;
        }
        if (position != segment.end_offset) return false;
        // The pages stay in the file; dropping them from the mapping now and then keeps the
        // resident set small.
        staging_read_since_release += segment.end_offset - segment.begin_offset;
        if (staging_read_since_release >= (8u << 20)) {
            for (const auto& chunks : chunk_lists)
                for (const auto& mapped : chunks)
                    if (mapped->map)
                        madvise(const_cast<uint8_t*>(mapped->map), mapped->map_size, MADV_DONTNEED);
            staging_read_since_release = 0;
        }
        if (release) {
            // Each record is read once in release mode: a chunk whose records have all been
            // read is closed at once, so that its pages are free again for what is written next.
            if (chunk.pending_records < segment.record_count ||
                chunk.pending_explicit_records < segment.explicit_count)
                return false;
            chunk.pending_records -= segment.record_count;
            chunk.pending_explicit_records -= segment.explicit_count;
            if (chunk.pending_records == 0 && chunk.pending_explicit_records == 0) chunk.close();
        }
    }
    return true;
}

}  // namespace ostra
