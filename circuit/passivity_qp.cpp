// The quadratic program of passivity enforcement: the basis of the variables and the OSQP call.

#include <algorithm>
#include <cmath>
#include <memory>

#include "circuit/pole_residue_numerics.hpp"
#include "osqp.h"

namespace ostra {

namespace {

// A compressed-column copy in the solver's integer type; `upper` keeps only entries on or above
// the diagonal.
struct CscCopy {
    // x holds the values, i the inner indices and p the start of each outer index's entries in x.
    // matrix points into these vectors, so it is valid only while this object lives with them
    // unchanged.
    std::vector<OSQPFloat> x;
    std::vector<OSQPInt> i, p;
    OSQPCscMatrix matrix{};

    CscCopy(const SparseMatrix& m, bool upper) {
        p.reserve(m.cols() + 1);
        p.push_back(0);
        for (int col = 0; col < m.outerSize(); ++col) {
            for (SparseMatrix::InnerIterator it(m, col); it; ++it) {
                // With upper set, entries below the diagonal are dropped, since OSQP reads only
                // the upper triangle of P. Outer indices with 1 and then 2 kept entries give p =
                // {0, 1, 3}.
                if (upper && it.row() > col) continue;
                x.push_back(it.value());
                i.push_back(it.row());
            }
            p.push_back(static_cast<OSQPInt>(x.size()));
        }
        OSQPCscMatrix_set_data(&matrix, m.rows(), m.cols(), static_cast<OSQPInt>(x.size()),
                               x.data(), i.data(), p.data());
    }
};

struct SolverCleanup {
    void operator()(OSQPSolver* solver) const { osqp_cleanup(solver); }
};

}  // namespace

void assemble_pole_basis(bool real, bool feedthrough, const std::vector<double>& frequencies,
                         const std::vector<Complex>& poles, size_t n_out, size_t n_in,
                         SparseMatrix& out, double frequency_scaling) {
    const int a = static_cast<int>(n_out * n_in);
    int blocks = 0;
    // Complex mode has two blocks per pole, the real and imaginary part of its residue. Real mode
    // has two per positive-imaginary pole, one per real pole and none for negative-imaginary ones.
    // The feedthrough adds one block (real) or two, and each block holds a variables, one per
    // matrix element.
    for (const Complex& p : poles) blocks += !real ? 2 : p.imag() > 0 ? 2 : p.imag() == 0 ? 1 : 0;
    if (feedthrough) blocks += real ? 1 : 2;
    const int k_count = static_cast<int>(frequencies.size());
    // Row 2·k·a + e holds the real part and row (2·k + 1)·a + e the imaginary part of element e at
    // frequency k.
    out.resize(2 * k_count * a, blocks * a);
    std::vector<Eigen::Triplet<double, int>> entries;
    entries.reserve(static_cast<size_t>(k_count) * a * blocks * 2);
    for (int k = 0; k < k_count; ++k) {
        const Complex s(0.0, (-frequencies[k]) * frequency_scaling);
        int b = 0;
        // put gives every element of a block the same value, so each block links variable e only
        // to the rows of element e.
        auto put = [&](int block, Complex value) {
            for (int e = 0; e < a; ++e) {
                entries.emplace_back(2 * k * a + e, block * a + e, value.real());
                entries.emplace_back((2 * k + 1) * a + e, block * a + e, value.imag());
            }
        };
        for (const Complex& p : poles) {
            const Complex z1 = 1.0 / (s - p);
            if (!real) {
                put(b, z1);
                // i·z1, so the variables x and y together add (x + iy)/(s - p).
                put(b + 1, Complex(-z1.imag(), z1.real()));
                b += 2;
            } else if (p.imag() > 0) {
                const Complex z2 = 1.0 / (s - std::conj(p));
                // x(z1 + z2) + y·i(z1 - z2) is the response of residue x + iy on p plus its
                // conjugate on conj(p).
                const Complex sum = z1 + z2, difference = z1 - z2;
                put(b, sum);
                put(b + 1, Complex(-difference.imag(), difference.real()));
                b += 2;
            } else if (p.imag() == 0) {
                put(b, z1);
                b += 1;
            }
        }
        if (feedthrough) {
            put(b, Complex(1.0, 0.0));
            if (!real) put(b + 1, Complex(0.0, 1.0));
        }
    }
    out.setFromTriplets(entries.begin(), entries.end());
}

// Returns 0 and fills x with one value per column of A. Otherwise it returns OSQP's nonzero setup
// or solve code, or -1 for an unsolved status or a non-finite value, and leaves x untouched.
int solve_passivity_qp(const SparseMatrix& P, const std::vector<double>& q, const SparseMatrix& A,
                       const std::vector<double>& l, const std::vector<double>& u,
                       std::vector<double>& x) {
    auto settings = std::make_unique<OSQPSettings>();
    osqp_set_default_settings(settings.get());
    settings->verbose = 0;
    CscCopy p_upper(P, true);
    CscCopy a_copy(A, false);
    std::vector<OSQPFloat> lower(l.size());
    // Lower bounds of -INFINITY are clamped to OSQP's own infinity.
    for (size_t i = 0; i < l.size(); ++i) lower[i] = std::max(l[i], -OSQP_INFTY);
    std::vector<OSQPFloat> upper(u.begin(), u.end());
    std::vector<OSQPFloat> linear(q.begin(), q.end());

    OSQPSolver* raw = nullptr;
    const OSQPInt setup = osqp_setup(&raw, &p_upper.matrix, linear.data(), &a_copy.matrix,
                                     lower.data(), upper.data(), A.rows(), A.cols(),
                                     settings.get());
    // The owner calls osqp_cleanup on each return that follows setup.
    std::unique_ptr<OSQPSolver, SolverCleanup> solver(raw);
    if (setup != 0) return static_cast<int>(setup);
    const OSQPInt solved = osqp_solve(solver.get());
    if (solved != 0) return static_cast<int>(solved);
    // Only a solved program is a change worth applying: an infeasible, unfinished or
    // iteration-limited one would corrupt the model.
    if (solver->info->status_val != OSQP_SOLVED) return -1;
    const OSQPFloat* solution = solver->solution->x;
    for (Eigen::Index j = 0; j < A.cols(); ++j)
        if (!std::isfinite(solution[j])) return -1;
    x.assign(solution, solution + A.cols());
    return 0;
}

}  // namespace ostra
