/*
 * Checks the functions that pick a structure's record reader, writer and JSON form from its type
 * tag. A refused tag must leave a message naming the type found and the stream where it was, while
 * JSON without a numeric "type" throws instead of reporting. StructureHolder wraps a structure in
 * a Terminal record, so that planar kinds and a path travel through write_object and read_object.
 * TestSolid and ScopedSolidCodec swap the registered 3D codec for one test and then put it back,
 * so that the equality of solids can be checked medium first, then content.
 */
#include "core/structure_dispatch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/codec/record_header.hpp"
#include "core/codec/record_input.hpp"
#include "core/codec/vtz_stream.hpp"
#include "core/error_handler.hpp"
#include "core/structure_comparison.hpp"
#include "fake_objects.hpp"
#include "geometry/circle.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "path/path.hpp"

namespace {

using namespace ostra::testing_fakes;
using nlohmann::json;
using ostra::ErrorHandler;
using ostra::VtzStream;

// Seeded with the given bytes and opened for both input and output, so a file can be written into
// it and later read from the start.
std::shared_ptr<std::stringstream> memory(const std::string& bytes = {}) {
    return std::make_shared<std::stringstream>(bytes,
                                               std::ios::in | std::ios::out | std::ios::binary);
}

// A read-mode stream positioned at a record that begins with the given tag byte.
struct RecordAt {
    std::shared_ptr<std::stringstream> io;
    std::unique_ptr<VtzStream> stream;
    std::streamoff start = 0;
    // An empty file is written and closed first, so the reader below opens a file the writer
    // completed; the tag byte then goes after it.
    explicit RecordAt(uint8_t tag) {
        ErrorHandler error;
        auto written = memory();
        {
            VtzStream writer(written, VtzStream::write_mode, error);
            writer.close(error);
        }
        io = memory(written->str());
        stream = std::make_unique<VtzStream>(io, VtzStream::read_mode, error);
        // Append the tag byte after the file and position the stream there.
        io->clear();
        // The clear before this drops any eof or fail flag left by opening the reader, because a
        // stream with such a flag set ignores the seek and put that follow.
        io->seekp(0, std::ios::end);
        // start marks where the tag goes, so the test can check that a refused record leaves the
        // read position there.
        start = io->tellp();
        io->put(static_cast<char>(tag));
        io->seekg(start);
    }
};

TEST(StructureDispatchTest, RecordOfAnotherTypeIsRefusedWithItsName) {
    struct Case {
        uint8_t tag;
        bool solid;
        const char* message;
    };
    // Tags 19 and 14 belong to other record types, named in the message; tag 200 has no name, so
    // the quotes are empty. Tag 14 is refused by the 3D reader, though it is a planar type.
    const std::vector<Case> cases = {
        {19, false, "Expected structure type, found 'Label'."},
        {14, true, "Expected 3D structure type, found 'Polygon'."},
        {200, false, "Expected structure type, found ''."},
    };
    for (const auto& c : cases) {
        RecordAt at(c.tag);
        ErrorHandler error;
        if (c.solid)
            EXPECT_FALSE(ostra::read_structure3d_record(*at.stream, error));
        else
            EXPECT_FALSE(ostra::read_structure_record(*at.stream, error));
        EXPECT_EQ(error.message, c.message);
        // A refused record is not consumed: the read position stays on the tag byte.
        EXPECT_EQ(at.io->tellg(), at.start);
    }
}

TEST(StructureDispatchTest, JsonOfAnotherTypeIsRefusedWithItsName) {
    ErrorHandler error;
    // The JSON forms give the same messages as the record readers; 13 names a planar type and is
    // refused where a solid is asked for.
    EXPECT_FALSE(ostra::structure_from_json(unused_store(), json{{"type", 200}}, error));
    EXPECT_EQ(error.message, "Expected structure type, found ''.");
    ErrorHandler solid;
    EXPECT_FALSE(ostra::structure3d_from_json(unused_store(), json{{"type", 13}}, solid));
    EXPECT_EQ(solid.message, "Expected 3D structure type, found 'Circle'.");
}

TEST(StructureDispatchTest, JsonWithoutTypeThrows) {
    ErrorHandler error;
    // A missing "type" and a string "type" escape as nlohmann exceptions rather than being
    // reported, so the error level stays 0.
    EXPECT_THROW(ostra::structure_from_json(unused_store(), json::object(), error),
                 json::out_of_range);
    EXPECT_THROW(ostra::structure_from_json(unused_store(), json{{"type", "x"}}, error),
                 json::type_error);
    EXPECT_EQ(error.level, 0);
}

// A structure held through the abstract base, as a component holds its structures.
struct StructureHolder : ostra::BaseType {
    std::shared_ptr<ostra::Structure> structure;
    StructureHolder() : BaseType(ostra::TypeTag::Terminal) {}
    // The structure is first written into a separate buffer and then emitted as one
    // length-prefixed string, so its length comes before its bytes.
    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<StructureHolder>& h, ErrorHandler& error) {
        ostra::write_record_header(stream, out, h, 0, error);
        std::ostringstream inner;
        ostra::write_structure_record(stream, inner, h->structure, error);
        ostra::write_length_prefixed_string(out, inner.str());
    }
    static std::shared_ptr<StructureHolder> read_record(VtzStream& stream, ErrorHandler& error) {
        auto h = std::make_shared<StructureHolder>();
        if (!ostra::read_record_header(stream, ostra::TypeTag::Terminal, 0, h->properties, error))
            return nullptr;
        // Skips the length that write_record put first; the structure record is then read straight
        // from the stream, and the length is not used.
        ostra::read_varint32(stream);
        h->structure = ostra::read_structure_record(stream, error);
        // A failed header or structure read yields null.
        return h->structure ? h : nullptr;
    }
};

