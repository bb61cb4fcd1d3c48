/*
 * Checks the names given to type tags and the identity and copy rules of BaseType. An object's
 * identity text comes from key() and is made only on the first call, which sets uuid_made; the
 * text is checked against the version-4 layout. Copying, moving and both kinds of assignment are
 * each checked for which of tag, owner, properties and identity they carry over. Properties are
 * added through add_gds_property, so a deep copy can be told apart from two objects sharing one
 * properties pointer.
 */
#include "core/base_type.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/properties.hpp"

namespace {

using ostra::BaseType;
using ostra::TypeTag;

// One row of the name table. The tag is an unsigned so that values past the last TypeTag, such as
// 255, can be passed through uint8_t to type_name.
struct TypeNameCase {
    unsigned tag;
    const char* name;
};

TEST(TypeTagTest, NamesEveryTagAndNothingAbove) {
    const std::vector<TypeNameCase> cases = {
        {0, "Void"},
        {1, "Store"},
        {2, "Properties"},
        {3, "RandomVariable"},
        {4, "Expression"},
        {5, "Native"},
        {6, "Medium"},
        {7, "LayerSpec"},
        {8, "MaskSpec"},
        {9, "ExtrusionSpec"},
        {10, "PortSpec"},
        {11, "Technology"},
        {12, "Rectangle"},
        {13, "Circle"},
        {14, "Polygon"},
        {15, "Path"},
        {16, "Polyhedron"},
        {17, "Extruded"},
        {18, "ConstructiveSolid"},
        {19, "Label"},
        {20, "Port"},
        {21, "FiberPort"},
        {22, "GaussianPort"},
        {23, "Terminal"},
        {24, "Model"},
        {25, "Reference"},
        {26, "Component"},
        {27, "SMatrix"},
        {28, "PoleResidueMatrix"},
        {29, "TimeDomainModel"},
        {30, "TimeSeries"},
        {31, "TimeStepper"},
        {32, "Interpolator"},
        {33, "ZMatrix"},
        {34, "YMatrix"},
        {35, "MNAMatrix"},
        {36, "PathLengthMatching"},
        {37, ""},
        {255, ""},
    };
    // Tags 37 and 255 expect an empty name: a tag past the last named one yields "" and does not
    // fail.
    for (const auto& c : cases)
        EXPECT_EQ(ostra::type_name(static_cast<uint8_t>(c.tag)), c.name) << c.tag;
}

TEST(TypeTagTest, MismatchMessageNamesBothTypes) {
    EXPECT_EQ(ostra::type_mismatch_message(TypeTag::Circle, 14),
              "Expected type 'Circle', found 'Polygon'.");
    // A found tag with no name, here 200, still gives the whole message, with empty quotes.
    EXPECT_EQ(ostra::type_mismatch_message(TypeTag::Circle, 200),
              "Expected type 'Circle', found ''.");
}

// Accepts only the 36-character form: hyphens at 8, 13, 18 and 23 and lowercase hex everywhere
// else. The digit at 14 must be 4, the version of a random identity, and the digit at 19 one of 8,
// 9, a or b, its variant.
void expect_identity_text(const std::string& text) {
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(text[i], '-');
        } else {
            EXPECT_TRUE((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))
                << text;
        }
    }
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
}

TEST(BaseTypeTest, IdentityIsMadeOnFirstUseAndStays) {
    BaseType object(TypeTag::Void);
    // No identity exists before the first key() call. key() makes one, and later calls and
    // uuid_string() return that same text.
    EXPECT_FALSE(object.uuid_made);
    const std::string key = object.key();
    EXPECT_TRUE(object.uuid_made);
    expect_identity_text(key);
    EXPECT_EQ(object.key(), key);
    EXPECT_EQ(object.uuid_string(), key);
}

