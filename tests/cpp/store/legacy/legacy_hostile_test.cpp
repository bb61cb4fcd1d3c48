// Damaged legacy files: cut short anywhere, or with bytes changed at random.

#include <gtest/gtest.h>

#include <random>

#include "component/component.hpp"
#include "legacy_file.hpp"
#include "store/legacy/legacy_object.hpp"
#include "technology/port.hpp"
#include "technology/technology.hpp"

namespace {

using namespace legacy_test;
using ostra::ErrorHandler;

// One record of each family that this build reads, all reached from the last record, a component
// that is the only table entry besides the technology.
struct FullFile {
    // The file is written in format version 6, the same version passed to base(6) at the end of
    // most record bodies below.
    LegacyFile file{6};
    uint64_t tables_end = 0;

    // Records are added leaves first, because add returns the location that later records store as
    // a reference. Reordering these calls would leave a record naming a location not yet written.
    // The technology and both components are also entered in the file table once their records
    // exist.
    FullFile() {
        // One medium record reached from three places: the extrusion, the technology's background
        // media and the fiber.
        uint64_t optical = file.add(Bytes().u8(2).string("silica"));
        uint64_t layer = file.add(Bytes().u8(4).u8(0).varint(1).varint(0).string("core")
                                      .u8(1).u8(2).u8(3).u8(4).u8(0).base(6));
        // Intersection of (1, 0) with nothing.
        uint64_t mask = file.add(Bytes().u8(6).u8(0).u8(0).u8(1).varint(1).u8(0).u8(1).varint(1)
                                     .varint(0).varint(0).base(6));
        Bytes extrusion;
        extrusion.u8(5).u8(3).u8(1).varint(optical).point(0, 22000).f64(5.0).signed_varint(100);
        extrusion.varint(mask).base(6);
        uint64_t extrusion_at = file.add(extrusion);
        // Two point lists, which PortSpecProfilesAndElectricalSpec in the technology tests reads
        // back as voltage and current paths. This record is reached only through the port spec
        // below.
        uint64_t electrical = file.add(Bytes().u8(17).point_list({{0, 0}, {5, 5}})
                                           .point_list({{1, 1}}));
        Bytes spec;
        spec.u8(7).u8(7).string("wg").signed_varint(500).point(-100, 100).signed_varint(1000);
        spec.varint(1).varint(2).u8(1).f64(2.4).varint(1);
        spec.string("core").signed_varint(500).signed_varint(0).varint(1).varint(0);
        spec.varint(electrical).base(6);
        // This one port spec location is used twice, by the technology under "wg" and by port "P".
        // WholeFileLoads expects both to resolve to the same object.
        uint64_t spec_at = file.add(spec);
        Bytes technology;
        // The technology is written in the order TechnologyRecord in the technology tests uses:
        // name, version, one layer "core", one extrusion, one port "wg", one connection between
        // (1, 0) and (2, 0), and a media block with a single location.
        technology.u8(3).string("tech").string("1").varint(1).string("core").varint(layer);
        technology.varint(1).varint(extrusion_at).varint(1).string("wg").varint(spec_at);
        technology.varint(1).varint(1).varint(0).varint(2).varint(0);
        technology.u8(1).varint(optical).no_parametric_data().base(6);
        uint64_t technology_at = file.add(technology);
        // The table entry is required, since TechnologyOutsideTheTableIsRefused shows that a
        // technology read from outside the table is refused.
        file.technology(technology_at, true, "tech", "1");

        uint64_t port = file.add(Bytes().u8(10).u8(4).point(0, 0).f64(90).signed_varint(5)
                                     .varint(spec_at).base(6));
        // The rectangle, circle, polygon and the path below are the four structures WholeFileLoads
        // counts on layer (1, 0) of the child. The fiber also refers to the rectangle, and the
        // terminal refers to the circle.
        uint64_t rectangle = file.add(Bytes().u8(8).u8(0).u8(1).point(1, 2).point(30, 40)
                                          .f64(10).base(6));
        uint64_t circle = file.add(Bytes().u8(8).u8(1).u8(15).point(100, 100).point(10, 10)
                                       .point(0, 0).f64(10).f64(20).f64(0).varint(8).base(6));
        uint64_t polygon = file.add(Bytes().u8(8).u8(2).u8(0)
                                        .point_list({{0, 0}, {1000, 0}, {0, 1000}})
                                        .varint(0).base(6));
        // A path with cap extensions and two segment sections, in the layout the path tests spell
        // out. The first section has a constant width and a linear offset. The second has a slice
        // width and a parametric offset of "u", so all four interpolator kinds get read.
        Bytes path;
        path.u8(8).u8(3).u8(1).point(1000, 0).signed_varint(100).signed_varint(0).f64(0).f64(0);
        path.varint(2);
        path.u8(0).varint(0).varint(100).u8(0).f64(100).u8(1).f64(0).f64(10);
        path.point_list({{0, 0}, {1000, 0}}).f64(-1).u8(0);
        path.u8(0).varint(0).varint(100).u8(4).u8(0).f64(100).f64(0).f64(1);
        path.u8(3).varint(1).string("u").varint(2).string("v").string("u").f64(0);
        path.string("d").string("1").f64(0).f64(1).f64(0);
        path.point_list({{1000, 0}, {2000, 0}}).f64(-1).u8(0).base(6);
        uint64_t path_at = file.add(path);
        // Two records with one code, held by the child as its 3D ports "G" and "F". WholeFileLoads
        // counts them as two port3ds. The second also refers to the rectangle and the optical
        // medium.
        uint64_t gaussian = file.add(Bytes().u8(11).u8(0).point(0, 0).signed_varint(0).f64(0)
                                         .f64(0).f64(1).u8(0).f64(2).f64(0).f64(0).f64(0.001)
                                         .base(6));
        uint64_t fiber = file.add(Bytes().u8(11).u8(0).point(0, 0).signed_varint(0).f64(1).f64(0)
                                      .f64(0).u8(1).point(10, 10).point(-1, 1).f64(1.4).varint(1)
                                      .varint(0).u8(2).varint(1).varint(rectangle)
                                      .varint(optical).base(6));
        uint64_t label = file.add(Bytes().u8(12).u8(14).string("txt").point(3, 3).f64(0).f64(2)
                                      .u8(5).base(6));
        uint64_t terminal = file.add(Bytes().u8(18).u8(0).varint(1).varint(0).varint(circle)
                                         .base(6));
        uint64_t model = file.add(Bytes().u8(1).u8(0).string("Known").string("data")
                                      .no_parametric_data().base(6));

        // The child names its technology, port "P", the two 3D ports, terminal "T", model "M", its
        // structures and its label by location. As a result, every record added above is reached
        // from here or from the technology.
        Bytes child;
        child.u8(13).string("child").varint(technology_at).varint(1).string("P").varint(port);
        child.varint(2).string("G").varint(gaussian).string("F").varint(fiber);
        child.varint(1).string("T").varint(terminal).varint(0).varint(1).string("M").varint(model);
        child.string("M").string("").varint(1).varint(1).varint(0).varint(4);
        // These are the four structure locations listed under layer (1, 0).
        child.varint(rectangle).varint(circle).varint(polygon).varint(path_at);
        child.varint(1).varint(2).varint(0).varint(1).varint(label).varint(0);
        child.no_parametric_data().base(6);
        uint64_t child_at = file.add(child);
        file.component(child_at, false, "child");

        // r2 is added before r1 because r1 stores r2's location. Both place the same child, so the
        // loaded top shares one child component between them.
        uint64_t r2 = file.add(Bytes().u8(14).u8(15).varint(child_at).point(5, 5).f64(90).f64(2)
                                   .varint(2).varint(3).point(100, 100).u8(0).no_update_kwargs()
                                   .base(6));
        // Besides the child, r1 stores r2's location together with port "P" twice. WholeFileLoads
        // expects the top to end up with exactly one virtual connection.
        uint64_t r1 = file.add(Bytes().u8(14).u8(0).varint(child_at).point(0, 0).u8(1)
                                   .varint(r2).string("P").varint(0).string("P").varint(1)
                                   .u8(0).no_update_kwargs().base(6));
        // The top has no ports, structures or other members, only its two references. It is
        // entered in the table with the flag that the child's entry lacks.
        Bytes top;
        top.u8(13).string("top").varint(technology_at).varint(0).varint(0).varint(0).varint(0);
        top.varint(0).string("").string("").varint(0).varint(0).varint(2).varint(r1).varint(r2);
        top.no_parametric_data().base(6);
        file.component(file.add(top), true, "top");
    }

