/*
 * Exercises Media, which holds an optical and an electrical medium, and the JSON forms of Medium,
 * Native and RandomVariable, using fake implementations. Each JSON test creates a FakePrototypes
 * object first and passes unused_store() to both the writer and the reader. Failures are reported
 * through an ErrorHandler's message while the reader returns null. A failed write leaves the
 * output JSON null.
 */
#include "core/medium.hpp"

#include <gtest/gtest.h>

#include "core/error_handler.hpp"
#include "core/native.hpp"
#include "core/properties.hpp"
#include "core/random_variable.hpp"
#include "fake_objects.hpp"

namespace {

using namespace ostra::testing_fakes;
using nlohmann::json;
using ostra::ErrorHandler;
using ostra::Media;

// count counts the non-null slots. With only the optical medium set, both index 0 and index 1
// return it. With both set, index 1 is the electrical medium and index 2 gives null.
TEST(MediaTest, CountAndClassification) {
    auto optical = std::make_shared<FakeMedium>("si");
    auto electrical = std::make_shared<FakeMedium>("cu");
    EXPECT_EQ(Media{}.count(), 0);
    EXPECT_EQ((Media{nullptr, electrical}).count(), 1);
    const Media only_optical{optical, nullptr};
    EXPECT_EQ(only_optical.get(0), optical);
    EXPECT_EQ(only_optical.get(1), optical);
    const Media both{optical, electrical};
    EXPECT_EQ(both.get(1), electrical);
    EXPECT_EQ(both.get(2), nullptr);
}

// Only a lone optical medium prints bare; a lone electrical one still prints under its key. The
// flag chooses the long Medium(...) form over the short M(...) form.
TEST(MediaTest, TextForms) {
    auto optical = std::make_shared<FakeMedium>("si");
    auto electrical = std::make_shared<FakeMedium>("cu");
    EXPECT_EQ((Media{optical, nullptr}).to_string(true), "Medium(si)");
    EXPECT_EQ((Media{nullptr, electrical}).to_string(false), "{\"electrical\": M(cu)}");
    EXPECT_EQ((Media{optical, electrical}).to_string(true),
              "{\"optical\": Medium(si), \"electrical\": Medium(cu)}");
    EXPECT_EQ(Media{}.to_string(true), "{}");
}

// equals compares medium contents, not pointers, so two separately made "si" media are equal. An
// empty Media differs from a full one whichever side calls equals. deep_copy makes new medium
// objects and leaves an unset slot unset.
TEST(MediaTest, EqualityAndDeepCopy) {
    const Media a{std::make_shared<FakeMedium>("si"), nullptr};
    const Media b{std::make_shared<FakeMedium>("si"), nullptr};
    EXPECT_TRUE(a.equals(b));
    EXPECT_FALSE(a.equals(Media{}));
    EXPECT_FALSE(Media{}.equals(a));
    const Media copy = a.deep_copy();
    EXPECT_NE(copy.optical, a.optical);
    EXPECT_TRUE(copy.equals(a));
    EXPECT_FALSE(copy.electrical);
}

TEST(MediumTest, JsonRoundTripThroughThePrototype) {
    FakePrototypes prototypes;
    auto medium = std::make_shared<FakeMedium>("si");
    // The attached GDS property puts a Properties record on the medium, and that record must
    // survive the round trip too.
    ostra::add_gds_property(*medium, 1, "x");
    json j;
    ErrorHandler error;
    ostra::Medium::to_json(j, unused_store(), medium, error);
    EXPECT_EQ(j["type"], 6);
    // The writer stores a numeric type tag plus the medium's own data under "medium".
    EXPECT_EQ(j["medium"], "si");
    auto read = ostra::Medium::from_json(unused_store(), j, error);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->equals(medium));
    ASSERT_TRUE(read->properties);
    EXPECT_TRUE(*read->properties == *medium->properties);
}

