#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "viewport/grid_ranges.hpp"
#include "viewport/visibility.hpp"
#include "viewport/viewport_transform.hpp"

namespace ostra {

// Geometry of one raster tile: the tile plus a one-pixel border, 2 × 2 samples per pixel.
struct RasterView {
    BoxD world;     // the whole canvas (µm)
    BoxD bordered;  // the tile grown by one pixel on every side
    BoxD stroke;    // the bordered box grown by the stroke margin
    double pixel_x = 0.0, pixel_y = 0.0;    // µm per output pixel
    double scale_x = 0.0, scale_y = 0.0;    // samples per µm
    double dpr = 1.0;
    uint32_t raster_width = 0, raster_height = 0;    // content + 2
    uint32_t content_width = 0, content_height = 0;
    uint32_t offset_x = 0, offset_y = 0;             // tile position on the canvas, pixels
};

// Status bits of a raster.
inline constexpr uint32_t raster_visit_limit = 4;
inline constexpr uint32_t raster_step_limit = 8;
inline constexpr uint32_t raster_failure = 16;
inline constexpr uint32_t raster_sample_limit = 32;

inline constexpr uint64_t raster_max_geometry_visits = 5000000;
inline constexpr uint64_t raster_max_traversal_steps = 2000000;
inline constexpr uint64_t raster_max_fill_tests = 10000000;
inline constexpr uint64_t raster_max_stroke_tests = 10000000;
inline constexpr uint64_t raster_max_sample_writes = 64000000;
inline constexpr uint64_t raster_byte_budget = 134217728;
inline constexpr uint64_t raster_context_bytes = 11920;
inline constexpr size_t raster_max_layers = 128;

// Interior and outline sample masks of one scene layer.
struct LayerMasks {
    uint64_t layer = 0;
    std::vector<uint32_t> interior;
    std::vector<uint32_t> outline;
};

struct RasterSummary {
    int64_t top_layer = -1;
    bool path_dependent = false;
};

// Subtree summaries are shared by occurrences with the same cell, trie node and depth budget.
struct RasterSummaryKey {
    uint64_t cell = 0, node = 0, budget = 0;
    friend bool operator==(const RasterSummaryKey&, const RasterSummaryKey&) = default;
};

struct RasterSummaryKeyHash {
    size_t operator()(const RasterSummaryKey& k) const {
        const uint64_t h0 = k.cell * 0x9E3779B185EBCA87ull;
        const uint64_t h1 = h0 ^ (k.node + 0x9E3779B97F4A7C15ull + (h0 << 6) + (h0 >> 2));
        return h1 ^ (k.budget + 0x9E3779B97F4A7C15ull + (h1 << 6) + (h1 >> 2));
    }
};

// State of one raster request: the view, the filters, the masks and the work counters. Every
// counted operation fails (setting its status bit) once its counter has reached the limit.
struct RasterContext {
    const ViewportScene* scene = nullptr;
    const ViewportVisibility* visibility = nullptr;
    RasterView view;
    uint32_t display_mode = 1;  // 0 outline, 1 filled, 2 hatched
    uint64_t work_units = 0;
    uint64_t geometry_visits = 0;
    uint64_t traversal_steps = 0;
    uint64_t fill_tests = 0;
    uint64_t stroke_tests = 0;
    uint64_t sample_writes = 0;
    uint64_t budget_bytes = raster_context_bytes;
    uint32_t status = 0;
    std::vector<uint64_t> hidden_layers;  // keys, ascending, distinct
    std::vector<bool> hidden_scene_layers;
    bool scene_layer_hidden = false;
    std::vector<LayerMasks> slots;
    uint64_t mask_width = 0, mask_height = 0, words_per_row = 0, words_per_mask = 0;
    std::unordered_map<RasterSummaryKey, RasterSummary, RasterSummaryKeyHash> summaries;

