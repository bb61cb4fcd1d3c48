/*
 * Implements 3D ports whose type tag, fiber or Gaussian, follows their mode. The constructor snaps
 * each coordinate of the center to the half grid and normalises the input vector unless it is
 * nearly zero. make_port3d and from_json reject a missing mode or an invalid vector before
 * constructing. Copy construction clones the mode instead of sharing it, while deep copies go
 * through the memo. Planar transforms move only x and y and turn only the in-plane part of the
 * vector. axis_aligned_properties reduces the direction to the dominant axis plus tilt angles,
 * which polarization_reference and the mode's transverse sizes build on.
 */
#include "technology/port3d.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/config_data.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/properties.hpp"
#include "core/text_utilities.hpp"
#include "core/units.hpp"
#include "geometry/svg_frame.hpp"
#include "geometry/transform.hpp"
#include "technology/detail/json_helpers.hpp"
#include "technology/detail/text.hpp"
#include "technology/port_grid.hpp"
#include "technology/port_mode.hpp"

namespace ostra {

namespace {

constexpr double pi = 3.141592653589793;

TypeTag tag_of(const std::shared_ptr<PortMode>& mode) {
    // Any mode that is not fiber, null included, tags the port as Gaussian.
    return mode && mode->kind == PortModeKind::fiber ? TypeTag::FiberPort : TypeTag::GaussianPort;
}

std::shared_ptr<PortMode> clone_mode(const std::shared_ptr<PortMode>& mode) {
    if (!mode) return nullptr;
    if (mode->kind == PortModeKind::fiber)
        return std::make_shared<FiberMode>(static_cast<const FiberMode&>(*mode));
    if (mode->kind == PortModeKind::gaussian)
        return std::make_shared<GaussianMode>(static_cast<const GaussianMode&>(*mode));
    // Modes of any other kind clone to null.
    return nullptr;
}

double vector_length(const Vector3d& v) { return std::sqrt(dot(v, v)); }

}  // namespace

bool valid_input_vector(const Vector3d& v) {
    double length = vector_length(v);
    // Rejects infinite or NaN lengths as well as lengths below 1e-16.
    return std::isfinite(length) && length >= 1e-16;
}

Vector3i snap_port3d_center(Vector3i center, int64_t grid) {
    return Vector3i(snap_half_grid(center.x(), grid), snap_half_grid(center.y(), grid),
                    snap_half_grid(center.z(), grid));
}

Port3D::Port3D(Vector3i center, Vector3d input_vector, std::shared_ptr<PortMode> mode)
    : BaseType(tag_of(mode)),
      center(snap_port3d_center(center, config.grid)),
      input_vector(input_vector),
      mode(std::move(mode)) {
    double length = vector_length(input_vector);
    // Shorter vectors are kept as given, so only the checked factories prevent a zero vector.
    if (length >= 1e-16) this->input_vector = input_vector / length;
}

std::shared_ptr<Port3D> make_port3d(Vector3i center, Vector3d input_vector,
                                    std::shared_ptr<PortMode> mode, ErrorHandler& error) {
    if (!mode) {
        error.set_error("Port mode required.");
        return nullptr;
    }
    if (!valid_input_vector(input_vector)) {
        error.set_error(zero_input_vector_message);
        return nullptr;
    }
    return std::make_shared<Port3D>(center, input_vector, std::move(mode));
}

Port3D::Port3D(const Port3D& other)
    : BaseType(other), center(other.center), input_vector(other.input_vector),
      mode(clone_mode(other.mode)) {}

Port3D::~Port3D() { mode.reset(); }

std::shared_ptr<Port3D> Port3D::deep_copy(const std::shared_ptr<Port3D>& source,
                                          DeepCopyMemo& memo) {
    auto found = memo.ports3d.find(source.get());
    if (found != memo.ports3d.end()) return found->second;
    // The mode is copied through the same memo that records this port.
    auto mode = source->mode ? source->mode->copy(memo) : nullptr;
    auto copy = std::make_shared<Port3D>(source->center, source->input_vector, std::move(mode));
    memo.ports3d.emplace(source.get(), copy);
    copy->copy_properties(*source);
    return copy;
}

void Port3D::transform(Vector2i translation, bool x_reflection, double rotation,
                       double magnification) {
    // Only x and y follow the planar transform; z is kept as it is.
    Vector2i xy = transform_point(Vector2i(center.x(), center.y()), translation, x_reflection,
                                  rotation, magnification);
    center = Vector3i(xy.x(), xy.y(), center.z());
    // Only the vector's in-plane part is reflected and turned: the call gets a zero offset and
    // scale 1, and z is kept. direction_turn supplies the extra half turn for a negative
    // magnification.
    Vector2d v = transform_point_double(Vector2d(input_vector.x(), input_vector.y()),
                                        x_reflection, Vector2d(0.0, 0.0),
                                        direction_turn(rotation, magnification), 1.0);
    input_vector = Vector3d(v.x(), v.y(), input_vector.z());
}

std::shared_ptr<Port3D> Port3D::transformed(Vector2i translation, bool x_reflection,
                                            double rotation, double magnification) const {
    // Copying first keeps the properties and a cloned mode, and then the copy is transformed in
    // place.
    auto copy = std::make_shared<Port3D>(*this);
    copy->transform(translation, x_reflection, rotation, magnification);
    return copy;
}

bool Port3D::matches(const Port3D& a, const Port3D& b) {
    if (&a == &b) return true;
    if (a.center != b.center) return false;
    // Written as !(distance < tolerance) so a NaN distance counts as different.
    if (!(vector_length(a.input_vector - b.input_vector) < 1e-16)) return false;
    // Two ports without modes match; a port with a mode and one without do not.
    if (!a.mode || !b.mode) return !a.mode && !b.mode;
    return PortMode::matches(*a.mode, *b.mode);
}

// Expects a unit input_vector. The pair is (radial, axial): a port at the origin facing (1, 0, 0)
// and point (3, 4, 0) give radial 4 and axial 3.
std::pair<double, double> Port3D::axial_radial_distance(const Vector3d& p) const {
    Vector3d d = p - center.cast<double>();
    double axial = dot(input_vector, d);
    double radial = std::sqrt(std::max(dot(d, d) - axial * axial, 0.0));
    return {radial, axial};
}

AxisAligned3D Port3D::axis_aligned_properties(const std::vector<double>& frequencies,
                                              const std::vector<double>& permittivities) const {
    AxisAligned3D result;
    const Vector3d& v = input_vector;
    result.center = center.cast<double>();
    // The axis is the largest component. Ties prefer x over y, and the x-or-y choice over z.
    int64_t i = std::fabs(v.x()) < std::fabs(v.y()) ? 1 : 0;
    result.axis = std::fabs(v.z()) > std::fabs(v[i]) ? 2 : i;
    int64_t a = result.axis;
    result.direction = v[a] > 0 ? '+' : '-';
    // The transverse components in a fixed order: (y, z) for axis x, (x, z) for y and (x, y) for
    // z.
    double d1 = a == 0 ? v.y() : v.x();
    double d2 = a == 2 ? v.y() : v.z();
    // A vector lying exactly on the axis skips the angles. Example: v = (0.6, 0, 0.8) gives axis
    // 2, theta = acos 0.8 ≈ 36.87 and phi = 0. A negative axis component adds 180 to phi.
    if (std::sqrt(d1 * d1 + d2 * d2) >= 1e-16) {
        result.theta = std::acos(std::fabs(v[a])) * 180.0 / pi;
        result.phi = (std::atan2(d2, d1) / pi + (v[a] < 0 ? 1.0 : 0.0)) * 180.0;
    }
    if (mode && mode->kind == PortModeKind::fiber) {
        auto [sizes, extent] = static_cast<const FiberMode&>(*mode).transverse_size(v, a);
        result.size = sizes;
        result.axial_extent = extent;
    } else if (mode && mode->kind == PortModeKind::gaussian) {
        auto [s1, s2] = static_cast<const GaussianMode&>(*mode).transverse_size(
            frequencies, permittivities, result.theta, result.phi);
        // The plane has no thickness along the axis, and the transverse sizes fill the next axes
        // cyclically: axis 1 puts s1 on z and s2 on x.
        result.size[a] = 0.0;
        result.size[(a + 1) % 3] = s1;
        result.size[(a + 2) % 3] = s2;
    }
    return result;
}

Vector3d Port3D::polarization_reference() const {
    // Only the axis and theta of the result are used here.
    AxisAligned3D view = axis_aligned_properties({}, {});
    if (view.theta != 0.0) {
        Vector3d e;
        e[view.axis] = 1.0;
        // Removes the input-vector component from the axis unit vector and normalises the rest.
        // For v = (0.6, 0, 0.8) with axis z this gives (-0.48, 0, 0.36), normalised to (-0.8, 0,
        // 0.6).
        Vector3d r = e - input_vector * dot(e, input_vector);
        return r / vector_length(r);
    }
    // When the port lies exactly along its axis, the reference is y for x-axis ports and x
    // otherwise.
    return view.axis == 0 ? Vector3d(0.0, 1.0, 0.0) : Vector3d(1.0, 0.0, 0.0);
}

std::string Port3D::to_svg(bool fragment, const std::string& name, bool own) const {
    std::ostringstream out;
    double x = to_micrometres(center.x());
    double y = to_micrometres(center.y());
    // Only the in-plane direction of the vector is drawn.
    double angle = std::atan2(input_vector.y(), input_vector.x()) * 180.0 / pi;
    out << "<g transform=\"translate(" << detail::fmt_g(x) << " " << detail::fmt_g(y)
        << ") rotate(" << detail::fmt_g(angle) << ")\">";
    if (!own) {
        out << "<use href=\"#ref-port-symbol\" /></g>";
    } else {
        out << "<use href=\"#port-symbol\" /></g>";
        if (!name.empty()) {
            double a = std::fabs(config.svg_label_scaling);
            if (a != 1.0) out << "<g transform=\"scale(" << detail::fmt_g(a) << ")\">";
            // atan2 keeps the angle within [-180, 180]. For example, -45 gives 0 + 3 = 3, 135
            // gives 1 and -180 gives -2 + 3 = 1.
            int64_t k = static_cast<int64_t>(angle / 90.0) % 4 + (angle < 0 ? 3 : 0);
            out << "<text class=\"label\" ";
            switch (k) {
                case 0: out << "text-anchor=\"start\" dominant-baseline=\"text-after-edge\""; break;
                case 1: out << "text-anchor=\"end\" dominant-baseline=\"text-after-edge\""; break;
                case 2: out << "text-anchor=\"end\" dominant-baseline=\"text-before-edge\""; break;
                case 3: out << "text-anchor=\"start\" dominant-baseline=\"text-before-edge\""; break;
                default: break;
            }
            out << " x=\"" << detail::fmt_g(x) << "\" y=\"" << detail::fmt_g(-y) << "\">";
            xml_escape(name, out);
            out << "</text>";
            if (a != 1.0) out << "</g>";
        }
    }
    if (fragment) return out.str();
    // A standalone document is framed by a square of side 2 around the center.
    Box2d bounds(Vector2d(x - 1, y - 1), Vector2d(x + 1, y + 1));
    return detail::standalone_svg_document(out.str(), bounds, "", "", 1.0);
}

std::string Port3D::to_string(bool repr) const {
    std::ostringstream out;
    // Uses the same rule as tag_of: anything that is not fiber is named GaussianPort.
    out << (mode && mode->kind == PortModeKind::fiber ? "FiberPort" : "GaussianPort");
    if (!repr) {
        out << " at (" << detail::fmt_g(to_micrometres(center.x())) << ", "
            << detail::fmt_g(to_micrometres(center.y())) << ", "
            << detail::fmt_g(to_micrometres(center.z())) << ")";
        return out.str();
    }
    out << "((" << detail::fmt_g(to_micrometres(center.x())) << ", "
        << detail::fmt_g(to_micrometres(center.y())) << ", "
        << detail::fmt_g(to_micrometres(center.z())) << "), (" << detail::fmt_g(input_vector.x())
        << ", " << detail::fmt_g(input_vector.y()) << ", " << detail::fmt_g(input_vector.z())
        << "), " << (mode ? mode->to_string() : std::string()) << ")";
    return out.str();
}

void Port3D::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Port3D>& port,
                   ErrorHandler& error) {
    out = nlohmann::json::object();
    // The JSON type follows the mode kind, as the BaseType tag does.
    out["type"] = static_cast<int>(tag_of(port->mode));
    out["type_version"] = "0.0";
    out["center"] = {port->center.x(), port->center.y(), port->center.z()};
    out["input_vector"] = {port->input_vector.x(), port->input_vector.y(), port->input_vector.z()};
    if (port->mode) PortMode::add_json(store, *port->mode, out, error);
    properties_to_json(out["properties"], store, port->properties);
}

