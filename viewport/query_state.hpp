#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/error_handler.hpp"
#include "viewport/packet.hpp"
#include "viewport/viewport_scene.hpp"
#include "viewport/viewport_transform.hpp"
#include "viewport/visibility.hpp"

namespace ostra {

// Content the viewer draws as one flat box in the colour of a layer (micrometres, inside the
// query box, never empty).
struct SummaryBox {
    uint32_t cell = 0;  // 0xFFFFFFFF for the merged overflow box
    uint32_t kind = 0;  // 0 own geometry, 1 subtree, repetition or merged overflow
    BoxD box;
    std::array<uint8_t, 4> color{0, 0, 0, 0};
};

// One cell instance drawn from the cell's atlas recipe.
struct AtlasProxy {
    uint32_t cell = 0;
    uint32_t kind = 0;  // detail tier, 1 or 2
    uint32_t slot = UINT32_MAX;
    uint32_t flag = 0;
    ViewportTransform transform;
};

// A visible sub-grid of a lattice drawn from the child cell's atlas recipe.
struct AtlasBlock {
    uint32_t cell = 0;
    uint32_t kind = 0;
    uint32_t slot = UINT32_MAX;
    uint32_t flag = 0;
    uint32_t columns = 0;
    uint32_t rows = 0;
    ViewportTransform transform;  // of the sub-grid's first instance
    double column_step_x = 0.0, column_step_y = 0.0, row_step_x = 0.0, row_step_y = 0.0;
};

// One run of inline geometry of one layer, one cell and one cell instance.
struct InlineBatch {
    uint64_t layer = 0;  // scene layer index
    uint32_t cell = 0;   // the cell that owns the geometry
    BoxD box;            // world box of the cell instance being drawn
    uint32_t triangle_vertex_count = 0;
    uint32_t edge_vertex_count = 0;
};

// What the subtree below a cell amounts to for one query (cell frame, micrometres).
struct SubtreeSummary {
    BoxD bounds;
    BoxD own_bounds;  // own geometry on visible layers
    uint64_t instance_count = 0;  // drawing instances, saturating
    int64_t first_layer = -1;     // first visible layer depth-first, -1 for none
    int64_t own_layer = -1;       // first visible layer of the own geometry, -1 for none
    bool bounds_valid = false;
    bool own_bounds_valid = false;
    bool path_dependent = false;  // hidden cells or paths reach into the subtree
};

// Memo key of a summary: cell, reference trie node (viewport_no_index for none), depth.
struct SubtreeKey {
    uint64_t cell = 0;
    uint64_t node = 0;
    uint64_t depth = 0;
    friend bool operator==(const SubtreeKey&, const SubtreeKey&) = default;
};

struct SubtreeKeyHash {
    size_t operator()(const SubtreeKey& key) const {
        uint64_t h = key.cell;
        for (uint64_t v : {key.node, key.depth})
            h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        return static_cast<size_t>(h);
    }
};

// Request values that shape one query.
struct ViewportQueryLimits {
    BoxD box;
    uint64_t max_instances = 0;
    uint64_t max_depth = 0;
    double viewport_width = 0.0;
    double viewport_height = 0.0;
    double min_cell_pixels = 0.0;
    std::vector<uint64_t> hidden_layers;  // datatype·2^32 + layer
};

// Everything one viewport query computes; lives for one query on one thread.
struct ViewportQueryState {
    // `atlas_flags` holds one byte per cell (set when the cell has an atlas recipe), or is
    // empty when the query makes no use of atlas recipes.
    ViewportQueryState(const ViewportScene& scene, const ViewportQueryLimits& limits,
                       const ViewportVisibility& visibility,
                       std::vector<uint8_t> atlas_flags = {});