    std::string bytes() const { return file.bytes(); }
};

// Truncates to length and, when the prefix is long enough to hold the eight bytes at offset 10,
// overwrites them with the new length, so the stored value agrees with the cut and the reader runs
// into the end of data. For example, cut(bytes, 100) keeps 100 bytes and stores 100 at offsets 10
// to 17. Prefixes shorter than 18 bytes are only truncated.
std::string cut(const std::string& bytes, std::size_t length) {
    std::string part = bytes.substr(0, length);
    if (length >= 18) ostra::store_u64(reinterpret_cast<unsigned char*>(part.data()) + 10, length);
    return part;
}

// This test is the baseline for the damage tests below. The intact file must load with error level
// 0, so not even a warning may be raised.
TEST(LegacyHostileTest, WholeFileLoads) {
    StubPrototypes prototypes;
    FullFile full;
    ErrorHandler error;
    auto stream = open(full.bytes(), error);
    auto components = stream->load_components(true, error);
    ASSERT_EQ(components.size(), 1u) << error.message;
    EXPECT_EQ(error.level, 0) << error.message;
    const auto& top = components[0];
    ASSERT_EQ(top->references.size(), 2u);
    // Both references store the same child location, so they must resolve to one shared component
    // object.
    EXPECT_EQ(top->references[0]->component, top->references[1]->component);
    EXPECT_EQ(top->virtual_connections.size(), 1u);
    const auto& child = top->references[0]->component;
    EXPECT_EQ(child->structures.at(ostra::Layer{1, 0}).size(), 4u);
    EXPECT_EQ(child->port3ds.size(), 2u);
    EXPECT_EQ(child->technology->ports.at("wg"), child->ports.at("P")->spec);
    // With false, the loader returns both table components, top and child, where true returned
    // only one.
    EXPECT_EQ(stream->load_components(false, error).size(), 2u);
}

// Every prefix shorter than the whole file must fail, with a message that depends on how far the
// cut reaches.
TEST(LegacyHostileTest, EveryTruncationFailsWithItsMessage) {
    StubPrototypes prototypes;
    FullFile full;
    const std::string bytes = full.bytes();
    const uint64_t records = full.file.records_start();
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        ErrorHandler error;
        auto stream = open(cut(bytes, length), error);
        // A prefix under 26 bytes cannot hold the header, so open refuses it before reading
        // anything else.
        if (length < 26) {
            EXPECT_EQ(error.message, "Invalid header size for vtz stream.") << length;
            continue;
        }
        if (error.failed()) {
            // Grid, tolerance or tables cut off.
            EXPECT_LT(length, records) << length;
            EXPECT_EQ(error.message, "Unable to read header from vtz stream.") << length;
            continue;
        }
        // Once the header and tables open, any cut inside the records must make loading return
        // nothing, with the generic input error instead of a partial result.
        EXPECT_TRUE(stream->load_components(true, error).empty()) << length;
        EXPECT_EQ(error.message, "File input error.") << length;
    }
}

