#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "component/reference.hpp"
#include "core/vector.hpp"

namespace ostra {

// Cells relative to an entry cell, with the displacement the move causes and the bounds of the
// cells ((0, 0) both when there are none).
struct StampFootprint {
    Vector2i32 delta;
    Vector2i32 min;
    Vector2i32 max;
    std::vector<Vector2i32> cells;
};

// Sets `min` and `max` from the cells.
void set_footprint_bounds(StampFootprint& footprint);

// The straight line of cells from the entry cell (excluded) by the displacement (included).
StampFootprint make_step_footprint(Vector2i32 delta);

// A routing component (bend, crossing or S-bend section) turned into grid cells once. The
// reference is normalised so that a route enters along +x; the cell lists are in the stamp's own
// frame; footprints are indexed [direction / 45][1 for a left turn, 0 for a right turn].
template <std::size_t N>
struct ComponentStamp {
    Reference reference{nullptr, Vector2i{0, 0}, 0.0, 1.0, false};
    Vector2i32 size;
    Vector2i32 origin;
    std::array<Vector2i32, N> port_cells{};
    std::vector<Vector2i32> core_cells;
    std::vector<Vector2i32> clearance_cells;
    std::array<std::array<StampFootprint, 2>, 8> core_footprints;
    std::array<std::array<StampFootprint, 2>, 8> clearance_footprints;
    double cost = 0.0;
};

// One straight traversal of the crossing stamp from an entry port to the opposite port.
struct CrossingPassage {
    StampFootprint cells;
    StampFootprint passage;
    Vector2i32 entry_offset;
    uint8_t crossed_class = 0;
    uint8_t crossed_mask = 0;
    std::vector<uint8_t> cell_masks;
    std::vector<uint8_t> on_centre_line;
};

}  // namespace ostra
