/*
 * Tests the GDSII writer from single records up to whole files. A helper runs a writing function
 * against a fresh gdsii_record_buffer over a memory stream, flushes it, and splits the bytes back
 * into records. Each test can then check record names, data types and payloads. Cases cover
 * library framing, rounding to grid steps, long boundaries, path ends, labels, transforms,
 * properties, array references kept whole or expanded, polygon fracturing, geometry objects, and
 * libraries read back through read_gdsii and read_layout_file.
 */
#include "layout/gdsii_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "core/config_data.hpp"
#include "geometry/label.hpp"
#include "geometry/rectangle.hpp"
#include "layout/gdsii_reader.hpp"
#include "layout/layout_format.hpp"
#include "path/path.hpp"
#include "tests/cpp/layout/layout_test_support.hpp"
#include "tests/cpp/temporary_path.hpp"

namespace {

using ostra::ErrorHandler;
using ostra::Layer;
using namespace ostra::layout;
using R = GdsRecordType;

struct Rec {
    R type;
    uint8_t data_type;
    std::vector<uint8_t> payload;
};

// Splits written bytes into records.
std::vector<Rec> records_of(const std::vector<uint8_t>& bytes) {
    std::vector<Rec> records;
    size_t offset = 0;
    // Reads the big-endian length from each record's first two bytes. It stops at a length below 4
    // or a record running past the end, and the final check fails if any bytes are left unparsed.
    while (offset + 4 <= bytes.size()) {
        size_t length = (bytes[offset] << 8) | bytes[offset + 1];
        EXPECT_GE(length, 4u);
        if (length < 4 || offset + length > bytes.size()) break;
        records.push_back({static_cast<R>(bytes[offset + 2]), bytes[offset + 3],
                           {bytes.begin() + offset + 4, bytes.begin() + offset + length}});
        offset += length;
    }
    EXPECT_EQ(offset, bytes.size());
    return records;
}

std::string names_of(const std::vector<Rec>& records) {
    std::string text;
    for (const Rec& r : records) {
        if (!text.empty()) text += ' ';
        text += gdsii_record_name(r.type);
    }
    return text;
}

std::vector<int32_t> ints_of(const Rec& record) {
    std::vector<int32_t> values;
    // Reads big-endian 32-bit values four bytes at a time; a trailing partial group is ignored.
    for (size_t i = 0; i + 4 <= record.payload.size(); i += 4) values.push_back(gdsii_i32(&record.payload[i]));
    return values;
}

// Writes with a fresh buffer and returns the records, or the error.
struct Written {
    bool ok;
    std::vector<Rec> records;
    std::string error;
};

Written write(const std::function<bool(gdsii_record_buffer&)>& body) {
    MemoryOutputStream stream;
    ErrorHandler error;
    gdsii_record_buffer out(stream, error);
    // The flush only runs if the body succeeded, and records are parsed only on success. The error
    // text is returned either way.
    bool ok = body(out) && out.flush("test");
    return {ok, ok ? records_of(stream.bytes) : std::vector<Rec>{}, error.message};
}

std::vector<LayoutPoint> ring(std::initializer_list<std::pair<int64_t, int64_t>> points) {
    std::vector<LayoutPoint> result;
    for (auto [x, y] : points) result.emplace_back(x, y);
    return result;
}

TEST(GdsiiWriterTest, EmptyLibraryHasOnlyTheFrame) {
    MemoryOutputStream stream;
    ErrorHandler error;
    gdsii_record_buffer out(stream, error);
    ASSERT_TRUE(write_gdsii_library_begin(out, "LIBRARY"));
    ASSERT_TRUE(write_gdsii_structure_begin(out, "EMPTY"));
    ASSERT_TRUE(write_gdsii_structure_end(out));
    ASSERT_TRUE(write_gdsii_library_end(out));
    // No flush is called here, so writing the library end must have pushed every byte to the
    // stream.
    EXPECT_EQ(stream.byte_count, stream.bytes.size());
    std::vector<Rec> records = records_of(stream.bytes);
    EXPECT_EQ(names_of(records), "HEADER BGNLIB LIBNAME UNITS BGNSTR STRNAME ENDSTR ENDLIB");
    // The first six bytes are the whole HEADER record: length 6, type 0, data type 2 and one
    // 2-byte value.
    EXPECT_EQ(std::vector<uint8_t>(stream.bytes.begin(), stream.bytes.begin() + 6),
              (std::vector<uint8_t>{0x00, 0x06, 0x00, 0x02, 0x02, 0x58}));
    // BGNLIB and BGNSTR carry the same timestamp, whose first field is the buffer's stored year.
    EXPECT_EQ(records[1].payload, records[4].payload);
    EXPECT_EQ(gdsii_u16(&records[1].payload[0]), out.timestamp.year);
    // UNITS holds the words the real tests give for 1/1000 and 1/10^9.
    EXPECT_EQ(records[3].payload,
              (std::vector<uint8_t>{0x3E, 0x41, 0x89, 0x37, 0x4B, 0xC6, 0xA7, 0xF0, 0x39, 0x44,
                                    0xB8, 0x2F, 0xA0, 0x9B, 0x5A, 0x53}));
    // The five-character name is padded with a zero to an even length.
    EXPECT_EQ(std::string(records[5].payload.begin(), records[5].payload.end()),
              std::string("EMPTY\0", 6));

    // The library reads back with the database unit of one grid step.
    layout_test::MemoryInputStream input(stream.bytes);
    ErrorHandler read_error;
    layout_test::RecordingSink sink(read_error);
    std::shared_ptr<ostra::Properties> properties;
    ASSERT_TRUE(read_gdsii(input, "w.gds", properties, sink, read_error)) << read_error.message;
    // As in the later read-back tests, these are the units event and the one cell.
    EXPECT_EQ(sink.events.size(), 2u);
    EXPECT_TRUE(sink.warnings().empty());
}

TEST(GdsiiWriterTest, CoordinatesRoundToGridStepsHalvesUpAsTheGridSnaps) {
    struct Case {
        int64_t value;
        int32_t steps;
    };
    // One step is 100 units, and half steps round toward positive infinity: 150 → 2, −150 → −1, 50
    // → 1, −50 → 0. The last two cases are the ends of the 32-bit range. 2^31·100 − 51 is 2^31 −
    // 0.51 steps, giving 2^31 − 1. −2^31·100 − 50 is −2^31 − 0.5, giving −2^31.
    const Case cases[] = {{150, 2}, {-150, -1}, {149, 1}, {-149, -1}, {-151, -2}, {50, 1},
                          {-50, 0}, {0, 0}, {(int64_t(1) << 31) * 100 - 51, 2147483647},
                          {-(int64_t(1) << 31) * 100 - 50, -2147483647 - 1}};
    for (const Case& c : cases) {
        ErrorHandler error;
        int32_t steps = 0;
        ASSERT_TRUE(to_gdsii_coordinate(c.value, steps, error)) << c.value;
        EXPECT_EQ(steps, c.steps) << c.value;
        int32_t exact = 0;
        ASSERT_TRUE(exact_to_gdsii_coordinate(c.value, exact, error));
        EXPECT_EQ(exact, c.steps) << c.value;
    }
    ErrorHandler error;
    int32_t steps = 0;
    // 2^31 · 100 is exactly 2^31 steps, one above the largest int32.
    EXPECT_FALSE(to_gdsii_coordinate((int64_t(1) << 31) * 100, steps, error));
    EXPECT_EQ(error.message, "GDSII coordinate exceeds the 32-bit coordinate range");
    ErrorHandler exact_error;
    // −2^31 − 0.51 steps rounds to −2^31 − 1, one below the smallest int32.
    EXPECT_FALSE(exact_to_gdsii_coordinate(BigInt(-(int64_t(1) << 31)) * 100 - 51, steps,
                                           exact_error));
    EXPECT_EQ(exact_error.message, "GDSII coordinate exceeds the 32-bit coordinate range");
    ErrorHandler length_error;
    // A NaN length is refused, and the caller's context appears in the message.
    EXPECT_FALSE(length_to_gdsii_coordinate(NAN, "GDSII path ending extension", steps,
                                            length_error));
    EXPECT_EQ(length_error.message, "GDSII path ending extension exceeds the 32-bit coordinate range");
}

TEST(GdsiiWriterTest, LongRingIsSplitIntoXYRecords) {
    std::vector<LayoutPoint> vertices;
    // 10000 points on a circle of radius 10^6 steps, each a whole number of steps because it is
    // multiplied by 100.
    for (int i = 0; i < 10000; ++i)
        vertices.emplace_back(std::lround(1e6 * std::cos(i * 2e-4 * M_PI)) * 100,
                              std::lround(1e6 * std::sin(i * 2e-4 * M_PI)) * 100);
    Written w = write([&](gdsii_record_buffer& out) {
        return write_gdsii_boundary(out, vertices, Layer{1, 2}, nullptr);
    });
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(names_of(w.records), "BOUNDARY LAYER DATATYPE XY XY ENDEL");
    // With the closing point the ring has 10001 points. One XY record holds at most 8191 points,
    // since 65528 payload bytes plus the header stay within 65535, leaving 1810 for the second.
    EXPECT_EQ(w.records[3].payload.size(), 8191u * 8);
    EXPECT_EQ(w.records[4].payload.size(), 1810u * 8);
    std::vector<int32_t> last = ints_of(w.records[4]);
    EXPECT_EQ(last[last.size() - 2], 1000000);  // the closing point repeats the first
    EXPECT_EQ(last.back(), 0);
}

TEST(GdsiiWriterTest, DegenerateBoundaryWritesNothing) {
    Written w = write([&](gdsii_record_buffer& out) {
        // Two points enclose no area; the call still succeeds but writes no records.
        return write_gdsii_boundary(out, ring({{0, 0}, {100, 0}}), Layer{1, 0}, nullptr);
    });
    ASSERT_TRUE(w.ok);
    EXPECT_TRUE(w.records.empty());
}

TEST(GdsiiWriterTest, PathEndStyles) {
    struct Case {
        bool round;
        double begin;
        double end;
        bool scale_profile;
        std::string names;
        int path_type;
        std::vector<int32_t> extensions;
        int32_t width;
    };
    // Width 1000 units is 10 steps. An extension of half the width gives type 2, none gives type
    // 0, and round ends give type 1. Other extensions give type 4 with BGNEXTN and ENDEXTN in
    // steps: 0.2 · 1000 = 200 units = 2, and 0.3 · 1000 = 3. Without scale_profile the width is
    // written negative.
    const Case cases[] = {
        {false, 0.5, 0.5, true, "PATH LAYER DATATYPE PATHTYPE WIDTH XY ENDEL", 2, {}, 10},
        {false, 0.0, 0.0, true, "PATH LAYER DATATYPE PATHTYPE WIDTH XY ENDEL", 0, {}, 10},
        {true, 0.0, 0.0, true, "PATH LAYER DATATYPE PATHTYPE WIDTH XY ENDEL", 1, {}, 10},
        {false, 0.2, 0.3, true, "PATH LAYER DATATYPE PATHTYPE WIDTH BGNEXTN ENDEXTN XY ENDEL", 4,
         {2, 3}, 10},
        {false, 0.0, 0.0, false, "PATH LAYER DATATYPE PATHTYPE WIDTH XY ENDEL", 0, {}, -10},
    };
    for (const Case& c : cases) {
        GdsiiPath path;
        path.centre_line = ring({{0, 0}, {10000, 0}});
        path.width = 1000;
        path.round_ends = c.round;
        path.begin_extension = c.begin;
        path.end_extension = c.end;
        path.scale_profile = c.scale_profile;
        Written w = write([&](gdsii_record_buffer& out) {
            return write_gdsii_path(out, path, Layer{3, 4});
        });
        ASSERT_TRUE(w.ok) << w.error;
        EXPECT_EQ(names_of(w.records), c.names);
        EXPECT_EQ(gdsii_u16(w.records[3].payload.data()), c.path_type);
        EXPECT_EQ(ints_of(w.records[4]), std::vector<int32_t>{c.width});
        if (c.path_type == 4) {
            EXPECT_EQ(ints_of(w.records[5])[0], c.extensions[0]);
            EXPECT_EQ(ints_of(w.records[6])[0], c.extensions[1]);
        }
        // The centre line in steps is always the record just before ENDEL.
        EXPECT_EQ(ints_of(w.records[w.records.size() - 2]), (std::vector<int32_t>{0, 0, 100, 0}));
    }
}

TEST(GdsiiWriterTest, LabelRecords) {
    GdsiiLabel label;
    label.text = "abc";
    label.origin_x = 1500;
    label.origin_y = -250;
    label.anchor = 10;  // south-east
    Written w = write([&](gdsii_record_buffer& out) {
        return write_gdsii_label(out, label, Layer{5, 6});
    });
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(names_of(w.records), "TEXT LAYER TEXTTYPE PRESENTATION XY STRING ENDEL");
    // PRESENTATION uses data type 1, a 2-byte bit array.
    EXPECT_EQ(w.records[3].data_type, 1);
    EXPECT_EQ(w.records[3].payload, (std::vector<uint8_t>{0x00, 0x0A}));
    EXPECT_EQ(ints_of(w.records[4]), (std::vector<int32_t>{15, -2}));  // -2.5 steps, halves up
}

TEST(GdsiiWriterTest, TransformRecords) {
    struct Case {
        bool reflection;
        double rotation;
        double magnification;
        std::string names;
        const char* error;
    };
    // Rotation 0, magnification 1 and no reflection write nothing. Otherwise STRANS comes first,
    // followed by ANGLE or MAG only for the part that differs from the default. Zero magnification
    // and a NaN rotation are refused.
    const Case cases[] = {
        {false, 0.0, 1.0, "", ""},
        {false, 180.0, 1.0, "STRANS ANGLE", ""},
        {true, 0.0, 2.0, "STRANS MAG", ""},
        {false, 0.0, 0.0, "", "GDSII magnification must be positive"},
        {false, NAN, 1.0, "", "GDSII rotation is not finite"},
    };
    for (const Case& c : cases) {
        Written w = write([&](gdsii_record_buffer& out) {
            return write_gdsii_transform(out, c.reflection, c.rotation, c.magnification);
        });
        EXPECT_EQ(w.ok, c.error[0] == 0) << c.error;
        if (!w.ok) {
            EXPECT_EQ(w.error, c.error);
            continue;
        }
        EXPECT_EQ(names_of(w.records), c.names);
        if (!w.records.empty()) {
            // Reflection is the top bit of the first STRANS byte.
            EXPECT_EQ(w.records[0].payload,
                      (std::vector<uint8_t>{static_cast<uint8_t>(c.reflection ? 0x80 : 0), 0}));
        }
    }
}

TEST(GdsiiWriterTest, PropertyValuesAreEvenAndAttributesSixteenBit) {
    auto properties = std::make_shared<ostra::Properties>();
    // Each entry under gds_property_name is a scalar or a list of scalars. Only an integer
    // attribute followed by a string value is written, as PROPATTR then PROPVALUE; the two marked
    // entries show the other shapes being skipped.
    auto& list = properties->entries[ostra::gds_property_name];
    list.push_back(std::vector<ostra::PropertyScalar>{int64_t(1), std::string("abc")});
    list.push_back(std::vector<ostra::PropertyScalar>{int64_t(2), std::string("ab\0", 3)});
    list.push_back(std::vector<ostra::PropertyScalar>{int64_t(3), 2.5});  // skipped
    list.push_back(int64_t(4));                                              // skipped
    Written w = write([&](gdsii_record_buffer& out) {
        return write_gdsii_properties(out, properties.get());
    });
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(names_of(w.records), "PROPATTR PROPVALUE PROPATTR PROPVALUE");
    // "abc" gains a zero to reach an even length. "ab" followed by a zero comes out as "ab",
    // already even.
    EXPECT_EQ(w.records[1].payload, (std::vector<uint8_t>{'a', 'b', 'c', 0}));
    EXPECT_EQ(w.records[3].payload, (std::vector<uint8_t>{'a', 'b'}));

    list.push_back(std::vector<ostra::PropertyScalar>{int64_t(70000), std::string("x")});
    Written too_large = write([&](gdsii_record_buffer& out) {
        return write_gdsii_properties(out, properties.get());
    });
    EXPECT_FALSE(too_large.ok);
    EXPECT_EQ(too_large.error, "GDSII property attribute exceeds the 16-bit unsigned range");
}

TEST(GdsiiWriterTest, ArraysAtQuarterTurnsBecomeOneAref) {
    GdsiiPlacement placement;
    placement.origin_x = 100;
    placement.origin_y = 200;
    placement.columns = 3;
    placement.rows = 2;
    placement.spacing_x = 1000;
    placement.spacing_y = 2000;
    placement.rotation = 90.0;
    Written w = write([&](gdsii_record_buffer& out) {
        return write_gdsii_reference(out, placement, "CELL");
    });
    ASSERT_TRUE(w.ok) << w.error;
    // At 90° the array stays one AREF. Origin (100, 200) is (1, 2) steps. The column corner is 100
    // + 3 · 1000 = 3100 → 31 and the row corner 200 + 2 · 2000 = 4200 → 42. Compared with the
    // unrotated case, COLROW reads 2 then 3 and the two corner points trade places.
    EXPECT_EQ(names_of(w.records), "AREF SNAME STRANS ANGLE COLROW XY ENDEL");
    EXPECT_EQ(w.records[4].payload, (std::vector<uint8_t>{0, 2, 0, 3}));
    EXPECT_EQ(ints_of(w.records[5]), (std::vector<int32_t>{1, 2, 1, 42, 31, 2}));

    placement.rotation = 0.0;
    Written straight = write([&](gdsii_record_buffer& out) {
        return write_gdsii_reference(out, placement, "CELL");
    });
    ASSERT_TRUE(straight.ok);
    EXPECT_EQ(names_of(straight.records), "AREF SNAME COLROW XY ENDEL");
    // Unrotated, COLROW gives 3 columns then 2 rows, and XY lists origin, column corner, row
    // corner.
    EXPECT_EQ(straight.records[2].payload, (std::vector<uint8_t>{0, 3, 0, 2}));
    EXPECT_EQ(ints_of(straight.records[3]), (std::vector<int32_t>{1, 2, 31, 2, 1, 42}));

    // 70000 columns cannot fit the 16-bit COLROW field.
    placement.columns = 70000;
    Written wide = write([&](gdsii_record_buffer& out) {
        return write_gdsii_reference(out, placement, "CELL");
    });
    EXPECT_FALSE(wide.ok);
    EXPECT_EQ(wide.error, "GDSII array reference exceeds 65535 columns or rows");
}

TEST(GdsiiWriterTest, ArraysAtOtherAnglesAreExpandedRowByRow) {
    GdsiiPlacement placement;
    placement.columns = 3;
    placement.rows = 2;
    placement.spacing_x = 1000;
    placement.spacing_y = 2000;
    placement.rotation = 45.0;
    Written w = write([&](gdsii_record_buffer& out) {
        return write_gdsii_reference(out, placement, "CELL");
    });
    ASSERT_TRUE(w.ok) << w.error;
    std::vector<std::vector<int32_t>> origins;
    for (const Rec& r : w.records)
        if (r.type == R::XY) origins.push_back(ints_of(r));
    // At 45° each of the 3 × 2 instances becomes its own reference with its own ANGLE record. They
    // run column by column within each row, 10 steps apart in x and 20 in y.
    EXPECT_EQ(origins, (std::vector<std::vector<int32_t>>{
                           {0, 0}, {10, 0}, {20, 0}, {0, 20}, {10, 20}, {20, 20}}));
    EXPECT_EQ(std::count_if(w.records.begin(), w.records.end(),
                            [](const Rec& r) { return r.type == R::ANGLE; }),
              6);

    // Expansion has no 65535 bound: one row of 70000 columns gives 70000 SREFs.
    placement.columns = 70000;
    placement.rows = 1;
    Written wide = write([&](gdsii_record_buffer& out) {
        return write_gdsii_reference(out, placement, "CELL");
    });
    ASSERT_TRUE(wide.ok) << wide.error;
    EXPECT_EQ(std::count_if(wide.records.begin(), wide.records.end(),
                            [](const Rec& r) { return r.type == R::SREF; }),
              70000);
}

TEST(GdsiiWriterTest, ExpansionOfRotatedArraysIsBounded) {
    GdsiiPlacement placement;
    placement.columns = 65536;
    placement.rows = 257;  // 2^24 + 65536 instances
    placement.rotation = 30.0;
    MemoryOutputStream stream;
    ErrorHandler error;
    gdsii_record_buffer out(stream, error);
    // 65536 · 257 = 16842752 exceeds 16777216, so the write is refused. Nothing reaches the
    // stream, and fill 0 shows nothing was buffered either.
    EXPECT_FALSE(write_gdsii_reference(out, placement, "CELL"));
    EXPECT_EQ(error.message,
              "GDSII array reference at this rotation would expand into more than 16777216 "
              "references");
    EXPECT_TRUE(stream.bytes.empty());
    EXPECT_EQ(out.fill, 0u);
}

TEST(GdsiiWriterTest, SingleInstanceIsAnSref) {
    GdsiiPlacement placement;
    placement.origin_x = -150;
    // With zero columns the placement is written as one SREF with a single XY point.
    placement.columns = 0;
    placement.rows = 5;
    Written w = write([&](gdsii_record_buffer& out) {
        return write_gdsii_reference(out, placement, "ODD");
    });
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(names_of(w.records), "SREF SNAME XY ENDEL");
    EXPECT_EQ(w.records[2].payload.size(), 8u);
    EXPECT_EQ(ints_of(w.records[2]), (std::vector<int32_t>{-1, 0}));  // -1.5 steps, halves up
}

TEST(GdsiiWriterTest, ArrayPointsAreExactPositionsRoundedOnce) {
    // Origin (0.5, -1.5) and spacings (1.5, 2.5) in steps: the corners O + 3 sx = 5 and
    // O + 2 sy = 3.5, rounded once (halves up); rounding the spacings first would give 7 and 5.
    GdsiiPlacement placement;
    placement.origin_x = 50;
    placement.origin_y = -150;
    placement.columns = 3;
    placement.rows = 2;
    placement.spacing_x = 150;
    placement.spacing_y = 250;
    Written aref = write([&](gdsii_record_buffer& out) {
        return write_gdsii_reference(out, placement, "CELL");
    });
    ASSERT_TRUE(aref.ok) << aref.error;
    EXPECT_EQ(names_of(aref.records), "AREF SNAME COLROW XY ENDEL");
    EXPECT_EQ(ints_of(aref.records[3]), (std::vector<int32_t>{1, -1, 5, -1, 1, 4}));

    // Expanded instances sit at 0.5, 2, 3.5 and -1.5, 1 steps, each rounded on its own.
    placement.rotation = 45.0;
    Written expanded = write([&](gdsii_record_buffer& out) {
        return write_gdsii_reference(out, placement, "CELL");
    });
    ASSERT_TRUE(expanded.ok) << expanded.error;
    std::vector<std::vector<int32_t>> origins;
    for (const Rec& r : expanded.records)
        if (r.type == R::XY) origins.push_back(ints_of(r));
    EXPECT_EQ(origins, (std::vector<std::vector<int32_t>>{
                           {1, -1}, {2, -1}, {4, -1}, {1, 1}, {2, 1}, {4, 1}}));
}

// Collects the XY records, one per boundary element written.
std::vector<Rec> boundaries_of(const std::vector<Rec>& records) {
    std::vector<Rec> xy;
    for (const Rec& r : records)
        if (r.type == R::XY) xy.push_back(r);
    return xy;
}

TEST(GdsiiWriterTest, PolygonsWithHolesAreCutIntoTriangles) {
    ostra::Polygon frame(ostra::Ring{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}},
                         std::vector<ostra::Ring>{
                             ostra::Ring{{300, 300}, {300, 700}, {700, 700}, {700, 300}}});
    ostra::add_gds_property(frame, 5, std::string("p\0", 2));
    // With a hole the polygon is cut into triangles at every limit tried: 0, 4 and 1000.
    for (uint64_t limit : {0, 4, 1000}) {
        Written w = write([&](gdsii_record_buffer& out) {
            return write_gdsii_polygon(out, frame, Layer{1, 0}, limit);
        });
        ASSERT_TRUE(w.ok) << w.error;
        std::vector<Rec> xy = boundaries_of(w.records);
        EXPECT_EQ(xy.size(), 8u);  // a square ring with a square hole takes 8 triangles
        for (const Rec& r : xy) {
            std::vector<int32_t> v = ints_of(r);
            ASSERT_EQ(v.size(), 8u);
            // Each triangle is closed: four points, the last repeating the first.
            EXPECT_EQ(v[0], v[6]);
            EXPECT_EQ(v[1], v[7]);
        }
        // The polygon's property is repeated on each of the eight boundaries.
        EXPECT_EQ(std::count_if(w.records.begin(), w.records.end(),
                                [](const Rec& r) { return r.type == R::PROPATTR; }),
                  8);
    }
}