TEST(StructureDispatchTest, PathRecordAndJsonRoundTrip) {
    auto path = std::make_shared<ostra::Path>(ostra::Vector2i(0, 0), 50000, 0,
                                              std::array<bool, 2>{false, false},
                                              std::array<double, 2>{0.0, 0.0}, false);
    std::vector<ostra::Vector2i> points = {ostra::Vector2i(1000000, 0)};
    ErrorHandler error;
    path->segment(points, false, false, 0, 10000, 0, nullptr, nullptr, error);
    ASSERT_EQ(error.level, 0) << error.message;

    auto holder = std::make_shared<StructureHolder>();
    holder->structure = path;
    auto io = memory();
    int64_t location = 0;
    {
        VtzStream writer(io, VtzStream::write_mode, error);
        // The location returned here is the one later passed to read_object to find the record.
        location = ostra::write_object(writer, holder, true, error);
        writer.close(error);
    }
    // The reader gets a fresh stream seeded with the written bytes, so nothing of the writer's
    // stream position carries over.
    VtzStream reader(memory(io->str()), VtzStream::read_mode, error);
    auto read = ostra::read_object<StructureHolder>(reader, static_cast<uint64_t>(location), true,
                                                    "Holder", error);
    ASSERT_TRUE(read) << error.message;
    EXPECT_EQ(read->structure->kind, ostra::StructureKind::Path);
    EXPECT_TRUE(ostra::structures_equal(*read->structure, *path));

    const json j = ostra::structure_to_json(unused_store(), path, error);
    // A path carries type 15 in its JSON form.
    EXPECT_EQ(j.at("type"), 15);
}

// Writes the structure inside a StructureHolder to an in-memory file and reads it back; a null
// result means the read failed, with the reason in error.
std::shared_ptr<StructureHolder> record_round_trip(
    const std::shared_ptr<ostra::Structure>& structure, ErrorHandler& error) {
    auto holder = std::make_shared<StructureHolder>();
    holder->structure = structure;
    auto io = memory();
    int64_t location = 0;
    {
        VtzStream writer(io, VtzStream::write_mode, error);
        location = ostra::write_object(writer, holder, true, error);
        writer.close(error);
    }
    VtzStream reader(memory(io->str()), VtzStream::read_mode, error);
    return ostra::read_object<StructureHolder>(reader, static_cast<uint64_t>(location), true,
                                               "Holder", error);
}

TEST(StructureDispatchTest, EveryPlanarKindRoundTrips) {
    using ostra::Vector2i;
    // One structure of each planar kind, with non-trivial fields: a rotated rectangle, a circle
    // with all vectors non-zero, a partial sector and a rotation, and a square polygon with one
    // triangular hole.
    const std::vector<std::shared_ptr<ostra::Structure>> structures = {
        std::make_shared<ostra::Rectangle>(Vector2i(100, 200), Vector2i(3000, 4000), 30),
        std::make_shared<ostra::Circle>(Vector2i(5000, 3000), Vector2i(1000, 500), Vector2i(7, 9),
                                        ostra::Vector2d(10, 200), 15, 0),
        std::make_shared<ostra::Polygon>(
            ostra::Ring{Vector2i(0, 0), Vector2i(10000, 0), Vector2i(10000, 10000),
                        Vector2i(0, 10000)},
            std::vector<ostra::Ring>{
                {Vector2i(2000, 2000), Vector2i(2000, 4000), Vector2i(4000, 4000)}}),
    };
    for (const auto& structure : structures) {
        ErrorHandler error;
        auto read = record_round_trip(structure, error);
        ASSERT_TRUE(read) << error.message;
        EXPECT_EQ(read->structure->kind, structure->kind);
        EXPECT_TRUE(ostra::structures_equal(*read->structure, *structure))
            << structure->to_string(true);

        const json j = ostra::structure_to_json(unused_store(), structure, error);
        // The JSON "type" is the structure's own tag value, and reading the JSON back must give an
        // equal structure.
        EXPECT_EQ(j.at("type"), structure->tag_value());
        auto back = ostra::structure_from_json(unused_store(), j, error);
        ASSERT_TRUE(back) << error.message;
        EXPECT_TRUE(ostra::structures_equal(*back, *structure)) << j.dump();
    }
}

