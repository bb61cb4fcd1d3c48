// Pole relocation by relaxed vector fitting.

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>
#include <Eigen/QR>

#include "core/interrupt.hpp"
#include "circuit/pole_residue_numerics.hpp"

namespace ostra {

namespace {

constexpr double two_pi = 6.283185307179586;
// Smallest magnitude allowed for the real part of a pole.
constexpr double pole_floor = 1e-10;

template <class S>
using Matrix = Eigen::Matrix<S, Eigen::Dynamic, Eigen::Dynamic>;
template <class S>
using Vector = Eigen::Matrix<S, Eigen::Dynamic, 1>;

// The rows of a complex matrix in the arithmetic of S: as they are, or real parts stacked over
// imaginary parts.
template <class S>
Matrix<S> working_rows(const ComplexMatrix& m) {
    // In real arithmetic the real parts are stacked over the imaginary parts, so a real
    // least-squares solution minimises the same complex residual norm with real unknowns.
    if constexpr (std::is_same_v<S, double>) {
        Matrix<double> out(2 * m.rows(), m.cols());
        out.topRows(m.rows()) = m.real();
        out.bottomRows(m.rows()) = m.imag();
        return out;
    } else {
        return m;
    }
}

template <class S>
double magnitude(S v) {
    return std::abs(v);
}

// Basis matrix at the sample points: one column per pole (complex) or per real basis function
// (conjugate-pair walk), then a column of ones. False when a real walk yields another count.
bool fill_basis(bool real, const std::vector<Complex>& poles, const Eigen::VectorXcd& s,
                ComplexMatrix& phi) {
    // Columns 0 to n-1 come from the poles and column n is ones. In real mode a positive-imaginary
    // pole takes two columns, z1 + z2 and i(z1 - z2), and a negative-imaginary one takes none; a
    // lone pole -1 + 2i with n = 1 fails the room check.
    const Eigen::Index k_count = s.size();
    const Eigen::Index n = static_cast<Eigen::Index>(poles.size());
    phi.resize(k_count, n + 1);
    Eigen::Index j = 0;
    for (const Complex& p : poles) {
        if (!real) {
            for (Eigen::Index k = 0; k < k_count; ++k) phi(k, j) = 1.0 / (s[k] - p);
            ++j;
        } else if (p.imag() == 0) {
            if (j >= n) return false;
            for (Eigen::Index k = 0; k < k_count; ++k) phi(k, j) = 1.0 / (s[k] - p);
            ++j;
        } else if (p.imag() > 0) {
            if (j + 1 >= n) return false;
            const Complex i(0.0, 1.0);
            for (Eigen::Index k = 0; k < k_count; ++k) {
                const Complex z1 = 1.0 / (s[k] - p), z2 = 1.0 / (s[k] - std::conj(p));
                phi(k, j) = z1 + z2;
                phi(k, j + 1) = i * z1 - i * z2;
            }
            j += 2;
        }
    }
    // Fails when the walk did not fill exactly n columns; for example {-1 - 2i, -3} leaves j at 1
    // of 2.
    if (j != n) return false;
    phi.col(n).setOnes();
    return true;
}

// Least squares with every column scaled to unit norm first (a zero or non-finite norm is left
// unscaled).
template <class S>
Vector<S> scaled_least_squares(Matrix<S>& a, const Vector<S>& b) {
    // Scaling column j by 1/norm and then the solution entry by the same factor solves the
    // original problem: with A' = A·diag(s), A'y = b gives x = diag(s)·y. a is modified in place.
    Eigen::VectorXd scale(a.cols());
    for (Eigen::Index j = 0; j < a.cols(); ++j) {
        const double norm = a.col(j).norm();
        scale[j] = (norm > 0 && std::isfinite(norm)) ? 1.0 / norm : 1.0;
        a.col(j) *= scale[j];
    }
    Vector<S> x = a.colPivHouseholderQr().solve(b);
    for (Eigen::Index j = 0; j < x.size(); ++j) x[j] *= scale[j];
    return x;
}

// The per-row systems of the weighting function share their first R columns (the basis), so the
// Householder reflections of those columns are computed once and applied to each row's other
// columns; the remaining factorisation of each row is the trailing block's own.
template <class S>
struct SharedBasisQr {
    Eigen::HouseholderQR<Matrix<S>> qr;
    Eigen::Index r = 0;

