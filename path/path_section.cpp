/*
 * Evaluates and samples one path section. `evaluate` clamps the parameter onto [0, size] and reads
 * the centre geometry there. `line_point` then moves the point to the chosen line and extrapolates
 * past the ends. `sample_section` picks a geometry source: inline arithmetic for arcs with
 * constant profiles, or `geometry_at`. `sample_adaptive` then walks from u0 to u1, halving each
 * trial step until its midpoint and third point lie within the tolerance of the chord. The two
 * gradient guarantees may add a vertex near the start or end of a path's centre line. A memo, when
 * given, shares each clamped parameter's geometry between the samplings of a section's several
 * lines.
 */
#include "path/path_section.hpp"

#include "path/arc_path_section.hpp"
#include "path/detail/cosine_sine_cache.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace ostra {
namespace {

constexpr double sqrt2 = 1.4142135623730951;

// Squared distance of X from the line through A and B (NaN when A equals B).
inline double deviation(const Vec2i& x, const Vec2i& a, const Vec2i& b) {
    Vec2d d = (b - a).cast<double>();
    Vec2d v = (x - a).cast<double>();
    // The cross product over |d| is the distance, so c²/|d|² is its square: a=(0,0), b=(4,0),
    // x=(1,3) give c=-12 and 144/16 = 9 = 3².
    double c = cross(v, d);
    return c * c / dot(d, d);
}

Vec2i rounded(const Vec2d& p) { return detail::round_point(p); }

// Splits a parameter of a section of the given size into the nearest parameter on the section
// (uc) and how far u lies beyond that end (extra: negative before the start, 0 inside).
inline void clamp_parameter(double u, double size, double& extra, double& uc) {
    // With size 10, u=12 gives uc=10 and extra=2, while u=-3 gives uc=0 and extra=-3.
    extra = 0;
    uc = u;
    if (u < 0) {
        extra = u;
        uc = 0;
    } else if (u > size) {
        extra = u - size;
        uc = size;
    }
}

}  // namespace

uint32_t PathSection::profile_min_evals() const {
    return std::max(width->min_evals, offset->min_evals);
}

void PathSection::record_sample(std::vector<Vec2i>& vertices, SectionSamples& samples,
                                const Vec2i& point, double parameter) {
    // Parameters, distances and vertices grow together only through this function, which keeps the
    // three lists the same length.
    samples.parameters.push_back(parameter);
    // Measured from the last vertex even when it belongs to the section before, so that the
    // cumulative distances leave out no stretch of the path.
    samples.distances.push_back(vertices.empty() ? 0.0
                                                 : length((point - vertices.back()).cast<double>()));
    vertices.push_back(point);
}

// With no circle described, the sampler evaluates the points of every flatness test.
bool PathSection::circular_line(double, double, detail::CircularLine&) const { return false; }

bool PathSection::geometry_at(double u, SectionGeometry& geometry, ErrorHandler& error) const {
    // Profiles take the normalised t in [0, 1], while the centre curve takes u itself.
    double t = u / size;
    centre_point(u, geometry.centre, geometry.derivative, error);
    width->evaluate(t, geometry.width, geometry.width_derivative, error);
    double doff = 0;
    // The offset derivative is discarded because `line_point` lets the offset move only the
    // position, not the gradient.
    offset->evaluate(t, geometry.offset, doff, error);
    return finish_geometry(geometry, error);
}

