/*
 * Finds the first visible geometry triangle containing a point by walking the cell hierarchy with
 * an explicit stack of frames rather than recursion. Each frame holds one cell occurrence, the
 * point mapped into that cell's local frame, and the placement whose instances are being expanded.
 * Children are pushed and finished before a cell's own geometry is tested, so a hit inside a child
 * is found before its parent's. Placements, instances and geometry candidates are each tried from
 * last to first. Every step checks scene validation and one step budget, and the placement and
 * repetition paths grow and shrink with the stack.
 */
#include "viewport/pick.hpp"

#include <algorithm>
#include <cmath>

#include "core/units.hpp"
#include "viewport/bucket_visit.hpp"
#include "viewport/grid_ranges.hpp"
#include "viewport/viewport_transform.hpp"
#include "viewport/visibility.hpp"

namespace ostra {

namespace {

constexpr double um = database_units_per_micrometre;

// Returns -1, 0 or 1; NaN gives 0.
int sign(double v) { return (v > 0.0) - (v < 0.0); }

// Closed point-in-triangle test whose edge signs do not depend on which triangle owns the edge.
bool triangle_contains(const ViewportPointD v[3], double x, double y) {
    bool negative = false, positive = false;
    for (int k = 0; k < 3; ++k) {
        ViewportPointD p = v[k], q = v[(k + 1) % 3];
        bool swapped = false;
        // Each edge is evaluated with its endpoints in a fixed order (by x, then y), and the sign
        // is flipped back afterwards. Two triangles sharing an edge therefore compute the same
        // rounded cross product, and a point on that edge is not missed by both.
        if (q.x < p.x || (q.x == p.x && q.y < p.y)) {
            std::swap(p, q);
            swapped = true;
        }
        int s = sign((q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x));
        if (swapped) s = -s;
        negative |= s < 0;
        positive |= s > 0;
    }
    // A zero sign counts as neither side, so points on an edge or vertex are inside. The point is
    // outside only when some edges see it strictly on opposite sides.
    return !(negative && positive);
}

// One cell occurrence on the walk stack, with the placement whose instances it is expanding.
struct PickFrame {
    uint64_t cell = 0;
    uint64_t depth = 0;
    uint64_t node = 0;
    ViewportTransform transform;
    // This is the query point in this cell's local frame, in micrometres.
    double lx = 0.0, ly = 0.0;
    // It counts down; each placement read decrements it first.
    uint64_t placements_left = 0;

    // True while instances of `placement` are being taken, one per step.
    bool expanding = false;
    uint64_t placement_index = 0;
    ViewportPlacement placement;
    ViewportTransform linear;
    BoxD instance_box;
    uint64_t child_node = viewport_no_index;
    bool by_range = false;     // sub-grid of a lattice, rows then columns descending
    bool exact_origin = false; // origins computed from the whole-unit lattice directly
    IndexRange columns, rows;
    int64_t column = 0, row = 0;
    uint64_t instances_left = 0;  // enumeration, descending
};

class Picker {
  public:
    Picker(const ViewportScene& scene, double x, double y, uint64_t max_depth,
           std::vector<bool> hidden_layers, const ViewportVisibility& visibility,
           ViewportPickHit& hit)
        : scene_(scene), x_(x), y_(y), max_depth_(max_depth),
          hidden_layers_(std::move(hidden_layers)), visibility_(visibility), hit_(hit) {}

    // Set when the walk stopped because steps passed pick_step_budget, rather than because the
    // hierarchy ran out.
    bool cut = false;

    bool run() {
        if (!enter(scene_.top_cell, ViewportTransform{}, 0, 0)) return false;
        // Only the top frame acts on each step. Entering a child pushes a frame, so a child
        // occurrence is finished, own geometry included, before its parent resumes, and the parent
        // tests its own geometry only after its last placement.
        while (!stack_.empty()) {
            if (!scene_.validation_ok()) return false;
            if (steps_ > pick_step_budget) {
                cut = true;
                return false;
            }
            PickFrame& f = stack_.back();
            if (f.expanding) {
                next_instance(f);
                continue;
            }
            if (f.placements_left > 0) {
                if (!start_placement(f)) leave();
                continue;
            }
            if (own_geometry(f)) return true;
            leave();
        }
        // own_geometry can push steps past the budget on the last frame; the stack then empties,
        // so the budget is checked again here.
        cut = steps_ > pick_step_budget;
        return false;
    }

