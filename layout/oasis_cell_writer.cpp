/*
 * Encodes one component's contents as OASIS records. write_oasis_cell_body walks its structures,
 * references and labels: each structure goes through write_structure to a PATH, CIRCLE or polygon
 * route, each reference to write_placement and each label to write_text. Coordinates become grid
 * steps through coordinate_to_grid and length_to_grid. The writer's modal variables decide which
 * fields a record omits, so each record depends on the ones written before it. Names and strings
 * are looked up in the writer's tables, which must already hold them. Into a MemoryOutputStream,
 * common shapes are encoded in place and the body is spilled once it grows long.
 */
#include "layout/oasis_cell_writer.hpp"
#include "core/interrupt.hpp"

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/config_data.hpp"
#include "geometry/circle.hpp"
#include "geometry/label.hpp"
#include "geometry/grid.hpp"
#include "geometry/offset.hpp"
#include "geometry/rectangle.hpp"
#include "geometry/transform.hpp"
#include "geometry/triangulation.hpp"
#include "layout/exact_rational.hpp"
#include "layout/oasis_integer.hpp"
#include "layout/oasis_point_list.hpp"
#include "layout/plain_ring.hpp"
#include "path/path.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ostra::layout {

namespace {

// Record type bytes. A placement takes record_placement when it has no magnification and a
// quarter-turn rotation, and record_transformed_placement otherwise (see write_placement).
constexpr uint8_t record_placement = 17;
constexpr uint8_t record_transformed_placement = 18;
constexpr uint8_t record_text = 19;
constexpr uint8_t record_rectangle = 20;
constexpr uint8_t record_polygon = 21;
constexpr uint8_t record_path = 22;
constexpr uint8_t record_circle = 27;
constexpr uint8_t record_property = 28;

// At most 2^24 instances per repetition; write_repetition refuses a larger columns × rows with an
// error.
constexpr uint64_t instance_bound = 16777216;
constexpr const char* grid_error = "OASIS export requires a positive grid";

bool put_byte(OutputStream& stream, uint8_t value, ErrorHandler& error, const char* context) {
    return stream.write_counted(&value, 1, error, context);
}

bool fits_int64(const BigInt& value) {
    return value >= std::numeric_limits<int64_t>::min() &&
           value <= std::numeric_limits<int64_t>::max();
}

// A signed integer, its context ("<context> x" or "<context> y") only built when the write fails.
bool put_coordinate(OasWriter& writer, OutputStream& stream, int64_t value,
                    std::string_view context, const char* suffix) {
    // Ten bytes hold the longest signed encoding. byte_count grows only after a successful write,
    // and start, the offset before that write, is the position reported on failure. An error at
    // level 2 or above is already recorded and is left in place.
    uint8_t bytes[10];
    unsigned n = encode_oasis_signed(value, bytes);
    uint64_t start = stream.byte_count;
    if (stream.write(bytes, n, writer.error)) {
        stream.byte_count += n;
        return true;
    }
    if (writer.error.level < 2)
        report_layout_error(writer.error, start, std::string(context) + suffix, "write failed");
    return false;
}

bool put_position(OasWriter& writer, OutputStream& stream, int64_t x, int64_t y,
                  std::string_view context) {
    return put_coordinate(writer, stream, x, context, " x") &&
           put_coordinate(writer, stream, y, context, " y");
}

// The layer and datatype bits of a geometry record's info byte, updating the modal variables.
uint8_t geometry_layer_bits(OasWriter& writer, const Layer& layer) {
    // Calling this updates the writer's modal layer and datatype, so it must run once per record,
    // just before that record's fields are written in the same order.
    uint8_t bits = 0;
    if (writer.layer.change(layer.layer)) bits |= 0x01;
    if (writer.datatype.change(layer.datatype)) bits |= 0x02;
    return bits;
}

// A record appended to a cell body in memory: room for its longest form is made first, the
// fields are encoded in place and the body is cut back to what they took. A body in memory never
// fails, so its records need no call and no failure context per field.
class BodyRecord {
  public:
    // Grows the body by the longest form first, so each encoder writes through at without a size
    // check. Nothing else may write to the body before finish, since growing its bytes could move
    // them out from under at.
    BodyRecord(MemoryOutputStream& body, size_t longest)
        : body(body), start(body.bytes.size()) {
        body.bytes.resize(start + longest);
        at = body.bytes.data() + start;
    }
    BodyRecord(const BodyRecord&) = delete;
    BodyRecord& operator=(const BodyRecord&) = delete;

    void byte(uint8_t value) { *at++ = value; }
    void unsigned_integer(uint64_t value) { at += encode_oasis_varint(value, 0, 0, at); }
    void signed_integer(int64_t value) { at += encode_oasis_signed(value, at); }
    void gdelta(int64_t x, int64_t y) { at += encode_oasis_gdelta(x, y, at); }
    // The layer, then the datatype, as the info byte's bits 0 and 1 ask.
    void layer_fields(uint8_t info, const Layer& layer) {
        if (info & 0x01) unsigned_integer(layer.layer);
        if (info & 0x02) unsigned_integer(layer.datatype);
    }
    // Cuts the body back to the encoded bytes and counts them.
    void finish() {
        const size_t n = static_cast<size_t>(at - (body.bytes.data() + start));
        body.bytes.resize(start + n);
        body.byte_count += n;
    }

