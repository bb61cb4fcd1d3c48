/*
 * Checks the technology that make_basic_technology builds. Default parameters give five layers,
 * six extrusions and three ports with fixed values. Turning on core fill, setting a dilation or
 * sidewall angle, reusing the clad layer as the slab layer, or zeroing the metal thickness changes
 * the extrusion masks and the CPW port geometry in the asserted ways. Each test builds a new
 * technology from a BasicTechnologyParameters value and reads its layers, extrusion_specs and
 * ports containers directly. The last test checks that two builds from equal parameters are equal
 * but hold separate objects.
 */
#include "technology/basic_technology.hpp"

#include <gtest/gtest.h>

#include "technology/extrusion_spec.hpp"
#include "technology/layer_spec.hpp"
#include "technology/mask_spec.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"

namespace ostra {
namespace {

TEST(BasicTechnologyTest, DefaultStack) {
    auto t = make_basic_technology(BasicTechnologyParameters{});
    EXPECT_EQ(t->name, "Basic Technology");
    EXPECT_EQ(t->version, "1.5.4");
    std::vector<std::string> names;
    // Names are gathered in container iteration order, so the expected list being sorted by name
    // assumes the layers are kept in key order.
    for (const auto& [name, spec] : t->layers) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"METAL", "SLAB", "TRENCH", "WG_CLAD", "WG_CORE"}));
    // The full form, to_string(true), prints the conductive and device_marker flags as the digits
    // 0 and 1.
    EXPECT_EQ(t->layers.at("WG_CLAD")->to_string(true),
              "LayerSpec(layer=(1, 0), description=\"Waveguide clad\", color=\"#9da6a218\", "
              "pattern=\".\", conductive=0, device_marker=0)");
    EXPECT_EQ(color_text(t->layers.at("WG_CORE")->color), "#6db5dd18");
    EXPECT_EQ(color_text(t->layers.at("SLAB")->color), "#8851ad18");
    EXPECT_EQ(color_text(t->layers.at("TRENCH")->color), "#535e5918");
    EXPECT_EQ(color_text(t->layers.at("METAL")->color), "#b8a18b18");
    EXPECT_TRUE(t->layers.at("METAL")->conductive);
    EXPECT_STREQ(fill_pattern_name(t->layers.at("METAL")->pattern), "\\");

    // Each row is the lower and upper limit of one extrusion, in index order. Row 0 goes with the
    // bounds mask checked below.
    const int64_t limits[6][2] = {{-2000000000000, 0}, {-200000, 172000}, {0, 22000},
                                  {0, 7000},           {172000, 222000},  {-2000000000000, 2000000000000}};
    // Each reference equals its row's upper limit except in row 1, where the reference is 0 and
    // the upper limit is 172000.
    const int64_t references[6] = {0, 0, 22000, 7000, 222000, 2000000000000};
    // ASSERT stops the test here, so the indexed loop below never reads past the end of a shorter
    // list.
    ASSERT_EQ(t->extrusion_specs.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        // Streaming i labels any failure with the extrusion index.
        EXPECT_EQ(t->extrusion_specs[i]->limits, Vector2i(limits[i][0], limits[i][1])) << i;
        EXPECT_EQ(t->extrusion_specs[i]->reference, references[i]) << i;
    }
    EXPECT_TRUE(t->extrusion_specs[0]->mask_spec->is_bounds());
    // In the default stack, extrusion 2 is masked by layer (2, 0) alone. With core fill, in the
    // next test, it becomes a bounds mask.
    EXPECT_EQ(*t->extrusion_specs[2]->mask_spec, MaskSpec(Layer{2, 0}));

    std::vector<std::string> ports;
    for (const auto& [name, spec] : t->ports) ports.push_back(name);
    EXPECT_EQ(ports, (std::vector<std::string>{"CPW", "Rib", "Strip"}));
    EXPECT_EQ(t->ports.at("Strip")->width, 225000);
    EXPECT_EQ(t->ports.at("Rib")->width, 216000);
    EXPECT_EQ(t->ports.at("Strip")->limits, Vector2i(-100000, 122000));
    EXPECT_EQ(t->ports.at("Rib")->limits, Vector2i(-100000, 122000));
    // Rib carries three path profiles. The Strip profile count is not checked.
    EXPECT_EQ(t->ports.at("Rib")->path_profiles.size(), 3u);
    EXPECT_EQ(t->ports.at("Strip")->target_neff, 4.0);

    const auto& cpw = *t->ports.at("CPW");
    EXPECT_EQ(cpw.width, 1873980);
    // The limits are centred on 197000, the height of the voltage path below: (-646388 + 1040388)
    // / 2 = 197000.
    EXPECT_EQ(cpw.limits, Vector2i(-646388, 1040388));
    EXPECT_EQ(cpw.path_profiles.at("gnd0").width, 681990);
    // The two ground profiles mirror each other at offsets -620995 and +620995.
    EXPECT_EQ(cpw.path_profiles.at("gnd0").offset, -620995);
    EXPECT_EQ(cpw.path_profiles.at("gnd1").offset, 620995);
    EXPECT_EQ(cpw.path_profiles.at("signal").width, 360000);
    ASSERT_TRUE(cpw.electrical_spec);
    EXPECT_EQ(cpw.electrical_spec->voltage_path,
              (std::vector<Vector2i>{{280000, 197000}, {180000, 197000}}));
    // The four points run along three sides of the rectangle x in [-230000, 230000], y in [122000,
    // 272000].
    EXPECT_EQ(cpw.electrical_spec->current_path,
              (std::vector<Vector2i>{{230000, 272000}, {-230000, 272000}, {-230000, 122000},
                                     {230000, 122000}}));
    // No impedance is given, so the optional stays empty.
    EXPECT_FALSE(cpw.electrical_spec->impedance);
}

