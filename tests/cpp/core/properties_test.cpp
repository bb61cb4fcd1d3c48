/*
 * Tests Properties, a map from names to lists of values, where a value is an integer, a double, a
 * byte string, or a nested list of these. It covers the repr and short text forms, equality,
 * independent copies, and appending GDS properties to an object. It also covers the JSON form,
 * whose data array holds records of a name and its tagged values.
 */
#include "core/properties.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/error_handler.hpp"

namespace {

using ostra::Properties;
using ostra::PropertyScalar;
using ostra::PropertyValue;

// Sends repr_escape output into a string so it can be compared directly.
std::string escaped(const std::string& bytes) {
    std::ostringstream out;
    ostra::repr_escape(bytes, out);
    return out.str();
}

TEST(PropertiesTest, EmptyTextForms) {
    Properties p;
    EXPECT_EQ(p.to_string(true), "Properties()");
    EXPECT_EQ(p.to_string(false), "Properties with 0 values");
}

TEST(PropertiesTest, ShortFormCountsNames) {
    Properties p;
    p.entries["a"] = {int64_t{1}};
    // The count is of names, not values: below, "b" holds two values, yet the text says 2 for the
    // two names.
    EXPECT_EQ(p.to_string(false), "Properties with 1 value");
    p.entries["b"] = {int64_t{1}, int64_t{2}};
    EXPECT_EQ(p.to_string(false), "Properties with 2 values");
}

TEST(PropertiesTest, ReprPrintsSingleValuesBareAndListsInBrackets) {
    struct Case {
        ostra::PropertyList list;
        const char* text;
    };
    // A list of exactly one value prints bare, while any other length, zero included, prints in
    // brackets. Doubles print as printf's %g would, so 3.0 shows as 3 and 1e-7 as 1e-07. Strings
    // print as b"..." with quote, backslash and control bytes escaped.
    const std::vector<Case> cases = {
        {{int64_t{7}}, "Properties(**{\"n\": 7})"},
        {{int64_t{1}, 2.5}, "Properties(**{\"n\": [1, 2.5]})"},
        {{}, "Properties(**{\"n\": []})"},
        {{1e-7}, "Properties(**{\"n\": 1e-07})"},
        {{1e8}, "Properties(**{\"n\": 1e+08})"},
        {{3.0}, "Properties(**{\"n\": 3})"},
        {{std::string("a\"b\\\x01")}, "Properties(**{\"n\": b\"a\\\"b\\\\\\x01\"})"},
        {{std::vector<PropertyScalar>{int64_t{5}, std::string("x")}},
         "Properties(**{\"n\": [5, b\"x\"]})"},
    };
    for (const auto& c : cases) {
        Properties p;
        p.entries["n"] = c.list;
        EXPECT_EQ(p.to_string(true), c.text);
    }
}

TEST(PropertiesTest, ReprEscapeUsesLowerCaseHex) {
    // Every byte outside printable ASCII, zero and 0x7F included, prints as \x with two lower-case
    // hex digits; space and tilde pass through unchanged.
    EXPECT_EQ(escaped("\xC3"), "\\xc3");
    EXPECT_EQ(escaped("\x7F"), "\\x7f");
    EXPECT_EQ(escaped(std::string(1, '\0')), "\\x00");
    EXPECT_EQ(escaped("ok ~"), "ok ~");
}

TEST(PropertiesTest, EqualityIgnoresInsertionOrder) {
    Properties a, b;
    a.entries["x"] = {int64_t{1}};
    a.entries["y"] = {2.0, std::string("s")};
    b.entries["y"] = {2.0, std::string("s")};
    b.entries["x"] = {int64_t{1}};
    // Insertion order does not matter, but the value type does: integer 1 and double 1.0 differ.
    EXPECT_TRUE(a == b);
    b.entries["x"] = {1.0};
    EXPECT_FALSE(a == b);
}

TEST(PropertiesTest, CopyIsIndependent) {
    Properties a;
    a.entries["x"] = {int64_t{1}};
    // key() is called on the source first, so the check below shows the copy does not carry
    // uuid_made over.
    a.key();
    auto copy = ostra::make_properties_copy(a);
    EXPECT_TRUE(*copy == a);
    EXPECT_FALSE(copy->uuid_made);
    EXPECT_EQ(copy->type_tag, ostra::TypeTag::Properties);
    // Growing the copy's list must leave the original's list at one element.
    copy->entries["x"].emplace_back(int64_t{2});
    EXPECT_EQ(a.entries["x"].size(), 1u);
}

TEST(PropertiesTest, GdsPropertiesAppendWithoutReplacing) {
    ostra::BaseType object(ostra::TypeTag::Rectangle);
    // Each call appends a two-element list of the number and the text under S_GDS_PROPERTY,
    // creating the Properties record on first use and never replacing earlier entries.
    ostra::add_gds_property(object, 3, "one");
    ostra::add_gds_property(object, 3, "two");
    ASSERT_TRUE(object.properties);
    const auto& list = object.properties->entries.at("S_GDS_PROPERTY");
    ASSERT_EQ(list.size(), 2u);
    const auto& second = std::get<std::vector<PropertyScalar>>(list[1]);
    EXPECT_EQ(std::get<int64_t>(second[0]), 3);
    EXPECT_EQ(std::get<std::string>(second[1]), "two");
}

ostra::Store& no_store() {
    alignas(std::max_align_t) static unsigned char unused[64];
    return *reinterpret_cast<ostra::Store*>(unused);
}

TEST(PropertiesTest, JsonRoundTrip) {
    auto p = std::make_shared<Properties>();
    p->entries["i"] = {int64_t{-3}, 2.5, std::string("t")};
    p->entries["a"] = {std::vector<PropertyScalar>{int64_t{1}, std::string("x")}};
    nlohmann::json j;
    Properties::to_json(j, no_store(), p);
    // The writer stamps type 2 and type_version "0.0"; the mixed list and the nested list must
    // read back equal to the original.
    EXPECT_EQ(j["type"], 2);
    EXPECT_EQ(j["type_version"], "0.0");
    ostra::ErrorHandler error;
    auto read = Properties::from_json(no_store(), j, error);
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == *p);
}

