#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/vector.hpp"

namespace ostra {

struct ErrorHandler;

// Rectangular array of a reference's instances: instance k sits in column k mod `columns` and
// row k div `columns`, offset by (column × spacing x, row × spacing y) in the parent's axes
// (database units). A plain placement is 1 × 1 with zero spacing; either count 0 means no
// instance at all.
struct Repetition {
    uint32_t columns = 1;
    uint32_t rows = 1;
    Vector2i spacing;

    // columns × rows in 64 bits.
    uint64_t size() const { return static_cast<uint64_t>(columns) * rows; }

    // Offset of instance `index`; (0, 0) with "Index larger than the maximum repetition index"
    // reported (only when the handler holds no error yet) for an index beyond the instances.
    Vector2i offset(uint64_t index, ErrorHandler& error) const;
    // Offsets of every instance in row-major order; empty when either count is 0.
    std::vector<Vector2i> offsets() const;
    // Offsets of the extreme instances only (at most four): enough to bound the whole array.
    std::vector<Vector2i> corner_offsets() const;
    // The repetition of the same instances, in the same order, once a placement has mirrored
    // their offsets across the x axis (when `x_reflection` is set), magnified them and turned
    // them by `rotation` degrees: its offset of every instance k is the placed offset of
    // instance k. A single row whose step the placement turns onto the y axis comes back as a
    // single column (and the other way round); otherwise columns and rows stay. False, `result`
    // left alone, when the placed instances form no such repetition: a step of two or more
    // instances turned off the axes, a quarter turn of two or more columns and two or more rows
    // with a non-zero step, or a magnified step that is no whole number of units.
    bool transformed(bool x_reflection, double rotation, double magnification,
                     Repetition& result) const;
    // "Repetition(columns=3, rows=2, spacing=(10, 5))" for repr (micrometres), else
    // "3x2 repetition".
    std::string to_string(bool repr) const;

    friend bool operator==(const Repetition&, const Repetition&) = default;
};

}  // namespace ostra
