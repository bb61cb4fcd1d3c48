#pragma once

// Middles and spans of boxes (database units), exact at any span of 64-bit coordinates: sums
// and differences of two coordinates need 65 bits.

#include <cstdint>

namespace veltrane {

// (a + b) / 2, truncated toward zero. For the inverted empty box (a = 2^63 − 1, b = −2^63) it
// is 0.
inline int64_t half_sum(int64_t a, int64_t b) {
    return static_cast<int64_t>((static_cast<__int128>(a) + b) / 2);
}

// (a + b) / 2 as the double nearest to it.
inline double half_sum_double(int64_t a, int64_t b) {
    return static_cast<double>(static_cast<__int128>(a) + b) * 0.5;
}

// high − low as the double nearest to it.
inline double span_double(int64_t low, int64_t high) {
    return static_cast<double>(static_cast<__int128>(high) - low);
}

}  // namespace veltrane
