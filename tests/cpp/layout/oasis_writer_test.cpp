/*
 * Tests for the OASIS writer, at two levels. In the first, a BodyWriter fills an OasWriter's name
 * tables and cell index by hand, then encodes the body of one component so the bytes of
 * rectangles, polygons, paths, circles, texts, placements, repetitions and properties can be
 * compared exactly. In the second, write_oasis_file writes whole files to temporary paths, which
 * are read back to check the START record, the tables, the END record, CBLOCK contents, errors
 * that leave no file, and how byte work is batched through a runner. Tests that depend on the grid
 * set the global ostra::config.grid through GridScope, which restores it afterwards.
 */
#include "layout/oasis_writer.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/config_data.hpp"
#include "geometry/circle.hpp"
#include "geometry/label.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "layout/oasis_cell_writer.hpp"
#include "path/path.hpp"
#include "tests/cpp/temporary_path.hpp"

namespace {

using ostra::Component;
using ostra::ErrorHandler;
using ostra::ExportList;
using ostra::ExportMap;
using ostra::Layer;
using ostra::Vector2i;
using namespace ostra::layout;
using Bytes = std::vector<uint8_t>;

// Builds a named component with a null second constructor argument; most tests start from this.
std::shared_ptr<Component> component(const std::string& name) {
    return std::make_shared<Component>(name, nullptr);
}

// Appends a structure to the component's list for that layer, creating the list on first use.
void add(Component& c, Layer layer, std::shared_ptr<ostra::Structure> structure) {
    c.structures[layer].push_back(std::move(structure));
}

// Takes two corners and converts them to a center and a size with integer division. For example,
// (0, 0, 150, 100) gives center (75, 50) and size (150, 100), and (-351, 49, 250, 1049) gives
// center (-50, 549), because -101 / 2 truncates toward zero.
std::shared_ptr<ostra::Rectangle> rectangle(int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                                            double rotation = 0.0) {
    return std::make_shared<ostra::Rectangle>(Vector2i{(x0 + x1) / 2, (y0 + y1) / 2},
                                              Vector2i{x1 - x0, y1 - y0}, rotation);
}

// Builds a label with the NW anchor, zero rotation, scale 1 and false as the last flag, so only
// the text and position vary between tests.
std::shared_ptr<ostra::Label> label(const std::string& text, int64_t x, int64_t y) {
    return std::make_shared<ostra::Label>(text, Vector2i{x, y}, ostra::LabelAnchor::NW, 0.0, 1.0,
                                          false);
}

// Builds a placement at the origin whose repetition is a columns by rows grid with the given
// spacing. A count of zero in either direction gives an array that the tests treat as empty.
std::shared_ptr<ostra::Reference> reference(const std::shared_ptr<Component>& target,
                                            double rotation = 0.0, double scaling = 1.0,
                                            uint32_t columns = 1, uint32_t rows = 1,
                                            Vector2i spacing = {0, 0}) {
    ostra::Repetition repetition;
    repetition.columns = columns;
    repetition.rows = rows;
    repetition.spacing = spacing;
    return std::make_shared<ostra::Reference>(target, Vector2i{0, 0}, rotation, scaling, false,
                                              repetition);
}

// A writer whose tables and cell index are built from the given components, writing cell bodies
// into memory.
struct BodyWriter {
    // The components in the order they are registered; body() always encodes list[0].
    ExportList list;
    ExportMap map;
    MemoryOutputStream stream;
    ErrorHandler error;
    // Constructed after stream, list, map and error, because it refers to them and members
    // initialize in declaration order. The false and 0 match the arguments that write_oasis_file
    // receives in the whole-file tests.
    OasWriter writer{stream, list, map, false, 0, nullptr, error};

