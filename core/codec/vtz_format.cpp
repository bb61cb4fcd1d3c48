/*
 * Turns the fixed 26-byte vtz header and the trailer's configuration section into bytes and back.
 * The header is laid out by fixed offsets: magic at 0, version at 8, stream size at 10 and trailer
 * offset at 18. The configuration section is six items (two signed varints, a double, three
 * varints) read back in the order they were written.
 */
#include "core/codec/vtz_format.hpp"

#include <sstream>

#include "core/codec/fixed_width.hpp"
#include "core/codec/prefix_varint.hpp"

namespace ostra {

std::array<unsigned char, vtz_header_size> encode_vtz_header(const VtzHeader& header) {
    std::array<unsigned char, vtz_header_size> bytes{};
    for (size_t i = 0; i < header.magic.size(); ++i)
        bytes[i] = static_cast<unsigned char>(header.magic[i]);
    // These offsets agree with vtz_size_field_offset: the stream size and trailer offset are
    // patched there, in this order, once the trailer is written.
    store_u16(bytes.data() + 8, header.version);
    store_u64(bytes.data() + 10, header.stream_size);
    store_u64(bytes.data() + 18, header.trailer_offset);
    return bytes;
}

VtzHeader decode_vtz_header(const std::array<unsigned char, vtz_header_size>& bytes) {
    VtzHeader header;
    for (size_t i = 0; i < header.magic.size(); ++i)
        header.magic[i] = static_cast<char>(bytes[i]);
    header.version = load_u16(bytes.data() + 8);
    header.stream_size = load_u64(bytes.data() + 10);
    header.trailer_offset = load_u64(bytes.data() + 18);
    return header;
}

std::string encode_config_section(const ConfigSection& section) {
    std::ostringstream out;
    write_zigzag_varint(out, section.grid);
    write_zigzag_varint(out, section.tolerance);
    write_double(out, section.mesh_refinement);
    write_varint(out, section.default_technology);
    write_varint(out, section.default_time_steppers);
    write_varint(out, section.default_kwargs);
    return std::move(out).str();
}

bool decode_config_section(std::string_view bytes, ConfigSection& section) {
    std::istringstream in{std::string(bytes)};
    // Everything goes into a local copy and the stream is checked once, after all six reads, so an
    // input that ends early leaves `section` as it was.
    ConfigSection read;
    read.grid = read_zigzag_varint(in);
    read.tolerance = read_zigzag_varint(in);
    read.mesh_refinement = read_double(in);
    read.default_technology = read_varint(in);
    read.default_time_steppers = read_varint(in);
    read.default_kwargs = read_varint(in);
    if (!in) return false;
    section = read;
    return true;
}

}  // namespace ostra
