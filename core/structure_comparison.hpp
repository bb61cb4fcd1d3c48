#pragma once

#include "core/error_handler.hpp"
#include "core/structure.hpp"

namespace ostra {

// Value equality of two planar structures: the same object, or the same kind with equal defining
// members (exact for integers; nothing is snapped or normalised, so a polygon listed from another
// start vertex differs). Structures of different kinds are never equal.
bool structures_equal(const Structure& a, const Structure& b);

// True when the two structures cover the same region: both empty with equal bounds, or both
// non-empty with an empty symmetric difference of their polygons.
bool structures_same_geometry(const Structure& a, const Structure& b, ErrorHandler& error);

}  // namespace ostra
