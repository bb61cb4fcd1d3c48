/*
 * Answers an overlay query. It finds the cell occurrences whose labels, ports or connections fall
 * inside the query box and writes their transforms into a packet section. overlay_subtree_bounds
 * computes the overlay box of a whole subtree, keyed by cell, reference-trie node and depth,
 * memoizes it in the state, and uses an explicit stack instead of recursion. OverlayWalk then
 * descends from a cell and prunes with those subtree boxes, with the query box mapped into local
 * coordinates and with a minimum pixel size. It appends each matching occurrence's transform to
 * its cell's list until the instance limit is reached. write_overlay_instance_section reads those
 * lists last.
 */
#include "viewport/overlay_query.hpp"

#include <cmath>

#include "core/units.hpp"
#include "viewport/grid_ranges.hpp"
#include "viewport/repetition_bounds.hpp"
#include "viewport/subtree_summary.hpp"
#include "viewport/visibility.hpp"

namespace ostra {

namespace {

// Database units per micrometre; dividing a database-unit value by it gives micrometres.
constexpr double um = database_units_per_micrometre;

bool hidden_cell(const OverlayQueryState& state, uint64_t c) {
    return c < state.visibility.hidden_cells.size() && state.visibility.hidden_cells[c];
}

// Trie step for placement `index` below `node`; false when the placement is hidden.
bool trie_step(const OverlayQueryState& state, uint64_t node, uint64_t index, uint64_t& child) {
    child = reference_trie_child(state.visibility, node, index);
    return !trie_node_hidden(state.visibility, child);
}

// One subtree whose bounds are being gathered. `waiting` means the child named by child_key has
// been started, and its memoized box is merged under `placement` when this frame runs again.
struct BoundsFrame {
    SubtreeKey key;
    OverlayBounds result;
    uint64_t next = 0, end = 0;
    bool waiting = false;
    SubtreeKey child_key;
    ViewportPlacement placement;
};

}  // namespace

OverlayQueryState::OverlayQueryState(ViewportQueryState& query_)
    : scene(query_.scene),
      visibility(query_.visibility),
      query(query_),
      box(query_.box),
      limit(query_.max_instances),
      max_depth(query_.max_depth),
      pixels_per_um_x(query_.pixels_per_um_x),
      pixels_per_um_y(query_.pixels_per_um_y),
      min_cell_pixels(query_.min_cell_pixels),
      hidden_layers(query_.hidden_layers),
      transforms(query_.scene.cells.size()),
      local_boxes(query_.scene.cells.size()),
      has_local(query_.scene.cells.size(), false),
      local_computed(query_.scene.cells.size(), false) {
    // With a load factor of 1, the memo rehashes as soon as it holds more entries than buckets.
    memo.max_load_factor(1.0f);
}

// Grows one box over every overlay point of the cell; when there is none, `box` is left untouched
// and false is returned. Ranges are clipped to the scene's lists, so a range reaching past them
// reads only what exists.
bool local_overlay_bounds(const OverlayQueryState& state, uint64_t c, BoxD& box) {
    const ViewportScene& scene = state.scene;
    const ViewportCell& cell = scene.cells[c];
    bool found = false;
    const auto point = [&](double x, double y) {
        box = found ? merge_boxes(box, {x, y, x, y}) : BoxD{x, y, x, y};
        found = true;
    };
    for (uint64_t i = cell.label_range.first; i < cell.label_range.end() && i < scene.labels.size();
         ++i) {
        const ViewportLabel& label = scene.labels[i];
        // Labels on hidden layers do not count; a layer index past hidden_layers counts as
        // visible.
        if (label.layer < state.hidden_layers.size() && state.hidden_layers[label.layer]) continue;
        point(to_micrometres(label.origin.x), to_micrometres(label.origin.y));
    }
    for (uint64_t i = cell.port_range.first; i < cell.port_range.end() && i < scene.ports.size(); ++i) {
        const ViewportPort& port = scene.ports[i];
        const double x = static_cast<double>(port.center[0]) / um;
        const double y = static_cast<double>(port.center[1]) / um;
        point(x, y);
        // A kind-0 port with a width adds a square of half that width around its centre: a width
        // of 2 µm adds corners 1 µm away on each axis.
        if (port.kind == 0 && port.width != 0) {
            const double h = std::fabs(static_cast<double>(port.width) / um) * 0.5;
            point(x - h, y - h);
            point(x + h, y + h);
        }
    }
    for (uint64_t i = cell.connection_range.first;
         i < cell.connection_range.end() && i < scene.connections.size(); ++i) {
        const ViewportConnection& connection = scene.connections[i];
        const double ax = connection.centers[0] / um, ay = connection.centers[1] / um;
        const double bx = connection.centers[2] / um, by = connection.centers[3] / um;
        point(ax, ay);
        point(bx, by);
        // Distinct ends add one point beside each end, a sixth of their distance back along that
        // end's normal: with ends 6 µm apart, each point moves 1 µm.
        if (ax != bx || ay != by) {
            const double l = std::hypot(ax - bx, ay - by) / 6.0;
            point(ax - l * connection.normals[0], ay - l * connection.normals[1]);
            point(bx - l * connection.normals[2], by - l * connection.normals[3]);
        }
    }
    return found;
}

namespace {

// Everything before the children; true when the result is stored already.
bool start_bounds(OverlayQueryState& state, const SubtreeKey& key, BoundsFrame& frame) {
    frame = BoundsFrame{};
    frame.key = key;
    const uint64_t c = key.cell;
    // A failed scene, an index past the cells or a hidden cell is memoized with the frame's
    // freshly reset result, with nothing merged into it.
    if (!state.scene.validation_ok() || c >= state.scene.cells.size() || hidden_cell(state, c)) {
        state.memo.emplace(key, frame.result);
        return true;
    }
    // The cell's own box is computed once per cell and shared by every key of that cell, whatever
    // its node or depth.
    if (!state.local_computed[c]) {
        BoxD box;
        state.has_local[c] = local_overlay_bounds(state, c, box);
        state.local_boxes[c] = box;
        state.local_computed[c] = true;
    }
    if (state.has_local[c]) frame.result = {state.local_boxes[c], true};
    // A max_depth of 0 means no limit. Otherwise children are walked only while their depth stays
    // below max_depth, and a leaf keeps next == end.
    if (state.max_depth == 0 || key.depth + 1 < state.max_depth) {
        frame.next = state.scene.cells[c].placement_range.first;
        frame.end = state.scene.cells[c].placement_range.end();
    }
    return false;
}

}  // namespace

// Checks the memo first. A miss walks the subtree depth first with explicit frames, so deep
// hierarchies do not grow the call stack, and each finished frame is memoized before it is popped.
OverlayBounds overlay_subtree_bounds(OverlayQueryState& state, uint64_t cell, uint64_t node,
                                     uint64_t depth) {
    const SubtreeKey top{cell, node, depth};
    if (auto found = state.memo.find(top); found != state.memo.end()) return found->second;
    const ViewportScene& scene = state.scene;
    ViewportQueryState& query = state.query;
    std::vector<BoundsFrame> stack(1);
    if (start_bounds(state, top, stack.back())) return state.memo.at(top);
    const auto finish = [&] {
        state.memo.emplace(stack.back().key, stack.back().result);
        stack.pop_back();
    };
    while (!stack.empty()) {
        BoundsFrame& frame = stack.back();
        // Resuming after a child: the child's memoized box, under the placement matrix and passed
        // through placement_bounds, is merged into this frame's result.
        if (frame.waiting) {
            frame.waiting = false;
            const OverlayBounds& child = state.memo.at(frame.child_key);
            if (child.valid) {
                const BoxD b = placement_bounds(
                    scene, frame.placement,
                    transform_box(child.box, placement_matrix(frame.placement)));
                if (!scene.validation_ok()) {
                    finish();
                    continue;
                }
                frame.result = {frame.result.valid ? merge_boxes(frame.result.box, b) : b, true};
            }
        }
        // Running out of placements, a cut query or a refused step each end the frame; once cut,
        // every frame left on the stack ends the same way.
        if (frame.next >= frame.end || query.cut || !query.step()) {
            finish();
            continue;
        }
        const uint64_t index = frame.next++;
        const ViewportPlacement p = scene.placement(index);
        if (!scene.validation_ok() || p.child_cell >= scene.cells.size()) {
            frame.next = frame.end;
            continue;
        }
        uint64_t child_node;
        if (p.instance_count() == 0 || !trie_step(state, frame.key.node, index, child_node))
            continue;
        frame.placement = p;
        frame.child_key = {p.child_cell, child_node, frame.key.depth + 1};
        frame.waiting = true;
        // A child that is already memoized is not pushed; `waiting` stays set, so the next pass
        // merges it.
        if (state.memo.count(frame.child_key)) continue;
        // At the depth budget the query is cut and this child is not merged.
        if (stack.size() >= ViewportQueryState::query_depth_budget) {
            query.cut = true;
            frame.waiting = false;
            frame.next = frame.end;
            continue;
        }
        BoundsFrame child;
        // A child whose result start_bounds stored at once is not pushed; it is merged on the next
        // pass like a memoized one. push_back may move the frames, so the loop takes `frame`
        // afresh on each pass.
        if (!start_bounds(state, frame.child_key, child)) stack.push_back(std::move(child));
    }
    return state.memo.at(top);
}

namespace {

// One cell occurrence whose placements are being walked, with the repetition it is expanding.
struct OverlayVisit {
    uint64_t cell = 0, node = 0, depth = 0;
    ViewportTransform transform;
    BoxD local;
    uint64_t next = 0, end = 0;