    // Mirrors the preparation needed before any body is written. Each component gets its position
    // as its cell number, and every property string and label text is collected into the writer's
    // tables. The tables are numbered only once everything has been collected.
    explicit BodyWriter(std::vector<std::shared_ptr<Component>> components) {
        for (uint64_t i = 0; i < components.size(); ++i) {
            list.push_back(components[i]);
            map[components[i].get()] = components[i];
            // Cell numbers follow list order, so in BodyWriter({c, target}) the target is cell 1,
            // which the placement tests expect.
            writer.cell_index[components[i].get()] = i;
            const Component& c = *components[i];
            collect(c.properties.get(), oas_owner_cell);
            for (const auto& [layer, structures] : c.structures)
                for (const auto& s : structures) collect(s->properties.get(), oas_owner_element);
            for (const auto& [layer, labels] : c.labels)
                for (const auto& l : labels) {
                    // Inserts the text with a placeholder number of 0; the real number is assigned
                    // after all components have been visited.
                    writer.textstrings.emplace(l->text, 0);
                    collect(l->properties.get(), oas_owner_element);
                }
            for (const auto& r : c.references) collect(r->properties.get(), oas_owner_element);
        }
        // Renumbers each table from 0 in its own iteration order. The table tests expect this
        // order to be byte order; for example "b" gets 0 and "tag" gets 1.
        for (OasNameTable* table : {&writer.textstrings, &writer.propnames, &writer.propstrings}) {
            uint64_t n = 0;
            for (auto& entry : *table) entry.second = n++;
        }
    }
    // Any failure to collect marks the test as failed here, so a wrong property does not show up
    // later as an unexplained empty body.
    void collect(const ostra::Properties* properties, int owner) {
        EXPECT_TRUE(collect_property_strings(writer, properties, owner, writer.propnames,
                                             writer.propstrings));
    }
    // The body of the first component, or empty with the error kept.
    Bytes body(bool paths_to_polygons = false) {
        // Resetting the modal state and clearing both the bytes and byte_count makes each call
        // independent of the previous one. Without this, a second call would omit fields that are
        // still modal from the first call and would append to its bytes.
        writer.paths_to_polygons = paths_to_polygons;
        writer.reset_modal();
        stream.bytes.clear();
        stream.byte_count = 0;
        // An empty result does not always mean an error: a cell whose shapes all collapse also
        // gives no bytes, so the tests check error.level separately.
        if (!write_oasis_cell_body(writer, stream, *list[0])) return {};
        return stream.bytes;
    }
    // The same body written into a stream that is not in memory, field by field.
    Bytes body_field_by_field(bool paths_to_polygons = false) {
        // A stream that is not a MemoryOutputStream, so the writer cannot take its in-memory
        // routes. It copies every buffer it receives and never fails.
        struct Sink : ostra::layout::OutputStream {
            Bytes bytes;
            bool write(const uint8_t* buffer, uint64_t n, ErrorHandler&) override {
                bytes.insert(bytes.end(), buffer, buffer + n);
                return true;
            }
            bool flush(ErrorHandler&) override { return true; }
        } sink;
        writer.paths_to_polygons = paths_to_polygons;
        writer.reset_modal();
        if (!write_oasis_cell_body(writer, sink, *list[0])) return {};
        // Checks that the count kept by the base stream matches the bytes the sink actually
        // received.
        EXPECT_EQ(sink.byte_count, sink.bytes.size());
        return sink.bytes;
    }
};

TEST(OasisWriterTest, RectanglesRoundToGridStepsAndShareModalLayers) {
    auto c = component("C");
    // Both rectangles on {1, 0} share the layer and datatype. The second record repeats only what
    // changed.
    add(*c, {1, 0}, rectangle(0, 0, 150, 100));  // 1.5 steps round to 2
    add(*c, {1, 0}, rectangle(-200, 0, 0, 200));
    add(*c, {2, 0}, rectangle(0, 0, 200, 200));
    BodyWriter w({c});
    EXPECT_EQ(w.body(), (Bytes{20, 0x7B, 1, 0, 2, 1, 0, 0,  // W H X Y D L
                               20, 0xD8, 2, 0x05, 0,       // S W X Y, x = -2
                               20, 0xD9, 2, 2, 0, 0}));    // new layer, same datatype
    // Rounding is not an error: the level stays 0.
    EXPECT_EQ(w.error.level, 0);
}

// Bodies in memory take shorter routes for rectangles turned by multiples of 90 degrees, plain
// polygon rings and path outlines; any other stream gets every field on its own. Both give the
// same bytes, also for shapes that snapping moves, shrinks or collapses.
TEST(OasisWriterTest, BodiesInMemoryHoldTheBytesOfTheFieldByFieldRoute) {
    // Gives a structure a property with one integer value, so that the shape is followed by a
    // property record.
    auto with_property = [](std::shared_ptr<ostra::Structure> structure) {
        structure->properties = std::make_shared<ostra::Properties>();
        structure->properties->entries["n"].push_back(int64_t(7));
        return structure;
    };
    auto polygon = [](ostra::Ring ring) { return std::make_shared<ostra::Polygon>(ring); };
    // The first point starts the path and the remaining points are passed to segment as one call.
    // Any error during segmenting fails the test here.
    auto path = [](std::vector<Vector2i> points, int64_t width) {
        auto result = std::make_shared<ostra::Path>(points[0], width, 0,
                                                    std::array<bool, 2>{false, false},
                                                    std::array<double, 2>{0.0, 0.0}, true);
        points.erase(points.begin());
        ErrorHandler error;
        result->segment(points, false, false, 0, 10000, 1.0, nullptr, nullptr, error);
        EXPECT_EQ(error.level, 0);
        return result;
    };
    // 2^40 places coordinates beyond the 32-bit range, so those shapes need longer integers.
    const int64_t far = int64_t{1} << 40;  // beyond 32-bit grid steps
    const std::vector<std::pair<Layer, std::shared_ptr<ostra::Structure>>> shapes = {
        {{1, 0}, rectangle(0, 0, 150, 100)},
        {{1, 0}, rectangle(0, 0, 150, 100, 90.0)},
        {{1, 0}, rectangle(0, 0, 150, 100, 180.0)},
        {{1, 0}, rectangle(0, 0, 150, 100, -90.0)},
        {{1, 0}, rectangle(0, 0, 150, 100, 450.0)},
        {{1, 0}, rectangle(-351, 49, 250, 1049)},            // odd sizes, off the grid
        {{1, 0}, rectangle(-351, 49, 250, 1049, 270.0)},
        {{1, 0}, rectangle(0, 0, 40, 1000)},                 // collapses to a line: nothing
        {{1, 0}, rectangle(0, 0, 30, 40)},                   // collapses to a point: nothing
        {{1, 0}, rectangle(-300, -300, 300, 300)},           // a square
        {{1, 0}, rectangle(0, 0, 1000, 500, 30.0)},          // any angle: a polygon
        {{2, 0}, with_property(rectangle(100, 100, 500, 300, 90.0))},
        {{2, 0}, rectangle(far, -far, far + 300, -far + 700)},
        {{2, 3}, polygon({{0, 0}, {1000, 0}, {500, 800}})},
        {{2, 3}, polygon({{0, 0}, {1000, 0}, {1000, 800}, {0, 800}})},   // a rectangle
        {{2, 3}, polygon({{0, 0}, {1000, 0}, {1500, 800}, {0, 800}})},
        {{2, 3}, polygon({{0, 0}, {1040, 0}, {1000, 830}, {10, 800}})},  // off the grid
        {{2, 3}, polygon({{0, 0}, {1000, 0}, {1020, 0}, {500, 800}})},   // vertices merge
        {{2, 3}, with_property(polygon({{far, far}, {far + 900, far}, {far, far + 700}}))},
        {{2, 3}, with_property(polygon({{0, 0}, {700, 0}, {700, 700}, {0, 700}}))},
        {{3, 0}, path({{0, 0}, {2000, 0}, {2000, 1300}}, 200)},
        {{3, 0}, path({{0, 0}, {2000, 700}}, 350)},
        {{3, 0}, with_property(path({{far, 0}, {far + 2000, 0}}, 200))},
    };
    auto c = component("C");
    for (const auto& [layer, structure] : shapes) add(*c, layer, structure);
    BodyWriter w({c});
    // Both settings of paths_to_polygons, so paths are compared both as path records and as
    // polygon outlines. The in-memory stream's byte_count must also equal the length of the body.
    for (bool paths_to_polygons : {true, false}) {
        const Bytes field_by_field = w.body_field_by_field(paths_to_polygons);
        ASSERT_FALSE(field_by_field.empty()) << w.error.message;
        EXPECT_EQ(w.body(paths_to_polygons), field_by_field);
        EXPECT_EQ(w.stream.byte_count, field_by_field.size());
        EXPECT_EQ(w.error.level, 0);
    }
    // One shape at a time, so that each starts with fresh modal variables.
    for (const auto& [layer, structure] : shapes) {
        auto single = component("S");
        add(*single, layer, structure);
        BodyWriter one({single});
        // Only the polygon route for paths is compared here; the joint loop above covers both
        // routes with modal state carried between shapes.
        EXPECT_EQ(one.body(true), one.body_field_by_field(true));
    }

    // A ring that snapping flattens fails the same way on both routes.
    auto flat = component("F");
    // Snapping this ring to the grid leaves no area but more than a point, so encoding fails
    // instead of skipping the shape.
    add(*flat, {1, 0}, polygon({{0, 0}, {1000, 0}, {2000, 40}, {1000, 30}}));
    // Separate writers keep the error of one route from being seen as the error of the other.
    BodyWriter in_memory({flat});
    EXPECT_TRUE(in_memory.body().empty());
    BodyWriter by_field({flat});
    EXPECT_TRUE(by_field.body_field_by_field().empty());
    EXPECT_EQ(in_memory.error.message, "OASIS polygon is degenerate after grid quantization");
    EXPECT_EQ(by_field.error.message, in_memory.error.message);
}

TEST(OasisWriterTest, RotatedRectangleIsAPolygon) {
    auto c = component("C");
    // A 45-degree turn is not a multiple of 90, so the rectangle is written as a four-vertex
    // polygon record.
    add(*c, {1, 0}, rectangle(-1000, -1000, 1000, 1000, 45.0));
    BodyWriter w({c});
    Bytes body = w.body();
    ASSERT_FALSE(body.empty()) << w.error.message;
    EXPECT_EQ(body[0], 21);
    EXPECT_EQ(body[1], 0x3B);
    EXPECT_EQ(body[4], 4);  // g-delta point list
    EXPECT_EQ(body[5], 3);  // four vertices
}

TEST(OasisWriterTest, CollapsedPolygonsVanishAndFlatOnesFail) {
    auto tiny = component("TINY");
    // All vertices lie within half a step of each other, so the polygon vanishes silently: the
    // body is empty and the error level stays 0.
    add(*tiny, {1, 0}, std::make_shared<ostra::Polygon>(ostra::Ring{{0, 0}, {40, 0}, {0, 40}}));
    BodyWriter small({tiny});
    EXPECT_TRUE(small.body().empty());
    EXPECT_EQ(small.error.level, 0);

    // Unlike the tiny triangle, this ring keeps more than one distinct point after snapping but
    // has no area, which is reported as an error.
    auto thin = component("THIN");
    add(*thin, {1, 0},
        std::make_shared<ostra::Polygon>(ostra::Ring{{0, 0}, {1000, 0}, {2000, 40}, {1000, 30}}));
    BodyWriter flat({thin});
    EXPECT_TRUE(flat.body().empty());
    EXPECT_EQ(flat.error.message, "OASIS polygon is degenerate after grid quantization");
}

TEST(OasisWriterTest, PolygonWithAHoleIsWrittenAsTrianglesWithTheirProperties) {
    auto c = component("C");
    // A 600-square outer ring with a 200-square hole in the middle; the polygon carries one
    // integer property.
    auto holed = std::make_shared<ostra::Polygon>(
        ostra::Ring{{0, 0}, {600, 0}, {600, 600}, {0, 600}},
        std::vector<ostra::Ring>{{{200, 200}, {400, 200}, {400, 400}, {200, 400}}});
    holed->properties = std::make_shared<ostra::Properties>();
    holed->properties->entries["n"].push_back(int64_t(1));
    add(*c, {1, 0}, holed);
    BodyWriter w({c});
    Bytes body = w.body();
    ASSERT_FALSE(body.empty()) << w.error.message;
    int polygons = 0, properties = 0;
    // Every triangle is "21 info [layer datatype] 4 2 d d x y" followed by "28 0x16 0 8 1".
    for (size_t i = 0; i + 4 < body.size(); ++i) {
        // The five bytes of the property record that follows each triangle; each match counts one
        // copy of the polygon's property.
        if (body[i] == 28 && body[i + 1] == 0x16 && body[i + 2] == 0 && body[i + 3] == 8 &&
            body[i + 4] == 1)
            ++properties;
    }
    // Counts polygon records by their type byte and any info byte from 0x38 to 0x3F. The count is
    // only a lower bound, because these bytes can also appear inside coordinates.
    for (size_t i = 0; i + 1 < body.size(); ++i)
        if (body[i] == 21 && (body[i + 1] & 0xF8) == 0x38) ++polygons;
    // Exactly eight property records means the holed polygon became eight pieces, each carrying
    // its own copy of the property.
    EXPECT_EQ(properties, 8);
    EXPECT_GE(polygons, 8);
}

TEST(OasisWriterTest, FullCirclesBecomeCircleRecords) {
    auto c = component("C");
    // Builds a circle whose radius vector is {r, r}, with zero inner radius and zero for the
    // remaining arguments, so that it counts as a full circle.
    auto circle = [](int64_t r) {
        return std::make_shared<ostra::Circle>(Vector2i{r, r}, Vector2i{0, 0}, Vector2i{0, 0},
                                               ostra::Vector2d{0, 0}, 0.0, 0);
    };
    add(*c, {1, 0}, circle(40));  // 0.4 steps: nothing
    add(*c, {1, 0}, circle(50));  // 0.5 steps: radius 1
    BodyWriter w({c});
    EXPECT_EQ(w.body(), (Bytes{27, 0x3B, 1, 0, 1, 0, 0}));
}

TEST(OasisWriterTest, PathExtensionSchemes) {
    struct Case {
        std::array<double, 2> caps;
        Bytes scheme;
    };
    // The extension scheme bytes that each pair of end caps should produce. The rest of the record
    // is the same in every case.
    const Case cases[] = {
        {{0.5, 0.5}, {10}},
        {{0.0, 0.0}, {5}},
        {{0.25, 0.25}, {15, 0x06, 0x06}},  // 2.5 steps round to 3
    };
    for (const Case& k : cases) {
        auto c = component("C");
        // A width-1000 path from the origin to (1000, 0) with the case's end caps.
        auto path = std::make_shared<ostra::Path>(Vector2i{0, 0}, 1000, 0,
                                                  std::array<bool, 2>{false, false}, k.caps, true);
        std::vector<Vector2i> points{{1000, 0}};
        ErrorHandler error;
        path->segment(points, false, false, 0, 10000, 1.0, nullptr, nullptr, error);
        ASSERT_EQ(error.level, 0);
        add(*c, {1, 0}, path);
        BodyWriter w({c});
        // Builds the expected record as the fixed fields before the scheme, the case's scheme, and
        // then the point list and position.
        Bytes expected{22, 0xFB, 1, 0, 5};
        expected.insert(expected.end(), k.scheme.begin(), k.scheme.end());
        expected.insert(expected.end(), {4, 1, 0xA0, 0x01, 0, 0});
        EXPECT_EQ(w.body(), expected);
        // With paths_to_polygons on, the same path must come out as some other record type.
        Bytes polygon = w.body(true);
        ASSERT_FALSE(polygon.empty());
        EXPECT_NE(polygon[0], 22);
    }
}

TEST(OasisWriterTest, PlacementRecordsByTransform) {
    auto target = component("T");
    auto c = component("C");
    // Four placements of the same cell: quarter turns use the short angle field, while the
    // 45-degree turn and the magnification of 2 need the longer form with a double.
    c->references = {reference(target, 90.0), reference(target, -90.0), reference(target, 45.0),
                     reference(target, 0.0, 2.0)};
    BodyWriter w({c, target});
    Bytes expected{17, 0xF2, 1, 0, 0,  // C N X Y, A A = 1, cell 1
                   17, 0x36, 0, 0,     // same cell: no C N; A A = 3
                   18, 0x32, 7};       // only A, then the angle as a double
    // The expected doubles are the host's in-memory bytes of 45.0 and 2.0, so the expectation
    // assumes the host's layout of a double matches what the record stores.
    const double angle = 45.0, scale = 2.0;
    const auto* a = reinterpret_cast<const uint8_t*>(&angle);
    expected.insert(expected.end(), a, a + 8);
    expected.insert(expected.end(), {0, 0, 18, 0x34, 7});
    const auto* s = reinterpret_cast<const uint8_t*>(&scale);
    expected.insert(expected.end(), s, s + 8);
    expected.insert(expected.end(), {0, 0});
    EXPECT_EQ(w.body(), expected);
}

TEST(OasisWriterTest, RepetitionsByShape) {
    auto target = component("T");
    struct Case {
        uint32_t columns, rows;
        Vector2i spacing;
        Bytes bytes;  // the record after its type byte
    };
    const Case cases[] = {
        {3, 1, {1000, 0}, {0xF8, 0, 0, 0, 2, 1, 10}},
        {3, 1, {-1000, 0}, {0xF8, 0, 0, 0, 9, 1, 0xA4, 0x01}},
        {1, 3, {0, 1000}, {0xF8, 0, 0, 0, 3, 1, 10}},
        {2, 2, {1000, 500}, {0xF8, 0, 0, 0, 1, 0, 0, 10, 5}},
        {2, 2, {-100, 500}, {0xF8, 0, 0, 0, 8, 0, 0, 0x14, 0x52}},
        // Off the grid (1.5 steps): a lattice of 2 steps would put the third instance a whole
        // step away, so every instance is listed (type 10), each rounded on its own: 0, 2, 3.
        {3, 1, {150, 0}, {0xF8, 0, 0, 0, 10, 1, 0x20, 0x10}},
        {3, 2, {150, 100}, {0xF8, 0, 0, 0, 10, 4, 0x20, 0x10, 0x0F, 0x02, 0x20, 0x10}},
        // Within half a step of every instance, the rounded lattice stays.
        {2, 1, {150, 0}, {0xF8, 0, 0, 0, 2, 0, 2}},
        {1, 1, {1000, 1000}, {0xF0, 0, 0, 0}},
        {0, 5, {0, 0}, {}},
    };
    for (const Case& k : cases) {
        auto c = component("C");
        c->references = {reference(target, 0.0, 1.0, k.columns, k.rows, k.spacing)};
        // The target is listed second, so its cell number is 1.
        BodyWriter w({c, target});
        Bytes expected;
        // A repetition with zero columns writes no placement at all, so that case expects an empty
        // body with no type byte.
        if (!k.bytes.empty()) {
            expected.push_back(17);
            expected.insert(expected.end(), k.bytes.begin(), k.bytes.end());
            // The case tables keep 0 in this position; the target's cell number is written in at
            // run time.
            expected[2] = 1;  // cell number of the target
        }
        EXPECT_EQ(w.body(), expected) << k.columns << "x" << k.rows;
    }
    auto c = component("C");
    // A 5000 by 5000 array is 25 million instances, which this test expects to exceed the
    // configured bound; the whole body then fails.
    c->references = {reference(target, 0.0, 1.0, 5000, 5000, {100, 100})};
    BodyWriter w({c, target});
    EXPECT_TRUE(w.body().empty());
    EXPECT_EQ(w.error.message, "OASIS repetition exceeds the configured instance bound");
}

TEST(OasisWriterTest, PlacementTransformMustBeFinite) {
    auto target = component("T");
    auto c = component("C");
    // A magnification of 0 is rejected, since the rule requires a positive value.
    c->references = {reference(target, 0.0, 0.0)};
    BodyWriter w({c, target});
    EXPECT_TRUE(w.body().empty());
    EXPECT_EQ(w.error.message,
              "OASIS placement transform must have positive finite magnification and finite "
              "rotation");
}

TEST(OasisWriterTest, TextRecordsReuseModalTextAndLayers) {
    auto first = component("A");
    // Two labels with the same text and layer, then a different text, so the second record can
    // reuse the modal text and the third cannot.
    first->labels[{3, 0}] = {label("tag", 100, 0), label("tag", 200, 0), label("b", 0, 0)};
    BodyWriter w({first});
    // Table: "b" 0, "tag" 1.
    EXPECT_EQ(w.body(), (Bytes{19, 0x7B, 1, 3, 0, 2, 0,  // C N X Y T L
                               19, 0x18, 4, 0,           // only the position
                               19, 0x78, 0, 0, 0}));
}

TEST(OasisWriterTest, PropertyRecords) {
    auto c = component("C");
    auto box = rectangle(0, 0, 100, 100);
    box->properties = std::make_shared<ostra::Properties>();
    auto& entries = box->properties->entries;
    // A property value that is itself a list of twenty integers. It follows the array entry's
    // record as twenty pairs.
    std::vector<ostra::PropertyScalar> twenty(20, int64_t(1));
    entries["array"].push_back(twenty);
    // Creates a name with no values, which still gives a property record with no values.
    entries["empty"];
    entries["neg"].push_back(int64_t(-5));
    ostra::add_gds_property(*box, 7, "v");
    add(*c, {1, 0}, box);
    BodyWriter w({c});
    // Names in byte order: "S_GDS_PROPERTY" 0, "array" 1, "empty" 2, "neg" 3; string "v" 0.
    Bytes expected{20, 0xDB, 1, 0, 1, 0, 0,
                   28, 0x27, 0, 8, 7, 14, 0,  // standard property: attribute and b-string
                   28, 0xF6, 1, 20};
    for (int i = 0; i < 20; ++i) expected.insert(expected.end(), {8, 1});
    expected.insert(expected.end(), {28, 0x06, 2, 28, 0x16, 3, 9, 0x0B});
    EXPECT_EQ(w.body(), expected);
}

TEST(OasisWriterTest, ReservedPropertyNamesByOwner) {
    // A name is reserved only for the owner it belongs to: S_TOP_CELL for the file, S_BOUNDING_BOX
    // for a cell. S_GDS_PROPERTY is not reserved for the file.
    EXPECT_TRUE(is_reserved_property_name("S_TOP_CELL", oas_owner_file));
    EXPECT_FALSE(is_reserved_property_name("S_TOP_CELL", oas_owner_cell));
    EXPECT_TRUE(is_reserved_property_name("S_BOUNDING_BOX", oas_owner_cell));
    EXPECT_FALSE(is_reserved_property_name("S_BOUNDING_BOX", oas_owner_element));
    EXPECT_FALSE(is_reserved_property_name("S_GDS_PROPERTY", oas_owner_file));
}

TEST(OasisWriterTest, ReferenceCyclesAreFound) {
    auto a = component("A");
    auto b = component("B");
    a->references = {reference(b)};
    // A zero-column array of A places no instance, so it adds no edge and A → B → A is not a cycle
    // yet.
    b->references = {reference(a, 0.0, 1.0, 0, 3)};  // an empty array is no edge
    ExportMap map{{a.get(), a}, {b.get(), b}};
    std::unordered_map<const Component*, OasVisit> states;
    const Component* cycle = nullptr;
    EXPECT_FALSE(find_reference_cycle(*a, map, states, cycle));
    b->references = {reference(a)};
    // Cleared so the second search starts with no visit states left over from the first.
    states.clear();
    ASSERT_TRUE(find_reference_cycle(*a, map, states, cycle));
    // The cycle is reported at A, the component where the search started and was reached again.
    EXPECT_EQ(cycle, a.get());
}

// ------------------------------------------------------------------------------ whole files

Bytes read_file(const std::string& path) {
    // Reads the whole file as binary bytes; a path that cannot be opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Sets the global grid for one scope and restores the earlier value in its destructor, also when
// an ASSERT returns early from the test.
struct GridScope {
    int64_t saved = ostra::config.grid;
    explicit GridScope(int64_t grid) { ostra::config.grid = grid; }
    ~GridScope() { ostra::config.grid = saved; }
};

// The 13 bytes every file must start with, before START.
const Bytes magic{'%', 'S', 'E', 'M', 'I', '-', 'O', 'A', 'S', 'I', 'S', '\r', '\n'};

TEST(OasisWriterTest, StartRecordUnitFollowsTheGrid) {
    struct Case {
        int64_t grid;
        Bytes unit;
    };
    // Each grid value gives its own unit encoding in START, so the length of START depends on the
    // case.
    const Case cases[] = {{100, {0, 0xE8, 0x07}},
                          {3, {4, 0xA0, 0x8D, 0x06, 3}},
                          {64, {4, 0xB5, 0x18, 2}}};
    const std::string path = ostra_test::temporary_path("unit.oas");
    for (const Case& k : cases) {
        GridScope grid(k.grid);
        ErrorHandler error;
        // A single empty cell keeps the file minimal: START, one CELL record, the CELLNAME table
        // and END.
        ASSERT_TRUE(write_oasis_file(path, {component("C")}, false, 0, nullptr, {}, error))
            << error.message;
        Bytes file = read_file(path);
        Bytes start = magic;
        start.insert(start.end(), {1, 3, '1', '.', '0'});
        start.insert(start.end(), k.unit.begin(), k.unit.end());
        start.insert(start.end(), {1, 13, 0});  // offset flag, then the empty cell's CELL record
        // Ensures the file is long enough for the slices below, including the 256 bytes that END
        // is expected to take.
        ASSERT_GE(file.size(), start.size() + 256);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + start.size()), start) << k.grid;
        // CELLNAME table, then END with only the CELLNAME offset.
        const size_t cellname = start.size();
        // Between the cells and END sits only the CELLNAME record for "C", with 0 as its reference
        // number.
        EXPECT_EQ(Bytes(file.begin() + cellname, file.end() - 256), (Bytes{4, 1, 'C', 0}));
        Bytes end(file.end() - 256, file.end());
        EXPECT_EQ(end[0], 2);
        // Thirteen bytes before the padding (a one-byte offset): padding length 240 in two bytes.
        EXPECT_EQ(Bytes(end.begin() + 1, end.begin() + 15),
                  (Bytes{1, static_cast<uint8_t>(cellname), 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0xF0,
                         0x01}));
        EXPECT_EQ(Bytes(end.begin() + 15, end.begin() + 255), Bytes(240, 0));
        EXPECT_EQ(end[255], 0);    // validation scheme
    }
    // The same path is reused by every case and removed once at the end.
    std::filesystem::remove(path);
}

