/*
 * Tests read_gdsii and read_layout_file. GDSII bytes, from fixture files or built record by record
 * with GdsBytes, go into a RecordingSink that turns each callback into a text event and keeps
 * warnings. In an event, the value after @ is the byte offset where the element starts. Table
 * tests describe each input as a Case, check compares a Case with the read, and at() builds the
 * exact located text the reader gives for errors and warnings. The last tests cut, damage or
 * endlessly extend the input to show that every read ends with a result or an error.
 */
#include "layout/gdsii_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "layout/gdsii_real.hpp"
#include "layout/layout_format.hpp"
#include "tests/cpp/layout/layout_test_support.hpp"
#include "tests/cpp/test_data.hpp"

namespace {

using ostra::ErrorHandler;
using namespace ostra::layout;
using R = GdsRecordType;
using layout_test::GdsBytes;
using layout_test::MemoryInputStream;
using layout_test::RecordingSink;

// Holds what one read produced; error gets the message only when the handler reached level 2, so
// warnings alone leave it empty.
struct ReadResult {
    bool ok = false;
    std::vector<std::string> events;
    std::vector<std::string> warnings;
    std::string error;
    std::shared_ptr<ostra::Properties> library_properties;
};

ReadResult read_bytes(const std::vector<uint8_t>& bytes, uint64_t piece = UINT64_MAX) {
    MemoryInputStream stream(bytes, piece);
    ErrorHandler error;
    RecordingSink sink(error);
    ReadResult result;
    result.ok = read_gdsii(stream, "t.gds", result.library_properties, sink, error);
    result.events = sink.events;
    result.warnings = sink.warnings();
    result.error = error.level >= 2 ? error.message : "";
    return result;
}

ReadResult read_file(const std::string& path) {
    ErrorHandler error;
    RecordingSink sink(error);
    ReadResult result;
    result.ok = read_layout_file(path, sink, result.library_properties, error);
    result.events = sink.events;
    result.warnings = sink.warnings();
    result.error = error.level >= 2 ? error.message : "";
    return result;
}

// Offset of the first element inside the cell "TOP" made by in_cell.
constexpr uint64_t first_element = 98;

// A library with one cell "TOP" holding the given records.
std::vector<uint8_t> in_cell(const std::function<void(GdsBytes&)>& elements) {
    GdsBytes bytes;
    bytes.library_start().structure_start("TOP");
    // The 98 bytes are library_start's 62 plus BGNSTR with twelve 2-byte values (28) and STRNAME
    // "TOP" (8). This check catches a builder change that would shift every expected offset in the
    // tables.
    EXPECT_EQ(bytes.bytes.size(), first_element);
    elements(bytes);
    bytes.empty(R::ENDSTR).empty(R::ENDLIB);
    return bytes.bytes;
}

// 1e-9 m as gdstk rounds it, and as this system's writer rounds it (to nearest).
const std::string nm_units = "units 236118324143482275390625/2361183241434822606848";
const std::string written_nm_units = "units 944473296573929052734375/9444732965739290427392";

// The number after the kind follows the cell order, 0 under SUB and 1 under TOP.
TEST(GdsiiReaderTest, FixtureWrittenByAnotherToolGivesItsEvents) {
    ReadResult result = read_file(ostra_test::test_data_path("gdsii/basic.gds"));
    ASSERT_TRUE(result.ok) << result.error;
    const std::vector<std::string> expected = {
        nm_units,
        "cell SUB",
        "polygon 0 2/3 @102 (0,0) (1000,0) (1000,2000) (0,2000)",
        "cell TOP",
        "polygon 1 1/0 @206 (0,0) (10000,0) (10000,5000) props=[1:first][7:second]",
        "path 1 4/1 @294 (0,0) (5000,0) (5000,5000) width=500 type=0 ext=(0,0)",
        "path 1 4/2 @356 (0,10000) (5000,10000) width=250 type=1 ext=(0,0)",
        "path 1 4/3 @410 (0,20000) (5000,20000) width=1000 type=4 ext=(200,300)",
        "label 1 5/6 @480 (1500,-2500) 'hello' anchor=10 rot=28.6479 mag=2 mirrored",
        "sref 1 SUB @558 (100000,200000) rot=90 mag=2 mirrored",
        "aref 1 SUB @616 (-50000,0) rot=0 mag=1 lattice 3x2 col=(30000,0)/3 row=(0,40000)/2 "
        "regular",
    };
    EXPECT_EQ(result.events, expected);
    EXPECT_TRUE(result.warnings.empty());
    ASSERT_TRUE(result.library_properties);
    // The library has no properties here, yet library_properties is still set.
    EXPECT_TRUE(result.library_properties->entries.empty());
}

TEST(GdsiiReaderTest, FixtureFromASecondToolGivesItsEvents) {
    ReadResult result = read_file(ostra_test::test_data_path("gdsii/klayout_mix.gds"));
    ASSERT_TRUE(result.ok) << result.error;
    // klayout writes its 2 x 4 array at 90 degrees from the far corner: instances at
    // (1000..1900 step 300, 0 and 500), the same set it holds.
    const std::vector<std::string> expected = {
        nm_units,
        "cell LEAF",
        "polygon 0 7/1 @98 (0,0) (0,100) (200,100) (200,0)",
        "cell TOP",
        "aref 1 LEAF @202 (1900,0) rot=90 mag=1 lattice 2x4 col=(0,1000)/2 row=(-1200,0)/4 "
        "regular",
        "sref 1 LEAF @272 (-10,-20) rot=0 mag=1 mirrored",
        "path 1 8/0 @306 (0,0) (0,3000) width=120 type=4 ext=(15,45)",
        "label 1 9/2 @376 (50,60) 'pin' anchor=1 rot=180 mag=1",
    };
    EXPECT_EQ(result.events, expected);
    EXPECT_TRUE(result.warnings.empty());
}

TEST(GdsiiReaderTest, LongRingOverSeveralXYRecordsIsOnePolygon) {
    // The ring spans several XY records because one record holds at most 8191 pairs.
    ReadResult result = read_file(ostra_test::test_data_path("gdsii/long_ring.gds"));
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.events.size(), 3u);
    // 10000 vertices: the closing point of the 10001 in the file is dropped.
    const std::string& polygon = result.events[2];
    EXPECT_EQ(std::count(polygon.begin(), polygon.end(), '('), 10000);
    EXPECT_EQ(polygon.rfind("polygon 0 9/0 @", 0), 0u);
}

