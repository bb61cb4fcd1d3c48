/*
 * Tests Expression, an ordered list of entries computed from named parameters. Entries are added
 * as text or as constants. compile binds each text to the parameters and to earlier entries, and
 * evaluate_scalar or evaluate_vector then fill the entry values in order. value_pointer reaches
 * entries from the end with negative indices. The text forms, copying, equality and the JSON round
 * trip are checked as well.
 */
#include "core/expression.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/error_handler.hpp"
#include "core/properties.hpp"

namespace {

using ostra::ErrorHandler;
using ostra::Expression;

// The JSON forms of these objects pass the store through without using it.
ostra::Store& no_store() {
    alignas(std::max_align_t) static unsigned char unused[64];
    return *reinterpret_cast<ostra::Store*>(unused);
}

// Builds x, then y = 2*x, then z = y + 1. Evaluating at x = 3 gives y = 6 and z = 7, reachable as
// value_pointer(-2) and value_pointer(-1).
Expression chain() {
    Expression e({"x"});
    e.add_expression("y", "2*x");
    e.add_expression("z", "y + 1");
    return e;
}

// After compile the values stay 0 until the first evaluation.
TEST(ExpressionTest, EvaluatesEntriesInOrder) {
    Expression e = chain();
    ErrorHandler error;
    ASSERT_TRUE(e.compile(error));
    EXPECT_EQ(e.expression_values(), (std::vector<double>{0, 0}));
    ASSERT_TRUE(e.evaluate_scalar(3));
    EXPECT_EQ(e.expression_values(), (std::vector<double>{6, 7}));
    EXPECT_EQ(*e.value_pointer(-1), 7);
    EXPECT_EQ(*e.value_pointer(-2), 6);
    EXPECT_EQ(*e.value_pointer(3), 3);
}

TEST(ExpressionTest, CompilationErrorsNameThePositionAndText) {
    struct Case {
        std::vector<const char*> texts;
        const char* message;
    };
    // Entries are named a, then z. In the first case, a refers to z, which comes after it, so
    // compilation fails at position 1: an entry may use only parameters and earlier entries. An
    // empty text compiles without error here, though the bare evaluator rejects empty input.
    const std::vector<Case> cases = {
        {{"z + 1", "1"}, "Compilation error near position 1 in expression \"z + 1\"."},
        {{"a + 1"}, "Compilation error near position 1 in expression \"a + 1\"."},
        {{"x + * 2"}, "Compilation error near position 5 in expression \"x + * 2\"."},
        {{"atan2(x)"}, "Compilation error near position 8 in expression \"atan2(x)\"."},
        {{""}, nullptr},
    };
    for (const auto& c : cases) {
        Expression e({"x"});
        const char* names[] = {"a", "z"};
        for (std::size_t i = 0; i < c.texts.size(); ++i) e.add_expression(names[i], c.texts[i]);
        ErrorHandler error;
        const bool ok = e.compile(error);
        // compiled becomes true even when compilation fails.
        EXPECT_TRUE(e.compiled);
        if (c.message) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error.message, c.message);
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(error.level, 0);
        }
    }
}

// After compile, add_expression and add_constant leave entries at three: the parameter plus y and
// z.
TEST(ExpressionTest, AdditionsAfterCompilingAreIgnored) {
    Expression e = chain();
    ErrorHandler error;
    e.compile(error);
    e.add_expression("w", "z");
    e.add_constant("c", 1);
    EXPECT_EQ(e.entries.size(), 3u);
}

// evaluate_scalar needs exactly one parameter, and evaluate_vector needs one value per parameter.
// A refused call returns false and leaves the values as they were.
TEST(ExpressionTest, ParameterCountMustMatch) {
    Expression two({"a", "b"});
    two.add_expression("c", "a + b");
    ErrorHandler error;
    two.compile(error);
    EXPECT_FALSE(two.evaluate_scalar(1));
    EXPECT_EQ(two.expression_values(), (std::vector<double>{0}));
    EXPECT_FALSE(two.evaluate_vector({1}));
    EXPECT_TRUE(two.evaluate_vector({1, 2}));
    EXPECT_EQ(two.expression_values(), (std::vector<double>{3}));

    // With no parameters only evaluate_vector with an empty list succeeds. An empty Expression has
    // nothing at index 0.
    Expression none;
    none.add_expression("k", "pi");
    none.compile(error);
    EXPECT_FALSE(none.evaluate_scalar(1));
    EXPECT_TRUE(none.evaluate_vector({}));
    EXPECT_DOUBLE_EQ(none.expression_values()[0], 3.141592653589793);
    EXPECT_EQ(Expression().value_pointer(0), nullptr);
}

