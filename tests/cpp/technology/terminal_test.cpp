/*
 * Exercises Terminal, a routing layer paired with a shared geometry structure, through its short
 * and long text forms, its transformation, deep copying with a memo, SVG output and round trips
 * through the record and JSON forms. Most tests check results through the structure's bounds or
 * the text forms, so a change to Rectangle shows up here too.
 */
#include "technology/terminal.hpp"

#include <gtest/gtest.h>

#include "core/config_data.hpp"
#include "core/deep_copy_memo.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "round_trip.hpp"

namespace ostra {
namespace {

using namespace technology_test;

// Every terminal made here sits on layer (2, 0) over an unrotated rectangle of the given centre
// and size.
std::shared_ptr<Terminal> terminal_with(Vector2i center, Vector2i size) {
    return std::make_shared<Terminal>(Layer{2, 0}, std::make_shared<Rectangle>(center, size, 0.0));
}

TEST(TerminalTest, TextForms) {
    auto t = terminal_with(Vector2i(1000000, 500000), Vector2i(100000, 50000));
    // The short form scales the centre down by 100000, so (1000000, 500000) prints as (10, 5).
    EXPECT_EQ(t->to_string(false), "Terminal at (10, 5)");
    std::string repr = t->to_string(true);
    // Only the start of the long form is checked: rfind from position 0 returns 0 just when the
    // text begins with this prefix.
    EXPECT_EQ(repr.rfind("Terminal(routing_layer=(2, 0), structure=" + t->structure->to_string(true), 0),
              0u);
    auto square = [](int64_t lo, int64_t hi) {
        std::vector<Vector2i> ring{{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
        return std::make_shared<Polygon>(ring, std::vector<std::vector<Vector2i>>{});
    };
    auto box_a = std::make_shared<Terminal>(Layer{}, square(0, 300));
    // The square from 0 to 300 has its centre at (150, 150), which prints as 0.0015, so fractions
    // are kept; from -300 to 100 the centre is (-100, -100).
    EXPECT_EQ(box_a->to_string(false), "Terminal at (0.0015, 0.0015)");
    auto box_b = std::make_shared<Terminal>(Layer{}, square(-300, 100));
    EXPECT_EQ(box_b->to_string(false), "Terminal at (-0.001, -0.001)");
}

TEST(TerminalTest, TransformedMirrorsFirst) {
    auto t = terminal_with(Vector2i(100, 200), Vector2i(20, 10));
    ErrorHandler error;
    auto moved = t->transformed(Vector2i(1000, 0), true, error, 90.0, 1.0);
    Box box = moved->structure->bounds(error);
    // (100, 200) mirrored to (100, -200), turned to (200, 100), moved to (1200, 100)
    EXPECT_EQ((box.min.x() + box.max.x()) / 2, 1200);
    EXPECT_EQ((box.min.y() + box.max.y()) / 2, 100);
    EXPECT_EQ(moved->routing_layer, t->routing_layer);
    // The original keeps its bounds, 100 ± 10 by 200 ± 5, so transformed returns a new terminal
    // instead of moving this one.
    EXPECT_EQ(t->structure->bounds(error), Box(Vector2i(90, 195), Vector2i(110, 205)));
}

TEST(TerminalTest, DeepCopyKeepsSharedStructuresShared) {
    auto structure = std::make_shared<Rectangle>(Vector2i(0, 0), Vector2i(10, 10), 0.0);
    auto a = std::make_shared<Terminal>(Layer{1, 0}, structure);
    auto b = std::make_shared<Terminal>(Layer{2, 0}, structure);
    DeepCopyMemo memo;
    auto ca = Terminal::deep_copy(a, memo);
    auto cb = Terminal::deep_copy(b, memo);
    // Both copies go through one memo, so the structure that a and b share is copied once and the
    // copies share it.
    EXPECT_EQ(ca->structure, cb->structure);
    EXPECT_NE(ca->structure, structure);
    EXPECT_EQ(Terminal::deep_copy(a, memo), ca);
}

TEST(TerminalTest, SvgFragments) {
    auto t = terminal_with(Vector2i(0, 0), Vector2i(100000, 100000));
    ErrorHandler error;
    std::string top = t->to_svg(true, "T1", true, error);
    EXPECT_EQ(top.find("<g"), 0u);  // the label comes first
    EXPECT_NE(top.find("T1"), std::string::npos);
    EXPECT_NE(top.find("class=\"terminal\""), std::string::npos);
    // With the last argument false the outline is dashed and the label is left out.
    std::string below = t->to_svg(true, "T1", false, error);
    EXPECT_NE(below.find("class=\"terminal dashed\""), std::string::npos);
    EXPECT_EQ(below.find("T1"), std::string::npos);
    std::string document = t->to_svg(false, "", true, error);
    EXPECT_NE(document.find("<svg"), std::string::npos);
}

TEST(TerminalTest, RecordAndJsonRoundTrips) {
    auto t = terminal_with(Vector2i(1000, -2000), Vector2i(300, 400));
    for (bool json : {false, true}) {
        ErrorHandler error;
        auto back = json ? json_round_trip(t, error) : vtz_round_trip(t, error);
        ASSERT_TRUE(back) << error.message;
        EXPECT_EQ(back->routing_layer, t->routing_layer);
        EXPECT_EQ(back->to_string(true), t->to_string(true));
    }
}

TEST(TerminalTest, JsonReaderRefusesANullStructureAndOtherTypes) {
    nlohmann::json value = json_of(terminal_with(Vector2i(0, 0), Vector2i(2, 2)));
    value["structure"] = nullptr;
    ErrorHandler error;
    EXPECT_FALSE(from_json_value<Terminal>(value, error));
    EXPECT_EQ(error.message, "Terminal structure required, but missing in stored data.");
    // A fresh handler takes the next message; the stored type code 20 is reported as Port.
    value["type"] = 20;
    ErrorHandler wrong;
    EXPECT_FALSE(from_json_value<Terminal>(value, wrong));
    EXPECT_EQ(wrong.message, "Expected type 'Terminal', found 'Port'.");
}

}  // namespace
}  // namespace ostra