  private:
    MemoryOutputStream& body;
    size_t start;
    uint8_t* at;
};

// Longest encodings: an unsigned or signed integer, a g-delta.
constexpr size_t longest_integer = 10;
constexpr size_t longest_gdelta = 20;

// A RECTANGLE record (lower left corner and size in grid steps) and its properties.
bool write_rectangle_record(OasWriter& writer, OutputStream& stream, int64_t x, int64_t y,
                            uint64_t width, uint64_t height, const Layer& layer,
                            const Properties* properties) {
    // A square takes a different info byte and leaves out the height, so a 5 × 5 rectangle writes
    // its width only once. The fields follow in the order the info byte announces them, and the
    // chain stops at the first failed write, which has already recorded its error.
    ErrorHandler& error = writer.error;
    const bool square = width == height;
    const uint8_t info =
        static_cast<uint8_t>((square ? 0xD8 : 0x78) | geometry_layer_bits(writer, layer));
    return put_byte(stream, record_rectangle, error, "OASIS RECTANGLE record") &&
           put_byte(stream, info, error, "OASIS RECTANGLE info") &&
           write_oasis_layer_fields(writer, stream, info, layer) &&
           write_oasis_unsigned(stream, width, error, "OASIS rectangle width") &&
           (square || write_oasis_unsigned(stream, height, error, "OASIS rectangle height")) &&
           put_position(writer, stream, x, y, "OASIS rectangle position") &&
           write_oasis_properties(writer, stream, properties, oas_owner_element);
}

// The same record into a body in memory.
bool write_rectangle_record(OasWriter& writer, MemoryOutputStream& body, int64_t x, int64_t y,
                            uint64_t width, uint64_t height, const Layer& layer,
                            const Properties* properties) {
    const bool square = width == height;
    const uint8_t info =
        static_cast<uint8_t>((square ? 0xD8 : 0x78) | geometry_layer_bits(writer, layer));
    // Two single bytes and at most six integers: layer, datatype, width, height, x and y.
    BodyRecord record(body, 2 + 6 * longest_integer);
    record.byte(record_rectangle);
    record.byte(info);
    record.layer_fields(info, layer);
    record.unsigned_integer(width);
    if (!square) record.unsigned_integer(height);
    record.signed_integer(x);
    record.signed_integer(y);
    record.finish();
    // Properties go through the stream interface only after finish has trimmed the reserved bytes.
    return write_oasis_properties(writer, body, properties, oas_owner_element);
}

// Whether the exact shoelace sum of a ring is zero: in 128-bit arithmetic while it cannot
// overflow, on unbounded integers otherwise.
bool twice_signed_area_is_zero(const std::vector<Vector2i>& vertices) {
    // Each term is a difference of two products of 64-bit values, which can leave the 128-bit
    // range only near its limits. The checked subtraction and sum stop at the first overflow, and
    // the whole sum is then redone without bounds. Example: the square (0,0), (2,0), (2,2), (0,2)
    // gives terms 0, 4, 4, 0, so 8, which is not zero.
    const size_t n = vertices.size();
    __int128 sum = 0;
    bool overflow = false;
    for (size_t i = 0; i < n && !overflow; ++i) {
        const Vector2i& a = vertices[i];
        const Vector2i& b = vertices[(i + 1) % n];
        __int128 term = 0;
        overflow = __builtin_sub_overflow(static_cast<__int128>(a.x()) * b.y(),
                                          static_cast<__int128>(b.x()) * a.y(), &term) ||
                   __builtin_add_overflow(sum, term, &sum);
    }
    if (!overflow) return sum == 0;
    BigInt exact = 0;
    for (size_t i = 0; i < n; ++i) {
        const Vector2i& a = vertices[i];
        const Vector2i& b = vertices[(i + 1) % n];
        exact += BigInt(a.x()) * b.y() - BigInt(b.x()) * a.y();
    }
    return exact == 0;
}

// Whether the ring of a polygon without holes is plain (plain_ring.hpp); its steps are then in
// writer.steps.
bool plain_steps(OasWriter& writer, const Polygon& polygon) {
    // The grid must fit 32 bits and the ring must be within the point bound before
    // plain_ring_steps is tried; a false answer sends the structure to the general conversion.
    const int64_t grid = writer.grid;
    return polygon.holes.empty() && grid >= 1 && grid <= std::numeric_limits<int32_t>::max() &&
           polygon.vertices.size() <= oasis_point_bound &&
           plain_ring_steps(polygon.vertices, grid, writer.steps);
}

// The RECTANGLE or POLYGON record of a plain ring of n vertices whose steps are in writer.steps,
// into a body in memory: what write_oasis_polygon writes for the same vertices.
bool write_plain_ring(OasWriter& writer, MemoryOutputStream& body, size_t n, const Layer& layer,
                      const Properties* properties) {
    // Steps are x, y pairs. The sums read the pair after the n-th, so writer.steps must hold n + 1
    // pairs, the ring closed on its first point.
    const int32_t* steps = writer.steps.data();
    __int128 twice_area = 0;  // 32-bit steps: no overflow for any count within the point bound
    for (size_t i = 0; i < n; ++i)
        twice_area += static_cast<int64_t>(steps[2 * i]) * steps[2 * i + 3] -
                      static_cast<int64_t>(steps[2 * i + 2]) * steps[2 * i + 1];
    // Same error as write_oasis_polygon, so both routes refuse a ring that quantization flattened.
    if (twice_area == 0) {
        writer.error.set_error("OASIS polygon is degenerate after grid quantization");
        return false;
    }
    // Four vertices that all lie on the corners of their bounding box form an axis-aligned
    // rectangle and take the shorter RECTANGLE record.
    if (n == 4) {
        const auto [min_x, max_x] = std::minmax({steps[0], steps[2], steps[4], steps[6]});
        const auto [min_y, max_y] = std::minmax({steps[1], steps[3], steps[5], steps[7]});
        bool corners = true;
        for (size_t i = 0; i < 4; ++i)
            corners &= (steps[2 * i] == min_x || steps[2 * i] == max_x) &&
                       (steps[2 * i + 1] == min_y || steps[2 * i + 1] == max_y);
        // A plain ring repeats no vertex, so four corners are four distinct ones.
        if (corners)
            return write_rectangle_record(writer, body, min_x, min_y,
                                          static_cast<uint64_t>(int64_t{max_x} - min_x),
                                          static_cast<uint64_t>(int64_t{max_y} - min_y), layer,
                                          properties);
    }
    // The same info byte that write_oasis_polygon uses, so both routes produce the same bytes.
    const uint8_t info = static_cast<uint8_t>(0x38 | geometry_layer_bits(writer, layer));
    // Three single bytes (record, info, point-list type) and at most five integers (layer,
    // datatype, point count, x, y), plus one g-delta for each vertex after the first.
    BodyRecord record(body, 3 + 5 * longest_integer + (n - 1) * longest_gdelta);
    record.byte(record_polygon);
    record.byte(info);
    record.layer_fields(info, layer);
    record.byte(4);  // g-deltas
    // The number of deltas that follow is n - 1, because the first vertex goes as the position
    // instead. A triangle (0,0), (4,0), (0,3) writes the deltas (4,0) and (-4,3), then the
    // position 0, 0.
    record.unsigned_integer(n - 1);
    for (size_t i = 1; i < n; ++i)
        record.gdelta(int64_t{steps[2 * i]} - steps[2 * i - 2],
                      int64_t{steps[2 * i + 1]} - steps[2 * i - 1]);
    record.signed_integer(steps[0]);
    record.signed_integer(steps[1]);
    record.finish();
    return write_oasis_properties(writer, body, properties, oas_owner_element);
}

// A rectangle turned by a multiple of 90 degrees, into a body in memory, as its polygon
// conversion would be written: the corners are snapped to the grid like the polygon's vertices,
// and a rectangle that collapses writes nothing. False in handled for any other rectangle.
bool write_quarter_turn_rectangle(OasWriter& writer, MemoryOutputStream& body,
                                  const Rectangle& rectangle, const Layer& layer, bool& handled) {
    constexpr int64_t reach = int64_t{1} << 61;  // corners computed without overflow
    int64_t k = 0;
    const Vector2i& center = rectangle.center;
    const Vector2i& size = rectangle.size;
    // quarter_turn yields the number of quarter turns k. Any other rotation, or a center or size
    // beyond reach, leaves handled false, and the caller then converts the rectangle as a polygon.
    handled = quarter_turn(rectangle.rotation, k) && std::abs(center.x()) < reach &&
              std::abs(center.y()) < reach && std::abs(size.x()) < reach &&
              std::abs(size.y()) < reach;
    if (!handled) return false;
    // An odd number of quarter turns swaps the extents: size (4, 2) turned once gives half sizes 1
    // along x and 2 along y. Halving truncates, so an odd size loses its last unit before
    // snapping.
    const bool odd = k % 2 != 0;
    const int64_t half_x = (odd ? size.y() : size.x()) / 2;
    const int64_t half_y = (odd ? size.x() : size.y()) / 2;
    const int64_t snap = current_grid();
    int64_t x[2], y[2];
    for (int i = 0; i < 2; ++i) {
        const int64_t sign = i == 0 ? -1 : 1;
        if (!coordinate_to_grid(writer, snap_coordinate(center.x() + sign * half_x, snap), x[i]) ||
            !coordinate_to_grid(writer, snap_coordinate(center.y() + sign * half_y, snap), y[i]))
            return false;
    }
    if (x[0] == x[1] || y[0] == y[1]) return true;  // fewer than three distinct vertices
    const auto [min_x, max_x] = std::minmax(x[0], x[1]);
    const auto [min_y, max_y] = std::minmax(y[0], y[1]);
    // Unsigned subtraction gives the exact width, since max is at least min and the corners lie
    // within reach.
    return write_rectangle_record(writer, body, min_x, min_y,
                                  static_cast<uint64_t>(max_x) - static_cast<uint64_t>(min_x),
                                  static_cast<uint64_t>(max_y) - static_cast<uint64_t>(min_y),
                                  layer, rectangle.properties.get());
}

// A structure written as polygons. Into a body in memory, the common shapes take shorter routes
// with the same bytes: rectangles turned by multiples of 90 degrees, and polygons and path
// outlines with plain rings.
bool write_structure_polygon(OasWriter& writer, OutputStream& stream, MemoryOutputStream* body,
                             const Structure& structure, const Layer& layer) {
    // The fast paths apply only into a body in memory; a stream target always goes through
    // to_polygon.
    if (body && structure.kind == StructureKind::Rectangle) {
        bool handled = false;
        const bool written = write_quarter_turn_rectangle(
            writer, *body, static_cast<const Rectangle&>(structure), layer, handled);
        // Only a handled rectangle returns here; other rotations fall through to the general
        // conversion below.
        if (handled) return written;
    }
    if (body && structure.kind == StructureKind::Polygon) {
        // A polygon whose conversion would keep its ring as it is, is written from its own
        // vertices, without the copy.
        const auto& polygon = static_cast<const Polygon&>(structure);
        if (plain_steps(writer, polygon))
            return write_plain_ring(writer, *body, polygon.vertices.size(), layer,
                                    polygon.properties.get());
    }
    if (body && structure.kind == StructureKind::Path) {
        // The path's own outline, without the copy that its conversion makes.
        const auto& path = static_cast<const Path&>(structure);
        // An error of level 2 or above while building the outline stops the structure.
        const Polygon& outline = path.outline(writer.error);
        if (writer.error.level >= 2) return false;
        if (plain_steps(writer, outline))
            return write_plain_ring(writer, *body, outline.vertices.size(), layer,
                                    path.properties.get());
    }
    // General route: the structure's own polygon conversion, then the plain-ring route if its ring
    // qualifies and the target is a body.
    Polygon polygon = structure.to_polygon(writer.error);
    if (writer.error.level >= 2) return false;
    if (body && plain_steps(writer, polygon))
        return write_plain_ring(writer, *body, polygon.vertices.size(), layer,
                                polygon.properties.get());
    // This covers a stream target, holes, or a ring that is not plain: the ring is quantized and
    // written, and any holes are first removed by write_oasis_polygon_with_holes.
    return write_oasis_polygon_with_holes(writer, stream, polygon, layer,
                                          polygon.properties.get());
}

bool path_qualifies(const Path& path) {
    // Only a path with no round cap at either end, one width along its length, no offset and
    // simple joins becomes a PATH record; any other path is written as polygons.
    return path.round_caps[0] == path.round_caps[1] && !path.round_caps[0] &&
           path.has_uniform_width() && !path.has_offset() && path.has_simple_joins();
}

bool write_path(OasWriter& writer, OutputStream& stream, const Path& path, const Layer& layer) {
    ErrorHandler& error = writer.error;
    std::vector<Vector2i> centre;
    path.sample_vertices(centre, true, error, 0.0, 1.0);
    if (error.level >= 2) return false;
    std::vector<Vector2i> vertices;
    // Vertices become grid steps with repeats dropped; a path that shrinks to nothing writes no
    // record.
    if (!quantize_to_grid(writer, centre, vertices)) return false;
    if (vertices.empty()) return true;
    std::vector<Vector2i> offsets;
    if (!relative_point_list(writer, vertices, offsets)) return false;
    // The width is the magnitude of the end width; half of it, rounded to grid steps, is the
    // record's half-width.
    const double width = std::fabs(static_cast<double>(path.end_width));
    int64_t half_width = 0;
    if (!length_to_grid(writer, half_width, "OASIS path half-width", width * 0.5)) return false;
    // Extensions are fractions of the width: start 0.25 with width 8 gives 2 design units, which
    // are then rounded to grid steps like the half-width.
    const double start = path.cap_extensions[0];
    const double end = path.cap_extensions[1];
    uint64_t scheme = 15;
    int64_t start_extension = 0;
    int64_t end_extension = 0;
    // Both extensions at half the width take scheme 10 and both at zero take scheme 5, and neither
    // carries values; any other pair takes scheme 15 and writes both extensions.
    if (start == 0.5 && end == 0.5) {
        scheme = 10;
    } else if (start == 0.0 && end == 0.0) {
        scheme = 5;
    } else if (!length_to_grid(writer, start_extension, "OASIS path start extension",
                               start * width) ||
               !length_to_grid(writer, end_extension, "OASIS path end extension", end * width)) {
        return false;
    }
    const uint8_t info = static_cast<uint8_t>(0xF8 | geometry_layer_bits(writer, layer));
    if (!put_byte(stream, record_path, error, "OASIS PATH record") ||
        !put_byte(stream, info, error, "OASIS PATH info") ||
        !write_oasis_layer_fields(writer, stream, info, layer) ||
        !write_oasis_unsigned(stream, static_cast<uint64_t>(half_width), error,
                              "OASIS path half-width") ||
        !write_oasis_unsigned(stream, scheme, error, "OASIS path extension scheme"))
        return false;
    if (scheme == 15 &&
        (!write_oasis_signed(stream, start_extension, error, "OASIS path start extension") ||
         !write_oasis_signed(stream, end_extension, error, "OASIS path end extension")))
        return false;
    // The point list is the offsets from the first vertex; the first vertex itself follows as the
    // position.
    return write_oasis_point_list(stream, offsets, false, error, oasis_point_bound) &&
           put_position(writer, stream, vertices[0].x(), vertices[0].y(),
                                "OASIS path position") &&
           write_oasis_properties(writer, stream, path.properties.get(), oas_owner_element);
}

// Only a circle with equal radii, no inner radius and equal sector ends becomes a CIRCLE record;
// every other circle goes through its polygon conversion.
bool is_full_round_circle(const Circle& circle) {
    return circle.radius.x() == circle.radius.y() && circle.inner_radius.x() == 0 &&
           circle.inner_radius.y() == 0 && circle.sector.x() == circle.sector.y();
}

bool write_circle(OasWriter& writer, OutputStream& stream, const Circle& circle,
                  const Layer& layer) {
    ErrorHandler& error = writer.error;
    int64_t x = 0, y = 0, radius = 0;
    if (!coordinate_to_grid(writer, circle.center.x(), x) ||
        !coordinate_to_grid(writer, circle.center.y(), y) ||
        !length_to_grid(writer, radius, "OASIS circle radius",
                        std::fabs(static_cast<double>(circle.radius.x()))))
        return false;
    // A radius that rounds to zero grid steps writes nothing.
    if (radius == 0) return true;
    const uint8_t info = static_cast<uint8_t>(0x38 | geometry_layer_bits(writer, layer));
    return put_byte(stream, record_circle, error, "OASIS CIRCLE record") &&
           put_byte(stream, info, error, "OASIS CIRCLE info") &&
           write_oasis_layer_fields(writer, stream, info, layer) &&
           write_oasis_unsigned(stream, static_cast<uint64_t>(radius), error,
                                "OASIS circle radius") &&
           put_position(writer, stream, x, y, "OASIS circle position") &&
           write_oasis_properties(writer, stream, circle.properties.get(), oas_owner_element);
}

bool write_structure(OasWriter& writer, OutputStream& stream, MemoryOutputStream* body,
                     const Structure& structure, const Layer& layer) {
    // paths_to_polygons forbids PATH records, so every path then goes through the polygon routes.
    if (structure.kind == StructureKind::Path && !writer.paths_to_polygons) {
        const auto& path = static_cast<const Path&>(structure);
        if (path_qualifies(path)) return write_path(writer, stream, path, layer);
    }
    if (structure.kind == StructureKind::Circle) {
        const auto& circle = static_cast<const Circle&>(structure);
        if (is_full_round_circle(circle)) return write_circle(writer, stream, circle, layer);
    }
    return write_structure_polygon(writer, stream, body, structure, layer);
}

// True when the lattice of rounded steps from the rounded origin keeps each of `count` instances
// (coordinate units: origin + i × spacing) within half a grid step of its exact position. The
// deviation grows linearly along the row, so the last instance decides.
bool rounded_lattice_holds(int64_t origin, int64_t spacing, uint64_t count, int64_t grid) {
    // Fewer than two instances cannot drift. Example with grid 10: origin 0 and spacing 14 round
    // to steps 0 and 1. For 2 instances the second lands at 10 against 14, a deviation of 4, and 8
    // ≤ 10 holds. For 3 instances the last lands at 20 against 28, a deviation of 8, and 16 > 10
    // fails.
    if (count < 2) return true;
    const BigInt last = count - 1;
    const BigInt written =
        (BigInt(snap_steps(origin, grid)) + last * snap_steps(spacing, grid)) * grid;
    const BigInt deviation = abs(written - (BigInt(origin) + last * spacing));
    return 2 * deviation <= grid;
}

// The offsets, in grid steps, of `count` instances from the first: origin + i × spacing
// (coordinate units) rounded once each. False when one leaves the 64-bit range.
bool rounded_instance_offsets(int64_t origin, int64_t spacing, uint64_t count, int64_t grid,
                              std::vector<int64_t>& offsets) {
    // Offsets are measured from the first instance's snapped position, and each instance is
    // rounded from its exact coordinate, so rounding errors never add up along the row.
    const BigInt big_grid = grid;
    const BigInt first = snap_steps(origin, grid);
    offsets.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
        const BigInt position = ostra::detail::nearest_grid_steps(
            BigInt(origin) + BigInt(i) * spacing, big_grid);
        const BigInt offset = position - first;
        if (!fits_int64(offset)) return false;
        offsets[i] = static_cast<int64_t>(offset);
    }
    return true;
}

