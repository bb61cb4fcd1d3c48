/*
 * Runs a best-first grid search for one net's route and turns the winning chain of states into
 * placed path events. search_route first checks the port directions and the packed key range. It
 * then checks the terminal stubs against other nets and pops OpenSet entries in estimate order,
 * with the move helpers filling a candidate list per state. A candidate that beats the recorded
 * node for its packed key overwrites that node in the NodeMap and is pushed again. reconstruct
 * then walks the parent keys back from the target to build states, events, counts and conflict
 * lists. The blocking-net helpers keep the failure message's trailing hint in step with
 * result.blocking_nets.
 */
#include "routing/router/route_search.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "core/interrupt.hpp"
#include "core/units.hpp"
#include "routing/router/detail/search_estimate.hpp"
#include "routing/router/detail/search_moves.hpp"
#include "technology/port.hpp"

namespace ostra {

using namespace detail;

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed steady-clock time since start, truncated to whole microseconds; every timing field of
// the result is filled through it.
int64_t microseconds_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// One heap entry: the packed state key, the cost g paid to reach it when pushed, and its rounded
// rank.
struct OpenEntry {
    uint64_t key;
    double g;
    // The estimated total cost f in units of the open set's resolution.
    double rank;
};

// Binary min-heap on f; among equal f the entry with the larger g (the one further along its
// route) comes first, which keeps the search from widening over plateaus of equal estimates.
// Estimates that differ only by rounding count as equal: f is compared in steps of a ten
// millionth of a straight step's cost.
bool pops_before(const OpenEntry& a, const OpenEntry& b) {
    return a.rank < b.rank || (a.rank == b.rank && a.g > b.g);
}

// Binary heap kept in a vector, ordered by pops_before. Entries are never removed early: a state
// pushed again at lower cost leaves its older entry in place, and the search skips that entry when
// it pops out.
class OpenSet {
  public:
    // Ranks count ten-millionths of one step cost; a non-finite, zero or negative step cost falls
    // back to 1. Example: step cost 2 gives resolution 5e6, so f = 3 ranks as 15,000,000.
    explicit OpenSet(double step_cost)
        : resolution_(1e7 / (std::isfinite(step_cost) && step_cost > 0 ? step_cost : 1.0)) {}
    bool empty() const { return heap_.empty(); }
    // The rank an entry of estimated total cost f gets.
    double rank(double f) const { return std::nearbyint(f * resolution_); }
    std::size_t size() const { return heap_.size(); }
    // Appends the entry at the last leaf and sifts it up, so the front always holds the entry that
    // pops first.
    void push(uint64_t key, double f, double g) {
        heap_.push_back({key, g, rank(f)});
        sift_up(heap_.size() - 1);
    }
    // Precondition: not empty. Moves the hole left by the front down to a leaf, each time
    // promoting the child that pops first. It then drops the last element into the hole and sifts
    // it up. When the hole ends at the last slot, that slot is simply removed.
    OpenEntry pop() {
        OpenEntry top = heap_.front();
        std::size_t hole = 0, n = heap_.size();
        while (true) {
            std::size_t left = 2 * hole + 1;
            if (left >= n) break;
            std::size_t child = left;
            if (left + 1 < n && pops_before(heap_[left + 1], heap_[left])) child = left + 1;
            heap_[hole] = heap_[child];
            hole = child;
        }
        OpenEntry last = heap_.back();
        heap_.pop_back();
        if (hole < heap_.size()) {
            heap_[hole] = last;
            sift_up(hole);
        }
        return top;
    }

