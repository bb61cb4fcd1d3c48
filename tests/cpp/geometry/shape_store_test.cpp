/*
 * Tests the binary vtz record encodings and the JSON encodings of Polygon, Rectangle, Circle and
 * Label. Helpers write one object through a VtzStream into an in-memory stringstream and return
 * the raw bytes with the record's offset; read_file reopens those bytes and reads the record back,
 * and round_trip chains the two. record_body captures a single record without its two header
 * bytes, so its layout can be compared with zigzag varints built by hand. Other tests damage bytes
 * or JSON fields and expect the read to be refused with a set message.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cmath>
#include <limits>
#include <sstream>

#include "core/codec/json_store.hpp"
#include "core/codec/records.hpp"
#include "core/properties.hpp"
#include "geometry/circle.hpp"
#include "geometry/label.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"

namespace ostra {
namespace {

// Opened for binary input and output, so zero bytes are kept exactly and the same buffer can be
// read back.
std::shared_ptr<std::stringstream> memory(const std::string& bytes = {}) {
    return std::make_shared<std::stringstream>(bytes,
                                               std::ios::in | std::ios::out | std::ios::binary);
}

// Writes one object into a vtz file in memory; returns the bytes and the record's location.
template <class T>
std::string write_file(const std::shared_ptr<T>& object, int64_t& location) {
    ErrorHandler error;
    auto io = memory();
    {
        // The stream is closed and leaves scope before io->str() is taken, so the returned bytes
        // are copied only after writing has finished.
        VtzStream stream(io, VtzStream::write_mode, error);
        // This offset is what read_object later needs to find the record.
        location = write_object(stream, object, true, error);
        stream.close(error);
    }
    EXPECT_EQ(error.level, 0) << error.message;
    return io->str();
}

template <class T>
std::shared_ptr<T> read_file(const std::string& bytes, int64_t location, ErrorHandler& error) {
    // Each read opens a fresh stream over a copy of the bytes. A stream that fails to open returns
    // null before any record is read.
    VtzStream stream(memory(bytes), VtzStream::read_mode, error);
    if (error.failed()) return nullptr;
    return read_object<T>(stream, static_cast<uint64_t>(location), true, "Shape", error);
}

template <class T>
std::shared_ptr<T> round_trip(const std::shared_ptr<T>& object) {
    int64_t location = 0;
    const std::string bytes = write_file(object, location);
    ErrorHandler error;
    auto result = read_file<T>(bytes, location, error);
    EXPECT_EQ(error.level, 0) << error.message;
    return result;
}

// The record body of `object` after its two header bytes (tag, no Properties).
template <class T>
std::string record_body(const std::shared_ptr<T>& object) {
    ErrorHandler error;
    auto io = memory();
    VtzStream stream(io, VtzStream::write_mode, error);
    std::ostringstream out;
    // The record goes into a separate ostringstream, so only this one record is compared, not any
    // file framing.
    T::write_record(stream, out, object, error);
    const std::string record = out.str();
    EXPECT_EQ(static_cast<uint8_t>(record[0]), static_cast<uint8_t>(object->type_tag));
    EXPECT_EQ(record[1], 0);
    return record.substr(2);
}

// Each value is zigzag-encoded as a varint, the same coding the records use, so small negative
// numbers stay short.
std::string varints(std::initializer_list<int64_t> signed_values) {
    std::ostringstream out;
    for (int64_t v : signed_values) write_zigzag_varint(out, v);
    return out.str();
}

TEST(ShapeStoreTest, PolygonRecordCodesDifferences) {
    auto triangle = std::make_shared<Polygon>(Ring{{0, 0}, {100, 0}, {0, 100}});
    std::ostringstream expected;
    write_varint(expected, 3);
    // Vertices are stored as differences from the previous one, starting from (0,0). So (0,0),
    // (100,0), (0,100) become 0,0 / 100,0 / -100,100, after the count 3.
    expected << varints({0, 0, 100, 0, -100, 100});
    // The trailing 0 is the hole count.
    write_varint(expected, 0);
    EXPECT_EQ(record_body(triangle), expected.str());

    auto holed = std::make_shared<Polygon>(Ring{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}},
                                           std::vector<Ring>{{{200, 200}, {200, 400}, {400, 400}}});
    // The hole starts again from (0, 0).
    EXPECT_NE(record_body(holed).find(varints({200, 200, 0, 200})), std::string::npos);
    // Properties are attached here to check that they survive the round trip along with the shape.
    holed->properties = std::make_shared<Properties>();
    holed->properties->entries["name"] = {PropertyValue(int64_t{7})};
    auto back = round_trip(holed);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *holed);
    ASSERT_TRUE(back->properties);
    EXPECT_EQ(*back->properties, *holed->properties);

    // A polygon with no vertices must still write and read back.
    auto empty = round_trip(std::make_shared<Polygon>());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->vertices.empty());
}

TEST(ShapeStoreTest, DamagedPolygonCountIsRefusedWithoutAllocating) {
    auto square = std::make_shared<Polygon>(Ring{{0, 0}, {100, 0}, {100, 100}, {0, 100}});
    int64_t location = 0;
    std::string bytes = write_file(square, location);
    // The vertex count follows the tag and the Properties location: make it enormous.
    const std::size_t at = static_cast<std::size_t>(location) + 2;
    // The count 4 fits in one varint byte. 0xFF sets the continuation bit, so the reader takes in
    // the following bytes and gets a huge count, which it must refuse.
    ASSERT_EQ(bytes[at], 4);
    bytes[at] = static_cast<char>(0xFF);
    ErrorHandler error;
    auto result = read_file<Polygon>(bytes, location, error);
    EXPECT_FALSE(result);
    EXPECT_TRUE(error.failed());
}

TEST(ShapeStoreTest, RectangleRecordAndRoundTrip) {
    auto plain = std::make_shared<Rectangle>(Vector2i(10, -20), Vector2i(300, 400), 0);
    // An unturned rectangle is its centre and size as varints, then a single zero byte.
    EXPECT_EQ(record_body(plain), varints({10, -20, 300, 400}) + std::string(1, '\0'));
    auto turned = std::make_shared<Rectangle>(Vector2i(10, -20), Vector2i(300, 400), 30);
    // A nonzero rotation adds eight bytes after that byte.
    EXPECT_EQ(record_body(turned).size(), varints({10, -20, 300, 400}).size() + 1 + 8);
    auto back = round_trip(turned);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *turned);
    EXPECT_EQ(back->rotation, 30);
}

TEST(ShapeStoreTest, CircleRecordAndRoundTrip) {
    auto plain = make_circle({1000, 1000}, {0, 0}, {5, 6}, {0, 0}, 0, 0);
    // The body is a zero byte, then the third and first argument pairs as varints.
    EXPECT_EQ(record_body(plain), std::string(1, '\0') + varints({5, 6, 1000, 1000}));
    auto full = make_circle({3000, 1000}, {1000, 500}, {5, 6}, {10, 80}, 15, 40);
    auto back = round_trip(full);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *full);
    // Checks that the last make_circle argument survives the round trip.
    EXPECT_EQ(back->min_evals, 40);
}

// Stored shapes the constructors refuse: the outline sampling of such a circle would run away.
TEST(ShapeStoreTest, RefusedShapesAreNotRead) {
    // Each circle writes without complaint but must be refused on reading, from both the vtz
    // record and JSON, with the same message.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::shared_ptr<Circle> circles[] = {
        make_circle({-1000, -1000}, {0, 0}, {0, 0}, {10, 200}, 0, 0),   // negative radius
        make_circle({1000, 1000}, {3000, 500}, {0, 0}, {10, 200}, 0, 0),  // inner beyond outer
        make_circle({1000, 1000}, {0, 0}, {0, 0}, {0, 0}, nan, 0),
    };
    for (const auto& circle : circles) {
        int64_t location = 0;
        const std::string bytes = write_file(circle, location);
        ErrorHandler error;
        EXPECT_FALSE(read_file<Circle>(bytes, location, error));
        EXPECT_EQ(error.message, invalid_stored_circle);

        ErrorHandler json_error;
        Store store(json_error);
        nlohmann::json json;
        Circle::to_json(json, store, circle, json_error);
        // The JSON field is set to NaN directly, so the reader sees that value whatever to_json
        // wrote for it.
        if (std::isnan(circle->rotation)) json["rotation"] = nan;
        EXPECT_FALSE(Circle::from_json(store, json, json_error));
        EXPECT_EQ(json_error.message, invalid_stored_circle);
    }
    // A rectangle with an infinite rotation is likewise written but refused, with its own message.
    auto turned = std::make_shared<Rectangle>(Vector2i(0, 0), Vector2i(10, 10),
                                              std::numeric_limits<double>::infinity());
    int64_t location = 0;
    const std::string bytes = write_file(turned, location);
    ErrorHandler error;
    EXPECT_FALSE(read_file<Rectangle>(bytes, location, error));
    EXPECT_EQ(error.message, "Invalid rectangle rotation: invalid or corrupted file.");
}

TEST(ShapeStoreTest, LabelRecordAndRoundTrip) {
    auto plain = make_label("hi");
    std::ostringstream expected;
    // A plain label's body is a zero byte, the length-prefixed text, then another zero byte.
    expected << '\0';
    write_length_prefixed_string(expected, "hi");
    expected << '\0';
    EXPECT_EQ(record_body(plain), expected.str());
    // Every field differs from the plain label, so each one must survive the round trip.
    auto full = std::make_shared<Label>("text", Vector2i(-5, 7), LabelAnchor::SE, 45, 2, true);
    auto back = round_trip(full);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *full);
}

TEST(ShapeStoreTest, PolygonJson) {
    ErrorHandler error;
    Store store(error);
    auto p = std::make_shared<Polygon>(Ring{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}},
                                       std::vector<Ring>{{{200, 200}, {200, 400}, {400, 400}}});
    nlohmann::json json;
    Polygon::to_json(json, store, p, error);
    // Per the error message below, 14 tags Polygon and 13 tags Circle.
    EXPECT_EQ(json["type"], 14);
    EXPECT_EQ(json["type_version"], "0.0");
    // Rings are flattened to x,y lists, holes as a list of such lists, and properties are null
    // when absent.
    EXPECT_EQ(json["vertices"], nlohmann::json({0, 0, 1000, 0, 1000, 1000, 0, 1000}));
    EXPECT_EQ(json["holes"], nlohmann::json::array({{200, 200, 200, 400, 400, 400}}));
    EXPECT_TRUE(json["properties"].is_null());
    auto back = Polygon::from_json(store, json, error);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *p);

    // The reader also accepts vertices given as [x,y] pairs.
    json["vertices"] = nlohmann::json::array({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}});
    EXPECT_EQ(Polygon::from_json(store, json, error)->vertices, p->vertices);

    json["type"] = 13;
    EXPECT_FALSE(Polygon::from_json(store, json, error));
    EXPECT_EQ(error.message, "Expected type 'Polygon', found 'Circle'.");
    // Without a holes field the reader throws a json exception instead of reporting through the
    // handler.
    json.erase("holes");
    json["type"] = 14;
    EXPECT_THROW(Polygon::from_json(store, json, error), nlohmann::json::exception);
}

TEST(ShapeStoreTest, RectangleCircleAndLabelJson) {
    ErrorHandler error;
    Store store(error);
    nlohmann::json json;
    auto r = std::make_shared<Rectangle>(Vector2i(1, 2), Vector2i(30, 40), 5);
    Rectangle::to_json(json, store, r, error);
    EXPECT_EQ(json["center"], nlohmann::json({1, 2}));
    // The reader keeps a negative width as given, so the area comes out negative.
    json["size"] = {-30, 40};
    auto r2 = Rectangle::from_json(store, json, error);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->size, Vector2i(-30, 40));
    EXPECT_TRUE(r2->area(error).negative);

    auto c = make_circle({3000, 1000}, {1000, 500}, {5, 6}, {10, 80}, 15, 40);
    Circle::to_json(json, store, c, error);
    EXPECT_EQ(json["sector"], nlohmann::json({10.0, 80.0}));
    EXPECT_EQ(json["min_evals"], 40);
    // A reversed sector is read back in order (10,80), and a negative min_evals becomes 0.
    json["sector"] = {80.0, 10.0};
    json["min_evals"] = -5;
    auto c2 = Circle::from_json(store, json, error);
    ASSERT_TRUE(c2);
    EXPECT_EQ(c2->sector, Vector2d(10, 80));
    EXPECT_EQ(c2->min_evals, 0);

    auto l = std::make_shared<Label>("t", Vector2i(1, 2), LabelAnchor::S, 10, 1, true);
    Label::to_json(json, store, l, error);
    // The anchor is written by name and x_reflection as the integer 1.
    EXPECT_EQ(json["anchor"], "S");
    EXPECT_EQ(json["x_reflection"], 1);
    auto l2 = Label::from_json(store, json, error);
    ASSERT_TRUE(l2);
    EXPECT_EQ(*l2, *l);
    // The lower-case "s" reads back as NW, not S.
    json["anchor"] = "s";
    EXPECT_EQ(Label::from_json(store, json, error)->anchor, LabelAnchor::NW);
    // A boolean x_reflection throws runtime_error and leaves the handler's level at 0.
    json["x_reflection"] = true;
    EXPECT_THROW(Label::from_json(store, json, error), std::runtime_error);
    EXPECT_EQ(error.level, 0);
    // An anchor value of 3 is written as "NW".
    l->anchor = static_cast<LabelAnchor>(3);
    Label::to_json(json, store, l, error);
    EXPECT_EQ(json["anchor"], "NW");
}

}  // namespace
}  // namespace ostra