void PathSection::evaluate(double u, double fw, double fo, Vec2d& position, Vec2d& gradient,
                           double& width_value, double& offset_value, double* curvature,
                           ErrorHandler& error) const {
    double extra, uc;
    clamp_parameter(u, size, extra, uc);
    SectionGeometry geometry{};
    // Width and offset values are reported even when the geometry fails; position and gradient are
    // then left as they were.
    bool valid = geometry_at(uc, geometry, error);
    width_value = geometry.width;
    offset_value = geometry.offset;
    if (!valid) return;
    line_point(geometry, extra, fw, fo, position, gradient);
    if (!curvature) return;
    // The curvature uses a central difference of the gradient, one-sided at the ends. With size
    // 100, d is 1e-4; at uc=0, ua is 0, ub is 1e-4, and the difference is divided by 1e-4.
    double d = size * 1e-6;
    double ua = std::max(uc - d, 0.0), ub = std::min(uc + d, size);
    Vec2d pa, ga, pb, gb;
    double wa, oa;
    // Passing a null curvature stops the recursion; the profile values of the neighbours are
    // discarded.
    evaluate(ua, fw, fo, pa, ga, wa, oa, nullptr, error);
    if (error.level >= 2) return;
    evaluate(ub, fw, fo, pb, gb, wa, oa, nullptr, error);
    if (error.level >= 2) return;
    Vec2d dd = (gb - ga) / (ub - ua);
    // The curvature is cross(g, g')/|g|³, with a turn to the left positive; a vanishing gradient
    // yields 0 instead of a division by zero.
    double gl = length(gradient);
    *curvature = gl > 1e-16 ? cross(gradient, dd) / (gl * gl * gl) : 0.0;
}

void PathSection::evaluate_snapped(double u, double fw, double fo, Vec2i& position,
                                   Vec2d& gradient, double& width_value, double& offset_value,
                                   double* curvature, ErrorHandler& error) const {
    Vec2d p;
    evaluate(u, fw, fo, p, gradient, width_value, offset_value, curvature, error);
    if (error.level >= 2) return;
    // The flag fw == 0 selects the centre-line snapping.
    position = detail::snap_point(p, fw == 0.0);
}

void PathSection::snapped_point(double u, double fw, double fo, Vec2i& position,
                                Vec2d& gradient, SectionGeometryMemo* memo,
                                ErrorHandler& error) const {
    if (!memo) {
        double w, o;
        evaluate_snapped(u, fw, fo, position, gradient, w, o, nullptr, error);
        return;
    }
    // The arithmetic of evaluate_snapped, with the geometry from the memo when it has it.
    double extra, uc;
    clamp_parameter(u, size, extra, uc);
    // The memo is keyed by section and clamped parameter. The geometry there does not depend on
    // the factors, so an entry serves every line of the section.
    const SectionGeometry* geometry = memo->find(this, uc);
    if (!geometry) {
        SectionGeometry& place = memo->claim(this, uc);
        if (!geometry_at(uc, place, error)) {
            // The claimed slot is given back on failure, so no half-filled geometry stays in the
            // memo.
            memo->release_last_claim();
            return;
        }
        geometry = &place;
    }
    Vec2d p;
    line_point(*geometry, extra, fw, fo, p, gradient);
    if (error.level >= 2) return;
    position = detail::snap_point(p, fw == 0.0);
}

void PathSection::sample_section(std::vector<Vec2i>& vertices, bool first, bool last,
                                 SectionSamples& samples, ErrorHandler& error, double u0,
                                 double u1, double fw, double fo,
                                 SectionGeometryMemo* memo) const {
    // Circular arcs of constant profiles compute their geometry inline (the same arithmetic).
    if (kind == ARC && width->kind == PathInterpolator::CONSTANT &&
        offset->kind == PathInterpolator::CONSTANT) {
        // The cast rests on kind == ARC, checked above.
        const auto& arc = static_cast<const ArcPathSection&>(*this);
        double w, o;
        // When either profile does not report a constant value, control falls through to the
        // generic path below.
        if (width->is_constant(w) && offset->is_constant(o)) {
            detail::CosineSineCache& cache = detail::cosine_sine_cache();
            // Mirrors `geometry_at` for this case: the cosine and sine of the arc angle come from
            // the shared cache, the width derivative is zero and both profile values are fixed.
            auto geometry_of = [&](double u, SectionGeometry& geometry, ErrorHandler& e) {
                double c, s;
                cache.get(arc.arc_angle(u), c, s);
                arc.arc_point(u, c, s, geometry.centre, geometry.derivative);
                geometry.width = w;
                geometry.width_derivative = 0;
                geometry.offset = o;
                return finish_geometry(geometry, e);
            };
            sample_adaptive(vertices, first, last, samples, error, u0, u1, fw, fo, memo,
                            geometry_of);
            return;
        }
    }
    // The generic source is the section's own `geometry_at`.
    auto geometry_of = [this](double u, SectionGeometry& geometry, ErrorHandler& e) {
        return geometry_at(u, geometry, e);
    };
    sample_adaptive(vertices, first, last, samples, error, u0, u1, fw, fo, memo, geometry_of);
}

