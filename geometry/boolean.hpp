#pragma once

#include <boost/polygon/polygon.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/boolean_operation.hpp"
#include "geometry/polygon.hpp"

namespace ostra {

// Operand and result form of the exact integer boolean engine: an outer ring and hole rings,
// none of them closed by a repeated point. Hole orientation does not matter.
using PolygonWithHoles = boost::polygon::polygon_with_holes_data<int64_t>;

// The polygon's outer ring and holes, in stored order.
PolygonWithHoles to_polygon_with_holes(const Polygon& polygon);

// Combines two polygon sets exactly (each set merged first: overlaps fused, touching pieces
// joined), at any span of 64-bit coordinates. The engine works in steps of the configured grid:
// operand coordinates are snapped to it and crossings rounded to grid points. Every result
// ring is simple: a ring the engine closes through a point it passed before is cut there into
// separate outlines and holes. Results are not normalised; their order and ring start points
// are the engine's. An empty operand is an empty set; an operation outside 0 to 3 gives no
// polygons.
std::vector<Polygon> execute_boolean(const std::vector<PolygonWithHoles>& operand1,
                                     const std::vector<PolygonWithHoles>& operand2,
                                     BooleanOperation operation);

// The front ends below give exactly execute_boolean's result. Where polygons lie far apart they
// are worked in separate groups, and a lone simple polygon is answered without the engine.

// execute_boolean of two single polygons.
std::vector<Polygon> boolean_polygons(const Polygon& operand1, const Polygon& operand2,
                                      BooleanOperation operation);
// execute_boolean of two polygon sets.
std::vector<Polygon> boolean_sets(const std::vector<Polygon>& operand1,
                                  const std::vector<Polygon>& operand2, BooleanOperation operation);
// execute_boolean of two sets of shared polygons (none may be null).
std::vector<Polygon> boolean_shared_sets(const std::vector<std::shared_ptr<Polygon>>& operand1,
                                         const std::vector<std::shared_ptr<Polygon>>& operand2,
                                         BooleanOperation operation);

// Whether boolean, offset or heal work on the polygons (10,000 vertices or more in all, holes
// included) may run long enough that its caller should watch for Ctrl-C; smaller work ends within
// moments. The work stops on an interrupt only inside an InterruptibleScope (core/interrupt.hpp).
bool engine_work_may_run_long(const std::vector<std::shared_ptr<Polygon>>& operand1,
                              const std::vector<std::shared_ptr<Polygon>>& operand2 = {});
bool engine_work_may_run_long(const std::vector<Polygon>& polygons);

// True when the two polygons share area or touch (boundaries crossing or touching, or one lying
// inside the other); a polygon inside the other's hole without touching it does not intersect.
bool polygons_intersect(const Polygon& polygon1, const Polygon& polygon2);

}  // namespace ostra