TEST(LegacyHostileTest, RandomCorruptionsNeverCrash) {
    StubPrototypes prototypes;
    FullFile full;
    const std::string bytes = full.bytes();
    // The fixed seed keeps all 4000 rounds the same on every run, so a crash found here can be
    // replayed.
    std::mt19937 random(20261214);
    std::uniform_int_distribution<std::size_t> position(0, bytes.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    std::uniform_int_distribution<int> changes(1, 6);
    int loaded = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string damaged = bytes;
        // Each round changes one to six bytes. In seven rounds of eight, a position that lands in
        // the header is dropped before a value is drawn. Every eighth round may damage the header
        // as well.
        for (int k = changes(random); k > 0; --k) {
            std::size_t at = position(random);
            // Keep the header mostly whole so that the records get read.
            if (at < 26 && round % 8 != 0) continue;
            damaged[at] = static_cast<char>(value(random));
        }
        ErrorHandler error;
        auto stream = open(damaged, error);
        // Damage that breaks the header or tables ends the round here, so only files that open go
        // on to be loaded.
        if (error.failed()) continue;
        auto components = stream->load_components(false, error);
        // Both loaders run whatever the first one returned. The only demands are no crash and no
        // null entry in either result.
        auto technologies = stream->load_technologies(false, error);
        if (!error.failed()) ++loaded;
        for (const auto& component : components) ASSERT_NE(component, nullptr);
        for (const auto& technology : technologies) ASSERT_NE(technology, nullptr);
    }
    // Many changes land in values only: those files still load.
    EXPECT_GT(loaded, 0);
}

