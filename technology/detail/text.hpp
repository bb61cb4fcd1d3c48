#pragma once

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "core/units.hpp"

namespace ostra::detail {

// A double as a default text stream prints it (six significant digits, like printf "%g").
inline std::string fmt_g(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// A length in coordinate units (1e-5 micrometre) printed in micrometres.
inline std::string fmt_um(int64_t value) { return fmt_g(to_micrometres(value)); }

// Nearest integer with halves away from zero.
inline int64_t round_half_away(double value) { return (int64_t)std::llround(value); }

}  // namespace ostra::detail

namespace ostra::detail {

// A double in fixed notation with six decimals (SVG numbers).
inline std::string fmt_fixed(double value) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(6);
    out << value;
    return out.str();
}

}  // namespace ostra::detail
