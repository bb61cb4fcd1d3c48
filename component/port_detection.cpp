// Detection of ports on drawn geometry: candidates from boundary runs of each specification's
// generating profile, validated profile by profile through an R-tree of boundary runs per layer.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "component/component.hpp"
#include "core/config_data.hpp"
#include "core/units.hpp"
#include "geometry/polygon.hpp"
#include "geometry/transform.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"

namespace ostra {

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using IndexValue = std::pair<BBox, std::size_t>;
using SegmentIndex = bgi::rtree<IndexValue, bgi::rstar<16, 4>>;

// An angle of -1024 means not yet computed. segment_angle fills it in on first use.
struct BoundarySegment {
    Vector2i start;
    Vector2i end;
    double angle = -1024.0;
};

struct LayerData {
    std::vector<BoundarySegment> segments;
    SegmentIndex index;
};

// Axis-parallel runs get the exact values 0 (downward), 90 (rightward), 180 (upward) and 270
// (leftward). Other runs use atan2(dx, -dy) in degrees, in (-180, 180]. For example, a run from
// (0, 0) to (1, -1) gives atan2(1, 1) = 45.
double segment_angle(BoundarySegment& s) {
    if (s.angle != -1024.0) return s.angle;
    int64_t x0 = s.start.x(), y0 = s.start.y(), x1 = s.end.x(), y1 = s.end.y();
    if (x1 == x0)
        s.angle = y0 - y1 >= 1 ? 0.0 : 180.0;
    else if (y1 == y0)
        s.angle = x1 > x0 ? 90.0 : 270.0;
    else
        s.angle = std::atan2(static_cast<double>(x1 - x0), static_cast<double>(y0 - y1)) * 180.0 /
                  std::numbers::pi;
    return s.angle;
}

// Rounds v to a multiple of s, with halves going up. With s = 10 and q = 5: 7 gives t = 12 and
// then 10; -7 gives t = -11 and then -10; 5 gives 10; -5 gives t = -9 and then 0. A non-positive s
// leaves v unchanged.
int64_t snap(int64_t v, int64_t s, int64_t q) {
    if (s <= 0) return v;
    int64_t t = v > 0 ? v + q : v + 1 - q;
    return t - t % s;
}

Vector2i snap_full(const Vector2i& p, int64_t g) { return {snap(p.x(), g, g / 2), snap(p.y(), g, g / 2)}; }

BBox bbox_of(const Vector2i& a, const Vector2i& b) {
    return BBox(BPoint(static_cast<double>(std::min(a.x(), b.x())), static_cast<double>(std::min(a.y(), b.y()))),
                BPoint(static_cast<double>(std::max(a.x(), b.x())), static_cast<double>(std::max(a.y(), b.y()))));
}

// Tests whether the run's bounding box overlaps search. A run is kept even when only its box, not
// the run itself, touches the area.
bool box_overlaps(const Vector2i& a, const Vector2i& b, const Box& search) {
    Box box;
    box.join(a);
    box.join(b);
    return box.overlaps(search);
}

// The same pointer, including two nulls, counts as equal. Otherwise both must be non-null with
// equal contents.
bool specs_equal(const std::shared_ptr<PortSpec>& a, const std::shared_ptr<PortSpec>& b) {
    if (a == b) return true;
    return a && b && *a == *b;
}

// Two ports coincide when centres match and directions agree modulo 360. Then either the
// orientation matches (or the spec is symmetric) with equal specs, or the orientations are
// opposite and one spec equals the other's inverted form. A port with no spec never coincides.
bool ports_coincide(const Port& a, const Port& b) {
    if (&a != &b && a.center != b.center) return false;
    if (!is_congruent(a.input_direction, b.input_direction, 360.0)) return false;
    if (!a.spec || !b.spec) return false;
    if ((a.inverted == b.inverted || a.spec->symmetric()) && *a.spec == *b.spec) return true;
    if (a.inverted == b.inverted) return false;
    return *a.spec == *b.spec->inverted();
}

// Unlike ports_coincide, this requires matching bend radius, extended flag and orientation as
// well. Specs may be equal either as pointers or by value.
bool ports_strictly_equal(const Port& a, const Port& b) {
    return a.center == b.center && a.bend_radius == b.bend_radius && a.extended == b.extended &&
           a.inverted == b.inverted && is_congruent(a.input_direction, b.input_direction, 360.0) &&
           specs_equal(a.spec, b.spec);
}

// Profiles of a specification: strictly inside the port width?
bool is_inner(const PathProfile& p, int64_t width) { return 2 * std::llabs(p.offset) + p.width < width; }

}  // namespace

