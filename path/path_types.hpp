#pragma once

#include "core/vector.hpp"

namespace ostra {

// Layout point (database units) and geometric point of the path code.
using Vec2i = Vector2i;
using Vec2d = Vector2d;

}  // namespace ostra
