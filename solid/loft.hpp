#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/medium.hpp"
#include "core/vector.hpp"
#include "geometry/triangulation.hpp"
#include "solid/extruded.hpp"
#include "solid/polyhedron.hpp"
#include "solid/ring_tree.hpp"

namespace ostra {

using TriangulationList = std::vector<Triangulation>;

// Appends one prism per polygon below the node (outer ring with its holes as the face), the
// polygons inside a polygon's holes before that polygon.
void extrude_ring_tree(const RingNode& node, Vector2i limits, Vector2i dilations, int32_t axis,
                       const std::shared_ptr<Medium>& medium,
                       std::vector<std::shared_ptr<Structure3D>>& output);

// One triangulation per polygon of the tree, depth first (a polygon, then the polygons inside its
// holes), the order lofting consumes them in. Shared so that a level is triangulated once.
std::shared_ptr<const TriangulationList> triangulate_ring_tree(const RingNode& root);

// Closed meshes between two cross-sections of equal topology at z_a and z_b, one per polygon in
// tree order. `delta` is the second cross-section's offset minus the first's (0: a straight
// prism). Empty when the trees cannot be lofted or z_a equals z_b.
std::vector<std::shared_ptr<Polyhedron>> loft_ring_trees(const RingNode& tree_a,
                                                         const RingNode& tree_b,
                                                         const TriangulationList& triangulations_a,
                                                         const TriangulationList& triangulations_b,
                                                         int64_t z_a, int64_t z_b, int64_t delta,
                                                         const std::shared_ptr<Medium>& medium);

// Puts the ring of largest extent first and, with three or more rings, the others in the order of
// their integer mean points.
void order_loft_rings(std::vector<std::vector<uint64_t>>& rings,
                      const std::vector<Vector3i>& vertices);

}  // namespace ostra
