/*
 * Exercises the expression compiler and evaluator through their C-style calls. compile_expression
 * turns text into a node tree bound to caller-owned variables; it writes 0 to the position on
 * success and a positive position near the fault on failure. evaluate_expression walks the tree
 * and reads the variables at call time, and free_expression releases the tree. The two helpers
 * wrap compile, evaluate and free, so each case checks only a value or an error position. The
 * cases pin precedence and associativity, the folding of variable-free subtrees, NaN handling and
 * the refusal of very deep input.
 */
#include "core/expression_evaluator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using ostra::compile_expression;
using ostra::evaluate_expression;
using ostra::ExpressionVariable;
using ostra::free_expression;

// position starts at -2, so the check against 0 proves the compiler wrote the success value. The
// node is freed before the value is returned, so every call compiles afresh.
double evaluate(const std::string& text, const ExpressionVariable* variables = nullptr,
                int count = 0) {
    int position = -2;
    ostra::ExpressionNode* node = compile_expression(text.c_str(), variables, count, &position);
    EXPECT_NE(node, nullptr) << text << " failed at " << position;
    EXPECT_EQ(position, 0) << text;
    const double value = evaluate_expression(node);
    free_expression(node);
    return value;
}

// Returns the position reported for text that must fail to compile. The expected positions in the
// cases count from 1.
int error_position(const std::string& text) {
    int position = 0;
    ostra::ExpressionNode* node = compile_expression(text.c_str(), nullptr, 0, &position);
    EXPECT_EQ(node, nullptr) << text;
    free_expression(node);
    return position;
}

