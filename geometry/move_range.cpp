#include "geometry/move_range.hpp"

#include <cmath>

#include "core/config_data.hpp"
#include "core/units.hpp"
#include "geometry/circle.hpp"
#include "geometry/grid.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "geometry/rectangle_range.hpp"
#include "geometry/transform.hpp"

namespace ostra {

namespace {

// p + translation when that is a coordinate; false otherwise.
bool shifted(const Vector2i& p, const WidePoint& translation, Vector2i& result) {
    return narrowed(widened(p) + translation, result);
}

// The point after one step, as translate and transform move points; false where it leaves the
// range.
bool step_point(const TransformStep& step, const Vector2i& point, Vector2i& result) {
    if (step.translate_only)
        return shifted(point, {step.translation[0], step.translation[1]}, result);
    return transform_point_checked(point, step.translation, step.x_reflection, step.rotation,
                                   step.magnification, result);
}

// The point snapped to the grid, as polygons are after each move; false where that is no
// coordinate.
bool snapped(Vector2i& p, int64_t grid) {
    return snap_coordinate_checked(p[0], grid, p[0]) && snap_coordinate_checked(p[1], grid, p[1]);
}

// Whether `move` (false where a point leaves the range) keeps every vertex within the range.
template <class Move>
bool vertices_in_range(const Polygon& polygon, Move&& move) {
    auto ring_in_range = [&](const Ring& ring) {
        for (Vector2i p : ring)
            if (!move(p)) return false;
        return true;
    };
    if (!ring_in_range(polygon.vertices)) return false;
    for (const Ring& hole : polygon.holes)
        if (!ring_in_range(hole)) return false;
    return true;
}

// The box of the polygon's vertices, holes included; empty for no vertex.
Box vertex_box(const Polygon& polygon) {
    Box box = polygon.bounds();
    for (const Box& hole : polygon.bounds_of_holes()) box.join(hole);
    return box;
}

// Whether `move` keeps the box within the range, taking the box of its corners' images: where
// it does, it keeps every point of the box within the range too, for each coordinate of a step's
// result, rounding and grid snapping included, is monotone in each coordinate of the point.
template <class Move>
bool box_in_range(Box& box, Move&& move) {
    if (box.empty()) return true;
    Box image;
    for (Vector2i p : {box.min, Vector2i(box.max[0], box.min[1]), box.max,
                       Vector2i(box.min[0], box.max[1])}) {
        if (!move(p)) return false;
        image.join(p);
    }
    box = image;
    return true;
}

// The size (or radii) times the absolute magnification, rounded as the transforms round it;
// false where that is no coordinate.
bool scaled(Vector2i& size, double magnification) {
    const double m = std::fabs(magnification);
    for (int i = 0; i < 2; ++i) {
        const double value = static_cast<double>(size[i]) * m;
        if (!fits_coordinate_range(value)) return false;
        size[i] = std::llround(value);
    }
    return true;
}

// The centre, size and rotation through the steps, as Rectangle::translate and transform change
// them, then the constructors' check of the rectangle they end with.
bool rectangle_steps_in_range(const Rectangle& rectangle,
                              const std::vector<TransformStep>& steps) {
    Vector2i center = rectangle.center;
    Vector2i size = rectangle.size;
    double rotation = rectangle.rotation;
    for (const TransformStep& step : steps) {
        if (!step_point(step, center, center)) return false;
        if (step.translate_only) continue;
        if (!scaled(size, step.magnification)) return false;
        rotation = (step.x_reflection ? -rotation : rotation) + step.rotation;
    }
    return rectangle_in_range(Rectangle(center, size, rotation));
}

// The centre and both radii through the steps, as Circle::translate and transform change them;
// each is then a value the setters take.
bool circle_steps_in_range(const Circle& circle, const std::vector<TransformStep>& steps) {
    Vector2i center = circle.center;
    Vector2i radius = circle.radius;
    Vector2i inner_radius = circle.inner_radius;
    for (const TransformStep& step : steps) {
        if (!step_point(step, center, center)) return false;
        if (step.translate_only) continue;
        if (!scaled(radius, step.magnification) || !scaled(inner_radius, step.magnification))
            return false;
    }
    return true;
}

}  // namespace

bool steps_in_range(const Structure& structure, const std::vector<TransformStep>& steps) {
    switch (structure.kind) {
        case StructureKind::Rectangle:
            return rectangle_steps_in_range(static_cast<const Rectangle&>(structure), steps);
        case StructureKind::Circle:
            return circle_steps_in_range(static_cast<const Circle&>(structure), steps);
        case StructureKind::Polygon: {
            // Every vertex through every step, snapped after each as Polygon::translate and
            // transform do; first the box of them through each step, enough unless it leaves
            // the range (a turned box reaches beyond the turned vertices).
            const auto& polygon = static_cast<const Polygon&>(structure);
            const int64_t grid = current_grid();
            Box box = vertex_box(polygon);
            bool box_fits = true;
            for (const TransformStep& step : steps) {
                box_fits = box_in_range(box, [&](Vector2i& p) {
                    return step_point(step, p, p) && snapped(p, grid);
                });
                if (!box_fits) break;
            }
            return box_fits || vertices_in_range(polygon, [&](Vector2i& p) {
                       for (const TransformStep& step : steps)
                           if (!step_point(step, p, p) || !snapped(p, grid)) return false;
                       return true;
                   });
        }
        default:
            return true;
    }
}

bool translation_in_range(const Structure& structure, const WidePoint& translation) {
    switch (structure.kind) {
        case StructureKind::Rectangle: {
            const auto& rectangle = static_cast<const Rectangle&>(structure);
            Vector2i center;
            return shifted(rectangle.center, translation, center) &&
                   rectangle_in_range(Rectangle(center, rectangle.size, rectangle.rotation));
        }
        case StructureKind::Circle: {
            Vector2i center;
            return shifted(static_cast<const Circle&>(structure).center, translation, center);
        }
        case StructureKind::Polygon: {
            // The box's corners bound every vertex exactly here.
            const int64_t grid = current_grid();
            Box box = vertex_box(static_cast<const Polygon&>(structure));
            return box_in_range(box, [&](Vector2i& p) {
                return shifted(p, translation, p) && snapped(p, grid);
            });
        }
        default:
            return true;
    }
}

double circle_rotation_after(const Circle& circle, const std::vector<TransformStep>& steps) {
    double rotation = circle.rotation;
    for (const TransformStep& step : steps) {
        if (step.translate_only) continue;
        rotation = (step.x_reflection ? -rotation : rotation) + step.rotation;
        if (step.magnification < 0) rotation += 180.0;
    }
    return rotation;
}

}  // namespace ostra
