/*
 * Reads legacy technology-related records back through read_legacy_object and checks their fields
 * across format versions 2 to 6: layer specs, media, masks, extrusion specs, port specs and whole
 * technologies. Builders write layer spec, medium and layer mask bodies, and TechnologyRecord
 * assembles a technology from record locations, adding connections only from version 3. The
 * fixture holds the stub prototypes, one error handler and the stream, and each read replaces the
 * stream but keeps the handler. Damaged masks are reported yet still produce an object. An absent
 * layer spec, an empty medium and a technology outside the table produce none.
 */
#include <gtest/gtest.h>

#include "legacy_file.hpp"
#include "store/legacy/legacy_object.hpp"
#include "technology/extrusion_spec.hpp"
#include "technology/layer_spec.hpp"
#include "technology/mask_spec.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"

namespace {

using namespace legacy_test;
using ostra::ErrorHandler;
using ostra::Layer;
using ostra::LegacyTypeCode;
using ostra::MaskSpec;

Bytes layer_spec(uint16_t version, uint64_t layer, uint64_t datatype) {
    Bytes b;
    // The four bytes after the name read back as the color, and the final byte as the fill pattern
    // that the version 6 test expects as double_backslash.
    b.u8(4).u8(0).varint(layer).varint(datatype).string("core").u8(10).u8(20).u8(30).u8(255);
    return b.u8(3).base(version);
}

// A medium record: code 2 and a string, whose form is chosen by the file version as
// MediumFormFollowsTheVersion shows.
Bytes medium(const std::string& bytes) { return Bytes().u8(2).string(bytes); }

// A layer mask body: flags 0, type 1, layer and datatype.
Bytes layer_mask(uint64_t layer, uint64_t datatype) {
    return Bytes().u8(0).u8(1).varint(layer).varint(datatype);
}

// A technology whose lists hold the given entries and whose media block is given.
struct TechnologyRecord {
    // Layer names paired with the locations of their layer spec records.
    std::vector<std::pair<std::string, uint64_t>> layers;
    std::vector<uint64_t> extrusions;
    std::vector<std::pair<std::string, uint64_t>> ports;
    // Each connection is layer, datatype, layer, datatype. The connections are written only for
    // version 3 and later.
    std::vector<std::array<uint64_t, 4>> connections;
    // The media block is written as given, so each test chooses its flag byte and locations.
    Bytes media;

    Bytes bytes(uint16_t version) const {
        Bytes b;
        b.u8(3).string("tech").string("2.1").varint(layers.size());
        for (auto& [name, at] : layers) b.string(name).varint(at);
        b.varint(extrusions.size());
        for (uint64_t at : extrusions) b.varint(at);
        b.varint(ports.size());
        for (auto& [name, at] : ports) b.string(name).varint(at);
        if (version >= 3) {
            b.varint(connections.size());
            for (auto& c : connections) b.varint(c[0]).varint(c[1]).varint(c[2]).varint(c[3]);
        }
        return b.raw(media).no_parametric_data().base(version);
    }
};

class LegacyTechnologyTest : public ::testing::Test {
  protected:
    StubPrototypes prototypes;
    ErrorHandler error;
    // read replaces the stream on each call. error is shared by every read within one test, so a
    // check after the second read also sees anything the first one left.
    std::unique_ptr<ostra::Vtz6Stream> stream;

