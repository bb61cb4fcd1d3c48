/*
 * Implements the two port mode kinds: equality and matching, copies and reflections, text and JSON
 * forms, the Gaussian beam's field and extent, and the fibre window's projected size. The
 * anonymous-namespace helpers switch on `kind` and then `static_cast` to the concrete class, so
 * `kind` must agree with the object's real type. Beam formulas use the wavenumber k = 2π·f·√ε / c,
 * with c given in coordinate units. That keeps waist, Rayleigh range and distances all in
 * coordinate units. `add_json` fills keys into an object owned by the caller, and `from_json`
 * needs the kind chosen by its caller.
 */
#include "technology/port_mode.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/medium.hpp"
#include "core/structure.hpp"
#include "core/structure_comparison.hpp"
#include "core/structure_dispatch.hpp"
#include "core/units.hpp"
#include "technology/detail/json_helpers.hpp"
#include "technology/detail/text.hpp"

namespace ostra {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double two_pi = 6.283185307179586;
constexpr double vacuum_impedance = 376.73031366685353;
// Speed of light in coordinate units (1e-5 micrometre) per second.
constexpr double speed_of_light = 2.99792458e19;

// This is an absolute difference of 1e-16, so for values of ordinary size it acts as exact
// equality.
bool within(double a, double b) { return std::fabs(a - b) < 1e-16; }

// Angles are compared modulo 360 in either direction. For 10 and 370 the difference is 360, and
// fmod gives 0, so they are equal. A difference just under 360 passes through the `360.0 - d`
// check.
bool angles_equal(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d < 1e-16 || 360.0 - d < 1e-16;
}

// With `with_tolerance` false, the field tolerance is ignored; `matches` relies on this.
bool gaussian_equal(const GaussianMode& a, const GaussianMode& b, bool with_tolerance) {
    return within(a.waist_radius, b.waist_radius) && within(a.waist_position, b.waist_position) &&
           angles_equal(a.polarization_angle, b.polarization_angle) &&
           (!with_tolerance || within(a.field_tolerance, b.field_tolerance));
}

// Counts and sizes are checked first as a cheap rejection. Pairs are then compared by position, so
// the same entries in a different order are unequal. A null entry equals only a null entry.
bool fiber_equal(const FiberMode& a, const FiberMode& b, bool with_limits) {
    if (a.cross_section.size() != b.cross_section.size() || a.size != b.size) return false;
    if (with_limits && a.extrusion_limits != b.extrusion_limits) return false;
    if (a.modes != b.modes || a.added_modes != b.added_modes || a.polarization != b.polarization ||
        !within(a.target_neff, b.target_neff))
        return false;
    for (size_t i = 0; i < a.cross_section.size(); ++i) {
        const auto& [sa, ma] = a.cross_section[i];
        const auto& [sb, mb] = b.cross_section[i];
        if (!sa || !sb) {
            if (sa || sb) return false;
        } else if (!structures_equal(*sa, *sb)) {
            return false;
        }
        if (!ma || !mb) {
            if (ma || mb) return false;
        } else if (!ma->equals(mb)) {
            return false;
        }
    }
    return true;
}

// Modes of different kinds are never equal, and an unrecognised kind is never equal to anything.
bool modes_equal(const PortMode& a, const PortMode& b, bool full) {
    if (a.kind != b.kind) return false;
    if (a.kind == PortModeKind::gaussian)
        return gaussian_equal(static_cast<const GaussianMode&>(a),
                              static_cast<const GaussianMode&>(b), full);
    if (a.kind == PortModeKind::fiber)
        return fiber_equal(static_cast<const FiberMode&>(a), static_cast<const FiberMode&>(b), full);
    return false;
}

}  // namespace

bool operator==(const PortMode& a, const PortMode& b) { return modes_equal(a, b, true); }

bool PortMode::matches(const PortMode& a, const PortMode& b) { return modes_equal(a, b, false); }

GaussianMode::GaussianMode(double waist_radius, double waist_position, double polarization_angle,
                           double field_tolerance)
    : PortMode(PortModeKind::gaussian),
      waist_radius(waist_radius),
      waist_position(waist_position),
      polarization_angle(polarization_angle),
      field_tolerance(field_tolerance) {}

