/*
 * Tests Port3D and its port modes. Construction rounds the center, normalises the input vector and
 * sets the type tag from the mode kind. transform rotates, reflects and scales a port. Matching
 * tolerates tiny differences, and the Gaussian and fiber modes give fields, amplitudes and
 * transverse sizes. Later tests round-trip ports through JSON and vtz records and check that
 * readers reject wrong types, zero vectors and unknown mode kinds. The round_trip.hpp helpers do
 * the write-then-read work.
 */
#include "technology/port3d.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "round_trip.hpp"
#include "technology/port_mode.hpp"

namespace ostra {
namespace {

using namespace technology_test;

constexpr double pi = 3.141592653589793;

// All Gaussian ports here share waist radius 520000; only waist position, polarization angle and
// tolerance vary.
std::shared_ptr<GaussianMode> gaussian(double z0 = 0.0, double angle = 0.0, double tolerance = 1e-3) {
    return std::make_shared<GaussianMode>(520000.0, z0, angle, tolerance);
}

TEST(Port3DTest, CenterOnTheHalfGridAndUnitVector) {
    // Each coordinate goes to the nearest multiple of 50, with ties rounded up: 25 → 50, -25 → 0,
    // -26 → -50. The vector (0, 0, 2) is scaled to unit length.
    Port3D p(Vector3i(25, -25, -26), Vector3d(0.0, 0.0, 2.0), gaussian());
    EXPECT_EQ(p.center, Vector3i(int64_t(50), int64_t(0), int64_t(-50)));
    EXPECT_EQ(p.input_vector, Vector3d(0.0, 0.0, 1.0));
    EXPECT_EQ(p.type_tag, TypeTag::GaussianPort);
    EXPECT_EQ(Port3D(Vector3i(), Vector3d(1.0, 0.0, 0.0), std::make_shared<FiberMode>()).type_tag,
              TypeTag::FiberPort);
    // A zero vector is invalid. make_port3d then returns empty and puts zero_input_vector_message
    // in error.
    EXPECT_FALSE(valid_input_vector(Vector3d(0.0, 0.0, 0.0)));
    ErrorHandler error;
    EXPECT_FALSE(make_port3d(Vector3i(), Vector3d(0.0, 0.0, 0.0), gaussian(), error));
    EXPECT_EQ(error.message, zero_input_vector_message);
    ErrorHandler nan_error;
    // A NaN component is refused as well, while a tiny nonzero vector is accepted.
    EXPECT_FALSE(make_port3d(Vector3i(), Vector3d(std::nan(""), 0.0, 1.0), gaussian(), nan_error));
    EXPECT_TRUE(valid_input_vector(Vector3d(0.0, 1e-3, 0.0)));
}

TEST(Port3DTest, QuarterTurnIsExact) {
    Port3D p(Vector3i(int64_t(100), int64_t(0), int64_t(50)), Vector3d(1.0, 0.0, 0.0), gaussian());
    // A 90 degree turn about the origin with magnification 1 maps (100, 0) exactly to (0, 100) and
    // leaves z unchanged.
    p.transform(Vector2i(0, 0), false, 90.0, 1.0);
    EXPECT_EQ(p.center, Vector3i(int64_t(0), int64_t(100), int64_t(50)));
    EXPECT_EQ(p.input_vector, Vector3d(0.0, 1.0, 0.0));
}

TEST(Port3DTest, NegativeMagnificationTurnsTheVectorByHalfATurn) {
    struct Case {
        bool x_reflection;
        double rotation;
        double magnification;
        Vector3d expected;  // the unit vector (3, 4, 0) / 5 placed; z stays
    };
    // Negative magnification adds a half turn and its size does not matter for the vector. For
    // example, rotation 90 turns (0.6, 0.8) into (-0.8, 0.6), and -2 then gives (0.8, -0.6). With
    // reflection, y flips first: (0.6, -0.8), then with -0.5 it becomes (-0.6, 0.8).
    const Case cases[] = {
        {false, 0, -1, {-0.6, -0.8, 0}},
        {false, 90, -2, {0.8, -0.6, 0}},
        {true, 0, -0.5, {-0.6, 0.8, 0}},
        {true, 45, -1, {-1.4 * std::sqrt(0.5), 0.2 * std::sqrt(0.5), 0}},
        {false, 30, 3, {0.6 * std::cos(pi / 6) - 0.8 * 0.5, 0.6 * 0.5 + 0.8 * std::cos(pi / 6), 0}},
    };
    for (const Case& c : cases) {
        for (double z : {0.0, 0.5}) {
            Port3D p(Vector3i(int64_t(1000), int64_t(-2000), int64_t(50)), Vector3d(0.6, 0.8, z),
                     gaussian());
            // The vector (0.6, 0.8, z) has length sqrt(1 + z²), so every expected component is
            // divided by it.
            const double length = std::sqrt(1 + z * z);
            p.transform(Vector2i(300, 400), c.x_reflection, c.rotation, c.magnification);
            SCOPED_TRACE(::testing::Message() << c.rotation << " " << c.magnification);
            EXPECT_NEAR(p.input_vector.x(), c.expected.x() / length, 1e-15);
            EXPECT_NEAR(p.input_vector.y(), c.expected.y() / length, 1e-15);
            EXPECT_NEAR(p.input_vector.z(), z / length, 1e-15);
        }
    }
}

TEST(Port3DTest, MatchingToleratesTinyVectorDifferences) {
    Port3D a(Vector3i(), Vector3d(0.6, 0.8, 0.0), gaussian());
    Port3D b = a;
    b.input_vector.x() += 1e-17;
    // matches accepts b after a 1e-17 nudge but rejects it after a further 1e-15.
    EXPECT_TRUE(Port3D::matches(a, b));
    b.input_vector.x() += 1e-15;
    EXPECT_FALSE(Port3D::matches(a, b));
    Port3D c = a;
    // c differs from a only by angle 360 and tolerance 0.5, and it still matches. The == checks
    // show angle 360 equals 0, so the tolerance alone makes the modes unequal.
    c.mode = gaussian(0.0, 360.0, 0.5);
    EXPECT_TRUE(Port3D::matches(a, c));
    EXPECT_FALSE(*a.mode == *c.mode);
    EXPECT_TRUE(*a.mode == *gaussian(0.0, 360.0));
}

TEST(Port3DTest, AxisAlignedView) {
    Port3D up(Vector3i(), Vector3d(0.6, 0.8, 0.0), gaussian());
    // For (0.6, 0.8, 0) the axis is 1 with direction '+', theta is acos(0.8) in degrees, and phi
    // is 0. Flipping y gives direction '-' and phi 180.
    auto a = up.axis_aligned_properties({}, {});
    EXPECT_EQ(a.axis, 1);
    EXPECT_EQ(a.direction, '+');
    EXPECT_NEAR(a.theta, std::acos(0.8) * 180 / pi, 1e-12);
    EXPECT_EQ(a.phi, 0.0);
    Port3D down(Vector3i(), Vector3d(0.6, -0.8, 0.0), gaussian());
    auto b = down.axis_aligned_properties({}, {});
    EXPECT_EQ(b.axis, 1);
    EXPECT_EQ(b.direction, '-');
    EXPECT_NEAR(b.phi, 180.0, 1e-12);
}

TEST(Port3DTest, PolarizationReference) {
    Port3D down(Vector3i(), Vector3d(0.0, 0.0, -1.0), gaussian());
    // Along -z the reference is x, and along x it is y. For a tilted vector only perpendicularity
    // and unit length are checked.
    EXPECT_EQ(down.polarization_reference(), Vector3d(1.0, 0.0, 0.0));
    Port3D along_x(Vector3i(), Vector3d(1.0, 0.0, 0.0), gaussian());
    EXPECT_EQ(along_x.polarization_reference(), Vector3d(0.0, 1.0, 0.0));
    Port3D tilted(Vector3i(), Vector3d(0.6, 0.0, 0.8), gaussian());
    Vector3d r = tilted.polarization_reference();
    EXPECT_NEAR(dot(r, tilted.input_vector), 0.0, 1e-15);
    EXPECT_NEAR(length(r), 1.0, 1e-15);
}

TEST(Port3DTest, GaussianAmplitude) {
    GaussianMode mode(100000.0, 0.0, 0.0, 1e-3);
    auto [e0, h0] = mode.amplitude(1.0);
    // With waist 100000, 2e-5 is 2 / waist. 376.73031366685353 is the impedance of free space in
    // ohms, and h0 is e0 divided by it.
    EXPECT_DOUBLE_EQ(e0, 2e-5 * std::sqrt(376.73031366685353 / pi));
    EXPECT_DOUBLE_EQ(h0, e0 / 376.73031366685353);
}

// The textbook Gaussian beam, written independently of the implementation: radius of curvature
// R(g) = g + zR^2 / g, Gouy phase atan(g / zR), phase referred to the port plane.
std::complex<double> textbook_field(double w0, double z0, double r, double z, double f, double eps) {
    double k = 2 * pi * f * std::sqrt(eps) / 2.99792458e19;
    // Rayleigh range zR = pi·w0²·n·f / c, with n = sqrt(eps).
    double zr = pi * w0 * w0 * (f * std::sqrt(eps) / 2.99792458e19);
    double g = z - z0;
    double w = w0 * std::hypot(1.0, g / zr);
    // At the waist g is 0, so curvature is set to 0 instead of dividing by zero.
    double curvature = g == 0 ? 0.0 : 1.0 / (g + zr * zr / g);
    // At z = 0 and r = 0 every term cancels: -atan(-z0/zR) - atan(z0/zR) = 0, so the phase is 0 at
    // the port plane.
    double phase = k * z + k * r * r * curvature / 2 - std::atan(g / zr) - std::atan(z0 / zr);
    return std::polar(w0 / w * std::exp(-(r * r) / (w * w)), phase);
}

TEST(Port3DTest, GaussianFieldAgreesWithTheTextbookBeam) {
    const double f = 193.4e12;
    for (double z0 : {0.0, 300000.0, -1200000.0}) {
        GaussianMode mode(520000.0, z0, 0.0, 1e-3);
        for (double r : {0.0, 100000.0, 700000.0}) {
            for (double z : {0.0, 50000.0, -800000.0}) {
                std::complex<double> got = mode.field_value(r, z, f, 2.1);
                std::complex<double> want = textbook_field(520000.0, z0, r, z, f, 2.1);
                // Three waist positions, three radii and three z values, each compared to within
                // 1e-12.
                EXPECT_NEAR(std::abs(got - want), 0.0, 1e-12) << z0 << " " << r << " " << z;
            }
        }
        std::complex<double> center = mode.field_value(0, 0, f, 1.0);
        // With eps 1 this is the same zR, pi·w0²·f / c. On axis at the port plane the phase is 0
        // and the amplitude is w0/w = 1 / sqrt(1 + (z0/zR)²).
        double zr = 0.5 * 520000.0 * 520000.0 * (2 * pi * f / 2.99792458e19);
        EXPECT_EQ(center.imag(), 0.0);
        EXPECT_NEAR(center.real(), 1 / std::sqrt((z0 / zr) * (z0 / zr) + 1), 1e-15);
    }
}

TEST(Port3DTest, GaussianTransverseSize) {
    GaussianMode mode(520000.0, 0.0, 0.0, 1e-3);
    // Empty frequency and permittivity lists give sizes (0, 0).
    EXPECT_EQ(mode.transverse_size({}, {}, 0, 0), std::make_pair(0.0, 0.0));
    auto [a, b] = mode.transverse_size({193.4e12}, {1.0}, 0.0, 0.0);
    // e is the radius where exp(-r²/w0²) drops to the tolerance 1e-3: w0·sqrt(-ln 1e-3) ≈ 2.63·w0.
    // Each expected size is twice that.
    double e = 520000.0 * std::sqrt(-std::log(1e-3));
    EXPECT_NEAR(a, 2 * e, 1e-6);
    EXPECT_NEAR(b, 2 * e, 1e-6);
    auto [c, d] = mode.transverse_size({193.4e12}, {1.0}, 10.0, 0.0);
    // Along phi = 0 the first size stays the straight one; the second follows the tilted beam.
    EXPECT_NEAR(c, 2 * e, 1e-6);
    EXPECT_GT(d, 2 * e);
}

TEST(Port3DTest, FiberTransverseSizeAlongAnAxis) {
    FiberMode mode;
    mode.size = Vector2i(300000, 200000);
    // Along axis 2 the two sizes take the mode's x and y sizes, the axial component is 0, and the
    // extent is 0.
    auto [sizes, extent] = mode.transverse_size(Vector3d(0.0, 0.0, 1.0), 2);
    EXPECT_NEAR(sizes.x(), 300000, 1e-6);
    EXPECT_NEAR(sizes.y(), 200000, 1e-6);
    EXPECT_EQ(sizes.z(), 0.0);
    EXPECT_EQ(extent, 0);
}

TEST(Port3DTest, FiberModesMatchDespiteExtrusionLimits) {
    FiberMode a, b;
    b.extrusion_limits = Vector2i(-5, 5);
    // matches ignores extrusion_limits but == does not, and a FiberMode does not equal a
    // GaussianMode here.
    EXPECT_TRUE(PortMode::matches(a, b));
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a == GaussianMode(1, 0, 0, 0.1));
}

TEST(Port3DTest, ReflectedGaussianNegatesPositionAndAngle) {
    ErrorHandler error;
    // Reflection negates both the waist position and the polarization angle.
    auto r = std::static_pointer_cast<GaussianMode>(gaussian(5.0, 30.0)->reflected(error));
    EXPECT_EQ(r->waist_position, -5.0);
    EXPECT_EQ(r->polarization_angle, -30.0);
}

TEST(Port3DTest, TextForms) {
    Port3D p(Vector3i(int64_t(0), int64_t(0), int64_t(100000)), Vector3d(0.0, 0.0, -1.0), gaussian());
    // Lengths print divided by 100000, so center z 100000 prints as 1 and waist 520000 as 5.2.
    EXPECT_EQ(p.to_string(true),
              "GaussianPort((0, 0, 1), (0, 0, -1), waist_radius=5.2, waist_position=0, "
              "polarization_angle=0, field_tolerance=0.001)");
    EXPECT_EQ(p.to_string(false), "GaussianPort at (0, 0, 1)");
}

TEST(Port3DTest, RecordAndJsonRoundTrips) {
    auto gauss = std::make_shared<Port3D>(Vector3i(int64_t(1250), int64_t(-50), int64_t(0)),
                                          Vector3d(0.1, 0.2, -0.3), gaussian(7.5, 12.0, 0.02));
    auto fiber_mode = std::make_shared<FiberMode>();
    fiber_mode->size = Vector2i(1000, 2000);
    fiber_mode->extrusion_limits = Vector2i(-300, 400);
    fiber_mode->modes = 2;
    fiber_mode->added_modes = 1;
    fiber_mode->polarization = Polarization::tm;
    fiber_mode->target_neff = 1.44;
    auto fiber = std::make_shared<Port3D>(Vector3i(), Vector3d(1.0, 0.0, 0.0), fiber_mode);
    // Each port, one per mode kind and all with non-default fields, goes through both formats. The
    // vector is compared within 1e-15 rather than exactly.
    for (const auto& port : {gauss, fiber}) {
        for (bool json : {false, true}) {
            ErrorHandler error;
            auto back = json ? json_round_trip(port, error) : vtz_round_trip(port, error);
            ASSERT_TRUE(back) << error.message;
            EXPECT_EQ(back->type_tag, port->type_tag);
            EXPECT_EQ(back->center, port->center);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(back->input_vector[i], port->input_vector[i], 1e-15);
            EXPECT_TRUE(*back->mode == *port->mode);
        }
    }
}

TEST(Port3DTest, ReadersRefuseOtherTypesAndZeroVectors) {
    auto port = std::make_shared<Port3D>(Vector3i(), Vector3d(1.0, 0.0, 0.0), gaussian());
    nlohmann::json value = json_of(port);
    // The message shows type 20 reads as 'Port', which the reader refuses. Type 22 passes the type
    // check, so the zero vector is what fails next.
    value["type"] = 20;
    ErrorHandler error;
    EXPECT_FALSE(from_json_value<Port3D>(value, error));
    EXPECT_EQ(error.message, "Expected type 'FiberPort' or 'GaussianPort', found 'Port'.");
    value["type"] = 22;
    value["input_vector"] = {0.0, 0.0, 0.0};
    ErrorHandler zero;
    EXPECT_FALSE(from_json_value<Port3D>(value, zero));
    EXPECT_EQ(zero.message, zero_input_vector_message);

    auto bad = std::make_shared<Port3D>(Vector3i(), Vector3d(1.0, 0.0, 0.0), gaussian());
    bad->input_vector = Vector3d(0.0, 0.0, 0.0);
    ErrorHandler record;
    // The record round trip must fail with the same zero-vector message as JSON.
    EXPECT_FALSE(vtz_round_trip(bad, record));
    EXPECT_EQ(record.message, zero_input_vector_message);
}

TEST(Port3DTest, UnknownModeKindInARecord) {
    auto port = std::make_shared<Port3D>(Vector3i(), Vector3d(1.0, 0.0, 0.0), gaussian());
    ErrorHandler error;
    int64_t location = 0;
    std::string bytes = write_vtz(port, location, error);
    // tag, properties location, three centre varints, 24 bytes of vector, then the kind byte
    size_t kind_at = static_cast<size_t>(location) + 2 + 3 + 24;
    ASSERT_EQ(bytes[kind_at], 0);
    // This Gaussian port writes 0 in the kind byte, and the reader must refuse 3 there.
    bytes[kind_at] = 3;
    EXPECT_FALSE(read_vtz<Port3D>(bytes, location, error));
    EXPECT_EQ(error.message, "Unexpected port mode type: invalid or currupted file.");
}

TEST(Port3DTest, PolarizationNamesAreCaseSensitive) {
    // Lower-case "te" is not recognised and gives none.
    EXPECT_EQ(polarization_from_name("te"), Polarization::none);
    EXPECT_EQ(polarization_from_name("TE"), Polarization::te);
}

}  // namespace
}  // namespace ostra
