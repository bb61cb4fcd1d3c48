#include <algorithm>
#include <cmath>
#include <new>

#include "viewport/raster_context.hpp"

namespace ostra {

bool transform_is_invertible(const ViewportTransform& t) {
    for (double v : {t.m00, t.m01, t.m10, t.m11, t.tx, t.ty})
        if (!std::isfinite(v)) return false;
    const double det = t.determinant();
    return std::isfinite(det) && det != 0.0;
}

bool local_view_box(const ViewportTransform& t, const BoxD& world, BoxD& local) {
    const double det = t.determinant();
    if (!(std::fabs(det) > viewport_singular_determinant)) return false;
    local = invert_box(t, world);
    return std::isfinite(local.x0) && std::isfinite(local.y0) && std::isfinite(local.x1) &&
           std::isfinite(local.y1);
}

LayerMasks* layer_masks_for(RasterContext& c, uint64_t layer) {
    for (LayerMasks& slot : c.slots)
        if (slot.layer == layer) return &slot;
    if (c.slots.size() >= raster_max_layers || layer >= c.scene->layers.size()) {
        c.status |= raster_failure;
        return nullptr;
    }
    const uint64_t bytes = 8 * c.words_per_mask;
    if (!c.charge(bytes)) return nullptr;
    try {
        LayerMasks slot;
        slot.layer = layer;
        slot.interior.assign(c.words_per_mask, 0);
        slot.outline.assign(c.words_per_mask, 0);
        c.slots.reserve(raster_max_layers);
        c.slots.push_back(std::move(slot));
    } catch (const std::bad_alloc&) {
        c.release(bytes);
        c.status |= raster_failure;
        return nullptr;
    }
    return &c.slots.back();
}

namespace {

// Sets one sample; a write is counted only when the bit was clear.
bool set_sample(RasterContext& c, std::vector<uint32_t>& mask, uint64_t column, uint64_t row) {
    uint32_t& word = mask[row * c.words_per_row + column / 32];
    const uint32_t bit = uint32_t(1) << (column % 32);
    if (word & bit) return true;
    if (!c.count(c.sample_writes, raster_max_sample_writes, raster_sample_limit)) return false;
    word |= bit;
    return true;
}

// Bits of word `w` of a mask row that hold the columns c0 … c1.
inline __attribute__((always_inline)) uint32_t span_bits(uint64_t w, uint64_t c0, uint64_t c1) {
    const uint64_t lo = std::max(c0, w * 32) - w * 32;
    const uint64_t hi = std::min(c1, w * 32 + 31) - w * 32;
    return static_cast<uint32_t>(((uint64_t(2) << hi) - 1) & ~((uint64_t(1) << lo) - 1));
}

bool fill_span(RasterContext& c, std::vector<uint32_t>& mask, uint64_t c0, uint64_t c1,
               uint64_t row) {
    for (uint64_t w = c0 / 32; w <= c1 / 32; ++w) {
        if (!c.count(c.sample_writes, raster_max_sample_writes, raster_sample_limit)) return false;
        mask[row * c.words_per_row + w] |= span_bits(w, c0, c1);
    }
    return true;
}

uint32_t bit_count(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

// Floor and ceiling of values well within the range of int64_t.
inline __attribute__((always_inline)) double floor_small(double x) {
    const double t = static_cast<double>(static_cast<int64_t>(x));
    return t > x ? t - 1 : t;
}
inline __attribute__((always_inline)) double ceil_small(double x) {
    const double t = static_cast<double>(static_cast<int64_t>(x));
    return t < x ? t + 1 : t;
}

// Floor and ceiling of any finite value, without a library call for those within the range of
// int64_t.
inline __attribute__((always_inline)) double floor_any(double x) {
    return std::fabs(x) < 4e18 ? floor_small(x) : std::floor(x);
}
inline __attribute__((always_inline)) double ceil_any(double x) {
    return std::fabs(x) < 4e18 ? ceil_small(x) : std::ceil(x);
}

// Samples of columns c0 … c1 of one mask row that are set.
inline __attribute__((always_inline)) uint64_t count_set(const uint32_t* row, uint64_t c0,
                                                       uint64_t c1) {
    uint64_t n = 0;
    for (uint64_t w = c0 / 32; w <= c1 / 32; ++w) n += bit_count(row[w] & span_bits(w, c0, c1));
    return n;
}

// Sets columns c0 … c1 of one mask row; returns how many of them were clear.
inline __attribute__((always_inline)) uint64_t set_span(uint32_t* row, uint64_t c0, uint64_t c1) {
    uint64_t n = 0;
    for (uint64_t w = c0 / 32; w <= c1 / 32; ++w) {
        const uint32_t bits = span_bits(w, c0, c1);
        n += bit_count(bits & ~row[w]);
        row[w] |= bits;
    }
    return n;
}

// Up to 32 consecutive columns of the mask rows, from column c0, as the low bits of a 64-bit
// value (bit j: column c0 + j), for primitives a few samples wide.
class RowWindow {
public:
    RowWindow(const RasterContext& c, std::vector<uint32_t>& mask, int64_t c0)
        : mask_(mask.data()), words_per_row_(c.words_per_row), first_(uint64_t(c0) / 32),
          shift_(uint64_t(c0) % 32), two_(first_ + 1 < c.words_per_row) {}

    __attribute__((always_inline)) uint64_t load(int64_t r) const {
        const uint32_t* row = word(r);
        return (uint64_t(row[0]) | (two_ ? uint64_t(row[1]) << 32 : 0)) >> shift_;
    }
    // Sets the window's columns in `bits` in row r; returns how many of them were clear.
    __attribute__((always_inline)) uint64_t set(int64_t r, uint64_t bits) {
        uint32_t* row = word(r);
        const uint64_t placed = bits << shift_;
        const uint64_t before = uint64_t(row[0]) | (two_ ? uint64_t(row[1]) << 32 : 0);
        const uint64_t fresh = placed & ~before;
        row[0] |= static_cast<uint32_t>(placed);
        if (placed >> 32) row[1] |= static_cast<uint32_t>(placed >> 32);
        return bit_count(static_cast<uint32_t>(fresh)) +
               bit_count(static_cast<uint32_t>(fresh >> 32));
    }

private:
    uint32_t* word(int64_t r) const { return mask_ + uint64_t(r) * words_per_row_ + first_; }

    uint32_t* mask_;
    uint64_t words_per_row_, first_, shift_;
    bool two_;
};

// Adds the work of a primitive drawn in one go; the caller has made sure that no counter can
// reach its limit on the way, so the counters end as the sample-by-sample drawing leaves them.
void add_work(RasterContext& c, uint64_t units) {
    c.work_units = units > UINT64_MAX - c.work_units ? UINT64_MAX : c.work_units + units;
}

// True when `n` more counts of `counter` stay within `limit`.
bool within(uint64_t counter, uint64_t n, uint64_t limit) {
    return counter <= limit && n <= limit - counter;
}

bool finite(double a, double b) { return std::isfinite(a) && std::isfinite(b); }

// Strokes and triangles whose box holds at most this many samples (and 32 columns) test sample
// by sample.
constexpr uint64_t small_stroke_area = 96;
constexpr uint64_t small_fill_area = 16;

ViewportPointD to_samples(const RasterContext& c, const ViewportPointD& p) {
    return sample_point(c, p);
}

// Rows (or columns) whose sample centres lie in [v0, v1], clamped to [0, n - 1].
inline __attribute__((always_inline)) bool sample_range(double n, double v0, double v1,
                                                      int64_t& first, int64_t& last) {
    if (!finite(v0, v1) || v0 > v1) return false;
    const double l = floor_any(v1 - 0.5);
    if (l < 0) return false;
    const double f = ceil_any(v0 - 0.5);
    if (f >= n) return false;
    first = static_cast<int64_t>(std::clamp(f, 0.0, n - 1));
    last = static_cast<int64_t>(std::min(l, n - 1));
    return first <= last;
}

}  // namespace

bool dot_sample(const RasterContext& c, double x, double y, bool& inside, uint64_t& column,
                uint64_t& row) {
    const double ex = (x - c.view.world.x0) / c.view.pixel_x;
    const double ey = (y - c.view.world.y0) / c.view.pixel_y;
    if (!finite(ex, ey)) return false;
    const double gx = std::floor(ex), gy = std::floor(ey);
    const double hx = gx - c.view.offset_x + 1, hy = gy - c.view.offset_y + 1;
    inside = !(hx < 0 || hy < 0 || hx >= c.view.raster_width || hy >= c.view.raster_height);
    if (!inside) return true;
    column = 2 * static_cast<uint64_t>(hx) + (ex - gx >= 0.5 ? 1 : 0);
    row = 2 * static_cast<uint64_t>(hy) + (ey - gy >= 0.5 ? 1 : 0);
    return true;
}

bool plot_sample(RasterContext& c, LayerMasks& slot, bool interior, bool outline,
                 uint64_t column, uint64_t row) {
    if (interior && !set_sample(c, slot.interior, column, row)) return false;
    if (outline && !set_sample(c, slot.outline, column, row)) return false;
    return true;
}

bool plot_dot(RasterContext& c, LayerMasks& slot, bool interior, bool outline, double x,
              double y) {
    bool inside = false;
    uint64_t column = 0, row = 0;
    if (!dot_sample(c, x, y, inside, column, row)) {
        c.status |= raster_failure;
        return false;
    }
    return !inside || plot_sample(c, slot, interior, outline, column, row);
}

bool fill_box(RasterContext& c, LayerMasks& slot, const BoxD& box, bool& filled) {
    const ViewportPointD a = to_samples(c, {box.x0, box.y0});
    const ViewportPointD b = to_samples(c, {box.x1, box.y1});
    if (!finite(a.x, a.y) || !finite(b.x, b.y)) {
        c.status |= raster_failure;
        return false;
    }
    const double w2 = static_cast<double>(c.mask_width), h2 = static_cast<double>(c.mask_height);
    if (a.x >= b.x) return true;
    double c1 = std::ceil(b.x - 0.5), c0 = std::ceil(a.x - 0.5);
    if (c1 <= 0 || c0 >= w2) return true;
    c0 = std::clamp(c0, 0.0, w2), c1 = std::clamp(c1, 0.0, w2);
    if (c0 >= c1) return true;
    if (a.y >= b.y) return true;
    double r1 = std::ceil(b.y - 0.5), r0 = std::ceil(a.y - 0.5);
    if (r1 <= 0 || r0 >= h2) return true;
    r0 = std::clamp(r0, 0.0, h2), r1 = std::clamp(r1, 0.0, h2);
    if (r0 >= r1) return true;
    filled = true;
    for (uint64_t r = static_cast<uint64_t>(r0); r < static_cast<uint64_t>(r1); ++r)
        if (!fill_span(c, slot.interior, static_cast<uint64_t>(c0), static_cast<uint64_t>(c1) - 1,
                       r))
            return false;
    return true;
}

bool fill_triangle(RasterContext& c, std::vector<uint32_t>& mask, bool& filled,
                   const ViewportPointD& p0, const ViewportPointD& p1, const ViewportPointD& p2) {
    return fill_sample_triangle(c, mask, filled, to_samples(c, p0), to_samples(c, p1),
                                to_samples(c, p2));
}

bool fill_sample_triangle(RasterContext& c, std::vector<uint32_t>& mask, bool& filled,
                          const ViewportPointD& s0, const ViewportPointD& s1,
                          const ViewportPointD& s2) {
    ViewportPointD v[3] = {s0, s1, s2};
    for (const auto& p : v)
        if (!finite(p.x, p.y)) {
            c.status |= raster_failure;
            return false;
        }
    const double cross = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
    if (!std::isfinite(cross)) {
        c.status |= raster_failure;
        return false;
    }
    if (cross == 0) return true;
    if (cross < 0) std::swap(v[1], v[2]);
    const double w2 = static_cast<double>(c.mask_width), h2 = static_cast<double>(c.mask_height);
    const double xmin = std::min({v[0].x, v[1].x, v[2].x}), xmax = std::max({v[0].x, v[1].x, v[2].x});
    const double ymin = std::min({v[0].y, v[1].y, v[2].y}), ymax = std::max({v[0].y, v[1].y, v[2].y});
    double first = ceil_any(xmin - 0.5), last = floor_any(xmax - 0.5);
    if (last < 0 || first >= w2) return true;
    first = std::clamp(first, 0.0, w2 - 1), last = std::min(last, w2 - 1);
    if (first > last) return true;
    int64_t r0 = 0, r1 = 0;
    if (!sample_range(h2, ymin, ymax, r0, r1)) return true;
    double dx[3], dy[3];
    bool excludes[3];
    for (int k = 0; k < 3; ++k) {
        dx[k] = v[(k + 1) % 3].x - v[k].x;
        dy[k] = v[(k + 1) % 3].y - v[k].y;
        excludes[k] = dy[k] > 0 || (dy[k] == 0 && dx[k] >= 0);
    }
    auto edge = [&](int k, double qx, double qy) {
        return (qy - v[k].y) * dx[k] - (qx - v[k].x) * dy[k];
    };
    auto inside_edge = [&](int k, double e) { return e > 0 || (e == 0 && !excludes[k]); };
    const int64_t c0 = static_cast<int64_t>(first), c1 = static_cast<int64_t>(last);
    const uint64_t area = uint64_t(c1 - c0 + 1) * uint64_t(r1 - r0 + 1);
    bool bounded = true;
    for (const auto& p : v) bounded = bounded && std::fabs(p.x) <= 1e150 && std::fabs(p.y) <= 1e150;
    if (bounded && within(c.fill_tests, area, raster_max_fill_tests) &&
        within(c.sample_writes, area, raster_max_sample_writes)) {
        if (c1 - c0 < 32 && area <= small_fill_area) {
            // A small triangle: its samples' edge values row by row into one window of bits.
            RowWindow window(c, mask, c0);
            const int n = static_cast<int>(c1 - c0 + 1);
            uint64_t written = 0;
            for (int64_t r = r0; r <= r1; ++r) {
                const double qy = r + 0.5;
                double rise[3];
                for (int k = 0; k < 3; ++k) rise[k] = (qy - v[k].y) * dx[k];
                uint64_t bits = 0;
                for (int j = 0; j < n; ++j) {
                    const double qx = (c0 + j) + 0.5;
                    bool in = true;
                    for (int k = 0; k < 3; ++k) {
                        const double e = rise[k] - (qx - v[k].x) * dy[k];
                        in = in & ((e > 0) | ((e == 0) & !excludes[k]));
                    }
                    bits |= uint64_t(in) << j;
                }
                if (!bits) continue;
                filled = true;
                written += window.set(r, bits);
            }
            c.fill_tests += area;
            c.sample_writes += written;
            add_work(c, area + written);
            return true;
        }
        // Every sample of the bounding box is tested, so the tests are counted at once. Along a
        // row each edge value is monotonic in the column (its factors are), so each edge admits
        // a prefix or a suffix of the row and the covered samples form one span.
        // Each edge's crossing of a row is estimated from its slope. The estimate is within
        // `margin` (a thousand times the rounding of it and of the edge values) of where the
        // exact edge values change sign, so a crossing that far from a sample centre decides
        // the span's end by itself; others are found by evaluating the edge values.
        double slope[3], margin[3];
        double magnitude = std::max(w2, h2);
        for (const auto& p : v) magnitude = std::max({magnitude, std::fabs(p.x), std::fabs(p.y)});
        for (int k = 0; k < 3; ++k) {
            slope[k] = dy[k] != 0 ? dx[k] / dy[k] : 0.0;
            margin[k] = 1e-12 * (magnitude * (1 + std::fabs(slope[k])) + 1);
            if (!std::isfinite(slope[k]) || !(margin[k] < 0.25)) slope[k] = 0.0, margin[k] = 1;
        }
        uint64_t written = 0;
        for (int64_t r = r0; r <= r1; ++r) {
            const double qy = r + 0.5;
            int64_t lo = c0, hi = c1;
            for (int k = 0; k < 3 && lo <= hi; ++k) {
                auto inside = [&](int64_t col) { return inside_edge(k, edge(k, col + 0.5, qy)); };
                if (dy[k] == 0) {
                    if (!inside(lo)) hi = lo - 1;
                    continue;
                }
                const double crossing = v[k].x + (qy - v[k].y) * slope[k] - 0.5;
                double x = crossing;  // beyond the columns by a whole one: any point there
                if (x > double(hi) + 1) x = double(hi) + 0.5;
                if (x < double(lo) - 1) x = double(lo) - 1.5;
                const double whole = floor_small(x), part = x - whole;
                const bool clear = part > margin[k] && part < 1 - margin[k];
                if (dy[k] > 0) {  // the edge admits the columns up to its crossing
                    int64_t last_in;
                    if (clear) {
                        last_in = std::clamp<int64_t>(static_cast<int64_t>(whole), lo - 1, hi);
                    } else {
                        last_in = static_cast<int64_t>(
                            floor_small(std::clamp(crossing, double(lo - 1), double(hi))));
                        while (last_in >= lo && !inside(last_in)) --last_in;
                        while (last_in < hi && inside(last_in + 1)) ++last_in;
                    }
                    hi = last_in;
                } else {  // from its crossing on
                    int64_t first_in;
                    if (clear) {
                        first_in = std::clamp<int64_t>(static_cast<int64_t>(whole) + 1, lo, hi + 1);
                    } else {
                        first_in = static_cast<int64_t>(
                            ceil_small(std::clamp(crossing, double(lo), double(hi + 1))));
                        while (first_in <= hi && !inside(first_in)) ++first_in;
                        while (first_in > lo && inside(first_in - 1)) --first_in;
                    }
                    lo = first_in;
                }
            }
            if (lo > hi) continue;
            filled = true;
            written += set_span(&mask[uint64_t(r) * c.words_per_row], uint64_t(lo), uint64_t(hi));
        }
        c.fill_tests += area;
        c.sample_writes += written;
        add_work(c, area + written);
        return true;
    }
    for (int64_t r = r0; r <= r1; ++r)
        for (int64_t col = c0; col <= c1; ++col) {
            if (!c.count(c.fill_tests, raster_max_fill_tests, raster_sample_limit)) return false;
            const double qx = col + 0.5, qy = r + 0.5;
            bool inside = true;
            for (int k = 0; k < 3; ++k) {
                const double e = edge(k, qx, qy);
                if (!std::isfinite(e)) {
                    c.status |= raster_failure;
                    return false;
                }
                if (!inside_edge(k, e)) inside = false;
            }
            if (!inside) continue;
            filled = true;
            if (!set_sample(c, mask, static_cast<uint64_t>(col), static_cast<uint64_t>(r)))
                return false;
        }
    return true;
}

namespace {

// Rows of a stroke: the x extent of the points of a row (the line y = qy) within an inner and
// within an outer radius of the segment from s to s + (ex, ey), as the union of the slices of
// the two end discs and of the band along the segment (one interval, as a stroke is convex).
// The extents are approximate (reciprocals instead of quotients), far closer than the gap
// between the two radii.
class StrokeRows {
public:
    StrokeRows(const ViewportPointD& s, double ex, double ey, double len2, double inner,
               double outer)
        : s_(s), ex_(ex), ey_(ey), len2_(len2), radius_{inner, outer} {
        const double len = std::sqrt(len2);
        for (int k = 0; k < 2; ++k) reach_[k] = radius_[k] * len;
        if (ey != 0) {
            slope_ = ex / ey;
            for (int k = 0; k < 2; ++k) half_[k] = reach_[k] / std::fabs(ey);
        }
        if (ex != 0) along_ = ey / ex, end_ = len2 / ex;
    }

