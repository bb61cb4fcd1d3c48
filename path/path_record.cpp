/*
 * Gives paths a text form, field-by-field equality and a binary record format. Each writer emits
 * fields in exactly the order its reader takes them. Interpolators are tagged by a kind byte, and
 * SLICE interpolators nest their base recursively. A path record holds a flags byte, the end state
 * and a list of sections, each with its kind, evaluation counts, width and offset interpolators
 * and a payload that depends on its kind. The reader checks counts, coordinate ranges and stream
 * state, and discards the whole path on any error.
 */
#include <cmath>
#include <ostream>

#include "core/codec/fixed_width.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/codec/record_header.hpp"
#include "core/codec/record_input.hpp"
#include "core/codec/vtz_stream.hpp"
#include "core/expression.hpp"
#include "core/units.hpp"
#include "geometry/transform.hpp"
#include "path/arc_path_section.hpp"
#include "path/bezier_path_section.hpp"
#include "path/euler_path_section.hpp"
#include "path/parametric_path_section.hpp"
#include "path/path.hpp"
#include "path/segment_path_section.hpp"

namespace ostra {
namespace {

// Absolute comparison within 1e-16; NaN on either side compares unequal.
bool within(double a, double b) { return std::fabs(a - b) < 1e-16; }
bool within(const Vec2d& a, const Vec2d& b) {
    return within(a.x(), b.x()) && within(a.y(), b.y());
}

// Converts grid coordinates to micrometres and formats them as "(x, y)".
std::string point_um(const Vec2i& p) {
    return "(" + detail::fmt(to_micrometres(p.x())) + ", " + detail::fmt(to_micrometres(p.y())) +
           ")";
}

// Writes the count, then each point as zigzag deltas from the one before, starting from the
// origin. {(5, 5), (7, 3)} is written as 2, then 5, 5, then 2, -2.
void write_point_list_record(std::ostream& out, const std::vector<Vec2i>& points) {
    write_varint(out, points.size());
    Vec2i previous{0, 0};
    for (const auto& p : points) {
        write_zigzag_varint(out, p.x() - previous.x());
        write_zigzag_varint(out, p.y() - previous.y());
        previous = p;
    }
}

bool read_point_list_record(VtzStream& stream, std::vector<Vec2i>& points) {
    // As with the 5 used for sections in read_record, the second argument is the fewest bytes one
    // entry can take: here one byte for each of the two deltas.
    uint64_t count = read_count(stream, 2);
    points.clear();
    points.reserve(count);
    Vec2i previous{0, 0};
    for (uint64_t i = 0; i < count; i++) {
        int64_t dx = read_zigzag_varint(stream);
        int64_t dy = read_zigzag_varint(stream);
        // Deltas are added as unsigned values, so large input wraps instead of overflowing signed
        // arithmetic. read_record checks the result with coordinates_in_range.
        previous = Vec2i{int64_t(uint64_t(previous.x()) + uint64_t(dx)),
                         int64_t(uint64_t(previous.y()) + uint64_t(dy))};
        points.push_back(previous);
    }
    // Success is judged only by the stream state after the whole list.
    return !stream.io->fail();
}

const char* corrupted_section = "Unexpected PathSection type: invalid or corrupted file.";
const char* corrupted_interpolator = "Unexpected PathInterpolator type: invalid or corrupted file.";

// Reads one interpolator in the layout write_path_interpolator produces. depth counts SLICE
// nesting; SLICE reads its base recursively before its own two values.
std::shared_ptr<PathInterpolator> read_interpolator(VtzStream& stream, ErrorHandler& error,
                                                    uint32_t depth) {
    uint8_t kind = read_u8(stream);
    if (stream.io->fail()) {
        error.set_error(corrupted_interpolator);
        return nullptr;
    }
    switch (kind) {
        case PathInterpolator::CONSTANT:
            // Kept as stored: a scaled path's constant need not be integral.
            return std::make_shared<ConstantPathInterpolator>(read_double(stream));
        case PathInterpolator::LINEAR: {
            double a = read_double(stream);
            double b = read_double(stream);
            return std::make_shared<LinearPathInterpolator>(a, b);
        }
        case PathInterpolator::SMOOTH: {
            double a = read_double(stream);
            double b = read_double(stream);
            return std::make_shared<SmoothPathInterpolator>(a, b);
        }
        case PathInterpolator::PARAMETRIC: {
            Expression expression;
            // Both doubles are read even if the expression failed, and the error is checked
            // afterwards.
            Expression::read_payload(stream, expression, error);
            double scaling = read_double(stream);
            double offset = read_double(stream);
            if (error.level >= 2) return nullptr;
            return std::make_shared<ParametricPathInterpolator>(expression, scaling, offset);
        }
        case PathInterpolator::SLICE: {
            // Nesting is capped at max_slice_depth, so a run of SLICE kinds cannot recurse without
            // bound.
            if (depth >= max_slice_depth) {
                error.set_error("Path interpolator nesting too deep: invalid or corrupted file.");
                return nullptr;
            }
            auto base = read_interpolator(stream, error, depth + 1);
            if (error.level >= 2 || !base) return nullptr;
            double a = read_double(stream);
            double b = read_double(stream);
            return std::make_shared<SlicePathInterpolator>(base, a, b);
        }
        default:
            error.set_error(corrupted_interpolator);
            return nullptr;
    }
}

}  // namespace

// ---------------------------------------------------------------- text form

std::string Path::to_string(bool repr) const {
    // Errors from at stay in this local handler and never reach the caller. If the start cannot be
    // evaluated, the text is "Path(invalid)". repr gives the origin, width and offset in
    // micrometres and the scale_profile flag; the plain form gives the size and both end points.
    ErrorHandler local;
    Vec2i origin;
    Vec2d gradient;
    int64_t w = 0, o = 0;
    if (!at(0, origin, gradient, w, o, local)) return "Path(invalid)";
    if (repr)
        return "Path(origin=" + point_um(origin) + ", width=" + detail::fmt(to_micrometres(w)) +
               ", offset=" + detail::fmt(to_micrometres(o)) +
               ", scale_profile=" + (scale_profile ? "True" : "False") + ")";
    return "Path with size " + std::to_string(total_size()) + " from " + point_um(origin) +
           " to " + point_um(end_position);
}

// ---------------------------------------------------------------- equality

bool sections_equal(const PathSection& a, const PathSection& b) {
    // The same object is equal at once. Otherwise kind, exact size and both interpolators must
    // match before the kind-specific fields are compared. Doubles use within, and rotations go
    // through is_congruent with 360.
    if (&a == &b) return true;
    if (a.kind != b.kind || !(a.size == b.size) || !interpolators_equal(*a.width, *b.width) ||
        !interpolators_equal(*a.offset, *b.offset))
        return false;
    switch (a.kind) {
        case PathSection::SEGMENT: {
            const auto& x = static_cast<const SegmentPathSection&>(a);
            const auto& y = static_cast<const SegmentPathSection&>(b);
            return x.vertices == y.vertices && x.round_joins == y.round_joins &&
                   within(x.bevel_join_limit, y.bevel_join_limit);
        }
        case PathSection::ARC: {
            const auto& x = static_cast<const ArcPathSection&>(a);
            const auto& y = static_cast<const ArcPathSection&>(b);
            return within(x.radius, y.radius) && within(x.center, y.center) &&
                   within(x.endpoint_delta, y.endpoint_delta) &&
                   within(x.initial_angle, y.initial_angle) &&
                   within(x.final_angle, y.final_angle) &&
                   is_congruent(x.rotation, y.rotation, 360);
        }
        case PathSection::EULER: {
            const auto& x = static_cast<const EulerPathSection&>(a);
            const auto& y = static_cast<const EulerPathSection&>(b);
            // radius_eff is compared exactly; the other Euler fields are compared within 1e-16.
            return within(x.endpoint_delta, y.endpoint_delta) && within(x.origin, y.origin) &&
                   x.radius_eff == y.radius_eff && within(x.initial_angle, y.initial_angle) &&
                   within(x.final_angle, y.final_angle) &&
                   within(x.euler_fraction, y.euler_fraction);
        }
        case PathSection::BEZIER:
            // Control points must match exactly and in order.
            return static_cast<const BezierPathSection&>(a).controls ==
                   static_cast<const BezierPathSection&>(b).controls;
        case PathSection::PARAMETRIC: {
            const auto& x = static_cast<const ParametricPathSection&>(a);
            const auto& y = static_cast<const ParametricPathSection&>(b);
            return x.x_reflection == y.x_reflection && *x.expression == *y.expression &&
                   within(x.origin, y.origin) && within(x.scaling, y.scaling) &&
                   is_congruent(x.rotation, y.rotation, 360);
        }
        default:
            // An unknown kind is equal only to the very same object.
            return false;
    }
}

bool paths_equal(const Path& a, const Path& b) {
    // Requires equal end state, cap flags, scale_profile and section count. Cap extensions must
    // agree within 1e-16, and the negated test makes NaN unequal. Sections are compared pairwise
    // in order.
    if (&a == &b) return true;
    if (a.end_position != b.end_position || a.end_width != b.end_width ||
        a.end_offset != b.end_offset || a.round_caps != b.round_caps ||
        a.scale_profile != b.scale_profile || a.path_sections.size() != b.path_sections.size())
        return false;
    if (!(std::fabs(a.cap_extensions[0] - b.cap_extensions[0]) <= 1e-16) ||
        !(std::fabs(a.cap_extensions[1] - b.cap_extensions[1]) <= 1e-16))
        return false;
    for (size_t i = 0; i < a.path_sections.size(); i++)
        if (!sections_equal(*a.path_sections[i], *b.path_sections[i])) return false;
    return true;
}

// ---------------------------------------------------------------- records

void write_path_interpolator(std::ostream& out, const PathInterpolator& interpolator) {
    // Writes the kind byte, then the payload in the order read_interpolator reads it. LINEAR and
    // SMOOTH share one two-value layout. SLICE writes its whole base interpolator before its own
    // two values.
    write_u8(out, uint8_t(interpolator.kind));
    switch (interpolator.kind) {
        case PathInterpolator::CONSTANT:
            write_double(out, static_cast<const ConstantPathInterpolator&>(interpolator).value);
            break;
        case PathInterpolator::LINEAR:
        case PathInterpolator::SMOOTH: {
            const auto& p = static_cast<const TwoValuePathInterpolator&>(interpolator);
            write_double(out, p.a);
            write_double(out, p.b);
            break;
        }
        case PathInterpolator::PARAMETRIC: {
            const auto& p = static_cast<const ParametricPathInterpolator&>(interpolator);
            Expression::write_payload(out, *p.expression);
            write_double(out, p.scaling);
            write_double(out, p.offset);
            break;
        }
        case PathInterpolator::SLICE: {
            const auto& p = static_cast<const SlicePathInterpolator&>(interpolator);
            write_path_interpolator(out, *p.base);
            write_double(out, p.a);
            write_double(out, p.b);
            break;
        }
        default:
            // An unknown kind writes only its kind byte, which read_interpolator rejects.
            break;
    }
}

std::shared_ptr<PathInterpolator> read_path_interpolator(VtzStream& stream, ErrorHandler& error) {
    return read_interpolator(stream, error, 0);
}

// After the header come the flags byte, end x, end y, end width and end offset as zigzag varints,
// then the cap extensions if flag 8 is set, then the section count. Each section is written as
// kind, min_evals, max_evals, width and offset interpolators, then its kind's payload.
void Path::write_record(VtzStream& stream, std::ostream& out, const std::shared_ptr<Path>& path,
                        ErrorHandler& error) {
    write_record_header(stream, out, path, 0, error);
    const Path& p = *path;
    bool caps = p.cap_extensions[0] != 0.0 || p.cap_extensions[1] != 0.0;
    // Flag bits: 1 is scale_profile, 2 a round start cap, 4 a round end cap and 8 cap extensions
    // present. A scale profile with a round end cap gives 5.
    write_u8(out, uint8_t((p.scale_profile ? 1 : 0) | (p.round_caps[0] ? 2 : 0) |
                          (p.round_caps[1] ? 4 : 0) | (caps ? 8 : 0)));
    write_zigzag_varint(out, p.end_position.x());
    write_zigzag_varint(out, p.end_position.y());
    write_zigzag_varint(out, p.end_width);
    write_zigzag_varint(out, p.end_offset);
    // Two zero extensions take no bytes; read_record reads them only when flag 8 is set.
    if (caps) {
        write_double(out, p.cap_extensions[0]);
        write_double(out, p.cap_extensions[1]);
    }
    write_varint(out, p.path_sections.size());
    for (const auto& section : p.path_sections) {
        write_u8(out, uint8_t(section->kind));
        write_varint(out, section->min_evals);
        write_varint(out, section->max_evals);
        write_path_interpolator(out, *section->width);
        write_path_interpolator(out, *section->offset);
        switch (section->kind) {
            case PathSection::SEGMENT: {
                const auto& s = static_cast<const SegmentPathSection&>(*section);
                write_point_list_record(out, s.vertices);
                write_double(out, s.bevel_join_limit);
                write_u8(out, s.round_joins ? 1 : 0);
                break;
            }
            case PathSection::ARC: {
                const auto& s = static_cast<const ArcPathSection&>(*section);
                // Nine doubles, in the order read_record passes v[0] to v[8] to the ArcPathSection
                // constructor.
                for (double v : {s.endpoint_delta.x(), s.endpoint_delta.y(), s.radius.x(),
                                 s.radius.y(), s.center.x(), s.center.y(), s.initial_angle,
                                 s.final_angle, s.rotation})
                    write_double(out, v);
                break;
            }
            case PathSection::EULER: {
                const auto& s = static_cast<const EulerPathSection&>(*section);
                // radius_eff is stored as a double, and read_record range-checks it before
                // converting it back to an integer.
                for (double v : {s.endpoint_delta.x(), s.endpoint_delta.y(), s.origin.x(),
                                 s.origin.y(), double(s.radius_eff), s.initial_angle,
                                 s.final_angle, s.euler_fraction})
                    write_double(out, v);
                break;
            }
            case PathSection::BEZIER:
                write_point_list_record(out,
                                        static_cast<const BezierPathSection&>(*section).controls);
                break;
            case PathSection::PARAMETRIC: {
                const auto& s = static_cast<const ParametricPathSection&>(*section);
                Expression::write_payload(out, *s.expression);
                for (double v : {s.origin.x(), s.origin.y(), s.rotation, s.scaling})
                    write_double(out, v);
                write_u8(out, s.x_reflection ? 1 : 0);
                break;
            }
            default:
                break;
        }
    }
}

// Reads the layout write_record produces. Any failure sets an error and returns nullptr instead of
// a partial path.
std::shared_ptr<Path> Path::read_record(VtzStream& stream, ErrorHandler& error) {
    auto path = std::make_shared<Path>();
    if (!read_record_header(stream, TypeTag::Path, 0, path->properties, error)) return nullptr;
    uint8_t flags = read_u8(stream);
    path->scale_profile = flags & 1;
    path->round_caps = {(flags & 2) != 0, (flags & 4) != 0};
    int64_t x = read_zigzag_varint(stream);
    int64_t y = read_zigzag_varint(stream);
    path->end_position = Vec2i{x, y};
    // The end position is range-checked before anything else is read.
    if (!detail::coordinates_in_range({path->end_position})) {
        error.set_error(corrupted_section);
        return nullptr;
    }
    path->end_width = read_zigzag_varint(stream);
    path->end_offset = read_zigzag_varint(stream);
    if (flags & 8) {
        path->cap_extensions[0] = read_double(stream);
        path->cap_extensions[1] = read_double(stream);
    }
    // Every section takes at least its kind, two counts and two interpolator kinds.
    uint64_t count = read_count(stream, 5);
    path->path_sections.reserve(count);
    // The loop condition stops reading at the first error of level 2 or above. A break inside the
    // switch leaves only the switch.
    for (uint64_t i = 0; i < count && error.level < 2; i++) {
        uint8_t kind = read_u8(stream);
        uint32_t min_evals = read_varint32(stream);
        uint32_t max_evals = read_varint32(stream);
        auto width = read_path_interpolator(stream, error);
        if (error.level >= 2) break;
        auto offset = read_path_interpolator(stream, error);
        // This break leaves the loop, since no switch encloses it.
        if (error.level >= 2 || !width || !offset) break;
        PathSectionPtr section;
        switch (kind) {
            case PathSection::SEGMENT: {
                std::vector<Vec2i> vertices;
                read_point_list_record(stream, vertices);
                double limit = read_double(stream);
                bool round = read_u8(stream) != 0;
                // Fewer than two vertices, or any coordinate out of range, rejects the section.
                if (vertices.size() < 2 || !detail::coordinates_in_range(vertices)) {
                    error.set_error(corrupted_section);
                    break;
                }
                section = std::make_shared<SegmentPathSection>(std::move(vertices), round,
                                                               min_evals, max_evals, limit, width,
                                                               offset);
                break;
            }
            case PathSection::ARC: {
                double v[9];
                for (double& d : v) d = read_double(stream);
                section = std::make_shared<ArcPathSection>(Vec2d{v[0], v[1]}, Vec2d{v[2], v[3]},
                                                           Vec2d{v[4], v[5]}, v[6], v[7], v[8],
                                                           min_evals, max_evals, width, offset);
                break;
            }
            case PathSection::EULER: {
                double v[8];
                for (double& d : v) d = read_double(stream);
                // The effective radius must fit in int64_t before the cast, because converting an
                // out-of-range or NaN double to an integer is undefined. The negated test also
                // rejects NaN.
                if (!(std::fabs(v[4]) < 9.2e18)) {
                    error.set_error(corrupted_section);
                    break;
                }
                section = std::make_shared<EulerPathSection>(
                    Vec2d{v[0], v[1]}, Vec2d{v[2], v[3]}, int64_t(v[4]), v[5], v[6], v[7],
                    min_evals, max_evals, width, offset, error);
                break;
            }
            case PathSection::BEZIER: {
                std::vector<Vec2i> controls;
                read_point_list_record(stream, controls);
                if (controls.size() < 2 || !detail::coordinates_in_range(controls)) {
                    error.set_error(corrupted_section);
                    break;
                }
                section = std::make_shared<BezierPathSection>(std::move(controls), min_evals,
                                                              max_evals, width, offset);
                break;
            }
            case PathSection::PARAMETRIC: {
                Expression expression;
                Expression::read_payload(stream, expression, error);
                double v[4];
                for (double& d : v) d = read_double(stream);
                bool reflect = read_u8(stream) != 0;
                // An expression error is checked only after all of the section's fields have been
                // read.
                if (error.level >= 2) break;
                section = std::make_shared<ParametricPathSection>(
                    expression, Vec2d{v[0], v[1]}, v[2], v[3], reflect, min_evals, max_evals,
                    width, offset);
                break;
            }
            default:
                error.set_error(corrupted_section);
                break;
        }
        // A failed read anywhere in the section counts as corruption unless a more specific error
        // is already set.
        if (stream.io->fail() && error.level < 2) error.set_error(corrupted_section);
        // A section is kept only if it was built and no error was raised.
        if (section && error.level < 2) path->path_sections.push_back(std::move(section));
    }
    // Any error discards the partly read path.
    if (error.level >= 2) return nullptr;
    return path;
}

}  // namespace ostra
