// Object-store record of a planar port.

#include <ostream>

#include "core/codec/fixed_width.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/error_handler.hpp"
#include "technology/detail/record_helpers.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"

namespace ostra {

void Port::write_record(VtzStream& stream, std::ostream& out, const std::shared_ptr<Port>& port,
                        ErrorHandler& error) {
    // The specification is stored as its own object before this record's header, so its returned
    // location can be written as the record's last field.
    int64_t spec = write_object(stream, port->spec, false, error);
    write_record_header(stream, out, port, 0, error);
    // Bit 1 marks extended, bit 2 inverted and bit 4 a nonzero bend radius; a zero radius is left
    // out of the record entirely.
    uint8_t flags = (port->extended ? 1 : 0) | (port->inverted ? 2 : 0) |
                    (port->bend_radius != 0 ? 4 : 0);
    write_u8(out, flags);
    write_zigzag_varint(out, port->center.x());
    write_zigzag_varint(out, port->center.y());
    write_double(out, port->input_direction);
    if (flags & 4) write_zigzag_varint(out, port->bend_radius);
    write_varint(out, static_cast<uint64_t>(spec));
}

std::shared_ptr<Port> Port::read_record(VtzStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!read_record_header(stream, TypeTag::Port, 0, properties, error)) return nullptr;
    // Fields are read in the order write_record emits them; with bit 4 clear no radius was written
    // and it defaults to 0.
    uint8_t flags = read_u8(stream);
    int64_t x = read_zigzag_varint(stream);
    int64_t y = read_zigzag_varint(stream);
    double direction = read_double(stream);
    int64_t radius = flags & 4 ? read_zigzag_varint(stream) : 0;
    uint64_t location = read_varint(stream);
    // The stream state is checked before the specification's location is followed, so a truncated
    // record yields null instead of reading from a meaningless offset.
    if (stream.io->fail()) return nullptr;
    auto spec = read_object<PortSpec>(stream, location, true, "PortSpec", error);
    if (!spec) return nullptr;
    auto port = std::make_shared<Port>(Vector2i(x, y), radius, std::move(spec), flags & 1,
                                       direction, flags & 2);
    port->properties = std::move(properties);
    return port;
}

}  // namespace ostra
