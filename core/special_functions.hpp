#pragma once

namespace ostra {

// Fresnel integrals at x, normalised as the integrals from 0 to x of sin(pi t^2 / 2) (sf) and
// cos(pi t^2 / 2) (cf); s and c receive sin and cos of pi x^2 / 2. Accurate to a few 1e-8.
void fresnel_integrals(double x, double& sf, double& cf, double& s, double& c);

// The z with Phi(z) = p for the standard normal distribution; -infinity for p <= 0 and
// +infinity for p >= 1. Accurate to about 1e-16 relative.
double inverse_normal_cdf(double p);

}  // namespace ostra