TEST(GdsiiWriterTest, FractureLimitAppliesAboveFourVertices) {
    ostra::Ring outer;
    for (int i = 0; i < 10; ++i)
        outer.emplace_back(std::lround(1000 * std::cos(i * M_PI / 5)) * 100,
                           std::lround(1000 * std::sin(i * M_PI / 5)) * 100);
    ostra::Polygon decagon(std::move(outer));
    struct Case {
        uint64_t limit;
        size_t boundaries;
        size_t points_each;
    };
    // A limit of 8 splits the 10-vertex decagon into 8 triangles of 4 points. Limits of 0, 4 and
    // 10 leave one boundary of 11 points, the 10 vertices plus the closing one.
    for (const Case& c : {Case{8, 8, 4}, Case{4, 1, 11}, Case{0, 1, 11}, Case{10, 1, 11}}) {
        Written w = write([&](gdsii_record_buffer& out) {
            return write_gdsii_polygon(out, decagon, Layer{2, 0}, c.limit);
        });
        ASSERT_TRUE(w.ok) << w.error;
        std::vector<Rec> xy = boundaries_of(w.records);
        EXPECT_EQ(xy.size(), c.boundaries) << c.limit;
        for (const Rec& r : xy) EXPECT_EQ(r.payload.size(), c.points_each * 8) << c.limit;
    }
}

