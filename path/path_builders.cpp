/*
 * Grows a Path at its end. Each builder first runs prepare_section, which clears the caches and
 * sets the end width and offset from the new profiles. It then builds a section starting at
 * end_position and appends it, mostly through append_curved, which moves end_position to the
 * section's evaluated end. Segments instead extend the last segment in place when its joins and
 * constant profiles match. A PathBuildGuard, made first in every builder, snapshots the end state
 * and section count and restores them when the handler ends at error level 2 or more, so any step
 * of prepare, build and append may fail.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "path/arc_path_section.hpp"
#include "path/bezier_path_section.hpp"
#include "path/euler_path_section.hpp"
#include "path/parametric_path_section.hpp"
#include "path/path.hpp"
#include "path/segment_path_section.hpp"

namespace ostra {

// Restores the end state and the section list of a path when a builder fails.
class PathBuildGuard {
public:
    // The snapshot is taken before the builder changes anything. Only the count of sections is
    // kept, not their contents.
    PathBuildGuard(Path& path, ErrorHandler& error)
        : path_(path),
          error_(error),
          position_(path.end_position),
          width_(path.end_width),
          offset_(path.end_offset),
          sections_(path.path_sections.size()) {}
    ~PathBuildGuard() {
        // The handler's level is checked at destruction, so an error reported anywhere during the
        // builder, even after a section was appended, triggers the rollback.
        if (error_.level < 2) return;
        path_.end_position = position_;
        path_.end_width = width_;
        path_.end_offset = offset_;
        // Sections appended since construction are dropped; sections already present are not
        // touched.
        if (path_.path_sections.size() > sections_) path_.path_sections.resize(sections_);
    }

private:
    Path& path_;
    ErrorHandler& error_;
    Vec2i position_;
    int64_t width_, offset_;
    size_t sections_;
};

namespace {

constexpr double pi = 3.141592653589793;

// Removes consecutive repeated points from index `from` on (a closing point equal to the first
// stays); the points before `from` are known to be clean.
void remove_consecutive_repeats(std::vector<Vec2i>& points, size_t from = 1) {
    if (points.size() < 2) return;
    // from is the first index that may hold a repeat, and it is compared with the last kept point
    // before it. Example: {a, a, b, b, a} from 1 keeps {a, b, a}; the closing a stays because it
    // differs from b.
    size_t kept = std::max<size_t>(from, 1);
    for (size_t i = kept; i < points.size(); i++)
        if (points[i] != points[kept - 1]) points[kept++] = points[i];
    points.resize(kept);
}

bool mergeable(const Path& path, bool round_joins, double join_limit,
               const std::shared_ptr<PathInterpolator>& width,
               const std::shared_ptr<PathInterpolator>& offset) {
    // Merging needs a last segment with the same join settings and constant width and offset. A
    // null new profile means the current value continues, so it never blocks merging.
    if (path.path_sections.empty()) return false;
    const PathSection& last = *path.path_sections.back();
    if (last.kind != PathSection::SEGMENT) return false;
    const auto& seg = static_cast<const SegmentPathSection&>(last);
    // Written with ! and ==, so a NaN join limit never matches and always starts a new section.
    if (!(seg.bevel_join_limit == join_limit) || seg.round_joins != round_joins) return false;
    if (seg.width->kind != PathInterpolator::CONSTANT ||
        seg.offset->kind != PathInterpolator::CONSTANT)
        return false;
    if (width && !interpolators_equal(*width, *seg.width)) return false;
    if (offset && !interpolators_equal(*offset, *seg.offset)) return false;
    return true;
}

// Clamps at the uint32 maximum instead of wrapping. Example: a = 4294967290 and b = 10 give
// 4294967295.
uint32_t saturating_add(uint32_t a, uint64_t b) {
    uint64_t s = uint64_t(a) + b;
    return s > 0xffffffffu ? 0xffffffffu : uint32_t(s);
}

}  // namespace

namespace {

// A constant profile of `value`: `last` when it is one of the very same value (sections share it
// until one changes it in place, see PathSection::scale_width), else a new one.
std::shared_ptr<PathInterpolator> constant_profile(const std::shared_ptr<PathInterpolator>& last,
                                                   int64_t value) {
    // The bit patterns are compared, so an existing constant of -0.0 does not match a value of 0,
    // and a new profile is made.
    if (last && last->kind == PathInterpolator::CONSTANT &&
        std::bit_cast<uint64_t>(static_cast<const ConstantPathInterpolator&>(*last).value) ==
            std::bit_cast<uint64_t>(double(value)))
        return last;
    return std::make_shared<ConstantPathInterpolator>(value);
}

}  // namespace

bool Path::prepare_section(std::shared_ptr<PathInterpolator>& width,
                           std::shared_ptr<PathInterpolator>& offset, ErrorHandler& error) {
    // Caches are cleared first because end_width and end_offset change here before any section
    // exists. A later failure is undone by the caller's guard.
    clear_caches();
    double v, d;
    if (width) {
        // Evaluated at 1, the end of the new section, since that is where the next builder
        // continues.
        width->evaluate(1, v, d, error);
        if (error.level >= 2) return false;
        end_width = std::llround(v);
    } else {
        // A null profile becomes a constant of the current end value. The out-parameter is filled,
        // so the section built next receives a real profile.
        width = constant_profile(path_sections.empty() ? nullptr : path_sections.back()->width,
                                 end_width);
    }
    if (offset) {
        offset->evaluate(1, v, d, error);
        if (error.level >= 2) return false;
        end_offset = std::llround(v);
    } else {
        offset = constant_profile(path_sections.empty() ? nullptr : path_sections.back()->offset,
                                  end_offset);
    }
    return true;
}

bool Path::current_direction(Vec2d& direction, ErrorHandler& error) const {
    if (path_sections.empty()) {
        // An empty path heads along +x.
        direction = Vec2d{1.0, 0.0};
        return true;
    }
    const PathSection& last = *path_sections.back();
    Vec2i p;
    double w, o;
    // The last section's gradient at its full size gives the heading that the next section
    // continues.
    last.evaluate_snapped(last.size, 0, 1, p, direction, w, o, nullptr, error);
    return error.level < 2;
}

void Path::append_curved(PathSectionPtr section, ErrorHandler& error) {
    // The section is appended before evaluation, so on failure the guard removes it and
    // end_position is left unchanged.
    path_sections.push_back(section);
    Vec2i p;
    Vec2d g;
    double w, o;
    section->evaluate_snapped(section->size, 0, 0, p, g, w, o, nullptr, error);
    if (error.level < 2) end_position = p;
}

void Path::segment(std::vector<Vec2i>& points, bool relative, bool round_joins,
                   uint32_t min_evals, uint32_t max_evals, double join_limit,
                   std::shared_ptr<PathInterpolator> width,
                   std::shared_ptr<PathInterpolator> offset, ErrorHandler& error) {
    PathBuildGuard guard(*this, error);
    // Relative points are offset by the current end inside the caller's vector itself.
    if (relative)
        for (auto& p : points) p += end_position;
    if (mergeable(*this, round_joins, join_limit, width, offset)) {
        auto& seg = static_cast<SegmentPathSection&>(*path_sections.back());
        // The merged segment's own constant profiles are passed, so the end width and offset are
        // re-evaluated from them.
        if (!prepare_section(seg.width, seg.offset, error)) return;
        size_t old_size = seg.vertices.size();
        seg.vertices.insert(seg.vertices.end(), points.begin(), points.end());
        // Repeat removal starts at the old end, so a first new point equal to the segment's last
        // vertex is dropped.
        remove_consecutive_repeats(seg.vertices, old_size);
        end_position = seg.vertices.back();
        seg.update_size();
        // Evaluation budgets add up: min_evals grows by the larger of the number of new points and
        // the requested minimum, and max_evals keeps the larger value. Example: 8 existing, 3
        // points and min_evals 5 give 13.
        seg.min_evals = saturating_add(seg.min_evals, std::max<uint64_t>(points.size(), min_evals));
        seg.max_evals = std::max(seg.max_evals, max_evals);
        return;
    }
    if (!prepare_section(width, offset, error)) return;
    std::vector<Vec2i> vertices;
    // The current end is the first vertex, so a new segment always continues from where the path
    // stops.
    vertices.reserve(points.size() + 1);
    vertices.push_back(end_position);
    vertices.insert(vertices.end(), points.begin(), points.end());
    remove_consecutive_repeats(vertices);
    // If every point repeats the current end, no section is added and end_position stays as it
    // was.
    if (vertices.size() < 2) return;
    end_position = vertices.back();
    path_sections.push_back(std::make_shared<SegmentPathSection>(
        std::move(vertices), round_joins, min_evals, max_evals, join_limit, width, offset));
}

void Path::segment_to(Vec2i point, bool relative, bool round_joins, uint32_t min_evals,
                      double join_limit, uint32_t max_evals,
                      std::shared_ptr<PathInterpolator> width,
                      std::shared_ptr<PathInterpolator> offset, ErrorHandler& error) {
    PathBuildGuard guard(*this, error);
    if (relative) point += end_position;
    // A zero-length step adds nothing.
    if (point == end_position) return;
    if (mergeable(*this, round_joins, join_limit, width, offset)) {
        auto& seg = static_cast<SegmentPathSection&>(*path_sections.back());
        if (!prepare_section(seg.width, seg.offset, error)) return;
        // A requested minimum of 0 still counts one evaluation for the new vertex.
        seg.min_evals = saturating_add(seg.min_evals, min_evals == 0 ? 1 : min_evals);
        seg.max_evals = std::max(seg.max_evals, max_evals);
        seg.vertices.push_back(point);
        seg.update_size();
        end_position = point;
        return;
    }
    if (!prepare_section(width, offset, error)) return;
    path_sections.push_back(std::make_shared<SegmentPathSection>(
        std::vector<Vec2i>{end_position, point}, round_joins, min_evals, max_evals, join_limit,
        width, offset));
    end_position = point;
}

void Path::arc(const Vec2i& radii, uint32_t min_evals, uint32_t max_evals,
               std::shared_ptr<PathInterpolator> width, double initial_angle, double final_angle,
               double rotation, std::shared_ptr<PathInterpolator> offset, ErrorHandler& error) {
    PathBuildGuard guard(*this, error);
    if (!prepare_section(width, offset, error)) return;
    append_curved(std::make_shared<ArcPathSection>(end_position, radii, initial_angle,
                                                   final_angle, rotation, min_evals, max_evals,
                                                   width, offset),
                  error);
}

void Path::arc_to(const Vec2i& endpoint, const Vec2i& radii, uint32_t min_evals,
                  double initial_angle, double final_angle, double rotation, uint32_t max_evals,
                  std::shared_ptr<PathInterpolator> width,
                  std::shared_ptr<PathInterpolator> offset, ErrorHandler& error) {
    PathBuildGuard guard(*this, error);
    if (!prepare_section(width, offset, error)) return;
    // Unlike arc, the section's constructor receives the endpoint ahead of end_position.
    append_curved(std::make_shared<ArcPathSection>(endpoint, end_position, radii, initial_angle,
                                                   final_angle, rotation, min_evals, max_evals,
                                                   width, offset),
                  error);
}

void Path::euler_arc(int64_t radius, uint32_t min_evals, uint32_t max_evals,
                     std::shared_ptr<PathInterpolator> width,
                     std::shared_ptr<PathInterpolator> offset, double initial_angle,
                     double final_angle, double euler_fraction, ErrorHandler& error) {
    PathBuildGuard guard(*this, error);
    if (!prepare_section(width, offset, error)) return;
    auto section = std::make_shared<EulerPathSection>(end_position, radius, initial_angle,
                                                      final_angle, euler_fraction, min_evals,
                                                      max_evals, width, offset, error);
    // The Euler constructor reports through the handler, so its level is checked before appending.
    if (error.level >= 2) return;
    append_curved(section, error);
}

void Path::euler_arc_to(const Vec2i& endpoint, int64_t radius, uint32_t min_evals,
                        uint32_t max_evals, double initial_angle, double final_angle,
                        double euler_fraction, std::shared_ptr<PathInterpolator> width,
                        std::shared_ptr<PathInterpolator> offset, ErrorHandler& error) {
    PathBuildGuard guard(*this, error);
    if (!prepare_section(width, offset, error)) return;
    auto section = std::make_shared<EulerPathSection>(endpoint, end_position, radius,
                                                      initial_angle, final_angle, euler_fraction,
                                                      min_evals, max_evals, width, offset, error);
    if (error.level >= 2) return;
    append_curved(section, error);
}

namespace {

// Gives the angle of the start point seen from the turn's centre. A left turn (positive angle) has
// its centre to the left of the heading, so the start lies 90 degrees clockwise from the heading;
// a right turn is the reverse. Example: heading +x with angle 90 gives a0 = -90 and a1 = 0.
double turn_start_angle(const Vec2d& g, double angle) {
    return std::atan2(g.y(), g.x()) / pi * 180 + (angle >= 0 ? -90 : 90);
}

}  // namespace

void Path::turn(int64_t radius, uint32_t min_evals, uint32_t max_evals,
                std::shared_ptr<PathInterpolator> width, std::shared_ptr<PathInterpolator> offset,
                double angle, double euler_fraction, ErrorHandler& error) {
    PathBuildGuard guard(*this, error);
    if (!prepare_section(width, offset, error)) return;
    Vec2d g;
    if (!current_direction(g, error)) return;
    double a0 = turn_start_angle(g, angle), a1 = a0 + angle;
    PathSectionPtr section;
    // A positive euler_fraction chooses an Euler bend; otherwise the section is a circular arc
    // with both radii equal and no rotation.
    if (euler_fraction > 0) {
        section = std::make_shared<EulerPathSection>(end_position, radius, a0, a1, euler_fraction,
                                                     min_evals, max_evals, width, offset, error);
        if (error.level >= 2) return;
    } else {
        section = std::make_shared<ArcPathSection>(end_position, Vec2i{radius, radius}, a0, a1, 0,
                                                   min_evals, max_evals, width, offset);
    }
    append_curved(section, error);
}

void Path::turn_to(const Vec2i& endpoint, int64_t radius, uint32_t min_evals, uint32_t max_evals,
                   double angle, double euler_fraction, std::shared_ptr<PathInterpolator> width,
                   std::shared_ptr<PathInterpolator> offset, ErrorHandler& error) {
    PathBuildGuard guard(*this, error);
    if (!prepare_section(width, offset, error)) return;
    Vec2d g;
    if (!current_direction(g, error)) return;
    double a0 = turn_start_angle(g, angle), a1 = a0 + angle;
    PathSectionPtr section;
    if (euler_fraction > 0) {
        section = std::make_shared<EulerPathSection>(endpoint, end_position, radius, a0, a1,
                                                     euler_fraction, min_evals, max_evals, width,
                                                     offset, error);
        if (error.level >= 2) return;
    } else {
        section = std::make_shared<ArcPathSection>(endpoint, end_position, Vec2i{radius, radius},
                                                   a0, a1, 0, min_evals, max_evals, width, offset);
    }
    append_curved(section, error);
}

void Path::s_bend(const Vec2i& endpoint, bool relative, const Vec2d* direction,
                  uint32_t min_evals, double euler_fraction, uint32_t max_evals,
                  std::shared_ptr<PathInterpolator> width,
                  std::shared_ptr<PathInterpolator> offset, ErrorHandler& error) {
    PathBuildGuard guard(*this, error);
    if (!prepare_section(width, offset, error)) return;
    // d is the displacement from the current end in both modes.
    Vec2i d = relative ? endpoint : endpoint - end_position;
    // A zero displacement adds nothing.
    if (d.x() == 0 && d.y() == 0) return;
    Vec2d n;
    if (direction) {
        n = *direction;
    } else if (!current_direction(n, error)) {
        return;
    }
    double nl = ostra::length(n);
    // A heading shorter than 1e-16 is used as it is rather than divided by its length.
    if (!(nl < 1e-16)) n = n / nl;
    double dx = double(d.x()), dy = double(d.y());
    // along_d is the projection of d on the heading, and lateral_d is its component to the left (a
    // cross product). The endpoint must lie at least half a unit ahead, and this is checked again
    // after rounding.
    double along_d = n.y() * dy + (n.x() * dx + 0);
    double lateral_d = dy * n.x() + (0 - dx * n.y());
    if (!std::isfinite(along_d) || !std::isfinite(lateral_d) || along_d < 0.5) {
        error.set_error("Invalid S bend endpoint.");
        return;
    }
    int64_t along = std::llround(along_d);
    int64_t lateral = std::llround(lateral_d);
    if (along < 1) {
        error.set_error("Invalid S bend endpoint.");
        return;
    }
    // The bend is two equal arcs, one turning by alpha = 2 theta and one turning back. Their
    // geometry gives along = 2 R sin(alpha), so radius = along / (2 |sin 2 theta|). Example: along
    // 1000 and lateral 1000 give theta = 45 degrees, alpha = 90, sigma = 1 and radius 500.
    double theta = std::atan2(double(lateral), double(along));
    double alpha = 2 * theta / pi * 180;
    double sigma = std::sin(2 * theta);
    // With no lateral offset the bend degenerates to a straight step, drawn as a relative segment
    // with a join limit of -1.
    if (std::fabs(alpha) < 1e-16 || std::fabs(sigma) < 1e-16) {
        segment_to(d, true, false, min_evals, -1.0, max_evals, width, offset, error);
        return;
    }
    // Start angle on the first arc, worked out as in turn_start_angle, with the sign of alpha
    // choosing the side.
    double a0 = std::atan2(n.y(), n.x()) / pi * 180 + (alpha >= 0 ? -90 : 90);
    int64_t radius = std::llround(double(along) * 0.5 / std::fabs(sigma));
    Vec2i start = end_position;
    Vec2i end = start + d;
    // Integer halving truncates toward zero, so the midpoint may sit half a unit away from the
    // exact middle.
    Vec2i mid = start + Vec2i{d.x() / 2, d.y() / 2};
    // Each bend takes half of each profile: 0 to 0.5 for the first, 0.5 to 1 for the second.
    auto w0 = make_slice_path_interpolator(width, 0, 0.5);
    auto w1 = make_slice_path_interpolator(width, 0.5, 1);
    auto o0 = make_slice_path_interpolator(offset, 0, 0.5);
    auto o1 = make_slice_path_interpolator(offset, 0.5, 1);
    // Evaluation budgets are halved with rounding up, computed in 64 bits so the +1 cannot
    // overflow. Example: 5 gives 3 per bend.
    uint32_t mn = uint32_t((uint64_t(min_evals) + 1) / 2);
    uint32_t mx = uint32_t((uint64_t(max_evals) + 1) / 2);
    PathSectionPtr first, second;
    if (euler_fraction > 0) {
        first = std::make_shared<EulerPathSection>(mid, start, radius, a0, a0 + alpha,
                                                   euler_fraction, mn, mx, w0, o0, error);
        // The second bend starts at a0 + alpha + 180 because its centre lies on the other side of
        // the midpoint. It turns back to a0 + 180, ending parallel to the start heading.
        second = std::make_shared<EulerPathSection>(end, mid, radius, a0 + alpha + 180, a0 + 180,
                                                    euler_fraction, mn, mx, w1, o1, error);
        if (error.level >= 2) return;
    } else {
        first = std::make_shared<ArcPathSection>(mid, start, Vec2i{radius, radius}, a0, a0 + alpha,
                                                 0, mn, mx, w0, o0);
        second = std::make_shared<ArcPathSection>(end, mid, Vec2i{radius, radius},
                                                  a0 + alpha + 180, a0 + 180, 0, mn, mx, w1, o1);
    }
    // The first bend is pushed directly. append_curved then sets end_position from the second, and
    // a failure there makes the guard drop both.
    path_sections.push_back(first);
    append_curved(second, error);
}

void Path::bezier(std::vector<Vec2i>& controls, bool relative, uint32_t min_evals,
                  uint32_t max_evals, std::shared_ptr<PathInterpolator> width,
                  std::shared_ptr<PathInterpolator> offset, ErrorHandler& error) {
    PathBuildGuard guard(*this, error);
    if (!prepare_section(width, offset, error)) return;
    if (relative)
        for (auto& p : controls) p += end_position;
    // The current end becomes the first control point. controls is changed in the caller's vector:
    // made absolute and then prefixed.
    controls.insert(controls.begin(), end_position);
    append_curved(std::make_shared<BezierPathSection>(std::vector<Vec2i>(controls), min_evals,
                                                      max_evals, width, offset),
                  error);
}

void Path::parametric(const Expression& expression, bool relative, uint32_t min_evals,
                      uint32_t max_evals, std::shared_ptr<PathInterpolator> width,
                      std::shared_ptr<PathInterpolator> offset, ErrorHandler& error) {
    PathBuildGuard guard(*this, error);
    if (!prepare_section(width, offset, error)) return;
    // Only a relative curve is placed at the current end. Otherwise it gets origin {0, 0}, so it
    // need not start at end_position.
    Vec2d origin = relative ? end_position.cast<double>() : Vec2d{0.0, 0.0};
    append_curved(std::make_shared<ParametricPathSection>(expression, origin, 0.0, 1.0, false,
                                                          min_evals, max_evals, width, offset),
                  error);
}

}  // namespace ostra
