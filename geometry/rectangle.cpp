/*
 * Implements Rectangle's measures, transforms and output from its centre, size and rotation.
 * half_axes turns half the size into vectors e and f so that the corners are centre ± e ± f; these
 * are exact at quarter turns and rounded otherwise. Bounds and slice are computed directly at
 * quarter turns and fall back to the snapped polygon at other angles. rectangle_in_range checks
 * beforehand that every corner and quarter-turn bound fits in 64 bits.
 */
#include "geometry/rectangle.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "core/units.hpp"
#include "geometry/exact.hpp"
#include "geometry/point_list.hpp"
#include "geometry/rectangle_range.hpp"
#include "geometry/svg_frame.hpp"
#include "geometry/transform.hpp"

namespace ostra {

namespace {

constexpr double pi = 3.141592653589793;

// |v|, except that −2^63, whose magnitude has no 64-bit value, stays as it is.
int64_t absolute(int64_t v) {
    // Negating through uint64_t wraps instead of overflowing: −5 becomes 2^64 − 5 as unsigned,
    // which casts back to 5.
    return v < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(v)) : v;
}

// Half of each side of the rectangle turned by its rotation: the corners are centre ± e ± f.
void half_axes(const Rectangle& r, Vector2i& e, Vector2i& f) {
    const int64_t w = r.size[0];
    const int64_t h = r.size[1];
    const double rotation = r.rotation;
    int64_t k;
    // At a whole quarter turn the halves are exact integer divisions truncating toward zero, so an
    // odd side loses its spare unit here; an odd k lays the width along y and the height along x.
    if (quarter_turn(rotation, k)) {
        if (k % 2 == 0) {
            e = {w / 2, 0};
            f = {0, h / 2};
        } else {
            e = {-(h / 2), 0};
            f = {0, w / 2};
        }
    } else {
        const double theta = (rotation / 180.0) * pi;
        const double s = std::sin(theta);
        const double c = std::cos(theta);
        const double wd = static_cast<double>(w);
        const double hd = static_cast<double>(h);
        // Any other angle rounds each turned half-axis to the grid: at 45° with w = 10, e =
        // (llround(3.54), llround(3.54)) = (4, 4).
        e = {std::llround(c * (wd * 0.5)), std::llround((wd * 0.5) * s)};
        f = {std::llround(-s * (hd * 0.5)), std::llround((hd * 0.5) * c)};
    }
}

}  // namespace

Rectangle::Rectangle(const Box& box, double rotation_)
    : Structure(TypeTag::Rectangle, StructureKind::Rectangle), rotation(rotation_) {
    for (int i = 0; i < 2; ++i) {
        center[i] = half_sum(box.min[i], box.max[i]);
        // Only the magnitude of max − min is kept, so an inverted box still gets a non-negative
        // size.
        size[i] = static_cast<int64_t>(
            detail::magnitude(detail::wide_difference(box.max[i], box.min[i])));
    }
}

Rectangle::Rectangle(const Vector2i& center_, const Vector2i& size_, double rotation_)
    : Structure(TypeTag::Rectangle, StructureKind::Rectangle),
      center(center_),
      size(absolute(size_[0]), absolute(size_[1])),
      rotation(rotation_) {}

std::shared_ptr<Rectangle> make_rectangle(const Box& box, double rotation) {
    return std::make_shared<Rectangle>(box, rotation);
}

Polygon box_polygon(const Box& box) {
    // An empty box gives a polygon with no vertices instead of a degenerate ring.
    if (box.empty()) return Polygon();
    // The corners in the order of a rectangle's polygon.
    Polygon polygon(Ring{box.max, Vector2i(box.min[0], box.max[1]), box.min,
                         Vector2i(box.max[0], box.min[1])});
    polygon.normalize();
    return polygon;
}

bool operator==(const Rectangle& a, const Rectangle& b) {
    if (&a == &b) return true;
    // A half turn maps a rectangle onto itself, so rotations 10 and 190 compare equal.
    return a.center == b.center && a.size == b.size && is_congruent(a.rotation, b.rotation, 180.0);
}

std::shared_ptr<Structure> Rectangle::copy() const {
    auto result = std::make_shared<Rectangle>(center, size, rotation);
    result->copy_properties(*this);
    return result;
}

bool rectangle_in_range(const Rectangle& rectangle) {
    const Vector2i& center = rectangle.center;
    const Vector2i& size = rectangle.size;
    // A negative size, which the JSON reader can leave behind, is rejected before any corner is
    // computed.
    if (size[0] < 0 || size[1] < 0) return false;
    Vector2i e;
    Vector2i f;
    half_axes(rectangle, e, f);
    for (int i = 0; i < 2; ++i) {
        const __int128 c = center[i];
        // reach = |e_i| + |f_i| is the farthest any corner lies from the centre along axis i;
        // centre − reach and centre + reach are both formed in 128 bits, so the check itself
        // cannot overflow.
        const auto reach = static_cast<__int128>(detail::magnitude(e[i]) + detail::magnitude(f[i]));
        if (!fits_int64(c - reach) || !fits_int64(c + reach)) return false;
    }
    int64_t k;
    if (!quarter_turn(rectangle.rotation, k)) return true;
    // The bounds put an odd extent's extra unit on the low side.
    const bool odd = k % 2 != 0;
    // Quarter-turn bounds subtract extent − extent/2, which is one more than half_axes reaches for
    // an odd extent: extent 7 needs 4 below the centre, but only 3 was checked above.
    for (int i = 0; i < 2; ++i) {
        const int64_t extent = (i == 0) != odd ? size[0] : size[1];
        if (!fits_int64(static_cast<__int128>(center[i]) - (extent - extent / 2))) return false;
    }
    return true;
}

