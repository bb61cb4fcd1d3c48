/*
 * Builds the text of a standalone SVG document around an already drawn body, and provides two
 * helpers for such drawings. The view box, the stroke widths and the symbol sizes all come from
 * the drawing's bounds, so line weights look alike at any drawing size. The helpers convert a
 * database-unit box to micrometres and name the CSS class of a layer.
 */
#include "geometry/svg_frame.hpp"

#include <algorithm>
#include <sstream>

#include "core/units.hpp"

namespace ostra::detail {

std::string standalone_svg_document(const std::string& body, const Box2d& bounds,
                                    const std::string& extra_style,
                                    const std::string& extra_definitions, double scale) {
    const double w = bounds.max[0] - bounds.min[0];
    const double h = bounds.max[1] - bounds.min[1];
    // The margin is 5% of the larger side. For bounds 0..100 by 0..50, w = 100, h = 50 and m = 5.
    const double m = 0.05 * std::max(w, h);
    // The stroke unit is 1% of the padded height divided by scale; for the example above at scale
    // 1, u = (50 + 10) × 0.01 = 0.6.
    const double u = (h + 2 * m) * 0.01 / scale;
    std::ostringstream out;
    // Fixed notation with six decimals keeps every number in plain decimal form, never in exponent
    // form.
    out.setf(std::ios::fixed);
    out.precision(6);
    // The view box starts at -max[1] - m because the body sits in a group scaled by (1, -1):
    // layout y up becomes SVG y down, so the top edge of the drawing maps to the view box's top.
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><svg xmlns=\"http://www.w3.org/2000/svg\""
        << " xmlns:xlink=\"http://www.w3.org/1999/xlink\" height=\"" << 10 * scale
        << "rem\" viewBox=\"" << bounds.min[0] - m << ' ' << -bounds.max[1] - m << ' '
        << w + 2 * m << ' ' << h + 2 * m << "\">"
        << "<style>path{fill:#535e59;fill-opacity:0.094;stroke:#535e59;stroke-width:" << u
        << ";}rect{fill:#535e59;fill-opacity:0.094;stroke:#535e59;stroke-width:" << u
        << ";}circle{fill:#535e59;fill-opacity:0.094;stroke:#535e59;stroke-width:" << u
        << ";}ellipse{fill:#535e59;fill-opacity:0.094;stroke:#535e59;stroke-width:" << u
        << ";}.reference{fill:none;stroke:#221f20;stroke-width:" << 0.7 * u
        << ";}.label{transform:scale(1,-1);fill:#221f20;font-weight:bold;font-size:" << 8 * u
        << "px;}.terminal{fill:none;stroke:#805080;stroke-width:" << u
        << ";}.dashed{stroke-dasharray:" << 5 * u << ',' << 3 * u
        << ";}.port{fill:none;stroke:#805080;stroke-width:" << 2 * u
        << ";}.virtual-connection{fill:none;stroke:#907090;stroke-width:" << 1.5 * u << ";}"
        << extra_style
        << "</style><defs><path id=\"port-symbol\" class=\"port\" d=\"M 0," << -4 * u << " L "
        << 6 * u << ",0 0," << 4 * u
        << "\" /><path id=\"ref-port-symbol\" class=\"port\" style=\"stroke-opacity:0.33;\" "
           "d=\"M 0,"
        << -3 * u << " C " << 4 * u << ',' << -3 * u << ' ' << 4 * u << ',' << 3 * u << " 0,"
        << 3 * u
        << "\" /><circle id=\"port-bend-symbol\" style=\"stroke-width:0;stroke:none;"
           "fill:#805080;fill-opacity:1;\" cx=\"0\" cy=\"0\" r=\""
        << 1.8 * u
        << "\" /><circle id=\"connection-symbol\" style=\"stroke-width:0;stroke:none;"
           "fill:#907090;fill-opacity:1;\" cx=\"0\" cy=\"0\" r=\""
        << 2.1 * u << "\" />" << extra_definitions << "</defs><g transform=\"scale(1 -1)\">"
        << body << "</g></svg>";
    return out.str();
}

Box2d box_in_micrometres(const Box& box) {
    // Each corner coordinate is converted on its own; min and max keep their roles.
    return Box2d({to_micrometres(box.min[0]), to_micrometres(box.min[1])},
                 {to_micrometres(box.max[0]), to_micrometres(box.max[1])});
}

std::string layer_class_name(const Layer& layer, const std::string& prefix) {
    // For example, prefix "l" with layer 1 and datatype 0 gives "l_1_0".
    return prefix + "_" + std::to_string(layer.layer) + "_" + std::to_string(layer.datatype);
}

}  // namespace ostra::detail