    // With no shared columns nothing is factored, and reduce works on x alone.
    SharedBasisQr(const Matrix<S>& basis) : r(basis.cols()) {
        if (r > 0) qr.compute(basis);
    }

    // Reduces [basis | x] with right-hand side b and keeps the `keep` by `keep` triangular block
    // at rows and columns R ... R + keep - 1 and the matching entries of Q^H b.
    void reduce(Matrix<S>& x, Vector<S>& b, Eigen::Index keep, Matrix<S>& block_out,
                Vector<S>& rhs_out) const {
        // Q^H of the basis turns its columns into R over zeros, so the rows below r involve only
        // x's columns and b's tail, with the basis unknowns eliminated. The basis and x must have
        // the same row count, and keep must not exceed the trailing rows.
        if (r > 0) {
            x.applyOnTheLeft(qr.householderQ().adjoint());
            b.applyOnTheLeft(qr.householderQ().adjoint());
        }
        const Eigen::Index rows = x.rows() - r;
        Eigen::HouseholderQR<Matrix<S>> trailing(x.bottomRows(rows));
        Vector<S> tb = b.tail(rows);
        tb.applyOnTheLeft(trailing.householderQ().adjoint());
        block_out = trailing.matrixQR()
                        .topLeftCorner(keep, keep)
                        .template triangularView<Eigen::Upper>();
        rhs_out = tb.head(keep);
    }
};

template <class S>
struct Relocation {
    bool real, feedthrough, stable;
    // K sample frequencies, E data elements, n poles and r basis columns (n + 1 with feedthrough,
    // n otherwise); h_norm is the Frobenius norm of h.
    Eigen::Index k_count, e_count, n, r;
    Eigen::VectorXcd s;
    ComplexMatrix h;  // K by E
    double h_norm = 0;

    // Weighting function coefficients (c_0 ... c_{N-1}, d) of the relaxed problem.
    Vector<S> solve_sigma_relaxed(const ComplexMatrix& phi) const {
        // Each sample row asks basis · residues - h_e · φ · c = 0 for element e, with the ones
        // column of φ carrying d. The extra row is zero over the basis and asks scale · Σ_m c_m
        // Σ_k Re φ_m(s_k) = h_norm. The ones column contributes h_norm · d there, so an all-zero c
        // cannot meet it.
        const double scale = h_norm / static_cast<double>(k_count);
        Matrix<S> base = working_rows<S>(phi.leftCols(r));
        const Eigen::Index wrows = base.rows();
        base.conservativeResize(wrows + 1, Eigen::NoChange);
        base.row(wrows).setZero();
        SharedBasisQr<S> shared(base);
        Matrix<S> relax(1, n + 1);
        for (Eigen::Index m = 0; m <= n; ++m) relax(0, m) = scale * phi.col(m).real().sum();

        Matrix<S> stacked(e_count * (n + 1), n + 1);
        Vector<S> stacked_b(e_count * (n + 1));
        Matrix<S> block;
        Vector<S> rhs;
        // The residues differ per element, but c and d are shared. Each element's reduced square
        // block of size n + 1 is therefore stacked, and all are solved together: E = 4 and n = 6
        // give a 28 by 7 system.
        for (Eigen::Index e = 0; e < e_count; ++e) {
            Matrix<S> x(wrows + 1, n + 1);
            x.topRows(wrows) = working_rows<S>(-(h.col(e).asDiagonal() * phi));
            x.row(wrows) = relax;
            Vector<S> b = Vector<S>::Zero(wrows + 1);
            b[wrows] = h_norm;
            shared.reduce(x, b, n + 1, block, rhs);
            stacked.middleRows(e * (n + 1), n + 1) = block;
            stacked_b.segment(e * (n + 1), n + 1) = rhs;
        }
        return scaled_least_squares<S>(stacked, stacked_b);
    }

