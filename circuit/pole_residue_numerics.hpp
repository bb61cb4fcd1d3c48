#pragma once

// Numerical building blocks of pole-residue fitting and passivity: the residue grid and matrices,
// singular values, the Hamiltonian passivity test, pole relocation by relaxed vector fitting,
// starting poles and the passivity quadratic program. The `PoleResidueMatrix` members
// `get_rms_error`, `is_passive` and `enforce_passivity` and the fit step `fit_pole_residue`
// are built from them.

#include <complex>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "core/error_handler.hpp"

namespace ostra {

class PoleResidueMatrix;
class SMatrix;

using Complex = std::complex<double>;
using ComplexMatrix = Eigen::MatrixXcd;
using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using ResidueGrid = std::vector<std::vector<Complex>>;

// ------------------------------------------------------------------ grid and passivity test

// Input names (first strings) and output names (second strings) in order of first appearance in
// key order; the grid entry of input i and output o is at i + o * n_in and holds that element's
// N + 1 values, or N + 1 zeros when the model has no such element.
void stack_residue_grid(const std::map<std::pair<std::string, std::string>,
                                       std::vector<Complex>>& residues,
                        std::vector<std::string>& input_names,
                        std::vector<std::string>& output_names, ResidueGrid& grid);

// R_0 ... R_N (n_out by n_in); R_N is the constant matrix D.
void build_residue_matrices(size_t num_poles, const ResidueGrid& grid, size_t n_in, size_t n_out,
                            std::vector<ComplexMatrix>& matrices);

// Singular values in decreasing order; all NaN when the matrix holds a non-finite value.
Eigen::VectorXd singular_values(const ComplexMatrix& matrix);

// D + sum_n R_n / (s - p_n), each quotient formed with its divisor scaled to magnitude about 1.
ComplexMatrix model_matrix_at(const std::vector<Complex>& poles,
                              const std::vector<ComplexMatrix>& matrices, Complex s);

// The 2 N n_in eigenvalues of the Hamiltonian matrix of the model, sorted by decreasing
// imaginary part, then decreasing real part (non-finite values last).
void hamiltonian_eigenvalues(const std::vector<Complex>& poles,
                             const std::vector<ComplexMatrix>& matrices,
                             std::vector<Complex>& eigenvalues);

// Counts the singular values of at least 1 in each band between neighbouring eigenvalues; the
// crossing frequencies (hertz) and band counts of the runs; returns the sum over all runs but the
// last. A non-finite singular value counts as a violation.
uint64_t count_passivity_violations(const std::vector<Complex>& poles,
                                    const std::vector<ComplexMatrix>& matrices,
                                    const std::vector<Complex>& eigenvalues,
                                    std::vector<double>& crossings, std::vector<uint64_t>& counts,
                                    double frequency_scaling);

// True when no singular value of the model matrix exceeds 1 at any frequency (delays ignored).
bool check_passivity(const std::vector<Complex>& poles, const ResidueGrid& grid, size_t n_in,
                     size_t n_out, double frequency_scaling);

// True when every pole with a non-zero imaginary part has its exact conjugate among the poles.
bool poles_in_conjugate_pairs(const std::vector<Complex>& poles);

// ------------------------------------------------------------------ fitting

struct RelocationResult {
    std::vector<Complex> poles;
    std::vector<std::vector<Complex>> residues;
    double frequency_scaling = 0.0;
    // -1 on failure (too many poles, rows of the wrong length, no rows, unpaired poles in a real
    // fit); poles and residues are then empty.
    double rms_error = -1.0;
};

// Relaxed vector fitting of the rows of `data` (one complex sample per frequency, hertz) from the
// starting poles (s = -2 pi i f convention). `real`: poles in conjugate pairs, real arithmetic;
// `feedthrough`: fit a constant term; `stable`: reflect new poles onto the left half plane.
RelocationResult relocate_poles(bool real, bool feedthrough, bool stable,
                                const std::vector<double>& frequencies,
                                const std::vector<std::vector<Complex>>& data,
                                const std::vector<Complex>& starting_poles,
                                uint64_t max_iterations, uint64_t max_stale_iterations,
                                double rms_tolerance);

// The largest admissible pole count for `num_frequencies` samples.
uint64_t max_pole_count(bool real, bool feedthrough, uint64_t num_frequencies);

// Spreads `poles.size()` starting poles over the band of the frequencies (s = -2 pi i f
// convention): linearly as given, or logarithmically over |f| in conjugate pairs plus
// `real_count` real poles.
void initial_poles(double loss_factor, bool real, const std::vector<double>& frequencies,
                   bool logarithmic, uint64_t real_count, std::vector<Complex>& poles);

// Fits the S matrix's elements, each first freed of its delay, from the starting poles and fills
// the model's poles, residues, scaling and delays. Returns the RMS error, or -1 with the error
// recorded in `error`.
double fit_pole_residue(bool real, bool feedthrough, bool stable, const SMatrix& s_matrix,
                        const std::vector<Complex>& starting_poles, uint64_t max_iterations,
                        uint64_t max_stale_iterations,
                        const std::map<std::pair<std::string, std::string>, double>& delays,
                        PoleResidueMatrix& model, ErrorHandler& error, double rms_tolerance);

// ------------------------------------------------------------------ passivity enforcement

// Maps the variable vector of the passivity program (residue changes, and constant-term changes
// with `feedthrough`; conjugate-pair layout when `real`) to the real and imaginary parts of the
// model's change at each frequency: 2 K a rows, a = n_out n_in.
void assemble_pole_basis(bool real, bool feedthrough, const std::vector<double>& frequencies,
                         const std::vector<Complex>& poles, size_t n_out, size_t n_in,
                         SparseMatrix& out, double frequency_scaling);

// Minimises x^T P x / 2 + q^T x subject to l <= A x <= u with OSQP (defaults, quiet). Returns 0
// and sets x only when the solver reports the problem solved with a finite solution; any other
// outcome is a non-zero code and leaves x alone.
int solve_passivity_qp(const SparseMatrix& P, const std::vector<double>& q, const SparseMatrix& A,
                       const std::vector<double>& l, const std::vector<double>& u,
                       std::vector<double>& x);

// One enforcement run on poles (reflected in place) and grid; see PoleResidueMatrix.
void enforce_passivity_step(bool real, bool feedthrough, std::vector<Complex>& poles,
                            ResidueGrid& grid, size_t n_in, size_t n_out,
                            const std::vector<double>& frequencies, uint64_t max_iterations,
                            double frequency_scaling, double constant_margin,
                            double sample_margin);

}  // namespace ostra
