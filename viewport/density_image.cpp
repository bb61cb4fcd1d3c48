/*
 * Paints a small RGBA density image over the query box, one cell at a time, either from a list of
 * world boxes or from an axis-aligned lattice of instances whose coverage is computed in closed
 * form. Both painters make the image lazily and check their pixel count against a budget shared by
 * the whole query before any pixel changes. They take the colour from the cell's representative
 * layer and scale each pixel's covered fraction by the cell's coverage estimate before
 * compositing. cell_coverage and representative_layer walk the placement graph with explicit
 * stacks and store their results in per-query arrays in the state.
 */
#include "viewport/density_image.hpp"

#include <algorithm>
#include <cmath>

#include "core/units.hpp"
#include "viewport/atlas_recipe.hpp"

namespace ostra {

namespace {

// Divisor that brings database-unit placement steps and origins into the same units as the query
// box.
constexpr double um = database_units_per_micrometre;
// One 8-bit channel step, used as the smallest opacity that still changes a pixel.
constexpr double one_level = 1.0 / 255.0;

// Makes the image once per query; later calls return true at once. The negated comparisons also
// reject NaN box or viewport sizes.
bool create_image(ViewportQueryState& state) {
    if (!state.density_image.empty()) return true;
    const BoxD& q = state.box;
    if (state.hidden_layers_present || !(q.x1 - q.x0 > 0.0) || !(q.y1 - q.y0 > 0.0) ||
        !(state.viewport_width > 0.0) || !(state.viewport_height > 0.0))
        return false;
    const double longest = std::max(state.viewport_width, state.viewport_height);
    // Scales the longest viewport side down to 256 and never up; a 1024 × 600 viewport gives s =
    // 0.25 and a 256 × 150 image.
    const double s = longest > 256.0 ? 256.0 / longest : 1.0;
    const auto side = [](double v) {
        const double c = std::ceil(v);
        // Rounds up and clamps to [1, 256], so a 0.3-pixel side still gets one pixel.
        return c >= 256.0 ? 256u : c <= 1.0 ? 1u : static_cast<uint32_t>(c);
    };
    state.density_width = side(state.viewport_width * s);
    state.density_height = side(state.viewport_height * s);
    // Four bytes per pixel; all zero means fully transparent.
    state.density_image.assign(4ull * state.density_width * state.density_height, 0);
    return true;
}

void composite(ViewportQueryState& state, uint64_t i, uint64_t j, const std::array<uint8_t, 4>& color,
               double q) {
    // q is the covered fraction of the pixel times the cell coverage. It is raised to one level so
    // any touched pixel shows and capped at 1 for overlapping boxes, then scaled by the layer
    // alpha.
    double o = q < one_level ? one_level : std::min(q, 1.0);
    o = std::clamp(o * color[3] / 255.0, 0.0, 1.0);
    if (o <= 0.0) return;
    // A very faint layer alpha can push o below one level; it is raised again so the blend still
    // moves by at least one step.
    const double a = std::max(o, one_level);
    uint8_t* pixel = &state.density_image[4 * (j * state.density_width + i)];
    const auto level = [](double v) {
        const long r = std::lround(v * 255.0);
        // Rounds to the nearest level and clamps to 0…255.
        return static_cast<uint8_t>(r < 1 ? 0 : r > 255 ? 255 : r);
    };
    for (int c = 0; c < 3; ++c)
        pixel[c] = level(pixel[c] / 255.0 * (1.0 - a) + color[c] / 255.0 * a);
    // Alpha accumulates as a + dst·(1 − a), so it never drops.
    pixel[3] = level(pixel[3] / 255.0 * (1.0 - a) + a);
    state.density_image_present = true;
}

// Layer colour standing for the cell, or false.
bool cell_color(ViewportQueryState& state, uint64_t cell, std::array<uint8_t, 4>& color) {
    const int64_t r = representative_layer(state, cell);
    // The scene is checked after the walk, which can fail validation part way.
    if (!state.scene.validation_ok() || r < 0 ||
        static_cast<uint64_t>(r) >= state.scene.layers.size())
        return false;
    color = state.scene.layers[static_cast<uint64_t>(r)].color;
    return true;
}

uint32_t pixel_index(double v, uint32_t n) {
    // Negative and NaN positions map to pixel 0, large ones to n − 1; n is at least 1 for image
    // sides.
    if (!(v > 0.0)) return 0;
    return v >= static_cast<double>(n - 1) ? n - 1 : static_cast<uint32_t>(v);
}

// Sum over u = 0 … t − 1 of max(X − u·g, 0).
long double ramp_sum(long double x, long double g, long double t) {
    // k counts the positive terms, ceil(x / g), clamped to [0, t]. For x = 5, g = 2, t = 10 this
    // gives k = 3 and 15 − 6 = 9 = 5 + 3 + 1.
    const long double k = std::min(std::max(std::ceil(x / g), 0.0L), t);
    return k * x - g * k * (k - 1) / 2;
}

}  // namespace

long double lattice_coverage(uint64_t n, long double lo, long double hi, long double start,
                             long double width, long double step) {
    if (!(lo < hi) || !(width > 0) || n == 0) return 0;
    const long double count = static_cast<long double>(n);
    // With no step, all n intervals coincide, so the total is n times one overlap.
    if (step == 0)
        return count * std::max(std::min(hi, start + width) - std::max(lo, start), 0.0L);
    long double g = step;
    // A negative step is mirrored: start moves to the last interval so indices ascend with step g
    // = −step.
    if (step < 0) {
        start += step * (count - 1);
        g = -step;
    }
    // m is the first index whose interval ends after lo, and o is the last whose interval starts
    // before hi.
    long double m = std::floor((lo - width - start) / g) + 1;
    long double o = std::ceil((hi - start) / g) - 1;
    // When no index lies in [0, n − 1], or the two bounds cross, no interval can overlap the
    // range.
    if (o < 0 || m >= count || m > o) return 0;
    m = std::max(m, 0.0L);
    o = std::min(o, count - 1);
    const long double t = o - m + 1, p = start + m * g;
    // Each overlap equals ramp(hi − s) − ramp(lo − s) − ramp(hi − s − width) + ramp(lo − s −
    // width). For n = 3, start 0, width 2, step 4 and [0, 10], this is 18 − 0 − 12 + 0 = 6.
    const long double total = ramp_sum(hi - p, g, t) - ramp_sum(lo - p, g, t) -
                              ramp_sum(hi - p - width, g, t) + ramp_sum(lo - p - width, g, t);
    // Rounding in the four sums can leave a tiny negative value, which is clamped to zero.
    return total < 0 ? 0 : total;
}

bool render_density_boxes(ViewportQueryState& state, uint64_t cell, const std::vector<BoxD>& boxes) {
    if (!create_image(state)) return false;
    const BoxD& q = state.box;
    const uint32_t w = state.density_width, h = state.density_height;
    // World size of one image pixel along each axis.
    const double px = (q.x1 - q.x0) / w, py = (q.y1 - q.y0) / h;
    struct Span {
        uint32_t x0, x1, y0, y1;
    };
    // Spans are collected first so every budget and colour check runs before any pixel is changed.
    std::vector<std::pair<uint64_t, Span>> painted;
    uint64_t pixels = 0;
    for (uint64_t b = 0; b < boxes.size(); ++b) {
        const BoxD& box = boxes[b];
        const double cx0 = std::max(box.x0, q.x0), cy0 = std::max(box.y0, q.y0);
        const double cx1 = std::min(box.x1, q.x1), cy1 = std::min(box.y1, q.y1);
        if (!(cx1 > cx0) || !(cy1 > cy0)) continue;
        // Floor of the left edge and ceil of the right edge minus one, so a box ending on a pixel
        // border does not claim the next pixel. With px = 1, [2.5, 4.0] gives pixels 2 to 3.
        const Span s{pixel_index(std::floor((cx0 - q.x0) / px), w),
                     pixel_index(std::ceil((cx1 - q.x0) / px) - 1.0, w),
                     pixel_index(std::floor((cy0 - q.y0) / py), h),
                     pixel_index(std::ceil((cy1 - q.y0) / py) - 1.0, h)};
        // Overlapping boxes are counted once each.
        pixels += uint64_t(s.x1 - s.x0 + 1) * (s.y1 - s.y0 + 1);
        if (pixels > density_pixel_budget) return false;
        painted.push_back({b, s});
    }
    // Checks the total against what earlier painters of this query have left of the budget.
    if (pixels > density_pixel_budget - state.density_pixel_work) return false;
    std::array<uint8_t, 4> color;
    if (!cell_color(state, cell, color)) return false;
    // Coverage scales every box's opacity, so a sparse cell paints fainter.
    const double k = cell_coverage(state, cell);
    // cell_coverage can fail validation, so the scene is checked again here.
    if (!state.scene.validation_ok()) return false;
    for (const auto& [b, s] : painted) {
        const BoxD& box = boxes[b];
        for (uint32_t j = s.y0; j <= s.y1; ++j) {
            const double bottom = q.y0 + j * py, top = q.y0 + (j + 1) * py;
            // Height of the box inside this pixel row, computed before the row's pixels.
            const double oy = std::max(std::min(top, box.y1) - std::max(bottom, box.y0), 0.0);
            if (oy <= 0.0) continue;
            for (uint32_t i = s.x0; i <= s.x1; ++i) {
                const double left = q.x0 + i * px, right = q.x0 + (i + 1) * px;
                const double ox = std::max(std::min(right, box.x1) - std::max(left, box.x0), 0.0);
                // The opacity passed on is the overlap area over the pixel area, times the cell
                // coverage.
                if (ox > 0.0) composite(state, i, j, color, ox * oy * k / (px * py));
            }
        }
    }
    // Work is charged only when painting succeeds.
    state.density_pixel_work += pixels;
    return true;
}

bool render_density_grid(ViewportQueryState& state, uint64_t cell, const ViewportPlacement& p,
                         const ViewportTransform& linear, const ViewportTransform& parent,
                         const BoxD& child, uint64_t c0, uint64_t c1, uint64_t r0, uint64_t r1) {
    if (!create_image(state)) return false;
    const uint32_t w = state.density_width, h = state.density_height;
    // Charges the whole image, because every column and row is evaluated.
    if (uint64_t(w) * h > density_pixel_budget - state.density_pixel_work) return false;
    std::array<uint8_t, 4> color;
    if (!cell_color(state, cell, color)) return false;
    ViewportPoint origin;
    // World origin of instance (c0, r0). A failure here marks the query damaged.
    if (!state.scene.repetition_origin(p, c0, r0, 0, origin)) {
        state.damaged = true;
        return false;
    }
    // Column and row steps are mapped through the parent's linear part into query units.
    const double cwx = (parent.m00 * p.column_step.x + parent.m01 * p.column_step.y) / um;
    const double cwy = (parent.m10 * p.column_step.x + parent.m11 * p.column_step.y) / um;
    const double rwx = (parent.m00 * p.row_step.x + parent.m01 * p.row_step.y) / um;
    const double rwy = (parent.m10 * p.row_step.x + parent.m11 * p.row_step.y) / um;
    const double m = std::max({std::fabs(cwx), std::fabs(cwy), std::fabs(rwx), std::fabs(rwy)});
    // Off-axis components below 2⁻⁴⁸ of the largest component, or below 2⁻⁴⁸ when that is under 1,
    // count as zero.
    const double tolerance = m < 1.0 ? std::ldexp(1.0, -48) : m * std::ldexp(1.0, -48);
    const uint64_t columns = c1 - c0 + 1, rows = r1 - r0 + 1;
    uint64_t nx, ny;
    double sx, sy;
    // Columns run along x and rows along y, or the grid is rotated so they swap. Any other
    // orientation is refused so the caller paints another way.
    if (std::fabs(cwy) <= tolerance && std::fabs(rwx) <= tolerance) {
        nx = columns, sx = cwx, ny = rows, sy = rwy;
    } else if (std::fabs(cwx) <= tolerance && std::fabs(rwy) <= tolerance) {
        nx = rows, sx = rwx, ny = columns, sy = cwy;
    } else {
        return false;
    }
    // Box of the first instance, used as the reference copy stepped across the lattice.
    const BoxD first = transform_box(
        child, compose_placement(parent, linear, static_cast<double>(origin.x) / um,
                                 static_cast<double>(origin.y) / um));
    // A negative extent becomes zero, which makes lattice_coverage return 0 and paints nothing.
    const double wx = first.x1 - first.x0 > 0.0 ? first.x1 - first.x0 : 0.0;
    const double wy = first.y1 - first.y0 > 0.0 ? first.y1 - first.y0 : 0.0;
    const double k = cell_coverage(state, cell);
    if (!state.scene.validation_ok()) return false;
    const BoxD& q = state.box;
    const double px = (q.x1 - q.x0) / w, py = (q.y1 - q.y0) / h;
    // The coverage of a pixel is the product of its column's and its row's coverage.
    std::vector<double> cx(w), cy(h);
    for (uint32_t i = 0; i < w; ++i)
        cx[i] = static_cast<double>(lattice_coverage(nx, q.x0 + i * px, q.x0 + (i + 1) * px,
                                                     first.x0, wx, sx));
    for (uint32_t j = 0; j < h; ++j)
        cy[j] = static_cast<double>(lattice_coverage(ny, q.y0 + j * py, q.y0 + (j + 1) * py,
                                                     first.y0, wy, sy));
    for (uint32_t j = 0; j < h; ++j) {
        if (!(cy[j] > 0.0)) continue;
        for (uint32_t i = 0; i < w; ++i)
            if (cx[i] > 0.0) composite(state, i, j, color, cx[i] * cy[j] * k / (px * py));
    }
    state.density_pixel_work += uint64_t(w) * h;
    return true;
}

double cell_coverage(ViewportQueryState& state, uint64_t cell) {
    const ViewportScene& scene = state.scene;
    if (!scene.validation_ok() || cell >= scene.cells.size()) return 0.0;
    // A negative entry means not yet computed in this query.
    if (state.coverage[cell] >= 0.0) return state.coverage[cell];
    // One pending cell: its area and the covered area so far, its remaining placement range, and
    // the child whose result it waits for.
    struct Frame {
        uint64_t cell;
        long double area, covered;
        uint64_t next, end;
        bool waiting = false;
        uint64_t child = 0;
        long double child_area = 0;
    };
    std::vector<Frame> stack;
    // Starts a cell; false when its value is known at once (cached).
    const auto start = [&](uint64_t c) {
        state.coverage[c] = 0.0;  // a cycle reads 0
        const ViewportCell& record = scene.cells[c];
        // A cell without valid bounds keeps the 0 set above and gets no frame.
        if (!record.bounds_valid) return false;
        const long double width = static_cast<long double>(record.bounds.max.x()) -
                                  record.bounds.min.x();
        const long double height = static_cast<long double>(record.bounds.max.y()) -
                                   record.bounds.min.y();
        const long double area = std::max(width, 0.0L) * std::max(height, 0.0L) * 1e-10L;
        // A cell with no area counts as fully covered.
        if (!(area > 0)) {
            state.coverage[c] = 1.0;
            return false;
        }
        // Starts from the cell's own geometry fill fraction times its area.
        const long double covered = area * cell_fill_summary(scene, record).fill;
        if (!scene.validation_ok()) return false;
        stack.push_back({c, area, covered, record.placement_range.first,
                         record.placement_range.end()});
        return true;
    };
    start(cell);
    // Each pass folds in a child result, finishes the top frame, or takes one more placement.
    while (!stack.empty() && scene.validation_ok()) {
        Frame& f = stack.back();
        if (f.waiting) {
            f.waiting = false;
            // By now the child's entry holds its result: it was cached, just finished, or still 0
            // while on the stack.
            f.covered += state.coverage[f.child] * f.child_area;
            // Stops early once the children fill the whole area.
            if (f.covered >= f.area) {
                state.coverage[f.cell] = 1.0;
                stack.pop_back();
                continue;
            }
        }
        if (f.next >= f.end) {
            // Overlapping children can push the ratio past 1, so it is clamped.
            state.coverage[f.cell] =
                static_cast<double>(std::max(0.0L, std::min(1.0L, f.covered / f.area)));
            stack.pop_back();
            continue;
        }
        const ViewportPlacement p = scene.placement(f.next++);
        if (!scene.validation_ok()) break;
        // Children with a bad index or invalid bounds add nothing.
        if (p.child_cell >= scene.cells.size() || !scene.cells[p.child_cell].bounds_valid) continue;
        const BoxD mapped = transform_box(box_in_micrometres(scene.cells[p.child_cell].bounds),
                                          placement_matrix(p));
        f.child = p.child_cell;
        // Child area is its mapped box in micrometres times the number of instances.
        f.child_area = static_cast<long double>(std::max(mapped.x1 - mapped.x0, 0.0)) *
                       std::max(mapped.y1 - mapped.y0, 0.0) *
                       static_cast<long double>(p.instance_count());
        f.waiting = true;
        // start may push and move the stack, so f is not used again in this pass. The parent
        // resumes when the child frame pops.
        if (state.coverage[p.child_cell] < 0.0) start(p.child_cell);
    }
    // On a validation failure 0 is returned, though some entries may already be written.
    if (!scene.validation_ok()) return 0.0;
    return state.coverage[cell];
}

int64_t representative_layer(ViewportQueryState& state, uint64_t cell) {
    const ViewportScene& scene = state.scene;
    // unknown marks unvisited cells and in_progress marks cells on the stack; a cycle back to one
    // reads −1.
    constexpr int64_t unknown = -2, in_progress = -3;
    if (!scene.validation_ok() || cell >= scene.cells.size()) return -1;
    auto& cache = state.representative_layers;
    if (cache[cell] != unknown) return cache[cell] == in_progress ? -1 : cache[cell];
    struct Frame {
        uint64_t cell, next, end;
        bool waiting = false;
        uint64_t child = 0;
    };
    std::vector<Frame> stack;
    // Starts a cell; false when its own layers decide it.
    const auto start = [&](uint64_t c) {
        // The cell's own layers are tried in order. A layer past the end of hidden_layers does not
        // count as visible.
        for (uint64_t layer : c < scene.cell_layers.size() ? scene.cell_layers[c]
                                                           : std::vector<uint64_t>{})
            if (layer < state.hidden_layers.size() && !state.hidden_layers[layer]) {
                cache[c] = static_cast<int64_t>(layer);
                return false;
            }
        cache[c] = in_progress;
        stack.push_back({c, scene.cells[c].placement_range.first,
                         scene.cells[c].placement_range.end()});
        return true;
    };
    start(cell);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.waiting) {
            f.waiting = false;
            // A child with a layer decides the parent. A child with −1 or one still in progress is
            // passed over.
            if (cache[f.child] >= 0) {
                cache[f.cell] = cache[f.child];
                stack.pop_back();
                continue;
            }
        }
        if (f.next >= f.end) {
            // No own layer and no child with one gives −1.
            cache[f.cell] = -1;
            stack.pop_back();
            continue;
        }
        const ViewportPlacement p = scene.placement(f.next++);
        if (!scene.validation_ok()) {
            // Open frames are reset to unknown so a later call recomputes them instead of reading
            // in_progress.
            for (const Frame& open : stack) cache[open.cell] = unknown;
            return -1;
        }
        // Placements with no instances, or with a bad child index, are skipped.
        if (p.instance_count() == 0 || p.child_cell >= scene.cells.size()) continue;
        f.child = p.child_cell;
        f.waiting = true;
        if (cache[p.child_cell] == unknown) start(p.child_cell);
    }
    return cache[cell];
}

}  // namespace ostra