TEST(GdsiiReaderTest, MinimalLibraryGivesUnitsOnly) {
    GdsBytes bytes;
    bytes.library_start().empty(R::ENDLIB);
    ReadResult result = read_bytes(bytes.bytes);
    ASSERT_TRUE(result.ok) << result.error;
    // With no cell the only event is the units, and library_start's default units read back as
    // written_nm_units.
    EXPECT_EQ(result.events, std::vector<std::string>{written_nm_units});
    EXPECT_TRUE(result.warnings.empty());
    ASSERT_TRUE(result.library_properties);
    EXPECT_TRUE(result.library_properties->entries.empty());
}

TEST(GdsiiReaderTest, GridWarningDependsOnTheDatabaseUnit) {
    // 1e-10 m against grid 100: k = 0, warned. 5e-9 m: exactly 500 = 5 grid steps, no warning.
    const uint64_t tenth_nm = 0x386DF37F675EF6EBull;
    const uint64_t five_nm = 0x3A15798EE2308C3Aull;
    ExactRational check;
    ErrorHandler error;
    // Both constants must decode cleanly before the read results mean anything.
    ASSERT_TRUE(decode_gdsii_real(five_nm, check, error));
    ASSERT_TRUE(decode_gdsii_real(tenth_nm, check, error));

    GdsBytes fine;
    // Only the second units value differs between the two libraries, so the warning depends on it
    // alone.
    fine.library_start(0x3E4189374BC6A7F0ull, five_nm).empty(R::ENDLIB);
    GdsBytes coarse;
    coarse.library_start(0x3E4189374BC6A7F0ull, tenth_nm).empty(R::ENDLIB);
    ReadResult five = read_bytes(fine.bytes);
    ReadResult tenth = read_bytes(coarse.bytes);
    ASSERT_TRUE(five.ok);
    ASSERT_TRUE(tenth.ok);
    EXPECT_TRUE(five.warnings.empty());
    EXPECT_EQ(tenth.warnings,
              std::vector<std::string>{"current config.grid does not exactly support the GDSII "
                                       "database unit; polygon vertices are snapped to "
                                       "config.grid"});
}

TEST(GdsiiReaderTest, UnitFitsGridWithinTwoToTheMinus52) {
    EXPECT_TRUE(gdsii_unit_fits_grid({500, 1}, 100));
    EXPECT_FALSE(gdsii_unit_fits_grid({10, 1}, 100));
    // 10 fails as less than one grid step (k = 0), and 150 fails as one and a half steps.
    EXPECT_FALSE(gdsii_unit_fits_grid({150, 1}, 100));
    BigInt big = BigInt(1) << 60;
    // |S - 100| × 2^52 against 100: 2^-60 passes, exactly 100 × 2^-52 passes, a bit more fails.
    EXPECT_TRUE(gdsii_unit_fits_grid({big * 100 + 1, big}, 100));
    // 25600 is 100 × 2^8, so 25600 / 2^60 is exactly 100 × 2^-52, the edge that still passes.
    EXPECT_TRUE(gdsii_unit_fits_grid({big * 100 + 25600, big}, 100));
    EXPECT_FALSE(gdsii_unit_fits_grid({big * 100 + 25601, big}, 100));
}

// One table row: the bytes to read and either the exact error or the events and warnings expected.
struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;                       // empty for a successful read
    std::vector<std::string> events = {};    // after the units and the cell
    std::vector<std::string> warnings = {};  // checked when the read succeeds
};

// An expected error is compared by its message only and the events are not looked at; a success
// compares events and warnings in full and in order.
void check(const Case& c) {
    SCOPED_TRACE(c.name);
    ReadResult result = read_bytes(c.bytes);
    if (!c.error.empty()) {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        return;
    }
    ASSERT_TRUE(result.ok) << result.error;
    std::vector<std::string> events = result.events;
    // Leave out the units and the cell, common to every case.
    if (!events.empty()) events.erase(events.begin());
    if (!events.empty() && events[0] == "cell TOP") events.erase(events.begin());
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(result.warnings, c.warnings);
}

// For example, at("LAYER", 108, "current element", "duplicate LAYER") gives "t.gds: LAYER record
// at byte 108 in current element: duplicate LAYER"; an empty context drops the " in ..." part.
std::string at(const char* record, uint64_t position, const char* context, const char* message) {
    return std::string("t.gds: ") + record + " record at byte " + std::to_string(position) +
           (context[0] ? std::string(" in ") + context : std::string()) + ": " + message;
}

// Starts a BOUNDARY on 1/0 with the given coordinates. Callers add ENDEL themselves, or leave it
// off when the read must fail earlier.
GdsBytes& boundary(GdsBytes& b, std::vector<int64_t> xy) {
    return b.empty(R::BOUNDARY).i16(R::LAYER, {1}).i16(R::DATATYPE, {0}).i32(R::XY, xy);
}

