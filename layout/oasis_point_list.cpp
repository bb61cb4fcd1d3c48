/*
 * Turns OASIS point lists of types 0 to 5 into absolute vertices from a given origin, and writes
 * vertex lists back as type-4 g-delta lists. The reader validates the type, the even count of
 * implicit Manhattan polygons and the point bound before reserving memory, then adds each delta to
 * the previous vertex with overflow checks. Polygons of type 0 or 1 gain their implied corner,
 * while type 2 and 3 polygons have their closing edge checked against the type's directions. The
 * writer leaves the first point to the caller, drops a repeated closing vertex and falls back to
 * exact BigInt deltas when a 64-bit difference overflows.
 */
#include "layout/oasis_point_list.hpp"

#include "layout/oasis_integer.hpp"

#include <algorithm>
#include <limits>

namespace ostra::layout {

namespace {

constexpr const char* list_context = "OASIS point list";
// Cap on the initial reserve; larger lists grow as their deltas are actually read.
constexpr uint64_t reserve_limit = 65536;

// previous + (dx, dy) when both coordinates stay within 64 bits.
bool move_point(const Vector2i& previous, __int128 dx, __int128 dy, Vector2i& next) {
    // The 128-bit sums cannot overflow: previous fits 64 bits and the deltas stay below 2^88 (see
    // the type-5 sum).
    const __int128 x = previous.x() + dx;
    const __int128 y = previous.y() + dy;
    constexpr __int128 low = std::numeric_limits<int64_t>::min();
    constexpr __int128 high = std::numeric_limits<int64_t>::max();
    if (x < low || x > high || y < low || y > high) return false;
    next = Vector2i{static_cast<int64_t>(x), static_cast<int64_t>(y)};
    return true;
}

// Used for the 1-deltas of types 0 and 1; __builtin_add_overflow reports any sum outside int64_t.
bool move_point(const Vector2i& previous, int64_t dx, int64_t dy, Vector2i& next) {
    int64_t x = 0, y = 0;
    if (__builtin_add_overflow(previous.x(), dx, &x) ||
        __builtin_add_overflow(previous.y(), dy, &y))
        return false;
    next = Vector2i{x, y};
    return true;
}

}  // namespace

bool read_oasis_point_list(InputStream& stream, int64_t origin_x, int64_t origin_y,
                           bool is_polygon, std::vector<Vector2i>& points, ErrorHandler& error,
                           uint64_t bound) {
    uint64_t start = stream.position();
    uint64_t type = 0;
    if (!read_oasis_unsigned(stream, type, error, "OASIS point-list type")) return false;
    if (type >= 6) {
        report_layout_error(error, start, list_context, "invalid point-list type");
        return false;
    }
    uint64_t count = 0;
    if (!read_oasis_unsigned(stream, count, error, "OASIS point-list count")) return false;
    // Types 0 and 1 give polygons an implicit vertex, and an odd count there is rejected.
    bool implicit = is_polygon && type <= 1;
    if (implicit && count % 2 != 0) {
        report_layout_error(error, start, list_context,
                            "implicit Manhattan polygon count must be even");
        return false;
    }
    // extra counts the origin and, for implicit lists, the added corner. The test is written as
    // count > bound - extra so that count + extra cannot wrap; with bound = oasis_point_bound
    // (16777216) an implicit polygon may carry at most 16777214 deltas.
    uint64_t extra = 1 + (implicit ? 1 : 0);
    if (bound < extra || count > bound - extra) {
        report_layout_error(error, start, list_context, "point count exceeds configured bound");
        return false;
    }
    // Reserved up to a modest size only: a hostile count in a short file must not claim the
    // memory of a full list before its deltas are there.
    points.clear();
    points.reserve(std::min<uint64_t>(count + extra, reserve_limit));
    const Vector2i origin{origin_x, origin_y};
    points.push_back(origin);

    auto overflow = [&]() {
        report_layout_error(error, start, list_context, "coordinate overflow");
        return false;
    };

    // Type 0 starts with a horizontal delta, type 1 with a vertical one, and the axes then
    // alternate.
    if (type <= 1) {
        bool horizontal = type == 0;
        for (uint64_t i = 0; i < count; ++i) {
            int64_t delta = 0;
            if (!read_oasis_1delta(stream, delta, error)) return false;
            Vector2i next;
            if (!move_point(points.back(), horizontal ? delta : 0, horizontal ? 0 : delta, next))
                return overflow();
            points.push_back(next);
            horizontal = !horizontal;
        }
        // Example, type 0 with deltas 10 and 5: (0,0), (10,0), (10,5); after two toggles
        // horizontal is true again, so the corner is (0,5), closing a rectangle. The corner is
        // skipped when it coincides with the last vertex or the origin.
        if (is_polygon) {
            const Vector2i last = points.back();
            Vector2i closing = horizontal ? Vector2i{origin.x(), last.y()}
                                          : Vector2i{last.x(), origin.y()};
            if (closing != last && closing != origin) points.push_back(closing);
        }
        return true;
    }

    // Type 5 adds each delta to a running sum and moves by the sum: deltas (1,0), (1,0) give (1,0)
    // then (3,0). With at most 2^24 deltas each below 2^64, the sum stays below 2^88 in 128 bits.
    WideDelta sum;
    for (uint64_t i = 0; i < count; ++i) {
        WideDelta delta;
        // Types 2 and 3 have their own readers; types 4 and 5 both read g-deltas.
        bool ok = type == 2   ? read_oasis_2delta(stream, delta, error)
                  : type == 3 ? read_oasis_3delta(stream, delta, error)
                              : read_oasis_gdelta(stream, delta, error);
        if (!ok) return false;
        Vector2i next;
        if (type == 5) {
            sum.x += delta.x;
            sum.y += delta.y;
            ok = move_point(points.back(), sum.x, sum.y, next);
        } else {
            ok = move_point(points.back(), delta.x, delta.y, next);
        }
        if (!ok) return overflow();
        points.push_back(next);
    }
    // The implied closing edge back to the origin must be axis-parallel for type 2, and
    // axis-parallel or at 45 degrees for type 3; differences are taken in 128 bits because two
    // int64_t coordinates can differ by more than int64_t holds.
    if (is_polygon && (type == 2 || type == 3)) {
        const __int128 dx = __int128(origin.x()) - points.back().x();
        const __int128 dy = __int128(origin.y()) - points.back().y();
        bool axis = dx == 0 || dy == 0;
        if (type == 2 && !axis) {
            report_layout_error(error, start, list_context, "polygon closing delta is not Manhattan");
            return false;
        }
        if (type == 3 && !axis && (dx < 0 ? -dx : dx) != (dy < 0 ? -dy : dy)) {
            report_layout_error(error, start, list_context,
                                "polygon closing delta is not octangular");
            return false;
        }
    }
    return true;
}

bool write_oasis_point_list(OutputStream& stream, const std::vector<Vector2i>& points,
                            bool is_polygon, ErrorHandler& error, uint64_t bound) {
    uint64_t start = stream.byte_count;
    if (points.empty()) {
        report_layout_error(error, start, list_context, "missing origin point");
        return false;
    }
    size_t size = points.size();
    if (is_polygon) {
        // Only a polygon's closing copy is dropped; a one-point path list writes a count of 0.
        if (size > 1 && points.back() == points.front()) --size;
        if (size <= 2) {
            report_layout_error(error, start, list_context,
                                "polygon has fewer than three vertices");
            return false;
        }
    }
    if (size > bound) {
        report_layout_error(error, start, list_context, "point count exceeds configured bound");
        return false;
    }
    // Type 4 is written as a raw byte, which equals its one-byte unsigned encoding since 4 is
    // below 128; the count excludes the first point.
    uint8_t type = 4;
    if (!stream.write_counted(&type, 1, error, "OASIS point-list type")) return false;
    if (!write_oasis_unsigned(stream, size - 1, error, "OASIS point-list count")) return false;
    for (size_t i = 1; i < size; ++i) {
        int64_t dx = 0, dy = 0;
        // Differences beyond int64_t, up to 2^64 − 1 as from INT64_MIN to INT64_MAX, are written
        // through the exact g-delta writer.
        bool fits = !__builtin_sub_overflow(points[i].x(), points[i - 1].x(), &dx) &&
                    !__builtin_sub_overflow(points[i].y(), points[i - 1].y(), &dy);
        bool ok = fits ? write_oasis_gdelta(stream, dx, dy, error)
                       : write_oasis_gdelta(stream,
                                            ExactDelta{BigInt(points[i].x()) - points[i - 1].x(),
                                                       BigInt(points[i].y()) - points[i - 1].y()},
                                            error);
        if (!ok) return false;
    }
    return true;
}

}  // namespace ostra::layout
