#pragma once

#include <cstdint>
#include <vector>

#include "layout/event_sink.hpp"

namespace ostra::layout {

// A rectangular repetition: instance (c, r) lies at origin + (c × spacing x, r × spacing y). The
// spacing is 0 in a direction with a single instance.
struct Lattice {
    LayoutPoint origin{0, 0};
    uint32_t columns = 1;
    uint32_t rows = 1;
    LayoutPoint spacing{0, 0};
};

// True when (columns - 1) × spacing x and (rows - 1) × spacing y fit in signed 64 bits.
bool lattice_extent_fits(uint32_t columns, uint32_t rows, int64_t spacing_x, int64_t spacing_y);

// a - b when it lies in 1 to 2^63 - 1 (usable as a step), else false.
bool checked_positive_difference(int64_t a, int64_t b, int64_t& difference);

// Finds lattices of at least 4 instances among the origins whose covered flag is clear, appends
// them to lattices and sets the covered flag of every origin they hold. Orientation 0 cuts rows
// of constant y into runs along x and stacks equal runs along y; orientation 1 swaps x and y.
// covered has one flag per origin.
void recover_lattices_in_memory(const std::vector<LayoutPoint>& origins, int orientation,
                                std::vector<bool>& covered, std::vector<Lattice>& lattices);

}  // namespace ostra::layout
