/*
 * Implements the planar port. The constructor, set_center and transform all snap the center to the
 * port grid, using the rule for the port's current direction. Matching and connection share one
 * routine that compares position, electrical kind, direction and the cross-section profile, and it
 * falls back to the inverted specification when the two ports use it in opposite ways. Terminals,
 * an axis-aligned plane and extension paths are derived from the shared PortSpec's profiles, width
 * and limits. Output forms are SVG, text, a byte content key and JSON; from_json rebuilds through
 * the constructor, so the center is snapped again.
 */
#include "technology/port.hpp"

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/codec/object_bytes.hpp"
#include "core/config_data.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/properties.hpp"
#include "core/text_utilities.hpp"
#include "core/units.hpp"
#include "geometry/rectangle.hpp"
#include "geometry/transform.hpp"
#include "path/path.hpp"
#include "technology/detail/json_helpers.hpp"
#include "technology/detail/text.hpp"
#include "technology/port_grid.hpp"
#include "technology/port_spec.hpp"
#include "technology/terminal.hpp"

namespace ostra {

namespace {

constexpr double pi = 3.141592653589793;

// Little-endian: byte i holds bits 8i to 8i+7. For example, 0x0102 appends 02, 01 and then six
// zero bytes.
void append_u64(std::string& bytes, uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Directions congruent to 0 modulo 180 are horizontal, so x gets the full grid and y the half
// grid. Directions congruent to 90 are vertical and swap the two. Any other direction gets the
// half grid on both coordinates.
Vector2i snap_port_center(Vector2i center, double direction, int64_t grid) {
    if (is_congruent(direction, 0.0, 180.0))
        return Vector2i(snap_full_grid(center.x(), grid), snap_half_grid(center.y(), grid));
    if (is_congruent(direction, 90.0, 180.0))
        return Vector2i(snap_half_grid(center.x(), grid), snap_full_grid(center.y(), grid));
    return Vector2i(snap_half_grid(center.x(), grid), snap_half_grid(center.y(), grid));
}

Port::Port(Vector2i center, int64_t bend_radius, std::shared_ptr<PortSpec> spec, bool extended,
           double input_direction, bool inverted)
    : BaseType(TypeTag::Port),
      input_direction(input_direction),
      bend_radius(bend_radius),
      spec(std::move(spec)),
      extended(extended),
      inverted(inverted) {
    // Snapping runs in the body, after input_direction has been set, because the grid rule depends
    // on the direction.
    set_center(center);
}

Port::~Port() { spec.reset(); }

// Only reorders the arguments into the constructor's order: the direction moves after `extended`,
// and the bend radius moves before the spec.
std::shared_ptr<Port> make_port(Vector2i center, double input_direction, int64_t bend_radius,
                                std::shared_ptr<PortSpec> spec, bool extended, bool inverted) {
    return std::make_shared<Port>(center, bend_radius, std::move(spec), extended,
                                  input_direction, inverted);
}

void Port::set_center(Vector2i new_center) {
    // Reads config.grid at call time, so a later change of grid affects only later snaps.
    center = snap_port_center(new_center, input_direction, config.grid);
}

bool Port::is_electrical() const { return spec && spec->is_electrical(); }

namespace {

// The shared part of matching and connection: `facing` asks for opposite directions.
bool ports_fit(const Port& a, const Port& b, bool facing) {
    // Comparing a port with itself skips the center test. Otherwise the snapped centers must be
    // exactly equal.
    if (&a != &b && a.center != b.center) return false;
    if (a.is_electrical() != b.is_electrical()) return false;
    // Facing ports differ by 180 degrees modulo 360: 90 and 270 face each other, while 90 and 450
    // match.
    if (facing ? !is_congruent(a.input_direction - 180.0, b.input_direction, 360.0)
               : !is_congruent(a.input_direction, b.input_direction, 360.0))
        return false;
    // Matching ports use the port specification the same way; facing ports mirror each other.
    bool same_use = facing ? a.inverted != b.inverted : a.inverted == b.inverted;
    // Both ports must have a specification here. With the same use, only the direct profile
    // comparison counts. With opposite uses, the direct comparison is tried first (it succeeds for
    // symmetric specifications), then B's inverted specification.
    if ((same_use || a.spec->symmetric()) && PortSpec::profile_matches(*a.spec, *b.spec))
        return true;
    if (same_use) return false;
    return PortSpec::profile_matches(*a.spec, *b.spec->inverted());
}

}  // namespace

bool Port::matches(const Port& a, const Port& b) { return ports_fit(a, b, false); }

bool Port::is_connected_to(const Port& a, const Port& b) { return ports_fit(a, b, true); }

bool Port::can_connect_to(const Port& a, const Port& b) {
    if (a.is_electrical() != b.is_electrical()) return false;
    // Unlike ports_fit, this ignores position and direction and has no shortcut for symmetric
    // specifications: equal flags always compare against B's inverted specification.
    if (a.inverted == b.inverted) return PortSpec::profile_matches(*a.spec, *b.spec->inverted());
    return PortSpec::profile_matches(*a.spec, *b.spec);
}

std::shared_ptr<Port> Port::deep_copy(const std::shared_ptr<Port>& source, DeepCopyMemo& memo) {
    // The memo maps each source port to its copy, so a port reached twice through shared pointers
    // is copied once and the sharing is kept.
    auto found = memo.ports.find(source.get());
    if (found != memo.ports.end()) return found->second;
    auto spec = source->spec ? PortSpec::deep_copy(source->spec, memo) : nullptr;
    auto copy = std::make_shared<Port>(source->center, source->bend_radius, spec,
                                       source->extended, source->input_direction,
                                       source->inverted);
    memo.ports.emplace(source.get(), copy);
    // Properties are copied separately because the constructor does not take them.
    copy->copy_properties(*source);
    return copy;
}

std::shared_ptr<Port> Port::reversed() const {
    // The member-wise copy shares the same spec object. The direction is not reduced, so 270
    // becomes 450.
    auto copy = std::make_shared<Port>(*this);
    copy->input_direction = input_direction + 180.0;
    copy->inverted = !inverted;
    return copy;
}

std::shared_ptr<Port> Port::transformed(Vector2i translation, bool x_reflection, double rotation,
                                         double magnification) const {
    const double turn = direction_turn(rotation, magnification);
    // Reflection negates the direction before the turn. For example, 30 degrees reflected and
    // rotated by 90 becomes 60.
    double direction = x_reflection ? -input_direction + turn : input_direction + turn;
    // The radius changes sign under reflection and scales by |magnification|: radius 5000 with
    // magnification -2 and no reflection gives 10000.
    double radius = x_reflection ? -static_cast<double>(bend_radius) : static_cast<double>(bend_radius);
    Vector2i point = transform_point(center, translation, x_reflection, rotation, magnification);
    // The constructor snaps the new center with the grid rule of the new direction.
    return std::make_shared<Port>(point, std::llround(radius * std::fabs(magnification)), spec,
                                  extended, direction, x_reflection ? !inverted : inverted);
}

void Port::transform(Vector2i translation, bool x_reflection, double rotation,
                     double magnification) {
    if (x_reflection) {
        inverted = !inverted;
        bend_radius = -bend_radius;
        input_direction = -input_direction;
    }
    input_direction += direction_turn(rotation, magnification);
    // The direction is updated first because set_center snaps according to the new direction.
    set_center(transform_point(center, translation, x_reflection, rotation, magnification));
}

namespace {

std::shared_ptr<Terminal> profile_terminal(const Port& port, const PathProfile& profile,
                                           ErrorHandler& error) {
    // An inverted port mirrors the profile offset to the other side of the port axis. The width's
    // sign is dropped.
    int64_t offset = port.inverted ? -profile.offset : profile.offset;
    int64_t width = profile.width < 0 ? -profile.width : profile.width;
    // The rectangle is built in the port's local frame and then placed by transform using the port
    // center and input direction.
    auto rectangle = std::make_shared<Rectangle>(Vector2i(0, offset), Vector2i(0, width), 0.0);
    rectangle->transform(port.center, port.input_direction, 1.0, false, error);
    return std::make_shared<Terminal>(profile.layer, rectangle);
}

}  // namespace

std::map<std::string, std::shared_ptr<Terminal>> Port::terminals(ErrorHandler& error) const {
    std::map<std::string, std::shared_ptr<Terminal>> result;
    // With unnamed profiles the map is empty rather than filled under automatic names.
    if (!spec || !spec->profiles_named()) return result;
    for (const auto& [name, profile] : spec->path_profiles)
        result.emplace(name, profile_terminal(*this, profile, error));
    return result;
}

std::shared_ptr<Terminal> Port::terminal(const std::string& profile_name,
                                         ErrorHandler& error) const {
    if (!spec) return nullptr;
    auto found = spec->path_profiles.find(profile_name);
    if (found == spec->path_profiles.end()) return nullptr;
    return profile_terminal(*this, found->second, error);
}

AxisAlignedProperties Port::axis_aligned_properties() const {
    AxisAlignedProperties result;
    // The spec must be non-null. z is the rounded-up midpoint of the limits: limits (0, 3) give
    // (0+3+1)/2 = 2.
    result.center = Vector3i(center.x(), center.y(), (spec->limits.x() + spec->limits.y() + 1) / 2);
    double radians = input_direction * pi / 180.0;
    double c = std::cos(radians);
    double s = std::sin(radians);
    // The 1e-8 tolerance picks the x axis at 45 degrees, where cos and sin are equal up to
    // rounding.
    result.axis = std::fabs(c) + 1e-8 >= std::fabs(s) ? 0 : 1;
    double v = result.axis == 0 ? c : s;
    result.direction = v > 0 ? '+' : '-';
    // k is the axis direction in quarter turns (0 +x, 1 +y, 2 -x, 3 -y), and g is the deviation
    // from it, folded into [-180, 180]. Example: direction 100 gives axis 1, v = sin > 0,
    // direction '+', k = 1 and g = 10.
    int64_t k = v <= 0 ? result.axis + 2 : result.axis;
    double g = input_direction - 90.0 * static_cast<double>(k);
    while (g > 180.0) g -= 360.0;
    while (g < -180.0) g += 360.0;
    // The plane widens as the port tilts: width 500 at g = 60 gives 500 / cos 60 = 1000.
    int64_t across = std::llround(static_cast<double>(spec->width) / std::cos(g * pi / 180.0));
    int64_t height = spec->limits.y() - spec->limits.x();
    // The plane is flat along the chosen axis, so that size component is zero.
    if (result.axis == 0)
        result.size = Vector3i(int64_t(0), across, height < 0 ? -height : height);
    else
        result.size = Vector3i(across, int64_t(0), height < 0 ? -height : height);
    result.theta = std::fabs(g);
    // phi records which side of the axis the tilt goes. Axis 0 with g = 10 gives 0, while axis 1
    // with g = 10 gives 180.
    result.phi = (g >= 0) != (result.axis == 1) ? 0.0 : 180.0;
    return result;
}

std::vector<std::pair<Layer, std::shared_ptr<Path>>> Port::extension_paths(
    int64_t length, ErrorHandler& error) const {
    std::vector<std::pair<Layer, std::shared_ptr<Path>>> result;
    if (!spec) return result;
    double radians = input_direction * pi / 180.0;
    // The end point lies `length` away along the direction, rounded: direction 90 and length 1000
    // end at center plus (0, 1000).
    Vector2i end(std::llround(std::cos(radians) * static_cast<double>(length)) + center.x(),
                 std::llround(std::sin(radians) * static_cast<double>(length)) + center.y());
    // Offsets keep their sign for symmetric specs, or when `inverted` equals (length < 0). A plain
    // port extended backwards, or an inverted port extended forwards, mirrors its offsets.
    int64_t sign = spec->symmetric() || inverted == (length < 0) ? 1 : -1;
    int64_t k = std::llround(input_direction / 90.0);
    bool oblique = std::fabs(90.0 * static_cast<double>(k) - input_direction) >= 1e-16;
    for (const auto& [name, profile] : spec->path_profiles) {
        // Only oblique ports with width at least 1 get a start extension of grid / width, for
        // example grid 1 and width 500 give 0.002. The width test avoids dividing by zero or by a
        // negative width.
        double start_extension = oblique && profile.width >= 1
                                     ? static_cast<double>(config.grid) / profile.width
                                     : 0.0;
        auto path = std::make_shared<Path>(center, profile.width, sign * profile.offset,
                                           std::array<bool, 2>{false, false},
                                           std::array<double, 2>{start_extension, 0.0}, false);
        path->segment_to(end, false, false, 0, -1.0, 10000, nullptr, nullptr, error);
        result.emplace_back(profile.layer, std::move(path));
    }
    return result;
}

namespace {

// Integer division truncates toward zero, and negative directions are shifted by 3. For example,
// 45 gives 0 (start, after-edge), -45 gives 3, -100 gives 2 and 450 gives 1.
const char* anchor_attributes(double direction) {
    int32_t q = static_cast<int32_t>(direction / 90.0);
    int32_t r = q % 4;
    int32_t v = direction >= 0 ? r : r + 3;
    switch (v) {
        case 0: return "text-anchor=\"start\" dominant-baseline=\"text-after-edge\"";
        case 1: return "text-anchor=\"end\" dominant-baseline=\"text-after-edge\"";
        case 2: return "text-anchor=\"end\" dominant-baseline=\"text-before-edge\"";
        case 3: return "text-anchor=\"start\" dominant-baseline=\"text-before-edge\"";
        default: return "";
    }
}

}  // namespace

std::string Port::to_svg(const std::string& name, bool top_level) const {
    // Top-level and referenced ports have separate visibility switches, and separate name switches
    // below.
    if (top_level ? !config.svg_ports : !config.svg_reference_ports) return "";
    std::ostringstream out;
    double x = to_micrometres(center.x());
    double y = to_micrometres(center.y());
    out << "<g transform=\"translate(" << detail::fmt_fixed(x) << " " << detail::fmt_fixed(y)
        << ") rotate(" << detail::fmt_fixed(input_direction) << ")\">";
    if (top_level) {
        double w = to_micrometres(spec ? spec->width : 0);
        out << "<path class=\"port\" d=\"M 0," << detail::fmt_fixed(-w / 2) << " V "
            << detail::fmt_fixed(w / 2) << "\" /><use href=\"#port-symbol\" />";
        // The bend marker sits on the side the bend turns toward: +w/2 for a positive radius, -w/2
        // for a negative one.
        if (bend_radius != 0)
            out << "<g transform=\"translate(0 " << detail::fmt_fixed(bend_radius < 0 ? -w / 2 : w / 2)
                << ")\"><use href=\"#port-bend-symbol\" /></g>";
        out << "</g>";
    } else {
        out << "<use href=\"#ref-port-symbol\" /></g>";
    }
    bool names = top_level ? config.svg_port_names : config.svg_reference_port_names;
    if (!name.empty() && names) {
        double a = std::fabs(config.svg_label_scaling);
        if (a != 1.0) out << "<g transform=\"scale(" << detail::fmt_fixed(a) << ")\">";
        // The label lies outside the rotated port group, so it uses absolute coordinates with y
        // negated and does not turn with the port.
        out << "<text class=\"label\" " << anchor_attributes(input_direction) << " x=\""
            << detail::fmt_fixed(x) << "\" y=\"" << detail::fmt_fixed(-y) << "\">";
        xml_escape(name, out);
        out << "</text>";
        if (a != 1.0) out << "</g>";
    }
    return out.str();
}

std::string Port::to_string(bool repr) const {
    std::ostringstream out;
    // The repr form mirrors the constructor, with True, False and None literals. The other form is
    // a short description.
    if (repr) {
        out << "Port(center=(" << detail::fmt_um(center.x()) << ", " << detail::fmt_um(center.y())
            << "), input_direction=" << detail::fmt_g(input_direction)
            << ", spec=" << (spec ? spec->to_string(true) : "None")
            << ", extended=" << (extended ? "True" : "False")
            << ", inverted=" << (inverted ? "True" : "False")
            << ", bend_radius=" << detail::fmt_um(bend_radius) << ")";
    } else {
        out << "Port at (" << detail::fmt_um(center.x()) << ", " << detail::fmt_um(center.y())
            << ") at " << detail::fmt_g(input_direction) << " deg with spec \""
            << (spec ? spec->description : std::string()) << "\"";
    }
    return out.str();
}

bool Port::append_content_key(std::string& bytes, ContentKeyMemo& memo) const {
    bytes.push_back(static_cast<char>(TypeTag::Port));
    append_u64(bytes, static_cast<uint64_t>(center.x()));
    append_u64(bytes, static_cast<uint64_t>(center.y()));
    uint64_t direction_bits;
    // The raw IEEE bits are used, so 0.0 and -0.0 give different keys.
    std::memcpy(&direction_bits, &input_direction, 8);
    append_u64(bytes, direction_bits);
    append_u64(bytes, static_cast<uint64_t>(bend_radius));
    bytes.push_back(extended ? 1 : 0);
    bytes.push_back(inverted ? 1 : 0);
    bytes.push_back(spec ? 1 : 0);
    if (!spec) return true;
    // The memo records the index of each specification described, as 8 little-endian bytes.
    auto found = memo.keys.find(spec.get());
    // A spec already in the memo appends only its index, so ports that share specs in the same
    // pattern produce equal keys.
    if (found != memo.keys.end()) {
        bytes += found->second;
        return true;
    }
    std::string index;
    // The index is taken before insertion, so the first spec gets 0 and the second gets 1.
    append_u64(index, memo.keys.size());
    memo.keys.emplace(spec.get(), index);
    bytes += index;
    // A local handler keeps serialisation messages out of the caller's handler; the failure is
    // reported only through the false return.
    ErrorHandler local;
    std::string spec_bytes = to_bytes<PortSpec>(spec, false, false, local);
    if (local.level >= ErrorHandler::error) return false;
    append_u64(bytes, spec_bytes.size());
    bytes += spec_bytes;
    return true;
}

void Port::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Port>& port,
                   ErrorHandler& error) {
    out = nlohmann::json::object();
    out["type"] = static_cast<int>(TypeTag::Port);
    out["type_version"] = "0.0";
    out["center"] = detail::vector2i_to_json(port->center);
    out["input_direction"] = port->input_direction;
    out["bend_radius"] = port->bend_radius;
    PortSpec::to_json(out["spec"], store, port->spec, error);
    out["extended"] = port->extended ? 1 : 0;
    out["inverted"] = port->inverted ? 1 : 0;
    properties_to_json(out["properties"], store, port->properties);
}

std::shared_ptr<Port> Port::from_json(Store& store, const nlohmann::json& value,
                                      ErrorHandler& error) {
    if (!detail::check_json_type(value, TypeTag::Port, error)) return nullptr;
    // A spec is required; without one, no port is built.
    auto spec = PortSpec::from_json(store, value.at("spec"), error);
    if (!spec) return nullptr;
    Vector2i center = detail::vector2i_from_json(value.at("center"));
    double direction = value.at("input_direction").get<double>();
    int64_t radius = value.at("bend_radius").get<int64_t>();
    bool extended = detail::bool_from_json(value.at("extended"));
    bool inverted = detail::bool_from_json(value.at("inverted"));
    // The constructor snaps the stored center again, with the grid configured at load time.
    auto port = std::make_shared<Port>(center, radius, std::move(spec), extended, direction, inverted);
    if (!detail::read_json_properties(store, value, *port, error)) return nullptr;
    return port;
}

}  // namespace ostra
