/*
 * Checks the triangle fill, the segment stroke and the single-instance grid ranges of the raster
 * code against reference versions in this file that work sample by sample. Each case copies one
 * RasterContext and one mask into a got pair and a want pair. It runs the library call on the
 * first pair and the reference on the second, then compares return values, filled flags, masks,
 * status and every counter. Random masks, snapped and free coordinates and forced degenerate
 * shapes reach the tie and clipping paths. The limit test starts counters just below their maxima,
 * so both sides must stop at the same sample.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "viewport/raster_context.hpp"

// The triangle and stroke rasterisers against a plain sample-by-sample drawing of the same rules:
// every mask bit, the filled flag, the outcome and every counter must agree, also when a limit
// stops the drawing half-way.

namespace {

using ostra::RasterContext;
using ostra::ViewportPointD;

constexpr uint32_t raster_columns = 38;  // 80 samples: two full words and a partial one per row
constexpr uint32_t raster_rows = 30;

// Owns the scene and visibility that each context points to, so a Fixture must outlive the
// contexts made from it; layer 1 is the one reference_stroke treats as hollow.
struct Fixture {
    ostra::ViewportScene scene;
    ostra::ViewportVisibility visibility;

    Fixture() {
        scene.layers.resize(2);
        scene.layers[1].pattern = 1;  // hollow
    }

    // Sample space equals the world frame shifted by (-3, -2); samples are 0.5 units wide.
    RasterContext context(double dpr, uint32_t mode) const {
        RasterContext c;
        c.scene = &scene;
        c.visibility = &visibility;
        // The bordered box spans 38 × 30 world units from (-3, -2); at two samples per unit this
        // gives the 2 × 38 by 2 × 30 sample mask set below.
        c.view.bordered = {-3, -2, -3 + raster_columns, -2 + raster_rows};
        c.view.world = {-2, -1, -4 + raster_columns, -3 + raster_rows};
        c.view.pixel_x = c.view.pixel_y = 1;
        c.view.scale_x = c.view.scale_y = 2;
        c.view.dpr = dpr;
        c.view.raster_width = raster_columns;
        c.view.raster_height = raster_rows;
        c.display_mode = mode;
        c.mask_width = 2 * raster_columns;
        c.mask_height = 2 * raster_rows;
        // Rounds up: (76 + 31) / 32 = 3 words per row, the last holding 76 - 64 = 12 samples.
        c.words_per_row = (c.mask_width + 31) / 32;
        c.words_per_mask = c.words_per_row * c.mask_height;
        return c;
    }
};

// The offset from the bordered corner times the scale: world (-2, -1) becomes sample (2, 2), and
// sample centres sit at half-integers.
ViewportPointD samples(const RasterContext& c, const ViewportPointD& p) {
    return {(p.x - c.view.bordered.x0) * c.view.scale_x, (p.y - c.view.bordered.y0) * c.view.scale_y};
}

// Words are row-major, and column col is bit col % 32 of word col / 32 in its row; the shift binds
// tighter than &, so the word is shifted first and its lowest bit read.
bool test_bit(const std::vector<uint32_t>& mask, const RasterContext& c, int64_t col, int64_t row) {
    return mask[row * c.words_per_row + col / 32] >> (col % 32) & 1;
}

// A bit already set costs nothing and succeeds; a new bit is counted as a sample write first and
// set only when the count is granted, so a refused write leaves the mask unchanged.
bool write_bit(RasterContext& c, std::vector<uint32_t>& mask, int64_t col, int64_t row) {
    if (test_bit(mask, c, col, row)) return true;
    if (!c.count(c.sample_writes, ostra::raster_max_sample_writes, ostra::raster_sample_limit))
        return false;
    mask[row * c.words_per_row + col / 32] |= uint32_t(1) << (col % 32);
    return true;
}

// Columns (or rows) whose centres lie in [lo, hi], clamped to [0, n - 1]; false when none.
bool centre_range(double n, double lo, double hi, int64_t& first, int64_t& last) {
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) return false;
    // Centre i + 0.5 lies in [lo, hi] when ceil(lo - 0.5) ≤ i ≤ floor(hi - 0.5): lo 1.2 and hi 3.5
    // give columns 1 to 3, with centre 3.5 on hi included.
    const double l = std::floor(hi - 0.5), f = std::ceil(lo - 0.5);
    // Rejecting before clamping keeps a range that lies wholly off one side from collapsing onto
    // column 0 or n - 1.
    if (l < 0 || f >= n) return false;
    first = int64_t(std::clamp(f, 0.0, n - 1));
    last = int64_t(std::min(l, n - 1));
    return first <= last;
}

// Sets the samples whose centres lie inside the triangle, row by row, charging one fill test per
// sample of the clipped bounding box before testing it. It returns false at the first refused
// count and keeps the samples drawn so far. A zero-area triangle, or one wholly outside the mask,
// returns true with nothing counted.
bool reference_triangle(RasterContext& c, std::vector<uint32_t>& mask, bool& filled,
                        ViewportPointD a, ViewportPointD b, ViewportPointD d) {
    ViewportPointD v[3] = {samples(c, a), samples(c, b), samples(c, d)};
    const double cross = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
    if (cross == 0) return true;
    // Swapping two vertices makes the cross positive, so the edge test below needs only one
    // orientation.
    if (cross < 0) std::swap(v[1], v[2]);
    const double w2 = double(c.mask_width), h2 = double(c.mask_height);
    int64_t c0, c1, r0, r1;
    const double xs[3] = {v[0].x, v[1].x, v[2].x}, ys[3] = {v[0].y, v[1].y, v[2].y};
    const double first = std::ceil(*std::min_element(xs, xs + 3) - 0.5);
    const double last = std::floor(*std::max_element(xs, xs + 3) - 0.5);
    if (last < 0 || first >= w2) return true;
    c0 = int64_t(std::clamp(first, 0.0, w2 - 1));
    c1 = int64_t(std::min(last, w2 - 1));
    if (c0 > c1) return true;
    if (!centre_range(h2, *std::min_element(ys, ys + 3), *std::max_element(ys, ys + 3), r0, r1))
        return true;
    for (int64_t r = r0; r <= r1; ++r)
        for (int64_t col = c0; col <= c1; ++col) {
            // Charged before the inside test, so every sample of the box costs a test whether or
            // not it is covered.
            if (!c.count(c.fill_tests, ostra::raster_max_fill_tests, ostra::raster_sample_limit))
                return false;
            bool inside = true;
            for (int k = 0; k < 3; ++k) {
                const ViewportPointD& s = v[k];
                const double dx = v[(k + 1) % 3].x - s.x, dy = v[(k + 1) % 3].y - s.y;
                // The edge function is positive on the inside of a positive-cross triangle and
                // zero for a centre on the edge's line.
                const double e = (r + 0.5 - s.y) * dx - (col + 0.5 - s.x) * dy;
                // A centre on an edge counts only for edges with dy < 0, or with dy == 0 and dx <
                // 0. Two positive triangles walk a shared edge in opposite directions, so such a
                // centre goes to exactly one of them.
                const bool ties_out = dy > 0 || (dy == 0 && dx >= 0);
                inside = inside && (e > 0 || (e == 0 && !ties_out));
            }
            if (!inside) continue;
            // Set before the write, so a covered sample that is already in the mask, or whose
            // write is refused, still marks the triangle as filled.
            filled = true;
            if (!write_bit(c, mask, col, r)) return false;
        }
    return true;
}

// Draws the segment as a capsule of radius max(0.5, dpr) samples, after clipping it to the mask
// widened by that radius. A sample already set costs a counted write. Any other sample costs a
// counted stroke test and, when its possibly shifted centre lies within the radius, a write.
// Returns false at the first refused count, otherwise true, including when nothing is in reach.
bool reference_stroke(RasterContext& c, uint64_t layer, std::vector<uint32_t>& mask,
                      ViewportPointD a, ViewportPointD b) {
    const ViewportPointD p = samples(c, a), q = samples(c, b);
    const double radius = std::max(0.5, c.view.dpr);
    double u = 0, w = 1;
    const double start[2] = {p.x, p.y}, delta[2] = {q.x - p.x, q.y - p.y};
    const double upper[2] = {double(c.mask_width), double(c.mask_height)};
    // Clips the parameter interval [u, w] to each axis of the widened mask in turn; an axis with
    // no movement either keeps the whole interval or rules the segment out.
    for (int k = 0; k < 2; ++k) {
        if (delta[k] == 0) {
            if (start[k] + radius < 0 || upper[k] + radius - start[k] < 0) return true;
            continue;
        }
        // These are the parameters where the line crosses -radius and upper + radius; a negative
        // delta swaps their order, hence the min and max.
        const double t0 = (-radius - start[k]) / delta[k];
        const double t1 = (upper[k] + radius - start[k]) / delta[k];
        u = std::max(u, std::min(t0, t1));
        w = std::min(w, std::max(t0, t1));
        if (u > w) return true;
    }
    const ViewportPointD s{p.x + u * delta[0], p.y + u * delta[1]};
    const ViewportPointD e{p.x + w * delta[0], p.y + w * delta[1]};
    int64_t c0, c1, r0, r1;
    // The clipped segment's box is widened by the radius plus 0.375, the largest centre shift the
    // offset below can give.
    if (!centre_range(upper[0], std::min(s.x, e.x) - radius - 0.375,
                      std::max(s.x, e.x) + radius + 0.375, c0, c1) ||
        !centre_range(upper[1], std::min(s.y, e.y) - radius - 0.375,
                      std::max(s.y, e.y) + radius + 0.375, r0, r1))
        return true;
    const double dx = e.x - s.x, dy = e.y - s.y, len2 = dx * dx + dy * dy;
    double ox = 0, oy = 0;
    const bool hollow = c.scene->layers[layer].pattern == 1;
    // Mode 1 always shifts the test point, mode 2 only on layers that are not hollow, and mode 0
    // never; a zero-length segment has no direction and is not shifted.
    if (len2 > 0 && (c.display_mode == 1 || (c.display_mode == 2 && !hollow))) {
        // The shift grows with dpr: 0 at 1, 0.125 at 1.5, capped at 0.25 from 2 on. Segments with
        // positive dx along a row, or positive dy along a column, get k / 2 + 0.25: 0.25 at dpr 1
        // and 0.375 at 2.
        double k = std::clamp((c.view.dpr - 1) / 4, 0.0, 0.25);
        if ((dx > 0 && dy == 0) || (dx == 0 && dy > 0)) k = k / 2 + 0.25;
        // (-dy, dx) / length is a unit normal, so the shift has length k.
        ox = k * -dy / std::sqrt(len2);
        oy = k * dx / std::sqrt(len2);
    }
    for (int64_t r = r0; r <= r1; ++r)
        for (int64_t col = c0; col <= c1; ++col) {
            // An already set sample is not tested again but is still charged as a sample write, so
            // a pre-set mask changes the counters as well as the bits.
            if (test_bit(mask, c, col, r)) {
                if (!c.count(c.sample_writes, ostra::raster_max_sample_writes,
                             ostra::raster_sample_limit))
                    return false;
                continue;
            }
            if (!c.count(c.stroke_tests, ostra::raster_max_stroke_tests, ostra::raster_sample_limit))
                return false;
            const double qx = col + 0.5 + ox, qy = r + 0.5 + oy;
            // Projects the shifted centre onto the segment and clamps it to the ends, giving round
            // caps; a zero-length segment uses its start, giving a disc.
            const double t = std::clamp(len2 > 0 ? ((qx - s.x) * dx + (qy - s.y) * dy) / len2 : 0.0, 0.0, 1.0);
            const double ex = qx - (s.x + t * dx), ey = qy - (s.y + t * dy);
            if (ex * ex + ey * ey <= radius * radius && !write_bit(c, mask, col, r)) return false;
        }
    return true;
}

void expect_same(const RasterContext& got, const RasterContext& want, const std::vector<uint32_t>& got_mask,
                 const std::vector<uint32_t>& want_mask, const char* what, int index) {
    SCOPED_TRACE(testing::Message() << what << " case " << index);
    EXPECT_EQ(got_mask, want_mask);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.work_units, want.work_units);
    EXPECT_EQ(got.fill_tests, want.fill_tests);
    EXPECT_EQ(got.stroke_tests, want.stroke_tests);
    EXPECT_EQ(got.sample_writes, want.sample_writes);
}

// Coordinates on a quarter-sample grid (ties with sample centres and edges along rows), or free.
ViewportPointD random_point(std::mt19937_64& random, bool snapped) {
    // The range reaches past the bordered box [-3, 35] × [-2, 28] on every side, so many shapes
    // get clipped.
    std::uniform_real_distribution<double> x(-6, raster_columns + 3), y(-5, raster_rows + 3);
    ViewportPointD p{x(random), y(random)};
    // An eighth of a world unit is a quarter sample; the sample centres at -2.75 + 0.5 i lie on
    // this grid, so ties are exact.
    if (snapped) p = {std::round(p.x * 8) / 8, std::round(p.y * 8) / 8};
    return p;
}

// Half the time the mask is empty; otherwise each word is the AND of two random words, about a
// quarter of the bits set. In each row's last word only the low mask_width % 32 bits are kept,
// here 12.
std::vector<uint32_t> random_mask(std::mt19937_64& random, const RasterContext& c) {
    std::vector<uint32_t> mask(c.words_per_mask, 0);
    const uint32_t keep = uint32_t(1) << (c.mask_width % 32);
    if (random() % 2)
        for (uint64_t i = 0; i < mask.size(); ++i)
            mask[i] = uint32_t(random()) & uint32_t(random()) &
                      (i % c.words_per_row == c.words_per_row - 1 ? keep - 1 : ~uint32_t(0));
    return mask;
}

TEST(RasterPrimitivesTest, TrianglesCoverTheSamplesOfTheSampleRule) {
    Fixture fixture;
    std::mt19937_64 random(7);
    // The forced shapes are applied in order, so a later rule overrides an earlier one in the same
    // case.
    for (int i = 0; i < 4000; ++i) {
        RasterContext got = fixture.context(1.0, 1);
        std::vector<uint32_t> got_mask = random_mask(random, got);
        const bool snapped = i % 2 == 0;
        ViewportPointD v[3] = {random_point(random, snapped), random_point(random, snapped),
                               random_point(random, snapped)};
        if (i % 7 == 0) v[2] = {v[1].x + (v[1].x - v[0].x), v[1].y + (v[1].y - v[0].y)};  // collinear
        if (i % 5 == 0) v[1].y = v[0].y;  // an edge along a row
        if (i % 11 == 0) v[2] = {v[0].x + 0.01, v[0].y + 30};  // a sliver
        if (i % 13 == 0) {  // a steep edge through sample centres, up to rounding
            // x is the world centre of sample column i % 40: (-2.75 + 3) × 2 = 0.5.
            const double x = -2.75 + 0.5 * (i % 40);
            v[0] = {x, -1.85};
            v[1] = {x + 0.1, 12.15};
        }
        // Both sides start from identical copies of context and mask, so any difference comes from
        // the drawing.
        RasterContext want = got;
        std::vector<uint32_t> want_mask = got_mask;
        bool got_filled = false, want_filled = false;
        const bool got_ok = ostra::fill_triangle(got, got_mask, got_filled, v[0], v[1], v[2]);
        const bool want_ok = reference_triangle(want, want_mask, want_filled, v[0], v[1], v[2]);
        EXPECT_EQ(got_ok, want_ok);
        EXPECT_EQ(got_filled, want_filled);
        expect_same(got, want, got_mask, want_mask, "triangle", i);
    }
}

TEST(RasterPrimitivesTest, StrokesSetTheSamplesOfTheSampleRule) {
    Fixture fixture;
    std::mt19937_64 random(11);
    const double dprs[] = {0.25, 0.5, 1.0, 1.5, 2.0};
    for (int i = 0; i < 4000; ++i) {
        // dpr repeats every 5 cases and mode follows i / 5 % 3, so each dpr meets modes 0, 1 and
        // 2; every fourth case uses the hollow layer 1.
        RasterContext got = fixture.context(dprs[i % 5], uint32_t(i / 5 % 3));
        std::vector<uint32_t> got_mask = random_mask(random, got);
        const bool snapped = i % 2 == 0;
        ViewportPointD a = random_point(random, snapped), b = random_point(random, snapped);
        if (i % 9 == 0) b.y = a.y;  // horizontal
        if (i % 13 == 0) b.x = a.x;  // vertical
        if (i % 17 == 0) b = a;      // a point
        if (i % 19 == 0) a = {-500, 3.25}, b = {700, 40.5};  // clipped at both ends
        const uint64_t layer = i % 4 == 0 ? 1 : 0;
        RasterContext want = got;
        std::vector<uint32_t> want_mask = got_mask;
        const bool got_ok = ostra::stroke_segment(got, layer, got_mask, a, b);
        const bool want_ok = reference_stroke(want, layer, want_mask, a, b);
        EXPECT_EQ(got_ok, want_ok);
        expect_same(got, want, got_mask, want_mask, "stroke", i);
    }
}

// Shapes a few samples across, as records a few pixels wide give them: sizes from a twentieth of
// a sample to eight samples, near word boundaries of the mask rows and its edges.
TEST(RasterPrimitivesTest, SmallShapesFollowTheSampleRule) {
    Fixture fixture;
    std::mt19937_64 random(13);
    const double sizes[] = {0.05, 0.3, 0.5, 1.0, 1.5, 2.5, 4.0, 8.0};
    const double dprs[] = {0.5, 1.0, 1.5, 2.0};
    for (int i = 0; i < 12000; ++i) {
        const double size = sizes[i % 8] / 2;  // samples are half a world unit
        // dpr steps every 8 cases, so each size meets each dpr; the mode steps every 32.
        RasterContext got = fixture.context(dprs[i / 8 % 4], uint32_t(i / 32 % 3));
        std::vector<uint32_t> got_mask = random_mask(random, got);
        const bool snapped = i % 3 == 0;
        ViewportPointD centre = random_point(random, snapped);
        // World -3 is sample 0, so -3 + 16 k is sample 32 k: columns 0, 32 and 64 start mask
        // words, and larger k land past the mask.
        if (i % 5 == 0) centre.x = -3 + 16 * double(random() % 6);  // at a word boundary
        std::uniform_real_distribution<double> offset(-size, size);
        ViewportPointD v[3];
        for (auto& p : v) {
            p = {centre.x + offset(random), centre.y + offset(random)};
            if (snapped) p = {std::round(p.x * 8) / 8, std::round(p.y * 8) / 8};
        }
        if (i % 7 == 0) v[1].y = v[0].y;  // along a row
        if (i % 11 == 0) v[1].x = v[0].x;  // along a column
        const uint64_t layer = i % 4 == 0 ? 1 : 0;
        RasterContext want = got;
        std::vector<uint32_t> want_mask = got_mask;
        bool got_filled = false, want_filled = false;
        EXPECT_EQ(ostra::fill_triangle(got, got_mask, got_filled, v[0], v[1], v[2]),
                  reference_triangle(want, want_mask, want_filled, v[0], v[1], v[2]));
        EXPECT_EQ(got_filled, want_filled);
        // An outline of three strokes over the same mask: later strokes meet the samples of the
        // earlier ones.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(ostra::stroke_segment(got, layer, got_mask, v[k], v[(k + 1) % 3]),
                      reference_stroke(want, layer, want_mask, v[k], v[(k + 1) % 3]));
        // The counters compared here add up the triangle and all three strokes.
        expect_same(got, want, got_mask, want_mask, "small shape", i);
    }
}

// Counters a few units below their limits: the drawing stops at the same sample, with the same
// status bit and work count.
TEST(RasterPrimitivesTest, LimitsStopAtTheSameSample) {
    Fixture fixture;
    const ViewportPointD a{0.3, 0.2}, b{30.1, 3.7}, d{12.4, 25.6};
    for (uint64_t room : {0, 1, 5, 40, 200}) {
        for (int counter = 0; counter < 3; ++counter) {
            RasterContext got = fixture.context(1.0, 1);
            // A nonzero starting work count is compared on how both sides change it.
            got.work_units = 1000;
            if (counter == 0) got.fill_tests = ostra::raster_max_fill_tests - room;
            if (counter == 1) got.stroke_tests = ostra::raster_max_stroke_tests - room;
            if (counter == 2) got.sample_writes = ostra::raster_max_sample_writes - room;
            // Bits 0, 8, 16 and 24 of every word are set, so the already-set paths and new writes
            // both come up.
            std::vector<uint32_t> got_mask(got.words_per_mask, 0x01010101);
            RasterContext want = got;
            std::vector<uint32_t> want_mask = got_mask;
            bool got_filled = false, want_filled = false;
            EXPECT_EQ(ostra::fill_triangle(got, got_mask, got_filled, a, b, d),
                      reference_triangle(want, want_mask, want_filled, a, b, d));
            EXPECT_EQ(got_filled, want_filled);
            // The stroke runs on the context the triangle left, limit status included, so
            // behaviour after a stop must match too.
            EXPECT_EQ(ostra::stroke_segment(got, 0, got_mask, a, d),
                      reference_stroke(want, 0, want_mask, a, d));
            expect_same(got, want, got_mask, want_mask, "limit", int(room * 3 + counter));
        }
    }
}

}  // namespace

namespace {

// The ranges of a single instance without steps, from the rule in extended precision: the one
// instance unless the instance box widened by the tolerance misses the local box.
bool reference_single_range(const ostra::ViewportPlacement& p, const ostra::BoxD& l,
                            const ostra::BoxD& b, ostra::IndexRange& columns,
                            ostra::IndexRange& rows) {
    using LD = long double;
    // Both boxes are scaled by 100000 into the units of grid_origin, which the test rounds from
    // world coordinates times 1e5.
    const LD um = 100000.0;
    const LD lx0 = LD(l.x0) * um, ly0 = LD(l.y0) * um, lx1 = LD(l.x1) * um, ly1 = LD(l.y1) * um;
    const LD bx0 = LD(b.x0) * um, by0 = LD(b.y0) * um, bx1 = LD(b.x1) * um, by1 = LD(b.y1) * um;
    const LD ox = p.grid_origin.x, oy = p.grid_origin.y;
    // The tolerance on each axis is a relative part that grows with the summed magnitudes, plus
    // half a unit.
    const LD tol_x = (std::fabs(ox) + std::fabs(lx0) + std::fabs(lx1) + std::fabs(bx0) + std::fabs(bx1) + 1) * 7.105427357601002e-15L + 0.5L;
    const LD tol_y = (std::fabs(oy) + std::fabs(ly0) + std::fabs(ly1) + std::fabs(by0) + std::fabs(by1) + 1) * 7.105427357601002e-15L + 0.5L;
    // [lo, hi] holds the instance offsets at which the widened instance box meets the local box;
    // the one instance sits at offset 0.
    const LD lo_x = lx0 - bx1 - ox - tol_x, hi_x = lx1 - bx0 - ox + tol_x;
    const LD lo_y = ly0 - by1 - oy - tol_y, hi_y = ly1 - by0 - oy + tol_y;
    if (lo_x > hi_x || lo_y > hi_y) return false;
    rows = {0, 0};
    // A miss on either axis empties only the columns; rows stay {0, 0}.
    columns = lo_x > 0 || hi_x < 0 || lo_y > 0 || hi_y < 0 ? ostra::IndexRange{} : ostra::IndexRange{0, 0};
    return true;
}

// Single placements, some of them with the widened instance box a few units in the last place
// from touching the local box on one side.
TEST(RasterPrimitivesTest, SingleInstanceRangesFollowTheRuleAtTheTolerance) {
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> coordinate(-2e4, 2e4), size(0.001, 50);
    int cut = 0, kept = 0;
    for (int i = 0; i < 20000; ++i) {
        ostra::ViewportPlacement p;
        p.columns = p.rows = 1;
        // Origins are whole numbers in hundred-thousandths of a world unit, up to 2e9 in size.
        p.grid_origin = {std::round(coordinate(random) * 1e5), std::round(coordinate(random) * 1e5)};
        const ostra::BoxD b{-size(random), -size(random), size(random), size(random)};
        std::uniform_real_distribution<double> near(-60, 60);
        const double lx = p.grid_origin.x / 1e5 + near(random), ly = p.grid_origin.y / 1e5 + near(random);
        ostra::BoxD l{lx, ly, lx + size(random), ly + size(random)};
        if (i % 2 == 0) {
            // Even cases wrap L's y span around the instance with a margin of one unit, so only x
            // decides.
            l.y0 = p.grid_origin.y / 1e5 + b.y0 - 1, l.y1 = p.grid_origin.y / 1e5 + b.y1 + 1;
            // Move one side of L onto the edge of the widened instance box, then a few ulps off.
            const double ox = p.grid_origin.x, bx1 = b.x1 * 1e5, bx0 = b.x0 * 1e5;
            const double tol = (std::fabs(ox) + std::fabs(l.x0) * 1e5 + std::fabs(l.x1) * 1e5 +
                                std::fabs(bx0) + std::fabs(bx1) + 1) * 7.105427357601002e-15 + 0.5;
            // This is the right edge of the widened instance box in world units; up to three ulps
            // either way then put L's left side on it or just past either side.
            double edge = (bx1 + ox + tol) / 1e5;
            for (int k = int(random() % 7) - 3; k != 0; k += k > 0 ? -1 : 1)
                edge = std::nextafter(edge, k > 0 ? INFINITY : -INFINITY);
            // Moving x1 by the same amount first keeps L's width.
            l.x1 += edge - l.x0;
            l.x0 = edge;
        }
        ostra::IndexRange columns, rows, want_columns, want_rows;
        const bool got = ostra::raster_grid_ranges(p, l, b, columns, rows);
        const bool want = reference_single_range(p, l, b, want_columns, want_rows);
        ASSERT_EQ(got, want) << i;
        if (!want) continue;
        ASSERT_EQ(columns, want_columns) << i;
        ASSERT_EQ(rows, want_rows) << i;
        (columns.empty() ? cut : kept) += 1;
    }
    // Both outcomes must be common, so the nudged edges land on each side of the rule.
    EXPECT_GT(cut, 1000);
    EXPECT_GT(kept, 1000);
}

}  // namespace
