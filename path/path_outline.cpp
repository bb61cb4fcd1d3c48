/*
 * Samples a path's sections into integer vertices and records how far along the spine or centre
 * line each sample lies, so that a distance can be mapped back to a section parameter. Each pair
 * of neighbouring sections is first trimmed to where their lines cross (intersect_sections); the
 * kept pieces are then sampled in order by sample_vertices. When the width factor is 0 and the
 * offset factor is 0 or 1, the per-section parameters and distances go into spine_samples or
 * center_samples. samples_for fills that cache on first use, and length, interpolate and
 * integration_points read it. Every step stops once error.level reaches 2.
 */
#include <algorithm>
#include <cmath>

#include "path/arc_path_section.hpp"
#include "path/detail/curve_crossing.hpp"
#include "path/segment_path_section.hpp"
#include "path/path.hpp"

namespace ostra {

// Moves ua along a and ub along b until the points of the two lines, taken at width factor fw and
// offset factor fo, lie within the configured tolerance. On return ua is the trimmed end of a and
// ub the trimmed start of b. The memo is the caller's, so points already evaluated while sampling
// are shared.
void intersect_sections(const PathSection& a, double& ua, const PathSection& b, double& ub,
                        ErrorHandler& error, double fw, double fo, SectionGeometryMemo* memo) {
    const int64_t tol = detail::config_tolerance();
    // Distances are compared squared, so the tolerance is squared once here; a tolerance of 5 grid
    // units accepts points up to 25 squared units apart.
    const double tol2 = double(tol * tol);
    Vec2i pa, pb;
    Vec2d ga, gb;
    a.snapped_point(ua, fw, fo, pa, ga, memo, error);
    // An evaluation error at level 2 or above returns with ua and ub unchanged.
    if (error.level >= 2) return;
    b.snapped_point(ub, fw, fo, pb, gb, memo, error);
    if (error.level >= 2) return;
    double dist = detail::distance_squared(pa, pb);
    // Points already within tolerance need no search, and both parameters stay as given.
    if (dist <= tol2) return;
    auto fail = [&]() {
        error.set_error("Unable to find intersection between path sections around " +
                        detail::fmt_um(pa) + " and " + detail::fmt_um(pb) + ".");
    };
    double da, db;
    // newton_step turns the two points and their gradients into first corrections da and db, which
    // seed refine_crossing.
    detail::newton_step(pa, ga, pb, gb, da, db);
    // A section without direction at its end gives no finite step: there is no crossing.
    if (!std::isfinite(da) || !std::isfinite(db)) return fail();
    auto evaluate_a = [&](double t, Vec2i& point, Vec2d& gradient) {
        a.snapped_point(t, fw, fo, point, gradient, memo, error);
    };
    auto evaluate_b = [&](double t, Vec2i& point, Vec2d& gradient) {
        b.snapped_point(t, fw, fo, point, gradient, memo, error);
    };
    // The iteration budget is the larger max_evals of the two sections. fail is passed in so a
    // failed search reports both starting points in micrometres.
    detail::refine_crossing(evaluate_a, evaluate_b, ua, ub, dist, da, db,
                            std::max(a.max_evals, b.max_evals), tol2, error, fail);
}

void Path::sample_vertices(std::vector<Vec2i>& vertices, bool append_end, ErrorHandler& error,
                           double fw, double fo, SectionGeometryMemo* memo) const {
    std::vector<SectionSamples> temporary;
    // Samples go to a throwaway vector unless this call describes the spine (0, 0) or the centre
    // line (0, 1), whose records are kept on the path.
    std::vector<SectionSamples>* records = &temporary;
    if (fw == 0 && fo == 0)
        records = &spine_samples;
    else if (fw == 0 && fo == 1)
        records = &center_samples;
    // Side lines keep no parameters or distances: their sections share one empty record.
    SectionSamples unused;
    // A call with fw 0 resets its record list to one empty entry per section, so sections skipped
    // below keep an empty record; side lines leave every record list untouched.
    if (fw == 0) records->assign(path_sections.size(), SectionSamples{});

    if (path_sections.empty()) {
        if (append_end) {
            // A path without sections yields only its end point, moved along y by fw times the end
            // width plus fo times the end offset; width 10, offset 2, fw 0.5 and fo 1 give y + 7.
            double t = double(end_width) * fw + double(end_offset) * fo;
            vertices.push_back(Vec2i{end_position.x(), end_position.y() + int64_t(t)});
        }
        return;
    }
    const size_t n = path_sections.size() - 1;
    // Samples section h over [u0, u1]. A section whose first recorded sample lies past u0 (its
    // start coincides with the vertex before, which is not repeated) gets an entry for u0 at
    // that vertex, so that every distance along the path falls inside some section's samples.
    auto sample = [&](size_t h, double u0, double u1) {
        SectionSamples& samples = fw == 0 ? (*records)[h] : unused;
        // Checked before sampling, because the call below appends to vertices.
        const bool joined = !vertices.empty();
        path_sections[h]->sample_section(vertices, h == 0, h == n, samples, error, u0, u1, fw,
                                         fo, memo);
        // The u0 entry is added only to cached records, and only after an earlier section has put
        // down vertices; the first section has nothing before it.
        if (error.level >= 2 || !joined || records == &temporary) return;
        if (!samples.parameters.empty() && samples.parameters.front() > u0) {
            samples.parameters.insert(samples.parameters.begin(), u0);
            samples.distances.insert(samples.distances.begin(), 0.0);
        }
    };
    // h is the section currently open and c the parameter where it starts.
    size_t h = 0;
    double c = 0;
    for (size_t i = 1; i <= n; i++) {
        double e = path_sections[h]->size, d = 0;
        // e starts at the end of h and d at the start of i; intersect_sections moves both to the
        // crossing.
        intersect_sections(*path_sections[h], e, *path_sections[i], d, error, fw, fo, memo);
        if (error.level >= 2) return;
        // A crossing inside section i closes h at e and opens i at d. A crossing at or past i's
        // end skips i entirely, and the next section is intersected with h again. When c >= e, h
        // adds no samples.
        if (d < path_sections[i]->size) {
            if (c < e) {
                sample(h, c, e);
                if (error.level >= 2) return;
            }
            c = d;
            h = i;
        }
    }
    // The last open section runs to its full size.
    sample(h, c, path_sections[h]->size);
    if (error.level >= 2) return;
    // Prefix-sums the distances over all records in order, so each becomes a length from the path
    // start. For example, {0, 3, 4} and {0, 5} become {0, 3, 7} and {7, 12}; the inserted 0
    // repeats the previous total.
    if (records != &temporary) {
        double sum = 0;
        for (auto& r : *records)
            for (auto& d : r.distances) {
                sum += d;
                d = sum;
            }
    }
    if (append_end) {
        Vec2i p;
        Vec2d g;
        double w, o;
        // The end point is taken from the last kept section at its full size, using the caller's
        // factors.
        path_sections[h]->evaluate_snapped(path_sections[h]->size, fw, fo, p, g, w, o, nullptr,
                                           error);
        if (error.level >= 2) return;
        vertices.push_back(p);
    }
}

// Returns the cached spine or centre records. If they are empty, it samples the path once with fw
// 0 and discards the vertices. The cache is written from a const method. A path without sections
// leaves it empty, so that case samples again on every call.
const std::vector<SectionSamples>& Path::samples_for(bool include_offset,
                                                     ErrorHandler& error) const {
    const auto& records = include_offset ? center_samples : spine_samples;
    if (records.empty()) {
        std::vector<Vec2i> scratch;
        sample_vertices(scratch, true, error, 0, include_offset ? 1 : 0);
    }
    return records;
}

// The total is the last running distance of the last non-empty record. It is 0 for a path without
// sections and -1 when sampling fails.
double Path::length(bool include_offset, ErrorHandler& error) const {
    if (path_sections.empty()) return 0;
    const auto& records = samples_for(include_offset, error);
    if (error.level >= 2) return -1;
    for (auto r = records.rbegin(); r != records.rend(); ++r)
        if (!r->distances.empty()) return r->distances.back();
    return 0;
}

// For each requested distance, gives the point, unit gradient and rounded width and offset on the
// spine or centre line. A distance becomes a section parameter by linear interpolation between the
// two cached samples around it.
void Path::interpolate(const std::vector<double>& distances, bool include_offset,
                       std::vector<Vec2i>& positions, std::vector<Vec2d>& gradients,
                       std::vector<int64_t>& widths, std::vector<int64_t>& offsets,
                       ErrorHandler& error) const {
    double total = length(include_offset, error);
    if (error.level >= 2) return;
    const size_t count = distances.size();
    // On a zero-length path every result is the end state, with gradient (1, 0).
    if (total == 0) {
        positions.assign(count, end_position);
        gradients.assign(count, Vec2d{1.0, 0.0});
        widths.assign(count, end_width);
        offsets.assign(count, end_offset);
        return;
    }
    positions.resize(count);
    gradients.resize(count);
    widths.resize(count);
    offsets.resize(count);
    const auto& records = include_offset ? center_samples : spine_samples;
    const double fo = include_offset ? 1 : 0;
    for (size_t k = 0; k < count; k++) {
        double d = std::clamp(distances[k], 0.0, total);
        // std::clamp passes NaN through, so NaN is sent to the start here.
        if (std::isnan(distances[k])) d = 0;
        size_t section = records.size();
        // The distance belongs to the first record with at least two samples whose last running
        // distance reaches d. Empty records of skipped sections are passed over.
        for (size_t r = 0; r < records.size(); r++)
            if (records[r].distances.size() >= 2 && records[r].distances.back() >= d) {
                section = r;
                break;
            }
        if (section == records.size()) {
            error.set_error("Unexpected error in distance parametrization.");
            return;
        }
        const auto& p = records[section].distances;
        const auto& q = records[section].parameters;
        // Largest index with p[t] < d (0 when there is none).
        size_t t = size_t(std::lower_bound(p.begin(), p.end(), d) - p.begin());
        t = t == 0 ? 0 : t - 1;
        // Keeps t + 1 a valid index when d equals the record's last distance.
        if (t + 1 >= p.size()) t = p.size() - 2;
        // With p = {7, 10, 12}, q = {0, 0.5, 1} and d = 11, lower_bound gives 2, so t = 1 and u =
        // 0.5 + 1 * 0.5 / 2 = 0.75. Equal neighbouring distances take q[t] instead of dividing by
        // zero.
        double u = p[t + 1] == p[t] ? q[t]
                                    : q[t] + (d - p[t]) * (q[t + 1] - q[t]) / (p[t + 1] - p[t]);
        Vec2d g;
        double w, o;
        path_sections[section]->evaluate_snapped(u, 0, fo, positions[k], g, w, o, nullptr, error);
        if (error.level >= 2) return;
        double gl = ostra::length(g);
        // Gradients shorter than 1e-16 are returned as they are rather than divided.
        gradients[k] = gl < 1e-16 ? g : g / gl;
        widths[k] = std::llround(w);
        offsets[k] = std::llround(o);
    }
}

// Builds points with distance, width, offset and curvature along the spine or centre line.
// Straight or circular sections with constant width and offset use exactly the cached samples.
// Other sections are bisected between samples while width, offset or curvature changes by more
// than the relative tolerances rw, ro or rk.
std::vector<IntegrationPoint> Path::integration_points(bool include_offset, ErrorHandler& error,
                                                       double rw, double ro, double rk) const {
    std::vector<IntegrationPoint> result;
    double total = length(include_offset, error);
    if (error.level >= 2) return result;
    // A path without length yields one point at the end state.
    if (total <= 0) {
        result.push_back({end_position, Vec2d{1.0, 0.0}, 0, double(end_width), double(end_offset),
                          0});
        return result;
    }
    const double b = include_offset ? 1 : 0;
    const auto& records = include_offset ? center_samples : spine_samples;
    // Record k belongs to section k. Sections skipped while sampling have no parameters and give
    // no points.
    for (size_t k = 0; k < path_sections.size() && k < records.size(); k++) {
        const PathSection& s = *path_sections[k];
        const auto& q = records[k].parameters;
        const auto& p = records[k].distances;
        if (q.empty()) continue;
        double wc = 0, oc = 0;
        bool wconst = s.width->is_constant(wc);
        bool oconst = s.offset->is_constant(oc);
        auto point = [&](double u, double distance, double* curvature, IntegrationPoint& out) {
            Vec2d g;
            double w, o;
            s.evaluate_snapped(u, 0, b, out.position, g, w, o, curvature, error);
            double gl = ostra::length(g);
            out.gradient = gl < 1e-16 ? g : g / gl;
            out.distance = distance;
            out.width = w;
            out.offset = o;
            return error.level < 2;
        };
        if (wconst && oconst) {
            double kappa = 0;
            bool simple = s.kind == PathSection::SEGMENT;
            if (s.kind == PathSection::ARC) {
                const auto& arc = static_cast<const ArcPathSection&>(s);
                if (std::fabs(arc.radius.x() - arc.radius.y()) < 1e-16 &&
                    std::fabs(arc.endpoint_delta.x()) < 1e-16 &&
                    std::fabs(arc.endpoint_delta.y()) < 1e-16) {
                    double r = arc.radius.x();
                    // Curvature is the reciprocal of the offset line's radius, signed by the
                    // turning direction. With r = 10, oc = 2 and b = 1, an increasing angle gives
                    // 1 / 8 and a decreasing one 1 / -12.
                    kappa = arc.initial_angle < arc.final_angle ? 1 / (r - oc * b)
                                                                : 1 / (-r - oc * b);
                    simple = true;
                }
            }
            // These sections use the constant width, offset and curvature instead of evaluated
            // values.
            if (simple) {
                for (size_t j = 0; j < q.size(); j++) {
                    IntegrationPoint ip;
                    if (!point(q[j], p[j], nullptr, ip)) return result;
                    ip.width = wc;
                    ip.offset = oc;
                    ip.curvature = kappa;
                    result.push_back(ip);
                }
                continue;
            }
        }
        // accepted is the last point emitted, and every candidate is compared with it.
        IntegrationPoint accepted;
        double kappa = 0;
        if (!point(q[0], p[0], &kappa, accepted)) return result;
        accepted.curvature = kappa;
        result.push_back(accepted);
        double u_prev = q[0], d_prev = p[0];
        for (size_t j = 1; j < q.size(); j++) {
            // The end sample stays at the bottom of the stack until every midpoint pushed above it
            // has been accepted.
            std::vector<std::pair<double, double>> stack{{q[j], p[j]}};
            // Bounded by the interval length test below; the extra guard protects against a
            // parameter that stops changing.
            size_t guard = 0;
            while (!stack.empty()) {
                auto [u, d] = stack.back();
                IntegrationPoint ip;
                double kv = 0;
                if (!point(u, d, &kv, ip)) return result;
                ip.curvature = kv;
                // A relative test where rtol <= 0 turns that quantity off. For 1.0 against 1.1
                // with rtol 0.05, 0.1 > 1.1 * 0.05 = 0.055, so they differ.
                auto differs = [](double a, double b2, double rtol) {
                    return rtol > 0 && std::fabs(a - b2) > std::max(std::fabs(a), std::fabs(b2)) * rtol;
                };
                bool refine = differs(ip.width, accepted.width, rw) ||
                              differs(ip.offset, accepted.offset, ro) ||
                              differs(ip.curvature, accepted.curvature, rk);
                // Bisection stops once the parameter step is no larger than size / max_evals. The
                // midpoint's distance is interpolated linearly, not measured.
                if (refine && double(s.max_evals) * (u - u_prev) > s.size && ++guard < 1000000) {
                    stack.push_back({(u + u_prev) / 2, (d + d_prev) / 2});
                } else {
                    // An accepted point becomes the lower end of the interval, so the next stack
                    // entry is tested against it.
                    stack.pop_back();
                    result.push_back(ip);
                    accepted = ip;
                    u_prev = u;
                    d_prev = d;
                }
            }
        }
    }
    return result;
}

// True when every section has a constant width within 1e-16 of the first section's, and true for a
// path without sections.
bool Path::has_uniform_width() const {
    if (path_sections.empty()) return true;
    double w0;
    if (!path_sections[0]->width->is_constant(w0)) return false;
    for (const auto& s : path_sections) {
        double w;
        if (!s->width->is_constant(w) || !(std::fabs(w0 - w) < 1e-16)) return false;
    }
    return true;
}

// True as soon as any section's offset is non-constant or a constant of magnitude 1e-16 or more;
// false for a path without sections.
bool Path::has_offset() const {
    for (const auto& s : path_sections) {
        double o;
        if (!s->offset->is_constant(o) || std::fabs(o) >= 1e-16) return true;
    }
    return false;
}

// Only segment sections with more than two vertices have interior joins. Those joins are not
// simple if they are round or carry a non-negative bevel limit other than layout_join_limit.
bool Path::has_simple_joins() const {
    for (const auto& s : path_sections) {
        if (s->kind != PathSection::SEGMENT) continue;
        const auto& seg = static_cast<const SegmentPathSection&>(*s);
        if (seg.vertices.size() > 2 &&
            (seg.round_joins ||
             (seg.bevel_join_limit >= 0 && seg.bevel_join_limit != layout_join_limit)))
            return false;
    }
    return true;
}

}  // namespace ostra
