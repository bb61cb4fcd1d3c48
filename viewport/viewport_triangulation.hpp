#pragma once

#include <vector>

#include "core/error_handler.hpp"
#include "geometry/polygon.hpp"
#include "viewport/viewport_scene.hpp"

namespace ostra {

// Appends the triangle mesh of one polygon (database units) to the three scene tables: mesh
// vertices, triangles and outline edges with absolute vertex indices. An outline without holes
// that is strictly convex is fanned from its first vertex, one that is simple and small has its
// ears clipped; both keep the outline's vertices as the mesh, in order. Other polygons go
// through the constrained triangulation; one it refuses, or whose mesh folds over itself, is
// repaired (scaled by grid², united even-odd, split at repeated vertices) and triangulated piece
// by piece, and pieces that still resist are filled by horizontal slabs, so that every polygon
// the layout holds is shown with its even-odd area. `grid` is the configured grid at the time of
// the build. False after "Unable to triangulate viewport polygon." only when the coordinates are
// too large to repair; what was appended stays.
bool triangulate_viewport_polygon(const Polygon& polygon, int64_t grid,
                                  std::vector<ViewportPointD>& mesh_vertices,
                                  std::vector<ViewportTriangle>& triangles,
                                  std::vector<ViewportEdge>& edges, ErrorHandler& error);

// Mesh of a circle's polygon: its outline points and edges, then three own vertices per
// triangle. An outer ring of at most 2 points gives outline only, without an error.
bool triangulate_viewport_circle(const Polygon& polygon,
                                 std::vector<ViewportPointD>& mesh_vertices,
                                 std::vector<ViewportTriangle>& triangles,
                                 std::vector<ViewportEdge>& edges, ErrorHandler& error);

// +1 when the ring turns left at every vertex and winds once around its inside, -1 when it turns
// right throughout and winds once, 0 otherwise (a collinear or reflex vertex, a ring that winds
// several times, fewer than three vertices). A closed ring whose turns all share one strict sign
// and whose edges change their x direction exactly twice winds exactly once.
int strictly_convex_turn(const Ring& ring);

// Cuts a ring at every vertex it passes twice; pieces of fewer than 3 vertices are dropped.
std::vector<Ring> split_ring_at_repeated_vertices(const Ring& ring);

}  // namespace ostra
