/*
 * Tests conversions among impedance (Z), admittance (Y) and scattering (S) matrices against a
 * reference impedance for each terminal. Z and Y elements are keyed by pairs of terminal names,
 * while S elements are keyed by "name@mode" pairs, and only single-mode S converts to Z or Y.
 * Expected values come from closed forms: one-terminal reflections, the dense relation S = F⁻¹(Z −
 * Zr)(Z + Zr)⁻¹F with F the diagonal of the square roots of the references, and round trips back
 * to Z. A table of failing calls pins each error message, including the frequency index at which a
 * matrix turns singular.
 */
#include <gtest/gtest.h>

#include "circuit/network_conversion.hpp"

#include <Eigen/Dense>
#include <functional>

namespace ostra {
namespace {

using Values = std::vector<std::complex<double>>;
using C = std::complex<double>;

// One-terminal Z matrix at frequencies 1, 2, ..., with one value of Z(a, a) per frequency.
std::shared_ptr<ZMatrix> one_terminal_z(Values values) {
    auto z = std::make_shared<ZMatrix>();
    z->terminals["a"] = nullptr;
    for (size_t i = 0; i < values.size(); ++i) z->frequencies.push_back(double(i + 1));
    z->elements[{"a", "a"}] = std::move(values);
    return z;
}

TEST(NetworkConversionTest, OneTerminalReferenceCases) {
    ErrorHandler error;
    ReferenceImpedances z0{{"a", 50}};
    // Three frequencies: a matched load (Z = Zr = 50) reflects nothing, a short (Z = 0) gives (0 −
    // 50)/(0 + 50) = −1, and 25 + 10j gives (Z − 50)/(Z + 50).
    auto s = z_to_s_matrix(one_terminal_z({50, 0, C(25, 10)}), z0, error);
    ASSERT_TRUE(s) << error.message;
    const Values& v = s->elements[{"a@0", "a@0"}];
    EXPECT_LT(std::abs(v[0]), 1e-15);
    EXPECT_LT(std::abs(v[1] - C(-1)), 1e-15);
    EXPECT_LT(std::abs(v[2] - (C(25, 10) - 50.0) / (C(25, 10) + 50.0)), 1e-15);
    // The S matrix keeps the terminal as a port of the same name.
    EXPECT_EQ(s->ports.count("a"), 1u);

    auto y = std::make_shared<YMatrix>();
    y->terminals["a"] = nullptr;
    y->frequencies = {1};
    auto open = y_to_s_matrix(y, z0, error);  // missing element counts as 0
    ASSERT_TRUE(open) << error.message;
    // Y = 0 is an open end, whose reflection is 1.
    EXPECT_EQ((open->elements[{"a@0", "a@0"}]), Values{1});
}

TEST(NetworkConversionTest, ComplexReferenceTravellingWaves) {
    // Travelling (pseudo) waves: with a complex reference the reflection is (Z - Zr) / (Z + Zr),
    // not the power-wave (Z - conj(Zr)) / (Z + Zr).
    ErrorHandler error;
    C zr(50, 20), z(30, -15);
    auto s = z_to_s_matrix(one_terminal_z({z}), {{"a", zr}}, error);
    ASSERT_TRUE(s) << error.message;
    // F⁻¹(Z − Zr)(Z + Zr)⁻¹F reduces to (Z − Zr)/(Z + Zr) for one terminal.
    EXPECT_LT(std::abs(s->elements[{"a@0", "a@0"}][0] - (z - zr) / (z + zr)), 1e-15);
    auto back = s_to_z_matrix(s, {{"a", zr}}, error);
    ASSERT_TRUE(back) << error.message;
    // Converting back with the same reference recovers Z.
    EXPECT_LT(std::abs(back->elements[{"a", "a"}][0] - z), 1e-12);
}

TEST(NetworkConversionTest, TwoTerminalOrientationAndRoundTrip) {
    auto z = std::make_shared<ZMatrix>();
    z->terminals = {{"a", nullptr}, {"b", nullptr}};
    z->frequencies = {1, 2};
    z->elements[{"a", "a"}] = {10, C(5, 5)};
    z->elements[{"a", "b"}] = {20, 1};
    z->elements[{"b", "a"}] = {0, 2};
    z->elements[{"b", "b"}] = {30, C(0, 7)};
    z->elements[{"a", "x"}] = {99, 99};  // not a terminal: ignored
    // "unused" is not a terminal, so its reference is never checked, even with a negative real
    // part.
    ReferenceImpedances z0{{"a", 50}, {"b", 75}, {"unused", -1}};
    ErrorHandler error;
    auto s = z_to_s_matrix(z, z0, error);
    ASSERT_TRUE(s) << error.message;
    // Dense check at frequency 0 against S = F⁻¹(Z − Zr)(Z + Zr)⁻¹F.
    Eigen::Matrix2cd zm, zr, f;
    zm << 10, 20, 0, 30;
    zr << 50, 0, 0, 75;
    f << std::sqrt(50.0), 0, 0, std::sqrt(75.0);
    Eigen::Matrix2cd expected = f.inverse() * (zm - zr) * (zm + zr).inverse() * f;
    // Element (a@0, b@0) is row b, column a.
    EXPECT_LT(std::abs(s->elements[{"a@0", "b@0"}][0] - expected(1, 0)), 1e-14);
    EXPECT_LT(std::abs(s->elements[{"b@0", "a@0"}][0] - expected(0, 1)), 1e-14);

    auto back = s_to_z_matrix(s, z0, error);
    ASSERT_TRUE(back) << error.message;
    // The round trip restores the off-diagonal elements and the (b, b) element at both
    // frequencies.
    for (const auto& key : {std::pair<std::string, std::string>{"a", "b"}, {"b", "a"}, {"b", "b"}}) {
        for (size_t f = 0; f < 2; ++f) {
            EXPECT_LT(std::abs(back->elements[key][f] - z->elements[key][f]), 1e-12);
        }
    }
    // The terminal entry keeps its null value.
    EXPECT_EQ(back->terminals.at("a"), nullptr);

    auto y = s_to_y_matrix(s, z0, error);
    ASSERT_TRUE(y) << error.message;
    // y_to_z_matrix takes the matrix itself rather than a pointer, and needs no references.
    auto z_again = y_to_z_matrix(*y, error);
    ASSERT_TRUE(z_again);
    // Z(a, b) at frequency 1 was set to 1, so the path S to Y to Z recovers it.
    EXPECT_LT(std::abs(z_again->elements[{"a", "b"}][1] - C(1)), 1e-12);
    auto s_from_y = y_to_s_matrix(y, z0, error);
    ASSERT_TRUE(s_from_y);
    // Going from S to Y and back to S reproduces the original S.
    EXPECT_LT(std::abs(s_from_y->elements[{"a@0", "b@0"}][1] - s->elements[{"a@0", "b@0"}][1]),
              1e-12);
}

TEST(NetworkConversionTest, Failures) {
    struct Case {
        // Runs one failing call and reports whether it returned a matrix.
        std::function<bool(ErrorHandler&)> run;
        std::string message;
    };
    // One-port S with port P, whose (P@0, P@0) element takes the given values, one frequency per
    // value.
    auto s_one = [](Values v) {
        auto s = std::make_shared<SMatrix>();
        s->ports["P"] = nullptr;
        s->frequencies.assign(v.size(), 1.0);
        s->elements[{"P@0", "P@0"}] = std::move(v);
        return s;
    };
    ReferenceImpedances p50{{"P", 50}};
    auto two_mode = std::make_shared<SMatrix>();
    two_mode->ports["P"] = nullptr;
    // A key with mode 1 makes P a two-mode port.
    two_mode->elements[{"P@1", "P@0"}] = {};
    auto no_terminals = std::make_shared<YMatrix>();
    // In the singular cases, S = 1 at index 1 makes I − S zero, and S = −1 makes I + S zero.
    std::vector<Case> cases = {
        {[](ErrorHandler& e) { return bool(z_to_s_matrix(nullptr, {}, e)); }, "Z matrix is null."},
        {[](ErrorHandler& e) { return bool(s_to_y_matrix(nullptr, {}, e)); }, "S matrix is null."},
        {[&](ErrorHandler& e) { return bool(y_to_s_matrix(no_terminals, {}, e)); },
         "Y matrix has no terminals."},
        {[](ErrorHandler& e) { return bool(s_to_z_matrix(std::make_shared<SMatrix>(), {}, e)); },
         "S matrix has no ports."},
        {[&](ErrorHandler& e) { return bool(s_to_z_matrix(two_mode, p50, e)); },
         "S matrix has multi-mode ports; cannot convert to Z matrix."},
        {[&](ErrorHandler& e) { return bool(s_to_y_matrix(two_mode, p50, e)); },
         "S matrix has multi-mode ports; cannot convert to Y matrix."},
        {[&](ErrorHandler& e) { return bool(s_to_z_matrix(s_one({0}), {}, e)); },
         "Missing impedance for terminal 'P'."},
        {[&](ErrorHandler& e) { return bool(s_to_z_matrix(s_one({0}), {{"P", C(0, 5)}}, e)); },
         "Reference impedance for terminal 'P' must have a positive real part."},
        {[&](ErrorHandler& e) { return bool(s_to_z_matrix(s_one({0, 1}), p50, e)); },
         "Singular matrix in s_to_z_matrix at frequency index 1: (I - S) is not invertible. "
         "(Check for floating subcircuits.)"},
        {[&](ErrorHandler& e) { return bool(s_to_y_matrix(s_one({-1}), p50, e)); },
         "Singular matrix in s_to_y_matrix at frequency index 0: (I + S) is not invertible. "
         "(Check for floating subcircuits.)"},
        {[&](ErrorHandler& e) {
             // Z = −50 against Zr = 50 makes Z + Zr zero.
             return bool(z_to_s_matrix(one_terminal_z({-50}), {{"a", 50}}, e));
         },
         "Singular matrix in z_to_s_matrix at frequency index 0: (Z + Zr) is not invertible. "
         "(Check for floating subcircuits.)"},
    };
    for (const Case& c : cases) {
        ErrorHandler error;
        // Each call must return null and leave exactly the listed message.
        EXPECT_FALSE(c.run(error)) << c.message;
        EXPECT_EQ(error.message, c.message);
    }
}

TEST(NetworkConversionTest, SingleModeKeysNameTerminalsAndNoFrequencies) {
    auto s = std::make_shared<SMatrix>();
    s->ports["P@x"] = nullptr;
    s->ports["Q"] = nullptr;
    s->elements[{"P@x", "Q@0"}] = {};
    ErrorHandler error;
    // References are keyed by port name, including the name that contains "@".
    auto z = s_to_z_matrix(s, {{"P@x", 50}, {"Q", 50}}, error);
    ASSERT_TRUE(z) << error.message;
    EXPECT_EQ(z->terminals.count("P@x"), 1u);
    EXPECT_EQ(z->terminals.count("Q"), 1u);
    // Two terminals give 2 × 2 = 4 elements, each an empty list because there are no frequencies.
    EXPECT_EQ(z->elements.size(), 4u);
    for (const auto& [key, values] : z->elements) EXPECT_TRUE(values.empty());
}

}  // namespace
}  // namespace ostra
