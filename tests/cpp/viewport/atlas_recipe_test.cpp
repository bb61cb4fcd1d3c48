/*
 * Tests atlas recipe planning and the recipe section encoder: which cells are eligible given their
 * children, cycles and the placement and step budgets, how placements and explicit offsets are
 * expanded within those budgets, the transform written per placement, and a cell's fill summary.
 * cells and place build a bare hierarchy, and eligible reads the plan's flags while checking that
 * recipe and atlas flags agree for each entry.
 */
#include "viewport/atlas_recipe.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "payload_reader.hpp"

namespace {

using namespace payload_reader;
using ostra::ErrorHandler;
using ostra::ViewportScene;

// Cells 0 … n − 1 without geometry; cell 0 is the top cell.
ViewportScene cells(size_t n) {
    ViewportScene scene;
    scene.layers.resize(3);
    // Layer k is keyed (10 + k, k), so a summary's datatype is its layer minus 10.
    for (size_t k = 0; k < 3; ++k) scene.layers[k].key = ostra::viewport_layer_key(10 + k, k);
    scene.cells.resize(n);
    return scene;
}

// Appends `count` placements of `child` to `parent`; the placements of one parent must be added
// together.
void place(ViewportScene& scene, uint64_t parent, uint64_t child, uint64_t count = 1) {
    ostra::ViewportCell& cell = scene.cells[parent];
    // A count of zero means no placements yet, so the range starts at the current end of the list.
    if (cell.placement_range.count == 0) cell.placement_range.first = scene.placements.size();
    for (uint64_t k = 0; k < count; ++k) {
        ostra::ViewportPlacement p;
        p.parent_cell = parent;
        p.child_cell = child;
        p.columns = p.rows = 1;
        scene.placements.push_back(p);
    }
    cell.placement_range.count += count;
}

std::vector<uint8_t> eligible(const ViewportScene& scene) {
    const ostra::AtlasRecipePlan plan = ostra::atlas_recipe_plan(scene);
    std::vector<uint8_t> flags;
    for (const auto& entry : plan.entries) {
        EXPECT_EQ(entry.recipe_flag, entry.atlas_flag);
        flags.push_back(entry.recipe_flag);
    }
    return flags;
}

TEST(AtlasRecipeTest, LoneTopCellIsEligible) {
    const ViewportScene scene = cells(1);
    ErrorHandler error;
    const ostra::PacketBuffer p = ostra::encode_atlas_recipe_section(scene, error);
    ASSERT_EQ(p.size(), 40u + 72);
    // The head holds the cell, placement and instance counts, the 72-byte entry, 112-byte
    // placement and 16-byte instance sizes, then 4096 and 65536 twice, the limits the tests below
    // run into.
    const uint32_t head[10] = {1, 0, 0, 72, 112, 16, 4096, 65536, 4096, 65536};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(u32(p, 4 * k), head[k]) << k;
    EXPECT_EQ(u32(p, 40 + 32), 0xFFFFFFFFu);  // no slot
    EXPECT_EQ(u32(p, 40 + 36), 0xFFFFFFFFu);  // no own geometry
    EXPECT_EQ(u32(p, 40 + 44), 16u);          // eligible only
    EXPECT_EQ(u32(p, 40 + 52), 0u);
    EXPECT_EQ(f32(p, 40 + 64), 0.0f);
}

TEST(AtlasRecipeTest, EligibilityFollowsChildrenCyclesAndLimits) {
    ViewportScene scene = cells(7);
    place(scene, 0, 1);        // the top cell is never eligible
    place(scene, 1, 2, 4096);  // 4096 placements of a leaf: eligible
    place(scene, 3, 2, 4097);  // too many
    place(scene, 4, 3);        // places a rejected cell
    place(scene, 5, 6);        // 5 and 6 place each other
    place(scene, 6, 5);
    // Cell 4 is rejected only through its child 3, and each cell of the cycle through the other.
    EXPECT_EQ(eligible(scene), (std::vector<uint8_t>{0, 1, 1, 0, 0, 0, 0}));
    const ostra::AtlasRecipePlan plan = ostra::atlas_recipe_plan(scene);
    EXPECT_EQ(plan.placements.size(), 4096u);  // the leaf adds none
    EXPECT_EQ(plan.entries[1].placement_count, 4096u);
    // A rejected cell still gets a first placement at the end of the list, 4096, though it adds
    // none.
    EXPECT_EQ(plan.entries[3].first_placement, 4096u);
}

TEST(AtlasRecipeTest, PlacementBudgetRejectsLaterCells) {
    ViewportScene scene = cells(20);
    // Cell 19 places itself here as well; clearing its range below makes it a leaf. 16 × 4000 =
    // 64000 fits, while a 17th cell would need 68000.
    for (uint64_t x = 1; x < 20; ++x) place(scene, x, 19, 4000);
    // 19 cells of 4000 placements of the leaf 19 (which places nothing): 16 fit 65536.
    scene.cells[19].placement_range = {};
    const std::vector<uint8_t> flags = eligible(scene);
    EXPECT_EQ(std::count(flags.begin() + 1, flags.begin() + 17, 1), 16);
    EXPECT_EQ(std::count(flags.begin() + 17, flags.begin() + 19, 1), 0);
    EXPECT_LE(ostra::atlas_recipe_plan(scene).placements.size(), 65536u);
}

TEST(AtlasRecipeTest, DeepChainIsPlannedWithoutRecursion) {
    // The 200000-cell chain is planned without recursion; only its last cell, which places
    // nothing, is eligible.
    const size_t depth = 200000;
    ViewportScene scene = cells(depth);
    for (uint64_t x = 1; x + 1 < depth; ++x) place(scene, x, x + 1);
    const std::vector<uint8_t> flags = eligible(scene);
    // The step budget covers 65536 placements of the chain, so its head cannot be finished.
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(flags[depth - 1], 1);
}

TEST(AtlasRecipeTest, ExplicitOffsetsAreExpandedWithinBudgets) {
    ViewportScene scene = cells(2);
    // 14 × 4096 + 3560 = 60904, so with the first 4096 that makes 65000 instances; 600 more would
    // pass 65536, while 500 still fit.
    const uint64_t counts[] = {4096, 4097, 14 * 4096 + 3560, 600, 500};  // 65000 before 600
    for (uint64_t count : counts) {
        uint64_t left = count;
        while (left > 0) {
            // Counts are split into placements of at most 4096 offsets, except 4097, kept whole to
            // pass the limit: 1 + 1 + 15 + 1 + 1 = 19 placements.
            const uint64_t k = std::min<uint64_t>(left, count == 4097 ? 4097 : 4096);
            place(scene, 1, 0);
            ostra::ViewportPlacement& p = scene.placements.back();
            p.repetition_kind = 1;
            p.origin = {100000, 200000};
            p.offset_range = {scene.repetition_offsets.size(), k};
            for (uint64_t j = 0; j < k; ++j)
                scene.repetition_offsets.push_back({int64_t(j) * 100000, -50000});
            left -= k;
        }
    }
    ErrorHandler error;
    const ostra::PacketBuffer p = ostra::encode_atlas_recipe_section(scene, error);
    ASSERT_FALSE(p.empty()) << error.message;
    const uint32_t placements = u32(p, 4), instances = u32(p, 8);
    ASSERT_EQ(placements, 1u + 1 + 15 + 1 + 1);
    // The section is the head, one 72-byte entry per cell, 112 bytes per placement and 16 bytes
    // per instance.
    EXPECT_EQ(p.size(), 40u + 72 * 2 + 112 * placements + 16 * instances);
    const auto entry = [&](uint32_t v) { return 40 + 72 * 2 + 112 * size_t(v); };
    // The word at +8 is 1 for an expanded placement and 2 for one left out, with +16 its instance
    // count, +20 its offset count and +12 its first instance.
    EXPECT_EQ(u32(p, entry(0) + 8), 1u);
    EXPECT_EQ(u32(p, entry(0) + 16), 4096u);
    EXPECT_EQ(u32(p, entry(1) + 8), 2u);  // 4097 offsets: left out
    EXPECT_EQ(u32(p, entry(1) + 16), 0u);
    EXPECT_EQ(u32(p, entry(1) + 20), 4097u);
    EXPECT_EQ(u32(p, entry(17) + 8), 2u);  // 600 after 65000
    EXPECT_EQ(u32(p, entry(18) + 8), 1u);  // 500 still fits
    EXPECT_EQ(instances, 65000u + 500);
    EXPECT_EQ(u32(p, entry(18) + 12), 65000u);
    EXPECT_EQ(f64(p, entry(0) + 64), 1.0);  // translation: the origin in micrometres
    const size_t offsets = entry(placements);
    // The second instance holds its offset (100000, −50000) alone in micrometres, (1, −0.5); the
    // origin stays in the placement's translation.
    EXPECT_EQ(f64(p, offsets + 16), 1.0);
    EXPECT_EQ(f64(p, offsets + 24), -0.5);
}

TEST(AtlasRecipeTest, TransformOfAMirroredTurnedPlacement) {
    ViewportScene scene = cells(2);
    place(scene, 1, 0);
    ostra::ViewportPlacement& p = scene.placements[0];
    p.x_reflection = true;
    p.rotation = 90.0;
    p.scaling = 2.0;
    p.columns = 3;
    p.rows = 2;
    p.grid_origin = {150000.0, -250000.0};
    p.column_step = {300000.0, 0.0};
    p.row_step = {0.0, 700000.0};
    ErrorHandler error;
    const ostra::PacketBuffer b = ostra::encode_atlas_recipe_section(scene, error);
    const size_t e = 40 + 72 * 2;
    const double c90 = std::cos(std::numbers::pi / 2);
    // The ten values at +32: a 2 × 2 matrix from mirroring in x, turning by 90° and scaling by 2,
    // then the grid origin (1.5, −2.5), the column step (3, 0) and the row step (0, 7), all in
    // micrometres.
    const double expected[10] = {2 * c90, 2.0, 2.0, -2 * c90, 1.5, -2.5, 3.0, 0.0, 0.0, 7.0};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(f64(b, e + 32 + 8 * k), expected[k]) << k;
    EXPECT_EQ(u32(b, e + 8), 1u);  // a lattice follows from its steps
    EXPECT_EQ(u32(b, e + 24), 3u);
    EXPECT_EQ(u32(b, e + 28), 2u);
}

// One fill case: the cell's records as layer index and bounds, whether the cell has a slot, and
// the expected layer key, fill fraction and sampled flag.
struct FillCase {
    std::vector<std::pair<uint64_t, ostra::Box>> records;  // layer index, bounds
    bool slotted;
    uint32_t layer;
    float fill;
    bool sampled;
};

TEST(AtlasRecipeTest, FillSummaryWeighsRecordAreas) {
    const ostra::Box unit({0, 0}, {100, 100});
    const ostra::Box line({0, 0}, {100, 0});
    std::vector<std::pair<uint64_t, ostra::Box>> many(300, {1, unit});
    // The cell is 1000 by 1000, so a 100 by 100 record weighs 0.01: two of them tie and pick index
    // 1 (key 11); 0.01 against 0.02 picks index 2 with fill 0.03; lines count 1 each toward the
    // layer choice, two on index 2, yet add no fill; 300 records would give 3, capped at 1.
    const FillCase cases[] = {
        {{{2, unit}, {1, unit}}, true, 11, 0.02f, false},  // tie: the lower index
        {{{0, unit}, {2, ostra::Box({0, 0}, {200, 100})}}, true, 12, 0.03f, false},
        {{{2, line}, {0, line}, {2, line}}, true, 12, 0.0f, false},  // zero areas count 1 each
        {many, false, 11, 1.0f, true},
        {many, true, 11, 1.0f, false},  // slotted cells are weighed in full, capped at 1
    };
    for (const FillCase& c : cases) {
        ViewportScene scene = cells(1);
        scene.cells[0].bounds = ostra::Box({0, 0}, {1000, 1000});
        scene.cells[0].bounds_valid = true;
        scene.cells[0].geometry_slot = c.slotted ? 0 : -1;
        scene.cells[0].geometry_range = {0, c.records.size()};
        for (const auto& [layer, box] : c.records) {
            scene.geometry.emplace_back();
            scene.geometry.back().layer = layer;
            scene.geometry.back().bounds = box;
        }
        const ostra::CellFillSummary s = ostra::cell_fill_summary(scene, scene.cells[0]);
        EXPECT_EQ(s.layer, c.layer);
        EXPECT_EQ(s.datatype, c.layer - 10);
        EXPECT_FLOAT_EQ(s.fill, c.fill);
        EXPECT_EQ(s.sampled, c.sampled);
    }
}

TEST(AtlasRecipeTest, SlotOutOfRangeAndDamagedOffsetsFail) {
    ViewportScene scene = cells(1);
    // 0xFFFFFFFF is the word that marks no slot, so a slot of that value cannot be written.
    scene.cells[0].geometry_slot = 0xFFFFFFFFll;
    ErrorHandler error;
    EXPECT_TRUE(ostra::encode_atlas_recipe_section(scene, error).empty());
    EXPECT_EQ(error.message, "Viewport atlas cell range exceeds the packet limit.");

    // An offset whose sum with the origin leaves 64 bits: never an empty section without a word.
    ViewportScene damaged = cells(2);
    place(damaged, 1, 0);
    damaged.placements[0].repetition_kind = 1;
    // INT64_MAX plus the offset 1 leaves the 64-bit range.
    damaged.placements[0].origin = {INT64_MAX, 0};
    damaged.placements[0].offset_range = {0, 1};
    damaged.repetition_offsets.push_back({1, 0});
    ErrorHandler second;
    EXPECT_TRUE(ostra::encode_atlas_recipe_section(damaged, second).empty());
    EXPECT_EQ(second.message, "Viewport scene is inconsistent.");
}

}  // namespace
