#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "routing/router/optical_router.hpp"

namespace ostra::detail {

// Cells with their bounds, packed ascending as (x << 32) | (uint32)y.
struct CellSet {
    Vector2i32 min;
    Vector2i32 max;
    std::vector<uint64_t> cells;
    bool contains(Vector2i32 cell) const;
};
CellSet make_cell_set(const std::vector<Vector2i32>& cells);
inline uint64_t pack_cell(Vector2i32 c) { return (uint64_t(uint32_t(c.x())) << 32) | uint32_t(c.y()); }

struct SearchNode {
    uint64_t parent_key = 0;
    const SearchNode* parent = nullptr;
    CellSet footprint;
    int32_t kind = 0;
    double g = 0.0;
    int32_t bends90 = 0;
    int32_t bends45 = 0;
    int32_t crossings = 0;
    int32_t straight_run = 0;
    int32_t crossing_flag = 0;
    uint64_t crossed_net = no_net;
    std::vector<uint64_t> conflicts;
    // Bounds of the footprints of this node and all its ancestors (none while `has_reach` is
    // clear), and whether the node has been expanded.
    Vector2i32 reach_min;
    Vector2i32 reach_max;
    bool has_reach = false;
    bool expanded = false;
};

using NodeMap = std::unordered_map<uint64_t, SearchNode>;

struct SearchContext {
    const NodeMap* nodes = nullptr;
    uint64_t start_key = 0;
    uint64_t target_key = 0;
    uint64_t current_key = 0;
    const SearchNode* current = nullptr;
    const SearchNode* start = nullptr;
    const CellSet* source_stub = nullptr;
    const CellSet* target_stub = nullptr;
    // False once an expanded node was given a cheaper parent: the reach bounds of its
    // descendants may then be out of date and the self-overlap walk must not use them.
    bool reach_reliable = true;
};

struct SearchCandidate {
    Vector2i32 next_cell;
    int32_t next_direction = 0;
    const StampFootprint* footprint = nullptr;
    Vector2i32 cell;
    double cost = 0.0;
    int32_t kind = 0;
    int32_t crossing_flag = 0;
    uint64_t crossed_net = no_net;
    std::vector<uint64_t> conflicts;
    uint64_t next_key = 0;
};

// Jogs proposed to each side of a run at most (see `add_jog_candidates`).
inline constexpr int64_t most_jog_offsets = 16;

// The candidates of one expansion: at most seven moves and the jogs to both sides.
struct CandidateList {
    static constexpr int capacity = 7 + 2 * int(most_jog_offsets);
    SearchCandidate slots[capacity];
    int count = 0;
};

struct MoveArgs {
    OpticalRouter& router;
    CandidateList& list;
    RouteState current;
    CellBox box;
    bool strict;
    std::unordered_set<uint64_t>& blocking;
    const SearchContext& context;
    // The cells that only port lanes block where they turned a move away (packed cells).
    std::unordered_set<uint64_t>& lane_cells;
};

void add_straight_candidate(MoveArgs& args);
void add_bend_candidate(MoveArgs& args, int32_t turn);
void add_crossing_candidate(MoveArgs& args);
void add_s_bend_candidate(MoveArgs& args, RouteState target);
void add_jog_candidates(MoveArgs& args);

bool footprint_in_box(const StampFootprint& footprint, Vector2i32 cell, const CellBox& box);

}  // namespace ostra::detail
