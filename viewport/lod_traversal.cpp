/*
 * Walks a scene's placement hierarchy for one viewport query using an explicit stack of CellVisit
 * records instead of recursion, so nesting is bounded by query_depth_budget and each unit of work
 * is counted through state.step(). enter tests one cell occurrence against the query box, records
 * its own geometry as a slot instance, inline geometry or a summary box, and pushes a visit. run
 * takes each visit's placements in turn; placement picks a detail tier and either summarises the
 * repetition (density image, atlas block or proxy, summary box) or marks the visit for lazy
 * expansion. expand_lattice and expand_other then enter one instance per loop turn, so a large
 * repetition resumes across iterations. All output, budgets and flags live in the shared
 * ViewportQueryState.
 */
#include "viewport/lod_traversal.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/units.hpp"
#include "viewport/bucket_visit.hpp"
#include "viewport/density_image.hpp"
#include "viewport/grid_ranges.hpp"
#include "viewport/inline_geometry.hpp"
#include "viewport/repetition_bounds.hpp"
#include "viewport/subtree_summary.hpp"
#include "viewport/visibility.hpp"

namespace ostra {

namespace {

// Origins and steps are in database units and are divided by this to get micrometres.
constexpr double um = database_units_per_micrometre;
// Counts below 2^53 are exact in a double, so only lattice blocks with fewer cells than this
// become atlas blocks.
constexpr uint64_t exact_double_limit = uint64_t(1) << 53;
constexpr uint64_t atlas_block_limit = 65536;
constexpr uint64_t enumerated_tier3_limit = 4096;
constexpr uint64_t summarised_repetition_limit = 1000000;

// Which lazy expansion the top visit is running; none means it is taking its next placement.
enum class Expansion { none, lattice, other };

// One cell occurrence whose placements are being walked, with the placement it is expanding.
struct CellVisit {
    // cell, node, depth and transform identify the occurrence, and next and end are the cursor
    // over its placement indices.
    uint64_t cell = 0, node = 0, depth = 0;
    ViewportTransform transform;
    BoxD world, local;
    uint64_t next = 0, end = 0;

    // The fields below describe the placement currently being expanded and are overwritten for
    // each placement.
    Expansion expansion = Expansion::none;
    ViewportPlacement placement;
    ViewportTransform linear;
    BoxD instance;  // one instance's box relative to its origin, this cell's frame
    uint64_t child_node = viewport_no_index;
    SubtreeSummary child;
    IndexRange columns, rows;
    int64_t column = 0, row = 0;
    uint64_t index = 0, count = 0;
    // Union of the instance boxes skipped for lack of budget, emitted as one summary box when the
    // expansion ends.
    BoxD culled;
    bool any_culled = false;
};

// Share of [lo,hi] that lies inside [qlo,qhi]. A zero or NaN width counts as fully inside; for
// example, [0,10] against [5,20] gives 0.5.
double inside_fraction(double lo, double hi, double qlo, double qhi) {
    const double width = hi - lo;
    if (!(width > 0.0)) return 1.0;
    return std::max(std::min(hi, qhi) - std::max(lo, qlo), 0.0) / width;
}

class QueryWalk {
  public:
    explicit QueryWalk(ViewportQueryState& state) : state_(state), scene_(state.scene) {}

    // An expansion in progress on the top visit resumes before that visit takes another placement,
    // and a new placement is taken only when state_.step() grants a step.
    void run(uint64_t cell, uint64_t node, const ViewportTransform& transform, uint64_t depth) {
        enter(cell, node, transform, depth);
        while (!stack_.empty() && !state_.finished()) {
            CellVisit& visit = stack_.back();
            if (visit.expansion == Expansion::lattice) {
                expand_lattice(visit);
            } else if (visit.expansion == Expansion::other) {
                expand_other(visit);
            } else if (visit.next >= visit.end) {
                stack_.pop_back();
            } else if (state_.step()) {
                placement(visit);
            }
        }
    }

  private:
    ViewportQueryState& state_;
    const ViewportScene& scene_;
    std::vector<CellVisit> stack_;

