/*
 * Converts paths, their sections and their width and offset profiles to and from JSON objects,
 * each tagged by a "variant" string. Writing is a recursive switch on kind. Reading mirrors it:
 * interpolator_from_json enters read_interpolator at depth 0, so slice nesting is bounded by
 * max_slice_depth. Path::from_json reads the top-level fields and checks the end position range.
 * It then builds each section, reporting problems through the ErrorHandler and skipping the faulty
 * section instead of failing the whole path. Missing keys or mistyped values make nlohmann's at()
 * and get() throw.
 */
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/codec/json_store.hpp"
#include "core/expression.hpp"
#include "core/json_points.hpp"
#include "core/properties.hpp"
#include "path/arc_path_section.hpp"
#include "path/bezier_path_section.hpp"
#include "path/euler_path_section.hpp"
#include "path/parametric_path_section.hpp"
#include "path/path.hpp"
#include "path/segment_path_section.hpp"

namespace ostra {
namespace {

using json = nlohmann::json;

// Every point is appended to one array through vector2i_to_json.
json flat_points(const std::vector<Vec2i>& points) {
    json a = json::array();
    for (const auto& p : points) vector2i_to_json(a, p);
    return a;
}

json pair(const Vec2d& p) {
    json a = json::array();
    vector2d_to_json(a, p);
    return a;
}
// at() throws when fewer than two entries exist; any further entries are ignored.
Vec2d pair_from_json(const json& v) { return Vec2d{v.at(0).get<double>(), v.at(1).get<double>()}; }

json expression_fields(const Expression& expression) {
    json fields = json::object();
    Expression::write_json_fields(fields, expression);
    return fields;
}

// depth counts the slice levels above this value. Each slice recursion into its base adds one.
std::shared_ptr<PathInterpolator> read_interpolator(const json& value, ErrorHandler& error,
                                                    uint32_t depth) {
    const std::string variant = value.at("variant").get<std::string>();
    if (variant == "constant") {
        // Kept as written: a scaled path's constant need not be integral.
        return std::make_shared<ConstantPathInterpolator>(value.at("value").get<double>());
    }
    if (variant == "linear" || variant == "smooth") {
        const json& v = value.at("values");
        // Only the first two entries of "values" are read.
        double a = v.at(0).get<double>(), b = v.at(1).get<double>();
        if (variant == "linear") return std::make_shared<LinearPathInterpolator>(a, b);
        return std::make_shared<SmoothPathInterpolator>(a, b);
    }
    if (variant == "parametric") {
        Expression expression;
        Expression::read_json_fields(value.at("expression"), expression);
        // A failed compile returns null here without adding a message of its own.
        if (!expression.compile(error)) return nullptr;
        auto result = std::make_shared<ParametricPathInterpolator>(
            expression, value.at("scaling").get<double>(), value.at("offset").get<double>());
        // The constructor sets valid after inspecting the compiled expression; an unusable
        // expression is reported and discarded.
        if (!result->valid) {
            error.set_error(
                "Parametric interpolators must have a single independent variable and must "
                "contain at least 2 expressions [..., value, gradient]");
            return nullptr;
        }
        return result;
    }
    if (variant == "slice") {
        // The check comes before recursing. Example: slices at depths 0 through 63 are accepted,
        // which is 64 nested slices. A slice met at depth 64 is rejected.
        if (depth >= max_slice_depth) {
            error.set_error("Path interpolator nesting too deep.");
            return nullptr;
        }
        auto base = read_interpolator(value.at("base"), error, depth + 1);
        // A failed base propagates null; the inner call has already reported the error.
        if (!base) return nullptr;
        const json& limits = value.at("limits");
        // The freshly read base is handed to the constructor directly rather than copied, because
        // nothing else holds it. The limits are taken as written, with no ordering check.
        return std::make_shared<SlicePathInterpolator>(base, limits.at(0).get<double>(),
                                                       limits.at(1).get<double>());
    }
    // Any unknown variant string ends reading with an error and null.
    error.set_error("Invalid interpolator type: " + variant);
    return nullptr;
}

}  // namespace

// Produces the same variant layout that read_interpolator accepts, recursing into slice bases.
json interpolator_to_json(const PathInterpolator& interpolator) {
    switch (interpolator.kind) {
        case PathInterpolator::CONSTANT:
            return {{"variant", "constant"},
                    {"value", static_cast<const ConstantPathInterpolator&>(interpolator).value}};
        case PathInterpolator::LINEAR:
        case PathInterpolator::SMOOTH: {
            const auto& p = static_cast<const TwoValuePathInterpolator&>(interpolator);
            // One case serves both kinds; the variant string is chosen from kind.
            return {{"variant", p.kind == PathInterpolator::LINEAR ? "linear" : "smooth"},
                    {"values", json::array({p.a, p.b})}};
        }
        case PathInterpolator::PARAMETRIC: {
            const auto& p = static_cast<const ParametricPathInterpolator&>(interpolator);
            return {{"variant", "parametric"},
                    {"expression", expression_fields(*p.expression)},
                    {"scaling", p.scaling},
                    {"offset", p.offset}};
        }
        case PathInterpolator::SLICE: {
            const auto& p = static_cast<const SlicePathInterpolator&>(interpolator);
            return {{"variant", "slice"},
                    {"base", interpolator_to_json(*p.base)},
                    {"limits", json::array({p.a, p.b})}};
        }
        default:
            // An unknown kind becomes JSON null, which read_interpolator would fail on, because
            // at("variant") throws.
            return nullptr;
    }
}

std::shared_ptr<PathInterpolator> interpolator_from_json(const json& value, ErrorHandler& error) {
    return read_interpolator(value, error, 0);
}

// Variant-specific fields are written first. The fields common to all sections are added after the
// switch. An unknown kind returns null before them, leaving a bare null in the sections array.
json section_to_json(const PathSection& section) {
    json s = json::object();
    switch (section.kind) {
        case PathSection::SEGMENT: {
            const auto& x = static_cast<const SegmentPathSection&>(section);
            s["variant"] = "segment";
            s["vertices"] = flat_points(x.vertices);
            s["bevel_join_limit"] = x.bevel_join_limit;
            // Booleans are stored as 0 or 1 and read back with bool_from_json.
            s["round_joins"] = x.round_joins ? 1 : 0;
            break;
        }
        case PathSection::ARC: {
            const auto& x = static_cast<const ArcPathSection&>(section);
            s["variant"] = "arc";
            s["radius"] = pair(x.radius);
            s["center"] = pair(x.center);
            s["endpoint_delta"] = pair(x.endpoint_delta);
            s["initial_angle"] = x.initial_angle;
            s["final_angle"] = x.final_angle;
            s["rotation"] = x.rotation;
            break;
        }
        case PathSection::EULER: {
            const auto& x = static_cast<const EulerPathSection&>(section);
            s["variant"] = "euler";
            s["radius_eff"] = x.radius_eff;
            s["origin"] = pair(x.origin);
            s["endpoint_delta"] = pair(x.endpoint_delta);
            s["initial_angle"] = x.initial_angle;
            s["final_angle"] = x.final_angle;
            s["euler_fraction"] = x.euler_fraction;
            break;
        }
        case PathSection::BEZIER:
            s["variant"] = "bezier";
            s["controls"] = flat_points(static_cast<const BezierPathSection&>(section).controls);
            break;
        case PathSection::PARAMETRIC: {
            const auto& x = static_cast<const ParametricPathSection&>(section);
            s["variant"] = "parametric";
            s["expression"] = expression_fields(*x.expression);
            s["origin"] = pair(x.origin);
            s["rotation"] = x.rotation;
            s["scaling"] = x.scaling;
            s["x_reflection"] = x.x_reflection ? 1 : 0;
            break;
        }
        default:
            return nullptr;
    }
    // The sampling limits are written for every variant; from_json reads both before dispatching
    // on variant.
    s["min_evals"] = section.min_evals;
    s["max_evals"] = section.max_evals;
    // Both width and offset are dereferenced, so every written section must hold both profiles.
    s["width"] = interpolator_to_json(*section.width);
    s["offset"] = interpolator_to_json(*section.offset);
    return s;
}

void Path::to_json(json& out, Store& store, const std::shared_ptr<Path>& path, ErrorHandler&) {
    const Path& p = *path;
    out = json::object();
    // The tag is written as an int; from_json reads it back as uint8_t and compares it with the
    // same enum value.
    out["type"] = int(TypeTag::Path);
    out["type_version"] = "0.0";
    out["scale_profile"] = p.scale_profile ? 1 : 0;
    out["round_caps"] = json::array({p.round_caps[0] ? 1 : 0, p.round_caps[1] ? 1 : 0});
    out["cap_extensions"] = json::array({p.cap_extensions[0], p.cap_extensions[1]});
    json end = json::array();
    vector2i_to_json(end, p.end_position);
    out["end_position"] = std::move(end);
    out["end_width"] = p.end_width;
    out["end_offset"] = p.end_offset;
    json sections = json::array();
    for (const auto& s : p.path_sections) sections.push_back(section_to_json(*s));
    out["path_sections"] = std::move(sections);
    json properties;
    properties_to_json(properties, store, p.properties);
    out["properties"] = std::move(properties);
}

std::shared_ptr<Path> Path::from_json(Store& store, const json& value, ErrorHandler& error) {
    uint8_t tag = value.at("type").get<uint8_t>();
    if (tag != uint8_t(TypeTag::Path)) {
        // The message names the type found, using type_name.
        error.set_error("Expected type 'Path', found '" + std::string(type_name(tag)) + "'.");
        return nullptr;
    }
    auto path = std::make_shared<Path>();
    path->scale_profile = bool_from_json(value.at("scale_profile"));
    const json& caps = value.at("round_caps");
    path->round_caps = {bool_from_json(caps.at(0)), bool_from_json(caps.at(1))};
    const json& ext = value.at("cap_extensions");
    path->cap_extensions = {ext.at(0).get<double>(), ext.at(1).get<double>()};
    const json& end = value.at("end_position");
    path->end_position = Vec2i{end.at(0).get<int64_t>(), end.at(1).get<int64_t>()};
    path->end_width = value.at("end_width").get<int64_t>();
    path->end_offset = value.at("end_offset").get<int64_t>();
    // Only the end position is range-checked here. Section coordinates are checked per section
    // below.
    if (!detail::coordinates_in_range({path->end_position})) {
        error.set_error("Path coordinates out of range.");
        return nullptr;
    }
    for (const json& s : value.at("path_sections")) {
        const std::string variant = s.at("variant").get<std::string>();
        uint32_t min_evals = s.at("min_evals").get<uint32_t>();
        uint32_t max_evals = s.at("max_evals").get<uint32_t>();
        // Both profiles are read before either result is tested. If either is null, the whole
        // section is skipped and the loop moves on to the next one.
        auto width = interpolator_from_json(s.at("width"), error);
        auto offset = interpolator_from_json(s.at("offset"), error);
        if (!width || !offset) continue;
        PathSectionPtr section;
        if (variant == "arc") {
            section = std::make_shared<ArcPathSection>(
                pair_from_json(s.at("endpoint_delta")), pair_from_json(s.at("radius")),
                pair_from_json(s.at("center")), s.at("initial_angle").get<double>(),
                s.at("final_angle").get<double>(), s.at("rotation").get<double>(), min_evals,
                max_evals, width, offset);
        } else if (variant == "euler") {
            // The Euler constructor receives the ErrorHandler directly; the section is appended
            // whatever that constructor reports.
            auto euler = std::make_shared<EulerPathSection>(
                pair_from_json(s.at("endpoint_delta")), pair_from_json(s.at("origin")),
                s.at("radius_eff").get<int64_t>(), s.at("initial_angle").get<double>(),
                s.at("final_angle").get<double>(), s.at("euler_fraction").get<double>(),
                min_evals, max_evals, width, offset, error);
            section = euler;
        } else if (variant == "bezier") {
            std::vector<Vec2i> controls = points_from_json(s.at("controls"));
            // Repeats are removed before the range check and the size test. Example: controls
            // (0,0), (0,0), (5,5) shrink to two points, so no Bezier section is created and
            // nothing is reported.
            remove_repeated_vertices(controls);
            if (!detail::coordinates_in_range(controls)) {
                error.set_error("Path coordinates out of range.");
                continue;
            }
            // A Bezier section needs at least three distinct control points; fewer leave section
            // null.
            if (controls.size() > 2)
                section = std::make_shared<BezierPathSection>(std::move(controls), min_evals,
                                                              max_evals, width, offset);
        } else if (variant == "segment") {
            std::vector<Vec2i> vertices = points_from_json(s.at("vertices"));
            remove_repeated_vertices(vertices);
            if (!detail::coordinates_in_range(vertices)) {
                error.set_error("Path coordinates out of range.");
                continue;
            }
            // A segment needs at least two distinct vertices. A single remaining point leaves
            // section null, and the join fields are then never read.
            if (vertices.size() > 1) {
                double limit = s.at("bevel_join_limit").get<double>();
                bool round = bool_from_json(s.at("round_joins"));
                section = std::make_shared<SegmentPathSection>(std::move(vertices), round,
                                                               min_evals, max_evals, limit, width,
                                                               offset);
            }
        } else if (variant == "parametric") {
            Expression expression;
            Expression::read_json_fields(s.at("expression"), expression);
            Vec2d origin = pair_from_json(s.at("origin"));
            double rotation = s.at("rotation").get<double>();
            double scaling = s.at("scaling").get<double>();
            bool reflect = bool_from_json(s.at("x_reflection"));
            // Every field is read before compiling, so a missing key throws before any compile
            // error is reported.
            if (!expression.compile(error)) continue;
            auto parametric = std::make_shared<ParametricPathSection>(
                expression, origin, rotation, scaling, reflect, min_evals, max_evals, width,
                offset);
            // valid comes from the ParametricPathSection constructor. When it is false, the
            // section is dropped after the error is set.
            if (!parametric->valid) {
                error.set_error(
                    "Parametric paths must have a single independent variable and must contain "
                    "at least 4 expressions [..., position_x, positon_y, gradient_x, gradient_y]");
                continue;
            }
            section = parametric;
        } else {
            error.set_error("Invalid section variant: " + variant);
            continue;
        }
        // section is null only for Bezier or segment input that is too short; that input is
        // dropped without a message.
        if (section) path->path_sections.push_back(std::move(section));
    }
    const json& properties = value.at("properties");
    // The "properties" key must exist, but a JSON null value leaves the path's properties at their
    // default.
    if (!properties.is_null()) path->properties = Properties::from_json(store, properties, error);
    return path;
}

}  // namespace ostra
