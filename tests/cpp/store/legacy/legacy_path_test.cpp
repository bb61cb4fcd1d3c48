/*
 * Checks how legacy path structures are read from files of format versions 4 to 6. Small builders
 * compose the byte layout: interpolator bodies, section headers whose evaluation limits exist only
 * from version 6, and a path record that wraps the sections with the path's end state and the base
 * block. read_path writes one record into a fresh LegacyFile, opens it and reads it back as a Path
 * through the Structure code. It returns the ErrorHandler alongside the result, so each test can
 * check both the fields and the message. The tests cover plain fields, version differences, nested
 * slices, every section kind, and damaged or too deeply nested input.
 */
#include <gtest/gtest.h>

#include "core/expression.hpp"
#include "legacy_file.hpp"
#include "path/arc_path_section.hpp"
#include "path/euler_path_section.hpp"
#include "path/parametric_path_section.hpp"
#include "path/path.hpp"
#include "path/segment_path_section.hpp"
#include "store/legacy/legacy_object.hpp"

namespace {

using namespace legacy_test;
using ostra::ErrorHandler;
using ostra::LegacyTypeCode;
using ostra::Path;
using ostra::PathInterpolator;

// Interpolator bodies.
Bytes constant(double value) { return Bytes().u8(0).f64(value); }
// Kind byte 1, then the two coefficients, which read back as the a and b of a
// LinearPathInterpolator.
Bytes linear(double a, double b) { return Bytes().u8(1).f64(a).f64(b); }
// An expression of parameter "u" with the entries value = 2*u and derivative = 2.
Bytes expression(const std::string& value_text = "2*u") {
    // The layout is: parameter count and names, then the entry count, then each entry as a name, a
    // text and a double. ParametricOffsetFromVersionFive expects three entries from this body.
    Bytes b;
    b.varint(1).string("u").varint(2);
    b.string("v").string(value_text).f64(0).string("d").string("2").f64(0);
    return b;
}
// Kind 3, the expression, and a scaling of 3.0. The offset 7.0 is written only from version 5, so
// a version 4 file reads an offset of 0.
Bytes parametric(uint16_t version) {
    Bytes b;
    b.u8(3).raw(expression()).f64(3.0);
    if (version >= 5) b.f64(7.0);
    return b;
}

// A path record: structure kind 3, flags, end state, the sections as given, the base block.
Bytes path_record(uint16_t version, uint8_t flags, const std::vector<Bytes>& sections) {
    // Only bit 1 of flags makes two cap extension doubles follow. The tests expect flags 15 to
    // also set both round caps and scale_profile.
    Bytes b;
    b.u8(8).u8(3).u8(flags).point(1000, 2000).signed_varint(500).signed_varint(-20);
    if (flags & 1) b.f64(0.5).f64(0.25);
    // The section count comes before the concatenated sections, so each section must already be
    // complete bytes.
    b.varint(sections.size());
    for (const Bytes& s : sections) b.raw(s);
    return b.base(version);
}

// A section header: kind, the evaluation limits in version 6, then the two interpolators.
Bytes section(uint16_t version, uint8_t kind, const Bytes& width, const Bytes& offset,
              uint64_t min_evals = 0, uint64_t max_evals = 1000) {
    Bytes b;
    b.u8(kind);
    // Files before version 6 store no evaluation limits, and their reader falls back to defaults.
    if (version >= 6) b.varint(min_evals).varint(max_evals);
    return b.raw(width).raw(offset);
}

// A segment with two vertices, a bevel join limit of -1 and a final byte of 1, which
// SegmentSectionFields reads as round joins.
Bytes segment(uint16_t version, uint64_t min_evals = 0, uint64_t max_evals = 1000) {
    return section(version, 0, constant(500), constant(0), min_evals, max_evals)
        .point_list({{0, 0}, {1000, 0}})
        .f64(-1.0)
        .u8(1);
}

// Keeps the error with the path so that tests can check a failure's message.
struct Read {
    std::shared_ptr<Path> path;
    ErrorHandler error;
};

// A failed open is recorded but does not stop the read, so a test still sees what the read itself
// returns.
Read read_path(uint16_t version, const Bytes& record) {
    StubPrototypes prototypes;
    LegacyFile file(version);
    uint64_t at = file.add(record);
    Read result;
    auto stream = open(file.bytes(), result.error);
    EXPECT_FALSE(result.error.failed()) << result.error.message;
    result.path =
        ostra::read_legacy_object<Path>(*stream, LegacyTypeCode::Structure, at, result.error);
    return result;
}

TEST(LegacyPathTest, PathWithoutSectionsKeepsItsEndStateUnsnapped) {
    // With no sections, the end position, width and offset come back exactly as stored.
    Read r = read_path(6, path_record(6, 0, {}));
    ASSERT_NE(r.path, nullptr) << r.error.message;
    EXPECT_EQ(r.path->end_position, ostra::Vector2i(1000, 2000));
    EXPECT_EQ(r.path->end_width, 500);
    EXPECT_EQ(r.path->end_offset, -20);
    EXPECT_EQ(r.path->cap_extensions, (std::array<double, 2>{0.0, 0.0}));
    EXPECT_EQ(r.path->round_caps, (std::array<bool, 2>{false, false}));
    EXPECT_FALSE(r.path->scale_profile);
    EXPECT_TRUE(r.path->path_sections.empty());

    Read flagged = read_path(6, path_record(6, 15, {}));
    ASSERT_NE(flagged.path, nullptr) << flagged.error.message;
    EXPECT_EQ(flagged.path->round_caps, (std::array<bool, 2>{true, true}));
    EXPECT_EQ(flagged.path->cap_extensions, (std::array<double, 2>{0.5, 0.25}));
    EXPECT_TRUE(flagged.path->scale_profile);
}

TEST(LegacyPathTest, EvaluationLimitsOnlyFromVersionSix) {
    struct Case {
        uint64_t min_stored, max_stored;
        uint32_t min_evals, max_evals;
    };
    // The two-vertex segment itself asks for at least two evaluations.
    for (Case c : {Case{20, 20, 2, 20}, Case{5, 100, 5, 100}, Case{30, 10, 2, 10}}) {
        // The tests expect stored limits to be kept when the minimum is below the maximum, as with
        // 5 and 100. When it is not, as with 20 and 20 or 30 and 10, the maximum is kept and the
        // minimum falls back to 2.
        Read r = read_path(6, path_record(6, 0, {segment(6, c.min_stored, c.max_stored)}));
        ASSERT_NE(r.path, nullptr) << r.error.message;
        EXPECT_EQ(r.path->path_sections[0]->min_evals, c.min_evals);
        EXPECT_EQ(r.path->path_sections[0]->max_evals, c.max_evals);
    }
    // A version 5 section stores no limits and gets 2 and 10000.
    Read old = read_path(5, path_record(5, 0, {segment(5)}));
    ASSERT_NE(old.path, nullptr) << old.error.message;
    EXPECT_EQ(old.path->path_sections[0]->min_evals, 2u);
    EXPECT_EQ(old.path->path_sections[0]->max_evals, 10000u);
}

TEST(LegacyPathTest, SegmentSectionFields) {
    Read r = read_path(6, path_record(6, 0, {segment(6)}));
    ASSERT_NE(r.path, nullptr) << r.error.message;
    auto& s = dynamic_cast<ostra::SegmentPathSection&>(*r.path->path_sections[0]);
    EXPECT_EQ(s.vertices, (std::vector<ostra::Vector2i>{{0, 0}, {1000, 0}}));
    EXPECT_EQ(s.bevel_join_limit, -1.0);
    EXPECT_TRUE(s.round_joins);
}

TEST(LegacyPathTest, ConstantsAreTruncatedOthersKept) {
    // Constant widths are truncated toward zero: 2.7 becomes 2 and -2.7 becomes -2, not the -3
    // that flooring would give. The linear offset keeps 0.3 and -0.7 unchanged.
    Read r = read_path(6, path_record(6, 0, {section(6, 0, constant(2.7), linear(0.3, -0.7))
                                                 .point_list({{0, 0}, {10, 0}})
                                                 .f64(0)
                                                 .u8(0),
                                             section(6, 0, constant(-2.7), constant(0))
                                                 .point_list({{10, 0}, {20, 0}})
                                                 .f64(0)
                                                 .u8(0)}));
    ASSERT_NE(r.path, nullptr) << r.error.message;
    double value = 0;
    ASSERT_TRUE(r.path->path_sections[0]->width->is_constant(value));
    EXPECT_EQ(value, 2.0);
    ASSERT_TRUE(r.path->path_sections[1]->width->is_constant(value));
    EXPECT_EQ(value, -2.0);
    auto& offset = dynamic_cast<ostra::LinearPathInterpolator&>(*r.path->path_sections[0]->offset);
    EXPECT_EQ(offset.a, 0.3);
    EXPECT_EQ(offset.b, -0.7);
}

TEST(LegacyPathTest, ParametricOffsetFromVersionFive) {
    // The same parametric width is read in versions 4 and 5, and only the offset differs.
    for (uint16_t version : {4, 5}) {
        Bytes body = section(version, 0, parametric(version), constant(0))
                         .point_list({{0, 0}, {10, 0}})
                         .f64(0)
                         .u8(0);
        Read r = read_path(version, path_record(version, 0, {body}));
        ASSERT_NE(r.path, nullptr) << r.error.message;
        auto& width =
            dynamic_cast<ostra::ParametricPathInterpolator&>(*r.path->path_sections[0]->width);
        EXPECT_EQ(width.scaling, 3.0);
        EXPECT_EQ(width.offset, version >= 5 ? 7.0 : 0.0);
        EXPECT_EQ(width.expression->entries.size(), 3u);
    }
}

TEST(LegacyPathTest, NestedSlicesReadTheirBasesFirst) {
    Bytes slice;
    // A slice's own limits follow its base, so the inner slice's 0.25 and 0.75 are written before
    // the outer slice's 0.0 and 0.5.
    slice.u8(4).u8(4).raw(linear(1, 2)).f64(0.25).f64(0.75).f64(0.0).f64(0.5);
    Bytes body = section(6, 0, slice, constant(0)).point_list({{0, 0}, {10, 0}}).f64(0).u8(0);
    Read r = read_path(6, path_record(6, 0, {body}));
    ASSERT_NE(r.path, nullptr) << r.error.message;
    auto& outer = dynamic_cast<ostra::SlicePathInterpolator&>(*r.path->path_sections[0]->width);
    EXPECT_EQ(outer.a, 0.0);
    EXPECT_EQ(outer.b, 0.5);
    auto& inner = dynamic_cast<ostra::SlicePathInterpolator&>(*outer.base);
    EXPECT_EQ(inner.a, 0.25);
    EXPECT_EQ(inner.b, 0.75);
    EXPECT_EQ(inner.base->kind, PathInterpolator::LINEAR);
}

TEST(LegacyPathTest, ArcEulerBezierAndParametricSections) {
    Bytes arc = section(6, 1, constant(100), constant(0));
    // Section kinds 1 to 4 in turn. The Euler section's stored 1290.9 reads as a radius_eff of
    // 1290. The parametric section's trailing doubles give origin (1, 2) and rotation 30, and its
    // final byte sets x_reflection.
    arc.f64(0).f64(0).f64(1000).f64(1000).f64(0).f64(-1000).f64(90).f64(180).f64(0);
    Bytes euler = section(6, 2, constant(100), constant(0));
    euler.f64(0).f64(0).f64(0).f64(0).f64(1290.9).f64(0).f64(90).f64(0.2);
    Bytes bezier = section(6, 3, constant(100), constant(0));
    bezier.point_list({{0, 0}, {500, 500}, {1000, 0}});
    Bytes param = section(6, 4, constant(100), constant(0));
    param.varint(1).string("u").varint(2).string("x").string("u").f64(0).string("y").string("0");
    param.f64(0).f64(1).f64(2).f64(30).f64(1.5).u8(1);
    Read r = read_path(6, path_record(6, 0, {arc, euler, bezier, param}));
    ASSERT_NE(r.path, nullptr) << r.error.message;
    ASSERT_EQ(r.path->path_sections.size(), 4u);
    auto& a = dynamic_cast<ostra::ArcPathSection&>(*r.path->path_sections[0]);
    EXPECT_EQ(a.final_angle, 180.0);
    auto& e = dynamic_cast<ostra::EulerPathSection&>(*r.path->path_sections[1]);
    EXPECT_EQ(e.radius_eff, 1290);
    EXPECT_EQ(r.path->path_sections[2]->kind, ostra::PathSection::BEZIER);
    auto& p = dynamic_cast<ostra::ParametricPathSection&>(*r.path->path_sections[3]);
    EXPECT_EQ(p.origin, ostra::Vector2d(1, 2));
    EXPECT_EQ(p.rotation, 30.0);
    EXPECT_TRUE(p.x_reflection);
}

// Four damaged sections: an unknown interpolator kind, an unknown section kind, an expression
// naming "w" where only "u" is declared, and a segment with one vertex, which is refused with the
// section type message. Messages are matched by prefix, because the compile error message goes on
// to give a position.
TEST(LegacyPathTest, DamagedSectionsAreReported) {
    struct Case {
        Bytes section;
        const char* message;
    };
    // Padded to the size of the smallest sound section, which the section count is held to.
    const std::string padding(20, '\0');
    Bytes bad_interpolator = section(6, 0, Bytes().u8(7), constant(0)).raw(padding);
    Bytes bad_kind = section(6, 5, constant(1), constant(0)).raw(padding);
    Bytes bad_expression = section(6, 0, Bytes().u8(3).raw(expression("w+1")).f64(1).f64(0),
                                   constant(0))
                               .point_list({{0, 0}, {10, 0}})
                               .f64(0)
                               .u8(0);
    Bytes one_vertex = section(6, 0, constant(1), constant(0)).point_list({{0, 0}}).f64(0).u8(0);
    const Case cases[] = {
        {bad_interpolator, "Unexpected PathInterpolator type: invalid or corrupted file."},
        {bad_kind, "Unexpected PathSection type: invalid or corrupted file."},
        {bad_expression, "Compilation error near position"},
        {one_vertex, "Unexpected PathSection type: invalid or corrupted file."},
    };
    for (const Case& c : cases) {
        Read r = read_path(6, path_record(6, 0, {c.section}));
        EXPECT_EQ(r.path, nullptr);
        EXPECT_EQ(r.error.message.rfind(c.message, 0), 0u) << c.message << ": " << r.error.message;
    }
}

TEST(LegacyPathTest, SliceNestingIsBounded) {
    Bytes deep;
    // The hundred slice kinds come first and their hundred limit pairs only after the constant
    // base. The reader must therefore nest a hundred levels before meeting any limit, and the
    // interpolator nesting limit must stop it before it gets that deep.
    for (int i = 0; i < 100; ++i) deep.u8(4);
    deep.raw(constant(1));
    for (int i = 0; i < 100; ++i) deep.f64(0).f64(1);
    Read r = read_path(6, path_record(6, 0, {section(6, 0, deep, constant(0))}));
    EXPECT_EQ(r.path, nullptr);
    EXPECT_EQ(r.error.message, "Path interpolator nesting too deep: invalid or corrupted file.");
}

TEST(LegacyPathTest, PathReadAfterAnEarlierErrorIsNotReturned) {
    StubPrototypes prototypes;
    LegacyFile file(6);
    uint64_t at = file.add(path_record(6, 0, {segment(6)}));
    ErrorHandler error;
    auto stream = open(file.bytes(), error);
    // An error already set before the read makes it return null and leaves the earlier message in
    // place.
    error.set_error("earlier");
    EXPECT_EQ(ostra::read_legacy_object(*stream, 8, at, error), nullptr);
    EXPECT_EQ(error.message, "earlier");
}

}  // namespace
