/*
 * Writes and checks the header that opens every record: a type tag byte, then, when the stream
 * stores Properties, their location. Writing records the serializer version for the tag in
 * stream.type_versions. Reading compares that stored version with the reader's maximum and
 * resolves the Properties location through read_object. peek_type_tag reads the tag and moves the
 * read position back.
 */
#include "core/codec/record_header.hpp"

#include <istream>
#include <ostream>
#include <string>

#include "core/codec/fixed_width.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/codec/record_input.hpp"
#include "core/properties.hpp"

namespace ostra {

void write_record_header(VtzStream& stream, std::ostream& out,
                         const std::shared_ptr<BaseType>& object, uint8_t version,
                         ErrorHandler& error) {
    uint8_t tag = object->tag_value();
    // Tags beyond the table get no version here, and version_of reports 0 for them.
    if (tag < stream.type_versions.size()) stream.type_versions[tag] = version;
    write_u8(out, tag);
    if (stream.with_properties) {
        // write_object places the Properties in the stream first and returns its location, which
        // the header then stores as a varint.
        int64_t location = write_object<Properties>(stream, object->properties, false, error);
        write_varint(out, static_cast<uint64_t>(location));
    }
}

bool read_record_header(VtzStream& stream, uint8_t expected_tag, uint8_t max_version,
                        std::shared_ptr<Properties>& properties, ErrorHandler& error) {
    uint8_t tag = read_u8(stream);
    // A record cut short is reported by the object reader.
    if (stream.io->fail()) return false;
    auto version_of = [&](uint8_t t) -> unsigned {
        return t < stream.type_versions.size() ? stream.type_versions[t] : 0;
    };
    // For example, a stream version of 2 passes when max_version is 3 and is refused when it is 1.
    if (tag == expected_tag && version_of(expected_tag) <= max_version) {
        uint64_t location = read_varint(stream);
        // When the location cannot be read, no object lookup is tried.
        if (stream.io->fail()) return false;
        properties = read_object<Properties>(stream, location, false, nullptr, error);
        return true;
    }
    // A tag without a name (a damaged record) is shown by its number.
    std::string found(type_name(tag));
    if (found.empty()) found = "unknown type " + std::to_string(tag);
    error.set_error("Expected type '" + std::string(type_name(expected_tag)) + " <= " +
                    std::to_string(max_version) + "' , found '" + found + " == " +
                    std::to_string(version_of(tag)) + "'.");
    return false;
}

uint8_t peek_type_tag(VtzStream& stream) {
    std::streamoff position = read_position(stream);
    uint8_t tag = read_u8(stream);
    // The position is restored only after a successful read; a failed stream keeps its failed
    // state and position.
    if (!stream.io->fail()) move_read_position(stream, static_cast<uint64_t>(position));
    return tag;
}

}  // namespace ostra