// Each record is a 4-byte header plus payload, so HEADER takes 6 bytes, BGNLIB with twelve 2-byte
// values 28, LIBNAME "L" 6 and UNITS with two 8-byte reals 20, which puts UNITS at 40.
// library_start ends at 62, and BGNSTR adds 28, so ENDSTR in no_strname sits at 90.
TEST(GdsiiReaderTest, LibraryFramingIsStrict) {
    GdsBytes no_header;
    no_header.i16(R::BGNLIB, std::vector<int>(12, 1));
    GdsBytes libname_first;
    libname_first.i16(R::HEADER, {600}).text(R::LIBNAME, "LIB");
    GdsBytes zero_unit;
    zero_unit.i16(R::HEADER, {600}).i16(R::BGNLIB, std::vector<int>(12, 1)).text(R::LIBNAME, "L")
        .real(R::UNITS, {0x3E4189374BC6A7F0ull, 0});
    GdsBytes unnormalised;
    unnormalised.i16(R::HEADER, {600}).i16(R::BGNLIB, std::vector<int>(12, 1))
        .text(R::LIBNAME, "L").real(R::UNITS, {0x4100000000000001ull, 0x3944B82FA09B5A53ull});
    GdsBytes no_endlib;
    no_endlib.library_start();
    GdsBytes bad_endlib;
    bad_endlib.library_start().i16(R::ENDLIB, {0});
    GdsBytes element_in_library;
    element_in_library.library_start().empty(R::BOUNDARY);
    GdsBytes no_strname;
    no_strname.library_start().i16(R::BGNSTR, std::vector<int>(12, 1)).empty(R::ENDSTR);
    GdsBytes element_payload;
    element_payload.library_start().structure_start("TOP").i16(R::BOUNDARY, {1});
    GdsBytes layer_outside;
    layer_outside.library_start().structure_start("TOP").i16(R::LAYER, {1});

    const Case cases[] = {
        {"no header", no_header.bytes, at("BGNLIB", 0, "library", "expected HEADER")},
        {"libname first", libname_first.bytes, at("LIBNAME", 6, "library", "expected BGNLIB")},
        {"zero unit", zero_unit.bytes, at("UNITS", 40, "library UNITS", "units must be positive")},
        {"unnormalised unit", unnormalised.bytes,
         at("UNITS", 40, "library UNITS", "GDSII real at byte 0: unnormalized mantissa")},
        {"no endlib", no_endlib.bytes, "t.gds: GDSII record header at byte 62: truncated input"},
        {"bad endlib", bad_endlib.bytes, at("ENDLIB", 62, "library", "invalid ENDLIB")},
        {"element in library", element_in_library.bytes,
         at("BOUNDARY", 62, "library/cell", "unexpected library record")},
        {"no strname", no_strname.bytes, at("ENDSTR", 90, "structure", "expected STRNAME")},
        {"element with payload", element_payload.bytes,
         at("BOUNDARY", 98, "structure", "element-start record must have no payload")},
        {"layer outside element", layer_outside.bytes,
         at("LAYER", 98, "library/cell", "unexpected or geometry-bearing record")},
    };
    for (const Case& c : cases) check(c);
}

