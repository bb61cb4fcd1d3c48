/*
 * Tests the reader for legacy vtz files (versions 1 to 6) and the byte-level helpers it decodes
 * with. Each test builds a file image with LegacyFile and Bytes, opens it from memory through
 * open(), and checks either the loaded tables and objects or the exact message left in the
 * ErrorHandler. The cases cover varint, string and point-list decoding, header and table
 * validation, loading through the location tables and the objects they share, properties in the
 * version 6 base block, close and write-mode behaviour, and how open_vtz_stream chooses a stream
 * class from the stored version.
 */
#include "store/legacy/vtz6_stream.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "component/component.hpp"
#include "core/properties.hpp"
#include "legacy_file.hpp"
#include "store/legacy/legacy_coding.hpp"
#include "store/legacy/legacy_object.hpp"
#include "store/open_vtz_stream.hpp"
#include "technology/technology.hpp"
#include "tests/cpp/temporary_path.hpp"

namespace {

using namespace legacy_test;
using ostra::ErrorHandler;
using ostra::LegacyTypeCode;
using ostra::Vtz6Stream;

// A technology record without content: name, version, three empty lists, the connection count
// from version 3, an empty media block, no parametric data, the base block.
Bytes empty_technology(uint16_t version, const std::string& name, const std::string& v = "1") {
    Bytes b;
    // Every length field is a zero count, so the record has no members and any failure in a load
    // test comes from the table or type checks, not from content.
    b.u8(3).string(name).string(v).varint(0).varint(0).varint(0);
    if (version >= 3) b.varint(0).u8(0);
    return b.no_parametric_data().base(version);
}

// A component record without content placed on a technology.
Bytes empty_component(uint16_t version, const std::string& name, uint64_t technology) {
    Bytes b;
    // The technology location is written as a plain varint, so a test can point a component at any
    // location, including one that holds a component.
    b.u8(13).string(name).varint(technology).varint(0).varint(0).varint(0).varint(0).varint(0);
    b.string("");
    // This second empty string is written only from version 3 on, so the same helper builds
    // records for both older and newer layouts.
    if (version >= 3) b.string("");
    b.varint(0).varint(0).varint(0);
    return b.no_parametric_data().base(version);
}

TEST(LegacyCodingTest, VarintsDropTheLowestAccumulatedBit) {
    struct Case {
        std::string bytes;
        uint64_t unsigned_value;
        int64_t signed_value;
    };
    // Legacy varints hold the value shifted left by one. The unsigned reading drops the low bit
    // (0x0A is 10, giving 5). The signed reading treats that bit as the sign: 0x07 gives 3
    // unsigned and -3 signed, 0x06 gives 3 for both, and 0x01 gives 0. "\xC8\x01" sums 0x48 and 1
    // << 7 to 200, which reads as 100.
    const Case cases[] = {
        {"\x0A", 5, 5}, {std::string("\xC8\x01"), 100, 100}, {"\x07", 3, -3},
        {"\x06", 3, 3}, {"\x01", 0, 0},
    };
    for (const Case& c : cases) {
        std::istringstream a(c.bytes), b(c.bytes);
        EXPECT_EQ(ostra::read_legacy_varint(a), c.unsigned_value);
        EXPECT_EQ(ostra::read_legacy_signed_varint(b), c.signed_value);
        // Only the unsigned stream is checked for a failed read.
        EXPECT_FALSE(a.fail());
    }
}

TEST(LegacyCodingTest, StringLongerThanTheInputFailsWithoutAllocatingIt) {
    // Length 2^31 - 1, then three bytes.
    std::istringstream in(Bytes().varint(0x7FFFFFFF).raw("abc").data);
    // The stream fails but the call still returns the three bytes that were there, so the length
    // alone must not size the result.
    std::string read = ostra::read_legacy_string(in);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(read, "abc");
}

TEST(LegacyCodingTest, PointListsAreDeltaCodedFromTheOrigin) {
    LegacyFile file;
    ErrorHandler error;
    auto stream = open(file.bytes(), error);
    ASSERT_FALSE(error.failed()) << error.message;
    // The io is swapped for a buffer that holds two lists: two points, then a zero count. The
    // second point is stored as (-2, -6) relative to the first, so it decodes as (3 - 2, 4 - 6) =
    // (1, -2).
    stream->io = memory(Bytes().varint(2).point(3, 4).point(-2, -6).varint(0).data);
    stream->input_size = 0;
    auto first = ostra::read_legacy_point_list(*stream);
    auto second = ostra::read_legacy_point_list(*stream);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], ostra::Vector2i(3, 4));
    EXPECT_EQ(first[1], ostra::Vector2i(1, -2));
    EXPECT_TRUE(second.empty());
    EXPECT_FALSE(stream->io->fail());
}