template <typename GeometryAt>
void PathSection::sample_adaptive(std::vector<Vec2i>& vertices, bool first, bool last,
                                  SectionSamples& samples, ErrorHandler& error, double u0,
                                  double u1, double fw, double fo, SectionGeometryMemo* memo,
                                  GeometryAt& geometry_of) const {
    const double tol = double(detail::config_tolerance());
    // Squared deviations are compared against tol2, so no square root is taken per test.
    const double tol2 = double(detail::config_tolerance() * detail::config_tolerance());
    double wv, ov;
    Vec2d g0, gs;
    Vec2i p;
    // The grid is read once here rather than at each of the many evaluations.
    const int64_t step = detail::snap_step(fw == 0.0);
    const detail::PointSnapper snap = detail::point_snapper(step);
    Vec2d position;
    // Scratch geometry used when there is no memo; each evaluation overwrites it.
    SectionGeometry computed;
    // The end point of the last trial step that was halved, and its parameter: the next step
    // usually asks for that parameter again as its midpoint.
    bool dropped = false;
    // Parameters are matched by exact bit pattern. For example, a step of 4 from u=0 is halved to
    // 2 and drops its end at 4. The next step from 2 has length 4, so its midpoint 2 + 4/2 is
    // exactly 4 and reuses the dropped point.
    uint64_t dropped_key = 0;
    Vec2i dropped_point;
    // The snapped point at u (its gradient in gs only when it is computed), from the memo's
    // geometry when it has that parameter.
    auto snapped = [&](double u, Vec2i& out) {
        if (dropped && std::bit_cast<uint64_t>(u) == dropped_key) {
            out = dropped_point;
            return true;
        }
        double extra, uc;
        clamp_parameter(u, size, extra, uc);
        const SectionGeometry* geometry = memo ? memo->find(this, uc) : nullptr;
        if (!geometry) {
            // The memo slot, or the scratch geometry without a memo, receives the new geometry.
            SectionGeometry& place = memo ? memo->claim(this, uc) : computed;
            if (!geometry_of(uc, place, error)) {
                if (memo) memo->release_last_claim();
                return false;
            }
            geometry = &place;
        }
        // `gs` gets the gradient only on this path, not on a dropped-point hit.
        line_point(*geometry, extra, fw, fo, position, gs);
        out = snap(position, step);
        // The evaluation counts as failed once `error.level` reaches 2.
        return error.level < 2;
    };
    auto limit_error = [&](const Vec2i& at) {
        error.set_error("Maximal number of path evaluations performed around (" +
                        std::to_string(at.x()) + ", " + std::to_string(at.y()) +
                        ") before reaching desired tolerance.");
    };

    // `g0` keeps the gradient at u0 for the start-gradient handling.
    if (!snapped(u0, p)) return;
    g0 = gs;

    bool accepted = false;
    double u_last = u0;
    // Settles flatness tests of circular lines without evaluating their points.
    detail::CircularFlatness flatness;
    // The flatness helper is set up only when `circular_line` describes the selected line, bounded
    // by the tolerance and the snapping step.
    if (detail::CircularLine circle; circular_line(fw, fo, circle))
        flatness = detail::CircularFlatness(circle, tol, double(step));
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // With no evaluations allowed, a non-empty range is an error at once; an empty range goes on
    // to the end-point handling.
    if (max_evals == 0) {
        if (u1 > u0) {
            limit_error(p);
            return;
        }
    } else if (u1 > u0) {
        // A min_evals below 2 would make the largest step infinite or vanishingly small.
        uint32_t evals = std::max<uint32_t>(min_evals, 2);
        // With min_evals 5 and size 100, the largest step is 100/4 = 25.
        double hmax = size / double(evals - 1);
        double h = hmax;
        double u = u0;
        // Counts accepted steps, not single evaluations.
        uint32_t remaining = max_evals;
        // A point of a trial step, evaluated only when a test or the vertex list needs it.
        struct Trial {
            double u;
            bool known;
            Vec2i point;
        };
        auto known = [&](Trial& x) {
            if (!x.known && !snapped(x.u, x.point)) return false;
            x.known = true;
            return true;
        };
        // The deviation of x from the chord p-b, or a stand-in on the same side of tol2 (0 or
        // infinity) when the circle bounds settle the test; false when an evaluation fails.
        auto deviation_of = [&](Trial& x, Trial& b, double& e) {
            // Flatness is judged over the current step start u, the trial end and the tested
            // point.
            const detail::Flatness f = flatness(u, b.u, x.u);
            if (f != detail::Flatness::unknown) {
                e = f == detail::Flatness::flat ? 0.0 : infinity;
                return true;
            }
            if (!known(b) || !known(x)) return false;
            e = deviation(x.point, p, b.point);
            return true;
        };
        while (true) {
            // The step is capped at hmax and cut to reach u1 exactly: with u=90, u1=100 and h=25
            // it becomes 10.
            double s = std::min(h, hmax);
            if (u + s > u1) s = u1 - u;
            // The third point is tested only when the midpoint passes, so a curve that crosses its
            // chord at the midpoint still fails at one third.
            Trial b{u + s, false, {}}, m{u + s / 2, false, {}}, t;
            double e;
            if (!deviation_of(m, b, e)) return;
            if (e <= tol2) {
                t = Trial{u + s / 3, false, {}};
                if (!deviation_of(t, b, e)) return;
            }
            // Halving ends at the latest when the step no longer moves the point.
            for (int halvings = 0; e > tol2 && halvings < 2200; halvings++) {
                // An end that was evaluated before being dropped is remembered for the next step's
                // midpoint.
                if (b.known) {
                    dropped = true;
                    dropped_key = std::bit_cast<uint64_t>(b.u);
                    dropped_point = b.point;
                }
                s /= 2;
                b = m;
                m = Trial{u + s / 2, false, {}};
                if (!deviation_of(m, b, e)) return;
                if (e <= tol2) {
                    t = Trial{u + s / 3, false, {}};
                    if (!deviation_of(t, b, e)) return;
                }
            }
            // The end may still be unknown when the flatness bounds settled both tests, but it
            // becomes the next vertex.
            if (!known(b)) return;
            // The start of the accepted step is kept here; the end `b` becomes the next start `p`.
            keep_vertex(vertices, samples, p, u, fw);
            accepted = true;
            u_last = u;
            double next = u + s;
            // This block handles only the first step of a path's centre line.
            if (u == 0 && fw == 0 && first && s > 0) {
                // When the first chord snaps to a single point, a point pushed tol·√2 along g0
                // becomes the next vertex. The search then walks forward in steps of s, at most
                // max_evals/10 times, while the snapped line points get closer to it. The next
                // step starts one s beyond the best parameter found.
                if (b.point == p) {
                    double gl = length(g0);
                    double c = gl < 1e-16 ? 1.0 : tol * sqrt2 / gl;
                    b.point = p + rounded(g0 * c);
                    double v = u;
                    if (max_evals >= 10) {
                        const Vec2i pushed = b.point - p;
                        int64_t best = std::llround(length(pushed.cast<double>()));
                        for (uint32_t k = 0; k < max_evals / 10; k++) {
                            double v2 = v + s;
                            Vec2i x;
                            if (!snapped(v2, x)) return;
                            const Vec2i gap = b.point - x;
                            int64_t d = std::llround(length(gap.cast<double>()));
                            if (d < best) {
                                best = d;
                                v = v2;
                            } else if (v2 != v) {
                                break;
                            } else {
                                s *= 2;
                            }
                        }
                    }
                    next = v + s;
                } else {
                    // Otherwise a vertex may be added so that the first chord follows g0.
                    guarantee_start_gradient(vertices, samples, u + s, fo, g0, error);
                    if (error.level >= 2) return;
                }
            }
            p = b.point;
            u = next;
            // Running out of steps is an error only when u1 is not yet reached.
            if (--remaining == 0) {
                if (u1 > u) {
                    limit_error(p);
                    return;
                }
                break;
            }
            // After an accepted step the next trial may double, capped by hmax at the top of the
            // loop.
            h = 2 * s;
            // The negated test also leaves the loop when u is NaN.
            if (!(u1 > u)) break;
        }
    } else {
        u_last = u0;
    }

    // The end gradient is checked only for the centre line of a path's last section, when the
    // range reaches the section end and the last accepted parameter lies before it.
    if (accepted && fw == 0 && last && u1 == size && size > u_last) {
        guarantee_end_gradient(vertices, samples, u_last, fo, error);
        if (error.level >= 2) return;
    }
    if (fw != 0) return;
    Vec2i end;
    evaluate_snapped(u1, 0, fo, end, gs, wv, ov, nullptr, error);
    if (error.level >= 2) return;
    // The end point is skipped when its parameter is not beyond the last recorded one or it snaps
    // onto the last vertex, so no duplicate vertex is added.
    if (!samples.parameters.empty() && !vertices.empty() &&
        (u1 <= samples.parameters.back() || end == vertices.back()))
        return;
    record_sample(vertices, samples, end, u1);
}

