#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/box.hpp"
#include "core/error_handler.hpp"
#include "core/layer.hpp"
#include "core/vector.hpp"
#include "geometry/polygon.hpp"
#include "routing/router/optical_router.hpp"

namespace ostra {

class Component;
class PortAutoNamer;
class Model;
class Port;
class PortSpec;
class Reference;
class RouteLayout;
class Technology;

// Builds a straight whose second port lies at the displacement (database units) from its first;
// null after a reported failure.
using StraightFactory = std::function<std::shared_ptr<Component>(
    Vector2i displacement, const std::shared_ptr<PortSpec>& spec, ErrorHandler& error)>;

// A place where a built route comes closer than the collision offset to another route (`other`)
// or to an obstacle (no `other`): the indices of the routes and a point of the overlap.
struct ClearanceFault {
    std::size_t route = 0;
    std::optional<std::size_t> other;
    Vector2i at;
};

// One updated entry of a route polygon cache: the result index and its new polygons.
struct UpdatedRoutePolygons {
    std::size_t index = 0;
    std::vector<Polygon> polygons;
};

// Turns router results into route components: closes every gap between path events (and between
// the real ports and the route's grid ends) with straights and S-bends from the factories, tests
// edits of routes for collisions, refines route ends and inserts crossings. Lengths are database
// units. Made once per automatic routing call; its operations only read it.
class RouteBuilder {
  public:
    std::shared_ptr<Model> inner_model;
    StraightFactory straight_factory;
    RouteSBendFactory s_bend_factory;
    std::vector<Polygon> obstacles;
    std::vector<Layer> collision_layers;
    int64_t collision_offset = 0;
    bool refine_ends = false;

    // Ports by which a route enters and leaves a path event, given the current port.
    std::optional<Port> event_entry_port(const PathEvent& event, const OpticalRouterResult& result,
                                         const OpticalRouter::PortNames& names,
                                         const Port& current) const;
    std::optional<Port> event_exit_port(const PathEvent& event,
                                        const OpticalRouter::PortNames& names,
                                        const Port& current) const;

    // ---- collisions
    std::vector<Polygon> component_collision_polygons(const Component& component,
                                                      ErrorHandler& error) const;
    std::vector<Polygon> reference_collision_polygons(const Reference& reference,
                                                      ErrorHandler& error) const;
    std::vector<Polygon> route_collision_polygons(const OpticalRouterResult& result,
                                                  const OpticalRouter::PortNames& names,
                                                  ErrorHandler& error) const;
    bool group_routes_collide(const std::vector<OpticalRouterResult>& results,
                              const std::vector<std::size_t>& group,
                              const std::vector<std::size_t>& focus,
                              const OpticalRouter::PortNames& names, ErrorHandler& error) const;
    // True when the changed routes (`new_results[k]` for each k of `changed`) or the crossings
    // `crossings_after` that take the place of `crossings_before` come within the collision
    // offset of a part of the layout (obstacles, the other routes of `old_results` with their
    // polygons in `cache`, the crossings on them) that they did not come as near before. With
    // `updated`, the changed routes' new polygons are appended to it. These tests and
    // `group_routes_collide` answer true with the interrupt in the handler when one is pending.
    bool routes_collide_with_layout(const std::vector<OpticalRouterResult>& old_results,
                                    const std::vector<OpticalRouterResult>& new_results,
                                    const std::vector<std::size_t>& changed,
                                    const std::vector<std::shared_ptr<Reference>>& crossings_before,
                                    const std::vector<std::shared_ptr<Reference>>& crossings_after,
                                    const OpticalRouter::PortNames& names,
                                    const std::vector<std::vector<Polygon>>& cache,
                                    ErrorHandler& error,
                                    std::vector<UpdatedRoutePolygons>* updated) const;
    // The same test against a layout kept through many edits: `edited[i]` (null for none) takes
    // the place of route `changed[i]` of the layout.
    bool edit_collides(const RouteLayout& layout, const std::vector<std::size_t>& changed,
                       const std::vector<const OpticalRouterResult*>& edited,
                       const std::vector<std::shared_ptr<Reference>>& crossings_before,
                       const std::vector<std::shared_ptr<Reference>>& crossings_after,
                       const OpticalRouter::PortNames& names, ErrorHandler& error,
                       std::vector<UpdatedRoutePolygons>* updated) const;