// A Gaussian mode holds no shared objects, so a plain copy suffices and the memo goes unused.
std::shared_ptr<PortMode> GaussianMode::copy(DeepCopyMemo&) const {
    return std::make_shared<GaussianMode>(*this);
}

// Facing the other way negates the waist position and the polarization angle. For example, (w0, 5,
// 30, tol) becomes (w0, −5, −30, tol).
std::shared_ptr<PortMode> GaussianMode::reflected(ErrorHandler&) const {
    return std::make_shared<GaussianMode>(waist_radius, -waist_position, -polarization_angle,
                                          field_tolerance);
}

std::string GaussianMode::to_string() const {
    std::ostringstream out;
    // Lengths are shown in micrometres, while the angle and the tolerance are shown as stored.
    out << "waist_radius=" << detail::fmt_g(to_micrometres(waist_radius))
        << ", waist_position=" << detail::fmt_g(to_micrometres(waist_position))
        << ", polarization_angle=" << detail::fmt_g(polarization_angle)
        << ", field_tolerance=" << detail::fmt_g(field_tolerance);
    return out.str();
}

std::pair<double, double> GaussianMode::amplitude(double epsilon) const {
    // Here eta = 376.73/√ε is the medium's wave impedance. E0 = (2/w0)·√(eta/π) and H0 = E0/eta,
    // so for ε = 1, H0 is E0/376.73.
    double eta = vacuum_impedance / std::sqrt(epsilon);
    double e0 = (2.0 / waist_radius) * std::sqrt(eta / pi);
    return {e0, e0 / eta};
}

std::complex<double> GaussianMode::field_value(double r, double z, double frequency,
                                               double epsilon) const {
    double k = two_pi * frequency * std::sqrt(epsilon) / speed_of_light;
    double w0 = waist_radius;
    double z0 = waist_position;
    // zr is the Rayleigh range k·w0²/2, and g is the axial distance from the waist. The phase
    // combines the curvature term k·r²·g/(2(zr²+g²)), the plane-wave term k·z, and the Gouy phase
    // referenced to the port plane. At r = 0 and z = 0 the two arctangents cancel, so the phase is
    // 0.
    double zr = 0.5 * w0 * w0 * k;
    double g = z - z0;
    double gouy = std::atan(g / zr);
    double phase = k * (g / (zr * zr + g * g) * 0.5 * r * r + z) - (std::atan(z0 / zr) + gouy);
    // w is the beam radius at z. The magnitude is (w0/w)·exp(−r²/w²), so the field at the port
    // center has magnitude w0/w(0).
    double w = w0 * std::sqrt((g / zr) * (g / zr) + 1.0);
    double q = r / w;
    return std::exp(std::complex<double>(-(q * q), phase)) * (w0 / w);
}

std::pair<double, double> GaussianMode::transverse_size(const std::vector<double>& frequencies,
                                                        const std::vector<double>& permittivities,
                                                        double theta, double phi) const {
    // s and c2 are twice |sin φ| and |cos φ|, so the results are full widths rather than
    // half-widths. l = √(−ln tol) is the number of beam radii at which exp(−q²) falls to the
    // tolerance; for a tolerance of 1e-3, l ≈ 2.63.
    double s = 2.0 * std::fabs(std::sin(phi * pi / 180.0));
    double c2 = 2.0 * std::fabs(std::cos(phi * pi / 180.0));
    double t = std::tan(theta * pi / 180.0);
    double l = std::sqrt(-std::log(field_tolerance));
    double size1 = 0.0, size2 = 0.0;
    // The loop runs over the shorter of the two lists. With either list empty, the result stays
    // (0, 0).
    for (size_t i = 0; i < frequencies.size() && i < permittivities.size(); ++i) {
        double f = frequencies[i];
        double eps = permittivities[i];
        double k = two_pi * f * std::sqrt(eps) / speed_of_light;
        double zr = 0.5 * waist_radius * waist_radius * k;
        // w_plane is the beam radius in the port plane (z = 0). e is the half-width at which the
        // field reaches the tolerance there.
        double w_plane = waist_radius * std::sqrt((waist_position / zr) * (waist_position / zr) + 1.0);
        double e = w_plane * l;
        double a, b;
        if (t <= 1e-16) {
            a = b = e * s + e * c2;
        } else {
            // For a tilted port, the search walks outward along the tilted plane from a point at
            // distance e: rho² + zeta² = e². Each step scales all three values by 1.2 until the
            // field drops below the tolerance times its on-axis value at the port. j tracks that
            // distance.
            double bound = std::abs(field_value(0, 0, f, eps)) * field_tolerance;
            double rho = e / std::sqrt(t * t + 1.0);
            double zeta = t * rho;
            double j = e;
            // Bounded so that a degenerate field (NaN or never falling) cannot loop forever.
            for (int step = 0; step < 4000 && std::abs(field_value(rho, zeta, f, eps)) > bound;
                 ++step) {
                rho *= 1.2;
                zeta *= 1.2;
                j *= 1.2;
            }
            // The untilted half-width e and the stretched width j are shared between the two
            // widths according to φ.
            a = e * c2 + j * s;
            b = e * s + j * c2;
        }
        // Each width is the largest one over all frequencies.
        size1 = std::max(size1, a);
        size2 = std::max(size2, b);
    }
    return {size1, size2};
}

