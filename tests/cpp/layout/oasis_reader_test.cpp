/*
 * Runs the OASIS reader end to end on files assembled byte by byte with OasBytes. read_oasis_bytes
 * parses a whole file and gathers the sink's events, element strings, warnings, renames and
 * properties into a ReadResult, and each test compares those with expected text. Error messages
 * carry a prefix with the file name, the record name and ID, and the byte where that record began.
 * The tests cover framing, validation and table offsets, CBLOCK decompression, name tables, modal
 * variables and repetitions, the geometry records, properties, forward references, truncation and
 * random damage, file loading, and the CBLOCK input layer with its CRC and checksum.
 */
#include "layout/oasis_reader.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "component/component.hpp"
#include "layout/layout_format.hpp"
#include "layout/layout_loading.hpp"
#include "layout/oasis_reader_input.hpp"
#include "tests/cpp/layout/oasis_test_support.hpp"
#include "tests/cpp/temporary_path.hpp"

namespace {

using namespace oasis_test;
using Bytes = std::vector<uint8_t>;

// A whole file: START, the body, END (scheme 0).
Bytes oasis_file(const OasBytes& body, uint64_t unit = 1000) {
    OasBytes file;
    file.start(unit).raw(body.bytes).end();
    return file.bytes;
}

// CELL "TOP" followed by the body.
Bytes cell_file(const OasBytes& body) {
    OasBytes cell;
    // u(14) is the CELL record by name, as the error prefixes show. It takes five bytes with
    // "TOP", which is why positions below add 5 to first_record.
    cell.u(14).str("TOP").raw(body.bytes);
    return oasis_file(cell);
}

// Builds the reader's error prefix: the file name f.oas, the record name, the record ID and the
// byte where that record starts.
std::string prefix(const char* record, int id, uint64_t position) {
    return std::string("f.oas: ") + record + " record " + std::to_string(id) + " at byte " +
           std::to_string(position) + ": ";
}

// Position of the first record after START (13 magic bytes, START of 1 + 4 + 3 + 1 + 12 bytes).
constexpr uint64_t first_record = 13 + 21;

TEST(OasReaderTest, MinimalFileSendsUnitsRenameAndFinish) {
    ReadResult result = read_oasis_bytes(oasis_file(OasBytes()));
    ASSERT_TRUE(result.ok) << result.message;
    // Even a file with no records between START and END sends units, rename and finish. Without
    // library properties, library stays null.
    EXPECT_EQ(result.events, (std::vector<std::string>{"units 100/1", "rename 0", "finish"}));
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(result.library, nullptr);
}

TEST(OasReaderTest, EveryPieceSizeReadsTheSameEvents) {
    OasBytes body;
    body.u(14).str("TOP").u(20).byte(0x7B).u(1).u(2).u(10).u(5).s(3).s(-4);
    Bytes file = oasis_file(body);
    ReadResult whole = read_oasis_bytes(file);
    ASSERT_TRUE(whole.ok) << whole.message;
    // Feeding the same bytes in pieces of 1, 2 and 7 must not change the events, so where input
    // boundaries fall cannot change the result.
    for (uint64_t piece : {1, 2, 7}) EXPECT_EQ(read_oasis_bytes(file, piece).events, whole.events);
}

TEST(OasReaderTest, FrameErrors) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    // With nothing between START and END, END begins at first_record.
    uint64_t end_at = first_record;
    // The version string "1.00" is refused even though it names the same number as "1.0".
    OasBytes v100;
    v100.raw({'%', 'S', 'E', 'M', 'I', '-', 'O', 'A', 'S', 'I', 'S', '\r', '\n'})
        .u(1).str("1.00").u(0).u(1000).u(0).zero_offsets().end();
    OasBytes unit0;
    unit0.start(0).end();
    // Real type 1 with value 5 is -5, so this unit fails the same positivity check as unit 0.
    OasBytes negative_unit;
    negative_unit.raw({'%', 'S', 'E', 'M', 'I', '-', 'O', 'A', 'S', 'I', 'S', '\r', '\n'})
        .u(1).str("1.0").u(1).u(5).u(0).zero_offsets().end();
    OasBytes short_end, long_end, missing_end, trailing, record35, second_start, xelement,
        offset_flag, wrong_first;
    short_end.start().end(0, -1);
    long_end.start().end(0, 1);
    // The lone 0 byte after START is consumed, so the missing END is reported one byte past
    // end_at.
    missing_end.start().u(0);
    trailing.start().end().byte(0);
    record35.start().u(35).end();
    second_start.start().u(1).end();
    xelement.start().u(32).end();
    // Offset flag 2 fails inside START, before any offsets are read.
    offset_flag.raw({'%', 'S', 'E', 'M', 'I', '-', 'O', 'A', 'S', 'I', 'S', '\r', '\n'})
        .u(1).str("1.0").u(0).u(1000).u(2);
    wrong_first.raw({'%', 'S', 'E', 'M', 'I', '-', 'O', 'A', 'S', 'I', 'S', '\r', '\n'}).u(2);
    Bytes bad_magic = oasis_file(OasBytes());
    // Byte 5 lies inside the 13-byte magic.
    bad_magic[5] = 'X';
    const Case cases[] = {
        {"version", v100.bytes, prefix("START", 1, 13) + "unsupported OASIS version"},
        {"unit 0", unit0.bytes, prefix("START", 1, 13) + "OASIS unit must be positive"},
        {"negative unit", negative_unit.bytes,
         prefix("START", 1, 13) + "OASIS unit must be positive"},
        {"short END", short_end.bytes,
         prefix("END", 2, end_at) + "END record is not exactly 256 bytes"},
        {"long END", long_end.bytes,
         prefix("END", 2, end_at) + "END record is not exactly 256 bytes"},
        {"missing END", missing_end.bytes, prefix("END", 2, end_at + 1) + "missing END record"},
        {"trailing", trailing.bytes, prefix("END", 2, end_at) + "trailing bytes follow END"},
        {"record 35", record35.bytes, prefix("UNKNOWN", 35, end_at) + "record ID exceeds 34"},
        {"second START", second_start.bytes,
         prefix("START", 1, end_at) + "START is not the first record"},
        {"XELEMENT", xelement.bytes, prefix("XELEMENT", 32, end_at) + "XELEMENT is unsupported"},
        {"offset flag", offset_flag.bytes, prefix("START", 1, 13) + "offset flag must be 0 or 1"},
        {"first record", wrong_first.bytes,
         prefix("END", 2, 13) + "expected START as the first record"},
        {"magic", bad_magic, prefix("START", 1, 13) + "invalid OASIS magic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult result = read_oasis_bytes(c.bytes);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, c.message);
    }
}

TEST(OasReaderTest, UnitScaleIsExact) {
    OasBytes third;
    // Real type 4 is the ratio 1/3. The units event is 100000 divided by the unit, kept as an
    // exact fraction, so 1/3 gives 300000/1, 1000 gives 100/1 and 3 gives 100000/3.
    third.raw({'%', 'S', 'E', 'M', 'I', '-', 'O', 'A', 'S', 'I', 'S', '\r', '\n'})
        .u(1).str("1.0").u(4).u(1).u(3).u(0).zero_offsets().end();
    ReadResult result = read_oasis_bytes(third.bytes);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.events.front(), "units 300000/1");
    EXPECT_EQ(read_oasis_bytes(oasis_file(OasBytes(), 3)).events.front(), "units 100000/3");
}