    // Slot instances and atlas proxies both count against max_instances; remaining stops at 0
    // instead of wrapping.
    uint64_t used() const { return state_.instance_count + state_.atlas_proxies.size(); }
    uint64_t remaining() const {
        return state_.max_instances > used() ? state_.max_instances - used() : 0;
    }
    // represented_instances counts everything shown, summaries included, and saturates instead of
    // overflowing.
    void add_total(uint64_t n) { add_saturating(state_.represented_instances, n); }
    bool has_atlas(uint64_t cell) const {
        return cell < state_.atlas_flags.size() && state_.atlas_flags[cell] != 0;
    }
    // A negative geometry slot becomes the UINT32_MAX sentinel.
    uint32_t slot_of(uint64_t cell) const {
        const int64_t slot = scene_.cells[cell].geometry_slot;
        return slot < 0 ? UINT32_MAX : static_cast<uint32_t>(slot);
    }
    // Origin of one instance in micrometres; a failure that the scene cannot record marks the
    // query damaged, so the walk ends either way.
    bool origin(const ViewportPlacement& p, uint64_t column, uint64_t row, uint64_t k, double& x,
                double& y) {
        ViewportPoint o;
        if (!scene_.repetition_origin(p, column, row, k, o)) {
            state_.damaged = true;
            return false;
        }
        x = static_cast<double>(o.x) / um;
        y = static_cast<double>(o.y) / um;
        return true;
    }
    // Origin of instance k in enumeration order (explicit offsets stored order; lattice rows
    // outer, columns inner).
    bool enumerated_origin(const ViewportPlacement& p, uint64_t k, double& x, double& y) {
        // Kind 1 indexes explicit offsets directly. Otherwise k is split into a lattice cell; for
        // example, with 4 columns, k = 9 gives column 1, row 2.
        if (p.repetition_kind == 1) return origin(p, 0, 0, k, x, y);
        return origin(p, k % p.columns, k / p.columns, 0, x, y);
    }

    // Returns early when the walk has finished, no step is granted, the cell index is out of
    // range, or the subtree has no bounds or misses the query. Past the depth limit, only the top
    // cell is still admitted.
    void enter(uint64_t c, uint64_t n, const ViewportTransform& t, uint64_t k) {
        if (state_.finished() || !state_.step() || c >= scene_.cells.size()) return;
        const SubtreeSummary s = subtree_summary(state_, c, n, k);
        if (state_.finished() || !s.bounds_valid) return;
        const BoxD world = transform_box(s.bounds, t);
        if (!boxes_meet(world, state_.box)) return;
        if (!(k <= state_.max_depth - 1 || c == scene_.top_cell)) return;
        const ViewportCell& cell = scene_.cells[c];
        // A cell with its own layer first tries inline geometry, then a slot instance while the
        // instance budget lasts. Once the budget is spent, a subtree that is not path-dependent is
        // summarised whole and not descended; the instance already counted is subtracted from its
        // total.
        if (s.own_layer >= 0) {
            if (collect_inline_geometry(state_, c, t, world)) return;
            const uint32_t slot = slot_of(c);
            if (slot != UINT32_MAX && slot < state_.slot_instances.size()) {
                add_total(1);
                if (state_.max_instances > used()) {
                    state_.slot_instances[slot].push_back(t);
                    ++state_.instance_count;
                } else if (!s.path_dependent) {
                    if (s.instance_count >= 1) add_total(s.instance_count - 1);
                    add_summary_box(state_, c, s.first_layer, 1, world);
                    return;
                } else if (s.own_bounds_valid) {
                    add_summary_box(state_, c, s.own_layer, 0, transform_box(s.own_bounds, t));
                }
            } else if (cell.geometry_range.count != 0) {
                const BoxD local = invert_box(t, state_.box);
                bool complete = true;
                if (!state_.inline_budget_exhausted)
                    complete = visit_cell_geometry(scene_, c, local, [&](uint64_t id) {
                        return emit_visible_geometry(state_, local, t, world, id);
                    });
                if (!scene_.validation_ok()) return;
                if (!complete || state_.inline_budget_exhausted)
                    add_summary_box(state_, c, s.own_layer, 0,
                                    s.own_bounds_valid ? transform_box(s.own_bounds, t) : world);
            }
        }
        // Children are walked only while depth stays under max_depth; a max_depth of 0 places no
        // limit here.
        if (!(state_.max_depth == 0 || k + 1 < state_.max_depth)) return;
        // A full stack sets cut and skips the children rather than growing further.
        if (stack_.size() >= ViewportQueryState::query_depth_budget) {
            state_.cut = true;
            return;
        }
        CellVisit visit;
        visit.cell = c;
        visit.node = n;
        visit.depth = k;
        visit.transform = t;
        visit.world = world;
        visit.local = invert_box(t, state_.box);
        visit.next = cell.placement_range.first;
        visit.end = cell.placement_range.end();
        stack_.push_back(std::move(visit));
    }

