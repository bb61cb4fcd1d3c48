/*
 * Builds and queries the layout that route edits are tested against: obstacles, the collision
 * polygons of each route, and the polygons of crossings that routes hold. The constructor copies
 * per-route polygons and success flags, and derives crossings from each result's crossing events.
 * When indexed, it packs the box of every non-empty item into a Boost R-tree, keyed by a 64-bit
 * item number. `set_route` keeps the tree in step by removing a route's old entries before
 * changing its data and inserting the new ones after. `gather` and `visit_near` both walk items
 * through `for_each_candidate`, which yields ascending item numbers from either the tree or a full
 * scan, so both paths see items in the same relative order.
 */
#include "routing/builder/route_layout.hpp"

#include <algorithm>
#include <utility>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "routing/builder/route_builder.hpp"

namespace ostra {

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<int64_t, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using IndexValue = std::pair<BBox, uint64_t>;

// An item of the layout as one number whose order is the gathering order: its source (obstacles,
// routes, crossings), then the route index, then its place in the route's list.
enum Source : uint64_t { obstacle_item = 0, route_item = 1, crossing_item = 2 };

// Packs the source into the top two bits, the list into bits 31–61 and the position into the low
// 31 bits. For example, route_item, list 3, position 5 gives (1<<62)|(3<<31)|5. Ascending numbers
// therefore order by source, then list, then position. List and position must stay below 2^31, or
// they spill into the neighbouring field.
uint64_t item_id(Source source, std::size_t list, std::size_t position) {
    return (uint64_t(source) << 62) | (uint64_t(list) << 31) | uint64_t(position);
}
// This and the next two functions invert `item_id`: the top two bits, bits 31–61, and the low 31
// bits.
Source item_source(uint64_t id) { return Source(id >> 62); }
std::size_t item_list(uint64_t id) { return std::size_t((id >> 31) & ((uint64_t(1) << 31) - 1)); }
std::size_t item_position(uint64_t id) { return std::size_t(id & ((uint64_t(1) << 31) - 1)); }

// Copies the min and max corners into an R-tree box; every caller here passes only non-empty
// boxes.
BBox index_box(const Box& box) {
    return {BPoint(box.min.x(), box.min.y()), BPoint(box.max.x(), box.max.y())};
}

}  // namespace

// The type is complete only in this file, which is why the destructor is defaulted here and not in
// the class.
struct RouteLayout::Index {
    bgi::rtree<IndexValue, bgi::quadratic<16>> tree;
};

RouteLayout::RouteLayout(const RouteBuilder& builder,
                         const std::vector<OpticalRouterResult>& results,
                         std::vector<std::vector<Polygon>> polygons, bool indexed,
                         ErrorHandler& error)
    : builder_(builder), routes_(std::move(polygons)) {
    // The size is the larger of the two inputs. A result with no polygon list gets an empty one,
    // and a polygon list with no result keeps success 0.
    const std::size_t count = std::max(routes_.size(), results.size());
    routes_.resize(count);
    crossings_.resize(count);
    success_.resize(count, 0);
    for (std::size_t k = 0; k < results.size(); ++k) {
        success_[k] = results[k].success;
        take_crossings(k, results[k], error);
        // An error ends construction with `index_` still null, so later queries scan instead of
        // using the tree.
        if (error.failed()) return;
    }
    if (!indexed) return;
    std::vector<std::pair<Box, uint64_t>> entries;
    for (std::size_t j = 0; j < builder_.obstacles.size(); ++j) {
        const Box box = builder_.obstacles[j].bounds();
        // Obstacles with empty bounds never enter the tree.
        if (!box.empty()) entries.push_back({box, item_id(obstacle_item, 0, j)});
    }
    for (std::size_t k = 0; k < routes_.size(); ++k) route_entries(k, entries);
    std::vector<IndexValue> values;
    values.reserve(entries.size());
    for (const auto& [box, id] : entries) values.push_back({index_box(box), id});
    // The range constructor packs the tree in one go.
    index_ = std::make_unique<Index>(Index{{values.begin(), values.end()}});
}

