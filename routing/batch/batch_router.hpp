#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error_handler.hpp"
#include "routing/router/optical_router.hpp"
#include "technology/port.hpp"

namespace ostra {

class Reference;

// One end of a net: a port of a device instance, by instance, port name and repetition index.
// Equal when they name the same Reference object (identity), index and port name.
struct ReferencePort {
    std::shared_ptr<Reference> reference;
    std::string port_name;
    uint64_t repetition_index = 0;
    friend bool operator==(const ReferencePort& a, const ReferencePort& b) {
        return &a == &b || (a.reference.get() == b.reference.get() &&
                            a.repetition_index == b.repetition_index &&
                            a.port_name == b.port_name);
    }
};

// Progress of a routing call: the round (first 1), nets handled, nets to handle, the rest
// (never negative) and whether the call has ended.
struct BatchRouterProgress {
    int32_t round = 0;
    int32_t done = 0;
    int32_t total = 0;
    int32_t remaining = 0;
    bool finished = false;
};
using BatchProgressSink = std::function<void(const BatchRouterProgress&)>;

// Box (x0, y0, x1, y1) in database units, and in grid cells.
using CoordinateBox = std::array<int64_t, 4>;
using GridBox = std::array<int32_t, 4>;

// One net of a batch. Per-end arrays: [0] source end, [1] target end.
struct BatchRouterNet {
    uint64_t key = 0;
    ReferencePort source;
    ReferencePort target;
    Port source_port{Vector2i{0, 0}, 0, nullptr, true, 0.0, false};
    Port target_port{Vector2i{0, 0}, 0, nullptr, true, 0.0, false};
    // The ports the search runs between; port congestion avoidance may move them.
    Port route_source{Vector2i{0, 0}, 0, nullptr, true, 0.0, false};
    Port route_target{Vector2i{0, 0}, 0, nullptr, true, 0.0, false};
    std::array<CoordinateBox, 2> instance_bounds{};
    std::array<CoordinateBox, 2> exit_lane{};
    std::array<CoordinateBox, 2> exit_lane_saved{};
    std::array<GridBox, 2> exit_lane_cells{};
    std::array<GridBox, 2> exit_lane_cells_saved{};
    std::array<std::vector<Vector2i32>, 2> access_cells;
    std::array<uint64_t, 2> exit_lane_cell_count{};
    std::array<uint64_t, 2> exit_lane_cell_count_saved{};
    // Set: the net is never searched and its result carries this message.
    std::string failure_message;
};

// Statistics and per-net results of a whole batch run.
struct BatchRouterResult {
    std::vector<OpticalRouterResult> routes;
    int32_t total_nets = 0;
    int32_t successful_nets = 0;
    int32_t failed_nets = 0;
    int32_t total_crossings = 0;
    double total_cost = 0.0;
    double worst_net_cost = 0.0;
    int64_t route_all_time_us = 0;
    int64_t prepare_time_us = 0;
    int64_t initial_route_time_us = 0;
    int64_t reroute_time_us = 0;
    int64_t cleanup_time_us = 0;

    // Sets the net counts, the crossing total and the cost totals from `routes`.
    void count_routes();
};

// What turned a failed search of a net away: the cells where port lanes did, and the nets whose
// routes or reserved cells did, by position in `BatchRouter::nets`, each with how often its route
// had been taken off the grid in the call by then.
struct SearchFailure {
    std::vector<Vector2i32> lane_cells;
    std::vector<std::pair<std::size_t, uint64_t>> blockers;
};

// The state of the nets after the first pass of `route_all` in routing order, by position in
// `BatchRouter::nets`, as a call without reroute rounds leaves it; `enclosed`, empty there, is
// filled by whoever takes the pass up with what the call has found since of the nets obstacles
// close in (`BatchRouter::enclosed`).
struct PlainFirstPass {
    std::vector<OpticalRouterResult> results;
    std::vector<uint8_t> attempted, committed, crossing_moved;
    std::vector<int64_t> spent;
    std::vector<uint64_t> taken_off;
    std::vector<SearchFailure> last_failure;
    std::vector<std::vector<uint64_t>> blockers;
    std::vector<uint8_t> enclosed;
};

// Routes a batch of nets over one OpticalRouter (not owned) in rounds: an initial round in net
// order, then reroute rounds in which the failed nets and the committed nets in their way are
// ripped up and routed again in a planned order.
class BatchRouter {
  public:
    OpticalRouter* router;
    int64_t max_crossings;
    int32_t max_reroute_rounds;
    double reroute_history_cost;
    RouteSBendFactory s_bend_factory;
    BatchProgressSink progress;
    std::vector<BatchRouterNet> nets;
    std::unordered_map<uint64_t, std::size_t> net_index;
    uint64_t next_key = 0;
    bool congestion_resolved = false;
    // The ends of the nets added so far (instance, repetition index, port name).
    std::set<std::tuple<const Reference*, uint64_t, std::string>> used_ends;

