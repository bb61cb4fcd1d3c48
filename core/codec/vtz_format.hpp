#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostra {

// Fixed facts of the vtz container (format version 7).

inline constexpr std::array<char, 8> vtz_magic = {'Z', 'A', 'K', 'O', 'V', 'T', 'Z', '\0'};
inline constexpr uint16_t vtz_format_version = 7;
inline constexpr uint64_t vtz_header_size = 26;
// Byte offset of the stream-size field; the trailer offset follows it.
inline constexpr uint64_t vtz_size_field_offset = 10;
// Entries of the trailer's type version table (type tags 1 to 36).
inline constexpr uint8_t vtz_type_table_size = 36;
// Highest type tag with a name and a table entry.
inline constexpr uint8_t vtz_max_type_tag = 36;

// The 26-byte header: magic, format version, total stream size and trailer location.
struct VtzHeader {
    std::array<char, 8> magic = vtz_magic;
    uint16_t version = vtz_format_version;
    uint64_t stream_size = 0;
    uint64_t trailer_offset = 0;
};

std::array<unsigned char, vtz_header_size> encode_vtz_header(const VtzHeader& header);
VtzHeader decode_vtz_header(const std::array<unsigned char, vtz_header_size>& bytes);

// The configuration section stored as the last item of the trailer: grid and tolerance in
// database units, the default mesh refinement, and the locations of the default technology,
// time steppers and keyword arguments (0 for each one that is absent).
struct ConfigSection {
    int64_t grid = 100;
    int64_t tolerance = 500;
    double mesh_refinement = 20.0;
    uint64_t default_technology = 0;
    uint64_t default_time_steppers = 0;
    uint64_t default_kwargs = 0;
};

std::string encode_config_section(const ConfigSection& section);

// False when the bytes end before the six items are read; `section` is then unchanged.
bool decode_config_section(std::string_view bytes, ConfigSection& section);

}  // namespace ostra