  private:
    double resolution_;
    // Keeps the entry aside and shifts each parent it beats down one level, writing the entry once
    // at its final slot.
    void sift_up(std::size_t i) {
        OpenEntry entry = heap_[i];
        while (i > 0) {
            std::size_t parent = (i - 1) / 2;
            if (!pops_before(entry, heap_[parent])) break;
            heap_[i] = heap_[parent];
            i = parent;
        }
        heap_[i] = entry;
    }
    std::vector<OpenEntry> heap_;
};

// Records other nets whose references on the stub cells exceed what cell_owner_index reserves for
// them, per occupancy class. Each such owner goes into conflicts, and also into blocking when
// strict. Cells with no owners or no chunk are skipped. Returns false only when strict and
// blocking holds any net. blocking is shared across calls, so nets found earlier count too.
bool check_stub_conflicts(const OpticalRouter& router, const std::vector<Vector2i32>& cells,
                          bool strict, std::unordered_set<uint64_t>& blocking,
                          std::unordered_set<uint64_t>& conflicts) {
    for (const Vector2i32& cell : cells) {
        std::unordered_set<uint64_t> owners;
        router.owners_at_cell(cell, owners);
        if (owners.empty()) continue;
        Vector2i32 c = chunk_of(cell);
        const GridChunk* chunk = router.find_chunk(c);
        if (!chunk) continue;
        const int32_t index = chunk_index(cell, c);
        // Looked up once per cell; a cell absent from the index reserves nothing, so any reference
        // there counts as excess.
        auto indexed = router.cell_owner_index.find(cell);
        for (uint64_t owner : owners) {
            for (int32_t cls = 0; cls < occupancy_classes; ++cls) {
                uint64_t slot = chunk->owner_references(index, cls, owner);
                uint64_t reserved = 0;
                if (indexed != router.cell_owner_index.end()) {
                    auto it = indexed->second.find({owner, uint8_t(cls)});
                    if (it != indexed->second.end()) reserved = it->second;
                }
                if (slot > reserved) {
                    conflicts.insert(owner);
                    if (strict) blocking.insert(owner);
                }
            }
        }
    }
    // Non-strict checks always return true; their conflicts only feed violating_nets later.
    return !(strict && !blocking.empty());
}

// Ascending copy of a hash set, so reported net lists come out in a stable order.
std::vector<uint64_t> sorted(const std::unordered_set<uint64_t>& set) {
    std::vector<uint64_t> list(set.begin(), set.end());
    std::sort(list.begin(), list.end());
    return list;
}

// Reports whether the endpoint's sweep footprint meets an obstacle near the port. Directions
// outside 0..315 in 45-degree steps report false. The start tests one step behind the cell and the
// cell itself; the target tests one and two steps behind.
bool endpoint_blocked(const OpticalRouter& router, RouteState state, bool at_start) {
    if (state.direction < 0 || state.direction >= 360 || state.direction % 45 != 0) return false;
    const Vector2i32 step = direction_step(state.direction);
    const StampFootprint& sweep = router.sweep_footprints[state.direction / 45];
    const Vector2i32 cell{state.x, state.y};
    const Vector2i32 places[2] = {cell - step, at_start ? cell : cell - step * 2};
    for (const Vector2i32& place : places)
        for (const Vector2i32& offset : sweep.cells)
            if (router.obstacle_count_at(place + offset) != 0) return true;
    return false;
}

// " The route of net 3 blocks its way." or " The routes of nets 1, 3 and 4 block its way." for
// the nets (ascending) in the way of a search that ran out of moves.
std::string blocking_hint(const std::vector<uint64_t>& nets) {
    std::string text = nets.size() == 1 ? " The route of net " : " The routes of nets ";
    for (std::size_t i = 0; i < nets.size(); ++i) {
        if (i > 0) text += i + 1 == nets.size() ? " and " : ", ";
        text += std::to_string(nets[i]);
    }
    return text + (nets.size() == 1 ? " blocks its way." : " block its way.");
}

// Endpoint marker with no component, placed at the state's cell converted back to coordinates and
// carrying its direction.
std::shared_ptr<Reference> make_endpoint_event(const OpticalRouter& router, RouteState state) {
    return std::make_shared<Reference>(
        nullptr, Vector2i{router.cell_to_coordinate(state.x), router.cell_to_coordinate(state.y)},
        double(state.direction), 1.0, false);
}

// Copies the crossing stamp's reference and shifts its origin by the midpoint of the two
// positions.
std::shared_ptr<Reference> make_crossing_reference(const Reference& stamp_reference, Vector2i p,
                                                   Vector2i q) {
    auto r = std::make_shared<Reference>(stamp_reference);
    r->origin += Vector2i{half_sum(p.x(), q.x()), half_sum(p.y(), q.y())};
    return r;
}

// Rebuilds the route from the parent keys recorded in nodes. On a broken chain, unknown move or
// missing S-bend stamp it sets failure_message and leaves success false. On success it fills
// states, events, counts, cost and violating nets from the target node.
void reconstruct(OpticalRouterResult& result, OpticalRouter& router, const NodeMap& nodes,
                 uint64_t start_key, uint64_t target_key,
                 const std::unordered_set<uint64_t>& stub_conflicts) {
    const Clock::time_point start_time = Clock::now();
    const char* parent_failure = "Parent map reconstruction failed.";
    // The walk follows parent keys from the target; the start node is its own parent, which ends
    // the loop.
    std::vector<uint64_t> keys{target_key};
    // A parent chain is never longer than the number of recorded nodes.
    while (keys.back() != start_key) {
        auto it = nodes.find(keys.back());
        // The size check stops a parent cycle from looping forever.
        if (it == nodes.end() || keys.size() > nodes.size()) {
            result.failure_message = parent_failure;
            return;
        }
        keys.push_back(it->second.parent_key);
    }
    // Reversed so the states and events run from the source to the target.
    std::reverse(keys.begin(), keys.end());
    for (uint64_t key : keys) result.states.push_back(unpack_state(key));
    const int64_t g = router.grid_size;
    // Cell to layout coordinates: cell (3, -2) with grid size 5 becomes (15, -10).
    auto position = [&](const RouteState& s) { return Vector2i{int64_t(s.x) * g, int64_t(s.y) * g}; };
    result.events.push_back({make_endpoint_event(router, result.states.front()),
                             PathEventKind::endpoint, 0});
    for (std::size_t i = 1; i < keys.size(); ++i) {
        const RouteState& p = result.states[i - 1];
        const RouteState& c = result.states[i];
        auto it = nodes.find(keys[i]);
        if (it == nodes.end()) {
            result.failure_message = parent_failure;
            return;
        }
        const SearchNode& node = it->second;
        // A crossing node emits only its crossing event, tagged with the crossed net; its move
        // kind is not examined.
        if (node.crossing_flag >= 1) {
            result.events.push_back(
                {make_crossing_reference(router.crossing_stamp.reference, position(p), position(c)),
                 PathEventKind::crossing, node.crossed_net});
            continue;
        }
        switch (node.kind) {
            case move_straight:
                // A straight step must lie along the previous direction; anything else means the
                // parent map is inconsistent.
                if (!is_forward_multiple(p.direction, c.x - p.x, c.y - p.y)) {
                    result.failure_message = "Route reconstruction found an invalid straight move.";
                    return;
                }
                break;
            case move_bend90:
                result.events.push_back({make_stamp_reference(router.bend90_stamp, p.direction,
                                                              c.direction, position(p),
                                                              position(c), true),
                                         PathEventKind::bend90, no_net});
                break;
            case move_bend45:
                result.events.push_back({make_stamp_reference(router.bend45_stamp, p.direction,
                                                              c.direction, position(p),
                                                              position(c), false),
                                         PathEventKind::bend45, no_net});
                break;
            case move_crossing:
                result.failure_message = "Route reconstruction found an invalid crossing move.";
                return;
            // e is the sideways shift of the S-bend, measured to the left of the travel direction.
            // Example: heading 0 from y = 10 to y = 13 gives e = 3, so the section stamp for 3 * g
            // is requested.
            case move_s_bend: {
                int64_t e = p.direction == 0    ? int64_t(c.y) - p.y
                            : p.direction == 90 ? int64_t(p.x) - c.x
                            : p.direction == 180 ? int64_t(p.y) - c.y
                                                 : int64_t(c.x) - p.x;
                const ComponentStamp<2>* stamp = router.section_stamp(e * g);
                if (!stamp) {
                    result.failure_message = "Unable to create S bend between " +
                                             format_route_point(position(p)) + " and " +
                                             format_route_point(position(c)) + " oriented at " +
                                             std::to_string(p.direction) + "°.";
                    return;
                }
                result.events.push_back(
                    {place_section_reference(*stamp, p.direction, position(p), position(c)),
                     PathEventKind::s_bend, no_net});
                break;
            }
            default:
                break;
        }
    }
    result.events.push_back({make_endpoint_event(router, result.states.back()),
                             PathEventKind::endpoint, 0});
    // The target node holds the totals accumulated along the winning chain, so no recount over the
    // path is needed.
    const SearchNode& target = nodes.at(target_key);
    result.num_crossings = target.crossings;
    result.num_bends_90 = target.bends90;
    result.num_bends_45 = target.bends45;
    result.total_cost = target.g;
    result.failure_message.clear();
    result.success = true;
    result.reconstruct_time_us = microseconds_since(start_time);
    result.blocking_nets.clear();
    // target.conflicts is sorted; each stub conflict is inserted at its lower_bound unless already
    // present, keeping the list ascending and free of duplicates.
    result.violating_nets = target.conflicts;
    for (uint64_t net : stub_conflicts) {
        auto at = std::lower_bound(result.violating_nets.begin(), result.violating_nets.end(), net);
        if (at == result.violating_nets.end() || *at != net) result.violating_nets.insert(at, net);
    }
    if (router.port_names[4].empty()) router.section_stamp(2 * g);
}

}  // namespace

