/*
 * Tests Technology on its short and repr texts, and on deep copies through a memo that keep
 * sharing and drop pda_id. It checks how replace_contents reuses objects by name and by extrusion
 * position, and that equality tolerates tiny sidewall-angle differences. Further cases read JSON
 * connections in either key and order, keep the first of repeated layer names, and parse mask
 * expressions that look layer names up in the technology.
 */
#include "technology/technology.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/codec/json_store.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "technology/basic_technology.hpp"
#include "technology/extrusion_spec.hpp"
#include "technology/layer_spec.hpp"
#include "technology/mask_expression.hpp"
#include "technology/mask_spec.hpp"
#include "technology/port_spec.hpp"

namespace ostra {
namespace {

// The colour, fill and flags are fixed, so specs differ only in layer and description.
std::shared_ptr<LayerSpec> layer_spec(uint32_t layer, const char* description = "") {
    return std::make_shared<LayerSpec>(Layer{layer, 0}, description, Color{1, 2, 3, 4},
                                       FillPattern::solid, false, false);
}

// Sidewall angle is 0, the reference sits at the lower limit, and the mask is an object of its
// own.
std::shared_ptr<ExtrusionSpec> extrusion(int64_t lower, int64_t upper, MaskSpec mask) {
    return std::make_shared<ExtrusionSpec>(Media{}, Vector2i(lower, upper), 0.0, lower,
                                           std::make_shared<MaskSpec>(std::move(mask)));
}

TEST(TechnologyTest, ShortAndReprTexts) {
    Technology t;
    EXPECT_EQ(t.to_string(true),
              "Technology(name=\"\", version=\"\", layers={}, extrusion_specs=[], ports={}, "
              "connected_layers={}, background_medium={})");
    t.version = "1.0";
    // Without a name the short text is "Unnamed technology" followed by the version; without a
    // version only the name shows.
    EXPECT_EQ(t.to_string(false), "Unnamed technology 1.0");
    t.name = "A";
    t.version.clear();
    EXPECT_EQ(t.to_string(false), "A");
    t.connected_layers.insert(ordered_layer_pair({2, 0}, {1, 0}));
    // The repr lists a connection with its lower layer first, whatever order was passed.
    EXPECT_NE(t.to_string(true).find("connected_layers={((1, 0), (2, 0))}"), std::string::npos);
}

TEST(TechnologyTest, DeepCopySharesWhatTheSourceShares) {
    auto source = std::make_shared<Technology>();
    source->name = "N";
    source->version = "V";
    source->pda_id = "pda";
    auto shared_layer = layer_spec(1);
    source->layers["a"] = shared_layer;
    source->layers["b"] = shared_layer;
    DeepCopyMemo memo;
    // The memo maps each source object to its copy, so the layer shared under "a" and "b" is
    // copied once into a new object.
    auto copy = Technology::deep_copy(source, memo);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->layers["a"], copy->layers["b"]);
    EXPECT_NE(copy->layers["a"], shared_layer);
    // The copy drops pda_id, so its key falls back to its uuid string while the source's key is
    // its pda_id. Equality ignores pda_id.
    EXPECT_TRUE(copy->pda_id.empty());
    EXPECT_EQ(copy->key(), copy->uuid_string());
    EXPECT_EQ(source->key(), "pda");
    EXPECT_TRUE(*copy == *source);
    // Asking again with the same memo returns the same copy.
    EXPECT_EQ(Technology::deep_copy(source, memo), copy);
}

TEST(TechnologyTest, ReplaceContentsKeepsObjectsOfSharedNames) {
    Technology old_tech, new_tech;
    auto kept = layer_spec(1, "old");
    auto dropped = layer_spec(2, "gone");
    old_tech.layers["A"] = kept;
    old_tech.layers["B"] = dropped;
    new_tech.layers["A"] = layer_spec(10, "new");
    new_tech.layers["C"] = layer_spec(11, "added");
    for (int i = 0; i < 3; ++i) old_tech.extrusion_specs.push_back(extrusion(i, 10, MaskSpec(Layer{1, 0})));
    for (int i = 0; i < 5; ++i)
        new_tech.extrusion_specs.push_back(extrusion(100 + i, 200, MaskSpec(Layer{2, 0})));
    auto old_extrusions = old_tech.extrusion_specs;
    auto old_mask = old_extrusions[0]->mask_spec;
    auto new_extras = std::vector<std::shared_ptr<ExtrusionSpec>>(new_tech.extrusion_specs.begin() + 3,
                                                                 new_tech.extrusion_specs.end());
    new_tech.name = "new name";

    // A name in both technologies keeps the old object with the new contents; names only in the
    // old are dropped, and names only in the new are taken as they are. The first three extrusion
    // objects, and their mask objects, are reused with new contents, and the other two are
    // appended. The argument is left holding what the old technology gave up.
    old_tech.replace_contents(new_tech);
    EXPECT_EQ(old_tech.name, "new name");
    EXPECT_EQ(old_tech.layers.at("A"), kept);
    EXPECT_EQ(kept->description, "new");
    EXPECT_EQ(kept->layer, (Layer{10, 0}));
    EXPECT_EQ(old_tech.layers.count("B"), 0u);
    EXPECT_EQ(old_tech.layers.at("C")->description, "added");
    ASSERT_EQ(old_tech.extrusion_specs.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(old_tech.extrusion_specs[i], old_extrusions[i]);
        EXPECT_EQ(old_tech.extrusion_specs[i]->limits.x(), 100 + i);
    }
    EXPECT_EQ(old_tech.extrusion_specs[3], new_extras[0]);
    EXPECT_EQ(old_tech.extrusion_specs[0]->mask_spec, old_mask);
    EXPECT_EQ(*old_mask, MaskSpec(Layer{2, 0}));
    EXPECT_EQ(new_tech.layers.at("B"), dropped);
    EXPECT_EQ(new_tech.extrusion_specs.size(), 3u);
}

TEST(TechnologyTest, ReplaceContentsWithFewerExtrusionsDropsTheSurplus) {
    Technology old_tech, new_tech;
    for (int i = 0; i < 5; ++i) old_tech.extrusion_specs.push_back(extrusion(i, 10, MaskSpec()));
    for (int i = 0; i < 3; ++i) new_tech.extrusion_specs.push_back(extrusion(i, 20, MaskSpec()));
    auto surplus = old_tech.extrusion_specs[4];
    // With fewer new extrusions, the surplus old object, here the fifth, moves to the argument.
    old_tech.replace_contents(new_tech);
    EXPECT_EQ(old_tech.extrusion_specs.size(), 3u);
    EXPECT_EQ(new_tech.extrusion_specs.size(), 5u);
    EXPECT_EQ(new_tech.extrusion_specs[4], surplus);
}

TEST(TechnologyTest, ReplaceContentsHandlesSharedAndNullEntries) {
    Technology old_tech, new_tech, bystander;
    auto twice = layer_spec(1, "twice");
    old_tech.layers["A"] = twice;
    // A and B must end with different contents, so the one object under both names cannot simply
    // be rewritten in place.
    old_tech.layers["B"] = twice;
    new_tech.layers["A"] = layer_spec(2, "new A");
    new_tech.layers["B"] = layer_spec(3, "new B");
    // A specification the new technology shares with the old one under another name.
    auto crossed = layer_spec(4, "crossed");
    old_tech.layers["C"] = crossed;
    // crossed sits under C in the old technology and under D in the new one. The old C takes new
    // contents, yet crossed itself stays unchanged.
    new_tech.layers["D"] = crossed;
    new_tech.layers["C"] = layer_spec(5, "new C");
    // A null mask and a mask shared with a third technology.
    auto shared_mask = std::make_shared<MaskSpec>(Layer{7, 0});
    old_tech.extrusion_specs.push_back(extrusion(0, 1, MaskSpec()));
    // A null mask in the old extrusion takes the new mask, and the argument ends up with the null.
    old_tech.extrusion_specs[0]->mask_spec = nullptr;
    new_tech.extrusion_specs.push_back(extrusion(0, 2, MaskSpec(Layer{8, 0})));
    old_tech.extrusion_specs.push_back(extrusion(0, 3, MaskSpec()));
    old_tech.extrusion_specs[1]->mask_spec = shared_mask;
    new_tech.extrusion_specs.push_back(extrusion(0, 4, MaskSpec(Layer{9, 0})));
    new_tech.extrusion_specs[1]->mask_spec = shared_mask;

    old_tech.replace_contents(new_tech);
    EXPECT_EQ(old_tech.layers.at("A")->description, "new A");
    EXPECT_EQ(old_tech.layers.at("B")->description, "new B");
    EXPECT_EQ(old_tech.layers.at("C")->description, "new C");
    EXPECT_EQ(old_tech.layers.at("D")->description, "crossed");
    EXPECT_EQ(crossed->description, "crossed");
    EXPECT_EQ(*old_tech.extrusion_specs[0]->mask_spec, MaskSpec(Layer{8, 0}));
    EXPECT_EQ(new_tech.extrusion_specs[0]->mask_spec, nullptr);
    // The mask shared with the new technology keeps its contents.
    EXPECT_EQ(*shared_mask, MaskSpec(Layer{7, 0}));
}

TEST(TechnologyTest, EqualityComparesSidewallAnglesWithinTolerance) {
    Technology a, b;
    a.extrusion_specs.push_back(extrusion(0, 1, MaskSpec()));
    b.extrusion_specs.push_back(extrusion(0, 1, MaskSpec()));
    b.pda_id = "x";
    EXPECT_TRUE(a == b);
    // Angles differing by 1e-17 compare equal and by 1e-15 do not; pda_id plays no part in the
    // comparison.
    b.extrusion_specs[0]->sidewall_angle = 1e-17;
    EXPECT_TRUE(a == b);
    b.extrusion_specs[0]->sidewall_angle = 1e-15;
    EXPECT_FALSE(a == b);
}

nlohmann::json to_json(const std::shared_ptr<Technology>& t) {
    ErrorHandler error;
    Store store(error);
    nlohmann::json out;
    Technology::to_json(out, store, t, error);
    // The test fails if writing leaves the handler's level at 2 or above.
    EXPECT_LT(error.level, 2) << error.message;
    return out;
}

std::shared_ptr<Technology> from_json(const nlohmann::json& value, ErrorHandler& error) {
    Store store(error);
    return Technology::from_json(store, value, error);
}

TEST(TechnologyTest, JsonRoundTrip) {
    auto t = make_basic_technology(BasicTechnologyParameters{});
    t->connected_layers.insert(ordered_layer_pair({5, 0}, {2, 0}));
    ErrorHandler error;
    auto back = from_json(to_json(t), error);
    ASSERT_TRUE(back) << error.message;
    EXPECT_TRUE(*back == *t);
    EXPECT_EQ(back->to_string(true), t->to_string(true));
}

TEST(TechnologyTest, JsonConnections) {
    auto t = std::make_shared<Technology>();
    nlohmann::json value = to_json(t);
    // A reversed pair is normalised on reading, with the lower layer first.
    value["connected_layers"] = {{{2, 0}, {1, 0}}};
    ErrorHandler error;
    auto back = from_json(value, error);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->connected_layers.begin(), ordered_layer_pair({1, 0}, {2, 0}));
    value.erase("connected_layers");
    // The key "connections" is read as well.
    value["connections"] = {{{3, 0}, {1, 0}}};
    back = from_json(value, error);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->connected_layers.begin(), ordered_layer_pair({1, 0}, {3, 0}));
    value["connections"] = {{{1, 0}, {1, 0}}};
    ErrorHandler same;
    EXPECT_FALSE(from_json(value, same));
    EXPECT_EQ(same.message, "A layer connection cannot name the same layer twice.");
    value.erase("connections");
    ErrorHandler missing;
    // With neither key present the JSON library throws.
    EXPECT_THROW(from_json(value, missing), nlohmann::json::exception);
    value["connected_layers"] = nlohmann::json::array();
    value["type"] = 26;
    ErrorHandler wrong;
    EXPECT_FALSE(from_json(value, wrong));
    // Tag 26 is reported as Component.
    EXPECT_EQ(wrong.message, "Expected type 'Technology', found 'Component'.");
}

