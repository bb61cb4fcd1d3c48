#pragma once

#include "core/error_handler.hpp"
#include "layout/exact_rational.hpp"
#include "layout/stream.hpp"

#include <cstdint>

namespace ostra::layout {

// OASIS real types.
enum OasisRealType : unsigned {
    oasis_real_positive_integer = 0,
    oasis_real_negative_integer = 1,
    oasis_real_positive_reciprocal = 2,
    oasis_real_negative_reciprocal = 3,
    oasis_real_positive_ratio = 4,
    oasis_real_negative_ratio = 5,
    oasis_real_float = 6,
    oasis_real_double = 7,
};

// Reads a real of any of the eight types into an exact, normalised value (errors under "OASIS
// real" at the real's first byte unless a part names its own context).
bool read_oasis_real(InputStream& stream, ExactRational& value, ErrorHandler& error);

// The exact value of an IEEE bit pattern (widths 8/23 for single, 11/52 for double); infinities
// and NaNs fail with "nonfinite IEEE value" at position.
bool ieee_to_rational(uint64_t bits, unsigned exponent_width, unsigned fraction_width,
                      ExactRational& value, ErrorHandler& error, uint64_t position);

// The IEEE bit pattern that holds value exactly; values that need rounding fail.
bool rational_to_ieee(const ExactRational& value, unsigned exponent_width,
                      unsigned fraction_width, uint64_t& bits, ErrorHandler& error,
                      uint64_t position);

// Writes value as the given type, which must hold it exactly. The type byte is written before
// the value is checked.
bool write_oasis_real(OutputStream& stream, const ExactRational& value, unsigned type,
                      ErrorHandler& error);

}  // namespace ostra::layout
