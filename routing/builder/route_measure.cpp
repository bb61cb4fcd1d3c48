/*
 * Measures routes and their collisions. It picks a route's port specification and the layer its
 * length is read on, sums path lengths, collects polygons of components or references by layer,
 * and finds where grown routes overlap obstacles or earlier routes. Paths whose snapped end points
 * match count once, as their mean, and sums use compensated addition to limit rounding loss.
 * Collision finding tests bounding boxes before any polygon intersection.
 */
#include "routing/builder/route_measure.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <tuple>

#include "component/component.hpp"
#include "core/config_data.hpp"
#include "geometry/boolean.hpp"
#include "geometry/grid.hpp"
#include "geometry/offset.hpp"
#include "path/path.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"

namespace ostra {

namespace {

// Compensated (Kahan–Babuška–Neumaier) sum.
struct CompensatedSum {
    // `c` holds the low-order bits that rounding drops from `s`.
    double s = 0.0, c = 0.0;
    void add(double x) {
        double t = s + x;
        // Whichever of `s` and `x` is larger in magnitude absorbs the other, and the lost bits are
        // (larger − t) + smaller. With s = 1e16 and x = 1, t rounds to 1e16 and c gains 1.
        if (std::fabs(s) >= std::fabs(x)) c += (s - t) + x;
        else c += (x - t) + s;
        s = t;
    }
    double value() const { return s + c; }
};

// Joint bounds of all polygons; with none, the box stays default-constructed.
Box polygons_box(const std::vector<Polygon>& polygons) {
    Box box;
    for (const Polygon& p : polygons) box.join(p.bounds());
    return box;
}

// Touching edges count as overlap, and an empty box overlaps nothing.
bool boxes_overlap(const Box& a, const Box& b) {
    if (a.empty() || b.empty()) return false;
    return !(a.max.x() < b.min.x() || b.max.x() < a.min.x() || a.max.y() < b.min.y() ||
             b.max.y() < a.min.y());
}

}  // namespace

std::shared_ptr<PortSpec> route_port_spec(const Component& component) {
    std::vector<std::shared_ptr<PortSpec>> optical, electrical;
    // Ports without a specification are ignored. The optical count is checked first, so two
    // optical and two electrical ports yield the optical spec. "First" follows the iteration order
    // of `component.ports`.
    for (const auto& [name, port] : component.ports) {
        if (!port || !port->spec) continue;
        (port->spec->is_electrical() ? electrical : optical).push_back(port->spec);
    }
    if (optical.size() == 2) return optical.front();
    if (electrical.size() == 2) return electrical.front();
    return nullptr;
}

std::optional<Layer> route_length_layer(const std::shared_ptr<PortSpec>& spec) {
    if (!spec || spec->path_profiles.empty()) return std::nullopt;
    const PathProfile* best = nullptr;
    // Tuples compare lexicographically. The strict `<` keeps the earlier profile on a full tie.
    auto key = [](const PathProfile& p) {
        return std::tuple{std::llabs(p.offset), p.width, p.layer.layer, p.layer.datatype};
    };
    for (const auto& [name, profile] : spec->path_profiles)
        if (!best || key(profile) < key(*best)) best = &profile;
    return best->layer;
}

// Ignores null and non-path structures, and groups paths by their grid-snapped start and end
// points. The result is the sum of each group's mean length, with lengths scaled by 1/100000. For
// example, two paths of 500000 and 700000 between the same snapped ends add 6.0. Any error returns
// 0.
double route_structures_length(const std::vector<std::shared_ptr<Structure>>& structures,
                               ErrorHandler& error) {
    std::map<std::pair<Vector2i, Vector2i>, std::size_t> group_of;
    std::vector<std::vector<const Path*>> groups;
    const int64_t g = config.grid;
    for (const auto& structure : structures) {
        if (!structure || structure->kind != StructureKind::Path) continue;
        const Path& path = static_cast<const Path&>(*structure);
        Vec2i start;
        Vec2d gradient;
        int64_t width = 0, offset = 0;
        // A failed `at` returns 0 even when no error is set.
        if (!path.at(0.0, start, gradient, width, offset, error) || error.failed()) return 0.0;
        Vector2i a = snap_point(Vector2i{start[0], start[1]}, g);
        Vector2i b = snap_point(Vector2i{path.end_position[0], path.end_position[1]}, g);
        // Ordering the pair makes a path and its reverse share a group.
        if (b < a) std::swap(a, b);
        auto [it, inserted] = group_of.try_emplace({a, b}, groups.size());
        if (inserted) groups.emplace_back();
        groups[it->second].push_back(&path);
    }
    CompensatedSum total;
    for (const auto& group : groups) {
        CompensatedSum sum;
        for (const Path* path : group) {
            double length = path->length(false, error);
            if (error.failed()) return 0.0;
            sum.add(length / 100000.0);
        }
        total.add(sum.value() / double(group.size()));
    }
    return total.value();
}

double route_length_by_layer(const Component& component, bool has_layer, const Layer& layer,
                             ErrorHandler& error) {
    if (has_layer) {
        std::vector<std::shared_ptr<Structure>> structures;
        component.get_layer_structures(structures, layer, -1, {}, error);
        if (error.failed()) return 0.0;
        double length = route_structures_length(structures, error);
        return error.failed() ? 0.0 : length;
    }
    StructureMap map;
    component.get_structures(map, -1, {}, error);
    if (error.failed()) return 0.0;
    double longest = 0.0;
    // Each layer is measured on its own and the largest result kept; layers are never summed.
    for (const auto& [each, structures] : map) {
        longest = std::max(longest, route_structures_length(structures, error));
        if (error.failed()) return 0.0;
    }
    return longest;
}

std::vector<Polygon> component_polygons_on_layers(const Component& component,
                                                  const std::vector<Layer>& layers,
                                                  ErrorHandler& error) {
    // An empty list fetches everything in one unfiltered call. Otherwise there is one filtered
    // call per layer, concatenated in list order, and any error discards everything.
    if (layers.empty()) {
        auto all = component.get_polygons(false, Layer{}, -1, {}, error);
        return error.failed() ? std::vector<Polygon>{} : all;
    }
    std::vector<Polygon> polygons;
    for (const Layer& layer : layers) {
        auto on_layer = component.get_polygons(true, layer, -1, {}, error);
        if (error.failed()) return {};
        for (Polygon& p : on_layer) polygons.push_back(std::move(p));
    }
    return polygons;
}

std::vector<Polygon> reference_polygons_on_layers(const Reference& reference,
                                                  const std::vector<Layer>& layers,
                                                  ErrorHandler& error) {
    // Same scheme as the component version, applied to a reference.
    if (layers.empty()) {
        auto all = reference.get_polygons(false, Layer{}, -1, {}, error);
        return error.failed() ? std::vector<Polygon>{} : all;
    }
    std::vector<Polygon> polygons;
    for (const Layer& layer : layers) {
        auto on_layer = reference.get_polygons(true, layer, -1, {}, error);
        if (error.failed()) return {};
        for (Polygon& p : on_layer) polygons.push_back(std::move(p));
    }
    return polygons;
}

RouteCollisions find_route_collisions(const std::vector<std::vector<Polygon>>& routes,
                                      const std::vector<Polygon>& obstacles, int64_t offset) {
    RouteCollisions result;
    std::vector<Box> obstacle_boxes;
    obstacle_boxes.reserve(obstacles.size());
    for (const Polygon& p : obstacles) obstacle_boxes.push_back(p.bounds());
    // Each route is grown once up front, with its joint box, instead of again for every pair.
    std::vector<std::vector<Polygon>> grown;
    std::vector<Box> grown_boxes;
    for (const auto& route : routes) {
        grown.push_back(offset_polygons(route, offset, false));
        grown_boxes.push_back(polygons_box(grown.back()));
    }
    for (std::size_t i = 0; i < routes.size(); ++i) {
        std::vector<Polygon> near;
        for (std::size_t k = 0; k < obstacles.size(); ++k)
            if (boxes_overlap(obstacle_boxes[k], grown_boxes[i])) near.push_back(obstacles[k]);
        if (!near.empty())
            for (Polygon& p : boolean_sets(grown[i], near, BooleanOperation::Intersection))
                result.obstacle_overlaps.push_back(std::move(p));
        // Each pair is tested once, for j < i. The box test uses j's grown box, but the
        // intersection uses j's own polygons, so only route i is grown.
        for (std::size_t j = 0; j < i; ++j) {
            if (!boxes_overlap(grown_boxes[j], grown_boxes[i])) continue;
            for (Polygon& p : boolean_sets(grown[i], routes[j], BooleanOperation::Intersection))
                result.route_overlaps.push_back(std::move(p));
        }
    }
    return result;
}

}  // namespace ostra
