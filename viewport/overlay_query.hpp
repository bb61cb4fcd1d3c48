#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/error_handler.hpp"
#include "viewport/packet.hpp"
#include "viewport/query_state.hpp"

namespace ostra {

// Overlay box of a subtree (cell frame, micrometres) and whether there is one.
struct OverlayBounds {
    BoxD box;
    bool valid = false;
};

// The overlay side of one query: for every cell with labels, ports or connections, the
// transforms of those of its instances whose overlays lie in the query box.
struct OverlayQueryState {
    explicit OverlayQueryState(ViewportQueryState& query);

    const ViewportScene& scene;
    const ViewportVisibility& visibility;
    ViewportQueryState& query;  // for its summaries and its step budget
    BoxD box;
    uint64_t limit = 0;  // most transforms listed
    uint64_t max_depth = 0;
    double pixels_per_um_x = 0.0, pixels_per_um_y = 0.0;
    double min_cell_pixels = 0.0;
    const std::vector<bool>& hidden_layers;
    std::vector<std::vector<ViewportTransform>> transforms;  // per cell
    std::vector<BoxD> local_boxes;                           // per cell
    std::vector<bool> has_local, local_computed;             // per cell
    std::unordered_map<SubtreeKey, OverlayBounds, SubtreeKeyHash> memo;
    uint64_t listed = 0;
    bool limit_reached = false;
};

// Merges the cell's own overlay points (visible labels, ports, connections) into `box`; true
// when there was at least one.
bool local_overlay_bounds(const OverlayQueryState& state, uint64_t cell, BoxD& box);

// Overlay box of a cell and its visible descendants, memoised, without recursion.
OverlayBounds overlay_subtree_bounds(OverlayQueryState& state, uint64_t cell, uint64_t node,
                                     uint64_t depth);

// Lists the overlay instances below `cell`, pruned by overlay bounds, stopped where the geometry
// is too small on screen, within the result limit and the query's step budget.
void overlay_query_cell(OverlayQueryState& state, uint64_t cell, uint64_t node,
                        const ViewportTransform& transform, uint64_t depth);

// Overlay instance section: groups of cells in ascending order, then their transforms.
bool write_overlay_instance_section(const OverlayQueryState& state, PacketBuffer& buffer,
                                    ErrorHandler& error);

}  // namespace ostra