    // While `expanding`, the walk steps through one instance of `placement` per pass before moving
    // to the next placement.
    bool expanding = false;
    bool by_range = false;  // axis-aligned lattice sub-grid, else enumeration
    ViewportPlacement placement;
    ViewportTransform linear;
    BoxD instance;
    uint64_t child_node = viewport_no_index;
    IndexRange columns, rows;
    int64_t column = 0, row = 0;
    // Grid origin (ox, oy) and column and row steps (sx, sy) in micrometres, used on the by_range
    // path.
    double ox = 0.0, oy = 0.0, sx = 0.0, sy = 0.0;
    uint64_t index = 0, count = 0;
};

class OverlayWalk {
  public:
    explicit OverlayWalk(OverlayQueryState& state) : state_(state), scene_(state.scene) {}

    // Each pass does one unit of work on the top visit: one instance, one pop, or one placement
    // once the query grants a step.
    void run(uint64_t cell, uint64_t node, const ViewportTransform& t, uint64_t depth) {
        enter(cell, node, t, depth);
        while (!stack_.empty() && !done()) {
            OverlayVisit& visit = stack_.back();
            if (visit.expanding)
                expand(visit);
            else if (visit.next >= visit.end)
                stack_.pop_back();
            else if (state_.query.step())
                placement(visit);
        }
    }