    const ViewportScene& scene;
    std::vector<uint8_t> atlas_flags;  // empty: no atlas plan
    const ViewportVisibility& visibility;
    BoxD box;
    uint64_t max_instances = 0;
    uint64_t max_depth = 0;
    double pixels_per_um_x = 0.0, pixels_per_um_y = 0.0;
    double min_cell_pixels = 0.0;
    bool hidden_layers_present = false;
    std::vector<bool> hidden_layers;
    std::vector<int64_t> representative_layers;  // per cell, -2 not yet known
    std::vector<std::vector<ViewportTransform>> slot_instances;  // by geometry slot
    std::vector<std::pair<double, double>> slot_anchors;         // by geometry slot
    std::vector<SummaryBox> summary_boxes;
    std::vector<AtlasProxy> atlas_proxies;
    std::vector<AtlasBlock> atlas_blocks;
    std::vector<float> inline_triangle_vertices;  // x, y pairs relative to the origin
    std::vector<float> inline_edge_vertices;      // x, y pairs relative to the origin
    std::vector<InlineBatch> inline_batches;
    std::vector<double> coverage;  // per cell, negative when not yet known
    std::unordered_map<SubtreeKey, SubtreeSummary, SubtreeKeyHash> summaries;
    uint64_t instance_count = 0;
    uint64_t represented_instances = 0;  // saturating
    uint64_t inline_vertex_count = 0;
    uint64_t inline_byte_estimate = 0;
    ViewportRange geometry_window;  // last checked chunk of geometry records read inline
    double origin_x = 0.0, origin_y = 0.0;
    double viewport_width = 0.0, viewport_height = 0.0;
    const ViewportDirectField* direct_field = nullptr;  // none for a filtered query
    std::vector<uint8_t> density_image;  // RGBA rows
    uint32_t density_width = 0, density_height = 0;
    uint64_t density_pixel_work = 0;
    bool density_image_present = false;
    bool direct_field_fallback = false;
    bool inline_budget_exhausted = false;
    bool filtered = false;
    bool stopped = false;
    int64_t overflow_box = -1;
    // Walk safety: steps of the walks and summaries, and whether the step or depth budget ended
    // the walk early; `damaged` notes a scene read that failed where the scene cannot record it.
    uint64_t steps = 0;
    bool cut = false;
    bool damaged = false;

    // Counts one step of work; false (and `cut` set) once the budget is spent.
    bool step() {
        if (++steps <= query_step_budget) return true;
        cut = true;
        return false;
    }
    // The walk must end: stopped, cut, or the scene failed.
    bool finished() const;

    static constexpr uint64_t query_step_budget = 4000000;
    static constexpr uint64_t query_depth_budget = 1u << 20;
};

// Adds to a saturating count.
inline void add_saturating(uint64_t& total, uint64_t n) {
    total = n > UINT64_MAX - total ? UINT64_MAX : total + n;
}
inline uint64_t multiply_saturating(uint64_t a, uint64_t b) {
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}


// Largest number of summary boxes a query answer holds.
inline constexpr uint64_t query_summary_box_limit = 65536;

// Adds the part of a world box inside the query box in the colour of `layer`. Without a
// visibility filter boxes past the 65535th merge into one overflow box; with a filter the answer
// is cut off at 65536 boxes and `stopped` is set.
void add_summary_box(ViewportQueryState& state, uint64_t cell, int64_t layer, uint32_t kind,
                     const BoxD& box);

// Section writers of the query packet. Each empties its buffer, reserves the exact size and
// returns false after reporting when a count or value does not fit the packet.
bool write_instance_section(const ViewportQueryState& state, PacketBuffer& buffer,
                            ErrorHandler& error);
bool write_inline_geometry_section(const ViewportQueryState& state, PacketBuffer& buffer,
                                   ErrorHandler& error);
bool write_atlas_section(const ViewportQueryState& state, PacketBuffer& buffer,
                         ErrorHandler& error);
bool write_density_image_section(const ViewportQueryState& state, PacketBuffer& buffer,
                                 ErrorHandler& error);

// Resamples the scene's precomputed coverage field over the part of the query box it covers
// into an RGBA image (premultiplied, rows from the minimum y) of at most 1024 × 768 pixels for
// the whole viewport and within `budget` bytes. False, with the buffer empty, when there is no
// field, no overlap or no room; nothing is reported.
bool write_direct_field_image(const ViewportQueryState& state, uint64_t budget,
                              PacketBuffer& buffer);

}  // namespace ostra
