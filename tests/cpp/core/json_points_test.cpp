/*
 * Checks the JSON point helpers. The writers append each coordinate pair to one flat array and
 * keep integer coordinates as JSON integers. points_from_json reads either a flat number list or a
 * list of pairs.
 */
#include "core/json_points.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using ostra::Vector2i;

TEST(JsonPointsTest, WritersAppendToAnArray) {
    json out;
    ostra::vector2i_to_json(out, Vector2i(1, -2));
    ostra::vector2d_to_json(out, ostra::Vector2d(0.5, 3));
    EXPECT_EQ(out, json::parse("[1, -2, 0.5, 3.0]"));
    // nlohmann's equality compares numbers across integer and floating types, so the parse check
    // above cannot tell 1 from 1.0; the integer type is checked separately.
    EXPECT_TRUE(out[0].is_number_integer());
}

TEST(JsonPointsTest, ReadsFlatAndNestedLists) {
    struct Case {
        const char* text;
        std::vector<Vector2i> points;
    };
    // An odd trailing number is dropped. Fractions truncate toward zero, so 1.9 gives 1 and -1.9
    // gives -1. Extra pair elements are ignored. A non-array yields no points.
    const std::vector<Case> cases = {
        {"[1, 2, 3, 4]", {Vector2i(1, 2), Vector2i(3, 4)}},
        {"[1, 2, 3]", {Vector2i(1, 2)}},
        {"[1.9, -1.9]", {Vector2i(1, -1)}},
        {"[[1, 2], [3, 4, 5]]", {Vector2i(1, 2), Vector2i(3, 4)}},
        {"[]", {}},
        {"{\"a\": 1}", {}},
        {"7", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ostra::points_from_json(json::parse(c.text)), c.points) << c.text;
}

TEST(JsonPointsTest, MalformedElementsThrowTheLibraryError) {
    EXPECT_THROW(ostra::points_from_json(json::parse("[1, \"a\"]")), json::type_error);
    EXPECT_THROW(ostra::points_from_json(json::parse("[[1, 2], [3]]")), json::out_of_range);
    EXPECT_THROW(ostra::points_from_json(json::parse("[[1, 2], 3]")), json::type_error);
}

}  // namespace
