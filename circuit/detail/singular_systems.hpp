#pragma once

// Tests shared by the network conversions and the MNA solve for systems whose solution would
// carry no correct digit.

#include <Eigen/Dense>
#include <cmath>
#include <limits>

namespace ostra::detail {

// 1-norm of a matrix: its largest column sum of magnitudes.
inline double norm1(const Eigen::MatrixXcd& m) {
    return m.size() == 0 ? 0.0 : m.cwiseAbs().colwise().sum().maxCoeff();
}

// True when the factorised square matrix A, of 1-norm `norm`, is singular to working precision
// relative to `scale`, the 1-norm of the terms A was formed from (A's own norm when it was not
// formed by a sum): its estimated smallest singular value 1/|A^-1| is below a few times its order
// times the machine epsilon times `scale`, or is not a number. Rounding alone leaves a floating
// network's admittance matrix about 1e-17 relative to its norm, and I - S of an open port as
// small as the rounding of S.
inline bool numerically_singular(const Eigen::PartialPivLU<Eigen::MatrixXcd>& lu, double norm,
                                 double scale) {
    const double limit =
        10.0 * static_cast<double>(lu.rows()) * std::numeric_limits<double>::epsilon();
    return !(lu.rcond() * norm >= limit * scale);
}

// True when `x` fails to solve a x = b: the residual exceeds the square root of the machine
// epsilon relative to |a| |x| + |b| (infinity norms), or something is not finite. A rank-revealing
// solve of a contradictory system returns a least-squares-like x that only this test exposes; a
// consistent singular system (a floating subcircuit) passes.
inline bool fails_to_solve(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& x,
                           const Eigen::MatrixXcd& b) {
    if (!a.allFinite() || !x.allFinite() || !b.allFinite()) return true;
    const double residual = (a * x - b).lpNorm<Eigen::Infinity>();
    const double scale = a.cwiseAbs().rowwise().sum().maxCoeff() * x.lpNorm<Eigen::Infinity>() +
                         b.lpNorm<Eigen::Infinity>();
    return !(residual <= std::sqrt(std::numeric_limits<double>::epsilon()) * scale);
}

}  // namespace ostra::detail