TEST(GdsiiWriterTest, UntriangulablePolygonFails) {
    // Six collinear points enclose no area, so no triangles can be formed and the write fails.
    ostra::Polygon line(ostra::Ring{{0, 0}, {100, 0}, {200, 0}, {300, 0}, {400, 0}, {500, 0}});
    Written w = write([&](gdsii_record_buffer& out) {
        return write_gdsii_polygon(out, line, Layer{2, 0}, 5);
    });
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.error, "Unable to fracture polygon for GDSII export");
}

std::shared_ptr<ostra::Path> straight_path(std::array<bool, 2> round, std::array<double, 2> caps,
                                           bool scale_profile) {
    // Starts at the origin with width 1000 and the given round flags, caps and scale_profile. It
    // then runs through (10000, 0) and (10000, 5000), which are (0,0), (100,0), (100,50) in steps.
    auto path = std::make_shared<ostra::Path>(ostra::Vector2i{0, 0}, 1000, 0, round, caps,
                                              scale_profile);
    std::vector<ostra::Vector2i> points = {{10000, 0}, {10000, 5000}};
    ErrorHandler error;
    path->segment(points, false, false, 0, 10000, -1.0, nullptr, nullptr, error);  // mitred joins
    // Any level below 2 is accepted, so warnings from segment do not fail the helper.
    EXPECT_LT(error.level, 2) << error.message;
    return path;
}

