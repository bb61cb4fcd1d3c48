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
    // "Repetition(columns=3, rows=2, spacing=(10, 5))" for repr (micrometres), else
    // "3x2 repetition".
    std::string to_string(bool repr) const;

    friend bool operator==(const Repetition&, const Repetition&) = default;
};

}  // namespace ostra