// An explicit repetition (type 10) of every instance, rows outer and columns inner, each as the
// displacement from the one before, each instance rounded to the grid on its own: for arrays whose
// spacing is off the grid, where a lattice of rounded steps would drift from the design.
bool write_instance_list(OasWriter& writer, OutputStream& stream, const Reference& reference) {
    ErrorHandler& error = writer.error;
    const uint64_t columns = reference.repetition.columns;
    const uint64_t rows = reference.repetition.rows;
    std::vector<int64_t> x, y;
    if (!rounded_instance_offsets(reference.origin.x(), reference.repetition.spacing.x(), columns,
                                  writer.grid, x) ||
        !rounded_instance_offsets(reference.origin.y(), reference.repetition.spacing.y(), rows,
                                  writer.grid, y)) {
        error.set_error("OASIS repetition endpoint exceeds the coordinate range");
        return false;
    }
    // The caller writes a repetition only for two or more instances, so columns × rows - 2 cannot
    // wrap.
    if (!write_oasis_unsigned(stream, 10, error, "OASIS arbitrary repetition type") ||
        !write_oasis_unsigned(stream, columns * rows - 2, error, "OASIS repetition dimension"))
        return false;
    // Offsets along a row share the sign of the spacing, so every difference fits 64 bits.
    for (uint64_t j = 0; j < rows; ++j)
        for (uint64_t i = 0; i < columns; ++i) {
            // Each displacement is from the instance before it in row order; the first instance of
            // a row jumps back to column 0 and up one row. With x offsets 0, 3 and y offsets 0, 5,
            // a 2 × 2 array writes (3, 0), (-3, 5), (3, 0).
            if (i == 0 && j == 0) continue;
            const int64_t dx = i == 0 ? -x[columns - 1] : x[i] - x[i - 1];
            const int64_t dy = i == 0 ? y[j] - y[j - 1] : 0;
            if (!write_oasis_gdelta(stream, dx, dy, error)) return false;
        }
    return true;
}