TEST(MediumTest, JsonFailures) {
    FakePrototypes prototypes;
    ErrorHandler error;
    json j;
    // Writing the fake made with "unserializable" fails, so the output stays null and only a
    // generic message is set.
    ostra::Medium::to_json(j, unused_store(), std::make_shared<FakeMedium>("unserializable"),
                           error);
    EXPECT_TRUE(j.is_null());
    EXPECT_EQ(error.message, "Error in object serialization.");

    ErrorHandler wrong_type;
    // The reader checks the type tag before the data, and its message names both the expected type
    // and the type it found.
    EXPECT_FALSE(ostra::Medium::from_json(unused_store(), json{{"type", 13}}, wrong_type));
    EXPECT_EQ(wrong_type.message, "Expected type 'Medium', found 'Circle'.");

    ErrorHandler unreadable;
    // A correct tag with a non-string "medium" value gets past the type check and fails with the
    // separate deserialization message.
    EXPECT_FALSE(
        ostra::Medium::from_json(unused_store(), json{{"type", 6}, {"medium", 1}}, unreadable));
    EXPECT_EQ(unreadable.message, "Error in object deserialization.");
}

TEST(NativeTest, JsonFormHasOnlyDataTypeAndVersion) {
    FakePrototypes prototypes;
    auto native = std::make_shared<FakeNative>(json{{"a", 1}});
    json j;
    ErrorHandler error;
    ostra::Native::to_json(j, unused_store(), native, error);
    // The Native JSON form holds exactly three keys: the type tag, a "0.0" type_version, and the
    // fake's own value under "data".
    EXPECT_EQ(j, (json{{"type", 5}, {"type_version", "0.0"}, {"data", {{"a", 1}}}}));
    auto read =
        std::dynamic_pointer_cast<FakeNative>(ostra::Native::from_json(unused_store(), j, error));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value, native->value);
    // A clean round trip leaves the error level at 0.
    EXPECT_EQ(error.level, 0);
}

// Native uses its own messages, worded apart from Medium's, for a wrong type, unreadable data and
// a failed write.
TEST(NativeTest, JsonFailures) {
    FakePrototypes prototypes;
    struct Case {
        json value;
        const char* message;
    };
    const std::vector<Case> cases = {
        {json{{"type", 3}, {"data", 1}}, "Expected type 'Native', found 'RandomVariable'."},
        {json{{"type", 5}, {"data", "unreadable"}}, "Error in native object deserialization."},
    };
    for (const auto& c : cases) {
        ErrorHandler error;
        EXPECT_FALSE(ostra::Native::from_json(unused_store(), c.value, error));
        EXPECT_EQ(error.message, c.message);
    }
    ErrorHandler error;
    json j;
    ostra::Native::to_json(j, unused_store(), std::make_shared<FakeNative>("unserializable"),
                           error);
    EXPECT_TRUE(j.is_null());
    EXPECT_EQ(error.message, "Error in native object serialization.");
}

TEST(RandomVariableTest, JsonRoundTripKeepsProperties) {
    FakePrototypes prototypes;
    auto variable = std::make_shared<FakeRandomVariable>("width");
    ostra::add_gds_property(*variable, 2, "p");
    json j;
    ErrorHandler error;
    ostra::RandomVariable::to_json(j, unused_store(), variable, error);
    EXPECT_EQ(j["type"], 3);
    EXPECT_EQ(j["name"], "width");
    // Properties are nested as a full JSON object carrying its own type tag, and the reader
    // rebuilds them from it.
    EXPECT_EQ(j["properties"]["type"], 2);
    auto read = std::dynamic_pointer_cast<FakeRandomVariable>(
        ostra::RandomVariable::from_json(unused_store(), j, error));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, "width");
    ASSERT_TRUE(read->properties);
    EXPECT_TRUE(*read->properties == *variable->properties);
}

TEST(RandomVariableTest, RefusesANativeObject) {
    FakePrototypes prototypes;
    ErrorHandler error;
    // A well-formed Native object is still refused where a RandomVariable is expected, with a
    // message naming both types.
    EXPECT_FALSE(
        ostra::RandomVariable::from_json(unused_store(), json{{"type", 5}, {"data", 1}}, error));
    EXPECT_EQ(error.message, "Expected type 'RandomVariable', found 'Native'.");
}

}  // namespace
