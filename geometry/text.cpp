#include "geometry/text.hpp"

#include "core/error_handler.hpp"
#include "geometry/transform.hpp"

namespace ostra {

std::vector<std::shared_ptr<Polygon>> text_to_polygons(const Typeface& face, std::string_view text,
                                                       const Vector2i& origin, bool x_reflection,
                                                       double rotation, double size) {
    // Reports of skipped bytes and of the polygon operations stay here.
    ErrorHandler error;
    const Vector2i zero(0, 0);
    const Vector2i space =
        transform_point(Vector2i(4 * face.spacing, 0), zero, x_reflection, rotation, size);
    const Vector2i line =
        transform_point(Vector2i(0, face.line_height), zero, x_reflection, rotation, size);
    std::vector<std::shared_ptr<Polygon>> result;
    Vector2i pen = origin;
    int64_t lines = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case 9:
                pen += space * int64_t(4);
                continue;
            case 10:
                lines += 1;
                pen = origin - line * lines;
                continue;
            case 11:
            case 12:
                lines += 4;
                pen = origin - line * lines;
                continue;
            case 13:
                pen = origin - line * lines;
                continue;
            case 32:
                pen += space;
                continue;
            default:
                break;
        }
        if (byte < 33 || byte > 126) {
            error.warn(
                "Text must be ASCII encoded and contain only printable characters in ranges 9-13 "
                "and 33-126.");
            continue;
        }
        int64_t width = 0;
        for (const Polygon& outline : face.glyphs[byte - 33]) {
            auto glyph = std::make_shared<Polygon>(outline);
            width = std::max(width, glyph->bounds().max[0]);
            glyph->transform(pen, rotation, size, x_reflection, error);
            result.push_back(std::move(glyph));
        }
        pen += transform_point(Vector2i(width + face.spacing, 0), zero, x_reflection, rotation,
                               size);
    }
    return result;
}

}  // namespace ostra