    void placement(CellVisit& visit) {
        // The cursor is advanced first, so every early return moves on past this placement. An
        // invalid child abandons the whole visit.
        const uint64_t index = visit.next++;
        const ViewportPlacement p = scene_.placement(index);
        if (!scene_.validation_ok()) return;
        if (p.child_cell >= scene_.cells.size()) {
            stack_.pop_back();
            return;
        }
        uint64_t child_node = viewport_no_index;
        if (visit.node != viewport_no_index) {
            child_node = reference_trie_child(state_.visibility, visit.node, index);
            if (trie_node_hidden(state_.visibility, child_node)) return;
        }
        const SubtreeSummary child = subtree_summary(state_, p.child_cell, child_node, visit.depth + 1);
        if (state_.finished() || !child.bounds_valid) return;
        const uint64_t w = p.instance_count();
        if (w == 0) return;
        visit.placement = p;
        visit.child_node = child_node;
        visit.child = child;
        visit.linear = placement_matrix(p);
        visit.instance = transform_box(child.bounds, visit.linear);
        // The tier comes from the on-screen size of the first instance, placed at offset 0,0. It
        // is forced to 0 for path-dependent children, for hidden layers, and, under a depth limit,
        // for children that have placements, so that those are walked in full.
        const ViewportTransform t0 = compose_placement(visit.transform, visit.linear, 0.0, 0.0);
        int tier = detail_tier(state_.pixels_per_um_x, state_.pixels_per_um_y,
                               state_.min_cell_pixels, transform_box(child.bounds, t0));
        if (child.path_dependent || state_.hidden_layers_present ||
            (state_.max_depth != 0 && scene_.cells[p.child_cell].placement_range.count != 0))
            tier = 0;
        IndexRange columns, rows;
        // Placements whose visible lattice cells regular_grid_ranges can compute go to lattice;
        // the rest go to other.
        if (regular_grid_ranges(p, visit.local, visit.instance, columns, rows))
            lattice(visit, tier, columns, rows);
        else
            other(visit, tier, w);
    }

    // The block transform places the child at the grid origin (ox, oy). The column and row steps
    // are rotated by the parent's linear part into world micrometres. flag is set only for kind 1
    // when the child has a slot.
    AtlasBlock block(const CellVisit& visit, int kind, uint32_t columns, uint32_t rows,
                     double ox, double oy) const {
        const ViewportPlacement& p = visit.placement;
        const ViewportTransform& t = visit.transform;
        const uint64_t child = p.child_cell;
        AtlasBlock b;
        b.cell = static_cast<uint32_t>(child);
        b.kind = static_cast<uint32_t>(kind);
        b.slot = slot_of(child);
        b.flag = kind == 1 && b.slot != UINT32_MAX ? 1 : 0;
        b.columns = columns;
        b.rows = rows;
        b.transform = compose_placement(t, visit.linear, ox, oy);
        b.column_step_x = (t.m00 * p.column_step.x + t.m01 * p.column_step.y) / um;
        b.column_step_y = (t.m10 * p.column_step.x + t.m11 * p.column_step.y) / um;
        b.row_step_x = (t.m00 * p.row_step.x + t.m01 * p.row_step.y) / um;
        b.row_step_y = (t.m10 * p.row_step.x + t.m11 * p.row_step.y) / um;
        return b;
    }

