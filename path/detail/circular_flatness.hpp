#pragma once

// Exact bounds that settle a flatness test of the adaptive sampler without evaluating its points,
// for lines that are circles traced at a constant angular rate.

#include <cmath>

namespace ostra::detail {

// A line whose point at parameter u (in [0, 1]) lies within drift of the circle point
// centre + radius * (cos(phi0 + rate * u), sin(phi0 + rate * u)), up to rounding. magnitude bounds
// the size of the terms its evaluation adds (for the rounding allowance).
struct CircularLine {
    double radius;
    double rate;
    double drift;
    double magnitude;
};

enum class Flatness { unknown, flat, bent };

// Settles whether the squared deviation of the snapped point at ux from the line through the
// snapped points at ua and ub (0 <= ua < ux < ub <= 1) stays within tolerance^2, or says unknown.
// Snapped points are rounded and then snapped to multiples of step.
//
// On the circle, the point at angle delta from the chord's middle lies
// r (cos(delta) - cos(h)) from the chord of half angle h = rate (ub - ua) / 2: at most
// r h^2 / 2, at least r (h^2 / 2 - h^4 / 24 - delta^2 / 2) (Taylor bounds, h <= 1). Each snapped
// point lies within e of its circle point (rounding, snapping, drift, arithmetic), which moves the
// measured distance by at most 2e while the foot of the point stays inside the chord; a chord of
// at least 20e (2 r sin(h) >= 2 r h 5/6) ensures that. Every bound is widened far beyond the
// rounding of its own arithmetic.
class CircularFlatness {
public:
    // Settles no test.
    CircularFlatness() = default;
    CircularFlatness(const CircularLine& line, double tolerance, double step) {
        constexpr double widen = 1e-7;
        const double r = line.radius, rate = line.rate;
        const double e = 1.4142135623730951 * (0.5 * step + 2) + line.drift +
                         1e-12 * line.magnitude + 1e-6;
        // Parameter spans: d = ub - ua, h = rate d / 2.
        min_span = 24 * e / (r * rate) * (1 + 2 * widen);
        max_span = 2 / rate * (1 - widen);
        const double flat_reach = tolerance * (1 - widen) - 2 * e;
        // r (rate d / 2)^2 / 2 < flat_reach.
        flat_span2 = flat_reach > 0 ? 8 * flat_reach / (r * rate * rate) * (1 - widen) : -1;
        bent_reach = (tolerance * (1 + widen) + 2 * e) / r * (1 + widen);
        half_rate = 0.5 * rate * (1 + widen);
        half_rate_lo = 0.5 * rate * (1 - widen);
        rate_hi = rate * (1 + widen);
    }

    Flatness operator()(double ua, double ub, double ux) const {
        const double d = ub - ua;
        if (!(ua >= 0 && ub <= 1 && d >= min_span && d <= max_span && ux > ua && ux < ub))
            return Flatness::unknown;
        if (d * d < flat_span2) return Flatness::flat;
        const double h_hi = half_rate * d, h_lo = half_rate_lo * d;
        const double delta_hi = (std::fabs(ux - ua - 0.5 * d) + 1e-14) * rate_hi;
        const double h_hi2 = h_hi * h_hi;
        const double lower = 0.5 * h_lo * h_lo - h_hi2 * h_hi2 / 24 - 0.5 * delta_hi * delta_hi;
        if (lower * (1 - 1e-7) > bent_reach) return Flatness::bent;
        return Flatness::unknown;
    }

private:
    double min_span = INFINITY, max_span = 0, flat_span2 = -1, bent_reach = INFINITY;
    double half_rate = 0, half_rate_lo = 0, rate_hi = 0;
};

}  // namespace ostra::detail