    // Takes one unit of a counter; false (and the status bit) at the limit.
    bool count(uint64_t& counter, uint64_t limit, uint32_t bit) {
        if (counter >= limit) {
            status |= bit;
            return false;
        }
        ++counter;
        if (work_units != UINT64_MAX) ++work_units;
        return true;
    }
    bool step() { return count(traversal_steps, raster_max_traversal_steps, raster_step_limit); }
    // Charges bytes to the budget; false (status 16) when they do not fit.
    bool charge(uint64_t bytes) {
        if (budget_bytes > raster_byte_budget || bytes > raster_byte_budget - budget_bytes) {
            status |= raster_failure;
            return false;
        }
        budget_bytes += bytes;
        return true;
    }
    void release(uint64_t bytes) { budget_bytes -= bytes < budget_bytes ? bytes : budget_bytes; }
    bool layer_hidden(uint64_t layer) const {
        return layer < hidden_scene_layers.size() && hidden_scene_layers[layer];
    }
};

// All six values finite and a finite, non-zero determinant.
bool transform_is_invertible(const ViewportTransform& t);

// The world box mapped into the frame that `t` places; false when singular or not finite.
bool local_view_box(const ViewportTransform& t, const BoxD& world, BoxD& local);

// ---- Sample rasterisers (false: stop drawing, a status bit is set) ----
LayerMasks* layer_masks_for(RasterContext& context, uint64_t layer);
bool plot_dot(RasterContext& context, LayerMasks& slot, bool interior, bool outline, double x,
              double y);
// The sample of a dot at world point (x, y) as plot_dot finds it: false when not finite,
// `inside` false when it lies outside the raster.
bool dot_sample(const RasterContext& context, double x, double y, bool& inside, uint64_t& column,
                uint64_t& row);
// Sets one sample of a slot's interior and/or outline mask, counting each newly set bit.
bool plot_sample(RasterContext& context, LayerMasks& slot, bool interior, bool outline,
                 uint64_t column, uint64_t row);
bool fill_box(RasterContext& context, LayerMasks& slot, const BoxD& box, bool& filled);
bool fill_triangle(RasterContext& context, std::vector<uint32_t>& mask, bool& filled,
                   const ViewportPointD& p0, const ViewportPointD& p1, const ViewportPointD& p2);
bool stroke_segment(RasterContext& context, uint64_t layer, std::vector<uint32_t>& mask,
                    const ViewportPointD& p0, const ViewportPointD& p1);
// The sample-space point of a world point (µm): samples from the bordered box's minimum.
inline ViewportPointD sample_point(const RasterContext& context, const ViewportPointD& world) {
    return {(world.x - context.view.bordered.x0) * context.view.scale_x,
            (world.y - context.view.bordered.y0) * context.view.scale_y};
}
// The triangle and stroke rasterisers with their points already in sample space.
bool fill_sample_triangle(RasterContext& context, std::vector<uint32_t>& mask, bool& filled,
                          const ViewportPointD& s0, const ViewportPointD& s1,
                          const ViewportPointD& s2);
bool stroke_sample_segment(RasterContext& context, uint64_t layer, std::vector<uint32_t>& mask,
                           const ViewportPointD& s0, const ViewportPointD& s1);

// A regular grid whose steps can be told apart and inverted.
bool grid_steps_valid(const ViewportPlacement& placement);
// Column and row ranges of a regular grid whose instances (box `instance` about their origin)
// can meet `local` (µm, the placement's parent frame), widened by the tolerances of the
// computation; false when no safe ranges can be formed.
bool raster_grid_ranges(const ViewportPlacement& placement, const BoxD& local,
                        const BoxD& instance, IndexRange& columns, IndexRange& rows);

// Walks the hierarchy from `top` and draws every visible occurrence into the masks.
// `max_depth` 0 means no limit. The outcome is the context's masks, status and counters.
void render_raster(RasterContext& context, uint64_t top, uint64_t max_depth);

}  // namespace ostra
