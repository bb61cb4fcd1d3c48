/*
 * Builds viewport scenes for tests. lattice_scene puts one placement into a two-cell hierarchy
 * whose child holds a single square, meshed as two triangles, and then builds the cell grids.
 * rotated_lattice gives a 100000 by 100000 lattice whose column step lies at angle 0.5 and whose
 * row step lies at the caller's angle.
 */
#pragma once

#include <cmath>

#include "viewport/scene_building.hpp"
#include "viewport/viewport_scene.hpp"

namespace viewport_fixtures {

using ostra::ViewportPlacement;
using ostra::ViewportScene;

// Cell 0 places cell 1 (one 0.5 µm square on layer 0) with `placement`; top bounds cover all.
inline ViewportScene lattice_scene(const ViewportPlacement& placement) {
    ViewportScene scene;
    scene.layers.resize(1);
    scene.layers[0].color = {200, 100, 50, 255};
    scene.cells.resize(2);
    // A quarter of the int64 range on each side keeps the top box's width, about INT64_MAX / 2,
    // within int64.
    scene.cells[0].bounds = ostra::Box({INT64_MIN / 4, INT64_MIN / 4}, {INT64_MAX / 4, INT64_MAX / 4});
    scene.cells[0].bounds_valid = true;
    scene.cells[0].placement_range = {0, 1};
    scene.cells[1].bounds = ostra::Box({0, 0}, {50000, 50000});
    scene.cells[1].bounds_valid = true;
    scene.cells[1].geometry_range = {0, 1};
    ostra::ViewportGeometry g;
    g.cell = 1;
    g.bounds = scene.cells[1].bounds;
    g.mesh_vertex_range = {0, 4};
    g.triangle_range = {0, 2};
    scene.geometry.push_back(g);
    scene.mesh_vertices = {{0, 0}, {50000, 0}, {50000, 50000}, {0, 50000}};
    scene.triangles = {{0, 1, 2}, {0, 2, 3}};
    // The caller's lattice fields are kept, and the parent and child are always forced to cells 0
    // and 1.
    ViewportPlacement p = placement;
    p.parent_cell = 0;
    p.child_cell = 1;
    scene.placements.push_back(p);
    ostra::build_cell_grids(scene);
    return scene;
}

inline ViewportPlacement rotated_lattice(double second_angle) {
    ViewportPlacement p;
    p.columns = 100000;
    p.rows = 100000;
    p.column_step = {std::cos(0.5) * 100000, std::sin(0.5) * 100000};
    p.row_step = {std::cos(second_angle) * 100000, std::sin(second_angle) * 100000};
    return p;
}

}  // namespace viewport_fixtures