bool write_repetition(OasWriter& writer, OutputStream& stream, const Reference& reference) {
    ErrorHandler& error = writer.error;
    const uint64_t columns = reference.repetition.columns;
    const uint64_t rows = reference.repetition.rows;
    // The instance count is checked before the spacing is converted.
    if (columns * rows > instance_bound) {
        error.set_error("OASIS repetition exceeds the configured instance bound");
        return false;
    }
    int64_t sx = 0, sy = 0;
    // Spacing is in grid steps; the endpoint check below uses unbounded integers, so the test
    // itself cannot overflow.
    if (!coordinate_to_grid(writer, reference.repetition.spacing.x(), sx) ||
        !coordinate_to_grid(writer, reference.repetition.spacing.y(), sy))
        return false;
    if (!fits_int64(BigInt(columns - 1) * sx) || !fits_int64(BigInt(rows - 1) * sy)) {
        error.set_error("OASIS repetition endpoint exceeds the coordinate range");
        return false;
    }
    // If rounding each step once would let the last instance drift more than half a grid step,
    // every instance is listed on its own.
    if (!rounded_lattice_holds(reference.origin.x(), reference.repetition.spacing.x(), columns,
                               writer.grid) ||
        !rounded_lattice_holds(reference.origin.y(), reference.repetition.spacing.y(), rows,
                               writer.grid))
        return write_instance_list(writer, stream, reference);
    if (columns >= 2 && rows >= 2) {
        // Non-negative spacings fit the rectangular form's unsigned spaces; columns and rows are
        // each written less 2.
        if (sx >= 0 && sy >= 0)
            return write_oasis_unsigned(stream, 1, error, "OASIS rectangular repetition type") &&
                   write_oasis_unsigned(stream, columns - 2, error, "OASIS repetition columns") &&
                   write_oasis_unsigned(stream, rows - 2, error, "OASIS repetition rows") &&
                   write_oasis_unsigned(stream, static_cast<uint64_t>(sx), error,
                                        "OASIS repetition x-space") &&
                   write_oasis_unsigned(stream, static_cast<uint64_t>(sy), error,
                                        "OASIS repetition y-space");
        // A negative spacing needs signed displacements: the same grid, with one g-delta per
        // direction.
        return write_oasis_unsigned(stream, 8, error, "OASIS regular repetition type") &&
               write_oasis_unsigned(stream, columns - 2, error, "OASIS repetition columns") &&
               write_oasis_unsigned(stream, rows - 2, error, "OASIS repetition rows") &&
               write_oasis_gdelta(stream, {sx, 0}, error) &&
               write_oasis_gdelta(stream, {0, sy}, error);
    }
    // A single row or column: columns ≥ 2 picks a row along x, otherwise a column along y. Type 2
    // or 3 carries an unsigned space, and type 9 carries a g-delta for a negative one.
    const bool row = columns >= 2;
    const uint64_t count = row ? columns : rows;
    const int64_t space = row ? sx : sy;
    if (space >= 0)
        return write_oasis_unsigned(stream, row ? 2 : 3, error, "OASIS uniform repetition type") &&
               write_oasis_unsigned(stream, count - 2, error, "OASIS repetition dimension") &&
               write_oasis_unsigned(stream, static_cast<uint64_t>(space), error,
                                    "OASIS repetition space");
    return write_oasis_unsigned(stream, 9, error, "OASIS linear repetition type") &&
           write_oasis_unsigned(stream, count - 2, error, "OASIS repetition dimension") &&
           write_oasis_gdelta(stream, row ? ExactDelta{space, 0} : ExactDelta{0, space}, error);
}