  private:
    // Pushes an occurrence when its local point lies in its bounds; false otherwise.
    bool enter(uint64_t cell, const ViewportTransform& t, uint64_t depth, uint64_t node) {
        if (cell >= scene_.cells.size() || visibility_.hidden_cells[cell]) return false;
        const ViewportCell& c = scene_.cells[cell];
        if (!c.bounds_valid) return false;
        const double det = t.determinant();
        // The negated comparison also rejects a NaN determinant; near-singular transforms are not
        // inverted.
        if (!(std::fabs(det) > viewport_singular_determinant)) return false;
        const double dx = x_ - t.tx, dy = y_ - t.ty;
        // This is the inverse of the 2x2 linear part applied to the offset from the translation:
        // lx = (m11·dx − m01·dy)/det and ly = (m00·dy − m10·dx)/det.
        const double lx = (t.m11 * dx - t.m01 * dy) / det;
        const double ly = (t.m00 * dy - t.m10 * dx) / det;
        const BoxD b = box_in_micrometres(c.bounds);
        // The negated form also rejects NaN coordinates.
        if (!(lx >= b.x0 && lx <= b.x1 && ly >= b.y0 && ly <= b.y1)) return false;
        PickFrame f;
        f.cell = cell;
        f.depth = depth;
        f.node = node;
        f.transform = t;
        f.lx = lx;
        f.ly = ly;
        // max_depth 0 means no limit; otherwise children need depth + 2 <= max_depth. With
        // max_depth 2 the top cell expands its children but they do not expand theirs. With 1,
        // only the top cell's own geometry is tested.
        const bool children = max_depth_ == 0 || depth + 1 <= max_depth_ - 1;
        f.placements_left = children ? c.placement_range.count : 0;
        stack_.push_back(std::move(f));
        return true;
    }

    void leave() {
        // The top frame has no path entry, while every other frame got one when next_instance
        // entered it. Popping here therefore keeps both paths one shorter than the stack.
        if (stack_.back().depth > 0) {
            hit_.placement_path.pop_back();
            hit_.repetition_path.pop_back();
        }
        stack_.pop_back();
    }

    // Reads the next placement (last to first); false when the occurrence must end.
    bool start_placement(PickFrame& f) {
        ++steps_;
        // Decrementing first takes the last remaining placement, so placements run from last to
        // first.
        const uint64_t p = scene_.cells[f.cell].placement_range.first + --f.placements_left;
        const ViewportPlacement placement = scene_.placement(p);
        if (!scene_.validation_ok() || placement.child_cell >= scene_.cells.size()) return false;
        const uint64_t m = reference_trie_child(visibility_, f.node, p);
        // A hidden reference skips only this placement; the frame goes on with the next one.
        if (trie_node_hidden(visibility_, m)) return true;
        const ViewportCell& child = scene_.cells[placement.child_cell];
        if (!child.bounds_valid || placement.instance_count() == 0) return true;
        f.placement_index = p;
        f.placement = placement;
        f.linear = placement_matrix(placement);
        f.instance_box = transform_box(box_in_micrometres(child.bounds), f.linear);
        f.child_node = m;
        f.by_range = false;
        f.exact_origin = false;
        // A regular grid (kind 0) can be narrowed to the columns and rows whose instance box can
        // hold the point. Other kinds, or a grid the range helper rejects, enumerate every
        // instance.
        if (placement.repetition_kind == 0) {
            const BoxD point{f.lx, f.ly, f.lx, f.ly};
            IndexRange columns, rows;
            if (regular_grid_ranges(placement, point, f.instance_box, columns, rows)) {
                // Empty ranges mean no instance can contain the point, so the placement is
                // skipped.
                if (columns.empty() || rows.empty()) return true;
                f.exact_origin = axis_aligned_integral_grid(placement);
                if (f.exact_origin) {
                    // In the direct origin formula below, a zero column step gives every column
                    // the same origin, so only column 0 is visited; zero row steps work the same
                    // way for rows.
                    if (placement.column_step.x == 0.0) columns = {0, 0};
                    if (placement.row_step.y == 0.0) rows = {0, 0};
                }
                f.by_range = true;
                f.columns = columns;
                f.rows = rows;
                f.column = columns.last;
                f.row = rows.last;
            }
        }
        if (!f.by_range) f.instances_left = placement.instance_count();
        f.expanding = true;
        return true;
    }

    // Takes the next instance of the placement being expanded and enters it when it can hold
    // the point.
    void next_instance(PickFrame& f) {
        ++steps_;
        const ViewportPlacement& pl = f.placement;
        uint64_t column = 0, row = 0, q = 0;
        if (f.by_range) {
            if (f.row < f.rows.first) {
                f.expanding = false;
                return;
            }
            column = static_cast<uint64_t>(f.column);
            row = static_cast<uint64_t>(f.row);
            // Columns run from last to first within a row, then the row decreases. Columns {2,3}
            // and rows {0,1} are visited as (3,1), (2,1), (3,0), (2,0).
            if (--f.column < f.columns.first) {
                f.column = f.columns.last;
                --f.row;
            }
            // q is the row-major instance number, recorded in the repetition path.
            q = column + uint64_t(pl.columns) * row;
        } else {
            if (f.instances_left == 0) {
                f.expanding = false;
                return;
            }
            q = --f.instances_left;
            // Kind 0 splits q row-major into column and row. Other kinds keep column and row at 0
            // and use q alone.
            if (pl.repetition_kind == 0) {
                column = q % pl.columns;
                row = q / pl.columns;
            }
        }
        double ox = 0.0, oy = 0.0;
        // No per-instance box test is done here. The ranges were already narrowed, and enter still
        // checks the child's bounds.
        if (f.exact_origin) {
            ox = pl.grid_origin.x / um + static_cast<double>(column) * (pl.column_step.x / um);
            oy = pl.grid_origin.y / um + static_cast<double>(row) * (pl.row_step.y / um);
        } else {
            ViewportPoint origin;
            const bool explicit_offsets = pl.repetition_kind == 1;
            // Explicit offsets are looked up by q, and grids by column and row.
            if (!scene_.repetition_origin(pl, explicit_offsets ? 0 : column,
                                          explicit_offsets ? 0 : row, explicit_offsets ? q : 0,
                                          origin)) {
                f.expanding = false;
                f.placements_left = 0;  // the scene is failed; the walk stops at its next check
                return;
            }
            ox = static_cast<double>(origin.x) / um;
            oy = static_cast<double>(origin.y) / um;
            const BoxD& g = f.instance_box;
            // An instance whose shifted box misses the point is skipped without entering the
            // child.
            if (f.lx < g.x0 + ox || f.lx > g.x1 + ox || f.ly < g.y0 + oy || f.ly > g.y1 + oy)
                return;
        }
        const ViewportTransform t = compose_placement(f.transform, f.linear, ox, oy);
        const uint64_t p = f.placement_index, child = pl.child_cell, node = f.child_node;
        const uint64_t depth = f.depth + 1;
        // Path entries are pushed only when enter accepted the child, which matches the pop in
        // leave.
        if (enter(child, t, depth, node)) {
            hit_.placement_path.push_back(p);
            hit_.repetition_path.push_back(q);
        }
    }

