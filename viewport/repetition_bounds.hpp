#pragma once

#include "viewport/viewport_scene.hpp"
#include "viewport/viewport_transform.hpp"

namespace ostra {

// Boxes covering many instances of a placement without visiting them: a lattice instance's
// position is affine in its column and row, so its four corner instances bound it. Every routine
// gives the zero box when an instance origin cannot be formed (the scene records the failure).

// `instance` (one instance's box relative to its origin, parent frame) placed at every instance
// origin; explicit offsets are walked in stored order, a lattice uses its corner instances.
BoxD placement_bounds(const ViewportScene& scene, const ViewportPlacement& placement,
                      const BoxD& instance);

// `instance` placed at the four corner instances of the sub-grid c0..c1 × r0..r1.
BoxD subgrid_bounds(const ViewportScene& scene, const ViewportPlacement& placement, uint64_t c0,
                    uint64_t c1, uint64_t r0, uint64_t r1, const BoxD& instance);

// World box of every instance of a lattice whose child has bounds `child` under `parent`, widened
// by half a database unit carried through `parent`.
BoxD repetition_bounds(const ViewportScene& scene, const ViewportPlacement& placement,
                       const ViewportTransform& parent, const BoxD& child);

// World box of the four corner instances of a lattice sub-grid, not widened.
BoxD subgrid_world_bounds(const ViewportScene& scene, const ViewportPlacement& placement,
                          const ViewportTransform& parent, uint64_t c0, uint64_t c1,
                          const BoxD& child, uint64_t r0, uint64_t r1);

// Smallest box holding both.
inline BoxD merge_boxes(const BoxD& a, const BoxD& b) {
    return {a.x0 < b.x0 ? a.x0 : b.x0, a.y0 < b.y0 ? a.y0 : b.y0, a.x1 > b.x1 ? a.x1 : b.x1,
            a.y1 > b.y1 ? a.y1 : b.y1};
}

// A box moved by (dx, dy).
inline BoxD moved_box(const BoxD& box, double dx, double dy) {
    return {box.x0 + dx, box.y0 + dy, box.x1 + dx, box.y1 + dy};
}

}  // namespace ostra
