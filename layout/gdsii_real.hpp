#pragma once

#include "core/error_handler.hpp"
#include "layout/exact_rational.hpp"

#include <cstdint>
#include <string>

namespace ostra::layout {

// The warning left in the handler by decode_gdsii_real for a zero with sign or exponent bits.
inline constexpr const char* noncanonical_zero_warning = "noncanonical GDSII zero real was read as 0";

// Decodes an 8-byte GDSII real (sign, excess-64 base-16 exponent, 56-bit mantissa) exactly.
// Normalised words are accepted; a zero mantissa is 0 whatever the sign and exponent bits hold
// (with noncanonical_zero_warning in the handler when any is set). Errors carry the context
// "GDSII real" at byte 0.
bool decode_gdsii_real(uint64_t word, ExactRational& result, ErrorHandler& error);

// Encodes a normalised value as the nearest 8-byte GDSII real (halves rounded up in magnitude).
// Errors ("overflow", "underflow", ...) carry the context "GDSII real" at byte 0.
bool encode_gdsii_real(const ExactRational& value, uint64_t& word, ErrorHandler& error);

// The exact value of a finite double; the caller checks finiteness.
bool double_to_rational(double value, ExactRational& result, ErrorHandler& error,
                        const std::string& context);

}  // namespace ostra::layout
