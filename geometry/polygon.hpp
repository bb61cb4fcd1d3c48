#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/box.hpp"
#include "core/error_handler.hpp"
#include "core/signed_area.hpp"
#include "core/structure.hpp"
#include "core/vector.hpp"

namespace ostra {

class Store;
class VtzStream;

// A ring of layout points, closed implicitly (the last point connects to the first).
using Ring = std::vector<Vector2i>;
// A straight stretch of boundary (start, end).
using Segment = std::pair<Vector2i, Vector2i>;

// Planar polygon: an outer ring and any number of hole rings of 64-bit database-unit points,
// kept on the configured grid. Every constructor except copy and move snaps to the grid and
// drops repeated vertices; none normalises (see `normalize`). Area, perimeter, bounds and hole
// boxes are cached on first use; every change of the rings goes through `snap_to_grid` (or
// clears the caches itself), so writers of `vertices` and `holes` must call it afterwards.
class Polygon : public Structure {
  public:
    Ring vertices;
    std::vector<Ring> holes;

    Polygon();
    explicit Polygon(Ring&& outer);
    explicit Polygon(const Ring& outer);
    Polygon(Ring&& outer, std::vector<Ring>&& holes);
    Polygon(const Ring& outer, const std::vector<Ring>& holes);
    template <std::input_iterator Iterator>
    Polygon(Iterator first, Iterator last) : Polygon(Ring(first, last)) {}

    // Same tag, a deep copy of the Properties, no Python object, a new identity; rings and caches
    // as they are (no snapping).
    Polygon(const Polygon& other);
    // Rings, caches, Properties and identity move; the Python link stays with the source.
    Polygon(Polygon&& other) noexcept;
    // Rings and caches; only the Properties of the BaseType part (tag, owner and identity stay).
    Polygon& operator=(const Polygon& other);
    // Rings and caches; Properties and identity are exchanged with the source.
    Polygon& operator=(Polygon&& other) noexcept;
    ~Polygon() override = default;

    // Clears the caches, snaps every coordinate to the configured grid and removes repeated
    // vertices, outer ring first.
    void snap_to_grid();
    // Orients the outer ring counter-clockwise and rebuilds the holes (clockwise, inside the outer
    // ring, merged where they overlap). False when the outer ring has zero area, a hole has zero
    // area, or the holes cut the polygon apart; the rings are then left as far as the work got
    // (outer ring oriented, holes dropped when they were the problem). Reports nothing.
    bool normalize();

    // Exact signed area of the outer ring plus the (signed) hole areas, square database units.
    SignedArea area() const;
    // Sum of the edge lengths of all rings, rounded to database units.
    int64_t perimeter() const;
    // Bounds of the outer ring; (0, 0, 0, 0) for an empty polygon.
    Box bounds() const;
    // One box per hole, in hole order; four zeros for an empty hole.
    std::vector<Box> bounds_of_holes() const;
    // True without vertices or with zero area (a negative area is not empty).
    bool is_empty() const;
    // Vertices of the outer ring and the holes together.
    std::size_t vertex_count() const;

    // Removes vertices that lie on the line through their neighbours (fold-backs included) from
    // every ring; returns how many were removed. Neither snaps nor normalises.
    int64_t remove_collinear();
    // Replaces the corners of every ring by arcs of `radius` database units (smaller where an
    // edge is short), sampled to the tolerance. When the holes would then be invalid the polygon
    // is left unchanged with a warning. A radius of 0 or less does nothing.
    void fillet(int64_t radius, ErrorHandler& error);
    // Straight stretches of boundary between corners that turn by at least `angle` degrees
    // (every vertex is a corner when `angle` is 0 or less); with `skip_collinear` straight runs
    // split by collinear vertices come out whole.
    std::vector<Segment> boundary_segments(bool skip_collinear, double angle) const;
    // True inside or on the outer boundary and not strictly inside or on a hole (holes ignored
    // with `outer_only`).
    bool contains_point(const Vector2i& point, bool outer_only) const;
    bool contains_point(const Vector2i& point, bool outer_only, ErrorHandler&) const {
        return contains_point(point, outer_only);
    }
    // True when the point lies in or on any hole.
    bool point_in_holes(const Vector2i& point) const;

    friend bool operator==(const Polygon& a, const Polygon& b);

