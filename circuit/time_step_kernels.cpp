/*
 * Reads and advances one time step of a pole-residue model with explicit real and imaginary
 * arithmetic, so the compiler can vectorise it. advance_pole_states walks six planar weight arrays
 * against interleaved complex states and gathers a NaN flag. residue_row_sums accumulates up to
 * four dot products, one in each of the four lanes of a single vector. Neither function keeps any
 * state between calls.
 */
#include "circuit/time_step_kernels.hpp"

#include <cstdint>
#include <cstring>

#include "core/instruction_clones.hpp"

namespace ostra::time_step_kernels {

namespace {

using Complex = std::complex<double>;
// Pair holds one complex value as two doubles (16 bytes). Quad holds four doubles, one lane per
// residue list.
typedef double Pair __attribute__((vector_size(16)));
typedef double Quad __attribute__((vector_size(32)));

// memcpy moves the bytes of one std::complex<double> into a vector without depending on its
// alignment; std::complex stores the real part first, so lane 0 is the real part.
inline Pair load_pair(const Complex* value) {
    Pair pair;
    std::memcpy(&pair, value, sizeof pair);
    return pair;
}

}  // namespace

OSTRA_INSTRUCTION_CLONES
bool advance_pole_states(const double* weights, const Complex* x, Complex u, Complex previous,
                         size_t n, Complex* next) {
    // The six planar arrays start at offsets 0, n, 2n, 3n, 4n and 5n of weights; with n = 3, zi
    // starts at weights[3] and ci at weights[15].
    const double* zr = weights;
    const double* zi = zr + n;
    const double* br = zi + n;
    const double* bi = br + n;
    const double* cr = bi + n;
    const double* ci = cr + n;
    // States are read as interleaved doubles, following std::complex's layout: the real part of
    // state j is at 2j and the imaginary part at 2j + 1.
    const double* states = reinterpret_cast<const double*>(x);
    double* out = reinterpret_cast<double*>(next);
    const double ur = u.real(), ui = u.imag();
    const double pr = previous.real(), pi = previous.imag();
    // NaN flags are OR-ed into an integer rather than tested with a branch, so the loop body stays
    // branch-free.
    int64_t nan = 0;
    for (size_t j = 0; j < n; ++j) {
        const double xr = states[2 * j], xi = states[2 * j + 1];
        const double re =
            ((zr[j] * xr - zi[j] * xi) + (br[j] * ur - bi[j] * ui)) + (cr[j] * pr - ci[j] * pi);
        const double im =
            ((zr[j] * xi + zi[j] * xr) + (br[j] * ui + bi[j] * ur)) + (cr[j] * pi + ci[j] * pr);
        out[2 * j] = re;
        out[2 * j + 1] = im;
        // A double compares unequal to itself only when it is NaN.
        nan |= int64_t(re != re) | int64_t(im != im);
    }
    return nan != 0;
}

// The four sums run in the lanes of one vector: each lane adds its own terms in order.
OSTRA_INSTRUCTION_CLONES
void residue_row_sums(const Complex* const* residues, size_t count, const Complex* x, size_t row,
                      Complex* y) {
    const Complex* r[4];
    // When count is below 4, the unused lanes repeat list 0, so every lane loads valid memory;
    // their sums are computed and then dropped. With count = 2, lanes 2 and 3 both read list 0.
    for (size_t e = 0; e < 4; ++e) r[e] = residues[e < count ? e : 0];
    Quad sr = {0.0, 0.0, 0.0, 0.0};
    Quad si = {0.0, 0.0, 0.0, 0.0};
    for (size_t j = 0; j < row; ++j) {
        // (r0, r2) and (r1, r3) side by side, then the real and the imaginary parts of all four.
        const Quad even = __builtin_shufflevector(load_pair(r[0] + j), load_pair(r[2] + j), 0, 1,
                                                  2, 3);
        const Quad odd = __builtin_shufflevector(load_pair(r[1] + j), load_pair(r[3] + j), 0, 1,
                                                 2, 3);
        // even is (r0.re, r0.im, r2.re, r2.im) and odd is the same for r1 and r3, so indices
        // 0,4,2,6 give the real parts and 1,5,3,7 the imaginary parts, in lane order r0, r1, r2,
        // r3.
        const Quad rr = __builtin_shufflevector(even, odd, 0, 4, 2, 6);
        const Quad ri = __builtin_shufflevector(even, odd, 1, 5, 3, 7);
        const double xr_j = x[j].real(), xi_j = x[j].imag();
        const Quad xr = {xr_j, xr_j, xr_j, xr_j};
        const Quad xi = {xi_j, xi_j, xi_j, xi_j};
        sr += rr * xr - ri * xi;
        si += rr * xi + ri * xr;
    }
    // Only the first count lanes are stored, so y needs room for count values.
    for (size_t e = 0; e < count; ++e) y[e] = {sr[e], si[e]};
}

}  // namespace ostra::time_step_kernels
