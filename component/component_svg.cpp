// SVG rendering of components and references: one group per (component, remaining depth), `use`
// elements for references, outline boxes below the depth limit, layer styles and fill patterns.

#include "component/component_svg.hpp"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <unordered_set>

#include "component/component.hpp"
#include "core/config_data.hpp"
#include "core/structure.hpp"
#include "core/text_utilities.hpp"
#include "core/units.hpp"
#include "geometry/label.hpp"
#include "geometry/svg_frame.hpp"
#include "technology/layer_spec.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"

namespace ostra {

// Writes the first three channels as two lowercase hex digits each, ignoring the fourth. The
// buffer holds '#', six digits and the terminator; for example, channels 255, 128, 0 give
// "#ff8000".
std::string svg_color_text(const Color& color) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", color[0], color[1], color[2]);
    return text;
}

namespace {

// All coordinates are printed in fixed notation, 6 decimals by default; for example, 1.5 prints as
// 1.500000.
std::ostringstream fixed_stream(int precision = 6) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(precision);
    return out;
}

double um(int64_t value) { return to_micrometres(value); }

Box2d micrometre_box(const Box& box) {
    // An empty box becomes the zero box at the origin instead of having its corners converted.
    if (box.empty()) return Box2d{{0.0, 0.0}, {0.0, 0.0}};
    return Box2d{{um(box.min.x()), um(box.min.y())}, {um(box.max.x()), um(box.max.y())}};
}

// The id of a component's group at a key depth, added on first request. A PDA id is used when
// set and not taken by another group; ids are escaped where they are written.
std::string group_id(SvgComponentIds& ids, const Component& component, int64_t depth) {
    // The key pairs the component with its depth, so one component drawn at two depths gets two
    // groups.
    GeometryMemoKey key{&component, depth};
    auto found = ids.ids.find(key);
    if (found != ids.ids.end()) return found->second;
    // The default id numbers groups in order of first request; for example, the fourth group gets
    // "C3".
    std::string id = "C" + std::to_string(ids.ids.size());
    if (!component.pda_id.empty()) {
        bool taken = false;
        // Checks every id handed out so far, so each request for a new group scans the whole map.
        for (const auto& [k, v] : ids.ids)
            if (v == component.pda_id) taken = true;
        if (!taken) id = component.pda_id;
    }
    ids.ids.emplace(key, id);
    // `order` records the sequence of first requests that append_groups walks.
    ids.order.emplace_back(&component, depth);
    return id;
}

// Each entry of the id map not yet done, rendered as a group, until every entry is done.
void append_groups(SvgComponentIds& ids, std::unordered_set<GeometryMemoKey, GeometryMemoKeyHash>& done,
                   std::string& definitions, ErrorHandler& error) {
    // The loop uses an index because rendering a group requests the groups of its references,
    // which appends to `order`. Those new entries are picked up in the same pass.
    for (std::size_t i = 0; i < ids.order.size(); ++i) {
        auto [component, depth] = ids.order[i];
        // `done` skips groups already rendered, including any the caller seeded it with.
        if (!done.insert({component, depth}).second) continue;
        definitions += component->to_svg(ids, false, true, false, config.svg_reference_labels,
                                         depth, error);
    }
}

// A connection end: its point in micrometres and its input direction.
struct End {
    Vector2d point;
    Vector2d direction;
};

// Planar ports with the name are tried first; only when there are none does it fall back to 3D
// ports, taking the x and y of their input vector. It fails on a null reference or an index past
// the ports found. For a planar port, an input direction of 90 degrees becomes the vector (0, 1).
bool resolve_end(const std::shared_ptr<Reference>& reference, const std::string& port_name,
                 uint64_t index, End& end) {
    if (!reference) return false;
    auto ports = reference->get_ports(port_name);
    if (!ports.empty()) {
        if (index >= ports.size()) return false;
        const Port& p = *ports[index];
        double a = p.input_direction * std::numbers::pi / 180.0;
        end = {{um(p.center.x()), um(p.center.y())}, {std::cos(a), std::sin(a)}};
        return true;
    }
    auto ports3d = reference->get_ports3d(port_name);
    if (index >= ports3d.size()) return false;
    const Port3D& p = *ports3d[index];
    end = {{um(p.center.x()), um(p.center.y())}, {p.input_vector.x(), p.input_vector.y()}};
    return true;
}

