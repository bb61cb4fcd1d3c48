/*
 * Checks two time-step kernels bit for bit against a straightforward reference.
 * advance_pole_states computes z·x + b·u + c·previous for each state, reads its complex weights
 * from six planes of n doubles, and reports whether any result is NaN. residue_row_sums takes the
 * dot product of each residue list with x, adding terms from the first to the last. Results are
 * compared with memcmp, so rounding, signed zeros and summation order must all match exactly.
 * Sentinel slots past each output check that nothing is written beyond the requested length.
 */
#include <gtest/gtest.h>

#include "circuit/time_step_kernels.hpp"

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace ostra::time_step_kernels {
namespace {

using C = std::complex<double>;

bool same_bits(C a, C b) {
    // Comparing bytes tells −0.0 from 0.0, so the check is stricter than operator==.
    return std::memcmp(&a, &b, sizeof(C)) == 0;
}

bool has_nan(C v) { return std::isnan(v.real()) || std::isnan(v.imag()); }

C plain(C x, C y) {
    // The four-product formula is written out so the reference does not depend on how std::complex
    // multiplies inf or NaN.
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

// Values of mixed magnitudes and signs, with signed zeros, so that any other order or grouping
// of the sums or any fused product would show in the last bits.
C draw(std::mt19937_64& random, bool special) {
    const double inf = std::numeric_limits<double>::infinity();
    static const double parts[] = {0.0, -0.0, 1.0, -1.0, 1e16, -1e16, 3e-300, 1e300, inf,
                                   std::nan("")};
    std::uniform_real_distribution<double> unit(-1, 1), exponent(-20, 20);
    auto part = [&]() {
        // Special trials may also draw inf or NaN. Every trial draws zeros, ±1 and ±1e16 one time
        // in five.
        if (special && random() % 6 == 0) return parts[random() % 10];
        if (random() % 5 == 0) return parts[random() % 6];
        // Otherwise, magnitudes are spread from 1e-20 to 1e20.
        return unit(random) * std::pow(10.0, exponent(random));
    };
    const double re = part();
    return {re, part()};
}

TEST(TimeStepKernelsTest, PoleStatesAdvanceWithPlainProductsInOrder) {
    std::mt19937_64 random(3);
    // The lengths mix 1, small counts, powers of two and odd sizes.
    for (size_t n : {1, 2, 3, 4, 7, 8, 9, 16, 20, 33}) {
        for (int trial = 0; trial < 40; ++trial) {
            // Every fourth trial includes inf and NaN.
            const bool special = trial % 4 == 3;
            // next has one extra slot holding (5, 5), which must survive the call.
            std::vector<C> z(n), b(n), c(n), x(n), next(n + 1, C(5, 5));
            for (size_t j = 0; j < n; ++j) {
                z[j] = draw(random, special);
                b[j] = draw(random, special);
                c[j] = draw(random, special);
                x[j] = draw(random, special);
            }
            const C u = draw(random, special), previous = draw(random, special);
            // The layout is real z, imag z, real b, imag b, real c, imag c, each plane holding n
            // doubles.
            std::vector<double> weights(6 * n);
            for (size_t j = 0; j < n; ++j) {
                weights[j] = z[j].real();
                weights[n + j] = z[j].imag();
                weights[2 * n + j] = b[j].real();
                weights[3 * n + j] = b[j].imag();
                weights[4 * n + j] = c[j].real();
                weights[5 * n + j] = c[j].imag();
            }
            const bool nan = advance_pole_states(weights.data(), x.data(), u, previous, n,
                                                 next.data());
            bool expected_nan = false;
            for (size_t j = 0; j < n; ++j) {
                // The three products are added left to right, and the kernel must match that
                // order.
                const C expected = plain(z[j], x[j]) + plain(b[j], u) + plain(c[j], previous);
                expected_nan |= has_nan(expected);
                // NaN results are only counted. Their bits are not compared.
                if (!has_nan(expected)) {
                    EXPECT_TRUE(same_bits(next[j], expected))
                        << "n " << n << " state " << j << ": " << next[j] << " instead of "
                        << expected;
                }
            }
            EXPECT_EQ(nan, expected_nan) << "n " << n << " trial " << trial;
            EXPECT_EQ(next[n], C(5, 5));
        }
    }
}

TEST(TimeStepKernelsTest, RowSumsKeepTheOrderOfEachList) {
    std::mt19937_64 random(4);
    for (size_t count = 1; count <= 4; ++count) {
        for (size_t row : {1, 2, 5, 21}) {
            for (int trial = 0; trial < 30; ++trial) {
                std::vector<std::vector<C>> lists(count, std::vector<C>(row));
                std::vector<C> x(row);
                for (auto& list : lists)
                    for (C& r : list) r = draw(random, false);
                for (C& v : x) v = draw(random, false);
                if (row >= 4) {
                    // 1e16 + 1 - 1e16 + 1 is 1 added in order, 2 in pairs.
                    x[0] = x[1] = x[2] = x[3] = 1.0;
                    lists[0][0] = 1e16;
                    lists[0][1] = 1.0;
                    lists[0][2] = -1e16;
                    lists[0][3] = 1.0;
                }
                const C* residues[4];
                for (size_t e = 0; e < count; ++e) residues[e] = lists[e].data();
                // The slot after the count outputs holds (9, 9) as a guard.
                std::vector<C> y(count + 1, C(9, 9));
                residue_row_sums(residues, count, x.data(), row, y.data());
                for (size_t e = 0; e < count; ++e) {
                    C expected;
                    // The sum starts from a zero C and adds terms in index order.
                    for (size_t j = 0; j < row; ++j) expected += plain(lists[e][j], x[j]);
                    EXPECT_TRUE(same_bits(y[e], expected))
                        << "count " << count << " row " << row << " list " << e << ": " << y[e]
                        << " instead of " << expected;
                }
                EXPECT_EQ(y[count], C(9, 9));
            }
        }
    }
}

}  // namespace
}  // namespace ostra::time_step_kernels
