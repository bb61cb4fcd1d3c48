#pragma once

#include <cstdint>
#include <vector>

#include "core/error_handler.hpp"
#include "viewport/viewport_scene.hpp"
#include "viewport/viewport_transform.hpp"

namespace ostra {

// Error of a walk that cannot start (no such target or top cell).
inline constexpr const char* cell_occurrences_failure = "Unable to build cell bounding boxes.";

// World boxes (micrometres) of the occurrences of cell `target` under the top cell, in the order
// of a depth-first walk through the placements in stored order, at most occurrence_list_limit of
// them; the top cell itself has the identity. Empty when the target cannot be reached or has no
// valid bounds. Only cells that can reach the target are walked; a cycle of placements (only in
// a damaged scene) is walked once. False, with the error in `error`, when the scene fails
// validation or the work was interrupted; `target` must be a cell index.
bool cell_occurrence_bboxes(const ViewportScene& scene, uint64_t target, std::vector<BoxD>& boxes,
                            ErrorHandler& error);

}  // namespace ostra
