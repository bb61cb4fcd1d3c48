/*
 * Builds canonical byte keys for geometry, placements and their properties, and turns a geometry
 * key back into a translated structure. The key functions write fixed-width big-endian integers,
 * doubles by bit pattern and length-prefixed strings, so two keys give equal bytes exactly when
 * their fields are equal. make_group_structure translates a key's points with overflow checks. It
 * then builds a circle, an even-sized rectangle or a polygon. Polygon rings are oriented with an
 * exact 128-bit area test, or with a BigInt range check followed by normalize for wide or long
 * rings.
 */
#include "layout/group_keys.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/units.hpp"
#include "geometry/arc_sampling.hpp"
#include "geometry/circle.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "layout/exact_rational.hpp"

namespace ostra::layout {

namespace {

constexpr int64_t int64_max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64_min = std::numeric_limits<int64_t>::min();

// Eight bytes, most significant first, so the bytes do not depend on host byte order: 258 ends in
// the bytes 01 02.
void append_u64(std::string& out, uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// Negative values go in two's complement: -1 becomes eight 0xFF bytes.
void append_i64(std::string& out, int64_t value) { append_u64(out, static_cast<uint64_t>(value)); }

// Encodes the bit pattern, not the numeric value, so 0.0 and -0.0 give different bytes and fall
// into different groups.
void append_double(std::string& out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    append_u64(out, bits);
}

// The length prefix keeps concatenated strings apart: "ab" followed by "c" and "a" followed by
// "bc" give different bytes.
void append_text(std::string& out, const std::string& text) {
    append_u64(out, text.size());
    out += text;
}

// One tagged value: 0 integer, 1 real, 2 string, 3 array of those.
template <typename Value>
void append_tagged(std::string& out, const Value& value) {
    // The tag byte keeps an integer 1 apart from a real 1.0. For PropertyScalar the array branch
    // is discarded at compile time.
    if (const int64_t* integer = std::get_if<int64_t>(&value)) {
        out.push_back(0);
        append_i64(out, *integer);
    } else if (const double* real = std::get_if<double>(&value)) {
        out.push_back(1);
        append_double(out, *real);
    } else if (const std::string* text = std::get_if<std::string>(&value)) {
        out.push_back(2);
        append_text(out, *text);
    } else if constexpr (std::is_same_v<Value, PropertyValue>) {
        const auto& array = std::get<std::vector<PropertyScalar>>(value);
        out.push_back(3);
        append_u64(out, array.size());
        // Each element carries its own tag, so arrays of mixed kinds encode unambiguously.
        for (const PropertyScalar& element : array) append_tagged(out, element);
    }
}

// Doubled signed area of the ring stays below 2^128 in magnitude.
// Vertices of the rings whose doubled area fits 128 bits whenever their spans are below 2^48.
constexpr std::size_t max_ring_vertices = std::size_t(1) << 24;

// Twice the signed area of a ring of at most max_ring_vertices vertices whose spans are below
// 2^48 (no overflow then).
__int128 doubled_signed_area(const std::vector<LayoutPoint>& ring) {
    // Fans out from vertex 0, summing the cross products of successive offsets from it. For the
    // unit square (0,0),(1,0),(1,1),(0,1) the terms are 1 and 1, giving 2.
    if (ring.size() < 3) return 0;
    const int64_t x0 = ring[0][0], y0 = ring[0][1];
    __int128 sum = 0;
    int64_t ax = ring[1][0] - x0, ay = ring[1][1] - y0;
    for (std::size_t k = 2; k < ring.size(); ++k) {
        const int64_t bx = ring[k][0] - x0, by = ring[k][1] - y0;
        sum += __int128(ax) * by - __int128(ay) * bx;
        ax = bx;
        ay = by;
    }
    return sum;
}

// The same fan sum as doubled_signed_area, for rings beyond its size or span bounds. Fewer than 3
// points have no area and pass. Returns false as soon as one term, or the running sum, reaches
// 2^128 in magnitude while accumulating in BigInt.
bool area_in_range(const std::vector<LayoutPoint>& points) {
    if (points.size() < 3) return true;
    const __int128 x0 = points[0][0], y0 = points[0][1];
    __int128 sum = 0;
    bool wide = false;
    BigInt big_sum = 0;
    static const BigInt limit = BigInt(1) << 128;
    for (std::size_t k = 2; k < points.size(); ++k) {
        __int128 ax = points[k - 1][0] - x0, ay = points[k - 1][1] - y0;
        __int128 bx = points[k][0] - x0, by = points[k][1] - y0;
        // Differences fit in 64 bits (the span was checked), so each product fits in 127 bits.
        __int128 p = ax * by, q = ay * bx;
        __int128 cross;
        if (!wide && !__builtin_sub_overflow(p, q, &cross) &&
            !__builtin_add_overflow(sum, cross, &sum))
            continue;
        // The first overflow of the subtraction or the addition moves this term and every later
        // one to BigInt arithmetic.
        if (!wide) {
            wide = true;
            big_sum = BigInt(sum);
        }
        BigInt big_cross = BigInt(p) - BigInt(q);
        if (abs(big_cross) >= limit) return false;
        big_sum += big_cross;
        if (abs(big_sum) >= limit) return false;
    }
    return true;
}

// Shared failure exit of make_group_structure: stores the message and yields null.
std::shared_ptr<Structure> failed(ErrorHandler& error, const char* message) {
    error.set_error(message);
    return nullptr;
}

}  // namespace

// Null and an empty map both give the single count 0. Sorting pointers by name makes the bytes
// independent of the map's iteration order. Example: {"a": [integer 5]} gives count 1, length 1,
// 'a', count 1, tag 0, then 5 in eight bytes.
std::string properties_key_bytes(const Properties* properties) {
    std::string out;
    if (!properties) {
        append_u64(out, 0);
        return out;
    }
    std::vector<const std::pair<const std::string, PropertyList>*> entries;
    entries.reserve(properties->entries.size());
    for (const auto& entry : properties->entries) entries.push_back(&entry);
    // std::string compares its bytes as unsigned char, a proper prefix first.
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    append_u64(out, entries.size());
    for (const auto* entry : entries) {
        append_text(out, entry->first);
        append_u64(out, entry->second.size());
        for (const PropertyValue& value : entry->second) append_tagged(out, value);
    }
    return out;
}

std::string geometry_key_bytes(uint8_t is_box, uint8_t is_circle, const Layer& layer,
                               const std::vector<LayoutPoint>& points,
                               const Properties* properties) {
    std::string out;
    // 26 covers the two flag bytes and three 8-byte fields (layer, datatype, point count). Each
    // point adds 16, and 8 covers the shortest properties encoding.
    out.reserve(26 + 16 * points.size() + 8);
    // The first byte is is_box, which is 0 or 1 for geometry. This keeps geometry keys apart from
    // reference keys, which start with 2.
    out.push_back(static_cast<char>(is_box));
    out.push_back(static_cast<char>(is_circle));
    append_u64(out, layer.layer);
    append_u64(out, layer.datatype);
    append_u64(out, points.size());
    for (const LayoutPoint& p : points) {
        append_i64(out, p[0]);
        append_i64(out, p[1]);
    }
    out += properties_key_bytes(properties);
    return out;
}

std::string geometry_key_bytes(const GeometryKey& key) {
    return geometry_key_bytes(key.is_box, key.is_circle, key.layer, key.points,
                              key.properties.get());
}

std::string reference_key_bytes(const std::string& cell_name, bool x_reflection,
                                const Properties* properties, double rotation,
                                double magnification) {
    std::string out;
    // The fields follow in a fixed order after the tag 2. Rotation and magnification are compared
    // by bit pattern.
    out.push_back(2);
    append_text(out, cell_name);
    append_double(out, rotation);
    append_double(out, magnification);
    out.push_back(x_reflection ? 1 : 0);
    out += properties_key_bytes(properties);
    return out;
}

std::string reference_key_bytes(const ReferenceKey& key) {
    return reference_key_bytes(key.cell_name, key.x_reflection, key.properties.get(),
                               key.rotation, key.magnification);
}

std::string group_key_bytes(const GroupRecord& group) {
    // The variant's alternative chooses the encoding, so a geometry and a reference record can
    // never share bytes.
    if (const GeometryKey* geometry = std::get_if<GeometryKey>(&group.key))
        return geometry_key_bytes(*geometry);
    return reference_key_bytes(std::get<ReferenceKey>(group.key));
}

bool circle_bounds_fit(int64_t center_x, int64_t center_y, int64_t radius, ErrorHandler& error) {
    // Widening to 128 bits lets centre ± radius be computed without overflow before fits_int64
    // tests it, as with centre INT64_MAX and radius 1.
    const __int128 r = radius;
    if (fits_int64(center_x - r) && fits_int64(center_x + r) && fits_int64(center_y - r) &&
        fits_int64(center_y + r))
        return true;
    error.set_error("layout circle bounds exceed the coordinate range");
    return false;
}

std::shared_ptr<Structure> make_group_structure(const GeometryKey& key, int64_t dx, int64_t dy,
                                                bool copy_properties, ErrorHandler& error) {
    // Copies the key and delegates, so both overloads share one body.
    GeometryKey copy = key;
    return make_group_structure(std::move(copy), dx, dy, copy_properties, error);
}

std::shared_ptr<Structure> make_group_structure(GeometryKey&& key, int64_t dx, int64_t dy,
                                                bool copy_properties, ErrorHandler& error) {
    std::shared_ptr<Structure> structure;
    if (key.is_circle) {
        // A circle key keeps (radius, evaluations) in points[0]. An empty list is read as radius 0
        // and evaluation count 0.
        const int64_t radius = key.points.empty() ? 0 : key.points[0][0];
        const int64_t evaluations = key.points.empty() ? 0 : key.points[0][1];
        if (!circle_bounds_fit(dx, dy, radius, error)) return nullptr;
        auto circle = std::make_shared<Circle>(Vector2i{radius, radius}, Vector2i{0, 0},
                                               Vector2i{dx, dy}, Vector2d{0.0, 0.0}, 0.0, 0);
        // Clamped into [0, INT32_MAX]: a negative count becomes 0, and larger counts stop at the
        // int32 maximum.
        circle->set_min_evals(static_cast<int32_t>(
            std::clamp<int64_t>(evaluations, 0, std::numeric_limits<int32_t>::max())));
        structure = std::move(circle);
    } else {
        std::vector<LayoutPoint> points = std::move(key.points);
        // Each coordinate is shifted with overflow detection. The first overflow abandons the
        // build with an error.
        if (dx != 0 || dy != 0)
            for (LayoutPoint& p : points)
                if (__builtin_add_overflow(p[0], dx, &p[0]) ||
                    __builtin_add_overflow(p[1], dy, &p[1]))
                    return failed(error, "layout area translation exceeds the coordinate range");
        Box box;
        // A rectangle is built only when width and height are even, so the centre min + w/2 is a
        // whole coordinate. Box (0,0)-(4,2) becomes centre (2,1) with size (4,2). A width of 3
        // would put the centre at 1.5, so that box falls through to a polygon.
        if (axis_aligned_box(points, box)) {
            const __int128 w = __int128(box.max[0]) - box.min[0];
            const __int128 h = __int128(box.max[1]) - box.min[1];
            if (w % 2 == 0 && h % 2 == 0) {
                // max - min of two int64 values can reach 2^64 - 1, beyond the int64 size a
                // rectangle takes.
                if (!fits_int64(w) || !fits_int64(h))
                    return failed(error, "layout rectangle span exceeds the coordinate range");
                const int64_t wi = static_cast<int64_t>(w), hi = static_cast<int64_t>(h);
                structure = std::make_shared<Rectangle>(
                    Vector2i{box.min[0] + wi / 2, box.min[1] + hi / 2}, Vector2i{wi, hi}, 0.0);
            }
        }
        if (!structure) {
            // Bounding box of the ring. Rejecting spans that do not fit int64 also keeps hi - lo
            // in the narrow-span test below from overflowing.
            int64_t lo[2] = {int64_max, int64_max}, hi[2] = {int64_min, int64_min};
            for (const LayoutPoint& p : points)
                for (int axis = 0; axis < 2; ++axis) {
                    lo[axis] = std::min(lo[axis], p[axis]);
                    hi[axis] = std::max(hi[axis], p[axis]);
                }
            for (int axis = 0; axis < 2; ++axis)
                if (!points.empty() && !fits_int64(__int128(hi[axis]) - lo[axis]))
                    return failed(error, "layout polygon span exceeds the coordinate range");
            // As Polygon(ring) builds it, less the snapping, which would keep every vertex. Only
            // a box's ring may still repeat a vertex: the builder removed them from polygons.
            auto polygon = std::make_shared<Polygon>();
            polygon->vertices = std::move(points);
            if (key.is_box) remove_repeated_vertices(polygon->vertices);
            constexpr int64_t narrow_span = int64_t(1) << 48;
            if (polygon->vertices.size() <= max_ring_vertices && hi[0] - lo[0] < narrow_span &&
                hi[1] - lo[1] < narrow_span) {
                // Spans below 2^48 keep each cross product below 2^97 and the doubled area of a
                // ring of up to 2^24 vertices below 2^121: in range, and its sign exact in 128
                // bits. Counterclockwise as normalize leaves it: reversed when the area, rounded
                // down to whole units, is negative.
                if (doubled_signed_area(polygon->vertices) < -1)
                    std::reverse(polygon->vertices.begin(), polygon->vertices.end());
            } else {
                // Long or wide rings are first checked against the 2^128 area range, then oriented
                // by the polygon's own normalize.
                if (!area_in_range(polygon->vertices))
                    return failed(error, "layout polygon exceeds the supported area range");
                polygon->normalize();
            }
            structure = std::move(polygon);
        }
    }
    // With copying, the structure owns properties independent of the key's; without it, both point
    // at one object. Null stays null in both cases.
    if (copy_properties)
        structure->properties = key.properties ? make_properties_copy(*key.properties) : nullptr;
    else
        structure->properties = key.properties;
    return structure;
}

}  // namespace ostra::layout