void PathSection::guarantee_start_gradient(std::vector<Vec2i>& vertices, SectionSamples& samples,
                                           double u_end, double fo, const Vec2d& g0,
                                           ErrorHandler& error) const {
    if (vertices.empty()) return;
    double w0, dw;
    // The start width is the lever. Both the gradient and the chord are scaled to length w0 and
    // rounded, then compared in grid units.
    width->evaluate(0, w0, dw, error);
    if (error.level >= 2) return;
    double wv, ov;
    Vec2d g;
    Vec2i x;
    evaluate_snapped(u_end, 0, fo, x, g, wv, ov, nullptr, error);
    if (error.level >= 2) return;
    const Vec2i last = vertices.back();
    const int64_t grid = detail::config_grid();
    double gl = length(g0);
    Vec2i target = rounded(g0 * (gl < 1e-16 ? 1.0 : w0 / gl));
    auto off_by = [&](const Vec2i& point) {
        Vec2d d = (point - last).cast<double>();
        double dl = length(d);
        Vec2i dir = rounded(d * (dl < 1e-16 ? 1.0 : w0 / dl));
        return std::llround(length((dir - target).cast<double>()));
    };
    // When the first chord already follows the gradient, nothing is added.
    if (off_by(x) < grid) return;
    // With max_evals 100, tries starts at 11, giving 10 evaluations at u_end/2 … u_end/1024. Below
    // 10, the level-1 report comes at once.
    uint32_t tries = max_evals / 10 + 1;
    double f = 1;
    while (true) {
        if (--tries == 0) {
            error.report(1, "Unable to guarantee starting gradient at " + detail::fmt_um(last) +
                                ".");
            return;
        }
        f /= 2;
        double v = f * u_end;
        evaluate_snapped(v, 0, fo, x, g, wv, ov, nullptr, error);
        if (error.level >= 2) return;
        if (off_by(x) < grid) {
            // The vertex goes right after the start vertex, before the caller keeps the step's
            // end.
            record_sample(vertices, samples, x, v);
            return;
        }
    }
}

