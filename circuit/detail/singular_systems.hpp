#pragma once

// Tests shared by the network conversions and the MNA solve for systems whose solution would
// carry no correct digit. Every test is made on the system after equilibration, so that the units
// and scaling of a network (a 1e12-ohm leakage beside a milliohm conductor) do not make a regular
// system look singular.

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace ostra::detail {

// 1-norm of a matrix: its largest column sum of magnitudes.
template <typename Matrix>
double norm1(const Matrix& m) {
    return m.size() == 0 ? 0.0 : double(m.cwiseAbs().colwise().sum().maxCoeff());
}

// Scaling of the rows and columns of a square system by powers of two (so exact), which brings
// the largest of the given magnitudes in every row and every column into [0.5, 1): entry (i, j)
// is multiplied by 2^-(row[i] + column[j]). A row or column of zeros keeps the exponent 0.
// `magnitude` holds, entry by entry, the sum of the magnitudes of the terms the system's matrix
// was formed from (the matrix's own magnitudes when it was not formed by a sum); it must be
// finite.
struct Equilibration {
    std::vector<int> row, column;

    explicit Equilibration(const Eigen::MatrixXd& magnitude)
        : row(size_t(magnitude.rows()), 0), column(size_t(magnitude.cols()), 0) {
        for (Eigen::Index i = 0; i < magnitude.rows(); ++i) {
            const double largest = magnitude.row(i).maxCoeff();
            if (largest > 0) std::frexp(largest, &row[size_t(i)]);
        }
        for (Eigen::Index j = 0; j < magnitude.cols(); ++j) {
            double largest = 0;
            for (Eigen::Index i = 0; i < magnitude.rows(); ++i) {
                largest = std::max(largest, std::ldexp(magnitude(i, j), -row[size_t(i)]));
            }
            if (largest > 0) std::frexp(largest, &column[size_t(j)]);
        }
    }

    // R m C, for a matrix or the magnitudes.
    template <typename Matrix>
    Matrix system(Matrix m) const {
        for (Eigen::Index i = 0; i < m.rows(); ++i) {
            for (Eigen::Index j = 0; j < m.cols(); ++j) {
                m(i, j) = scale(m(i, j), -row[size_t(i)] - column[size_t(j)]);
            }
        }
        return m;
    }
    // R b, the right-hand sides of the equilibrated system.
    Eigen::MatrixXcd right_hand_side(Eigen::MatrixXcd b) const {
        for (Eigen::Index i = 0; i < b.rows(); ++i) scale_row(b, i, -row[size_t(i)]);
        return b;
    }
    // C y, the solution of the original system from that of the equilibrated one.
    Eigen::MatrixXcd solution(Eigen::MatrixXcd y) const {
        for (Eigen::Index i = 0; i < y.rows(); ++i) scale_row(y, i, -column[size_t(i)]);
        return y;
    }

  private:
    static double scale(double x, int exponent) { return std::ldexp(x, exponent); }
    static std::complex<double> scale(std::complex<double> x, int exponent) {
        return {std::ldexp(x.real(), exponent), std::ldexp(x.imag(), exponent)};
    }
    static void scale_row(Eigen::MatrixXcd& m, Eigen::Index i, int exponent) {
        for (Eigen::Index j = 0; j < m.cols(); ++j) m(i, j) = scale(m(i, j), exponent);
    }
};

// Partial-pivot LU of a square matrix A, factorised after equilibration by the magnitudes of the
// terms A was formed from. A counts as singular when it holds a value that is not finite, when its
// factorisation has a zero pivot (which the estimate below can miss), or when the equilibrated
// matrix's estimated smallest singular value (1 / its inverse's 1-norm) is below a few times its
// order times the machine epsilon times the 1-norm of the equilibrated terms. Rounding alone
// leaves a floating network's admittance matrix about 1e-17 relative to its rows, and I - S of an
// open port as small as the rounding of S. A diagonal matrix whose diagonal entries are all
// non-zero is regular, whatever their scaling; one with a zero on its diagonal (the zero matrix
// too) is singular.
class EquilibratedLU {
  public:
    EquilibratedLU(const Eigen::MatrixXcd& a, const Eigen::MatrixXd& magnitude)
        : scaling_(magnitude.allFinite() ? magnitude : Eigen::MatrixXd::Zero(a.rows(), a.cols())) {
        if (!a.allFinite() || !magnitude.allFinite()) return;
        const Eigen::MatrixXcd b = scaling_.system(a);
        lu_.compute(b);
        const double limit =
            10.0 * static_cast<double>(a.rows()) * std::numeric_limits<double>::epsilon();
        if ((lu_.matrixLU().diagonal().array() == 0.0).any()) return;
        singular_ = !(lu_.rcond() * norm1(b) >= limit * norm1(scaling_.system(magnitude)));
    }

    bool singular() const { return singular_; }

    // A^-1 rhs, meaningful only when the matrix is not singular.
    Eigen::MatrixXcd solve(const Eigen::MatrixXcd& rhs) const {
        return scaling_.solution(lu_.solve(scaling_.right_hand_side(rhs)));
    }

  private:
    bool singular_ = true;
    Equilibration scaling_;
    Eigen::PartialPivLU<Eigen::MatrixXcd> lu_;
};

// True when `x` fails to solve a x = b: in some column, the residual exceeds the square root of
// the machine epsilon relative to |a| |x| + |b| (infinity norms), or something is not finite.
// Meant for an equilibrated system, whose rows are alike in size. A rank-revealing solve of a
// contradictory system returns a least-squares-like x that only this test exposes; a consistent
// singular system (a floating subcircuit) passes.
inline bool fails_to_solve(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& x,
                           const Eigen::MatrixXcd& b) {
    if (!a.allFinite() || !x.allFinite() || !b.allFinite()) return true;
    const double a_norm = a.size() == 0 ? 0.0 : a.cwiseAbs().rowwise().sum().maxCoeff();
    const Eigen::MatrixXcd residual = a * x - b;
    for (Eigen::Index k = 0; k < b.cols(); ++k) {
        const double scale = a_norm * x.col(k).lpNorm<Eigen::Infinity>() +
                             b.col(k).lpNorm<Eigen::Infinity>();
        if (!(residual.col(k).lpNorm<Eigen::Infinity>() <=
              std::sqrt(std::numeric_limits<double>::epsilon()) * scale))
            return true;
    }
    return false;
}

}  // namespace ostra::detail
