// Record and JSON round trips of the technology types.

#include <gtest/gtest.h>

#include "core/properties.hpp"
#include "round_trip.hpp"
#include "technology/basic_technology.hpp"
#include "technology/extrusion_spec.hpp"
#include "technology/layer_spec.hpp"
#include "technology/mask_spec.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"

namespace ostra {
namespace {

using namespace technology_test;

// Shorthand for the mask of layer (n, 0).
MaskSpec L(uint32_t layer) { return MaskSpec(Layer{layer, 0}); }

// One integer entry is enough to show that properties travel through both formats.
std::shared_ptr<Properties> some_properties() {
    auto p = std::make_shared<Properties>();
    p->entries["k"] = {PropertyValue(int64_t(3))};
    return p;
}

TEST(TechnologyRecordsTest, LayerSpecRoundTrips) {
    auto spec = std::make_shared<LayerSpec>(Layer{7, 3}, "desc", Color{1, 2, 3, 4},
                                            FillPattern::double_plus, true, true);
    spec->properties = some_properties();
    for (bool json : {false, true}) {
        ErrorHandler error;
        auto back = json ? json_round_trip(spec, error) : vtz_round_trip(spec, error);
        ASSERT_TRUE(back) << error.message;
        EXPECT_EQ(*back, *spec);
        // Properties are checked on their own, by value.
        ASSERT_TRUE(back->properties);
        EXPECT_EQ(*back->properties, *spec->properties);
    }
}

TEST(TechnologyRecordsTest, LayerSpecJsonReaderEdges) {
    auto spec = std::make_shared<LayerSpec>(Layer{1, 0}, "", Color{}, FillPattern::dot, true, false);
    nlohmann::json value = json_of(spec);
    // The writer stores conductive as the integer 1, not as a JSON boolean.
    EXPECT_EQ(value["conductive"], 1);
    value["pattern"] = "bogus";
    value.erase("conductive");
    value.erase("device_marker");
    ErrorHandler error;
    // An unknown pattern name falls back to solid, and the erased conductive flag reads as false.
    auto back = from_json_value<LayerSpec>(value, error);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pattern, FillPattern::solid);
    EXPECT_FALSE(back->conductive);
    // A numeric pattern also reads as solid.
    value["pattern"] = 4;
    EXPECT_EQ(from_json_value<LayerSpec>(value, error)->pattern, FillPattern::solid);
    value["conductive"] = true;
    // A boolean where the reader wants an integer throws, instead of being reported through the
    // handler.
    EXPECT_THROW(from_json_value<LayerSpec>(value, error), std::runtime_error);
    value["conductive"] = 1;
    value["type"] = 8;
    ErrorHandler wrong;
    // A foreign type tag returns null, and the message names both types; here tag 8 is reported as
    // MaskSpec.
    EXPECT_FALSE(from_json_value<LayerSpec>(value, wrong));
    EXPECT_EQ(wrong.message, "Expected type 'LayerSpec', found 'MaskSpec'.");
}

TEST(TechnologyRecordsTest, LayerSpecVersionZeroRecordHasNoFlagsByte) {
    // tag 7, no Properties, then layer 5 and datatype 2 right away (no flags byte), description
    // "ab", colour (1, 2, 3, 4), pattern 4 ("/").
    const std::string record("\x07\x00\x05\x02\x02" "ab" "\x01\x02\x03\x04\x04", 12);
    int64_t location = 0;
    // LayerSpec's tag gets record version 0, so the record is read in that layout.
    const std::string bytes = vtz_with_record(record, 0, location);
    ErrorHandler error;
    auto spec = read_vtz<LayerSpec>(bytes, location, error);
    ASSERT_TRUE(spec) << error.message;
    // The old layout reads without any warning, with both flags false.
    EXPECT_EQ(error.level, ErrorHandler::clean);
    EXPECT_EQ(*spec, LayerSpec(Layer{5, 2}, "ab", Color{1, 2, 3, 4}, FillPattern::slash, false,
                               false));
    EXPECT_FALSE(spec->properties);

    // A version above the reader's is refused.
    ErrorHandler newer;
    EXPECT_FALSE(read_vtz<LayerSpec>(vtz_with_record(record, 2, location), location, newer));
    // The message shows that the reader accepts versions up to 1.
    EXPECT_EQ(newer.message, "Expected type 'LayerSpec <= 1' , found 'LayerSpec == 2'.");
}

// Whether the reader of T gave nothing for `value`.
template <class T>
bool reads_nothing(const nlohmann::json& value, ErrorHandler& error) {
    return from_json_value<T>(value, error) == nullptr;
}

TEST(TechnologyRecordsTest, JsonReadersRefuseAnotherType) {
    using Reader = bool (*)(const nlohmann::json&, ErrorHandler&);
    const std::vector<std::pair<std::string, Reader>> readers = {
        {"LayerSpec", reads_nothing<LayerSpec>},   {"MaskSpec", reads_nothing<MaskSpec>},
        {"ExtrusionSpec", reads_nothing<ExtrusionSpec>}, {"PortSpec", reads_nothing<PortSpec>},
        {"Technology", reads_nothing<Technology>}, {"Port", reads_nothing<Port>},
        {"Terminal", reads_nothing<Terminal>},
    };
    // Found tags: a listed one, the last listed one, and two outside the list (empty name).
    const std::vector<std::pair<int, std::string>> found = {
        {13, "Circle"}, {36, "PathLengthMatching"}, {37, ""}, {-1, ""}};
    for (const auto& [name, reads_nothing] : readers) {
        for (const auto& [tag, found_name] : found) {
            ErrorHandler error;
            // An object holding only a type tag is enough for every reader to refuse it, including
            // tags with no known name.
            EXPECT_TRUE(reads_nothing({{"type", tag}}, error)) << name;
            EXPECT_EQ(error.message, "Expected type '" + name + "', found '" + found_name + "'.");
        }
        // An error already held stays the handler's message.
        ErrorHandler held;
        // A message set earlier is not replaced by the reader's own.
        held.set_error("first");
        EXPECT_TRUE(reads_nothing({{"type", 13}}, held)) << name;
        EXPECT_EQ(held.message, "first");
    }
}

TEST(TechnologyRecordsTest, MaskSpecRoundTripsExactly) {
    // Difference, intersection and negative and positive dilation nest three deep, plus a
    // translation, so exact reproduction covers every part.
    auto spec = std::make_shared<MaskSpec>(((L(1) - L(2)) * L(3).dilated(-700)).dilated(5000));
    spec->translation = Vector2i(-100, 250);
    for (bool json : {false, true}) {
        ErrorHandler error;
        auto back = json ? json_round_trip(spec, error) : vtz_round_trip(spec, error);
        ASSERT_TRUE(back) << error.message;
        EXPECT_EQ(*back, *spec);
        // The representation text must match as well as the value.
        EXPECT_EQ(back->to_string(true), spec->to_string(true));
    }
}

TEST(TechnologyRecordsTest, MaskSpecRecordWithBadOperationReadsAsUnion) {
    auto spec = std::make_shared<MaskSpec>(L(1) * L(2));
    ErrorHandler error;
    int64_t location = 0;
    std::string bytes = write_vtz(spec, location, error);
    ASSERT_EQ(static_cast<uint8_t>(bytes[location + 4]), 1);  // tag, properties, flags, type, op
    // Operation byte 7 is outside the known operations. The reader reports it, yet still returns a
    // spec, falling back to union.
    bytes[location + 4] = 7;
    auto back = read_vtz<MaskSpec>(bytes, location, error);
    EXPECT_EQ(error.message, "Unexpected MaskSpec operation: invalid or corrupted file.");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->operation, BooleanOperation::Union);
}

