#include <cmath>

#include "path/path.hpp"

namespace ostra {
namespace {

// Rounds, snaps to the full grid and cleans the points of one cap.
std::vector<Vec2i> finish_cap(std::vector<Vec2i> cap) {
    int64_t g = detail::config_grid();
    for (auto& p : cap) p = Vec2i{detail::snap_to_step(p.x(), g), detail::snap_to_step(p.y(), g)};
    remove_repeated_vertices(cap);
    return cap;
}

// Cap from the left point l to the right point r (start: from l around the back to r; end: from
// r around the front to l). gl and gr are the gradients of the two side lines there.
std::vector<Vec2i> make_cap(const Vec2d& l, const Vec2d& r, const Vec2d& gl, const Vec2d& gr,
                            bool round, double extension, bool start, ErrorHandler& error) {
    double h = length(l - r);
    if (round) {
        Vec2d c = (l + r) * 0.5;
        double theta = start ? std::atan2(l.y() - r.y(), l.x() - r.x())
                             : std::atan2(r.y() - l.y(), r.x() - l.x());
        std::vector<Vec2i> points;
        if (!detail::sample_round(h / 2, theta, theta + 3.141592653589793, c, points, error))
            return {};
        return finish_cap(std::move(points));
    }
    if (extension != 0 && h > 0) {
        Vec2d m = gl + gr;
        double ml = length(m);
        double k = ml < 1e-16 ? 1.0 : (start ? -extension : extension) * h / ml;
        Vec2d d = m * k;
        if (start)
            return finish_cap({detail::round_point(l), detail::round_point(l + d),
                               detail::round_point(r + d), detail::round_point(r)});
        return finish_cap({detail::round_point(r), detail::round_point(r + d),
                           detail::round_point(l + d), detail::round_point(l)});
    }
    if (start) return finish_cap({detail::round_point(l), detail::round_point(r)});
    return finish_cap({detail::round_point(r), detail::round_point(l)});
}

}  // namespace

Polygon Path::to_polygon(ErrorHandler& error) const {
    if (cached_polygon.vertices.empty() && !fill_outline(error)) return Polygon();
    Polygon result(cached_polygon);
    result.copy_properties(*this);
    return result;
}

const Polygon& Path::outline(ErrorHandler& error) const {
    if (cached_polygon.vertices.empty()) fill_outline(error);
    return cached_polygon;
}

bool Path::fill_outline(ErrorHandler& error) const {
    Vec2d l0, r0, gl, gr, l1, r1, hl, hr;
    if (path_sections.empty()) {
        Vec2d p = end_position.cast<double>();
        double w = double(end_width), o = double(end_offset);
        l0 = l1 = Vec2d{p.x(), p.y() + w / 2 + o};
        r0 = r1 = Vec2d{p.x(), p.y() - w / 2 + o};
        gl = gr = hl = hr = Vec2d{1.0, 0.0};
    } else {
        double w, o;
        const PathSection& first = *path_sections.front();
        const PathSection& last = *path_sections.back();
        first.evaluate(0, 0.5, 1, l0, gl, w, o, nullptr, error);
        first.evaluate(0, -0.5, 1, r0, gr, w, o, nullptr, error);
        last.evaluate(last.size, 0.5, 1, l1, hl, w, o, nullptr, error);
        last.evaluate(last.size, -0.5, 1, r1, hr, w, o, nullptr, error);
        if (error.level >= 2) return false;
    }
    std::vector<Vec2i> start_cap =
        make_cap(l0, r0, gl, gr, round_caps[0], cap_extensions[0], true, error);
    std::vector<Vec2i> end_cap =
        make_cap(l1, r1, hl, hr, round_caps[1], cap_extensions[1], false, error);
    if (error.level >= 2) return false;
    // The two sides share the centre points and profile values of equal parameters. The right
    // side is sampled straight into the ring, which it starts.
    SectionGeometryMemo memo;
    std::vector<Vec2i> left;
    left.reserve(64);
    sample_vertices(left, false, error, 0.5, 1, &memo);
    if (error.level >= 2) return false;
    std::vector<Vec2i> ring;
    ring.reserve(2 * left.size() + end_cap.size() + start_cap.size() + 16);
    sample_vertices(ring, false, error, -0.5, 1, &memo);
    if (error.level >= 2) return false;
    ring.insert(ring.end(), end_cap.begin(), end_cap.end());
    for (size_t i = left.size(); i-- > 1;) ring.push_back(left[i]);
    if (!start_cap.empty()) ring.insert(ring.end(), start_cap.begin(), start_cap.end() - 1);
    // Every side and cap point is snapped to the grid already: only repeated points go.
    Polygon outline;
    outline.vertices = std::move(ring);
    remove_repeated_vertices(outline.vertices);
    cached_polygon = std::move(outline);
    if (!cached_polygon.normalize()) cached_polygon = Polygon();
    return true;
}

SignedArea Path::area(ErrorHandler& error) const { return to_polygon(error).area(); }

int64_t Path::perimeter(ErrorHandler& error) const { return to_polygon(error).perimeter(); }

Box Path::bounds(ErrorHandler& error) const { return to_polygon(error).bounds(); }

bool Path::is_empty(ErrorHandler& error) const {
    Polygon p = to_polygon(error);
    if (p.vertices.empty()) return true;
    SignedArea a = p.area();
    return !a.negative && a.magnitude == 0;
}

std::vector<Vector2i> Path::slice(uint32_t axis, int64_t position, ErrorHandler& error) {
    Polygon p = to_polygon(error);
    return p.slice(axis, position, error);
}

std::string Path::to_svg(const std::string& class_name, bool fragment_only,
                         ErrorHandler& error) const {
    Polygon p = to_polygon(error);
    return p.to_svg(class_name, fragment_only, error);
}

}  // namespace ostra