// Makes the polygons of every successful route first, then delegates. The same error handler goes
// to the delegated constructor, whose error checks see any failure from making polygons.
RouteLayout::RouteLayout(const RouteBuilder& builder,
                         const std::vector<OpticalRouterResult>& results,
                         const OpticalRouter::PortNames& names, bool indexed, ErrorHandler& error)
    : RouteLayout(builder, results, route_polygons_of(builder, results, names, error), indexed,
                  error) {}

// Defaulted here, where `Index` is complete, so the unique_ptr can delete it.
RouteLayout::~RouteLayout() = default;

std::vector<std::vector<Polygon>> RouteLayout::route_polygons_of(
    const RouteBuilder& builder, const std::vector<OpticalRouterResult>& results,
    const OpticalRouter::PortNames& names, ErrorHandler& error) {
    // There is one list per result. Failed routes keep an empty list, and once the handler reports
    // failure the remaining lists stay empty.
    std::vector<std::vector<Polygon>> polygons(results.size());
    for (std::size_t k = 0; k < results.size() && !error.failed(); ++k)
        if (results[k].success)
            polygons[k] = builder.route_collision_polygons(results[k], names, error);
    return polygons;
}

bool RouteLayout::succeeded(std::size_t k) const { return k < success_.size() && success_[k]; }

const std::vector<Polygon>& RouteLayout::route_polygons(std::size_t k) const {
    // A static empty list gives a reference that stays valid for out-of-range indices.
    static const std::vector<Polygon> none;
    return k < routes_.size() ? routes_[k] : none;
}

// Rebuilds route k's crossings from its crossing events that carry a reference. Each crossing gets
// the builder's collision polygons for that reference and their joint box. On error it stops,
// keeping the crossings collected so far.
void RouteLayout::take_crossings(std::size_t k, const OpticalRouterResult& result,
                                 ErrorHandler& error) {
    // Clearing is needed because `set_route` calls this again on a route that already has
    // crossings.
    crossings_[k].clear();
    for (const PathEvent& event : result.events) {
        if (event.kind != PathEventKind::crossing || !event.reference) continue;
        Crossing crossing{event.reference,
                          builder_.reference_collision_polygons(*event.reference, error), {}};
        if (error.failed()) return;
        crossing.box = polygon_list_box(crossing.polygons);
        crossings_[k].push_back(std::move(crossing));
    }
}

// Yields the same box and id for the same data whether called at build time or from `set_route`.
// Tree removal matches on both, so this is what lets old entries be found again.
void RouteLayout::route_entries(std::size_t k, std::vector<std::pair<Box, uint64_t>>& out) const {
    for (std::size_t j = 0; j < routes_[k].size(); ++j) {
        const Box box = routes_[k][j].bounds();
        if (!box.empty()) out.push_back({box, item_id(route_item, k, j)});
    }
    for (std::size_t j = 0; j < crossings_[k].size(); ++j)
        if (!crossings_[k][j].box.empty())
            out.push_back({crossings_[k][j].box, item_id(crossing_item, k, j)});
}

void RouteLayout::set_route(std::size_t k, const OpticalRouterResult& result,
                            std::vector<Polygon>* polygons, ErrorHandler& error) {
    // An index at or past the layout size is ignored.
    if (k >= routes_.size()) return;
    std::vector<std::pair<Box, uint64_t>> entries;
    // Removal must happen while `routes_[k]` and `crossings_[k]` still hold the old data;
    // otherwise the boxes would not match the stored entries.
    if (index_) {
        route_entries(k, entries);
        for (const auto& [box, id] : entries) index_->tree.remove(IndexValue{index_box(box), id});
        entries.clear();
    }
    success_[k] = result.success;
    // With null polygons the old ones are kept, but their entries were still removed above and are
    // inserted again below.
    if (polygons) routes_[k] = std::move(*polygons);
    take_crossings(k, result, error);
    if (!index_) return;
    route_entries(k, entries);
    for (const auto& [box, id] : entries) index_->tree.insert(IndexValue{index_box(box), id});
}