TEST(GdsiiWriterTest, PathsBecomePathElementsWhenTheirEndsAllow) {
    struct Case {
        std::array<bool, 2> round;
        std::array<double, 2> caps;
        bool scale_profile;
        bool to_polygons;
        std::string names;
        std::vector<int32_t> type_width_extensions;
    };
    const std::string path_records = "PATH LAYER DATATYPE PATHTYPE WIDTH XY ENDEL";
    // The first five cases mirror PathEndStyles. A path whose two ends differ in roundness, or any
    // path with to_polygons set, is written as one BOUNDARY instead.
    const Case cases[] = {
        {{false, false}, {0.5, 0.5}, true, false, path_records, {2, 10}},
        {{false, false}, {0.0, 0.0}, true, false, path_records, {0, 10}},
        {{true, true}, {0.0, 0.0}, true, false, path_records, {1, 10}},
        {{false, false}, {0.2, 0.3}, true, false,
         "PATH LAYER DATATYPE PATHTYPE WIDTH BGNEXTN ENDEXTN XY ENDEL", {4, 10, 2, 3}},
        {{false, false}, {0.0, 0.0}, false, false, path_records, {0, -10}},
        {{true, false}, {0.0, 0.0}, true, false, "BOUNDARY LAYER DATATYPE XY ENDEL", {}},
        {{false, false}, {0.0, 0.0}, true, true, "BOUNDARY LAYER DATATYPE XY ENDEL", {}},
    };
    for (const Case& c : cases) {
        auto path = straight_path(c.round, c.caps, c.scale_profile);
        Written w = write([&](gdsii_record_buffer& out) {
            return write_gdsii_structure(out, *path, Layer{3, 4}, c.to_polygons, 0);
        });
        ASSERT_TRUE(w.ok) << w.error;
        EXPECT_EQ(names_of(w.records), c.names);
        if (c.type_width_extensions.empty()) continue;
        EXPECT_EQ(gdsii_u16(w.records[3].payload.data()), c.type_width_extensions[0]);
        EXPECT_EQ(ints_of(w.records[4])[0], c.type_width_extensions[1]);
        if (c.type_width_extensions.size() > 2) {
            EXPECT_EQ(ints_of(w.records[5])[0], c.type_width_extensions[2]);
            EXPECT_EQ(ints_of(w.records[6])[0], c.type_width_extensions[3]);
        }
        EXPECT_EQ(ints_of(w.records[w.records.size() - 2]),
                  (std::vector<int32_t>{0, 0, 100, 0, 100, 50}));
    }
}