TEST(GdsiiReaderTest, AreaElements) {
    // A BOUNDARY header is 4 bytes, a one-value 2-byte record 6 and an XY of n pairs 4 + 8n, so
    // the record after BOUNDARY is at e + 4, after its LAYER at e + 10 and after four pairs at e +
    // 52.
    const uint64_t e = first_element;
    const Case cases[] = {
        {"closed boundary", in_cell([](GdsBytes& b) {
             // Four pairs ending back at (0,0) give three vertices; the repeated closing point is
             // dropped.
             boundary(b, {0, 0, 10, 0, 10, 10, 0, 0}).empty(R::ENDEL);
         }), "", {"polygon 0 1/0 @98 (0,0) (10,0) (10,10)"}, {}},
        {"open boundary", in_cell([](GdsBytes& b) {
             boundary(b, {0, 0, 10, 0, 10, 10}).empty(R::ENDEL);
         }), at("BOUNDARY", e, "area element", "polygon is not closed")},
        {"boundary closed in its second XY record", in_cell([](GdsBytes& b) {
             b.empty(R::BOUNDARY).i16(R::LAYER, {1}).i16(R::DATATYPE, {0})
                 .i32(R::XY, {0, 0, 10, 0}).i32(R::XY, {10, 10, 0, 0}).empty(R::ENDEL);
         }), "", {"polygon 0 1/0 @98 (0,0) (10,0) (10,10)"}, {}},
        {"boundary back at its start only between two XY records", in_cell([](GdsBytes& b) {
             // Closure is judged on the last point of the whole sequence: (0,0) ends the first
             // record, but (5,5) ends the element.
             b.empty(R::BOUNDARY).i16(R::LAYER, {1}).i16(R::DATATYPE, {0})
                 .i32(R::XY, {0, 0, 10, 0, 0, 0}).i32(R::XY, {5, 5}).empty(R::ENDEL);
         }), at("BOUNDARY", e, "area element", "polygon is not closed")},
        {"boundary of one point", in_cell([](GdsBytes& b) {
             // A single point is its own start and end, so it counts as closed, and dropping the
             // closing point leaves no vertices.
             boundary(b, {3, 4}).empty(R::ENDEL);
         }), "", {"polygon 0 1/0 @98 "}, {}},
        {"box", in_cell([](GdsBytes& b) {
             // A BOX needs five points, the last repeating the first, and is reported with four.
             b.empty(R::BOX).i16(R::LAYER, {3}).i16(R::BOXTYPE, {4})
                 .i32(R::XY, {0, 0, 5, 0, 5, 5, 0, 5, 0, 0}).empty(R::ENDEL);
         }), "", {"box 0 3/4 @98 (0,0) (5,0) (5,5) (0,5)"}, {}},
        {"box of four points", in_cell([](GdsBytes& b) {
             b.empty(R::BOX).i16(R::LAYER, {3}).i16(R::BOXTYPE, {4})
                 .i32(R::XY, {0, 0, 5, 0, 5, 5, 0, 0}).empty(R::ENDEL);
         }), at("BOX", e, "BOX", "BOX must contain 5 points")},
        {"box with datatype", in_cell([](GdsBytes& b) {
             // A BOX takes BOXTYPE; a DATATYPE inside it is rejected at its own offset, e + 10.
             b.empty(R::BOX).i16(R::LAYER, {3}).i16(R::DATATYPE, {4});
         }), at("DATATYPE", e + 10, "current element", "unexpected or duplicate element type record")},
        {"four-byte tags", in_cell([](GdsBytes& b) {
             // Four-byte LAYER and DATATYPE records are accepted, allowing numbers such as 70000
             // that a 2-byte value cannot hold.
             b.empty(R::BOUNDARY).i32(R::LAYER, {70000}).i32(R::DATATYPE, {5})
                 .i32(R::XY, {0, 0, 1, 0, 1, 1, 0, 0}).empty(R::ENDEL);
         }), "", {"polygon 0 70000/5 @98 (0,0) (1,0) (1,1)"}, {}},
        {"duplicate layer", in_cell([](GdsBytes& b) {
             // The second LAYER is the one reported, at e + 10, after BOUNDARY (4) and the first
             // LAYER (6).
             b.empty(R::BOUNDARY).i16(R::LAYER, {1}).i16(R::LAYER, {2});
         }), at("LAYER", e + 10, "current element", "duplicate LAYER")},
        {"tag as text", in_cell([](GdsBytes& b) { b.empty(R::BOUNDARY).text(R::LAYER, "ab"); }),
         at("LAYER", e + 4, "current element", "tag record must use a 2-byte or 4-byte integer")},
        {"boundary without layer", in_cell([](GdsBytes& b) {
             // The missing LAYER shows only when ENDEL arrives, yet the error is located at the
             // element's start.
             b.empty(R::BOUNDARY).i16(R::DATATYPE, {0}).i32(R::XY, {0, 0, 1, 0, 1, 1, 0, 0})
                 .empty(R::ENDEL);
         }), at("BOUNDARY", e, "element", "missing required element field")},
        {"late xy", in_cell([](GdsBytes& b) {
             // The LAYER between the two XY records breaks the sequence; the second XY sits at e +
             // 30, after BOUNDARY (4), a two-pair XY (20) and LAYER (6).
             b.empty(R::BOUNDARY).i32(R::XY, {0, 0, 1, 0}).i16(R::LAYER, {1})
                 .i32(R::XY, {1, 1, 0, 0});
         }), at("XY", e + 30, "current element",
                "late XY record is not adjacent to the coordinate sequence")},
        {"odd xy", in_cell([](GdsBytes& b) { b.empty(R::BOUNDARY).i32(R::XY, {0, 0, 1}); }),
         at("XY", e + 4, "current element", "XY must contain 1 to 8191 complete coordinate pairs")},
        {"empty xy", in_cell([](GdsBytes& b) { b.empty(R::BOUNDARY).record(R::XY, 3, {}); }),
         at("XY", e + 4, "current element", "XY must contain 1 to 8191 complete coordinate pairs")},
        {"unknown record", in_cell([](GdsBytes& b) { b.empty(R::BOUNDARY).record(
             static_cast<GdsRecordType>(60), 0, {}); }),
         at("0x3c", e + 4, "current element", "unknown or invalid geometry-bearing record")},
        {"nested element", in_cell([](GdsBytes& b) { b.empty(R::BOUNDARY).empty(R::PATH); }),
         at("PATH", e + 4, "current element", "unknown or invalid geometry-bearing record")},
        {"endel with payload", in_cell([](GdsBytes& b) {
             // ENDEL must be empty; here it sits at e + 52, after a boundary with four pairs.
             boundary(b, {0, 0, 1, 0, 1, 1, 0, 0}).i16(R::ENDEL, {0});
         }), at("ENDEL", e + 52, "current element", "invalid ENDEL")},
    };
    for (const Case& c : cases) check(c);
}

TEST(GdsiiReaderTest, ConsecutiveXYRecordsFormOneSequence) {
    // The first record is full at 8191 pairs, so the ring continues in a second one. The 8191 + 5
    // points, minus the closing (0,0) that repeats the first point, give 8195 vertices.
    std::vector<uint8_t> bytes = in_cell([](GdsBytes& b) {
        std::vector<int64_t> first;
        for (int i = 0; i < 8191; ++i) {
            first.push_back(i);
            first.push_back(i % 2);
        }
        b.empty(R::BOUNDARY).i16(R::LAYER, {1}).i16(R::DATATYPE, {0}).i32(R::XY, first)
            .i32(R::XY, {8191, 5, 8192, 6, 8193, 7, 8194, 8, 0, 0}).empty(R::ENDEL);
    });
    ReadResult result = read_bytes(bytes);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.events.size(), 3u);
    EXPECT_EQ(std::count(result.events[2].begin(), result.events[2].end(), '('), 8195);
}