  private:
    OverlayQueryState& state_;
    const ViewportScene& scene_;
    std::vector<OverlayVisit> stack_;

    bool done() const {
        return state_.limit_reached || state_.query.cut || state_.query.damaged ||
               !scene_.validation_ok();
    }

    // An occurrence is listed only when both its subtree box and its own overlay box meet the
    // query box under `t`. The top cell passes the depth test at any depth.
    void enter(uint64_t c, uint64_t n, const ViewportTransform& t, uint64_t k) {
        if (done() || c >= scene_.cells.size()) return;
        const OverlayBounds v = overlay_subtree_bounds(state_, c, n, k);
        if (done() || !v.valid || !boxes_meet(transform_box(v.box, t), state_.box)) return;
        if (!(state_.max_depth == 0 || k < state_.max_depth || c == scene_.top_cell)) return;
        if (state_.has_local[c] && boxes_meet(transform_box(state_.local_boxes[c], t), state_.box)) {
            // Reaching the limit stops the walk without listing this occurrence.
            if (state_.listed >= state_.limit) {
                state_.limit_reached = true;
                return;
            }
            state_.transforms[c].push_back(t);
            ++state_.listed;
        }
        // Children would reach max_depth, so the occurrence is listed but not descended into.
        if (state_.max_depth != 0 && k + 1 >= state_.max_depth) return;
        if (stack_.size() >= ViewportQueryState::query_depth_budget) {
            state_.query.cut = true;
            return;
        }
        OverlayVisit visit;
        visit.cell = c;
        visit.node = n;
        visit.depth = k;
        visit.transform = t;
        // The query box mapped into the cell's local coordinates, so each placement's instances
        // are tested there without transforming them to world space.
        visit.local = invert_box(t, state_.box);
        visit.next = scene_.cells[c].placement_range.first;
        visit.end = scene_.cells[c].placement_range.end();
        stack_.push_back(std::move(visit));
    }

