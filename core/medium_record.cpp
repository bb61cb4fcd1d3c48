// Object-store records of Medium (version 0) and the Media pair.

#include <istream>
#include <ostream>

#include "core/codec/fixed_width.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/codec/record_header.hpp"
#include "core/codec/record_input.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "core/medium.hpp"
#include "core/properties.hpp"

namespace ostra {

// Writes a version-0 record: the header, then the medium's bytes as a length-prefixed string.
void Medium::write_record(VtzStream& stream, std::ostream& out,
                          const std::shared_ptr<Medium>& medium, ErrorHandler& error) {
    std::string bytes;
    // If the medium cannot produce its bytes, nothing is written, not even the header.
    if (!medium->to_bytes(bytes)) return;
    write_record_header(stream, out, medium, 0, error);
    write_length_prefixed_string(out, bytes);
}

std::shared_ptr<Medium> Medium::read_record(VtzStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    // Only a Medium header of version 0 is accepted; the properties it carries are attached to the
    // result.
    if (!read_record_header(stream, TypeTag::Medium, 0, properties, error)) return nullptr;
    const std::string bytes = read_length_prefixed_string(stream);
    // The string is consumed before this check, so a missing prototype still leaves the stream
    // past the record.
    if (stream.io->fail() || !config.medium_prototype) return nullptr;
    // The prototype decodes the bytes into a new medium; a null result is returned as is.
    std::shared_ptr<Medium> medium = config.medium_prototype->from_bytes(bytes);
    if (medium) medium->properties = std::move(properties);
    return medium;
}

void Media::write(VtzStream& stream, std::ostream& out, ErrorHandler& error) const {
    // One flag byte: bit 1 for optical, bit 2 for electrical, so both present gives 3; the object
    // ids follow in that same order.
    write_u8(out, static_cast<uint8_t>((optical ? 1 : 0) | (electrical ? 2 : 0)));
    if (optical)
        write_varint(out,
                     static_cast<uint64_t>(write_object<Medium>(stream, optical, false, error)));
    if (electrical)
        write_varint(out,
                     static_cast<uint64_t>(write_object<Medium>(stream, electrical, false, error)));
}

bool Media::read(VtzStream& stream, ErrorHandler& error) {
    const uint8_t flags = read_u8(stream);
    if (stream.io->fail()) return false;
    // Both are reset first, so an absent flag leaves that medium null rather than keeping an
    // earlier value.
    optical.reset();
    electrical.reset();
    // Each present medium is an object id read as a varint; a null object ends the read with
    // false.
    if (flags & 1) {
        optical = read_object<Medium>(stream, read_varint(stream), true, "Medium", error);
        if (!optical) return false;
    }
    if (flags & 2) {
        electrical = read_object<Medium>(stream, read_varint(stream), true, "Medium", error);
        if (!electrical) return false;
    }
    return true;
}

}  // namespace ostra
