/*
 * Implements the Circle structure, whose exact shape (semi-axes, hole semi-axes, centre, sector,
 * rotation) is turned into a polygon by sample(). to_polygon stores that polygon in
 * cached_polygon, while outline reads the cache without filling it. Every setter, transform and
 * translate empties the cache before changing a field, so the next request samples the new values.
 * Area, perimeter, bounds, slice and SVG output use closed forms for full or circular shapes and
 * fall back on the sampled polygon otherwise.
 */
#include "geometry/circle.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/units.hpp"
#include "geometry/arc_sampling.hpp"
#include "geometry/point_list.hpp"
#include "geometry/svg_frame.hpp"
#include "geometry/transform.hpp"

namespace ostra {

namespace {

constexpr double pi = 3.141592653589793;

// Puts the smaller angle first, so (90, 30) becomes (30, 90); equal angles stay as they are and
// still mean the full shape.
Vector2d sorted(const Vector2d& s) { return s[0] > s[1] ? Vector2d(s[1], s[0]) : s; }

// Degrees to radians, e.g. 90 gives pi/2.
double radians(double degrees) { return (degrees / 180.0) * pi; }

}  // namespace

// The sector goes through sorted, so code that subtracts sector[0] from sector[1] (area,
// perimeter) never gets a negative span.
Circle::Circle(const Vector2i& radius_, const Vector2i& inner_radius_, const Vector2i& center_,
               const Vector2d& sector_, double rotation_, int32_t min_evals_)
    : Structure(TypeTag::Circle, StructureKind::Circle),
      radius(radius_),
      inner_radius(inner_radius_),
      center(center_),
      sector(sorted(sector_)),
      rotation(rotation_),
      min_evals(min_evals_) {}

// cached_polygon is not copied, so it starts empty and the copy samples again on first use.
Circle::Circle(const Circle& other)
    : Structure(other),
      radius(other.radius),
      inner_radius(other.inner_radius),
      center(other.center),
      sector(other.sector),
      rotation(other.rotation),
      min_evals(other.min_evals) {}

std::shared_ptr<Circle> make_circle(const Vector2i& radius, const Vector2i& inner_radius,
                                    const Vector2i& center, const Vector2d& sector,
                                    double rotation, int32_t min_evals) {
    return std::make_shared<Circle>(radius, inner_radius, center, sector, rotation, min_evals);
}

// Strictly smaller on both axes: radius (5, 5) with inner (0, 0) passes, while inner (5, 3) fails
// on x.
bool circle_radii_valid(const Vector2i& radius, const Vector2i& inner_radius) {
    return inner_radius[0] < radius[0] && inner_radius[1] < radius[1];
}

// The cache is emptied first, so a polygon of the old values is never served after the change.
void Circle::set_radius(const Vector2i& value) {
    clear_cache();
    radius = value;
}
void Circle::set_inner_radius(const Vector2i& value) {
    clear_cache();
    inner_radius = value;
}
void Circle::set_center(const Vector2i& value) {
    clear_cache();
    center = value;
}
void Circle::set_sector(const Vector2d& value) {
    clear_cache();
    sector = sorted(value);
}
void Circle::set_rotation(double value) {
    clear_cache();
    rotation = value;
}
void Circle::set_min_evals(int32_t value) {
    clear_cache();
    min_evals = value;
}

// Equal angles, such as (0, 0) or (30, 30), mean the whole ellipse.
bool Circle::is_full() const { return sector[0] == sector[1]; }

bool Circle::is_circular() const {
    return radius[0] == radius[1] && inner_radius[0] == inner_radius[1];
}

bool operator==(const Circle& a, const Circle& b) {
    if (&a == &b) return true;
    if (a.center != b.center || a.radius != b.radius || a.inner_radius != b.inner_radius)
        return false;
    if (!(std::fabs(a.sector[0] - b.sector[0]) < 1e-16) ||
        !(std::fabs(a.sector[1] - b.sector[1]) < 1e-16))
        return false;
    // Once the sectors agree, a full sector skips the rotation check; only a partial sector
    // compares rotations modulo 360.
    if (std::fabs(a.sector[0] - a.sector[1]) < 1e-16) return true;
    return is_congruent(a.rotation, b.rotation, 360.0);
}

std::shared_ptr<Structure> Circle::copy() const {
    // make_circle sorts the sector again and starts with an empty cache; the Properties are copied
    // after that.
    auto result = make_circle(radius, inner_radius, center, sector, rotation, min_evals);
    result->copy_properties(*this);
    return result;
}

Polygon Circle::to_polygon(ErrorHandler&) const {
    // A cached polygon with no vertices counts as missing, so an empty sample is redone on every
    // call.
    if (!cached_polygon || cached_polygon->vertices.empty())
        cached_polygon = std::make_unique<Polygon>(sample());
    // Properties are copied onto the cache on every call, so later property changes reach the
    // returned copy.
    cached_polygon->copy_properties(*this);
    return *cached_polygon;
}

Polygon Circle::outline() const {
    Polygon result =
        cached_polygon && !cached_polygon->vertices.empty() ? *cached_polygon : sample();
    result.copy_properties(*this);
    return result;
}

Polygon Circle::sample() const {
    // A negative min_evals is clamped to 0. The hole test uses the smaller inner semi-axis, so a
    // hole exists only when both are positive.
    const uint32_t evals = min_evals < 0 ? 0u : static_cast<uint32_t>(min_evals);
    const int64_t inner = std::min(inner_radius[0], inner_radius[1]);
    if (is_full()) {
        // The last flag is false for the outer ring and true for the hole; the hole is then turned
        // and shifted by the same centre and rotation.
        Ring outer = ellipse_points(radius[0], radius[1], evals, false);
        transform_points_in_place(outer, center, false, rotation, 1.0);
        std::vector<Ring> holes;
        if (inner > 0) {
            holes.push_back(ellipse_points(inner_radius[0], inner_radius[1], evals, true));
            transform_points_in_place(holes.back(), center, false, rotation, 1.0);
        }
        return Polygon(std::move(outer), std::move(holes));
    }
    // Sector outline: the outer arc from sector[0] to sector[1], then either back along the inner
    // arc from sector[1] to sector[0], or to the local origin, which becomes the centre after the
    // transform. Sector (0, 90) with no hole gives a quarter-pie slice.
    Ring ring = elliptic_arc_points(evals, static_cast<double>(radius[0]),
                                    static_cast<double>(radius[1]), radians(sector[0]),
                                    radians(sector[1]));
    if (inner <= 0) {
        ring.push_back({0, 0});
    } else {
        Ring back = elliptic_arc_points(evals, static_cast<double>(inner_radius[0]),
                                        static_cast<double>(inner_radius[1]), radians(sector[1]),
                                        radians(sector[0]));
        ring.insert(ring.end(), back.begin(), back.end());
    }
    transform_points_in_place(ring, center, false, rotation, 1.0);
    return Polygon(std::move(ring));
}

SignedArea Circle::area(ErrorHandler& error) const {
    // f is pi times the difference of the products of the semi-axes; its sign becomes the sign of
    // the result.
    const double f = (static_cast<double>(radius[1]) * static_cast<double>(radius[0]) -
                      static_cast<double>(inner_radius[1]) * static_cast<double>(inner_radius[0])) *
                     pi;
    if (is_full())
        return SignedArea(static_cast<unsigned __int128>(std::fabs(f)), f < 0);
    // Radius 10, no hole, sector (0, 90): f is about 314.16, the factor is 0.25, and the result
    // truncates to 78.
    if (is_circular())
        return SignedArea(
            static_cast<unsigned __int128>(std::fabs(f) * ((sector[1] - sector[0]) / 360.0)),
            f < 0);
    // An elliptic sector has no closed form here, so the sampled polygon's area is used.
    return to_polygon(error).area();
}

int64_t Circle::perimeter(ErrorHandler& error) const {
    if (!is_circular()) return to_polygon(error).perimeter();
    // g is the sum of the outer and inner circumferences. For radius 10, no hole, sector (0, 90):
    // 62.83 * 0.25 + 0.5 truncates to 16, and the two straight edges add 2 * 10, giving 36.
    const double g = static_cast<double>(radius[0] + inner_radius[0]) * 6.283185307179586;
    if (is_full()) return static_cast<int64_t>(g + 0.5);
    return static_cast<int64_t>((g * (sector[1] - sector[0])) / 360.0 + 0.5) +
           2 * (radius[0] - inner_radius[0]);
}

Box Circle::bounds(ErrorHandler& error) const {
    int64_t k;
    // When quarter_turn accepts the rotation and gives k, an odd k swaps the half-widths: radius
    // (10, 4) with k = 1 spans 4 in x and 10 in y. The hole lies inside the outer ellipse, so it
    // is ignored.
    if (is_full() && quarter_turn(rotation, k)) {
        const bool odd = k % 2 != 0;
        const int64_t ex = odd ? radius[1] : radius[0];
        const int64_t ey = odd ? radius[0] : radius[1];
        return Box({center[0] - ex, center[1] - ey}, {center[0] + ex, center[1] + ey});
    }
    return to_polygon(error).bounds();
}

bool Circle::is_empty(ErrorHandler&) const { return radius[0] == 0 || radius[1] == 0; }

void Circle::transform(const Vector2i& translation, double rotation_, double magnification,
                       bool x_reflection, ErrorHandler&) {
    clear_cache();
    center = transform_point(center, translation, x_reflection, rotation_, magnification);
    // Radii scale by |magnification| and are rounded. A reflection negates and re-sorts the
    // angles, so (10, 80) becomes (-80, -10).
    const double m = std::fabs(magnification);
    auto scaled = [m](int64_t v) { return std::llround(static_cast<double>(v) * m); };
    radius = {scaled(radius[0]), scaled(radius[1])};
    inner_radius = {scaled(inner_radius[0]), scaled(inner_radius[1])};
    const double u = x_reflection ? -1.0 : 1.0;
    sector = sorted(Vector2d(sector[0] * u, sector[1] * u));
    rotation = u * rotation + rotation_;
    if (magnification < 0) rotation += 180.0;
}

void Circle::translate(const Vector2i& translation, ErrorHandler&) {
    clear_cache();
    center += translation;
}

std::vector<Vector2i> Circle::slice(uint32_t axis, int64_t position, ErrorHandler& error) {
    // Axes other than 0 and 1 give nothing. Only a full circle uses the chord formula; every other
    // shape slices its polygon.
    if (axis > 1) return {};
    if (!(is_circular() && is_full())) return to_polygon(error).slice(axis, position, error);
    const uint32_t other = 1 - axis;
    const double d = std::fabs(static_cast<double>(position) - static_cast<double>(center[axis]));
    const double rx = static_cast<double>(radius[0]);
    if (d >= rx) return {};
    // h is the half chord at distance d from the centre: radius 5, d 3 gives h 4 and the span (c -
    // 4, c + 4).
    const int64_t h = std::llround(std::sqrt(rx * rx - d * d));
    const int64_t c = center[other];
    const double ix = static_cast<double>(inner_radius[0]);
    // A line that also crosses the hole gives two spans, one on each side of the hole.
    if (d < ix) {
        const int64_t h2 = std::llround(std::sqrt(ix * ix - d * d));
        return {Vector2i(c - h, c - h2), Vector2i(c + h2, c + h)};
    }
    return {Vector2i(c - h, c + h)};
}

std::string Circle::to_svg(const std::string& class_name, bool fragment_only,
                           ErrorHandler& error) const {
    // Only full shapes without a hole have an SVG primitive; the rest are written as polygons.
    if (std::min(inner_radius[0], inner_radius[1]) > 0 || !is_full())
        return to_polygon(error).to_svg(class_name, fragment_only, error);
    const double x = to_micrometres(center[0]);
    const double y = to_micrometres(center[1]);
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(6);
    if (radius[0] == radius[1])
        out << "<circle class=\"" << class_name << "\" cx=\"" << x << "\" cy=\"" << y << "\" r=\""
            << to_micrometres(radius[0]) << '"';
    else
        out << "<ellipse class=\"" << class_name << "\" cx=\"" << x << "\" cy=\"" << y << "\" rx=\""
            << to_micrometres(radius[0]) << "\" ry=\"" << to_micrometres(radius[1]) << '"';
    if (rotation != 0.0)
        out << " transform=\"translate(" << x << ' ' << y << ") rotate(" << rotation
            << ") translate(" << -x << ' ' << -y << ")\"";
    out << " />";
    if (fragment_only) return out.str();
    const Box box = bounds(error);
    return detail::standalone_svg_document(out.str(), detail::box_in_micrometres(box), "", "",
                                           1.0);
}

bool Circle::append_content_key(std::string& bytes, ContentKeyMemo&) const {
    const int32_t k = static_cast<int32_t>(kind);
    append_key_bytes(bytes, &k, sizeof k);
    // Each Vector2 field is written as 16 bytes, two 8-byte components; the kind comes first so
    // keys of different kinds differ.
    append_key_bytes(bytes, radius.data(), 16);
    append_key_bytes(bytes, inner_radius.data(), 16);
    append_key_bytes(bytes, center.data(), 16);
    append_key_bytes(bytes, sector.data(), 16);
    append_key_bytes(bytes, &rotation, sizeof rotation);
    append_key_bytes(bytes, &min_evals, sizeof min_evals);
    return true;
}

std::string Circle::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "Circle at ";
        detail::write_point(out, center);
        return out.str();
    }
    out << "Circle(radius=";
    detail::write_point(out, radius);
    out << ", inner_radius=";
    detail::write_point(out, inner_radius);
    out << ", center=";
    detail::write_point(out, center);
    out << ", sector=(" << sector[0] << ", " << sector[1] << "), rotation=" << rotation
        << ", min_evals=" << min_evals << ')';
    return out.str();
}

}  // namespace ostra