TEST(GdsiiReaderTest, PathElements) {
    // Path rows open with PATH on 2/1, so the next record starts at e + 16.
    const uint64_t e = first_element;
    auto path = [](GdsBytes& b) -> GdsBytes& {
        return b.empty(R::PATH).i16(R::LAYER, {2}).i16(R::DATATYPE, {1});
    };
    const Case cases[] = {
        {"plain path", in_cell([&](GdsBytes& b) {
             // Without PATHTYPE or WIDTH the path reports width 0, type 0 and no extensions.
             path(b).i32(R::XY, {0, 0, 10, 0}).empty(R::ENDEL);
         }), "", {"path 0 2/1 @98 (0,0) (10,0) width=0 type=0 ext=(0,0)"}, {}},
        {"negative width", in_cell([&](GdsBytes& b) {
             // A negative WIDTH is reported as its magnitude with the absolute flag.
             path(b).i16(R::PATHTYPE, {2}).i32(R::WIDTH, {-40}).i32(R::XY, {0, 0, 10, 0})
                 .empty(R::ENDEL);
         }), "", {"path 0 2/1 @98 (0,0) (10,0) width=40 absolute type=2 ext=(0,0)"}, {}},
        {"extensions", in_cell([&](GdsBytes& b) {
             // Extensions may be negative and are kept as given.
             path(b).i16(R::PATHTYPE, {4}).i32(R::BGNEXTN, {-3}).i32(R::ENDEXTN, {7})
                 .i32(R::XY, {0, 0, 10, 0}).empty(R::ENDEL);
         }), "", {"path 0 2/1 @98 (0,0) (10,0) width=0 type=4 ext=(-3,7)"}, {}},
        {"pathtype 3", in_cell([&](GdsBytes& b) { path(b).i16(R::PATHTYPE, {3}); }),
         at("PATHTYPE", e + 16, "PATH", "unsupported PATHTYPE")},
        {"second pathtype", in_cell([&](GdsBytes& b) {
             // A second PATHTYPE fails at its own offset, e + 22, even when it repeats the same
             // value.
             path(b).i16(R::PATHTYPE, {0}).i16(R::PATHTYPE, {0});
         }), at("PATHTYPE", e + 22, "PATH", "invalid PATHTYPE")},
        {"pathtype 4 without end", in_cell([&](GdsBytes& b) {
             // Extensions and PATHTYPE 4 must come together. This row and the next fail at the
             // element start, once ENDEL shows a missing end extension or a wrong type.
             path(b).i16(R::PATHTYPE, {4}).i32(R::BGNEXTN, {1}).i32(R::XY, {0, 0, 1, 0})
                 .empty(R::ENDEL);
         }), at("PATH", e, "PATH", "PATHTYPE 4 requires BGNEXTN and ENDEXTN")},
        {"extension without pathtype 4", in_cell([&](GdsBytes& b) {
             path(b).i16(R::PATHTYPE, {0}).i32(R::BGNEXTN, {1}).i32(R::XY, {0, 0, 1, 0})
                 .empty(R::ENDEL);
         }), at("PATH", e, "PATH", "path extensions require PATHTYPE 4")},
        {"extension in boundary", in_cell([](GdsBytes& b) {
             // A path extension inside a BOUNDARY is an error, whereas WIDTH and PATHTYPE there
             // only draw warnings, as the last row shows.
             b.empty(R::BOUNDARY).i32(R::BGNEXTN, {1});
         }), at("BGNEXTN", e + 4, "PATH", "invalid path extension")},
        {"width as int16", in_cell([&](GdsBytes& b) { path(b).i16(R::WIDTH, {1, 2}); }),
         at("WIDTH", e + 16, "PATH", "invalid WIDTH")},
        {"width and pathtype outside path", in_cell([](GdsBytes& b) {
             // The warnings come sorted by message text, so PATHTYPE at e + 60 is listed before
             // WIDTH at e + 52.
             boundary(b, {0, 0, 1, 0, 1, 1, 0, 0}).i32(R::WIDTH, {5}).i16(R::PATHTYPE, {1})
                 .empty(R::ENDEL);
         }), "", {"polygon 0 1/0 @98 (0,0) (1,0) (1,1)"},
         {at("PATHTYPE", e + 60, "element", "PATHTYPE record outside PATH was ignored"),
          at("WIDTH", e + 52, "element", "WIDTH record outside PATH was ignored")}},
    };
    for (const Case& c : cases) check(c);
}

TEST(GdsiiReaderTest, TextElements) {
    const uint64_t e = first_element;
    // Text rows open with TEXT on 5/6, so the next record starts at e + 16.
    auto text = [](GdsBytes& b) -> GdsBytes& {
        return b.empty(R::TEXT).i16(R::LAYER, {5}).i16(R::TEXTTYPE, {6});
    };
    const Case cases[] = {
        {"several points", in_cell([&](GdsBytes& b) {
             // The three points appear in a single event, with a warning that one label was made
             // per point.
             text(b).i32(R::XY, {1, 2, 3, 4, 5, 6}).text(R::STRING, "hi").empty(R::ENDEL);
         }), "", {"label 0 5/6 @98 (1,2) (3,4) (5,6) 'hi' anchor=0 rot=0 mag=1"},
         {at("TEXT", e, "TEXT", "element with several points became one label per point")}},
        {"several points twice", in_cell([&](GdsBytes& b) {
             // Equal warnings merge into one, located at the first occurrence with a count; the
             // second element starts at e + 46, byte 144.
             text(b).i32(R::XY, {1, 2, 3, 4}).text(R::STRING, "a").empty(R::ENDEL);
             text(b).i32(R::XY, {1, 2, 3, 4}).text(R::STRING, "b").empty(R::ENDEL);
         }), "", {"label 0 5/6 @98 (1,2) (3,4) 'a' anchor=0 rot=0 mag=1",
                  "label 0 5/6 @144 (1,2) (3,4) 'b' anchor=0 rot=0 mag=1"},
         {at("TEXT", e, "TEXT", "element with several points became one label per point") +
          " (2 occurrences)"}},
        {"without layer", in_cell([](GdsBytes& b) {
             // A label lacking its layer is skipped entirely: no event, only a warning.
             b.empty(R::TEXT).i16(R::TEXTTYPE, {6}).i32(R::XY, {1, 2}).empty(R::ENDEL);
         }), "", {},
         {at("TEXT", e, "element", "label without a layer, type, or position was skipped")}},
        {"without string", in_cell([&](GdsBytes& b) {
             // A missing STRING gives an empty text rather than an error.
             text(b).i32(R::XY, {1, 2}).empty(R::ENDEL);
         }), "", {"label 0 5/6 @98 (1,2) '' anchor=0 rot=0 mag=1"},
         {at("TEXT", e, "TEXT", "element without a STRING was kept empty")}},
        {"presentation clamped", in_cell([&](GdsBytes& b) {
             // Anchor bits 0x000F are out of range, and the event shows anchor 0.
             text(b).bits(R::PRESENTATION, 0x000F).i32(R::XY, {1, 2}).text(R::STRING, "x")
                 .empty(R::ENDEL);
         }), "", {"label 0 5/6 @98 (1,2) 'x' anchor=0 rot=0 mag=1"},
         {at("PRESENTATION", e + 16, "TEXT",
             "out-of-range presentation anchor subfield was clamped")}},
        {"transform and decoration", in_cell([&](GdsBytes& b) {
             // Offsets from e: PRESENTATION 16, STRANS 22, MAG 28, ANGLE 40, WIDTH 52, PATHTYPE
             // 60, XY 66, first STRING 78, second STRING 84. The integer PRESENTATION still gives
             // anchor 6, the zero MAG falls back to mag=1, the first STRING wins, and WIDTH and
             // PATHTYPE inside TEXT draw no warning.
             text(b).i16(R::PRESENTATION, {0x0006}).bits(R::STRANS, 0x8000)
                 .real(R::MAG, {0}).real(R::ANGLE, {0x425A000000000000ull})
                 .i32(R::WIDTH, {3}).i16(R::PATHTYPE, {1}).i32(R::XY, {1, 2})
                 .text(R::STRING, "t").text(R::STRING, "u").empty(R::ENDEL);
         }), "", {"label 0 5/6 @98 (1,2) 't' anchor=6 rot=90 mag=1 mirrored"},
         // Grouped warnings come in the byte order of their texts.
         {at("PRESENTATION", e + 16, "TEXT", "PRESENTATION record is not a bit array"),
          at("STRING", e + 84, "TEXT", "duplicate STRING record was ignored"),
          at("MAG", e + 28, "TEXT", "nonpositive magnification was ignored")}},
        {"node", in_cell([](GdsBytes& b) {
             // NODE becomes a label with empty text, taking NODETYPE as its type.
             b.empty(R::NODE).i16(R::LAYER, {7}).i16(R::NODETYPE, {8}).i32(R::XY, {3, 4})
                 .empty(R::ENDEL);
         }), "", {"label 0 7/8 @98 (3,4) '' anchor=0 rot=0 mag=1"}, {}},
        {"string outside text", in_cell([](GdsBytes& b) {
             // A BOUNDARY ignores STRING, STRANS, PRESENTATION and MAG, each with a warning,
             // listed in message order rather than byte order.
             boundary(b, {0, 0, 1, 0, 1, 1, 0, 0}).text(R::STRING, "s").bits(R::STRANS, 0)
                 .bits(R::PRESENTATION, 0).real(R::MAG, {0x4110000000000000ull}).empty(R::ENDEL);
         }), "", {"polygon 0 1/0 @98 (0,0) (1,0) (1,1)"},
         {at("STRANS", e + 58, "element", "STRANS record outside a reference or TEXT was ignored"),
          at("STRING", e + 52, "element", "STRING record outside TEXT was ignored"),
          at("MAG", e + 70, "element", "transform record outside a reference or TEXT was ignored"),
          at("PRESENTATION", e + 64, "TEXT", "unusable PRESENTATION record was ignored")}},
    };
    for (const Case& c : cases) check(c);
}

