/*
 * Builds, copies, transforms and evaluates elliptical arcs whose stored polar angles and rotation
 * are turned by derive into parametric angles t0 and t1 and the rotation's cosine and sine, which
 * every evaluation reads. One constructor takes all fields. The other places the centre so the arc
 * starts at a given point, and can also solve endpoint_delta so the arc ends exactly at another.
 * All of them then raise min_evals from the arc's turn and larger radius. derive must run again
 * after any change to the angles, rotation or radius, as transform does.
 */
#include "path/arc_path_section.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostra {
namespace {

constexpr double pi = 3.141592653589793;

// Saturates a 64-bit count at the largest uint32_t instead of wrapping, so a huge segment count
// still gives the largest min_evals.
uint32_t clamp_u32(uint64_t v) {
    return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : uint32_t(v);
}

}  // namespace

ArcPathSection::ArcPathSection(const Vec2d& endpoint_delta_, const Vec2d& radius_,
                               const Vec2d& center_, double initial_angle_, double final_angle_,
                               double rotation_, uint32_t min_evals_, uint32_t max_evals_,
                               std::shared_ptr<PathInterpolator> width_,
                               std::shared_ptr<PathInterpolator> offset_)
    : PathSection(ARC, 1.0, 0, max_evals_, std::move(width_), std::move(offset_)),
      endpoint_delta(endpoint_delta_),
      radius(radius_),
      center(center_),
      initial_angle(initial_angle_),
      final_angle(final_angle_),
      rotation(rotation_) {
    // derive runs first so the cached angles and rotation terms are set before anything evaluates
    // the ellipse; raise_min_evals then keeps the larger of the requested count and the arc's own.
    derive();
    raise_min_evals(min_evals_);
}

ArcPathSection::ArcPathSection(const Vec2i& start, const Vec2i& radii, double initial_angle_,
                               double final_angle_, double rotation_, uint32_t min_evals_,
                               uint32_t max_evals_, std::shared_ptr<PathInterpolator> width_,
                               std::shared_ptr<PathInterpolator> offset_)
    : PathSection(ARC, 1.0, 0, max_evals_, std::move(width_), std::move(offset_)),
      radius(radii.cast<double>()),
      initial_angle(initial_angle_),
      final_angle(final_angle_),
      rotation(rotation_) {
    derive();
    // Places the centre so the point at u = 0, center + ellipse_offset(t0), is exactly start;
    // ellipse_offset needs the t0 and rotation terms derive just set.
    center = start.cast<double>() - ellipse_offset(t0);
    raise_min_evals(min_evals_);
}

ArcPathSection::ArcPathSection(const Vec2i& endpoint, const Vec2i& start, const Vec2i& radii,
                               double initial_angle_, double final_angle_, double rotation_,
                               uint32_t min_evals_, uint32_t max_evals_,
                               std::shared_ptr<PathInterpolator> width_,
                               std::shared_ptr<PathInterpolator> offset_)
    : ArcPathSection(start, radii, initial_angle_, final_angle_, rotation_, min_evals_,
                     max_evals_, std::move(width_), std::move(offset_)) {
    // Chooses endpoint_delta so the point at u = 1, center + ellipse_offset(t1) + endpoint_delta,
    // equals endpoint; the gap left by the integer radii and the angles is spread linearly along
    // u.
    endpoint_delta = endpoint.cast<double>() - (center + ellipse_offset(t1));
}

void ArcPathSection::raise_min_evals(uint32_t requested) {
    // The turn is converted to radians, e.g. angles 0 to 90 give pi / 2; the count from
    // arc_segment_count is multiplied by the profile minimum and saturated, and a larger requested
    // value wins.
    uint64_t n = arc_segment_count((final_angle - initial_angle) / 180 * pi,
                                           std::max(radius.x(), radius.y()));
    min_evals = std::max(clamp_u32(n * profile_min_evals()), requested);
}

void ArcPathSection::derive() {
    // Angles are taken relative to the ellipse's rotation, e.g. initial_angle 90 with rotation 30
    // gives t0 = pi / 3.
    t0 = (initial_angle - rotation) / 180 * pi;
    t1 = (final_angle - rotation) / 180 * pi;
    // Only an ellipse needs its polar angles turned into parametric ones; on a circle the two
    // coincide.
    if (!(radius.x() == radius.y())) {
        t0 = ellipse_parametric_angle(t0, radius.x(), radius.y());
        t1 = ellipse_parametric_angle(t1, radius.x(), radius.y());
    }
    double r = rotation / 180 * pi;
    cos_rotation = std::cos(r);
    sin_rotation = std::sin(r);
}

// Rotates the axis-aligned point (rx cos t, ry sin t) by the cached rotation; neither center nor
// endpoint_delta is added.
Vec2d ArcPathSection::ellipse_offset(double t) const {
    double a = radius.x() * std::cos(t), b = radius.y() * std::sin(t);
    return {cos_rotation * a - sin_rotation * b, sin_rotation * a + cos_rotation * b};
}

// Ignores the error handler and defers to the inline arc_point the sampler uses, so both give
// identical values.
void ArcPathSection::centre_point(double u, Vec2d& position, Vec2d& derivative,
                                  ErrorHandler&) const {
    arc_point(u, position, derivative);
}