    BatchRouter(OpticalRouter& router, int64_t max_crossings, int32_t max_reroute_rounds,
                double reroute_history_cost, RouteSBendFactory s_bend_factory,
                BatchProgressSink progress);

    // Checks the pair and appends a net; a refusal records one message and consumes no key.
    void add_net(const ReferencePort& source, const ReferencePort& target, ErrorHandler& error);
    std::optional<Port> resolve_reference_port(const ReferencePort& port, ErrorHandler& error);
    void clear_net_index();
    void rebuild_net_index();

    // By key, or (with `net_reorder`) after port congestion avoidance by target groups.
    void order_nets(bool net_reorder);
    // Spreads the ports of every used device instance onto distinct grid tracks, moves the route
    // ports out to a common access line and sets exit lanes and access cells. A port shifted by
    // more than twice the bend size marks its net unroutable. False after an error.
    bool avoid_port_congestion(ErrorHandler& error);

    // Routes the nets. With `replayed`, the `first_pass` of a call with rounds over the same nets,
    // a call without rounds takes up that state instead of its own first pass, and returns what
    // it would return after its own.
    BatchRouterResult route_all(const PlainFirstPass* replayed = nullptr);
    // After `route_all` with reroute rounds: the state its first pass left.
    std::optional<PlainFirstPass> first_pass;

    // Per net, by position in `nets`: 0 while not decided, 1 when obstacles alone wall its ends
    // off from each other (`obstacles_enclose`), 2 otherwise. Decided once, when first asked
    // (`closed_in`), from `route_all` on.
    std::vector<uint8_t> enclosed;
    // Whether obstacles alone close in the net at position `pos`: no search of it can succeed.
    bool closed_in(std::size_t pos);

    // ---- after `route_all`, while its routes are built
    // The routes on the grid by net key: after `route_all`, those of the nets it routed.
    std::unordered_map<uint64_t, OpticalRouterResult> placed;
    // The search iterations each net has used, by position in `nets`: after `route_all`, what its
    // searches used; the searches below add theirs.
    std::vector<int64_t> spent;

    // Takes off the grid the routes of the nets whose result in `built` (the results as built)
    // failed, so that the grid holds the built routes alone.
    void keep_built_routes(const std::vector<OpticalRouterResult>& built);
    // Searches once more each failed net of `routes` that names nets in `blocking_nets`, in
    // routing order, against the routes on the grid, without crossings and with what is left of
    // its budget: called when the build has taken routes away. A net that routes now gets its new
    // result in `routes` and its route on the grid. Returns the keys of those nets.
    std::vector<uint64_t> route_given_up(std::vector<OpticalRouterResult>& routes);
    // Takes the routes of the nets `keys` off the grid.
    void take_off_grid(const std::vector<uint64_t>& keys);
    // Each net of `routes` given up with routes named in its way keeps the names of those on the
    // grid when taking all of them away, with every other route kept, lets a search without
    // crossings and with what is left of its budget through; otherwise it names none. Call it
    // with the grid holding the built routes (`keep_built_routes`).
    void name_blocking_routes(std::vector<OpticalRouterResult>& routes);

  private:
    friend struct BatchRun;

    // One search of the net at position `pos` on the grid as it stands, other nets' routes
    // blocking, with what is left of its budget (`spent`); none, and a failure, when nothing is.
    OpticalRouterResult search_alone(std::size_t pos, int64_t crossing_limit);
    // Puts a route on the grid, or takes it off, and keeps `placed` up to date.
    void place(const OpticalRouterResult& route, bool add);
};

// A box in database units as a box of cells, and its number of cells (0 when inverted).
GridBox exit_lane_grid_box(const OpticalRouter& router, const CoordinateBox& box);
uint64_t grid_box_cell_count(const GridBox& box);

}  // namespace ostra