TEST(Vtz6StreamTest, EmptyFileOpensWithEmptyTables) {
    LegacyFile file(1);
    ErrorHandler error;
    auto stream = open(file.bytes(), error);
    EXPECT_EQ(error.level, 0) << error.message;
    EXPECT_EQ(stream->version, 1);
    // With no entries, every query returns empty, no properties block exists, and the error level
    // stays at zero.
    EXPECT_TRUE(stream->component_names(false, error).empty());
    EXPECT_TRUE(stream->technology_names(false, error).empty());
    EXPECT_TRUE(stream->load_components(false, error).empty());
    EXPECT_TRUE(stream->load_technologies(false, error).empty());
    EXPECT_EQ(stream->properties, nullptr);
    EXPECT_EQ(error.level, 0);
    EXPECT_EQ(stream->to_string(true), "VtzStream(..., 'r')");
    EXPECT_EQ(stream->to_string(false), "VtzStream in read mode");
}

TEST(Vtz6StreamTest, HeaderFailures) {
    std::string good = LegacyFile(4).bytes();
    auto with_version = [&](uint16_t version) {
        std::string bytes = good;
        // The version is a 16-bit field at byte offset 8 of the header. The lambda patches only
        // that field, so every other check still passes.
        ostra::store_u16(reinterpret_cast<unsigned char*>(bytes.data()) + 8, version);
        return bytes;
    };
    std::string bad_magic = good;
    bad_magic[3] = 'X';
    // A single trailing byte is enough to fail the stored-size check.
    std::string bad_size = good + "x";
    // Grid and tolerance cut off: the table offset and size say 27 bytes.
    std::string cut = good.substr(0, 27);
    // Grid and tolerance start at byte 26. 0x80 is a varint byte with its continuation bit set and
    // nothing after it, so reading the grid runs off the end.
    cut[26] = '\x80';
    // The 64-bit value at offset 10 is rewritten to 27 so the size check passes and the failure
    // comes from the truncated varint.
    ostra::store_u64(reinterpret_cast<unsigned char*>(cut.data()) + 10, 27);
    struct Case {
        std::string bytes;
        const char* message;
    };
    // The 25-byte prefix is too short to be a header. Version 0 is refused as a beta file and
    // version 7 as unsupported by this reader.
    const Case cases[] = {
        {good.substr(0, 25), "Invalid header size for vtz stream."},
        {bad_magic, "Invalid identifier in vtz stream header."},
        {with_version(0),
         "This vtz file was created with a beta version of veltrane and it is not supported by "
         "this release."},
        {with_version(7), "This vtz file is not supported by this deprecated function."},
        {bad_size, "Invalid vtz stream size."},
        {cut, "Unable to read header from vtz stream."},
    };
    for (const Case& c : cases) {
        ErrorHandler error;
        auto stream = open(c.bytes, error);
        EXPECT_EQ(error.message, c.message);
        // open() still returns a stream on every failure, and its location index stays empty.
        EXPECT_TRUE(stream->location_index.empty());
    }
}

TEST(Vtz6StreamTest, GridBelowFiveBecomesFour) {
    // A stored grid of 0, 3 or 4 is raised to 4, while 5 is kept. The tolerance is taken as
    // stored.
    for (auto [stored, expected] : {std::pair<uint64_t, int64_t>{0, 4}, {3, 4}, {4, 4}, {5, 5}}) {
        ErrorHandler error;
        auto stream = open(LegacyFile(6, stored, 7).bytes(), error);
        ASSERT_FALSE(error.failed()) << error.message;
        EXPECT_EQ(stream->config.grid, expected);
        EXPECT_EQ(stream->config.tolerance, 7);
    }
}

