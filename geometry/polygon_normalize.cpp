#include <algorithm>

#include <boost/polygon/polygon.hpp>

#include "geometry/polygon.hpp"

namespace ostra {

namespace {

namespace bp = boost::polygon;
using EnginePolygon = bp::polygon_with_holes_data<int64_t>;
using EnginePoint = bp::point_data<int64_t>;

// The outer ring minus the holes, as the exact integer engine returns it (rings without their
// repeated closing point, starting at the engine's second point).
std::vector<Polygon> outer_minus_holes(const Ring& outer, const std::vector<Polygon>& holes) {
    auto engine_ring = [](const Ring& ring) {
        std::vector<EnginePoint> points;
        points.reserve(ring.size());
        for (const Vector2i& p : ring) points.emplace_back(p[0], p[1]);
        return points;
    };
    auto ring_from_engine = [](auto first, auto last) {
        Ring ring;
        if (first == last) return ring;
        auto it = first;
        ++it;
        for (; it != last; ++it) ring.push_back({bp::x(*it), bp::y(*it)});
        ring.push_back({bp::x(*first), bp::y(*first)});
        if (ring.size() >= 2 && ring.back() == ring[ring.size() - 2]) ring.pop_back();
        return ring;
    };
    using namespace bp::operators;
    bp::polygon_set_data<int64_t> a;
    bp::polygon_set_data<int64_t> b;
    const auto outer_points = engine_ring(outer);
    a.insert(bp::polygon_data<int64_t>(outer_points.begin(), outer_points.end()));
    for (const Polygon& hole : holes) {
        const auto points = engine_ring(hole.vertices);
        b.insert(bp::polygon_data<int64_t>(points.begin(), points.end()));
    }
    std::vector<EnginePolygon> engine_result;
    bp::polygon_set_data<int64_t> difference;
    difference = a - b;
    difference.get(engine_result);
    std::vector<Polygon> result;
    for (const EnginePolygon& piece : engine_result) {
        std::vector<Ring> piece_holes;
        for (auto h = piece.begin_holes(); h != piece.end_holes(); ++h)
            piece_holes.push_back(ring_from_engine(h->begin(), h->end()));
        result.emplace_back(ring_from_engine(piece.begin(), piece.end()), std::move(piece_holes));
    }
    return result;
}

}  // namespace

bool Polygon::normalize() {
    SignedArea outer_area = polygon_signed_area(vertices);
    if (outer_area.magnitude == 0) return false;
    if (outer_area.negative) {
        std::reverse(vertices.begin(), vertices.end());
        outer_area.negative = false;
        clear_caches();
    }
    if (holes.empty()) {
        cached_area = outer_area;
        area_cached = true;
        return true;
    }

    std::vector<Polygon> hole_polygons;
    hole_polygons.reserve(holes.size());
    for (Ring& hole : holes) {
        Polygon piece(std::move(hole));
        if (!piece.normalize()) {
            holes.clear();
            clear_caches();
            return false;
        }
        hole_polygons.push_back(std::move(piece));
    }
    holes.clear();
    clear_caches();

    std::vector<Polygon> pieces = outer_minus_holes(vertices, hole_polygons);
    if (pieces.size() != 1) return false;
    vertices = std::move(pieces[0].vertices);
    holes = std::move(pieces[0].holes);
    clear_caches();
    return true;
}

}  // namespace ostra
