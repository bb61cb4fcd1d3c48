#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/vector.hpp"

namespace ostra {

// Database units per micrometre: layout coordinates are integers of 1e-5 micrometre.
inline constexpr double database_units_per_micrometre = 100000.0;

// Coordinates are signed 64-bit integers of database units: a real value (database units) can be
// stored when it is a number in [-2^63, 2^63).
inline constexpr double coordinate_limit = 9223372036854775808.0;  // 2^63
constexpr bool fits_coordinate_range(double units) {
    return units >= -coordinate_limit && units < coordinate_limit;
}

// Whether an exact value in database units, such as a sum or difference of coordinates worked out
// in 128 bits, is a coordinate.
constexpr bool fits_int64(__int128 units) {
    return units >= std::numeric_limits<int64_t>::min() &&
           units <= std::numeric_limits<int64_t>::max();
}

// A point whose coordinates may leave 64 bits: sums and differences of points, moves worked out
// before they are known to stay within the range.
using WidePoint = Vector<__int128, 2>;

inline WidePoint widened(const Vector2i& p) { return {p[0], p[1]}; }

// The point as coordinates when both fit in 64 bits; false otherwise, `point` left alone.
inline bool narrowed(const WidePoint& wide, Vector2i& point) {
    if (!fits_int64(wide[0]) || !fits_int64(wide[1])) return false;
    point = {static_cast<int64_t>(wide[0]), static_cast<int64_t>(wide[1])};
    return true;
}

// Middles and spans of boxes (database units), exact at any span of 64-bit coordinates: sums
// and differences of two coordinates need 65 bits. Every midpoint of two coordinates is taken
// here.

// (a + b) / 2, truncated toward zero; always a coordinate. For the inverted empty box
// (a = 2^63 − 1, b = −2^63) it is 0.
constexpr int64_t half_sum(int64_t a, int64_t b) {
    return static_cast<int64_t>((static_cast<__int128>(a) + b) / 2);
}

// (a + b) / 2 as the double nearest to it.
constexpr double half_sum_double(int64_t a, int64_t b) {
    return static_cast<double>(static_cast<__int128>(a) + b) * 0.5;
}

// high − low as the double nearest to it.
constexpr double span_double(int64_t low, int64_t high) {
    return static_cast<double>(static_cast<__int128>(high) - low);
}

// A length in database units as micrometres: the double nearest to the exact value. Division is
// correctly rounded where multiplying by 1e-5 is not (30000 gives 0.3, not 0.30000000000000004).
constexpr double to_micrometres(double units) { return units / database_units_per_micrometre; }

// Each coordinate of a point in database units as micrometres.
template <typename T, std::size_t N>
constexpr Vector<double, N> to_micrometres(const Vector<T, N>& units) {
    Vector<double, N> result;
    for (std::size_t i = 0; i < N; ++i) result[i] = to_micrometres(static_cast<double>(units[i]));
    return result;
}

}  // namespace ostra
