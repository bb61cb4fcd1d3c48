#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/error_handler.hpp"
#include "core/vector.hpp"
#include "geometry/polygon.hpp"

namespace ostra {

// Constrained Delaunay triangulation of a polygon with holes. An empty record (all three
// vectors empty) means that no triangulation exists: fewer than 3 distinct vertices, rings the
// triangulator refuses (crossing each other, for instance) or an outline it cannot trace.
struct Triangulation {
    // Vertices in database units, duplicates removed, in input order (outer ring, then holes).
    std::vector<Vector2i> points;
    // Counter-clockwise index triples into `points`.
    std::vector<std::array<uint64_t, 3>> triangles;
    // Outline loops of the triangulated region, region on the left (outer outlines run
    // counter-clockwise, hole outlines clockwise); each loop closes from its last index back to
    // its first. A vertex where the outline touches itself may appear twice in one loop.
    std::vector<std::vector<uint64_t>> boundaries;
    // 0.001 ÷ the configured grid: working coordinates put one grid step at 0.001.
    double coordinate_scale = 0.0;

    Triangulation() = default;
    // Triangulates the region inside `outer` and outside every ring of `holes` (database units).
    Triangulation(const std::vector<Vector2i>& outer,
                  const std::vector<std::vector<Vector2i>>& holes);
    // Triangulates the polygon's outer ring and holes.
    explicit Triangulation(const Polygon& polygon)
        : Triangulation(polygon.vertices, polygon.holes) {}

    bool empty() const { return points.empty() && triangles.empty() && boundaries.empty(); }
};

// Triangulates one polygon given as concatenated rings of `vertices` (any unit) split by the
// cumulative exclusive `ring_ends`: the first ring is the exterior, every further ring a hole,
// in either orientation. `output` receives three counter-clockwise corners per triangle. Any
// invalid input is reported through `error` and leaves `output` empty; returns false then.
bool triangulate_rings(const std::vector<Vector2d>& vertices,
                       const std::vector<uint64_t>& ring_ends, std::vector<Vector2d>& output,
                       ErrorHandler& error);

}  // namespace ostra