// True only for a failed result whose message ends with exactly the hint that its current
// blocking_nets would produce.
bool names_blocking_nets(const OpticalRouterResult& result) {
    return !result.success && !result.blocking_nets.empty() &&
           result.failure_message.ends_with(blocking_hint(result.blocking_nets));
}

// Cuts the hint off the message only when it is there, but always empties blocking_nets.
void drop_blocking_nets(OpticalRouterResult& result) {
    if (names_blocking_nets(result))
        result.failure_message.resize(result.failure_message.size() -
                                      blocking_hint(result.blocking_nets).size());
    result.blocking_nets.clear();
}

// Drops any current hint first, so renaming twice never stacks two hints in the message.
void rename_blocking_nets(OpticalRouterResult& result, std::vector<uint64_t> nets) {
    drop_blocking_nets(result);
    if (nets.empty()) return;
    result.blocking_nets = std::move(nets);
    result.failure_message += blocking_hint(result.blocking_nets);
}

// Example: start (0, 0) and target (20, 6) with nothing occupied, a negative margin and a 5x5
// bend90 stamp. The margin is 20 / 2 + 4 * 5 = 30, so the box is (-30, -30, 50, 36).
std::array<int64_t, 4> search_bounds(const OpticalRouter& router, Vector2i32 start_cell,
                                     Vector2i32 target_cell) {
    int64_t lo_x = std::min(start_cell.x(), target_cell.x());
    int64_t lo_y = std::min(start_cell.y(), target_cell.y());
    int64_t hi_x = std::max(start_cell.x(), target_cell.x());
    int64_t hi_y = std::max(start_cell.y(), target_cell.y());
    if (const std::optional<CellBox> occupied = router.occupied_bounds()) {
        lo_x = std::min<int64_t>(lo_x, occupied->first.x());
        lo_y = std::min<int64_t>(lo_y, occupied->first.y());
        hi_x = std::max<int64_t>(hi_x, occupied->second.x());
        hi_y = std::max<int64_t>(hi_y, occupied->second.y());
    }
    int64_t margin;
    if (router.search_margin >= 0) {
        margin = router.coordinate_to_cell(router.search_margin);
    } else {
        int64_t dx = std::llabs(int64_t(target_cell.x()) - start_cell.x());
        int64_t dy = std::llabs(int64_t(target_cell.y()) - start_cell.y());
        margin = std::max(dx, dy) / 2 + 4 * int64_t(std::max(router.bend90_stamp.size.x(),
                                                             router.bend90_stamp.size.y()));
    }
    return {lo_x - margin, lo_y - margin, hi_x + margin, hi_y + margin};
}

