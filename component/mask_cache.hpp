#pragma once

#include <unordered_map>
#include <vector>

#include "geometry/polygon.hpp"
#include "technology/mask_spec.hpp"

namespace ostra {

// Polygons of masks already evaluated during one mask or extrusion request. The heal distance is
// not part of the key: a cache serves one heal distance only.
using MaskCache = std::unordered_map<MaskSpec, std::vector<Polygon>, MaskSpecHash>;

// True when a boolean node of the tree (the root included) has a non-zero dilation.
bool has_dilated_boolean(const MaskSpec& mask);

}  // namespace ostra
