#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <boost/polygon/polygon.hpp>
#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "geometry/grid.hpp"

// The boolean engine's two coordinate types and the way it places crossings on them. Include it
// only where the engine runs (boolean_engine.cpp): the rules below replace the library's own for
// these two types, and every user of a type must see the same rules.
//
// The library finds every crossing of two edges, puts a vertex for it on the integer grid and
// splits every edge that passes through that vertex's cell there, so that the split edges cross
// nowhere. Its own rules round a crossing down and give each vertex the cell above and to the
// right of it. Here a crossing goes to its nearest grid point by the rule of geometry/grid.hpp
// (halves toward +infinity), and the cell of a grid point is the square of points that round to
// it, [x - 1/2, x + 1/2) x [y - 1/2, y + 1/2): the crossing lies in its vertex's cell, as before,
// and the cells tile the plane with a grid point at the centre of each, the classic form of this
// snap rounding, whose split edges cross nowhere either. The crossing
// lies within both edges' bounds, whose corners are grid points, so its vertex does too. The
// cell's lower-left corner rounds to its point, so an edge that only touches that corner is bent
// through the point as well: an edge of slope -1 through grid points bends by half a step along
// each axis where a crossing lies diagonally just above and right of it.
// Crossings are worked out exactly in integers; both coordinate types give the same vertex for
// the same edges.

namespace ostra::detail {

// The engine's coordinate type for runs whose coordinate differences stay below 2^32: a 64-bit
// integer type other than int64_t, so that the rules below reach the engine's runs alone.
using NarrowUnit = std::conditional_t<std::is_same_v<int64_t, long>, long long, long>;
static_assert(sizeof(NarrowUnit) == 8);

// Exact type for products of two coordinate differences (and sums of a few): 128 bits for
// differences below 2^33, 256 bits for 128-bit coordinates within the 64-bit range.
template <typename Unit>
using EngineProduct = std::conditional_t<std::is_same_v<Unit, NarrowUnit>, __int128,
                                         boost::multiprecision::int256_t>;

template <typename Unit>
using EngineEdge = std::pair<boost::polygon::point_data<Unit>, boost::polygon::point_data<Unit>>;

// The crossing of two edges at their nearest grid point; false where they do not cross or run
// parallel (overlapping parallel edges are split at each other's ends instead).
template <typename Unit>
bool nearest_crossing(boost::polygon::point_data<Unit>& crossing, const EngineEdge<Unit>& edge1,
                      const EngineEdge<Unit>& edge2) {
    using Wide = EngineProduct<Unit>;
    if (!boost::polygon::scanline_base<Unit>::intersects(edge1, edge2)) return false;
    const Wide x1 = edge1.first.x(), y1 = edge1.first.y();
    const Wide dx1 = Wide(edge1.second.x()) - x1, dy1 = Wide(edge1.second.y()) - y1;
    const Wide dx2 = Wide(edge2.second.x()) - edge2.first.x();
    const Wide dy2 = Wide(edge2.second.y()) - edge2.first.y();
    // The crossing is edge1.first + (dx1, dy1) * t, t = t_num / t_den.
    Wide t_den = dx1 * dy2 - dy1 * dx2;
    if (t_den == 0) return false;
    Wide t_num = (Wide(edge2.first.x()) - x1) * dy2 - (Wide(edge2.first.y()) - y1) * dx2;
    if (t_den < 0) {
        t_den = -t_den;
        t_num = -t_num;
    }
    crossing = {static_cast<Unit>(x1 + nearest_grid_steps(Wide(dx1 * t_num), t_den)),
                static_cast<Unit>(y1 + nearest_grid_steps(Wide(dy1 * t_num), t_den))};
    return true;
}

// True when the edge passes through the cell of grid point p, the points that round to p.
template <typename Unit>
bool passes_cell(const boost::polygon::point_data<Unit>& p, const EngineEdge<Unit>& edge) {
    using Wide = EngineProduct<Unit>;
    if (p == edge.first || p == edge.second) return true;
    const Unit x_low = std::min(edge.first.x(), edge.second.x());
    const Unit x_high = std::max(edge.first.x(), edge.second.x());
    const Unit y_low = std::min(edge.first.y(), edge.second.y());
    const Unit y_high = std::max(edge.first.y(), edge.second.y());
    // A cell outside the edge's bounds lies half a step or more away from them.
    if (p.x() < x_low || p.x() > x_high || p.y() < y_low || p.y() > y_high) return false;
    // An axis-parallel edge within these bounds runs through p.
    if (x_low == x_high || y_low == y_high) return true;
    // In doubled steps from p the cell is [-1, 1) x [-1, 1); the edge runs from a to b rightward,
    // with a.x <= 0 <= b.x, so over the cell's columns it spans x from lo = max(a.x, -1) to
    // hi = min(b.x, 1), hi itself excluded where b.x >= 1.
    Wide ax = 2 * (Wide(edge.first.x()) - p.x()), ay = 2 * (Wide(edge.first.y()) - p.y());
    Wide bx = 2 * (Wide(edge.second.x()) - p.x()), by = 2 * (Wide(edge.second.y()) - p.y());
    if (ax > bx) {
        std::swap(ax, bx);
        std::swap(ay, by);
    }
    const Wide dx = bx - ax, dy = by - ay;
    const Wide lo = ax > -1 ? ax : Wide(-1);
    const bool hi_included = bx < 1;
    const Wide hi = hi_included ? bx : Wide(1);
    // The sign of the edge's height at x above the level y (dx > 0).
    auto above = [&](const Wide& x, int y) { return (ay - y) * dx + (x - ax) * dy; };
    if (dy > 0) return above(lo, 1) < 0 && (hi_included ? above(hi, -1) >= 0 : above(hi, -1) > 0);
    return above(lo, -1) >= 0 && above(hi, 1) < 0;
}

}  // namespace ostra::detail

