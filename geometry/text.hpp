#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/vector.hpp"
#include "geometry/polygon.hpp"
#include "geometry/typeface.hpp"

namespace ostra {

// Lays out `text` (bytes) as glyph polygons: glyphs, spaces and line distances are scaled by
// `size`, mirrored in the horizontal line through `origin` when `x_reflection` is set, rotated by
// `rotation` degrees about `origin` (database units) and placed there; the origin is the lower
// left corner of the first line's glyph cells. Tab, line feed, vertical tab, form feed and
// carriage return move the pen; other bytes outside 33 to 126 are skipped. Polygons come in text
// order; an empty text gives an empty list. Nothing (no list) when a glyph would land outside the
// 64-bit coordinate range, where its coordinates could not be stored.
std::optional<std::vector<std::shared_ptr<Polygon>>> text_to_polygons(
    const Typeface& face, std::string_view text, const Vector2i& origin, bool x_reflection,
    double rotation, double size);

}  // namespace ostra
