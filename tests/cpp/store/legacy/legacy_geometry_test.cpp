/*
 * Checks that read_legacy_object rebuilds 2D structures, labels, ports, 3D ports and solids from
 * version 6 legacy records. Each test spells its records with Bytes and adds them to the fixture's
 * LegacyFile to get their locations. It then reads one record by location through the fixture's
 * read, which freezes the file and opens the stream. Any further records in the same test are read
 * from that same stream, so every record must be added before the first read. Records that name
 * other records by location, such as specifications, faces and media, show which objects the
 * reader shares and which errors it reports.
 */
#include <gtest/gtest.h>

#include "core/properties.hpp"
#include "geometry/circle.hpp"
#include "geometry/label.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "legacy_file.hpp"
#include "solid/constructive_solid.hpp"
#include "solid/extruded.hpp"
#include "solid/polyhedron.hpp"
#include "store/legacy/legacy_object.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_mode.hpp"
#include "technology/port_spec.hpp"

namespace {

using namespace legacy_test;
using ostra::ErrorHandler;
using ostra::LegacyTypeCode;
using ostra::Vector2i;

// A port specification with flags 0: description, width, limits, mode count, polarization,
// target index and no profiles.
Bytes simple_port_spec(uint16_t version) {
    // After the type byte and zero flags come the description "wg", width 50000, limits (-10000,
    // 10000), one mode, polarization byte 0 and target 2.5, which is read back as target_neff.
    Bytes b;
    b.u8(7).u8(0).string("wg").signed_varint(50000).point(-10000, 10000).varint(1).u8(0).f64(2.5);
    // Zero profiles, then the record's own base block.
    return b.varint(0).base(version);
}

class LegacyGeometryTest : public ::testing::Test {
  protected:
    // Declared first, so the stubs are installed before any read and are removed only after the
    // stream is destroyed.
    StubPrototypes prototypes;
    // Uses the default grid 100 and tolerance 500, so records start at offset 542.
    LegacyFile file{6};
    ErrorHandler error;
    std::unique_ptr<ostra::Vtz6Stream> stream;