    // Extent of the row for radius k (0 inner, 1 outer): hi < lo when the row misses the
    // stroke; false when the extent is not within ±1e7 (then it is not to be used). A row whose
    // band slice lies between the end normals is that slice: the end discs lie in the band.
    __attribute__((always_inline)) bool slice(double qy, int k, double& lo, double& hi) const {
        const double radius = radius_[k], w = qy - s_.y;
        double b0 = -INFINITY, b1 = INFINITY;
        bool inside_ends = len2_ > 0;
        if (len2_ > 0) {
            if (ey_ != 0) {  // within the band: |(x - s.x) ey - w ex| <= reach
                const double centre = s_.x + w * slope_;
                b0 = centre - half_[k], b1 = centre + half_[k];
            } else if (std::fabs(w * ex_) > reach_[k]) {
                b0 = INFINITY;
            }
            if (ex_ != 0) {  // between the end normals: 0 <= (x - s.x) ex + w ey <= len2
                const double a = s_.x - w * along_, b = a + end_;
                const double n0 = std::min(a, b), n1 = std::max(a, b);
                inside_ends = n0 <= b0 && b1 <= n1;
                b0 = std::max(b0, n0), b1 = std::min(b1, n1);
            } else if (w * ey_ < 0 || w * ey_ > len2_) {
                b0 = INFINITY;
                inside_ends = false;
            }
        }
        lo = b0 <= b1 ? b0 : INFINITY;
        hi = b0 <= b1 ? b1 : -INFINITY;
        if (!inside_ends) {
            auto disc = [&](double px, double dy) __attribute__((always_inline)) {
                const double h2 = radius * radius - dy * dy;
                if (h2 < 0) return;
                const double h = std::sqrt(h2);
                lo = std::min(lo, px - h);
                hi = std::max(hi, px + h);
            };
            disc(s_.x, w);
            disc(s_.x + ex_, w - ey_);
        }
        return !(hi >= lo) || (std::fabs(lo) <= 1e7 && std::fabs(hi) <= 1e7);
    }

private:
    ViewportPointD s_;
    double ex_, ey_, len2_;
    double radius_[2], reach_[2], half_[2] = {0, 0};
    double slope_ = 0, along_ = 0, end_ = 0;
};

}  // namespace

bool stroke_segment(RasterContext& c, uint64_t layer, std::vector<uint32_t>& mask,
                    const ViewportPointD& p0, const ViewportPointD& p1) {
    return stroke_sample_segment(c, layer, mask, to_samples(c, p0), to_samples(c, p1));
}

bool stroke_sample_segment(RasterContext& c, uint64_t layer, std::vector<uint32_t>& mask,
                           const ViewportPointD& p, const ViewportPointD& q) {
    const double dx = q.x - p.x, dy = q.y - p.y;
    if (!finite(p.x, p.y) || !finite(q.x, q.y) || !finite(dx, dy)) {
        c.status |= raster_failure;
        return false;
    }
    const double radius = std::max(0.5, c.view.dpr);
    const double w2 = static_cast<double>(c.mask_width), h2 = static_cast<double>(c.mask_height);
    double u = 0.0, v = 1.0;
    const double start[2] = {p.x, p.y}, delta[2] = {dx, dy}, upper[2] = {w2, h2};
    // Both ends within the widened rectangle: the clip keeps the whole segment (u = 0, v = 1,
    // as its quotients would find, rounding being monotonic).
    const double right = w2 + radius, top = h2 + radius;
    const bool inside = p.x >= -radius && p.x <= right && q.x >= -radius && q.x <= right &&
                        p.y >= -radius && p.y <= top && q.y >= -radius && q.y <= top;
    for (int a = 0; a < 2 && !inside; ++a) {
        if (delta[a] == 0) {
            if (start[a] + radius < 0 || upper[a] + radius - start[a] < 0) return true;
            continue;
        }
        const double t0 = (-radius - start[a]) / delta[a];
        const double t1 = (upper[a] + radius - start[a]) / delta[a];
        if (!finite(t0, t1)) {
            c.status |= raster_failure;
            return false;
        }
        u = std::max(u, std::min(t0, t1));
        v = std::min(v, std::max(t0, t1));
        if (u > v) return true;
    }
    const ViewportPointD s{p.x + u * dx, p.y + u * dy}, e{p.x + v * dx, p.y + v * dy};
    if (!finite(s.x, s.y) || !finite(e.x, e.y)) {
        c.status |= raster_failure;
        return false;
    }
    int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    const double reach = radius + 0.375;
    if (!sample_range(w2, std::min(s.x, e.x) - reach, std::max(s.x, e.x) + reach, c0, c1))
        return true;
    if (!sample_range(h2, std::min(s.y, e.y) - reach, std::max(s.y, e.y) + reach, r0, r1))
        return true;
    const double ex = e.x - s.x, ey = e.y - s.y, len2 = ex * ex + ey * ey;
    if (!std::isfinite(len2)) {
        c.status |= raster_failure;
        return false;
    }
    double ox = 0.0, oy = 0.0;
    if (len2 > 0 && (c.display_mode == 1 ||
                     (c.display_mode == 2 && c.scene->layers[layer].pattern != 1))) {
        double k = std::clamp((c.view.dpr - 1) / 4, 0.0, 0.25);
        if ((ex > 0 && ey == 0) || (ex == 0 && ey > 0)) k = k / 2 + 0.25;
        // A zero shift (signed zeros) leaves every test point where it is.
        if (k != 0) {
            const double length = std::sqrt(len2);
            ox = k * -ey / length;
            oy = k * ex / length;
        }
    }
    auto distance2 = [&](int64_t col, int64_t r) __attribute__((always_inline)) {
        const double qx = col + 0.5 + ox, qy = r + 0.5 + oy;
        double t = len2 > 0 ? ((qx - s.x) * ex + (qy - s.y) * ey) / len2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        const double ddx = qx - (s.x + t * ex), ddy = qy - (s.y + t * ey);
        return ddx * ddx + ddy * ddy;
    };
    const uint64_t area = uint64_t(c1 - c0 + 1) * uint64_t(r1 - r0 + 1);
    const bool bounded = std::fabs(s.x) <= 1e6 && std::fabs(s.y) <= 1e6 && std::fabs(e.x) <= 1e6 &&
                         std::fabs(e.y) <= 1e6;
    if (bounded && within(c.stroke_tests, area, raster_max_stroke_tests) &&
        within(c.sample_writes, area, raster_max_sample_writes)) {
        // Every sample of the bounding box is either found set (a write) or tested, so both are
        // counted per row from the bits already set. Per row, the samples whose test point lies
        // in the slice of the stroke with a slightly smaller radius pass the distance test for
        // certain and are set as a span; those outside the slice with a slightly larger radius
        // fail it for certain; the few in between are tested exactly as one by one. The margin
        // (1e-3 samples) is far above the rounding of the test and of the slices.
        uint64_t already = 0, written = 0;
        if (c1 - c0 < 32 && area <= small_stroke_area) {
            // A short segment: each row's samples in one window of bits; only the clear ones
            // are tested, most of them without the quotient of the distance.
            const double r2 = radius * radius;
            const bool line = len2 >= 1e-12;
            const double inner = (r2 - 1e-6) * len2, outer = (r2 + 1e-6) * len2;
            auto within_radius = [&](int64_t col, int64_t r) __attribute__((always_inline)) {
                const double qx = col + 0.5 + ox, qy = r + 0.5 + oy;
                const double a = qx - s.x, b = qy - s.y;
                if (len2 > 0) {
                    // Where the distance quotient is not positive the nearest point is the start
                    // exactly, where it reaches 1 the end; in between the distance to the line
                    // decides unless it is within 1e-6 of the radius, far above its rounding.
                    const double along = a * ex + b * ey;
                    if (along >= len2) {
                        const double fx = qx - (s.x + ex), fy = qy - (s.y + ey);
                        return fx * fx + fy * fy <= r2;
                    }
                    if (along > 0) {
                        const double across = a * ey - b * ex, a2 = across * across;
                        if (line && a2 < inner) return true;
                        if (line && a2 > outer) return false;
                        return distance2(col, r) <= r2;
                    }
                }
                return a * a + b * b <= r2;
            };
            const uint64_t full = (uint64_t(1) << (c1 - c0 + 1)) - 1;
            RowWindow window(c, mask, c0);
            // The box has room for the largest shift of the test points; the nearest point of
            // the segment lies within its extent (give or take its rounding), so test points
            // farther than the radius from that extent along x or y are surely out.
            const double reach_x = radius + 1e-9, reach_y = radius + 1e-9;
            const double near_x0 = std::min(s.x, e.x) - reach_x - 0.5 - ox;
            const double near_x1 = std::max(s.x, e.x) + reach_x - 0.5 - ox;
            const double near_y0 = std::min(s.y, e.y) - reach_y - 0.5 - oy;
            const double near_y1 = std::max(s.y, e.y) + reach_y - 0.5 - oy;
            const int64_t k0 = std::max<int64_t>(c0, static_cast<int64_t>(ceil_any(near_x0)));
            const int64_t k1 = std::min<int64_t>(c1, static_cast<int64_t>(floor_any(near_x1)));
            const uint64_t near =
                k0 > k1 ? 0 : ((uint64_t(2) << (k1 - c0)) - 1) & ~((uint64_t(1) << (k0 - c0)) - 1);
            for (int64_t r = r0; r <= r1; ++r) {
                const uint64_t bits = window.load(r);
                already += bit_count(static_cast<uint32_t>(bits & full));
                if (r < near_y0 || r > near_y1) continue;
                uint64_t todo = ~bits & near, hit = 0;
                while (todo) {
                    const int j = __builtin_ctzll(todo);
                    todo &= todo - 1;
                    if (within_radius(c0 + j, r)) hit |= uint64_t(1) << j;
                }
                if (hit) written += window.set(r, hit);
            }
            c.stroke_tests += area - already;
            c.sample_writes += already + written;
            add_work(c, area + written);
            return true;
        }
        auto test_columns = [&](uint32_t* row, int64_t r, int64_t k0, int64_t k1)
                                __attribute__((always_inline)) {
            for (int64_t col = k0; col <= k1; ++col) {
                uint32_t& word = row[col / 32];
                const uint32_t bit = uint32_t(1) << (col % 32);
                if (!(word & bit) && distance2(col, r) <= radius * radius) {
                    word |= bit;
                    ++written;
                }
            }
        };
        const StrokeRows rows(s, ex, ey, len2, radius - 1e-3, radius + 1e-3);
        // Columns whose test point lies in [lo, hi], within [k0, k1]. A column within 1e-9 of
        // either end may be counted in or out: it lies in the gap between the two radii, where
        // either way gives the same samples.
        auto columns = [&](double lo, double hi, int64_t k0, int64_t k1, int64_t& first,
                           int64_t& last) __attribute__((always_inline)) {
            const double a = std::clamp(lo - 0.5 - ox, double(k0), double(k1 + 1));
            const double b = std::clamp(hi - 0.5 - ox, double(k0 - 1), double(k1)) + 1;
            first = static_cast<int64_t>(a + (1 - 1e-9));
            last = static_cast<int64_t>(b) - 1;
        };
        for (int64_t r = r0; r <= r1; ++r) {
            uint32_t* row = &mask[uint64_t(r) * c.words_per_row];
            already += count_set(row, uint64_t(c0), uint64_t(c1));
            const double qy = r + 0.5 + oy;
            int64_t k0 = c0, k1 = c1, i0 = 0, i1 = -1;
            double lo, hi;
            if (rows.slice(qy, 1, lo, hi)) {
                if (hi < lo) continue;
                columns(lo, hi, c0, c1, k0, k1);
                if (k0 > k1) continue;
                if (rows.slice(qy, 0, lo, hi) && lo <= hi) columns(lo, hi, k0, k1, i0, i1);
            }
            if (i0 > i1) {
                test_columns(row, r, k0, k1);
                continue;
            }
            test_columns(row, r, k0, i0 - 1);
            written += set_span(row, uint64_t(i0), uint64_t(i1));
            test_columns(row, r, i1 + 1, k1);
        }
        c.stroke_tests += area - already;
        c.sample_writes += already + written;
        add_work(c, area + written);
        return true;
    }
    for (int64_t r = r0; r <= r1; ++r)
        for (int64_t col = c0; col <= c1; ++col) {
            uint32_t& word = mask[r * c.words_per_row + col / 32];
            const uint32_t bit = uint32_t(1) << (col % 32);
            if (word & bit) {
                if (!c.count(c.sample_writes, raster_max_sample_writes, raster_sample_limit))
                    return false;
                continue;
            }
            if (!c.count(c.stroke_tests, raster_max_stroke_tests, raster_sample_limit)) return false;
            const double d2 = distance2(col, r);
            if (!std::isfinite(d2)) {
                c.status |= raster_failure;
                return false;
            }
            if (d2 <= radius * radius) {
                if (!c.count(c.sample_writes, raster_max_sample_writes, raster_sample_limit))
                    return false;
                word |= bit;
            }
        }
    return true;
}

}  // namespace ostra