// Core fill adds one extrusion (seven instead of six) and turns extrusion 2 into a bounds mask
// over the core limits (0, 22000). The extrusions after it get the sidewall angle and the dilation
// with their signs negated.
TEST(BasicTechnologyTest, CoreFillAndDilation) {
    BasicTechnologyParameters p;
    p.core_fill = true;
    p.mask_dilation = 5000;
    p.sidewall_angle = 8.0;
    auto t = make_basic_technology(p);
    ASSERT_EQ(t->extrusion_specs.size(), 7u);
    EXPECT_TRUE(t->extrusion_specs[2]->mask_spec->is_bounds());
    EXPECT_EQ(t->extrusion_specs[2]->limits, Vector2i(0, 22000));
    EXPECT_EQ(t->extrusion_specs[3]->sidewall_angle, -8.0);
    EXPECT_EQ(t->extrusion_specs[3]->mask_spec->dilation, -5000);
    EXPECT_EQ(t->extrusion_specs[4]->mask_spec->dilation, -5000);
    // Dilation -5000 prints as -0.05 because printed amounts are divided by 100000. The Boolean
    // expression is wrapped in parentheses before the ** operator.
    EXPECT_EQ(t->extrusion_specs[3]->mask_spec->to_string(false),
              "(((1, 0) + (3, 0)) - (2, 0))**(-0.05)");
    EXPECT_EQ(t->extrusion_specs[4]->mask_spec->to_string(false),
              "((1, 0) - ((2, 0) + (3, 0)))**(-0.05)");

    // The same p, with core_fill turned off, keeps the dilation positive (+5000) on extrusions 2
    // and 3.
    p.core_fill = false;
    auto plain = make_basic_technology(p);
    EXPECT_EQ(plain->extrusion_specs[2]->mask_spec->dilation, 5000);
    EXPECT_EQ(plain->extrusion_specs[3]->mask_spec->dilation, 5000);
}

// With slab equal to clad, (1, 0) + (1, 0) folds into (1, 0). Extrusion 3 then reduces to (1, 0) -
// (2, 0) instead of the three-layer form above.
TEST(BasicTechnologyTest, SameCladAndSlabLayerFoldsTheUnion) {
    BasicTechnologyParameters p;
    p.core_fill = true;
    p.slab_layer = p.clad_layer;
    auto t = make_basic_technology(p);
    EXPECT_EQ(*t->extrusion_specs[3]->mask_spec, MaskSpec(Layer{1, 0}) - MaskSpec(Layer{2, 0}));
}

TEST(BasicTechnologyTest, ZeroMetalThickness) {
    BasicTechnologyParameters p;
    p.metal_thickness = 0;
    auto t = make_basic_technology(p);
    const auto& cpw = *t->ports.at("CPW");
    // 20 * 68199 = 1363980, so the expected width is 1923980. That is 50000 more than the default
    // 1873980.
    EXPECT_EQ(cpw.width, 360000 + 200000 + 20 * 68199);
    // 12 * 68199 = 818388, giving limits (-646388, 990388). The lower limit matches the default
    // and the upper limit is 50000 lower.
    EXPECT_EQ(cpw.limits, Vector2i(172000 - 12 * 68199, 172000 + 12 * 68199));
}

TEST(BasicTechnologyTest, TwoCallsAreEqualButShareNothing) {
    auto a = make_basic_technology(BasicTechnologyParameters{});
    auto b = make_basic_technology(BasicTechnologyParameters{});
    // operator== on the technologies compares content.
    EXPECT_TRUE(*a == *b);
    // EXPECT_NE on shared_ptr compares addresses, so each call must allocate its own layer and
    // port objects.
    EXPECT_NE(a->layers.at("SLAB"), b->layers.at("SLAB"));
    EXPECT_NE(a->ports.at("CPW"), b->ports.at("CPW"));
}

}  // namespace
}  // namespace ostra