    template <class T>
    std::shared_ptr<T> read(LegacyTypeCode code, uint64_t location) {
        // Takes a snapshot of the file as built so far. Records added after this call are not in
        // the stream.
        stream = open(file.bytes(), error);
        EXPECT_FALSE(error.failed()) << error.message;
        // Failures are reported through the fixture's error.
        return ostra::read_legacy_object<T>(*stream, code, location, error);
    }
};

TEST_F(LegacyGeometryTest, RectangleKeepsItsValuesWithPositiveSize) {
    Bytes record;
    // Flag 1 adds the rotation double after the center and size. The size (-300, 200) is stored
    // with a negative width and comes back as (300, 200).
    record.u8(8).u8(0).u8(1).point(150, -250).point(-300, 200).f64(30.0).base(6);
    auto rectangle = read<ostra::Rectangle>(LegacyTypeCode::Structure, file.add(record));
    ASSERT_NE(rectangle, nullptr) << error.message;
    EXPECT_EQ(rectangle->center, Vector2i(150, -250));
    EXPECT_EQ(rectangle->size, Vector2i(300, 200));
    EXPECT_EQ(rectangle->rotation, 30.0);
    EXPECT_EQ(rectangle->properties, nullptr);
}

TEST_F(LegacyGeometryTest, CircleFieldsFollowTheirFlags) {
    Bytes plain;
    // With flags 0 a circle carries only radius and center. Flags 15 add the inner radius, two
    // sector doubles, the rotation and a min_evals varint.
    plain.u8(8).u8(1).u8(0).point(1000, 500).point(7, 9).base(6);
    Bytes full;
    full.u8(8).u8(1).u8(15).point(1000, 1000).point(200, 300).point(0, 0);
    full.f64(90.0).f64(30.0).f64(45.0).varint(64).base(6);
    uint64_t plain_at = file.add(plain);
    uint64_t full_at = file.add(full);
    auto a = read<ostra::Circle>(LegacyTypeCode::Structure, plain_at);
    // Read from the stream opened by the first read, which already holds both records.
    auto b = ostra::read_legacy_object<ostra::Circle>(*stream, LegacyTypeCode::Structure, full_at,
                                                      error);
    ASSERT_TRUE(a && b) << error.message;
    EXPECT_EQ(a->radius, Vector2i(1000, 500));
    EXPECT_EQ(a->inner_radius, Vector2i(0, 0));
    EXPECT_EQ(a->center, Vector2i(7, 9));
    EXPECT_EQ(a->sector, ostra::Vector2d(0.0, 0.0));
    EXPECT_EQ(a->rotation, 0.0);
    EXPECT_EQ(a->min_evals, 0);
    EXPECT_EQ(b->inner_radius, Vector2i(200, 300));
    // The sector doubles are written as 90 then 30, and they come back as (30, 90).
    EXPECT_EQ(b->sector, ostra::Vector2d(30.0, 90.0));
    EXPECT_EQ(b->rotation, 45.0);
    EXPECT_EQ(b->min_evals, 64);
}

TEST_F(LegacyGeometryTest, PolygonIsSnappedAndAbsentPolygonGivesNothing) {
    Bytes polygon;
    // The vertices are delta-coded and followed by one hole. With grid 100, x 1040 snaps to 1000
    // and y 990 snaps to 1000.
    polygon.u8(8).u8(2).u8(0).point_list({{0, 0}, {1040, 0}, {1040, 990}}).varint(1);
    polygon.point_list({{100, 100}, {200, 100}, {200, 200}}).base(6);
    Bytes absent;
    // Third byte 1 marks the polygon as absent, so the record ends here.
    absent.u8(8).u8(2).u8(1);
    uint64_t polygon_at = file.add(polygon);
    uint64_t absent_at = file.add(absent);
    auto read_polygon = read<ostra::Polygon>(LegacyTypeCode::Structure, polygon_at);
    ASSERT_NE(read_polygon, nullptr) << error.message;
    EXPECT_EQ(read_polygon->vertices,
              (ostra::Ring{Vector2i(0, 0), Vector2i(1000, 0), Vector2i(1000, 1000)}));
    ASSERT_EQ(read_polygon->holes.size(), 1u);
    // The untyped overload with a numeric code returns null for an absent polygon without raising
    // the error level.
    EXPECT_EQ(ostra::read_legacy_object(*stream, 8, absent_at, error), nullptr);
    EXPECT_EQ(error.level, 0);
}

TEST_F(LegacyGeometryTest, UnknownStructureKindIsReported) {
    // Kind byte 4 is not one the reader accepts, so it reports a corrupted file.
    uint64_t at = file.add(Bytes().u8(8).u8(4));
    EXPECT_EQ(read<ostra::Structure>(LegacyTypeCode::Structure, at), nullptr);
    EXPECT_EQ(error.message, "Unexpected structure type: invalid or currupted file.");
}

TEST_F(LegacyGeometryTest, LabelDefaultsAndStoredFields) {
    Bytes plain;
    plain.u8(12).u8(0).string("text").point(5, -5).base(6);
    Bytes full;
    // Flags 15 bring rotation, scaling, an anchor byte and x reflection. With flags 0 the label
    // keeps rotation 0, scaling 1, anchor NW and no reflection.
    full.u8(12).u8(15).string("T").point(1, 2).f64(90.0).f64(2.0).u8(9).base(6);
    uint64_t plain_at = file.add(plain);
    uint64_t full_at = file.add(full);
    auto a = read<ostra::Label>(LegacyTypeCode::Label, plain_at);
    auto b = ostra::read_legacy_object<ostra::Label>(*stream, LegacyTypeCode::Label, full_at,
                                                     error);
    ASSERT_TRUE(a && b) << error.message;
    EXPECT_EQ(a->text, "text");
    EXPECT_EQ(a->origin, Vector2i(5, -5));
    EXPECT_EQ(a->rotation, 0.0);
    EXPECT_EQ(a->scaling, 1.0);
    EXPECT_EQ(a->anchor, ostra::LabelAnchor::NW);
    EXPECT_FALSE(a->x_reflection);
    EXPECT_TRUE(b->x_reflection);
    EXPECT_EQ(b->rotation, 90.0);
    EXPECT_EQ(b->scaling, 2.0);
    EXPECT_EQ(b->anchor, ostra::LabelAnchor::S);
}

TEST_F(LegacyGeometryTest, PortsShareTheirSpecification) {
    // The specification is stored once, and both ports below name its location.
    uint64_t spec = file.add(simple_port_spec(6));
    Bytes first;
    // Flags 2 give an inverted port without a bend radius. Flags 5 set extended and add a bend
    // radius before the specification location.
    first.u8(10).u8(2).point(1000, 0).f64(180.0).varint(spec).base(6);
    Bytes second;
    second.u8(10).u8(5).point(0, 0).f64(0.0).signed_varint(2500).varint(spec).base(6);
    uint64_t first_at = file.add(first);
    uint64_t second_at = file.add(second);
    auto a = read<ostra::Port>(LegacyTypeCode::Port, first_at);
    auto b = ostra::read_legacy_object<ostra::Port>(*stream, LegacyTypeCode::Port, second_at,
                                                    error);
    ASSERT_TRUE(a && b) << error.message;
    EXPECT_EQ(a->center, Vector2i(1000, 0));
    EXPECT_EQ(a->input_direction, 180.0);
    EXPECT_EQ(a->bend_radius, 0);
    EXPECT_FALSE(a->extended);
    EXPECT_TRUE(a->inverted);
    EXPECT_TRUE(b->extended);
    EXPECT_EQ(b->bend_radius, 2500);
    // This compares pointers: reading the same location twice yields one shared specification
    // object.
    EXPECT_EQ(a->spec, b->spec);
    EXPECT_EQ(a->spec->description, "wg");
    EXPECT_EQ(a->spec->target_neff, 2.5);
}

TEST_F(LegacyGeometryTest, PortWithoutSpecificationGivesNothing) {
    Bytes port;
    // 5000 lies past the end of this small file, whose records start at 542, so reading the
    // specification fails with a generic input error.
    port.u8(10).u8(0).point(0, 0).f64(0.0).varint(5000).base(6);
    EXPECT_EQ(read<ostra::Port>(LegacyTypeCode::Port, file.add(port)), nullptr);
    EXPECT_EQ(error.message, "File input error.");
}

TEST_F(LegacyGeometryTest, GaussianAndFiberPorts) {
    Bytes gaussian;
    // Mode kind byte 0 after the input vector (0, 0, -1) gives a Gaussian mode with waist 5 and
    // polarization angle 45.
    gaussian.u8(11).u8(0).point(0, 0).signed_varint(100).f64(0).f64(0).f64(-1);
    gaussian.u8(0).f64(5.0).f64(1.0).f64(45.0).f64(1e-3).base(6);
    // The medium record's string goes through StubMedium::from_bytes, hence form "bytes".
    uint64_t medium = file.add(Bytes().u8(2).string("silica"));
    uint64_t face = file.add(Bytes().u8(8).u8(0).u8(0).point(0, 0).point(100, 100).base(6));
    Bytes fiber;
    fiber.u8(11).u8(0).point(0, 0).signed_varint(0).f64(1).f64(0).f64(0).u8(1);
    // Mode kind 1 is followed by a size, a second point, 1.45, two modes, one added mode,
    // polarization byte 1 and one cross-section that pairs the face with the medium.
    fiber.point(500, 600).point(-10, 20).f64(1.45).varint(2).varint(1).u8(1);
    fiber.varint(1).varint(face).varint(medium).base(6);
    uint64_t gaussian_at = file.add(gaussian);
    uint64_t fiber_at = file.add(fiber);
    auto g = read<ostra::Port3D>(LegacyTypeCode::Port3D, gaussian_at);
    auto f = ostra::read_legacy_object<ostra::Port3D>(*stream, LegacyTypeCode::Port3D, fiber_at,
                                                      error);
    ASSERT_TRUE(g && f) << error.message;
    // Distinct tag values tell the Gaussian port from the fiber port.
    EXPECT_EQ(g->tag_value(), 22);
    EXPECT_EQ(g->input_vector, ostra::Vector3d(0, 0, -1));
    auto& mode = dynamic_cast<ostra::GaussianMode&>(*g->mode);
    EXPECT_EQ(mode.waist_radius, 5.0);
    EXPECT_EQ(mode.polarization_angle, 45.0);
    EXPECT_EQ(f->tag_value(), 21);
    auto& fiber_mode = dynamic_cast<ostra::FiberMode&>(*f->mode);
    EXPECT_EQ(fiber_mode.size, Vector2i(500, 600));
    EXPECT_EQ(fiber_mode.modes, 2u);
    EXPECT_EQ(fiber_mode.added_modes, 1u);
    EXPECT_EQ(fiber_mode.polarization, ostra::Polarization::te);
    ASSERT_EQ(fiber_mode.cross_section.size(), 1u);
    auto stub = std::dynamic_pointer_cast<StubMedium>(fiber_mode.cross_section[0].second);
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(stub->bytes, "silica");
    EXPECT_EQ(stub->form, "bytes");
}

TEST_F(LegacyGeometryTest, PortModeKindOutsideTheTableIsReported) {
    Bytes port;
    // Mode kind byte 2 is neither of the two kinds used above.
    port.u8(11).u8(0).point(0, 0).signed_varint(0).f64(1).f64(0).f64(0).u8(2);
    EXPECT_EQ(read<ostra::Port3D>(LegacyTypeCode::Port3D, file.add(port)), nullptr);
    EXPECT_EQ(error.message, "Unexpected port mode type: invalid or currupted file.");
}

TEST_F(LegacyGeometryTest, PolyhedronVerticesAndTrianglesAreDeltaCoded) {
    uint64_t medium = file.add(Bytes().u8(2).string("glass"));
    Bytes record;
    // Four vertices, each an x, y point plus a signed z, all delta-coded. The deltas (-10,10,0)
    // and (0,-10,10) give (0,10,0) and (0,0,10).
    record.u8(9).u8(0).varint(medium).u8(0).varint(4);
    record.point(0, 0).signed_varint(0).point(10, 0).signed_varint(0).point(-10, 10)
        .signed_varint(0).point(0, -10).signed_varint(10);
    // Two triangles. The second is stored as deltas (1,1,1) from (0,1,2), giving (1,2,3).
    record.varint(2).varint(0).varint(1).varint(2).varint(1).varint(1).varint(1).base(6);
    auto polyhedron = read<ostra::Polyhedron>(LegacyTypeCode::Structure3D, file.add(record));
    ASSERT_NE(polyhedron, nullptr) << error.message;
    EXPECT_EQ(polyhedron->vertices,
              (std::vector<ostra::Vector3i>{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}}));
    EXPECT_EQ(polyhedron->triangles,
              (std::vector<ostra::Polyhedron::Triangle>{{0, 1, 2}, {1, 2, 3}}));
    EXPECT_EQ(std::dynamic_pointer_cast<StubMedium>(polyhedron->medium)->bytes, "glass");
}