void write_symbol(std::ostringstream& out, const Vector2d& p) {
    out << "<g transform=\"translate(" << p.x() << " " << p.y()
        << ")\"><use href=\"#connection-symbol\" /></g>";
}

void write_connections(const Component& c, std::ostringstream& out, ErrorHandler& error) {
    for (const VirtualConnection& v : c.virtual_connections) {
        End a, b;
        // A connection with either end unresolved is skipped without any drawing.
        if (!resolve_end(v.reference0, v.port_name0, v.repetition_index0, a)) continue;
        if (!resolve_end(v.reference1, v.port_name1, v.repetition_index1, b)) continue;
        write_symbol(out, a.point);
        // Ends that coincide get one symbol and no curve.
        if (a.point == b.point) continue;
        // The cubic curve's control points step back by a sixth of the end-to-end distance against
        // each end's input direction. For example, ends 12 µm apart put both control points 2 µm
        // behind their ends.
        double t = length(b.point - a.point) / 6.0;
        write_symbol(out, b.point);
        out << "<path class=\"virtual-connection\" d=\"M " << a.point.x() << "," << a.point.y()
            << " C " << a.point.x() - t * a.direction.x() << "," << a.point.y() - t * a.direction.y()
            << " " << b.point.x() - t * b.direction.x() << "," << b.point.y() - t * b.direction.y()
            << " " << b.point.x() << "," << b.point.y() << "\" />";
    }
    for (const auto& net : c.virtual_nets) {
        std::vector<Vector2d> points;
        for (const VirtualNetMember& member : net) {
            std::shared_ptr<Terminal> terminal;
            // A member's terminal is looked up through its reference, else through the component's
            // named port, else among the component's own terminals.
            if (member.reference) {
                terminal = member.reference->get_terminal(member.port_name, member.terminal_name,
                                                          member.repetition_index, error);
            } else if (!member.port_name.empty()) {
                auto port = c.ports.find(member.port_name);
                if (port != c.ports.end() && port->second)
                    terminal = port->second->terminal(member.terminal_name, error);
            } else {
                auto found = c.terminals.find(member.terminal_name);
                if (found != c.terminals.end()) terminal = found->second;
            }
            // Members without a terminal or without a terminal structure are left out of the net's
            // points.
            if (!terminal || !terminal->structure) continue;
            Box box = terminal->structure->bounds(error);
            points.push_back({um(half_sum(box.min.x(), box.max.x())),
                              um(half_sum(box.min.y(), box.max.y()))});
        }
        for (const Vector2d& p : points) write_symbol(out, p);
        // A net with fewer than two points gets its symbols but no path.
        if (points.size() < 2) continue;
        std::size_t start = 0;
        // The path starts at the point that compares least under the point ordering.
        for (std::size_t i = 1; i < points.size(); ++i)
            if (points[i] < points[start]) start = i;
        std::vector<bool> visited(points.size(), false);
        visited[start] = true;
        out << "<path class=\"virtual-connection dashed\" d=\"M " << points[start].x() << ","
            << points[start].y();
        std::size_t current = start;
        // A greedy nearest-neighbour walk: each step goes to the closest unvisited point, and the
        // strict comparison keeps the lowest index on ties. For example, if the walk starts at
        // (0,0) with (5,0) and (1,0) left, it visits (1,0) and then (5,0).
        for (std::size_t step = 1; step < points.size(); ++step) {
            std::size_t best = points.size();
            double best_distance = 0;
            for (std::size_t j = 0; j < points.size(); ++j) {
                if (visited[j]) continue;
                double d = length(points[j] - points[current]);
                if (best == points.size() || d < best_distance) {
                    best = j;
                    best_distance = d;
                }
            }
            visited[best] = true;
            current = best;
            out << " L " << points[current].x() << "," << points[current].y();
        }
        out << "\" />";
    }
}

}  // namespace

