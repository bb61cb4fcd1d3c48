#include "geometry/boolean.hpp"

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <utility>

namespace ostra {

namespace {

namespace bp = boost::polygon;
namespace bg = boost::geometry;

using EnginePoint = bp::point_data<int64_t>;
using PolygonSet = bp::polygon_set_data<int64_t>;

std::vector<EnginePoint> engine_ring(const Ring& ring) {
    std::vector<EnginePoint> points;
    points.reserve(ring.size());
    for (const Vector2i& p : ring) points.emplace_back(p.x(), p.y());
    return points;
}

// A ring of the engine without its first point: the engine closes every ring by repeating the
// first point at the end, so the copy starts at the second point and ends at the first.
template <typename Iterator>
Ring ring_from_engine(Iterator first, Iterator last) {
    Ring ring;
    if (first == last) return ring;
    for (++first; first != last; ++first) ring.push_back(Vector2i{first->x(), first->y()});
    return ring;
}

PolygonSet make_set(const std::vector<PolygonWithHoles>& polygons) {
    PolygonSet set;
    for (const PolygonWithHoles& polygon : polygons) set.insert(polygon);
    return set;
}

template <typename Polygons>
std::vector<PolygonWithHoles> convert_all(const Polygons& polygons) {
    std::vector<PolygonWithHoles> result;
    result.reserve(polygons.size());
    for (const auto& polygon : polygons) {
        if constexpr (requires { polygon->vertices; })
            result.push_back(to_polygon_with_holes(*polygon));
        else
            result.push_back(to_polygon_with_holes(polygon));
    }
    return result;
}

using GeometryPoint = bg::model::d2::point_xy<int64_t>;
using GeometryPolygon = bg::model::polygon<GeometryPoint>;

GeometryPolygon geometry_polygon(const Polygon& polygon) {
    GeometryPolygon result;
    for (const Vector2i& p : polygon.vertices) result.outer().emplace_back(p.x(), p.y());
    for (const Ring& hole : polygon.holes) {
        result.inners().emplace_back();
        for (const Vector2i& p : hole) result.inners().back().emplace_back(p.x(), p.y());
    }
    bg::correct(result);
    return result;
}

}  // namespace

PolygonWithHoles to_polygon_with_holes(const Polygon& polygon) {
    PolygonWithHoles result;
    std::vector<EnginePoint> outer = engine_ring(polygon.vertices);
    result.set(outer.begin(), outer.end());
    std::vector<std::vector<EnginePoint>> holes;
    holes.reserve(polygon.holes.size());
    for (const Ring& hole : polygon.holes) holes.push_back(engine_ring(hole));
    std::vector<bp::polygon_data<int64_t>> hole_polygons(holes.size());
    for (size_t i = 0; i < holes.size(); ++i)
        hole_polygons[i].set(holes[i].begin(), holes[i].end());
    result.set_holes(hole_polygons.begin(), hole_polygons.end());
    return result;
}

std::vector<Polygon> execute_boolean(const std::vector<PolygonWithHoles>& operand1,
                                     const std::vector<PolygonWithHoles>& operand2,
                                     BooleanOperation operation) {
    using namespace bp::operators;
    std::vector<Polygon> result;
    PolygonSet a = make_set(operand1);
    PolygonSet b = make_set(operand2);
    PolygonSet combined;
    switch (operation) {
        case BooleanOperation::Union:
            combined = a | b;
            break;
        case BooleanOperation::Intersection:
            combined = a & b;
            break;
        case BooleanOperation::Difference:
            combined = a - b;
            break;
        case BooleanOperation::SymmetricDifference:
            combined = a ^ b;
            break;
        default:
            return result;
    }
    std::vector<PolygonWithHoles> pieces;
    combined.get(pieces);
    result.reserve(pieces.size());
    for (const PolygonWithHoles& piece : pieces) {
        std::vector<Ring> holes;
        for (auto hole = piece.begin_holes(); hole != piece.end_holes(); ++hole)
            holes.push_back(ring_from_engine(hole->begin(), hole->end()));
        Ring outer = ring_from_engine(piece.begin(), piece.end());
        result.emplace_back(std::move(outer), std::move(holes));
    }
    drop_pieces_without_area(result);
    return result;
}

std::vector<Polygon> boolean_polygons(const Polygon& operand1, const Polygon& operand2,
                                      BooleanOperation operation) {
    return execute_boolean({to_polygon_with_holes(operand1)}, {to_polygon_with_holes(operand2)},
                           operation);
}

std::vector<Polygon> boolean_sets(const std::vector<Polygon>& operand1,
                                  const std::vector<Polygon>& operand2,
                                  BooleanOperation operation) {
    return execute_boolean(convert_all(operand1), convert_all(operand2), operation);
}

std::vector<Polygon> boolean_shared_sets(const std::vector<std::shared_ptr<Polygon>>& operand1,
                                         const std::vector<std::shared_ptr<Polygon>>& operand2,
                                         BooleanOperation operation) {
    return execute_boolean(convert_all(operand1), convert_all(operand2), operation);
}

bool polygons_intersect(const Polygon& polygon1, const Polygon& polygon2) {
    return bg::intersects(geometry_polygon(polygon1), geometry_polygon(polygon2));
}

}  // namespace ostra