    void placement(OverlayVisit& visit) {
        const uint64_t index = visit.next++;
        const ViewportPlacement p = scene_.placement(index);
        if (!scene_.validation_ok()) return;
        if (p.child_cell >= scene_.cells.size()) {
            stack_.pop_back();
            return;
        }
        uint64_t child_node;
        if (!trie_step(state_, visit.node, index, child_node)) return;
        const OverlayBounds r = overlay_subtree_bounds(state_, p.child_cell, child_node, visit.depth + 1);
        if (done() || !r.valid || p.instance_count() == 0) return;
        const ViewportTransform o = placement_matrix(p);
        // Only the linear part of the placement, with a zero offset, because this matrix serves
        // the child's on-screen size, not its position.
        const ViewportTransform m = compose_placement(visit.transform, o, 0.0, 0.0);
        const SubtreeSummary s = subtree_summary(state_.query, p.child_cell, child_node, visit.depth + 1);
        if (done()) return;
        if (!s.path_dependent && scene_.cells[p.child_cell].bounds_valid && s.first_layer >= 0) {
            const BoxD g = transform_box(s.bounds, m);
            const double w = g.x1 - g.x0, h = g.y1 - g.y0;
            const double px = state_.pixels_per_um_x, py = state_.pixels_per_um_y;
            // Example: at 2 pixels per µm and a 4-pixel minimum, a child box of 1.5 × 1.8 µm
            // covers 3 × 3.6 pixels and is skipped. A child is skipped only when both axes fall
            // below the minimum.
            if (state_.min_cell_pixels > 0.0 && px > 0.0 && py > 0.0 &&
                state_.min_cell_pixels > px * w && state_.min_cell_pixels > py * h)
                return;
        }
        visit.placement = p;
        visit.linear = o;
        visit.child_node = child_node;
        visit.instance = transform_box(r.box, o);
        // An axis-aligned integral grid yields the column and row index ranges whose instances can
        // meet the local query box, so only those are visited. Any other repetition is first
        // tested as a whole and then enumerated instance by instance.
        if (axis_aligned_integral_grid(p)) {
            visit.ox = p.grid_origin.x / um;
            visit.oy = p.grid_origin.y / um;
            visit.sx = p.column_step.x / um;
            visit.sy = p.row_step.y / um;
            visit.columns = axis_index_range(p.columns, visit.local.x0, visit.local.x1, visit.ox,
                                             visit.instance.x0, visit.instance.x1, visit.sx);
            visit.rows = axis_index_range(p.rows, visit.local.y0, visit.local.y1, visit.oy,
                                          visit.instance.y0, visit.instance.y1, visit.sy);
            if (visit.columns.empty() || visit.rows.empty()) return;
            visit.by_range = true;
            visit.column = visit.columns.first;
            visit.row = visit.rows.first;
        } else {
            const BoxD u = placement_bounds(scene_, p, visit.instance);
            if (!scene_.validation_ok() || !boxes_meet(u, visit.local)) return;
            visit.by_range = false;
            visit.index = 0;
            visit.count = p.instance_count();
        }
        visit.expanding = true;
    }