// Each layer gets a shape class with a stroke in its colour and a label class filled with that
// colour.
std::string svg_layer_styles(const Technology& technology) {
    std::ostringstream out;
    for (const auto& [name, spec] : technology.layers) {
        if (!spec) continue;
        std::string c = svg_color_text(spec->color);
        double alpha = spec->color[3] / 255.0;
        std::string k = detail::layer_class_name(spec->layer, "layer");
        std::string b = detail::layer_class_name(spec->layer, "label");
        auto opacity = fixed_stream(3);
        out << "." << k << "{stroke:" << c << ";";
        if (spec->pattern == FillPattern::solid) {
            opacity << alpha;
            out << "fill:" << c << ";fill-opacity:" << opacity.str() << ";";
        } else if (spec->pattern == FillPattern::hollow) {
            out << "fill:none;";
        } else {
            // Patterned fills use the alpha raised to 0.3, which lifts faint values. For example,
            // alpha 64/255 gives an opacity of about 0.661.
            opacity << std::pow(alpha, 0.3);
            out << "fill:url(#pat-" << k << ");fill-opacity:" << opacity.str() << ";";
        }
        out << "}." << b << "{fill:" << c << ";}";
    }
    return out.str();
}

// Sizes are derived from the bounds. For example, bounds 100×40 µm at scale 2 give a margin m = 5
// and a unit u = (40 + 10) × 0.01 / 2 = 0.25.
std::string svg_layer_patterns(const Technology& technology, const Box2d& bounds, double scale) {
    double w = bounds.max[0] - bounds.min[0];
    double h = bounds.max[1] - bounds.min[1];
    double m = 0.05 * std::max(w, h);
    double u = (h + 2 * m) * 0.01 / scale;
    auto out = fixed_stream();
    for (const auto& [name, spec] : technology.layers) {
        if (!spec) continue;
        int pattern = static_cast<int>(spec->pattern);
        // Pattern values 0 and 1 produce no pattern element.
        if (pattern == 0 || pattern == 1) continue;
        // Odd values up to 15 use a tile of 3u and all others a tile of 5u; the strokes are half a
        // unit wide.
        bool dense = pattern <= 15 && pattern % 2 == 1;
        double S = (dense ? 3 : 5) * u;
        double H = S / 2;
        double W = u / 2;
        uint32_t layer = spec->layer.layer;
        uint32_t datatype = spec->layer.datatype;
        // Each layer's tile is shifted by fractions of S taken from its layer and datatype. For
        // example, layer 1 with datatype 0 gives fx = 7/17 and fy = 11/19.
        double fx = static_cast<double>((7u * layer + 13u * datatype) % 17u) / 17.0;
        double fy = static_cast<double>((11u * layer + 3u * datatype) % 19u) / 19.0;
        std::string k = detail::layer_class_name(spec->layer, "layer");
        std::string c = svg_color_text(spec->color);
        out << "<pattern id=\"pat-" << k << "\" patternUnits=\"userSpaceOnUse\" width=\"" << S
            << "\" height=\"" << S << "\" patternTransform=\"translate(" << fx * S << "," << fy * S
            << ")\">";
        std::string T = std::string("\" style=\"stroke:") + c + ";stroke-width:";
        auto line_end = [&] { out << T << W << "\" />"; };
        // Draws the diagonal from (S,0) to (0,S) plus copies of it offset by (H,H) and (-H,-H).
        auto backslashes = [&] {
            out << "<line x1=\"" << S << "\" y1=\"0\" x2=\"0\" y2=\"" << S;
            line_end();
            out << "<line x1=\"" << S + H << "\" y1=\"" << H << "\" x2=\"" << H << "\" y2=\"" << S + H;
            line_end();
            out << "<line x1=\"" << H << "\" y1=\"-" << H << "\" x2=\"-" << H << "\" y2=\"" << H;
            line_end();
        };
        // Draws the diagonal from (0,0) to (S,S) plus copies of it offset by (-H,H) and (H,-H).
        auto slashes = [&] {
            out << "<line x1=\"0\" y1=\"0\" x2=\"" << S << "\" y2=\"" << S;
            line_end();
            out << "<line x1=\"-" << H << "\" y1=\"" << H << "\" x2=\"" << H << "\" y2=\"" << S + H;
            line_end();
            out << "<line x1=\"" << H << "\" y1=\"-" << H << "\" x2=\"" << S + H << "\" y2=\"" << H;
            line_end();
        };
        auto bar = [&] {
            out << "<line x1=\"" << H << "\" y1=\"0\" x2=\"" << H << "\" y2=\"" << S;
            line_end();
        };
        auto dash = [&] {
            out << "<line x1=\"0\" y1=\"" << H << "\" x2=\"" << S << "\" y2=\"" << H;
            line_end();
        };
        // Each pair of values shares a shape and differs only in tile size. Values above 15 leave
        // the tile empty.
        switch (pattern) {
            case 2: case 3: backslashes(); break;
            case 4: case 5: slashes(); break;
            case 6: case 7: bar(); break;
            case 8: case 9: dash(); break;
            case 10: case 11: slashes(); backslashes(); break;
            case 12: case 13: bar(); dash(); break;
            case 14: case 15:
                out << "<circle cx=\"" << H << "\" cy=\"" << H << "\" r=\"" << W
                    << "\" style=\"stroke:none;fill:" << c << ";fill-opacity:1.0\" />";
                break;
            default: break;
        }
        out << "</pattern>";
    }
    return out.str();
}

