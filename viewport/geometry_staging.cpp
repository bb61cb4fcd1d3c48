// Staged geometry records: each event's record is appended to anonymous temporary files (chunks
// of at most 64 MiB) and read back per cell once the reader has finished.
//
// The records live only as long as one build, so they are coded compactly. A record is its kind
// byte (bit 0 set when a layer slot follows, else the slot is that of the record before; bits 1
// to 7 the shape), the slot, the source value, then by shape:
// - 0, plain triangle: a counter-clockwise polygon of three vertices (source type 2) that is its
//   own mesh and ring with triangle (0, 1, 2): a widths byte, the first vertex, the second less
//   the first and the third less the second.
// - 8 + 4 walk + source type, implicit rectangle: a widths byte, the lower-left corner, width and
//   height; `walk` is the corner the outline starts from, plus 4 when it turns clockwise.
// - 1 + source type, general record: flags, coordinate count, the mesh vertex, triangle and edge
//   counts that the flags do not imply, the coordinates, the bounds (against the first
//   coordinate) unless they are those of the coordinates, then the mesh vertices (doubles as in
//   memory), triangles and edges (record-local vertex numbers) that the flags do not imply.
// Values are coded against the record before in the same segment (a run of records of one cell in
// one chunk, always read from its start): the source value as the change of its step from that
// record's, the first point as its difference from that record's first point, each further
// vertex as its difference from the vertex before it. A segment starts from zeros.
// Integers are varints (seven bits a byte, low bits first, the high bit set on every byte but the
// last); differences are zigzag-coded (0, -1, 1, -2 ... as 0, 1, 2, 3 ...) and may take 65 bits.
// The points and sizes of the two common shapes are fixed-width values instead, cheaper to code:
// zigzag-coded differences (sizes unsigned) in the fewest whole bytes, 1 to 8, that hold the
// largest value of their group, little-endian. The widths byte holds the first point's width less
// one in bits 0-2 and that of the other values in bits 3-5; bit 6 says that the first point is
// coded as it is rather than as a difference, which did not fit 64 bits.
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "geometry/exact.hpp"
#include "geometry/polygon.hpp"
#include "viewport/scene_builder.hpp"
#include "viewport/viewport_triangulation.hpp"