TEST(Vtz6StreamTest, NamesComeFromTheTablesWithoutReading) {
    LegacyFile file(6);
    // Locations that hold nothing: the names must not need them.
    file.component(1000, true, "a");
    file.component(1001, false, "b");
    file.component(1002, true, "a");
    file.technology(1003, false, "tech", "1.0");
    ErrorHandler error;
    auto stream = open(file.bytes(), error);
    ASSERT_FALSE(error.failed()) << error.message;
    // The set merges the two "a" entries. The true flag keeps only the entries stored with a true
    // flag, so "b" drops out.
    EXPECT_EQ(stream->component_names(false, error), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(stream->component_names(true, error), (std::set<std::string>{"a"}));
    EXPECT_TRUE(stream->technology_names(true, error).empty());
    EXPECT_EQ(stream->technology_names(false, error).size(), 1u);
    EXPECT_EQ(error.level, 0);
}

TEST(Vtz6StreamTest, LoadsFollowTheTablesAndShareObjects) {
    StubPrototypes prototypes;
    LegacyFile file(6);
    uint64_t technology = file.add(empty_technology(6, "tech"));
    // Two components with the same name sit at different locations, and both point at the one
    // technology record.
    uint64_t hidden = file.add(empty_component(6, "same", technology));
    uint64_t shown = file.add(empty_component(6, "same", technology));
    file.technology(technology, true, "tech", "1");
    file.component(hidden, false, "same");
    file.component(shown, true, "same");
    ErrorHandler error;
    auto stream = open(file.bytes(), error);
    ASSERT_FALSE(error.failed()) << error.message;

    auto explicit_only = stream->load_components(true, error);
    ASSERT_EQ(explicit_only.size(), 1u);
    auto both = stream->load_component("same", error);
    ASSERT_EQ(both.size(), 2u);
    // Each location loads into its own object, while the shared technology location yields a
    // single shared object.
    EXPECT_NE(both[0], both[1]);
    EXPECT_EQ(both[0]->technology, both[1]->technology);
    // Loading by flag and loading by name return the same object for the same location instead of
    // reading it twice.
    EXPECT_TRUE(both[0] == explicit_only[0] || both[1] == explicit_only[0]);
    auto technologies = stream->load_technology("tech", "1", error);
    ASSERT_EQ(technologies.size(), 1u);
    EXPECT_EQ(technologies[0], both[0]->technology);
    // A technology lookup must match both name and version, so version "2" finds nothing.
    EXPECT_TRUE(stream->load_technology("tech", "2", error).empty());
    EXPECT_EQ(error.level, 0) << error.message;
}

TEST(Vtz6StreamTest, FailedEntryIsLeftOutAndTheOthersLoad) {
    StubPrototypes prototypes;
    LegacyFile file(6);
    uint64_t technology = file.add(empty_technology(6, "tech"));
    uint64_t good = file.add(empty_component(6, "good", technology));
    // A component placed on a location outside the technology table.
    uint64_t bad = file.add(empty_component(6, "bad", good));
    file.technology(technology, true, "tech", "1");
    file.component(bad, true, "bad");
    file.component(good, true, "good");
    ErrorHandler error;
    auto stream = open(file.bytes(), error);
    // The bad entry comes first in the table, yet loading goes on to "good". Only the error
    // message records the failure.
    auto loaded = stream->load_components(false, error);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->name, "good");
    EXPECT_EQ(error.message, "Unexpected object type: invalid or corrupted file.");
}

TEST(Vtz6StreamTest, TableEntriesSharingALocationKeepTheFirst) {
    StubPrototypes prototypes;
    LegacyFile file(6);
    uint64_t technology = file.add(empty_technology(6, "tech"));
    uint64_t component = file.add(empty_component(6, "x", technology));
    file.technology(technology, true, "tech", "1");
    // Both entries point at one location. The name and flag come from the first entry, so the
    // flag-filtered query is empty.
    file.component(component, false, "first");
    file.component(component, true, "second");
    ErrorHandler error;
    auto stream = open(file.bytes(), error);
    EXPECT_EQ(stream->component_names(false, error), (std::set<std::string>{"first"}));
    EXPECT_TRUE(stream->component_names(true, error).empty());
    auto loaded = stream->load_components(false, error);
    ASSERT_EQ(loaded.size(), 2u);
    // Both table entries still yield a result, and both are the same object.
    EXPECT_EQ(loaded[0], loaded[1]);
}

TEST(Vtz6StreamTest, StorePropertiesFromVersionSix) {
    LegacyFile six(6);
    // Two properties; a repeated name keeps its first values; kind 9 reads as the integer 0 and
    // the next byte is the next value's kind.
    six.store_base = Bytes();
    // The two strings come before the property count. This test fills them with placeholders.
    six.store_base.string("skip").string("skip").varint(2);
    six.store_base.string("p").varint(4);
    // Kinds 1, 2 and 3 carry a signed varint, a double and a string. Kind 9 has no payload: it
    // reads as integer 0, and the 3 that follows is the kind of the fourth value.
    six.store_base.u8(1).signed_varint(-7).u8(2).f64(2.5).u8(9).u8(3).string("s");
    // A second "p" entry with the value 1, which is discarded because the first "p" is kept.
    six.store_base.string("p").varint(1).u8(1).signed_varint(1);
    ErrorHandler error;
    auto stream = open(six.bytes(), error);
    ASSERT_FALSE(error.failed()) << error.message;
    ASSERT_NE(stream->properties, nullptr);
    const auto& values = stream->properties->entries.at("p");
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(std::get<int64_t>(values[0]), -7);
    EXPECT_EQ(std::get<double>(values[1]), 2.5);
    EXPECT_EQ(std::get<int64_t>(values[2]), 0);
    EXPECT_EQ(std::get<std::string>(values[3]), "s");

    // Version 5 has no properties in its base block: the same bytes are left unread.
    LegacyFile five(5);
    five.store_base = six.store_base;
    // The same ErrorHandler is reused, so this check also shows the version 6 open left no failure
    // behind.
    auto old = open(five.bytes(), error);
    EXPECT_FALSE(error.failed()) << error.message;
    EXPECT_EQ(old->properties, nullptr);
}