TEST(PropertiesTest, JsonReaderEdgeCases) {
    ostra::ErrorHandler error;
    auto empty = Properties::from_json(no_store(),
                                       nlohmann::json::parse(R"({"type": 2, "data": []})"), error);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());

    auto read = Properties::from_json(no_store(), nlohmann::json::parse(R"({"type": 2, "data": [
        {"name": "n", "values": [{"variant": "bool", "value": true}]},
        {"name": "n", "values": [{"variant": "int64", "value": 5}]},
        {"name": "a", "values": [{"variant": "array", "value": [{"variant": "bool", "value": 1},
                                                                 {"variant": "double", "value": 1.5}]}]}]})"),
                                      error);
    ASSERT_TRUE(read);
    // With the name "n" given twice, only the first record's values are kept.
    EXPECT_EQ(read->entries["n"], (ostra::PropertyList{int64_t{0}}));
    EXPECT_EQ(read->entries["a"],
              (ostra::PropertyList{std::vector<PropertyScalar>{int64_t{0}, 1.5}}));
    EXPECT_EQ(error.level, 0);

    // A wrong type tag returns null with a message, while a missing "data" key escapes as the
    // library's out_of_range exception.
    EXPECT_FALSE(Properties::from_json(
        no_store(), nlohmann::json::parse(R"({"type": 13, "data": []})"), error));
    EXPECT_EQ(error.message, "Expected type 'Properties', found 'Circle'.");
    EXPECT_THROW(Properties::from_json(no_store(), nlohmann::json::parse(R"({"type": 2})"), error),
                 nlohmann::json::out_of_range);
}

}  // namespace