bool write_placement(OasWriter& writer, OutputStream& stream, const Reference& reference) {
    ErrorHandler& error = writer.error;
    const uint64_t columns = reference.repetition.columns;
    const uint64_t rows = reference.repetition.rows;
    // An empty array places nothing and writes nothing.
    if (columns == 0 || rows == 0) return true;
    // The reference is followed to its prepared copy in export_map, whose number in cell_index the
    // record uses; if either is missing, that is an error.
    const Component* target = nullptr;
    if (reference.component) {
        auto mapped = writer.export_map.find(reference.component.get());
        if (mapped != writer.export_map.end()) target = mapped->second.get();
    }
    if (!target) {
        error.set_error("OASIS reference target was not prepared for export");
        return false;
    }
    auto cell = writer.cell_index.find(target);
    if (cell == writer.cell_index.end()) {
        error.set_error("OASIS reference target is missing from the cell table");
        return false;
    }
    const double magnification = reference.scaling;
    const double rotation = reference.rotation;
    // !(magnification > 0.0) also refuses NaN, which fails every comparison.
    if (!(magnification > 0.0) || !std::isfinite(magnification) || !std::isfinite(rotation)) {
        error.set_error(
            "OASIS placement transform must have positive finite magnification and finite "
            "rotation");
        return false;
    }
    int64_t x = 0, y = 0;
    if (!coordinate_to_grid(writer, reference.origin.x(), x) ||
        !coordinate_to_grid(writer, reference.origin.y(), y))
        return false;
    const uint64_t count = columns * rows;
    // Bit 0x08 marks a repetition and 0x01 a reflection; both are set whichever record form is
    // chosen.
    uint8_t info = 0x30;
    if (count >= 2) info |= 0x08;
    if (reference.x_reflection) info |= 0x01;
    // The cell number is written only when it differs from the last placement's; change updates
    // that modal value.
    const bool explicit_cell = writer.placement_cell.change(cell->second);
    if (explicit_cell) info |= 0xC0;
    const double turns = std::round(rotation / 90.0);
    // Simple means magnification exactly 1 and a rotation that is a multiple of 90 degrees within
    // a tiny tolerance.
    const bool simple = magnification == 1.0 && std::fabs(turns * 90.0 - rotation) < 1e-16;
    if (simple) {
        // The quarter count, reduced into 0 to 3, goes into bits 1 and 2: rotation -90 gives turns
        // -1, fmod gives -1, adding 4 gives 3, so the bits add 0x06.
        double quarter = std::fmod(turns, 4.0);
        if (quarter < 0) quarter += 4.0;
        info |= static_cast<uint8_t>(static_cast<unsigned>(quarter) << 1);
    } else {
        // Transformed form: 0x04 announces a magnification and 0x02 an angle, and each is written
        // below as a double only when its bit is set, after the cell number.
        if (magnification != 1.0) info |= 0x04;
        if (rotation != 0.0) info |= 0x02;
    }
    const char* record_context =
        simple ? "OASIS PLACEMENT record" : "OASIS transformed PLACEMENT record";
    const char* info_context = simple ? "OASIS PLACEMENT info" : "OASIS transformed PLACEMENT info";
    if (!put_byte(stream, simple ? record_placement : record_transformed_placement, error,
                  record_context) ||
        !put_byte(stream, info, error, info_context))
        return false;
    if (explicit_cell && !write_oasis_unsigned(stream, cell->second, error,
                                               "OASIS placement CELLNAME reference"))
        return false;
    if (!simple) {
        if ((info & 0x04) &&
            !write_oasis_double(writer, stream, "OASIS placement magnification", magnification))
            return false;
        if ((info & 0x02) && !write_oasis_double(writer, stream, "OASIS placement angle", rotation))
            return false;
    }
    // Position, then the repetition when 0x08 is set, then properties, in the order the record
    // takes them.
    if (!put_position(writer, stream, x, y, "OASIS placement position")) return false;
    if ((info & 0x08) && !write_repetition(writer, stream, reference)) return false;
    return write_oasis_properties(writer, stream, reference.properties.get(), oas_owner_element);
}