    // c_0 ... c_{N-1} for a fixed d.
    Vector<S> solve_sigma_fixed(const ComplexMatrix& phi, S d) const {
        // With d fixed, its column moves to the right-hand side as d · h_e, which leaves an
        // n-square block per element.
        SharedBasisQr<S> shared(working_rows<S>(phi.leftCols(r)));
        Matrix<S> stacked(e_count * n, n);
        Vector<S> stacked_b(e_count * n);
        Matrix<S> block;
        Vector<S> rhs;
        for (Eigen::Index e = 0; e < e_count; ++e) {
            Matrix<S> x = working_rows<S>(-(h.col(e).asDiagonal() * phi.leftCols(n)));
            Vector<S> b = working_rows<S>(Complex(d) * h.col(e));
            shared.reduce(x, b, n, block, rhs);
            stacked.middleRows(e * n, n) = block;
            stacked_b.segment(e * n, n) = rhs;
        }
        return scaled_least_squares<S>(stacked, stacked_b);
    }

    // Stable mode forces a negative real part of at least pole_floor in magnitude (3 becomes -3,
    // 1e-12 becomes -1e-10). Otherwise only parts within pole_floor of zero move out: zero and
    // small negatives go to -pole_floor, small positives to pole_floor.
    double treat_real_part(double re) const {
        if (stable) return std::fabs(re) < pole_floor ? -pole_floor : -std::fabs(re);
        if (re > -pole_floor && re <= 0) return -pole_floor;
        if (re > 0 && re < pole_floor) return pole_floor;
        return re;
    }

    // The zeros of the weighting function: the new poles; none when the eigenvalues cannot be
    // computed (the caller then keeps the poles it has).
    std::vector<Complex> sigma_zeros(const std::vector<Complex>& poles, const Vector<S>& c,
                                     S d) const {
        std::vector<Complex> result;
        result.reserve(poles.size());
        // The zeros of σ(s) = Σ c_m φ_m(s) + d are taken as the eigenvalues of the pole matrix
        // plus b c^T. In real mode each pair sits as a real 2 by 2 block [Re, Im; -Im, Re] whose b
        // entry is -2/d on its first row.
        if constexpr (std::is_same_v<S, double>) {
            Eigen::MatrixXd m = Eigen::MatrixXd::Zero(n, n);
            Eigen::VectorXd b = Eigen::VectorXd::Zero(n);
            Eigen::Index j = 0;
            for (const Complex& p : poles) {
                if (p.imag() == 0) {
                    m(j, j) = p.real();
                    b[j] = -1.0 / d;
                    j += 1;
                } else if (p.imag() > 0) {
                    m(j, j) = p.real();
                    m(j, j + 1) = p.imag();
                    m(j + 1, j) = -p.imag();
                    m(j + 1, j + 1) = p.real();
                    b[j] = -2.0 / d;
                    j += 2;
                }
            }
            m += b * c.head(n).transpose();
            if (!m.allFinite()) return result;
            Eigen::EigenSolver<Eigen::MatrixXd> solver(m, false);
            if (solver.info() != Eigen::Success) return result;
            const auto& values = solver.eigenvalues();
            // Eigenvalues of a real matrix come in conjugate pairs. Each positive-imaginary one
            // yields itself and its conjugate, and negative-imaginary ones are dropped, so the
            // list keeps the paired layout that fill_basis walks.
            for (Eigen::Index i = 0; i < values.size(); ++i) {
                const Complex v = values[i];
                const double re = treat_real_part(v.real());
                if (v.imag() == 0) {
                    result.emplace_back(re, 0.0);
                } else if (v.imag() > 0) {
                    result.emplace_back(re, v.imag());
                    result.emplace_back(re, -v.imag());
                }
            }
        } else {
            // Complex mode uses diag(poles) minus the rank-one term 1 c^T / d.
            ComplexMatrix m = -(Eigen::VectorXcd::Ones(n) * c.head(n).transpose()) / d;
            for (Eigen::Index i = 0; i < n; ++i) m(i, i) += poles[i];
            if (!m.allFinite()) return result;
            Eigen::ComplexEigenSolver<ComplexMatrix> solver(m, false);
            if (solver.info() != Eigen::Success) return result;
            const auto& values = solver.eigenvalues();
            for (Eigen::Index i = 0; i < values.size(); ++i)
                result.emplace_back(treat_real_part(values[i].real()), values[i].imag());
        }
        return result;
    }

