#include "circuit/network_join.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "core/instruction_clones.hpp"

namespace ostra::network_join {

namespace {

using Complex = std::complex<double>;

inline Complex one_minus(Complex x) { return {1.0 - x.real(), -x.imag()}; }

// Magnitudes of the larger divisor part for which the quotient below is exact.
constexpr double smallest_safe = 0x1p-500;
constexpr double largest_safe = 0x1p500;

}  // namespace

OSTRA_INSTRUCTION_CLONES
void load(const char* data, ptrdiff_t stride, size_t f0, size_t count, Block& out) {
    if (stride == static_cast<ptrdiff_t>(sizeof(Complex))) {
        const double* values = reinterpret_cast<const double*>(data) + 2 * f0;
        for (size_t i = 0; i < count; ++i) {
            out.re[i] = values[2 * i];
            out.im[i] = values[2 * i + 1];
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            const double* value = reinterpret_cast<const double*>(
                data + static_cast<ptrdiff_t>(f0 + i) * stride);
            out.re[i] = value[0];
            out.im[i] = value[1];
        }
    }
    for (size_t i = count; i < block_size; ++i) {
        out.re[i] = 0.0;
        out.im[i] = 0.0;
    }
}

// The quotient 1 / (c + di) follows the runtime's complex division (Smith's method): with
// ratio = smaller part / larger part and denom = smaller part * ratio + larger part, it is
// (1 / denom, (0 - ratio) / denom) when |c| >= |d| and (ratio / denom, -1 / denom) otherwise.
// Within the safe magnitudes and with a normal ratio these are exactly the runtime's values
// (its scaling steps there are exact powers of two); any other frequency (zero parts,
// infinities, NaN, extreme magnitudes, or a plain product that came out NaN) is redone with
// the standard operations.
OSTRA_INSTRUCTION_CLONES
bool denominator(const Block& kk, const Block& ll, const Block& kl, const Block& lk, size_t count,
                 Block& d) {
    alignas(64) int64_t unsafe[block_size];
    int64_t any_unsafe = 0;
    for (size_t i = 0; i < block_size; ++i) {
        const double ar = 1.0 - lk.re[i], ai = -lk.im[i];
        const double br = 1.0 - kl.re[i], bi = -kl.im[i];
        const double c = (ar * br - ai * bi) - (kk.re[i] * ll.re[i] - kk.im[i] * ll.im[i]);
        const double s = (ar * bi + ai * br) - (kk.re[i] * ll.im[i] + kk.im[i] * ll.re[i]);
        const bool swap = std::fabs(c) < std::fabs(s);
        const double larger = swap ? s : c;
        const double smaller = swap ? c : s;
        const double ratio = smaller / larger;
        const double denom = smaller * ratio + larger;
        const double by_ratio = ratio / denom;
        const double by_one = 1.0 / denom;
        d.re[i] = swap ? by_ratio : by_one;
        d.im[i] = swap ? -by_one : -by_ratio;
        const double size = std::fabs(larger);
        const int64_t safe = int64_t(size >= smallest_safe) & int64_t(size <= largest_safe) &
                             int64_t(std::fabs(ratio) > DBL_MIN);
        unsafe[i] = safe ^ 1;
        any_unsafe |= unsafe[i];
    }
    if (any_unsafe) {
        for (size_t i = 0; i < count; ++i) {
            if (!unsafe[i]) continue;
            const Complex lk_i(lk.re[i], lk.im[i]), kl_i(kl.re[i], kl.im[i]);
            const Complex kk_i(kk.re[i], kk.im[i]), ll_i(ll.re[i], ll.im[i]);
            const Complex value = 1.0 / (one_minus(lk_i) * one_minus(kl_i) - kk_i * ll_i);
            d.re[i] = value.real();
            d.im[i] = value.imag();
        }
    }
    int64_t finite = 1;
    for (size_t i = 0; i < count; ++i)
        finite &= int64_t(std::fabs(d.re[i]) <= DBL_MAX) & int64_t(std::fabs(d.im[i]) <= DBL_MAX);
    return finite != 0;
}

OSTRA_INSTRUCTION_CLONES
void port_weights(const Block& kk, const Block& ll, const Block& kl, const Block& lk,
                  const Block& il, const Block& ik, Block& a, Block& b) {
    for (size_t i = 0; i < block_size; ++i) {
        const double klr = 1.0 - kl.re[i], kli = -kl.im[i];
        const double lkr = 1.0 - lk.re[i], lki = -lk.im[i];
        a.re[i] = (kk.re[i] * il.re[i] - kk.im[i] * il.im[i]) + (ik.re[i] * klr - ik.im[i] * kli);
        a.im[i] = (kk.re[i] * il.im[i] + kk.im[i] * il.re[i]) + (ik.re[i] * kli + ik.im[i] * klr);
        b.re[i] = (ll.re[i] * ik.re[i] - ll.im[i] * ik.im[i]) + (il.re[i] * lkr - il.im[i] * lki);
        b.im[i] = (ll.re[i] * ik.im[i] + ll.im[i] * ik.re[i]) + (il.re[i] * lki + il.im[i] * lkr);
    }
}

OSTRA_INSTRUCTION_CLONES
void updated_element(const Block& ij, const Block& d, const Block& lj, const Block& a,
                     const Block& kj, const Block& b, size_t count, Complex* out) {
    double* values = reinterpret_cast<double*>(out);
    for (size_t i = 0; i < count; ++i) {
        const double tr = (lj.re[i] * a.re[i] - lj.im[i] * a.im[i]) +
                          (kj.re[i] * b.re[i] - kj.im[i] * b.im[i]);
        const double ti = (lj.re[i] * a.im[i] + lj.im[i] * a.re[i]) +
                          (kj.re[i] * b.im[i] + kj.im[i] * b.re[i]);
        values[2 * i] = ij.re[i] + (d.re[i] * tr - d.im[i] * ti);
        values[2 * i + 1] = ij.im[i] + (d.re[i] * ti + d.im[i] * tr);
    }
}

}  // namespace ostra::network_join