bool write_text(OasWriter& writer, OutputStream& stream, const Label& label, const Layer& layer) {
    ErrorHandler& error = writer.error;
    // Labels refer to their text by number from textstrings, which must already hold it.
    auto text = writer.textstrings.find(label.text);
    if (text == writer.textstrings.end()) {
        error.set_error("OASIS text is missing from its table");
        return false;
    }
    int64_t x = 0, y = 0;
    if (!coordinate_to_grid(writer, label.origin.x(), x) ||
        !coordinate_to_grid(writer, label.origin.y(), y))
        return false;
    uint8_t info = 0x18;
    // Text string, text layer and text type are modal on their own. Each is written only when
    // change reports a new value, and the bits 0x60, 0x01 and 0x02 say which ones follow.
    const bool explicit_text = writer.textstring.change(text->second);
    if (explicit_text) info |= 0x60;
    const bool new_layer = writer.textlayer.change(layer.layer);
    const bool new_type = writer.texttype.change(layer.datatype);
    if (new_layer) info |= 0x01;
    if (new_type) info |= 0x02;
    return put_byte(stream, record_text, error, "OASIS TEXT record") &&
           put_byte(stream, info, error, "OASIS TEXT info") &&
           (!explicit_text ||
            write_oasis_unsigned(stream, text->second, error, "OASIS TEXTSTRING reference")) &&
           (!new_layer || write_oasis_unsigned(stream, layer.layer, error, "OASIS text layer")) &&
           (!new_type || write_oasis_unsigned(stream, layer.datatype, error, "OASIS text type")) &&
           put_position(writer, stream, x, y, "OASIS text position") &&
           write_oasis_properties(writer, stream, label.properties.get(), oas_owner_element);
}

bool write_property_value(OasWriter& writer, OutputStream& stream, const PropertyScalar& value) {
    ErrorHandler& error = writer.error;
    // Non-negative integers take the unsigned type 8 and negative ones the signed type 9. Reals go
    // through write_oasis_double, which writes its own type byte, and strings refer to propstrings
    // by number under type 14.
    if (const auto* integer = std::get_if<int64_t>(&value)) {
        if (*integer >= 0)
            return write_oasis_unsigned(stream, 8, error, "OASIS unsigned property type") &&
                   write_oasis_unsigned(stream, static_cast<uint64_t>(*integer), error,
                                        "OASIS unsigned property value");
        return write_oasis_unsigned(stream, 9, error, "OASIS signed property type") &&
               write_oasis_signed(stream, *integer, error, "OASIS signed property value");
    }
    if (const auto* real = std::get_if<double>(&value))
        return write_oasis_double(writer, stream, "OASIS property real", *real);
    const auto& text = std::get<std::string>(value);
    auto found = writer.propstrings.find(text);
    if (found == writer.propstrings.end()) {
        error.set_error("OASIS property string is missing from its table");
        return false;
    }
    return write_oasis_unsigned(stream, 14, error, "OASIS binary property-string type") &&
           write_oasis_unsigned(stream, found->second, error, "OASIS PROPSTRING reference");
}

}  // namespace