TEST(OasReaderTest, ValidationSignatures) {
    // Scheme 1 is the CRC32 and scheme 2 the byte checksum, the same two values
    // OasValidationAccumulator computes at the end of this file.
    for (uint64_t scheme : {1, 2}) {
        OasBytes file;
        file.start().u(14).str("TOP").end(scheme);
        ReadResult good = read_oasis_bytes(file.bytes);
        EXPECT_TRUE(good.ok) << good.message;
        Bytes flipped = file.bytes;
        // The CELL ID and the length take the first two bytes after first_record, so offset 3 is
        // the second letter of the name.
        flipped[first_record + 3] ^= 0x01;  // inside the cell name: still a valid name
        ReadResult bad = read_oasis_bytes(flipped);
        EXPECT_FALSE(bad.ok);
        // The mismatch is reported against END, which begins at first_record + 5.
        EXPECT_EQ(bad.message,
                  prefix("END", 2, first_record + 5) + "validation signature mismatch");
    }
}

TEST(OasReaderTest, TableOffsetsInEndAreCheckedAgainstTheFileSize) {
    // START uses offset flag 1, so the twelve table-offset values move into END: a flag of 1, the
    // offset under test and ten zeros. The padding string fills END to exactly 256 bytes. The 2
    // subtracted covers the padding's two-byte length, since the padding is 240 bytes long, and
    // the 1 covers the validation scheme.
    auto make = [](uint64_t offset) {
        OasBytes file;
        file.raw({'%', 'S', 'E', 'M', 'I', '-', 'O', 'A', 'S', 'I', 'S', '\r', '\n'})
            .u(1).str("1.0").u(0).u(1000).u(1);
        size_t end_at = file.bytes.size();
        file.u(2).u(1).u(offset);
        for (int i = 0; i < 10; ++i) file.u(0);
        size_t used = file.bytes.size() - end_at;
        file.str(std::string(256 - used - 2 - 1, '\0')).u(0);
        return file.bytes;
    };
    uint64_t size = make(0).size();
    // START is 9 bytes here, without offsets, so END starts at 22 and the file is 278 bytes long.
    // An offset of size - 1, the last byte, passes, and an offset of size is refused.
    ASSERT_EQ(size, 13u + 9u + 256u);
    EXPECT_TRUE(read_oasis_bytes(make(size - 1)).ok);
    ReadResult outside = read_oasis_bytes(make(size));
    EXPECT_EQ(outside.message, prefix("END", 2, 22) + "table offset lies outside the file");
}

TEST(OasReaderTest, CblockRecordsContinueTheCell) {
    OasBytes inside;
    // The content opens with a single 0 byte. Its rectangle then sets the modal x, y, width and
    // height to 3, 4, 10 and 5.
    inside.u(0).u(20).byte(0x7B).u(1).u(2).u(10).u(5).s(3).s(4);
    OasBytes body;
    // The last rectangle, with info 0x08, supplies only y = 7. Its x of 3 and its 10 by 5 size
    // come from modal values set inside the CBLOCK, so modal state carries across the block
    // boundary.
    body.u(14).str("TOP").u(20).byte(0x7B).u(1).u(2).u(1).u(1).s(0).s(0)
        .cblock(inside.bytes).u(20).byte(0x08).s(7);
    ReadResult result = read_oasis_bytes(oasis_file(body));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.elements,
              (std::vector<std::string>{"box 0 1/2 (0,0) (1,0) (1,1) (0,1)",
                                        "box 0 1/2 (3,4) (13,4) (13,9) (3,9)",
                                        "box 0 1/2 (3,7) (13,7) (13,12) (3,12)"}));
}

