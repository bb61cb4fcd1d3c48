// Bounds, text, copies and stored forms of extruded solids.

#include <gtest/gtest.h>

#include "../technology/round_trip.hpp"
#include "core/structure_dispatch.hpp"
#include "geometry/rectangle.hpp"
#include "solid/extruded.hpp"
#include "solid_fixtures.hpp"

namespace ostra {
namespace {

using namespace solid_test;
using namespace technology_test;

// A w by h rectangle with its corner at the origin, used as the face to extrude.
std::shared_ptr<Polygon> box_face(int64_t w, int64_t h) {
    return std::make_shared<Polygon>(Ring{{0, 0}, {w, 0}, {w, h}, {0, h}});
}

// The face is 1000 by 400. The axis decides which coordinate the limits span, and the face's x and
// y go cyclically to the other two: with axis 0 the face x becomes y and y becomes z, with axis 1
// the face x becomes z and y becomes x. Reversed limits are sorted.
TEST(ExtrudedTest, BoundsFollowAxisLimitsAndLargerDilation) {
    struct Case {
        const char* name;
        Vector2i limits, dilations;
        int32_t axis;
        Box3 expected;
    };
    const Case cases[] = {
        {"z, no dilation", {100, 200}, {0, 0}, 2, {{0, 0, 100}, {1000, 400, 200}}},
        {"limits reversed", {500, 100}, {0, 0}, 2, {{0, 0, 100}, {1000, 400, 500}}},
        {"x", {100, 200}, {0, 0}, 0, {{100, 0, 0}, {200, 1000, 400}}},
        {"y", {100, 200}, {0, 0}, 1, {{0, 100, 0}, {400, 200, 1000}}},
        {"grown by larger", {0, 1}, {-500, 300}, 2, {{-300, -300, 0}, {1300, 700, 1}}},
        {"eroded by the larger", {0, 1}, {-500, -100}, 2, {{100, 100, 0}, {900, 300, 1}}},
    };
    for (const Case& c : cases) {
        Extruded e(box_face(1000, 400), c.limits, c.dilations, c.axis, medium());
        ErrorHandler error;
        EXPECT_EQ(e.bounds(error), c.expected) << c.name;
    }
}

// Lengths print divided by 100000, so 500000 shows as 5 and -1000 as -0.01. The limits print in
// stored order (5, 1), unsorted, in both the long and the short text.
TEST(ExtrudedTest, TextFormsKeepTheLimitOrder) {
    auto face = std::make_shared<Rectangle>(Vector2i(0, 0), Vector2i(200000, 100000), 0.0);
    Extruded e(face, {500000, 100000}, {-1000, 2000}, 0, medium());
    EXPECT_EQ(e.to_string(true), "Extruded(face=" + face->to_string(true) +
                                     ", limits=(5, 1), dilations=(-0.01, 0.02), axis=x, "
                                     "medium=Medium(m))");
    EXPECT_EQ(e.to_string(false),
              "Extruded " + face->to_string(false) + ", with x between 5 and 1");
}

// A shallow copy shares the face. A deep copy makes a new but equal face while still sharing the
// medium. A second deep copy through the same memo returns the first copy.
TEST(ExtrudedTest, ShallowCopySharesFaceDeepCopyCopiesItOncePerMemo) {
    auto e = std::make_shared<Extruded>(box_face(10, 10), Vector2i(0, 1), Vector2i(0, 0), 2,
                                        medium());
    DeepCopyMemo shallow_memo;
    auto shallow = std::static_pointer_cast<Extruded>(e->copy(false, shallow_memo));
    EXPECT_EQ(shallow->face, e->face);
    EXPECT_EQ(shallow->medium, e->medium);

    DeepCopyMemo memo;
    auto deep = std::static_pointer_cast<Extruded>(e->copy(true, memo));
    EXPECT_NE(deep->face, e->face);
    EXPECT_TRUE(structures3d_equal(*deep, *e));
    EXPECT_EQ(deep->medium, e->medium);
    EXPECT_EQ(e->copy(true, memo), deep);
}

// Any axis other than 1 or 2 is written as "x". Reading gives 0 for unknown text and for a
// non-string value, even the number 2.
TEST(ExtrudedTest, AxisJsonTexts) {
    EXPECT_STREQ(axis_to_json(7), "x");
    EXPECT_STREQ(axis_to_json(1), "y");
    EXPECT_EQ(axis_from_json("w"), 0);
    EXPECT_EQ(axis_from_json(2), 0);
    EXPECT_EQ(axis_from_json("z"), 2);
}

// Both stored forms must keep the limits in the given order (5, 1) rather than sorted.
TEST(ExtrudedTest, StoredFormsRoundTrip) {
    testing_fakes::FakePrototypes prototypes;
    auto e = std::make_shared<Extruded>(box_face(10, 20), Vector2i(5, 1), Vector2i(-3, 4), 1,
                                        medium());
    for (bool json : {false, true}) {
        ErrorHandler error;
        auto back = json ? json_round_trip(e, error) : vtz_round_trip(e, error);
        ASSERT_TRUE(back) << error.message;
        EXPECT_TRUE(structures3d_equal(*back, *e)) << json;
        EXPECT_EQ(back->limits, Vector2i(5, 1));
    }
}

// Rewriting the type field makes the loader refuse the value, with a message naming the expected
// type and the type it found.
TEST(ExtrudedTest, JsonOfAnotherTypeIsRefused) {
    testing_fakes::FakePrototypes prototypes;
    auto e = std::make_shared<Extruded>(box_face(10, 20), Vector2i(0, 1), Vector2i(0, 0), 2,
                                        medium());
    nlohmann::json value = json_of(e);
    EXPECT_EQ(value["axis"], "z");
    value["type"] = 16;
    ErrorHandler error;
    EXPECT_FALSE(from_json_value<Extruded>(value, error));
    EXPECT_EQ(error.message, "Expected type 'Extruded', found 'Polyhedron'.");
}

// A solid with a null medium cannot be read back from the stored record, and the handler is left
// at error level.
TEST(ExtrudedTest, RecordWithUnresolvableMediumGivesNothing) {
    testing_fakes::FakePrototypes prototypes;
    auto e = std::make_shared<Extruded>(box_face(10, 20), Vector2i(0, 1), Vector2i(0, 0), 2,
                                        nullptr);
    ErrorHandler error;
    EXPECT_FALSE(vtz_round_trip(e, error));
    EXPECT_EQ(error.level, ErrorHandler::error);
}

}  // namespace
}  // namespace ostra
