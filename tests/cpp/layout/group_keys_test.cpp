/*
 * Checks the byte keys that group layout elements and the structures rebuilt from those keys. Keys
 * are compared as plain strings, so the tests pin the fixed field layout. They also pin which
 * differences in properties, rotation sign, reflection, box flag and datatype must make two keys
 * unequal. make_group_structure turns a geometry key and a translation into a Rectangle, Circle or
 * Polygon, and either shares or copies the key's properties. It must report coordinates that leave
 * the int64 range rather than produce a structure.
 */
#include "layout/group_keys.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "geometry/circle.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"

namespace {

using ostra::ErrorHandler;
using ostra::Properties;
using ostra::layout::GeometryKey;
using ostra::layout::geometry_key_bytes;
using ostra::layout::properties_key_bytes;
using ostra::layout::reference_key_bytes;

// Builds a shared Properties from name and value pairs; a name given twice keeps its last values,
// since each pair assigns into the map.
std::shared_ptr<Properties> properties(
    std::initializer_list<std::pair<std::string, ostra::PropertyList>> entries) {
    auto result = std::make_shared<Properties>();
    for (const auto& [name, values] : entries) result->entries[name] = values;
    return result;
}

TEST(GroupKeys, GeometryBytesFollowTheFixedLayout) {
    const std::string bytes =
        geometry_key_bytes(1, 0, {2, 3}, {{0, 0}, {-1, 5}}, nullptr);
    // Two one-byte fields, three 8-byte integers (the pair 2 and 3, then a value matching the
    // vertex count of 2), 16 bytes per vertex and 8 trailing bytes: 26 + 32 + 8 = 66.
    ASSERT_EQ(bytes.size(), 26u + 2 * 16 + 8);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes.substr(2, 8), std::string("\0\0\0\0\0\0\0\2", 8));
    EXPECT_EQ(bytes.substr(10, 8), std::string("\0\0\0\0\0\0\0\3", 8));
    EXPECT_EQ(bytes.substr(18, 8), std::string("\0\0\0\0\0\0\0\2", 8));
    // Integers are big-endian two's complement: the second vertex starts at 26 + 16 = 42, and its
    // x of -1 is eight 0xff bytes.
    EXPECT_EQ(bytes.substr(42, 8), std::string(8, '\xff'));
    // Null properties still take the last 8 bytes, all zero.
    EXPECT_EQ(bytes.substr(58), std::string(8, '\0'));
    EXPECT_EQ(reference_key_bytes("T", false, nullptr, 0.0, 1.0)[0], 2);
}

