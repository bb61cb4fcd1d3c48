/*
 * Tests how MaskSpec builds and normalises Boolean trees of layers. +, * and - combine operands
 * into operand1 and operand2 lists under an operation. dilated and inverted either fold into the
 * spec or nest it. The constructor normalises degenerate lists. Equality and MaskSpecHash ignore
 * operand order and repetition. to_string gives an expression form and a full form. Copy
 * assignment keeps the target's uuid.
 */
#include "technology/mask_spec.hpp"

#include <gtest/gtest.h>

namespace ostra {
namespace {

MaskSpec L(uint32_t layer, uint32_t datatype = 0) { return MaskSpec(Layer{layer, datatype}); }

TEST(MaskSpecTest, UnionOfOneLayerTwiceFoldsIntoTheLayer) {
    // A union whose operands are all the same layer collapses back to a plain layer spec.
    MaskSpec m = L(1) + L(1);
    EXPECT_TRUE(m.is_layer());
    EXPECT_EQ(m.layer, (Layer{1, 0}));
}

TEST(MaskSpecTest, IntersectionChainsNest) {
    MaskSpec two = L(1) * L(2);
    ASSERT_EQ(two.operand1.size(), 1u);
    ASSERT_EQ(two.operand2.size(), 1u);
    // Intersection stays binary: a third operand wraps the previous node as operand1 instead of
    // extending a list.
    MaskSpec three = two * L(3);
    ASSERT_EQ(three.operand1.size(), 1u);
    EXPECT_EQ(three.operand1[0], two);
    EXPECT_EQ(three.operand2[0], L(3));
}

TEST(MaskSpecTest, DifferenceExtendsItsLeftOperand) {
    // Difference instead appends to operand2 when the left side is already a difference, so
    // (1)-(2)-(3) becomes (1) minus the list [(2), (3)].
    MaskSpec m = (L(1) - L(2)) - L(3);
    EXPECT_EQ(m.operation, BooleanOperation::Difference);
    ASSERT_EQ(m.operand2.size(), 2u);
    EXPECT_EQ(m.operand2[0], L(2));
    EXPECT_EQ(m.operand2[1], L(3));
}

TEST(MaskSpecTest, OppositeDilationsNest) {
    // Same-sign dilations add on the layer itself (10000 + 5000 = 15000). An opposite-sign
    // dilation wraps the grown spec as operand1 with its own -5000, since growing then shrinking
    // is not the same as one net dilation.
    MaskSpec grown = L(1).dilated(10000);
    EXPECT_TRUE(grown.is_layer());
    MaskSpec shrunk = grown.dilated(-5000);
    EXPECT_FALSE(shrunk.is_layer());
    ASSERT_EQ(shrunk.operand1.size(), 1u);
    EXPECT_EQ(shrunk.operand1[0].dilation, 10000);
    EXPECT_EQ(shrunk.dilation, -5000);
    // Dilations print divided by 100000, so 10000 prints as 0.1 and -5000 as (-0.05), with
    // negatives in parentheses.
    EXPECT_EQ(shrunk.to_string(false), "(1, 0)**0.1**(-0.05)");
    EXPECT_EQ(shrunk.to_string({}, false, true), "(1, 0)**0.1**(-0.05)");
    MaskSpec more = grown.dilated(5000);
    EXPECT_TRUE(more.is_layer());
    EXPECT_EQ(more.dilation, 15000);
}

TEST(MaskSpecTest, DoubleInversionGivesTheLayer) {
    MaskSpec once = L(1).inverted();
    // Inversion is written as a difference from the empty spec ().
    EXPECT_EQ(once.to_string(false), "() - (1, 0)");
    MaskSpec twice = once.inverted();
    EXPECT_TRUE(twice.is_layer());
    EXPECT_EQ(twice, L(1));
}

TEST(MaskSpecTest, NormalisationMovesALoneSecondList) {
    std::vector<MaskSpec> op2{L(1)};
    // A spec with an empty operand1 and a single operand2 entry normalises to that lone operand.
    MaskSpec m({}, std::move(op2), BooleanOperation::Intersection);
    EXPECT_EQ(m, L(1));
    EXPECT_TRUE(m.is_layer());

    // An all-empty spec is reset to Union with zero dilation, and its text shows none of the
    // amounts given.
    MaskSpec bounds({}, {}, BooleanOperation::Difference, 7, Vector2i(5, 5));
    EXPECT_EQ(bounds.operation, BooleanOperation::Union);
    EXPECT_EQ(bounds.dilation, 0);
    EXPECT_EQ(bounds.to_string(false), "()");
}

TEST(MaskSpecTest, EqualityIgnoresOrderAndRepetition) {
    MaskSpec a = L(1) + L(2) + L(3);
    MaskSpec b = L(3) + L(1) + L(2) + L(1);
    // a and b hold the same set of layers, so equality and the hash must both agree.
    EXPECT_EQ(a, b);
    EXPECT_EQ(MaskSpecHash()(a), MaskSpecHash()(b));
    MaskSpec lone;
    lone.operand1.push_back(L(1));  // as a JSON document may hold it, not normalised
    // Left unnormalised, a one-entry operand1 does not equal the bare layer.
    EXPECT_NE(lone, L(1));
}

TEST(MaskSpecTest, TextForms) {
    struct Case {
        MaskSpec mask;
        const char* expression;
        const char* repr;
    };
    MaskSpec eroded = (L(1) - L(2)).dilated(-10000);
    // repr is nullptr where only the expression form is checked. A grown union prints without
    // outer parentheses, while the eroded difference is parenthesised.
    const Case cases[] = {
        {L(1) + L(2), "(1, 0) + (2, 0)",
         "MaskSpec(operand1=[MaskSpec((1, 0)), MaskSpec((2, 0))], operand2=[], operation='+')"},
        {L(0) * L(1), "(0, 0) * (1, 0)", nullptr},
        {L(0).inverted(), "() - (0, 0)", nullptr},
        {eroded, "((1, 0) - (2, 0))**(-0.1)", nullptr},
        {(L(1) + L(2)).dilated(50000), "(1, 0) + (2, 0)**0.5", nullptr},
        {L(2).dilated(10000), "(2, 0)**0.1", "MaskSpec((2, 0), dilation=0.1)"},
        {L(1), "(1, 0)", "MaskSpec((1, 0))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.mask.to_string(false), c.expression);
        if (c.repr) {
            EXPECT_EQ(c.mask.to_string(true), c.repr);
        }
    }
    std::map<Layer, std::string> names{{{0, 0}, "'A'"}, {{1, 0}, "'B'"}};
    // Layers found in the map print as their names instead of as number pairs.
    EXPECT_EQ((L(0) * L(1)).to_string(names, false, false), "'A' * 'B'");
}

TEST(MaskSpecTest, CopyAssignmentKeepsTheTargetIdentity) {
    MaskSpec target = L(5);
    // uuid_string is the object's identity. Assignment must keep it while the content becomes
    // equal to the source.
    std::string id = target.uuid_string();
    MaskSpec source = L(1) + L(2);
    target = source;
    EXPECT_EQ(target.uuid_string(), id);
    EXPECT_EQ(target, source);
}

}  // namespace
}  // namespace ostra
