#pragma once

// The one computation of a scattering matrix from the voltage and current parts of port waves,
// shared by the Z-to-S and Y-to-S conversions and the Touchstone reader's change of reference
// impedance.

#include <Eigen/Dense>
#include <complex>

#include "circuit/detail/singular_systems.hpp"

namespace ostra::detail {

// S = (X - Y) (X + Y)^-1: the waves of n ports are a = (X + Y) u (incident) and b = (X - Y) u
// (reflected) for any excitation u, where row k of X and Y holds the voltage part V / (2 sqrt
// Re zr) and the current part zr I / (2 sqrt Re zr) of port k's waves at the reference impedance
// zr that S is for. Since X - Y = (X + Y) - 2 Y = -(X + Y) + 2 X, row k of S is e_k - 2 Y_k (X +
// Y)^-1 or -e_k + 2 X_k (X + Y)^-1, and the one of the two whose row X_k or Y_k has the smaller
// magnitudes is taken. A port whose reference impedance lies far above or below the network's
// own impedances (1e50 ohms beside a 50-ohm network) has waves that are nearly all voltage or
// nearly all current; its row keeps the digits of the small part, which forming X - Y would
// round away (the port's wave scale then turns the lost digits into S far above 1). False when
// X + Y is singular (EquilibratedLU, on the magnitudes |X| + |Y|) or S is not finite; `s` is
// then left as it was.
inline bool scattering_of_waves(const Eigen::MatrixXcd& x, const Eigen::MatrixXcd& y,
                                Eigen::MatrixXcd& s) {
    const Eigen::Index n = x.rows();
    Eigen::MatrixXcd part(n, n);
    Eigen::VectorXcd unit(n);
    for (Eigen::Index k = 0; k < n; ++k) {
        if (y.row(k).cwiseAbs().sum() <= x.row(k).cwiseAbs().sum()) {
            part.row(k) = -2.0 * y.row(k);
            unit[k] = 1;
        } else {
            part.row(k) = 2.0 * x.row(k);
            unit[k] = -1;
        }
    }
    // S - diag(unit) = part (X + Y)^-1. The factorisation is of X + Y itself, not of its
    // transpose, so that the equilibration first takes out the scale of each port's waves,
    // however far apart those are.
    const Eigen::MatrixXd magnitude = x.cwiseAbs() + y.cwiseAbs();
    const EquilibratedLU lu(x + y, magnitude);
    if (lu.singular()) return false;
    Eigen::MatrixXcd result = part * lu.solve(Eigen::MatrixXcd::Identity(n, n));
    result.diagonal() += unit;
    if (!result.allFinite()) return false;
    s = std::move(result);
    return true;
}

}  // namespace ostra::detail