namespace boost::polygon {

// 128-bit coordinates: products of two coordinate differences in 128 bits, and exact rationals
// where the engine evaluates an edge at the sweep line.
template <>
struct geometry_concept<__int128> {
    typedef coordinate_concept type;
};

template <>
struct coordinate_traits<__int128> {
    typedef __int128 coordinate_type;
    typedef long double area_type;
    typedef __int128 manhattan_area_type;
    typedef unsigned __int128 unsigned_area_type;
    typedef __int128 coordinate_difference;
    typedef long double coordinate_distance;
};

template <>
struct high_precision_type<__int128> {
    typedef boost::multiprecision::cpp_rational type;
};

// An edge's height at the sweep line, rounded down as the engine's ring tracing expects; it lies
// within the edge's bounds, so the quotient fits easily (it is clamped only to keep a stray
// value defined).
template <>
inline __int128 convert_high_precision_type<__int128>(
    const boost::multiprecision::cpp_rational& value) {
    using boost::multiprecision::cpp_int;
    const cpp_int num = boost::multiprecision::numerator(value);
    const cpp_int den = boost::multiprecision::denominator(value);
    cpp_int quotient = num / den;
    if (num < 0 && quotient * den != num) --quotient;
    const cpp_int limit = cpp_int(1) << 126;
    if (quotient > limit) quotient = limit;
    if (quotient < -limit) quotient = -limit;
    const cpp_int magnitude = abs(quotient);
    const auto low = static_cast<uint64_t>(magnitude & cpp_int(UINT64_MAX));
    const auto high = static_cast<uint64_t>(magnitude >> 64);
    const auto result = static_cast<__int128>((static_cast<unsigned __int128>(high) << 64) | low);
    return quotient < 0 ? -result : result;
}

// Crossings at their nearest grid point, and cells centred on their grid points, on both types.
template <>
struct scanline_base<ostra::detail::NarrowUnit>::compute_intersection_pack {
    bool compute_intersection(Point& crossing, const half_edge& edge1, const half_edge& edge2) {
        return ostra::detail::nearest_crossing(crossing, edge1, edge2);
    }
};

template <>
inline bool scanline_base<ostra::detail::NarrowUnit>::intersects_grid(Point pt,
                                                                       const half_edge& he) {
    return ostra::detail::passes_cell(pt, he);
}

template <>
struct scanline_base<__int128>::compute_intersection_pack {
    bool compute_intersection(Point& crossing, const half_edge& edge1, const half_edge& edge2) {
        return ostra::detail::nearest_crossing(crossing, edge1, edge2);
    }
};

template <>
inline bool scanline_base<__int128>::intersects_grid(Point pt, const half_edge& he) {
    return ostra::detail::passes_cell(pt, he);
}

}  // namespace boost::polygon
