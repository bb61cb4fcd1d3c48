#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/error_handler.hpp"
#include "layout/event_sink.hpp"
#include "layout/spill_file.hpp"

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
void recover_lattices_in_memory(std::span<const LayoutPoint> origins, int orientation,
                                std::vector<bool>& covered, std::vector<Lattice>& lattices);

// Receives one accepted lattice; false when it failed and recorded its error.
using LatticeCallback = std::function<bool(const Lattice&)>;

// Offers the candidate of rows row runs, each shaped like first, stacked row_spacing apart (an
// origin run along x for orientation 0, along y for orientation 1). Candidates of fewer than 4
// instances or with an extent beyond the coordinate range are left alone (true); an accepted
// lattice goes to the callback and its instances are appended to coverage as OriginRecords
// (coverage_count grows by their number). False with the error recorded.
bool emit_lattice(const RowRunRecord& first, uint64_t rows, int64_t row_spacing, int orientation,
                  const LatticeCallback& callback, std::FILE* coverage, uint64_t& coverage_count,
                  ErrorHandler& error);

// The file form of recover_lattices_in_memory, for groups of any size with bounded memory. origins
// holds origin_count OriginRecords, already in the orientation's order when presorted (then it is
// only rewound, else it is sorted externally); it stays open and belongs to the caller. Every
// accepted lattice goes to the callback. On success leftovers receives a new spill file,
// positioned at its start, with the leftover_count origins outside every lattice in the
// orientation's order. False with the error recorded (unless the callback recorded its own);
// every temporary file of the call is then removed.
bool recover_lattices(std::FILE* origins, uint64_t origin_count, int orientation, bool presorted,
                      const LatticeCallback& callback, SpillFile& leftovers,
                      uint64_t& leftover_count, ErrorHandler& error, const std::string& temp_dir);

}  // namespace ostra::layout
