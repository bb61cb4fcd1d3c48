/*
 * Turns a byte string into glyph polygons placed by a pen that starts at the origin. Glyph
 * outlines, space advances and line steps are all moved by the same magnify, mirror and rotate
 * transform. Before any glyph is copied, each of its placements is checked in doubles, so no
 * stored coordinate ever wraps. A pen whose moves overflow is only remembered as out of range; the
 * whole call fails only when a glyph would be drawn from there.
 */
#include "geometry/text.hpp"

#include <algorithm>

#include "core/error_handler.hpp"
#include "core/units.hpp"
#include "geometry/transform.hpp"

namespace ostra {

namespace {

// Whether `point` (glyph coordinates), transformed as the glyphs are and moved to
// `pen`, lands within the coordinate range; computed in doubles before any rounding.
bool lands_in_range(const Vector2i& point, const Vector2i& pen, bool x_reflection,
                    double rotation, double size) {
    // Working in doubles lets a point far outside the 64-bit range be recognised, where rounding
    // it to integers could not.
    const Vector2d moved = transform_point_double(
        Vector2d(static_cast<double>(point[0]), static_cast<double>(point[1])), x_reflection,
        Vector2d(static_cast<double>(pen[0]), static_cast<double>(pen[1])), rotation, size);
    return fits_coordinate_range(moved[0]) && fits_coordinate_range(moved[1]);
}

// from + times × step into `to`; false when a coordinate leaves the 64-bit range.
bool offset_by(const Vector2i& from, const Vector2i& step, int64_t times, Vector2i& to) {
    // When this returns false, `to` may already hold the first axis's new value. Every caller then
    // marks the pen out of range, so that value is never drawn from.
    for (int axis = 0; axis < 2; ++axis) {
        int64_t product = 0;
        if (__builtin_mul_overflow(step[axis], times, &product) ||
            __builtin_add_overflow(from[axis], product, &to[axis]))
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::shared_ptr<Polygon>>> text_to_polygons(
    const Typeface& face, std::string_view text, const Vector2i& origin, bool x_reflection,
    double rotation, double size) {
    // Reports of skipped bytes and of the polygon operations stay here.
    ErrorHandler error;
    const Vector2i zero(0, 0);
    // Advances too long to store put the pen out of range, as moves beyond the range do; only a
    // glyph drawn there fails.
    const Vector2i space_step(4 * face.spacing, 0);
    const Vector2i line_step(0, face.line_height);
    const bool steps_in_range = lands_in_range(space_step, zero, x_reflection, rotation, size) &&
                                lands_in_range(line_step, zero, x_reflection, rotation, size);
    const Vector2i space =
        steps_in_range ? transform_point(space_step, zero, x_reflection, rotation, size) : zero;
    const Vector2i line =
        steps_in_range ? transform_point(line_step, zero, x_reflection, rotation, size) : zero;
    std::vector<std::shared_ptr<Polygon>> result;
    Vector2i pen = origin;
    bool pen_in_range = true;
    int64_t lines = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case 9:
                // Once the pen is out of range, spaces and tabs keep it there, since they move
                // from the current pen.
                pen_in_range = pen_in_range && steps_in_range && offset_by(pen, space, 4, pen);
                continue;
            case 10:
                lines += 1;
                // Line breaks restart from the origin, moving `lines` steps downward in glyph
                // coordinates. They recompute the pen outright, so a pen put out of range earlier
                // can become valid again.
                pen_in_range = steps_in_range && offset_by(origin, line, -lines, pen);
                continue;
            case 11:
            case 12:
                // Vertical tab and form feed each advance four lines.
                lines += 4;
                pen_in_range = steps_in_range && offset_by(origin, line, -lines, pen);
                continue;
            case 13:
                // A carriage return goes back to the start of the current line. On the first line
                // this is the origin itself, which needs no line step.
                pen_in_range = (lines == 0 || steps_in_range) && offset_by(origin, line, -lines, pen);
                continue;
            case 32:
                pen_in_range = pen_in_range && steps_in_range && offset_by(pen, space, 1, pen);
                continue;
            default:
                break;
        }
        // Bytes 0-8, 14-31 and 127-255 fall through to here; each is skipped with its own warning.
        if (byte < 33 || byte > 126) {
            error.warn(
                "Text must be ASCII encoded and contain only printable characters in ranges 9-13 "
                "and 33-126.");
            continue;
        }
        if (!pen_in_range) return std::nullopt;
        int64_t width = 0;
        // Glyph outlines are indexed from the first printable byte, 33.
        for (const Polygon& outline : face.glyphs[byte - 33]) {
            const Box box = outline.bounds();
            // The transform is linear plus a translation, so the image of the bounding box lies
            // within the hull of its four moved corners. If the corners land in range, every
            // outline point does too.
            for (const Vector2i& corner : {box.min, box.max, Vector2i(box.min[0], box.max[1]),
                                           Vector2i(box.max[0], box.min[1])})
                if (!lands_in_range(corner, pen, x_reflection, rotation, size)) return std::nullopt;
            auto glyph = std::make_shared<Polygon>(outline);
            // The advance uses the rightmost extent over all outlines; a glyph with no outlines,
            // or only negative x, advances by the spacing alone.
            width = std::max(width, box.max[0]);
            glyph->transform(pen, rotation, size, x_reflection, error);
            result.push_back(std::move(glyph));
        }
        const Vector2i advance(width + face.spacing, 0);
        // The advance is checked first as an offset from zero, then added to the pen with overflow
        // detection.
        pen_in_range =
            lands_in_range(advance, zero, x_reflection, rotation, size) &&
            offset_by(pen, transform_point(advance, zero, x_reflection, rotation, size), 1, pen);
    }
    return result;
}

}  // namespace ostra