TEST(GdsiiReaderTest, References) {
    const uint64_t e = first_element;
    // AREF plus SNAME "SUB" take 4 + 8 bytes, so the next record sits at e + 12.
    auto aref = [](GdsBytes& b) -> GdsBytes& {
        return b.empty(R::AREF).text(R::SNAME, "SUB");
    };
    const Case cases[] = {
        {"aref lattice", in_cell([&](GdsBytes& b) {
             aref(b).i16(R::COLROW, {3, 2}).i32(R::XY, {0, 0, 300, 0, 0, 200}).empty(R::ENDEL);
         }), "",
         {"aref 0 SUB @98 (0,0) rot=0 mag=1 lattice 3x2 col=(300,0)/3 row=(0,200)/2 regular"}, {}},
        {"aref at 45 degrees", in_cell([&](GdsBytes& b) {
             // Adding an ANGLE turns the verdict on the first row's three points from regular to
             // irregular.
             aref(b).real(R::ANGLE, {0x422D000000000000ull}).i16(R::COLROW, {3, 2})
                 .i32(R::XY, {0, 0, 300, 0, 0, 200}).empty(R::ENDEL);
         }), "",
         {"aref 0 SUB @98 (0,0) rot=45 mag=1 lattice 3x2 col=(300,0)/3 row=(0,200)/2 irregular"},
         {}},
        {"aref at 90 degrees", in_cell([&](GdsBytes& b) {
             // Here the column point lies on the y axis and the row point on negative x, and with
             // this ANGLE the lattice counts as regular.
             aref(b).real(R::ANGLE, {0x425A000000000000ull}).i16(R::COLROW, {1, 1})
                 .i32(R::XY, {0, 0, 0, 300, -200, 0}).empty(R::ENDEL);
         }), "",
         {"aref 0 SUB @98 (0,0) rot=90 mag=1 lattice 1x1 col=(0,300)/1 row=(-200,0)/1 regular"},
         {}},
        {"zero columns", in_cell([&](GdsBytes& b) { aref(b).i16(R::COLROW, {0, 3}); }),
         at("COLROW", e + 12, "AREF", "columns and rows must be positive")},
        {"two points", in_cell([&](GdsBytes& b) {
             // Two control points are rejected at the element start once ENDEL is reached.
             aref(b).i16(R::COLROW, {1, 1}).i32(R::XY, {0, 0, 1, 1}).empty(R::ENDEL);
         }), at("AREF", e, "AREF", "AREF must contain exactly 3 control points")},
        {"aref without colrow", in_cell([&](GdsBytes& b) {
             aref(b).i32(R::XY, {0, 0, 1, 0, 0, 1}).empty(R::ENDEL);
         }), at("AREF", e, "element", "missing required element field")},
        {"sref", in_cell([](GdsBytes& b) {
             // STRANS 0x8006 mirrors and also carries absolute flags, which draw a warning with no
             // location. SNAME may name a cell the file never defines.
             b.empty(R::SREF).text(R::SNAME, "LATER").bits(R::STRANS, 0x8006)
                 .real(R::MAG, {0x4120000000000000ull}).i32(R::XY, {5, -5}).empty(R::ENDEL);
         }), "", {"sref 0 LATER @98 (5,-5) rot=0 mag=2 mirrored"},
         {"absolute GDSII magnification/rotation flags were ignored"}},
        {"sref with two points", in_cell([](GdsBytes& b) {
             // An SREF takes exactly one point.
             b.empty(R::SREF).text(R::SNAME, "S").i32(R::XY, {5, -5, 1, 1}).empty(R::ENDEL);
         }), at("SREF", e, "element", "element must contain exactly 1 point")},
        {"zero magnification", in_cell([](GdsBytes& b) {
             // MAG sits at e + 10, after SREF (4) and SNAME "S" (6).
             b.empty(R::SREF).text(R::SNAME, "S").real(R::MAG, {0});
         }), at("MAG", e + 10, "transform", "magnification must be positive")},
        {"undecodable angle", in_cell([](GdsBytes& b) {
             // An ANGLE that fails to decode gives the real decoder's own message, prefixed with
             // the record's location.
             b.empty(R::SREF).text(R::SNAME, "S").real(R::ANGLE, {0x4100000000000001ull});
         }), at("ANGLE", e + 10, "transform", "GDSII real at byte 0: unnormalized mantissa")},
        // Zeros with exponent or sign bits, as some writers emit them, are zeros.
        {"zero angle and magnification with exponent bits", in_cell([](GdsBytes& b) {
             // Both zeros read as 0, so the events show rot=0 and mag=1. Their warnings merge into
             // one at the first ANGLE, e + 22, and the second SREF starts at e + 50, byte 148.
             b.empty(R::SREF).text(R::SNAME, "S").real(R::MAG, {0x4110000000000000ull})
                 .real(R::ANGLE, {0x4000000000000000ull}).i32(R::XY, {5, -5}).empty(R::ENDEL);
             b.empty(R::SREF).text(R::SNAME, "S").real(R::ANGLE, {0x8000000000000000ull})
                 .i32(R::XY, {1, 1}).empty(R::ENDEL);
         }), "", {"sref 0 S @98 (5,-5) rot=0 mag=1", "sref 0 S @148 (1,1) rot=0 mag=1"},
         {at("ANGLE", e + 22, "transform", "noncanonical GDSII zero real was read as 0") +
          " (2 occurrences)"}},
        {"strans as integer", in_cell([](GdsBytes& b) {
             // STRANS must be a bit array; a 2-byte integer is rejected.
             b.empty(R::SREF).text(R::SNAME, "S").i16(R::STRANS, {0});
         }), at("STRANS", e + 10, "transform", "invalid STRANS")},
        {"second sname", in_cell([](GdsBytes& b) {
             // A second SNAME is an error, not a warning.
             b.empty(R::SREF).text(R::SNAME, "S").text(R::SNAME, "T");
         }), at("SNAME", e + 10, "reference", "invalid SNAME")},
        {"colrow in sref", in_cell([](GdsBytes& b) { b.empty(R::SREF).i16(R::COLROW, {1, 1}); }),
         at("COLROW", e + 4, "AREF", "invalid COLROW")},
    };
    for (const Case& c : cases) check(c);
}