    // The places where the routes of `checked` come closer than the collision offset to the
    // obstacles or to the other successful routes, measured between the built shapes
    // (`polygons[k]` are route k's collision polygons; the crossings it holds count as its own
    // shapes too). Contact is
    // allowed inside the crossings two routes share, and within the offset and a port width of
    // either route's end ports. A pair of checked routes is reported once, from its first route.
    std::vector<ClearanceFault> clearance_faults(const std::vector<OpticalRouterResult>& results,
                                                 std::vector<std::vector<Polygon>> polygons,
                                                 const std::vector<std::size_t>& checked,
                                                 ErrorHandler& error) const;

    // ---- refinement and building
    void refine_route_ends(std::vector<OpticalRouterResult>& results,
                           const OpticalRouter::PortNames& names, ErrorHandler& error) const;
    // Inserts crossings into the crossed routes, refines route ends (when `refine_ends` and no
    // matching groups), adds every crossing to the container once and reconstructs every
    // successful route into it. A route that cannot be built, or whose crossing cannot be built
    // into the route it crosses, fails on its own (success false, the reason in its failure
    // message) and the routes it crossed or that crossed it run straight where the crossing
    // was. So does a route that comes closer than the collision offset to an obstacle or to
    // another route where the grid did not see it (`clearance_faults`): of two such routes the
    // one with more faults fails. The handler receives only failures that stop the whole call. A pending interrupt
    // stops it between routes, with the container untouched.
    void build_routes(Component& container, std::vector<OpticalRouterResult>& results,
                      const OpticalRouter::PortNames& names, ErrorHandler& error,
                      bool no_matching_groups) const;
};

// Closes the gap from the current port `from` to the entry port `to` with a straight or an
// S-bend referenced from the component; true when the ports are then connected.
bool connect_ports_directly(const RouteBuilder& builder, Component& component, const Port& from,
                            const Port& to, ErrorHandler& error);
bool check_ports_connected(const Port& a, const Port& b, ErrorHandler& error);
// Carries the outcome of `build_routes` (`built`, in the same order) into the results reported
// for the routing call: a net that could not be built fails with its message, a built route
// counts the crossings it placed and still holds, and a failed net that named a route that was
// not built among those in its way names none.
void report_built_routes(std::vector<OpticalRouterResult>& reported,
                         const std::vector<OpticalRouterResult>& built);
// Adds the route's two end ports to the container, source first, facing the device ports.
void add_route_ports(PortAutoNamer& container, const OpticalRouterResult& result);
// Builds the route components of one result into the container (its two ports first).
bool reconstruct_route(const RouteBuilder& builder, Component& container,
                       const OpticalRouterResult& result, const OpticalRouter::PortNames& names,
                       ErrorHandler& error);
// "route_auto_<key>", with "_<index>" for an index above 0.
std::string route_component_name(uint64_t net_key, int64_t index);
std::shared_ptr<Component> make_route_component(std::string name,
                                                std::shared_ptr<Technology> technology);
std::optional<Port> named_reference_port(const Reference& reference, const std::string& name);

// Box of the polygons; an empty list gives a box that overlaps nothing.
Box polygon_list_box(const std::vector<Polygon>& polygons);
bool boxes_touch(const Box& a, const Box& b);
// The box grown by `d` on every side; an empty box stays empty.
Box widened_box(Box box, int64_t d);
// The boxes of the `after` polygons grown by `distance`: a context polygon matters to
// `introduces_collision` only when its box touches one of them.
std::vector<Box> collision_reach(const std::vector<Polygon>& after, int64_t distance);
// True when `after` comes within `distance` of the context where `before` does not.
bool introduces_collision(const std::vector<Polygon>& before, const std::vector<Polygon>& after,
                          const std::vector<Polygon>& context, int64_t distance);

// Port pair offset of the start (source port to start port) or goal (goal port to target port).
PortPairOffset route_end_offset(const OpticalRouterResult& result, bool goal);
bool route_gaps_aligned(const RouteBuilder& builder, const OpticalRouterResult& result,
                        const OpticalRouter::PortNames& names);
// The route's start port: at the first event's origin facing its rotation, with the source
// port's specification and the opposite inversion.
Port route_start_port(const OpticalRouterResult& result);
Port route_goal_port(const OpticalRouterResult& result);

}  // namespace ostra
