/*
 * Tests the terminal matrix types (YMatrix, ZMatrix, MNAMatrix): force_symmetric,
 * terminal_matrices_equal, the text forms, and inversion between Y and Z with its error messages.
 * The diagonal helper builds a two-terminal matrix at one frequency with only t1–t1 and t2–t2 set.
 * Inversion walks the listed terminals, treats missing entries as zero, and reports failures
 * through an ErrorHandler while returning a null result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "circuit/terminal_matrix.hpp"
#include "geometry/rectangle.hpp"
#include "technology/terminal.hpp"

namespace ostra {
namespace {

using Values = std::vector<std::complex<double>>;

template <typename M>
std::shared_ptr<M> diagonal(double a, double b) {
    auto m = std::make_shared<M>();
    m->terminals["t1"] = nullptr;
    m->terminals["t2"] = nullptr;
    m->frequencies = {1e9};
    m->elements[{"t1", "t1"}] = {a};
    m->elements[{"t2", "t2"}] = {b};
    return m;
}

TEST(TerminalMatrixTest, ForceSymmetricAveragesAndMirrors) {
    YMatrix m;
    m.frequencies = {1};
    m.elements[{"a", "b"}] = {2};
    m.elements[{"b", "a"}] = {4};
    m.elements[{"a", "c"}] = {{1, 1}};
    m.elements[{"a", "a"}] = {7};
    // Pairs are averaged, and an unpaired element is mirrored as a copy. Nothing is added for
    // diagonal entries that were never set, so the map ends with 5 entries.
    m.force_symmetric();
    EXPECT_EQ((m.elements[{"a", "b"}]), Values{3});
    EXPECT_EQ((m.elements[{"b", "a"}]), Values{3});
    EXPECT_EQ((m.elements[{"c", "a"}]), (Values{{1, 1}}));
    EXPECT_EQ((m.elements[{"a", "a"}]), Values{7});
    EXPECT_EQ(m.elements.count({"b", "b"}), 0u);
    EXPECT_EQ(m.elements.size(), 5u);
}

TEST(TerminalMatrixTest, EqualityIgnoresIdentityAndNaNIsUnequal) {
    auto a = diagonal<ZMatrix>(1, 2);
    auto b = make_z_matrix_copy(*a);
    // A copy has its own key, yet compares equal, so identity is not part of equality.
    EXPECT_NE(a->key(), b->key());
    EXPECT_TRUE(terminal_matrices_equal(*a, *b));
    b->elements[{"t1", "t1"}][0] = std::numeric_limits<double>::quiet_NaN();
    // NaN in one operand makes the matrices unequal. Comparing the matrix with itself must still
    // hold true.
    EXPECT_FALSE(terminal_matrices_equal(*a, *b));
    EXPECT_TRUE(terminal_matrices_equal(*b, *b));
}

TEST(TerminalMatrixTest, EqualityComparesTerminalsExactly) {
    // Centres 1 database unit (1e-5 um) apart print alike with six significant digits.
    auto terminal = [](int64_t x) {
        return std::make_shared<Terminal>(
            Layer{1, 0}, std::make_shared<Rectangle>(Vector2i(123456700 + x, 0), Vector2i(200, 200), 0.0));
    };
    auto a = diagonal<YMatrix>(1, 2);
    auto b = diagonal<YMatrix>(1, 2);
    a->terminals["t1"] = terminal(0);
    b->terminals["t1"] = terminal(0);
    EXPECT_TRUE(terminal_matrices_equal(*a, *b));
    b->terminals["t1"] = terminal(1);
    EXPECT_EQ(a->terminals["t1"]->to_string(true), b->terminals["t1"]->to_string(true));
    // The text forms match, so the mismatch must come from comparing the terminals themselves.
    EXPECT_FALSE(terminal_matrices_equal(*a, *b));
}

TEST(TerminalMatrixTest, TextForms) {
    MNAMatrix m;
    EXPECT_EQ(m.to_string(true), "MNAMatrix(frequencies=[], elements={}, terminals={})");
    EXPECT_EQ(m.to_string(false), "MNA matrix with 0 terminals");
    auto y = diagonal<YMatrix>(2, 4);
    // A null terminal map entry still counts toward the number of terminals.
    EXPECT_EQ(y->to_string(false), "Y matrix with 2 terminals");
    EXPECT_EQ(y->to_string(true),
              "YMatrix(frequencies=[1e+09], elements={('t1', 't1'): [2+0j], ('t2', 't2'): [4+0j]}, "
              "terminals={'t1': None, 't2': None})");
}

TEST(TerminalMatrixTest, InversionOfDiagonalIsDense) {
    ErrorHandler error;
    // Inverting a diagonal gives reciprocals on the diagonal: 1/2 and 1/4.
    auto z = y_to_z_matrix(*diagonal<YMatrix>(2, 4), error);
    ASSERT_TRUE(z) << error.message;
    EXPECT_EQ(z->type_tag, TypeTag::ZMatrix);
    EXPECT_EQ((z->elements[{"t1", "t1"}]), Values{0.5});
    EXPECT_EQ((z->elements[{"t2", "t2"}]), Values{0.25});
    EXPECT_EQ((z->elements[{"t1", "t2"}]), Values{0.0});
    // The result is dense, and the off-diagonal zeros are stored explicitly.
    EXPECT_EQ(z->elements.size(), 4u);
    auto y = z_to_y_matrix(*z, error);
    ASSERT_TRUE(y);
    // Converting back recovers 4 on the t2 diagonal.
    EXPECT_EQ((y->elements[{"t2", "t2"}]), Values{4});
}

TEST(TerminalMatrixTest, InversionOfGeneralMatrix) {
    ZMatrix z;
    z.terminals = {{"a", nullptr}, {"b", nullptr}};
    z.frequencies = {1};
    std::complex<double> a{1, 1}, b{2, 0}, c{0, 3}, d{4, -1};
    z.elements[{"a", "a"}] = {a};
    z.elements[{"a", "b"}] = {b};
    z.elements[{"b", "a"}] = {c};
    z.elements[{"b", "b"}] = {d};
    z.elements[{"a", "x"}] = {100};  // not a terminal: ignored
    ErrorHandler error;
    auto y = z_to_y_matrix(z, error);
    ASSERT_TRUE(y) << error.message;
    // The 2×2 inverse is [d, −b; −c, a] divided by ad − bc, and each entry is checked within
    // 1e-14.
    std::complex<double> det = a * d - b * c;
    EXPECT_LT(std::abs(y->elements[{"a", "a"}][0] - d / det), 1e-14);
    EXPECT_LT(std::abs(y->elements[{"a", "b"}][0] + b / det), 1e-14);
    EXPECT_LT(std::abs(y->elements[{"b", "a"}][0] + c / det), 1e-14);
    EXPECT_LT(std::abs(y->elements[{"b", "b"}][0] - a / det), 1e-14);
}

TEST(TerminalMatrixTest, InversionFailures) {
    ErrorHandler error;
    YMatrix empty;
    // An element alone does not make a terminal, so this matrix counts as having none.
    empty.elements[{"a", "a"}] = {};
    EXPECT_FALSE(y_to_z_matrix(empty, error));
    EXPECT_EQ(error.message, "Y matrix has no terminals.");

    // A missing element is taken as zero, which makes this one-terminal matrix singular at the
    // first frequency.
    YMatrix zero;
    zero.terminals["a"] = nullptr;
    zero.frequencies = {1};
    ErrorHandler singular;
    EXPECT_FALSE(y_to_z_matrix(zero, singular));
    EXPECT_EQ(singular.message,
              "Y matrix is singular at frequency index 0. Cannot invert. (Check for floating "
              "nodes or missing ground reference.)");

    ZMatrix third;
    third.terminals["a"] = nullptr;
    third.frequencies = {1, 2, 3};
    // Only the third value is zero, so the error names frequency index 2.
    third.elements[{"a", "a"}] = {1, 2, 0};
    ErrorHandler at_two;
    EXPECT_FALSE(z_to_y_matrix(third, at_two));
    EXPECT_NE(at_two.message.find("Z matrix is singular at frequency index 2."), std::string::npos);

    ZMatrix no_frequencies;
    no_frequencies.terminals["a"] = nullptr;
    ErrorHandler fine;
    // With no frequencies there is nothing to invert. The call succeeds, keeps the terminals and
    // returns no elements.
    auto y = z_to_y_matrix(no_frequencies, fine);
    ASSERT_TRUE(y);
    EXPECT_EQ(y->terminals.size(), 1u);
    EXPECT_TRUE(y->elements.empty());

    ZMatrix short_values;
    short_values.terminals["a"] = nullptr;
    short_values.frequencies = {1, 2};
    // One value for two frequencies fails before any inversion is attempted.
    short_values.elements[{"a", "a"}] = {1};
    ErrorHandler count;
    EXPECT_FALSE(z_to_y_matrix(short_values, count));
    EXPECT_EQ(count.message,
              "Number of frequencies does not match the number of elements in ('a', 'a').");
}

}  // namespace
}  // namespace ostra
