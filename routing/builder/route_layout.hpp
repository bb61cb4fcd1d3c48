#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/box.hpp"
#include "core/error_handler.hpp"
#include "geometry/polygon.hpp"
#include "routing/router/optical_router.hpp"

namespace ostra {

class Reference;
class RouteBuilder;

// The layout that edits of routes are tested against: the builder's obstacles, the collision
// polygons of every route and those of the crossings the routes hold, by route index. The
// layout is a copy taken from the routes and kept in step by the editor through `set_route`.
// An indexed layout keeps the boxes of all its polygons in a spatial index, so that gathering
// what lies near an edit does not visit the whole layout; an unindexed one, made for a single
// test, scans. Both gather the same polygons in the same order.
class RouteLayout {
  public:
    // The layout of the results: `polygons[k]` are the collision polygons of route k (none for
    // a failed route). The builder must outlive the layout.
    RouteLayout(const RouteBuilder& builder, const std::vector<OpticalRouterResult>& results,
                std::vector<std::vector<Polygon>> polygons, bool indexed, ErrorHandler& error);
    // The same with the polygons of every successful route made by the builder.
    RouteLayout(const RouteBuilder& builder, const std::vector<OpticalRouterResult>& results,
                const OpticalRouter::PortNames& names, bool indexed, ErrorHandler& error);
    ~RouteLayout();
    RouteLayout(const RouteLayout&) = delete;
    RouteLayout& operator=(const RouteLayout&) = delete;

    // Whether route k was routed (false for an index beyond the routes).
    bool succeeded(std::size_t k) const;
    // The collision polygons of route k; empty for an index beyond the routes.
    const std::vector<Polygon>& route_polygons(std::size_t k) const;
    // Route k is now `result`; with `polygons`, those are its collision polygons (else they are
    // kept). Its crossings are taken again from the result.
    void set_route(std::size_t k, const OpticalRouterResult& result,
                   std::vector<Polygon>* polygons, ErrorHandler& error);

    // Appends to `context` the polygons whose boxes touch one of the boxes: the obstacles, then
    // the polygons of the successful routes not listed in `skip` (ascending) by route index,
    // then those of the crossings held by successful routes, by route and event, each crossing
    // once and none of `excluded`. Empty boxes gather nothing.
    void gather(const std::vector<Box>& boxes, const std::vector<std::size_t>& skip,
                const std::unordered_set<const Reference*>& excluded,
                std::vector<Polygon>& context) const;

    // What a layout polygon belongs to: an obstacle, route `route`, or the crossing `crossing`
    // that route `route` holds (a crossing held by two routes is met once for each).
    struct Item {
        enum Source { of_obstacle, of_route, of_crossing } source;
        std::size_t route;
        const Reference* crossing;
    };
    // Calls `visit` for every polygon whose box touches one of the boxes: the obstacles, then
    // the polygons of the successful routes and of the crossings they hold, in gathering order,
    // each once.
    void visit_near(const std::vector<Box>& boxes,
                    const std::function<void(const Item&, const Polygon&)>& visit) const;

    // Number of layout polygons and crossings the last `gather` looked at (the candidates of an
    // indexed layout, everything for an unindexed one).
    std::size_t last_visited() const { return visited_; }

  private:
    struct Crossing {
        std::shared_ptr<Reference> reference;
        std::vector<Polygon> polygons;
        Box box;
    };
    struct Index;

    const RouteBuilder& builder_;
    std::vector<std::vector<Polygon>> routes_;
    std::vector<std::vector<Crossing>> crossings_;
    std::vector<uint8_t> success_;
    std::unique_ptr<Index> index_;
    mutable std::size_t visited_ = 0;

    static std::vector<std::vector<Polygon>> route_polygons_of(
        const RouteBuilder& builder, const std::vector<OpticalRouterResult>& results,
        const OpticalRouter::PortNames& names, ErrorHandler& error);
    void take_crossings(std::size_t k, const OpticalRouterResult& result, ErrorHandler& error);
    // The boxes of route k's polygons and crossings with their item numbers.
    void route_entries(std::size_t k, std::vector<std::pair<Box, uint64_t>>& out) const;
    template <typename Visit>
    void for_each_candidate(const std::vector<Box>& boxes, Visit&& visit) const;
};

}  // namespace ostra
