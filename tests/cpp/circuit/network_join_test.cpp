/*
 * Tests the block kernels of network joining against straightforward complex arithmetic, bit for
 * bit. Values sit in Blocks of block_size entries with separate real and imaginary arrays; fill
 * copies vectors in, and load gathers strided complex data. denominator computes 1 / ((1 − lk)(1 −
 * kl) − kk·ll) for each entry and reports whether all results are finite. port_weights and
 * updated_element together form the update ij + d·(lj·a + kj·b). Random draws from fixed seeds mix
 * special values, wide magnitudes and unit values, so zeros, subnormals, overflow, infinities and
 * NaN are all exercised.
 */
#include <gtest/gtest.h>

#include "circuit/network_join.hpp"

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace ostra::network_join {
namespace {

using C = std::complex<double>;

// Any NaN matches any other NaN; all other values compare by their bytes, so 0.0 and −0.0 differ.
bool same_bits(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof(double)) == 0;
}

C plain(C x, C y) {
    // Textbook product, four real products and two sums in this grouping, with no special handling
    // of infinite or NaN parts; the update kernels are expected to match this form.
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

// Subtracts from 1 part by part, so the imaginary part is only negated.
C one_minus(C x) { return {1.0 - x.real(), -x.imag()}; }

// Parts of every kind: zeros of both signs, unit values, subnormal, tiny, huge and extreme
// magnitudes on both sides of the fast quotient's range, infinities and NaN.
std::vector<double> special_parts() {
    const double inf = std::numeric_limits<double>::infinity();
    return {0.0,          -0.0,        1.0,          -1.0,        0.5,        1 + DBL_EPSILON,
            1e-300,       -1e300,      0x1p-501,     0x1p-500,    0x1p500,    -0x1p501,
            0x1p-1000,    0x1p1000,    5e-324,       DBL_MIN,     DBL_MAX,    -DBL_MAX,
            inf,          -inf,        std::nan(""), 1e-17,       3.0,        -2.5e-8};
}

// A value with parts drawn from the special parts or spread over all magnitudes.
C draw(std::mt19937_64& random) {
    static const std::vector<double> specials = special_parts();
    std::uniform_int_distribution<size_t> pick(0, specials.size() - 1);
    std::uniform_real_distribution<double> exponent(-330, 308), unit(-1, 1);
    auto part = [&]() {
        // A quarter of the parts are special values, a quarter are random-signed powers of ten
        // from 1e-330 (which underflows) up to 1e308, and half are uniform in (−1, 1).
        switch (random() % 4) {
            case 0: return specials[pick(random)];
            case 1: return (random() % 2 ? 1.0 : -1.0) * std::pow(10.0, exponent(random));
            default: return unit(random);
        }
    };
    // Drawing the real part in its own statement fixes which draw lands in which part.
    const double re = part();
    return {re, part()};
}

// Copies the first block_size values into the split arrays, so values must hold at least that
// many.
void fill(Block& block, const std::vector<C>& values) {
    for (size_t i = 0; i < block_size; ++i) {
        block.re[i] = values[i].real();
        block.im[i] = values[i].imag();
    }
}

std::vector<C> draws(std::mt19937_64& random) {
    std::vector<C> values(block_size);
    for (C& v : values) v = draw(random);
    return values;
}

// The denominator is the standard complex quotient and products, bit for bit, at every kind
// of value, whether it takes the vector quotient or falls back to the scalar one.
TEST(NetworkJoinTest, DenominatorMatchesStandardComplexOperations) {
    // A fixed seed makes failing trials repeat.
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> exponent(-1074, 1023);
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<C> kk = draws(random), ll = draws(random), kl = draws(random),
                       lk = draws(random);
        if (trial % 2) {
            // kk = -t, ll = 1, kl = lk = 1 make the divisor t itself: probe the quotient over
            // all magnitudes and both orders of the part sizes.
            auto magnitude = [&]() {
                const double sign = random() % 2 ? 1.0 : -1.0;
                // The mantissa runs from 1 to 2 in steps of 1/1000, scaled by a power of two from
                // the subnormal 2^-1074 up to 2^1023, with a random sign.
                return sign * std::ldexp(1.0 + double(random() % 1000) / 1000,
                                         int(exponent(random)));
            };
            for (size_t i = 0; i < block_size; ++i) {
                kk[i] = -C(magnitude(), magnitude());
                ll[i] = 1.0;
                kl[i] = lk[i] = 1.0;
            }
        }
        Block b_kk, b_ll, b_kl, b_lk, d;
        fill(b_kk, kk);
        fill(b_ll, ll);
        fill(b_kl, kl);
        fill(b_lk, lk);
        // Every fifth trial uses a short count of block_size − 1 − trial % 7: trial 0 uses
        // block_size − 1 and trial 10 uses block_size − 4.
        const size_t count = trial % 5 == 0 ? block_size - 1 - size_t(trial % 7) : block_size;
        const bool finite = denominator(b_kk, b_ll, b_kl, b_lk, count, d);
        bool expected_finite = true;
        for (size_t i = 0; i < count; ++i) {
            // Reference result from std::complex subtraction, multiplication and division.
            const C expected = 1.0 / (one_minus(lk[i]) * one_minus(kl[i]) - kk[i] * ll[i]);
            ASSERT_TRUE(same_bits(d.re[i], expected.real()) && same_bits(d.im[i], expected.imag()))
                << "trial " << trial << " value " << i << ": " << d.re[i] << ", " << d.im[i]
                << " instead of " << expected;
            // The returned flag must be true exactly when every computed entry is finite.
            expected_finite &= std::isfinite(expected.real()) && std::isfinite(expected.imag());
        }
        EXPECT_EQ(finite, expected_finite) << "trial " << trial;
    }
}

TEST(NetworkJoinTest, UpdatesUsePlainProductsInTheirGrouping) {
    std::mt19937_64 random(9);
    for (int trial = 0; trial < 100; ++trial) {
        std::vector<C> v[9];
        for (auto& values : v) values = draws(random);
        Block kk, ll, kl, lk, il, ik, d, lj, kj, ij, a, b;
        fill(kk, v[0]);
        fill(ll, v[1]);
        fill(kl, v[2]);
        fill(lk, v[3]);
        fill(il, v[4]);
        fill(ik, v[5]);
        fill(d, v[6]);
        fill(lj, v[7]);
        fill(kj, v[8]);
        std::vector<C> s_ij = draws(random);
        fill(ij, s_ij);
        // Computes a = kk·il + ik·(1 − kl) and b = ll·ik + il·(1 − lk) for the whole block,
        // whatever the count.
        port_weights(kk, ll, kl, lk, il, ik, a, b);
        // The count is block_size, or one or two less.
        const size_t count = block_size - size_t(trial % 3);
        // One spare slot and the marker value 7 + 7i show that only count entries are written.
        std::vector<C> out(block_size + 1, C(7, 7));
        updated_element(ij, d, lj, a, kj, b, count, out.data());
        for (size_t i = 0; i < block_size; ++i) {
            const C ea = plain(v[0][i], v[4][i]) + plain(v[5][i], one_minus(v[2][i]));
            const C eb = plain(v[1][i], v[5][i]) + plain(v[4][i], one_minus(v[3][i]));
            ASSERT_TRUE(same_bits(a.re[i], ea.real()) && same_bits(a.im[i], ea.imag()));
            ASSERT_TRUE(same_bits(b.re[i], eb.real()) && same_bits(b.im[i], eb.imag()));
            if (i >= count) continue;
            // The expected update keeps the grouping ij + d·(lj·a + kj·b).
            const C e = s_ij[i] + plain(v[6][i], plain(v[7][i], ea) + plain(v[8][i], eb));
            ASSERT_TRUE(same_bits(out[i].real(), e.real()) && same_bits(out[i].imag(), e.imag()))
                << "trial " << trial << " value " << i;
        }
        for (size_t i = count; i < out.size(); ++i) EXPECT_EQ(out[i], C(7, 7));
    }
}

TEST(NetworkJoinTest, LoadReadsStridedValuesAndPadsWithZeros) {
    std::vector<C> data(3 * 100);
    // Entry i is i − i·j, so any misread index shows in the value.
    for (size_t i = 0; i < data.size(); ++i) data[i] = C(double(i), -double(i));
    Block block;
    const char* bytes = reinterpret_cast<const char*>(data.data());
    // A stride of three complex values and a start of 70: entry i comes from data[3·(70 + i)], the
    // last being 3·99 = 297, within the 300 entries; entries from 30 on are zero.
    load(bytes, 3 * sizeof(C), 70, 30, block);
    for (size_t i = 0; i < block_size; ++i) {
        const C expected = i < 30 ? data[3 * (70 + i)] : C(0, 0);
        EXPECT_EQ(C(block.re[i], block.im[i]), expected) << i;
    }
    // Unit stride, reading a full block from index 5.
    load(bytes, sizeof(C), 5, block_size, block);
    for (size_t i = 0; i < block_size; ++i) EXPECT_EQ(C(block.re[i], block.im[i]), data[5 + i]);
}

}  // namespace
}  // namespace ostra::network_join
