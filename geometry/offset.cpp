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

Clipper2Lib::Paths64 to_paths(const std::vector<Polygon>& polygons) {
    return detail::polygons_to_paths(polygons);
}

Clipper2Lib::Paths64 to_paths(const std::vector<std::shared_ptr<Polygon>>& polygons) {
    return detail::shared_polygons_to_paths(polygons);
}

std::vector<Polygon> merged(const std::vector<Polygon>& polygons) {
    return boolean_sets(polygons, {}, BooleanOperation::Union);
}

std::vector<Polygon> merged(const std::vector<std::shared_ptr<Polygon>>& polygons) {
    return boolean_shared_sets(polygons, {}, BooleanOperation::Union);
}

// One pass of the offsetter over the paths: moves them by `delta` into `output` (a path list,
// which may be `paths` itself, or a polygon tree). The offsetter cannot stop before its end.
template <class Output>
void offset_pass(Clipper2Lib::ClipperOffset& offsetter, const Clipper2Lib::Paths64& paths,
                 double delta, Clipper2Lib::JoinType join, Output& output) {
    offsetter.Clear();
    offsetter.AddPaths(paths, join, Clipper2Lib::EndType::Polygon);
    offsetter.Execute(delta, output);
}

// The paths of `vertices` vertices moved by `distance`: one pass of the offsetter.
std::vector<Polygon> offset_paths(Clipper2Lib::Paths64 paths, size_t vertices, int64_t distance,
                                  bool round_joins) {
    const double tolerance = static_cast<double>(current_tolerance());
    return flatten(*detail::run_engine_work(
        vertices, [paths = std::move(paths), distance, round_joins,
                   tolerance](const std::atomic<bool>&) {
            Clipper2Lib::ClipperOffset offsetter(miter_limit, tolerance);
            auto tree = std::make_unique<Clipper2Lib::PolyTree64>();
            offset_pass(offsetter, paths, static_cast<double>(distance),
                        round_joins ? Clipper2Lib::JoinType::Round : Clipper2Lib::JoinType::Miter,
                        *tree);
            return tree;
        }));
}

// The healed paths of `vertices` vertices: three passes, the run of an abandoned heal ending
// after the pass it is in.
std::vector<Polygon> heal_paths(Clipper2Lib::Paths64 paths, size_t vertices, int64_t feature_size) {
    return flatten(*detail::run_engine_work(
        vertices,
        [paths = std::move(paths), feature_size](const std::atomic<bool>& abandoned) mutable {
            constexpr auto miter = Clipper2Lib::JoinType::Miter;
            Clipper2Lib::ClipperOffset offsetter(miter_limit, 0.0);
            auto tree = std::make_unique<Clipper2Lib::PolyTree64>();
            const double half = -0.5 * static_cast<double>(feature_size);
            for (const double delta : {half, static_cast<double>(feature_size)}) {
                offset_pass(offsetter, paths, delta, miter, paths);
                if (abandoned) return tree;
            }
            offset_pass(offsetter, paths, half, miter, *tree);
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

template <class Polygons>
std::vector<Polygon> offset_set(const Polygons& polygons, int64_t distance, bool round_joins) {
    if (distance == 0) return merged(polygons);
    auto offset = [&](const auto& input) {
        return offset_paths(within_offset_range(to_paths(input), offset_reach(distance)),
                            detail::vertex_count(input), distance, round_joins);
    };
    // Shrinking works on the merged outline.
    return distance < 0 ? offset(merged(polygons)) : offset(polygons);
}

template <class Polygons>
std::vector<Polygon> heal_set(const Polygons& polygons, int64_t feature_size) {
    // The passes move points by half the size, then the size, then half the size.
    return heal_paths(
        within_offset_range(to_paths(polygons), 2 * offset_reach(feature_size)),
        detail::vertex_count(polygons), feature_size);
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
    return offset_set(polygons, distance, round_joins);
}

std::vector<Polygon> offset_shared_sets(const std::vector<std::shared_ptr<Polygon>>& polygons,
                                        int64_t distance, bool round_joins) {
    return offset_set(polygons, distance, round_joins);
}

std::vector<Polygon> heal_polygons(const std::vector<std::shared_ptr<Polygon>>& polygons,
                                   int64_t feature_size) {
    return heal_set(polygons, feature_size);
}

std::vector<Polygon> heal_polygon_set(const std::vector<Polygon>& polygons, int64_t feature_size) {
    return heal_set(polygons, feature_size);
}

}  // namespace ostra