TEST(TechnologyRecordsTest, DeepMaskDocumentsAreRefused) {
    MaskSpec deep = L(1) * L(2);
    // Each step wraps one more intersection, taking the expression past max_mask_depth.
    for (int i = 0; i < max_mask_depth + 5; ++i) deep = deep * L(3);
    auto spec = std::make_shared<MaskSpec>(deep);
    ErrorHandler error;
    EXPECT_FALSE(json_round_trip(spec, error));
    // The JSON path refuses the expression with a message about nesting depth.
    EXPECT_NE(error.message.find("nested deeper"), std::string::npos);
    ErrorHandler record_error;
    vtz_round_trip(spec, record_error);
    // The record path gives its own nesting message.
    EXPECT_EQ(record_error.message, "Unexpected MaskSpec nesting: invalid or corrupted file.");
}

TEST(TechnologyRecordsTest, PortSpecRoundTrips) {
    auto spec = std::make_shared<PortSpec>("CPW", 1873980, Vector2i(-646388, 1040388), -5, 2, 3,
                                           Polarization::te, 2.5);
    spec->path_profiles["signal"] = {360000, 0, {5, 0}};
    spec->path_profiles["gnd0"] = {681990, -620995, {5, 1}};
    spec->electrical_spec = std::make_shared<ElectricalSpec>();
    // Both electrical paths must survive each format along with the profiles.
    spec->electrical_spec->voltage_path = {Vector2i(280000, 197000), Vector2i(180000, 197000)};
    spec->electrical_spec->current_path = {Vector2i(-1, -2)};
    for (bool json : {false, true}) {
        ErrorHandler error;
        auto back = json ? json_round_trip(spec, error) : vtz_round_trip(spec, error);
        ASSERT_TRUE(back) << error.message;
        EXPECT_EQ(back->description, "CPW");
        if (json) {
            EXPECT_EQ(*back, *spec);
        } else {
            EXPECT_EQ(back->default_radius, 0);  // a negative radius is not stored
            // Restoring -5 lets every other field be compared by value.
            back->default_radius = -5;
            EXPECT_EQ(*back, *spec);
        }
    }
}

