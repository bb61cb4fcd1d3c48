#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/box.hpp"
#include "core/structure.hpp"
#include "core/vector.hpp"
#include "geometry/polygon.hpp"

namespace ostra {

class Store;
class VtzStream;

// Circle, ellipse, ring (an ellipse with an elliptic hole) or a sector of any of these, turned by
// `rotation` degrees about its centre. Lengths in database units. The exact shape is kept and
// sampled into a polygon within the configured tolerance on demand; that polygon is cached until
// the next change (setters, transforms). Closed forms are used where they exist.
class Circle : public Structure {
  public:
    // Semi-axes along x and y before the rotation.
    Vector2i radius;
    // Semi-axes of the hole; there is one only when both are positive. (0, 0) for none.
    Vector2i inner_radius;
    Vector2i center;
    // Start and end angle in degrees (start <= end) in the circle's own frame; equal values mean
    // the full shape.
    Vector2d sector;
    double rotation = 0.0;
    // Minimum number of points of each sampled outline; 0 or more.
    int32_t min_evals = 0;

    // The sector is stored with its smaller angle first.
    Circle(const Vector2i& radius, const Vector2i& inner_radius, const Vector2i& center,
           const Vector2d& sector, double rotation, int32_t min_evals);
    // Same values and Properties, empty polygon cache.
    Circle(const Circle& other);
    ~Circle() override = default;

    // Each setter empties the polygon cache.
    void set_radius(const Vector2i& value);
    void set_inner_radius(const Vector2i& value);
    void set_center(const Vector2i& value);
    void set_sector(const Vector2d& value);
    void set_rotation(double value);
    void set_min_evals(int32_t value);

    // True when the sector is the full shape.
    bool is_full() const;

    // Exact centre, radii and inner radii; sector limits within 1e-16; rotations congruent
    // modulo 360 unless the sector is full.
    friend bool operator==(const Circle& a, const Circle& b);

    // Object-store record: the header (version 0), a flags byte and the fields it announces.
    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Circle>& object, ErrorHandler& error);
    // Null when the header check fails or the record is cut short (error recorded).
    static std::shared_ptr<Circle> read_record(VtzStream& stream, ErrorHandler& error);
    // JSON form {"type": 13, "type_version": "0.0", ..., "properties": ...}.
    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Circle>& object,
                        ErrorHandler& error);
    // Null for another "type" (error recorded); missing keys or wrong kinds throw the JSON
    // library's exceptions.
    static std::shared_ptr<Circle> from_json(Store& store, const nlohmann::json& value,
                                        ErrorHandler& error);

    std::shared_ptr<Structure> copy() const override;
    // The sampled outline (not normalised): a full shape starts at angle 0 of its own frame and
    // runs counter-clockwise, its hole clockwise; a sector runs along the outer arc and back
    // along the inner arc (or through the centre).
    Polygon to_polygon(ErrorHandler& error) const override;
    // The polygon of to_polygon without storing it in the cache: for callers that go through
    // many circles once, such as the layout writers.
    Polygon outline() const;
    SignedArea area(ErrorHandler& error) const override;
    int64_t perimeter(ErrorHandler& error) const override;
    Box bounds(ErrorHandler& error) const override;
    // True when either radius is 0.
    bool is_empty(ErrorHandler& error) const override;
    // A reflection negates the sector and the rotation; a negative magnification is a half turn
    // (the rotation grows by 180 degrees). Radii scale by |magnification|.
    void transform(const Vector2i& translation, double rotation, double magnification,
                   bool x_reflection, ErrorHandler& error) override;
    void translate(const Vector2i& translation, ErrorHandler& error) override;
    std::vector<Vector2i> slice(uint32_t axis, int64_t position, ErrorHandler& error) override;
    std::string to_svg(const std::string& class_name, bool fragment_only,
                       ErrorHandler& error) const override;

    bool append_content_key(std::string& bytes, ContentKeyMemo& memo) const override;
    std::string to_string(bool repr) const override;

  private:
    bool is_circular() const;
    // The sampled outline of the current values, without properties.
    Polygon sample() const;
    void clear_cache() { cached_polygon.reset(); }
    // Held apart, so that the many circles of a loaded layout that are never sampled take no room
    // for it.
    mutable std::unique_ptr<Polygon> cached_polygon;
};

// Whether the radii are ones the constructors accept: the inner radius below the outer one on
// both axes (so a circle without a hole, inner radius 0, has a positive outer radius). Readers
// refuse other stored radii, which would make the outline sampling run away.
bool circle_radii_valid(const Vector2i& radius, const Vector2i& inner_radius);

// The message of a reader that meets a stored circle the constructors would refuse.
inline constexpr const char* invalid_stored_circle =
    "Invalid circle radius or rotation: invalid or corrupted file.";

// A new shared circle (see the constructor).
std::shared_ptr<Circle> make_circle(const Vector2i& radius, const Vector2i& inner_radius,
                                    const Vector2i& center, const Vector2d& sector,
                                    double rotation, int32_t min_evals);

}  // namespace ostra
