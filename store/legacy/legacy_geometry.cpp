// Records of legacy files: planar structures, ports, three-dimensional ports and labels.

#include <algorithm>
#include <istream>
#include <utility>

#include "core/codec/fixed_width.hpp"
#include "core/error_handler.hpp"
#include "core/medium.hpp"
#include "geometry/circle.hpp"
#include "geometry/label.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "path/path.hpp"
#include "store/legacy/legacy_coding.hpp"
#include "store/legacy/legacy_object.hpp"
#include "store/legacy/legacy_records.hpp"
#include "store/legacy/vtz6_stream.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_mode.hpp"
#include "technology/port_spec.hpp"

namespace ostra {

namespace {

std::shared_ptr<Rectangle> read_rectangle(Vtz6Stream& stream) {
    std::istream& in = *stream.io;
    uint8_t flags = read_u8(in);
    Vector2i center = read_legacy_point(in);
    Vector2i size = read_legacy_point(in);
    // Bit 0 of the flags byte is the only one this reader tests. Without it, no rotation bytes
    // follow and the rectangle is unrotated.
    double rotation = (flags & 1) ? read_double(in) : 0.0;
    // The constructor keeps the magnitudes of the size.
    auto rectangle = std::make_shared<Rectangle>(center, size, rotation);
    // The common trailing fields come after the shape's own fields. Calling this earlier would
    // read the center and size bytes as base data.
    read_legacy_base(*rectangle, stream);
    return rectangle;
}

// Flag bits select optional fields: 1 is the inner radius, 2 the sector, 4 the rotation and 8 the
// evaluation count. The optional inner radius sits between the radius and the center, so the reads
// must keep this order. For example, flags 0x5 reads the radius, inner radius, center and
// rotation, while the sector stays (0, 0) and min_evals stays 0.
std::shared_ptr<Circle> read_circle(Vtz6Stream& stream) {
    std::istream& in = *stream.io;
    uint8_t flags = read_u8(in);
    Vector2i radius = read_legacy_point(in);
    Vector2i inner_radius = (flags & 1) ? read_legacy_point(in) : Vector2i(0, 0);
    Vector2i center = read_legacy_point(in);
    Vector2d sector(0.0, 0.0);
    if (flags & 2) {
        sector[0] = read_double(in);
        sector[1] = read_double(in);
    }
    double rotation = (flags & 4) ? read_double(in) : 0.0;
    // The count is read as an unsigned legacy varint, kept as 32 bits, and handed to the
    // constructor as a signed 32-bit value.
    uint32_t min_evals = (flags & 8) ? static_cast<uint32_t>(read_legacy_varint(in)) : 0;
    // The constructor orders the sector's angles.
    auto circle = std::make_shared<Circle>(radius, inner_radius, center, sector, rotation,
                                           static_cast<int32_t>(min_evals));
    read_legacy_base(*circle, stream);
    return circle;
}

std::shared_ptr<Polygon> read_polygon(Vtz6Stream& stream) {
    std::istream& in = *stream.io;
    // A nonzero leading byte gives null without any message. The resolver then marks the location
    // as failed with an empty reason.
    if (read_u8(in) != 0) return nullptr;
    Ring outer = read_legacy_point_list(stream);
    // Every hole takes at least its point count.
    uint64_t hole_count = read_legacy_count(stream, 1);
    std::vector<Ring> holes;
    holes.reserve(hole_count);
    // Stopping at the first stream failure keeps a damaged count from driving further reads. The
    // resolver turns the failed stream into "File input error."
    for (uint64_t i = 0; i < hole_count && !in.fail(); ++i)
        holes.push_back(read_legacy_point_list(stream));
    if (in.fail()) return nullptr;
    auto polygon = std::make_shared<Polygon>(std::move(outer), std::move(holes));
    read_legacy_base(*polygon, stream);
    return polygon;
}

// The four doubles are read in file order with no checks. A short read is caught by the resolver,
// which tests the stream after the body.
std::shared_ptr<PortMode> read_gaussian_mode(std::istream& in) {
    double waist_radius = read_double(in);
    double waist_position = read_double(in);
    double polarization_angle = read_double(in);
    double field_tolerance = read_double(in);
    return std::make_shared<GaussianMode>(waist_radius, waist_position, polarization_angle,
                                          field_tolerance);
}

// The scalar fields come first, then the cross-section pairs. Each pair's structure and medium is
// a location resolved through the shared index, so one structure can appear in many modes.
std::shared_ptr<PortMode> read_fiber_mode(Vtz6Stream& stream, ErrorHandler& error) {
    std::istream& in = *stream.io;
    auto mode = std::make_shared<FiberMode>();
    mode->size = read_legacy_point(in);
    mode->extrusion_limits = read_legacy_point(in);
    mode->target_neff = read_double(in);
    mode->modes = static_cast<uint32_t>(read_legacy_varint(in));
    mode->added_modes = static_cast<uint32_t>(read_legacy_varint(in));
    mode->polarization = static_cast<Polarization>(read_u8(in));
    // Every cross-section entry is two locations.
    uint64_t count = read_legacy_count(stream, 2);
    mode->cross_section.reserve(count);
    // Each resolved record is read elsewhere in the file and the position is restored afterwards,
    // so the next location varint follows directly.
    for (uint64_t i = 0; i < count; ++i) {
        auto structure =
            read_legacy_object<Structure>(stream, LegacyTypeCode::Structure, 0, error);
        // If either object of a pair fails, the whole mode is dropped. The reason is already in
        // the handler from the resolver.
        if (!structure) return nullptr;
        auto medium = read_legacy_object<Medium>(stream, LegacyTypeCode::Medium, 0, error);
        if (!medium) return nullptr;
        mode->cross_section.emplace_back(std::move(structure), std::move(medium));
    }
    return mode;
}

}  // namespace

std::shared_ptr<Structure> read_legacy_structure(Vtz6Stream& stream, ErrorHandler& error) {
    // After the Structure type code, a second byte selects the shape: 0 is a rectangle, 1 a
    // circle, 2 a polygon and 3 a path.
    switch (read_u8(*stream.io)) {
        case 0:
            return read_rectangle(stream);
        case 1:
            return read_circle(stream);
        case 2:
            return read_polygon(stream);
        case 3:
            return read_legacy_path(stream, error);
        default:
            error.set_error("Unexpected structure type: invalid or currupted file.");
            return nullptr;
    }
}

std::shared_ptr<Port> read_legacy_port(Vtz6Stream& stream, ErrorHandler& error) {
    std::istream& in = *stream.io;
    // Bits 1 and 2 become the two booleans of make_port, and bit 4 gates the bend radius. For
    // example, flags 0x5 passes true and false and reads a signed varint radius. With bit 4 clear
    // the radius is 0.
    uint8_t flags = read_u8(in);
    Vector2i center = read_legacy_point(in);
    double input_direction = read_double(in);
    int64_t bend_radius = (flags & 4) ? read_legacy_signed_varint(in) : 0;
    auto spec = read_legacy_object<PortSpec>(stream, LegacyTypeCode::PortSpec, 0, error);
    // The port spec is resolved from a location, so a null spec means the resolver has already
    // recorded why.
    if (!spec) return nullptr;
    auto port = make_port(center, input_direction, bend_radius, std::move(spec),
                          (flags & 1) != 0, (flags & 2) != 0);
    read_legacy_base(*port, stream);
    return port;
}

std::shared_ptr<Port3D> read_legacy_port3d(Vtz6Stream& stream, ErrorHandler& error) {
    std::istream& in = *stream.io;
    // Only a zero leading byte is accepted. Anything else gives null without a message.
    if (read_u8(in) != 0) return nullptr;
    Vector3i center = read_legacy_point3d(in);
    Vector3d input_vector;
    for (int i = 0; i < 3; ++i) input_vector[i] = read_double(in);
    uint8_t kind = read_u8(in);
    // Checking here keeps a kind byte from a truncated stream from being reported as an unknown
    // port mode.
    if (in.fail()) return nullptr;
    std::shared_ptr<PortMode> mode;
    if (kind == 0) {
        mode = read_gaussian_mode(in);
    } else if (kind == 1) {
        mode = read_fiber_mode(stream, error);
        if (!mode) return nullptr;
    } else {
        error.set_error("Unexpected port mode type: invalid or currupted file.");
        return nullptr;
    }
    // Refuses an input vector without length, as every other reader of ports does.
    auto port = make_port3d(center, input_vector, std::move(mode), error);
    // make_port3d is given the handler, so a null result arrives with its reason already recorded.
    if (!port) return nullptr;
    read_legacy_base(*port, stream);
    return port;
}

// The handler is unused. Only stream failure, caught by the resolver, can stop this record.
std::shared_ptr<Label> read_legacy_label(Vtz6Stream& stream, ErrorHandler&) {
    std::istream& in = *stream.io;
    uint8_t flags = read_u8(in);
    // The text string precedes the origin in the stream.
    auto label = make_label(read_legacy_string(stream));
    label->x_reflection = (flags & 1) != 0;
    label->origin = read_legacy_point(in);
    // Bits 1 to 3 gate rotation, scaling and anchor. When a bit is clear, the field keeps the
    // value make_label gave it.
    if (flags & 2) label->rotation = read_double(in);
    if (flags & 4) label->scaling = read_double(in);
    if (flags & 8) label->anchor = static_cast<LabelAnchor>(read_u8(in));
    read_legacy_base(*label, stream);
    return label;
}

}  // namespace ostra
