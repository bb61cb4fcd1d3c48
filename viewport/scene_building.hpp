#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/box.hpp"
#include "viewport/viewport_scene.hpp"

namespace ostra {

class Technology;

// Retained-mesh admission: the budget of all slots and the limits of one cell.
inline constexpr uint64_t viewport_slot_budget = 25165808;
inline constexpr uint64_t viewport_slot_max_records = 4096;
inline constexpr uint64_t viewport_slot_max_triangles = 139810;
inline constexpr uint64_t viewport_slot_cell_bytes = 8388608;

// Admission of one cell's retained mesh from its record count n, triangle total T, edge total E
// and layer-run count R: the cost in bytes, or 0 when the cell cannot have a slot.
uint64_t viewport_slot_cost(uint64_t n, uint64_t triangles, uint64_t edges, uint64_t runs);

// Numbers the cells whose own geometry fits a retained mesh (dense slots in cell order, -1 for
// the others) within the shared byte budget.
void assign_geometry_slots(ViewportScene& scene);

// Column (or row) of a grid of `count` (at most 131072) bins over [lo, hi] that holds position
// v: the integer part of count × (v − lo) / (hi − lo) in extended precision, clamped to the grid.
uint32_t extended_grid_bin_index(int64_t v, int64_t lo, int64_t hi, uint32_t count);

// One axis of a cell's bucket grid: `count` bins over [lo, hi]. Bins are found in double
// arithmetic away from bin edges: the offset and the width are exact doubles there, and the two
// roundings of count / width and of its product with the offset move the scaled position by less
// than 2^-34, so it truncates to the extended-precision result; near an edge that result is
// computed.
class GridAxis {
  public:
    GridAxis(int64_t lo, int64_t hi, uint32_t count) : lo(lo), hi(hi), count(count) {
        int64_t width;
        if (lo < hi && !__builtin_sub_overflow(hi, lo, &width) && width < (int64_t(1) << 53) &&
            count <= 131072)
            scale = static_cast<double>(count) / static_cast<double>(width);
    }
    uint32_t bin(int64_t v) const {
        int64_t offset;
        if (scale > 0 && lo < v && v < hi && !__builtin_sub_overflow(v, lo, &offset)) {
            // x is positive and at most about `count`: truncation is its floor, and cheaper.
            const double x = static_cast<double>(offset) * scale;
            const double whole = static_cast<double>(static_cast<int64_t>(x));
            if (x - whole > 0x1p-30 && x - whole < 1 - 0x1p-30)
                return static_cast<uint32_t>(std::min<double>(count - 1, whole));
        }
        return extended_grid_bin_index(v, lo, hi, count);
    }

  private:
    int64_t lo, hi;
    uint32_t count;
    double scale = 0;  // count / (hi − lo) when the double road applies
};

// The bin of position v on one axis (see GridAxis).
inline uint32_t grid_bin_index(int64_t v, int64_t lo, int64_t hi, uint32_t count) {
    return GridAxis(lo, hi, count).bin(v);
}

// Rebuilds the per-cell spatial grids: about 64 records per bin, at most 131072 bins per cell,
// records spanning more than 4 bins on the cell's oversize list.
void build_cell_grids(ViewportScene& scene);

// Rebuilds `cell_layers`: the distinct layers of each cell's own records, in ascending order.
void build_cell_layers(ViewportScene& scene);

// Widens `box` to contain `other`.
inline void expand_box(Box& box, const Box& other) {
    box.min.x() = std::min(box.min.x(), other.min.x());
    box.min.y() = std::min(box.min.y(), other.min.y());
    box.max.x() = std::max(box.max.x(), other.max.x());
    box.max.y() = std::max(box.max.y(), other.max.y());
}

// Layer table of a technology copied out of it, so a build can run while Python code may change
// the technology: (name, layer key, description, colour, pattern), in ascending name order.
struct ViewportLayerSpec {
    std::string name;
    uint64_t key = 0;
    std::string description;
    std::array<uint8_t, 4> color{0, 0, 0, 0};
    int32_t pattern = 0;
};
using ViewportLayerTable = std::vector<ViewportLayerSpec>;

// Copies the layer specifications of a technology (empty for none). Call with the interpreter
// lock held.
ViewportLayerTable snapshot_layer_table(const Technology* technology);

// The layer record of a key: a default colour and hatching from the key alone, replaced by the
// first specification (in name order) with the same layer and datatype.
ViewportLayer make_layer_record(uint64_t key, const ViewportLayerTable& table);

// Post-order passes over cells and placements; `states` (0 unvisited, 1 in progress, 2 done) and
// `depths` belong to the caller and serve every call of one pass. They walk the hierarchy with
// an explicit stack, so any depth of nesting is fine.
void propagate_bounds_valid(uint64_t cell, std::vector<ViewportCell>& cells,
                            const std::vector<ViewportPlacement>& placements,
                            std::vector<uint8_t>& states);
void compute_effective_counts(uint64_t cell, std::vector<ViewportCell>& cells,
                              const std::vector<ViewportPlacement>& placements,
                              std::vector<uint8_t>& states);
uint64_t compute_hierarchy_depth(uint64_t cell, const std::vector<ViewportCell>& cells,
                                 const std::vector<ViewportPlacement>& placements,
                                 std::vector<uint64_t>& depths, std::vector<uint8_t>& states);

// Unsigned 64-bit arithmetic that stops at 2^64 - 1.
uint64_t saturating_add(uint64_t a, uint64_t b);
uint64_t saturating_multiply(uint64_t a, uint64_t b);

}  // namespace ostra
