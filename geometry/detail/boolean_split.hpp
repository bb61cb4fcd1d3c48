#pragma once

#include <cstddef>
#include <vector>

#include "core/box.hpp"
#include "geometry/polygon.hpp"

// Pieces of a boolean that the exact engine can be spared without changing its answer.
//
// The engine sweeps all edges of both operands at once, in grid steps. Edges whose bounding
// boxes lie more than two steps apart never meet in that sweep: no crossing, and no point of
// one is close enough to the other to snap it. Polygons that far from everything else can
// therefore be combined group by group, and the engine's output order (each polygon when the
// sweep closes it, at its greatest vertex) restored by merging the groups on that vertex.

namespace ostra::detail {

// One polygon of an operand (0 or 1) with the bounds of all its rings.
struct OperandPolygon {
    const Polygon* polygon;
    int operand;
    Box bounds;
};

// The operand polygons (those with at least two vertices; others add no edge) split into
// groups whose bounds, rounded to the engine's grid steps, lie more than two steps from every
// other group's. The grouping is a partition of the input, not always the finest one.
std::vector<std::vector<OperandPolygon>> separated_groups(std::vector<OperandPolygon> polygons);

// True for a ring in the engine's grid steps of at least 3 vertices, coordinates within ±2^40,
// without crossing edges and with every vertex more than two steps from every edge it does not
// end: the engine then returns it unchanged apart from orientation and start point. Convex
// rings are told in linear time; other rings only up to 64 vertices (every pair of edges is
// checked).
bool engine_keeps_ring(const Ring& ring);

// The engine's form of a kept ring that stands alone: counter-clockwise, ending at its
// greatest vertex (largest x, then largest y), where the sweep closes it.
Ring engine_form_of_kept_ring(Ring ring);

}  // namespace ostra::detail
