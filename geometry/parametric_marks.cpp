/*
 * Builds small mark shapes in database units: an equal-armed cross, a linear taper, ruler ticks
 * and the two scales of a vernier. The ruler and vernier builders first make one prototype marker
 * per kind, standing on or pointing toward a horizontal line, then place copies shifted along x
 * with translated_copy, so each returned structure is a separate object. Parameters these
 * functions cannot use give a null pointer or empty lists rather than an error.
 */
#include "geometry/parametric_marks.hpp"

#include <cmath>

#include "geometry/rectangle.hpp"

namespace ostra {

namespace {

// A ruler marker of length `length` standing on y = 0: a rectangle, or a triangle whose point
// touches the line.
std::shared_ptr<Structure> marker_shape(int64_t length, int64_t half_width, bool triangular) {
    // The apex sits at the origin and the base spans 2 * half_width at y = length; for length 10
    // and half_width 3 the vertices are (0, 0), (3, 10) and (-3, 10).
    if (triangular) {
        return std::make_shared<Polygon>(
            Ring{{0, 0}, {half_width, length}, {-half_width, length}});
    }
    // Centring at length / 2 puts the base on y = 0; integer division truncates the half of an odd
    // length.
    return std::make_shared<Rectangle>(Vector2i(0, length / 2), Vector2i(2 * half_width, length),
                                       0.0);
}

// Any problem translate reports goes to a local handler that is then dropped, so the copy is
// returned regardless.
std::shared_ptr<Structure> translated_copy(const Structure& shape, int64_t dx) {
    ErrorHandler ignored;
    std::shared_ptr<Structure> copy = shape.copy();
    copy->translate(Vector2i(dx, 0), ignored);
    return copy;
}

}  // namespace

std::shared_ptr<Polygon> cross_polygon(int64_t arm_length, int64_t arm_width) {
    const int64_t a = arm_length;
    const int64_t h = arm_width / 2;
    // The half width truncates, so an arm width of 5 gives h = 2 and arms 4 wide; h < a keeps each
    // arm reaching past the central square, so all twelve vertices stay distinct.
    if (a <= 0 || arm_width < 2 || h >= a) return nullptr;
    // Traced counter-clockwise from the lower edge of the left arm; for a = 10 and width 4 the
    // centre square spans ±2.
    return std::make_shared<Polygon>(Ring{{-a, -h},
                                          {-h, -h},
                                          {-h, -a},
                                          {h, -a},
                                          {h, -h},
                                          {a, -h},
                                          {a, h},
                                          {h, h},
                                          {h, a},
                                          {-h, a},
                                          {-h, h},
                                          {-a, h}});
}

std::shared_ptr<Polygon> linear_taper_polygon(int64_t length, int64_t width_start,
                                              int64_t width_end) {
    if (length <= 0 || width_start < 0 || width_end < 0 || (width_start == 0 && width_end == 0)) {
        return nullptr;
    }
    // Half widths truncate, so a width of 1 or 0 puts two vertices on y = 0 at that end; removing
    // the repeat leaves a triangle.
    Ring ring{{0, -(width_start / 2)},
              {length, -(width_end / 2)},
              {length, width_end / 2},
              {0, width_start / 2}};
    remove_repeated_vertices(ring);
    return std::make_shared<Polygon>(std::move(ring));
}

StructureList ruler_markers(int64_t unit, int32_t num_markers, int32_t major_marker_steps,
                            int32_t medium_marker_steps, int64_t major_marker_length,
                            int64_t medium_marker_length, int64_t minor_marker_length,
                            int64_t marker_width, bool triangular_marker) {
    StructureList result;
    if (num_markers <= 0 || marker_width < 2) return result;
    const int64_t hw = marker_width / 2;
    std::shared_ptr<Structure> minor, medium, major;
    if (minor_marker_length > 0) {
        minor = marker_shape(minor_marker_length, hw, triangular_marker);
    }
    if (medium_marker_steps > 0 && medium_marker_length > 0) {
        medium = marker_shape(medium_marker_length, hw, triangular_marker);
    }
    if (major_marker_steps > 0 && major_marker_length > 0) {
        major = marker_shape(major_marker_length, hw, triangular_marker);
    }
    result.reserve(static_cast<std::size_t>(num_markers));
    for (int32_t i = 0; i < num_markers; ++i) {
        const Structure* shape;
        // The major marker wins over the medium one. With major steps 10 and medium steps 5, i = 0
        // and 10 get major, 5 and 15 medium, the rest minor. A position divisible by the major
        // step takes the major pointer even when that marker was not built, so the position stays
        // empty.
        if (major_marker_steps != 0 && i % major_marker_steps == 0) {
            shape = major.get();
        } else if (medium && i % medium_marker_steps == 0) {
            shape = medium.get();
        } else {
            shape = minor.get();
        }
        // Marker i lands at x = i * unit.
        if (shape) result.push_back(translated_copy(*shape, static_cast<int64_t>(i) * unit));
    }
    return result;
}

std::pair<StructureList, StructureList> vernier_scale_markers(int64_t unit, int32_t divider,
                                                              int64_t marker_length,
                                                              int64_t marker_width, int64_t gap,
                                                              bool triangular_marker) {
    std::pair<StructureList, StructureList> result;
    if (unit <= 0 || divider < 2 || marker_length <= 0 || marker_width < 2) return result;
    const int64_t hw = marker_width / 2;
    // g truncates an odd gap; main markers start at y = g and secondary ones mirror them from y =
    // -g downward.
    const int64_t g = gap / 2;
    std::shared_ptr<Structure> main_shape, secondary_shape;
    if (triangular_marker) {
        const int64_t L = marker_length;
        // Both triangles point toward the gap, and swapping the base corners of the secondary one
        // keeps both rings counter-clockwise.
        main_shape = std::make_shared<Polygon>(Ring{{0, g}, {hw, g + L}, {-hw, g + L}});
        secondary_shape = std::make_shared<Polygon>(Ring{{0, -g}, {-hw, -g - L}, {hw, -g - L}});
    } else {
        const Vector2i size(2 * hw, marker_length);
        main_shape = std::make_shared<Rectangle>(Vector2i(0, g + marker_length / 2), size, 0.0);
        secondary_shape =
            std::make_shared<Rectangle>(Vector2i(0, -(g + marker_length / 2)), size, 0.0);
    }
    // For divider 10 and unit 100 the spacing is 900 / 10 = 90.
    const double spacing = static_cast<double>(static_cast<int64_t>(divider - 1) * unit) /
                           static_cast<double>(divider);
    // Both scales hold a marker at x = 0 and then one for each k from 1 to divider, divider + 1 in
    // all; the last secondary marker lands at round(divider * spacing) = (divider - 1) * unit,
    // level with main marker divider - 1.
    result.first.push_back(main_shape);
    result.second.push_back(secondary_shape);
    for (int32_t k = 1; k <= divider; ++k) {
        result.first.push_back(translated_copy(*main_shape, static_cast<int64_t>(k) * unit));
        result.second.push_back(
            translated_copy(*secondary_shape, std::llround(static_cast<double>(k) * spacing)));
    }
    return result;
}

}  // namespace ostra