// The repr writes a single parameter or entry bare and several in brackets. The short form writes
// one "name = text" line per entry.
TEST(ExpressionTest, TextForms) {
    Expression e({"a", "b"});
    e.add_constant("c", 2);
    EXPECT_EQ(e.to_string(true), "Expression(parameter=[a, b], expression=(\"c\", 2))");
    Expression f = chain();
    EXPECT_EQ(f.to_string(true),
              "Expression(parameter=x, expression=[(\"y\", \"2*x\"), (\"z\", \"y + 1\")])");
    EXPECT_EQ(f.to_string(false), "y = 2*x\nz = y + 1");
    Expression g;
    g.add_constant("k", 0.5);
    EXPECT_EQ(g.to_string(true), "Expression(parameter=, expression=(\"k\", 0.5))");
}

// A copy is compiled, compares equal and gets its own properties object. Evaluating the copy from
// make_expression_copy at x = 1 gives 2 and 3 and leaves the source's values at 0.
TEST(ExpressionTest, CopyIsCompiledAndIndependent) {
    Expression e = chain();
    e.properties = std::make_shared<ostra::Properties>();
    const Expression copy(e);
    EXPECT_TRUE(copy.compiled);
    EXPECT_TRUE(copy == e);
    EXPECT_NE(copy.properties, e.properties);
    auto shared = ostra::make_expression_copy(e);
    ASSERT_TRUE(shared->evaluate_scalar(1));
    EXPECT_EQ(shared->expression_values(), (std::vector<double>{2, 3}));
    EXPECT_EQ(e.expression_values(), (std::vector<double>{0, 0}));
}

// Constants compare with ==, so two NaN constants differ, yet an expression still equals itself.
// Changing y's computed value in entries[1] leaves c and d equal, while changing z's text does
// not.
TEST(ExpressionTest, EqualityComparesConstantsExactly) {
    Expression a, b;
    a.add_constant("c", std::nan(""));
    b.add_constant("c", std::nan(""));
    EXPECT_TRUE(a == a);
    EXPECT_FALSE(a == b);
    Expression c = chain(), d = chain();
    d.entries[1].value = 5;
    EXPECT_TRUE(c == d);
    d.entries[2].text = "y + 2";
    EXPECT_FALSE(c == d);
}

// Each entry goes under "expressions"; a constant carries the variant float64 and its value. The
// read-back object compares equal and evaluates without an explicit compile: x = 2 gives 4, 5 and
// 1.5.
TEST(ExpressionTest, JsonRoundTripKeepsNamesTextsAndConstants) {
    auto e = std::make_shared<Expression>(std::vector<std::string>{"x"});
    e->add_expression("y", "2*x");
    e->add_expression("z", "y + 1");
    e->add_constant("k", 1.5);
    nlohmann::json json;
    ErrorHandler error;
    Expression::to_json(json, no_store(), e, error);
    EXPECT_EQ(json["type"], 4);
    EXPECT_EQ(json["type_version"], "0.0");
    EXPECT_TRUE(json["properties"].is_null());
    EXPECT_EQ(json["expressions"][2],
              (nlohmann::json{{"name", "k"}, {"variant", "float64"}, {"value", 1.5}}));
    auto read = Expression::from_json(no_store(), json, error);
    ASSERT_TRUE(read);
    EXPECT_EQ(error.level, 0);
    EXPECT_TRUE(*read == *e);
    ASSERT_TRUE(read->evaluate_scalar(2));
    EXPECT_EQ(read->expression_values(), (std::vector<double>{4, 5, 1.5}));
}

// A wrong type is reported through the handler and yields null. An unknown entry variant throws
// runtime_error instead, with the variant named in the message.
TEST(ExpressionTest, JsonRefusesOtherTypesAndVariants) {
    ErrorHandler error;
    nlohmann::json json = {{"type", 13},
                           {"parameters", nlohmann::json::array()},
                           {"expressions", nlohmann::json::array()},
                           {"properties", nullptr}};
    EXPECT_FALSE(Expression::from_json(no_store(), json, error));
    EXPECT_EQ(error.message, "Expected type 'Expression', found 'Circle'.");
    json["type"] = 4;
    json["expressions"].push_back({{"name", "n"}, {"variant", "int64"}, {"value", 1}});
    ErrorHandler second;
    EXPECT_THROW(
        {
            try {
                Expression::from_json(no_store(), json, second);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Invalid expression variant: int64");
                throw;
            }
        },
        std::runtime_error);
}

}  // namespace
