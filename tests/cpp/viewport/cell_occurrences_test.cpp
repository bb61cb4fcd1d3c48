/*
 * Tests cell_occurrence_bboxes, which lists the boxes where a target cell occurs under the top
 * cell of a scene built by hierarchy_scene: walking a cycle once, not rewalking paths that hold no
 * instance, capping the list, skipping children outside the cell table and stopping on an
 * interrupt.
 */
#include "viewport/cell_occurrences.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/interrupt.hpp"
#include "hierarchy_fixtures.hpp"
#include "viewport/occurrence_transforms.hpp"

namespace {

using hierarchy_fixtures::Edge;
using hierarchy_fixtures::hierarchy_scene;

TEST(CellOccurrencesTest, CycleOfADamagedSceneIsWalkedOnce) {
    // 0 → 1 → 2 → 1 again, and 2 → 3, the target.
    const ostra::ViewportScene scene = hierarchy_scene(
        4, {{.parent = 0, .child = 1, .x = 100000}, {.parent = 1, .child = 2},
            {.parent = 2, .child = 1}, {.parent = 2, .child = 3, .y = 200000}});
    ostra::ErrorHandler error;
    std::vector<ostra::BoxD> boxes;
    ASSERT_TRUE(ostra::cell_occurrence_bboxes(scene, 3, boxes, error));
    // Only one path reaches cell 3, and its offsets of 1 µm in x and 2 µm in y place the box at
    // (1, 2)–(2, 3).
    EXPECT_EQ(boxes, (std::vector<ostra::BoxD>{{1, 2, 2, 3}}));
}

TEST(CellOccurrencesTest, PathsWithoutInstancesAreNotWalkedAgain) {
    // A ladder of 64 cells, each placing the next twice: 2^64 paths down to cell 64, which
    // places the target as an empty array. Each cell is walked once.
    std::vector<Edge> edges;
    for (uint64_t c = 0; c < 64; ++c) {
        edges.push_back({.parent = c, .child = c + 1});
        edges.push_back({.parent = c, .child = c + 1, .x = 100000});
    }
    edges.push_back({.parent = 64, .child = 65, .columns = 0});
    const ostra::ViewportScene scene = hierarchy_scene(66, edges);
    ostra::ErrorHandler error;
    // The list starts non-empty to show that the call replaces it.
    std::vector<ostra::BoxD> boxes{{1, 1, 1, 1}};
    ASSERT_TRUE(ostra::cell_occurrence_bboxes(scene, 65, boxes, error));
    EXPECT_TRUE(boxes.empty());
    // With one instance the first 2000 paths are listed, the leftmost first.
    std::vector<Edge> placed = edges;
    placed.back().columns = 1;
    ASSERT_TRUE(
        ostra::cell_occurrence_bboxes(hierarchy_scene(66, placed), 65, boxes, error));
    ASSERT_EQ(boxes.size(), ostra::occurrence_list_limit);
    EXPECT_EQ(boxes[0], (ostra::BoxD{0, 0, 1, 1}));
    // Paths vary first at the deepest level: offsets 0, 1, then 1 by the other branch, then 2.
    EXPECT_EQ(boxes[1], (ostra::BoxD{1, 0, 2, 1}));
    EXPECT_EQ(boxes[3], (ostra::BoxD{2, 0, 3, 1}));
}

TEST(CellOccurrencesTest, ChildrenOutsideTheCellTableAreIgnored) {
    const ostra::ViewportScene scene =
        hierarchy_scene(2, {{.parent = 0, .child = 7}, {.parent = 0, .child = 1, .x = -100000}});
    ostra::ErrorHandler error;
    std::vector<ostra::BoxD> boxes;
    ASSERT_TRUE(ostra::cell_occurrence_bboxes(scene, 1, boxes, error));
    EXPECT_EQ(boxes, (std::vector<ostra::BoxD>{{-1, 0, 0, 1}}));
}

TEST(CellOccurrencesTest, InterruptStopsTheWalk) {
    const ostra::ViewportScene scene = hierarchy_scene(2, {{.parent = 0, .child = 1}});
    const ostra::InterruptTarget target;
    ostra::interrupt_requested = true;
    ostra::ErrorHandler error;
    std::vector<ostra::BoxD> boxes;
    EXPECT_FALSE(ostra::cell_occurrence_bboxes(scene, 1, boxes, error));
    // The flag is cleared straight after the call so that later tests walk normally.
    ostra::interrupt_requested = false;
    EXPECT_EQ(error.message, ostra::interrupted_message);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
