#pragma once

#include <string>

#include "core/box.hpp"
#include "core/layer.hpp"

namespace ostra::detail {

// Standalone SVG document around a body drawn in layout coordinates (micrometres, y up): the XML
// header, a view box with a 5% margin, the default style sheet and symbols, and the group that
// flips the y axis. `scale` sets the document height (10 × scale rem) and the stroke unit.
std::string standalone_svg_document(const std::string& body, const Box2d& bounds,
                                    const std::string& extra_style,
                                    const std::string& extra_definitions, double scale);

// A database-unit box in micrometres.
Box2d box_in_micrometres(const Box& box);

// SVG class name of a layer: prefix, "_", layer number, "_", datatype.
std::string layer_class_name(const Layer& layer, const std::string& prefix);

}  // namespace ostra::detail
