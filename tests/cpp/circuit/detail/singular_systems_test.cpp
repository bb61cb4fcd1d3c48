/*
 * Tests EquilibratedLU, built from a matrix and its elementwise magnitudes, on diagonal matrices.
 * Entries spanning 1e-300 to 1e300 must still factor and invert to full relative precision, while
 * any exact zero on the diagonal must be reported singular.
 */
#include "circuit/detail/singular_systems.hpp"

#include <gtest/gtest.h>

namespace ostra::detail {
namespace {

// Builds a square complex matrix with the given real values on the diagonal and zeros elsewhere.
Eigen::MatrixXcd diagonal(std::initializer_list<double> entries) {
    Eigen::VectorXcd d(Eigen::Index(entries.size()));
    Eigen::Index i = 0;
    for (double x : entries) d[i++] = x;
    return d.asDiagonal();
}

TEST(EquilibratedLUTest, DiagonalOfNonZeroEntriesIsRegularAtAnyScale) {
    const Eigen::MatrixXcd a = diagonal({1e-300, 1, 1e300});
    const EquilibratedLU lu(a, a.cwiseAbs());
    ASSERT_FALSE(lu.singular());
    const Eigen::MatrixXcd inverse = lu.solve(Eigen::MatrixXcd::Identity(3, 3));
    const Eigen::MatrixXcd expected = diagonal({1e300, 1, 1e-300});
    for (Eigen::Index i = 0; i < 3; ++i) {
        for (Eigen::Index j = 0; j < 3; ++j) {
            // The bound is relative, so where the expected entry is zero the inverse entry must be
            // exactly zero.
            EXPECT_LE(std::abs(inverse(i, j) - expected(i, j)), 1e-15 * std::abs(expected(i, j)))
                << inverse;
        }
    }
}

TEST(EquilibratedLUTest, DiagonalWithAZeroEntryIsSingular) {
    for (const Eigen::MatrixXcd& a : {diagonal({0}), diagonal({0, 0, 0}), diagonal({1, 0, 1e-9}),
                                      Eigen::MatrixXcd(Eigen::MatrixXcd::Zero(2, 2))}) {
        // diagonal({1, 0, 1e-9}) mixes nonzero scales with one zero and must still count as
        // singular.
        EXPECT_TRUE(EquilibratedLU(a, a.cwiseAbs()).singular()) << a;
    }
}

}  // namespace
}  // namespace ostra::detail