    // Residues (R by E) of the basis and the RMS error of the fit.
    Matrix<S> solve_residues(const ComplexMatrix& phi, double& rms) const {
        const ComplexMatrix basis = phi.leftCols(r);
        Matrix<S> x;
        // In real mode the stacked rows give real residues. rms = sqrt(Σ|h - fit|² / (K·E)), so K
        // = 10, E = 2 and a squared sum of 0.8 give 0.2. With no basis columns the fit is zero.
        if (r > 0) {
            x = working_rows<S>(basis).colPivHouseholderQr().solve(working_rows<S>(h));
        } else {
            x = Matrix<S>::Zero(0, e_count);
        }
        const ComplexMatrix fit = r > 0 ? ComplexMatrix(basis * x.template cast<Complex>())
                                        : ComplexMatrix(ComplexMatrix::Zero(k_count, e_count));
        const double sum = (h - fit).cwiseAbs2().sum();
        rms = std::sqrt(sum / static_cast<double>(k_count * e_count));
        return x;
    }

    RelocationResult run(const std::vector<Complex>& starting_poles, uint64_t max_iterations,
                         uint64_t max_stale_iterations, double tolerance,
                         double frequency_scaling) const {
        RelocationResult result;
        std::vector<Complex> poles = starting_poles;
        for (Complex& p : poles) {
            // Starting poles are multiplied by frequency_scaling / 2π into the units of s, and
            // real parts within pole_floor of zero become -pole_floor.
            p *= frequency_scaling / two_pi;
            if (std::fabs(p.real()) < pole_floor) p = Complex(-pole_floor, p.imag());
        }
        std::vector<Complex> best_poles = poles;
        ComplexMatrix phi;
        // A starting set that fill_basis rejects gives an empty result.
        if (!fill_basis(real, poles, s, phi)) return result;

        // tolerance < 2·tolerance + 1 holds for finite tolerances above -1. A NaN, infinite or
        // lower tolerance skips the iterations, and only the residues are fitted.
        const double last = 2 * tolerance + 1;
        if (n > 0 && tolerance < last) {
            double best = std::numeric_limits<double>::max();
            // stale counts down each pass and returns to max_stale_iterations on every strict
            // improvement, so the loop stops after that many passes without one. budget caps the
            // passes overall, and either set to 0 allows none.
            uint64_t stale = max_stale_iterations, budget = max_iterations;
            while (true) {
                // An interrupted fit fails like any other (the caller reports the interrupt).
                if (interrupt_pending()) return result;
                if (stale == 0) break;
                --stale;
                if (budget == 0) break;
                --budget;
                const Vector<S> coefficients = solve_sigma_relaxed(phi);
                S d = coefficients[n];
                const S d0 = d;
                const double ad = magnitude(d);
                // d's magnitude is clamped to [1e-18, 1e18] keeping its sign or phase (-1e-20
                // becomes -1e-18, and 0 becomes 1e-18). c is then solved again for the clamped d.
                if (ad < 1e-18) d = ad == 0 ? S(1e-18) : S(d * (1e-18 / ad));
                else if (ad > 1e18) d = S(d * (1e18 / ad));
                Vector<S> c = coefficients;
                if (d != d0) c.head(n) = solve_sigma_fixed(phi, d);
                std::vector<Complex> next = sigma_zeros(poles, c, d);
                // A failed eigen-solve, a changed count or an unpaired set stops the iterations;
                // phi is rebuilt for the current poles, which are kept.
                if (next.size() != poles.size() || !fill_basis(real, next, s, phi)) {
                    fill_basis(real, poles, s, phi);
                    break;
                }
                poles = std::move(next);
                double error = 0;
                solve_residues(phi, error);
                // Only a strictly smaller error replaces best_poles. A NaN error never does, and
                // it also ends the loop through the test below.
                if (best > error) {
                    best = error;
                    best_poles = poles;
                    stale = max_stale_iterations;
                }
                if (!(error > tolerance)) break;
            }
        }

        // Without any improvement, best_poles are still the scaled starting poles.
        poles = best_poles;
        fill_basis(real, poles, s, phi);
        double rms = 0;
        const Matrix<S> x = solve_residues(phi, rms);
        result.frequency_scaling = frequency_scaling;
        result.rms_error = rms;
        result.residues.assign(e_count, {});
        for (Eigen::Index e = 0; e < e_count; ++e) {
            auto& row = result.residues[e];
            row.reserve(n + 1);
            // Each row holds n residues and then the constant term, which is zero without
            // feedthrough. In real mode a pair's entries x_j and x_{j+1} give residues x_j ± i
            // x_{j+1} on p and conj(p).
            if (!real) {
                for (Eigen::Index j = 0; j < n; ++j) row.push_back(Complex(x(j, e)));
            } else {
                Eigen::Index j = 0;
                for (const Complex& p : poles) {
                    if (p.imag() == 0) {
                        row.push_back(Complex(x(j, e)));
                        j += 1;
                    } else if (p.imag() > 0) {
                        const Complex re(x(j, e)), im(x(j + 1, e));
                        row.push_back(re + Complex(0, 1) * im);
                        row.push_back(re - Complex(0, 1) * im);
                        j += 2;
                    }
                }
            }
            row.push_back(feedthrough ? Complex(x(n, e)) : Complex(0.0, 0.0));
        }
        // Real mode lists each positive-imaginary pole followed by its conjugate, matching the
        // residue order. Poles and residues stay in the scaled units, and frequency_scaling is
        // returned with them.
        if (real) {
            for (const Complex& p : poles) {
                if (p.imag() == 0) {
                    result.poles.push_back(p);
                } else if (p.imag() > 0) {
                    result.poles.push_back(p);
                    result.poles.push_back(std::conj(p));
                }
            }
        } else {
            result.poles = std::move(poles);
        }
        return result;
    }
};

}  // namespace

// Fewer than 2 frequencies allow no poles. K = 10 allows 8 in real mode, and in complex mode
// min(8, 4) = 4 with feedthrough or min(8, 5) = 5 without.
uint64_t max_pole_count(bool real, bool feedthrough, uint64_t num_frequencies) {
    if (num_frequencies < 2) return 0;
    const uint64_t limit = num_frequencies - 2;
    if (real) return limit;
    return std::min(limit, feedthrough ? (num_frequencies - 1) / 2 : num_frequencies / 2);
}

RelocationResult relocate_poles(bool real, bool feedthrough, bool stable,
                                const std::vector<double>& frequencies,
                                const std::vector<std::vector<Complex>>& data,
                                const std::vector<Complex>& starting_poles,
                                uint64_t max_iterations, uint64_t max_stale_iterations,
                                double rms_tolerance) {
    const size_t k_count = frequencies.size(), n = starting_poles.size();
    // Each failed check returns a default result: too many poles for the samples, no data,
    // unpaired poles in real mode, or a data row whose length is not K.
    if (!(n + 1 < k_count) || n > max_pole_count(real, feedthrough, k_count) || data.empty())
        return {};
    if (real && !poles_in_conjugate_pairs(starting_poles)) return {};
    ComplexMatrix h(k_count, data.size());
    for (size_t e = 0; e < data.size(); ++e) {
        if (data[e].size() != k_count) return {};
        for (size_t k = 0; k < k_count; ++k) h(k, e) = data[e][k];
    }
    double f_min = std::numeric_limits<double>::max();
    for (double f : frequencies)
        if (f != 0) f_min = std::min(f_min, std::fabs(f));
    // The smallest nonzero |f| maps to |s| = 1: frequencies {0, 1e6, 2e6} give scaling 1e-6 and s
    // = 0, -1i, -2i.
    const double scaling = 1.0 / f_min;
    Eigen::VectorXcd s(k_count);
    for (size_t k = 0; k < k_count; ++k) s[k] = Complex(0.0, -frequencies[k] * scaling);

    auto run = [&](auto tag) {
        using S = decltype(tag);
        // The initialisers follow the field order of Relocation.
        Relocation<S> r{real,
                        feedthrough,
                        stable,
                        static_cast<Eigen::Index>(k_count),
                        static_cast<Eigen::Index>(data.size()),
                        static_cast<Eigen::Index>(n),
                        static_cast<Eigen::Index>(feedthrough ? n + 1 : n),
                        s,
                        h,
                        h.norm()};
        return r.run(starting_poles, max_iterations, max_stale_iterations, rms_tolerance, scaling);
    };
    // Real mode solves with real unknowns over stacked real and imaginary rows; complex mode
    // solves with complex unknowns.
    return real ? run(double{}) : run(Complex{});
}

}  // namespace ostra