    void lattice(CellVisit& visit, int tier, const IndexRange& columns, const IndexRange& rows) {
        if (columns.empty() || rows.empty()) return;
        const ViewportPlacement& p = visit.placement;
        const uint64_t child = p.child_cell;
        const uint64_t nc = static_cast<uint64_t>(columns.last - columns.first + 1);
        const uint64_t nr = static_cast<uint64_t>(rows.last - rows.first + 1);
        // e counts the visible lattice cells and d the instances in one child subtree; for
        // example, a 3x4 window with d 5 gives ed 60 after the saturating multiply.
        const uint64_t e = nc * nr, d = visit.child.instance_count;
        if (e == 0 || d == 0) return;
        const uint64_t ed = multiply_saturating(e, d), r0 = remaining();
        const uint64_t c0 = static_cast<uint64_t>(columns.first), c1 = static_cast<uint64_t>(columns.last);
        const uint64_t rr0 = static_cast<uint64_t>(rows.first), rr1 = static_cast<uint64_t>(rows.last);
        const BoxD g = subgrid_bounds(scene_, p, c0, c1, rr0, rr1, visit.instance);
        if (!scene_.validation_ok()) return;
        const auto subgrid_box = [&] {
            add_summary_box(state_, child, visit.child.first_layer, 1,
                            subgrid_world_bounds(scene_, p, visit.transform, c0, c1,
                                                 visit.child.bounds, rr0, rr1));
        };
        // At tier 3 the density grid is tried only for axis-aligned steps, with no cross terms;
        // otherwise one box covers the window.
        if (tier == 3) {
            add_total(ed);
            if (p.column_step.y == 0.0 && p.row_step.x == 0.0 &&
                render_density_grid(state_, child, p, visit.linear, visit.transform,
                                    visit.child.bounds, c0, c1, rr0, rr1))
                return;
            subgrid_box();
            return;
        }
        const auto append_block = [&](int kind) {
            double ox, oy;
            if (!origin(p, c0, rr0, 0, ox, oy)) return;
            state_.atlas_blocks.push_back(block(visit, kind, static_cast<uint32_t>(nc),
                                                static_cast<uint32_t>(nr), ox, oy));
        };
        // At tiers 1 and 2 one atlas block stands for the window when the child has an atlas, e is
        // below 2^53 and the block limit is not reached; otherwise a summary box is added.
        if (tier == 1 || tier == 2) {
            add_total(ed);
            if (!state_.atlas_flags.empty() && e < exact_double_limit && has_atlas(child) &&
                state_.atlas_blocks.size() < atlas_block_limit)
                append_block(tier);
            else
                subgrid_box();
            return;
        }
        // The window is expanded when the child is path-dependent, the whole window fits, or its
        // visible share fits. For example, ed 1000, r0 300 and g half inside on each axis gives
        // 250, which fits.
        if (visit.child.path_dependent || ed <= r0 || visible_fraction_fits(g, visit.local, ed, r0)) {
            visit.expansion = Expansion::lattice;
            visit.columns = columns;
            visit.rows = rows;
            visit.column = columns.first;
            visit.row = rows.first;
            return;
        }
        // Too many instances: a kind-2 atlas block is used only for unlimited depth with a
        // positive minimum size, no hidden layers and an axis-aligned integral grid; otherwise the
        // clipped grid box is summarised.
        add_total(ed);
        if (state_.min_cell_pixels > 0.0 && !state_.hidden_layers_present && state_.max_depth == 0 &&
            axis_aligned_integral_grid(p) && !state_.atlas_flags.empty() && e < exact_double_limit &&
            has_atlas(child) && state_.atlas_blocks.size() <= atlas_block_limit - 1) {
            append_block(2);
        } else {
            add_summary_box(state_, child, visit.child.first_layer, 1,
                            transform_box(g, visit.transform));
        }
    }