TEST(TechnologyTest, JsonKeepsTheFirstOfRepeatedNames) {
    auto t = std::make_shared<Technology>();
    t->layers["L"] = layer_spec(1, "first");
    nlohmann::json value = to_json(t);
    value["layers"].push_back(value["layers"][0]);
    // A repeated name keeps the first entry, and the second description is ignored.
    value["layers"][1][1]["description"] = "second";
    ErrorHandler error;
    auto back = from_json(value, error);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->layers.at("L")->description, "first");
}

TEST(TechnologyTest, MaskExpressionsLookUpLayerNames) {
    auto t = make_basic_technology(BasicTechnologyParameters{});
    MaskSpec result;
    ErrorHandler error;
    // Quoted names are looked up among the technology's layers, SLAB as (3, 0) and WG_CORE as (2,
    // 0), while a bracketed pair is a literal layer.
    ASSERT_TRUE(parse_mask_expression("('SLAB' - 'WG_CORE') * (9, 10)", t.get(), result, error));
    EXPECT_EQ(result, (MaskSpec(Layer{3, 0}) - MaskSpec(Layer{2, 0})) * MaskSpec(Layer{9, 10}));
    ASSERT_TRUE(parse_mask_expression("'WG_CORE' ** -0.05", t.get(), result, error));
    // The '**' operand -0.05 is scaled by 100000 into a dilation of -5000.
    EXPECT_EQ(result, MaskSpec(Layer{2, 0}).dilated(-5000));
    ErrorHandler missing;
    EXPECT_FALSE(parse_mask_expression("'NOPE' + (1, 0)", t.get(), result, missing));
    // An unknown name fails, and the message names the technology.
    EXPECT_EQ(missing.message, "LayerSpec name 'NOPE' not found in technology 'Basic Technology'.");
}

}  // namespace
}  // namespace ostra
