#pragma once

#include <string>

#include "core/box.hpp"
#include "technology/layer_spec.hpp"

namespace ostra {

class Technology;

// "#rrggbb" in lower-case hexadecimal; alpha is not written.
std::string svg_color_text(const Color& color);
// CSS rules of the technology's layers (stroke, fill or fill pattern, label colour), in layer
// name order.
std::string svg_layer_styles(const Technology& technology);
// Fill-pattern definitions of the technology's patterned layers for a drawing of those bounds
// (micrometres) at that scale.
std::string svg_layer_patterns(const Technology& technology, const Box2d& bounds, double scale);

}  // namespace ostra
