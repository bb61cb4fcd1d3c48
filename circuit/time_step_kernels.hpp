#pragma once

#include <complex>
#include <cstddef>

namespace ostra {

// Arithmetic of one time step of a pole-residue model, written for the vectoriser. Products
// are plain, (ac - bd, ad + bc), and sums keep the order of the scalar formulas, so a result
// that has no NaN part is the one the standard complex operations give, bit for bit. Callers
// redo a result with a NaN part with the standard operations (their special-value rules).
namespace time_step_kernels {

// x_j = z_j x_j + b_j u + c_j u_previous for the n pole states of one key, summed in that order,
// into `next`. `weights` holds the real parts of z, then their imaginary parts, then those of
// b and of c (6n values). Returns true when a part of some new state is NaN.
bool advance_pole_states(const double* weights, const std::complex<double>* x,
                         std::complex<double> u, std::complex<double> previous, size_t n,
                         std::complex<double>* next);

// y_e = sum over j of r_e[j] x[j] (j from 0 to row - 1, in order) for `count` (1 to 4)
// residue lists r_e of one input, against that input's state row x.
void residue_row_sums(const std::complex<double>* const* residues, size_t count,
                      const std::complex<double>* x, size_t row, std::complex<double>* y);

}  // namespace time_step_kernels

}  // namespace ostra