TEST(GdsiiWriterTest, ShapesAndLabelsOfComponents) {
    ostra::Rectangle rectangle(ostra::Vector2i{500, 500}, ostra::Vector2i{1000, 1000}, 0.0);
    Written shape = write([&](gdsii_record_buffer& out) {
        return write_gdsii_structure(out, rectangle, Layer{1, 0}, false, 0);
    });
    ASSERT_TRUE(shape.ok) << shape.error;
    // The rectangle becomes one boundary of five points: its four corners plus the closing one.
    EXPECT_EQ(names_of(shape.records), "BOUNDARY LAYER DATATYPE XY ENDEL");
    EXPECT_EQ(shape.records[3].payload.size(), 5u * 8);

    ostra::Label label("tag", ostra::Vector2i{200, -300}, ostra::LabelAnchor::SE, 180.0, 1.0,
                       false);
    Written text = write([&](gdsii_record_buffer& out) {
        return write_gdsii_label(out, label, Layer{5, 6});
    });
    ASSERT_TRUE(text.ok) << text.error;
    // The 180° rotation adds STRANS and ANGLE. STRANS is all zero because there is no reflection,
    // and the origin (200, −300) becomes (2, −3) steps.
    EXPECT_EQ(names_of(text.records), "TEXT LAYER TEXTTYPE PRESENTATION STRANS ANGLE XY STRING ENDEL");
    EXPECT_EQ(text.records[3].payload, (std::vector<uint8_t>{0x00, 0x0A}));
    EXPECT_EQ(text.records[4].payload, (std::vector<uint8_t>{0x00, 0x00}));
    EXPECT_EQ(ints_of(text.records[6]), (std::vector<int32_t>{2, -3}));
}

