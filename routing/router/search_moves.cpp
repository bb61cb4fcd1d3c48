/*
 * Proposes the next moves of a grid route search: straight steps, 45 and 90 degree bends,
 * crossings over one other net, a final S-bend onto the target, and sideways jogs past a block
 * ahead. Each generator picks footprints for the current direction (index direction / 45) and most
 * pass them to finish_candidate. finish_candidate rejects moves that leave the search box, fall
 * outside the state-key range or overlap the route's own path. It then tests every clearance cell
 * and appends a candidate with its cost and conflicting owners to args.list. test_cell is the
 * shared cell check: obstacles reject the move, while cells held by other nets only add conflicts
 * unless args.strict is set.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "routing/router/detail/search_moves.hpp"
#include "routing/router/route_search.hpp"

namespace ostra::detail {

namespace {

// Length factor for diagonal directions, which add_straight_candidate applies when direction % 90
// is not zero.
constexpr double sqrt2 = 1.4142135623730951;

// The last chunk looked up, reused while consecutive cells stay in it.
struct ChunkCache {
    Vector2i32 chunk{0, 0};
    const GridChunk* data = nullptr;
    // Kept apart from data because a null chunk (nothing stored at that chunk coordinate) is also
    // a result to reuse.
    bool valid = false;
    const GridChunk* get(const OpticalRouter& router, Vector2i32 c) {
        if (!valid || chunk != c) {
            chunk = c;
            data = router.find_chunk(c);
            valid = true;
        }
        return data;
    }
};

// Only bits 0 to 4 of the mask are read, so higher bits add no owners.
void collect_owners_by_mask(const OpticalRouter& router, std::unordered_set<uint64_t>& owners,
                            Vector2i32 cell, uint8_t mask) {
    for (int32_t cls : {0, 2, 1, 3, 4})
        if (mask & (1u << cls)) router.owners_at(cell, cls, owners);
}

// A missing chunk gives mask 0, so the cell passes whenever `allowed` is 0. An obstacle always
// rejects the cell: it records the cell in lane_cells when only lanes are there and puts every
// owner in the mask into args.blocking. Otherwise the owners of a mask that differs from `allowed`
// become conflicts in `owners`. In strict mode the whole accumulated `owners` set is copied into
// blocking and the cell is rejected.
bool test_cell(MoveArgs& args, Vector2i32 cell, uint8_t allowed,
               std::unordered_set<uint64_t>& owners, ChunkCache& cache) {
    const OpticalRouter& router = args.router;
    Vector2i32 c = chunk_of(cell);
    const GridChunk* chunk = cache.get(router, c);
    uint8_t mask = 0;
    if (chunk) {
        int32_t i = chunk_index(cell, c);
        mask = chunk->class_mask[i];
        if (chunk->obstacle_count[i] != 0) {
            if (router.only_lanes_at(*chunk, i)) args.lane_cells.insert(pack_cell(cell));
            collect_owners_by_mask(router, args.blocking, cell, mask);
            return false;
        }
    }
    // Exact match: a cell holding fewer or more classes than `allowed` still counts as a conflict.
    if (mask == allowed) return true;
    collect_owners_by_mask(router, owners, cell, mask);
    if (args.strict) {
        args.blocking.insert(owners.begin(), owners.end());
        return false;
    }
    return true;
}

// Inclusive bounding-box test that cheaply rules out sets before the per-cell binary searches of
// any_cell_in; callers check that the set is non-empty first.
bool sets_overlap(const CellSet& set, Vector2i32 lo, Vector2i32 hi) {
    return !(set.max.x() < lo.x() || set.min.x() > hi.x() || set.max.y() < lo.y() ||
             set.min.y() > hi.y());
}

bool any_cell_in(const CellSet& set, const StampFootprint& footprint, Vector2i32 cell) {
    for (const Vector2i32& offset : footprint.cells)
        if (set.contains(cell + offset)) return true;
    return false;
}

// True when the footprint placed at `cell` meets the route already built. The source stub is
// checked except while expanding the start node, and the target stub except when the move lands on
// the target key. The footprints of the ancestors are checked from the current node's parent up
// to, but not including, the start node.
bool overlaps_own_path(const SearchContext& context, const StampFootprint& footprint,
                       Vector2i32 cell, uint64_t next_key) {
    if (footprint.cells.empty()) return false;
    const Vector2i32 lo = cell + footprint.min, hi = cell + footprint.max;
    if (context.current_key != context.start_key && context.source_stub &&
        !context.source_stub->cells.empty() && sets_overlap(*context.source_stub, lo, hi) &&
        any_cell_in(*context.source_stub, footprint, cell))
        return true;
    if (next_key != context.target_key && context.target_stub &&
        !context.target_stub->cells.empty() && sets_overlap(*context.target_stub, lo, hi) &&
        any_cell_in(*context.target_stub, footprint, cell))
        return true;
    // The walk is bounded by the number of recorded nodes, so a damaged parent chain ends.
    std::size_t budget = context.nodes ? context.nodes->size() : 0;
    for (const SearchNode* node = context.current->parent;
         node && node != context.start && budget > 0; node = node->parent, --budget) {
        // Nothing further up the chain lies outside this node's reach.
        if (context.reach_reliable && node->has_reach &&
            (hi.x() < node->reach_min.x() || lo.x() > node->reach_max.x() ||
             hi.y() < node->reach_min.y() || lo.y() > node->reach_max.y()))
            break;
        if (!node->footprint.cells.empty() && sets_overlap(node->footprint, lo, hi) &&
            any_cell_in(node->footprint, footprint, cell))
            return true;
        // A node that is its own parent would otherwise repeat until the budget runs out.
        if (node->parent == node) break;
    }
    return false;
}

// pack_state is only reached for cells inside [-state_key_limit, state_key_limit - 1] on both
// axes.
bool key_in_range(Vector2i32 cell) {
    return cell.x() >= -state_key_limit && cell.x() <= state_key_limit - 1 &&
           cell.y() >= -state_key_limit && cell.y() <= state_key_limit - 1;
}

// The common steps of every generator after its own checks.
void finish_candidate(MoveArgs& args, const StampFootprint& clearance,
                      const StampFootprint& marking, int32_t next_direction, double base_cost,
                      int32_t kind) {
    // The checks run in this order: box, key range, own path, then every clearance cell with
    // `allowed` 0, so any net class in a cell becomes a conflict. The marking footprint, not the
    // clearance one, is what the candidate stores.
    const Vector2i32 cell{args.current.x, args.current.y};
    if (!footprint_in_box(clearance, cell, args.box)) return;
    const Vector2i32 next = cell + clearance.delta;
    if (!key_in_range(next)) return;
    const uint64_t next_key = pack_state(next.x(), next.y(), next_direction);
    if (overlaps_own_path(args.context, clearance, cell, next_key)) return;
    std::unordered_set<uint64_t> owners;
    ChunkCache cache;
    for (const Vector2i32& offset : clearance.cells)
        if (!test_cell(args, cell + offset, 0, owners, cache))
            return;
    // The list is checked only after the cell tests, and a full list silently drops the move.
    if (args.list.count >= CandidateList::capacity) return;
    SearchCandidate& c = args.list.slots[args.list.count++];
    c.next_cell = next;
    c.next_direction = next_direction;
    c.footprint = &marking;
    c.cell = cell;
    // Penalties are evaluated at the state the move reaches, not at the one it leaves.
    c.cost = base_cost + args.router.proximity_penalty(next, next_direction) +
             args.router.crossing_proximity_penalty(next, next_direction) +
             args.router.history_penalty(next, next_direction);
    c.kind = kind;
    c.crossing_flag = 0;
    c.crossed_net = no_net;
    c.conflicts.assign(owners.begin(), owners.end());
    c.next_key = next_key;
}

}  // namespace

// Binary search needs `cells` sorted by packed value, which make_cell_set ensures.
bool CellSet::contains(Vector2i32 cell) const {
    return std::binary_search(cells.begin(), cells.end(), pack_cell(cell));
}

// Builds the bounding box and sorted, duplicate-free packed cells; for {(1,2),(0,5),(1,2)} it
// gives min (0,2), max (1,5) and two cells. An empty list returns a default set.
CellSet make_cell_set(const std::vector<Vector2i32>& list) {
    CellSet set;
    if (list.empty()) return set;
    set.min = set.max = list.front();
    set.cells.reserve(list.size());
    for (const Vector2i32& c : list) {
        set.min = {std::min(set.min.x(), c.x()), std::min(set.min.y(), c.y())};
        set.max = {std::max(set.max.x(), c.x()), std::max(set.max.y(), c.y())};
        set.cells.push_back(pack_cell(c));
    }
    std::sort(set.cells.begin(), set.cells.end());
    set.cells.erase(std::unique(set.cells.begin(), set.cells.end()), set.cells.end());
    return set;
}

// Both box corners are inclusive; an empty footprint always fits.
bool footprint_in_box(const StampFootprint& footprint, Vector2i32 cell, const CellBox& box) {
    if (footprint.cells.empty()) return true;
    const Vector2i32 lo = cell + footprint.min, hi = cell + footprint.max;
    return lo.x() >= box.first.x() && lo.y() >= box.first.y() && hi.x() <= box.second.x() &&
           hi.y() <= box.second.y();
}

void add_straight_candidate(MoveArgs& args) {
    const int32_t d = args.current.direction;
    // For example, d = 135 uses footprint index 3 and costs length_cost * 1.414.
    const double cost = args.router.length_cost * (d % 90 != 0 ? sqrt2 : 1.0);
    finish_candidate(args, args.router.sweep_footprints[d / 45], args.router.step_footprints[d / 45],
                     d, cost, move_straight);
}

void add_bend_candidate(MoveArgs& args, int32_t turn) {
    const int32_t d = args.current.direction;
    const bool bend90 = std::abs(turn) == 90;
    const ComponentStamp<2>& stamp = bend90 ? args.router.bend90_stamp : args.router.bend45_stamp;
    // Positive turns use side 1. For example, d = 0 with turn -90 gives -90, which is wrapped to
    // 270 below.
    const int side = turn > 0 ? 1 : 0;
    int32_t next = (d + turn) % 360;
    if (next < 0) next += 360;
    finish_candidate(args, stamp.clearance_footprints[d / 45][side],
                     stamp.core_footprints[d / 45][side], next, stamp.cost,
                     bend90 ? move_bend90 : move_bend45);
}

void add_crossing_candidate(MoveArgs& args) {
    const int32_t d = args.current.direction;
    // Passages exist only for axis directions, indexed by direction / 90.
    if (!is_axis_direction(d)) return;
    OpticalRouter& router = args.router;
    const CrossingPassage& passage = router.crossing_passages[d / 90];
    const Vector2i32 cell{args.current.x, args.current.y};
    // The box check is skipped when the passage has no cells.
    if (!passage.cells.cells.empty() && !footprint_in_box(passage.cells, cell, args.box)) return;
    ChunkCache cache;
    const Vector2i32 centre = cell + passage.entry_offset;
    {
        std::unordered_set<uint64_t> scratch;
        // The centre must carry exactly the crossed classes; its owners here are discarded rather
        // than counted as conflicts.
        if (!test_cell(args, centre, passage.crossed_mask, scratch, cache))
            return;
    }
    std::unordered_set<uint64_t> crossed;
    router.owners_at(centre, passage.crossed_class, crossed);
    // Exactly one net of the crossed class must sit under the centre; no net or two nets reject
    // the move.
    if (crossed.size() != 1) return;
    const uint64_t crossed_net = *crossed.begin();
    const Vector2i32 next = cell + passage.cells.delta;
    if (!key_in_range(next)) return;
    const uint64_t next_key = pack_state(next.x(), next.y(), d);
    if (overlaps_own_path(args.context, passage.cells, cell, next_key)) return;
    std::unordered_set<uint64_t> owners;
    for (std::size_t i = 0; i < passage.cells.cells.size(); ++i) {
        const Vector2i32 at = cell + passage.cells.cells[i];
        if (!test_cell(args, at, passage.cell_masks[i], owners, cache))
            return;
        // Owners on the centre line join `crossed`, so the check below fails if they belong to a
        // different net than the centre's.
        if (passage.on_centre_line[i]) collect_owners_by_mask(router, crossed, at, passage.cell_masks[i]);
    }
    if (crossed.size() != 1) return;
    if (args.list.count >= CandidateList::capacity) return;
    SearchCandidate& c = args.list.slots[args.list.count++];
    c.next_cell = next;
    c.next_direction = d;
    c.footprint = &passage.passage;
    c.cell = cell;
    c.cost = router.crossing_stamp.cost + router.proximity_penalty(next, d) +
             router.crossing_proximity_penalty(next, d) + router.history_penalty(next, d);
    c.kind = move_crossing;
    c.crossing_flag = 1;
    c.crossed_net = crossed_net;
    c.conflicts.assign(owners.begin(), owners.end());
    c.next_key = next_key;
}

void add_s_bend_candidate(MoveArgs& args, RouteState target) {
    OpticalRouter& router = args.router;
    const int32_t d = args.current.direction;
    // Only tried when the search already faces the target's direction along an axis.
    if (!router.section_factory || !is_axis_direction(d) || d != target.direction) return;
    const int32_t x = args.current.x, y = args.current.y, tx = target.x, ty = target.y;
    int64_t f, e;
    // f is how far ahead the target lies and e its sideways offset, both in cells in the frame of
    // direction d. For d = 0, current (0,0) and target (10,3), f = 10 and e = 3.
    switch (d) {
        case 0: f = int64_t(tx) - x; e = int64_t(ty) - y; break;
        case 90: f = int64_t(ty) - y; e = int64_t(x) - tx; break;
        case 180: f = int64_t(x) - tx; e = int64_t(y) - ty; break;
        default: f = int64_t(y) - ty; e = int64_t(tx) - x; break;
    }
    // The target must be ahead within the four-bend-size window and off the current line.
    if (e == 0 || f <= 0 || f > router.coordinate_to_cell(4 * router.bend_size)) return;
    const int64_t lateral = e * router.grid_size;
    if (std::llabs(lateral) >= 2 * router.bend_size) return;
    const ComponentStamp<2>* stamp = router.section_stamp(lateral);
    if (!stamp) return;
    const int side = lateral > 0 ? 1 : 0;
    const StampFootprint& clearance = stamp->clearance_footprints[d / 45][side];
    const Vector2i32 next = Vector2i32{x, y} + clearance.delta;
    // s is the section's forward advance, r the forward distance left after it, and v the sideways
    // offset left.
    int64_t s, r, v;
    switch (d) {
        case 0: s = clearance.delta.x(); r = int64_t(tx) - next.x(); v = int64_t(ty) - next.y(); break;
        case 90: s = clearance.delta.y(); r = int64_t(ty) - next.y(); v = int64_t(next.x()) - tx; break;
        case 180: s = -clearance.delta.x(); r = int64_t(next.x()) - tx; v = int64_t(next.y()) - ty; break;
        default: s = -clearance.delta.y(); r = int64_t(next.y()) - ty; v = int64_t(tx) - next.x(); break;
    }
    // The section must move forward without passing the target and must reduce the sideways gap.
    if (s <= 0 || s > f || r < 0 || std::llabs(v) >= std::llabs(e)) return;
    finish_candidate(args, clearance, stamp->core_footprints[d / 45][side], d, stamp->cost,
                     move_s_bend);
}

namespace {

// How many steps straight ahead of `cell` in axis direction `direction` are free, up to `steps`:
// the clearance sweep of the next step meets an obstacle (or, unless `obstacles_only`, a net's
// cells).
int64_t free_run(const OpticalRouter& router, Vector2i32 cell, int32_t direction, int64_t steps,
                 bool obstacles_only) {
    const StampFootprint& sweep = router.sweep_footprints[direction / 45];
    const Vector2i32 step = direction_step(direction);
    ChunkCache cache;
    for (int64_t k = 0; k < steps; ++k, cell = cell + step) {
        for (const Vector2i32& offset : sweep.cells) {
            const Vector2i32 at = cell + offset;
            const Vector2i32 c = chunk_of(at);
            const GridChunk* chunk = cache.get(router, c);
            // Cells with no chunk count as free.
            if (!chunk) continue;
            const int32_t i = chunk_index(at, c);
            if (chunk->obstacle_count[i] != 0 || (!obstacles_only && chunk->class_mask[i] != 0))
                return k;
        }
    }
    return steps;
}

}  // namespace

// Jogs: S-bend sections along a straight run, which shift the route sideways by less than two
// bend sizes without turning, past obstacles that leave no room for a pair of bends (which
// shifts it by two bend sizes at least). A jog is proposed only where an obstacle blocks the run
// ahead within four bend sizes (the window of the last S-bend to the target), and only into a
// lane that runs free of obstacles and routes for that window again beyond the block, so that
// open runs keep their bends and a route does not creep sideways along the face of a block or
// the curve of another route. A jog costs its section, as the last S-bend does. Routers with a
// crossing make no jogs: a section is no straight run that a later route could cross, and
// crowded crossing scenes route more nets with their runs kept straight.
void add_jog_candidates(MoveArgs& args) {
    OpticalRouter& router = args.router;
    const int32_t d = args.current.direction;
    if (!router.section_factory || router.crossing_stamp.reference.component ||
        !is_axis_direction(d) || router.grid_size <= 0)
        return;
    const Vector2i32 cell{args.current.x, args.current.y};
    const int64_t window = router.coordinate_to_cell(4 * router.bend_size);
    const int64_t blocked_after = free_run(router, cell, d, window, true);
    // Nothing blocks the window, so a straight run needs no jog.
    if (blocked_after >= window) return;
    const Vector2i32 step = direction_step(d);
    // Lateral offsets below two bend sizes, at most `most_jog_offsets` to each side, so that
    // fine grids do not multiply the moves.
    const int64_t reach = (2 * router.bend_size - 1) / router.grid_size;
    const int64_t stride =
        std::max<int64_t>(1, (reach + most_jog_offsets - 1) / most_jog_offsets);
    for (int64_t e = stride; e <= reach; e += stride) {
        for (const int64_t side : {int64_t(1), int64_t(-1)}) {
            const int64_t lateral = side * e * router.grid_size;
            const ComponentStamp<2>* stamp = router.section_stamp(lateral);
            if (!stamp) continue;
            const int turn = lateral > 0 ? 1 : 0;
            const StampFootprint& clearance = stamp->clearance_footprints[d / 45][turn];
            const Vector2i32 delta = clearance.delta;
            // The jog's forward advance, found by projecting its delta onto the unit step.
            const int64_t forward = int64_t(delta.x()) * step.x() + int64_t(delta.y()) * step.y();
            if (forward <= 0) continue;
            // The lane is checked from the jog's end to a full window past the blocked step. For
            // example, blocked_after 3, forward 5 and window 8 give 6 steps, reaching 3 + 8 steps
            // from the start.
            const int64_t beyond = blocked_after - forward + window;
            if (beyond > 0 && free_run(router, cell + delta, d, beyond, false) < beyond) continue;
            finish_candidate(args, clearance, stamp->core_footprints[d / 45][turn], d, stamp->cost,
                             move_s_bend);
        }
    }
}

}  // namespace ostra::detail