TEST(OasReaderTest, CblockErrors) {
    struct Case {
        const char* name;
        OasBytes body;
        std::string message;
    };
    OasBytes cell_inside, nested, type1, empty, more, less, extra, beyond_file, huge, garbage;
    OasBytes cell_record;
    cell_record.u(0).u(14).str("A");
    uint64_t cblock_at = first_record + 5;  // after CELL "TOP"
    cell_inside.u(14).str("TOP").cblock(cell_record.bytes);
    OasBytes inner;
    inner.cblock({0});
    nested.u(14).str("TOP").cblock(inner.bytes);
    type1.u(14).str("TOP").u(34).u(1).u(1).u(1).byte(0);
    // 0x03 0x00 is a complete raw DEFLATE stream that yields no bytes, so the block holds no
    // records.
    empty.u(14).str("TOP").u(34).u(0).u(0).u(2).byte(0x03).byte(0x00);
    more.u(14).str("TOP").cblock({0, 0, 0}, -1);
    less.u(14).str("TOP").cblock({0, 0, 0}, 1);
    extra.u(14).str("TOP").cblock({0, 0, 0}, 0, 0, {0x00, 0x00});
    beyond_file.u(14).str("TOP").cblock({0, 0, 0}, 0, 400);
    // Declared sizes of 2^29 are refused by the byte/work bound before any payload is needed.
    huge.u(14).str("TOP").u(34).u(0).u(uint64_t(1) << 29).u(uint64_t(1) << 29);
    // Compression type 0 followed by three 0xFF bytes is not a valid raw DEFLATE stream.
    garbage.u(14).str("TOP").u(34).u(0).u(4).u(3).byte(0xFF).byte(0xFF).byte(0xFF);
    std::string cblock = "f.oas: CBLOCK record 34 at byte " + std::to_string(cblock_at) + ": ";
    // An error inside a CBLOCK names the inner record, then the CBLOCK's position in the file and
    // the offset within the decompressed data. The CELL sits at decompressed byte 1, after the
    // leading 0 byte. The more and less cases show that the reader catches both an overrun and a
    // shortfall of the declared count.
    const Case cases[] = {
        {"cell", cell_inside,
         "f.oas: CELL record 14 at byte " + std::to_string(cblock_at) +
             " (CBLOCK at byte " + std::to_string(cblock_at) +
             ", decompressed byte 1): CELL is forbidden inside CBLOCK"},
        {"nested", nested,
         "f.oas: CBLOCK record 34 at byte " + std::to_string(cblock_at) + " (CBLOCK at byte " +
             std::to_string(cblock_at) + ", decompressed byte 0): nested CBLOCK is forbidden"},
        {"type", type1, cblock + "unsupported CBLOCK compression type"},
        {"empty", empty, cblock + "CBLOCK contains no decompressed records"},
        {"more", more, cblock + "decompressed byte count exceeds the declared count"},
        {"less", less, cblock + "decompressed byte count does not match the declared count"},
        {"extra", extra, cblock + "raw DEFLATE stream has extra compressed payload"},
        {"huge", huge, cblock + "CBLOCK exceeds the configured byte/work bound"},
        {"garbage", garbage, cblock + "invalid raw DEFLATE stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult result = read_oasis_bytes(oasis_file(c.body));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, c.message);
    }
    // A compressed size that runs past the end of the file fails as truncated input, so this case
    // is matched by substring.
    ReadResult truncated = read_oasis_bytes(oasis_file(beyond_file));
    EXPECT_FALSE(truncated.ok);
    EXPECT_NE(truncated.message.find("OASIS CBLOCK compressed payload at byte"), std::string::npos)
        << truncated.message;
    EXPECT_NE(truncated.message.find("truncated input"), std::string::npos);
}

TEST(OasReaderTest, NameTableErrors) {
    struct Case {
        const char* name;
        OasBytes body;
        std::string message;
    };
    // u(3) is an implicit CELLNAME and u(4) an explicit one, so both kinds in one table are
    // refused. In the number-twice case, reference 7 is given twice.
    Case cases[] = {
        {"mixed", OasBytes().u(3).str("A").u(4).str("B").u(5),
         "CELLNAME table mixes implicit and explicit records"},
        {"value twice", OasBytes().u(3).str("A").u(3).str("A"),
         "CELLNAME table assigns one value to multiple references"},
        {"number twice", OasBytes().u(4).str("A").u(7).u(4).str("B").u(7),
         "CELLNAME table repeats reference 7"},
        {"empty n-string", OasBytes().u(3).str(""), "OASIS CELLNAME string is an empty n-string"},
        {"space in n-string", OasBytes().u(7).str("a b"),
         "OASIS PROPNAME string contains an invalid character"},
        {"reversed interval", OasBytes().u(11).str("L").u(4).u(5).u(3).u(0),
         "OASIS LAYERNAME bounded interval is reversed"},
        {"interval type", OasBytes().u(11).str("L").u(5),
         "OASIS LAYERNAME interval type exceeds 4"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult result = read_oasis_bytes(oasis_file(c.body));
        EXPECT_FALSE(result.ok);
        // Only the text after the prefix is compared, because each failing record sits at a
        // different byte.
        EXPECT_NE(result.message.find(": " + c.message), std::string::npos) << result.message;
    }
    OasBytes xnames;
    // Two XNAME records with the same attribute and string are accepted, so the duplicate checks
    // above are not applied to XNAME.
    xnames.u(30).u(1).str("x").u(30).u(1).str("x");
    EXPECT_TRUE(read_oasis_bytes(oasis_file(xnames)).ok);
}

TEST(OasReaderTest, NameRecordsCloseTheCellAndWarnOnce) {
    OasBytes closed;
    // The LAYERNAME after CELL TOP ends the cell. The rectangle after it, at first_record + 5 + 5
    // once the five LAYERNAME bytes are past, is therefore outside any cell.
    closed.u(14).str("TOP").u(11).str("L").u(0).u(0).u(20).byte(0x7B).u(1).u(2).u(1).u(1).s(0).s(0);
    ReadResult result = read_oasis_bytes(oasis_file(closed));
    EXPECT_EQ(result.message,
              prefix("RECTANGLE", 20, first_record + 5 + 5) + "RECTANGLE appears outside a cell");

    OasBytes warned;
    warned.u(11).str("L").u(0).u(0).u(30).u(5).str("x").u(12).str("T").u(1).u(2).u(3).u(0)
        .u(28).byte(0x14).str("P").u(8).u(1);  // properties on LAYERNAME: counted, dropped
    result = read_oasis_bytes(oasis_file(warned));
    ASSERT_TRUE(result.ok) << result.message;
    // Each warning appears once, in the order its record appears.
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{"LAYERNAME metadata was ignored",
                                        "XNAME metadata was ignored",
                                        "unsupported name-table property metadata was ignored"}));
}

TEST(OasReaderTest, LayerBeyondUint32) {
    OasBytes body;
    // Layer 2^32 is one past the uint32 range and is refused at the rectangle.
    body.u(20).byte(0x7B).u(uint64_t(1) << 32);
    ReadResult result = read_oasis_bytes(cell_file(body));
    EXPECT_EQ(result.message,
              prefix("RECTANGLE", 20, first_record + 5) +
                  "OASIS geometry layer exceeds uint32 range");
}

struct ElementCase {
    const char* name;
    OasBytes body;  // records after CELL "TOP"
    std::vector<std::string> elements;
    std::string message;  // expected error text after the record prefix, or empty
};

// Runs each case inside CELL TOP. A failing case must contain the expected text and must still
// begin with the f.oas prefix.
void check_elements(std::vector<ElementCase>& cases) {
    for (ElementCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult result = read_oasis_bytes(cell_file(c.body));
        if (c.message.empty()) {
            ASSERT_TRUE(result.ok) << result.message;
            EXPECT_EQ(result.elements, c.elements);
        } else {
            EXPECT_FALSE(result.ok);
            EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
            EXPECT_EQ(result.message.rfind("f.oas: ", 0), 0u) << result.message;
        }
    }
}

