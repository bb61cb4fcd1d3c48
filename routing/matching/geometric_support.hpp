#pragma once

// Geometric path-length matching: the records shared by the engine and its caller, and the
// operations that read a finished route component's geometry. A route component has the ports
// "P0" and "P1" at its two ends and one reference per two-port section. Everything here works in
// micrometre doubles (database units times 1e-5).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/box.hpp"
#include "core/vector.hpp"
#include "geometry/polygon.hpp"
#include "routing/matching/insert_sizing.hpp"
#include "technology/port.hpp"

namespace ostra {

class Component;
class Reference;
struct ErrorHandler;

using MeasureFunction = std::function<double(const std::shared_ptr<Component>&)>;
using SpliceFactory =
    std::function<std::shared_ptr<Component>(const Port&, const Port&, double radius)>;
using ReshapeFunction =
    std::function<bool(const std::shared_ptr<Component>&, const std::vector<Vector2d>&)>;
using RestoreFunction = std::function<bool(uint64_t)>;
using StopFunction = std::function<bool()>;

// What the engine is given: the routes, one target each (measure units), the bend radius per
// route (not positive or missing: taken from the route), the routes the caller reshapes as a
// whole, the obstacles and the caller's callables.
struct SpliceContext {
    std::vector<std::shared_ptr<Component>> routes;
    std::vector<double> targets;
    std::vector<double> radii;
    std::vector<uint8_t> parametric;
    std::vector<Box2d> obstacle_boxes;
    std::vector<Polygon> obstacle_polygons;
    MeasureFunction measure;
    SpliceFactory factory;
    ReshapeFunction reshape;
    RestoreFunction restore;
    StopFunction stop;
    double tolerance = 0.001;
    StraightIndex straight_index;
    double spacing = 5.0;
    double min_gap = 0.0;
    uint8_t bends = 0;
    StraightIndex bend_index;
};

// The straight section of a route that hosts an insert.
struct SpliceSite {
    bool found = false;
    uint64_t section_index = 0;
    int32_t vertical = 0;
    double cross_mid = 0.0;
    double along_min = 0.0;
    double along_max = 0.0;
    double length = 0.0;
    double cross_at_min = 0.0;
    double cross_at_max = 0.0;
    std::optional<Port> in_port;
    std::optional<Port> out_port;
    std::shared_ptr<Reference> section;
};

// One route the engine works on, with its edit state: a stub that replaced the site's section
// (`saved_section` holds the section and `saved_position` its place in the route), or a reshape
// of the whole route through the caller (`reshaped`).
struct SpliceEntry {
    uint64_t index = 0;
    std::shared_ptr<Component> route;
    std::vector<Vector2d> polyline;
    double target = 0.0;
    double deficit = 0.0;
    double radius = 10.0;
    uint8_t parametric = 0;
    SpliceSite site;
    std::shared_ptr<Component> stub;
    std::shared_ptr<Reference> saved_section;
    size_t saved_position = 0;
    uint8_t reshaped = 0;
};

// Working state of one engine call.
struct SpliceState {
    std::vector<std::string> notes;
    std::map<uint64_t, std::vector<Vector2d>> polylines;
    std::vector<Box2d> boxes;
    std::vector<std::pair<uint64_t, std::vector<Vector2d>>> settled;
    int32_t matched = 0;
    std::vector<uint64_t> unmatched;
};

struct GeometricMatchResult {
    bool handled = false;
    std::string notes;
    std::vector<double> targets;
    std::vector<uint8_t> changed;
};

// One section of a route in chain order from "P0".
struct SectionLink {
    Port in_port;
    Port out_port;
    std::shared_ptr<Reference> section;
};

// One axis-aligned segment of a polyline (from point `segment_index` to the next).
struct StraightRun {
    uint64_t segment_index = 0;
    bool vertical = false;
    double cross_mid = 0.0;
    double along_min = 0.0;
    double along_max = 0.0;
    double length = 0.0;
    double cross_at_min = 0.0;
    double cross_at_max = 0.0;
};

struct CensusEntry {
    std::string key;
    int32_t count = 0;
};

// ---- Route geometry (never reports errors) ----

bool two_port_names(const Component& component, std::string& first, std::string& second);
bool chain_route_sections(const Component& route, std::vector<SectionLink>& links);
bool route_polyline(const Component& route, std::vector<Vector2d>& points);
int32_t count_route_bends(const Component& route);
std::vector<CensusEntry> route_bend_census(const Component& route);
double route_bend_radius(const Component& route, double radius);
// The longest axis-aligned section at least base + 2 margin long, else at least base + 4.
SpliceSite find_splice_site(const Component& route, double base, double margin);
BendModel measure_reference_bend(const std::vector<std::shared_ptr<Component>>& routes,
                                 const MeasureFunction& measure, StraightIndex index,
                                 double radius);
std::vector<StraightRun> straight_runs(const std::vector<Vector2d>& polyline);

// ---- Point lists (micrometres) ----

std::vector<Vector2d> snap_points_to_grid(const std::vector<Vector2d>& points);
// Snapped midpoints of the segments at least `minimum` long: the waypoints handed to reshape.
std::vector<Vector2d> long_segment_midpoints(const std::vector<Vector2d>& points, double minimum);
std::vector<Vector2d> points_to_um(const std::vector<Vector2i>& points);
std::vector<Vector2d> trombone_points_um(Vector2d from, Vector2d to, bool vertical, int32_t loops,
                                         double center, double width, double depth,
                                         double spacing);
std::vector<Vector2d> staircase_points_um(Vector2d from, Vector2d to, bool vertical, double center,
                                          double width, double depth);
std::vector<Vector2d> bump_points_um(Vector2d from, Vector2d to, bool vertical, double center,
                                     double span, double height);

// ---- Obstacles (boxes in micrometres, in the frame the boxes are used in) ----

std::vector<Box2d> component_obstacle_boxes(const Component& component, ErrorHandler& error);
// Boxes of the container's references that are not routes and hold no route, each placed by
// its reference (every repetition instance) into the container's frame.
std::vector<Box2d> container_obstacle_boxes(const Component& container,
                                            const std::vector<std::shared_ptr<Component>>& routes,
                                            ErrorHandler& error);

// ---- Solvers ----

using Evaluator = std::function<double(double)>;
double solve_fixed_slope(const Evaluator& f, double target, double x0, double tolerance,
                         double slope, double& last);
double solve_secant(const Evaluator& f, double target, double x0, double x1, double tolerance,
                    double step, double& last);

// ---- Candidate orders (all stable) ----

// One straight near a cluster's window: a member's site or a run of a settled route (deficit 0).
struct Lane {
    uint64_t route = 0;
    double cross = 0.0;
    double deficit = 0.0;
    double slant = 0.0;
    int32_t vertical = 0;
    double along_min = 0.0;
    double along_max = 0.0;
};

std::vector<double> evenly_spaced(uint64_t count, double a, double b);
void order_by_distance(std::vector<double>& values, double center);
// Entry positions by their site's cross coordinate.
void order_entries_by_position(std::vector<size_t>& positions,
                               const std::vector<SpliceEntry>& entries);
// Entry positions by how far their inserts of `loops` loops reach towards `side` (least first).
void order_members_by_reach(std::vector<size_t>& positions, const std::vector<SpliceEntry>& entries,
                            double side, int loops);
void order_lanes_by_position(std::vector<Lane>& lanes);

std::string join_notes(const std::vector<std::string>& notes);
// The fixed-notation text of a number with the given decimals.
std::string fixed_text(double value, int decimals);

// ---- Edits and their undo ----

// Replaces the site's section of the entry's route by a component made by the factory between
// the section's two ends; false (nothing changed) when the factory gives nothing.
bool build_stub(SpliceEntry& entry, const SpliceFactory& factory);
// Puts the saved section back where it was and drops the stub; nothing without a stub.
void revert_stub(SpliceEntry& entry);
// Reverts the stubs of the entries at the positions, in order, and empties the list.
void undo_group_splices(std::vector<size_t>& positions, std::vector<SpliceEntry>& entries);
// Reverts a stub, else restores a reshaped route through the caller. A restore that fails is
// an error ("Route <i> could not be restored by its caller.").
void revert_entry(SpliceEntry& entry, const SpliceContext& context, ErrorHandler& error);
// Calls the caller's restore for route `index`; false with the error recorded when it fails.
bool restore_route(const SpliceContext& context, uint64_t index, ErrorHandler& error);
// The caller asked to stop: records the interruption (unless an error is there) and answers true.
bool stop_requested(const SpliceContext& context, ErrorHandler& error);

// One flag per route: the route touches an obstacle polygon (mode 0 only) or another route, or
// comes closer to one than `gap` micrometres. Empty after an error while taking polygons.
std::vector<uint8_t> check_route_conflicts(const SpliceContext& context, ErrorHandler& error,
                                           int mode, double gap);

// Geometric length of a route component (its path structures, the longest layer).
double cluster_route_length(const std::shared_ptr<Component>& component);

// Reshapes `component` through the caller and measures the entry's route; NaN when the caller
// reported that the reshape failed, so that no solver accepts the trial.
double reshape_and_measure(const SpliceContext& context,
                           const std::shared_ptr<Component>& component,
                           const std::vector<Vector2d>& waypoints,
                           const std::shared_ptr<Component>& route);

// ---- The engine ----

GeometricMatchResult match_geometry(const SpliceContext& context, ErrorHandler& error);

// Steps of the engine (geometric_cluster.cpp, geometric_census.cpp).
void match_cluster(const std::vector<size_t>& members, std::vector<SpliceEntry>& entries,
                   SpliceState& state, const SpliceContext& context);
std::vector<std::vector<size_t>> cluster_entries(const std::vector<SpliceEntry>& entries);
bool u_shift(SpliceEntry& entry, const std::vector<Box2d>& boxes,
             const std::vector<std::vector<Vector2d>>& others, const SpliceContext& context,
             ErrorHandler& error);
GeometricMatchResult match_equal_bends(const SpliceContext& context, SpliceState& state,
                                       ErrorHandler& error);

// Geometry tests shared by the placement searches.
bool box_overlaps_strict(const Box2d& a, const Box2d& b);
bool segment_touches_box(Vector2d p, Vector2d q, const Box2d& box);

}  // namespace ostra