// Describes an edge line as a circle for CircularFlatness, only for a circle of size 1 whose width
// and offset are constant.
bool ArcPathSection::circular_line(double fw, double fo, detail::CircularLine& line) const {
    double w, o;
    if (!(radius.x() == radius.y()) || size != 1.0 || width->kind != PathInterpolator::CONSTANT ||
        offset->kind != PathInterpolator::CONSTANT || !width->is_constant(w) ||
        !offset->is_constant(o))
        return false;
    // The unit normal points away from the centre when the arc turns clockwise and towards it
    // when it turns counter-clockwise, so the line runs at radius - sign(dt) * (its distance).
    const double r = radius.x(), dt = t1 - t0, k = fo * o + fw * w;
    // k is the line's signed distance from the centre line; e.g. r = 10, k = 2 gives radius 8 when
    // dt > 0 and 12 when dt < 0.
    line.radius = std::fabs(dt > 0 ? r - k : r + k);
    line.rate = std::fabs(dt);
    // Over u in [0, 1] endpoint_delta moves each point by at most its length, which bounds the
    // line's distance from the ideal circle.
    line.drift = std::hypot(endpoint_delta.x(), endpoint_delta.y());
    // Sums the sizes of the terms evaluation combines, so the flatness bounds can allow for their
    // rounding.
    line.magnitude = std::fabs(center.x()) + std::fabs(center.y()) +
                     r * (4 + std::fabs(t0) + std::fabs(t1)) + std::fabs(k) + line.drift;
    // Refuses a zero radius, turns under 1e-6 radians, arc lengths under 1e-3 and magnitudes of
    // 1e15 or more; line's fields are written even when false is returned.
    return r > 0 && line.rate >= 1e-6 && line.rate * r >= 1e-3 && std::isfinite(line.radius) &&
           line.magnitude < 1e15;
}

std::shared_ptr<PathSection> ArcPathSection::copy() const {
    // Goes through the full constructor, so the copy's min_evals is raised from the arc again and
    // is never below this one's; width and offset are copied through their own copy methods.
    return std::make_shared<ArcPathSection>(endpoint_delta, radius, center, initial_angle,
                                            final_angle, rotation, min_evals, max_evals,
                                            width->copy(), offset->copy());
}

void ArcPathSection::transform(const Vec2i& translation, double r, double m, bool x_reflection,
                               ErrorHandler&) {
    // The absolute end point is taken with the old t1 and rotation before any field changes, so
    // the transformed arc can be made to end on its image.
    Vec2d end = center + ellipse_offset(t1) + endpoint_delta;
    if (x_reflection) {
        // Mirroring across the x axis negates every y and every angle, the rotation included.
        center.y() = -center.y();
        initial_angle = -initial_angle;
        final_angle = -final_angle;
        rotation = -rotation;
        end.y() = -end.y();
    }
    if (!(m == 1.0)) {
        // Scales about the origin; a larger radius needs more segments, so min_evals is raised but
        // never lowered.
        center = center * m;
        radius = radius * m;
        end = end * m;
        uint64_t n = arc_segment_count((final_angle - initial_angle) / 180 * pi,
                                               std::max(radius.x(), radius.y()));
        min_evals = std::max(min_evals, clamp_u32(n));
    }
    if (r != 0) {
        // Rotates about the origin by r degrees: the centre and end turn, and r is added to the
        // rotation and to both polar angles, which are absolute.
        double a = r / 180 * pi, c = std::cos(a), s = std::sin(a);
        center = Vec2d{c * center.x() - s * center.y(), c * center.y() + s * center.x()};
        end = Vec2d{c * end.x() - s * end.y(), c * end.y() + s * end.x()};
        rotation += r;
        initial_angle += r;
        final_angle += r;
    }
    if (translation.x() != 0 || translation.y() != 0) {
        center += translation.cast<double>();
        end += translation.cast<double>();
    }
    // derive refreshes t0, t1 and the rotation terms from the new fields; endpoint_delta is then
    // recomputed so the point at u = 1 is still the transformed end.
    derive();
    endpoint_delta = end - (center + ellipse_offset(t1));
}

std::string ArcPathSection::to_string() const {
    using detail::fmt;
    // t0, t1 and the rotation terms are not printed because derive recomputes them from the
    // printed fields.
    return "ArcPathSection((" + fmt(endpoint_delta.x()) + ", " + fmt(endpoint_delta.y()) +
           "), (" + fmt(radius.x()) + ", " + fmt(radius.y()) + "), (" + fmt(center.x()) + ", " +
           fmt(center.y()) + "), " + fmt(initial_angle) + ", " + fmt(final_angle) + ", " +
           fmt(rotation) + ", size=" + fmt(size) + ", min_evals=" + std::to_string(min_evals) +
           ", max_evals=" + std::to_string(max_evals) + ", width=" + width->to_string() +
           ", offset=" + offset->to_string() + ")";
}

std::shared_ptr<ArcPathSection> make_arc_path_section(const Vec2i& start, const Vec2i& radii,
                                                      double initial_angle, double final_angle,
                                                      double rotation, uint32_t min_evals,
                                                      uint32_t max_evals,
                                                      std::shared_ptr<PathInterpolator> width,
                                                      std::shared_ptr<PathInterpolator> offset) {
    // Shared-pointer form of the constructor that starts the arc at start.
    return std::make_shared<ArcPathSection>(start, radii, initial_angle, final_angle, rotation,
                                            min_evals, max_evals, std::move(width),
                                            std::move(offset));
}

}  // namespace ostra