TEST(OasReaderTest, Repetitions) {
    // A 1x1 box at the origin on 1/2 with the repetition bytes that follow.
    auto box = [](std::initializer_list<uint8_t> repetition) {
        OasBytes body;
        body.u(20).byte(0x7F).u(1).u(2).u(1).u(1).s(0).s(0).raw(repetition);
        return body;
    };
    const std::string square = "box 0 1/2 (0,0) (1,0) (1,1) (0,1)";
    // Repetition traces: type 2 stores the column count minus 2 and then the spacing, so {2, 0, 5}
    // is 2 columns 5 apart. Type 4 stores the count minus 2 and then each gap, so gaps 3 and 5
    // place copies at 0, 3 and 8. Type 5 multiplies the gaps by a grid, here 10. Type 9 holds one
    // g-delta, where 0x32 = 50 is north 3. Type 10 adds g-deltas, east 2 then north 3. The
    // dimension case encodes 2^24 - 1, which means 2^24 + 1 columns. The expansion case asks for
    // 4097 by 4096 copies.
    std::vector<ElementCase> cases = {
        {"type 0 first", box({0}), {}, "undefined OASIS modal variable repetition"},
        {"type 2", box({2, 0, 5}), {square + " lattice 2x1 (5,0) (0,0)"}, ""},
        {"type 1", box({1, 0, 0, 3, 4}), {square + " lattice 2x2 (3,0) (0,4)"}, ""},
        {"type 3", box({3, 1, 6}), {square + " lattice 3x1 (0,6) (0,0)"}, ""},
        {"type 4", box({4, 1, 3, 5}), {square + " list (0,0) (3,0) (8,0)"}, ""},
        {"type 5", box({5, 1, 10, 3, 5}), {square + " list (0,0) (30,0) (80,0)"}, ""},
        {"type 6", box({6, 0, 7}), {square + " list (0,0) (0,7)"}, ""},
        {"type 9", box({9, 0, 0x32}), {square + " lattice 2x1 (0,3) (0,0)"}, ""},
        {"type 10", box({10, 1, 0x20, 0x32}), {square + " list (0,0) (2,0) (2,3)"}, ""},
        {"type 11", box({11, 1, 3, 0x20, 0x32}), {square + " list (0,0) (6,0) (6,9)"}, ""},
        {"type 12", box({12}), {}, "OASIS repetition type exceeds 11"},
        {"dimension", box({2, 0xFF, 0xFF, 0xFF, 0x07, 1}), {},
         "OASIS repetition dimension exceeds the configured bound"},
        {"expansion", box({1, 0xFF, 0x1F, 0xFE, 0x1F, 1, 1}), {},
         "OASIS repetition expansion exceeds the configured bound"},
        {"expansion type 8", box({8, 0xFF, 0x1F, 0xFE, 0x1F, 0, 0}), {},
         "OASIS repetition expansion exceeds the configured bound"},
        {"huge list, few bytes", box({4, 0xFE, 0xFF, 0xFF, 0x07}), {}, "truncated input"},
    };
    // The huge list declares about 2^24 spacings but supplies none, so it fails only when its
    // bytes run out.
    check_elements(cases);

    OasBytes biggest;
    // 16777214 + 2 gives 2^24 columns, the largest single dimension accepted, since the dimension
    // case shows that more is refused.
    biggest.u(20).byte(0x7F).u(1).u(2).u(1).u(1).s(0).s(0).u(2).u(16777214).u(1);
    OasBytes grid;
    // 4094 + 2 on each axis gives 4096 by 4096 = 2^24 copies, which meets the expansion limit
    // exactly.
    grid.u(20).byte(0x7F).u(1).u(2).u(1).u(1).s(0).s(0).u(1).u(4094).u(4094).u(1).u(1);
    OasBytes reuse;
    // Info 0x0C supplies y and a repetition, and repetition type 0 reuses the previous lattice.
    reuse.raw(box({2, 0, 5}).bytes).u(20).byte(0x0C).s(9).u(0);
    OasBytes overflow;
    // Type 1 with 3 columns spaced 2^62 apart puts the last copy at 2^63, which is past INT64_MAX.
    overflow.raw(box({1, 1, 0}).bytes).u(uint64_t(1) << 62).u(0);
    OasBytes wide8;
    // Column g-delta (2^62, 0) in the two-integer form, row g-delta (0, 0).
    wide8.raw(box({8, 1, 0, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 0x00,
                   0x00})
                  .bytes);
    // Displacement lists on a grid of 2^62, summed exactly beyond 128 bits.
    OasBytes huge_grid;
    huge_grid.raw(box({7, 0}).bytes).u(uint64_t(1) << 62).u(1);
    OasBytes huge_grid_overflow;
    // Type 11 with a grid of 2^62 and a g-delta of east 2 reaches x = 2^63, which is refused.
    huge_grid_overflow.raw(box({11, 0}).bytes).u(uint64_t(1) << 62).byte(0x20);
    std::vector<ElementCase> more = {
        {"type 7 on a huge grid", huge_grid,
         {square + " list (0,0) (0,4611686018427387904)"}, ""},
        {"type 11 on a huge grid", huge_grid_overflow, {},
         "OASIS repetition x offset exceeds the supported coordinate range"},
        {"2^24 instances", biggest, {square + " lattice 16777216x1 (1,0) (0,0)"}, ""},
        {"4096 x 4096", grid, {square + " lattice 4096x4096 (1,0) (0,1)"}, ""},
        {"modal reuse", reuse,
         {square + " lattice 2x1 (5,0) (0,0)",
          "box 0 1/2 (0,9) (1,9) (1,10) (0,10) lattice 2x1 (5,0) (0,0)"},
         ""},
        {"type 8 extent unchecked", wide8,
         {square + " lattice 3x2 (4611686018427387904,0) (0,0)"}, ""},
        {"extent overflow", overflow, {},
         "OASIS repetition x offset exceeds the supported coordinate range"},
    };
    check_elements(more);
}

TEST(OasReaderTest, RepetitionIsUndefinedAgainInTheNextCell) {
    OasBytes body;
    // The second CELL, B, clears the modal repetition, so type 0 in its rectangle has nothing to
    // reuse.
    body.u(20).byte(0x7F).u(1).u(2).u(1).u(1).s(0).s(0).u(2).u(0).u(5)
        .u(14).str("B").u(20).byte(0x7F).u(1).u(2).u(1).u(1).s(0).s(0).u(0);
    ReadResult result = read_oasis_bytes(cell_file(body));
    EXPECT_NE(result.message.find("undefined OASIS modal variable repetition"), std::string::npos)
        << result.message;
}

TEST(OasReaderTest, RelativePositions) {
    OasBytes body;
    // Record 16 switches to relative positions: the first placement lands at x 10, and the second
    // at 4 less, 6.
    body.u(16).u(17).byte(0xA0).str("A").s(10).u(17).byte(0x20).s(-4);
    ReadResult result = read_oasis_bytes(cell_file(body));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.elements, (std::vector<std::string>{"ref 0 A (10,0) rot=0 mag=1",
                                                         "ref 0 A (6,0) rot=0 mag=1"}));
    OasBytes overflow;
    // In relative mode, INT64_MAX plus 1 overflows the x coordinate.
    overflow.u(16).u(17).byte(0xA0).str("A").s(INT64_MAX).u(17).byte(0x20).s(1);
    result = read_oasis_bytes(cell_file(overflow));
    EXPECT_NE(result.message.find("OASIS x coordinate exceeds the supported coordinate range"),
              std::string::npos)
        << result.message;
    OasBytes reset;
    // After CELL B the modal position starts again from zero, so x 1 lands at (1,0) rather than
    // building on (10,10).
    reset.u(16).u(17).byte(0xB0).str("A").s(10).s(10).u(14).str("B").u(17).byte(0xA0).str("A").s(1);
    result = read_oasis_bytes(cell_file(reset));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.elements.back(), "ref 1 A (1,0) rot=0 mag=1");
}

