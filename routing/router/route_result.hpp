#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/reference.hpp"
#include "technology/port.hpp"

namespace ostra {

// What a path event places: a route end (no component), a bend, a crossing or an S-bend section.
enum class PathEventKind : uint8_t {
    endpoint = 0,
    bend90 = 1,
    bend45 = 2,
    crossing = 3,
    s_bend = 4,
};

// One step of a route that places a component; straight runs between events are implied.
// `other_net` is the crossed net for crossings, 0 for endpoints, all ones otherwise.
struct PathEvent {
    std::shared_ptr<Reference> reference;
    PathEventKind kind = PathEventKind::endpoint;
    uint64_t other_net = 0;
};

// One grid state: cell column and row and the direction of travel in degrees (multiple of 45).
struct RouteState {
    int32_t x = 0;
    int32_t y = 0;
    int32_t direction = 0;
    friend bool operator==(const RouteState&, const RouteState&) = default;
};

// Kind of a search move; indexes the per-kind counters. No move has kind `long_straight`.
enum MoveKind : int32_t {
    move_straight = 0,
    move_long_straight = 1,
    move_bend90 = 2,
    move_bend45 = 3,
    move_crossing = 4,
    move_s_bend = 5,
};

inline constexpr uint64_t no_net = ~uint64_t(0);

// Outcome of one route search. Copies share the path-event references.
struct OpticalRouterResult {
    bool success = false;
    uint64_t net_key = 0;
    std::optional<Port> source_port;
    std::optional<Port> target_port;
    std::vector<PathEvent> events;
    std::vector<RouteState> states;
    std::vector<uint64_t> blocking_nets;
    std::vector<uint64_t> violating_nets;
    int32_t iterations = 0;
    int32_t num_crossings = 0;
    int32_t num_bends_90 = 0;
    int32_t num_bends_45 = 0;
    double total_cost = 0.0;
    int64_t route_time_us = 0;
    int64_t setup_time_us = 0;
    int64_t search_time_us = 0;
    int64_t reconstruct_time_us = 0;
    int64_t graph_nodes = 0;
    int64_t queue_pushes = 0;
    int64_t max_queue_size = 0;
    int64_t stale_queue_pops = 0;
    int64_t dominated_candidates = 0;
    int64_t crossing_limit_candidates = 0;
    std::array<int64_t, 6> candidates_by_kind{};
    std::array<int64_t, 6> accepted_by_kind{};
    std::string failure_message;
};

}  // namespace ostra
