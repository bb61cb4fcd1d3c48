/*
 * Checks how compose_placement_transforms expands a placement's array under each parent transform,
 * and how occurrence_bboxes maps a cell's bounds through each transform. The expansion stops at
 * occurrence_list_limit and reports the cut through an optional truncated flag. A transform lists
 * a, b, c, d, tx, ty, with x' = a·x + b·y + tx and y' = c·x + d·y + ty, in micrometres.
 */
#include "viewport/occurrence_transforms.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "hierarchy_fixtures.hpp"

namespace {

using hierarchy_fixtures::hierarchy_scene;
using ostra::OccurrenceTransform;

TEST(OccurrenceTransformsTest, InstancesFollowTheirParentsAndStopAtTheLimit) {
    // 1000 parents × 2 instances fill the list exactly; × 3 they are cut inside parent 666.
    for (uint32_t columns : {2u, 3u}) {
        const ostra::ViewportScene scene =
            hierarchy_scene(2, {{.parent = 0, .child = 1, .columns = columns,
                                 .column_step = 100000.0}});
        std::vector<OccurrenceTransform> parents;
        for (int i = 0; i < 1000; ++i) parents.push_back({1, 0, 0, 1, 0, double(i) * 10});
        bool truncated = false;
        const auto result = ostra::compose_placement_transforms(scene, scene.placements[0],
                                                                parents, &truncated);
        // The limit is 2000. With 3 columns, 666 whole parents give 1998 instances, and parent 666
        // adds two more, so the last is its second instance at ty 6660.
        ASSERT_EQ(result.size(), ostra::occurrence_list_limit);
        EXPECT_EQ(truncated, columns == 3);
        const OccurrenceTransform& last = result.back();
        EXPECT_EQ(last.ty, columns == 2 ? 9990.0 : 6660.0);
        EXPECT_EQ(last.tx, 1.0);  // the second instance of its parent
    }
}

TEST(OccurrenceTransformsTest, EmptyPlacementsAndFailedOrigins) {
    ostra::ViewportScene scene = hierarchy_scene(2, {{.parent = 0, .child = 1, .columns = 0}});
    // truncated starts true to show that the call clears it even when it produces nothing.
    bool truncated = true;
    EXPECT_TRUE(ostra::compose_placement_transforms(scene, scene.placements[0],
                                                    {OccurrenceTransform{}}, &truncated)
                    .empty());
    EXPECT_FALSE(truncated);
    // The second instance lies beyond the signed 64-bit range: no occurrence at all.
    scene.placements[0].columns = 2;
    scene.placements[0].column_step = {1e19, 0.0};
    EXPECT_TRUE(ostra::compose_placement_transforms(scene, scene.placements[0],
                                                    {OccurrenceTransform{}})
                    .empty());
}

TEST(OccurrenceTransformsTest, BoxesOfMappedBounds) {
    ostra::ViewportCell cell;
    cell.bounds = ostra::Box({-100000, 0}, {200000, 50000});
    cell.bounds_valid = true;
    // A quarter turn about the origin, then a move by (10, 0).
    const std::vector<OccurrenceTransform> transforms{{0, -1, 1, 0, 10, 0}, {}};
    // The quarter turn sends (x, y) to (10 - y, x), so bounds of -1..2 by 0..0.5 µm become 9.5..10
    // by -1..2; the default transform leaves them as they are.
    EXPECT_EQ(ostra::occurrence_bboxes(cell, transforms),
              (std::vector<ostra::BoxD>{{9.5, -1, 10, 2}, {-1, 0, 2, 0.5}}));
    // The third argument caps the result at one box.
    EXPECT_EQ(ostra::occurrence_bboxes(cell, transforms, 1).size(), 1u);
    cell.bounds_valid = false;
    EXPECT_TRUE(ostra::occurrence_bboxes(cell, transforms).empty());
}

}  // namespace
