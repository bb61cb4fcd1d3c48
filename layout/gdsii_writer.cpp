/*
 * Writes cells of layout structures, labels and references as a GDSII library through a
 * gdsii_record_buffer. write_gdsii_cells_file opens the stream, and write_gdsii_library writes the
 * header and units, then for each cell a BGNSTR, its structures, labels and references, and an
 * ENDSTR, and finally ENDLIB and a last flush. Coordinates are divided by config.grid and rounded
 * to 32-bit grid steps. Polygons become BOUNDARY elements, after hole removal or triangulation
 * when needed; simple paths become PATH elements, and others are turned into polygons. References
 * become an SREF, an AREF, or one SREF per array instance, and the first failure stops the export
 * with its error stored.
 */
#include "layout/gdsii_writer.hpp"

#include "core/config_data.hpp"
#include "core/interrupt.hpp"
#include "geometry/circle.hpp"
#include "geometry/grid.hpp"
#include "geometry/offset.hpp"
#include "geometry/triangulation.hpp"
#include "layout/gdsii_properties.hpp"
#include "layout/plain_ring.hpp"
#include "path/path.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace ostra::layout {

namespace {

using R = GdsRecordType;

constexpr const char* coordinate_range_error =
    "GDSII coordinate exceeds the 32-bit coordinate range";
constexpr const char* grid_error = "GDSII export requires a positive grid";

// The BigInt is compared against both ends of the int32 range before any narrowing cast.
bool fits_int32(const BigInt& value) {
    return value >= std::numeric_limits<int32_t>::min() &&
           value <= std::numeric_limits<int32_t>::max();
}

// x and y each carry their own context, so a flush failure names the coordinate that did not fit.
bool put_point(gdsii_record_buffer& out, int32_t x, int32_t y) {
    return out.put_i32(x, "GDSII x coordinate") && out.put_i32(y, "GDSII y coordinate");
}

// A number of grid steps as a file coordinate.
bool steps_to_gdsii_coordinate(const BigInt& steps, int32_t& result, ErrorHandler& error) {
    // The step count is range-checked before the cast, so an out-of-range value fails instead of
    // wrapping.
    if (!fits_int32(steps)) {
        error.set_error(coordinate_range_error);
        return false;
    }
    result = static_cast<int32_t>(steps);
    return true;
}

// One XY point given in grid steps.
bool write_steps_xy_point(gdsii_record_buffer& out, const std::array<BigInt, 2>& steps) {
    int32_t x = 0;
    int32_t y = 0;
    return steps_to_gdsii_coordinate(steps[0], x, out.error) &&
           steps_to_gdsii_coordinate(steps[1], y, out.error) && put_point(out, x, y);
}

// LAYER and the type record (DATATYPE or TEXTTYPE). Readers take both as unsigned 16-bit
// numbers (KLayout refuses a LAYER of four bytes), so larger numbers fail, naming the layer.
bool write_layer_records(gdsii_record_buffer& out, const Layer& layer, GdsRecordType type_record) {
    // Both numbers are checked before any record is written, so a rejected layer leaves nothing of
    // the element's layer records.
    if (layer.layer > max_gdsii_layer_number || layer.datatype > max_gdsii_layer_number) {
        out.error.set_error("GDSII layer (" + std::to_string(layer.layer) + ", " +
                            std::to_string(layer.datatype) +
                            ") exceeds the 16-bit unsigned range of layer and datatype numbers");
        return false;
    }
    // write_int_record picks the 2-byte form, since both values are known here to be at most
    // max_gdsii_layer_number.
    return out.write_int_record(R::LAYER, layer.layer) &&
           out.write_int_record(type_record, layer.datatype);
}

// True when the rotation is within 1e-16 of k × 90 degrees (k = rotation / 90 rounded half away
// from zero); odd tells whether k is odd.
bool quarter_turns(double rotation, bool& odd) {
    // 270 gives 3 turns with odd set, and -90 gives -1, where fmod also returns a non-zero value.
    // 45 rounds to 1 turn, but |90 - 45| is not below 1e-16, so the result is false.
    double turns = std::round(rotation / 90.0);
    if (!(std::fabs(turns * 90.0 - rotation) < 1e-16)) return false;
    odd = std::fmod(turns, 2.0) != 0.0;
    return true;
}

}  // namespace