TEST(OasReaderTest, GeometryRecords) {
    // In the OASIS layout, the rectangle info bits from high to low are S, W, H, X, Y, R, D, L.
    // 0x7B sets W, H, X, Y, D and L. 0xDB is a square with only a width given. 0x9B leaves out the
    // width, and no modal width exists to fall back on. 0xA0 sets S together with H. Info 0x10
    // supplies only x, so that rectangle reuses the layer, datatype, size and y.
    std::vector<ElementCase> cases = {
        {"outside", OasBytes(), {}, ""},
        {"square without width", OasBytes().u(20).byte(0x9B).u(1).u(2).s(0).s(0), {},
         "undefined OASIS modal variable geometry-w"},
        {"square", OasBytes().u(20).byte(0xDB).u(1).u(2).u(10).s(1).s(2).u(20).byte(0x10).s(20),
         {"box 0 1/2 (1,2) (11,2) (11,12) (1,12)", "box 0 1/2 (20,2) (30,2) (30,12) (20,12)"}, ""},
        {"square with height", OasBytes().u(20).byte(0xA0), {},
         "square RECTANGLE explicitly supplies a height"},
        {"shared fields",
         OasBytes().u(20).byte(0x7B).u(1).u(2).u(4).u(3).s(5).s(6).u(20).byte(0x10).s(9),
         {"box 0 1/2 (5,6) (9,6) (9,9) (5,9)", "box 0 1/2 (9,6) (13,6) (13,9) (9,9)"}, ""},
        {"polygon", OasBytes().u(21).byte(0x3B).u(1).u(2).u(0).u(2).s(10).s(5).s(1).s(1),
         {"polygon 0 1/2 (1,1) (11,1) (11,6) (1,6)"}, ""},
        {"polygon reserved", OasBytes().u(21).byte(0x80), {}, "POLYGON has reserved info bits set"},
        {"path type 2",
         OasBytes().u(22).byte(0xFB).u(1).u(2).u(5).u(0x0A).u(0).u(1).byte(0x10).s(0).s(0),
         {"path 0 1/2 (0,0) (8,0) w=10 type=2 ext=(5,5)"}, ""},
        {"path type 4",
         OasBytes().u(22).byte(0xFB).u(1).u(2).u(5).u(0x07).s(-3).u(0).u(1).byte(0x10).s(0).s(0),
         {"path 0 1/2 (0,0) (8,0) w=10 type=4 ext=(0,-3)"}, ""},
        {"path type 0",
         OasBytes().u(22).byte(0xFB).u(1).u(2).u(5).u(0x05).u(0).u(1).byte(0x10).s(0).s(0),
         {"path 0 1/2 (0,0) (8,0) w=10 type=0 ext=(0,0)"}, ""},
        {"path scheme", OasBytes().u(22).byte(0xC3).u(1).u(2).u(5).u(16), {},
         "PATH extension scheme has reserved bits set"},
        {"path width",
         OasBytes().u(22).byte(0xFB).u(1).u(2).u(uint64_t(1) << 62).u(5).u(0).u(1).byte(0x10)
             .s(0).s(0),
         {}, "PATH width exceeds the supported range"},
        {"trapezoid 24", OasBytes().u(24).byte(0x7B).u(1).u(2).u(10).u(5).s(3).s(0).s(0),
         {"polygon 0 1/2 (0,0) (10,0) (10,5) (3,5)"}, ""},
        {"trapezoid 24 collapsed", OasBytes().u(24).byte(0x7B).u(1).u(2).u(10).u(5).s(10).s(0).s(0),
         {"polygon 0 1/2 (0,0) (10,0) (10,5) (10,5)"}, ""},
        {"trapezoid 24 too far", OasBytes().u(24).byte(0x7B).u(1).u(2).u(10).u(5).s(11).s(0).s(0),
         {}, "TRAPEZOID deltas do not fit within its bounding box"},
        {"trapezoid 25 vertical", OasBytes().u(25).byte(0xFB).u(1).u(2).u(4).u(10).s(-2).s(0).s(0),
         {"polygon 0 1/2 (0,0) (4,0) (4,10) (0,8)"}, ""},
        {"ctrapezoid 20", OasBytes().u(26).byte(0xBB).u(1).u(2).u(20).u(3).s(0).s(0),
         {"polygon 0 1/2 (0,0) (6,0) (3,3)"}, ""},
        {"ctrapezoid 20 width", OasBytes().u(26).byte(0xC3).u(1).u(2).u(20).u(6), {},
         "CTRAPEZOID type forbids an explicit width"},
        {"ctrapezoid 4 narrow", OasBytes().u(26).byte(0xFB).u(1).u(2).u(4).u(5).u(3).s(0).s(0), {},
         "CTRAPEZOID width is smaller than twice its height"},
        {"ctrapezoid 24", OasBytes().u(26).byte(0xFB).u(1).u(2).u(24).u(5).u(3).s(0).s(0),
         {"box 0 1/2 (0,0) (5,0) (5,3) (0,3)"}, ""},
        {"ctrapezoid 25", OasBytes().u(26).byte(0xDB).u(1).u(2).u(25).u(2).s(0).s(0),
         {"box 0 1/2 (0,0) (2,0) (2,2) (0,2)"}, ""},
        {"ctrapezoid 0", OasBytes().u(26).byte(0xFB).u(1).u(2).u(0).u(5).u(3).s(0).s(0),
         {"polygon 0 1/2 (0,0) (5,0) (2,3) (0,3)"}, ""},
        {"ctrapezoid 26", OasBytes().u(26).byte(0x83).u(1).u(2).u(26), {},
         "CTRAPEZOID type exceeds 25"},
        {"circle", OasBytes().u(27).byte(0x3B).u(1).u(2).u(0).s(4).s(5),
         {"circle 0 1/2 (4,5) r=0"}, ""},
        {"circle reserved", OasBytes().u(27).byte(0x40), {}, "CIRCLE has reserved info bits set"},
        {"text", OasBytes().u(19).byte(0x5B).str("hi").u(3).u(4).s(1).s(2).u(19).byte(0x10).s(7),
         {"label 0 3/4 (1,2) 'hi' anchor=8 rot=0 mag=1",
          "label 0 3/4 (7,2) 'hi' anchor=8 rot=0 mag=1"},
         ""},
        {"text reserved", OasBytes().u(19).byte(0x80), {}, "TEXT has a reserved info bit set"},
        {"placement 17", OasBytes().u(17).byte(0xB7).str("A").s(1).s(2),
         {"ref 0 A (1,2) rot=270 mag=1 flip"}, ""},
        {"placement 18", OasBytes().u(18).byte(0xB6).str("A").u(0).u(2).u(0).u(45).s(1).s(2),
         {"ref 0 A (1,2) rot=45 mag=2"}, ""},
        {"placement 18 magnification 0", OasBytes().u(18).byte(0x84).str("A").u(0).u(0), {},
         "placement magnification must be positive and finite"},
        {"placement without cell", OasBytes().u(17).byte(0x00), {},
         "undefined OASIS modal variable placement-cell"},
        {"property after XY record", OasBytes().u(15).u(28).byte(0x16).str("P").u(0), {},
         "PROPERTY has no associable preceding record"},
    };
    // A trapezoid delta may shrink an edge to zero but not past its box: on width 10, a delta of
    // 10 collapses two vertices into one, and 11 is refused.
    check_elements(cases);
}

