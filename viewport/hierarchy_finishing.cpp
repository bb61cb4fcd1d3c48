// Top-cell choice, cycle tests and bottom-up bounds of the layout scene builder. Every walk uses
// an explicit stack, so a deeply nested layout cannot exhaust the native stack.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "component/top_level.hpp"
#include "viewport/scene_builder.hpp"

namespace ostra {

namespace {

// Depth-first search for a cycle from `start`; `children(cell, k, child)` yields the k-th
// followed child of a cell (false when there are no more). Marks: 0 new, 1 on path, 2 done.
template <typename Children>
bool reaches_cycle(uint64_t start, std::vector<uint8_t>& marks, Children children) {
    // Marks are shared across calls, so a finished start (2) was fully explored earlier and holds
    // no cycle. A start still at 1 can only be left by an earlier call on the same marks that
    // stopped on a cycle, so that cycle is reported again.
    if (marks[start] == 2) return false;
    if (marks[start] == 1) return true;
    struct Frame {
        uint64_t cell;
        uint64_t next;
    };
    // `next` is the index of the next child to ask `children` for. Each cell starts at 0.
    std::vector<Frame> stack{{start, 0}};
    marks[start] = 1;
    while (!stack.empty()) {
        // The reference is taken afresh each round because the push_back below may reallocate the
        // stack. It is not used after a push.
        Frame& frame = stack.back();
        uint64_t child;
        if (!children(frame.cell, frame.next, child)) {
            marks[frame.cell] = 2;
            stack.pop_back();
            continue;
        }
        // The frame advances before any child is pushed, so when the search returns to this cell
        // it asks for the following child.
        ++frame.next;
        // An index at or beyond the marks size means a child that is not followed. resolve_child
        // and selected_cycle both yield cells.size() for such children.
        if (child >= marks.size()) continue;
        // A child still on the current path closes a cycle. A finished child (2) is skipped.
        if (marks[child] == 1) return true;
        if (marks[child] == 0) {
            marks[child] = 1;
            stack.push_back({child, 0});
        }
    }
    return false;
}

// Bytes are compared as unsigned, so the order does not depend on the signedness of char. A byte
// above 127 sorts after every ASCII byte.
bool name_less(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

}  // namespace

// An in-range child_index wins. Otherwise the placement is resolved by name, and an unknown name
// yields cells.size(), which every caller treats as no child.
uint64_t ViewportSceneBuilder::resolve_child(const BuilderPlacement& placement) const {
    if (placement.child_index < cells.size()) return placement.child_index;
    auto it = source_name_index.find(placement.child_name);
    return it == source_name_index.end() ? cells.size() : it->second;
}

uint64_t ViewportSceneBuilder::choose_top_cell() {
    const uint64_t n = cells.size();
    // Synthetic cells and KLayout's context cell are never drawn as the top, and the context
    // cell's placements (its cells at the origin) make no cell a child.
    auto bookkeeping = [&](uint64_t i) {
        return cells[i].synthetic || is_layout_context_cell(cells[i].source_name);
    };
    // A requested top cell is looked up by display name. A bookkeeping cell is refused as if
    // absent, and the failure returns n with the error set.
    if (requested_top_cell) {
        auto it = display_name_index.find(*requested_top_cell);
        if (it == display_name_index.end() || bookkeeping(it->second)) {
            error_handler->set_error("Viewport top cell '" + *requested_top_cell +
                                     "' was not found in the layout.");
            return n;
        }
        return it->second;
    }
    // A child that does not resolve (n) marks nothing.
    std::vector<uint8_t> referenced(n, 0);
    for (const BuilderCell& cell : cells) {
        if (is_layout_context_cell(cell.source_name)) continue;
        for (const BuilderPlacement& p : cell.placements) {
            const uint64_t child = resolve_child(p);
            if (child < n) referenced[child] = 1;
        }
    }
    // `pick` returns the eligible cell with the smallest display name, or n when none is eligible.
    // name_less is strict, so among equal names the lowest index stays.
    auto pick = [&](bool only_unreferenced) {
        uint64_t best = n;
        for (uint64_t i = 0; i < n; ++i) {
            if (bookkeeping(i) || (only_unreferenced && referenced[i])) continue;
            if (best == n || name_less(cells[i].display_name, cells[best].display_name)) best = i;
        }
        return best;
    };
    // An unreferenced root is preferred. When every eligible cell is referenced, as in a pair
    // A→B→A, the smallest name among all eligible cells is taken. The result is still n only if
    // every cell is bookkeeping.
    const uint64_t top = pick(true);
    return top != n ? top : pick(false);
}

bool ViewportSceneBuilder::has_dependency_cycle() const {
    // One marks vector serves every start, so each cell is explored at most once over the whole
    // loop.
    std::vector<uint8_t> marks(cells.size(), 0);
    auto children = [&](uint64_t cell, uint64_t k, uint64_t& child) {
        const auto& list = cells[cell].placements;
        if (k >= list.size()) return false;
        child = resolve_child(list[k]);
        return true;
    };
    for (uint64_t i = 0; i < cells.size(); ++i)
        if (reaches_cycle(i, marks, children)) return true;
    return false;
}

bool ViewportSceneBuilder::selected_cycle(
    const std::vector<uint64_t>& list, const std::unordered_map<uint64_t, uint64_t>& map) const {
    // Only placements whose resolved child is a key of `map` are followed. Starts are the listed
    // cells below cells.size(), whether or not they are keys.
    std::vector<uint8_t> marks(cells.size(), 0);
    auto children = [&](uint64_t cell, uint64_t k, uint64_t& child) {
        const auto& placements = cells[cell].placements;
        if (k >= placements.size()) return false;
        child = resolve_child(placements[k]);
        if (!map.contains(child)) child = cells.size();  // not followed
        return true;
    };
    for (uint64_t cell : list)
        if (cell < cells.size() && reaches_cycle(cell, marks, children)) return true;
    return false;
}

// Widens each cell's existing bounds bottom-up. A placement is contributed only once its child is
// finished, and `heights` gets the longest placement chain below each cell.
bool ViewportSceneBuilder::finish_bounds(ViewportScene& scene) {
    const uint64_t n = scene.cells.size();
    std::vector<uint8_t> marks(n, 0);
    std::vector<uint64_t> heights(n, 0);
    const char* cycle = "Viewport scene component hierarchy contains a cycle.";

    // Widens `cell` by one placement of a finished child.
    auto contribute = [&](uint64_t cell, const ViewportPlacement& p) {
        ViewportCell& parent = scene.cells[cell];
        const ViewportCell& child = scene.cells[p.child_cell];
        // A cell's height is one more than its tallest child's height, and a leaf stays at 0. The
        // height counts even when the child has no valid bounds.
        heights[cell] = std::max(heights[cell], heights[p.child_cell] + 1);
        // A child without bounds, or a placement with no instances, leaves the parent's box
        // unchanged.
        if (!child.bounds_valid) return true;
        const uint64_t count = p.instance_count();
        if (count == 0) return true;
        double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
        auto take = [&](double x, double y) {
            lo_x = std::min(lo_x, x);
            lo_y = std::min(lo_y, y);
            hi_x = std::max(hi_x, x);
            hi_y = std::max(hi_y, y);
        };
        // For repetition kind 1 each instance origin is asked of the scene, one call per instance.
        // A failed call means an origin left the coordinate range.
        if (p.repetition_kind == 1) {
            for (uint64_t k = 0; k < count; ++k) {
                ViewportPoint origin;
                if (!scene.repetition_origin(p, 0, 0, k, origin)) {
                    error_handler->set_error(
                        "Viewport placement instance origin exceeds the coordinate range.");
                    return false;
                }
                take(static_cast<double>(origin.x), static_cast<double>(origin.y));
            }
        } else {
            // A grid origin is affine in (column, row), so its extremes lie at the four corner
            // instances. With 3 columns, 1 row, column step (10,0) and grid origin (0,0), the
            // corners give x 0 and 20.
            const double cs[2] = {0.0, static_cast<double>(p.columns - 1)};
            const double rs[2] = {0.0, static_cast<double>(p.rows - 1)};
            for (double c : cs)
                for (double r : rs)
                    take(round_half_away((c * p.column_step.x + p.grid_origin.x) + r * p.row_step.x),
                         round_half_away((c * p.column_step.y + p.grid_origin.y) + r * p.row_step.y));
        }
        // The child's box is scaled, mirrored by negating y when x_reflection is set, then rotated
        // by degrees. The extent of the four transformed corners bounds it. At 90° the corner
        // (10,5) maps to (-5,10).
        const double theta = p.rotation * std::numbers::pi / 180.0;
        const double s = p.scaling, sy = p.x_reflection ? -s : s;
        const double ct = std::cos(theta), st = std::sin(theta);
        double ilo_x = INFINITY, ilo_y = INFINITY, ihi_x = -INFINITY, ihi_y = -INFINITY;
        for (uint32_t corner = 0; corner < 4; ++corner) {
            const ViewportPoint c = box_corner(child.bounds, corner);
            const double x = static_cast<double>(c.x), y = static_cast<double>(c.y);
            const double tx = s * ct * x - sy * st * y, ty = s * st * x + sy * ct * y;
            ilo_x = std::min(ilo_x, tx);
            ilo_y = std::min(ilo_y, ty);
            ihi_x = std::max(ihi_x, tx);
            ihi_y = std::max(ihi_y, ty);
        }
        auto to_int = [](double v) {
            // Values beyond int64 saturate at its ends. NaN fails the first test and becomes
            // INT64_MIN.
            if (!(v > -9223372036854775808.0)) return INT64_MIN;
            if (!(v < 9223372036854775808.0)) return INT64_MAX;
            return static_cast<int64_t>(v);
        };
        // The part is the transformed child extent plus the extent of the origins, rounded outward
        // so the integer box covers the double one.
        const Box part({to_int(std::floor(ilo_x + lo_x)), to_int(std::floor(ilo_y + lo_y))},
                       {to_int(std::ceil(ihi_x + hi_x)), to_int(std::ceil(ihi_y + hi_y))});
        // The first contribution to a parent without bounds replaces them rather than widening.
        if (parent.bounds_valid)
            expand_box(parent.bounds, part);
        else
            parent.bounds = part;
        parent.bounds_valid = true;
        return true;
    };

    struct Frame {
        uint64_t cell;
        uint64_t next;
        // Set while a child pushed for placement next-1 is unfinished. On return that placement is
        // contributed before the scan goes on.
        bool waiting;
    };
    std::vector<Frame> stack;
    for (uint64_t root = 0; root < n; ++root) {
        if (marks[root] == 2) continue;
        marks[root] = 1;
        stack.push_back({root, 0, false});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const ViewportRange range = scene.cells[frame.cell].placement_range;
            if (frame.waiting) {
                frame.waiting = false;
                if (!contribute(frame.cell, scene.placement(range.first + frame.next - 1)))
                    return false;
            }
            bool descended = false;
            while (frame.next < range.count) {
                const ViewportPlacement p = scene.placement(range.first + frame.next++);
                // A child index outside the cell table is reported with the cycle message.
                if (p.child_cell >= n) {
                    error_handler->set_error(cycle);
                    return false;
                }
                if (marks[p.child_cell] == 1) {
                    error_handler->set_error(cycle);
                    return false;
                }
                // An unvisited child is descended into first. A finished child (2) is contributed
                // at once below.
                if (marks[p.child_cell] == 0) {
                    frame.waiting = true;
                    marks[p.child_cell] = 1;
                    stack.push_back({p.child_cell, 0, false});
                    descended = true;
                    break;
                }
                if (!contribute(frame.cell, p)) return false;
            }
            // After the push, `frame` may dangle, so the loop restarts on the new top frame.
            if (descended) continue;
            marks[frame.cell] = 2;
            stack.pop_back();
        }
    }
    // The reported depth is the top cell's height, or 0 when top_cell is out of range.
    scene.hierarchy_depth = scene.top_cell < n ? heights[scene.top_cell] : 0;
    return true;
}

}  // namespace ostra
