#pragma once

#include <cstdint>
#include <vector>

#include "core/error_handler.hpp"
#include "viewport/packet.hpp"
#include "viewport/viewport_scene.hpp"

namespace ostra {

// Limits of the atlas recipes (the section header repeats them).
inline constexpr uint64_t atlas_cell_placement_limit = 4096;
inline constexpr uint64_t atlas_placement_budget = 65536;
inline constexpr uint64_t atlas_step_budget = 65536;
inline constexpr uint64_t atlas_offset_limit = 4096;
inline constexpr uint64_t atlas_instance_budget = 65536;
inline constexpr uint64_t atlas_weighed_record_limit = 256;

// Entry sizes of the atlas recipe section (asset section 6).
inline constexpr uint32_t atlas_cell_recipe_size = 72;
inline constexpr uint32_t atlas_placement_size = 112;
inline constexpr uint32_t atlas_instance_size = 16;

struct AtlasPlanEntry {
    uint64_t first_placement = 0;  // index into AtlasRecipePlan::placements
    uint64_t placement_count = 0;  // 0 unless eligible with placements
    uint8_t recipe_flag = 0;       // 1 when the cell is eligible
    uint8_t atlas_flag = 0;        // equal to recipe_flag
};

// Which cells the viewer may build from their children's appearances: a cell is eligible when it
// is not the top cell, places at most 4096 children, every child is eligible, no cycle runs
// through it and the placement and step budgets (65536 each) still covered it in the plan's
// depth-first order. Cells without placements are always eligible.
struct AtlasRecipePlan {
    std::vector<AtlasPlanEntry> entries;  // one per cell
    std::vector<uint64_t> placements;     // scene placement indices of eligible cells, in order
};

// Plans the scene without recursion. When a read of a file-backed scene fails, returns what the
// plan holds so far (placements empty); the caller reports the failure.
AtlasRecipePlan atlas_recipe_plan(const ViewportScene& scene);

// One-colour summary of a cell's own geometry: the layer with the largest area (each record
// weighs its box area, or 1 when that is not positive; ties go to the smaller layer index) and the
// fill ratio of the own geometry boxes in the cell's box. Cells without a geometry slot weigh
// their first 256 records only, and then report fill 1 with `sampled`. Layer and datatype are
// 0xFFFFFFFF when there is no answer.
struct CellFillSummary {
    uint32_t layer = 0xFFFFFFFFu;
    uint32_t datatype = 0xFFFFFFFFu;
    float fill = 0.0f;
    bool sampled = false;
};
CellFillSummary cell_fill_summary(const ViewportScene& scene, const ViewportCell& cell);

// Payload of the atlas recipe section: a 40-byte header, one 72-byte recipe per cell, one
// 112-byte entry per planned placement (transform and steps in micrometres), then 16-byte offsets
// of the explicit repetitions of at most 4096 offsets while 65536 offsets in total last. Empty
// after a failure, which always leaves a sentence in `error`.
PacketBuffer encode_atlas_recipe_section(const ViewportScene& scene, ErrorHandler& error);

}  // namespace ostra
