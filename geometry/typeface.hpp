#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "geometry/polygon.hpp"

namespace ostra {

// One built-in typeface: the outlines of the printable ASCII glyphs at size 1 (a glyph cell is
// 100000 database units, 1 micrometre, tall; the baseline lies at 20000).
struct Typeface {
    // Outlines of bytes 33 ('!') to 126 ('~'); the glyph of byte b is at index b - 33.
    std::vector<std::vector<Polygon>> glyphs;
    // Gap added after a glyph's right edge.
    int64_t spacing = 14000;
    // Distance from one line's origin to the next.
    int64_t line_height = 110000;
};

// Number of built-in typefaces: 0 draws every glyph without holes, 1 draws counters as holes.
constexpr int typeface_count = 2;

// Builds both tables once, snapped to the grid in force (the default grid when called at module
// load); later calls do nothing. The tables live until the process exits.
void init_glyph_tables();

// The table of typeface 0 or 1 (built on first use when `init_glyph_tables` has not run).
const Typeface& typeface(int index);

}  // namespace ostra