    void expand(OverlayVisit& visit) {
        double a, b;
        // Grid instances advance by column and then by row: columns 2 to 3 over rows 5 to 5 give
        // (2, 5) and (3, 5), and then row 6 ends the expansion.
        if (visit.by_range) {
            if (visit.row > visit.rows.last) {
                visit.expanding = false;
                return;
            }
            a = visit.ox + static_cast<double>(visit.column) * visit.sx;
            b = visit.oy + static_cast<double>(visit.row) * visit.sy;
            if (++visit.column > visit.columns.last) {
                visit.column = visit.columns.first;
                ++visit.row;
            }
        } else {
            if (visit.index >= visit.count) {
                visit.expanding = false;
                return;
            }
            const ViewportPlacement& p = visit.placement;
            const uint64_t k = visit.index++;
            ViewportPoint o;
            if (!scene_.instance_origin(p, k, o)) {
                state_.query.damaged = true;
                return;
            }
            a = static_cast<double>(o.x) / um;
            b = static_cast<double>(o.y) / um;
            // An instance whose moved box misses the local query box is skipped without using a
            // step.
            if (!boxes_meet(moved_box(visit.instance, a, b), visit.local)) return;
        }
        // A refused step drops this instance, since the cursor has already moved past it.
        if (!state_.query.step()) return;
        const uint64_t child = visit.placement.child_cell, node = visit.child_node;
        const uint64_t depth = visit.depth + 1;
        const ViewportTransform t = compose_placement(visit.transform, visit.linear, a, b);
        enter(child, node, t, depth);  // may grow the stack: `visit` is not used after this
    }
};

}  // namespace

// Each call runs a fresh walk, but the memo, the listed count and the transform lists live in
// `state` and accumulate across calls.
void overlay_query_cell(OverlayQueryState& state, uint64_t cell, uint64_t node,
                        const ViewportTransform& transform, uint64_t depth) {
    OverlayWalk(state).run(cell, node, transform, depth);
}

// Layout: origin x and y as f64, then groups, listed and two zeros as u32 (32 bytes); then, per
// non-empty cell, its index, first transform and count (12 bytes); then six f32 per transform (24
// bytes). Cells 3 and 7 with 2 and 5 transforms give the groups (3, 0, 2) and (7, 2, 5).
bool write_overlay_instance_section(const OverlayQueryState& state, PacketBuffer& buffer,
                                    ErrorHandler& error) {
    buffer.clear();
    uint64_t groups = 0;
    for (const auto& list : state.transforms)
        if (!list.empty()) ++groups;
    constexpr uint64_t u32_limit = uint64_t(1) << 32;
    if (groups >= u32_limit || state.listed >= u32_limit) {
        error.set_error("Viewport overlay query result exceeds the packet limit.");
        return false;
    }
    reserve_bytes(buffer, 32 + 12 * groups + 24 * state.listed);
    append_f64(buffer, state.query.origin_x);
    append_f64(buffer, state.query.origin_y);
    for (uint64_t v : {groups, state.listed, uint64_t(0), uint64_t(0)})
        append_u32(buffer, static_cast<uint32_t>(v));
    uint64_t first = 0;
    for (uint64_t c = 0; c < state.transforms.size(); ++c) {
        const uint64_t n = state.transforms[c].size();
        if (n == 0) continue;
        for (uint64_t v : {c, first, n}) append_u32(buffer, static_cast<uint32_t>(v));
        first += n;
    }
    // Translations are taken relative to the query origin before narrowing to f32, so positions
    // near the origin keep their precision.
    for (const auto& list : state.transforms)
        for (const ViewportTransform& t : list)
            for (double v : {t.m00, t.m10, t.m01, t.m11, t.tx - state.query.origin_x,
                             t.ty - state.query.origin_y})
                append_f32(buffer, v);
    return true;
}

}  // namespace ostra
