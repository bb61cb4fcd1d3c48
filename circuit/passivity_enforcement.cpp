// Passivity enforcement by a sequence of quadratic programs.

#include <cmath>

#include <Eigen/SVD>

#include "circuit/pole_residue_matrix.hpp"
#include "circuit/pole_residue_numerics.hpp"

namespace ostra {

namespace {

using Triplet = Eigen::Triplet<double, int>;

// x / d with d first scaled to a modulus of about 1.
Complex scaled_quotient(Complex x, Complex d) {
    // Scaling d so that its larger part is 1 keeps norm(ds) between 1 and 2 whatever d's
    // magnitude. For d = 3e200 + 4e200i, m = 4e200, ds = 0.75 + 1i and norm(ds) = 1.5625, whereas
    // norm(d) itself would overflow. A zero d gives m = 0 and non-finite parts, and the allFinite
    // check on the sampled matrix then ends the step early.
    const double m = std::max(std::fabs(d.real()), std::fabs(d.imag()));
    const Complex ds(d.real() / m, d.imag() / m);
    return (x * std::conj(ds)) / std::norm(ds) / m;
}

// D with every singular value exactly 1 lowered by the margin, re-composed from its thin
// decomposition.
void recompose_constant(ComplexMatrix& d, double margin) {
    // Only singular values exactly equal to 1.0 are lowered; larger ones are left to the
    // constraints built on D later in the loop. D is rebuilt from U, the new values and V even
    // when none of them changed.
    Eigen::JacobiSVD<ComplexMatrix> svd(d, Eigen::ComputeThinU | Eigen::ComputeThinV);
    Eigen::VectorXd sigma = svd.singularValues();
    for (double& v : sigma)
        if (v == 1.0) v = 1.0 - margin;
    d = svd.matrixU() * sigma.asDiagonal() * svd.matrixV().adjoint();
}

}  // namespace

void enforce_passivity_step(bool real, bool feedthrough, std::vector<Complex>& poles,
                            ResidueGrid& grid, size_t n_in, size_t n_out,
                            const std::vector<double>& frequencies, uint64_t max_iterations,
                            double h, double constant_margin, double sample_margin) {
    if (n_in == 0 || n_out == 0) return;
    // The conjugate-pair layout gives a pole with negative imaginary part its partner's change:
    // without an exact partner there is nothing to give it.
    if (real && !poles_in_conjugate_pairs(poles)) return;
    // Every pole is reflected into the closed left half-plane (real part -|Re p|) and keeps its
    // imaginary part; the caller's poles keep this reflection on every return from here on.
    for (Complex& p : poles) p = Complex(-std::fabs(p.real()), p.imag());

    const size_t num_poles = poles.size();
    const int a = static_cast<int>(n_out * n_in);
    std::vector<ComplexMatrix> matrices;
    // matrices holds num_poles residue matrices followed by the constant term at index num_poles.
    // The reference d stays valid because the vector is never resized afterwards.
    build_residue_matrices(num_poles, grid, n_in, n_out, matrices);
    ComplexMatrix& d = matrices[num_poles];
    // A model with values that are not finite has no meaningful correction.
    for (const ComplexMatrix& m : matrices)
        if (!m.allFinite()) return;

    // The same model in units where the poles are about 1: s, the poles and the residues divided
    // by a power of two (exact), so that the programs the solver sees are well scaled whatever
    // unit the model's frequency scaling gives the poles. Constant terms and frequencies stay.
    const std::vector<Complex> reflected = poles;
    double unit = 0;
    for (const Complex& p : poles) unit = std::max(unit, std::abs(p));
    // unit is the power of two nearest to the largest pole modulus on a log scale: a largest |p|
    // of 3000 gives log2 ≈ 11.55, rounded to 12, so unit = 4096. Dividing s (through h), the poles
    // and the residues by the same unit leaves each R/(s - p) unchanged. A zero or non-finite
    // maximum leaves unit at 1.
    unit = (unit > 0 && std::isfinite(unit)) ? std::exp2(std::round(std::log2(unit))) : 1.0;
    for (Complex& p : poles) p /= unit;
    for (size_t n = 0; n < num_poles; ++n) matrices[n] /= unit;
    h /= unit;
    // Restore writes the reflected, unscaled poles back on every exit after this point, early
    // returns included. The grid is written only at the end, so an early return leaves the
    // residues as they were.
    struct Restore {
        std::vector<Complex>& poles;
        const std::vector<Complex>& reflected;
        ~Restore() { poles = reflected; }
    } restore{poles, reflected};

    SparseMatrix basis;
    assemble_pole_basis(real, feedthrough, frequencies, poles, n_out, n_in, basis, h);
    // The objective B^T B with a zero linear term makes the program minimise the squared size of
    // the change in the model's response. The basis rows hold the real and imaginary part of each
    // element at each given frequency.
    const SparseMatrix objective = (SparseMatrix(basis.transpose()) * basis).pruned();
    const int variables = static_cast<int>(basis.cols());
    const std::vector<double> linear(variables, 0.0);
    // Column of the first variable of D in the variable layout.
    int d_column = 0;
    // Counts the variable blocks before D in the order assemble_pole_basis uses. Complex mode has
    // two per pole. Real mode has two per pole with positive imaginary part, one per real pole and
    // none for the negative-imaginary partners.
    for (const Complex& p : poles) d_column += (!real || p.imag() > 0) ? 2 : p.imag() == 0 ? 1 : 0;
    d_column *= a;

    // Without a feedthrough variable D cannot change, so nothing can be gained when there are no
    // poles or when a singular value of D is 1 or more (or NaN). The grid is then left untouched.
    if (!feedthrough) {
        if (num_poles == 0) return;
        for (double sigma : singular_values(d))
            if (!(sigma < 1.0)) return;
    }

    // Each pass measures the violations before solving, so at most max_iterations programs are
    // solved and the last correction is still checked. With feedthrough, D's singular values at
    // exactly 1 are pulled below 1 before every measurement.
    for (uint64_t iteration = 0;; ++iteration) {
        if (feedthrough) recompose_constant(d, constant_margin);
        std::vector<Complex> eigenvalues;
        hamiltonian_eigenvalues(poles, matrices, eigenvalues);
        std::vector<double> crossings;
        std::vector<uint64_t> counts;
        if (count_passivity_violations(poles, matrices, eigenvalues, crossings, counts, h) == 0)
            break;
        if (iteration == max_iterations) break;

        // One test frequency is placed at the midpoint of each band between consecutive crossings
        // whose count is nonzero: crossings 0.2 and 0.6 with counts[l + 1] = 1 give a test at 0.4.
        std::vector<double> tests;
        for (size_t l = 0; l + 1 < crossings.size(); ++l)
            if (counts[l + 1] != 0) tests.push_back((crossings[l] + crossings[l + 1]) * 0.5);

        std::vector<Triplet> g_entries;
        std::vector<double> upper;
        for (size_t o = 0; o < tests.size(); ++o) {
            // Same sign and scaling as the sample points of assemble_pole_basis, with h already
            // divided by unit to match the scaled poles.
            const Complex s(0.0, -(tests[o] * h));
            // hs is the model's matrix at the test frequency: D plus each residue matrix divided
            // by (s - p).
            ComplexMatrix hs = d;
            for (size_t n = 0; n < num_poles; ++n)
                for (Eigen::Index t = 0; t < hs.cols(); ++t)
                    for (Eigen::Index q = 0; q < hs.rows(); ++q)
                        hs(q, t) += scaled_quotient(matrices[n](q, t), s - poles[n]);
            if (!hs.allFinite()) return;
            Eigen::JacobiSVD<ComplexMatrix> svd(hs, Eigen::ComputeThinU | Eigen::ComputeThinV);
            const Eigen::VectorXd& sigma = svd.singularValues();
            // Each singular value σ ≥ 1 gets one row bounding its first-order change Re(u^H ΔH v)
            // by 1 - σ - margin. For σ = 1.05 and margin 0.01, the change must lower σ by at least
            // 0.06. With ΔH(q,t) = x + iy, each term is Re(c) x - Im(c) y, which gives the two
            // coefficients.
            for (Eigen::Index v = 0; v < sigma.size(); ++v) {
                if (!(sigma[v] >= 1.0)) continue;
                const int row = static_cast<int>(upper.size());
                upper.push_back((1 - sigma[v]) - sample_margin);
                for (Eigen::Index q = 0; q < hs.rows(); ++q) {
                    for (Eigen::Index t = 0; t < hs.cols(); ++t) {
                        const Complex c = std::conj(svd.matrixU()(q, v)) * svd.matrixV()(t, v);
                        const int e = static_cast<int>(q * n_in + t);
                        // The column matches the rows of the test basis: the real part of element
                        // e at test o is row 2·o·a + e, and the imaginary part is row (2·o + 1)·a
                        // + e.
                        g_entries.emplace_back(row, static_cast<int>(2 * o * a + e), c.real());
                        g_entries.emplace_back(row, static_cast<int>((2 * o + 1) * a + e),
                                               -c.imag());
                    }
                }
            }
        }
        const int sample_rows = static_cast<int>(upper.size());
        SparseMatrix g(sample_rows, static_cast<int>(2 * tests.size() * a));
        g.setFromTriplets(g_entries.begin(), g_entries.end());
        SparseMatrix test_basis;
        assemble_pole_basis(real, feedthrough, tests, poles, n_out, n_in, test_basis, h);
        test_basis.conservativeResize(test_basis.rows(), variables);
        // The test basis maps the variables to ΔH at the tests, so g times it expresses each
        // constraint row in terms of the variables.
        const SparseMatrix sampled = g * test_basis;

        std::vector<Triplet> a_entries;
        for (int col = 0; col < sampled.outerSize(); ++col)
            for (SparseMatrix::InnerIterator it(sampled, col); it; ++it)
                a_entries.emplace_back(it.row(), col, it.value());
        // The constant term is the response at infinite frequency. Its singular values at 1 or
        // above are constrained with constant_margin, through the real column only in real mode,
        // where D stays real.
        if (feedthrough) {
            Eigen::JacobiSVD<ComplexMatrix> svd(d, Eigen::ComputeThinU | Eigen::ComputeThinV);
            const Eigen::VectorXd& sigma = svd.singularValues();
            for (Eigen::Index v = 0; v < sigma.size(); ++v) {
                if (!(sigma[v] >= 1.0)) continue;
                const int row = static_cast<int>(upper.size());
                upper.push_back((1 - sigma[v]) - constant_margin);
                for (Eigen::Index q = 0; q < d.rows(); ++q) {
                    for (Eigen::Index t = 0; t < d.cols(); ++t) {
                        const Complex c = std::conj(svd.matrixU()(q, v)) * svd.matrixV()(t, v);
                        const int e = static_cast<int>(q * n_in + t);
                        a_entries.emplace_back(row, d_column + e, c.real());
                        if (!real) a_entries.emplace_back(row, d_column + a + e, -c.imag());
                    }
                }
            }
        }
        // The sample constraints come first and the constraints on D follow; all of them are
        // one-sided.
        SparseMatrix constraints(static_cast<int>(upper.size()), variables);
        constraints.setFromTriplets(a_entries.begin(), a_entries.end());
        const std::vector<double> lower(upper.size(), -INFINITY);
        std::vector<double> x;
        // A failed solve leaves the residues as they were before the call.
        if (solve_passivity_qp(objective, linear, constraints, lower, upper, x) != 0) return;

        // b walks the variable blocks in basis order. In real mode a positive-imaginary pole takes
        // x_b + i x_{b+1} and its conjugate partner takes the conjugate, which reproduces x_b (z1
        // + z2) + x_{b+1} i (z1 - z2) from the basis. Negative-imaginary poles are skipped because
        // their partner carries their change.
        int b = 0;
        for (size_t n = 0; n < num_poles; ++n) {
            const Complex p = poles[n];
            if (real && p.imag() < 0) continue;
            size_t partner = n;
            // The reflection and the power-of-two division act alike on both members of a pair, so
            // the exact conjugate checked at entry is found here.
            if (real && p.imag() > 0) {
                for (size_t k = 0; k < num_poles; ++k) {
                    if (poles[k].real() == p.real() && poles[k].imag() == -p.imag()) {
                        partner = k;
                        break;
                    }
                }
            }
            for (Eigen::Index q = 0; q < d.rows(); ++q) {
                for (Eigen::Index t = 0; t < d.cols(); ++t) {
                    const int e = static_cast<int>(q * n_in + t);
                    if (!real) {
                        matrices[n](q, t) += Complex(x[b * a + e], x[(b + 1) * a + e]);
                    } else if (p.imag() > 0) {
                        matrices[n](q, t) += Complex(x[b * a + e], x[(b + 1) * a + e]);
                        matrices[partner](q, t) += Complex(x[b * a + e], -x[(b + 1) * a + e]);
                    } else {
                        matrices[n](q, t) += x[b * a + e];
                    }
                }
            }
            b += (!real || p.imag() > 0) ? 2 : 1;
        }
        // After the pole loop, b sits at D's block, d_column / a.
        if (feedthrough) {
            for (Eigen::Index q = 0; q < d.rows(); ++q) {
                for (Eigen::Index t = 0; t < d.cols(); ++t) {
                    const int e = static_cast<int>(q * n_in + t);
                    if (!real) d(q, t) += Complex(x[b * a + e], x[(b + 1) * a + e]);
                    else d(q, t) += x[b * a + e];
                }
            }
        }
    }

    // Residues return to the caller's units; D was never scaled. Each grid entry receives the
    // num_poles residues followed by D.
    for (size_t n = 0; n < num_poles; ++n) matrices[n] *= unit;
    for (size_t q = 0; q < n_out; ++q) {
        for (size_t t = 0; t < n_in; ++t) {
            auto& values = grid[t + q * n_in];
            values.resize(num_poles + 1);
            for (size_t n = 0; n <= num_poles; ++n)
                values[n] = matrices[n](static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(t));
        }
    }
}

// The member poles are passed by reference and come back reflected into the left half-plane. The
// residues are stacked into a grid indexed t + q·inputs and written back under {input, output};
// they are unchanged if enforcement stopped early.
void PoleResidueMatrix::enforce_passivity(bool real, bool feedthrough,
                                          const std::vector<double>& frequencies,
                                          uint64_t max_iterations, double constant_margin,
                                          double sample_margin) {
    std::vector<std::string> inputs, outputs;
    ResidueGrid grid;
    stack_residue_grid(residues, inputs, outputs, grid);
    enforce_passivity_step(real, feedthrough, poles, grid, inputs.size(), outputs.size(),
                           frequencies, max_iterations, frequency_scaling, constant_margin,
                           sample_margin);
    for (size_t q = 0; q < outputs.size(); ++q)
        for (size_t t = 0; t < inputs.size(); ++t)
            residues[{inputs[t], outputs[q]}] = grid[t + q * inputs.size()];
}

}  // namespace ostra
