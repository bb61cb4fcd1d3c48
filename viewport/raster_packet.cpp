/*
 * Turns a raster request into a packet holding one RGBA tile image. encode checks the bounds,
 * sizes, DPR, mode, depth and hidden-layer count, derives the tile's world boxes and sample scale,
 * fills a RasterContext and runs render_raster, which sets per-layer interior and outline masks at
 * 2 × 2 samples per pixel. compose_raster_packet then resolves those masks, in ascending
 * scene-layer order, into premultiplied pixels written in place after an 80-byte header. It emits
 * a header-only packet when a limit was reached or nothing visible was drawn. encode_raster_packet
 * is the public entry and turns allocation exceptions into error messages.
 */
#include "viewport/raster_packet.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "viewport/raster_context.hpp"

namespace ostra {

namespace {

// Writes the section header: the bordered box as four f64, then ten u32 (raster width and height,
// row stride at 4 bytes per pixel, three constant 1s, content width and height, display mode,
// status) and the u64 work count. That is 32 + 40 + 8 = 80 bytes, the header size
// compose_raster_packet reserves ahead of the pixels.
void write_header(PacketBuffer& s, const RasterContext& c, uint32_t status) {
    const RasterView& v = c.view;
    append_f64(s, v.bordered.x0);
    append_f64(s, v.bordered.y0);
    append_f64(s, v.bordered.x1);
    append_f64(s, v.bordered.y1);
    append_u32(s, v.raster_width);
    append_u32(s, v.raster_height);
    append_u32(s, v.raster_width * 4);
    append_u32(s, 1);
    append_u32(s, 1);
    append_u32(s, 1);
    append_u32(s, v.content_width);
    append_u32(s, v.content_height);
    append_u32(s, c.display_mode);
    append_u32(s, status);
    append_u64(s, c.work_units);
}

// Values above 255 become 255 and negatives 0, instead of wrapping in the cast.
uint8_t round_alpha(double a) {
    return static_cast<uint8_t>(std::clamp(round_half_away(a), 0.0, 255.0));
}

// Fractional part in [0, 1) for finite input, negatives included: frac(-0.25) is 0.75, which keeps
// hatch phases continuous across zero.
double frac(double z) { return z - std::floor(z); }

// Anti-aliased coverage at distance d from a line or dot of half-width h: 1 up to h − 0.75, 0 from
// h + 0.75, a smoothstep between, and 0.5 at d = h. With h = 0.8, d = 0 gives s = 0 and coverage
// 1, while d = 1 gives s ≈ 0.633 and coverage ≈ 0.305.
double cover(double d, double h) {
    const double s = std::clamp((d - (h - 0.75)) / 1.5, 0.0, 1.0);
    return 1 - s * s * (3 - 2 * s);
}

// Hatch coverage of one output pixel (raster column and row) for a layer.
double hatch_coverage(const RasterContext& c, const ViewportLayer& layer, uint64_t column,
                      uint64_t row) {
    // Pattern 0 is solid and pattern 1 is empty; any value outside 0–15 also draws nothing.
    const int32_t pattern = layer.pattern;
    if (pattern == 0) return 1;
    if (pattern == 1 || pattern < 0 || pattern > 15) return 0;
    const double dpr = c.view.dpr;
    // m is the period in canvas pixels: 16 · dpr for even patterns and 60% of that for odd ones,
    // so each odd pattern is a denser twin of the even one before it. w is the line width, never
    // under one pixel, and h is half of it.
    const double m = pattern % 2 == 0 ? 16 * dpr : 16 * dpr * 0.6;
    const double w = std::max(16 * dpr / 10, 1.0), h = w / 2;
    const uint64_t l = viewport_key_layer(layer.key), d = viewport_key_datatype(layer.key);
    // u and v are canvas pixel centres (tile offset added, half a pixel taken off). Each is
    // shifted by a fraction of the period drawn from the layer and datatype numbers, so layers
    // sharing a pattern put their lines at different phases; layer 1 datatype 0 shifts u by 7/17
    // of m.
    const double u = (double(column) + c.view.offset_x) - 0.5 - double((7 * l + 13 * d) % 17) * m / 17;
    const double v = (double(row) + c.view.offset_y) - 0.5 - double((11 * l + 3 * d) % 19) * m / 19;
    // Distance from q to the nearest point where q / m is a whole number plus one half, the middle
    // of each period's line. With dpr 1 and pattern 2 (m 16, h 0.8), u + v = 8 lies on a line for
    // coverage 1, and u + v = 9 is one pixel off for about 0.305.
    auto dist = [&](double q) { return std::fabs(frac(q / m) - 0.5) * m; };
    switch (pattern) {
        // Patterns 2–5 are diagonal lines along u + v or u − v, 6–9 lines of constant u or
        // constant v, and 10–13 the two crossings of these. Patterns 14–15 fall to the default:
        // round dots of radius w centred in each period cell.
        case 2: case 3: return cover(dist(u + v), h);
        case 4: case 5: return cover(dist(u - v), h);
        case 6: case 7: return cover(dist(u), h);
        case 8: case 9: return cover(dist(v), h);
        case 10: case 11: return std::max(cover(dist(u + v), h), cover(dist(u - v), h));
        case 12: case 13: return std::max(cover(dist(u), h), cover(dist(v), h));
        default: {
            const double a = frac(u / m) - 0.5, b = frac(v / m) - 0.5;
            return cover(m * std::sqrt(a * a + b * b), w);
        }
    }
}

// Integer division by 255 rounded to nearest: 25600 gives 100 and 32640 gives 128.
uint32_t div255(uint32_t x) { return (x + 127) / 255; }

// Blends a colour with alpha a over a premultiplied sample, in integers.
void blend(uint8_t* s, const uint8_t* colour, uint32_t a) {
    // Source-over onto a premultiplied destination: each colour channel becomes colour · a / 255
    // plus the old value · (255 − a) / 255, and alpha becomes a plus the old alpha scaled the same
    // way. Each term is rounded by div255 and the sum is capped at 255. A channel's result depends
    // only on that channel's old value, which the table in layer_paint relies on. Colour 200 at a
    // = 128 over 0 gives 100.
    for (int ch = 0; ch < 3; ++ch)
        s[ch] = static_cast<uint8_t>(
            std::min<uint32_t>(255, div255(colour[ch] * a) + div255(s[ch] * (255 - a))));
    s[3] = static_cast<uint8_t>(std::min<uint32_t>(255, a + div255(s[3] * (255 - a))));
}

// How one layer paints its samples.
struct LayerPaint {
    // Both pointers borrow from the context's slots and the scene's layers, which must outlive the
    // paint.
    const LayerMasks* masks = nullptr;
    const ViewportLayer* layer = nullptr;
    uint8_t colour[3] = {};
    uint8_t hatch_alpha = 0;
    bool interior = false;  // the interior mask is drawn
    bool constant = false;  // every interior sample takes the fill alpha (blend looked up)
    bool hatched = false;   // interior samples take the hatch alpha of their pixel
    // table[ch][v] is the blend result for a sample whose channel ch is v, so a constant fill
    // costs four lookups instead of a blend.
    std::array<std::array<uint8_t, 256>, 4> table{};
    // Pixel over transparent samples by its number of outline and of (other) interior samples.
    uint32_t pixels[5][5] = {};
};

LayerPaint layer_paint(const RasterContext& c, const LayerMasks& masks) {
    LayerPaint paint;
    paint.masks = &masks;
    paint.layer = &c.scene->layers[masks.layer];
    const ViewportLayer& layer = *paint.layer;
    const auto [R, G, B, A] = layer.color;
    paint.colour[0] = R, paint.colour[1] = G, paint.colour[2] = B;
    // The layer alpha A is lifted to 255 · (A / 255)^0.3: A = 128 gives about 207.4, so the fill
    // alpha is 207 and a patterned layer's hatch alpha is round(0.65 · 207.4) = 135. Pattern 0
    // instead takes a fixed hatch alpha of 77.
    const double af = 255 * std::pow(A / 255.0, 0.3);
    const uint8_t fill_alpha = round_alpha(af);
    paint.hatch_alpha = layer.pattern == 0 ? 77 : round_alpha(0.65 * af);
    // Interiors are drawn in filled mode, and in hatched mode except for pattern 1. A constant
    // fill needs filled mode and a non-zero alpha, so a filled-mode interior with fill alpha 0
    // adds nothing.
    paint.interior = c.display_mode == 1 || (c.display_mode == 2 && layer.pattern != 1);
    paint.constant = paint.interior && c.display_mode != 2 && fill_alpha != 0;
    paint.hatched = paint.interior && c.display_mode == 2;
    // Each value is blended as a grey sample with all four channels equal to it; because channels
    // never mix, the per-channel results form a full table.
    if (paint.constant)
        for (uint32_t value = 0; value < 256; ++value) {
            uint8_t s[4] = {uint8_t(value), uint8_t(value), uint8_t(value), uint8_t(value)};
            blend(s, paint.colour, fill_alpha);
            for (int ch = 0; ch < 4; ++ch) paint.table[ch][value] = s[ch];
        }
    // fill stays transparent unless the fill is constant, so interior samples of any other paint
    // contribute nothing to the pixels table.
    uint8_t fill[4] = {0, 0, 0, 0};
    if (paint.constant) blend(fill, paint.colour, fill_alpha);
    const uint8_t line[4] = {R, G, B, 255};
    // pixels[o][i] is the rounded mean of a pixel with o outline samples, i interior samples and
    // the rest clear, channel ch in bits 8·ch. With line red 200 and fill red 100, o = 1 and i = 2
    // give (200 + 200 + 2) / 4 = 100.
    for (uint32_t outlines = 0; outlines <= 4; ++outlines)
        for (uint32_t interiors = 0; outlines + interiors <= 4; ++interiors) {
            uint32_t value = 0;
            for (int ch = 0; ch < 4; ++ch)
                value |= ((outlines * line[ch] + interiors * fill[ch] + 2) / 4) << (8 * ch);
            paint.pixels[outlines][interiors] = value;
        }
    return paint;
}

// Wraps one section as section 11 of a raster packet; used for the header-only answers.
PacketBuffer frame(const PacketBuffer& section, uint64_t generation, ErrorHandler& error) {
    return write_packet(raster_packet_kind, 0, generation, {{11, &section}}, error);
}

// Composes the masks into the image section and frames it.
PacketBuffer compose_raster_packet(RasterContext& c, uint64_t generation, ErrorHandler& error) {
    PacketBuffer section;
    // Header-only answers carry no pixels. Their status is either the context's status bits after
    // a limit or failure, or 3 when nothing visible was drawn.
    auto header_only = [&](uint32_t status) {
        section.clear();
        write_header(section, c, status);
        return frame(section, generation, error);
    };
    // Any status bit set during the walk (a limit reached or a failure) ends the answer with the
    // header alone.
    if (c.status != 0) return header_only(c.status);
    bool visible = false;
    // An outline bit anywhere, or an interior bit of a layer whose interior is drawn, makes the
    // tile worth composing. Interior bits of an undrawn interior are ignored, the same rule
    // layer_paint applies.
    for (const LayerMasks& slot : c.slots) {
        const bool interior = c.display_mode == 1 ||
                              (c.display_mode == 2 && c.scene->layers[slot.layer].pattern != 1);
        auto any = [](const std::vector<uint32_t>& m) {
            return std::any_of(m.begin(), m.end(), [](uint32_t w) { return w != 0; });
        };
        if (any(slot.outline) || (interior && any(slot.interior))) visible = true;
    }
    if (!visible) return header_only(3);
    const uint64_t w2 = c.mask_width;
    // n is four bytes per sample. A raster 202 pixels wide has a 404-sample mask, so each pixel is
    // charged 16 bytes.
    const uint64_t n = w2 * c.mask_height * 4;
    // The image is charged as one canvas of 2 × 2 samples per pixel. It is composed 32 sample
    // columns of two sample rows at a time (16 output pixels): every sample depends only on its
    // own bits, so the result is the same.
    if (!c.charge(n)) return header_only(c.status);
    std::vector<const LayerMasks*> order;
    for (const LayerMasks& slot : c.slots) order.push_back(&slot);
    // Slots are painted in ascending scene-layer order, so a higher layer index blends over a
    // lower one.
    std::sort(order.begin(), order.end(),
              [](const LayerMasks* a, const LayerMasks* b) { return a->layer < b->layer; });
    std::vector<LayerPaint> paints;
    paints.reserve(order.size());
    for (const LayerMasks* slot : order) paints.push_back(layer_paint(c, *slot));
    const RasterView& v = c.view;
    const uint64_t width = v.raster_width, wpr = c.words_per_row;
    // The packet is laid out at once, its pixels written in place.
    const uint64_t section_size = 80 + width * v.raster_height * 4;
    PacketBuffer packet =
        begin_single_section_packet(raster_packet_kind, 0, generation, 11, section_size);
    // pixels is the offset of the first pixel byte: the current packet size plus the 80 bytes
    // write_header appends next. The resize then grows the packet to hold every pixel.
    const uint64_t pixels = packet.size() + 80;
    // A packet that carries pixels has status 1, since every other status has already returned.
    write_header(packet, c, 1);
    packet.resize(pixels - 80 + section_size);
    // OR of every pixel word written; its top byte is tested at the end to learn whether any pixel
    // kept alpha.
    uint32_t any_alpha = 0;
    // Four words per paint: the interior of sample rows 2y and 2y + 1, then the outline of both.
    // An undrawn interior reads as zero.
    std::vector<uint32_t> words(4 * paints.size());  // interior and outline of both rows
    std::vector<size_t> active;
    active.reserve(paints.size());
    for (uint64_t y = 0; y < v.raster_height; ++y) {
        uint8_t* row = packet.data() + pixels + y * width * 4;
        // Each mask word covers 32 sample columns, i.e. 16 output pixels. A word index that is
        // zero in every layer leaves its pixels as they are.
        for (uint64_t wi = 0; wi < wpr; ++wi) {
            active.clear();
            for (size_t k = 0; k < paints.size(); ++k) {
                const LayerPaint& paint = paints[k];
                // Sample rows 2y and 2y + 1 lie one row of words apart.
                const uint64_t low = 2 * y * wpr + wi, high = low + wpr;
                uint32_t* w = &words[4 * k];
                w[0] = paint.interior ? paint.masks->interior[low] : 0;
                w[1] = paint.interior ? paint.masks->interior[high] : 0;
                w[2] = paint.masks->outline[low];
                w[3] = paint.masks->outline[high];
                if (w[0] | w[1] | w[2] | w[3]) active.push_back(k);
            }
            if (active.empty()) continue;
            // The last word may cover fewer pixels: a raster 50 pixels wide has 4 words per row,
            // and wi = 3 writes only pixels 48 and 49.
            const uint64_t first = 16 * wi, count = std::min<uint64_t>(16, width - first);
            uint8_t* out = row + 4 * first;
            if (active.size() == 1 && !paints[active[0]].hatched) {
                // One layer over transparent samples: each sample is clear, interior or outline,
                // so a pixel is looked up from how many of its samples are of each kind.
                // The counts of all 16 pixels are formed at once, 4 bits per pixel (pixels
                // of even and of odd index in separate words).
                const LayerPaint& paint = paints[active[0]];
                const uint32_t* w = &words[4 * active[0]];
                const uint32_t outlines[2] = {w[2], w[3]};
                // A sample that is both outline and interior counts only as outline, as in the
                // blend path where the opaque outline is written last. This also keeps o + i at
                // most 4, within the pixels table.
                const uint32_t interiors[2] = {w[0] & ~w[2], w[1] & ~w[3]};
                auto counts = [](const uint32_t* rows, int shift) {
                    uint32_t sum = 0;
                    for (int r = 0; r < 2; ++r) {
                        // Shift 0 keeps bits 0–1 of each nibble (an even pixel's two sample
                        // columns) and shift 2 keeps bits 2–3 (an odd pixel). Summing both bits of
                        // both rows gives at most 4 per nibble, which never carries into the next.
                        const uint32_t pairs = rows[r] >> shift & 0x33333333u;
                        sum += (pairs & 0x11111111u) + (pairs >> 1 & 0x11111111u);
                    }
                    return sum;
                };
                const uint32_t even_out = counts(outlines, 0), odd_out = counts(outlines, 2);
                const uint32_t even_in = counts(interiors, 0), odd_in = counts(interiors, 2);
                for (uint64_t j = 0; j < count; ++j) {
                    // Pixel j's counts are nibble j / 2 of the even or odd word. Pixel 5 reads
                    // nibble 2 of the odd words, which covers sample columns 10 and 11.
                    const int shift = 4 * static_cast<int>(j / 2);
                    const uint32_t o = ((j % 2 ? odd_out : even_out) >> shift) & 15;
                    const uint32_t i = ((j % 2 ? odd_in : even_in) >> shift) & 15;
                    const uint32_t value = paint.pixels[o][i];
                    std::memcpy(out + 4 * j, &value, 4);
                    any_alpha |= value;
                }
                continue;
            }
            // Several layers (or a hatch): blend sample by sample, layers in order.
            uint8_t samples[2][32][4] = {};
            // Samples start transparent and take each active layer in ascending order.
            for (size_t k : active) {
                const LayerPaint& paint = paints[k];
                const uint32_t* w = &words[4 * k];
                for (int r = 0; r < 2; ++r)
                    for (uint32_t bits = w[r] | w[2 + r]; bits != 0; bits &= bits - 1) {
                        const uint32_t bit = static_cast<uint32_t>(std::countr_zero(bits));
                        const uint64_t x = 32 * wi + bit;
                        if (x >= w2) break;
                        uint8_t* s = samples[r][bit];
                        if (w[r] >> bit & 1) {
                            // Constant fills blend through the table. Hatched interiors blend the
                            // layer colour at hatch coverage of output pixel (x / 2, y) times the
                            // hatch alpha. An interior that is neither adds nothing.
                            if (paint.constant) {
                                for (int ch = 0; ch < 4; ++ch) s[ch] = paint.table[ch][s[ch]];
                            } else if (paint.hatched) {
                                const uint32_t a = static_cast<uint32_t>(round_half_away(
                                    hatch_coverage(c, *paint.layer, x / 2, y) * paint.hatch_alpha));
                                if (a != 0) blend(s, paint.colour, a);
                            }
                        }
                        // Outlines overwrite the sample with the opaque layer colour after the
                        // interior, so an outline always wins.
                        if (w[2 + r] >> bit & 1)
                            s[0] = paint.colour[0], s[1] = paint.colour[1], s[2] = paint.colour[2],
                            s[3] = 255;
                    }
            }
            // Each output channel is the rounded mean of its 2 × 2 samples, two channels per
            // step in 16-bit lanes (four samples of 255 and the rounding fit a lane).
            constexpr uint32_t lanes = 0x00FF00FF;
            for (uint64_t j = 0; j < count; ++j) {
                uint32_t q[4];
                std::memcpy(&q[0], samples[0][2 * j], 4);
                std::memcpy(&q[1], samples[0][2 * j + 1], 4);
                std::memcpy(&q[2], samples[1][2 * j], 4);
                std::memcpy(&q[3], samples[1][2 * j + 1], 4);
                // The even word holds channels 0 and 2 and the odd word channels 1 and 3, each
                // lane starting at 2 for rounding. One channel with samples 255, 255, 0 and 0
                // gives (510 + 2) >> 2 = 128.
                uint32_t even = 0x00020002, odd = 0x00020002;
                for (uint32_t word : q) {
                    even += word & lanes;
                    odd += (word >> 8) & lanes;
                }
                const uint32_t value = ((even >> 2) & lanes) | (((odd >> 2) & lanes) << 8);
                std::memcpy(out + 4 * j, &value, 4);
                any_alpha |= value;
            }
        }
    }
    // The charge covers only the composing, so it is returned before the answer leaves.
    c.release(n);
    // Bits can be set while every pixel still ends with zero alpha, for example interiors with no
    // fill and no hatch alpha; such a tile is answered with the header and status 3.
    if ((any_alpha >> 24) == 0) return header_only(3);
    return packet;
}

PacketBuffer encode(const ViewportScene& scene, uint64_t generation, uint64_t cw, uint64_t ch,
                    uint64_t vw, uint64_t vh, double x0, double y0, double x1, double y1,
                    double dpr, uint64_t px, uint64_t py, uint32_t mode, uint64_t max_depth,
                    const std::vector<uint64_t>& hidden_layers,
                    const std::vector<uint64_t>& hidden_cells,
                    const std::vector<std::vector<uint64_t>>& hidden_references,
                    ErrorHandler& error) {
    // The scene must pass validation before it is read. Each failing check below reports one
    // message and returns an empty packet.
    if (!scene.check_validation(error)) return {};
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !(y0 < y1) ||
        !(x0 < x1) || !std::isfinite(y1)) {
        error.set_error("Viewport raster bounds must be finite and ordered.");
        return {};
    }
    if (!raster_dimensions_valid(cw, ch, vw, vh, px, py)) {
        error.set_error(raster_dimensions_message());
        return {};
    }
    // The negated comparison also rejects NaN.
    if (!(dpr > 0 && dpr <= 2.0)) {
        error.set_error("Viewport raster DPR must be finite and in (0, 2].");
        return {};
    }
    if (mode >= 3) {
        error.set_error("Viewport raster display mode is invalid.");
        return {};
    }
    if (max_depth >= (uint64_t(1) << 31)) {
        error.set_error("Viewport raster depth exceeds the supported range.");
        return {};
    }
    if (hidden_layers.size() > 1024) {
        error.set_error("Viewport raster hidden layer count exceeds the supported range.");
        return {};
    }
    ViewportVisibility visibility;
    if (!build_viewport_visibility(scene, hidden_cells, hidden_references, visibility, error))
        return {};
    // With x0 = 0, x1 = 1000 and a 500-pixel viewport, nx = 2 µm per pixel. With px = 100 and cw =
    // 200 the tile spans 200 to 600 µm and the bordered box 198 to 602 µm. kx is then 1 sample per
    // µm, i.e. 2 samples per pixel.
    const double ex = x1 - x0, ey = y1 - y0;
    const double nx = ex / double(vw), ny = ey / double(vh);
    const double pxw = double(px) * nx, pyw = double(py) * ny;
    const double sxw = double(px + cw) * nx, syw = double(py + ch) * ny;
    const double tx0 = pxw + x0, ty0 = pyw + y0, tx1 = sxw + x0, ty1 = syw + y0;
    const double bx0 = tx0 - nx, by0 = ty0 - ny, bx1 = nx + tx1, by1 = ny + ty1;
    const double kx = 2 / nx, ky = 2 / ny;
    // Stroke margin in pixels: 0.5 · dpr + 0.1875, which is 0.6875 at dpr 1 and 0.4375 at dpr 0.5,
    // held at 0.4375 below that.
    const double f = dpr < 0.5 ? 0.4375 : 0.5 * dpr + 0.1875;
    const double mx = f * nx, my = f * ny;
    // Very wide or far-off bounds can overflow, such as x1 − x0 beyond the double range, so every
    // derived value must be finite.
    for (double value : {ex, ey, nx, ny, pxw, pyw, sxw, syw, tx0, ty0, tx1, ty1, bx0, by0, bx1,
                         by1, kx, ky, mx, my})
        if (!std::isfinite(value)) {
            error.set_error("Viewport raster transform exceeds the finite range.");
            return {};
        }
    // Finite values can still collapse: when a pixel is tiny next to the coordinates, tx1 may
    // round onto tx0, and such a tile is refused.
    if (!(bx0 < bx1 && nx > 0 && ny > 0 && tx1 > tx0 && ty1 > ty0 && ky > 0 && kx > 0 &&
          by0 < by1)) {
        error.set_error("Viewport raster transform is not ordered.");
        return {};
    }
    const BoxD stroke{bx0 - mx, by0 - my, mx + bx1, my + by1};
    if (!std::isfinite(stroke.x0) || !std::isfinite(stroke.y0) || !std::isfinite(stroke.x1) ||
        !std::isfinite(stroke.y1) || !(stroke.x0 < stroke.x1) || !(stroke.y0 < stroke.y1)) {
        error.set_error("Viewport raster stroke transform exceeds the finite range.");
        return {};
    }
    RasterContext c;
    c.scene = &scene;
    c.visibility = &visibility;
    // The raster is the content plus one border pixel on each side, so a 200 × 100 tile becomes
    // 202 × 102 pixels.
    c.view = {{x0, y0, x1, y1}, {bx0, by0, bx1, by1}, stroke, nx, ny, kx, ky, dpr,
              uint32_t(cw + 2), uint32_t(ch + 2), uint32_t(cw), uint32_t(ch), uint32_t(px),
              uint32_t(py)};
    c.display_mode = mode;
    c.hidden_layers = hidden_layers;
    // Hidden keys are sorted by layer, then datatype, and duplicates dropped, giving the
    // ascending, distinct list the context expects.
    std::sort(c.hidden_layers.begin(), c.hidden_layers.end(), [](uint64_t a, uint64_t b) {
        return std::pair(viewport_key_layer(a), viewport_key_datatype(a)) <
               std::pair(viewport_key_layer(b), viewport_key_datatype(b));
    });
    c.hidden_layers.erase(std::unique(c.hidden_layers.begin(), c.hidden_layers.end()),
                          c.hidden_layers.end());
    // Per scene layer, whether its key is hidden; scene_layer_hidden records whether any is.
    c.hidden_scene_layers = mark_hidden_layers(scene, c.hidden_layers);
    c.scene_layer_hidden = std::find(c.hidden_scene_layers.begin(), c.hidden_scene_layers.end(),
                                     true) != c.hidden_scene_layers.end();
    // Two samples per pixel on each axis, rows padded to whole 32-bit words. A 202-pixel raster
    // gives 404 samples and 13 words per row.
    c.mask_width = 2 * uint64_t(c.view.raster_width);
    c.mask_height = 2 * uint64_t(c.view.raster_height);
    c.words_per_row = (c.mask_width + 31) / 32;
    c.words_per_mask = c.words_per_row * c.mask_height;
    render_raster(c, scene.top_cell, max_depth);
    // Validation is checked again after the walk; a scene that fails it then yields no packet.
    if (!scene.check_validation(error)) return {};
    return compose_raster_packet(c, generation, error);
}

}  // namespace