TEST_F(LegacyGeometryTest, PolyhedronNamingMissingVerticesIsRefused) {
    uint64_t medium = file.add(Bytes().u8(2).string("glass"));
    Bytes record;
    record.u8(9).u8(0).varint(medium).u8(0).varint(1).point(0, 0).signed_varint(0);
    // There is only one vertex, yet the triangle names index 5, which must be refused rather than
    // read out of range.
    record.varint(1).varint(0).varint(0).varint(5).base(6);
    EXPECT_EQ(read<ostra::Polyhedron>(LegacyTypeCode::Structure3D, file.add(record)), nullptr);
    EXPECT_EQ(error.message, "Polyhedron vertex index out of range: invalid or corrupted file.");
}

TEST_F(LegacyGeometryTest, ExtrudedAndConstructiveSolids) {
    uint64_t medium = file.add(Bytes().u8(2).string("si"));
    uint64_t face = file.add(Bytes().u8(8).u8(0).u8(0).point(0, 0).point(100, 100).base(6));
    Bytes extruded;
    // Flag 1 adds the dilation point (5, -5) after the limits. The final byte is the axis.
    extruded.u8(9).u8(1).varint(medium).u8(1).varint(face).point(0, 220).point(5, -5).u8(1)
        .base(6);
    uint64_t extruded_at = file.add(extruded);
    Bytes plain;
    // Flag 0 leaves the dilations at (0, 0). This record uses the same face and medium locations
    // as above.
    plain.u8(9).u8(1).varint(medium).u8(0).varint(face).point(0, 100).u8(2).base(6);
    uint64_t plain_at = file.add(plain);
    // The first group names the same solid twice.
    Bytes constructive;
    // Two first operands that name one location collapse into a single operand. The final byte 2
    // reads as Difference.
    constructive.u8(9).u8(2).varint(medium).u8(0).varint(2).varint(extruded_at)
        .varint(extruded_at).varint(1).varint(plain_at).u8(2).base(6);
    uint64_t constructive_at = file.add(constructive);
    Bytes absent;
    // Flag 1 after the medium marks the solid as absent.
    absent.u8(9).u8(2).varint(medium).u8(1);
    uint64_t absent_at = file.add(absent);

    auto solid = read<ostra::ConstructiveSolid>(LegacyTypeCode::Structure3D, constructive_at);
    ASSERT_NE(solid, nullptr) << error.message;
    EXPECT_EQ(solid->operation, ostra::BooleanOperation::Difference);
    ASSERT_EQ(solid->operand1.size(), 1u);
    ASSERT_EQ(solid->operand2.size(), 1u);
    auto e = std::dynamic_pointer_cast<ostra::Extruded>(*solid->operand1.begin());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->limits, Vector2i(0, 220));
    EXPECT_EQ(e->dilations, Vector2i(5, -5));
    EXPECT_EQ(e->axis, 1);
    auto p = std::dynamic_pointer_cast<ostra::Extruded>(*solid->operand2.begin());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->dilations, Vector2i(0, 0));
    // Shared locations give shared objects: both solids hold the same face, and the operand shares
    // the solid's medium.
    EXPECT_EQ(p->face, e->face);
    EXPECT_EQ(p->medium, solid->medium);
    EXPECT_EQ(ostra::read_legacy_object(*stream, 9, absent_at, error), nullptr);
    EXPECT_EQ(error.level, 0);
}

