// Extrusion of polygons into solids by an extrusion specification.

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <list>
#include <sstream>

#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "core/units.hpp"
#include "geometry/offset.hpp"
#include "solid/loft.hpp"
#include "technology/extrusion_spec.hpp"

namespace ostra {

namespace {

using Solids = std::vector<std::shared_ptr<Structure3D>>;

// One z level of a sloped extrusion.
struct ExtrusionLevel {
    // z height of this level in database units.
    int64_t z = 0;
    // Lateral offset applied to the input polygons at this z, as produced by offset_at.
    int64_t offset = 0;
    RingNode cross_section;
    // Computed lazily, at most once per level. The pointer is later compared by identity to decide
    // whether a lofted interval continues the current chain.
    std::shared_ptr<const TriangulationList> triangulations;
};

// Lofted mesh for one polygon between two levels. Its triangles come in this order: lower cap in
// [0, lower_caps), upper cap in [lower_caps, cap_end), then the rest. Its first lower_points
// vertices are the lower section's points.
struct LoftPiece {
    std::shared_ptr<Polyhedron> polyhedron;
    std::size_t lower_points = 0;
    std::size_t lower_caps = 0;
    std::size_t cap_end = 0;
};

using LoftSegment = std::vector<LoftPiece>;

// Consecutive accepted loft intervals. triangulations is the upper level's triangulation of the
// last segment, and the next interval continues the chain only if its lower level holds the same
// pointer.
struct LoftChain {
    std::vector<LoftSegment> segments;
    std::shared_ptr<const TriangulationList> triangulations;
};

void append_unmerged(const LoftChain& chain, Solids& result) {
    for (const LoftSegment& segment : chain.segments)
        for (const LoftPiece& piece : segment) result.push_back(piece.polyhedron);
}

// Emits the chain into the result and leaves it empty: consecutive lofted intervals become one
// mesh per polygon, unless a merged mesh is not closed (then every piece is emitted as it is).
void merge_loft_chain(LoftChain& chain, Solids& result) {
    if (chain.segments.size() == 1) {
        append_unmerged(chain, result);
    } else if (chain.segments.size() > 1) {
        std::vector<std::shared_ptr<Structure3D>> merged;
        bool valid = true;
        const std::size_t last = chain.segments.size() - 1;
        for (std::size_t k = 0; valid && k < chain.segments.front().size(); ++k) {
            const Polyhedron& first = *chain.segments.front()[k].polyhedron;
            auto mesh = std::make_shared<Polyhedron>(first.medium);
            mesh->properties = first.properties;
            // Example: two segments whose pieces each have 8 vertices, 12 triangles, lower_points
            // 4, lower_caps 2 and cap_end 4. Vertices total 8 + (8 − 4) = 12, and triangles total
            // (12 − 2) + (12 − 2) = 20, since the inner upper cap and the inner lower cap are both
            // dropped.
            std::size_t vertex_total = 0, triangle_total = 0;
            for (std::size_t l = 0; l <= last; ++l)
                if (chain.segments[l].size() <= k) valid = false;
            if (!valid) break;
            for (std::size_t l = 0; l <= last; ++l) {
                const LoftPiece& piece = chain.segments[l][k];
                vertex_total += piece.polyhedron->vertices.size() - (l > 0 ? piece.lower_points : 0);
                triangle_total += piece.polyhedron->triangles.size() -
                                  (l > 0 ? piece.lower_caps : 0) -
                                  (l < last ? piece.cap_end - piece.lower_caps : 0);
            }
            mesh->vertices.reserve(vertex_total);
            mesh->triangles.reserve(triangle_total);
            for (std::size_t l = 0; l <= last; ++l) {
                const LoftPiece& piece = chain.segments[l][k];
                const Polyhedron& source = *piece.polyhedron;
                const uint64_t base = mesh->vertices.size();
                const std::size_t skip_points = l > 0 ? piece.lower_points : 0;
                mesh->vertices.insert(mesh->vertices.end(),
                                      source.vertices.begin() + static_cast<long>(skip_points),
                                      source.vertices.end());
                for (std::size_t j = 0; j < source.triangles.size(); ++j) {
                    if (l > 0 && j < piece.lower_caps) continue;
                    if (l < last && j >= piece.lower_caps && j < piece.cap_end) continue;
                    Polyhedron::Triangle t = source.triangles[j];
                    // The rebase maps an index below lower_points onto the last lower_points
                    // vertices already appended, so merging relies on each piece beginning with
                    // the previous piece's upper points in the same order.
                    if (l > 0)
                        for (uint64_t& i : t) i = i + base - piece.lower_points;
                    mesh->triangles.push_back(t);
                }
            }
            // A single invalid merged mesh discards every merged mesh of this chain, and the
            // pieces are then emitted separately.
            if (mesh->is_valid())
                merged.push_back(std::move(mesh));
            else
                valid = false;
        }
        if (valid)
            result.insert(result.end(), merged.begin(), merged.end());
        else
            append_unmerged(chain, result);
    }
    // The chain is cleared even when it was already empty, so every call leaves it ready for a new
    // run.
    chain.segments.clear();
    chain.triangulations.reset();
}

// Topology is compared only through the ring trees' signature fields.
bool same_signature(const RingNode& a, const RingNode& b) { return a.signature == b.signature; }

std::string um_text(int64_t value) {
    std::ostringstream out;
    out << to_micrometres(value);
    return out.str();
}

}  // namespace

// Returns an empty list when the classification has no medium. A non-positive tolerance falls back
// to config.tolerance.
std::vector<std::shared_ptr<Structure3D>> ExtrusionSpec::extrude(
    const std::vector<Polygon>& polygons, int64_t tolerance, unsigned classification,
    ErrorHandler& error) const {
    Solids result;
    const std::shared_ptr<Medium> medium = media.get(classification);
    if (!medium) return result;
    const int64_t tol = tolerance > 0 ? tolerance : config.tolerance;
    const int64_t grid = config.grid;
    const double t = std::tan((sidewall_angle / 180.0) * 3.141592653589793);
    const int64_t lower = limits[0], upper = limits[1];
    // The offset is proportional to the distance from the reference height. Example: at 45°, t ≈
    // 1, so with reference 0 a level at z = 100 gets offset −100 and is shrunk by 100.
    auto offset_at = [&](int64_t z) {
        return static_cast<int64_t>(std::llround(static_cast<double>(reference - z) * t));
    };
    auto section = [&](int64_t offset) {
        return build_ring_tree(offset_polygons(polygons, offset, false));
    };

    const int64_t d_top = offset_at(upper);
    const int64_t d_bottom = offset_at(lower);
    // When top and bottom offsets differ by less than one grid step, each offset polygon becomes a
    // straight z prism whose offset is taken at about the middle height. (reference − lower) −
    // (upper − lower)/2 is reference minus that midpoint.
    if (std::llabs(d_top - d_bottom) < grid) {
        const int64_t d_mid = static_cast<int64_t>(
            std::llround(t * static_cast<double>((reference - lower) - (upper - lower) / 2)));
        for (Polygon& p : offset_polygons(polygons, d_mid, false))
            result.push_back(std::make_shared<Extruded>(std::make_shared<Polygon>(std::move(p)),
                                                        limits, Vector2i(0, 0), 2, medium));
        return result;
    }

    // Levels stay ordered from lower to upper. Each pass handles only the front interval [a, b],
    // and it either consumes a or inserts new levels before b.
    std::list<ExtrusionLevel> levels;
    levels.push_back({lower, d_bottom, section(d_bottom), nullptr});
    levels.push_back({upper, d_top, section(d_top), nullptr});
    LoftChain chain;

    while (levels.size() > 1) {
        auto a = levels.begin();
        auto b = std::next(a);
        const int64_t dz = b->z - a->z;
        // Zero-height intervals appear between the two levels inserted at a topology change. They
        // produce nothing, and the chain is flushed because the topology differs across them.
        if (dz == 0) {
            merge_loft_chain(chain, result);
            levels.pop_front();
            continue;
        }
        // The bisection keeps l with a's signature and u with the other one. Example: a.z = 0, b.z
        // = 100, tol = 10 probes 50, then 25 or 75, and so on until the span is at most 10. Both
        // new levels sit at the last midpoint m but keep the offsets and sections of their own
        // bounds. If the span is already within tol, they copy a's and b's sections at the first
        // midpoint.
        if (!same_signature(a->cross_section, b->cross_section)) {
            // Narrow the change of topology down to the tolerance and put two levels there, one
            // with each topology.
            int64_t l_z = a->z, l_offset = a->offset;
            RingNode l_section = a->cross_section;
            int64_t u_z = b->z, u_offset = b->offset;
            RingNode u_section = b->cross_section;
            int64_t m = l_z + (u_z - l_z) / 2;
            while (std::llabs(u_z - l_z) > tol) {
                m = l_z + (u_z - l_z) / 2;
                const int64_t span = u_z - l_z;
                if (span >= -1 && span <= 1) break;
                if (m == u_z) break;
                const int64_t probe_offset = offset_at(m);
                RingNode probe = section(probe_offset);
                if (same_signature(probe, a->cross_section)) {
                    l_z = m;
                    l_offset = probe_offset;
                    l_section = std::move(probe);
                } else {
                    u_z = m;
                    u_offset = probe_offset;
                    u_section = std::move(probe);
                }
            }
            levels.insert(b, {m, l_offset, std::move(l_section), nullptr});
            levels.insert(b, {m, u_offset, std::move(u_section), nullptr});
            continue;
        }
        // An empty cross-section has nothing to extrude, so this interval adds no solids.
        if (a->cross_section.children.empty()) {
            merge_loft_chain(chain, result);
            levels.pop_front();
            continue;
        }
        // Nearly constant offset: one prism of a's section, dilated at its top by the offset
        // change, is used instead of a loft.
        if (std::llabs(b->offset - a->offset) < grid) {
            merge_loft_chain(chain, result);
            extrude_ring_tree(a->cross_section, Vector2i(a->z, b->z),
                              Vector2i(0, b->offset - a->offset), 2, medium, result);
            levels.pop_front();
            continue;
        }
        // Cached on the level so that the next interval reuses it as its lower triangulation,
        // which keeps the chain-continuation pointer test meaningful.
        if (!a->triangulations) a->triangulations = triangulate_ring_tree(a->cross_section);
        if (!b->triangulations) b->triangulations = triangulate_ring_tree(b->cross_section);
        const int64_t delta = b->offset - a->offset;
        std::vector<std::shared_ptr<Polyhedron>> pieces =
            loft_ring_trees(a->cross_section, b->cross_section, *a->triangulations,
                            *b->triangulations, a->z, b->z, delta, medium);
        const int64_t height = std::llabs(dz);
        bool slope_ok = true;
        // Checked only when the interval is taller than 2·tol. Each non-horizontal triangle's
        // lean, −nz over the horizontal normal length, must match s = delta/height within (s² +
        // 1)·4·config.tolerance/height. Example: delta 30, height 100 and config.tolerance 1 give
        // s = 0.3 and a bound of 1.09·0.04 = 0.0436.
        if (height > 2 * tol && !pieces.empty()) {
            const double s = static_cast<double>(delta) / static_cast<double>(height);
            const double bound = (s * s + 1) * (4 * static_cast<double>(config.tolerance) /
                                                static_cast<double>(height));
            for (const auto& piece : pieces) {
                for (const auto& tri : piece->triangles) {
                    const Vector3i& q0 = piece->vertices[tri[0]];
                    const Vector3i& q1 = piece->vertices[tri[1]];
                    const Vector3i& q2 = piece->vertices[tri[2]];
                    if (q0[2] == q1[2] && q1[2] == q2[2]) continue;
                    const double e1x = double(q1[0]) - double(q0[0]);
                    const double e1y = double(q1[1]) - double(q0[1]);
                    const double e1z = double(q1[2]) - double(q0[2]);
                    const double e2x = double(q2[0]) - double(q0[0]);
                    const double e2y = double(q2[1]) - double(q0[1]);
                    const double e2z = double(q2[2]) - double(q0[2]);
                    const double nx = e1y * e2z - e1z * e2y;
                    const double ny = e1z * e2x - e1x * e2z;
                    const double nz = e1x * e2y - e1y * e2x;
                    const double lean = -nz / std::hypot(nx, ny);
                    if (std::fabs(lean - s) > bound) {
                        slope_ok = false;
                        break;
                    }
                }
                if (!slope_ok) break;
            }
        }
        const int64_t mid = a->z + dz / 2;
        // An interval of height 1 or less, or one whose midpoint rounds onto b, cannot be halved
        // any further.
        const bool cannot_split = (dz >= -1 && dz <= 1) || mid == b->z;
        // A failed loft that can still be split falls through to the split below; only an interval
        // that cannot be refined is replaced by an orthogonal prism at the average offset.
        if (pieces.empty()) {
            if (height <= tol || cannot_split) {
                error.report(ErrorHandler::warning,
                             "Unable to generate angled extrusion between " + um_text(a->z) +
                                 " and " + um_text(b->z) +
                                 " \u03bcm. Using an orthogonal profile.");
                merge_loft_chain(chain, result);
                const int64_t m = a->offset + (b->offset - a->offset) / 2;
                extrude_ring_tree(section(m), Vector2i(a->z, b->z), Vector2i(0, 0), 2, medium,
                                  result);
                levels.pop_front();
                continue;
            }
        } else if (slope_ok || height <= tol || cannot_split) {
            if (!chain.segments.empty() && chain.triangulations != a->triangulations)
                merge_loft_chain(chain, result);
            LoftSegment segment;
            segment.reserve(pieces.size());
            for (std::size_t k = 0; k < pieces.size(); ++k) {
                const Triangulation& lower_t = (*a->triangulations)[k];
                const Triangulation& upper_t = (*b->triangulations)[k];
                segment.push_back({std::move(pieces[k]), lower_t.points.size(),
                                   lower_t.triangles.size(),
                                   lower_t.triangles.size() + upper_t.triangles.size()});
            }
            chain.segments.push_back(std::move(segment));
            chain.triangulations = b->triangulations;
            levels.pop_front();
            continue;
        }
        // Otherwise the interval is halved at mid with a fresh cross-section, and the front
        // interval is examined again.
        const int64_t mid_offset = offset_at(mid);
        levels.insert(b, {mid, mid_offset, section(mid_offset), nullptr});
    }
    levels.clear();
    // Flushes the chain left by the final interval.
    merge_loft_chain(chain, result);
    return result;
}

}  // namespace ostra