TEST(GdsiiWriterTest, WrittenElementsReadBack) {
    MemoryOutputStream stream;
    ErrorHandler error;
    gdsii_record_buffer out(stream, error);
    auto properties = std::make_shared<ostra::Properties>();
    properties->entries[ostra::gds_property_name].push_back(
        std::vector<ostra::PropertyScalar>{int64_t(9), std::string("v")});
    GdsiiPath path;
    path.centre_line = ring({{0, 0}, {500, 0}, {500, 700}});
    path.width = 300;
    path.begin_extension = 0.2;
    path.end_extension = 0.4;
    GdsiiLabel label;
    label.text = "L";
    label.rotation = 90.0;
    label.anchor = 5;
    GdsiiPlacement placement;
    placement.magnification = 2.0;
    placement.x_reflection = true;
    placement.columns = 2;
    placement.rows = 3;
    placement.spacing_x = 1000;
    placement.spacing_y = 100;
    ASSERT_TRUE(write_gdsii_library_begin(out, "LIB") && write_gdsii_structure_begin(out, "A") &&
                write_gdsii_boundary(out, ring({{0, 0}, {1000, 0}, {0, 1000}}), Layer{1, 2},
                                     properties.get()) &&
                write_gdsii_path(out, path, Layer{3, 4}) &&
                write_gdsii_label(out, label, Layer{5, 6}) &&
                write_gdsii_reference(out, placement, "B") && write_gdsii_structure_end(out) &&
                write_gdsii_library_end(out))
        << error.message;

    layout_test::MemoryInputStream input(stream.bytes);
    ErrorHandler read_error;
    layout_test::RecordingSink sink(read_error);
    std::shared_ptr<ostra::Properties> library;
    ASSERT_TRUE(read_gdsii(input, "w.gds", library, sink, read_error)) << read_error.message;
    // The path's extensions are 0.2 · 300 = 60 and 0.4 · 300 = 120 units, i.e. 0.6 and 1.2 steps,
    // both rounding to 1, and its width of 300 is 3 steps. The array's column vector is 2 · 1000 =
    // 2000 units, 20 steps, and its row vector 3 · 100 = 300 units, 3 steps.
    const std::vector<std::string> expected = {
        "units 944473296573929052734375/9444732965739290427392",
        "cell A",
        "polygon 0 1/2 @96 (0,0) (10,0) (0,10) props=[9:v]",
        "path 0 3/4 @164 (0,0) (5,0) (5,7) width=3 type=4 ext=(1,1)",
        "label 0 5/6 @242 (0,0) 'L' anchor=5 rot=90 mag=1",
        "aref 0 B @304 (0,0) rot=0 mag=2 mirrored lattice 2x3 col=(20,0)/2 row=(0,3)/3 regular",
    };
    EXPECT_EQ(sink.events, expected);
}