    // Object-store record: the header (version 0), then the rings as zig-zag coded differences.
    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Polygon>& object, ErrorHandler& error);
    // Null when the header check fails or the record is cut short (error recorded).
    static std::shared_ptr<Polygon> read_record(VtzStream& stream, ErrorHandler& error);
    // JSON form {"type": 14, "type_version": "0.0", ..., "properties": ...}.
    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Polygon>& object,
                        ErrorHandler& error);
    // Null for another "type" (error recorded); missing keys or wrong kinds throw the JSON
    // library's exceptions.
    static std::shared_ptr<Polygon> from_json(Store& store, const nlohmann::json& value,
                                        ErrorHandler& error);

    // Structure interface.
    std::shared_ptr<Structure> copy() const override;
    Polygon to_polygon(ErrorHandler& error) const override;
    SignedArea area(ErrorHandler&) const override { return area(); }
    int64_t perimeter(ErrorHandler&) const override { return perimeter(); }
    Box bounds(ErrorHandler&) const override { return bounds(); }
    bool is_empty(ErrorHandler&) const override { return is_empty(); }
    // Rings are reversed only for a reflection: a negative magnification alone is a half turn,
    // which keeps their orientation. Snaps, does not normalise.
    void transform(const Vector2i& translation, double rotation, double magnification,
                   bool x_reflection, ErrorHandler& error) override;
    void translate(const Vector2i& translation, ErrorHandler& error) override;
    // Cross-section of the normalised polygon; the polygon itself is not changed. An invalid
    // polygon or an axis of 2 or more gives no intervals; inconsistent crossings are an error.
    std::vector<Vector2i> slice(uint32_t axis, int64_t position, ErrorHandler& error) override;
    // An SVG path element in micrometres, or a standalone document around it.
    std::string to_svg(const std::string& class_name, bool fragment_only,
                       ErrorHandler& error) const override;

    bool append_content_key(std::string& bytes, ContentKeyMemo& memo) const override;
    // "Polygon(vertices=[...], holes=[...])" in micrometres, or "Polygon with N vertices and H
    // holes".
    std::string to_string(bool repr) const override;

  private:
    void clear_caches();
    // Slice of a polygon already normalised.
    std::vector<Vector2i> slice_normalized(uint32_t axis, int64_t position,
                                           ErrorHandler& error) const;

    // Measures kept once computed. Made on first use, so that the many polygons of a loaded
    // layout that nobody measures carry none.
    struct Caches {
        SignedArea area;
        bool area_cached = false;
        int64_t perimeter = 0;
        bool perimeter_cached = false;
        Box bounds{Vector2i(0, 0), Vector2i(0, 0)};
        bool bounds_cached = false;
        std::vector<Box> hole_boxes;
        bool hole_boxes_cached = false;
    };
    Caches& caches() const;

    mutable std::unique_ptr<Caches> cache;
};

// A new shared polygon copy-constructed from `polygon` (caches kept).
std::shared_ptr<Polygon> make_polygon(const Polygon& polygon);

// Drops points equal to the previous kept point, then a last point equal to the first; returns
// how many were dropped. Rings of fewer than 2 points are left alone.
std::size_t remove_repeated_vertices(Ring& ring);

// Exact signed area of a closed ring (counter-clockwise positive), the half unit truncated toward
// zero; 0 for fewer than 3 points.
SignedArea polygon_signed_area(std::span<const Vector2i> ring);

// Removes the holes without area from every polygon, then the polygons whose outer ring has no
// area (fewer than 3 points or a zero exact area), as polygon-set operations leave them after
// rounding to integer coordinates. Meant for fresh results: cached values are not cleared.
void drop_pieces_without_area(std::vector<Polygon>& polygons);
// The same for one polygon: removes its holes without area and returns true, or returns false
// (and leaves it as it is) when its outer ring has no area.
bool drop_holes_without_area(Polygon& polygon);

// Removes collinear vertices (including fold-backs) from one ring; returns how many.
int64_t remove_collinear_vertices(Ring& ring);

// Rounds the corners of one ring with arcs of `radius` database units.
void fillet_ring(Ring& ring, double radius);

// Appends the boundary segments of one ring (see `Polygon::boundary_segments`).
void ring_boundary_segments(const Ring& ring, bool skip_collinear, double angle,
                            std::vector<Segment>& segments);

// Winding-number test, exact for all 64-bit inputs; points on the boundary are inside.
bool point_in_ring(const Vector2i& point, std::span<const Vector2i> ring);

// Intervals of the across coordinate where the line "axis coordinate == position" lies inside
// the ring (holes run clockwise: `is_hole`). Inconsistent crossings are reported as an error.
std::vector<Vector2i> ring_cross_section(const Ring& ring, uint32_t axis, int64_t position,
                                         bool is_hole, ErrorHandler& error);

}  // namespace ostra
