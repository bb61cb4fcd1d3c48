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
//
// Version 2.0: a chunk's checksum is the word-wise chunk digest below, and a geometry record
// whose mesh vertices are its outline coordinates and whose edges join them in a ring (an
// outline mesh) stores neither; one of three vertices whose one triangle is (0, 1, 2) (an
// implicit triangle) stores no triangle either. Such records say so in their type word and hold,
// where a ring range would be, the mesh vertices and the triangles left out before them (the
// ring of record i is always ring i, of one ring). An outline mesh's edges may walk the ring
// from any vertex: in place of its edge count (the coordinate count) the record holds that
// vertex's number (version 2.2). Ring ends are not stored (since 2.1): a record's ring ends
// where its coordinates do. An implicit rectangle's mesh is its outline split along the diagonal
// from its first vertex (version 2.3; earlier files may hold the other diagonal). A geometry
// record is 120 bytes (version 3.0): cell, layer and the four element counts are u32, and an
// implicit rectangle keeps its code where its coordinate and mesh-vertex counts would be (its
// counts are implied; its triangle and edge count words are 0). A grid node is 8 bytes
// (version 3.1): the geometry's number within its cell and the next node's number within the
// cell (all ones at the end of a list), both u32. The implicit triangle became the implicit fan
// (version 3.2): an outline mesh of n vertices whose n - 2 triangles are (0, k + 1, k + 2)
// stores none of them; its triangle count word still holds n - 2, and the triangles before a
// record count every such triangle. An outline mesh may have a reversed ring (version 3.3): its
// edge k runs from vertex (ring start - k) mod n to the one before, and its implicit fan's
// triangle k is (0, k + 2, k + 1), as a clockwise outline's mesh turns counter-clockwise. Files
// of other versions are rebuilt.
namespace sidecar {

inline constexpr char magic[4] = {'V', 'T', 'V', 'S'};
inline constexpr char metadata_magic[4] = {'V', 'T', 'V', 'M'};
inline constexpr uint16_t version = 3;
inline constexpr uint16_t minor_version = 3;
inline constexpr uint32_t byte_order_mark = 0x01020304;
inline constexpr uint32_t section_count = 16;
inline constexpr uint64_t header_size = 40;
inline constexpr uint64_t table_size = 16 * 24;
inline constexpr uint64_t payload_start = header_size + table_size;  // 424
inline constexpr uint64_t chunk_bytes = 4194304;
inline constexpr uint64_t metadata_header_size = 176;
inline constexpr uint64_t cell_summary_size = 136;
inline constexpr uint64_t chunk_record_size = 144;

// A geometry record, field by field (byte offsets; u32 unless said otherwise).
inline constexpr uint64_t geometry_record_size = 120;
namespace geometry_field {
inline constexpr unsigned cell = 0;
inline constexpr unsigned layer = 4;
inline constexpr unsigned type = 8;     // type word, below
inline constexpr unsigned flags = 12;   // bit 0 implicit rectangle, bits 1-31 those before
inline constexpr unsigned bounds = 16;  // int64 x4: min x, min y, max x, max y
inline constexpr unsigned coordinate_first = 48;   // u64
inline constexpr unsigned outline_before = 56;     // u64: outline-mesh vertices left out before
inline constexpr unsigned triangles_before = 64;   // u64: triangles of implicit fans before
inline constexpr unsigned mesh_vertex_first = 72;  // u64
inline constexpr unsigned triangle_first = 80;     // u64
inline constexpr unsigned edge_first = 88;         // u64
inline constexpr unsigned source_value = 96;       // u64
inline constexpr unsigned coordinate_count = 104;
inline constexpr unsigned rectangle_code = 104;  // u64, implicit rectangles only
inline constexpr unsigned mesh_vertex_count = 108;
inline constexpr unsigned triangle_count = 112;
inline constexpr unsigned edge_count = 116;  // an outline mesh's ring start instead
}  // namespace geometry_field
// Type word of a geometry record: the source type in the low byte, then these bits.
inline constexpr uint32_t outline_mesh_bit = 1u << 8;
inline constexpr uint32_t implicit_fan_bit = 1u << 9;
inline constexpr uint32_t reversed_ring_bit = 1u << 10;

inline bool geometry_type_valid(uint32_t word) {
    return (word & 0xffu) <= 3 &&
           (word & ~(0xffu | outline_mesh_bit | implicit_fan_bit | reversed_ring_bit)) == 0 &&
           (!(word & (implicit_fan_bit | reversed_ring_bit)) || (word & outline_mesh_bit));
}

// The values of one geometry record as written.
struct GeometryRecord {
    uint64_t cell = 0;
    uint64_t layer = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    int64_t bounds[4] = {};
    uint64_t coordinate_first = 0;
    uint64_t outline_before = 0;
    uint64_t triangles_before = 0;
    uint64_t mesh_vertex_first = 0;
    uint64_t triangle_first = 0;
    uint64_t edge_first = 0;
    uint64_t source_value = 0;
    // Counts of an explicit record; an outline mesh holds its ring start in place of its edge
    // count. An implicit rectangle (flags bit 0) holds its code instead.
    uint64_t coordinate_count = 0;
    uint64_t mesh_vertex_count = 0;
    uint64_t triangle_count = 0;
    uint64_t edge_count = 0;
    uint64_t rectangle_code = 0;
};

// Lays `r` out at `out` (geometry_record_size bytes); false when a value does not fit its field.
inline bool pack_geometry_record(const GeometryRecord& r, uint8_t* out) {
    namespace f = geometry_field;
    const bool implicit = r.flags & 1;
    const uint64_t wide = r.cell | r.layer |
                          (implicit ? 0 : r.coordinate_count | r.mesh_vertex_count |
                                              r.triangle_count | r.edge_count);
    if (wide >> 32) return false;
    auto u32 = [&](unsigned at, uint64_t v) {
        const uint32_t w = static_cast<uint32_t>(v);
        std::memcpy(out + at, &w, 4);
    };
    auto u64 = [&](unsigned at, uint64_t v) { std::memcpy(out + at, &v, 8); };
    u32(f::cell, r.cell);
    u32(f::layer, r.layer);
    u32(f::type, r.type);
    u32(f::flags, r.flags);
    std::memcpy(out + f::bounds, r.bounds, 32);
    u64(f::coordinate_first, r.coordinate_first);
    u64(f::outline_before, r.outline_before);
    u64(f::triangles_before, r.triangles_before);
    u64(f::mesh_vertex_first, r.mesh_vertex_first);
    u64(f::triangle_first, r.triangle_first);
    u64(f::edge_first, r.edge_first);
    u64(f::source_value, r.source_value);
    if (implicit) {
        u64(f::rectangle_code, r.rectangle_code);
        u32(f::triangle_count, 0);
        u32(f::edge_count, 0);
    } else {
        u32(f::coordinate_count, r.coordinate_count);
        u32(f::mesh_vertex_count, r.mesh_vertex_count);
        u32(f::triangle_count, r.triangle_count);
        u32(f::edge_count, r.edge_count);
    }
    return true;
}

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

// Element size of a chunked section (both parts of the grid index hold 8-byte elements); 0 for
// the sections without chunks.
inline uint64_t element_size(uint32_t section, uint32_t /*part*/) {
    switch (section) {
        case geometry: return geometry_record_size;
        case placements: return 160;
        case coordinates:
        case mesh_vertices:
        case edges:
        case repetition_offsets: return 16;
        case ring_ends: return 8;
        case triangles: return 24;
        case grid_index: return 8;  // bins (part 1) u64, nodes (part 2) two u32
        default: return 0;
    }
}

inline uint64_t elements_per_chunk(uint32_t section, uint32_t part) {
    const uint64_t size = element_size(section, part);
    return size ? chunk_bytes / size : 0;
}

// A grid node's "no next node" within its cell; cells hold fewer geometries and nodes.
inline constexpr uint32_t no_local_node = 0xFFFFFFFFu;

// Whether `n` can be written as a number within a cell: a grid node's geometry or node number,
// or a cell's geometry count, all below `no_local_node`. The writer refuses a cell otherwise.
inline bool fits_cell_number(uint64_t n) { return n < no_local_node; }

inline constexpr uint64_t fnv_basis = 0xcbf29ce484222325ull;
inline constexpr uint64_t fnv_prime = 0x100000001b3ull;

inline uint64_t fnv1a(const void* data, uint64_t size, uint64_t hash = fnv_basis) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint64_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * fnv_prime;
    return hash;
}

