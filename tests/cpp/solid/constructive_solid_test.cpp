// Text, bounds, operand counts, copies, emptiness and stored forms of constructive solids.

#include <gtest/gtest.h>

#include "../technology/round_trip.hpp"
#include "solid/constructive_solid.hpp"
#include "solid/extruded.hpp"
#include "solid_fixtures.hpp"

namespace ostra {
namespace {

using namespace solid_test;
using namespace technology_test;

// Builds a solid box by extruding a rectangle along axis 2 with no dilation: x runs from x0 to x1,
// y from 0 to 10 and z from z0 to z1, all times 1000. For example, block(0, 10) fills the box from
// (0, 0, 0) to (10000, 10000, 10000).
std::shared_ptr<Structure3D> block(int64_t x0, int64_t x1, int64_t z0 = 0, int64_t z1 = 10) {
    // Lengths in units of 1000 so that the face stays on the grid.
    const int64_t k = 1000;
    auto face = std::make_shared<Polygon>(Ring{{x0 * k, 0}, {x1 * k, 0}, {x1 * k, 10 * k}, {x0 * k, 10 * k}});
    return std::make_shared<Extruded>(face, Vector2i(z0 * k, z1 * k), Vector2i(0, 0), 2, medium());
}

// The short text gives only the sizes of the two operand lists, "2 - 1". The long text nests each
// operand's own long text and shows the operation by its symbol, which is '+' for Union.
TEST(ConstructiveSolidTest, TextForms) {
    auto a = block(0, 10), b = block(20, 30), c = block(40, 50);
    ConstructiveSolid diff({a, b}, {c}, BooleanOperation::Difference, medium());
    EXPECT_EQ(diff.to_string(false), "ConstructiveSolid from 2 - 1 operands");
    ConstructiveSolid one({a}, {}, BooleanOperation::Union, medium());
    EXPECT_EQ(one.to_string(true), "ConstructiveSolid(operation='+', operand1=[" +
                                       a->to_string(true) + "], operand2=[], medium=Medium(m))");
}

// Union bounds cover both boxes, and intersection bounds are their overlap, so a (0 to 10) and b
// (5 to 30) give 5 to 10. A difference keeps the first operand's box even when the subtracted
// block lies far away. An intersection with an empty second list keeps a's box rather than
// collapsing.
TEST(ConstructiveSolidTest, BoundsByOperation) {
    const Box3 zero(Vector3i(0, 0, 0), Vector3i(0, 0, 0));
    auto box = [](int64_t x0, int64_t x1) {
        return Box3({x0 * 1000, 0, 0}, {x1 * 1000, 10000, 10000});
    };
    auto a = block(0, 10), b = block(5, 30), touching = block(10, 20), far = block(100, 200);
    ErrorHandler error;
    EXPECT_EQ(ConstructiveSolid({a}, {b}, BooleanOperation::Union, medium()).bounds(error),
              box(0, 30));
    EXPECT_EQ(ConstructiveSolid({a}, {b}, BooleanOperation::Intersection, medium()).bounds(error),
              box(5, 10));
    // Blocks that only share the face at x = 10000 have a flat overlap, and the expected bounds
    // are the all-zero box rather than a flat box at that face.
    EXPECT_EQ(
        ConstructiveSolid({a}, {touching}, BooleanOperation::Intersection, medium()).bounds(error),
        zero);
    EXPECT_EQ(ConstructiveSolid({a}, {}, BooleanOperation::Intersection, medium()).bounds(error),
              box(0, 10));
    EXPECT_EQ(ConstructiveSolid({a}, {far}, BooleanOperation::Difference, medium()).bounds(error),
              box(0, 10));
    // With no operands at all the bounds are empty rather than the zero box.
    EXPECT_TRUE(ConstructiveSolid({}, {}, BooleanOperation::Union, medium()).bounds(error).empty());
}

// Non-recursive counting takes direct operands: 3 + 1 = 4. Recursive counting replaces each nested
// solid by its leaves: block(5, 6) gives 1, leaves gives 2 + 1, empty gives 0 and the tetrahedron
// gives 1, which makes 5.
TEST(ConstructiveSolidTest, OperandCounts) {
    auto leaves = make_constructive_solid({block(0, 1), block(1, 2)}, {block(3, 4)},
                                          BooleanOperation::Union, medium());
    auto empty = make_constructive_solid({}, {}, BooleanOperation::Union, medium());
    ConstructiveSolid top({block(5, 6), leaves, empty}, {tetrahedron()}, BooleanOperation::Union,
                          medium());
    EXPECT_EQ(top.operand_count(false), 4u);
    EXPECT_EQ(top.operand_count(true), 5u);
}

// Both inner solids hold the same leaf, so one memo must map it to a single copy. The copies of
// the two nested solids then share one new leaf, not the original.
TEST(ConstructiveSolidTest, DeepCopyKeepsSharedOperandsShared) {
    auto shared = block(0, 1);
    auto inner1 = make_constructive_solid({shared}, {}, BooleanOperation::Union, medium());
    auto inner2 = make_constructive_solid({shared}, {block(2, 3)}, BooleanOperation::Union,
                                          medium());
    auto top = make_constructive_solid({inner1, inner2}, {}, BooleanOperation::Union, medium());
    DeepCopyMemo memo;
    auto copy = std::static_pointer_cast<ConstructiveSolid>(top->copy(true, memo));
    std::vector<std::shared_ptr<Structure3D>> copied_leaves;
    for (const auto& inner : copy->operand1) {
        auto cs = std::static_pointer_cast<ConstructiveSolid>(inner);
        for (const auto& leaf : cs->operand1) copied_leaves.push_back(leaf);
    }
    ASSERT_EQ(copied_leaves.size(), 2u);
    EXPECT_EQ(copied_leaves[0], copied_leaves[1]);
    EXPECT_NE(copied_leaves[0], shared);

    // A shallow copy keeps the very same operand pointers instead of copying the operands.
    DeepCopyMemo shallow_memo;
    auto shallow = std::static_pointer_cast<ConstructiveSolid>(top->copy(false, shallow_memo));
    EXPECT_EQ(shallow->operand1, top->operand1);
}

// A difference with nothing to subtract from is empty. A union with operands only in the second
// list is not empty, since both lists take part.
TEST(ConstructiveSolidTest, IsEmptyBySizesAndBoxes) {
    auto a = block(0, 10), touching = block(10, 20), far = block(100, 200);
    ErrorHandler error;
    EXPECT_TRUE(ConstructiveSolid({}, {a}, BooleanOperation::Difference, medium()).is_empty(error));
    EXPECT_FALSE(ConstructiveSolid({}, {a}, BooleanOperation::Union, medium()).is_empty(error));
    // Unlike bounds, is_empty treats an intersection with an empty second list as empty.
    EXPECT_TRUE(ConstructiveSolid({a}, {}, BooleanOperation::Intersection, medium()).is_empty(error));
    // Blocks that only touch are judged not empty, even though their intersection bounds above
    // came out as the zero box, so boxes that meet at a face count as overlapping here.
    EXPECT_FALSE(ConstructiveSolid({a}, {touching}, BooleanOperation::Intersection, medium())
                     .is_empty(error));
    EXPECT_TRUE(
        ConstructiveSolid({a}, {far}, BooleanOperation::Intersection, medium()).is_empty(error));
}

// Writing an operation value outside the enum gives "+". Reading falls back to Union both for
// unknown text and for a non-string value, while "^" maps to SymmetricDifference.
TEST(ConstructiveSolidTest, OperationJsonTexts) {
    EXPECT_STREQ(boolean_operation_to_json(static_cast<BooleanOperation>(9)), "+");
    EXPECT_EQ(boolean_operation_from_json("/"), BooleanOperation::Union);
    EXPECT_EQ(boolean_operation_from_json(1), BooleanOperation::Union);
    EXPECT_EQ(boolean_operation_from_json("^"), BooleanOperation::SymmetricDifference);
}

// Both stored forms must keep the operation, the three leaves (the block, the tetrahedron and
// block(5, 6)) and the bounds of the nested solid.
TEST(ConstructiveSolidTest, StoredFormsRoundTripNestedSolids) {
    testing_fakes::FakePrototypes prototypes;
    auto inner = make_constructive_solid({block(0, 1), tetrahedron()}, {},
                                         BooleanOperation::Union, medium());
    auto top = make_constructive_solid({inner}, {block(5, 6)}, BooleanOperation::Difference,
                                       medium());
    for (bool json : {false, true}) {
        ErrorHandler error;
        auto back = json ? json_round_trip(top, error) : vtz_round_trip(top, error);
        ASSERT_TRUE(back) << error.message;
        EXPECT_EQ(back->operation, BooleanOperation::Difference);
        EXPECT_EQ(back->operand_count(true), 3u);
        EXPECT_EQ(back->bounds(error), top->bounds(error));
    }
    nlohmann::json value = json_of(top);
    // Replacing the operands with two empty lists still loads, and gives a solid with no operands
    // rather than an error.
    value["operands"] = nlohmann::json::array({nlohmann::json::array(), nlohmann::json::array()});
    ErrorHandler error;
    auto empty = from_json_value<ConstructiveSolid>(value, error);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->operand_count(false), 0u);
}

// Wraps one solid in 2000 levels of nesting. The loader is expected to refuse this depth with its
// own message instead of reading every level.
TEST(ConstructiveSolidTest, DeeplyNestedJsonIsRefused) {
    testing_fakes::FakePrototypes prototypes;
    nlohmann::json value = json_of(
        make_constructive_solid({block(0, 1)}, {}, BooleanOperation::Union, medium()));
    // The shell keeps the other fields of a real solid but has both operand lists emptied, so each
    // wrap below adds exactly one level in its first list.
    nlohmann::json shell = value;
    shell["operands"] = nlohmann::json::array({nlohmann::json::array(), nlohmann::json::array()});
    for (int i = 0; i < 2000; ++i) {
        nlohmann::json outer = shell;
        outer["operands"][0].push_back(std::move(value));
        value = std::move(outer);
    }
    ErrorHandler error;
    EXPECT_FALSE(from_json_value<ConstructiveSolid>(value, error));
    EXPECT_EQ(error.message, "ConstructiveSolid nested too deeply.");
}

}  // namespace
}  // namespace ostra
