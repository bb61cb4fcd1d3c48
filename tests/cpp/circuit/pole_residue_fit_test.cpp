/*
 * Checks the pole-residue fitting and passivity routines against small cases whose answers are
 * worked out by hand. Sampled data from known_model goes through fit_pole_residue. The helpers
 * relocate_poles, initial_poles and max_pole_count are also called directly on a few samples. The
 * passivity tests go from Hamiltonian eigenvalues through count_passivity_violations, then through
 * the quadratic-program helpers assemble_pole_basis and solve_passivity_qp, and finally to
 * enforce_passivity on whole models. Each test builds its own inputs, so the tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "circuit/pole_residue_matrix.hpp"
#include "circuit/pole_residue_numerics.hpp"
#include "circuit/s_matrix.hpp"

namespace ostra {
namespace {

using C = std::complex<double>;
// Used to turn hertz into angular frequency, as in 2 * pi * f.
constexpr double pi = 3.141592653589793;

// Returns n evenly spaced values from a to b, including both ends; every call here passes n of at
// least 5.
std::vector<double> linspace(double a, double b, size_t n) {
    std::vector<double> out(n);
    // Example: linspace(1e9, 2e9, 10) steps by 1e9 / 9, and i = 9 gives exactly b.
    for (size_t i = 0; i < n; ++i) out[i] = a + (b - a) * double(i) / double(n - 1);
    return out;
}

// Two-port data of a known real rational function (two conjugate pairs and a real pole).
std::shared_ptr<PoleResidueMatrix> known_model() {
    auto m = std::make_shared<PoleResidueMatrix>();
    // With h = 2 * pi * 1e-9, 1 GHz maps to about 6.28. The sampled band of 0.05 to 1.5 GHz then
    // spans about 0.31 to 9.4, which brackets the pole frequencies of 4 and 7.
    m->frequency_scaling = 2 * pi * 1e-9;
    // Five poles: two conjugate pairs and one real pole.
    m->poles = {{-0.3, -4.0}, {-0.3, 4.0}, {-0.5, -7.0}, {-0.5, 7.0}, {-2.0, 0.0}};
    // Each residue vector has one entry per pole plus a final constant term, so five poles give
    // six entries. Residues of conjugate poles are themselves conjugates, which keeps the response
    // real-rational.
    m->residues[{"P0@0", "P0@0"}] = {{0.2, 0.1}, {0.2, -0.1}, {0.1, 0.3}, {0.1, -0.3}, 0.5, 0.1};
    // The two off-diagonal elements are identical, so the two-port is reciprocal.
    m->residues[{"P0@0", "P1@0"}] = {{0.1, 0.0}, {0.1, 0.0}, {0.3, 0.1}, {0.3, -0.1}, 0.2, 0.0};
    m->residues[{"P1@0", "P0@0"}] = {{0.1, 0.0}, {0.1, 0.0}, {0.3, 0.1}, {0.3, -0.1}, 0.2, 0.0};
    m->residues[{"P1@0", "P1@0"}] = {{0.1, 0.2}, {0.1, -0.2}, {0.0, 0.1}, {0.0, -0.1}, 0.1, -0.05};
    return m;
}

// Each row is real, feedthrough, frequency count, expected maximum. At 10 frequencies a real fit
// allows 8 poles and a complex one 5. Feedthrough costs one pole only in the complex case. Two or
// fewer frequencies allow none.
TEST(PoleResidueFitTest, PoleCountBounds) {
    struct Case {
        bool real, feedthrough;
        uint64_t f, bound;
    } cases[] = {{false, false, 10, 5}, {false, true, 10, 4}, {true, false, 10, 8},
                 {true, true, 10, 8},   {false, false, 3, 1}, {false, true, 3, 1},
                 {true, false, 3, 1},   {false, false, 2, 0}, {true, true, 2, 0},
                 {true, false, 1, 0},   {false, false, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(max_pole_count(c.real, c.feedthrough, c.f), c.bound) << c.f;
}

// Failure is reported as a return value of -1 plus a message in error. The first call has both too
// many poles and a short element, yet it reports the pole count, so that check comes first.
TEST(PoleResidueFitTest, FitStepMessages) {
    SMatrix s;
    s.frequencies = linspace(1e9, 2e9, 10);
    s.elements[{"A", "A"}] = std::vector<C>(10, 0.5);
    s.elements[{"A", "B"}] = std::vector<C>(5, 0.5);
    s.elements[{"B", "B"}] = std::vector<C>(3, 0.5);
    PoleResidueMatrix model;
    ErrorHandler error;
    EXPECT_EQ(fit_pole_residue(false, false, true, s, std::vector<C>(6), 10, 3, {}, model, error,
                               1e-4),
              -1.0);
    EXPECT_EQ(error.message, "The number of poles (6) must be at most 5 for 10 frequencies.");
    ErrorHandler length_error;
    // With no starting poles, the length check names only ('A', 'B') with 5 values, even though
    // ('B', 'B') with 3 is also short.
    EXPECT_EQ(fit_pole_residue(false, false, true, s, {}, 10, 3, {}, model, length_error, 1e-4),
              -1.0);
    EXPECT_EQ(length_error.message,
              "Number of values for S[('A', 'B')] (5) does not match number of frequencies (10).");
    // A failed fit leaves the output model's residues empty.
    EXPECT_TRUE(model.residues.empty());

    SMatrix one;
    one.frequencies = {1e9};
    ErrorHandler one_error;
    // With one frequency the pole-count message appears even for zero starting poles.
    fit_pole_residue(true, false, true, one, {}, 10, 3, {}, model, one_error, 1e-4);
    EXPECT_EQ(one_error.message, "The number of poles (0) must be at most 0 for 1 frequencies.");

    SMatrix empty;
    // Frequencies with no elements pass the argument checks, and the failure comes from the fit
    // itself.
    empty.frequencies = linspace(1, 2, 5);
    ErrorHandler empty_error;
    fit_pole_residue(false, false, true, empty, {}, 10, 3, {}, model, empty_error, 1e-4);
    EXPECT_EQ(empty_error.message, "Vector fit failed.");
}

TEST(PoleResidueFitTest, RealFitRecoversKnownModelWithDelay) {
    auto truth = known_model();
    // The delay on the one off-diagonal element is passed back into the fit, so the poles only
    // have to model the remaining rational part.
    truth->delays[{"P0@0", "P1@0"}] = 2e-11;
    auto data = truth->evaluate(linspace(0.05e9, 1.5e9, 200));
    for (bool feedthrough : {false, true}) {
        std::vector<C> start(5);
        // Fills the five starting poles in place from the sampled band.
        initial_poles(1e-3, true, data->frequencies, true, 1, start);
        PoleResidueMatrix model;
        ErrorHandler error;
        // Returns the RMS error of the fit, or a negative value with a reason in error.message.
        const double rms = fit_pole_residue(true, feedthrough, true, *data, start, 100, 3,
                                            truth->delays, model, error, 1e-10);
        ASSERT_GE(rms, 0) << error.message;
        // Only the fit with feedthrough must be near-exact. The true model has nonzero constants
        // (0.1 and -0.05 on the diagonal), and without feedthrough the constant term stays zero.
        if (feedthrough) {
            EXPECT_LT(rms, 1e-8);
        }
        // get_rms_error on the same data must reproduce the error that the fit returned.
        EXPECT_NEAR(model.get_rms_error(*data), rms, 1e-12);
        EXPECT_EQ(model.delays, truth->delays);
        EXPECT_EQ(model.poles.size(), 5u);
        // Each fitted pole with a positive imaginary part must be followed directly by its
        // conjugate.
        for (size_t i = 0; i + 1 < model.poles.size(); ++i)
            if (model.poles[i].imag() > 0) {
                EXPECT_EQ(model.poles[i + 1], std::conj(model.poles[i]));
            }
    }
}

// With no poles only the constant remains, and the least-squares constant is the mean: (1+i + 2 +
// 3-i) / 3 = 2, for both complex and real fits.
TEST(PoleResidueFitTest, NoPolesGiveTheMeanAsConstant) {
    SMatrix s;
    s.frequencies = {1, 2, 3};
    s.elements[{"A", "A"}] = {C(1, 1), C(2, 0), C(3, -1)};
    for (bool real : {false, true}) {
        RelocationResult r =
            relocate_poles(real, true, true, s.frequencies, {s.elements[{"A", "A"}]}, {}, 5, 3, 0);
        ASSERT_EQ(r.residues.size(), 1u);
        EXPECT_NEAR(std::abs(r.residues[0][0] - C(2, 0)), 0, 1e-14);
    }
    RelocationResult none = relocate_poles(false, false, true, s.frequencies,
                                           {s.elements[{"A", "A"}]}, {}, 5, 3, 0);
    // Without feedthrough the constant stays 0, so the error is the RMS of the data itself:
    // sqrt((2 + 4 + 10) / 3) = sqrt(16 / 3).
    EXPECT_EQ(none.residues[0][0], C(0, 0));
    EXPECT_NEAR(none.rms_error, std::sqrt(16.0 / 3.0), 1e-14);
}

TEST(PoleResidueFitTest, UnpairedPolesAndNoRowsFail) {
    const std::vector<double> f = linspace(1, 2, 8);
    // A real fit given a complex pole without its conjugate fails with -1.
    EXPECT_EQ(relocate_poles(true, false, true, f, {std::vector<C>(8, 1.0)}, {C(-1, 2)}, 5, 3, 0)
                  .rms_error,
              -1.0);
    // No data rows also fails with -1.
    EXPECT_EQ(relocate_poles(false, false, true, f, {}, {C(-1, 2)}, 5, 3, 0).rms_error, -1.0);
}

// The seventh argument is 0 here, where other calls pass 5. The starting poles come back only
// rescaled, with frequency scaling 1 / f_min = 1.
TEST(PoleResidueFitTest, NoPassKeepsScaledStartingPoles) {
    const std::vector<double> f = {1.0, 2.0, 4.0, 5.0};
    const std::vector<std::vector<C>> data = {{1.0, 2.0, 3.0, 4.0}};
    const double h = 1.0;  // 1 / f_min
    for (bool stable : {false, true}) {
        RelocationResult r =
            relocate_poles(false, false, stable, f, data, {C(5e-11 * 2 * pi, 3), C(0.3, 1)}, 0, 3, 0);
        ASSERT_EQ(r.poles.size(), 2u);
        EXPECT_EQ(r.frequency_scaling, h);
        // The tiny first real part comes back as exactly -1e-10. The second, 0.3, comes back as
        // 0.3 / (2 * pi) with its sign kept, even when stable is set.
        EXPECT_EQ(r.poles[0].real(), -1e-10);
        EXPECT_NEAR(r.poles[1].real(), 0.3 / (2 * pi), 1e-15);
    }
}

TEST(PoleResidueFitTest, FourSamplesTakeTwoPolesExceptComplexWithFeedthrough) {
    const std::vector<double> f = {0.0, 1.0, 2.0, 3.0};  // a zero frequency is a valid sample
    const std::vector<std::vector<C>> data = {{1.0, C(0.5, 0.5), C(0.2, 0.4), C(0.1, 0.3)}};
    const std::vector<C> poles = {C(-1, 2), C(-1, -2)};
    for (bool real : {false, true}) {
        for (bool feedthrough : {false, true}) {
            // Two poles with four samples succeed except for a complex fit with feedthrough, which
            // returns -1.
            RelocationResult r = relocate_poles(real, feedthrough, true, f, data, poles, 5, 3, 0);
            if (!real && feedthrough) {
                EXPECT_EQ(r.rms_error, -1.0);
            } else {
                EXPECT_GE(r.rms_error, 0.0) << real << feedthrough;
                EXPECT_EQ(r.frequency_scaling, 1.0);
                ASSERT_EQ(r.residues.size(), 1u);
                // Three residues means two poles plus the constant, and the constant is present
                // even without feedthrough.
                EXPECT_EQ(r.residues[0].size(), 3u);
                for (const C& p : r.poles) EXPECT_LT(p.real(), 0.0);
            }
        }
    }
}

TEST(PoleResidueFitTest, InitialPoleExamples) {
    std::vector<C> p(3);
    // With three poles over three frequencies, pole j sits at imaginary part -w_j with real part
    // -1e-3 * w_j.
    initial_poles(1e-3, false, {1e9, 1.5e9, 2e9}, false, 0, p);
    const double w[] = {2 * pi * 1e9, 2 * pi * 1.5e9, 2 * pi * 2e9};
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(p[j].imag(), -w[j], 1e-3);
        EXPECT_NEAR(p[j].real(), -1e-3 * w[j], 1e-6);
    }
    std::vector<C> one(1);
    initial_poles(1e-3, false, {1e9, 1.5e9, 2e9}, false, 0, one);
    // A single pole goes to the band centre, 2 * pi * 1.5e9 = pi * 3e9, with a positive imaginary
    // part.
    EXPECT_NEAR(one[0].imag(), pi * 3e9, 1e-3);

    std::vector<C> r(3);
    // A real model with three poles gets a conjugate pair at +-pi * 2.1e9 and a real pole at -pi *
    // 2.1e9.
    initial_poles(1e-3, true, {0, 1e9, 2e9}, true, 1, r);
    const double c = pi * 2.1e9;
    EXPECT_NEAR(r[0].imag(), c, 1e-3);
    EXPECT_NEAR(r[1].imag(), -c, 1e-3);
    EXPECT_NEAR(r[2].real(), -c, 1e-3);
    EXPECT_EQ(r[2].imag(), 0.0);

    std::vector<C> six(6);
    // Six poles form three pairs at 1e8, sqrt(1e8 * 2e9) (about 4.47e8) and 2e9 Hz, which are
    // geometrically spaced. Each pair is listed with its negative imaginary part first, and the
    // lowest frequency 0 is replaced by 1e8.
    initial_poles(1e-3, true, {0, 1e9, 2e9}, true, 0, six);
    EXPECT_NEAR(-six[0].imag() / (2 * pi), 1e8, 1e-3);
    EXPECT_NEAR(-six[2].imag() / (2 * pi), std::sqrt(1e8 * 2e9), 1e-2);
    EXPECT_NEAR(six[3].imag() / (2 * pi), std::sqrt(1e8 * 2e9), 1e-2);
    EXPECT_NEAR(-six[4].imag() / (2 * pi), 2e9, 1e-2);
}

TEST(PassivityTest, OnePoleIsPassiveBelowUnitGain) {
    // For r / (s + 1) the peak gain is r, reached at zero frequency, so 0.9 passes and 1.1 fails.
    for (auto [r, passive] : {std::pair{0.9, true}, {1.1, false}}) {
        PoleResidueMatrix m;
        m.frequency_scaling = 1.0;
        m.poles = {-1.0};
        m.residues[{"A", "A"}] = {r, 0.0};
        EXPECT_EQ(m.is_passive(), passive) << r;
    }
    PoleResidueMatrix constant;
    constant.frequency_scaling = 1.0;
    // A constant gain of exactly 1 with no poles counts as passive.
    constant.residues[{"A", "A"}] = {1.0};
    EXPECT_TRUE(constant.is_passive());
    constant.poles = {-1.0};
    // With a pole present, a zero residue and a constant of 1 are reported as not passive.
    constant.residues[{"A", "A"}] = {0.0, 1.0};
    EXPECT_FALSE(constant.is_passive());
    // An empty model is passive.
    EXPECT_TRUE(PoleResidueMatrix().is_passive());
}

TEST(PassivityTest, CrossingsAreWhereTheGainIsOne) {
    // |2 / (s + 1)| = 1 at h f = +-sqrt(3): one violating band between the two crossings.
    const double h = 0.5;
    const std::vector<C> poles = {-1.0};
    // One residue matrix per pole, followed by the constant matrix: here a residue of 2 and a
    // constant of 0.
    std::vector<ComplexMatrix> matrices = {ComplexMatrix::Constant(1, 1, 2.0),
                                           ComplexMatrix::Zero(1, 1)};
    std::vector<C> eigenvalues;
    hamiltonian_eigenvalues(poles, matrices, eigenvalues);
    std::vector<double> crossings;
    std::vector<uint64_t> counts;
    // The count is the number of violating bands, and counts holds one flag per band: below,
    // between and above the two crossings.
    EXPECT_EQ(count_passivity_violations(poles, matrices, eigenvalues, crossings, counts, h), 1u);
    ASSERT_EQ(crossings.size(), 2u);
    EXPECT_NEAR(crossings[0], -std::sqrt(3.0) / h, 1e-9);
    EXPECT_NEAR(crossings[1], std::sqrt(3.0) / h, 1e-9);
    EXPECT_EQ(counts, (std::vector<uint64_t>{0, 1, 0}));
}

// A NaN or infinite residue or constant makes is_passive false, with or without poles.
TEST(PassivityTest, NonFiniteModelsAreNeverPassive) {
    PoleResidueMatrix m;
    m.frequency_scaling = 1.0;
    m.poles = {-1.0};
    m.residues[{"A", "A"}] = {std::nan(""), 0.0};
    EXPECT_FALSE(m.is_passive());
    m.poles.clear();
    m.residues[{"A", "A"}] = {C(std::nan(""), 0)};
    EXPECT_FALSE(m.is_passive());
    m.residues[{"A", "A"}] = {C(INFINITY, 0)};
    EXPECT_FALSE(m.is_passive());
}

TEST(PassivityQpTest, BasisExamples) {
    SparseMatrix b;
    assemble_pole_basis(false, false, {0.0}, {C(-1, 0)}, 1, 1, b, 1.0);
    // For a complex fit with one pole at one frequency, the basis is a 2 by 2 identity, with rows
    // split into real and imaginary parts.
    EXPECT_EQ(Eigen::MatrixXd(b), (Eigen::MatrixXd(2, 2) << 1, 0, 0, 1).finished());
    assemble_pole_basis(true, false, {0.0}, {C(-1, 0)}, 1, 1, b, 1.0);
    // A real fit takes one column per real pole. At frequency 0, 1 / (0 + 1) = 1 goes in the real
    // row and 0 in the imaginary row.
    EXPECT_EQ(Eigen::MatrixXd(b), (Eigen::MatrixXd(2, 1) << 1, 0).finished());
    assemble_pole_basis(true, false, {0.0}, {C(-1, 1), C(-1, -1)}, 1, 1, b, 1.0);
    Eigen::MatrixXd dense(b);
    ASSERT_EQ(dense.cols(), 2);
    EXPECT_NEAR((dense - (Eigen::MatrixXd(2, 2) << 1, -1, 0, 0).finished()).norm(), 0, 1e-15);
    // With no poles and feedthrough, only the constant columns remain, and each of the two
    // frequencies contributes a 4 by 4 identity block.
    assemble_pole_basis(false, true, {1.0, 2.0}, {}, 1, 2, b, 1.0);
    Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(8, 4);
    for (int k = 0; k < 2; ++k)
        for (int e = 0; e < 2; ++e) {
            expected(4 * k + e, e) = 1;
            expected(4 * k + 2 + e, 2 + e) = 1;
        }
    EXPECT_EQ(Eigen::MatrixXd(b), expected);
}

// solve_passivity_qp returns 0 on success. On any other result it leaves x unchanged, as the value
// 42 shows.
TEST(PassivityQpTest, OnlySolvedProgramsAreApplied) {
    // minimise x^2 / 2 subject to x <= -1 and -x <= -1 (infeasible).
    SparseMatrix p(1, 1), a(2, 1);
    p.insert(0, 0) = 1.0;
    a.insert(0, 0) = 1.0;
    a.insert(1, 0) = -1.0;
    std::vector<double> x = {42.0};
    EXPECT_NE(solve_passivity_qp(p, {0.0}, a, {-INFINITY, -INFINITY}, {-1.0, -1.0}, x), 0);
    EXPECT_EQ(x, std::vector<double>{42.0});
    // Widening the second bound to x >= -3 makes the program feasible, and its minimum lies on the
    // bound x = -1.
    EXPECT_EQ(solve_passivity_qp(p, {0.0}, a, {-INFINITY, -INFINITY}, {-1.0, 3.0}, x), 0);
    EXPECT_NEAR(x[0], -1.0, 1e-3);
}

TEST(PassivityEnforcementTest, EndOfCallTable) {
    // A one-port with a constant term of 1 without feedthrough: poles reflected, residues kept.
    PoleResidueMatrix m;
    m.frequency_scaling = 1.0;
    // A pole with a positive real part is reflected to -0.5 with the same imaginary part, while
    // the residues and the constant of 1 stay as they were.
    m.poles = {C(0.5, 3)};
    m.residues[{"A", "A"}] = {0.1, 1.0};
    m.enforce_passivity(false, false, {0.1, 0.2}, 20, 1e-6, 1e-4);
    EXPECT_EQ(m.poles[0], C(-0.5, 3));
    EXPECT_EQ(m.residues.at({"A", "A"}), (std::vector<C>{0.1, 1.0}));

    // Missing keys are filled with zeros.
    PoleResidueMatrix diag;
    diag.frequency_scaling = 1.0;
    diag.poles = {-1.0};
    diag.residues[{"A", "A"}] = {0.5, 0.0};
    diag.residues[{"B", "B"}] = {0.5, 0.0};
    diag.enforce_passivity(false, false, {0.1}, 20, 1e-6, 1e-4);
    // Missing cross terms are filled with zero vectors of the same length, which gives four
    // entries for two ports.
    EXPECT_EQ(diag.residues.size(), 4u);
    EXPECT_EQ(diag.residues.at({"A", "B"}), (std::vector<C>{0.0, 0.0}));

    // Unpaired poles of a real model leave it unchanged.
    PoleResidueMatrix unpaired;
    unpaired.frequency_scaling = 1.0;
    unpaired.poles = {C(0.5, 3)};
    unpaired.residues[{"A", "A"}] = {5.0, 0.0};
    // A real model whose pole has no conjugate is returned unchanged.
    unpaired.enforce_passivity(true, false, {0.1}, 20, 1e-6, 1e-4);
    EXPECT_EQ(unpaired.poles[0], C(0.5, 3));

    // Values that are not finite are left alone, with or without feedthrough.
    for (bool feedthrough : {false, true}) {
        PoleResidueMatrix nan_model;
        nan_model.frequency_scaling = 1.0;
        nan_model.poles = {-1.0};
        nan_model.residues[{"A", "A"}] = {std::nan(""), C(INFINITY, 0)};
        nan_model.enforce_passivity(false, feedthrough, {0.1}, 20, 1e-6, 1e-4);
        EXPECT_TRUE(std::isnan(nan_model.residues.at({"A", "A"})[0].real()));
        EXPECT_FALSE(nan_model.is_passive());
    }
}

// A two-port with a damped conjugate pair and constants of 0.3 and 0.2 starts out non-passive. It
// must become passive for all four combinations of real and feedthrough.
TEST(PassivityEnforcementTest, ViolatingModelBecomesPassive) {
    for (bool real : {false, true}) {
        for (bool feedthrough : {false, true}) {
            PoleResidueMatrix m;
            m.frequency_scaling = 1.0;
            m.poles = {C(-0.2, -1), C(-0.2, 1)};
            m.residues[{"A", "A"}] = {C(0.15, 0.05), C(0.15, -0.05), 0.3};
            m.residues[{"A", "B"}] = {C(0.1, 0), C(0.1, 0), 0.0};
            m.residues[{"B", "A"}] = {C(0.1, 0), C(0.1, 0), 0.0};
            m.residues[{"B", "B"}] = {C(0.1, 0.1), C(0.1, -0.1), 0.2};
            ASSERT_FALSE(m.is_passive());
            // The grid of 101 frequencies from -0.5 to 0.5 covers negative frequencies too.
            m.enforce_passivity(real, feedthrough, linspace(-0.5, 0.5, 101), 20, 1e-6, 1e-4);
            EXPECT_TRUE(m.is_passive()) << real << feedthrough;
        }
    }
}

}  // namespace
}  // namespace ostra