// Solids are reached only through stored parameter values: a constructive solid of a polyhedron
// and an extruded path is read on its own.
TEST(LegacyHostileTest, SolidRecordsCutOrDamaged) {
    // The records are built leaves first: a medium, a one-section path record used as the profile,
    // the extruded solid of that path, a polyhedron of three vertices, and the constructive solid
    // combining the last two.
    StubPrototypes prototypes;
    LegacyFile file(6);
    uint64_t medium = file.add(Bytes().u8(2).string("si"));
    uint64_t face = file.add(Bytes().u8(8).u8(3).u8(0).point(0, 0).signed_varint(0)
                                 .signed_varint(0).varint(1).u8(0).varint(0).varint(10)
                                 .u8(0).f64(100).u8(0).f64(0).point_list({{0, 0}, {500, 0}})
                                 .f64(-1).u8(0).base(6));
    uint64_t extruded = file.add(Bytes().u8(9).u8(1).varint(medium).u8(1).varint(face)
                                     .point(0, 100).point(1, 1).u8(2).base(6));
    uint64_t polyhedron = file.add(Bytes().u8(9).u8(0).varint(medium).u8(0).varint(3)
                                       .point(0, 0).signed_varint(0).point(1, 0).signed_varint(0)
                                       .point(0, 1).signed_varint(0).varint(1).varint(0).varint(1)
                                       .varint(2).base(6));
    uint64_t solid = file.add(Bytes().u8(9).u8(2).varint(medium).u8(0).varint(1).varint(extruded)
                                  .varint(1).varint(polyhedron).u8(1).base(6));
    const std::string bytes = file.bytes();
    {
        // The intact file must read, so the failures below come from the damage alone.
        ErrorHandler error;
        auto stream = open(bytes, error);
        ASSERT_NE(ostra::read_legacy_object(*stream, 9, solid, error), nullptr) << error.message;
    }
    // Cuts start at the first record, so the header and table stay whole and open succeeds. Every
    // shorter body must then fail the read with the generic input error.
    for (std::size_t length = file.records_start(); length < bytes.size(); ++length) {
        ErrorHandler error;
        auto stream = open(cut(bytes, length), error);
        ASSERT_FALSE(error.failed()) << error.message;
        EXPECT_EQ(ostra::read_legacy_object(*stream, 9, solid, error), nullptr) << length;
        EXPECT_EQ(error.message, "File input error.") << length;
    }
    // Changes are drawn only from the records area, three per round, so the stream always opens
    // and the read itself meets the damage.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> position(file.records_start(), bytes.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = bytes;
        for (int k = 0; k < 3; ++k) damaged[position(random)] = static_cast<char>(value(random));
        ErrorHandler error;
        auto stream = open(damaged, error);
        // Any outcome but a crash or a hang.
        ostra::read_legacy_object(*stream, 9, solid, error);
    }
}