// The file with every CBLOCK replaced by the bytes it holds, up to the first record after the
// cells: the cells of a file written without compression. Each CBLOCK must hold the bytes of its
// body compressed at once at the level, whole (the same stream whether it was compressed in parts
// or not).
Bytes inflate_cells(const Bytes& file, int level) {
    // Reads an unsigned integer 7 bits per byte, least significant group first, with the high bit
    // marking that more bytes follow. For example, 0x81 0x01 gives 1 + (1 << 7) = 129. It advances
    // i past the last byte read.
    auto read_unsigned = [&](size_t& i) {
        uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            value |= uint64_t(file[i] & 0x7F) << shift;
            if (!(file[i++] & 0x80)) break;
        }
        return value;
    };
    // Skips the 13-byte magic and a START record taken to be 9 bytes long; this prefix is copied
    // into the result unchanged.
    size_t at = 13 + 9;  // magic and START
    Bytes result(file.begin(), file.begin() + at);
    // Walks only CELL records by reference number (13) and CBLOCKs (34). The first other byte ends
    // the cells, which the caller expects to be the CELLNAME table.
    while (at < file.size() && (file[at] == 13 || file[at] == 34)) {
        const size_t record = at++;
        if (file[record] == 13) {
            // A CELL record is copied as it stands, type byte and cell number included.
            read_unsigned(at);
            result.insert(result.end(), file.begin() + record, file.begin() + at);
            continue;
        }
        // The compression type must be 0; then come the uncompressed size and the compressed size.
        EXPECT_EQ(file[at++], 0);
        const uint64_t raw = read_unsigned(at);
        const uint64_t size = read_unsigned(at);
        Bytes inflated(raw);
        z_stream z{};
        // Window bits of -15 select raw deflate data with no zlib header or trailer, which is how
        // the block is stored.
        EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
        z.next_in = const_cast<uint8_t*>(file.data() + at);
        z.avail_in = static_cast<uInt>(size);
        z.next_out = inflated.data();
        z.avail_out = static_cast<uInt>(raw);
        // Z_FINISH into a buffer of exactly the stated size must reach the end of the stream, so
        // the stored raw size has to match.
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
        inflateEnd(&z);
        Bytes whole(compressBound(static_cast<uLong>(raw)));
        z = z_stream{};
        // Compresses the inflated bytes again in one call at the same level and settings. Equality
        // with the stored bytes shows that compressing in parts produced the same stream as
        // compressing the body whole.
        EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        z.next_in = inflated.data();
        z.avail_in = static_cast<uInt>(raw);
        z.next_out = whole.data();
        z.avail_out = static_cast<uInt>(whole.size());
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        whole.resize(z.total_out);
        deflateEnd(&z);
        EXPECT_TRUE(whole == Bytes(file.begin() + at, file.begin() + at + size));
        // The CBLOCK is replaced by its contents, so the result should be the cells of the
        // uncompressed file.
        result.insert(result.end(), inflated.begin(), inflated.end());
        at += size;
    }
    return result;
}

