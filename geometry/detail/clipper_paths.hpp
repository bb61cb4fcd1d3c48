#pragma once

#include <clipper2/clipper.h>

#include <memory>
#include <vector>

#include "geometry/polygon.hpp"

namespace ostra::detail {

// One closed path per ring, in database units: each polygon's outer ring, then its holes in
// stored order. Outer rings and holes are not told apart; the consumer's fill rule decides.
Clipper2Lib::Paths64 polygons_to_paths(const std::vector<Polygon>& polygons);
Clipper2Lib::Paths64 shared_polygons_to_paths(
    const std::vector<std::shared_ptr<Polygon>>& polygons);

// Appends the polygons of the subtree at `node`: its path is the outer ring, its children the
// holes, and the islands inside each hole come first.
void poly_tree_to_polygons(const Clipper2Lib::PolyPath64& node, std::vector<Polygon>& output);

}  // namespace ostra::detail