// Components each placing the one before: `depth` components above an empty one.
std::pair<std::string, uint64_t> component_chain(int depth) {
    // Returns the file and the location of the outermost component. Each level adds a reference
    // record and a component holding only that reference, all named "c" and all entered in the
    // table. A reference of 0 writes an empty reference list, which only the innermost component
    // gets. For depth 2 there are three components joined by two references.
    LegacyFile file(6, 100, 500, 16 * 1024);
    Bytes technology;
    technology.u8(3).string("t").string("1").varint(0).varint(0).varint(0).varint(0).u8(0);
    uint64_t technology_at = file.add(technology.no_parametric_data().base(6));
    file.technology(technology_at, true, "t", "1");
    auto component = [&](uint64_t reference) {
        Bytes b;
        b.u8(13).string("c").varint(technology_at).varint(0).varint(0).varint(0).varint(0);
        b.varint(0).string("").string("").varint(0).varint(0);
        if (reference) b.varint(1).varint(reference);
        else b.varint(0);
        return b.no_parametric_data().base(6);
    };
    uint64_t last = file.add(component(0));
    file.component(last, false, "c");
    for (int i = 0; i < depth; ++i) {
        uint64_t reference = file.add(Bytes().u8(14).u8(0).varint(last).point(0, 0).u8(0)
                                          .no_update_kwargs().base(6));
        last = file.add(component(reference));
        file.component(last, false, "c");
    }
    return {file.bytes(), last};
}

TEST(LegacyHostileTest, DeepHierarchiesAreBounded) {
    StubPrototypes prototypes;
    // The reader's nesting limit lies between these two depths. A chain of 200 must read, and a
    // chain of 300 must be refused with the nesting message.
    for (auto [depth, readable] : {std::pair{200, true}, std::pair{300, false}}) {
        auto [bytes, top] = component_chain(depth);
        ErrorHandler error;
        auto stream = open(bytes, error);
        ASSERT_FALSE(error.failed()) << error.message;
        auto component = ostra::read_legacy_object(*stream, 13, top, error);
        EXPECT_EQ(component != nullptr, readable) << depth;
        if (!readable) {
            EXPECT_EQ(error.message, "Objects nested too deeply: invalid or corrupted file.");
        }
    }
}

// Each record ends right after one enormous count, length or location. The reader must reject it
// from the value alone, because sizing storage for 2^60 elements before reading them would exhaust
// memory.
TEST(LegacyHostileTest, HugeCountsAndLengthsAreRefusedBeforeAllocating) {
    StubPrototypes prototypes;
    struct Case {
        uint8_t code;
        Bytes body;
    };
    const uint64_t huge = uint64_t{1} << 60;
    const Case cases[] = {
        {8, Bytes().u8(2).u8(0).varint(huge)},                       // polygon points
        {8, Bytes().u8(2).u8(0).varint(0).varint(huge)},             // holes
        {12, Bytes().u8(0).varint(0xFFFFFFFF)},                      // label text
        {3, Bytes().string("t").string("v").varint(huge)},           // layers
        {17, Bytes().varint(huge)},                                  // electrical path
        {13, Bytes().string("c").varint(huge)},                      // technology location
    };
    for (const Case& c : cases) {
        LegacyFile file(6);
        Bytes record;
        record.u8(c.code).raw(c.body);
        uint64_t at = file.add(record);
        // The component case is entered in the table, as complete components are elsewhere in
        // these tests, so its read goes on to the huge technology location.
        if (c.code == 13) file.component(at, true, "c");
        ErrorHandler error;
        auto stream = open(file.bytes(), error);
        EXPECT_EQ(ostra::read_legacy_object(*stream, c.code, at, error), nullptr);
        EXPECT_TRUE(error.failed());
    }
}

}  // namespace
