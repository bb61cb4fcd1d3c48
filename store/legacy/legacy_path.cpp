// Records of legacy files: paths with their sections and interpolators, and expressions.

#include <cmath>
#include <istream>
#include <utility>

#include "core/codec/fixed_width.hpp"
#include "core/error_handler.hpp"
#include "core/expression.hpp"
#include "path/arc_path_section.hpp"
#include "path/bezier_path_section.hpp"
#include "path/detail/path_core.hpp"
#include "path/euler_path_section.hpp"
#include "path/parametric_path_section.hpp"
#include "path/path.hpp"
#include "path/segment_path_section.hpp"
#include "store/legacy/legacy_coding.hpp"
#include "store/legacy/legacy_records.hpp"
#include "store/legacy/vtz6_stream.hpp"

namespace ostra {

namespace {

// These messages are used for a bad section kind and for sections whose contents fail validation.
constexpr const char* corrupted_section = "Unexpected PathSection type: invalid or corrupted file.";
constexpr const char* corrupted_interpolator =
    "Unexpected PathInterpolator type: invalid or corrupted file.";

// Evaluation limits of sections stored before format version 6.
constexpr uint32_t legacy_max_evals = 10000;

// x is read first, then y.
Vec2d read_pair(std::istream& in) {
    double x = read_double(in);
    double y = read_double(in);
    return Vec2d(x, y);
}

// depth counts only nested SLICE interpolators. Every other kind returns without recursing.
std::shared_ptr<PathInterpolator> read_interpolator(Vtz6Stream& stream, ErrorHandler& error,
                                                    uint32_t depth) {
    std::istream& in = *stream.io;
    uint8_t kind = read_u8(in);
    // Checking before the switch keeps a truncated stream from being reported as an unknown
    // interpolator.
    if (in.fail()) return nullptr;
    switch (kind) {
        case PathInterpolator::CONSTANT:
            // Old files kept whole numbers only.
            return std::make_shared<ConstantPathInterpolator>(std::trunc(read_double(in)));
        case PathInterpolator::LINEAR: {
            Vec2d values = read_pair(in);
            return std::make_shared<LinearPathInterpolator>(values.x(), values.y());
        }
        case PathInterpolator::SMOOTH: {
            Vec2d values = read_pair(in);
            return std::make_shared<SmoothPathInterpolator>(values.x(), values.y());
        }
        case PathInterpolator::PARAMETRIC: {
            Expression expression;
            if (!read_legacy_expression(stream, expression, error)) return nullptr;
            double scaling = read_double(in);
            // Offsets exist from version 5. Earlier files give an offset of 0.
            double offset = stream.version >= 5 ? read_double(in) : 0.0;
            return std::make_shared<ParametricPathInterpolator>(expression, scaling, offset);
        }
        case PathInterpolator::SLICE: {
            // Each SLICE wraps one base interpolator read recursively, so this bound caps the
            // recursion on chained slices.
            if (depth >= max_slice_depth) {
                error.set_error("Path interpolator nesting too deep: invalid or corrupted file.");
                return nullptr;
            }
            auto base = read_interpolator(stream, error, depth + 1);
            if (!base) return nullptr;
            // The limits follow the base interpolator's bytes.
            Vec2d limits = read_pair(in);
            return std::make_shared<SlicePathInterpolator>(std::move(base), limits.x(),
                                                           limits.y());
        }
        default:
            error.set_error(corrupted_interpolator);
            return nullptr;
    }
}

// The kind body of one section; null after an error (recorded) or a failed byte stream.
PathSectionPtr read_section_body(Vtz6Stream& stream, uint8_t kind, uint32_t min_evals,
                                 uint32_t max_evals, std::shared_ptr<PathInterpolator> width,
                                 std::shared_ptr<PathInterpolator> offset, ErrorHandler& error) {
    std::istream& in = *stream.io;
    // Each case reads its fields, then checks the stream, then validates, so a short read is never
    // reported as a corrupted section.
    switch (kind) {
        case PathSection::SEGMENT: {
            std::vector<Vec2i> vertices = read_legacy_point_list(stream);
            double bevel_join_limit = read_double(in);
            bool round_joins = read_u8(in) != 0;
            if (in.fail()) return nullptr;
            // The sampling needs two vertices and coordinates it can offset without overflow.
            if (vertices.size() < 2 || !detail::coordinates_in_range(vertices)) {
                error.set_error(corrupted_section);
                return nullptr;
            }
            return std::make_shared<SegmentPathSection>(std::move(vertices), round_joins, min_evals,
                                                        max_evals, bevel_join_limit,
                                                        std::move(width), std::move(offset));
        }
        case PathSection::ARC: {
            Vec2d endpoint_delta = read_pair(in);
            Vec2d radius = read_pair(in);
            Vec2d center = read_pair(in);
            double initial_angle = read_double(in);
            double final_angle = read_double(in);
            double rotation = read_double(in);
            if (in.fail()) return nullptr;
            return std::make_shared<ArcPathSection>(endpoint_delta, radius, center, initial_angle,
                                                    final_angle, rotation, min_evals, max_evals,
                                                    std::move(width), std::move(offset));
        }
        case PathSection::EULER: {
            Vec2d endpoint_delta = read_pair(in);
            Vec2d origin = read_pair(in);
            double radius = read_double(in);
            double initial_angle = read_double(in);
            double final_angle = read_double(in);
            double euler_fraction = read_double(in);
            if (in.fail()) return nullptr;
            // Truncated toward zero; a radius no integer can hold is damage.
            if (!(std::fabs(radius) < 9.2e18)) {
                error.set_error(corrupted_section);
                return nullptr;
            }
            // The constructor receives the handler. Its errors are caught by the failed() check in
            // read_legacy_path.
            return std::make_shared<EulerPathSection>(
                endpoint_delta, origin, static_cast<int64_t>(radius), initial_angle, final_angle,
                euler_fraction, min_evals, max_evals, std::move(width), std::move(offset), error);
        }
        case PathSection::BEZIER: {
            std::vector<Vec2i> controls = read_legacy_point_list(stream);
            if (in.fail()) return nullptr;
            if (controls.size() < 2 || !detail::coordinates_in_range(controls)) {
                error.set_error(corrupted_section);
                return nullptr;
            }
            return std::make_shared<BezierPathSection>(std::move(controls), min_evals, max_evals,
                                                       std::move(width), std::move(offset));
        }
        case PathSection::PARAMETRIC: {
            Expression expression;
            if (!read_legacy_expression(stream, expression, error)) return nullptr;
            Vec2d origin = read_pair(in);
            double rotation = read_double(in);
            double scaling = read_double(in);
            bool x_reflection = read_u8(in) != 0;
            if (in.fail()) return nullptr;
            return std::make_shared<ParametricPathSection>(expression, origin, rotation, scaling,
                                                           x_reflection, min_evals, max_evals,
                                                           std::move(width), std::move(offset));
        }
        default:
            error.set_error(corrupted_section);
            return nullptr;
    }
}

}  // namespace

bool read_legacy_expression(Vtz6Stream& stream, Expression& target, ErrorHandler& error) {
    std::istream& in = *stream.io;
    // A name takes at least its length byte.
    uint64_t parameter_count = read_legacy_count(stream, 1);
    std::vector<std::string> names;
    names.reserve(parameter_count);
    for (uint64_t i = 0; i < parameter_count && !in.fail(); ++i)
        names.push_back(read_legacy_string(stream));
    Expression read(names);
    // An entry takes at least two length bytes and its 8-byte value.
    uint64_t entry_count = read_legacy_count(stream, 10);
    // The reservation adds to whatever entries the constructor already created from the names.
    read.entries.reserve(read.entries.size() + entry_count);
    for (uint64_t i = 0; i < entry_count && !in.fail(); ++i) {
        std::string name = read_legacy_string(stream);
        std::string text = read_legacy_string(stream);
        double value = read_double(in);
        read.add_expression(std::move(name), std::move(text), value);
    }
    // On a failed stream, the target is left untouched and false is returned without a message.
    if (in.fail()) return false;
    // Compile errors are recorded in the handler, yet the content is still assigned and true
    // returned. Callers detect such errors through the handler.
    read.compile(error);
    target.assign_content(std::move(read));
    return true;
}

std::shared_ptr<PathInterpolator> read_legacy_path_interpolator(Vtz6Stream& stream,
                                                                ErrorHandler& error) {
    // The public entry starts the slice depth at 0.
    return read_interpolator(stream, error, 0);
}

std::shared_ptr<Path> read_legacy_path(Vtz6Stream& stream, ErrorHandler& error) {
    std::istream& in = *stream.io;
    auto path = std::make_shared<Path>();
    uint8_t flags = read_u8(in);
    // Flag bits: 1 means cap extensions follow, 2 and 4 are the round caps of the two ends, and 8
    // is scale_profile. For example, flags 0x6 rounds both ends and reads no cap extensions.
    path->round_caps = {(flags & 2) != 0, (flags & 4) != 0};
    path->scale_profile = (flags & 8) != 0;
    path->end_position = read_legacy_point(in);
    path->end_width = read_legacy_signed_varint(in);
    path->end_offset = read_legacy_signed_varint(in);
    if (flags & 1) {
        path->cap_extensions[0] = read_double(in);
        path->cap_extensions[1] = read_double(in);
    }
    if (in.fail()) return nullptr;
    // The end position gets the same range check as section vertices.
    if (!detail::coordinates_in_range({path->end_position})) {
        error.set_error(corrupted_section);
        return nullptr;
    }

    // A section takes at least its kind byte and two constant interpolators.
    uint64_t count = read_legacy_count(stream, 19);
    path->path_sections.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t kind = read_u8(in);
        uint32_t min_evals = 0;
        uint32_t max_evals = legacy_max_evals;
        // Version 6 stores per-section evaluation limits. Older files get 0 and legacy_max_evals.
        if (stream.version >= 6) {
            min_evals = static_cast<uint32_t>(read_legacy_varint(in));
            max_evals = static_cast<uint32_t>(read_legacy_varint(in));
            // Limits that do not leave room keep the maximum and reset the minimum. For example,
            // 50 and 20 become 0 and 20, and 5 and 5 become 0 and 5.
            if (min_evals >= max_evals) min_evals = 0;
        }
        if (in.fail()) return nullptr;
        // The width interpolator precedes the offset interpolator, and both precede the kind's
        // body.
        auto width = read_interpolator(stream, error, 0);
        if (!width) return nullptr;
        auto offset = read_interpolator(stream, error, 0);
        if (!offset) return nullptr;
        auto section = read_section_body(stream, kind, min_evals, max_evals, std::move(width),
                                         std::move(offset), error);
        // The handler check catches errors recorded without a null result, such as an expression
        // that failed to compile.
        if (!section || error.failed()) return nullptr;
        path->path_sections.push_back(std::move(section));
    }
    // The base fields follow the last section.
    read_legacy_base(*path, stream);
    // A path is not handed out while the handler holds an error, also one recorded before it.
    if (error.failed()) return nullptr;
    return path;
}

}  // namespace ostra