std::string Component::to_svg(SvgComponentIds& ids, bool partial, bool fragment, bool top_level,
                              bool show_labels, int64_t depth, ErrorHandler& error) const {
    // A partial rendering needs the PDA id and always uses depth -1. The error is only set while
    // the handler's level is below error.
    if (partial) {
        if (pda_id.empty()) {
            if (error.level < ErrorHandler::error)
                error.set_error("Missing PDA id for partial SVG in " + name);
            return {};
        }
        depth = -1;
    }
    // All negative depths collapse to -1, so they share one group per component.
    int64_t key_depth = depth >= 0 ? depth : -1;
    std::string id = group_id(ids, *this, key_depth);
    auto out = fixed_stream();
    out << "<g id=\"" << xml_escape(id) << "\"";
    if (!name.empty()) out << " data-name=\"" << xml_escape(name) << "\"";
    out << ">";
    // References receive the same depth; Reference::to_svg uses depth - 1 for their groups.
    for (const auto& reference : references)
        if (reference) out << reference->to_svg(ids, true, depth, error);
    for (const auto& [layer, list] : structures)
        for (const auto& structure : list)
            if (structure)
                out << structure->to_svg(detail::layer_class_name(layer, "layer"), true, error);
    for (const auto& [port_name, port] : ports)
        if (port) out << port->to_svg(port_name, top_level);
    for (const auto& [port_name, port] : port3ds)
        if (port) out << port->to_svg(true, port_name, top_level);
    for (const auto& [terminal_name, terminal] : terminals)
        if (terminal) out << terminal->to_svg(true, terminal_name, top_level, error);
    if (show_labels && (partial || config.svg_labels))
        for (const auto& [layer, list] : labels)
            for (const auto& label : list)
                if (label) out << label->to_svg(layer, true);
    if (partial || config.svg_virtual_connections) write_connections(*this, out, error);
    out << "</g>";
    // A fragment is the group alone, with no styles, patterns or referenced groups.
    if (fragment) return out.str();

    BoundsMemo bounds_memo;
    HullMemo hull_memo;
    Box2d box = micrometre_box(bounds(top_level, true, nullptr, bounds_memo, hull_memo, error));
    std::string style;
    std::string definitions;
    if (technology) {
        style = svg_layer_styles(*technology);
        definitions = svg_layer_patterns(*technology, box, 2.0);
    }
    // A full document appends every group that was requested. This group is seeded as done so that
    // it is not rendered twice; a partial document skips the referenced groups.
    if (!partial) {
        std::unordered_set<GeometryMemoKey, GeometryMemoKeyHash> done{{this, key_depth}};
        append_groups(ids, done, definitions, error);
    }
    // The same scale of 2.0 is passed to the pattern sizes and to the document.
    return detail::standalone_svg_document(out.str(), box, style, definitions, 2.0);
}

