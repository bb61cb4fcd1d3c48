/*
 * Tests LayerSpec. default_layer_color derives colors from the layer numbers or from an explicit
 * index. to_string has a full and a short form. Fill pattern names convert in both directions.
 * Repeated deep_copy calls through one DeepCopyMemo return a single copy.
 */
#include "technology/layer_spec.hpp"

#include <gtest/gtest.h>

#include "core/deep_copy_memo.hpp"

namespace ostra {
namespace {

// One table row: the layer, the index passed to default_layer_color (-1 or a non-negative value),
// and the color expected back.
struct ColorCase {
    Layer layer;
    int32_t index;
    Color expected;
};

TEST(LayerSpecTest, DefaultColorsFollowLayerNumbers) {
    // Every expected color has alpha 24. The same layer can give a different color with index -1
    // than with index 8: (1, 0) gives 255,25,25 with -1 and 140,140,140 with 8.
    const ColorCase cases[] = {
        {{0, 0}, -1, {46, 76, 107, 24}},   {{1, 0}, -1, {255, 25, 25, 24}},
        {{2, 0}, -1, {225, 221, 184, 24}}, {{3, 0}, -1, {76, 0, 153, 24}},
        {{8, 0}, -1, {204, 204, 204, 24}}, {{9, 0}, -1, {0, 76, 153, 24}},
        {{1, 1}, -1, {225, 184, 184, 24}}, {{0, 0}, 8, {76, 76, 76, 24}},
        {{1, 0}, 8, {140, 140, 140, 24}},  {{2, 0}, 8, {204, 204, 204, 24}},
        {{3, 0}, 1, {153, 0, 0, 24}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(default_layer_color(c.layer, c.index), c.expected)
            << c.layer.layer << "/" << c.layer.datatype << " index " << c.index;
    }
}

TEST(LayerSpecTest, ReprPrintsFlagsAsDigits) {
    // double_backslash prints as two backslashes, which the C++ literal writes as four.
    LayerSpec spec({1, 0}, "Core", {255, 25, 25, 24}, FillPattern::double_backslash, true, false);
    EXPECT_EQ(spec.to_string(true),
              "LayerSpec(layer=(1, 0), description=\"Core\", color=\"#ff191918\", "
              "pattern=\"\\\\\", conductive=1, device_marker=0)");
    EXPECT_EQ(spec.to_string(false), "LayerSpec (1, 0)");
}

TEST(LayerSpecTest, PatternNamesRoundTrip) {
    // Only values 0 through 15 have names, and each name must convert back to the same enum value.
    for (int32_t i = 0; i < 16; ++i) {
        auto p = static_cast<FillPattern>(i);
        EXPECT_EQ(fill_pattern_from_name(fill_pattern_name(p)), p);
    }
    // An unknown name falls back to solid, and an out-of-range enum value gives an empty name.
    EXPECT_EQ(fill_pattern_from_name("bogus"), FillPattern::solid);
    EXPECT_STREQ(fill_pattern_name(static_cast<FillPattern>(16)), "");
}

TEST(LayerSpecTest, DeepCopySharesWithinOneMemo) {
    auto spec = std::make_shared<LayerSpec>(Layer{2, 0}, "A", Color{1, 2, 3, 4},
                                            FillPattern::dot, false, true);
    // The memo makes the second deep_copy of the same pointer return the first copy, so a and b
    // are one pointer. That copy is a new object equal in content to spec.
    DeepCopyMemo memo;
    auto a = LayerSpec::deep_copy(spec, memo);
    auto b = LayerSpec::deep_copy(spec, memo);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, spec);
    EXPECT_EQ(*a, *spec);
}

}  // namespace
}  // namespace ostra