TEST(BaseTypeTest, IdentitiesAreVersionFourAndDistinctAcrossThreads) {
    std::vector<std::string> texts(64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread fills only its own slots, t*16 to t*16+15, so the shared vector needs no
        // lock. The set then holds all 64 texts only if no two objects, even ones made at once on
        // different threads, got the same identity.
        threads.emplace_back([&texts, t] {
            for (int i = 0; i < 16; ++i) {
                BaseType object(TypeTag::Void);
                texts[t * 16 + i] = object.key();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> distinct(texts.begin(), texts.end());
    EXPECT_EQ(distinct.size(), texts.size());
    for (const auto& text : texts) expect_identity_text(text);
}

TEST(BaseTypeTest, CopyHasIndependentPropertiesAndFreshIdentity) {
    BaseType source(TypeTag::Circle);
    ostra::add_gds_property(source, 1, "a");
    int dummy = 0;
    // Any non-null address is enough to show whether the copy carries the owner over.
    source.owner = reinterpret_cast<struct _object*>(&dummy);
    const std::string source_key = source.key();

    // The copy keeps the tag but not the owner, and has no identity until its own key() call. Its
    // properties are a separate object equal to the source's, so adding an entry to the copy
    // leaves the source unequal.
    BaseType copy(source);
    EXPECT_EQ(copy.type_tag, TypeTag::Circle);
    EXPECT_EQ(copy.owner, nullptr);
    EXPECT_FALSE(copy.uuid_made);
    ASSERT_TRUE(copy.properties);
    EXPECT_NE(copy.properties, source.properties);
    EXPECT_TRUE(*copy.properties == *source.properties);
    copy.properties->entries["x"].emplace_back(int64_t{1});
    EXPECT_FALSE(*copy.properties == *source.properties);
    EXPECT_NE(copy.key(), source_key);
}

TEST(BaseTypeTest, CopyAssignmentTakesOnlyProperties) {
    BaseType source(TypeTag::Circle);
    ostra::add_gds_property(source, 1, "a");
    BaseType target(TypeTag::Polygon);
    const std::string key = target.key();
    // Assignment copies the properties into a new object for the target and keeps the target's own
    // tag and identity.
    target = source;
    EXPECT_EQ(target.type_tag, TypeTag::Polygon);
    EXPECT_EQ(target.key(), key);
    ASSERT_TRUE(target.properties);
    EXPECT_NE(target.properties, source.properties);
    EXPECT_TRUE(*target.properties == *source.properties);

    // Assigning an object to itself through a reference must leave its identity unchanged.
    BaseType& self = target;
    target = self;
    EXPECT_EQ(target.key(), key);
}

TEST(BaseTypeTest, MoveConstructionEmptiesTheSource) {
    BaseType source(TypeTag::Label);
    ostra::add_gds_property(source, 1, "a");
    const std::string key = source.key();
    // The moved-from object keeps its tag but loses its properties and identity. Its next key()
    // call makes a new identity that differs from the one moved away.
    BaseType moved(std::move(source));
    EXPECT_EQ(moved.key(), key);
    EXPECT_TRUE(moved.properties);
    EXPECT_EQ(source.type_tag, TypeTag::Label);
    EXPECT_FALSE(source.properties);
    EXPECT_FALSE(source.uuid_made);
    EXPECT_NE(source.key(), key);
}

TEST(BaseTypeTest, MoveAssignmentExchangesIdentityButNotTagOrOwner) {
    int a_owner = 0, b_owner = 0;
    BaseType a(TypeTag::Circle), b(TypeTag::Polygon);
    a.owner = reinterpret_cast<struct _object*>(&a_owner);
    b.owner = reinterpret_cast<struct _object*>(&b_owner);
    ostra::add_gds_property(b, 2, "b");
    const std::string a_key = a.key(), b_key = b.key();
    const auto b_properties = b.properties;

    // a takes b's identity and properties and b takes a's identity. Each keeps its own tag and
    // owner, and b ends with no properties.
    a = std::move(b);
    EXPECT_EQ(a.type_tag, TypeTag::Circle);
    EXPECT_EQ(b.type_tag, TypeTag::Polygon);
    EXPECT_EQ(a.owner, reinterpret_cast<struct _object*>(&a_owner));
    EXPECT_EQ(b.owner, reinterpret_cast<struct _object*>(&b_owner));
    EXPECT_EQ(a.key(), b_key);
    EXPECT_EQ(b.key(), a_key);
    EXPECT_EQ(a.properties, b_properties);
    EXPECT_FALSE(b.properties);
}

TEST(BaseTypeTest, BaseOffersNoContentKeyAndNamesItsType) {
    BaseType object(TypeTag::Terminal);
    std::string bytes = "xy";
    ostra::ContentKeyMemo memo;
    // The base type appends nothing to the content key and returns false, leaving the bytes
    // already there untouched.
    EXPECT_FALSE(object.append_content_key(bytes, memo));
    EXPECT_EQ(bytes, "xy");
    // to_string gives the bare type name whichever flag is passed.
    EXPECT_EQ(object.to_string(true), "Terminal");
    EXPECT_EQ(object.to_string(false), "Terminal");
}

// Parsing takes 32 hex digits in either case, or the hyphenated form inside braces, and printing
// gives lowercase with hyphens. Text that isn't hex, or is one digit short, is refused.
TEST(BaseTypeTest, ParsesIdentityTextInAllAcceptedForms) {
    BaseType::Uuid bytes{};
    ASSERT_TRUE(ostra::uuid_from_string("0123456789ABCDEF0123456789abcdef", bytes));
    EXPECT_EQ(ostra::uuid_to_string(bytes), "01234567-89ab-cdef-0123-456789abcdef");
    ASSERT_TRUE(ostra::uuid_from_string("{01234567-89ab-cdef-0123-456789abcdef}", bytes));
    EXPECT_EQ(ostra::uuid_to_string(bytes), "01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_FALSE(ostra::uuid_from_string("not an identity", bytes));
    EXPECT_FALSE(ostra::uuid_from_string("0123456789abcdef0123456789abcde", bytes));
}

}  // namespace
