#pragma once

#include <cstdint>

#include "core/signed_area.hpp"
#include "core/vector.hpp"

namespace ostra::detail {

// Exact integer helpers for orientation and incidence tests on 64-bit coordinates. Differences
// of two 64-bit values need 65 bits, their products up to 129: products are kept as 128-bit
// magnitudes with a separate sign.

// a - b without overflow.
inline __int128 wide_difference(int64_t a, int64_t b) {
    return static_cast<__int128>(a) - static_cast<__int128>(b);
}

inline unsigned __int128 magnitude(__int128 v) {
    return v < 0 ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
}

// Sign of a·b − c·d for operands of magnitude below 2^64: −1, 0 or +1.
inline int product_difference_sign(__int128 a, __int128 b, __int128 c, __int128 d) {
    const unsigned __int128 left = magnitude(a) * magnitude(b);
    const unsigned __int128 right = magnitude(c) * magnitude(d);
    const int left_sign = (left == 0) ? 0 : (((a < 0) != (b < 0)) ? -1 : 1);
    const int right_sign = (right == 0) ? 0 : (((c < 0) != (d < 0)) ? -1 : 1);
    // Compare left_sign·left with right_sign·right.
    if (left_sign != right_sign) {
        if (left_sign > right_sign) return 1;
        return -1;
    }
    if (left_sign == 0) return 0;
    if (left == right) return 0;
    const bool left_larger = left > right;
    return (left_larger == (left_sign > 0)) ? 1 : -1;
}

// Sign of the cross product (b − a) × (c − b): +1 for a left turn at b, −1 right, 0 collinear
// (fold-backs included).
inline int turn_sign(const Vector2i& a, const Vector2i& b, const Vector2i& c) {
    // In 64 bits when that is exact (the common case), else with wide products.
    int64_t ux, uy, vx, vy, p, q;
    if (!__builtin_sub_overflow(b[0], a[0], &ux) && !__builtin_sub_overflow(b[1], a[1], &uy) &&
        !__builtin_sub_overflow(c[0], b[0], &vx) && !__builtin_sub_overflow(c[1], b[1], &vy) &&
        !__builtin_mul_overflow(ux, vy, &p) && !__builtin_mul_overflow(uy, vx, &q))
        return (p > q) - (p < q);
    return product_difference_sign(wide_difference(b[0], a[0]), wide_difference(c[1], b[1]),
                                   wide_difference(b[1], a[1]), wide_difference(c[0], b[0]));
}

// Adds a sign-and-magnitude value to an accumulated one; a zero result is never negative.
inline void add_signed(SignedArea& sum, unsigned __int128 value, bool negative) {
    if (value == 0) return;
    if (sum.magnitude == 0) {
        sum.magnitude = value;
        sum.negative = negative;
    } else if (sum.negative == negative) {
        sum.magnitude += value;
    } else if (sum.magnitude >= value) {
        sum.magnitude -= value;
    } else {
        sum.magnitude = value - sum.magnitude;
        sum.negative = negative;
    }
    if (sum.magnitude == 0) sum.negative = false;
}

// An exact sum of signed terms below 2^128 in magnitude (products of two 65-bit differences
// among them): high · 2^128 + low, with the carries counted in `high`, so no sum of fewer than
// 2^63 terms overflows. The shoelace sum of a ring at any span of 64-bit coordinates fits.
struct WideSum {
    unsigned __int128 low = 0;
    int64_t high = 0;

    void add(unsigned __int128 value, bool negative) {
        if (negative) {
            if (low < value) --high;
            low -= value;
        } else {
            low += value;
            if (low < value) ++high;
        }
    }
    // Adds a·b for |a|, |b| below 2^64.
    void add_product(__int128 a, __int128 b) {
        add(detail::magnitude(a) * detail::magnitude(b), (a < 0) != (b < 0));
    }
    WideSum& operator+=(const WideSum& other) {
        add(other.low, false);
        high += other.high;
        return *this;
    }
    bool negative() const { return high < 0; }
    // The absolute value.
    WideSum magnitude() const {
        if (!negative()) return *this;
        return {0 - low, -high - (low != 0 ? 1 : 0)};
    }
    friend bool operator==(const WideSum&, const WideSum&) = default;
};

}  // namespace ostra::detail
