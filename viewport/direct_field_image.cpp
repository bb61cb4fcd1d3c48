/*
 * Resamples the scene's direct field into an RGBA packet for the part of the query box it
 * overlaps. The overlap is turned into fractional field-sample coordinates, and an output size is
 * picked from the viewport, the sample count and the byte budget. Each field pixel's layer planes
 * are blended into one colour, with a shape count d giving opacity 1 − (1 − alpha)^d. That colour
 * is spread over the output pixels in proportion to overlap area, and each sum is then divided by
 * the output pixel's area.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "core/units.hpp"
#include "viewport/query_state.hpp"

namespace ostra {

namespace {

// Sample position of a coordinate (micrometres) along one axis of the field, clamped to
// [0, samples]; formed in extended precision.
double sample_position(double value, int64_t lo, int64_t hi, uint32_t samples) {
    const long double t = (static_cast<long double>(value) * 100000.0L - lo) * samples /
                          (static_cast<long double>(hi) - lo);
    return static_cast<double>(std::clamp(t, 0.0L, static_cast<long double>(samples)));
}

// First and last image index touched by the sample interval [a, b] (sample units).
void touched(double a, double b, double s0, double step, uint64_t n, int64_t& first,
             int64_t& last) {
    // The first index is floored and the last is ceil − 1, both clamped to n − 1; with s0 = 0 and
    // step 1, [2.5, 4] touches indices 2 to 3.
    first = std::min<int64_t>(static_cast<int64_t>(n) - 1,
                              static_cast<int64_t>(std::floor((a - s0) / step)));
    last = std::min<int64_t>(
        static_cast<int64_t>(n) - 1,
        std::max<int64_t>(0, static_cast<int64_t>(std::ceil((b - s0) / step)) - 1));
}

}  // namespace

bool write_direct_field_image(const ViewportQueryState& state, uint64_t budget,
                              PacketBuffer& buffer) {
    buffer.clear();
    const ViewportDirectField* field = state.direct_field;
    // 52 bytes is the 48-byte header plus one 4-byte pixel.
    if (budget < 52 || !field || field->width == 0 || field->height == 0) return false;
    const int64_t bx0 = field->bounds.min.x(), by0 = field->bounds.min.y();
    const int64_t bx1 = field->bounds.max.x(), by1 = field->bounds.max.y();
    if (bx1 <= bx0 || by1 <= by0) return false;
    const double fx0 = to_micrometres(bx0), fy0 = to_micrometres(by0);
    const double fx1 = to_micrometres(bx1), fy1 = to_micrometres(by1);
    const BoxD& q = state.box;
    // Part of the query box that the field covers.
    const double rx0 = std::max(fx0, q.x0), ry0 = std::max(fy0, q.y0);
    const double rx1 = std::min(fx1, q.x1), ry1 = std::min(fy1, q.y1);
    const double vw = state.viewport_width, vh = state.viewport_height;
    if (!(rx1 > rx0 && ry1 > ry0 && q.x1 > q.x0 && q.y1 > q.y0 && vw > 0 && vh > 0)) return false;
    const uint32_t W = field->width, H = field->height;
    // Edges that the query box contains map straight to sample 0 or to the full count, avoiding
    // rounding.
    const double sx0 = fx0 >= q.x0 ? 0.0 : sample_position(rx0, bx0, bx1, W);
    const double sx1 = q.x1 >= fx1 ? double(W) : sample_position(rx1, bx0, bx1, W);
    const double sy0 = fy0 >= q.y0 ? 0.0 : sample_position(ry0, by0, by1, H);
    const double sy1 = q.y1 >= fy1 ? double(H) : sample_position(ry1, by0, by1, H);
    if (!(sx0 < sx1 && sy0 < sy1)) return false;

    // Output fits in 1024 × 768 and is never enlarged; a 2048 × 768 viewport gives 1024 × 384.
    const double s = std::min({1024.0 / vw, 768.0 / vh, 1.0});
    const double nx = std::max<double>(1, std::llround(vw * s));
    const double ny = std::max<double>(1, std::llround(vh * s));
    const auto limit = [](double a, double b) {
        return std::max<int64_t>(1, static_cast<int64_t>(std::ceil(b) - std::floor(a)));
    };
    // The output spans the same share of nx as the region does of the query box, and never more
    // pixels than field samples touched.
    uint64_t w = static_cast<uint64_t>(std::clamp<int64_t>(
        std::llround(nx * (rx1 - rx0) / (q.x1 - q.x0)), 1, limit(sx0, sx1)));
    uint64_t h = static_cast<uint64_t>(std::clamp<int64_t>(
        std::llround((ry1 - ry0) * ny / (q.y1 - q.y0)), 1, limit(sy0, sy1)));
    // Room is the number of 4-byte pixels after the 48-byte header.
    const uint64_t room = (budget - 48) / 4;
    if (w * h > room) {
        // Both sides shrink by √(room / w·h), then the longer side steps down until it fits; 20 ×
        // 20 with room 100 becomes 10 × 10.
        const double f = std::sqrt(double(room) / double(w * h));
        w = std::max<uint64_t>(1, static_cast<uint64_t>(std::floor(double(w) * f)));
        h = std::max<uint64_t>(1, static_cast<uint64_t>(std::floor(double(h) * f)));
        while (w * h > room) {
            if (w >= h && w >= 2)
                --w;
            else if (h >= 2)
                --h;
            else
                return false;
        }
    }

    reserve_bytes(buffer, 48 + 4 * w * h);
    for (double v : {rx0, ry0, rx1, ry1}) append_f64(buffer, v);
    // Header: four 8-byte region corners, then width, height, 1 and the row stride in bytes.
    for (uint64_t v : {w, h, uint64_t(1), 4 * w}) append_u32(buffer, static_cast<uint32_t>(v));

    const double dx = (sx1 - sx0) / double(w), dy = (sy1 - sy0) / double(h);
    std::vector<std::array<double, 4>> accumulator(w * h, {0.0, 0.0, 0.0, 0.0});
    const uint64_t plane_size = uint64_t(W) * H;
    const int64_t r_end = std::min<int64_t>(H, static_cast<int64_t>(std::ceil(sy1)));
    const int64_t c_end = std::min<int64_t>(W, static_cast<int64_t>(std::ceil(sx1)));
    // Visits every field pixel that overlaps the sample window.
    for (int64_t r = std::min<int64_t>(H - 1, static_cast<int64_t>(std::floor(sy0))); r < r_end;
         ++r) {
        for (int64_t c = std::min<int64_t>(W - 1, static_cast<int64_t>(std::floor(sx0)));
             c < c_end; ++c) {
            std::array<double, 4> color{0.0, 0.0, 0.0, 0.0};
            for (uint64_t p = 0; p < field->layers.size(); ++p) {
                const uint64_t layer = field->layers[p];
                if (layer >= state.scene.layers.size()) continue;
                if (layer < state.hidden_layers.size() && state.hidden_layers[layer]) continue;
                const auto& bytes = state.scene.layers[layer].color;
                const double d = field->value(p * plane_size + uint64_t(r) * W + uint64_t(c));
                const double alpha = bytes[3] / 255.0;
                double k = 0.0;
                // Opacity of d stacked shapes at alpha a is 1 − (1 − a)^d, computed with expm1 and
                // log1p for accuracy; a = 0.5 and d = 2 give 0.75.
                if (d <= 0.0 || alpha <= 0.0)
                    k = 0.0;
                else if (alpha >= 1.0)
                    k = 1.0;
                else
                    k = -std::expm1(d * std::log1p(-alpha));
                // Planes are blended in their stored order, each over the ones before it.
                for (int ch = 0; ch < 3; ++ch)
                    color[ch] = color[ch] * (1 - k) + k * bytes[ch] / 255.0;
                color[3] = color[3] * (1 - k) + k;
            }
            // The field pixel is clipped to the window before it is split among output pixels.
            const double ax = std::max(double(c), sx0), bx = std::min(double(c + 1), sx1);
            const double ay = std::max(double(r), sy0), by = std::min(double(r + 1), sy1);
            int64_t i0, i1, j0, j1;
            touched(ax, bx, sx0, dx, w, i0, i1);
            touched(ay, by, sy0, dy, h, j0, j1);
            for (int64_t j = j0; j <= j1; ++j) {
                const double py0 = sy0 + double(j) * dy;
                const double oy = std::max(0.0, std::min(by, py0 + dy) - std::max(ay, py0));
                for (int64_t i = i0; i <= i1; ++i) {
                    const double px0 = sx0 + double(i) * dx;
                    const double ox = std::max(0.0, std::min(bx, px0 + dx) - std::max(ax, px0));
                    auto& entry = accumulator[uint64_t(j) * w + uint64_t(i)];
                    // Each output pixel gains the colour weighted by the overlap area in sample
                    // units.
                    for (int ch = 0; ch < 4; ++ch) entry[ch] += ox * oy * color[ch];
                }
            }
        }
    }
    // Dividing by an output pixel's sample area turns the sums into averages; with dx = dy = 2
    // this is 4.
    const double area = dx * dy;
    for (const auto& entry : accumulator)
        for (double v : entry)
            append_u8(buffer, static_cast<uint8_t>(
                                  std::clamp<long>(std::lround(v / area * 255.0), 0, 255)));
    return true;
}

}  // namespace ostra