TEST(GroupKeys, EqualBytesExactlyForEqualKeys) {
    struct Case {
        const char* name;
        std::string a, b;
        bool equal;
    };
    // A default Properties and a null pointer must encode alike, so empty and absent properties
    // fall in one group.
    const Properties empty;
    const auto one = properties({{"a", {int64_t(1)}}, {"b", {2.5}}});
    const auto same = properties({{"b", {2.5}}, {"a", {int64_t(1)}}});
    const auto other = properties({{"a", {std::string("1")}}});
    const auto array = properties({{"a", {std::vector<ostra::PropertyScalar>{int64_t(1)}}}});
    // Doubles enter the key by their bits: -0.0 equals 0.0 as a number, yet the two rotations must
    // give different keys.
    const std::vector<Case> cases = {
        {"empty and null properties", properties_key_bytes(&empty), properties_key_bytes(nullptr),
         true},
        {"names in any order", properties_key_bytes(one.get()), properties_key_bytes(same.get()),
         true},
        {"integer and string", properties_key_bytes(one.get()), properties_key_bytes(other.get()),
         false},
        {"value and array", properties_key_bytes(other.get()), properties_key_bytes(array.get()),
         false},
        {"signed zero rotation", reference_key_bytes("T", false, nullptr, 0.0, 1.0),
         reference_key_bytes("T", false, nullptr, -0.0, 1.0), false},
        {"reflection", reference_key_bytes("T", false, nullptr, 0.0, 1.0),
         reference_key_bytes("T", true, nullptr, 0.0, 1.0), false},
        {"box flag", geometry_key_bytes(0, 0, {1, 0}, {{0, 0}}, nullptr),
         geometry_key_bytes(1, 0, {1, 0}, {{0, 0}}, nullptr), false},
        {"datatype", geometry_key_bytes(0, 0, {1, 0}, {{0, 0}}, nullptr),
         geometry_key_bytes(0, 0, {1, 1}, {{0, 0}}, nullptr), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.name;
}

TEST(GroupKeys, StructuresOfKeysAreTranslatedWithinRange) {
    // A box key with an axis-aligned 4 by 2 ring becomes a Rectangle whose center (2, 1) moves by
    // (10, 20) to (12, 21).
    GeometryKey square{1, 0, {1, 0}, {{0, 0}, {4, 0}, {4, 2}, {0, 2}}, properties({{"p", {1.0}}})};
    ErrorHandler error;
    auto structure = make_group_structure(square, 10, 20, true, error);
    auto* rectangle = dynamic_cast<ostra::Rectangle*>(structure.get());
    ASSERT_NE(rectangle, nullptr);
    EXPECT_EQ(rectangle->center, (ostra::Vector2i{12, 21}));
    ASSERT_NE(rectangle->properties, nullptr);
    // With the copy flag set the structure owns a new properties object; with it clear, as on the
    // next line, the key's pointer is shared.
    EXPECT_NE(rectangle->properties, square.properties);
    EXPECT_EQ(make_group_structure(square, 0, 0, false, error)->properties, square.properties);

    // This circle key's one point is (5, 64): the center comes out equal to the translation (7,
    // 8), and the y of 64 becomes min_evals.
    GeometryKey circle{0, 1, {1, 0}, {{5, 64}}, nullptr};
    auto circle_structure = make_group_structure(circle, 7, 8, true, error);
    auto* made = dynamic_cast<ostra::Circle*>(circle_structure.get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->center, (ostra::Vector2i{7, 8}));
    EXPECT_EQ(made->min_evals, 64);
    EXPECT_EQ(error.level, 0);

    const int64_t max = std::numeric_limits<int64_t>::max();
    // A shift of max - 1 pushes the square's corner at x = 4 past int64 max, so nothing is made
    // and the error is set; for the circle the center fits but its bounds do not.
    EXPECT_EQ(make_group_structure(square, max - 1, 0, true, error), nullptr);
    EXPECT_EQ(error.message, "layout area translation exceeds the coordinate range");
    ErrorHandler bounds;
    EXPECT_EQ(make_group_structure(circle, max - 1, 0, true, bounds), nullptr);
    EXPECT_EQ(bounds.message, "layout circle bounds exceed the coordinate range");
}

TEST(GroupKeys, PolygonsOfKeysRunAsANormalizedPolygonDoes) {
    struct Case {
        const char* name;
        uint8_t is_box;
        std::vector<ostra::Vector2i> ring;
    };
    const int64_t far = int64_t(1) << 50;
    const std::vector<Case> cases = {
        {"counterclockwise", 0, {{0, 0}, {5, 0}, {2, 3}}},
        {"clockwise", 0, {{0, 0}, {2, 3}, {5, 0}}},
        {"clockwise, half a unit of area", 0, {{0, 0}, {0, 1}, {1, 0}}},
        {"clockwise, one unit of area", 0, {{0, 0}, {0, 1}, {2, 0}}},
        {"no area", 0, {{0, 0}, {1, 1}, {2, 2}}},
        {"clockwise, spans beyond 2^48", 0, {{-far, 0}, {0, far}, {far, 3}, {0, -far}}},
        {"clockwise box with a repeated vertex", 1, {{0, 0}, {0, 3}, {0, 3}, {5, 4}, {4, 0}}},
    };
    // Each key is shifted by (7, -3) and must match a Polygon built by hand: shifted, with repeats
    // dropped, then normalized, whatever the ring's winding, area or box flag.
    for (const Case& c : cases) {
        ErrorHandler error;
        GeometryKey key{c.is_box, 0, {1, 0}, c.ring, nullptr};
        auto structure = make_group_structure(key, 7, -3, false, error);
        auto* polygon = dynamic_cast<ostra::Polygon*>(structure.get());
        ASSERT_NE(polygon, nullptr) << c.name;
        ostra::Polygon expected;
        for (const ostra::Vector2i& p : c.ring) expected.vertices.push_back({p[0] + 7, p[1] - 3});
        ostra::remove_repeated_vertices(expected.vertices);
        expected.normalize();
        EXPECT_EQ(polygon->vertices, expected.vertices) << c.name;
    }
}

}  // namespace
