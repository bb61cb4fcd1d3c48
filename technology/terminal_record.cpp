// Object-store record of a terminal.

#include <ostream>

#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/error_handler.hpp"
#include "core/structure.hpp"
#include "technology/detail/record_helpers.hpp"
#include "technology/detail/structure_codec.hpp"
#include "technology/layer_spec.hpp"
#include "technology/terminal.hpp"

namespace ostra {

void Terminal::write_record(VtzStream& stream, std::ostream& out,
                            const std::shared_ptr<Terminal>& terminal, ErrorHandler& error) {
    // The structure is written as its own object before this record's header, so its location is
    // known when the record's fields are written.
    int64_t structure = write_object(stream, terminal->structure, false, error);
    write_record_header(stream, out, terminal, 0, error);
    write_layer(out, terminal->routing_layer);
    write_varint(out, static_cast<uint64_t>(structure));
}

std::shared_ptr<Terminal> Terminal::read_record(VtzStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    // Properties from the header are held until the terminal exists, then attached to it.
    if (!read_record_header(stream, TypeTag::Terminal, 0, properties, error)) return nullptr;
    // Braced initialisers run left to right, so layer and datatype are read in stream order.
    Layer layer{read_varint32(stream), read_varint32(stream)};
    uint64_t location = read_varint(stream);
    // Checked before the location is used, so a truncated stream never resolves a bad location.
    if (stream.io->fail()) return nullptr;
    auto structure = read_object<Structure>(stream, location, true, "Structure", error);
    // Without a readable structure no terminal is built, which keeps the structure from ever being
    // null after a read.
    if (!structure) return nullptr;
    auto terminal = std::make_shared<Terminal>(layer, std::move(structure));
    terminal->properties = std::move(properties);
    return terminal;
}

}  // namespace ostra