TEST(GdsiiWriterTest, LibraryOfCellsReadsBackFromItsFile) {
    ostra::Rectangle square(ostra::Vector2i{500, 500}, ostra::Vector2i{1000, 1000}, 0.0);
    ostra::Polygon frame(ostra::Ring{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}},
                         std::vector<ostra::Ring>{
                             ostra::Ring{{300, 300}, {300, 700}, {700, 700}, {700, 300}}});
    auto path = straight_path({false, false}, {0.0, 0.0}, true);
    ostra::Label label("name", ostra::Vector2i{100, 200}, ostra::LabelAnchor::O, 0.0, 1.0, false);
    GdsiiPlacement array;
    array.columns = 2;
    array.rows = 1;
    array.spacing_x = 5000;
    // Each cell gives its name, shapes with layers, labels with layers, and array placements with
    // the cell they refer to.
    GdsiiCell top{"TOP", {{Layer{1, 0}, &square}, {Layer{2, 0}, path.get()}},
                  {{Layer{3, 0}, &label}}, {{array, "SUB"}}};
    GdsiiCell sub{"SUB", {{Layer{4, 0}, &frame}}, {}, {}};

    std::string file = ostra_test::temporary_path("cells.gds");
    ErrorHandler error;
    ASSERT_TRUE(write_gdsii_cells_file(file, "LIB", {top, sub}, false, 0, error)) << error.message;

    ErrorHandler read_error;
    layout_test::RecordingSink sink(read_error);
    std::shared_ptr<ostra::Properties> properties;
    ASSERT_TRUE(read_layout_file(file, sink, properties, read_error)) << read_error.message;
    std::filesystem::remove(file);
    ASSERT_EQ(sink.events.size(), 15u);  // units, two cells, four events, eight triangles
    EXPECT_EQ(sink.events[1], "cell TOP");
    EXPECT_EQ(sink.events[2].rfind("polygon 0 1/0 @", 0), 0u);
    EXPECT_EQ(sink.events[3].rfind("path 0 2/0 @", 0), 0u);
    EXPECT_EQ(sink.events[4].rfind("label 0 3/0 @", 0), 0u);
    // Two columns 5000 units apart give a column vector of 10000 units, 100 steps. One row with no
    // spacing gives a zero row vector.
    EXPECT_NE(sink.events[5].find("lattice 2x1 col=(100,0)/2 row=(0,0)/1 regular"),
              std::string::npos);
    EXPECT_EQ(sink.events[6], "cell SUB");
    // SUB's square frame is cut into eight triangles, as in the fracturing test.
    for (size_t i = 7; i < 15; ++i) EXPECT_EQ(sink.events[i].rfind("polygon 1 4/0 @", 0), 0u);
    EXPECT_TRUE(sink.warnings().empty());
}

TEST(GdsiiWriterTest, FileFailuresAreReported) {
    ErrorHandler missing;
    EXPECT_FALSE(write_gdsii_cells_file("/nonexistent-dir/x.gds", "LIB", {}, false, 0, missing));
    // The message carries the system error text at byte 0, since nothing was written.
    EXPECT_EQ(missing.message,
              "layout file /nonexistent-dir/x.gds at byte 0: No such file or directory");

    // A library larger than the 64 KiB buffer, written to a full device.
    ostra::Label label(std::string(60000, 'x').c_str());
    GdsiiCell cell{"BIG", {}, {{Layer{1, 0}, &label}, {Layer{1, 0}, &label}}, {}};
    ErrorHandler full;
    EXPECT_FALSE(write_gdsii_cells_file("/dev/full", "LIB", {cell}, false, 0, full));
    EXPECT_EQ(full.level, 2);
    // No byte was accepted, so the failure is reported at byte 0.
    EXPECT_NE(full.message.find("at byte 0: "), std::string::npos) << full.message;
}

}  // namespace