TEST(TechnologyRecordsTest, ExtrusionSpecRoundTripsEveryReferenceKind) {
    // With limits 0 and 22000, references 0, 22000 and 11000 hit the lower limit, the upper limit
    // and the midpoint, and 5 hits some other point. The angles include negative zero.
    for (int64_t reference : {0, 22000, 11000, 5}) {
        for (double angle : {0.0, -0.0, 8.0}) {
            auto spec = std::make_shared<ExtrusionSpec>(Media{}, Vector2i(0, 22000), angle,
                                                        reference, std::make_shared<MaskSpec>(L(2)));
            for (bool json : {false, true}) {
                ErrorHandler error;
                auto back = json ? json_round_trip(spec, error) : vtz_round_trip(spec, error);
                ASSERT_TRUE(back) << error.message;
                EXPECT_EQ(back->reference, reference);
                EXPECT_EQ(back->sidewall_angle, angle);
                // The record never hands back a negative zero, while JSON keeps the sign.
                EXPECT_FALSE(std::signbit(back->sidewall_angle) && !json);
                EXPECT_EQ(*back->mask_spec, L(2));
                // Texts are compared only where the sign of zero survived.
                if (json || !std::signbit(angle)) {
                    EXPECT_EQ(back->to_string(true), spec->to_string(true));
                }
            }
        }
    }
}

TEST(TechnologyRecordsTest, ExtrusionSpecTexts) {
    ExtrusionSpec top(Media{}, Vector2i(0, 22000), 8.0, 22000, std::make_shared<MaskSpec>(L(1)));
    // Lengths print divided by 100000, so 22000 shows as 0.22. A reference equal to the upper
    // limit prints as "top".
    EXPECT_EQ(top.to_string(false), "ExtrusionSpec for range 0 to 0.22");
    EXPECT_EQ(top.to_string(true),
              "ExtrusionSpec(mask_spec=MaskSpec((1, 0)), medium={}, limits=(0, 0.22), "
              "sidewall_angle=8, reference=\"top\")");
    ExtrusionSpec middle(Media{}, Vector2i(-3, 0), 0.0, -1, std::make_shared<MaskSpec>());
    // Limits (-3, 0) with reference -1 give kind 3, and equal limits with the reference on them
    // give kind 1.
    EXPECT_EQ(reference_kind(middle.limits, middle.reference), 3);
    ExtrusionSpec flat(Media{}, Vector2i(5, 5), 0.0, 5, std::make_shared<MaskSpec>());
    EXPECT_EQ(reference_kind(flat.limits, flat.reference), 1);
}

