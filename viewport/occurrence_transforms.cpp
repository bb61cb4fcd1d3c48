/*
 * Expands placements into occurrence transforms for the hierarchy panel, and maps a cell's bounds
 * through such transforms, all in micrometres.
 */
#include "viewport/occurrence_transforms.hpp"

#include <algorithm>

#include "core/units.hpp"

namespace ostra {

std::vector<OccurrenceTransform> compose_placement_transforms(
    const ViewportScene& scene, const ViewportPlacement& placement,
    const std::vector<OccurrenceTransform>& parents, bool* truncated) {
    const uint64_t count = placement.instance_count();
    // Compared by division so that parents × instances cannot overflow. With 7 instances the limit
    // allows 285 parents (1995 transforms), and 286 parents set the flag.
    if (truncated)
        *truncated = count != 0 && parents.size() > occurrence_list_limit / count;
    const ViewportTransform linear = placement_matrix(placement);
    std::vector<OccurrenceTransform> result;
    result.reserve(std::min(occurrence_list_limit,
                            parents.size() * std::min(count, occurrence_list_limit)));
    for (const OccurrenceTransform& parent : parents) {
        for (uint64_t k = 0; k < count && result.size() < occurrence_list_limit; ++k) {
            ViewportPoint origin;
            // One instance origin that cannot be formed discards everything gathered so far.
            if (!scene.instance_origin(placement, k, origin)) return {};
            // The instance origin is converted to micrometres before it is composed with the
            // parent and the placement matrix.
            result.push_back(compose_placement(parent, linear,
                                               to_micrometres(static_cast<double>(origin.x)),
                                               to_micrometres(static_cast<double>(origin.y))));
        }
        if (result.size() >= occurrence_list_limit) break;
    }
    return result;
}

std::vector<BoxD> occurrence_bboxes(const ViewportCell& cell,
                                    const std::vector<OccurrenceTransform>& transforms,
                                    uint64_t limit) {
    if (!cell.bounds_valid) return {};
    const uint64_t n = std::min<uint64_t>(transforms.size(), limit);
    // The cell's bounds are converted to micrometres once, then mapped through each of the first n
    // transforms.
    const BoxD local{to_micrometres(static_cast<double>(cell.bounds.min.x())),
                     to_micrometres(static_cast<double>(cell.bounds.min.y())),
                     to_micrometres(static_cast<double>(cell.bounds.max.x())),
                     to_micrometres(static_cast<double>(cell.bounds.max.y()))};
    std::vector<BoxD> boxes;
    boxes.reserve(n);
    for (uint64_t i = 0; i < n; ++i) boxes.push_back(transform_box(local, transforms[i]));
    return boxes;
}

}  // namespace ostra
