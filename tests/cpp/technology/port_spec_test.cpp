/*
 * Tests PortSpec: symmetry of path profiles, inversion, combining two specs, profile matching
 * inside a width window, text forms, JSON writing and reading through a Store, and deep copy.
 * spec_with builds a fixed strip spec and stores each given profile under automatic_profile_name
 * of its index. to_json and from_json wrap the static JSON functions with their own Store and
 * ErrorHandler.
 */
#include "technology/port_spec.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/codec/json_store.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"

namespace ostra {
namespace {

std::shared_ptr<PortSpec> spec_with(std::vector<PathProfile> profiles, int64_t width = 150000) {
    // Width 150000, limits (-50000, 75000) and target_neff 3.48; the TextForms test shows how the
    // other arguments appear.
    auto spec = std::make_shared<PortSpec>("Single mode strip", width, Vector2i(-50000, 75000), 0,
                                           1, 0, Polarization::none, 3.48);
    for (size_t i = 0; i < profiles.size(); ++i)
        spec->path_profiles.emplace(automatic_profile_name(i), profiles[i]);
    return spec;
}

// A profile at offset 0 counts as its own twin. Otherwise each profile needs a twin with the same
// width and layer at the negated offset.
TEST(PortSpecTest, SymmetryNeedsMirrorTwins) {
    EXPECT_TRUE(spec_with({})->symmetric());
    EXPECT_TRUE(spec_with({{45000, 0, {1, 0}}})->symmetric());
    EXPECT_TRUE(spec_with({{45000, 100000, {1, 0}}, {45000, -100000, {1, 0}}})->symmetric());
    // The twin here differs only in datatype, which breaks the symmetry.
    EXPECT_FALSE(spec_with({{45000, 100000, {1, 0}}, {45000, -100000, {1, 1}}})->symmetric());
}

TEST(PortSpecTest, InvertedKeepsNamesAndNegatesOffsets) {
    auto spec = spec_with({{45000, 100000, {1, 0}}, {20000, -3000, {2, 0}}});
    // inverted negates each offset under the same name, and applying it twice restores the
    // original spec.
    auto once = spec->inverted();
    EXPECT_EQ(once->path_profiles.at(automatic_profile_name(0)).offset, -100000);
    EXPECT_EQ(once->path_profiles.at(automatic_profile_name(1)).offset, 3000);
    EXPECT_EQ(*once->inverted(), *spec);
    EXPECT_FALSE(*once == *spec);
}

TEST(PortSpecTest, CombinedProfilesAreUnnamed) {
    auto first = std::make_shared<PortSpec>("A", 100, Vector2i(0, 1));
    first->path_profiles["a"] = {10, 0, {1, 0}};
    first->path_profiles["b"] = {20, 5, {2, 0}};
    first->electrical_spec = std::make_shared<ElectricalSpec>();
    auto second = std::make_shared<PortSpec>("B", 999, Vector2i(0, 1));
    second->path_profiles["c"] = {30, 7, {3, 0}};
    // The second spec's profiles are added with offsets shifted by 100 (c at 7 becomes 107). All
    // profiles get automatic names, index 2 being the third. The first spec's electrical spec
    // makes the result electrical.
    auto combined = first->combined_with(*second, 100);
    ASSERT_EQ(combined->path_profiles.size(), 3u);
    EXPECT_FALSE(combined->profiles_named());
    EXPECT_EQ(combined->path_profiles.at(automatic_profile_name(2)).offset, 107);
    EXPECT_EQ(combined->width, 100);
    EXPECT_TRUE(combined->is_electrical());
}

TEST(PortSpecTest, ProfileMatchingLooksInsideTheWiderWindow) {
    // a holds b's profile plus one at 200000, outside the ±75000 window of width 150000.
    // profile_matches accepts, but == still sees the extra profile.
    auto a = spec_with({{45000, 0, {1, 0}}, {10000, 200000, {2, 0}}}, 150000);
    auto b = spec_with({{45000, 0, {1, 0}}}, 150000);
    EXPECT_TRUE(PortSpec::profile_matches(*a, *b));
    EXPECT_FALSE(*a == *b);
    // Touching at a point covers one interval.
    auto touching = spec_with({{20000, -10000, {1, 0}}, {20000, 10000, {1, 0}}});
    auto whole = spec_with({{40000, 0, {1, 0}}});
    // [-20000, 0] and [0, 20000] together cover the single profile [-20000, 20000].
    EXPECT_TRUE(PortSpec::profile_matches(*touching, *whole));
    // A profile touching the window edge from outside is left out.
    auto edge = spec_with({{45000, 0, {1, 0}}, {20000, 85000, {2, 0}}});
    EXPECT_TRUE(PortSpec::profile_matches(*edge, *b));
    auto neff = spec_with({{45000, 0, {1, 0}}});
    // Adding 1e-17 to target_neff does not break equality, and a different description is not part
    // of equality either.
    neff->target_neff += 1e-17;
    EXPECT_TRUE(*neff == *b);
    neff->description = "other";
    EXPECT_TRUE(*neff == *b);
}

TEST(PortSpecTest, TextForms) {
    auto spec = spec_with({{45000, 0, {1, 0}}});
    // Lengths print divided by 100000 (150000 → 1.5, 45000 → 0.45), and polarization none prints
    // as an empty string.
    EXPECT_EQ(spec->to_string(true),
              "PortSpec(description=\"Single mode strip\", width=1.5, limits=(-0.5, 0.75), "
              "num_modes=1, added_solver_modes=0, polarization=\"\", target_neff=3.48, "
              "default_radius=0, path_profiles=[(0.45, 0, (1, 0))])");
    EXPECT_EQ(spec->to_string(false), "PortSpec \"Single mode strip\"");
    spec->electrical_spec = std::make_shared<ElectricalSpec>();
    // The point (100000, 1) prints as (1, 1e-05), and a missing impedance prints as None.
    spec->electrical_spec->voltage_path = {Vector2i(100000, 1)};
    EXPECT_EQ(spec->to_string(false), "Electrical PortSpec \"Single mode strip\"");
    EXPECT_NE(spec->to_string(true).find(
                  ", voltage_path=[(1, 1e-05)], current_path=[], impedance=None)"),
              std::string::npos);
}

nlohmann::json to_json(const std::shared_ptr<PortSpec>& spec) {
    ErrorHandler error;
    Store store(error);
    nlohmann::json out;
    PortSpec::to_json(out, store, spec, error);
    // Errors below level 2 are tolerated. Only level 2 or higher fails the helper.
    EXPECT_LT(error.level, 2) << error.message;
    return out;
}

std::shared_ptr<PortSpec> from_json(const nlohmann::json& value, ErrorHandler& error) {
    Store store(error);
    return PortSpec::from_json(store, value, error);
}

TEST(PortSpecTest, JsonWritesUnnamedProfilesInIndexOrder) {
    std::vector<PathProfile> profiles;
    // Eleven profiles take indices past 9, and the JSON array must still list them by index, with
    // width 1000 + i at position i.
    for (int64_t i = 0; i < 11; ++i) profiles.push_back({1000 + i, i, {1, 0}});
    auto spec = spec_with(profiles);
    spec->polarization = Polarization::tm;
    nlohmann::json value = to_json(spec);
    ASSERT_EQ(value["path_profiles"].size(), 11u);
    for (int64_t i = 0; i < 11; ++i) EXPECT_EQ(value["path_profiles"][i]["width"], 1000 + i);
    // Polarization tm is written as "TM".
    EXPECT_EQ(value["polarization"], "TM");
    ErrorHandler error;
    auto back = from_json(value, error);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *spec);
    // The read-back spec must equal the original and print the same full text.
    EXPECT_EQ(back->to_string(true), spec->to_string(true));
}

TEST(PortSpecTest, JsonWritesEveryProfileOfAGappedSet) {
    auto spec = spec_with({});
    // Indices 0 and 5 leave a gap. Both profiles are still written, and index 5 comes second.
    spec->path_profiles.emplace(automatic_profile_name(0), PathProfile{1, 0, {1, 0}});
    spec->path_profiles.emplace(automatic_profile_name(5), PathProfile{2, 0, {1, 0}});
    nlohmann::json value = to_json(spec);
    ASSERT_EQ(value["path_profiles"].size(), 2u);
    EXPECT_EQ(value["path_profiles"][1]["width"], 2);
}

TEST(PortSpecTest, JsonRoundTripsNamedElectricalSpecs) {
    // Named profiles, an electrical spec, default_radius and added_solver_modes must all survive
    // the round trip.
    auto spec = std::make_shared<PortSpec>("CPW", 1873980, Vector2i(-646388, 1040388));
    spec->path_profiles["signal"] = {360000, 0, {5, 0}};
    spec->path_profiles["gnd0"] = {681990, -620995, {5, 0}};
    spec->electrical_spec = std::make_shared<ElectricalSpec>();
    spec->electrical_spec->voltage_path = {Vector2i(280000, 197000), Vector2i(180000, 197000)};
    spec->default_radius = 5;
    spec->added_solver_modes = 2;
    ErrorHandler error;
    auto back = from_json(to_json(spec), error);
    ASSERT_TRUE(back) << error.message;
    EXPECT_EQ(*back, *spec);
    EXPECT_EQ(back->description, "CPW");
}

TEST(PortSpecTest, JsonReaderRefusesOtherTypes) {
    nlohmann::json value = to_json(spec_with({}));
    // Type 11 reads as 'Technology' and is refused. Type 200 has no name, so the message shows ''.
    value["type"] = 11;
    ErrorHandler error;
    EXPECT_FALSE(from_json(value, error));
    EXPECT_EQ(error.message, "Expected type 'PortSpec', found 'Technology'.");
    value["type"] = 200;
    ErrorHandler error2;
    EXPECT_FALSE(from_json(value, error2));
    EXPECT_EQ(error2.message, "Expected type 'PortSpec', found ''.");
}

TEST(PortSpecTest, JsonFirstProfileDecidesNaming) {
    nlohmann::json value = to_json(spec_with({{1, 0, {1, 0}}, {2, 0, {1, 0}}}));
    // Only the second entry gains a name. The reader goes by the first entry, so the spec stays
    // unnamed and the second profile keeps automatic index 1.
    value["path_profiles"][1]["name"] = "x";
    ErrorHandler error;
    auto back = from_json(value, error);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->profiles_named());
    EXPECT_EQ(back->path_profiles.count(automatic_profile_name(1)), 1u);
}

TEST(PortSpecTest, DeepCopyKeepsSharing) {
    auto spec = spec_with({{1, 0, {1, 0}}});
    DeepCopyMemo memo;
    // The memo returns the same copy on the second call, and that copy equals the source in
    // content.
    auto a = PortSpec::deep_copy(spec, memo);
    EXPECT_EQ(a, PortSpec::deep_copy(spec, memo));
    EXPECT_EQ(*a, *spec);
}

}  // namespace
}  // namespace ostra
