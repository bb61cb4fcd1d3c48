/*
 * Keeps a polygon as an outer ring plus hole rings of integer points, snapped to the configured
 * grid and freed of repeated neighbours by every constructor that takes rings, by transform and by
 * translate. Area, perimeter, outer bounds and hole boxes are computed on first request into a
 * heap Caches object that snap_to_grid discards, so each of those changes invalidates them. Copies
 * carry the cached values over; moves hand them to the target. Free helpers remove repeated
 * vertices, drop zero-area pieces and compute a ring's exact signed area.
 */
#include "geometry/polygon.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/config_data.hpp"
#include "geometry/exact.hpp"
#include "geometry/grid.hpp"
#include "geometry/transform.hpp"

namespace ostra {

namespace {

// Snapping can make neighbours coincide, so repeats are removed afterwards.
void snap_ring(Ring& ring, int64_t grid) {
    for (Vector2i& p : ring) p = snap_point(p, grid);
    remove_repeated_vertices(ring);
}

// The count precedes the coordinates so that where one ring ends and the next begins is fixed by
// the bytes.
void append_ring(std::string& bytes, const Ring& ring) {
    const uint64_t count = ring.size();
    append_key_bytes(bytes, &count, sizeof count);
    for (const Vector2i& p : ring) append_key_bytes(bytes, p.data(), 2 * sizeof(int64_t));
}

}  // namespace

Polygon::Polygon() : Structure(TypeTag::Polygon, StructureKind::Polygon) {}

// Constructors taking rings snap at once, so stored rings lie on the grid current at construction.
Polygon::Polygon(Ring&& outer)
    : Structure(TypeTag::Polygon, StructureKind::Polygon), vertices(std::move(outer)) {
    snap_to_grid();
}

Polygon::Polygon(const Ring& outer)
    : Structure(TypeTag::Polygon, StructureKind::Polygon), vertices(outer) {
    snap_to_grid();
}

Polygon::Polygon(Ring&& outer, std::vector<Ring>&& hole_rings)
    : Structure(TypeTag::Polygon, StructureKind::Polygon),
      vertices(std::move(outer)),
      holes(std::move(hole_rings)) {
    snap_to_grid();
}

Polygon::Polygon(const Ring& outer, const std::vector<Ring>& hole_rings)
    : Structure(TypeTag::Polygon, StructureKind::Polygon), vertices(outer), holes(hole_rings) {
    snap_to_grid();
}

Polygon::Polygon(const Polygon& other)
    : Structure(other),
      vertices(other.vertices),
      holes(other.holes),
      cache(other.cache ? std::make_unique<Caches>(*other.cache) : nullptr) {}

// The base is built fresh and then takes the source's state through move_assign.
Polygon::Polygon(Polygon&& other) noexcept
    : Structure(TypeTag::Polygon, StructureKind::Polygon),
      vertices(std::move(other.vertices)),
      holes(std::move(other.holes)),
      cache(std::move(other.cache)) {
    move_assign(other);
    other.clear_caches();
}

Polygon& Polygon::operator=(const Polygon& other) {
    if (this == &other) return *this;
    copy_assign(other);
    vertices = other.vertices;
    holes = other.holes;
    cache = other.cache ? std::make_unique<Caches>(*other.cache) : nullptr;
    return *this;
}

Polygon& Polygon::operator=(Polygon&& other) noexcept {
    if (this == &other) return *this;
    move_assign(other);
    vertices = std::move(other.vertices);
    holes = std::move(other.holes);
    cache = std::move(other.cache);
    other.clear_caches();
    return *this;
}

void Polygon::clear_caches() { cache.reset(); }

// The cache is created on first use; assigning it from a const method means the member must be
// mutable.
Polygon::Caches& Polygon::caches() const {
    if (!cache) cache = std::make_unique<Caches>();
    return *cache;
}

// A false result tells the caller to drop the whole polygon, because its outer ring has no area.
bool drop_holes_without_area(Polygon& polygon) {
    auto no_area = [](const Ring& ring) { return polygon_signed_area(ring).magnitude == 0; };
    if (no_area(polygon.vertices)) return false;
    std::erase_if(polygon.holes, no_area);  // fresh results: no cached values yet
    return true;
}

void drop_pieces_without_area(std::vector<Polygon>& polygons) {
    std::erase_if(polygons, [](Polygon& polygon) { return !drop_holes_without_area(polygon); });
}

// Caches go first since every ring may change; the grid is read at each call, so snapping follows
// the current configuration.
void Polygon::snap_to_grid() {
    clear_caches();
    const int64_t grid = current_grid();
    snap_ring(vertices, grid);
    for (Ring& hole : holes) snap_ring(hole, grid);
}

// Holes are added with their own sign, so an outer ring of +100 and a hole wound the other way at
// -20 total 80.
SignedArea Polygon::area() const {
    Caches& c = caches();
    if (!c.area_cached) {
        SignedArea sum = polygon_signed_area(vertices);
        for (const Ring& hole : holes) {
            const SignedArea a = polygon_signed_area(hole);
            detail::add_signed(sum, a.magnitude, a.negative);
        }
        c.area = sum;
        c.area_cached = true;
    }
    return c.area;
}

// Each ring is closed by the edge from its last point back to the first; wide differences keep
// coordinate differences exact, the sum is in double and rounds half up. Triangle (0,0), (3,0),
// (0,4) gives 3 + 5 + 4 = 12.
int64_t Polygon::perimeter() const {
    Caches& c = caches();
    if (!c.perimeter_cached) {
        double sum = 0.0;
        auto add_ring = [&sum](const Ring& ring) {
            if (ring.empty()) return;
            const Vector2i* previous = &ring.back();
            for (const Vector2i& p : ring) {
                const Vector2i& q = *previous;
                const double dx = static_cast<double>(detail::wide_difference(p[0], q[0]));
                const double dy = static_cast<double>(detail::wide_difference(p[1], q[1]));
                sum += std::sqrt(dx * dx + dy * dy);
                previous = &p;
            }
        };
        add_ring(vertices);
        for (const Ring& hole : holes) add_ring(hole);
        c.perimeter = static_cast<int64_t>(sum + 0.5);
        c.perimeter_cached = true;
    }
    return c.perimeter;
}

namespace {

// An empty ring yields a zero-size box at the origin rather than an empty box.
Box ring_box(const Ring& ring) {
    if (ring.empty()) return Box(Vector2i(0, 0), Vector2i(0, 0));
    Box box;
    for (const Vector2i& p : ring) box.join(p);
    return box;
}

}  // namespace

// Covers the outer ring only; holes have their own boxes.
Box Polygon::bounds() const {
    Caches& c = caches();
    if (!c.bounds_cached) {
        c.bounds = ring_box(vertices);
        c.bounds_cached = true;
    }
    return c.bounds;
}

std::vector<Box> Polygon::bounds_of_holes() const {
    Caches& c = caches();
    // Also rebuilds when the cached count no longer matches the hole count.
    if (!c.hole_boxes_cached || c.hole_boxes.size() != holes.size()) {
        c.hole_boxes.clear();
        c.hole_boxes.reserve(holes.size());
        for (const Ring& hole : holes) c.hole_boxes.push_back(ring_box(hole));
        c.hole_boxes_cached = true;
    }
    return c.hole_boxes;
}

// The cast reaches the area overload of the Structure interface, which Polygon's own area() hides
// by name.
bool Polygon::is_empty() const {
    if (vertices.empty()) return true;
    ErrorHandler unused;
    return static_cast<const Structure*>(this)->area(unused).magnitude == 0;
}

std::size_t Polygon::vertex_count() const {
    std::size_t count = vertices.size();
    for (const Ring& hole : holes) count += hole.size();
    return count;
}

// The copy is snapped again to the current grid, so it can differ from the source when the grid
// has changed; cached values are not carried over.
std::shared_ptr<Structure> Polygon::copy() const {
    auto result = std::make_shared<Polygon>();
    result->vertices = vertices;
    result->holes = holes;
    result->snap_to_grid();
    result->copy_properties(*this);
    return result;
}

Polygon Polygon::to_polygon(ErrorHandler&) const {
    Polygon result;
    result.vertices = vertices;
    result.holes = holes;
    result.snap_to_grid();
    result.copy_properties(*this);
    return result;
}

// Reflection reverses each ring's winding, and reversing the point order restores it, so a
// counter-clockwise ring stays counter-clockwise.
void Polygon::transform(const Vector2i& translation, double rotation, double magnification,
                        bool x_reflection, ErrorHandler&) {
    Ring outer = transform_points(vertices, translation, x_reflection, rotation, magnification);
    std::vector<Ring> new_holes;
    new_holes.reserve(holes.size());
    for (const Ring& hole : holes)
        new_holes.push_back(
            transform_points(hole, translation, x_reflection, rotation, magnification));
    if (x_reflection) {
        std::reverse(outer.begin(), outer.end());
        for (Ring& hole : new_holes) std::reverse(hole.begin(), hole.end());
    }
    vertices = std::move(outer);
    holes = std::move(new_holes);
    snap_to_grid();
}

// Adding as unsigned wraps modulo 2^64 instead of overflowing a signed value.
void Polygon::translate(const Vector2i& translation, ErrorHandler&) {
    auto shift = [&translation](Ring& ring) {
        for (Vector2i& p : ring) {
            p[0] = static_cast<int64_t>(static_cast<uint64_t>(p[0]) +
                                        static_cast<uint64_t>(translation[0]));
            p[1] = static_cast<int64_t>(static_cast<uint64_t>(p[1]) +
                                        static_cast<uint64_t>(translation[1]));
        }
    };
    shift(vertices);
    for (Ring& hole : holes) shift(hole);
    snap_to_grid();
}

// Layout: kind, outer ring, hole count, then each hole, so identical geometry gives identical
// bytes; the memo is unused.
bool Polygon::append_content_key(std::string& bytes, ContentKeyMemo&) const {
    const int32_t k = static_cast<int32_t>(kind);
    append_key_bytes(bytes, &k, sizeof k);
    append_ring(bytes, vertices);
    const uint64_t hole_count = holes.size();
    append_key_bytes(bytes, &hole_count, sizeof hole_count);
    for (const Ring& hole : holes) append_ring(bytes, hole);
    return true;
}

// Compares geometry only, in stored order: the same ring begun at another vertex is unequal.
bool operator==(const Polygon& a, const Polygon& b) {
    if (&a == &b) return true;
    return a.vertices == b.vertices && a.holes == b.holes;
}

std::shared_ptr<Polygon> make_polygon(const Polygon& polygon) {
    return std::make_shared<Polygon>(polygon);
}

// Collapses runs of equal neighbours in place, then a last point equal to the first. {A, A, B, C,
// A} becomes {A, B, C} and returns 2.
std::size_t remove_repeated_vertices(Ring& ring) {
    if (ring.size() < 2) return 0;
    const std::size_t before = ring.size();
    // Most rings have no repeat: find the first one before moving anything.
    std::size_t kept = 1;
    while (kept < before && ring[kept] != ring[kept - 1]) ++kept;
    for (std::size_t i = kept; i < before; ++i) {
        if (ring[i] == ring[kept - 1]) continue;
        ring[kept++] = ring[i];
    }
    if (kept >= 2 && ring[kept - 1] == ring[0]) --kept;
    ring.resize(kept);
    return before - kept;
}

// The shoelace sum is taken relative to the first point to keep terms small; fewer than three
// points give zero.
SignedArea polygon_signed_area(std::span<const Vector2i> ring) {
    SignedArea sum;
    if (ring.size() < 3) return sum;
    const Vector2i& p0 = ring[0];
    {
        // One pass sums with wrapping 64-bit products while it checks that every point lies
        // within 2^30 of the first: then each term is exact (|term| < 2^61).
        constexpr uint64_t reach = uint64_t(1) << 30;
        bool near = true;
        auto difference = [&](const Vector2i& p, int64_t& dx, int64_t& dy) {
            const bool overflow = __builtin_sub_overflow(p[0], p0[0], &dx) |
                                  __builtin_sub_overflow(p[1], p0[1], &dy);
            // uint64(dx) + reach < 2 * reach holds exactly for -2^30 <= dx < 2^30.
            near &= !overflow & (uint64_t(dx) + reach < 2 * reach) &
                    (uint64_t(dy) + reach < 2 * reach);
        };
        __int128 twice = 0;
        int64_t dx1, dy1;
        difference(ring[1], dx1, dy1);
        for (std::size_t i = 2; i < ring.size(); ++i) {
            int64_t dx2, dy2;
            difference(ring[i], dx2, dy2);
            twice += int64_t(uint64_t(dx1) * uint64_t(dy2) - uint64_t(dy1) * uint64_t(dx2));
            dx1 = dx2;
            dy1 = dy2;
        }
        if (near) {
            // Halving truncates, so twice = 3 gives 1; a zero result is made non-negative.
            sum = SignedArea::from_signed(twice);
            sum.magnitude >>= 1;
            if (sum.magnitude == 0) sum.negative = false;
            return sum;
        }
    }
    // Twice the area of a ring spanning the whole range reaches 2^129: the sum takes more than
    // 128 bits.
    detail::WideSum twice;
    for (std::size_t i = 2; i < ring.size(); ++i) {
        const __int128 dx1 = detail::wide_difference(ring[i - 1][0], p0[0]);
        const __int128 dy1 = detail::wide_difference(ring[i - 1][1], p0[1]);
        const __int128 dx2 = detail::wide_difference(ring[i][0], p0[0]);
        const __int128 dy2 = detail::wide_difference(ring[i][1], p0[1]);
        twice.add_product(dx1, dy2);
        twice.add_product(-dy1, dx2);
    }
    const detail::WideSum m = twice.magnitude();
    // Only a ring winding more than once around most of the range has an area of 2^128 or more:
    // it saturates.
    if (m.high > 1) return SignedArea(~static_cast<unsigned __int128>(0), twice.negative());
    // Halving spans both words: bit 0 of high, which is 0 or 1 here, becomes bit 127.
    return SignedArea((static_cast<unsigned __int128>(m.high) << 127) | (m.low >> 1),
                      twice.negative());
}

}  // namespace ostra