// Turns a value in database units into grid steps with snap_steps. Both the grid and the resulting
// step count are checked before anything is stored in result.
bool to_gdsii_coordinate(int64_t value, int32_t& result, ErrorHandler& error) {
    const int64_t grid = config.grid;
    if (grid <= 0) {
        error.set_error(grid_error);
        return false;
    }
    const int64_t q = snap_steps(value, grid);
    // The range check comes after snapping, because the step count, not the raw value, has to fit
    // in 32 bits.
    if (q < std::numeric_limits<int32_t>::min() || q > std::numeric_limits<int32_t>::max()) {
        error.set_error(coordinate_range_error);
        return false;
    }
    result = static_cast<int32_t>(q);
    return true;
}

// The exact value is rounded to the nearest whole number of grid steps and then range-checked like
// any other step count.
bool exact_to_gdsii_coordinate(const BigInt& value, int32_t& result, ErrorHandler& error) {
    const int64_t grid = config.grid;
    if (grid < 1) {
        error.set_error(grid_error);
        return false;
    }
    return steps_to_gdsii_coordinate(ostra::detail::nearest_grid_steps(value, BigInt(grid)), result,
                                     error);
}

bool length_to_gdsii_coordinate(double length, const std::string& context, int32_t& result,
                                ErrorHandler& error) {
    const int64_t grid = config.grid;
    if (grid < 1) {
        error.set_error(grid_error);
        return false;
    }
    // The length is divided by the grid in long double and rounded to whole steps. NaN or infinity
    // fails the isfinite test and is reported with the caller's context.
    const long double steps = nearest_real_steps(static_cast<long double>(length) / grid);
    if (!std::isfinite(steps) || steps < std::numeric_limits<int32_t>::min() ||
        steps > std::numeric_limits<int32_t>::max()) {
        error.set_error(context + " exceeds the 32-bit coordinate range");
        return false;
    }
    // The cast is safe here because the range check above has just passed.
    result = static_cast<int32_t>(steps);
    return true;
}

bool write_gdsii_library_begin(gdsii_record_buffer& out, const std::string& library_name) {
    // The timestamp is taken once per library, so BGNLIB and every BGNSTR carry the same time.
    out.timestamp = gdsii_local_time();
    ExactRational user_unit;
    ExactRational meter_unit;
    const BigInt grid = config.grid;
    // Both unit values are built exactly from the grid before any record is written, so a failure
    // here leaves the stream untouched.
    if (!make_rational(grid, 100000, user_unit, out.error, "GDSII user unit") ||
        !make_rational(grid, BigInt(100000000000LL), meter_unit, out.error,
                       "GDSII database unit"))
        return false;
    // UNITS carries two 8-byte reals in a 16-byte payload: the user unit first, then the meter
    // unit.
    return out.write_record_header(R::HEADER, GdsDataType::int16, 2) &&
           out.put_u16(600, "GDSII 16-bit record") && out.write_timestamp_record(R::BGNLIB) &&
           out.write_string_record(R::LIBNAME, library_name) &&
           out.write_record_header(R::UNITS, GdsDataType::real64, 16) &&
           out.write_exact_real(user_unit, "GDSII real value") &&
           out.write_exact_real(meter_unit, "GDSII real value");
}

bool write_gdsii_library_end(gdsii_record_buffer& out) {
    // The final flush is needed because the last partly filled buffer would otherwise never reach
    // the stream.
    return out.write_empty_record(R::ENDLIB) && out.flush("GDSII library");
}

bool write_gdsii_structure_begin(gdsii_record_buffer& out, const std::string& name) {
    return out.write_timestamp_record(R::BGNSTR) && out.write_string_record(R::STRNAME, name);
}

bool write_gdsii_structure_end(gdsii_record_buffer& out) {
    return out.write_empty_record(R::ENDSTR);
}