FiberMode::FiberMode() : PortMode(PortModeKind::fiber) {}

std::shared_ptr<PortMode> FiberMode::copy(DeepCopyMemo& memo) const {
    // The copied vector shares each Medium with the source. Only structures are deep-copied, and
    // they go through the memo, so a structure shared elsewhere in the same copy stays shared.
    auto result = std::make_shared<FiberMode>(*this);
    for (auto& entry : result->cross_section)
        if (entry.first) entry.first = deep_copy_structure(*entry.first, memo);
    return result;
}

std::shared_ptr<PortMode> FiberMode::reflected(ErrorHandler& error) const {
    auto result = std::make_shared<FiberMode>(*this);
    // Each structure is copied before mirroring so that the original mode's structures are left
    // unchanged. Null entries are kept as they are. Mirror errors go to `error`, but the result is
    // still returned.
    DeepCopyMemo memo;
    for (auto& entry : result->cross_section) {
        if (!entry.first) continue;
        entry.first = deep_copy_structure(*entry.first, memo);
        entry.first->mirror(Vector2i(0, 1), Vector2i(0, 0), error);
    }
    return result;
}

std::string FiberMode::to_string() const {
    std::ostringstream out;
    out << "size=(" << detail::fmt_g(to_micrometres(size.x())) << ", "
        << detail::fmt_g(to_micrometres(size.y())) << "), extrusion_limits=("
        << detail::fmt_g(to_micrometres(extrusion_limits.x())) << ", "
        << detail::fmt_g(to_micrometres(extrusion_limits.y())) << "), cross_section=[";
    for (size_t i = 0; i < cross_section.size(); ++i) {
        if (i) out << ", ";
        const auto& [structure, medium] = cross_section[i];
        // Null structures or media are printed as "None".
        out << "(" << (structure ? structure->to_string(true) : "None") << ", "
            << (medium ? medium->to_string(true) : "None") << ")";
    }
    out << "], num_modes=" << modes << ", added_solver_modes=" << added_modes << ", target_neff="
        << detail::fmt_g(target_neff) << ", polarization=\"" << polarization_name(polarization)
        << "\"";
    return out.str();
}

std::pair<Vector3d, int64_t> FiberMode::transverse_size(const Vector3d& v, int64_t axis) const {
    // θ = acos(v.z) only holds for a unit-length v. The two corners (w, ±h) are turned by θ and φ,
    // then moved along v onto the plane where coordinate `axis` is zero; t is how far each corner
    // moves. This needs v[axis] to be nonzero.
    double theta = std::acos(v.z());
    double phi = std::atan2(v.x(), -v.y());
    auto rotate = [&](Vector3d p) {
        // About x by theta, then about z by phi.
        Vector3d a(p.x(), p.y() * std::cos(theta) - p.z() * std::sin(theta),
                   p.y() * std::sin(theta) + p.z() * std::cos(theta));
        return Vector3d(a.x() * std::cos(phi) - a.y() * std::sin(phi),
                        a.x() * std::sin(phi) + a.y() * std::cos(phi), a.z());
    };
    double w = static_cast<double>(size.x());
    double h = static_cast<double>(size.y());
    Vector3d p1 = rotate(Vector3d(w, h, 0.0));
    Vector3d p2 = rotate(Vector3d(w, -h, 0.0));
    double t1 = p1[axis] / v[axis];
    double t2 = p2[axis] / v[axis];
    Vector3d q1 = p1 - v * t1;
    Vector3d q2 = p2 - v * t2;
    Vector3d sizes;
    // Each size is the larger absolute value from the two projected corners. The extent is the
    // larger |t|, rounded. For v = (0, 0, 1) and axis 2 the corners only change sign, so the
    // result is ((w, h, 0), 0).
    for (int i = 0; i < 3; ++i) sizes[i] = std::max(std::fabs(q1[i]), std::fabs(q2[i]));
    sizes[axis] = 0.0;
    return {sizes, std::llround(std::max(std::fabs(t1), std::fabs(t2)))};
}

