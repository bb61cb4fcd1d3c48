/*
 * Tests the vtz stream codec end to end using TestNode records. Objects are written to memory or
 * to a file, the bytes are reopened, and objects are read back by location. The helpers build
 * streams in memory, find field positions inside the trailer and read every top-level object both
 * from memory and from a file. This lets a damaged copy of valid bytes be checked against the
 * exact message the reader gives. The tests cover object sharing, write order, top-level marking,
 * cycles, damaged and deeply nested input, failing writers, header-only object bytes, technology
 * lookup and byte-stable output.
 */
#include "core/codec/vtz_stream.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/codec/fixed_width.hpp"
#include "core/codec/object_bytes.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/properties.hpp"
#include "store/open_vtz_stream.hpp"
#include "technology/technology.hpp"
#include "test_node.hpp"

namespace {

using ostra::ErrorHandler;
using ostra::VtzStream;
using store_test::make_node;
using store_test::TestNode;

// The binary in/out mode lets one buffer be written by a stream and then read back through str().
std::shared_ptr<std::stringstream> memory(const std::string& bytes = {}) {
    return std::make_shared<std::stringstream>(bytes,
                                               std::ios::in | std::ios::out | std::ios::binary);
}

std::string write_vtz(const std::vector<std::shared_ptr<TestNode>>& top, ErrorHandler& error,
                      std::shared_ptr<ostra::Properties> stream_properties = nullptr) {
    auto io = memory();
    VtzStream stream(io, VtzStream::write_mode, error);
    // Set before any object is written so it is part of the file; the round-trip test reads it
    // back as stream->properties.
    stream.properties = std::move(stream_properties);
    for (const auto& node : top) ostra::write_object(stream, node, true, error);
    // The trailer is written on close, so str() must come after it.
    stream.close(error);
    return io->str();
}

std::unique_ptr<VtzStream> open_vtz(const std::string& bytes, ErrorHandler& error) {
    return std::make_unique<VtzStream>(memory(bytes), VtzStream::read_mode, error);
}

std::shared_ptr<ostra::Properties> properties_with(const std::string& name, int64_t value) {
    auto properties = std::make_shared<ostra::Properties>();
    properties->entries[name] = {ostra::PropertyValue(value)};
    return properties;
}

// Byte positions inside the trailer of a file written by write_vtz.
struct TrailerLayout {
    // Offset of the trailer, read from the header.
    uint64_t trailer = 0;
    // Position of the size byte of the type version table.
    uint64_t table_size_at = 0;
    // Position of the varint that counts index entries.
    uint64_t index_count_at = 0;
    // Position of the configuration length, just after the top-level list.
    uint64_t config_length_at = 0;
    // Position of the one tag byte in each index entry, in stored order.
    std::vector<uint64_t> index_tag_at;
};

TrailerLayout trailer_layout(const std::string& bytes) {
    TrailerLayout layout;
    // The header keeps the trailer offset as a fixed-width value at byte 18; the "trailer beyond
    // the end" case overwrites the same place.
    layout.trailer = ostra::load_u64(reinterpret_cast<const unsigned char*>(bytes.data()) + 18);
    std::istringstream in(bytes);
    in.seekg(static_cast<std::streamoff>(layout.trailer));
    // Skips the trailer's leading varint; the next byte is the table size.
    ostra::read_varint(in);
    layout.table_size_at = static_cast<uint64_t>(in.tellg());
    // Skips the size byte and the 36 table bytes behind it, so this layout holds only for a table
    // of that size.
    in.seekg(1 + 36, std::ios::cur);
    layout.index_count_at = static_cast<uint64_t>(in.tellg());
    // Each index entry is a varint location followed by one tag byte; only the tag byte's position
    // is kept.
    uint64_t count = ostra::read_varint(in);
    for (uint64_t i = 0; i < count; ++i) {
        ostra::read_varint(in);
        layout.index_tag_at.push_back(static_cast<uint64_t>(in.tellg()));
        in.get();
    }
    // The top-level list has the same entry shape and is skipped to reach the configuration
    // length.
    count = ostra::read_varint(in);
    for (uint64_t i = 0; i < count; ++i) {
        ostra::read_varint(in);
        in.get();
    }
    layout.config_length_at = static_cast<uint64_t>(in.tellg());
    return layout;
}

// Reads every top-level node of a stream and returns the handler's message. The bytes are read
// twice, over a memory stream and from a file (which the stream holds in memory and decodes in
// place): both reads must give the same message.
std::string read_all(const std::string& bytes) {
    // If opening already failed, nothing is read and the opening message is returned.
    auto read = [](VtzStream& stream, ErrorHandler& error) {
        if (!error.failed())
            for (const auto& entry : stream.top_level)
                ostra::read_object<TestNode>(stream, static_cast<uint64_t>(entry.location), true,
                                             "TestNode", error);
        return error.failed() ? error.message : std::string();
    };
    ErrorHandler error;
    const std::string message = read(*open_vtz(bytes, error), error);

    // The process id keeps concurrent test runs from sharing the file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("vtz_stream_test_read_" + std::to_string(::getpid()) + ".vtz");
    {
        // Scoped so the file is flushed and closed before the stream opens it.
        std::ofstream file(path, std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ErrorHandler file_error;
    VtzStream from_file(path.string(), VtzStream::read_mode, file_error);
    if (!file_error.failed()) {
        // A file stream opened for reading must hold its bytes in memory.
        EXPECT_TRUE(from_file.memory_input());
    }
    // The file path must fail or succeed with exactly the memory path's message.
    EXPECT_EQ(read(from_file, file_error), message);
    std::filesystem::remove(path);
    return message;
}

// Lower-case digits with no prefix or padding, as in the reader's messages: 500 gives "1f4".
std::string hex(uint64_t value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

}  // namespace

TEST(VtzStreamTest, RoundTripKeepsObjectSharing) {
    auto shared = make_node("shared");
    auto a = make_node("a", {shared});
    auto b = make_node("b", {shared, shared});
    auto root = make_node("root", {a, b});
    root->properties = properties_with("answer", 42);
    // a points to the same Properties object, so a single Properties record is stored for both.
    a->properties = root->properties;

    ErrorHandler error;
    // root is passed twice but gets only one top-level entry, so two entries are expected.
    std::string bytes = write_vtz({root, shared, root}, error, properties_with("stream", 7));
    ASSERT_FALSE(error.failed()) << error.message;

    auto stream = open_vtz(bytes, error);
    ASSERT_FALSE(error.failed()) << error.message;
    // Four nodes and one Properties record (shared by root and a), plus the stream's own.
    EXPECT_EQ(stream->location_index.size(), 6u);
    ASSERT_EQ(stream->top_level.size(), 2u);
    ASSERT_TRUE(stream->properties);
    EXPECT_EQ(*stream->properties, *properties_with("stream", 7));

    // Reading root also loads a, b and shared, so the later read of shared returns the cached
    // object and the pointer comparisons below hold.
    auto read_root = ostra::read_object<TestNode>(
        *stream, static_cast<uint64_t>(stream->top_level[0].location), true, "TestNode", error);
    auto read_shared = ostra::read_object<TestNode>(
        *stream, static_cast<uint64_t>(stream->top_level[1].location), true, "TestNode", error);
    ASSERT_FALSE(error.failed()) << error.message;
    ASSERT_TRUE(read_root && read_shared);
    EXPECT_EQ(read_root->name, "root");
    ASSERT_EQ(read_root->children.size(), 2u);
    auto read_a = read_root->children[0];
    auto read_b = read_root->children[1];
    EXPECT_EQ(read_a->children[0], read_shared);
    EXPECT_EQ(read_b->children[0], read_shared);
    EXPECT_EQ(read_b->children[1], read_shared);
    ASSERT_TRUE(read_root->properties);
    EXPECT_EQ(read_root->properties, read_a->properties);
    EXPECT_EQ(*read_root->properties, *root->properties);
    // b had no properties, so none are read back.
    EXPECT_FALSE(read_b->properties);

    // A second load answers the cached object.
    auto again = ostra::read_object<TestNode>(
        *stream, static_cast<uint64_t>(stream->top_level[0].location), true, "TestNode", error);
    EXPECT_EQ(again, read_root);
    // With true only the top-level nodes are returned; with false every node carrying tag 12 is,
    // four in all.
    EXPECT_EQ(stream->load_objects<TestNode>(12, "TestNode", true, error).size(), 2u);
    EXPECT_EQ(stream->load_objects<TestNode>(12, "TestNode", false, error).size(), 4u);
}

TEST(VtzStreamTest, WriterStoresEachObjectOnceAndChildrenFirst) {
    auto leaf = make_node("leaf");
    auto root = make_node("root", {leaf});
    auto io = memory();
    ErrorHandler error;
    VtzStream stream(io, VtzStream::write_mode, error);
    // The leaf is written as root's child before root itself, so root's location is larger.
    int64_t first = ostra::write_object(stream, root, true, error);
    // An object already stored returns its first location and is not listed a second time.
    int64_t second = ostra::write_object(stream, root, true, error);
    // leaf is already stored, so its location is returned unchanged, but it is now added to the
    // top-level list.
    int64_t leaf_location = ostra::write_object(stream, leaf, true, error);
    EXPECT_EQ(first, second);
    EXPECT_GT(first, leaf_location);
    // The first record starts immediately after the header.
    EXPECT_EQ(leaf_location, static_cast<int64_t>(ostra::vtz_header_size));
    ASSERT_EQ(stream.top_level.size(), 2u);
    EXPECT_EQ(stream.top_level[0].location, first);
    EXPECT_EQ(stream.top_level[1].location, leaf_location);
    EXPECT_EQ(stream.top_level[1].type_tag, 12);
    // A null object writes nothing, returns 0 and adds no entry.
    EXPECT_EQ(ostra::write_object(stream, std::shared_ptr<TestNode>(), true, error), 0);
    EXPECT_EQ(stream.top_level.size(), 2u);
    stream.close(error);
    // A second close adds no error.
    stream.close(error);
    EXPECT_FALSE(error.failed()) << error.message;
}

TEST(VtzStreamTest, MarkTopLevelListsWrittenObjectsOnce) {
    auto leaf = make_node("leaf");
    auto root = make_node("root", {leaf});
    auto stranger = make_node("stranger");
    auto io = memory();
    ErrorHandler error;
    VtzStream stream(io, VtzStream::write_mode, error);
    // Written with false, root is stored but not yet listed.
    int64_t root_location = ostra::write_object(stream, root, false, error);
    EXPECT_TRUE(stream.top_level.empty());
    // The list follows the order of marking, not of writing, and a repeated mark is ignored: leaf,
    // then root.
    ostra::mark_top_level(stream, leaf);
    ostra::mark_top_level(stream, root);
    ostra::mark_top_level(stream, leaf);
    // Objects the stream does not hold, or no object at all, are not listed.
    ostra::mark_top_level(stream, stranger);
    ostra::mark_top_level(stream, std::shared_ptr<TestNode>());
    ASSERT_EQ(stream.top_level.size(), 2u);
    EXPECT_EQ(stream.top_level[0].location, static_cast<int64_t>(ostra::vtz_header_size));
    EXPECT_EQ(stream.top_level[1].location, root_location);
    EXPECT_EQ(stream.top_level[1].type_tag, 12);
    stream.close(error);
    EXPECT_FALSE(error.failed()) << error.message;
}

TEST(VtzStreamTest, ReferenceCycleStoresNoObject) {
    auto a = make_node("a");
    auto b = make_node("b", {a});
    a->children = {b};
    ErrorHandler error;
    // While a's record is in progress, b refers back to a; the read below shows that link comes
    // back null, so the cycle is cut there.
    std::string bytes = write_vtz({a}, error);
    // Without this the two shared_ptr would keep each other alive.
    a->children.clear();  // break the cycle in memory
    ASSERT_FALSE(error.failed()) << error.message;
    auto stream = open_vtz(bytes, error);
    auto read_a = ostra::read_object<TestNode>(
        *stream, static_cast<uint64_t>(stream->top_level[0].location), true, "TestNode", error);
    ASSERT_FALSE(error.failed()) << error.message;
    ASSERT_EQ(read_a->children.size(), 1u);
    ASSERT_EQ(read_a->children[0]->children.size(), 1u);
    EXPECT_FALSE(read_a->children[0]->children[0]);
}

TEST(VtzStreamTest, RefusesDamagedFilesWithTheirMessages) {
    // A 200-character name needs a two-byte length prefix, which the truncation case below edits.
    auto leaf = make_node(std::string(200, 'x'));
    auto root = make_node("root", {leaf});
    root->properties = properties_with("k", 1);
    ErrorHandler written;
    const std::string valid = write_vtz({root}, written);
    ASSERT_FALSE(written.failed()) << written.message;
    // The undamaged bytes must read without a message on both read paths.
    ASSERT_EQ(read_all(valid), "");

    const TrailerLayout layout = trailer_layout(valid);
    uint64_t root_at = 0;
    uint64_t leaf_at = 0;
    {
        ErrorHandler error;
        auto stream = open_vtz(valid, error);
        // The leaf is the other index entry with tag 12; the Properties record has a different
        // tag.
        root_at = static_cast<uint64_t>(stream->top_level[0].location);
        const ostra::LocationIndex& index = stream->location_index;
        for (size_t at = 0; at < index.size(); ++at)
            if (index.type_tag(at) == 12 && index.location(at) != root_at)
                leaf_at = index.location(at);
    }
    ASSERT_NE(leaf_at, 0u);
    // Root record: tag, Properties location, name length and "root", child count, child.
    const uint64_t root_properties_at = root_at + 1;
    // Worked offsets: 1 tag byte, 1 Properties location byte, 5 bytes for the length and "root", 1
    // count byte, giving the child location's byte.
    const uint64_t root_child_at = root_at + 1 + 1 + 5 + 1;
    // Leaf record: tag, Properties location 0, two-byte name length.
    const uint64_t leaf_name_length_at = leaf_at + 2;
    // These two checks pin the assumed layout, so a change in encoding fails here rather than in
    // the cases below.
    ASSERT_EQ(static_cast<uint8_t>(valid[root_child_at]), leaf_at);
    ASSERT_EQ(static_cast<uint8_t>(valid[leaf_name_length_at]), 0x88);

    // Builds a damage function that overwrites one byte at a fixed position.
    auto set = [](uint64_t at, uint8_t value) {
        return [at, value](std::string& b) { b[at] = static_cast<char>(value); };
    };
    const std::string beta =
        "This vtz file was created with a beta version of veltrane and it is not supported by "
        "this release.";
    const std::string newer =
        "This vtz file was created with a more recent version of veltrane and cannot be loaded "
        "in this version.";
    const std::string unreadable = "Unable to read header from vtz stream.";
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::string message;
    };
    // Each case damages a fresh copy of the valid bytes and expects the exact message from both
    // read paths.
    const std::vector<Case> cases = {
        {"shorter than a header", [](std::string& b) { b.resize(25); },
         "Invalid header size for vtz stream."},
        {"wrong magic", set(0, 'X'), "Invalid identifier in vtz stream header."},
        {"format version 0", set(8, 0), beta},
        {"format version 3", set(8, 3), "This vtz file does not support this function."},
        {"format version 8", set(8, 8), newer},
        {"cut short", [](std::string& b) { b.pop_back(); }, "Invalid vtz stream size."},
        {"trailer beyond the end",
         [](std::string& b) {
             ostra::store_u64(reinterpret_cast<unsigned char*>(b.data()) + 18, b.size() + 100);
         },
         unreadable},
        {"type table of 37 entries", set(layout.table_size_at, 37),
         "Invalid type version table size: corrupted or invalid file."},
        {"object index larger than the file", set(layout.index_count_at, 0x7F), unreadable},
        {"configuration longer than the file", set(layout.config_length_at, 0x7F), unreadable},
        {"record version above the reader's", set(layout.table_size_at + 12, 1),
         "Expected type 'Rectangle <= 0' , found 'Rectangle == 1'."},
        {"record of another type", set(root_at, 13),
         "Expected type 'Rectangle <= 0' , found 'Circle == 0'."},
        {"record of an unnamed type", set(root_at, 40),
         "Expected type 'Rectangle <= 0' , found 'unknown type 40 == 0'."},
        {"child location not indexed", set(root_child_at, 0x7E),
         "TestNode not found in data: unknown location 0x7e"},
        {"Properties location not indexed", set(root_properties_at, 0x7E),
         "Object not found in data: unknown location 0x7e"},
        {"string longer than the file", set(leaf_name_length_at, 0xDF),
         "TestNode at 0x" + hex(leaf_at) + " is truncated. Invalid file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = valid;
        c.damage(damaged);
        EXPECT_EQ(read_all(damaged), c.message);
    }
    // An index entry whose tag is 0 reads as a record in progress.
    for (uint64_t at : layout.index_tag_at) {
        std::string damaged = valid;
        damaged[at] = 0;
        std::string message = read_all(damaged);
        if (message.find("self-referencing") != std::string::npos) return;
    }
    ADD_FAILURE() << "no index entry produced the self-referencing message";
}

TEST(VtzStreamTest, RefusesSelfReferenceAndExcessiveNesting) {
    auto node = make_node("loop");
    node->refer_to_itself = true;
    ErrorHandler error;
    std::string bytes = write_vtz({node}, error);
    ASSERT_FALSE(error.failed()) << error.message;
    auto stream = open_vtz(bytes, error);
    uint64_t at = static_cast<uint64_t>(stream->top_level[0].location);
    // The extra location written by refer_to_itself is read as this record while it is still being
    // read.
    EXPECT_FALSE(ostra::read_object<TestNode>(*stream, at, true, "TestNode", error));
    EXPECT_EQ(error.message, "TestNode at 0x" + hex(at) + " is self-referencing. Invalid file.");
    // A failed record is not read again, and the first message stands.
    EXPECT_FALSE(ostra::read_object<TestNode>(*stream, at, true, "Other", error));
    EXPECT_EQ(error.message, "TestNode at 0x" + hex(at) + " is self-referencing. Invalid file.");

    std::shared_ptr<TestNode> chain = make_node("bottom");
    // Writing has no depth limit, but reading this chain goes past max_read_depth.
    for (int i = 0; i < VtzStream::max_read_depth + 10; ++i) chain = make_node("n", {chain});
    ErrorHandler deep;
    bytes = write_vtz({chain}, deep);
    ASSERT_FALSE(deep.failed()) << deep.message;
    stream = open_vtz(bytes, deep);
    EXPECT_FALSE(ostra::read_object<TestNode>(
        *stream, static_cast<uint64_t>(stream->top_level[0].location), true, "TestNode", deep));
    EXPECT_NE(deep.message.find(" is nested too deeply. Invalid file."), std::string::npos)
        << deep.message;
}

TEST(VtzStreamTest, ObjectReaderMessagesAndPosition) {
    ErrorHandler error;
    std::string bytes = write_vtz({make_node("a")}, error);
    auto stream = open_vtz(bytes, error);
    // Saved so the checks below can confirm that reads restore the stream position.
    std::streamoff position = stream->io->tellg();

    // Location 0 with an optional object gives null and no error.
    EXPECT_FALSE(ostra::read_object<TestNode>(*stream, 0, false, "Port", error));
    EXPECT_FALSE(error.failed());
    // 500 is not indexed; with an empty class name the message starts with a space, and 500
    // appears as 0x1f4.
    EXPECT_FALSE(ostra::read_object<TestNode>(*stream, 500, false, "", error));
    EXPECT_EQ(error.message, " not found in data: unknown location 0x1f4");

    ErrorHandler required;
    // A null class name is accepted, and a required object at location 0 is reported.
    EXPECT_FALSE(ostra::read_object<TestNode>(*stream, 0, true, nullptr, required));
    EXPECT_EQ(required.message, "Object required, but no location provided. Invalid vtz file.");

    ErrorHandler fine;
    uint64_t at = static_cast<uint64_t>(stream->top_level[0].location);
    EXPECT_TRUE(ostra::read_object<TestNode>(*stream, at, true, "TestNode", fine));
    // An object already read but of another class gives nothing and reports nothing.
    EXPECT_FALSE(ostra::read_object<ostra::Properties>(*stream, at, true, "Properties", fine));
    EXPECT_FALSE(fine.failed());
    EXPECT_EQ(stream->io->tellg(), position);

    // Index entries that point outside the records.
    for (uint64_t bad : {uint64_t{5}, uint64_t{1} << 40, uint64_t{1} << 63}) {
        SCOPED_TRACE(bad);
        stream->location_index.set_type_tag(stream->location_index.insert(bad), 12);
        ErrorHandler outside;
        EXPECT_FALSE(ostra::read_object<TestNode>(*stream, bad, true, "TestNode", outside));
        EXPECT_TRUE(outside.failed());
        EXPECT_EQ(stream->io->tellg(), position);
        // A failed read leaves the stream usable for a record that is already cached.
        EXPECT_TRUE(ostra::read_object<TestNode>(*stream, at, true, "TestNode", fine));
    }

    // After close the index is empty, so even the cached object is no longer found.
    stream->close(fine);
    EXPECT_FALSE(ostra::read_object<TestNode>(*stream, at, true, "TestNode", fine));
    EXPECT_EQ(fine.message, "TestNode not found in data: unknown location 0x" + hex(at));
}

TEST(VtzStreamTest, EmptyPropertiesSharedByTwoObjectsReadBack) {
    auto empty = std::make_shared<ostra::Properties>();
    auto a = make_node("a");
    auto b = make_node("b");
    a->properties = empty;
    b->properties = empty;
    ErrorHandler error;
    std::string bytes = write_vtz({a, b}, error);
    auto stream = open_vtz(bytes, error);
    for (const auto& entry : stream->top_level) {
        auto node = ostra::read_object<TestNode>(*stream, static_cast<uint64_t>(entry.location),
                                                 true, "TestNode", error);
        ASSERT_TRUE(node) << error.message;
        // An empty Properties shared by two nodes is read back as no properties at all.
        EXPECT_FALSE(node->properties);
    }
    EXPECT_FALSE(error.failed()) << error.message;
}

TEST(VtzStreamTest, FailedWritesNeverLookComplete) {
    // The byte stream fails while objects are written: close reports it.
    {
        auto io = memory();
        ErrorHandler error;
        VtzStream stream(io, VtzStream::write_mode, error);
        auto before = make_node("before");
        int64_t location = ostra::write_object(stream, before, true, error);
        io->setstate(std::ios::badbit);
        // Once the byte stream is bad, a new object gets -1, but an object already stored still
        // returns its earlier location.
        EXPECT_EQ(ostra::write_object(stream, make_node("after"), true, error), -1);
        EXPECT_EQ(ostra::write_object(stream, before, true, error), location);
        // The failure is not reported per object; close reports it.
        EXPECT_FALSE(error.failed());
        stream.close(error);
        EXPECT_EQ(error.message, "File I/O error.");
    }
    // A record writer that reports an error: its record is left out, the file is completed with
    // the objects written before it.
    {
        auto kept = make_node("kept");
        auto failing = make_node("failing");
        failing->fail_write = true;
        ErrorHandler error;
        auto io = memory();
        {
            VtzStream stream(io, VtzStream::write_mode, error);
            EXPECT_GT(ostra::write_object(stream, kept, true, error), 0);
            // The failing record returns 0 and is kept off the top-level list, while kept stays.
            EXPECT_EQ(ostra::write_object(stream, failing, true, error), 0);
            EXPECT_EQ(error.message, "Test node refused.");
            EXPECT_EQ(stream.top_level.size(), 1u);
            ErrorHandler at_close;
            // A fresh handler shows that close itself succeeds despite the earlier error.
            stream.close(at_close);
            EXPECT_FALSE(at_close.failed()) << at_close.message;
        }
        ErrorHandler reading;
        auto stream = open_vtz(io->str(), reading);
        ASSERT_FALSE(reading.failed()) << reading.message;
        EXPECT_EQ(stream->top_level.size(), 1u);
        // Only kept is indexed in the completed file.
        EXPECT_EQ(stream->location_index.size(), 1u);
    }
    // A record writer that fails without a message, or writes nothing, and a parent whose child
    // failed that way: all are left out and the stream stays whole.
    for (auto hook : {&TestNode::fail_quietly, &TestNode::write_nothing}) {
        auto node = make_node("quiet");
        (*node).*hook = true;
        auto parent = make_node("parent");
        parent->children.push_back(node);
        ErrorHandler error;
        auto io = memory();
        {
            VtzStream stream(io, VtzStream::write_mode, error);
            // The parent fails too because its child failed, and no error message is set.
            EXPECT_EQ(ostra::write_object(stream, parent, true, error), 0);
            EXPECT_FALSE(error.failed());
            // Neither object is registered under its identity.
            EXPECT_TRUE(stream.uuid_index.empty());
            EXPECT_TRUE(stream.top_level.empty());
            stream.close(error);
            EXPECT_FALSE(error.failed()) << error.message;
        }
        ErrorHandler reading;
        auto stream = open_vtz(io->str(), reading);
        ASSERT_FALSE(reading.failed()) << reading.message;
        EXPECT_TRUE(stream->location_index.empty());
    }
    // A device that refuses the bytes.
    if (std::filesystem::exists("/dev/full")) {
        ErrorHandler error;
        VtzStream stream("/dev/full", VtzStream::write_mode, error);
        ASSERT_FALSE(error.failed()) << error.message;
        ostra::write_object(stream, make_node(std::string(100000, 'z')), true, error);
        stream.close(error);
        // The message carries the system's reason.
        EXPECT_EQ(error.message, "File I/O error: No space left on device.");
    }
}

TEST(VtzStreamTest, FileRoundTripAndOpening) {
    auto path = std::filesystem::temp_directory_path() /
                ("vtz_stream_test_" + std::to_string(::getpid()) + ".vtz");
    auto node = make_node("on disk");
    {
        ErrorHandler error;
        VtzStream stream(path.string(), VtzStream::write_mode, error);
        ostra::write_object(stream, node, true, error);
        EXPECT_EQ(stream.to_string(false), "VtzStream in write mode");
        stream.close(error);
        ASSERT_FALSE(error.failed()) << error.message;
    }
    ErrorHandler error;
    // open_vtz_stream returns a base stream, which is cast to VtzStream below for load_objects.
    auto opened = ostra::open_vtz_stream(path.string(), error);
    ASSERT_TRUE(opened);
    ASSERT_FALSE(error.failed()) << error.message;
    EXPECT_EQ(opened->to_string(true), "VtzStream(..., 'r')");
    auto& stream = static_cast<VtzStream&>(*opened);
    auto nodes = stream.load_objects<TestNode>(12, "TestNode", true, error);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->name, "on disk");
    std::filesystem::remove(path);

    ErrorHandler missing;
    EXPECT_FALSE(ostra::open_vtz_stream((path.string() + ".missing"), missing));
    EXPECT_EQ(missing.message, "Unable to open '" + path.string() + ".missing'.");

    // Opening for writing says why it failed.
    ErrorHandler unwritable;
    const std::string in_missing_folder = path.string() + ".missing/x.vtz";
    VtzStream refused(in_missing_folder, VtzStream::write_mode, unwritable);
    // The message for a failed open for writing includes the system's reason.
    EXPECT_EQ(unwritable.message,
              "Unable to open '" + in_missing_folder + "': No such file or directory.");
}

TEST(ObjectBytesTest, ContentDecidesTheBytes) {
    ErrorHandler error;
    // A null object yields only the 26-byte header with no trailer: stream_size 26, trailer offset
    // 0.
    std::string empty = ostra::to_bytes(std::shared_ptr<TestNode>(), false, false, error);
    ASSERT_EQ(empty.size(), 26u);
    auto header = ostra::decode_vtz_header(
        *reinterpret_cast<const std::array<unsigned char, 26>*>(empty.data()));
    EXPECT_EQ(header.stream_size, 26u);
    EXPECT_EQ(header.trailer_offset, 0u);

    // Without a trailer the header's own bytes are taken for one.
    ErrorHandler reopened;
    // With a trailer offset of 0, the reader parses the header bytes as a trailer and rejects the
    // table size.
    open_vtz(empty, reopened);
    EXPECT_EQ(reopened.message, "Invalid type version table size: corrupted or invalid file.");

    auto shared = make_node("s");
    auto node = make_node("n", {shared, shared});
    // Same names, but the two "s" children are distinct objects, so the bytes differ from once,
    // where one child is shared.
    auto copy = make_node("n", {make_node("s"), make_node("s")});
    copy->properties = properties_with("ignored", 1);
    std::string once = ostra::to_bytes(node, false, false, error);
    EXPECT_EQ(once, ostra::to_bytes(node, false, false, error));
    EXPECT_NE(once, ostra::to_bytes(copy, false, false, error));
    // Same names and the same sharing shape as node, but different identities and properties, and
    // the bytes are still equal, so with these flags neither identities nor properties enter the
    // bytes.
    auto twin = make_node("n", {make_node("s")});
    twin->children.push_back(twin->children[0]);
    twin->properties = properties_with("ignored", 2);
    EXPECT_EQ(once, ostra::to_bytes(twin, false, false, error));
    EXPECT_FALSE(error.failed()) << error.message;

    // The third argument adds a configuration section: the size grows while the trailer offset
    // stays 0.
    std::string with_config = ostra::to_bytes(node, false, true, error);
    header = ostra::decode_vtz_header(
        *reinterpret_cast<const std::array<unsigned char, 26>*>(with_config.data()));
    EXPECT_EQ(header.stream_size, with_config.size());
    EXPECT_EQ(header.trailer_offset, 0u);
    EXPECT_GT(with_config.size(), once.size());
}

TEST(VtzStreamTest, LoadsTechnologiesByNameAndVersion) {
    auto make = [](const char* name, const char* version) {
        auto technology = std::make_shared<ostra::Technology>();
        technology->name = name;
        technology->version = version;
        return technology;
    };
    auto b = make("B", "1");
    auto a = make("A", "2");
    auto twin = make("A", "2");
    auto io = memory();
    ErrorHandler error;
    {
        VtzStream stream(io, VtzStream::write_mode, error);
        ostra::write_object(stream, b, true, error);
        ostra::write_object(stream, a, true, error);
        // twin is stored but not listed as top-level.
        ostra::write_object(stream, twin, false, error);
        stream.close(error);
    }
    ASSERT_FALSE(error.failed()) << error.message;
    auto stream = open_vtz(io->str(), error);
    auto explicit_ones = stream->load_technologies(true, error);
    // Top-level technologies come in write order: B, then A.
    ASSERT_EQ(explicit_ones.size(), 2u);
    EXPECT_EQ(explicit_ones[0]->name, "B");
    EXPECT_EQ(explicit_ones[1]->name, "A");
    EXPECT_EQ(stream->load_technologies(false, error).size(), 3u);
    // Matches both name and version, so both a and twin are found.
    EXPECT_EQ(stream->load_technology("A", "2", error).size(), 2u);
    EXPECT_EQ(stream->load_technology("A", "1", error).size(), 0u);
    using Names = std::set<std::pair<std::string, std::string>>;
    // The set merges the two A/2 entries.
    EXPECT_EQ(stream->technology_names(false, error), (Names{{"A", "2"}, {"B", "1"}}));
    EXPECT_FALSE(error.failed()) << error.message;
    // Loading twice gives the same objects.
    EXPECT_EQ(stream->load_technologies(true, error)[0], explicit_ones[0]);
    stream->close(error);
    // After close no technologies remain, and no error is raised.
    EXPECT_TRUE(stream->technology_names(false, error).empty());
    EXPECT_FALSE(error.failed());
}

TEST(VtzStreamTest, TrailerIndexFollowsIdentityOrder) {
    std::vector<std::shared_ptr<TestNode>> children;
    for (int i = 0; i < 20; ++i) children.push_back(make_node("n" + std::to_string(i)));
    auto root = make_node("root", children);
    ErrorHandler error;
    std::string bytes = write_vtz({root}, error);
    ASSERT_FALSE(error.failed()) << error.message;
    std::map<std::string, ostra::BaseType::Uuid> uuid_of{{"root", root->uuid}};
    for (const auto& child : children) uuid_of[child->name] = child->uuid;

    auto stream = open_vtz(bytes, error);
    auto root_at = static_cast<uint64_t>(stream->top_level[0].location);
    // Reading root loads all 21 objects, so each index entry below has an object to look up.
    ASSERT_TRUE(ostra::read_object<TestNode>(*stream, root_at, true, "TestNode", error));
    // The index entries in stored order.
    std::istringstream in(bytes);
    in.seekg(static_cast<std::streamoff>(trailer_layout(bytes).index_count_at));
    uint64_t count = ostra::read_varint(in);
    // 20 children plus root.
    ASSERT_EQ(count, children.size() + 1);
    std::vector<ostra::BaseType::Uuid> order;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t location = ostra::read_varint(in);
        in.get();
        // The entry's location is mapped to its index slot, and the object read there gives its
        // name and identity.
        auto node = std::static_pointer_cast<TestNode>(stream->location_index.object(stream->location_index.at(location)));
        order.push_back(uuid_of.at(node->name));
        // Children are stored before their parent.
        if (location != root_at) {
            EXPECT_LT(location, root_at);
        }
    }
    // The entries must be in ascending identity order, whatever order they were written in.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(VtzStreamTest, FileBytesStayTheSame) {
    // Fixed identities make the whole file fixed: header, records children first, trailer with
    // the index in identity order, top-level list and configuration section.
    auto node = [](const std::string& name, uint8_t first,
                   std::vector<std::shared_ptr<TestNode>> children = {}) {
        auto made = make_node(name, std::move(children));
        // Each identity is zero except the first byte and a last byte of 0x5A, so the expected
        // text does not change between runs.
        ostra::BaseType::Uuid uuid{};
        uuid[0] = first;
        uuid[15] = 0x5A;
        made->set_uuid(uuid);
        return made;
    };
    auto shared = node("shared", 0x30);
    auto a = node("a", 0x90, {shared});
    auto b = node("b", 0x10, {shared, a});
    b->properties = properties_with("key", -3);
    b->properties->set_uuid(ostra::BaseType::Uuid{0x70});
    auto root = node("root", 0x50, {a, b});
    ErrorHandler error;
    // a is also top-level, which adds a second entry to the top-level list.
    const std::string bytes = write_vtz({root, a}, error);
    ASSERT_FALSE(error.failed()) << error.message;
    std::string text;
    // Each half of the byte is printed separately because hex drops leading zeros: a byte 0x07
    // becomes "07".
    for (unsigned char byte : bytes) text += hex(byte / 16) + hex(byte % 16);
    EXPECT_EQ(text,
              "5a414b4f56545a0007008b0000000000000045000000000000000c0006736861726564000c000161"
              "011a020001036b65790101070c2a0162021a240c0004726f6f740224340024000100000000000000"
              "00000000000000000000000000000000000000000000000000000005340c1a0c3b0c2a02240c023b"
              "0c240c0f8801a80d0000000000003440000000");
}

// The first stream being written keeps its marks in the objects; a stream written meanwhile looks
// identities up by index. Both give the same bytes, also with an identity assigned by hand that
// another object has (the two are stored once).
TEST(VtzStreamTest, FilesAreTheSameWhileAnotherStreamIsWritten) {
    std::vector<std::shared_ptr<TestNode>> children;
    // Node i > 2 gets children[i / 3] as its child, so i = 9 shares children[3], and many nodes
    // are referenced several times.
    for (int i = 0; i < 300; ++i)
        children.push_back(make_node("n" + std::to_string(i),
                                     i > 2 ? std::vector{children[i / 3]}
                                           : std::vector<std::shared_ptr<TestNode>>{}));
    auto root = make_node("root", children);
    for (const bool with_twin : {false, true}) {
        if (with_twin) {
            auto twin = make_node("twin");
            // In the second pass a node with children[150]'s identity is added; per the test's
            // comment the two are stored once, and the bytes must still match.
            twin->set_uuid(children[150]->uuid);
            root->children.push_back(twin);
        }
        ErrorHandler error;
        const std::string alone = write_vtz({root, children[7]}, error);
        ErrorHandler other_error;
        // other stays open while the next file is written, so that file takes the path where
        // identities are looked up by index.
        VtzStream other(memory(), VtzStream::write_mode, other_error);
        ostra::write_object(other, make_node("other"), true, other_error);
        EXPECT_EQ(write_vtz({root, children[7]}, error), alone);
        ASSERT_FALSE(error.failed()) << error.message;
        other.close(other_error);
        // After other is closed, the same bytes come out again.
        EXPECT_EQ(write_vtz({root, children[7]}, error), alone);
    }
}