    void expand_lattice(CellVisit& visit) {
        // Rows are outer and columns inner, with one instance per granted step. The cursor moves
        // before enter, so the next turn resumes after this instance.
        if (visit.row > visit.rows.last) {
            visit.expansion = Expansion::none;
            return;
        }
        if (!state_.step()) return;
        const uint64_t column = static_cast<uint64_t>(visit.column);
        const uint64_t row = static_cast<uint64_t>(visit.row);
        if (++visit.column > visit.columns.last) {
            visit.column = visit.columns.first;
            ++visit.row;
        }
        double ox, oy;
        if (!origin(visit.placement, column, row, 0, ox, oy)) return;
        const uint64_t child = visit.placement.child_cell, node = visit.child_node;
        const uint64_t depth = visit.depth + 1;
        const ViewportTransform t = compose_placement(visit.transform, visit.linear, ox, oy);
        enter(child, node, t, depth);  // may grow the stack: `visit` is not used after this
    }

    // Transforms (or world boxes) of the instances whose box meets the local query box, in
    // enumeration order; false when an origin failed.
    bool collect(CellVisit& visit, uint64_t w, std::vector<ViewportTransform>& transforms) {
        // Every candidate costs a step, and running out of steps abandons the whole collection.
        for (uint64_t k = 0; k < w; ++k) {
            if (!state_.step()) return false;
            double ox, oy;
            if (!enumerated_origin(visit.placement, k, ox, oy)) return false;
            if (!boxes_meet(moved_box(visit.instance, ox, oy), visit.local)) continue;
            transforms.push_back(compose_placement(visit.transform, visit.linear, ox, oy));
        }
        return true;
    }

    void other(CellVisit& visit, int tier, uint64_t w) {
        const ViewportPlacement& p = visit.placement;
        const uint64_t child = p.child_cell, d = visit.child.instance_count;
        if (d == 0) return;
        // i is the total number of instances represented, w copies times d each, saturating.
        const uint64_t i = multiply_saturating(w, d);
        const auto proxy = [&] {
            // Explicit offsets use the visit's world box; other repetitions use repetition_bounds.
            // A proxy outside the query adds nothing.
            const BoxD box = p.repetition_kind == 1
                                 ? visit.world
                                 : repetition_bounds(scene_, p, visit.transform, visit.child.bounds);
            if (!boxes_meet(box, state_.box)) return;
            add_total(i);
            add_summary_box(state_, child, visit.child.first_layer, 1, box);
        };
        if (tier == 3) {
            // Tier 3 enumerates at most 4096 instances into density boxes; larger repetitions fall
            // back to the proxy.
            if (w > enumerated_tier3_limit) return proxy();
            std::vector<ViewportTransform> transforms;
            if (!collect(visit, w, transforms) || transforms.empty()) return;
            std::vector<BoxD> boxes;
            boxes.reserve(transforms.size());
            BoxD all;
            for (const ViewportTransform& t : transforms) {
                boxes.push_back(transform_box(visit.child.bounds, t));
                all = boxes.size() == 1 ? boxes.back() : merge_boxes(all, boxes.back());
            }
            add_total(i);
            if (render_density_boxes(state_, child, boxes)) return;
            add_summary_box(state_, child, visit.child.first_layer, 1, all);
            return;
        }
        if (tier == 1 || tier == 2) {
            // Proxies need room for all w instances under min(max_instances, 4096); if any do not
            // fit, a single proxy box is used instead.
            const uint64_t cap = std::min<uint64_t>(state_.max_instances, enumerated_tier3_limit);
            const uint64_t room = cap > used() ? cap - used() : 0;
            if (state_.atlas_flags.empty() || !has_atlas(child) || w > room) return proxy();
            std::vector<ViewportTransform> transforms;
            if (!collect(visit, w, transforms) || transforms.empty()) return;
            const uint32_t slot = slot_of(child);
            for (const ViewportTransform& t : transforms)
                state_.atlas_proxies.push_back({static_cast<uint32_t>(child),
                                                static_cast<uint32_t>(tier), slot,
                                                tier == 1 && slot != UINT32_MAX ? 1u : 0u, t});
            add_total(i);
            return;
        }
        // At full detail a repetition whose bounds miss the local query is skipped. One with over
        // a million copies whose total exceeds the remaining budget is summarised, unless its
        // child is path-dependent; anything else is expanded one instance per step.
        const BoxD u = placement_bounds(scene_, p, visit.instance);
        if (!scene_.validation_ok() || !boxes_meet(u, visit.local)) return;
        if (!visit.child.path_dependent && w > summarised_repetition_limit && i > remaining()) {
            add_total(i);
            add_summary_box(state_, child, visit.child.first_layer, 1,
                            transform_box(u, visit.transform));
            return;
        }
        visit.expansion = Expansion::other;
        visit.index = 0;
        visit.count = w;
        visit.any_culled = false;
    }

