/*
 * Turns a Polygon into text: a count summary, a repr listing the outline and each hole in
 * micrometres, or an SVG path element with one closed subpath per ring, outline first. Unless
 * fragment_only is set, the path is wrapped into a standalone document sized to the polygon's
 * bounds.
 */
#include <sstream>

#include "core/units.hpp"
#include "geometry/point_list.hpp"
#include "geometry/polygon.hpp"
#include "geometry/svg_frame.hpp"

namespace ostra {

namespace {

// Writes one closed subpath "M x,y x,y … z" in micrometres; an empty ring writes nothing, so it
// leaves no stray separator in the path data.
void write_svg_ring(std::ostream& out, const Ring& ring, bool leading_space) {
    if (ring.empty()) return;
    out << (leading_space ? " M " : "M ");
    for (std::size_t i = 0; i < ring.size(); ++i) {
        if (i > 0) out << ' ';
        out << to_micrometres(ring[i][0]) << ',' << to_micrometres(ring[i][1]);
    }
    out << " z";
}

}  // namespace

std::string Polygon::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "Polygon with " << vertices.size() << " vertices and " << holes.size() << " holes";
        return out.str();
    }
    out << "Polygon(vertices=";
    detail::write_point_list(out, detail::to_micrometres(vertices));
    out << ", holes=[";
    for (std::size_t i = 0; i < holes.size(); ++i) {
        if (i > 0) out << ", ";
        detail::write_point_list(out, detail::to_micrometres(holes[i]));
    }
    out << "])";
    return out.str();
}

std::string Polygon::to_svg(const std::string& class_name, bool fragment_only,
                            ErrorHandler&) const {
    std::ostringstream out;
    // Fixed notation with six decimals keeps path coordinates out of exponent form.
    out.setf(std::ios::fixed);
    out.precision(6);
    out << "<path class=\"" << class_name << "\" d=\"";
    write_svg_ring(out, vertices, false);
    for (const Ring& hole : holes) write_svg_ring(out, hole, true);
    out << "\" />";
    if (fragment_only) return out.str();
    const Box box = bounds();
    return detail::standalone_svg_document(out.str(), detail::box_in_micrometres(box), "", "",
                                           1.0);
}

}  // namespace ostra
