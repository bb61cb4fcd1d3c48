#pragma once

#include <cstdint>

namespace ostra {

// Exact signed area in square database units: a 128-bit magnitude and a sign flag that is never
// set for a zero magnitude.
struct SignedArea {
    unsigned __int128 magnitude = 0;
    bool negative = false;

    SignedArea() = default;
    SignedArea(unsigned __int128 m, bool neg) : magnitude(m), negative(neg && m != 0) {}
    // From a signed 128-bit value (twice-area sums of rings are usually built this way).
    static SignedArea from_signed(__int128 value) {
        return value < 0 ? SignedArea(static_cast<unsigned __int128>(-value), true)
                         : SignedArea(static_cast<unsigned __int128>(value), false);
    }

    // The value in square database units as a double (divide by 1e10 for square micrometres).
    double to_double() const {
        double d = static_cast<double>(magnitude);
        return negative ? -d : d;
    }

    friend bool operator==(const SignedArea&, const SignedArea&) = default;
};

}  // namespace ostra