bool report_missing_grid(OasWriter& writer) {
    writer.error.set_error(grid_error);
    return false;
}

bool quantize_to_grid(OasWriter& writer, const std::vector<Vector2i>& vertices,
                      std::vector<Vector2i>& result) {
    // Each vertex is rounded to grid steps, consecutive repeats are dropped, and a last point
    // equal to the first is removed: the rounded points (0,0), (1,0), (1,0), (0,0) leave (0,0),
    // (1,0).
    result.clear();
    result.reserve(vertices.size());
    for (const Vector2i& vertex : vertices) {
        int64_t x = 0, y = 0;
        if (!coordinate_to_grid(writer, vertex.x(), x) || !coordinate_to_grid(writer, vertex.y(), y))
            return false;
        const Vector2i point{x, y};
        if (result.empty() || result.back() != point) result.push_back(point);
    }
    if (result.size() > 1 && result.back() == result.front()) result.pop_back();
    return true;
}

bool relative_point_list(OasWriter& writer, const std::vector<Vector2i>& vertices,
                         std::vector<Vector2i>& offsets) {
    // An empty list has no first point to measure from, so it is an error rather than an empty
    // result.
    if (vertices.empty()) {
        writer.error.set_error("OASIS point list has no origin");
        return false;
    }
    offsets.clear();
    offsets.reserve(vertices.size());
    // Every offset is from the first vertex, not the previous one, so the first offset is (0, 0)
    // and the list keeps one entry per vertex; a difference that leaves 64 bits is an error.
    const Vector2i first = vertices.front();
    for (const Vector2i& vertex : vertices) {
        int64_t dx = 0, dy = 0;
        if (__builtin_sub_overflow(vertex.x(), first.x(), &dx) ||
            __builtin_sub_overflow(vertex.y(), first.y(), &dy)) {
            writer.error.set_error("OASIS point-list delta exceeds the supported range");
            return false;
        }
        offsets.push_back(Vector2i{dx, dy});
    }
    return true;
}

bool length_to_grid(OasWriter& writer, int64_t& result, std::string_view context,
                    double length) {
    // A grid below 1 cannot divide lengths; the message is the same as report_missing_grid's.
    const int64_t grid = writer.grid;
    if (grid < 1) {
        writer.error.set_error(grid_error);
        return false;
    }
    // The quotient is taken in long double: length 31 with grid 10 gives 3.1, which
    // nearest_real_steps rounds to 3.
    const long double quotient = static_cast<long double>(length) / static_cast<long double>(grid);
    const long double rounded = nearest_real_steps(quotient);
    // The rounded value must be finite and within the int64 range before the cast, which would
    // otherwise be undefined.
    constexpr long double low = -9223372036854775808.0L;
    constexpr long double high = 9223372036854775807.0L;
    if (!std::isfinite(rounded) || rounded < low || rounded > high) {
        writer.error.set_error(std::string(context) + " exceeds the OASIS coordinate range");
        return false;
    }
    result = static_cast<int64_t>(rounded);
    return true;
}

bool write_oasis_layer_fields(OasWriter& writer, OutputStream& stream, uint8_t info,
                              const Layer& layer) {
    if ((info & 0x01) &&
        !write_oasis_unsigned(stream, layer.layer, writer.error, "OASIS geometry layer"))
        return false;
    if ((info & 0x02) &&
        !write_oasis_unsigned(stream, layer.datatype, writer.error, "OASIS geometry datatype"))
        return false;
    return true;
}

bool write_oasis_position(OasWriter& writer, OutputStream& stream, int64_t x, int64_t y,
                          std::string_view context) {
    return put_position(writer, stream, x, y, context);
}

bool write_oasis_double(OasWriter& writer, OutputStream& stream, std::string_view context,
                        double value) {
    // Infinities and NaN are refused, with the context as the subject of the message.
    if (!std::isfinite(value)) {
        writer.error.set_error(std::string(context) + " must be finite");
        return false;
    }
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    // A type byte 7 followed by the value's IEEE 754 bits, least significant byte first: nine
    // bytes in all, counted with the write.
    uint8_t bytes[9] = {7};
    for (int i = 0; i < 8; ++i) bytes[i + 1] = static_cast<uint8_t>(bits >> (8 * i));
    return stream.write_counted(bytes, sizeof(bytes), writer.error, context);
}

bool write_oasis_property(OasWriter& writer, OutputStream& stream, const std::string& name,
                          const std::vector<PropertyScalar>& values) {
    ErrorHandler& error = writer.error;
    // The property name is written by its number in propnames, which must already hold it.
    auto found = writer.propnames.find(name);
    if (found == writer.propnames.end()) {
        error.set_error("OASIS property name is missing from its table");
        return false;
    }
    const uint64_t count = values.size();
    // The value count sits in the high four bits when it is below 15; otherwise 15 marks a count
    // written after the name. So 3 values give 0x36, and 20 values give 0xF6 and then 20.
    uint8_t info = static_cast<uint8_t>((count >= 15 ? 15 : count) << 4 | 0x06);
    // The name equal to gds_property_name sets the low bit.
    if (name == gds_property_name) info |= 0x01;
    if (!put_byte(stream, record_property, error, "OASIS PROPERTY record") ||
        !put_byte(stream, info, error, "OASIS PROPERTY info") ||
        !write_oasis_unsigned(stream, found->second, error, "OASIS PROPNAME reference"))
        return false;
    if (count >= 15 && !write_oasis_unsigned(stream, count, error, "OASIS property value count"))
        return false;
    for (const PropertyScalar& value : values)
        if (!write_property_value(writer, stream, value)) return false;
    return true;
}