TEST(GdsiiReaderTest, ElementProperties) {
    const uint64_t e = first_element;
    const Case cases[] = {
        {"two pairs", in_cell([](GdsBytes& b) {
             // The event lists the later pair first: [2:B], then [1:A].
             boundary(b, {0, 0, 1, 0, 1, 1, 0, 0}).i16(R::PROPATTR, {1}).text(R::PROPVALUE, "A")
                 .i16(R::PROPATTR, {2}).text(R::PROPVALUE, "B").empty(R::ENDEL);
         }), "", {"polygon 0 1/0 @98 (0,0) (1,0) (1,1) props=[2:B][1:A]"}, {}},
        // Pairs are visited from the last: (1, A), (2, B), then (1, A) again is skipped.
        {"distinct pairs from the last", in_cell([](GdsBytes& b) {
             boundary(b, {0, 0, 1, 0, 1, 1, 0, 0}).i16(R::PROPATTR, {1}).text(R::PROPVALUE, "A")
                 .i16(R::PROPATTR, {2}).text(R::PROPVALUE, "B").i16(R::PROPATTR, {1})
                 .text(R::PROPVALUE, "A").empty(R::ENDEL);
         }), "", {"polygon 0 1/0 @98 (0,0) (1,0) (1,1) props=[1:A][2:B]"}, {}},
        {"dangling attributes", in_cell([](GdsBytes& b) {
             // Each dangling PROPATTR is reported at the record that cut it off: PROPATTR 1 at the
             // next PROPATTR (e + 58), PROPATTR 3 at ENDEL (e + 82). The extra PROPVALUE "z" is
             // reported at its own offset, e + 70.
             boundary(b, {0, 0, 1, 0, 1, 1, 0, 0}).i16(R::PROPATTR, {1}).i16(R::PROPATTR, {2})
                 .text(R::PROPVALUE, "xy").text(R::PROPVALUE, "z").i16(R::PROPATTR, {3})
                 .empty(R::ENDEL);
         }), "", {"polygon 0 1/0 @98 (0,0) (1,0) (1,1) props=[2:xy]"},
         {at("PROPATTR", e + 58, "current element", "PROPATTR not followed by PROPVALUE was dropped"),
          at("ENDEL", e + 82, "current element", "PROPATTR without a PROPVALUE was dropped"),
          at("PROPVALUE", e + 70, "current element", "unusable PROPVALUE record was ignored")}},
    };
    for (const Case& c : cases) check(c);
}

