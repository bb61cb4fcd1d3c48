/*
 * Collision tests for routes, measured between shapes on the builder's collision layers. A route's
 * shapes come from building it into a throwaway component, so each test rebuilds the routes it
 * looks at. group_routes_collide compares the routes of one group pairwise.
 * routes_collide_with_layout and edit_collides gather only layout shapes near an edit and ask
 * introduces_collision whether it adds overlap that was not there before. Box helpers reject far
 * shapes before the polygon booleans, and the builder's tests answer true when the handler fails
 * or an interrupt is pending.
 */
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "component/component.hpp"
#include "core/interrupt.hpp"
#include "geometry/boolean.hpp"
#include "geometry/offset.hpp"
#include "routing/builder/route_builder.hpp"
#include "routing/builder/route_layout.hpp"
#include "routing/builder/route_measure.hpp"

namespace ostra {

// Grows both corners by d: (0,0)-(10,5) with d = 2 gives (-2,-2)-(12,7); an empty box is returned
// unchanged, so it still touches nothing.
Box widened_box(Box box, int64_t d) {
    if (box.empty()) return box;
    box.min -= Vector2i{d, d};
    box.max += Vector2i{d, d};
    return box;
}

// Starts from a default box and joins each polygon's bounds; with no polygons the box stays empty.
Box polygon_list_box(const std::vector<Polygon>& polygons) {
    Box box;
    for (const Polygon& p : polygons) box.join(p.bounds());
    return box;
}

// Intervals are closed, so boxes sharing only an edge touch, e.g. a.max.x = 10 and b.min.x = 10.
bool boxes_touch(const Box& a, const Box& b) {
    if (a.empty() || b.empty()) return false;
    return !(a.max.x() < b.min.x() || b.max.x() < a.min.x() || a.max.y() < b.min.y() ||
             b.max.y() < a.min.y());
}

std::vector<Polygon> RouteBuilder::component_collision_polygons(const Component& component,
                                                                ErrorHandler& error) const {
    return component_polygons_on_layers(component, collision_layers, error);
}

std::vector<Polygon> RouteBuilder::reference_collision_polygons(const Reference& reference,
                                                                ErrorHandler& error) const {
    return reference_polygons_on_layers(reference, collision_layers, error);
}

std::vector<Polygon> RouteBuilder::route_collision_polygons(const OpticalRouterResult& result,
                                                            const OpticalRouter::PortNames& names,
                                                            ErrorHandler& error) const {
    // The scratch component has no technology and serves only to read shapes; a failed build
    // returns no polygons and leaves its error in the handler.
    auto scratch = make_component("route_refinement", nullptr);
    if (!reconstruct_route(*this, *scratch, result, names, error)) return {};
    return component_collision_polygons(*scratch, error);
}

bool RouteBuilder::group_routes_collide(const std::vector<OpticalRouterResult>& results,
                                        const std::vector<std::size_t>& group,
                                        const std::vector<std::size_t>& focus,
                                        const OpticalRouter::PortNames& names,
                                        ErrorHandler& error) const {
    // raw holds each route's shapes, grown the same shapes grown by the collision offset, and
    // boxes their bounds for skipping far pairs.
    std::vector<std::vector<Polygon>> raw(group.size()), grown(group.size());
    std::vector<Box> boxes(group.size());
    for (std::size_t k = 0; k < group.size(); ++k) {
        if (stop_for_interrupt(error)) return true;
        const OpticalRouterResult& result = results[group[k]];
        // A failed route keeps empty shapes and so takes part in no pair.
        if (!result.success) continue;
        raw[k] = route_collision_polygons(result, names, error);
        if (error.failed()) return true;
        grown[k] = offset_polygons(raw[k], collision_offset, true);
        boxes[k] = polygon_list_box(grown[k]);
    }
    auto in_focus = [&](std::size_t index) {
        return std::find(focus.begin(), focus.end(), index) != focus.end();
    };
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (stop_for_interrupt(error)) return true;
        // Each unordered pair once, and only when at least one of its two routes is in focus.
        for (std::size_t j = i + 1; j < group.size(); ++j) {
            if (raw[i].empty() || raw[j].empty()) continue;
            if (!in_focus(group[i]) && !in_focus(group[j])) continue;
            if (!boxes_touch(boxes[j], boxes[i])) continue;
            // Growing one side by the full offset and intersecting with the other's raw shapes
            // finds any spot where the two come closer than the offset.
            if (!boolean_sets(grown[i], raw[j], BooleanOperation::Intersection).empty()) return true;
        }
    }
    return false;
}

// One box per polygon rather than one for all, so a polygon lying between two far-apart pieces is
// not picked up for falling inside their joint box.
std::vector<Box> collision_reach(const std::vector<Polygon>& after, int64_t distance) {
    std::vector<Box> reach;
    reach.reserve(after.size());
    for (const Polygon& p : after) reach.push_back(widened_box(p.bounds(), distance));
    return reach;
}