TEST(ExpressionEvaluatorTest, EvaluatesTheLanguage) {
    struct Case {
        const char* text;
        double value;
    };
    // The values trace the grammar. 2^3^2 is 2^(3^2) = 512, so ^ groups to the right. -2^2 is
    // -(2^2) = -4, so unary minus binds looser than ^. 7 % -3 = 1 and -7 % 3 = -1, so the result
    // takes the sign of the left operand. A comma yields its right operand. and and or return an
    // operand, not 1: and(2, 3) is 3.
    const std::vector<Case> cases = {
        {"1 + 2 * 3", 7},
        {"2^3^2", 512},
        {"-2^2", -4},
        {"(-2)^2", -4},
        {"2^-1", 0.5},
        {"-2^-2", -0.25},
        {"7 % -3", 1},
        {"-7 % 3", -1},
        {"1, 2", 2},
        {"(1, 2)", 2},
        {"log(e)", 1},
        {"log10(100)", 2},
        {"ln(e)", 1},
        {"if(0, 1, 2)", 2},
        {"if(1, 1, 2)", 1},
        {"and(0, 5)", 0},
        {"and(2, 3)", 3},
        {"and(-1, 5)", -1},
        {"or(-1, 5)", 5},
        {"or(0, 7)", 7},
        {"pi", 3.141592653589793},
        {"pi()", 3.141592653589793},
        {"2*pi", 6.283185307179586},
        {"1e3", 1000},
        {"0x10", 16},
        {"abs -3", 3},
        {"max(1, 2)", 2},
        {"min(1, 2)", 1},
        {"atan2(1, 1)", std::atan2(1.0, 1.0)},
        {"sqrt 16", 4},
        {"floor(2.5) + ceil(2.5)", 5},
        {"pow(2, 10)", 1024},
        {"--3", 3},
        {"+-+3", -3},
        {"8 / 2 / 2", 2},
        {"10 - 2 - 3", 5},
        {" \t\n\r1", 1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(evaluate(c.text), c.value) << c.text;
}

// A unary function written without parentheses takes only the next factor. sin 2*x is therefore
// sin(2)*x, not sin(2x), and sin -x takes the negated factor.
TEST(ExpressionEvaluatorTest, UnaryFunctionsBindTightly) {
    double x = 0.7;
    ExpressionVariable variables[] = {{"x", &x, 0}};
    EXPECT_DOUBLE_EQ(evaluate("sin x", variables, 1), std::sin(0.7));
    EXPECT_DOUBLE_EQ(evaluate("sin 2*x", variables, 1), std::sin(2.0) * 0.7);
    EXPECT_DOUBLE_EQ(evaluate("sin(x)^2", variables, 1), std::pow(std::sin(0.7), 2));
    EXPECT_DOUBLE_EQ(evaluate("sin -x", variables, 1), std::sin(-0.7));
}

TEST(ExpressionEvaluatorTest, ReportsErrorPositions) {
    struct Case {
        const char* text;
        int position;
    };
    // In "1 + * 2" the stray * is the fifth character, so the position is 5. In "atan2(1)" the
    // position is 8, the closing parenthesis where a second argument is due.
    const std::vector<Case> cases = {
        {"", 1},   {"   ", 3},   {"1 + * 2", 5},         {"foo + 1", 3},    {"atan2(1)", 8},
        {".", 1},  {"pi(1)", 4}, {"atan2(1, 2, 3)", 11}, {"1e", 2},         {"(1", 2},
        {"1)", 2}, {"_a", 1},    {"1 # 2", 3},           {"atan2 1, 2", 7}, {"\f1", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(error_position(c.text), c.position) << c.text;
}

// A NaN condition counts as false, so if picks its else branch. max returns the number when only
// one operand is NaN, and NaN only when both are.
TEST(ExpressionEvaluatorTest, NanConditionTakesTheElseBranch) {
    EXPECT_EQ(evaluate("if(0/0, 1, 2)"), 2);
    EXPECT_TRUE(std::isnan(evaluate("max(0/0, 0/0)")));
    EXPECT_EQ(evaluate("max(0/0, 3)"), 3);
    EXPECT_TRUE(std::isinf(evaluate("1/0")));
}

// A variable named pi hides the builtin. The node holds the pointer and not the value, so setting
// x to 10 after compiling gives 10 + 6 = 16.
TEST(ExpressionEvaluatorTest, VariablesHideBuiltinsAndAreReadAtEvaluation) {
    double pi = 3, x = 1;
    ExpressionVariable variables[] = {{"pi", &pi, 0}, {"x", &x, 0}};
    EXPECT_EQ(evaluate("pi", variables, 2), 3);
    int position = -2;
    ostra::ExpressionNode* node = compile_expression("x + 2*3", variables, 2, &position);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(evaluate_expression(node), 7);
    x = 10;
    EXPECT_EQ(evaluate_expression(node), 16);
    free_expression(node);
}

// 2*3 is folded to the constant 6 at compile time, leaving a two-argument node of variable x and
// constant 6. 2*pi folds to a single constant because pi is a builtin here, not a variable.
TEST(ExpressionEvaluatorTest, FoldsVariableFreeSubtrees) {
    double x = 1;
    ExpressionVariable variables[] = {{"x", &x, 0}};
    int position = -2;
    ostra::ExpressionNode* node = compile_expression("x + 2*3", variables, 1, &position);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->arity(), 2);
    EXPECT_EQ(node->arguments()[0]->kind, ostra::ExpressionNode::variable_kind);
    EXPECT_EQ(node->arguments()[1]->kind, ostra::ExpressionNode::constant_kind);
    EXPECT_EQ(node->arguments()[1]->value, 6);
    free_expression(node);
    node = compile_expression("2*pi", nullptr, 0, &position);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->kind, ostra::ExpressionNode::constant_kind);
    free_expression(node);
}

TEST(ExpressionEvaluatorTest, NullNodeIsNan) {
    EXPECT_TRUE(std::isnan(evaluate_expression(nullptr)));
}

// Each of these inputs must fail with a positive position instead of exhausting the stack: 200000
// open parentheses, long sums, towers of ^ and chains of unary calls. Nesting 500 parentheses deep
// must still compile.
TEST(ExpressionEvaluatorTest, HostileNestingFailsInsteadOfOverflowing) {
    const std::string deep_parentheses(200000, '(');
    EXPECT_GE(error_position(deep_parentheses + "1"), 1);
    std::string long_sum = "1";
    for (int i = 0; i < 100000; ++i) long_sum += "+1";
    EXPECT_GE(error_position(long_sum), 1);
    std::string tower = "2";
    for (int i = 0; i < 100000; ++i) tower += "^1";
    EXPECT_GE(error_position(tower), 1);
    std::string calls;
    for (int i = 0; i < 100000; ++i) calls += "sin ";
    EXPECT_GE(error_position(calls + "1"), 1);
    // Moderate depth still compiles.
    EXPECT_EQ(evaluate(std::string(500, '(') + "1" + std::string(500, ')')), 1);
}

}  // namespace
