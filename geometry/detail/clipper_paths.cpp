/*
 * Converts between polygons and Clipper2 integer paths. Each ring becomes one Path64 by copying
 * its points in order, the outer ring first and then the holes, so the path lists built here are
 * flat and carry no nesting. poly_tree_to_polygons walks a Clipper2 PolyTree back, taking each
 * node as an outline and its children as holes.
 */
#include "geometry/detail/clipper_paths.hpp"

#include <utility>

namespace ostra::detail {

namespace {

Clipper2Lib::Path64 ring_to_path(const Ring& ring) {
    Clipper2Lib::Path64 path;
    path.reserve(ring.size());
    for (const Vector2i& p : ring) path.emplace_back(p.x(), p.y());
    return path;
}

Ring path_to_ring(const Clipper2Lib::Path64& path) {
    Ring ring;
    ring.reserve(path.size());
    for (const Clipper2Lib::Point64& p : path) ring.push_back(Vector2i{p.x, p.y});
    return ring;
}

void append_paths(const Polygon& polygon, Clipper2Lib::Paths64& paths) {
    paths.push_back(ring_to_path(polygon.vertices));
    for (const Ring& hole : polygon.holes) paths.push_back(ring_to_path(hole));
}

}  // namespace

Clipper2Lib::Paths64 polygons_to_paths(const std::vector<Polygon>& polygons) {
    Clipper2Lib::Paths64 paths;
    for (const Polygon& polygon : polygons) append_paths(polygon, paths);
    return paths;
}

Clipper2Lib::Paths64 shared_polygons_to_paths(
    const std::vector<std::shared_ptr<Polygon>>& polygons) {
    Clipper2Lib::Paths64 paths;
    for (const auto& polygon : polygons) append_paths(*polygon, paths);
    return paths;
}

void poly_tree_to_polygons(const Clipper2Lib::PolyPath64& node, std::vector<Polygon>& output) {
    Ring outer = path_to_ring(node.Polygon());
    std::vector<Ring> holes;
    holes.reserve(node.Count());
    for (const auto& hole : node) {
        holes.push_back(path_to_ring(hole->Polygon()));
        // Recursing before the emplace at the end puts each island, and anything nested in it,
        // ahead of the polygon whose hole holds it.
        for (const auto& island : *hole) poly_tree_to_polygons(*island, output);
    }
    output.emplace_back(std::move(outer), std::move(holes));
}

}  // namespace ostra::detail