TEST(OasReaderTest, ExpandedPathPointsAreBounded) {
    // 2^20 points (the origin included) repeated 16 times reach 2^24 points; 17 times is refused.
    for (uint64_t instances : {16, 17}) {
        OasBytes body;
        // Info 0xFF supplies every field: layer 1, datatype 0, half-width 1 and extension scheme
        // 5, then a 2-delta list with a count of 2^20 - 1. The zero bytes that follow are its
        // deltas, and after them come x, y and a type 3 repetition with instances copies.
        body.u(22).byte(0xFF).u(1).u(0).u(1).u(0x05).u(2).u((uint64_t(1) << 20) - 1);
        body.bytes.resize(body.bytes.size() + (uint64_t(1) << 20) - 1, 0x00);
        body.s(0).s(0).u(3).u(instances - 2).u(1);
        ReadResult result = read_oasis_bytes(cell_file(body));
        if (instances == 16) {
            EXPECT_TRUE(result.ok) << result.message;
        } else {
            EXPECT_EQ(result.message, prefix("PATH", 22, first_record + 5) +
                                          "expanded PATH point count exceeds the configured bound");
        }
    }
}

TEST(OasReaderTest, ElementsOutsideACell) {
    const std::pair<int, const char*> records[] = {
        {17, "PLACEMENT"}, {19, "TEXT"}, {20, "RECTANGLE"}, {21, "POLYGON"}, {22, "PATH"},
        {23, "TRAPEZOID"}, {26, "CTRAPEZOID"}, {27, "CIRCLE"}, {15, "XY mode record"}};
    for (auto [id, name] : records) {
        OasBytes body;
        body.u(id).byte(0);
        ReadResult result = read_oasis_bytes(oasis_file(body));
        // find(": ", 7) skips the "f.oas: " opening, so only the text after the record prefix is
        // compared.
        EXPECT_EQ(result.message.substr(result.message.find(": ", 7) + 2),
                  std::string(name) + " appears outside a cell");
    }
}

TEST(OasReaderTest, ForwardNamesAreRenamedAtTheEnd) {
    OasBytes body;
    // CELL by reference 5, a placement of cell reference 3 and a text using textstring reference 0
    // all come before those names are defined. The reader gives each one a generated placeholder
    // name, and renames maps every placeholder to the name that the later CELLNAME and TEXTSTRING
    // records supply.
    body.u(13).u(5).u(17).byte(0xC0).u(3).u(19).byte(0x7B).u(0).u(1).u(0).s(0).s(0)
        .u(4).str("CHILD").u(3).u(4).str("PARENT").u(5).u(6).str("label").u(0);
    ReadResult result = read_oasis_bytes(oasis_file(body));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.events[1], "cell VELTRANE_OAS_CELLNAME_0_5");
    EXPECT_EQ(result.elements[0], "ref 0 VELTRANE_OAS_CELLNAME_1_3 (0,0) rot=0 mag=1");
    EXPECT_EQ(result.elements[1],
              "label 0 1/0 (0,0) 'VELTRANE_OAS_TEXTSTRING_2_0' anchor=8 rot=0 mag=1");
    EXPECT_EQ(result.renames, (std::map<std::string, std::string>{
                                  {"VELTRANE_OAS_CELLNAME_0_5", "PARENT"},
                                  {"VELTRANE_OAS_CELLNAME_1_3", "CHILD"},
                                  {"VELTRANE_OAS_TEXTSTRING_2_0", "label"}}));
}

TEST(OasReaderTest, Properties) {
    // After START: a library property with an a-string value.
    OasBytes library;
    // A PROPERTY before any cell attaches to the library, which is why library is not null below.
    library.u(28).byte(0x14).str("NAME").u(10).str("hello").u(14).str("TOP");
    ReadResult result = read_oasis_bytes(oasis_file(library));
    ASSERT_TRUE(result.ok) << result.message;
    ASSERT_NE(result.library, nullptr);
    EXPECT_EQ(properties_text(result.library), " {NAME='hello'}");

    OasBytes element;
    // EMPTY carries no values and TWO carries two. Record 29 repeats the last property. The final
    // record names its property by reference 0 and reuses the previous values, as the expected [7
    // -3] shows.
    element.u(20).byte(0x7B).u(1).u(2).u(1).u(1).s(0).s(0)
        .u(28).byte(0x04).str("EMPTY")
        .u(28).byte(0x24).str("TWO").u(8).u(7).u(9).s(-3)
        .u(29)
        .u(28).byte(0x0E).u(0).u(7).str("named");
    result = read_oasis_bytes(cell_file(element));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.elements,
              (std::vector<std::string>{
                  "box 0 1/2 (0,0) (1,0) (1,1) (0,1) {EMPTY=[] TWO=[7 -3],[7 -3] named=[7 -3]}"}));

    // An unsigned value of 2^63 is refused here, while INT64_MAX passes in the largest case below.
    std::vector<ElementCase> errors = {
        {"reuse with UUUU", OasBytes().u(28).byte(0x1C).str("P"), {},
         "PROPERTY value reuse has a nonzero UUUU field"},
        {"last property first", OasBytes().u(29), {},
         "undefined OASIS modal variable last-property-name"},
        {"unsigned max", OasBytes().u(28).byte(0x14).str("P").u(8).u(uint64_t(1) << 63), {},
         "unsigned property value exceeds INT64_MAX"},
        {"reciprocal 0", OasBytes().u(28).byte(0x14).str("P").u(2).u(0), {},
         "OASIS property reciprocal has a zero denominator"},
        {"infinity", OasBytes().u(28).byte(0x14).str("P").u(7).raw({0, 0, 0, 0, 0, 0, 0xF0, 0x7F}),
         {}, "nonfinite IEEE value"},
        {"value type", OasBytes().u(28).byte(0x14).str("P").u(16), {},
         "property value type exceeds 15"},
        {"missing PROPNAME", OasBytes().u(28).byte(0x06).u(9).u(0), {},
         "PROPNAME reference 9 has no name-table entry"},
        {"n-string PROPSTRING with space",
         OasBytes().u(28).byte(0x14).str("P").u(15).u(0).u(9).str("a b"), {},
         "PROPSTRING contains invalid characters for its reference type"},
        {"duplicate cell offset",
         OasBytes().u(3).str("X").u(28).byte(0x14).str("S_CELL_OFFSET").u(8).u(1).u(29), {},
         "CELLNAME has duplicate S_CELL_OFFSET or S_BOUNDING_BOX properties"},
    };
    check_elements(errors);

    OasBytes largest;
    largest.u(28).byte(0x14).str("P").u(8).u(INT64_MAX).u(28).byte(0x14).str("Q").u(13).u(0)
        .u(9).str("a b");
    result = read_oasis_bytes(cell_file(largest));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.cell_properties,
              (std::vector<std::string>{"0 {P=9223372036854775807 Q='a b'}"}));
}