bool introduces_collision(const std::vector<Polygon>& before, const std::vector<Polygon>& after,
                          const std::vector<Polygon>& context, int64_t distance) {
    if (after.empty() || context.empty()) return false;
    // The search box contains every reach box, so it rejects far context polygons with one test
    // before the per-polygon checks.
    Box search = polygon_list_box(after);
    search.join(polygon_list_box(before));
    search = widened_box(search, distance);
    // Only context polygons within reach of one of the after polygons can add to the new
    // overlap, and what the others overlap of the before polygons lies away from it: dropping
    // them leaves the answer unchanged.
    const std::vector<Box> reach = collision_reach(after, distance);
    std::vector<Polygon> near;
    for (const Polygon& p : context) {
        const Box box = p.bounds();
        if (!boxes_touch(box, search)) continue;
        for (const Box& r : reach)
            if (boxes_touch(box, r)) {
                near.push_back(p);
                break;
            }
    }
    if (near.empty()) return false;
    auto nb = boolean_sets(offset_polygons(after, distance, true), near,
                           BooleanOperation::Intersection);
    if (nb.empty()) return false;
    // With no before shapes, any overlap is new.
    if (before.empty()) return true;
    auto na = boolean_sets(offset_polygons(before, distance, true), near,
                           BooleanOperation::Intersection);
    if (na.empty()) return true;
    // An edit whose new overlap lies wholly inside the old overlap adds no collision; only overlap
    // reaching beyond it counts.
    return !boolean_sets(nb, na, BooleanOperation::Difference).empty();
}

bool RouteBuilder::routes_collide_with_layout(
    const std::vector<OpticalRouterResult>& old_results,
    const std::vector<OpticalRouterResult>& new_results, const std::vector<std::size_t>& changed,
    const std::vector<std::shared_ptr<Reference>>& crossings_before,
    const std::vector<std::shared_ptr<Reference>>& crossings_after,
    const OpticalRouter::PortNames& names, const std::vector<std::vector<Polygon>>& cache,
    ErrorHandler& error, std::vector<UpdatedRoutePolygons>* updated) const {
    const RouteLayout layout(*this, old_results, cache, false, error);
    if (error.failed()) return true;
    std::vector<const OpticalRouterResult*> edited;
    for (std::size_t k : changed)
        edited.push_back(k < new_results.size() ? &new_results[k] : nullptr);
    return edit_collides(layout, changed, edited, crossings_before, crossings_after, names, error,
                         updated);
}

bool RouteBuilder::edit_collides(const RouteLayout& layout, const std::vector<std::size_t>& changed,
                                 const std::vector<const OpticalRouterResult*>& edited,
                                 const std::vector<std::shared_ptr<Reference>>& crossings_before,
                                 const std::vector<std::shared_ptr<Reference>>& crossings_after,
                                 const OpticalRouter::PortNames& names, ErrorHandler& error,
                                 std::vector<UpdatedRoutePolygons>* updated) const {
    // The changed routes in ascending order, each once.
    std::vector<std::pair<std::size_t, const OpticalRouterResult*>> routes;
    for (std::size_t i = 0; i < changed.size() && i < edited.size(); ++i)
        routes.push_back({changed[i], edited[i]});
    // The stable sort followed by unique keeps, for a repeated index, the edit listed first.
    std::stable_sort(routes.begin(), routes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    routes.erase(std::unique(routes.begin(), routes.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 routes.end());
    std::vector<std::size_t> skip;
    std::vector<Polygon> before, after;
    for (const auto& [k, route] : routes) {
        if (stop_for_interrupt(error)) return true;
        // Every changed route is left out of the gathered context, even one adding no shapes, so
        // its old shapes never count against the edit.
        skip.push_back(k);
        // Only a route built in the layout whose edit exists and succeeds adds old shapes to
        // `before` and new ones to `after`.
        if (!layout.succeeded(k) || !route || !route->success) continue;
        const std::vector<Polygon>& old_polygons = layout.route_polygons(k);
        before.insert(before.end(), old_polygons.begin(), old_polygons.end());
        auto polygons = route_collision_polygons(*route, names, error);
        if (error.failed()) return true;
        after.insert(after.end(), polygons.begin(), polygons.end());
        if (updated) updated->push_back({k, std::move(polygons)});
    }
    std::unordered_set<const Reference*> excluded;
    // The crossings being replaced are left out of the context like the changed routes.
    for (const auto& crossing : crossings_before) excluded.insert(crossing.get());
    // Only layout polygons within reach of the edited pieces can take part in a new overlap.
    std::vector<Polygon> context;
    layout.gather(collision_reach(after, collision_offset), skip, excluded, context);
    if (introduces_collision(before, after, context, collision_offset)) return true;
    std::vector<Polygon> crossing_before_polygons, crossing_after_polygons;
    for (const auto& crossing : crossings_before) {
        auto polygons = reference_collision_polygons(*crossing, error);
        if (error.failed()) return true;
        crossing_before_polygons.insert(crossing_before_polygons.end(), polygons.begin(),
                                        polygons.end());
    }
    for (const auto& crossing : crossings_after) {
        auto polygons = reference_collision_polygons(*crossing, error);
        if (error.failed()) return true;
        crossing_after_polygons.insert(crossing_after_polygons.end(), polygons.begin(),
                                       polygons.end());
    }
    // Second test: the new crossings against the layout shapes near them, compared with the old
    // crossings' shapes, with the same routes and crossings left out.
    context.clear();
    layout.gather(collision_reach(crossing_after_polygons, collision_offset), skip, excluded,
                  context);
    return introduces_collision(crossing_before_polygons, crossing_after_polygons, context,
                                collision_offset);
}

}  // namespace ostra
