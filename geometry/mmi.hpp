#pragma once

#include <array>
#include <cstdint>

#include "geometry/parametric_marks.hpp"

namespace ostra {

// Per-side values: first side (negative x), second side (positive x).
using SidePair = std::array<int64_t, 2>;

// Multimode interferometer in database units: the body (length along x, centred at the origin),
// then the first side's ports from lowest to highest y, then the second side's. A port is a
// rectangle when its tapered width equals its width, else a taper to the tapered width at the
// body. A non-positive separation spreads the ports over the body width. An unusable body size
// leaves out the body; an unusable side gets no ports.
StructureList mmi_structures(int64_t length, int64_t width, const SidePair& num_ports,
                             const SidePair& port_length, const SidePair& port_width,
                             const SidePair& tapered_width, const SidePair& port_separation);

}  // namespace ostra
