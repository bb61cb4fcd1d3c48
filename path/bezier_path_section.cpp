/*
 * Evaluates Bezier curves of any degree from integer control points, keeping beside them the
 * control points of the derivative curve. derive rebuilds that second list after construction and
 * after every transform, and centre_point reads both lists: closed Bernstein forms for three and
 * four controls, de Casteljau's reduction for any other count. The minimum evaluation count grows
 * with the number of controls.
 */
#include "path/bezier_path_section.hpp"

#include <algorithm>
#include <limits>

namespace ostra {
namespace {

// Saturates a 64-bit count at the largest uint32_t instead of wrapping.
uint32_t clamp_u32(uint64_t v) {
    return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : uint32_t(v);
}

// de Casteljau's reduction of a control list at u.
Vec2d reduce(const std::vector<Vec2i>& points, double u) {
    // An empty list evaluates to the origin; a single point evaluates to itself because no pass
    // runs.
    if (points.empty()) return Vec2d{0.0, 0.0};
    std::vector<Vec2d> work;
    work.reserve(points.size());
    for (const auto& p : points) work.push_back(p.cast<double>());
    double w = 1 - u;
    // Each pass replaces the first k - 1 points by interpolations of neighbours, leaving one after
    // size - 1 passes; e.g. (0,0), (2,0), (2,2) at u = 0.5 give (1,0), (2,1), then (1.5,0.5).
    for (size_t k = work.size(); k > 1; k--)
        for (size_t i = 0; i + 1 < k; i++) work[i] = u * work[i + 1] + w * work[i];
    return work[0];
}

}  // namespace

BezierPathSection::BezierPathSection(std::vector<Vec2i>&& controls_, uint32_t min_evals_,
                                     uint32_t max_evals_,
                                     std::shared_ptr<PathInterpolator> width_,
                                     std::shared_ptr<PathInterpolator> offset_)
    : PathSection(BEZIER, 1.0, 0, max_evals_, std::move(width_), std::move(offset_)),
      controls(std::move(controls_)) {
    // Sampling scales with controls.size() times the profile minimum, saturated; a larger
    // requested value wins.
    min_evals = std::max(clamp_u32(uint64_t(controls.size()) * profile_min_evals()), min_evals_);
    derive();
}

void BezierPathSection::derive() {
    derivative_controls.clear();
    // With fewer than two controls the derivative list stays empty, and centre_point's general
    // branch then gives a zero derivative.
    if (controls.size() < 2) return;
    int64_t m = int64_t(controls.size()) - 1;
    derivative_controls.reserve(controls.size() - 1);
    for (size_t i = 0; i + 1 < controls.size(); i++) {
        // Wrapping arithmetic: layout coordinates never come near the limits.
        uint64_t dx = uint64_t(controls[i + 1].x()) - uint64_t(controls[i].x());
        uint64_t dy = uint64_t(controls[i + 1].y()) - uint64_t(controls[i].y());
        // e.g. controls (0,0), (3,6), (9,6) have m = 2 and give derivative controls (6,12),
        // (12,0).
        derivative_controls.push_back(Vec2i{int64_t(dx * uint64_t(m)), int64_t(dy * uint64_t(m))});
    }
}

void BezierPathSection::centre_point(double u, Vec2d& position, Vec2d& derivative,
                                     ErrorHandler&) const {
    const size_t n = controls.size();
    const double w = 1 - u;
    // The closed forms index derivative_controls directly, relying on derive having filled n - 1
    // entries.
    if (n == 4) {
        Vec2d p0 = controls[0].cast<double>(), p1 = controls[1].cast<double>();
        Vec2d p2 = controls[2].cast<double>(), p3 = controls[3].cast<double>();
        position = p0 * (w * w * w) + p1 * (3 * w * w * u) + p2 * (3 * w * u * u) + p3 * (u * u * u);
        Vec2d d0 = derivative_controls[0].cast<double>(), d1 = derivative_controls[1].cast<double>();
        Vec2d d2 = derivative_controls[2].cast<double>();
        derivative = d0 * (w * w) + d1 * (2 * w * u) + d2 * (u * u);
        return;
    }
    if (n == 3) {
        Vec2d p0 = controls[0].cast<double>(), p1 = controls[1].cast<double>();
        Vec2d p2 = controls[2].cast<double>();
        position = p0 * (w * w) + p1 * (2 * w * u) + p2 * (u * u);
        derivative = derivative_controls[0].cast<double>() * w +
                     derivative_controls[1].cast<double>() * u;
        return;
    }
    position = reduce(controls, u);
    derivative = reduce(derivative_controls, u);
}

std::shared_ptr<PathSection> BezierPathSection::copy() const {
    // The constructor takes the controls by rvalue, so a copy of the list is moved in; passing
    // min_evals keeps the copy's count at least this one's.
    std::vector<Vec2i> c = controls;
    return std::make_shared<BezierPathSection>(std::move(c), min_evals, max_evals, width->copy(),
                                               offset->copy());
}

void BezierPathSection::transform(const Vec2i& translation, double rotation,
                                  double magnification, bool x_reflection, ErrorHandler&) {
    controls =
        transform_points(controls, translation, x_reflection, rotation, magnification);
    // derive must follow every change to controls, or centre_point would read stale derivative
    // controls.
    derive();
}

std::string BezierPathSection::to_string() const {
    return "BezierPathSection(" + write_point_list(controls) + ", " +
           write_point_list(derivative_controls) + ", size=" + detail::fmt(size) +
           ", min_evals=" + std::to_string(min_evals) +
           ", max_evals=" + std::to_string(max_evals) + ", width=" + width->to_string() +
           ", offset=" + offset->to_string() + ")";
}

}  // namespace ostra
