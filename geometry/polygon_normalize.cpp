/*
 * Puts a polygon in normal form: the outer ring counter-clockwise and the holes rebuilt by a
 * boolean difference of the outer ring minus the holes.
 */
#include <algorithm>

#include "geometry/boolean.hpp"
#include "geometry/polygon.hpp"

namespace ostra {

bool Polygon::normalize() {
    SignedArea outer_area = polygon_signed_area(vertices);
    // An outer ring without area fails before anything is changed.
    if (outer_area.magnitude == 0) return false;
    if (outer_area.negative) {
        std::reverse(vertices.begin(), vertices.end());
        outer_area.negative = false;
        clear_caches();
    }
    if (holes.empty()) {
        // The area just computed is stored only in an existing cache.
        if (cache) {  // kept only where measures are kept already
            cache->area = outer_area;
            cache->area_cached = true;
        }
        return true;
    }

    std::vector<Polygon> hole_polygons;
    hole_polygons.reserve(holes.size());
    for (Ring& hole : holes) {
        Polygon piece(std::move(hole));
        // Each hole is normalised on its own first; one without area drops every hole.
        if (!piece.normalize()) {
            holes.clear();
            clear_caches();
            return false;
        }
        hole_polygons.push_back(std::move(piece));
    }
    holes.clear();
    clear_caches();

    std::vector<Polygon> outer;
    outer.emplace_back(vertices);
    std::vector<Polygon> pieces = boolean_sets(outer, hole_polygons, BooleanOperation::Difference);
    // No piece (the holes cover the outer ring) or several pieces (the holes cut it apart) fail
    // with the holes already cleared.
    if (pieces.size() != 1) return false;
    vertices = std::move(pieces[0].vertices);
    holes = std::move(pieces[0].holes);
    clear_caches();
    return true;
}

}  // namespace ostra