bool write_gdsii_xy(gdsii_record_buffer& out, const std::vector<LayoutPoint>& points,
                    bool closed) {
    // A closed ring repeats its first point: 4 vertices give 5 points, or 10 coordinates.
    const uint64_t total = points.size() + (closed && !points.empty() ? 1 : 0);
    std::vector<int32_t>& steps = out.steps;
    // The scratch vector is kept in the buffer, so it is reused from element to element instead of
    // being allocated each time.
    steps.resize(2 * total);
    // Converted up to the first coordinate that fails; what came before it is still written, and
    // the failure is stored after that, as a coordinate-by-coordinate writer would leave things.
    ErrorHandler conversion;
    uint64_t converted = 0;
    while (converted < 2 * total) {
        // The index past the last vertex wraps to vertex 0, which is the closing point of the
        // ring.
        const LayoutPoint& point = points[converted / 2 < points.size() ? converted / 2 : 0];
        // converted % 2 picks x (0) or y (1) of the current point.
        if (!to_gdsii_coordinate(point[converted % 2], steps[converted], conversion)) break;
        ++converted;
    }
    // A point goes out only when both its coordinates converted.
    if (!write_gdsii_xy_steps(out, steps.data(), total, converted & ~uint64_t(1))) return false;
    if (converted < 2 * total) {
        // The stored message is passed to the caller's handler only after the partial XY data has
        // been written.
        out.error.set_error(conversion.message);
        return false;
    }
    return true;
}

// Splits the points into XY records of at most 8191 points, because 8191 × 8 = 65528 bytes is the
// largest whole-point payload under the 65531-byte limit. available is the number of coordinates
// that are valid, and it can end before the points do.
bool write_gdsii_xy_steps(gdsii_record_buffer& out, const int32_t* steps, uint64_t points,
                          uint64_t available) {
    uint64_t written = 0;
    while (written < points) {
        const uint64_t count = std::min<uint64_t>(points - written, 8191);
        if (!out.write_record_header(R::XY, GdsDataType::int32, count * 8)) return false;
        const uint64_t begin = 2 * written;
        // The record header already counts every point of its chunk, but only the coordinates up
        // to available are written.
        const uint64_t end = std::min(begin + 2 * count, available);
        if (end > begin && !out.put_i32_points(steps + begin, end - begin, "GDSII x coordinate",
                                               "GDSII y coordinate"))
            return false;
        // When the coordinates ran out, writing stops after this record and reports success;
        // write_gdsii_xy then stores the conversion error.
        if (end < begin + 2 * count) return true;
        written += count;
    }
    return true;
}

bool write_gdsii_properties(gdsii_record_buffer& out, const Properties* properties) {
    for (auto& [attribute, value] : gdsii_property_pairs(properties)) {
        // The attribute is written as an unsigned 16-bit value, so anything above 65535 is refused
        // before any record of the pair is written.
        if (static_cast<uint64_t>(attribute) > 65535) {
            out.error.set_error("GDSII property attribute exceeds the 16-bit unsigned range");
            return false;
        }
        std::string text = value;
        // Keeps the value's length even: "ab" followed by a NUL becomes "ab", and "abc" becomes
        // "abc" followed by a NUL. An empty value is already even, so back() is never reached for
        // it.
        if (text.size() % 2 != 0) {
            if (text.back() == '\0')
                text.pop_back();
            else
                text.push_back('\0');
        }
        // A value longer than 65531 bytes fails in write_record_header, but only after the
        // PROPATTR record has been written.
        if (!out.write_record_header(R::PROPATTR, GdsDataType::int16, 2) ||
            !out.put_u16(static_cast<uint16_t>(attribute), "GDSII 16-bit record") ||
            !out.write_record_header(R::PROPVALUE, GdsDataType::ascii, text.size()) ||
            !out.put_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                           "GDSII property value"))
            return false;
    }
    return true;
}