// Short bodies are compressed whole; bodies of a few MiB in parts while they are encoded. Every
// CBLOCK holds its cell's body, also for long cells one after the other and among short ones.
TEST(OasisWriterTest, CompressedCellsHoldTheUncompressedBody) {
    auto cell = [](const std::string& name, int count) {
        auto c = component(name);
        for (int i = 0; i < count; ++i)
            add(*c, {static_cast<uint32_t>(1 + i % 2), 0}, rectangle(i * 1000, 0, i * 1000 + 500, 500 + i % 7 * 100));
        for (int i = 0; i < count / 100 + 1; ++i)
            c->labels[{3, 0}].push_back(label("text" + std::to_string(i % 9), i * 100, 0));
        return c;
    };
    auto many = cell("MANY", 10);
    // Long cells written one after the other, with short ones between them, check that state from
    // compressing a long body in parts does not leak into the next block.
    for (int count : {5, 200000, 170000, 20, 190000})
        many->references.push_back(reference(cell("C" + std::to_string(count), count)));
    for (const auto& top : {cell("SHORT", 50), cell("LONG", 250000), many}) {
        const std::string plain_path = ostra_test::temporary_path("plain.oas");
        const std::string packed_path = ostra_test::temporary_path("packed.oas");
        ErrorHandler error;
        ASSERT_TRUE(write_oasis_file(plain_path, {top}, false, 0, nullptr, {}, error));
        // Same cell tree at level 6; only the cells should differ in form from the level-0 file.
        ASSERT_TRUE(write_oasis_file(packed_path, {top}, false, 6, nullptr, {}, error));
        Bytes plain = read_file(plain_path), packed = read_file(packed_path);
        std::filesystem::remove(plain_path);
        std::filesystem::remove(packed_path);
        const Bytes cells = inflate_cells(packed, 6);
        // The plain file also holds the tables and END, so it must be longer than the cells alone;
        // this also makes the index on the last check valid.
        ASSERT_LT(cells.size(), plain.size());
        EXPECT_TRUE(cells == Bytes(plain.begin(), plain.begin() + cells.size())) << top->name;
        EXPECT_EQ(plain[cells.size()], 4) << top->name;  // the CELLNAME table follows the cells
    }
}