void PortMode::add_json(Store& store, const PortMode& mode, nlohmann::json& out,
                        ErrorHandler& error) {
    if (mode.kind == PortModeKind::gaussian) {
        const auto& g = static_cast<const GaussianMode&>(mode);
        out["waist_radius"] = g.waist_radius;
        out["waist_position"] = g.waist_position;
        out["polarization_angle"] = g.polarization_angle;
        out["field_tolerance"] = g.field_tolerance;
        return;
    }
    // An unrecognised kind adds no keys. For a fibre mode, null structures or media in the
    // cross-section become JSON null.
    if (mode.kind != PortModeKind::fiber) return;
    const auto& f = static_cast<const FiberMode&>(mode);
    out["size"] = detail::vector2i_to_json(f.size);
    out["extrusion_limits"] = detail::vector2i_to_json(f.extrusion_limits);
    out["target_neff"] = f.target_neff;
    out["num_modes"] = f.modes;
    out["added_solver_modes"] = f.added_modes;
    out["polarization"] = polarization_name(f.polarization);
    nlohmann::json cross_section = nlohmann::json::array();
    for (const auto& [structure, medium] : f.cross_section) {
        nlohmann::json entry = nlohmann::json::array();
        entry.push_back(structure ? structure_to_json(store, structure, error) : nlohmann::json());
        nlohmann::json medium_json;
        if (medium) Medium::to_json(medium_json, store, medium, error);
        entry.push_back(std::move(medium_json));
        cross_section.push_back(std::move(entry));
    }
    out["cross_section"] = std::move(cross_section);
}

std::shared_ptr<PortMode> PortMode::from_json(Store& store, PortModeKind kind,
                                              const nlohmann::json& value, ErrorHandler& error) {
    if (kind == PortModeKind::gaussian) {
        return std::make_shared<GaussianMode>(
            value.at("waist_radius").get<double>(), value.at("waist_position").get<double>(),
            value.at("polarization_angle").get<double>(), value.at("field_tolerance").get<double>());
    }
    // Any kind other than Gaussian is read as a fibre mode. Missing keys and a cross-section that
    // is not an array throw from nlohmann::json. A polarization that is not a string reads as
    // none.
    auto mode = std::make_shared<FiberMode>();
    mode->size = detail::vector2i_from_json(value.at("size"));
    mode->extrusion_limits = detail::vector2i_from_json(value.at("extrusion_limits"));
    mode->target_neff = value.at("target_neff").get<double>();
    mode->modes = value.at("num_modes").get<uint32_t>();
    mode->added_modes = value.at("added_solver_modes").get<uint32_t>();
    const auto& pol = value.at("polarization");
    mode->polarization = pol.is_string() ? polarization_from_name(pol.get<std::string>())
                                         : Polarization::none;
    for (const auto& entry : value.at("cross_section").get_ref<const nlohmann::json::array_t&>()) {
        // Each entry must have at least two elements, structure first and medium second. One
        // failed entry discards the whole mode.
        auto structure = structure_from_json(store, entry.at(0), error);
        if (!structure) return nullptr;
        auto medium = Medium::from_json(store, entry.at(1), error);
        if (!medium) return nullptr;
        mode->cross_section.emplace_back(std::move(structure), std::move(medium));
    }
    return mode;
}

}  // namespace ostra
