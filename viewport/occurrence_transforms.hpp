#pragma once

#include <cstdint>
#include <vector>

#include "viewport/viewport_scene.hpp"
#include "viewport/viewport_transform.hpp"

namespace ostra {

// Map of a cell occurrence's local micrometres to world micrometres.
using OccurrenceTransform = ViewportTransform;

// Longest list of occurrence transforms (or boxes) the hierarchy panel is given.
inline constexpr uint64_t occurrence_list_limit = 2000;

// Transforms of the instances of `placement` under each transform of `parents` (micrometres):
// parent by parent, each with its instances in enumeration order, cut after
// occurrence_list_limit transforms (also inside one parent's instances). An instance origin that
// cannot be formed empties the whole list and marks a file-backed scene failed. `truncated`,
// when given, is set to whether parents × instances exceeds the limit.
std::vector<OccurrenceTransform> compose_placement_transforms(
    const ViewportScene& scene, const ViewportPlacement& placement,
    const std::vector<OccurrenceTransform>& parents, bool* truncated = nullptr);

// World boxes (micrometres) of the cell's bounds under the first `limit` transforms; empty when
// the cell has no valid bounds.
std::vector<BoxD> occurrence_bboxes(const ViewportCell& cell,
                                    const std::vector<OccurrenceTransform>& transforms,
                                    uint64_t limit = UINT64_MAX);

}  // namespace ostra
