#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ostra::layout {

// Prefix of the names of compact components, which hold the geometry shared by the lattices
// of one shape.
inline constexpr const char* compact_component_prefix = "_VELTRANE_COMPACT_";

// Lattices of a cell's geometry groups that share this shape go into one compact component.
// Ordered by columns, rows, spacing x, spacing y.
struct LatticeShape {
    uint32_t columns = 1;
    uint32_t rows = 1;
    int64_t spacing_x = 0;
    int64_t spacing_y = 0;

    friend auto operator<=>(const LatticeShape&, const LatticeShape&) = default;
};

// One collected lattice: its geometry group and origin (coordinate units).
struct ShapeEntry {
    uint64_t group = 0;
    int64_t x = 0;
    int64_t y = 0;
};

// The lattices collected for one cell since the last flush, by shape.
struct ShapeGroups {
    std::map<LatticeShape, std::vector<ShapeEntry>> shapes;
    uint64_t lattice_count = 0;
};

// Collected lattices that make the shape groups flush at once.
inline constexpr uint64_t shape_flush_count = 4096;

// The prefix and the 64-bit FNV-1a hash of the content key as 16 lower-case hex digits.
std::string compact_component_base_name(const std::string& content_key);

}  // namespace ostra::layout