// A solid registered through the codec table, compared by a label.
class TestSolid : public ostra::Structure3D {
  public:
    int label;
    TestSolid(int l, std::shared_ptr<ostra::Medium> m)
        : Structure3D(ostra::TypeTag::ConstructiveSolid, ostra::Structure3DKind::ConstructiveSolid),
          label(l) {
        medium = std::move(m);
    }
    // The copy keeps the same medium pointer and label; the first argument is ignored.
    std::shared_ptr<Structure3D> copy(bool, ostra::DeepCopyMemo&) const override {
        return std::make_shared<TestSolid>(label, medium);
    }
    // Returns an empty box; the tests here never need real bounds.
    ostra::Box3 bounds(ErrorHandler&) const override { return {}; }
};

// Replaces the registered forms of one solid kind for the life of the guard, then puts the
// registered ones back, so that later tests in the same process see the real forms.
class ScopedSolidCodec {
  public:
    // saved_ is taken in the initialiser list, before the replacement is registered, so the
    // destructor restores the forms that were in force before the guard. Copying is deleted so the
    // restore runs once per guard.
    ScopedSolidCodec(ostra::Structure3DKind kind, const ostra::Structure3DCodec& codec)
        : kind_(kind), saved_(ostra::registered_structure3d_codec(kind)) {
        ostra::register_structure3d_codec(kind, codec);
    }
    ~ScopedSolidCodec() { ostra::register_structure3d_codec(kind_, saved_); }
    ScopedSolidCodec(const ScopedSolidCodec&) = delete;
    ScopedSolidCodec& operator=(const ScopedSolidCodec&) = delete;

  private:
    ostra::Structure3DKind kind_;
    ostra::Structure3DCodec saved_;
};

TEST(StructureDispatchTest, SolidEqualityComparesMediaThenContent) {
    ostra::Structure3DCodec codec;
    // The casts hold only because this codec is registered just for this test, in which every
    // solid compared is a TestSolid.
    codec.equal_content = [](const ostra::Structure3D& a, const ostra::Structure3D& b) {
        return static_cast<const TestSolid&>(a).label == static_cast<const TestSolid&>(b).label;
    };
    const ScopedSolidCodec fake(ostra::Structure3DKind::ConstructiveSolid, codec);
    auto si = std::make_shared<FakeMedium>("si");
    // same has its own medium object with the same name, so media match by their content, not by
    // pointer; other changes only the label.
    const TestSolid a(1, si), same(1, std::make_shared<FakeMedium>("si")), other(2, si);
    const TestSolid bare(1, nullptr), bare_too(1, nullptr),
        oxide(1, std::make_shared<FakeMedium>("sio2"));
    EXPECT_TRUE(ostra::structures3d_equal(a, a));
    EXPECT_TRUE(ostra::structures3d_equal(a, same));
    EXPECT_FALSE(ostra::structures3d_equal(a, other));
    EXPECT_FALSE(ostra::structures3d_equal(a, oxide));
    // Two missing media match, while a missing medium against a present one fails in either order.
    EXPECT_TRUE(ostra::structures3d_equal(bare, bare_too));
    EXPECT_FALSE(ostra::structures3d_equal(a, bare));
    EXPECT_FALSE(ostra::structures3d_equal(bare, a));
}

TEST(StructureDispatchTest, ScopedCodecPutsTheRegisteredFormsBack) {
    const auto kind = ostra::Structure3DKind::ConstructiveSolid;
    const auto registered = ostra::registered_structure3d_codec(kind);
    // The real codec must have an equal_content, or the check after the scope would prove nothing.
    ASSERT_NE(registered.equal_content, nullptr);
    {
        const ScopedSolidCodec fake(kind, ostra::Structure3DCodec{});
        EXPECT_EQ(ostra::registered_structure3d_codec(kind).equal_content, nullptr);
    }
    const auto restored = ostra::registered_structure3d_codec(kind);
    // The three function members must be the very ones registered before the guard.
    EXPECT_EQ(restored.equal_content, registered.equal_content);
    EXPECT_EQ(restored.read_record, registered.read_record);
    EXPECT_EQ(restored.from_json, registered.from_json);
}

}  // namespace
