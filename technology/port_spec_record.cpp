// Object-store record of a port specification.

#include <ostream>

#include "core/codec/fixed_width.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/error_handler.hpp"
#include "core/interpolator.hpp"
#include "technology/detail/record_helpers.hpp"
#include "technology/layer_spec.hpp"
#include "technology/port_spec.hpp"

namespace ostra {

namespace {

// Points are a varint count followed by zigzag-coded x, y pairs, so negative mirrored coordinates
// stay short.
void write_points(std::ostream& out, const std::vector<Vector2i>& points) {
    write_varint(out, points.size());
    for (const auto& p : points) {
        write_zigzag_varint(out, p.x());
        write_zigzag_varint(out, p.y());
    }
}

std::vector<Vector2i> read_points(VtzStream& stream) {
    // The loop also stops once the stream fails, so a truncated record returns only the points
    // read so far.
    uint64_t count = read_count(stream, 2);
    std::vector<Vector2i> points;
    points.reserve(count);
    for (uint64_t i = 0; i < count && !stream.io->fail(); ++i) {
        int64_t x = read_zigzag_varint(stream);
        int64_t y = read_zigzag_varint(stream);
        points.emplace_back(x, y);
    }
    return points;
}

}  // namespace

void PortSpec::write_record(VtzStream& stream, std::ostream& out,
                            const std::shared_ptr<PortSpec>& spec, ErrorHandler& error) {
    const auto& e = spec->electrical_spec;
    // The interpolator is stored as its own object before this record's header; 0 is only a
    // placeholder and is never written when there is no impedance.
    int64_t impedance = e && e->impedance ? write_object(stream, e->impedance, false, error) : 0;
    write_record_header(stream, out, spec, 0, error);
    // Bits: 1 a positive default radius, 2 extra solver modes, 4 a polarization, 8 an electrical
    // part, 16 an impedance; each cleared bit omits its field.
    uint8_t flags = (spec->default_radius > 0 ? 1 : 0) | (spec->added_solver_modes != 0 ? 2 : 0) |
                    (spec->polarization != Polarization::none ? 4 : 0) | (e ? 8 : 0) |
                    (e && e->impedance ? 16 : 0);
    write_u8(out, flags);
    write_length_prefixed_string(out, spec->description);
    write_zigzag_varint(out, spec->width);
    write_zigzag_varint(out, spec->limits.x());
    write_zigzag_varint(out, spec->limits.y());
    if (flags & 1) write_zigzag_varint(out, spec->default_radius);
    write_varint(out, spec->num_modes);
    if (flags & 2) write_varint(out, spec->added_solver_modes);
    if (flags & 4) write_u8(out, static_cast<uint8_t>(spec->polarization));
    write_double(out, spec->target_neff);
    write_varint(out, spec->path_profiles.size());
    // Profiles are written in map order together with their names, automatic ones included, so the
    // names come back unchanged.
    for (const auto& [name, p] : spec->path_profiles) {
        write_length_prefixed_string(out, name);
        write_zigzag_varint(out, p.width);
        write_zigzag_varint(out, p.offset);
        write_layer(out, p.layer);
    }
    if (e) {
        write_points(out, e->voltage_path);
        write_points(out, e->current_path);
        if (e->impedance) write_varint(out, static_cast<uint64_t>(impedance));
    }
}

std::shared_ptr<PortSpec> PortSpec::read_record(VtzStream& stream, ErrorHandler& error) {
    // The reader-form constructor supplies the value of each field that a cleared flag leaves out;
    // with bit 2 clear, added_solver_modes stays 0.
    auto spec = std::make_shared<PortSpec>(std::string(), 0, Vector2i());
    if (!detail::read_header_into(stream, TypeTag::PortSpec, 0, *spec, error)) return nullptr;
    uint8_t flags = read_u8(stream);
    spec->description = read_length_prefixed_string(stream);
    spec->width = read_zigzag_varint(stream);
    spec->limits.x() = read_zigzag_varint(stream);
    spec->limits.y() = read_zigzag_varint(stream);
    if (flags & 1) spec->default_radius = read_zigzag_varint(stream);
    spec->num_modes = read_varint32(stream);
    if (flags & 2) spec->added_solver_modes = read_varint32(stream);
    if (flags & 4) spec->polarization = static_cast<Polarization>(read_u8(stream));
    spec->target_neff = read_double(stream);
    uint64_t count = read_count(stream, 5);
    // As in read_points, a failed stream ends the loop early; emplace keeps the first of duplicate
    // names.
    for (uint64_t i = 0; i < count && !stream.io->fail(); ++i) {
        std::string name = read_length_prefixed_string(stream);
        PathProfile p;
        p.width = read_zigzag_varint(stream);
        p.offset = read_zigzag_varint(stream);
        p.layer.layer = read_varint32(stream);
        p.layer.datatype = read_varint32(stream);
        spec->path_profiles.emplace(std::move(name), p);
    }
    if (flags & 8) {
        auto e = std::make_shared<ElectricalSpec>();
        e->voltage_path = read_points(stream);
        e->current_path = read_points(stream);
        // The impedance location is present only when bit 16 is set; without bit 16 the electrical
        // part has a null impedance.
        if (flags & 16) {
            uint64_t location = read_varint(stream);
            e->impedance = read_object<Interpolator>(stream, location, true, "Interpolator", error);
        }
        spec->electrical_spec = std::move(e);
    }
    return spec;
}

}  // namespace ostra