TEST(OasisWriterTest, FailuresBeforeTheFileLeaveNoFile) {
    struct Case {
        std::shared_ptr<Component> top;
        uint8_t level;
        const char* message;
    };
    auto spaced = component("has space");
    auto text = component("T");
    // "café" in UTF-8; its non-ASCII bytes are outside the allowed text range.
    text->labels[{1, 0}] = {label("caf\xC3\xA9", 0, 0)};
    auto empty_name = component("P");
    empty_name->properties = std::make_shared<ostra::Properties>();
    // Creates a property with an empty name and no values.
    empty_name->properties->entries[""];
    const Case cases[] = {
        {component("C"), 10, "OASIS compression level must be between 0 and 9"},
        {spaced, 0, "OASIS cell name contains characters outside the OASIS n-string range"},
        {text, 0, "OASIS text contains characters outside the OASIS a-string range"},
        {empty_name, 0, "OASIS property name must not be empty"},
    };
    const std::string path = ostra_test::temporary_path("never.oas");
    for (const Case& k : cases) {
        ErrorHandler error;
        EXPECT_FALSE(write_oasis_file(path, {k.top}, false, k.level, nullptr, {}, error));
        EXPECT_EQ(error.message, k.message);
        // Each error must be found before the output file is created, so no partial file is left.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(OasisWriterTest, TablesAreNumberedInByteOrderAndDropReservedNames) {
    auto c = component("C");
    // The texts are given out of order, including an empty one, to check that the table is
    // numbered by byte order rather than by insertion order.
    c->labels[{1, 0}] = {label("a", 0, 0), label("B", 0, 0), label("", 0, 0), label("ab", 0, 0)};
    c->properties = std::make_shared<ostra::Properties>();
    // S_BOUNDING_BOX is reserved for a cell and S_TOP_CELL for the file, so both are left out of
    // the tables.
    c->properties->entries["S_BOUNDING_BOX"].push_back(std::string("dropped"));
    auto library = std::make_shared<ostra::Properties>();
    library->entries["S_TOP_CELL"].push_back(std::string("C"));
    MemoryOutputStream unused;
    ExportList list{c};
    ExportMap map{{c.get(), c}};
    ErrorHandler error;
    OasWriter w(unused, list, map, false, 0, library, error);
    ASSERT_TRUE(collect_property_strings(w, c->properties.get(), oas_owner_cell, w.propnames,
                                         w.propstrings));
    ASSERT_TRUE(collect_property_strings(w, library.get(), oas_owner_file, w.propnames,
                                         w.propstrings));
    // Both tables stay empty because every name given was reserved for its owner.
    EXPECT_TRUE(w.propnames.empty());
    EXPECT_TRUE(w.propstrings.empty());

    const std::string path = ostra_test::temporary_path("tables.oas");
    ASSERT_TRUE(write_oasis_file(path, {c}, false, 0, library, {}, error)) << error.message;
    Bytes file = read_file(path);
    std::filesystem::remove(path);
    // TEXTSTRING records in byte order: "", "B", "a", "ab".
    const Bytes table{6, 0, 0, 6, 1, 'B', 1, 6, 1, 'a', 2, 6, 2, 'a', 'b', 3};
    auto found = std::search(file.begin(), file.end(), table.begin(), table.end());
    EXPECT_NE(found, file.end());
    // No PROPNAME or PROPSTRING table: their END offsets are 0.
    Bytes end(file.end() - 256, file.end());
    EXPECT_NE(end[4], 0);  // TEXTSTRING offset
    EXPECT_EQ(Bytes(end.begin() + 5, end.begin() + 9), (Bytes{1, 0, 1, 0}));
}

TEST(OasisWriterTest, ExportErrorsAreKeptFirst) {
    auto c = component("C");
    add(*c, {1, 0}, rectangle(0, 0, 100, 100));
    ErrorHandler error;
    // A directory cannot be opened as a file.
    const std::string directory = std::filesystem::temp_directory_path().string();
    EXPECT_FALSE(write_oasis_file(directory, {c}, false, 0, nullptr, {}, error));
    // rfind(prefix, 0) == 0 is a prefix check: the message must start with the path and byte
    // position of the failure.
    EXPECT_EQ(error.message.rfind("layout file " + directory + " at byte 0: ", 0), 0u)
        << error.message;
}

TEST(OasisWriterTest, ByteWorkRunsInBatchesAndKeepsTheGridOfTheStart) {
    // Six cells, each a comb of 10^6 vertices (2 MB): more than one batch. The runner
    // changes the configured grid while it runs the byte work, as another thread could; the file
    // stays the one written without a runner.
    auto top = component("TOP");
    for (int c = 0; c < 6; ++c) {
        ostra::Ring comb;
        const int64_t n = 1000000;
        // Vertices alternate between y = 0 and a height that grows with c, 700 apart in x; the
        // last two points close the ring below the axis at -900.
        for (int64_t i = 0; i < n; ++i) comb.push_back({i * 700, (i % 2) * (900 + c * 100)});
        comb.push_back({(n - 1) * 700, -900});
        comb.push_back({0, -900});
        auto cell = component("CELL" + std::to_string(c));
        add(*cell, {1, 0}, std::make_shared<ostra::Polygon>(std::move(comb)));
        // Each comb goes in its own cell, so each cell body is large enough to be split across
        // batches.
        top->references.push_back(reference(cell));
    }
    GridScope grid(100);
    for (uint8_t level : {0, 6}) {
        const std::string plain_path = ostra_test::temporary_path("inline.oas");
        const std::string batched_path = ostra_test::temporary_path("batched.oas");
        ErrorHandler error;
        ASSERT_TRUE(write_oasis_file(plain_path, {top}, false, level, nullptr, {}, error))
            << error.message;
        int calls = 0;
        const ByteWorkRunner runner = [&](const std::function<void()>& work) {
            ++calls;
            // Changes the global grid before each batch. The file must still equal the one written
            // at grid 100, so the byte work has to use the grid read when the writer started.
            ostra::config.grid = 1000;
            work();
        };
        ASSERT_TRUE(write_oasis_file(batched_path, {top}, false, level, nullptr, {}, error, runner))
            << error.message;
        // Puts back the grid changed inside the runner before the next level; GridScope restores
        // the saved value after the test.
        ostra::config.grid = 100;
        // At least two calls shows that the work was split into more than one batch.
        EXPECT_GE(calls, 2);
        EXPECT_TRUE(read_file(plain_path) == read_file(batched_path));
        std::filesystem::remove(plain_path);
        std::filesystem::remove(batched_path);
    }

    // Many small cells share one batch.
    auto many = component("MANY");
    // Fifty empty cells, each placed once from MANY.
    for (int c = 0; c < 50; ++c)
        many->references.push_back(reference(component("S" + std::to_string(c))));
    int calls = 0;
    const std::string path = ostra_test::temporary_path("many.oas");
    ErrorHandler error;
    ASSERT_TRUE(write_oasis_file(path, {many}, false, 6, nullptr, {}, error,
                                 [&](const std::function<void()>& work) {
                                     ++calls;
                                     work();
                                 }));
    std::filesystem::remove(path);
    // One call means all fifty small bodies went through a single batch.
    EXPECT_EQ(calls, 1);
}

}  // namespace
