#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ostra {

// Byte layout of the viewport sidecar (".vtvs"): a 40-byte header, a table of 16 sections of
// 24 bytes, then the 16 payloads back to back. All values little-endian, no padding. The large
// sections are cut into chunks of at most 4 MiB, each with its own checksum; the small ones and
// the chunk table are covered by the file hash. FNV-1a guards against corruption only: the
// cache directory's ownership and permissions are what keep planted files out.
namespace sidecar {

inline constexpr char magic[4] = {'V', 'T', 'V', 'S'};
inline constexpr char metadata_magic[4] = {'V', 'T', 'V', 'M'};
inline constexpr uint16_t version = 1;
inline constexpr uint16_t minor_version = 1;
inline constexpr uint32_t byte_order_mark = 0x01020304;
inline constexpr uint32_t section_count = 16;
inline constexpr uint64_t header_size = 40;
inline constexpr uint64_t table_size = 16 * 24;
inline constexpr uint64_t payload_start = header_size + table_size;  // 424
inline constexpr uint64_t chunk_bytes = 4194304;
inline constexpr uint64_t metadata_header_size = 176;
inline constexpr uint64_t cell_summary_size = 136;
inline constexpr uint64_t chunk_record_size = 144;

enum Section : uint32_t {
    source_metadata = 1,
    scene_header = 2,
    cells = 3,
    layers = 4,
    geometry = 5,
    placements = 6,
    labels = 7,
    ports = 8,
    coordinates = 9,
    ring_ends = 10,
    mesh_vertices = 11,
    triangles = 12,
    edges = 13,
    repetition_offsets = 14,
    grid_index = 15,
    metadata = 16,
};

// Element size of a chunked section (part 2 of the grid index holds 16-byte nodes); 0 for the
// sections without chunks.
inline uint64_t element_size(uint32_t section, uint32_t part) {
    switch (section) {
        case geometry: return 144;
        case placements: return 160;
        case coordinates:
        case mesh_vertices:
        case edges:
        case repetition_offsets: return 16;
        case ring_ends: return 8;
        case triangles: return 24;
        case grid_index: return part == 2 ? 16 : 8;
        default: return 0;
    }
}

inline uint64_t elements_per_chunk(uint32_t section, uint32_t part) {
    const uint64_t size = element_size(section, part);
    return size ? chunk_bytes / size : 0;
}

inline constexpr uint64_t fnv_basis = 0xcbf29ce484222325ull;
inline constexpr uint64_t fnv_prime = 0x100000001b3ull;

inline uint64_t fnv1a(const void* data, uint64_t size, uint64_t hash = fnv_basis) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint64_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * fnv_prime;
    return hash;
}

inline uint64_t load_u64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline uint32_t load_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline double load_f64(const uint8_t* p) {
    double v;
    std::memcpy(&v, p, 8);
    return v;
}

// Forward reader over one section; every read checks the remaining length first.
class Cursor {
  public:
    Cursor(const uint8_t* data, uint64_t size) : data(data), size(size) {}
    bool bytes(void* out, uint64_t n) {
        if (size - position < n) return false;
        std::memcpy(out, data + position, n);
        position += n;
        return true;
    }
    bool u64(uint64_t& v) { return bytes(&v, 8); }
    bool i64(int64_t& v) { return bytes(&v, 8); }
    bool u32(uint32_t& v) { return bytes(&v, 4); }
    bool u16(uint16_t& v) { return bytes(&v, 2); }
    bool f64(double& v) { return bytes(&v, 8); }
    bool string(std::string& s) {
        uint64_t n;
        if (!u64(n) || n >= UINT64_MAX - 8 || size - position < n) return false;
        s.assign(reinterpret_cast<const char*>(data + position), n);
        position += n;
        return true;
    }
    bool at_end() const { return position == size; }
    uint64_t remaining() const { return size - position; }

  private:
    const uint8_t* data;
    uint64_t size;
    uint64_t position = 0;
};

}  // namespace sidecar
}  // namespace ostra
