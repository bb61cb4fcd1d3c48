#include "geometry/offset.hpp"

#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/config_data.hpp"
#include "core/interrupt.hpp"
#include "geometry/boolean.hpp"
#include "geometry/detail/clipper_paths.hpp"
#include "geometry/detail/engine_runner.hpp"

namespace ostra {

namespace {

constexpr double miter_limit = 5.0;

std::vector<Polygon> flatten(const Clipper2Lib::PolyTree64& tree) {
    std::vector<Polygon> result;
    for (const auto& top : tree) {
        throw_if_interrupted();
        detail::poly_tree_to_polygons(*top, result);
    }
    drop_pieces_without_area(result);
    return result;
}

bool large(const Clipper2Lib::Paths64& paths) {
    size_t vertices = 0;
    for (const Clipper2Lib::Path64& path : paths) vertices += path.size();
    return vertices >= detail::kLargeEngineWork;
}

std::vector<Polygon> offset_paths(Clipper2Lib::Paths64 paths, int64_t distance, bool round_joins) {
    const double tolerance = static_cast<double>(current_tolerance());
    const bool on_thread = large(paths);
    return flatten(*detail::run_engine(
        on_thread, [paths = std::move(paths), distance, round_joins,
                    tolerance](const std::atomic<bool>&) {
            Clipper2Lib::ClipperOffset offsetter(miter_limit, tolerance);
            offsetter.AddPaths(
                paths, round_joins ? Clipper2Lib::JoinType::Round : Clipper2Lib::JoinType::Miter,
                Clipper2Lib::EndType::Polygon);
            auto tree = std::make_unique<Clipper2Lib::PolyTree64>();
            offsetter.Execute(static_cast<double>(distance), *tree);
            return tree;
        }));
}

std::vector<Polygon> heal_paths(Clipper2Lib::Paths64 paths, int64_t feature_size) {
    const bool on_thread = large(paths);
    return flatten(*detail::run_engine(
        on_thread, [paths = std::move(paths), feature_size](const std::atomic<bool>& abandoned) mutable {
            auto tree = std::make_unique<Clipper2Lib::PolyTree64>();
            Clipper2Lib::ClipperOffset offsetter(miter_limit, 0.0);
            const double half = -0.5 * static_cast<double>(feature_size);
            offsetter.AddPaths(paths, Clipper2Lib::JoinType::Miter, Clipper2Lib::EndType::Polygon);
            offsetter.Execute(half, paths);
            if (abandoned) return tree;
            offsetter.Clear();
            offsetter.AddPaths(paths, Clipper2Lib::JoinType::Miter, Clipper2Lib::EndType::Polygon);
            offsetter.Execute(static_cast<double>(feature_size), paths);
            if (abandoned) return tree;
            offsetter.Clear();
            offsetter.AddPaths(paths, Clipper2Lib::JoinType::Miter, Clipper2Lib::EndType::Polygon);
            offsetter.Execute(half, *tree);
            return tree;
        }));
}

// The paths, refused with std::range_error unless every coordinate, moved by up to `reach`
// (database units), stays within the offsetter's range.
Clipper2Lib::Paths64 within_offset_range(Clipper2Lib::Paths64 paths, double reach) {
    const double limit = static_cast<double>(kMaxOffsetCoordinate) - reach;
    for (const Clipper2Lib::Path64& path : paths) {
        for (const Clipper2Lib::Point64& p : path) {
            if (std::abs(static_cast<double>(p.x)) > limit ||
                std::abs(static_cast<double>(p.y)) > limit)
                throw std::range_error(
                    "Shapes too large to offset: coordinates, grown by the offset, must stay "
                    "within 2^61 database units (about 2.3e13 micrometres) of the origin.");
        }
    }
    return paths;
}

// How far the offsetter may move a point: a miter reaches out to its limit times the distance.
double offset_reach(int64_t distance) {
    return miter_limit * std::abs(static_cast<double>(distance));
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
        return offset_paths(
            within_offset_range(detail::polygons_to_paths(merged), offset_reach(distance)),
            distance, round_joins);
    }
    return offset_paths(
        within_offset_range(detail::polygons_to_paths(polygons), offset_reach(distance)),
        distance, round_joins);
}

std::vector<Polygon> offset_shared_sets(const std::vector<std::shared_ptr<Polygon>>& polygons,
                                        int64_t distance, bool round_joins) {
    if (distance == 0) return boolean_shared_sets(polygons, {}, BooleanOperation::Union);
    if (distance < 0) {
        std::vector<Polygon> merged = boolean_shared_sets(polygons, {}, BooleanOperation::Union);
        return offset_paths(
            within_offset_range(detail::polygons_to_paths(merged), offset_reach(distance)),
            distance, round_joins);
    }
    return offset_paths(
        within_offset_range(detail::shared_polygons_to_paths(polygons), offset_reach(distance)),
        distance, round_joins);
}

std::vector<Polygon> heal_polygons(const std::vector<std::shared_ptr<Polygon>>& polygons,
                                   int64_t feature_size) {
    // The passes move points by half the size, then the size, then half the size.
    return heal_paths(within_offset_range(detail::shared_polygons_to_paths(polygons),
                                          2 * offset_reach(feature_size)),
                      feature_size);
}

std::vector<Polygon> heal_polygon_set(const std::vector<Polygon>& polygons, int64_t feature_size) {
    return heal_paths(
        within_offset_range(detail::polygons_to_paths(polygons), 2 * offset_reach(feature_size)),
        feature_size);
}

}  // namespace ostra
