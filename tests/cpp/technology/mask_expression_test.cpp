/*
 * Tests mask expression parsing: precedence and associativity, empty and whitespace input,
 * dilation with ** and translation with @, reported error positions, quoted names without a
 * technology, non-finite or oversized amounts, nesting limits and the amount of parse work. The
 * parse and failure helpers each run one parse_mask_expression call with a fresh MaskSpec and
 * ErrorHandler. They expect success or failure respectively and print the input when that
 * expectation is not met.
 */
#include "technology/mask_expression.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ostra {
namespace {

MaskSpec L(uint32_t layer, uint32_t datatype = 0) { return MaskSpec(Layer{layer, datatype}); }

MaskSpec parse(const std::string& text) {
    MaskSpec result;
    ErrorHandler error;
    // Passing nullptr means no technology is available, so quoted layer names cannot be resolved
    // in these tests.
    EXPECT_TRUE(parse_mask_expression(text, nullptr, result, error)) << text << ": "
                                                                      << error.message;
    return result;
}

std::string failure(const std::string& text) {
    MaskSpec result;
    ErrorHandler error;
    EXPECT_FALSE(parse_mask_expression(text, nullptr, result, error)) << text;
    return error.message;
}

TEST(MaskExpressionTest, ParsesToTheExpectedSpecifications) {
    MaskSpec translated = L(1).dilated(10000);
    // Translation (2, -3) in the text corresponds to (200000, -300000), and ** 0.1 corresponds to
    // dilation 10000.
    translated.translation = Vector2i(200000, -300000);
    // Expected trees: * binds tighter than +, ^ binds looser than + ((1,0)^(2,0)+(3,0) is
    // (1,0)^((2,0)+(3,0))), - groups from the left, and a leading - inverts. Layer 4294967297
    // wraps to 1 modulo 2^32.
    const std::pair<const char*, MaskSpec> cases[] = {
        {"(1, 0) + (2, 0) * (3, 0)", L(1) + L(2) * L(3)},
        {"-(0, 0) * (10, 0)", L(0).inverted() * L(10)},
        {"(1,0)^(2,0)+(3,0)", L(1) ^ (L(2) + L(3))},
        {"(1, 0) - (2, 0) - (3, 0)", (L(1) - L(2)) - L(3)},
        {"((1, 0))", L(1)},
        {"( )", MaskSpec()},
        {"", MaskSpec()},
        {" \t\r\n", MaskSpec()},
        {"(4294967297, 0)", L(1)},
        {"(1, 0) ** (0.5)", L(1).dilated(50000)},
        {"(1, 0) * * 0.5", L(1).dilated(50000)},
        {"(1, 0) ** 0.1 @ (2, -3)", translated},
        {"(1, 0) +--(2, 0)", L(1) - (MaskSpec() - L(2))},
        {"(1, 0) ** 0x1p-1", L(1).dilated(50000)},
    };
    // Amounts after ** are multiplied by 100000, so 0.5, the hex float 0x1p-1, and "* * 0.5" with
    // a space all give dilation 50000.
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse(text), expected) << text;
    // Repeated differences flatten into one node with two subtracted operands.
    EXPECT_EQ(parse("(1, 0) - (2, 0) - (3, 0)").operand2.size(), 2u);
    // ** and @ may follow an operand in either order.
    EXPECT_EQ(parse("(1, 0) @ (1, 2) ** 0.5"), parse("(1, 0) ** 0.5 @ (1, 2)"));
}

TEST(MaskExpressionTest, ReportsTheFirstUnreadPosition) {
    // Positions count from 0 in the raw text, leading spaces included. In "(1, 0) +" the missing
    // operand is reported at 8, the length of the string.
    const std::pair<const char*, int> cases[] = {
        {"(1, 0) +", 8}, {"(1)", 1}, {"1", 1}, {"--(1, 0)", 1},
        {"(1, 0) ** 0.5 ** 0.5", 15}, {"  (1, 0) )", 10},
    };
    for (const auto& [text, position] : cases) {
        EXPECT_EQ(failure(text), std::string("Failed parsing expression <") + text +
                                     "> at position " + std::to_string(position) + ".");
    }
}

TEST(MaskExpressionTest, QuotedNamesNeedATechnology) {
    // The quote inside the name is escaped with a backslash, and the message repeats the name as
    // written.
    EXPECT_EQ(failure("'a\\'b'"), "Technology must be provided to parse layer name 'a\\'b'.");
}

TEST(MaskExpressionTest, AmountsThatAreNoCoordinateFailToParse) {
    // Infinity and NaN must fail, and so must 1e300 and 1e20, whose values times 100000 cannot fit
    // a coordinate. Only the generic message prefix is checked.
    for (const char* text : {"(1, 0) ** inf", "(1, 0) ** nan", "(1, 0) ** 1e300",
                             "(1, 0) @ (1e20, 0)", "(1, 0) @ (0, -infinity)"}) {
        std::string message = failure(text);
        // rfind starting at position 0 checks that the message begins with the prefix.
        EXPECT_EQ(message.rfind("Failed parsing expression <", 0), 0u) << text << ": " << message;
    }
}

TEST(MaskExpressionTest, DeepNestingIsRefused) {
    // 100000 nested parentheses must be refused with a message about nesting depth.
    std::string open(100000, '(');
    std::string close(100000, ')');
    std::string message = failure(open + "(1, 0)" + close);
    EXPECT_NE(message.find("nested deeper"), std::string::npos);
    std::string chain = "(1, 0)";
    // A chain of 5000 intersections nests as well, because each * wraps the previous node, so it
    // hits the same limit.
    for (int i = 0; i < 5000; ++i) chain += " * (2, 0)";
    EXPECT_NE(failure(chain).find("nested deeper"), std::string::npos);
}

TEST(MaskExpressionTest, FailedAlternativesAreNotReparsed) {
    // Each level fails and is retried through the "+ -" rule; without memoised failures the work
    // would double with every level. The levels double from one input to the next, and the
    // first superlinear growth stops the test while the inputs are still small enough to finish.
    std::size_t previous_steps = 0;
    for (int levels = 4; levels <= 256; levels *= 2) {
        std::string text;
        // Each level opens "(1, 0) +-(" and the final x makes every level fail.
        for (int i = 0; i < levels; ++i) text += "(1, 0) +-(";
        text += "x";
        // Constructing the parser runs the parse at once, leaving errors and a step count to
        // inspect.
        MaskExpressionParser parser(text, nullptr);
        EXPECT_EQ(parser.errors.message.rfind("Failed parsing expression <", 0), 0u);
        // 20 * text.size() bounds the work linearly in the input length, on top of the growth
        // check against the previous run.
        ASSERT_LE(parser.steps, 20 * text.size()) << levels << " levels";
        if (previous_steps > 0) {
            ASSERT_LE(parser.steps, 3 * previous_steps) << levels << " levels";
        }
        previous_steps = parser.steps;
    }
}

}  // namespace
}  // namespace ostra
