#pragma once

#include <cstdint>
#include <vector>

#include "viewport/viewport_scene.hpp"

namespace hierarchy_fixtures {

// One placement of `child` inside `parent` at (x, y) database units: a grid of columns × rows
// with the given steps.
struct Edge {
    uint64_t parent;
    uint64_t child;
    int64_t x = 0;
    int64_t y = 0;
    uint32_t columns = 1;
    uint32_t rows = 1;
    double column_step = 0.0;
    double row_step = 0.0;
};

// An in-memory scene of `cells` cells (each with a 1 µm square of bounds), cell 0 on top, and
// the placements of `edges`, which must be grouped by parent in cell order.
inline ostra::ViewportScene hierarchy_scene(uint64_t cells, const std::vector<Edge>& edges) {
    ostra::ViewportScene scene;
    scene.cells.resize(cells);
    for (ostra::ViewportCell& cell : scene.cells) {
        cell.bounds = ostra::Box({0, 0}, {100000, 100000});
        cell.bounds_valid = true;
    }
    for (uint64_t c = 0; c < cells; ++c) scene.cells[c].placement_range.first = edges.size();
    for (uint64_t i = 0; i < edges.size(); ++i) {
        const Edge& e = edges[i];
        ostra::ViewportPlacement p;
        p.parent_cell = e.parent;
        p.child_cell = e.child;
        p.origin = {e.x, e.y};
        p.columns = e.columns;
        p.rows = e.rows;
        p.grid_origin = {static_cast<double>(e.x), static_cast<double>(e.y)};
        p.column_step = {e.column_step, 0.0};
        p.row_step = {0.0, e.row_step};
        scene.placements.push_back(p);
        ostra::ViewportRange& range = scene.cells[e.parent].placement_range;
        if (range.count == 0) range.first = i;
        ++range.count;
    }
    return scene;
}

}  // namespace hierarchy_fixtures
