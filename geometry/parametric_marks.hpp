#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/structure.hpp"
#include "geometry/polygon.hpp"

namespace ostra {

using StructureList = std::vector<std::shared_ptr<Structure>>;

// Equal-armed cross centred at the origin; each arm reaches `arm_length` from the centre.
// Database units. Null unless the arm length is positive, the width at least 2 and half the
// width below the arm length.
std::shared_ptr<Polygon> cross_polygon(int64_t arm_length, int64_t arm_width);

// Taper along x from width `width_start` at x = 0 to `width_end` at x = `length`, symmetric
// about y = 0 (database units). Null for a non-positive length, a negative width or two zero
// widths; one zero width gives a triangle.
std::shared_ptr<Polygon> linear_taper_polygon(int64_t length, int64_t width_start,
                                              int64_t width_end);

// Markers standing on y = 0 at x = i * unit, in index order; a step count of 0 disables that
// marker kind and a non-positive length leaves its positions empty. Empty for no markers or a
// width below 2.
StructureList ruler_markers(int64_t unit, int32_t num_markers, int32_t major_marker_steps,
                            int32_t medium_marker_steps, int64_t major_marker_length,
                            int64_t medium_marker_length, int64_t minor_marker_length,
                            int64_t marker_width, bool triangular_marker);

// The main scale (above y = gap / 2, `divider` + 1 markers `unit` apart) and the secondary
// scale (below y = -gap / 2, spaced (divider - 1) * unit / divider). Both empty for unusable
// sizes.
std::pair<StructureList, StructureList> vernier_scale_markers(int64_t unit, int32_t divider,
                                                              int64_t marker_length,
                                                              int64_t marker_width, int64_t gap,
                                                              bool triangular_marker);

}  // namespace ostra