bool write_gdsii_transform(gdsii_record_buffer& out, bool x_reflection, double rotation,
                           double magnification) {
    // The identity transform writes no STRANS, MAG or ANGLE records at all.
    if (rotation == 0.0 && magnification == 1.0 && !x_reflection) return true;
    // NaN passes this test and is then refused as not finite by write_real_record, after STRANS
    // has been written.
    if (magnification <= 0.0) {
        out.error.set_error("GDSII magnification must be positive");
        return false;
    }
    // Reflection is the most significant bit of the first STRANS byte; the second byte stays zero.
    const uint8_t strans[2] = {static_cast<uint8_t>(x_reflection ? 0x80 : 0x00), 0x00};
    if (!out.write_record_header(R::STRANS, GdsDataType::bit_array, 2) ||
        !out.put_bytes(strans, 2, "GDSII 16-bit record"))
        return false;
    // MAG and ANGLE are written only when they differ from 1 and 0, so a transform that only
    // reflects writes STRANS alone.
    if (magnification != 1.0 &&
        !out.write_real_record(R::MAG, magnification, "GDSII magnification"))
        return false;
    if (rotation != 0.0 && !out.write_real_record(R::ANGLE, rotation, "GDSII rotation"))
        return false;
    return true;
}

bool write_gdsii_boundary(gdsii_record_buffer& out, const std::vector<LayoutPoint>& vertices,
                          const Layer& layer, const Properties* properties) {
    // A ring with fewer than 3 vertices writes nothing and counts as success.
    if (vertices.size() < 3) return true;
    return out.write_empty_record(R::BOUNDARY) && write_layer_records(out, layer, R::DATATYPE) &&
           write_gdsii_xy(out, vertices, true) && write_gdsii_properties(out, properties) &&
           out.write_empty_record(R::ENDEL);
}

bool fracture_gdsii_polygon(gdsii_record_buffer& out, const Polygon& polygon, const Layer& layer,
                            const Properties* properties) {
    // Each triangle becomes its own BOUNDARY, and every one of them repeats the polygon's
    // properties.
    Triangulation triangulation(polygon);
    if (triangulation.triangles.empty()) {
        out.error.set_error("Unable to fracture polygon for GDSII export");
        return false;
    }
    std::vector<LayoutPoint> corners(3);
    for (const auto& triangle : triangulation.triangles) {
        // Three corners are written as a closed XY of 4 points.
        for (int i = 0; i < 3; ++i) corners[i] = triangulation.points[triangle[i]];
        if (!write_gdsii_boundary(out, corners, layer, properties)) return false;
    }
    return true;
}

bool write_gdsii_polygon(gdsii_record_buffer& out, const Polygon& polygon, const Layer& layer,
                         uint64_t fracture_limit) {
    const Properties* properties = polygon.properties.get();
    // A limit of 4 or less turns fracturing off. With a limit of 200, a ring of 250 vertices is
    // fractured.
    auto too_long = [fracture_limit](const Polygon& p) {
        return fracture_limit > 4 && p.vertices.size() > fracture_limit;
    };
    if (polygon.holes.empty()) {
        if (too_long(polygon)) return fracture_gdsii_polygon(out, polygon, layer, properties);
        return write_gdsii_boundary(out, polygon.vertices, layer, properties);
    }
    // Holes are removed by a union. Any part that still has holes, or is too long, is triangulated
    // instead of written as one boundary.
    std::vector<Polygon> parts = union_to_tree({polygon});
    if (parts.empty()) {
        out.error.set_error("Unable to remove polygon holes for GDSII export");
        return false;
    }
    for (const Polygon& part : parts) {
        bool ok = !part.holes.empty() || too_long(part)
                      ? fracture_gdsii_polygon(out, part, layer, properties)
                      : write_gdsii_boundary(out, part.vertices, layer, properties);
        if (!ok) return false;
    }
    return true;
}

