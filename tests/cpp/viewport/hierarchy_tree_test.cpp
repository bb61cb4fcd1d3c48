/*
 * Tests hierarchy tree listing and path descent over small in-memory scenes from the hierarchy
 * fixture. The listing must stay within a node budget, reject children outside the cell table, and
 * stop on an interrupt. The path cursor follows one placement at a time from the top cell.
 */
#include "viewport/hierarchy_tree.hpp"

#include <gtest/gtest.h>

#include "core/interrupt.hpp"
#include "hierarchy_fixtures.hpp"

namespace {

using hierarchy_fixtures::hierarchy_scene;

TEST(HierarchyTreeTest, EveryShownReferenceIsListedWithinTheBudget) {
    // The root places cell 1 three times, cell 1 places cell 2 three times; 5 nodes in all:
    // the root, its three references, and one reference of the first cell 1.
    const ostra::ViewportScene scene = hierarchy_scene(
        3, {{.parent = 0, .child = 1}, {.parent = 0, .child = 1}, {.parent = 0, .child = 1},
            {.parent = 1, .child = 2}, {.parent = 1, .child = 2}, {.parent = 1, .child = 2}});
    ostra::HierarchyTreeOptions options;
    options.by_reference = true;
    // The budget of five covers the root, its three references and one reference of the first cell
    // 1. That leaves two omitted there, at offset 1, and all three omitted under each later cell
    // 1.
    options.max_nodes = 5;
    ostra::HierarchyTreeNode tree;
    ostra::ErrorHandler error;
    ASSERT_TRUE(ostra::build_hierarchy_tree(scene, {}, 0, options, tree, error));
    ASSERT_EQ(tree.references.size(), 3u);
    EXPECT_FALSE(tree.more);
    const ostra::HierarchyTreeNode& first = tree.references[0].child.front();
    ASSERT_EQ(first.references.size(), 1u);
    ASSERT_TRUE(first.more);
    EXPECT_EQ(first.more->omitted, 2u);
    EXPECT_EQ(first.more->offset, 1u);
    for (int i = 1; i < 3; ++i) {
        const ostra::HierarchyTreeNode& later = tree.references[i].child.front();
        EXPECT_TRUE(later.references.empty());
        EXPECT_EQ(later.more->omitted, 3u);
    }
}

TEST(HierarchyTreeTest, PathCursorRefusesForeignPlacements) {
    const ostra::ViewportScene scene =
        hierarchy_scene(3, {{.parent = 0, .child = 1, .x = 200000}, {.parent = 1, .child = 2}});
    ostra::HierarchyTreeCursor cursor;
    // Placement 1 has cell 1 as its parent, so the cursor, still at the top cell, refuses it.
    EXPECT_FALSE(ostra::descend_tree_path(scene, cursor, 1));
    ASSERT_TRUE(ostra::descend_tree_path(scene, cursor, 0));
    EXPECT_EQ(cursor.cell, 1u);
    ASSERT_EQ(cursor.transforms.size(), 1u);
    // The fixture's cells are 100000 units wide for 1 µm, so x = 200000 gives a translation of
    // 2.0.
    EXPECT_EQ(cursor.transforms[0].tx, 2.0);
    // Placement 0 belongs to the top cell, not to cell 1 where the cursor now stands.
    EXPECT_FALSE(ostra::descend_tree_path(scene, cursor, 0));
}

TEST(HierarchyTreeTest, ChildOutsideTheCellTableFailsTheListing) {
    // Child 9 lies beyond the two cells of the table.
    const ostra::ViewportScene scene = hierarchy_scene(2, {{.parent = 0, .child = 9}});
    ostra::HierarchyTreeNode tree;
    ostra::ErrorHandler error;
    EXPECT_FALSE(ostra::build_hierarchy_tree(scene, {}, 0, {}, tree, error));
    EXPECT_EQ(error.message, "Unable to build viewport tree.");
}

TEST(HierarchyTreeTest, InterruptStopsTheListing) {
    const ostra::ViewportScene scene = hierarchy_scene(2, {{.parent = 0, .child = 1}});
    const ostra::InterruptTarget target;
    ostra::interrupt_requested = true;
    ostra::HierarchyTreeNode tree;
    ostra::ErrorHandler error;
    EXPECT_FALSE(ostra::build_hierarchy_tree(scene, {}, 0, {}, tree, error));
    // The global flag is cleared so that later tests are not interrupted.
    ostra::interrupt_requested = false;
    EXPECT_EQ(error.message, ostra::interrupted_message);
}

}  // namespace
