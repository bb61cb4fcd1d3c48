#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "routing/router/optical_router.hpp"

namespace ostra {

// Bounds of one search. A search stops when it has used `iterations`; one that other nets'
// routes (or reservations) have blocked somewhere stops after `iterations_when_blocked`, since
// rerouting those nets may open its way; and one that can no longer find a route costing at
// most `cost` stops as well.
struct SearchLimits {
    int64_t iterations = 0;
    int64_t iterations_when_blocked = std::numeric_limits<int64_t>::max();
    double cost = std::numeric_limits<double>::infinity();
};

// Finds the cheapest route of one net from the start port to the end port on the router grid
// (best-first over packed grid states): straight steps, bends, crossings over one other net's
// straight run and S-bend sections (the last shift to the target, and jogs past blocks, see
// `add_jog_candidates`). The terminal ports are the net's real ports; the stubs
// between them and the start and end ports are checked against other nets. `crossing_limit`:
// negative for no limit, 0 for no crossings. When `strict`, other nets' cells block; otherwise
// they cost. Reads the grid, never writes it (only the section stamp cache may grow). Without
// `limits` the router's `max_iterations` bounds the search. `lane_cells`, when given, is set to
// the cells where port lanes alone (see `OpticalRouter::block_lane_box`) turned a move away, each
// once, when the search fails, and emptied when it succeeds.
OpticalRouterResult& search_route(OpticalRouterResult& result, OpticalRouter& router,
                                  const Port& start_port, const Port& end_port,
                                  const Port& source_terminal, const Port& target_terminal,
                                  const RouteSBendFactory& s_bend_factory, int64_t crossing_limit,
                                  bool strict, const SearchProgress& progress,
                                  const std::optional<SearchLimits>& limits = std::nullopt,
                                  std::vector<Vector2i32>* lane_cells = nullptr);

// Whether the message of a failed search names its `blocking_nets`: the search ran out of moves
// and the routes of those nets (with the obstacles) turned away every move it had left.
bool names_blocking_nets(const OpticalRouterResult& result);

// Empties `blocking_nets` of a failed result and takes them out of its message when it names them.
void drop_blocking_nets(OpticalRouterResult& result);

// Makes a failed result whose message names its `blocking_nets` name `nets` (ascending) instead,
// in `blocking_nets` and in the message; with `nets` empty it names none.
void rename_blocking_nets(OpticalRouterResult& result, std::vector<uint64_t> nets);

// The box (x0, y0, x1, y1, in cells, 64-bit) a search between the two cells explores: both
// cells and the chunks the grid occupies, grown by the search margin (by half the larger span
// and four bend sizes when the margin is negative).
std::array<int64_t, 4> search_bounds(const OpticalRouter& router, Vector2i32 start_cell,
                                     Vector2i32 target_cell);

// Distance estimate in cells: Euclidean, octile with 45-degree bends, else Manhattan.
double route_heuristic(int32_t x, int32_t y, int32_t tx, int32_t ty, bool has_bend45,
                       bool euclidean);

// Packed state key: ((x + 2^29) << 34) | ((y + 2^29) << 4) | direction / 45.
inline constexpr int64_t state_key_limit = int64_t(1) << 29;
uint64_t pack_state(int32_t x, int32_t y, int32_t direction);
RouteState unpack_state(uint64_t key);

}  // namespace ostra