bool write_gdsii_path(gdsii_record_buffer& out, const GdsiiPath& path, const Layer& layer) {
    // An empty centre line writes no element.
    if (path.centre_line.empty()) return true;
    // Round ends give type 1, zero extensions type 0, and extensions of 0.5 at both ends type 2.
    // Any other mix, such as 0.5 and 0, gives type 4 with explicit BGNEXTN and ENDEXTN records.
    uint32_t path_type = 4;
    if (path.round_ends)
        path_type = 1;
    else if (path.begin_extension == 0.0 && path.end_extension == 0.0)
        path_type = 0;
    else if (path.begin_extension == 0.5 && path.end_extension == 0.5)
        path_type = 2;
    // The width's magnitude is snapped to the grid; its sign is set below from scale_profile.
    const BigInt magnitude = abs(BigInt(path.width));
    int32_t width = 0;
    if (!exact_to_gdsii_coordinate(magnitude, width, out.error)) return false;
    // A negative WIDTH marks a width that the reference magnification does not scale. A width of
    // zero stays zero.
    if (!path.scale_profile && path.width != 0) width = -width;
    if (!out.write_empty_record(R::PATH) || !write_layer_records(out, layer, R::DATATYPE) ||
        !out.write_int_record(R::PATHTYPE, path_type) || !out.write_i32_record(R::WIDTH, width))
        return false;
    if (path_type == 4) {
        // Each extension is the width times its fraction: width 100 with a beginning extension of
        // 0.25 gives 25, which is then converted to grid steps.
        const double width_length = static_cast<double>(magnitude);
        int32_t begin = 0;
        int32_t end = 0;
        if (!length_to_gdsii_coordinate(width_length * path.begin_extension,
                                        "GDSII path beginning extension", begin, out.error) ||
            !length_to_gdsii_coordinate(width_length * path.end_extension,
                                        "GDSII path ending extension", end, out.error) ||
            !out.write_i32_record(R::BGNEXTN, begin) || !out.write_i32_record(R::ENDEXTN, end))
            return false;
    }
    // The centre line is written open, without repeating its first point.
    return write_gdsii_xy(out, path.centre_line, false) &&
           write_gdsii_properties(out, path.properties) && out.write_empty_record(R::ENDEL);
}

bool write_gdsii_label(gdsii_record_buffer& out, const GdsiiLabel& label, const Layer& layer) {
    int32_t x = 0;
    int32_t y = 0;
    // Records go out in the order TEXT, LAYER, TEXTTYPE, PRESENTATION, the optional transform, XY,
    // STRING and properties, then ENDEL.
    return out.write_empty_record(R::TEXT) && write_layer_records(out, layer, R::TEXTTYPE) &&
           out.write_record_header(R::PRESENTATION, GdsDataType::bit_array, 2) &&
           out.put_u16(static_cast<uint16_t>(label.anchor), "GDSII 16-bit record") &&
           write_gdsii_transform(out, label.x_reflection, label.rotation, label.scaling) &&
           to_gdsii_coordinate(label.origin_x, x, out.error) &&
           to_gdsii_coordinate(label.origin_y, y, out.error) &&
           out.write_record_header(R::XY, GdsDataType::int32, 8) && put_point(out, x, y) &&
           out.write_string_record(R::STRING, label.text) &&
           write_gdsii_properties(out, label.properties) && out.write_empty_record(R::ENDEL);
}

bool write_gdsii_label(gdsii_record_buffer& out, const Label& label, const Layer& layer) {
    // Copies the label into a GdsiiLabel. The properties pointer is borrowed, so the label must
    // outlive the call.
    GdsiiLabel plain;
    plain.text = label.text;
    plain.origin_x = label.origin.x();
    plain.origin_y = label.origin.y();
    plain.rotation = label.rotation;
    plain.scaling = label.scaling;
    plain.anchor = static_cast<uint32_t>(label.anchor);
    plain.x_reflection = label.x_reflection;
    plain.properties = label.properties.get();
    return write_gdsii_label(out, plain, layer);
}