void PathSection::guarantee_end_gradient(std::vector<Vec2i>& vertices, SectionSamples& samples,
                                         double u_last, double fo, ErrorHandler& error) const {
    if (vertices.empty()) return;
    const Vec2i last = vertices.back();
    double we, dw;
    // The end width at t=1 is the lever here.
    width->evaluate(1, we, dw, error);
    if (error.level >= 2) return;
    double wv, ov;
    Vec2d ge, g;
    Vec2i end, x;
    evaluate_snapped(size, 0, fo, end, ge, wv, ov, nullptr, error);
    if (error.level >= 2) return;
    const int64_t grid = detail::config_grid();
    double gl = length(ge);
    Vec2i target = rounded(ge * (gl < 1e-16 ? 1.0 : we / gl));
    // Measures the chord from a point to the end, the reverse of the start case.
    auto off_by = [&](const Vec2i& point) {
        Vec2d d = (end - point).cast<double>();
        double dl = length(d);
        Vec2i dir = rounded(d * (dl < 1e-16 ? 1.0 : we / dl));
        return std::llround(length((dir - target).cast<double>()));
    };
    // When the last vertex is already the end, the chord from the vertex before it is checked. If
    // it is off, a vertex is inserted tol·√2 back along the end gradient.
    if (end == last) {
        if (vertices.size() < 2) return;
        if (off_by(vertices[vertices.size() - 2]) < grid) return;
        double c = gl < 1e-16 ? 1.0 : double(detail::config_tolerance()) * sqrt2 / gl;
        Vec2i inserted = end - rounded(ge * c);
        const Vec2i before = vertices[vertices.size() - 2];
        vertices.insert(vertices.end() - 1, inserted);
        // Keep the samples parallel to the vertices: the inserted vertex lies at c before the end
        // along the gradient, so its parameter is size - c (kept after the previous sample).
        size_t n = samples.parameters.size();
        // Samples are adjusted only while they run parallel to the vertices.
        if (n > 0 && samples.distances.size() == n) {
            // c scales the gradient, so size - c lies about tol·√2 before the end along it. With
            // size 100, c=0.5 and neighbours 95 and 100, v is 99.5.
            double v = size - (gl < 1e-16 ? 0.0 : c);
            if (n >= 2) v = std::max(v, samples.parameters[n - 2]);
            v = std::min(v, samples.parameters[n - 1]);
            double d_before = n >= 2 ? length((inserted - before).cast<double>()) : 0.0;
            samples.parameters.insert(samples.parameters.end() - 1, v);
            samples.distances.insert(samples.distances.end() - 1, d_before);
            samples.distances.back() = length((end - inserted).cast<double>());
        }
        return;
    }
    // Otherwise the chord from the last vertex to the end point is checked.
    if (off_by(last) < grid) return;
    uint32_t tries = max_evals / 10 + 1;
    double f = 1;
    while (true) {
        if (--tries == 0) {
            error.report(1, "Unable to guarantee end gradient at " + detail::fmt_um(end) + ".");
            return;
        }
        f /= 2;
        // The trial moves from u_last toward the end: with u_last 80 and size 100 it tries 90, 95,
        // 97.5 and so on.
        double v = (1 - f) * size + f * u_last;
        evaluate_snapped(v, 0, fo, x, g, wv, ov, nullptr, error);
        if (error.level >= 2) return;
        if (off_by(x) < grid) {
            // Appended after the last vertex; the sampler appends the end point afterwards.
            record_sample(vertices, samples, x, v);
            return;
        }
    }
}