TEST(GdsiiReaderTest, TrailingDataAndIgnoredRecords) {
    // After ENDLIB, zero bytes pass silently, but a nonzero byte draws a warning and nothing after
    // it is read.
    GdsBytes padded;
    padded.library_start().empty(R::ENDLIB).raw(std::vector<uint8_t>(5000, 0));
    GdsBytes second_library;
    // ENDLIB ends at 66, so after 4100 zeros the HEADER starts at 4166; its first length byte is
    // zero, making its second byte, 4167, the first nonzero one.
    second_library.library_start().empty(R::ENDLIB).raw(std::vector<uint8_t>(4100, 0))
        .i16(R::HEADER, {600});
    GdsBytes neutral;
    neutral.library_start().structure_start("TOP");
    // Geometry-neutral records are counted by type and reported together in one warning.
    for (int i = 0; i < 10; ++i) neutral.i16(R::SPACING, {1});
    neutral.empty(R::ENDSTR).text(R::FONTS, "f").empty(R::ENDLIB);
    const Case cases[] = {
        {"zero padding", padded.bytes, "", {}, {}},
        {"second library", second_library.bytes, "", {},
         {"t.gds: nonzero trailing tape data at byte 4167 was ignored; only the first library "
          "was read"}},
        {"neutral records", neutral.bytes, "", {},
         {"ignored geometry-neutral GDSII records: SPACING=10 FONTS=1"}},
    };
    for (const Case& c : cases) check(c);
}

TEST(GdsiiReaderTest, ReceiverFailureStopsTheRead) {
    std::vector<uint8_t> bytes = in_cell([](GdsBytes& b) {
        boundary(b, {0, 0, 1, 0, 1, 1, 0, 0}).empty(R::ENDEL);
        boundary(b, {0, 0, 1, 0, 1, 1, 0, 0}).empty(R::ENDEL);
    });
    MemoryInputStream stream(bytes);
    ErrorHandler error;
    RecordingSink sink(error);
    // fail_polygons makes the sink reject polygons; the read must stop with a located error
    // instead of going on.
    sink.fail_polygons = true;
    std::shared_ptr<ostra::Properties> properties;
    EXPECT_FALSE(read_gdsii(stream, "t.gds", properties, sink, error));
    EXPECT_EQ(error.message,
              at("BOUNDARY", first_element, "element conversion", "coordinate out of range"));
    // The count stays at three, so nothing after the first boundary reaches the sink.
    EXPECT_EQ(sink.events.size(), 3u);
}

// Every cut of a valid file fails with a truncation error; nothing is read past the cut.
TEST(GdsiiReaderTest, EveryTruncationOfAFileFails) {
    std::ifstream file(ostra_test::test_data_path("gdsii/basic.gds"), std::ios::binary);
    std::vector<uint8_t> whole((std::istreambuf_iterator<char>(file)), {});
    ASSERT_GT(whole.size(), 600u);
    // Cuts run from empty input up to four bytes short of the end, so every prefix lacks at least
    // the file's last four bytes.
    for (size_t cut = 0; cut + 4 <= whole.size(); ++cut) {
        std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
        ReadResult result = read_bytes(part, 7);
        ASSERT_FALSE(result.ok) << cut;
        EXPECT_EQ(result.error.rfind("t.gds: GDSII record ", 0), 0u) << result.error;
        EXPECT_NE(result.error.find("truncated input"), std::string::npos) << result.error;
    }
}

// Damaged copies of a valid file: each read ends, with events or with an error, never a crash.
TEST(GdsiiReaderTest, DamagedFilesNeverCrash) {
    std::ifstream file(ostra_test::test_data_path("gdsii/basic.gds"), std::ios::binary);
    std::vector<uint8_t> whole((std::istreambuf_iterator<char>(file)), {});
    ASSERT_GT(whole.size(), 600u);
    // A fixed seed and the xorshift steps 13, 7 and 17 make the damage the same on every run.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    int failures = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> damaged = whole;
        int flips = 1 + static_cast<int>(next() % 4);
        // Each round overwrites one to four random positions with random bytes.
        for (int f = 0; f < flips; ++f) damaged[next() % damaged.size()] = static_cast<uint8_t>(next());
        ReadResult result = read_bytes(damaged);
        if (!result.ok) {
            ++failures;
            EXPECT_EQ(result.error.rfind("t.gds: ", 0), 0u) << result.error;
        }
    }
    // At least one damaged copy must be rejected, so the rounds do reach the error paths.
    EXPECT_GT(failures, 0);
}

// A stream that yields one element with more XY records than the point bound allows, without
// holding the file in memory.
class EndlessXYStream : public InputStream {
public:
    // The prefix opens a library, cell TOP and a BOUNDARY; record is one XY of 8191 pairs, the
    // most a record allows.
    EndlessXYStream() {
        GdsBytes start;
        start.library_start().structure_start("TOP").empty(R::BOUNDARY);
        prefix = start.bytes;
        GdsBytes xy;
        xy.i32(R::XY, std::vector<int64_t>(2 * 8191, 1));
        record = xy.bytes;
    }
    // Never runs dry: after the prefix it serves record over and over, and it always delivers all
    // n bytes.
    bool read(uint8_t* buffer, uint64_t n, uint64_t& delivered, ErrorHandler&) override {
        delivered = 0;
        while (delivered < n) {
            const std::vector<uint8_t>& source = offset < prefix.size() ? prefix : record;
            // With a 102-byte prefix and a 65532-byte record, offset 65634 maps to byte 0 of the
            // second copy of record.
            uint64_t inside = offset < prefix.size() ? offset : (offset - prefix.size()) % record.size();
            uint64_t take = std::min<uint64_t>(n - delivered, source.size() - inside);
            std::memcpy(buffer + delivered, source.data() + inside, take);
            delivered += take;
            offset += take;
        }
        return true;
    }
    std::vector<uint8_t> prefix;
    std::vector<uint8_t> record;
    uint64_t offset = 0;
};

TEST(GdsiiReaderTest, PointsOfOneElementAreBounded) {
    EndlessXYStream stream;
    ErrorHandler error;
    RecordingSink sink(error);
    std::shared_ptr<ostra::Properties> properties;
    EXPECT_FALSE(read_gdsii(stream, "t.gds", properties, sink, error));
    // 2048 records of 8191 pairs fit under 2^24 points; the 2049th does not.
    const uint64_t position = first_element + 4 + 2048 * (4 + 8 * 8191);
    EXPECT_EQ(error.message,
              at("XY", position, "current element", "logical XY count exceeds configured bound"));
}

}  // namespace