namespace {

// The grid in which plain rings are written as steps (the configured one, when it is current
// and fits in 32 bits), or 0.
int64_t plain_grid() {
    // Returns 0, which turns off the plain routes, when the grid is not positive, does not fit in
    // 32 bits, or differs from current_grid().
    const int64_t grid = config.grid;
    return grid >= 1 && grid <= std::numeric_limits<int32_t>::max() && current_grid() == grid
               ? grid
               : 0;
}

// One BOUNDARY of the closed ring of n vertices in out.steps.
bool write_boundary_steps(gdsii_record_buffer& out, std::size_t n, const Layer& layer,
                          const Properties* properties) {
    // Expects out.steps to hold n + 1 points, including the closing one, so all 2n + 2 coordinates
    // are available.
    return out.write_empty_record(R::BOUNDARY) && write_layer_records(out, layer, R::DATATYPE) &&
           write_gdsii_xy_steps(out, out.steps.data(), n + 1, 2 * n + 2) &&
           write_gdsii_properties(out, properties) && out.write_empty_record(R::ENDEL);
}

// The same limit rule as too_long in write_gdsii_polygon, so both routes fracture the same
// polygons.
bool needs_fracturing(std::size_t n, uint64_t fracture_limit) {
    return fracture_limit > 4 && n > fracture_limit;
}

// A polygon without holes whose ring is plain (plain_ring_steps) and needs no fracturing, written
// as one BOUNDARY straight from its vertices; the bytes are those of the general route through
// its polygon conversion. Sets written to false, writing nothing, for every other polygon.
bool write_plain_polygon(gdsii_record_buffer& out, const Polygon& polygon, const Layer& layer,
                         uint64_t fracture_limit, bool& written) {
    // written is cleared first, so every early return below reports that nothing was written;
    // returning true there means only that there was no error.
    written = false;
    const int64_t grid = plain_grid();
    const std::size_t n = polygon.vertices.size();
    // plain_ring_steps is checked last because it fills out.steps, and only a polygon that passes
    // every other test gets that far.
    if (!polygon.holes.empty() || n < 3 || needs_fracturing(n, fracture_limit) || grid == 0 ||
        !plain_ring_steps(polygon.vertices, grid, out.steps))
        return true;
    written = true;
    return write_boundary_steps(out, n, layer, polygon.properties.get());
}

bool write_structure_polygon(gdsii_record_buffer& out, const Structure& structure,
                             const Layer& layer, uint64_t fracture_limit) {
    if (structure.kind == StructureKind::Circle) {
        // Plain circles go from their samples to the file, the same bytes without the polygon.
        const auto& circle = static_cast<const Circle&>(structure);
        const int64_t grid = plain_grid();
        // A circle whose samples are not plain, or that needs fracturing, falls through to the
        // polygon route below.
        if (grid != 0 && plain_circle_steps(circle, grid, out.ring, out.steps)) {
            const std::size_t n = out.ring.size();
            if (!needs_fracturing(n, fracture_limit))
                return write_boundary_steps(out, n, layer, circle.properties.get());
        }
    }
    // A circle's outline is not kept: a layout of many circles would grow by all of them.
    Polygon polygon = structure.kind == StructureKind::Circle
                          ? static_cast<const Circle&>(structure).outline()
                          : structure.to_polygon(out.error);
    // A level of 2 or more means the conversion to a polygon stored an error.
    if (out.error.level >= 2) return false;
    bool written = false;
    // The plain route is tried first; only when it writes nothing does the general route run.
    const bool ok = write_plain_polygon(out, polygon, layer, fracture_limit, written);
    if (written) return ok;
    return write_gdsii_polygon(out, polygon, layer, fracture_limit);
}

}  // namespace

