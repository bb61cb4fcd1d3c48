/*
 * Bounds every instance of a repeated placement by visiting at most its four corner instances, or
 * each explicit offset in turn. corner_origins asks the scene for instance origins in database
 * units and converts them to micrometres. The local routines shift the instance box to each
 * origin. The world routines instead push the child box through the parent, placement and origin
 * transform before merging.
 */
#include "viewport/repetition_bounds.hpp"

#include <array>
#include <cmath>

#include "core/units.hpp"

namespace ostra {

namespace {

constexpr double um = database_units_per_micrometre;

// Origins of the four corner instances of a sub-grid, in micrometres; false when one fails.
bool corner_origins(const ViewportScene& scene, const ViewportPlacement& p, uint64_t c0,
                    uint64_t c1, uint64_t r0, uint64_t r1, std::array<double, 8>& out) {
    // Corner order is (c0,r0), (c0,r1), (c1,r0), (c1,r1), stored as x,y pairs in out[0..7]; a
    // one-column or one-row sub-grid just repeats corners.
    const uint64_t corners[4][2] = {{c0, r0}, {c0, r1}, {c1, r0}, {c1, r1}};
    for (int k = 0; k < 4; ++k) {
        ViewportPoint origin;
        // Offset index 0 is passed here; only placement_bounds varies it, for explicit offsets.
        if (!scene.repetition_origin(p, corners[k][0], corners[k][1], 0, origin)) return false;
        out[2 * k] = static_cast<double>(origin.x) / um;
        out[2 * k + 1] = static_cast<double>(origin.y) / um;
    }
    return true;
}

BoxD corner_world_union(const std::array<double, 8>& origins, const ViewportTransform& parent,
                        const ViewportTransform& linear, const BoxD& child) {
    BoxD result;
    for (int k = 0; k < 4; ++k) {
        const BoxD box =
            transform_box(child, compose_placement(parent, linear, origins[2 * k], origins[2 * k + 1]));
        result = k == 0 ? box : merge_boxes(result, box);
    }
    return result;
}

// A zero count yields UINT64_MAX, whereas n - 1u alone stays in 32-bit arithmetic and would give
// 4294967295; for n = 3 the last index is 2.
uint64_t last_index(uint32_t n) { return n == 0 ? UINT64_MAX : n - 1u; }

}  // namespace

BoxD placement_bounds(const ViewportScene& scene, const ViewportPlacement& p, const BoxD& instance) {
    if (p.repetition_kind == 1) {
        BoxD result;
        for (uint64_t k = 0; k < p.offset_range.count; ++k) {
            ViewportPoint origin;
            // A failed origin ends the walk and the union of the earlier offsets is returned; zero
            // offsets or a first failure return the default BoxD.
            if (!scene.repetition_origin(p, 0, 0, k, origin)) break;
            const BoxD box = moved_box(instance, static_cast<double>(origin.x) / um,
                                       static_cast<double>(origin.y) / um);
            result = k == 0 ? box : merge_boxes(result, box);
        }
        return result;
    }
    return subgrid_bounds(scene, p, 0, last_index(p.columns), 0, last_index(p.rows), instance);
}

BoxD subgrid_bounds(const ViewportScene& scene, const ViewportPlacement& p, uint64_t c0,
                    uint64_t c1, uint64_t r0, uint64_t r1, const BoxD& instance) {
    std::array<double, 8> origins;
    if (!corner_origins(scene, p, c0, c1, r0, r1, origins)) return {};
    BoxD result = moved_box(instance, origins[0], origins[1]);
    for (int k = 1; k < 4; ++k)
        result = merge_boxes(result, moved_box(instance, origins[2 * k], origins[2 * k + 1]));
    return result;
}

BoxD repetition_bounds(const ViewportScene& scene, const ViewportPlacement& p,
                       const ViewportTransform& parent, const BoxD& child) {
    std::array<double, 8> origins;
    if (!corner_origins(scene, p, 0, last_index(p.columns), 0, last_index(p.rows), origins))
        return {};
    BoxD result = corner_world_union(origins, parent, placement_matrix(p), child);
    // A shift of up to 5e-6 on each axis moves x by at most 5e-6 × (|m00| + |m01|) under the
    // parent; for a 90° rotation (m00 = 0, m01 = −1) that is 5e-6.
    const double wx = 5e-6 * (std::fabs(parent.m00) + std::fabs(parent.m01));
    const double wy = 5e-6 * (std::fabs(parent.m10) + std::fabs(parent.m11));
    return {result.x0 - wx, result.y0 - wy, result.x1 + wx, result.y1 + wy};
}

BoxD subgrid_world_bounds(const ViewportScene& scene, const ViewportPlacement& p,
                          const ViewportTransform& parent, uint64_t c0, uint64_t c1,
                          const BoxD& child, uint64_t r0, uint64_t r1) {
    std::array<double, 8> origins;
    if (!corner_origins(scene, p, c0, c1, r0, r1, origins)) return {};
    return corner_world_union(origins, parent, placement_matrix(p), child);
}

}  // namespace ostra