TEST(TechnologyRecordsTest, ExtrusionSpecJsonReaderRefusesOtherTypes) {
    auto spec = std::make_shared<ExtrusionSpec>(Media{}, Vector2i(0, 1), 0.0, 0,
                                                std::make_shared<MaskSpec>());
    nlohmann::json value = json_of(spec);
    value["type"] = 17;
    ErrorHandler error;
    EXPECT_FALSE(from_json_value<ExtrusionSpec>(value, error));
    // Tag 17 is reported as Extruded.
    EXPECT_EQ(error.message, "Expected type 'ExtrusionSpec', found 'Extruded'.");
    value["type"] = 9;
    value["media"].erase("electrical");
    // Once the tag is 9 again, a missing "electrical" entry in media throws from the JSON library
    // rather than being reported.
    EXPECT_THROW(from_json_value<ExtrusionSpec>(value, error), nlohmann::json::exception);
}

TEST(TechnologyRecordsTest, RefinementRules) {
    EXPECT_DOUBLE_EQ(auto_scale_from_refinement(20.0), 1.2428571428571429);
    // Refinements of 6 and 0 yield the same scale, and a refinement of 1000 yields 1.2.
    EXPECT_EQ(auto_scale_from_refinement(6.0), 1.814285714285714);
    EXPECT_EQ(auto_scale_from_refinement(0.0), 1.814285714285714);
    EXPECT_EQ(auto_scale_from_refinement(1000.0), 1.2);
    int64_t steps = 0;
    ASSERT_TRUE(layer_steps_from_refinement(20.0, steps));
    EXPECT_EQ(steps, 6);
    ASSERT_TRUE(layer_steps_from_refinement(4.0, steps));
    EXPECT_EQ(steps, 2);
    // A NaN refinement gives no step count.
    EXPECT_FALSE(layer_steps_from_refinement(std::nan(""), steps));
}

TEST(TechnologyRecordsTest, TechnologyRoundTripsWithSharing) {
    BasicTechnologyParameters p;
    p.core_fill = true;
    auto t = make_basic_technology(p);
    // ALIAS and SLAB name one object, which the record must keep shared.
    t->layers["ALIAS"] = t->layers.at("SLAB");
    // ordered_layer_pair fixes the order of the pair's two layers before insertion.
    t->connected_layers.insert(ordered_layer_pair({5, 0}, {2, 0}));
    t->properties = some_properties();
    for (bool json : {false, true}) {
        ErrorHandler error;
        auto back = json ? json_round_trip(t, error) : vtz_round_trip(t, error);
        ASSERT_TRUE(back) << error.message;
        EXPECT_TRUE(*back == *t);
        // The record stores the core-fill angle -0.0 as no angle, which reads back as +0.0.
        if (json) {
            EXPECT_EQ(back->to_string(true), t->to_string(true));
        } else {
            // After the record trip both names still point to one object.
            EXPECT_EQ(back->layers.at("ALIAS"), back->layers.at("SLAB"));
        }
    }
}

TEST(TechnologyRecordsTest, TechnologyRecordRefusesAPairOfOneLayer) {
    auto t = std::make_shared<Technology>();
    // Inserting the pair directly bypasses ordered_layer_pair, so both members are (1, 0).
    t->connected_layers.insert({Layer{1, 0}, Layer{1, 0}});
    ErrorHandler error;
    EXPECT_FALSE(vtz_round_trip(t, error));
    EXPECT_EQ(error.message, "A layer connection cannot name the same layer twice.");
}

}  // namespace
}  // namespace ostra