TEST(OasReaderTest, CellnamePropertiesMergeInFileOrder) {
    OasBytes before;
    // Properties after a CELLNAME and after the CELL of the same name land on one cell, merged in
    // the order they appear in the file, whichever record comes first.
    before.u(3).str("TOP").u(28).byte(0x14).str("P").u(8).u(1)
        .u(14).str("TOP").u(28).byte(0x14).str("P").u(8).u(2);
    ReadResult result = read_oasis_bytes(oasis_file(before));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.cell_properties, (std::vector<std::string>{"0 {P=1,2}"}));
    OasBytes after;
    after.u(14).str("TOP").u(28).byte(0x14).str("P").u(8).u(2)
        .u(3).str("TOP").u(28).byte(0x14).str("P").u(8).u(1);
    result = read_oasis_bytes(oasis_file(after));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.cell_properties, (std::vector<std::string>{"0 {P=2,1}"}));
}

TEST(OasReaderTest, SinkFailureNamesTheElementRecord) {
    OasBytes body;
    body.u(20).byte(0x7B).u(1).u(2).u(1).u(1).s(0).s(0).u(20).byte(0x08).s(5);
    layout_test::MemoryInputStream stream(cell_file(body));
    ErrorHandler error;
    OasRecordingSink sink(error);
    // With fail_after 0, the error names the first rectangle, at first_record + 5, rather than the
    // second.
    sink.fail_after = 0;
    std::shared_ptr<ostra::Properties> library;
    ostra::layout::OasReader reader(stream, "f.oas", &library, &sink, &error);
    EXPECT_FALSE(reader.parse_start());
    EXPECT_EQ(error.message,
              prefix("RECTANGLE", 20, first_record + 5) + "sink refused the element");
}

TEST(OasReaderTest, ReferenceCycleFailsAtEnd) {
    OasBytes body;
    body.u(14).str("TOP");
    Bytes file = oasis_file(body);
    layout_test::MemoryInputStream stream(file);
    ErrorHandler error;
    OasRecordingSink sink(error);
    // With cycle set, the failure is reported against END at first_record + 5, after every cell
    // has been read.
    sink.cycle = true;
    std::shared_ptr<ostra::Properties> library;
    ostra::layout::OasReader reader(stream, "f.oas", &library, &sink, &error);
    EXPECT_FALSE(reader.parse_start());
    EXPECT_EQ(error.message, prefix("END", 2, first_record + 5) + "reference cycle detected");
}

// A small file that uses most record kinds, a CBLOCK, properties and repetitions.
Bytes rich_file() {
    OasBytes inside;
    inside.u(21).byte(0x3B).u(1).u(0).u(0).u(2).s(10).s(5).s(1).s(1)
        .u(22).byte(0xFB).u(2).u(0).u(3).u(0x0A).u(0).u(2).byte(0x10).byte(0x11).s(0).s(0)
        .u(28).byte(0x14).str("S").u(10).str("abc");
    OasBytes body;
    body.u(3).str("CHILD").u(3).str("TOP").u(5).str("hello")
        .u(13).u(0).u(20).byte(0x7F).u(1).u(0).u(4).u(4).s(0).s(0).u(1).u(1).u(1).u(10).u(10)
        .u(13).u(1).u(17).byte(0xF8).u(0).s(5).s(5).u(4).u(1).u(30).u(40)
        .u(19).byte(0x7B).u(0).u(3).u(0).s(1).s(1).u(27).byte(0x3B).u(4).u(0).u(6).s(0).s(0)
        .cblock(inside.bytes).u(26).byte(0xFB).u(5).u(0).u(4).u(6).u(2).s(0).s(0)
        .u(23).byte(0x7B).u(6).u(0).u(10).u(5).s(2).s(-2).s(0).s(0);
    return oasis_file(body);
}

TEST(OasReaderTest, RichFileLoads) {
    ReadResult result = read_oasis_bytes(rich_file());
    ASSERT_TRUE(result.ok) << result.message;
    // The eight elements are the rectangle, placement, text, circle, the polygon and path inside
    // the CBLOCK, the ctrapezoid and the trapezoid.
    EXPECT_EQ(result.elements.size(), 8u);
}

TEST(OasReaderTest, EveryTruncationFails) {
    Bytes file = rich_file();
    // Every strict prefix, from empty up to one byte short, must fail with the f.oas prefix, so no
    // cut point is taken as a complete file.
    for (size_t size = 0; size < file.size(); ++size) {
        Bytes cut(file.begin(), file.begin() + size);
        ReadResult result = read_oasis_bytes(cut);
        ASSERT_FALSE(result.ok) << size;
        ASSERT_EQ(result.message.rfind("f.oas: ", 0), 0u) << size << " " << result.message;
    }
}