std::shared_ptr<Port3D> Port3D::from_json(Store& store, const nlohmann::json& value,
                                          ErrorHandler& error) {
    const auto& type_value = value.at("type");
    // The type is checked by hand because two tags are accepted.
    int64_t tag = type_value.get<int64_t>();
    if (tag != static_cast<int64_t>(TypeTag::FiberPort) &&
        tag != static_cast<int64_t>(TypeTag::GaussianPort)) {
        error.set_error("Expected type 'FiberPort' or 'GaussianPort', found '" +
                        detail::found_type_name(type_value) + "'.");
        return nullptr;
    }
    // The mode kind to read is chosen from the tag.
    auto mode = PortMode::from_json(store,
                                    tag == static_cast<int64_t>(TypeTag::FiberPort)
                                        ? PortModeKind::fiber
                                        : PortModeKind::gaussian,
                                    value, error);
    if (!mode) return nullptr;
    const auto& c = value.at("center");
    const auto& v = value.at("input_vector");
    Vector3i center(c.at(0).get<int64_t>(), c.at(1).get<int64_t>(), c.at(2).get<int64_t>());
    Vector3d vector(v.at(0).get<double>(), v.at(1).get<double>(), v.at(2).get<double>());
    // Mirrors the checks in make_port3d; the constructor then normalises the vector and snaps the
    // center.
    if (!valid_input_vector(vector)) {
        error.set_error(zero_input_vector_message);
        return nullptr;
    }
    auto port = std::make_shared<Port3D>(center, vector, std::move(mode));
    if (!detail::read_json_properties(store, value, *port, error)) return nullptr;
    return port;
}

}  // namespace ostra