    void expand_other(CellVisit& visit) {
        // When the expansion ends, the culled instances are emitted once as a single summary box.
        if (visit.index >= visit.count) {
            visit.expansion = Expansion::none;
            if (visit.any_culled)
                add_summary_box(state_, visit.placement.child_cell, visit.child.first_layer, 1,
                                transform_box(visit.culled, visit.transform));
            return;
        }
        if (!state_.step()) return;
        double ox, oy;
        if (!enumerated_origin(visit.placement, visit.index++, ox, oy)) return;
        const BoxD b = moved_box(visit.instance, ox, oy);
        if (!boxes_meet(b, visit.local)) return;
        const uint64_t d = visit.child.instance_count;
        if (!visit.child.path_dependent) {
            const uint64_t r = remaining();
            // When the budget cannot take a whole subtree, its visible share is estimated. For
            // example, d 100 with fx 0.5 and fy 0.2 needs only 10 remaining; otherwise the
            // instance is counted and culled.
            if (r < d) {
                const long double fx = inside_fraction(b.x0, b.x1, visit.local.x0, visit.local.x1);
                const long double fy = inside_fraction(b.y0, b.y1, visit.local.y0, visit.local.y1);
                if (!(used() < state_.max_instances &&
                      fx * static_cast<long double>(d) * fy <= static_cast<long double>(r))) {
                    add_total(d);
                    visit.culled = visit.any_culled ? merge_boxes(visit.culled, b) : b;
                    visit.any_culled = true;
                    return;
                }
            }
        }
        const uint64_t child = visit.placement.child_cell, node = visit.child_node;
        const uint64_t depth = visit.depth + 1;
        const ViewportTransform t = compose_placement(visit.transform, visit.linear, ox, oy);
        enter(child, node, t, depth);  // may grow the stack: `visit` is not used after this
    }
};

}  // namespace

// The thresholds are nested: a = min(m, 1.6) and b = min(a, 0.4). For example, m 4, px = py = 10
// and a 0.1 × 0.05 µm box give 1 × 0.5 pixels, which passes m and a but fails b in x, so the tier
// is 2.
int detail_tier(double px, double py, double m, const BoxD& box) {
    const double w = box.x1 - box.x0, h = box.y1 - box.y0;
    if (!(m > 0.0 && px > 0.0 && py > 0.0 && px * w < m && py * h < m)) return 0;
    const double a = std::min(m, 1.6);
    if (!(a > 0.0 && px * w < a && py * h < a)) return 1;
    const double b = std::min(a, 0.4);
    if (!(b > 0.0 && px * w < b && py * h < b)) return 2;
    return 3;
}

bool visible_fraction_fits(const BoxD& box, const BoxD& query, uint64_t count, uint64_t remaining) {
    // No remaining budget never fits, even for a box entirely outside the query.
    if (remaining == 0) return false;
    const long double fx = inside_fraction(box.x0, box.x1, query.x0, query.x1);
    const long double fy = inside_fraction(box.y0, box.y1, query.y0, query.y1);
    return static_cast<long double>(remaining) >= fx * static_cast<long double>(count) * fy;
}

void traverse_query_cell(ViewportQueryState& state, uint64_t cell, uint64_t node,
                         const ViewportTransform& transform, uint64_t depth) {
    // Each call uses a fresh walker and stack; only the query state carries over.
    QueryWalk(state).run(cell, node, transform, depth);
}

}  // namespace ostra
