#include "geometry/offset.hpp"

#include <utility>

#include "core/config_data.hpp"
#include "geometry/boolean.hpp"
#include "geometry/detail/clipper_paths.hpp"

namespace ostra {

namespace {

constexpr double miter_limit = 5.0;

std::vector<Polygon> flatten(const Clipper2Lib::PolyTree64& tree) {
    std::vector<Polygon> result;
    for (const auto& top : tree) detail::poly_tree_to_polygons(*top, result);
    drop_pieces_without_area(result);
    return result;
}

std::vector<Polygon> offset_paths(const Clipper2Lib::Paths64& paths, int64_t distance,
                                  bool round_joins) {
    Clipper2Lib::ClipperOffset offsetter(miter_limit, static_cast<double>(current_tolerance()));
    offsetter.AddPaths(paths,
                       round_joins ? Clipper2Lib::JoinType::Round : Clipper2Lib::JoinType::Miter,
                       Clipper2Lib::EndType::Polygon);
    Clipper2Lib::PolyTree64 tree;
    offsetter.Execute(static_cast<double>(distance), tree);
    return flatten(tree);
}

std::vector<Polygon> heal_paths(Clipper2Lib::Paths64 paths, int64_t feature_size) {
    Clipper2Lib::ClipperOffset offsetter(miter_limit, 0.0);
    const double half = -0.5 * static_cast<double>(feature_size);
    offsetter.AddPaths(paths, Clipper2Lib::JoinType::Miter, Clipper2Lib::EndType::Polygon);
    offsetter.Execute(half, paths);
    offsetter.Clear();
    offsetter.AddPaths(paths, Clipper2Lib::JoinType::Miter, Clipper2Lib::EndType::Polygon);
    offsetter.Execute(static_cast<double>(feature_size), paths);
    offsetter.Clear();
    offsetter.AddPaths(paths, Clipper2Lib::JoinType::Miter, Clipper2Lib::EndType::Polygon);
    Clipper2Lib::PolyTree64 tree;
    offsetter.Execute(half, tree);
    return flatten(tree);
}

}  // namespace

std::vector<Polygon> union_to_tree(const std::vector<Polygon>& polygons) {
    Clipper2Lib::Clipper64 clipper;
    clipper.AddSubject(detail::polygons_to_paths(polygons));
    Clipper2Lib::PolyTree64 tree;
    clipper.Execute(Clipper2Lib::ClipType::Union, Clipper2Lib::FillRule::EvenOdd, tree);
    return flatten(tree);
}

std::vector<Polygon> offset_polygons(const std::vector<Polygon>& polygons, int64_t distance,
                                     bool round_joins) {
    if (distance == 0) return boolean_sets(polygons, {}, BooleanOperation::Union);
    if (distance < 0) {
        std::vector<Polygon> merged = boolean_sets(polygons, {}, BooleanOperation::Union);
        return offset_paths(detail::polygons_to_paths(merged), distance, round_joins);
    }
    return offset_paths(detail::polygons_to_paths(polygons), distance, round_joins);
}

std::vector<Polygon> offset_shared_sets(const std::vector<std::shared_ptr<Polygon>>& polygons,
                                        int64_t distance, bool round_joins) {
    if (distance == 0) return boolean_shared_sets(polygons, {}, BooleanOperation::Union);
    if (distance < 0) {
        std::vector<Polygon> merged = boolean_shared_sets(polygons, {}, BooleanOperation::Union);
        return offset_paths(detail::polygons_to_paths(merged), distance, round_joins);
    }
    return offset_paths(detail::shared_polygons_to_paths(polygons), distance, round_joins);
}

std::vector<Polygon> heal_polygons(const std::vector<std::shared_ptr<Polygon>>& polygons,
                                   int64_t feature_size) {
    return heal_paths(detail::shared_polygons_to_paths(polygons), feature_size);
}

std::vector<Polygon> heal_polygon_set(const std::vector<Polygon>& polygons, int64_t feature_size) {
    return heal_paths(detail::polygons_to_paths(polygons), feature_size);
}

}  // namespace ostra