namespace ostra {

namespace {

static_assert(sizeof(ViewportPointD) == 16);

constexpr unsigned triangle_shape = 0, general_shape = 1, rectangle_shape = 8, shape_end = 40;
constexpr uint8_t slot_follows = 1;

// Flags of a general record: its mesh vertices are its coordinates; its edges join them in a
// ring, edge k from vertex (ring start + k) mod n, the ring start in the bits from
// ring_start_shift on; it is an outline mesh of n vertices whose n - 2 triangles fan out from
// its first vertex, triangle k being (0, k + 1, k + 2); its bounds are those of its coordinates;
// its ring is reversed: edge k runs from vertex (ring start - k) mod n to the one before, and
// fan triangle k is (0, k + 2, k + 1).
constexpr uint64_t outline_mesh_flag = 1, ring_edges_flag = 2, implicit_fan_flag = 4,
                   outline_bounds_flag = 8, reversed_ring_flag = 16;
constexpr unsigned ring_start_shift = 5;

// What commit_staged_record is told about a record.
constexpr uint32_t implicit_record = 1, outline_mesh_record = 2, implicit_fan_record = 4;

// The most bytes of one varint (a 65-bit difference takes ten as well).
constexpr uint64_t varint_size = 10;
constexpr uint8_t absolute_first_point = 64;
// The most bytes of a plain triangle (kind, widths, slot, source value, six values) and of a
// rectangle (kind, widths, slot, source value, four values), and eight bytes more: fixed-width
// values are stored eight bytes at a time.
constexpr uint64_t triangle_bound = 2 + 5 + varint_size + 6 * 8 + 8;
constexpr uint64_t rectangle_bound = 2 + 5 + varint_size + 4 * 8 + 8;

// The one triangle of a triangle's implicit fan, in the record's own vertex numbers.
constexpr ViewportTriangle first_triangle{0, 1, 2};

uint8_t* put_varint(uint8_t* out, uint64_t value) {
    while (value >= 0x80) {
        *out++ = static_cast<uint8_t>(value) | 0x80;
        value >>= 7;
    }
    *out++ = static_cast<uint8_t>(value);
    return out;
}

uint64_t zigzag(int64_t value) {
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

int64_t unzigzag(uint64_t code) {
    return static_cast<int64_t>(code >> 1) ^ -static_cast<int64_t>(code & 1);
}

// value - base, zigzag-coded.
uint8_t* put_delta(uint8_t* out, int64_t value, int64_t base) {
    int64_t difference;
    if (!__builtin_sub_overflow(value, base, &difference))
        return put_varint(out, zigzag(difference));
    // Beyond 64 bits: the same code, two to the 64 or more.
    const __int128 wide = static_cast<__int128>(value) - base;
    unsigned __int128 code = wide >= 0 ? static_cast<unsigned __int128>(wide) << 1
                                       : (static_cast<unsigned __int128>(-wide) << 1) - 1;
    while (code >= 0x80) {
        *out++ = static_cast<uint8_t>(code) | 0x80;
        code >>= 7;
    }
    *out++ = static_cast<uint8_t>(code);
    return out;
}

// Reads a varint of at most `top` + 63 bits: the low 63 bits into `low`, the rest into `high`.
bool get_varint_bits(const uint8_t*& p, const uint8_t* end, uint8_t top, uint64_t& low,
                     uint8_t& high) {
    low = 0;
    high = 0;
    for (unsigned shift = 0;; shift += 7) {
        if (p == end) return false;
        const uint8_t byte = *p++;
        if (shift == 63) {
            if (byte > top) return false;
            high = byte;
            return true;
        }
        low |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return true;
    }
}

bool get_varint(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
    if (p != end && *p < 0x80) {
        value = *p++;
        return true;
    }
    uint8_t high;
    if (!get_varint_bits(p, end, 1, value, high)) return false;
    value |= static_cast<uint64_t>(high) << 63;
    return true;
}

// base + the coded difference at p; false when the sum leaves the 64-bit range.
bool get_delta(const uint8_t*& p, const uint8_t* end, int64_t base, int64_t& value) {
    uint64_t low;
    uint8_t high;
    if (!get_varint_bits(p, end, 3, low, high)) return false;
    if (high == 0) return !__builtin_add_overflow(base, unzigzag(low), &value);
    const unsigned __int128 code = static_cast<unsigned __int128>(high) << 63 | low;
    const __int128 half = static_cast<__int128>(code >> 1);
    const __int128 sum = base + ((code & 1) ? -half - 1 : half);
    if (sum < INT64_MIN || sum > INT64_MAX) return false;
    value = static_cast<int64_t>(sum);
    return true;
}

// Source values are opaque: their steps are taken modulo 2^64, which the read-back undoes
// exactly.
uint8_t* put_source(uint8_t* out, uint64_t source, StagingBase& base) {
    const uint64_t step = source - base.source;
    out = put_varint(out, zigzag(static_cast<int64_t>(step - base.source_step)));
    base.source = source;
    base.source_step = step;
    return out;
}

bool get_source(const uint8_t*& p, const uint8_t* end, StagingBase& base, uint64_t& source) {
    uint64_t code;
    if (!get_varint(p, end, code)) return false;
    base.source_step += static_cast<uint64_t>(unzigzag(code));
    base.source += base.source_step;
    source = base.source;
    return true;
}

// The kind byte and, when it differs from the record before, the layer slot.
uint8_t* put_head(uint8_t* out, unsigned shape, uint32_t slot, StagingBase& base) {
    if (slot == base.slot) {
        *out++ = static_cast<uint8_t>(shape << 1);
        return out;
    }
    *out++ = static_cast<uint8_t>(shape << 1) | slot_follows;
    base.slot = slot;
    return put_varint(out, slot);
}

// Bytes of the fixed-width value that holds every bit of `bits`.
unsigned width_of(uint64_t bits) { return (std::bit_width(bits | 1) + 7) / 8; }

// Writes the low `width` bytes of `value` (eight bytes of room at out).
uint8_t* put_fixed(uint8_t* out, uint64_t value, unsigned width) {
    std::memcpy(out, &value, 8);
    return out + width;
}

// Reads a value of `width` bytes (eight bytes readable at p).
uint64_t get_fixed(const uint8_t*& p, unsigned width) {
    static constexpr uint64_t masks[9] = {0,
                                          0xff,
                                          0xffff,
                                          0xffffff,
                                          0xffffffff,
                                          0xffffffffff,
                                          0xffffffffffff,
                                          0xffffffffffffff,
                                          ~uint64_t(0)};
    uint64_t value;
    std::memcpy(&value, p, 8);
    p += width;
    return value & masks[width];
}

// Writes the widths byte and the first point of a fast-road record whose other values are
// `rest_width` bytes wide; the point becomes the base.
uint8_t* put_first_point(uint8_t* out, int64_t x, int64_t y, unsigned rest_width,
                         StagingBase& base) {
    int64_t dx, dy;
    const bool absolute =
        __builtin_sub_overflow(x, base.x, &dx) | __builtin_sub_overflow(y, base.y, &dy);
    if (absolute) {
        dx = x;
        dy = y;
    }
    const uint64_t zx = zigzag(dx), zy = zigzag(dy);
    const unsigned width = width_of(zx | zy);
    *out++ = static_cast<uint8_t>((width - 1) | (rest_width - 1) << 3 |
                                  (absolute ? absolute_first_point : 0));
    base.x = x;
    base.y = y;
    return put_fixed(put_fixed(out, zx, width), zy, width);
}

// The fixed-width values of a fast-road record being read: `values` points at the rest (eight
// readable bytes each, copied to `padded` when the segment ends too soon after them).
struct FixedValues {
    const uint8_t* values;
    unsigned width;
    uint8_t padded[2 * 8 + 4 * 8 + 8];
};

// Reads what put_first_point wrote, followed by `rest` values, into x and y (advancing the
// base) and `fixed`; p moves past the record.
[[gnu::always_inline]] inline bool get_first_point(const uint8_t*& p, const uint8_t* end,
                                                   unsigned rest, StagingBase& base, int64_t& x,
                                                   int64_t& y, FixedValues& fixed) {
    if (p == end || (*p & 0x80)) return false;
    const unsigned width = (*p & 7) + 1;
    fixed.width = ((*p >> 3) & 7) + 1;
    const bool absolute = *p & absolute_first_point;
    ++p;
    const uint64_t size = 2 * width + rest * fixed.width;
    if (static_cast<uint64_t>(end - p) < size) return false;
    const uint8_t* q = p;
    if (static_cast<uint64_t>(end - p) < size + 8) {
        std::memset(fixed.padded, 0, sizeof(fixed.padded));
        std::memcpy(fixed.padded, p, size);
        q = fixed.padded;
    }
    p += size;
    const int64_t dx = unzigzag(get_fixed(q, width)), dy = unzigzag(get_fixed(q, width));
    fixed.values = q;
    if (absolute) {
        x = dx;
        y = dy;
    } else if (__builtin_add_overflow(base.x, dx, &x) || __builtin_add_overflow(base.y, dy, &y)) {
        return false;
    }
    base.x = x;
    base.y = y;
    return true;
}

// The coordinates of a general record: the first against the base, which it becomes, each other
// one against the one before it.
uint8_t* put_points(uint8_t* out, std::span<const ViewportPoint> points, StagingBase& base) {
    int64_t x = base.x, y = base.y;
    for (const ViewportPoint& p : points) {
        out = put_delta(out, p.x, x);
        out = put_delta(out, p.y, y);
        x = p.x;
        y = p.y;
    }
    base.x = points[0].x;
    base.y = points[0].y;
    return out;
}

// Reads `count` points written by put_points into `points`.
bool get_points(const uint8_t*& p, const uint8_t* end, StagingBase& base, ViewportPoint* points,
                uint64_t count) {
    int64_t x = base.x, y = base.y;
    for (uint64_t k = 0; k < count; ++k) {
        if (!get_delta(p, end, x, x) || !get_delta(p, end, y, y)) return false;
        points[k] = {x, y};
    }
    base.x = points[0].x;
    base.y = points[0].y;
    return true;
}

// Reads `count` triangles or edges (lists of N record-local vertex numbers, each below the mesh
// vertex count `m`) into `lists`. Every number takes a byte at least, so a count beyond the bytes
// left fails before anything is allocated.
template <size_t N>
bool get_vertex_lists(const uint8_t*& p, const uint8_t* end, uint64_t count, uint64_t m,
                      std::vector<std::array<uint64_t, N>>& lists) {
    if (count > static_cast<uint64_t>(end - p) / N) return false;
    lists.resize(count);
    for (std::array<uint64_t, N>& list : lists)
        for (uint64_t& v : list)
            if (!get_varint(p, end, v) || v >= m) return false;
    return true;
}

// Implicit-rectangle codes by walk (the first corner, plus 4 when the outline turns clockwise).
const std::array<uint64_t, 8> walk_codes = [] {
    std::array<uint64_t, 8> codes{};
    for (int walk = 0; walk < 8; ++walk) {
        int corners[4];
        for (int k = 0; k < 4; ++k) corners[k] = (walk + (walk < 4 ? k : 4 - k)) & 3;
        codes[walk] = rectangle_outline_code(corners);
    }
    return codes;
}();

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

// A polygon event of three distinct vertices turning counter-clockwise.
bool plain_counter_clockwise_triangle(const GeometryEvent& event) {
    if (event.is_circle || event.source_type != 2 || !event.repeats_removed ||
        event.vertices.size() != 3)
        return false;
    return detail::turn_sign(event.vertices[0], event.vertices[1], event.vertices[2]) > 0;
}

// Adds `count` sizes of `size` bytes to `total`; false when that leaves 64 bits.
bool add_bytes(uint64_t& total, uint64_t count, uint64_t size) {
    uint64_t bytes;
    return !__builtin_mul_overflow(count, size, &bytes) &&
           !__builtin_add_overflow(total, bytes, &total);
}

}  // namespace

// Called for every record: the slot of the layer before is taken inline.
[[gnu::always_inline]] inline bool ViewportSceneBuilder::staging_layer_slot(uint64_t layer_key,
                                                                            uint32_t& slot) {
    if (has_last_staged_layer && last_staged_layer == layer_key) {
        slot = last_staged_slot;
        return true;
    }
    return add_staging_layer_slot(layer_key, slot);
}

bool ViewportSceneBuilder::add_staging_layer_slot(uint64_t layer_key, uint32_t& slot) {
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

bool ViewportSceneBuilder::add_staging_chunk(bool repeated) {
    auto& list = chunk_lists[repeated ? 1 : 0];
    auto chunk = std::make_unique<StagingChunk>();
    if (!chunk->open()) return fail("Unable to create viewport geometry staging file.");
    if (!list.empty()) {
        // The full chunk's last bytes go to its file; its buffer serves the new one.
        if (!list.back()->flush()) return fail("Unable to write viewport geometry staging data.");
        chunk->buffer = std::move(list.back()->buffer);
    }
    list.push_back(std::move(chunk));
    StagingTail& tail = staging_tails[repeated ? 1 : 0];
    tail.chunk = list.back().get();
    tail.last_cell = viewport_no_index;
    return true;
}

// Called for every record: kept inline in the staging roads.
[[gnu::always_inline]] inline bool ViewportSceneBuilder::staging_room(uint64_t cell,
                                                                      bool repeated,
                                                                      uint64_t bound,
                                                                      StagingRoom& room) {
    const uint8_t list_id = repeated ? 1 : 0;
    StagingTail& tail = staging_tails[list_id];
    if (!tail.chunk ||
        (tail.chunk->bytes_written > 0 &&
         staging_chunk_capacity - std::min(tail.chunk->bytes_written, staging_chunk_capacity) <
             bound)) {
        if (!add_staging_chunk(repeated)) return false;
    }
    StagingChunk& chunk = *tail.chunk;
    room.tail = &tail;
    // Records are only appended, so the cell whose record ends the chunk has a segment there: its
    // last one unless it has staged to the other list since.
    room.continues = tail.last_cell == cell && cells[cell].segments.back().list == list_id;
    if (!room.continues) tail.base = StagingBase{};
    room.direct = bound > staging_buffer_size;
    if (room.direct) {
        // Pages the record does not reach are never touched.
        staging_buffer = std::make_unique_for_overwrite<uint8_t[]>(bound);
        room.out = staging_buffer.get();
        return true;
    }
    if (!chunk.buffer) {
        chunk.buffer = std::make_unique_for_overwrite<uint8_t[]>(staging_buffer_size);
        chunk.buffered = 0;
    }
    if (staging_buffer_size - chunk.buffered < bound && !chunk.flush())
        return fail("Unable to write viewport geometry staging data.");
    room.out = chunk.buffer.get() + chunk.buffered;
    return true;
}

[[gnu::always_inline]] inline bool ViewportSceneBuilder::commit_staged_record(
    uint64_t cell, bool repeated, const StagingRoom& room, const uint8_t* end,
    uint64_t layer_key, uint32_t flags, const std::array<uint64_t, 4>& counts,
    const Box& bounds) {
    StagingChunk& chunk = *room.tail->chunk;
    const uint64_t size = static_cast<uint64_t>(end - room.out);
    if (room.direct) {
        const bool written = chunk.flush() && chunk.write(room.out, size);
        staging_buffer.reset();
        if (!written) return fail("Unable to write viewport geometry staging data.");
    } else {
        chunk.buffered += size;
    }
    const uint64_t start = chunk.bytes_written;
    chunk.bytes_written += size;

    const bool implicit = flags & implicit_record;
    BuilderCell& target = cells[cell];
    if (room.continues) {
        StagingSegment& segment = target.segments.back();
        segment.end_offset = chunk.bytes_written;
        ++segment.record_count;
        if (!implicit) ++segment.explicit_count;
    } else {
        const uint8_t list = repeated ? 1 : 0;
        target.segments.push_back({list, chunk_lists[list].size() - 1, start, chunk.bytes_written,
                                   1, implicit ? 0u : 1u});
    }
    room.tail->last_cell = cell;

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
    if (flags & outline_mesh_record) target.outline_mesh_total += cc;
    if (flags & implicit_fan_record) target.implicit_triangle_count += tt;
    if (!target.geometry_bounds_valid)
        target.geometry_bounds = bounds;
    else
        expand_box(target.geometry_bounds, bounds);
    target.geometry_bounds_valid = true;
    return true;
}

bool ViewportSceneBuilder::stage_geometry(uint64_t cell, GeometryEvent&& event, bool repeated) {
    int64_t steps[4];
    if (plain_counter_clockwise_triangle(event) &&
        !__builtin_sub_overflow(event.vertices[1].x(), event.vertices[0].x(), &steps[0]) &&
        !__builtin_sub_overflow(event.vertices[1].y(), event.vertices[0].y(), &steps[1]) &&
        !__builtin_sub_overflow(event.vertices[2].x(), event.vertices[1].x(), &steps[2]) &&
        !__builtin_sub_overflow(event.vertices[2].y(), event.vertices[1].y(), &steps[3])) {
        // Its own mesh, ring and triangle (0, 1, 2), as the encoding would make them, staged
        // straight from the event's vertices.
        if (error_handler->failed()) return false;
        uint32_t slot;
        StagingRoom room;
        if (!staging_layer_slot(event.layer_key, slot) ||
            !staging_room(cell, repeated, triangle_bound, room))
            return false;
        StagingBase& base = room.tail->base;
        uint8_t* out = put_head(room.out, triangle_shape, slot, base);
        out = put_source(out, event.source_value, base);
        uint64_t codes[4], bits = 0;
        for (int k = 0; k < 4; ++k) bits |= codes[k] = zigzag(steps[k]);
        const unsigned width = width_of(bits);
        const Vector2i& first = event.vertices[0];
        out = put_first_point(out, first.x(), first.y(), width, base);
        for (uint64_t code : codes) out = put_fixed(out, code, width);
        Box box;
        for (const Vector2i& p : event.vertices) box.join(p);
        return commit_staged_record(cell, repeated, room, out, event.layer_key,
                                    outline_mesh_record | implicit_fan_record, {3, 3, 1, 3},
                                    box);
    }
    if (!event.is_circle) {
        if (!event.repeats_removed) {
            remove_repeated_vertices(event.vertices);
            event.repeats_removed = true;
        }
        Box box;
        int corners[4];
        if (rectangle_outline(event.vertices, box, corners)) {
            // An implicit rectangle, staged straight from its outline.
            if (error_handler->failed()) return false;
            const bool counter_clockwise = corners[1] == ((corners[0] + 1) & 3);
            return stage_rectangle(cell, repeated, event.layer_key, event.source_type,
                                   static_cast<unsigned>(corners[0]) + (counter_clockwise ? 0 : 4),
                                   box, event.source_value);
        }
        const int turn = event.source_type <= 3 ? strictly_convex_turn(event.vertices) : 0;
        if (turn != 0) {
            // A convex outline is its own mesh and ring (reversed when it turns clockwise), its
            // triangles fan out from its first vertex: as the encoding would make them, staged
            // straight from the event's vertices.
            if (error_handler->failed()) return false;
            ViewportScene& scratch = staging_scratch;
            scratch.coordinates.clear();
            scratch.mesh_vertices.clear();
            scratch.triangles.clear();
            scratch.edges.clear();
            for (const Vector2i& p : event.vertices) scratch.coordinates.push_back({p.x(), p.y()});
            const uint64_t n = scratch.coordinates.size();
            return stage_general_record(
                cell, repeated, event.layer_key, static_cast<int32_t>(event.source_type),
                event.source_value,
                outline_mesh_flag | ring_edges_flag | implicit_fan_flag | outline_bounds_flag |
                    (turn < 0 ? reversed_ring_flag : 0),
                {n, n, n - 2, n}, points_bounds(scratch.coordinates), 0);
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
    if (g.source_type < 0 || g.source_type > 3)
        return fail("Unable to write viewport geometry staging data.");
    // Implicit rectangles took the road above, with the same test the encoding makes.
    if (g.implicit) return fail("Unable to write viewport geometry staging data.");
    const uint64_t c = g.coordinate_range.count, m = g.mesh_vertex_range.count;
    const uint64_t t = g.triangle_range.count, e = g.edge_range.count;
    if (c == 0) {
        // Nothing is left of the outline: keep no record rather than a ring of no coordinates.
        add_warning("layout polygon with fewer than three vertices was skipped");
        return true;
    }
    if (scratch.coordinates.size() != c || scratch.mesh_vertices.size() != m ||
        scratch.triangles.size() != t || scratch.edges.size() != e)
        return fail("Unable to write viewport geometry staging data.");
    const std::span<const ViewportPoint> coordinates = scratch.coordinates;
    const uint64_t base_vertex = g.mesh_vertex_range.first;
    uint64_t flags = 0;
    if (m == c) {
        bool same = true;
        for (uint64_t k = 0; same && k < c; ++k)
            same = scratch.mesh_vertices[k].x == static_cast<double>(coordinates[k].x) &&
                   scratch.mesh_vertices[k].y == static_cast<double>(coordinates[k].y);
        if (same) flags |= outline_mesh_flag;
        // The edges may walk the ring from any vertex, either way round.
        const bool candidate = same && e == m && scratch.edges[0][0] >= base_vertex;
        const uint64_t start = candidate ? scratch.edges[0][0] - base_vertex : 0;
        bool ring = candidate && start < e, reversed = ring;
        for (uint64_t k = 0; ring && k < e; ++k)
            ring = scratch.edges[k][0] == base_vertex + (start + k) % e &&
                   scratch.edges[k][1] == base_vertex + (start + k + 1) % e;
        for (uint64_t k = 0; !ring && reversed && k < e; ++k)
            reversed = scratch.edges[k][0] == base_vertex + (start + e - k % e) % e &&
                       scratch.edges[k][1] == base_vertex + (start + 2 * e - k % e - 1) % e;
        reversed = reversed && !ring;
        if (ring || reversed) flags |= ring_edges_flag | (start << ring_start_shift);
        if (reversed) flags |= reversed_ring_flag;
        bool fan = (ring || reversed) && c >= 3 && t == c - 2;
        for (uint64_t k = 0; fan && k < t; ++k)
            fan = scratch.triangles[k] ==
                  (reversed ? ViewportTriangle{base_vertex, base_vertex + k + 2, base_vertex + k + 1}
                            : ViewportTriangle{base_vertex, base_vertex + k + 1, base_vertex + k + 2});
        if (fan) flags |= implicit_fan_flag;
    }
    if (g.bounds == points_bounds(coordinates)) flags |= outline_bounds_flag;
    // Vertex numbers are staged record-local, each below the mesh vertex count.
    auto outside = [&](uint64_t v) { return v - base_vertex >= m; };
    for (const auto& triangle : scratch.triangles)
        if (std::any_of(triangle.begin(), triangle.end(), outside))
            return fail("Unable to write viewport geometry staging data.");
    for (const auto& edge : scratch.edges)
        if (std::any_of(edge.begin(), edge.end(), outside))
            return fail("Unable to write viewport geometry staging data.");
    return stage_general_record(cell, repeated, layer_key, g.source_type, g.source_value, flags,
                                {c, m, t, e}, g.bounds, base_vertex);
}

bool ViewportSceneBuilder::stage_general_record(uint64_t cell, bool repeated, uint64_t layer_key,
                                                int32_t source_type, uint64_t source_value,
                                                uint64_t flags,
                                                const std::array<uint64_t, 4>& counts,
                                                const Box& bounds, uint64_t base_vertex) {
    const ViewportScene& scratch = staging_scratch;
    const std::span<const ViewportPoint> coordinates = scratch.coordinates;
    const auto [c, m, t, e] = counts;
    // Kind, slot, flags, source value, four counts, coordinates, bounds, mesh, triangles, edges.
    uint64_t bound = 8 * varint_size;
    if (!add_bytes(bound, c, 2 * varint_size) || !add_bytes(bound, 4, varint_size) ||
        !add_bytes(bound, m, sizeof(ViewportPointD)) || !add_bytes(bound, t, 3 * varint_size) ||
        !add_bytes(bound, e, 2 * varint_size))
        return fail("Viewport staged geometry size overflow.");
    uint32_t slot;
    StagingRoom room;
    if (!staging_layer_slot(layer_key, slot) || !staging_room(cell, repeated, bound, room))
        return false;
    StagingBase& base = room.tail->base;
    uint8_t* out =
        put_head(room.out, general_shape + static_cast<unsigned>(source_type), slot, base);
    out = put_source(out, source_value, base);
    out = put_varint(out, flags);
    out = put_varint(out, c);
    if (!(flags & outline_mesh_flag)) out = put_varint(out, m);
    if (!(flags & implicit_fan_flag)) out = put_varint(out, t);
    if (!(flags & ring_edges_flag)) out = put_varint(out, e);
    const int64_t x0 = coordinates[0].x, y0 = coordinates[0].y;
    out = put_points(out, coordinates, base);
    if (!(flags & outline_bounds_flag)) {
        out = put_delta(out, bounds.min.x(), x0);
        out = put_delta(out, bounds.min.y(), y0);
        out = put_delta(out, bounds.max.x(), x0);
        out = put_delta(out, bounds.max.y(), y0);
    }
    if (!(flags & outline_mesh_flag)) {
        std::memcpy(out, scratch.mesh_vertices.data(), sizeof(ViewportPointD) * m);
        out += sizeof(ViewportPointD) * m;
    }
    if (!(flags & implicit_fan_flag))
        for (const ViewportTriangle& triangle : scratch.triangles)
            for (uint64_t v : triangle) out = put_varint(out, v - base_vertex);
    if (!(flags & ring_edges_flag))
        for (const ViewportEdge& edge : scratch.edges)
            for (uint64_t v : edge) out = put_varint(out, v - base_vertex);
    uint32_t kind = 0;
    if ((flags & outline_mesh_flag) && (flags & ring_edges_flag)) kind |= outline_mesh_record;
    if (flags & implicit_fan_flag) kind |= implicit_fan_record;
    return commit_staged_record(cell, repeated, room, out, layer_key, kind, {c, m, t, e},
                                bounds);
}

bool ViewportSceneBuilder::stage_rectangle(uint64_t cell, bool repeated, uint64_t layer_key,
                                           uint32_t source_type, unsigned walk, const Box& box,
                                           uint64_t source_value) {
    if (source_type > 3 || walk > 7 || !(box.min.x() < box.max.x() && box.min.y() < box.max.y()))
        return fail("Unable to write viewport geometry staging data.");
    uint32_t slot;
    StagingRoom room;
    if (!staging_layer_slot(layer_key, slot) ||
        !staging_room(cell, repeated, rectangle_bound, room))
        return false;
    StagingBase& base = room.tail->base;
    uint8_t* out = put_head(room.out, rectangle_shape + 4 * walk + source_type, slot, base);
    out = put_source(out, source_value, base);
    const uint64_t width = static_cast<uint64_t>(box.max.x()) - static_cast<uint64_t>(box.min.x());
    const uint64_t height = static_cast<uint64_t>(box.max.y()) - static_cast<uint64_t>(box.min.y());
    const unsigned size_width = width_of(width | height);
    out = put_first_point(out, box.min.x(), box.min.y(), size_width, base);
    out = put_fixed(put_fixed(out, width, size_width), height, size_width);
    return commit_staged_record(cell, repeated, room, out, layer_key, implicit_record,
                                {4, 4, 2, 4}, box);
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

bool ViewportSceneBuilder::read_staged_record(const uint8_t*& p, const uint8_t* end,
                                              StagingBase& base, StagedGeometry& record,
                                              bool outline_meshes) {
    if (p == end) return false;
    const uint8_t kind = *p++;
    const unsigned shape = kind >> 1;
    if (kind & slot_follows) {
        uint64_t slot;
        if (!get_varint(p, end, slot)) return false;
        base.slot = slot;
    }
    if (base.slot >= staged_layer_keys.size()) return false;
    record.layer_key = staged_layer_keys[base.slot];
    if (!get_source(p, end, base, record.source_value)) return false;
    // One record object serves the whole read; what some kinds leave unset is reset.
    record.rectangle_code = 0;
    record.ring_start = 0;
    record.reversed_ring = false;
    record.coordinates = {};
    record.mesh_vertices = {};
    record.triangles = {};
    record.edges = {};

    if (shape >= rectangle_shape) {
        if (shape >= shape_end) return false;
        record.source_type = static_cast<int32_t>((shape - rectangle_shape) & 3);
        record.implicit = true;
        record.outline_mesh = record.implicit_fan = false;
        record.rectangle_code = walk_codes[(shape - rectangle_shape) >> 2];
        record.coordinate_count = record.mesh_vertex_count = record.edge_count = 4;
        record.triangle_count = 2;
        int64_t x0, y0, x1, y1;
        FixedValues fixed;
        if (!get_first_point(p, end, 2, base, x0, y0, fixed)) return false;
        const uint64_t width = get_fixed(fixed.values, fixed.width);
        const uint64_t height = get_fixed(fixed.values, fixed.width);
        if (width == 0 || height == 0 || __builtin_add_overflow(x0, width, &x1) ||
            __builtin_add_overflow(y0, height, &y1))
            return false;
        record.bounds = Box({x0, y0}, {x1, y1});
        return true;
    }

    record.implicit = false;
    if (shape == triangle_shape) {
        record.source_type = 2;
        record.outline_mesh = record.implicit_fan = true;
        record.coordinate_count = record.mesh_vertex_count = record.edge_count = 3;
        record.triangle_count = 1;
        ViewportPoint* points = staged_point_scratch.data();  // room for three at least
        FixedValues fixed;
        if (!get_first_point(p, end, 4, base, points[0].x, points[0].y, fixed)) return false;
        for (int k = 1; k < 3; ++k) {
            const int64_t dx = unzigzag(get_fixed(fixed.values, fixed.width));
            const int64_t dy = unzigzag(get_fixed(fixed.values, fixed.width));
            if (__builtin_add_overflow(points[k - 1].x, dx, &points[k].x) ||
                __builtin_add_overflow(points[k - 1].y, dy, &points[k].y))
                return false;
        }
        record.bounds = Box({std::min({points[0].x, points[1].x, points[2].x}),
                             std::min({points[0].y, points[1].y, points[2].y})},
                            {std::max({points[0].x, points[1].x, points[2].x}),
                             std::max({points[0].y, points[1].y, points[2].y})});
        record.coordinates = {points, 3};
        record.triangles = {&first_triangle, 1};
        if (outline_meshes) derive_outline_mesh(record);
        return true;
    }

    if (shape > general_shape + 3) return false;
    record.source_type = static_cast<int32_t>(shape - general_shape);
    uint64_t flags, c;
    if (!get_varint(p, end, flags) || !get_varint(p, end, c)) return false;
    const uint64_t ring_start = flags >> ring_start_shift;
    const bool outline = flags & outline_mesh_flag, ring = flags & ring_edges_flag;
    record.implicit_fan = flags & implicit_fan_flag;
    record.reversed_ring = flags & reversed_ring_flag;
    // Every coordinate takes two bytes at least.
    if (c == 0 || c > static_cast<uint64_t>(end - p) / 2 || (ring && !outline) ||
        (record.implicit_fan && (!ring || c < 3)) || (ring_start != 0 && !ring) ||
        (record.reversed_ring && !ring) ||
        (ring && ring_start >= c))
        return false;
    record.outline_mesh = outline && ring;
    record.ring_start = ring_start;
    record.coordinate_count = c;
    if (outline)
        record.mesh_vertex_count = c;
    else if (!get_varint(p, end, record.mesh_vertex_count))
        return false;
    if (record.implicit_fan)
        record.triangle_count = c - 2;
    else if (!get_varint(p, end, record.triangle_count))
        return false;
    if (ring)
        record.edge_count = c;
    else if (!get_varint(p, end, record.edge_count))
        return false;
    const uint64_t m = record.mesh_vertex_count, t = record.triangle_count, e = record.edge_count;

    if (staged_point_scratch.size() < c) staged_point_scratch.resize(c);
    ViewportPoint* points = staged_point_scratch.data();
    if (!get_points(p, end, base, points, c)) return false;
    record.coordinates = {points, c};
    if (flags & outline_bounds_flag) {
        record.bounds = points_bounds(record.coordinates);
    } else {
        int64_t x0, y0, x1, y1;
        if (!get_delta(p, end, points[0].x, x0) || !get_delta(p, end, points[0].y, y0) ||
            !get_delta(p, end, points[0].x, x1) || !get_delta(p, end, points[0].y, y1) ||
            x0 > x1 || y0 > y1)
            return false;
        record.bounds = Box({x0, y0}, {x1, y1});
    }
    if (!outline) {
        if (m > static_cast<uint64_t>(end - p) / sizeof(ViewportPointD)) return false;
        staged_mesh_scratch.resize(m);
        std::memcpy(staged_mesh_scratch.data(), p, sizeof(ViewportPointD) * m);
        p += sizeof(ViewportPointD) * m;
        record.mesh_vertices = {staged_mesh_scratch.data(), m};
    }
    if (record.implicit_fan) {
        staged_triangle_scratch.resize(t);
        for (uint64_t k = 0; k < t; ++k)
            staged_triangle_scratch[k] = record.reversed_ring ? ViewportTriangle{0, k + 2, k + 1}
                                                              : ViewportTriangle{0, k + 1, k + 2};
        record.triangles = staged_triangle_scratch;
    } else {
        if (!get_vertex_lists(p, end, t, m, staged_triangle_scratch)) return false;
        record.triangles = staged_triangle_scratch;
    }
    if (!ring) {
        if (!get_vertex_lists(p, end, e, m, staged_edge_scratch)) return false;
        record.edges = staged_edge_scratch;
    }
    // An outline mesh comes with its mesh and ring edges only when the reader asks for them.
    if (outline && (outline_meshes || !record.outline_mesh)) derive_outline_mesh(record);
    return true;
}

void ViewportSceneBuilder::derive_outline_mesh(StagedGeometry& record) {
    const uint64_t c = record.coordinate_count;
    staged_mesh_scratch.resize(c);
    for (uint64_t k = 0; k < c; ++k)
        staged_mesh_scratch[k] = {static_cast<double>(record.coordinates[k].x),
                                  static_cast<double>(record.coordinates[k].y)};
    record.mesh_vertices = {staged_mesh_scratch.data(), c};
    if (!record.outline_mesh) return;
    staged_edge_scratch.resize(c);
    for (uint64_t k = 0; k < c; ++k)
        staged_edge_scratch[k] =
            record.reversed_ring
                ? ViewportEdge{(record.ring_start + c - k) % c, (record.ring_start + 2 * c - k - 1) % c}
                : ViewportEdge{(record.ring_start + k) % c, (record.ring_start + k + 1) % c};
    record.edges = {staged_edge_scratch.data(), c};
}

bool ViewportSceneBuilder::for_each_staged_geometry(
    uint64_t cell, bool release, const std::function<bool(const StagedGeometry&)>& callback,
    const std::function<void(uint64_t)>& closed_rectangles, bool outline_meshes) {
    if (cell >= cells.size()) return false;
    StagedGeometry record;
    if (staged_point_scratch.size() < 3) staged_point_scratch.resize(3);
    for (const StagingSegment& segment : cells[cell].segments) {
        auto& list = chunk_lists[segment.list & 1];
        if (segment.chunk_index >= list.size()) return false;
        StagingChunk& chunk = *list[segment.chunk_index];
        if (chunk.fd < 0) {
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
        const uint8_t* p = chunk.map + segment.begin_offset;
        const uint8_t* const end = chunk.map + segment.end_offset;
        StagingBase base;
        for (uint64_t k = 0; k < segment.record_count; ++k)
            if (!read_staged_record(p, end, base, record, outline_meshes) || !callback(record))
                return false;
        if (p != end) return false;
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