TEST(OasReaderTest, RandomCorruptionsEndCleanly) {
    Bytes file = rich_file();
    // The fixed seed makes the 3000 trials repeat identically from run to run.
    std::mt19937 random(1234);
    for (int trial = 0; trial < 3000; ++trial) {
        Bytes damaged = file;
        int changes = 1 + trial % 4;
        for (int i = 0; i < changes; ++i) {
            // The 13 magic bytes are left intact, so the damage reaches the records.
            size_t at = 13 + random() % (damaged.size() - 13);
            damaged[at] = static_cast<uint8_t>(random());
        }
        ReadResult result = read_oasis_bytes(damaged);
        // Success and failure are both allowed; the read must return, and any failure must carry a
        // message.
        ASSERT_TRUE(result.ok || !result.message.empty()) << trial;
    }
}

// Writes bytes to a temporary path built from name and returns that path. The stream is a
// temporary, so it is closed at the end of its statement.
std::string write_temporary(const std::string& name, const Bytes& bytes) {
    std::string path = ostra_test::temporary_path(std::string("oasis_").append(name));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(OasLoadingTest, FilesLoadIntoComponentsWhateverTheirName) {
    OasBytes body;
    body.u(3).str("CHILD").u(3).str("TOP").u(13).u(1).u(17).byte(0xC0).u(0)
        .u(13).u(0).u(20).byte(0x7B).u(1).u(0).u(100).u(50).s(0).s(0)
        .u(11).str("L").u(0).u(0);
    // The .gds name does not stop the file from loading as OASIS.
    std::string path = write_temporary("named.gds", oasis_file(body));
    ErrorHandler error;
    std::shared_ptr<ostra::Properties> library;
    auto components =
        ostra::layout::load_layout_file(path, library, nullptr, {}, {}, false, "", error);
    // Level 1 with the LAYERNAME message is a warning rather than a failure.
    ASSERT_EQ(error.level, 1) << error.message;
    EXPECT_EQ(error.message, "LAYERNAME metadata was ignored");
    ASSERT_EQ(components.size(), 2u);
    EXPECT_EQ(components.at("TOP")->references.size(), 1u);
    EXPECT_EQ(components.at("CHILD")->structures.size(), 1u);

    OasRecordingSink sink(error);
    EXPECT_TRUE(ostra::layout::read_layout_file(path, sink, library, error));
    EXPECT_EQ(sink.events.size(), 7u);  // units, 2 cells, ref, box, rename, finish
    std::remove(path.c_str());
}

TEST(OasLoadingTest, FailedLoadReturnsNoComponents) {
    OasBytes body;
    // The u(32) after the rectangle is XELEMENT, which fails the whole load.
    body.u(14).str("TOP").u(20).byte(0x7B).u(1).u(0).u(100).u(50).s(0).s(0).u(32);
    std::string path = write_temporary("failed.oas", oasis_file(body));
    ErrorHandler error;
    std::shared_ptr<ostra::Properties> library;
    auto components =
        ostra::layout::load_layout_file(path, library, nullptr, {}, {}, false, "", error);
    std::remove(path.c_str());
    EXPECT_TRUE(components.empty());
    // The rectangle spans 8 bytes: record ID, info, layer, datatype, width, height, x and y.
    EXPECT_EQ(error.message, path + ": XELEMENT record 32 at byte " +
                                 std::to_string(first_record + 5 + 8) +
                                 ": XELEMENT is unsupported");
}

TEST(OasCblockInputTest, Crc32OfTheCheckString) {
    // Scheme 1 accumulates a CRC32 and scheme 2 a byte sum. 0xCBF43926 is the standard CRC32 check
    // value for "123456789", and the digit codes 49 to 57 add up to 477.
    ostra::layout::OasValidationAccumulator crc{1, 0};
    ostra::layout::OasValidationAccumulator sum{2, 0};
    const char* text = "123456789";
    crc.add(reinterpret_cast<const uint8_t*>(text), 9);
    sum.add(reinterpret_cast<const uint8_t*>(text), 9);
    EXPECT_EQ(crc.value, 0xCBF43926u);
    EXPECT_EQ(sum.value, 477u);
}

TEST(OasCblockInputTest, ValidationCoversConsumedBytesOnly) {
    const std::string text = "123456789 and more bytes that are fetched ahead but not consumed";
    layout_test::MemoryInputStream source(Bytes(text.begin(), text.end()));
    ostra::layout::OasPhysicalInput physical(source);
    ErrorHandler error;
    uint8_t buffer[9];
    ASSERT_TRUE(physical.read_exact(buffer, 9, error, "x"));
    // Lookahead holds bytes fetched but not yet consumed, yet both validation values must still
    // match the nine consumed bytes alone.
    EXPECT_GT(physical.lookahead_size(), 0u);
    EXPECT_EQ(physical.crc32(), 0xCBF43926u);
    EXPECT_EQ(physical.checksum32(), 477u);
}

TEST(OasCblockInputTest, BytesBeyondTheDeclaredCountFailWhereTheReaderReachesThem) {
    Bytes data(5000);
    // The pattern repeats every 251 bytes, which gives the deflater varied data.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 % 251);
    Bytes packed = OasBytes::deflate_raw(data);
    layout_test::MemoryInputStream source(packed);
    ErrorHandler error;
    // 4000 is the declared decompressed count, below the 5000 bytes the stream holds. "f" and 12
    // supply the file name and CBLOCK position used in error messages.
    ostra::layout::OasCblockInput input(source, 4000, packed.size(), "f", 12, error);
    Bytes out(4000);
    // Reading up to the declared count succeeds and raises no error.
    ASSERT_TRUE(input.read_exact(out.data(), out.size(), error, "x")) << error.message;
    EXPECT_EQ(out, Bytes(data.begin(), data.begin() + 4000));
    EXPECT_EQ(error.level, 0);
    uint8_t extra = 0;
    // The first byte past the declared count fails.
    EXPECT_FALSE(input.read_exact(&extra, 1, error, "x"));
    EXPECT_EQ(error.message,
              "f: CBLOCK record 34 at byte 12: decompressed byte count exceeds the declared count");
}

TEST(OasCblockInputTest, InflatesInSmallReads) {
    Bytes data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 % 251);
    Bytes packed = OasBytes::deflate_raw(data);
    layout_test::MemoryInputStream source(packed, 5);
    ErrorHandler error;
    ostra::layout::OasCblockInput input(source, data.size(), packed.size(), "f", 0, error);
    Bytes out(data.size());
    ASSERT_TRUE(input.read_exact(out.data(), out.size(), error, "x")) << error.message;
    EXPECT_EQ(out, data);
    uint64_t got = 1;
    uint8_t extra;
    // Once every declared byte has been read, read_some still succeeds, with got set to 0.
    EXPECT_TRUE(input.read_some(&extra, 1, got, error));
    EXPECT_EQ(got, 0u);
    // The source offset ending at packed.size() shows that the whole compressed stream was
    // consumed.
    EXPECT_EQ(source.offset, packed.size());
}

}  // namespace