bool write_gdsii_structure(gdsii_record_buffer& out, const Structure& structure,
                           const Layer& layer, bool paths_to_polygons, uint64_t fracture_limit) {
    // Polygons try the plain route first, and otherwise fall through to the general polygon route.
    if (structure.kind == StructureKind::Polygon) {
        bool written = false;
        const bool ok = write_plain_polygon(out, static_cast<const Polygon&>(structure), layer,
                                            fracture_limit, written);
        if (written) return ok;
    }
    // Anything that is not a path, and every path when paths_to_polygons is set, is written as a
    // polygon.
    if (structure.kind != StructureKind::Path || paths_to_polygons)
        return write_structure_polygon(out, structure, layer, fracture_limit);
    const auto& path = static_cast<const Path&>(structure);
    // PATH can only express the same cap at both ends, one width, no offset and simple joins; any
    // other path becomes a polygon.
    if (path.round_caps[0] != path.round_caps[1] || !path.has_uniform_width() ||
        path.has_offset() || !path.has_simple_joins())
        return write_structure_polygon(out, structure, layer, fracture_limit);

    GdsiiPath plain;
    // The centre line is sampled with both extra arguments at 0.0; any error is checked on the
    // next line.
    path.sample_vertices(plain.centre_line, false, out.error, 0.0, 0.0);
    if (out.error.level >= 2) return false;
    if (plain.centre_line.empty()) return true;
    // A single sampled point cannot form a PATH, so the outline is written as a polygon instead.
    if (plain.centre_line.size() == 1)
        return write_structure_polygon(out, structure, layer, fracture_limit);
    // The width is uniform at this point, so end_width stands for the whole path.
    plain.width = path.end_width;
    plain.round_ends = path.round_caps[0];
    plain.begin_extension = path.cap_extensions[0];
    plain.end_extension = path.cap_extensions[1];
    plain.scale_profile = path.scale_profile;
    plain.properties = path.properties.get();
    return write_gdsii_path(out, plain, layer);
}

bool write_gdsii_sref(gdsii_record_buffer& out, const GdsiiPlacement& placement,
                      const std::string& target, const std::array<BigInt, 2>& origin) {
    // The SREF records go out in this order: SNAME, the optional transform, one XY point,
    // properties, and ENDEL.
    return out.write_empty_record(R::SREF) && out.write_string_record(R::SNAME, target) &&
           write_gdsii_transform(out, placement.x_reflection, placement.rotation,
                                 placement.magnification) &&
           out.write_record_header(R::XY, GdsDataType::int32, 8) &&
           write_steps_xy_point(out, origin) && write_gdsii_properties(out, placement.properties) &&
           out.write_empty_record(R::ENDEL);
}

bool write_gdsii_aref_xy(gdsii_record_buffer& out,
                         const std::array<std::array<BigInt, 2>, 3>& points) {
    // An AREF's XY holds exactly three points, 24 bytes in all.
    if (!out.write_record_header(R::XY, GdsDataType::int32, 24)) return false;
    for (const auto& point : points)
        if (!write_steps_xy_point(out, point)) return false;
    return true;
}