void PathSection::scale_width(double factor) {
    // Copy-on-write: a profile held by other sections is copied before scaling, so they keep their
    // values.
    if (width.use_count() > 1) width = width->copy();
    width->scale(factor);
}

void PathSection::scale_offset(double factor) {
    if (offset.use_count() > 1) offset = offset->copy();
    offset->scale(factor);
}

void PathSection::mirror_section(const Vec2i& e, const Vec2i& o, ErrorHandler& error) {
    // The offset changes sign even when the axis degenerates to a point.
    scale_offset(-1);
    if (e == o) return;
    // For a horizontal axis, the axis is moved onto the x axis, reflected and moved back.
    if (e.y() == o.y()) {
        transform(-o, 0, 1, false, error);
        transform(o, 0, 1, true, error);
        return;
    }
    // The axis angle is in degrees: e - o = (1, 1) gives 45. The section is rotated by -theta onto
    // the x axis, then reflected, rotated back and moved back in the last transform.
    double theta = std::atan2(double(e.y() - o.y()), double(e.x() - o.x())) * 180 /
                   3.141592653589793;
    transform(-o, 0, 1, false, error);
    transform(Vec2i{0, 0}, -theta, 1, false, error);
    transform(o, theta, 1, true, error);
}

std::string write_point_list(const std::vector<Vec2i>& points) {
    // An empty list yields "[]".
    std::string s = "[";
    for (size_t i = 0; i < points.size(); i++) {
        if (i) s += ", ";
        s += "(" + std::to_string(points[i].x()) + ", " + std::to_string(points[i].y()) + ")";
    }
    return s + "]";
}

}  // namespace ostra