TEST_F(LegacyGeometryTest, SolidKindIsTestedOnlyWithItsMedium) {
    uint64_t medium = file.add(Bytes().u8(2).string("si"));
    // Kind 7 is not a solid kind. bad_medium's medium location points at that solid record instead
    // of at a medium.
    uint64_t bad_kind = file.add(Bytes().u8(9).u8(7).varint(medium));
    uint64_t bad_medium = file.add(Bytes().u8(9).u8(7).varint(bad_kind));
    // The medium is read before the kind, so the wrong object type at the medium location is
    // reported first.
    EXPECT_EQ(read<ostra::Structure3D>(LegacyTypeCode::Structure3D, bad_medium), nullptr);
    EXPECT_EQ(error.message, "Unexpected object type: invalid or corrupted file.");
    // A fresh handler is used, since the first one already holds an error message.
    ErrorHandler second;
    EXPECT_EQ(ostra::read_legacy_object(*stream, 9, bad_kind, second), nullptr);
    EXPECT_EQ(second.message, "Unexpected structure3d type: invalid or currupted file.");
}

TEST_F(LegacyGeometryTest, PropertiesOfVersionSixRecords) {
    Bytes record;
    record.u8(8).u8(0).u8(0).point(0, 0).point(10, 10);
    // The base block is written by hand: two empty strings and one property "name" with one value,
    // a tag byte 3 followed by a string.
    record.string("").string("").varint(1).string("name").varint(1).u8(3).string("value");
    auto rectangle = read<ostra::Rectangle>(LegacyTypeCode::Structure, file.add(record));
    ASSERT_NE(rectangle, nullptr) << error.message;
    ASSERT_NE(rectangle->properties, nullptr);
    EXPECT_EQ(std::get<std::string>(rectangle->properties->entries.at("name").at(0)), "value");
}

}  // namespace