std::string Reference::to_svg(SvgComponentIds& ids, bool fragment, int64_t depth,
                              ErrorHandler& error) const {
    // A reference with no component or an empty repetition renders nothing.
    if (!component || repetition.size() == 0) return {};
    auto out = fixed_stream();
    // Nonzero depths place `use` elements pointing at the component's group one level down;
    // negative depths stay at -1.
    if (depth != 0) {
        std::string id = group_id(ids, *component, depth > 0 ? depth - 1 : -1);
        std::ostringstream suffix_stream;
        suffix_stream.setf(std::ios::fixed);
        suffix_stream.precision(6);
        // Within the transform list, scaling applies first, then reflection, then rotation, and
        // the repetition offset plus origin translation last.
        if (rotation != 0) suffix_stream << " rotate(" << rotation << ")";
        if (x_reflection) suffix_stream << " scale(1 -1)";
        if (scaling != 1) suffix_stream << " scale(" << scaling << ")";
        std::string suffix = suffix_stream.str();
        std::string href = xml_escape(id);
        for (const Vector2i& offset : repetition.offsets())
            out << "<use transform=\"translate(" << um(offset.x() + origin.x()) << " "
                << um(offset.y() + origin.y()) << ")" << suffix << "\" href=\"#" << href << "\" />";
    } else {
        // At depth 0 each repeated placement is drawn as its bounding rectangle, with the
        // component name when reference names are configured. Empty bounds are skipped.
        BoundsMemo bounds_memo;
        HullMemo hull_memo;
        for (const Reference& single : get_repetition()) {
            Box box = single.bounds(true, nullptr, -1, bounds_memo, hull_memo, error);
            if (box.empty()) continue;
            out << "<rect class=\"reference\" x=\"" << um(box.min.x()) << "\" y=\"" << um(box.min.y())
                << "\" width=\"" << to_micrometres(span_double(box.min.x(), box.max.x()))
                << "\" height=\"" << to_micrometres(span_double(box.min.y(), box.max.y()))
                << "\" />";
            if (config.svg_reference_names) {
                double s = std::fabs(config.svg_label_scaling);
                // The label is wrapped in a scaling group only when the absolute label scaling
                // differs from 1.
                if (s != 1) out << "<g transform=\"scale(" << s << ")\">";
                out << "<text class=\"label\" text-anchor=\"middle\" dominant-baseline=\"central\" x=\""
                    << um(half_sum(box.min.x(), box.max.x())) << "\" y=\""
                    << -um(half_sum(box.min.y(), box.max.y())) << "\">"
                    << xml_escape(component->name)
                    << "</text>";
                if (s != 1) out << "</g>";
            }
        }
    }
    if (fragment) return out.str();
    std::string definitions;
    std::unordered_set<GeometryMemoKey, GeometryMemoKeyHash> done;
    // `done` starts empty because the reference has no group of its own.
    append_groups(ids, done, definitions, error);
    BoundsMemo bounds_memo;
    HullMemo hull_memo;
    // The document and its patterns use a scale of 1.0 here, unlike the component's 2.0.
    Box2d box = micrometre_box(bounds(true, nullptr, -1, bounds_memo, hull_memo, error));
    std::string style;
    if (component->technology) {
        style = svg_layer_styles(*component->technology);
        definitions += svg_layer_patterns(*component->technology, box, 1.0);
    }
    return detail::standalone_svg_document(out.str(), box, style, definitions, 1.0);
}

}  // namespace ostra
