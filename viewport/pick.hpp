#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/error_handler.hpp"
#include "viewport/viewport_scene.hpp"

namespace ostra {

// The topmost geometry under a world point and where in the hierarchy it sits.
struct ViewportPickHit {
    uint64_t cell_id = 0;
    uint64_t geometry_id = 0;
    uint64_t layer_id = 0;
    uint64_t depth = 0;                   // 0 for the top cell
    std::array<double, 4> aabb{};         // world box of the record, micrometres
    std::vector<uint64_t> placement_path;  // global placement index per level
    std::vector<uint64_t> repetition_path; // offset index, or column + columns·row
};

// Most instances, candidate records and triangles one pick examines before it gives up.
inline constexpr uint64_t pick_step_budget = 4000000;

// Finds the geometry the viewer shows topmost at (x, y) µm: children before a cell's own
// geometry, later placements, instances and records first; closed triangles, no tolerance.
// Hidden layers are keys (datatype·2^32 + layer); `max_depth` 0 means no limit. The walk uses an
// explicit stack and stops after `pick_step_budget` steps with a warning and no hit.
// False on a miss (handler untouched) or a failure (reported).
bool pick_geometry(const ViewportScene& scene, double x, double y, uint64_t max_depth,
                   const std::vector<uint64_t>& hidden_layers,
                   const std::vector<uint64_t>& hidden_cells,
                   const std::vector<std::vector<uint64_t>>& hidden_references,
                   ViewportPickHit& hit, ErrorHandler& error);

}  // namespace ostra