TEST(Vtz6StreamTest, TablesCountingMoreThanTheFileHoldsAreRefused) {
    LegacyFile file(6, 100, 500, 16);
    std::string bytes = file.bytes();
    // The component count: 2^40 entries.
    std::string count = Bytes().varint(uint64_t{1} << 40).data;
    // The component count is placed after the 26-byte header and after grid 100 and tolerance 500.
    // Each of these is a two-byte legacy varint: 200 encodes as C8 01 and 1000 as E8 07.
    std::size_t table = 26 + 2 + 2;
    // The replacement is wider than the old count and overwrites the bytes after it, but the count
    // alone is enough to be refused before any entries are read.
    bytes.replace(table, count.size(), count);
    ErrorHandler error;
    auto stream = open(bytes, error);
    EXPECT_EQ(error.message, "Unable to read header from vtz stream.");
    // The table is not allocated for the claimed 2^40 entries.
    EXPECT_TRUE(stream->component_index.empty());
}

TEST(Vtz6StreamTest, CloseTwiceAndAnswerAfterwards) {
    LegacyFile file(6);
    file.component(1000, true, "a");
    ErrorHandler error;
    auto stream = open(file.bytes(), error);
    stream->close(error);
    // A second close is accepted without error.
    stream->close(error);
    EXPECT_TRUE(stream->closed);
    EXPECT_EQ(error.level, 0);
    // Names come from the tables kept in memory, so they are still answered after the stream is
    // closed.
    EXPECT_EQ(stream->component_names(false, error).size(), 1u);
}

TEST(Vtz6StreamTest, LoadsRefusedInWriteMode) {
    ErrorHandler error;
    // Opening an empty buffer in write mode reports nothing. Only the loads fail.
    Vtz6Stream stream(memory(""), ostra::AbstractVtzStream::write_mode, error);
    EXPECT_EQ(error.level, 0);
    EXPECT_TRUE(stream.load_components(false, error).empty());
    EXPECT_EQ(error.message, "VtzStream in write mode: cannot load component from it.");
    ErrorHandler second;
    // A fresh handler is used so the technology message is not masked by the component error
    // already held in the first one.
    EXPECT_TRUE(stream.load_technology("a", "b", second).empty());
    EXPECT_EQ(second.message, "VtzStream in write mode: cannot load technology from it.");
    EXPECT_EQ(stream.to_string(false), "VtzStream in write mode");
}

TEST(Vtz6StreamTest, OpenVtzStreamChoosesTheClassByVersion) {
    std::string path = ostra_test::temporary_path("legacy_open.vtz");
    {
        std::ofstream out(path, std::ios::binary);
        out << LegacyFile(3).bytes();
    }
    ErrorHandler error;
    // A version 3 file gives a Vtz6Stream that keeps the version it read.
    auto stream = ostra::open_vtz_stream(path, error);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(error.failed()) << error.message;
    EXPECT_NE(dynamic_cast<Vtz6Stream*>(stream.get()), nullptr);
    EXPECT_EQ(stream->version, 3);

    // Shorter than the version field: read as version 0 by the legacy stream.
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // Four bytes end before the version field at offset 8.
        out << "ZAKO";
    }
    ErrorHandler short_error;
    auto short_stream = ostra::open_vtz_stream(path, short_error);
    EXPECT_NE(dynamic_cast<Vtz6Stream*>(short_stream.get()), nullptr);
    EXPECT_EQ(short_error.message, "Invalid header size for vtz stream.");

    // Versions above 6 belong to the current-format stream, which refuses newer ones itself.
    for (uint16_t version : {7, 8}) {
        std::string bytes = LegacyFile(3).bytes();
        ostra::store_u16(reinterpret_cast<unsigned char*>(bytes.data()) + 8, version);
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        ErrorHandler current_error;
        auto current = ostra::open_vtz_stream(path, current_error);
        EXPECT_NE(dynamic_cast<ostra::VtzStream*>(current.get()), nullptr);
        if (version == 8) {
            // rfind with start position 0 matches only at the beginning, so this is a prefix check
            // on the message.
            EXPECT_EQ(current_error.message.rfind("This vtz file was created with a more recent", 0),
                      0u);
        }
    }
    std::filesystem::remove(path);
}

}  // namespace