    template <class T>
    std::shared_ptr<T> read(const LegacyFile& file, LegacyTypeCode code, uint64_t location) {
        stream = open(file.bytes(), error);
        EXPECT_FALSE(error.failed()) << error.message;
        return ostra::read_legacy_object<T>(*stream, code, location, error);
    }
};

TEST_F(LegacyTechnologyTest, VersionSixTechnology) {
    LegacyFile file(6);
    uint64_t core = file.add(layer_spec(6, 1, 0));
    uint64_t other = file.add(layer_spec(6, 2, 0));
    uint64_t optical = file.add(medium("si"));
    uint64_t electrical = file.add(medium("metal"));
    uint64_t mask = file.add(Bytes().u8(6).raw(layer_mask(1, 0)).base(6));
    Bytes extrusion;
    extrusion.u8(5).u8(3).u8(1).varint(optical).point(0, 22000).f64(10.0).signed_varint(5000);
    extrusion.varint(mask).base(6);
    uint64_t extrusion_at = file.add(extrusion);
    TechnologyRecord record;
    // The second "core" names another layer spec, but the first entry is kept. This leaves two
    // layers, with "core" on (1, 0).
    record.layers = {{"core", core}, {"core", other}, {"other", other}};
    record.extrusions = {extrusion_at};
    // The reversed duplicate merges into the single pair (1, 0) and (2, 0) that the test expects,
    // and the (3, 1) pair does not appear in the result.
    record.connections = {{2, 0, 1, 0}, {1, 0, 2, 0}, {3, 1, 3, 1}};
    // A media flag of 3 followed by two locations gives both an optical and an electrical
    // background medium.
    record.media = Bytes().u8(3).varint(optical).varint(electrical);
    uint64_t at = file.add(record.bytes(6));
    file.technology(at, true, "tech", "2.1");

    auto technology = read<ostra::Technology>(file, LegacyTypeCode::Technology, at);
    ASSERT_NE(technology, nullptr) << error.message;
    EXPECT_EQ(technology->name, "tech");
    EXPECT_EQ(technology->version, "2.1");
    ASSERT_EQ(technology->layers.size(), 2u);
    EXPECT_EQ(technology->layers.at("core")->layer, (Layer{1, 0}));
    EXPECT_EQ(technology->layers.at("core")->color, (ostra::Color{10, 20, 30, 255}));
    EXPECT_EQ(technology->layers.at("core")->pattern, ostra::FillPattern::double_backslash);
    EXPECT_EQ(technology->connected_layers,
              (std::set<ostra::LayerPair>{{Layer{1, 0}, Layer{2, 0}}}));
    auto bytes_of = [](const std::shared_ptr<ostra::Medium>& m) {
        return std::dynamic_pointer_cast<StubMedium>(m)->bytes;
    };
    EXPECT_EQ(bytes_of(technology->background_media.optical), "si");
    EXPECT_EQ(bytes_of(technology->background_media.electrical), "metal");
    ASSERT_EQ(technology->extrusion_specs.size(), 1u);
    const auto& spec = *technology->extrusion_specs[0];
    EXPECT_EQ(spec.limits, ostra::Vector2i(0, 22000));
    EXPECT_EQ(spec.sidewall_angle, 10.0);
    EXPECT_EQ(spec.reference, 5000);
    // The extrusion refers to the same optical medium record, and this pointer comparison shows
    // that one object is shared.
    EXPECT_EQ(spec.media.optical, technology->background_media.optical);
    EXPECT_EQ(spec.mask_spec->layer, (Layer{1, 0}));
    // A parametric data object exists even though the record stores none.
    ASSERT_NE(technology->parametric_data, nullptr);
}

TEST_F(LegacyTechnologyTest, VersionTwoHasNoConnectionsAndOneMedium) {
    LegacyFile file(2);
    uint64_t optical = file.add(medium("cbor-bytes"));
    TechnologyRecord record;
    // Version 2 writes no connection list, and the media block is a single location with no flag
    // byte. That medium reads in the "cbor" form.
    record.media = Bytes().varint(optical);
    uint64_t at = file.add(record.bytes(2));
    file.technology(at, true, "tech", "2.1");
    auto technology = read<ostra::Technology>(file, LegacyTypeCode::Technology, at);
    ASSERT_NE(technology, nullptr) << error.message;
    EXPECT_TRUE(technology->connected_layers.empty());
    EXPECT_EQ(technology->background_media.electrical, nullptr);
    auto stub = std::dynamic_pointer_cast<StubMedium>(technology->background_media.optical);
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(stub->form, "cbor");
}

TEST_F(LegacyTechnologyTest, AbsentLayerSpecFailsTheTechnology) {
    LegacyFile file(6);
    // A layer spec whose byte after the code is 1 instead of 0 reads as absent. It fails the
    // technology without raising the error level.
    uint64_t absent = file.add(Bytes().u8(4).u8(1));
    TechnologyRecord record;
    record.layers = {{"gone", absent}};
    record.media = Bytes().u8(0);
    uint64_t at = file.add(record.bytes(6));
    file.technology(at, true, "tech", "2.1");
    EXPECT_EQ(read<ostra::Technology>(file, LegacyTypeCode::Technology, at), nullptr);
    EXPECT_EQ(error.level, 0);
}

TEST_F(LegacyTechnologyTest, TechnologyOutsideTheTableIsRefused) {
    LegacyFile file(6);
    TechnologyRecord record;
    record.media = Bytes().u8(0);
    uint64_t at = file.add(record.bytes(6));
    EXPECT_EQ(read<ostra::Technology>(file, LegacyTypeCode::Technology, at), nullptr);
    EXPECT_EQ(error.message, "Object not found in file table: invalid or corrupted file.");
}

TEST_F(LegacyTechnologyTest, ExtrusionReferenceDefaultsToTheUpperLimit) {
    LegacyFile file(6);
    uint64_t mask = file.add(Bytes().u8(6).raw(layer_mask(1, 0)).base(6));
    Bytes extrusion;
    // This extrusion lacks the angle, reference and medium written in the version 6 technology
    // test. The angle therefore reads as 0, the reference as the upper limit 22000, and the
    // optical medium as null.
    extrusion.u8(5).u8(0).u8(0).point(0, 22000).varint(mask).base(6);
    uint64_t at = file.add(extrusion);
    auto spec = read<ostra::ExtrusionSpec>(file, LegacyTypeCode::ExtrusionSpec, at);
    ASSERT_NE(spec, nullptr) << error.message;
    EXPECT_EQ(spec->sidewall_angle, 0.0);
    EXPECT_EQ(spec->reference, 22000);
    EXPECT_EQ(spec->media.optical, nullptr);
}

TEST_F(LegacyTechnologyTest, MaskBodies) {
    LegacyFile file(6);
    // (1, 0) + (2, 0), dilated by 100 and translated by (5, 6).
    Bytes boolean;
    // Operation 0 reads as Union. Dilation 100 and translation (5, 6) come before a list of two
    // layer masks, and the trailing zero leaves the second operand list empty, matching expected.
    boolean.u8(6).u8(3).u8(0).signed_varint(100).point(5, 6).u8(0);
    boolean.varint(2).raw(layer_mask(1, 0)).raw(layer_mask(2, 0)).varint(0).base(6);
    uint64_t boolean_at = file.add(boolean);
    auto mask = read<MaskSpec>(file, LegacyTypeCode::MaskSpec, boolean_at);
    ASSERT_NE(mask, nullptr) << error.message;
    MaskSpec expected({MaskSpec(Layer{1, 0}), MaskSpec(Layer{2, 0})}, {},
                      ostra::BooleanOperation::Union, 100, ostra::Vector2i(5, 6));
    EXPECT_TRUE(*mask == expected);
    EXPECT_EQ(mask->dilation, 100);
}

TEST_F(LegacyTechnologyTest, DamagedMaskBodiesAreReportedAndReadOn) {
    struct Case {
        Bytes body;
        const char* message;
    };
    // Mask type 2 and operation 7 are each reported with their own message. The read still returns
    // a boolean Union mask instead of failing.
    Bytes bad_type;
    bad_type.u8(1).u8(2).signed_varint(100);
    Bytes bad_operation;
    bad_operation.u8(0).u8(0).u8(7).varint(1).raw(layer_mask(1, 0)).varint(1).raw(layer_mask(2, 0));
    const Case cases[] = {
        {bad_type, "Unexpected MaskSpec type: invalid or corrupted file."},
        {bad_operation, "Unexpected MaskSpec operation: invalid or corrupted file."},
    };
    for (const Case& c : cases) {
        LegacyFile file(6);
        uint64_t at = file.add(Bytes().u8(6).raw(c.body).base(6));
        ErrorHandler local;
        auto stream = open(file.bytes(), local);
        auto mask = ostra::read_legacy_object<MaskSpec>(*stream, LegacyTypeCode::MaskSpec, at, local);
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(local.message, c.message);
        EXPECT_EQ(mask->mask_type, ostra::MaskType::boolean);
        EXPECT_EQ(mask->operation, ostra::BooleanOperation::Union);
    }
}

TEST_F(LegacyTechnologyTest, MaskNestingIsBounded) {
    Bytes deep;
    deep.u8(6);
    // Each repeat opens a mask body whose operand list has one entry, and that entry is the next
    // mask body. The result is 600 levels with no leaf, which must end in the nesting message.
    for (int i = 0; i < 600; ++i) deep.u8(0).u8(0).u8(0).varint(1);
    LegacyFile file(6);
    uint64_t at = file.add(deep);
    EXPECT_EQ(read<MaskSpec>(file, LegacyTypeCode::MaskSpec, at), nullptr);
    EXPECT_EQ(error.message, "MaskSpec nesting too deep: invalid or corrupted file.");
}

TEST_F(LegacyTechnologyTest, PortSpecProfilesAndElectricalSpec) {
    // Version 2: three unnamed profiles.
    LegacyFile old_file(2);
    Bytes old_spec;
    old_spec.u8(7).u8(0).string("").signed_varint(100).point(0, 0).varint(1).u8(1).f64(1.0);
    old_spec.varint(3);
    // Version 2 profiles carry no names and are keyed by index. "T2" therefore holds width 102 and
    // layer (2, 0) from the third pass of this loop.
    for (int i = 0; i < 3; ++i) old_spec.signed_varint(100 + i).signed_varint(0).varint(i).varint(0);
    old_spec.base(2);
    uint64_t old_at = old_file.add(old_spec);
    auto old = read<ostra::PortSpec>(old_file, LegacyTypeCode::PortSpec, old_at);
    ASSERT_NE(old, nullptr) << error.message;
    EXPECT_EQ(old->default_radius, 0);
    EXPECT_EQ(old->added_solver_modes, 0u);
    EXPECT_EQ(old->electrical_spec, nullptr);
    EXPECT_EQ(old->polarization, ostra::Polarization::te);
    ASSERT_EQ(old->path_profiles.size(), 3u);
    EXPECT_EQ(old->path_profiles.at("T2").width, 102);
    EXPECT_EQ(old->path_profiles.at("T2").layer, (Layer{2, 0}));

    // Version 6: named profiles (a repeated name keeps the first) and an electrical spec.
    LegacyFile file(6);
    uint64_t electrical = file.add(
        Bytes().u8(17).point_list({{0, 0}, {10, 10}}).point_list({{5, 5}, {6, 6}}));
    Bytes spec;
    spec.u8(7).u8(7).string("metal").signed_varint(1000).point(-5, 5).signed_varint(2000);
    spec.varint(2).varint(3).u8(2).f64(0.0).varint(2);
    spec.string("a").signed_varint(1).signed_varint(0).varint(1).varint(0);
    // The repeated name "a" keeps the first profile, with width 1, and the width 2 profile is
    // dropped.
    spec.string("a").signed_varint(2).signed_varint(0).varint(1).varint(0);
    spec.varint(electrical).base(6);
    uint64_t at = file.add(spec);
    auto read_spec = read<ostra::PortSpec>(file, LegacyTypeCode::PortSpec, at);
    ASSERT_NE(read_spec, nullptr) << error.message;
    EXPECT_EQ(read_spec->default_radius, 2000);
    EXPECT_EQ(read_spec->num_modes, 2u);
    EXPECT_EQ(read_spec->added_solver_modes, 3u);
    ASSERT_EQ(read_spec->path_profiles.size(), 1u);
    EXPECT_EQ(read_spec->path_profiles.at("a").width, 1);
    ASSERT_NE(read_spec->electrical_spec, nullptr);
    EXPECT_EQ(read_spec->electrical_spec->voltage_path,
              (std::vector<ostra::Vector2i>{{0, 0}, {10, 10}}));
    EXPECT_EQ(read_spec->electrical_spec->current_path,
              (std::vector<ostra::Vector2i>{{5, 5}, {6, 6}}));
    // The electrical record holds only the two paths, so no impedance is read.
    EXPECT_EQ(read_spec->electrical_spec->impedance, nullptr);
}

TEST_F(LegacyTechnologyTest, MediumFormFollowsTheVersion) {
    // Version 3 media read in the "cbor" form, and version 4 media in the "bytes" form.
    for (uint16_t version : {3, 4}) {
        LegacyFile file(version);
        uint64_t at = file.add(medium("abc"));
        auto read_medium = read<StubMedium>(file, LegacyTypeCode::Medium, at);
        ASSERT_NE(read_medium, nullptr) << error.message;
        EXPECT_EQ(read_medium->form, version >= 4 ? "bytes" : "cbor");
    }
    LegacyFile file(6);
    // An empty medium string reads as null without raising the error level.
    uint64_t at = file.add(medium(""));
    EXPECT_EQ(read<StubMedium>(file, LegacyTypeCode::Medium, at), nullptr);
    EXPECT_EQ(error.level, 0);
}

}  // namespace