// Adding state_key_limit moves x and y into [0, 2^30) when they lie in the range search_route
// checks, so each fits its 30-bit field. The low four bits hold direction / 45. Example: (-1, 2,
// 90) packs x as 2^29 - 1, y as 2^29 + 2 and the direction as 2.
uint64_t pack_state(int32_t x, int32_t y, int32_t direction) {
    return (uint64_t(int64_t(x) + state_key_limit) << 34) |
           (uint64_t(int64_t(y) + state_key_limit) << 4) | uint64_t(direction / 45);
}

// Exact inverse of pack_state for keys built from in-range coordinates and multiples of 45.
RouteState unpack_state(uint64_t key) {
    return {int32_t(int64_t(key >> 34) - state_key_limit),
            int32_t(int64_t((key >> 4) & ((uint64_t(1) << 30) - 1)) - state_key_limit),
            int32_t((key & 15) * 45)};
}

// The octile factor is sqrt(2) - 1: for dx = 3 and dy = 4 it gives about 5.24, against 5 Euclidean
// and 7 Manhattan.
double route_heuristic(int32_t x, int32_t y, int32_t tx, int32_t ty, bool has_bend45,
                       bool euclidean) {
    const double dx = std::fabs(double(tx) - double(x));
    const double dy = std::fabs(double(ty) - double(y));
    if (euclidean) return std::hypot(dx, dy);
    if (has_bend45) return std::min(dx, dy) * 0.41421356237309515 + std::max(dx, dy);
    return dx + dy;
}

