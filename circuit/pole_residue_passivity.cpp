// Fit error and passivity test of pole-residue models.

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <Eigen/SVD>

#include "circuit/pole_residue_matrix.hpp"
#include "circuit/pole_residue_numerics.hpp"
#include "circuit/s_matrix.hpp"

namespace ostra {

namespace {

// |x|^2, infinite when either part is.
double squared_magnitude(Complex x) {
    // Returns the infinite part's magnitude before squaring, so an element with one infinite part
    // gives infinity even when its other part is NaN, and the RMS error in get_rms_error becomes
    // infinite rather than NaN.
    if (std::isinf(x.real())) return std::fabs(x.real());
    if (std::isinf(x.imag())) return std::fabs(x.imag());
    return x.real() * x.real() + x.imag() * x.imag();
}

// Written as a negated less-than so that a NaN singular value counts as a violation, and a value
// of exactly 1 counts too.
bool is_violation(double sigma) { return !(sigma < 1.0); }

uint64_t count_violations(const Eigen::VectorXd& sigma) {
    uint64_t n = 0;
    for (double v : sigma) n += is_violation(v) ? 1 : 0;
    return n;
}

// x / d with d first scaled to a modulus of about 1.
Complex scaled_quotient(Complex x, Complex d) {
    // Dividing by m first keeps std::norm from overflowing or underflowing: for d = 1e200, norm(d)
    // would be infinite, but ds = 1 and the result is x / 1e200. When d is zero, m is zero and the
    // quotient is NaN, which singular_values later turns into an all-NaN vector.
    const double m = std::max(std::fabs(d.real()), std::fabs(d.imag()));
    const Complex ds(d.real() / m, d.imag() / m);
    return (x * std::conj(ds)) / std::norm(ds) / m;
}

}  // namespace

void stack_residue_grid(const std::map<std::pair<std::string, std::string>,
                                       std::vector<Complex>>& residues,
                        std::vector<std::string>& input_names,
                        std::vector<std::string>& output_names, ResidueGrid& grid) {
    // emplace succeeds only on a name's first appearance, which gives that name the next index.
    // Example: keys (a, x), (a, y), (b, x) give inputs a, b and outputs x, y; (b, x) lands at 1 +
    // 0 * 2 = 1, (a, y) at 0 + 1 * 2 = 2, and slot 3, with no key, keeps its zeros.
    std::unordered_map<std::string, size_t> inputs, outputs;
    for (const auto& [key, values] : residues) {
        if (inputs.emplace(key.first, input_names.size()).second) input_names.push_back(key.first);
        if (outputs.emplace(key.second, output_names.size()).second)
            output_names.push_back(key.second);
    }
    grid.clear();
    if (residues.empty()) return;
    // The first element's length sets the length of every slot, including those no key fills.
    const size_t length = residues.begin()->second.size();
    grid.assign(input_names.size() * output_names.size(), std::vector<Complex>(length));
    for (const auto& [key, values] : residues) {
        grid[inputs[key.first] + outputs[key.second] * input_names.size()] = values;
    }
}

void build_residue_matrices(size_t num_poles, const ResidueGrid& grid, size_t n_in, size_t n_out,
                            std::vector<ComplexMatrix>& matrices) {
    // Every matrix starts at zero and k stops at the entry's own length, so a short entry leaves
    // its higher-order matrices zero in that position.
    matrices.assign(num_poles + 1, ComplexMatrix::Zero(n_out, n_in));
    for (size_t o = 0; o < n_out; ++o) {
        for (size_t i = 0; i < n_in; ++i) {
            const auto& values = grid[i + o * n_in];
            for (size_t k = 0; k <= num_poles && k < values.size(); ++k)
                matrices[k](o, i) = values[k];
        }
    }
}

Eigen::VectorXd singular_values(const ComplexMatrix& matrix) {
    const Eigen::Index n = std::min(matrix.rows(), matrix.cols());
    // The NaN vector has min(rows, cols) entries, the length JacobiSVD returns, so callers count
    // the same number of values either way.
    if (!matrix.allFinite()) return Eigen::VectorXd::Constant(n, std::nan(""));
    Eigen::JacobiSVD<ComplexMatrix> svd(matrix);
    return svd.singularValues();
}

ComplexMatrix model_matrix_at(const std::vector<Complex>& poles,
                              const std::vector<ComplexMatrix>& matrices, Complex s) {
    // The sum starts from the constant matrix D, so matrices needs poles.size() + 1 entries.
    ComplexMatrix h = matrices[poles.size()];
    for (size_t n = 0; n < poles.size(); ++n) {
        const Complex d = s - poles[n];
        const ComplexMatrix& r = matrices[n];
        for (Eigen::Index j = 0; j < h.cols(); ++j)
            for (Eigen::Index i = 0; i < h.rows(); ++i) h(i, j) += scaled_quotient(r(i, j), d);
    }
    return h;
}

void hamiltonian_eigenvalues(const std::vector<Complex>& poles,
                             const std::vector<ComplexMatrix>& matrices,
                             std::vector<Complex>& eigenvalues) {
    const size_t num_poles = poles.size();
    const ComplexMatrix& d = matrices[num_poles];
    const Eigen::Index n_out = d.rows(), n_in = d.cols();
    const Eigen::Index p = static_cast<Eigen::Index>(num_poles) * n_in;

    // A state-space realisation of the model: A holds each pole repeated n_in times on its
    // diagonal, B stacks one n_in identity per pole, and C places the R_n side by side, so D + C
    // (sI - A)^-1 B equals the pole-residue sum. With 3 poles and 2 inputs, p = 6 and the
    // Hamiltonian is 12 by 12.
    ComplexMatrix a = ComplexMatrix::Zero(p, p);
    ComplexMatrix b = ComplexMatrix::Zero(p, n_in);
    ComplexMatrix c(n_out, p);
    for (size_t n = 0; n < num_poles; ++n) {
        const Eigen::Index base = static_cast<Eigen::Index>(n) * n_in;
        for (Eigen::Index j = 0; j < n_in; ++j) {
            a(base + j, base + j) = poles[n];
            b(base + j, j) = 1.0;
        }
        c.middleCols(base, n_in) = matrices[n];
    }
    const ComplexMatrix dh = d.adjoint();
    // R = I - D^H D and S = I - D D^H enter the standard Hamiltonian of the bounded-real test; its
    // purely imaginary eigenvalues mark the frequencies where a singular value of the model equals
    // 1.
    const ComplexMatrix r = ComplexMatrix::Identity(n_in, n_in) - dh * d;
    const ComplexMatrix s = ComplexMatrix::Identity(n_out, n_out) - d * dh;
    const ComplexMatrix r_inv = r.partialPivLu().inverse();
    const ComplexMatrix s_inv = s.partialPivLu().inverse();
    const ComplexMatrix bh = b.adjoint(), ch = c.adjoint();

    ComplexMatrix m(2 * p, 2 * p);
    m.topLeftCorner(p, p) = a + b * r_inv * dh * c;
    m.topRightCorner(p, p) = b * r_inv * bh;
    m.bottomLeftCorner(p, p) = -ch * s_inv * c;
    m.bottomRightCorner(p, p) = -a.adjoint() - ch * d * r_inv * bh;

    // Filled with NaN first, so a non-finite matrix or a failed eigen solve leaves 2p NaN values;
    // in count_passivity_violations their midpoints evaluate to NaN matrices, whose singular
    // values count as violations.
    eigenvalues.assign(static_cast<size_t>(2 * p), Complex(std::nan(""), std::nan("")));
    if (p == 0 || !m.allFinite()) return;
    // false skips the eigenvectors; only the eigenvalues are used.
    Eigen::ComplexEigenSolver<ComplexMatrix> solver(m, false);
    if (solver.info() != Eigen::Success) return;
    const auto& values = solver.eigenvalues();
    for (Eigen::Index i = 0; i < values.size(); ++i) eigenvalues[i] = values[i];
    // Non-finite values go last, so that the ordering below is a strict weak ordering.
    auto finite_end = std::stable_partition(eigenvalues.begin(), eigenvalues.end(), [](Complex v) {
        return std::isfinite(v.real()) && std::isfinite(v.imag());
    });
    // Descending imaginary parts, so with crossings taken as -imag / scaling and a positive
    // scaling, crossing frequencies come out in ascending order.
    std::stable_sort(eigenvalues.begin(), finite_end, [](Complex x, Complex y) {
        if (x.imag() != y.imag()) return x.imag() > y.imag();
        return x.real() > y.real();
    });
}

uint64_t count_passivity_violations(const std::vector<Complex>& poles,
                                    const std::vector<ComplexMatrix>& matrices,
                                    const std::vector<Complex>& eigenvalues,
                                    std::vector<double>& crossings, std::vector<uint64_t>& counts,
                                    double frequency_scaling) {
    // c0 is the violation count of D, the model's limit at infinite frequency; it stands for the
    // band above the largest and below the smallest eigenvalue.
    const uint64_t c0 = count_violations(singular_values(matrices[poles.size()]));
    counts.assign(1, c0);
    const size_t m = eigenvalues.size();
    if (m == 0) return c0;
    std::vector<uint64_t> band(m + 1);
    band[0] = c0;
    band[m] = c0;
    for (size_t j = 0; j + 1 < m; ++j) {
        // Each inner band is sampled on the imaginary axis, halfway between the imaginary parts of
        // neighbouring eigenvalues.
        const Complex s(0.0, (eigenvalues[j].imag() + eigenvalues[j + 1].imag()) * 0.5);
        band[j + 1] = count_violations(singular_values(model_matrix_at(poles, matrices, s)));
    }
    for (size_t j = 0; j < m; ++j) {
        // A change between band j and band j + 1 is recorded at eigenvalue j, with the count of
        // the new band.
        if (band[j + 1] != band[j]) {
            crossings.push_back(-eigenvalues[j].imag() / frequency_scaling);
            counts.push_back(band[j + 1]);
        }
    }
    uint64_t total = 0;
    // The last run always has count c0, since band[m] is c0, so it repeats the first run and is
    // left out. Example: counts {0, 2, 0} give 0 + 2 = 2; with no crossing, counts is {c0} and c0
    // is returned.
    const size_t runs = counts.size() > 1 ? counts.size() - 1 : 1;
    for (size_t j = 0; j < runs; ++j) total += counts[j];
    return total;
}

bool check_passivity(const std::vector<Complex>& poles, const ResidueGrid& grid, size_t n_in,
                     size_t n_out, double frequency_scaling) {
    if (n_in == 0 || n_out == 0) return true;
    std::vector<ComplexMatrix> matrices;
    build_residue_matrices(poles.size(), grid, n_in, n_out, matrices);
    // Here the test is sigma <= 1: NaN fails, but exactly 1 passes, unlike is_violation.
    for (double sigma : singular_values(matrices[poles.size()]))
        if (!(sigma <= 1.0)) return false;
    // Without poles the model is the constant D, already checked above.
    if (poles.empty()) return true;
    std::vector<Complex> eigenvalues;
    hamiltonian_eigenvalues(poles, matrices, eigenvalues);
    std::vector<double> crossings;
    std::vector<uint64_t> counts;
    return count_passivity_violations(poles, matrices, eigenvalues, crossings, counts,
                                      frequency_scaling) == 0;
}

bool poles_in_conjugate_pairs(const std::vector<Complex>& poles) {
    // Ordered by real part, then imaginary part, with duplicates kept: {1+2i, 1+2i, 1-2i} leaves
    // one pole unpaired and returns false, while {1+2i, 1-2i, 3} drops 3, takes (1, -2), finds (1,
    // 2) and returns true.
    std::multiset<std::pair<double, double>> remaining;
    for (const Complex& p : poles)
        if (p.imag() != 0 || std::isnan(p.imag())) remaining.emplace(p.real(), p.imag());
    while (!remaining.empty()) {
        auto first = remaining.begin();
        const auto partner = std::make_pair(first->first, -first->second);
        remaining.erase(first);
        auto found = remaining.find(partner);
        if (found == remaining.end() || std::isnan(partner.first) || std::isnan(partner.second))
            return false;
        remaining.erase(found);
    }
    return true;
}

double PoleResidueMatrix::get_rms_error(const SMatrix& data) const {
    // The error sums |data - model|^2 over the union of element keys and all frequencies; where
    // only one side has a value, that value counts in full, and data shorter than the frequency
    // list counts as absent beyond its end.
    const auto model = evaluate(data.frequencies);
    const size_t f = data.frequencies.size();
    std::set<ElementKey> keys;
    for (const auto& [key, values] : data.elements) keys.insert(key);
    for (const auto& [key, values] : model->elements) keys.insert(key);
    double sum = 0.0;
    for (const ElementKey& key : keys) {
        auto d = data.elements.find(key);
        auto m = model->elements.find(key);
        for (size_t k = 0; k < f; ++k) {
            Complex x;
            const bool has_data = d != data.elements.end() && k < d->second.size();
            const bool has_model = m != model->elements.end();
            if (has_data && has_model) x = d->second[k] - m->second[k];
            else if (has_data) x = d->second[k];
            else if (has_model) x = m->second[k];
            sum += squared_magnitude(x);
        }
    }
    // Mean over frequencies, then over keys: one key with errors of magnitude 3 and 4 at two
    // frequencies gives sqrt(25 / 2 / 1) ≈ 3.54.
    return std::sqrt((sum / static_cast<double>(f)) / static_cast<double>(keys.size()));
}

bool PoleResidueMatrix::is_passive() const {
    std::vector<std::string> inputs, outputs;
    ResidueGrid grid;
    // Residues keyed by (input, output) are regrouped into the grid, which fixes n_in and n_out
    // for the test.
    stack_residue_grid(residues, inputs, outputs, grid);
    return check_passivity(poles, grid, inputs.size(), outputs.size(), frequency_scaling);
}

}  // namespace ostra
