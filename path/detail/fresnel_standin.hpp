#pragma once

// Temporary local copy of the Fresnel integrals of the core numeric utilities, until they are
// available there.

namespace ostra::detail {

// Integrals from 0 to x of sin and cos of (pi t^2 / 2), with s = sin(pi x^2 / 2) and
// c = cos(pi x^2 / 2).
void fresnel_integrals(double x, double& sf, double& cf, double& s, double& c);

}  // namespace ostra::detail