bool write_oasis_properties(OasWriter& writer, OutputStream& stream,
                            const Properties* properties, int owner) {
    if (!properties) return true;
    std::vector<const std::string*> names;
    // Names reserved for this owner are skipped, and the rest are sorted, so records follow name
    // order whatever order the entries are stored in.
    for (const auto& entry : properties->entries)
        if (!is_reserved_property_name(entry.first, owner)) names.push_back(&entry.first);
    std::sort(names.begin(), names.end(),
              [](const std::string* a, const std::string* b) { return *a < *b; });
    std::vector<PropertyScalar> values;
    for (const std::string* name : names) {
        const PropertyList& list = properties->entries.at(*name);
        // A name with no values still gets one record, with a count of zero.
        if (list.empty() && !write_oasis_property(writer, stream, *name, {})) return false;
        for (const PropertyValue& value : list) {
            values.clear();
            // Each list value is one record: an array gives its elements as the record's values,
            // and a scalar gives a single value.
            if (const auto* array = std::get_if<std::vector<PropertyScalar>>(&value))
                values = *array;
            else
                std::visit(
                    [&](const auto& scalar) {
                        using T = std::decay_t<decltype(scalar)>;
                        if constexpr (!std::is_same_v<T, std::vector<PropertyScalar>>)
                            values.emplace_back(scalar);
                    },
                    value);
            if (!write_oasis_property(writer, stream, *name, values)) return false;
        }
    }
    return true;
}

bool write_oasis_polygon(OasWriter& writer, OutputStream& stream,
                         const std::vector<Vector2i>& vertices, const Layer& layer,
                         const Properties* properties) {
    ErrorHandler& error = writer.error;
    const size_t n = vertices.size();
    // Fewer than three vertices, as when quantization collapses a ring, write nothing.
    if (n < 3) return true;
    if (twice_signed_area_is_zero(vertices)) {
        error.set_error("OASIS polygon is degenerate after grid quantization");
        return false;
    }
    if (n == 4) {
        auto [min_x, max_x] = std::minmax({vertices[0].x(), vertices[1].x(), vertices[2].x(),
                                           vertices[3].x()});
        auto [min_y, max_y] = std::minmax({vertices[0].y(), vertices[1].y(), vertices[2].y(),
                                           vertices[3].y()});
        const bool corners = std::all_of(vertices.begin(), vertices.end(), [&](const Vector2i& v) {
            return (v.x() == min_x || v.x() == max_x) && (v.y() == min_y || v.y() == max_y);
        });
        // Four vertices on the corners of a bounding box with nonzero width and height become a
        // RECTANGLE record; everything else becomes a POLYGON.
        if (corners && min_x != max_x && min_y != max_y)
            return write_rectangle_record(
                writer, stream, min_x, min_y,
                static_cast<uint64_t>(max_x) - static_cast<uint64_t>(min_x),
                static_cast<uint64_t>(max_y) - static_cast<uint64_t>(min_y), layer, properties);
    }
    // Offsets are taken from the first vertex; a difference beyond 64 bits fails in
    // relative_point_list.
    std::vector<Vector2i> offsets;
    if (!relative_point_list(writer, vertices, offsets)) return false;
    const uint8_t info = static_cast<uint8_t>(0x38 | geometry_layer_bits(writer, layer));
    return put_byte(stream, record_polygon, error, "OASIS POLYGON record") &&
           put_byte(stream, info, error, "OASIS POLYGON info") &&
           write_oasis_layer_fields(writer, stream, info, layer) &&
           write_oasis_point_list(stream, offsets, true, error, oasis_point_bound) &&
           put_position(writer, stream, vertices[0].x(), vertices[0].y(),
                                "OASIS polygon position") &&
           write_oasis_properties(writer, stream, properties, oas_owner_element);
}

bool write_oasis_polygon_with_holes(OasWriter& writer, OutputStream& stream,
                                    const Polygon& polygon, const Layer& layer,
                                    const Properties* properties) {
    std::vector<Vector2i> vertices;
    // Each ring is quantized into the shared vertices buffer, then written as its own polygon.
    auto write_ring = [&](const std::vector<Vector2i>& ring) {
        return quantize_to_grid(writer, ring, vertices) &&
               write_oasis_polygon(writer, stream, vertices, layer, properties);
    };
    if (polygon.holes.empty()) return write_ring(polygon.vertices);
    // Holes are first normalised by union_to_tree; a part that still has holes is cut into
    // triangles, and each triangle is written as a separate polygon.
    std::vector<Polygon> parts = union_to_tree({polygon});
    if (parts.empty()) {
        writer.error.set_error("Unable to normalize polygon holes for OASIS export");
        return false;
    }
    for (const Polygon& part : parts) {
        if (part.holes.empty()) {
            if (!write_ring(part.vertices)) return false;
            continue;
        }
        // Triangle corners are taken from the triangulation's points by index.
        Triangulation triangulation(part);
        if (triangulation.triangles.empty()) {
            writer.error.set_error("Unable to remove polygon holes for OASIS export");
            return false;
        }
        std::vector<Vector2i> corners(3);
        for (const auto& triangle : triangulation.triangles) {
            for (int i = 0; i < 3; ++i) corners[i] = triangulation.points[triangle[i]];
            if (!write_ring(corners)) return false;
        }
    }
    return true;
}

bool write_oasis_cell_body(OasWriter& writer, OutputStream& stream, const Component& component) {
    // Only a MemoryOutputStream body enables the in-place fast paths and spilling; any other
    // stream writes each record directly.
    auto* body = dynamic_cast<MemoryOutputStream*>(&stream);
    auto spill_when_long = [&] {
        // Once the body reaches spill_bytes, the spill callback, when set, receives it; the check
        // runs after every record.
        if (body && body->bytes.size() >= writer.spill_bytes && writer.spill) writer.spill(*body);
    };
    for (const auto& [layer, structures] : component.structures)
        for (size_t i = 0; i < structures.size(); ++i) {
            // Interrupts are checked once per structure; references and labels are written without
            // this check.
            if (interrupt_pending()) {
                writer.error.set_error(interrupted_message);
                return false;
            }
            fetch_ahead(structures, i);
            // Null entries are skipped in all three lists.
            if (structures[i] && !write_structure(writer, stream, body, *structures[i], layer))
                return false;
            spill_when_long();
        }
    for (const auto& reference : component.references) {
        if (reference && !write_placement(writer, stream, *reference)) return false;
        spill_when_long();
    }
    for (const auto& [layer, labels] : component.labels)
        for (const auto& label : labels) {
            if (label && !write_text(writer, stream, *label, layer)) return false;
            spill_when_long();
        }
    return true;
}

}  // namespace ostra::layout