    bool own_geometry(const PickFrame& f) {
        std::vector<uint64_t> candidates =
            collect_cell_candidates(scene_, f.cell, BoxD{f.lx, f.ly, f.lx, f.ly});
        if (!scene_.validation_ok()) return false;
        // Higher geometry ids are tried first, so the highest-numbered record containing the point
        // wins.
        std::sort(candidates.begin(), candidates.end(), std::greater<uint64_t>());
        for (uint64_t g : candidates) {
            if (++steps_ > pick_step_budget) return false;
            const ViewportGeometry record = scene_.geometry_record(g);
            if (!scene_.validation_ok()) return false;
            // A record with an out-of-range layer ends this cell's test with no hit.
            if (record.layer >= scene_.layers.size()) return false;
            if (hidden_layers_[record.layer]) continue;
            const BoxD b = box_in_micrometres(record.bounds);
            // The bounds test comes before the triangles, so records that cannot contain the point
            // never have their mesh read.
            if (f.lx < b.x0 || f.lx > b.x1 || f.ly < b.y0 || f.ly > b.y1) continue;
            for (uint64_t k = 0; k < record.triangle_range.count; ++k) {
                if (++steps_ > pick_step_budget) return false;
                const ViewportTriangle tri = scene_.triangle(record.triangle_range.first + k);
                if (!scene_.validation_ok()) return false;
                ViewportPointD v[3];
                for (int i = 0; i < 3; ++i) {
                    const ViewportPointD p = scene_.mesh_vertex(tri[i]);
                    if (!scene_.validation_ok()) return false;
                    v[i] = {p.x / um, p.y / um};
                }
                if (triangle_contains(v, f.lx, f.ly)) {
                    // The reported box is the record's bounds mapped into the top cell's frame by
                    // the occurrence transform.
                    const BoxD w = transform_box(b, f.transform);
                    hit_.cell_id = f.cell;
                    hit_.geometry_id = g;
                    hit_.layer_id = record.layer;
                    hit_.depth = f.depth;
                    hit_.aabb = {w.x0, w.y0, w.x1, w.y1};
                    return true;
                }
            }
        }
        return false;
    }

    const ViewportScene& scene_;
    double x_, y_;
    uint64_t max_depth_;
    std::vector<bool> hidden_layers_;
    const ViewportVisibility& visibility_;
    ViewportPickHit& hit_;
    std::vector<PickFrame> stack_;
    uint64_t steps_ = 0;
};

}  // namespace

bool pick_geometry(const ViewportScene& scene, double x, double y, uint64_t max_depth,
                   const std::vector<uint64_t>& hidden_layers,
                   const std::vector<uint64_t>& hidden_cells,
                   const std::vector<std::vector<uint64_t>>& hidden_references,
                   ViewportPickHit& hit, ErrorHandler& error) {
    // The scene is validated before the walk and again after it, since reads during the walk can
    // mark the scene failed.
    if (!scene.check_validation(error)) return false;
    ViewportVisibility visibility;
    if (!build_viewport_visibility(scene, hidden_cells, hidden_references, visibility, error))
        return false;
    // hit is reset before the run so the paths start empty. It is reset again when nothing is
    // found, so partial paths from the walk are not returned.
    hit = ViewportPickHit{};
    Picker picker(scene, x, y, max_depth, mark_hidden_layers(scene, hidden_layers), visibility,
                  hit);
    const bool found = picker.run();
    if (!scene.check_validation(error)) return false;
    // A walk cut by the budget gives a warning and no hit, rather than an error.
    if (picker.cut) {
        error.warn("Viewport pick stopped at its step budget before finding a hit.");
        return false;
    }
    if (!found) hit = ViewportPickHit{};
    return found;
}

}  // namespace ostra