// All four sizes must be at least 1 and within their limits. The offsets are compared with the
// viewport size first, so the subtractions that check the content fits beside the offset never
// wrap.
bool raster_dimensions_valid(uint64_t content_width, uint64_t content_height,
                             uint64_t viewport_width, uint64_t viewport_height,
                             uint64_t viewport_pixel_x, uint64_t viewport_pixel_y) {
    auto within = [](uint64_t size, uint64_t limit) { return size >= 1 && size <= limit; };
    return within(content_width, raster_max_content_size) &&
           within(content_height, raster_max_content_size) &&
           within(viewport_width, raster_max_viewport_size) &&
           within(viewport_height, raster_max_viewport_size) &&
           viewport_pixel_x <= viewport_width && viewport_pixel_y <= viewport_height &&
           content_width <= viewport_width - viewport_pixel_x &&
           content_height <= viewport_height - viewport_pixel_y;
}

std::string raster_dimensions_message() {
    return "Viewport raster dimensions are outside the supported range: content width and "
           "height 1 to " +
           std::to_string(raster_max_content_size) + " pixels, viewport width and height 1 to " +
           std::to_string(raster_max_viewport_size) +
           " pixels, and the content inside the viewport at its pixel offset.";
}

// Public entry: runs encode, and turns allocation exceptions into an error and an empty packet.
PacketBuffer encode_raster_packet(const ViewportScene& scene, uint64_t generation,
                                  uint64_t content_width, uint64_t content_height,
                                  uint64_t viewport_width, uint64_t viewport_height, double x0,
                                  double y0, double x1, double y1, double effective_dpr,
                                  uint64_t viewport_pixel_x, uint64_t viewport_pixel_y,
                                  uint32_t display_mode, uint64_t max_depth,
                                  const std::vector<uint64_t>& hidden_layers,
                                  const std::vector<uint64_t>& hidden_cells,
                                  const std::vector<std::vector<uint64_t>>& hidden_references,
                                  ErrorHandler& error) {
    // The two allocation sentences replace any earlier message.
    auto overwrite = [&](const char* message) {
        error.level = ErrorHandler::error;
        error.message = message;
    };
    try {
        PacketBuffer packet =
            encode(scene, generation, content_width, content_height, viewport_width,
                   viewport_height, x0, y0, x1, y1, effective_dpr, viewport_pixel_x,
                   viewport_pixel_y, display_mode, max_depth, hidden_layers, hidden_cells,
                   hidden_references, error);
        // An empty packet with no error reported is taken as a failed packet allocation.
        if (packet.empty() && !error.failed())
            error.set_error("Unable to allocate the viewport raster packet.");
        return packet;
    } catch (const std::bad_alloc&) {
        overwrite("Unable to allocate viewport raster storage.");
    } catch (const std::length_error&) {
        overwrite("Viewport raster allocation exceeds the native container limit.");
    }
    return {};
}

}  // namespace ostra
