/*
 * Checks Label's moves and its text forms. transform rotates, scales and reflects about a point,
 * and mirror reflects across the line through two points; moves whose result would leave the
 * 64-bit range return false and leave every field as it was. Equality, the plain and repr strings,
 * SVG output under the global label scaling, and deep copies through a memo are also covered.
 */
#include "geometry/label.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "core/config_data.hpp"

namespace ostra {
namespace {

TEST(LabelTest, QuarterTurnIsExact) {
    Label l("A", {100000, 0}, LabelAnchor::NW, 0, 1, false);
    // Rotating (100000,0) by 90 degrees about the origin must land exactly on (0,100000); with
    // scaling 2 it lands on (0,200000).
    l.transform({0, 0}, 90, 1, false);
    EXPECT_EQ(l.origin, Vector2i(0, 100000));
    EXPECT_DOUBLE_EQ(l.rotation, 90);
    Label m("A", {100000, 0}, LabelAnchor::NW, 0, 1, false);
    m.transform({0, 0}, 90, 2, false);
    EXPECT_EQ(m.origin, Vector2i(0, 200000));
    EXPECT_DOUBLE_EQ(m.scaling, 2);
}

TEST(LabelTest, ReflectionTwiceRestores) {
    Label l("A", {5, 7}, LabelAnchor::NE, 30, 1, false);
    // Reflection negates the rotation (30 to -30) and toggles x_reflection, so applying it twice
    // restores every field.
    l.transform({0, 0}, 0, 1, true);
    EXPECT_DOUBLE_EQ(l.rotation, -30);
    EXPECT_TRUE(l.x_reflection);
    l.transform({0, 0}, 0, 1, true);
    EXPECT_DOUBLE_EQ(l.rotation, 30);
    EXPECT_FALSE(l.x_reflection);
    EXPECT_EQ(l.origin, Vector2i(5, 7));
}

TEST(LabelTest, MirrorAcrossAxes) {
    Label l("A", {5, 7}, LabelAnchor::NW, 20, 1, false);
    // The line through (1,0) and (0,0) is the x axis: (5,7) goes to (5,-7) and the rotation is
    // negated.
    l.mirror({1, 0}, {0, 0});
    EXPECT_EQ(l.origin, Vector2i(5, -7));
    EXPECT_DOUBLE_EQ(l.rotation, -20);
    EXPECT_TRUE(l.x_reflection);
    // Two equal points define no line, and the origin stays where it was.
    l.mirror({3, 3}, {3, 3});
    EXPECT_EQ(l.origin, Vector2i(5, -7));

    Label d("A", {500000, 700000}, LabelAnchor::NW, 0, 1, false);
    // Across y=x the coordinates swap and the rotation becomes 90, twice the line's 45 degrees
    // minus the old 0.
    d.mirror({1, 1}, {0, 0});
    EXPECT_EQ(d.origin, Vector2i(700000, 500000));
    EXPECT_NEAR(d.rotation, 90, 1e-12);
    Label small("A", {5, 7}, LabelAnchor::NW, 0, 1, false);
    small.mirror({1, 1}, {0, 0});
    EXPECT_EQ(small.origin, Vector2i(6, 5));
}

TEST(LabelTest, MovesPastTheRangeAreRefusedAndLeaveTheLabel) {
    constexpr int64_t top = std::numeric_limits<int64_t>::max();
    constexpr int64_t half = top / 2;
    struct Case {
        Vector2i origin;
        std::function<bool(Label&)> move;
    };
    // Each move overflows int64: scaling by 1e300; half*2.5 is about 1.25*top; half+(half+2)
    // equals top+1; rotating top by 90 degrees about (0,1); and mirrors whose images fall outside
    // the range.
    const Case cases[] = {
        {{1, 2}, [](Label& l) { return l.transform({0, 0}, 0, 1e300, false); }},
        {{1, 2}, [](Label& l) { return l.transform({0, 0}, 30, -1e300, true); }},
        {{half, 0}, [](Label& l) { return l.transform({0, 0}, 0, 2.5, false); }},
        {{half, 0}, [=](Label& l) { return l.transform({half + 2, 0}, 0, 1, false); }},
        {{0, half}, [=](Label& l) { return l.transform({half + 2, 0}, 90, 1, true); }},
        {{top, 0}, [](Label& l) { return l.transform({0, 1}, 90, 1, false); }},
        {{0, -half}, [=](Label& l) { return l.mirror({1, half}, {0, half}); }},
        {{half, 0}, [=](Label& l) { return l.mirror({-half, 1}, {-half, 0}); }},
        {{half, 0}, [=](Label& l) { return l.mirror({-half + half / 5, 2 * (half / 5)},
                                                      {-half, half / 5}); }},
    };
    // A refused move must return false and leave origin, rotation, scaling and reflection equal to
    // the copy taken before.
    for (const Case& c : cases) {
        Label label("A", c.origin, LabelAnchor::NW, 10, 2, false);
        const Label before = label;
        EXPECT_FALSE(c.move(label)) << c.origin.x() << ", " << c.origin.y();
        EXPECT_EQ(label.origin, before.origin);
        EXPECT_EQ(label.rotation, before.rotation);
        EXPECT_EQ(label.scaling, before.scaling);
        EXPECT_EQ(label.x_reflection, before.x_reflection);
    }
}

TEST(LabelTest, Equality) {
    Label a("A", {0, 0}, LabelAnchor::NW, 10, 1, false);
    // 370 is 10 plus a full turn, so the labels compare equal; a scaling that differs by 1e-15
    // makes them unequal.
    Label b("A", {0, 0}, LabelAnchor::NW, 370, 1, false);
    Label c("A", {0, 0}, LabelAnchor::NW, 10, 1 + 1e-15, false);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
}

TEST(LabelTest, TextForms) {
    Label l("A");
    EXPECT_EQ(l.to_string(true),
              "Label(text=\"A\", origin=(0, 0), anchor=NW, rotation=0, scaling=1, "
              "x_reflection=False)");
    EXPECT_EQ(l.to_string(false), "Label \"A\" at (0, 0)");
    // For anchor value 3 the anchor name prints as empty.
    l.anchor = static_cast<LabelAnchor>(3);
    EXPECT_NE(l.to_string(true).find("anchor=, rotation"), std::string::npos);
}

TEST(LabelTest, SvgScaling) {
    // config is global and later tests read it, so its value is saved here and restored
    // afterwards.
    const double saved = config.svg_label_scaling;
    Label l("a<b", {100000, 0}, LabelAnchor::SE, 0, 1, false);
    const std::string plain = l.to_svg({1, 0}, true);
    // The origin appears as a translate, the "<" in the text is escaped, and the SE anchor maps to
    // an end anchor with a text-after-edge baseline.
    EXPECT_EQ(plain,
              "<g transform=\"translate(1.000000 0.000000)\"><text class=\"label label_1_0\" "
              "text-anchor=\"end\" dominant-baseline=\"text-after-edge\" x=\"0\" y=\"0\">"
              "a&lt;b</text></g>");
    config.svg_label_scaling = 2;
    l.scaling = 0.5;
    // Label scaling 0.5 times config scaling 2 gives 1, so no scale() is written.
    EXPECT_EQ(l.to_svg({1, 0}, true).find("scale("), std::string::npos);
    l.scaling = 1;
    EXPECT_NE(l.to_svg({1, 0}, true).find(" scale(2.000000)"), std::string::npos);
    config.svg_label_scaling = -3;
    // With a config scaling of -3, the scale written is 3.
    EXPECT_NE(l.to_svg({1, 0}, true).find(" scale(3.000000)"), std::string::npos);
    config.svg_label_scaling = saved;
    l.anchor = static_cast<LabelAnchor>(3);
    EXPECT_NE(l.to_svg({1, 0}, true).find("text-anchor=\"\" dominant-baseline=\"\""),
              std::string::npos);
}

TEST(LabelTest, DeepCopyKeepsSharing) {
    // Copies made with one memo are the same object, and a fresh memo gives a new copy.
    auto label = make_label("x");
    DeepCopyMemo memo;
    auto first = Label::deep_copy(label, memo);
    auto second = Label::deep_copy(label, memo);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, label);
    DeepCopyMemo other;
    EXPECT_NE(Label::deep_copy(label, other), first);
}

}  // namespace
}  // namespace ostra
