// Object-store records of three-dimensional ports and their modes.

#include <ostream>

#include "core/codec/fixed_width.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/error_handler.hpp"
#include "core/medium.hpp"
#include "core/structure.hpp"
#include "technology/detail/record_helpers.hpp"
#include "technology/detail/structure_codec.hpp"
#include "technology/port3d.hpp"
#include "technology/port_mode.hpp"

namespace ostra {

// The kind byte is the enum's value, so 0 is Gaussian and 1 is fibre; `read_record` maps those
// same two numbers back. A Gaussian mode is written as four doubles in the order waist radius,
// waist position, polarization angle, field tolerance. Any other kind writes only the kind byte.
void PortMode::write_record(VtzStream& stream, std::ostream& out,
                            const std::shared_ptr<PortMode>& mode, ErrorHandler& error) {
    write_u8(out, static_cast<uint8_t>(mode->kind));
    if (mode->kind == PortModeKind::gaussian) {
        const auto& g = static_cast<const GaussianMode&>(*mode);
        write_double(out, g.waist_radius);
        write_double(out, g.waist_position);
        write_double(out, g.polarization_angle);
        write_double(out, g.field_tolerance);
        return;
    }
    // The fibre fields are written in a fixed order that `read_record` follows exactly. Reordering
    // any write here needs the same change there.
    if (mode->kind != PortModeKind::fiber) return;
    const auto& f = static_cast<const FiberMode&>(*mode);
    write_zigzag_varint(out, f.size.x());
    write_zigzag_varint(out, f.size.y());
    write_zigzag_varint(out, f.extrusion_limits.x());
    write_zigzag_varint(out, f.extrusion_limits.y());
    write_double(out, f.target_neff);
    write_varint(out, f.modes);
    write_varint(out, f.added_modes);
    write_u8(out, static_cast<uint8_t>(f.polarization));
    // Each cross-section pair is stored as two references returned by `write_object`, written
    // after the pair count. The structures and media themselves are written through `stream` as
    // separate objects.
    write_varint(out, f.cross_section.size());
    for (const auto& [structure, medium] : f.cross_section) {
        write_varint(out, static_cast<uint64_t>(write_object(stream, structure, false, error)));
        write_varint(out, static_cast<uint64_t>(write_object(stream, medium, false, error)));
    }
}

std::shared_ptr<PortMode> PortMode::read_record(VtzStream& stream, ErrorHandler& error) {
    // The mode has no header of its own. It starts at the kind byte, right after the port's
    // vector.
    uint8_t kind = read_u8(stream);
    if (kind == 0) {
        double w0 = read_double(stream);
        double z0 = read_double(stream);
        double angle = read_double(stream);
        double tolerance = read_double(stream);
        return std::make_shared<GaussianMode>(w0, z0, angle, tolerance);
    }
    if (kind != 1) {
        error.set_error("Unexpected port mode type: invalid or currupted file.");
        return nullptr;
    }
    auto mode = std::make_shared<FiberMode>();
    mode->size.x() = read_zigzag_varint(stream);
    mode->size.y() = read_zigzag_varint(stream);
    mode->extrusion_limits.x() = read_zigzag_varint(stream);
    mode->extrusion_limits.y() = read_zigzag_varint(stream);
    mode->target_neff = read_double(stream);
    // The mode counts are read as 32-bit varints, matching the `uint32_t` fields.
    mode->modes = read_varint32(stream);
    mode->added_modes = read_varint32(stream);
    mode->polarization = static_cast<Polarization>(read_u8(stream));
    uint64_t count = read_count(stream, 2);
    mode->cross_section.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t structure_at = read_varint(stream);
        uint64_t medium_at = read_varint(stream);
        // A failed read leaves the two references meaningless, so the loop stops before using them
        // to look up objects.
        if (stream.io->fail()) return nullptr;
        auto structure = read_object<Structure>(stream, structure_at, true, "Structure", error);
        if (!structure) return nullptr;
        auto medium = read_object<Medium>(stream, medium_at, true, "Medium", error);
        if (!medium) return nullptr;
        // The pairs keep their stored order, and `fiber_equal` compares pairs in that order.
        mode->cross_section.emplace_back(std::move(structure), std::move(medium));
    }
    return mode;
}

void Port3D::write_record(VtzStream& stream, std::ostream& out,
                          const std::shared_ptr<Port3D>& port, ErrorHandler& error) {
    // After the header come the center as three zigzag varints, the input vector as three doubles,
    // and the mode fields.
    write_record_header(stream, out, port, 0, error);
    write_zigzag_varint(out, port->center.x());
    write_zigzag_varint(out, port->center.y());
    write_zigzag_varint(out, port->center.z());
    write_double(out, port->input_vector.x());
    write_double(out, port->input_vector.y());
    write_double(out, port->input_vector.z());
    if (port->mode) PortMode::write_record(stream, out, port->mode, error);
}

std::shared_ptr<Port3D> Port3D::read_record(VtzStream& stream, ErrorHandler& error) {
    // The tag is only peeked, so `read_record_header` still sees the whole header. Any tag other
    // than the fibre tag is read as expecting the Gaussian tag, which leaves a wrong tag to that
    // header check.
    uint8_t tag = peek_type_tag(stream);
    TypeTag expected = tag == static_cast<uint8_t>(TypeTag::FiberPort) ? TypeTag::FiberPort
                                                                       : TypeTag::GaussianPort;
    std::shared_ptr<Properties> properties;
    if (!read_record_header(stream, expected, 0, properties, error)) return nullptr;
    Vector3i center;
    for (int i = 0; i < 3; ++i) center[i] = read_zigzag_varint(stream);
    Vector3d vector;
    for (int i = 0; i < 3; ++i) vector[i] = read_double(stream);
    // Failed reads are caught once after all six coordinates are read, not after each one.
    if (stream.io->fail()) return nullptr;
    // The mode is read before the vector is checked. A mode error is therefore reported first, and
    // a zero vector is reported only once the mode has been read in full.
    auto mode = PortMode::read_record(stream, error);
    if (!mode) return nullptr;
    if (!valid_input_vector(vector)) {
        error.set_error(zero_input_vector_message);
        return nullptr;
    }
    // The center and vector go through the constructor, so a stored port is snapped to the grid
    // configured at read time and its vector is normalised again.
    auto port = std::make_shared<Port3D>(center, vector, std::move(mode));
    port->properties = std::move(properties);
    return port;
}

}  // namespace ostra