Polygon Rectangle::to_polygon(ErrorHandler&) const {
    Vector2i e;
    Vector2i f;
    half_axes(*this, e, f);
    Ring ring{center + e + f, center - e + f, center - e - f, center + e - f};
    Polygon polygon(std::move(ring));
    polygon.normalize();
    polygon.copy_properties(*this);
    return polygon;
}

SignedArea Rectangle::area(ErrorHandler&) const {
    const unsigned __int128 m = detail::magnitude(size[0]) * detail::magnitude(size[1]);
    return SignedArea(m, (size[0] < 0) != (size[1] < 0));
}

int64_t Rectangle::perimeter(ErrorHandler&) const { return 2 * (size[0] + size[1]); }

Box Rectangle::bounds(ErrorHandler& error) const {
    int64_t k;
    // Off quarter turns the bounds are those of the rounded corners, so they can differ from the
    // exact rotated box by the rounding.
    if (!quarter_turn(rotation, k)) return to_polygon(error).bounds();
    const bool odd = k % 2 != 0;
    const int64_t extent[2] = {odd ? size[1] : size[0], odd ? size[0] : size[1]};
    Box box;
    for (int i = 0; i < 2; ++i) {
        // A centre of 0 with extent 7 gives min −4 and max 3, a span of exactly 7 units.
        box.min[i] = center[i] - (extent[i] - extent[i] / 2);
        box.max[i] = center[i] + extent[i] / 2;
    }
    return box;
}

bool Rectangle::is_empty(ErrorHandler&) const { return size[0] == 0 || size[1] == 0; }

void Rectangle::transform(const Vector2i& translation, double rotation_, double magnification,
                          bool x_reflection, ErrorHandler&) {
    center = transform_point(center, translation, x_reflection, rotation_, magnification);
    // Sizes scale by |magnification| and are rounded; the sign of the magnification reaches this
    // object only through transform_point on the centre.
    const double m = std::fabs(magnification);
    size = {std::llround(static_cast<double>(size[0]) * m),
            std::llround(static_cast<double>(size[1]) * m)};
    // A reflection negates the existing rotation before the new one is added: rotation 30,
    // reflected and turned by 90, gives 60.
    rotation = (x_reflection ? -rotation : rotation) + rotation_;
}

void Rectangle::translate(const Vector2i& translation, ErrorHandler&) {
    // The sums wrap as Polygon::translate's do: a translation's 64-bit remainder lands where the
    // whole translation would.
    for (int i = 0; i < 2; ++i)
        center[i] = static_cast<int64_t>(static_cast<uint64_t>(center[i]) +
                                         static_cast<uint64_t>(translation[i]));
}

std::vector<Vector2i> Rectangle::slice(uint32_t axis, int64_t position, ErrorHandler& error) {
    if (axis > 1) return {};
    int64_t k;
    if (!quarter_turn(rotation, k)) return to_polygon(error).slice(axis, position, error);
    const uint32_t other = 1 - axis;
    const bool odd = k % 2 != 0;
    const int64_t half_along = (odd ? size[other] : size[axis]) / 2;
    const int64_t half_across = (odd ? size[axis] : size[other]) / 2;
    // A line farther from the centre than half the extent along the axis misses, while the
    // boundary itself still counts. With centre 0 and extent 10, positions −5 to 5 hit and 6
    // misses.
    if (detail::magnitude(detail::wide_difference(position, center[axis])) >
        static_cast<unsigned __int128>(half_along < 0 ? -half_along : half_along))
        return {};
    return {Vector2i(center[other] - half_across, center[other] + half_across)};
}

std::string Rectangle::to_svg(const std::string& class_name, bool fragment_only,
                              ErrorHandler& error) const {
    const double x = to_micrometres(center[0]);
    const double y = to_micrometres(center[1]);
    const double w = to_micrometres(size[0]);
    const double h = to_micrometres(size[1]);
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(6);
    // The rect is drawn unrotated around the centre; the transform moves the centre to the origin,
    // rotates, and moves it back.
    out << "<rect class=\"" << class_name << "\" x=\"" << x - w * 0.5 << "\" y=\"" << y - 0.5 * h
        << "\" width=\"" << w << "\" height=\"" << h << '"';
    if (rotation != 0.0)
        out << " transform=\"translate(" << x << ' ' << y << ") rotate(" << rotation
            << ") translate(" << -x << ' ' << -y << ")\"";
    out << " />";
    if (fragment_only) return out.str();
    const Box box = bounds(error);
    return detail::standalone_svg_document(out.str(), detail::box_in_micrometres(box), "", "",
                                           1.0);
}

bool Rectangle::append_content_key(std::string& bytes, ContentKeyMemo&) const {
    // The key is the kind followed by the raw bytes of the centre, size and rotation, in that
    // order; this method never reports failure.
    const int32_t k = static_cast<int32_t>(kind);
    append_key_bytes(bytes, &k, sizeof k);
    append_key_bytes(bytes, center.data(), 2 * sizeof(int64_t));
    append_key_bytes(bytes, size.data(), 2 * sizeof(int64_t));
    append_key_bytes(bytes, &rotation, sizeof rotation);
    return true;
}

std::string Rectangle::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "Rectangle at ";
        detail::write_point(out, center);
        return out.str();
    }
    out << "Rectangle(center=";
    detail::write_point(out, center);
    out << ", size=";
    detail::write_point(out, size);
    out << ", rotation=" << rotation << ')';
    return out.str();
}

}  // namespace ostra