OpticalRouterResult& search_route(OpticalRouterResult& result, OpticalRouter& router,
                                  const Port& start_port, const Port& end_port,
                                  const Port& source_terminal, const Port& target_terminal,
                                  const RouteSBendFactory& s_bend_factory, int64_t crossing_limit,
                                  bool strict, const SearchProgress& progress,
                                  const std::optional<SearchLimits>& limits,
                                  std::vector<Vector2i32>* lane_cells) {
    // The result is reset first, so counters and lists from an earlier search never leak into this
    // one.
    result = OpticalRouterResult{};
    std::unordered_set<uint64_t> lanes;
    if (lane_cells) lane_cells->clear();
    const SearchLimits bounds = limits.value_or(SearchLimits{router.max_iterations});
    const Clock::time_point start_time = Clock::now();
    const Clock::time_point setup_start = start_time;
    // Every early failure exits through finish, which still records the total route time.
    auto finish = [&](std::string message) -> OpticalRouterResult& {
        result.failure_message = std::move(message);
        result.route_time_us = microseconds_since(start_time);
        return result;
    };
    // A crossing stamp of zero size cannot be placed, so crossings are turned off rather than
    // offered.
    if (crossing_limit != 0 && router.crossing_stamp.size.x() == 0 &&
        router.crossing_stamp.size.y() == 0)
        crossing_limit = 0;

    // The search leaves the source opposite its input direction and reaches the target along the
    // target's own input direction. Both must quantize exactly to an accepted orientation.
    auto [start_direction, start_exact] = quantize_direction(start_port.input_direction + 180.0);
    if (!start_exact)
        return finish("Source port input direction does not match any accepted routing orientation.");
    if (start_direction % 90 != 0 && !router.has_bend45)
        return finish("Source port input direction is diagonal, but diagonal routing is disabled.");
    auto [target_direction, target_exact] = quantize_direction(end_port.input_direction);
    if (!target_exact)
        return finish("Target port input direction does not match any accepted routing orientation.");
    if (target_direction % 90 != 0 && !router.has_bend45)
        return finish("Target port input direction is diagonal, but diagonal routing is disabled.");
    const Vector2i32 start_cell = router.snap_point(start_port.center.x(), start_port.center.y());
    const Vector2i32 target_cell = router.snap_point(end_port.center.x(), end_port.center.y());
    const RouteState start_state{start_cell.x(), start_cell.y(), start_direction};
    const RouteState target_state{target_cell.x(), target_cell.y(), target_direction};

    // Search box, 64-bit, checked against the packed key range below.
    const auto [lo_x, lo_y, hi_x, hi_y] = search_bounds(router, start_cell, target_cell);
    // Keys store each coordinate offset by 2^29 in 30 bits, so the box and both endpoints must lie
    // in [-2^29, 2^29 - 1].
    auto in_range = [](int64_t v) { return v >= -state_key_limit && v <= state_key_limit - 1; };
    if (!in_range(lo_x) || !in_range(lo_y) || !in_range(hi_x) || !in_range(hi_y))
        return finish("Routing search bounds exceed packed routing-state key range.");
    if (!in_range(start_cell.x()) || !in_range(start_cell.y()) || !in_range(target_cell.x()) ||
        !in_range(target_cell.y()))
        return finish("Routing endpoint exceeds packed routing-state key range.");
    const CellBox box{{int32_t(lo_x), int32_t(lo_y)}, {int32_t(hi_x), int32_t(hi_y)}};

    std::unordered_set<uint64_t> blocking, stub_conflicts;
    std::vector<Vector2i32> cells;
    CellSet source_stub, target_stub;
    bool has_source_stub = false, has_target_stub = false;
    {
        // The stubs joining each terminal to its snapped port cell occupy cells of their own;
        // these are checked against other nets before any search step. The cells vector is reused
        // for both stubs.
        Port stub_port({router.cell_to_coordinate(start_cell.x()),
                        router.cell_to_coordinate(start_cell.y())},
                       0, source_terminal.spec, true, double(start_direction),
                       !source_terminal.inverted);
        router.stub_cells(source_terminal, stub_port, s_bend_factory, cells);
        if (!cells.empty()) {
            source_stub = make_cell_set(cells);
            has_source_stub = true;
        }
        // In strict mode a stub already blocked by another net fails before the first iteration,
        // still naming the blocking nets.
        if (!check_stub_conflicts(router, cells, strict, blocking, stub_conflicts)) {
            result.blocking_nets = sorted(blocking);
            return finish("No path found after 0 iterations.");
        }
        Port end_stub_port({router.cell_to_coordinate(target_cell.x()),
                            router.cell_to_coordinate(target_cell.y())},
                           0, target_terminal.spec, true, double(target_direction) + 180.0,
                           !target_terminal.inverted);
        router.stub_cells(end_stub_port, target_terminal, s_bend_factory, cells);
        if (!cells.empty()) {
            target_stub = make_cell_set(cells);
            has_target_stub = true;
        }
        if (!check_stub_conflicts(router, cells, strict, blocking, stub_conflicts)) {
            result.blocking_nets = sorted(blocking);
            return finish("No path found after 0 iterations.");
        }
    }

    const uint64_t start_key = pack_state(start_cell.x(), start_cell.y(), start_direction);
    const uint64_t target_key = pack_state(target_cell.x(), target_cell.y(), target_direction);
    // Conflict penalties below scale with this cost; without a crossing component they cost
    // nothing.
    const double crossing_cost = router.crossing_stamp.reference.component ? router.crossing_stamp.cost : 0.0;
    NodeMap nodes;
    OpenSet open(router.length_cost);
    const SearchEstimate estimate(router, target_state);
    // The start enters with g = 0, so its rank is its estimate alone.
    open.push(start_key, estimate(start_cell.x(), start_cell.y(), start_direction), 0.0);
    result.queue_pushes = 1;
    result.max_queue_size = 1;
    SearchNode start_record;
    // The start is its own parent, which is what ends reconstruct's walk.
    start_record.parent_key = start_key;
    const SearchNode* start_node = &nodes.emplace(start_key, std::move(start_record)).first->second;
    result.setup_time_us = microseconds_since(setup_start);

    const Clock::time_point loop_start = Clock::now();
    int64_t counter = 0;
    bool found = false;
    bool over_cost = false;
    // Cleared once an already expanded node is reopened, and passed to the move helpers through
    // the search context.
    bool reach_reliable = true;
    CandidateList list;
    bool interrupted = false;
    // The loop reads only the grid and the search's own data (section stamps made on the way hold
    // the caller's lock again).
    std::optional<ReleasedCallerLock> released(std::in_place, router.caller_lock);
    // The cost bound is ranked on the same scale as the heap so the two compare directly; without
    // a finite bound no rank exceeds it.
    const double cost_rank = std::isfinite(bounds.cost) ? open.rank(bounds.cost) : HUGE_VAL;
    while (!open.empty() && counter < bounds.iterations) {
        // Once any net has blocked a move, the shorter iteration budget applies.
        if (counter >= bounds.iterations_when_blocked && !blocking.empty()) break;
        if (interrupt_pending()) {
            interrupted = true;
            break;
        }
        ++counter;
        // Progress is reported every 256 iterations, not on each one.
        if (progress && counter % 256 == 0) progress(int32_t(counter));
        const OpenEntry entry = open.pop();
        // Entries come out cheapest estimate first: no route within the cost bound is left.
        if (entry.rank > cost_rank) {
            over_cost = true;
            break;
        }
        auto node_it = nodes.find(entry.key);
        // A missing node, or an entry whose g is above the node's current g, is an outdated push
        // and is skipped.
        if (node_it == nodes.end() || entry.g > node_it->second.g) {
            ++result.stale_queue_pops;
            continue;
        }
        // The search stops when the target is popped, not when it is first pushed, so a cheaper
        // route still in the heap can win first.
        if (entry.key == target_key) {
            found = true;
            break;
        }
        SearchNode& current = node_it->second;
        current.expanded = true;
        const RouteState state = unpack_state(entry.key);
        SearchContext context{&nodes,
                              start_key,
                              target_key,
                              entry.key,
                              &current,
                              start_node,
                              has_source_stub ? &source_stub : nullptr,
                              has_target_stub ? &target_stub : nullptr,
                              reach_reliable};
        // The candidate list is reused across iterations; resetting count empties it without
        // reallocating.
        list.count = 0;
        MoveArgs args{router, list, state, box, strict, blocking, context, lanes};
        add_straight_candidate(args);
        const bool axis = is_axis_direction(state.direction);
        // A crossing is only offered on an axis direction after a straight run long enough for the
        // crossing stamp's input side.
        if (crossing_limit != 0 && axis &&
            current.straight_run >= router.crossing_stamp.port_cells[1].x() - 1)
            add_crossing_candidate(args);
        if (axis) {
            add_bend_candidate(args, 90);
            add_bend_candidate(args, -90);
        }
        if (router.has_bend45) {
            add_bend_candidate(args, 45);
            add_bend_candidate(args, -45);
        }
        if (router.use_s_bends) {
            add_s_bend_candidate(args, target_state);
            add_jog_candidates(args);
        }

        for (int i = 0; i < list.count; ++i) {
            const SearchCandidate& candidate = list.slots[i];
            ++result.candidates_by_kind[candidate.kind];
            const int32_t bends90 = current.bends90 + (candidate.kind == move_bend90);
            const int32_t bends45 = current.bends45 + (candidate.kind == move_bend45);
            const int32_t crossings = current.crossings + candidate.crossing_flag;
            // A straight step that is not a crossing extends the run; every other move, crossings
            // included, restarts it at 0.
            const int32_t run = candidate.kind == move_straight && candidate.crossing_flag == 0
                                    ? current.straight_run + 1
                                    : 0;
            // A negative limit never rejects; a limit of 0 rejects every crossing candidate.
            if (crossing_limit >= 0 && crossings > crossing_limit) {
                ++result.crossing_limit_candidates;
                continue;
            }
            double g = current.g + candidate.cost;
            std::vector<uint64_t> conflicts;
            // When not strict, other nets' cells cost instead of blocking. A net new to this path
            // adds 10 times the crossing cost and enters the sorted list. A net already on it adds
            // only 0.1 times. Example: with crossing cost 5, a first touch adds 50 and a repeat
            // adds 0.5.
            if (!strict) {
                conflicts = current.conflicts;
                for (uint64_t net : candidate.conflicts) {
                    auto at = std::lower_bound(conflicts.begin(), conflicts.end(), net);
                    if (at != conflicts.end() && *at == net) {
                        g += 0.1 * crossing_cost;
                    } else {
                        conflicts.insert(at, net);
                        g += 10.0 * crossing_cost;
                    }
                }
            }
            auto existing = nodes.find(candidate.next_key);
            if (existing != nodes.end()) {
                const SearchNode& other = existing->second;
                bool wins;
                // Ranking of two routes to the same state: lower g wins, then fewer crossings,
                // fewer bends in total, then fewer 90-degree bends. A NaN cost never wins.
                if (std::isnan(g) || std::isnan(other.g)) wins = false;
                else if (g < other.g) wins = true;
                else if (g > other.g) wins = false;
                else if (crossings != other.crossings) wins = crossings < other.crossings;
                else if (bends90 + bends45 != other.bends90 + other.bends45)
                    wins = bends90 + bends45 < other.bends90 + other.bends45;
                else wins = bends90 < other.bends90;
                // An expanded state is reopened only for a cheaper route: a tie would reopen
                // it for nothing but its counts, and reopening costs its descendants' checks.
                if (wins && other.expanded && !(g < other.g)) wins = false;
                if (!wins) {
                    ++result.dominated_candidates;
                    continue;
                }
            }
            // The candidate's footprint, shifted to its cell, becomes the node's cell set.
            translate_footprint(*candidate.footprint, candidate.cell, cells);
            // Inserts the node when new or overwrites the losing one in place.
            SearchNode& node = nodes[candidate.next_key];
            if (node.expanded) reach_reliable = false;
            node.parent_key = entry.key;
            node.parent = &current;
            node.footprint = make_cell_set(cells);
            node.kind = candidate.kind;
            node.g = g;
            node.bends90 = bends90;
            node.bends45 = bends45;
            node.crossings = crossings;
            node.straight_run = run;
            node.crossing_flag = candidate.crossing_flag;
            node.crossed_net = candidate.crossed_net;
            node.conflicts = std::move(conflicts);
            node.expanded = false;
            // The reach box is the union of footprint bounds along the path, inherited from the
            // parent when this move adds no cells.
            node.has_reach = current.has_reach || !node.footprint.cells.empty();
            if (!node.footprint.cells.empty()) {
                node.reach_min = node.footprint.min;
                node.reach_max = node.footprint.max;
                if (current.has_reach) {
                    node.reach_min = {std::min(node.reach_min.x(), current.reach_min.x()),
                                      std::min(node.reach_min.y(), current.reach_min.y())};
                    node.reach_max = {std::max(node.reach_max.x(), current.reach_max.x()),
                                      std::max(node.reach_max.y(), current.reach_max.y())};
                }
            } else if (current.has_reach) {
                node.reach_min = current.reach_min;
                node.reach_max = current.reach_max;
            }
            ++result.accepted_by_kind[candidate.kind];
            const Vector2i32 next = candidate.next_cell;
            // Pushed with f = g + estimate, so the heap rank orders by the estimated total cost.
            open.push(candidate.next_key,
                      g + estimate(next.x(), next.y(), candidate.next_direction), g);
            ++result.queue_pushes;
            result.max_queue_size = std::max<int64_t>(result.max_queue_size, int64_t(open.size()));
        }
    }
    // The release of the caller's lock ends here, before the lane and result bookkeeping and
    // before reconstruct builds section stamps.
    released.reset();
    if (lane_cells && !found)
        for (uint64_t key : lanes)
            lane_cells->push_back({int32_t(uint32_t(key >> 32)), int32_t(uint32_t(key))});
    result.search_time_us = microseconds_since(loop_start);
    result.graph_nodes = int64_t(nodes.size());
    result.iterations = int32_t(counter);

    // An interrupt reports only the interrupt message, without blocking or conflict details.
    if (interrupted) return finish(interrupted_message);
    if (!found) {
        std::string message = "No path found after " + std::to_string(counter) + " iterations.";
        // Endpoint checks only add hints to the message; they do not change the search.
        bool source_blocked = endpoint_blocked(router, start_state, true);
        bool target_blocked = endpoint_blocked(router, target_state, false);
        if (source_blocked && target_blocked)
            message += " The source and target ports near " + format_route_point(start_port.center) +
                       " and " + format_route_point(end_port.center) +
                       " appear to be inside or too close to an obstacle.";
        else if (source_blocked || target_blocked)
            message += std::string(" The ") + (source_blocked ? "source" : "target") +
                       " port near " +
                       format_route_point(source_blocked ? start_port.center : end_port.center) +
                       " appears to be inside or too close to an obstacle.";
        if (source_blocked || target_blocked)
            message += " Check endpoint placement, set 'collision_layers' to only the layers "
                       "intended to block routing, or set 'include_port_references_as_obstacles' "
                       "to false.";
        // Both lists are reported on any failure, even when the message does not name the blocking
        // nets.
        result.blocking_nets = sorted(blocking);
        result.violating_nets = sorted(stub_conflicts);
        // Every move was tried and none is left: when other nets' routes turned moves away, they
        // are why (the iteration count alone reads as if the search gave up early).
        if (open.empty() && !over_cost && !result.blocking_nets.empty())
            message += blocking_hint(result.blocking_nets);
        return finish(std::move(message));
    }
    // Success leaves blocking_nets empty; route_time_us is set after reconstruction so it covers
    // that step too.
    reconstruct(result, router, nodes, start_key, target_key, stub_conflicts);
    result.route_time_us = microseconds_since(start_time);
    return result;
}

}  // namespace ostra