// Checksum of one chunk of a large section: FNV-1a 64 over the chunk's little-endian 64-bit words
// in four interleaved lanes (word i feeds lane i mod 4; a last partial word is padded with zero
// bytes), then the four lanes and the byte count folded into one value by FNV-1a 64 over words.
// Each step is a bijection of its lane, so any change confined to one word always changes the
// result, as with the byte-wise hash, at a fraction of its cost. Feed it whole words until the
// last call.
class ChunkDigest {
  public:
    void add(const void* data, uint64_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        unsigned lane = static_cast<unsigned>((total / 8) & 3);
        total += size;
        while (lane != 0 && size >= 8) {
            step(lane, p);
            lane = (lane + 1) & 3;
            p += 8;
            size -= 8;
        }
        if (lane == 0 && size >= 32) {
            // The lanes stay in registers: the bytes read could otherwise alias them.
            uint64_t a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];
            for (; size >= 32; p += 32, size -= 32) {
                a = (a ^ load(p)) * fnv_prime;
                b = (b ^ load(p + 8)) * fnv_prime;
                c = (c ^ load(p + 16)) * fnv_prime;
                d = (d ^ load(p + 24)) * fnv_prime;
            }
            lanes[0] = a;
            lanes[1] = b;
            lanes[2] = c;
            lanes[3] = d;
        }
        for (; size >= 8; p += 8, size -= 8) {
            step(lane, p);
            lane = (lane + 1) & 3;
        }
        if (size) {
            uint8_t last[8] = {};
            std::memcpy(last, p, size);
            step(lane, last);
        }
    }
    uint64_t value() const {
        uint64_t h = fnv_basis;
        for (uint64_t lane : lanes) h = (h ^ lane) * fnv_prime;
        return (h ^ total) * fnv_prime;
    }

  private:
    static uint64_t load(const uint8_t* p) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        return word;
    }
    void step(unsigned lane, const uint8_t* p) {
        lanes[lane] = (lanes[lane] ^ load(p)) * fnv_prime;
    }
    uint64_t lanes[4] = {fnv_basis, fnv_basis, fnv_basis, fnv_basis};
    uint64_t total = 0;
};

inline uint64_t chunk_digest(const void* data, uint64_t size) {
    ChunkDigest digest;
    digest.add(data, size);
    return digest.value();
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
