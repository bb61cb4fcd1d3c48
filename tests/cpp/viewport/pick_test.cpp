/*
 * Checks pick_geometry on hierarchies that plain instance-by-instance or recursive search could
 * not finish: a huge rotated lattice, a lattice with parallel steps, and a placement chain 200000
 * deep. It also checks the filters, limits and cycle handling of build_viewport_visibility.
 * pick_geometry returns a hit through ViewportPickHit and problems through ErrorHandler, where
 * running out of its step budget is a warning.
 */
#include "viewport/pick.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "viewport/scene_building.hpp"
#include "viewport_fixtures.hpp"
#include "viewport/visibility.hpp"

namespace {

using viewport_fixtures::lattice_scene;
using viewport_fixtures::rotated_lattice;

using ostra::ViewportPlacement;
using ostra::ViewportScene;

TEST(PickTest, RotatedHugeLatticeIsCutToTheInstancesUnderThePoint) {
    const ViewportScene scene = lattice_scene(rotated_lattice(0.5 + M_PI / 2));
    // Instance (i, j) sits at i·c + j·r; aim inside instance (70000, 30000).
    const double i = 70000, j = 30000;
    // The point is instance (i, j)'s origin moved 0.1 µm along the column direction, then moved a
    // further 0.01 µm in both x and y.
    const double x = i * std::cos(0.5) + j * std::cos(0.5 + M_PI / 2) + 0.1 * std::cos(0.5);
    const double y = i * std::sin(0.5) + j * std::sin(0.5 + M_PI / 2) + 0.1 * std::sin(0.5);
    ostra::ErrorHandler error;
    ostra::ViewportPickHit hit;
    ASSERT_TRUE(ostra::pick_geometry(scene, x + 0.01, y + 0.01, 0, {}, {}, {}, hit, error));
    // The repetition index is column + 100000 · row, which is 70000 + 100000 · 30000 = 3000070000
    // here, and it is the only entry.
    EXPECT_EQ(hit.repetition_path, std::vector<uint64_t>{70000 + 100000ull * 30000});
    EXPECT_EQ(error.level, 0);
}

TEST(PickTest, UncuttableLatticeStopsAtTheBudgetWithAWarning) {
    // Parallel steps: no sub-grid can be derived, so instances would be tried one by one.
    const ViewportScene scene = lattice_scene(rotated_lattice(0.5));
    ostra::ErrorHandler error;
    ostra::ViewportPickHit hit;
    EXPECT_FALSE(ostra::pick_geometry(scene, -1e6, -1e6, 0, {}, {}, {}, hit, error));
    EXPECT_EQ(error.level, ostra::ErrorHandler::warning);
    EXPECT_EQ(error.message, "Viewport pick stopped at its step budget before finding a hit.");
}

TEST(PickTest, DeepChainWalksWithoutRecursion) {
    constexpr uint64_t depth = 200000;
    ViewportScene scene;
    scene.layers.resize(1);
    scene.cells.resize(depth + 1);
    // Each cell up to depth - 1 places the next one once, so the leaf sits 200000 levels down with
    // no offset; a walk that recursed once per level would need that many stack frames.
    for (uint64_t c = 0; c <= depth; ++c) {
        scene.cells[c].bounds = ostra::Box({0, 0}, {100000, 100000});
        scene.cells[c].bounds_valid = true;
        if (c < depth) {
            scene.cells[c].placement_range = {c, 1};
            ViewportPlacement p;
            p.parent_cell = c;
            p.child_cell = c + 1;
            p.columns = p.rows = 1;
            scene.placements.push_back(p);
        }
    }
    scene.cells[depth].geometry_range = {0, 1};
    ostra::ViewportGeometry g;
    g.cell = depth;
    g.bounds = scene.cells[depth].bounds;
    g.triangle_range = {0, 1};
    scene.geometry.push_back(g);
    // A right triangle with legs of 1 µm; its hypotenuse is x + y = 1.
    scene.mesh_vertices = {{0, 0}, {100000, 0}, {0, 100000}};
    scene.triangles = {{0, 1, 2}};
    ostra::build_cell_grids(scene);
    ostra::ErrorHandler error;
    ostra::ViewportPickHit hit;
    ASSERT_TRUE(ostra::pick_geometry(scene, 0.5, 0.5, 0, {}, {}, {}, hit, error));
    EXPECT_EQ(hit.depth, depth);
    // There is one placement per level, so the path length equals the depth.
    EXPECT_EQ(hit.placement_path.size(), depth);
    // A point on the diagonal edge counts; one beyond it misses.
    EXPECT_TRUE(ostra::pick_geometry(scene, 0.5, 0.5, 0, {}, {}, {}, hit, error));
    EXPECT_FALSE(ostra::pick_geometry(scene, 0.75, 0.75, 0, {}, {}, {}, hit, error));
    EXPECT_EQ(error.level, 0);
}

TEST(VisibilityTest, FiltersAndTheirLimits) {
    ViewportPlacement p;
    p.columns = p.rows = 1;
    const ViewportScene scene = lattice_scene(p);
    {
        ostra::ViewportVisibility v;
        ostra::ErrorHandler error;
        // Cell 1 is hidden, and the reference path {0} is given twice. The duplicate adds no node,
        // so the trie holds only the root and one child.
        ASSERT_TRUE(ostra::build_viewport_visibility(scene, {1}, {{0}, {0}}, v, error));
        EXPECT_TRUE(v.filtered);
        EXPECT_TRUE(v.hidden_subtrees[0]);
        EXPECT_EQ(v.nodes.size(), 2u);
        EXPECT_TRUE(v.nodes[ostra::reference_trie_child(v, 0, 0)].hidden);
        // An id without a child node gives viewport_no_index.
        EXPECT_EQ(ostra::reference_trie_child(v, 0, 5), ostra::viewport_no_index);
    }
    // Cell id 2 is past the scene's two cells, and 1025 filters are over the limit.
    const std::vector<std::pair<std::vector<uint64_t>, std::string>> cells = {
        {{2}, "Viewport visibility contains an invalid cell ID."},
        {std::vector<uint64_t>(1025, 0), "Viewport visibility contains too many filters."},
    };
    for (const auto& [hidden, message] : cells) {
        ostra::ViewportVisibility v;
        ostra::ErrorHandler error;
        EXPECT_FALSE(ostra::build_viewport_visibility(scene, hidden, {}, v, error));
        EXPECT_EQ(error.message, message);
    }
    const std::vector<std::pair<std::vector<std::vector<uint64_t>>, std::string>> paths = {
        {{{}}, "Viewport visibility contains an empty reference path."},
        {{{0, 0}}, "Viewport visibility contains an invalid reference path."},
        {{std::vector<uint64_t>(1025, 0)},
         "Viewport visibility contains too many reference path IDs."},
    };
    for (const auto& [hidden, message] : paths) {
        ostra::ViewportVisibility v;
        ostra::ErrorHandler error;
        EXPECT_FALSE(ostra::build_viewport_visibility(scene, {}, hidden, v, error));
        EXPECT_EQ(error.message, message);
    }
}

TEST(VisibilityTest, CycleIsRefusedOnlyWithHiddenCells) {
    ViewportPlacement p;
    p.columns = p.rows = 1;
    ViewportScene scene = lattice_scene(p);
    // Cell 1 places cell 0 back, which closes a cycle between the two cells.
    scene.cells[1].placement_range = {1, 1};
    ViewportPlacement back = p;
    back.parent_cell = 1;
    back.child_cell = 0;
    scene.placements.push_back(back);
    ostra::ViewportVisibility v;
    ostra::ErrorHandler error;
    // A hidden path alone is accepted on the cyclic scene, but a hidden cell makes the build
    // traverse the hierarchy, and that fails.
    EXPECT_TRUE(ostra::build_viewport_visibility(scene, {}, {{0, 1}}, v, error));
    ostra::ViewportVisibility w;
    EXPECT_FALSE(ostra::build_viewport_visibility(scene, {0}, {}, w, error));
    EXPECT_EQ(error.message, "Viewport visibility cannot traverse a cyclic hierarchy.");
}

}  // namespace