template <typename Visit>
void RouteLayout::for_each_candidate(const std::vector<Box>& boxes, Visit&& visit) const {
    // Queries each non-empty box, then sorts and de-duplicates the ids. An item hit by two boxes
    // is visited once, in the same ascending order the scan below produces.
    if (index_) {
        std::vector<IndexValue> found;
        for (const Box& box : boxes)
            if (!box.empty())
                index_->tree.query(bgi::intersects(index_box(box)), std::back_inserter(found));
        std::vector<uint64_t> ids;
        ids.reserve(found.size());
        for (const IndexValue& value : found) ids.push_back(value.second);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        for (uint64_t id : ids) visit(id);
        return;
    }
    // Without an index, every item is visited, failed and skipped routes included; the visitor
    // does the box and success filtering.
    for (std::size_t j = 0; j < builder_.obstacles.size(); ++j) visit(item_id(obstacle_item, 0, j));
    for (std::size_t k = 0; k < routes_.size(); ++k)
        for (std::size_t j = 0; j < routes_[k].size(); ++j) visit(item_id(route_item, k, j));
    for (std::size_t k = 0; k < crossings_.size(); ++k)
        for (std::size_t j = 0; j < crossings_[k].size(); ++j) visit(item_id(crossing_item, k, j));
}

void RouteLayout::gather(const std::vector<Box>& boxes, const std::vector<std::size_t>& skip,
                         const std::unordered_set<const Reference*>& excluded,
                         std::vector<Polygon>& context) const {
    // Counts every candidate, including those rejected later, so `last_visited` measures the work
    // done.
    visited_ = 0;
    // Starting from a copy of `excluded`, one insert refuses both excluded crossings and crossings
    // already gathered through another route.
    std::unordered_set<const Reference*> seen = excluded;
    // A polygon is pushed at most once, even when it touches several boxes.
    auto add_near = [&](const Polygon& polygon) {
        const Box bounds = polygon.bounds();
        for (const Box& box : boxes)
            if (boxes_touch(bounds, box)) {
                context.push_back(polygon);
                return;
            }
    };
    for_each_candidate(boxes, [&](uint64_t id) {
        ++visited_;
        const std::size_t k = item_list(id), j = item_position(id);
        switch (item_source(id)) {
            case obstacle_item:
                add_near(builder_.obstacles[j]);
                return;
            case route_item:
                // `skip` must be ascending for the binary search.
                if (k >= success_.size() || !success_[k] ||
                    std::binary_search(skip.begin(), skip.end(), k))
                    return;
                add_near(routes_[k][j]);
                return;
            default:
                // A reference held by several routes is gathered for the first holder visited, and
                // ids ascend by route index.
                if (!success_[k] || !seen.insert(crossings_[k][j].reference.get()).second) return;
                for (const Polygon& polygon : crossings_[k][j].polygons) add_near(polygon);
                return;
        }
    });
}

// Unlike `gather`, this takes no skip or exclusion list, does not count visits, and reports a
// shared crossing once per successful holder. A crossing's joint box is tested first, so its
// polygons are only checked one by one when the whole can touch.
void RouteLayout::visit_near(const std::vector<Box>& boxes,
                             const std::function<void(const Item&, const Polygon&)>& visit) const {
    auto touches = [&](const Box& bounds) {
        for (const Box& box : boxes)
            if (boxes_touch(bounds, box)) return true;
        return false;
    };
    for_each_candidate(boxes, [&](uint64_t id) {
        const std::size_t k = item_list(id), j = item_position(id);
        switch (item_source(id)) {
            case obstacle_item:
                if (touches(builder_.obstacles[j].bounds()))
                    visit({Item::of_obstacle, 0, nullptr}, builder_.obstacles[j]);
                return;
            case route_item:
                if (k < success_.size() && success_[k] && touches(routes_[k][j].bounds()))
                    visit({Item::of_route, k, nullptr}, routes_[k][j]);
                return;
            default:
                if (!success_[k] || !touches(crossings_[k][j].box)) return;
                for (const Polygon& polygon : crossings_[k][j].polygons)
                    if (touches(polygon.bounds()))
                        visit({Item::of_crossing, k, crossings_[k][j].reference.get()}, polygon);
                return;
        }
    });
}

}  // namespace ostra