// Works in order: boundary runs per layer, then candidates per spec from its generating profile,
// then removal of candidates that any profile fails to confirm. The survivors are then sorted,
// internally connected pairs are dropped when asked, and ports the component already has are
// removed.
void Component::detect_ports(const std::vector<std::shared_ptr<PortSpec>>& specs, const Box& search,
                             bool skip_internal, std::vector<std::shared_ptr<Port>>& out,
                             ErrorHandler& error, double minimal_turn_angle) const {
    const int64_t g = config.grid;
    const double tolerance = static_cast<double>(config.tolerance);

    // Step 1: boundary runs and their index, once per layer.
    std::unordered_map<Layer, LayerData> layers;
    for (const auto& spec : specs) {
        if (!spec) continue;
        for (const auto& [name, profile] : spec->path_profiles) {
            // Runs are gathered once per layer even when several profiles or specs share it. Only
            // runs whose box overlaps search are kept.
            if (layers.count(profile.layer)) continue;
            LayerData& data = layers[profile.layer];
            for (const Polygon& polygon : get_polygons(true, profile.layer, -1, {}, error))
                for (const Segment& run : polygon.boundary_segments(true, minimal_turn_angle))
                    if (box_overlaps(run.first, run.second, search))
                        data.segments.push_back({run.first, run.second});
            std::vector<IndexValue> values;
            values.reserve(data.segments.size());
            for (std::size_t i = 0; i < data.segments.size(); ++i)
                values.emplace_back(bbox_of(data.segments[i].start, data.segments[i].end), i);
            // Bulk-loads the R-tree from the whole range at once. A value's index points back into
            // data.segments.
            data.index = SegmentIndex(values.begin(), values.end());
        }
    }

    // Step 2: candidates, once per specification object.
    std::unordered_map<const PortSpec*, std::vector<std::shared_ptr<Port>>> candidates;
    for (const auto& spec : specs) {
        // Keyed by spec object, so a spec listed twice is handled once. Distinct objects with
        // equal contents are handled separately.
        if (!spec || candidates.count(spec.get())) continue;
        auto& list = candidates[spec.get()];
        const PathProfile* generating = nullptr;
        // The generating profile is the first inner profile in iteration order. A spec without one
        // keeps an empty candidate list.
        for (const auto& [name, profile] : spec->path_profiles)
            if (is_inner(profile, spec->width)) {
                generating = &profile;
                break;
            }
        if (!generating) continue;
        bool symmetric = spec->symmetric();
        for (BoundarySegment& s : layers[generating->layer].segments) {
            Vector2i delta = s.start - s.end;
            double len = length(delta);
            // A run must be within 2g of the generating width. With g = 5 and width 500, a run 508
            // long passes (8 < 10), while one 510 long fails.
            if (!(std::llabs(std::llround(len) - generating->width) < 2 * g)) continue;
            // d is the run direction scaled from the run's length to the profile offset. Moving
            // the midpoint by -d puts the port centre where a profile at that offset would have
            // its middle. The guard keeps a zero-length run from dividing by zero.
            double k = len < 1e-16 ? 1.0 : static_cast<double>(generating->offset) / len;
            Vector2i d{std::llround(static_cast<double>(delta.x()) * k),
                       std::llround(static_cast<double>(delta.y()) * k)};
            Vector2i m{half_sum(s.start.x(), s.end.x()), half_sum(s.start.y(), s.end.y())};
            double theta = segment_angle(s);
            auto consider = [&](const Vector2i& center, bool inverted) {
                auto port = make_port(center, theta, 0, spec, true, inverted);
                if (!search.contains(port->center)) return;
                for (const auto& listed : list)
                    if (ports_coincide(*listed, *port)) return;
                list.push_back(std::move(port));
            };
            consider(m - d, false);
            // An asymmetric spec also tries the inverted port, with the offset on the other side,
            // because an inverted port reads its profiles with negated offsets.
            if (!symmetric) consider(m + d, true);
        }
    }

    // Step 3: validation of every profile. Box tests are inclusive (degenerate boxes of axis-parallel
    // runs included).
    for (const auto& spec : specs) {
        if (!spec) continue;
        auto& list = candidates[spec.get()];
        const double W = static_cast<double>(spec->width);
        for (const auto& [name, profile] : spec->path_profiles) {
            LayerData& data = layers[profile.layer];
            const double w = static_cast<double>(profile.width);
            // Angular tolerance in degrees: asin(min(2·tolerance/w, 0.1)). With a tolerance of 1
            // and w = 400 this is asin(0.005), about 0.29°. A zero-width profile uses the 0.1 cap,
            // about 5.7°.
            const double tau =
                std::asin(std::min(w > 0 ? 2.0 * tolerance / w : 0.1, 0.1)) * 180.0 / std::numbers::pi;
            // Each profile filters the same list, so a candidate survives only if every profile of
            // its spec finds a matching run. Returning false keeps the port.
            std::erase_if(list, [&](const std::shared_ptr<Port>& port) {
                const Vector2i c = port->center;
                const double theta = port->input_direction;
                const double rad = theta * std::numbers::pi / 180.0;
                const double sn = std::sin(rad), cs = std::cos(rad);
                const double o = static_cast<double>(port->inverted ? -profile.offset : profile.offset);
                // point(t) lies t along the port's width direction (-sin, cos) from the centre. bp
                // spans the full port width through the centre.
                auto point = [&](double t) {
                    return Vector2i{c.x() + std::llround(-sn * t), c.y() + std::llround(cs * t)};
                };
                Vector2i half{std::llround(-sn * W / 2), std::llround(cs * W / 2)};
                BBox bp = bbox_of(c + half, c - half);
                auto matches = [&](BoundarySegment& s) {
                    return std::fabs(std::fmod(segment_angle(s) - theta, 360.0)) < tau;
                };
                std::vector<IndexValue> found;
                // An inner profile must appear as a single run from edge e1 to edge e2, in that
                // order, that lies within bp.
                if (is_inner(profile, spec->width)) {
                    Vector2i e1 = snap_full(point(o + w / 2), g);
                    Vector2i e2 = snap_full(point(o - w / 2), g);
                    data.index.query(bgi::covered_by(bp), std::back_inserter(found));
                    for (const auto& [box, i] : found) {
                        BoundarySegment& s = data.segments[i];
                        if (s.start == e1 && s.end == e2 && matches(s)) return false;
                    }
                } else if (profile.width - 2 * std::llabs(profile.offset) >= spec->width) {
                    data.index.query(bgi::covers(bp), std::back_inserter(found));
                    for (const auto& [box, i] : found) {
                        BoundarySegment& s = data.segments[i];
                        if (!matches(s)) continue;
                        Vector2i mid{half_sum(s.start.x(), s.end.x()),
                                     half_sum(s.start.y(), s.end.y())};
                        auto along = [&](const Vector2i& p) {
                            return std::fabs(static_cast<double>(p.x() - c.x()) * cs +
                                             static_cast<double>(p.y() - c.y()) * sn);
                        };
                        if (2 * std::min({along(s.start), along(s.end), along(mid)}) < static_cast<double>(g))
                            return false;
                    }
                } else {
                    // The profile reaches past one port edge, so only its edge inside the port is
                    // checked. That edge must be where a run ends for a positive offset or starts
                    // otherwise, among runs touching bp.
                    Vector2i inner = snap_full(point(o >= 1 ? o - w / 2 : o + w / 2), g);
                    data.index.query(bgi::intersects(bp), std::back_inserter(found));
                    for (const auto& [box, i] : found) {
                        BoundarySegment& s = data.segments[i];
                        bool at = o > 0 ? s.end == inner : s.start == inner;
                        if (at && matches(s)) return false;
                    }
                }
                return true;
            });
        }
    }

    // Step 4: gathering, leaving out ports the component already has.
    for (const auto& spec : specs) {
        if (!spec) continue;
        for (const auto& candidate : candidates[spec.get()]) {
            bool existing = false;
            for (const auto& [name, port] : ports)
                if (port && ports_strictly_equal(*port, *candidate)) existing = true;
            if (!existing) out.push_back(candidate);
        }
    }

    // Step 5: order by centre.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        // Ports sharing a centre end up adjacent, which the pairing below relies on. std::sort
        // does not keep their earlier order.
        return a->center.x() != b->center.x() ? a->center.x() < b->center.x() : a->center.y() < b->center.y();
    });

    // Step 6: internal connections.
    if (skip_internal) {
        std::vector<std::shared_ptr<Port>> kept;
        std::vector<bool> removed(out.size(), false);
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (removed[i]) continue;
            bool paired = false;
            // Only later ports with exactly the same centre are tried. A connected pair removes
            // both: j is marked and i is not kept. Each port joins at most one pair.
            for (std::size_t j = i + 1; j < out.size() && out[j]->center == out[i]->center; ++j) {
                if (removed[j]) continue;
                if (Port::is_connected_to(*out[i], *out[j])) {
                    removed[j] = true;
                    paired = true;
                    break;
                }
            }
            if (!paired) kept.push_back(out[i]);
        }
        out = std::move(kept);
    }

    // Step 7: ports the component already has (in any equivalent form).
    std::erase_if(out, [&](const std::shared_ptr<Port>& candidate) {
        for (const auto& [name, port] : ports)
            if (port && ports_coincide(*candidate, *port)) return true;
        return false;
    });
}

}  // namespace ostra
