#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/vector.hpp"

namespace ostra::detail {

// The steps of fit_circle, for callers that recognise many translated copies of one ring and
// keep what does not depend on where the ring lies. Lengths in database units.

// The least-squares fit of fit_circle computed in double on the ring less its first vertex, with
// what decides whether the extended-precision fit of the ring itself, wherever it lies, gives the
// same answer (see place_ring_fit). Depends only on the vertices less the first one.
struct RingFit {
    // False when the double fit cannot stand for the extended one at all (coordinates too wide
    // to be exact, or values that are not finite): the answer is then open at every position.
    bool usable = false;
    double count = 0;
    double mean_x = 0, mean_y = 0;  // mean vertex, less the first vertex
    double sxx = 0, syy = 0, sxy = 0;
    double e = 0, scale = 0, de = 0;  // determinant, its scale and the error bound of both
    double offset_x = 0, offset_y = 0;          // centre less the mean
    double offset_reach_x = 0, offset_reach_y = 0;  // summation error bounds of the offsets
    double along_x = 0, along_y = 0, cross = 0;  // centre moved per unit of mean rounding
    double distance_sum = 0, distance_reach = 0;  // sum of distances from the double centre
};

// The first, cheap refusal of fit_circle: every vertex of an accepted ring lies within radius +
// tolerance of the centre, so the radius is at least half the ring's larger extent less the
// tolerance (and the rounding of radius and centre); true when the ring has fewer vertices than
// that radius needs. The ring has at least one vertex.
bool too_few_for_extent(const std::vector<Vector2i>& ring, int64_t tolerance);

// The answer of the fit of fit_circle (steps 2 to 5, before the limits of the radius).
enum class FitAnswer { refused, fitted, open };

// The fit of the ring (at least one vertex) relative to its first vertex.
RingFit fit_ring(const std::vector<Vector2i>& ring);

// The answer of the extended-precision fit of the ring that `fit` was made of, moved so that its
// first vertex is `origin`: refused, or fitted with the rounded radius and the rounded centre less
// the origin, or open when the double values do not settle it (the caller then runs the
// extended-precision fit). Needs |origin| times the vertex count below 2^63 in each coordinate.
FitAnswer place_ring_fit(const RingFit& fit, const Vector2i& origin, double& radius,
                         int64_t& center_x, int64_t& center_y);

// The extended-precision fit: rounded radius and centre. False when it refuses.
bool fit_ring_extended(const std::vector<Vector2i>& ring, long double& radius, long double& cx,
                       long double& cy);

// The acceptance tests of fit_circle (steps 6 and 7) for the ring, its rounded radius and centre,
// the tolerance and grid. The ring may be given less any vector with the centre less the same.
bool circle_tests_hold(const std::vector<Vector2i>& ring, const Vector2i& shift, int64_t radius,
                       const Vector2i& center, int64_t tolerance, int64_t grid);

// cos and sin of the ring angles of ellipse_points for `count` counter-clockwise points, as
// ellipse_points takes them: the ring of an origin-centred circle of radius r has the points
// (round_half_away(cos[i] * r), round_half_away(sin[i] * r)). Null for counts above
// largest_table_ring; valid until the next call on this thread.
constexpr uint64_t largest_table_ring = 4096;
void ring_angle_table(uint64_t count, const double*& cos, const double*& sin);

// std::llround, inline where the value lies below 2^62 (there the value less its truncation is
// exact; halves round away from zero).
inline int64_t round_half_away(double value) {
    if (!(std::fabs(value) < 0x1p62)) return std::llround(value);
    const int64_t whole = static_cast<int64_t>(value);
    const double rest = value - static_cast<double>(whole);
    return whole + (rest >= 0.5) - (rest <= -0.5);
}

}  // namespace ostra::detail