bool write_gdsii_reference(gdsii_record_buffer& out, const GdsiiPlacement& placement,
                           const std::string& target) {
    const int64_t grid = config.grid;
    if (grid < 1) {
        out.error.set_error(grid_error);
        return false;
    }
    // Every point written is computed exactly and rounded to grid steps once: the origin, an
    // AREF's corners O + c·sx and O + r·sy, and each expanded instance O + (i·sx, j·sy). Rounding
    // the spacings instead would move instance k by k times their rounding; readers divide the
    // AREF's corners by its counts, which puts every instance within one grid step of its place.
    const BigInt big_grid = grid;
    // Each exact coordinate is rounded to the nearest grid step only here, once per point written.
    auto steps = [&big_grid](const BigInt& value) {
        return ostra::detail::nearest_grid_steps(value, big_grid);
    };
    const BigInt origin_x = placement.origin_x;
    const BigInt origin_y = placement.origin_y;
    const uint64_t columns = placement.columns;
    const uint64_t rows = placement.rows;
    // A 1 × 1 array, or one with a zero count, is written as a single SREF at the origin.
    if (columns == 0 || rows == 0 || columns * rows <= 1)
        return write_gdsii_sref(out, placement, target, {steps(origin_x), steps(origin_y)});

    const BigInt spacing_x = placement.spacing_x;
    const BigInt spacing_y = placement.spacing_y;
    bool odd = false;
    // With an odd number of quarter turns, the counts and corner points are swapped: at 90
    // degrees, 3 columns and 2 rows are written as 2 and 3, with the rows' corner first.
    if (quarter_turns(placement.rotation, odd)) {
        const uint64_t first_count = odd ? rows : columns;
        const uint64_t second_count = odd ? columns : rows;
        // COLROW stores each count as 16 bits, so this is checked before any record of the AREF is
        // written.
        if (first_count > 65535 || second_count > 65535) {
            out.error.set_error("GDSII array reference exceeds 65535 columns or rows");
            return false;
        }
        const BigInt ox = steps(origin_x);
        const BigInt oy = steps(origin_y);
        std::array<std::array<BigInt, 2>, 3> points;
        points[0] = {ox, oy};
        // With origin 0, spacing 14, grid 10 and 3 columns, the corner 42 rounds to 4 steps,
        // whereas rounding the spacing to 1 step would put it at 3.
        std::array<BigInt, 2> along_x = {steps(origin_x + spacing_x * columns), oy};
        std::array<BigInt, 2> along_y = {ox, steps(origin_y + spacing_y * rows)};
        // points[1] is the corner reached along the first count and points[2] the one reached
        // along the second, in the same order as COLROW.
        points[1] = odd ? along_y : along_x;
        points[2] = odd ? along_x : along_y;
        return out.write_empty_record(R::AREF) && out.write_string_record(R::SNAME, target) &&
               write_gdsii_transform(out, placement.x_reflection, placement.rotation,
                                     placement.magnification) &&
               out.write_record_header(R::COLROW, GdsDataType::int16, 4) &&
               out.put_u16(static_cast<uint16_t>(first_count), "GDSII array columns") &&
               out.put_u16(static_cast<uint16_t>(second_count), "GDSII array rows") &&
               write_gdsii_aref_xy(out, points) &&
               write_gdsii_properties(out, placement.properties) &&
               out.write_empty_record(R::ENDEL);
    }

    // Instance by instance, rows outer and columns inner.
    if (columns * rows > max_gdsii_expanded_references) {
        out.error.set_error(
            "GDSII array reference at this rotation would expand into more than 16777216 "
            "references");
        return false;
    }
    // At any other rotation an AREF cannot express the array, so each instance is written as its
    // own SREF, with the row's y rounded once per row.
    for (uint64_t j = 0; j < rows; ++j) {
        const BigInt y = steps(origin_y + spacing_y * j);
        for (uint64_t i = 0; i < columns; ++i) {
            if (!write_gdsii_sref(out, placement, target, {steps(origin_x + spacing_x * i), y}))
                return false;
        }
    }
    return true;
}

bool write_gdsii_library(gdsii_record_buffer& out, const std::string& library_name,
                         const std::vector<GdsiiCell>& cells, bool paths_to_polygons,
                         uint64_t fracture_limit) {
    // Nothing of the cells is written when the header or units fail.
    if (!write_gdsii_library_begin(out, library_name)) return false;
    for (const GdsiiCell& cell : cells) {
        if (!write_gdsii_structure_begin(out, cell.name)) return false;
        for (const auto& [layer, structure] : cell.structures) {
            // The interrupt is checked before each structure. Labels and references are not
            // checked, so they always run to the end of their cell.
            if (interrupt_pending()) {
                out.error.set_error(interrupted_message);
                return false;
            }
            if (!write_gdsii_structure(out, *structure, layer, paths_to_polygons, fracture_limit))
                return false;
        }
        for (const auto& [layer, label] : cell.labels)
            if (!write_gdsii_label(out, *label, layer)) return false;
        for (const auto& [placement, target] : cell.references)
            if (!write_gdsii_reference(out, placement, target)) return false;
        if (!write_gdsii_structure_end(out)) return false;
    }
    // ENDLIB and the final flush happen only when every cell was written.
    return write_gdsii_library_end(out);
}

bool write_gdsii_cells_file(const std::string& path, const std::string& library_name,
                            const std::vector<GdsiiCell>& cells, bool paths_to_polygons,
                            uint64_t fracture_limit, ErrorHandler& error) {
    // commit is reached only after the whole library was written without error.
    FileOutputStream stream(path, error);
    if (!stream.is_open()) return false;
    gdsii_record_buffer out(stream, error);
    return write_gdsii_library(out, library_name, cells, paths_to_polygons, fracture_limit) &&
           stream.commit(error);
}

}  // namespace ostra::layout
