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

// Rectangle given by its centre, its full size before the rotation and a counter-clockwise
// rotation about the centre (database units, degrees). Nothing is cached: measures are computed
// on demand, exactly when the rotation is a multiple of 90 degrees. The size is kept
// non-negative by every writer except the JSON reader.
class Rectangle : public Structure {
  public:
    Vector2i center;
    Vector2i size;
    double rotation = 0.0;

    // Centre (halved sums, truncated toward zero) and absolute size of the box.
    Rectangle(const Box& box, double rotation);
    Rectangle(const Vector2i& center, const Vector2i& size, double rotation);
    Rectangle(const Rectangle& other) = default;
    ~Rectangle() override = default;

    // Same centre and size, rotations congruent modulo 180 degrees.
    friend bool operator==(const Rectangle& a, const Rectangle& b);

    // Object-store record: the header (version 0), centre, size and an optional rotation.
    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Rectangle>& object, ErrorHandler& error);
    // Null when the header check fails or the record is cut short (error recorded).
    static std::shared_ptr<Rectangle> read_record(VtzStream& stream, ErrorHandler& error);
    // JSON form {"type": 12, "type_version": "0.0", ..., "properties": ...}.
    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Rectangle>& object,
                        ErrorHandler& error);
    // Null for another "type" (error recorded); missing keys or wrong kinds throw the JSON
    // library's exceptions.
    static std::shared_ptr<Rectangle> from_json(Store& store, const nlohmann::json& value,
                                        ErrorHandler& error);

    std::shared_ptr<Structure> copy() const override;
    // The four corners, snapped to the grid and normalised (counter-clockwise); for an odd size
    // the snapped polygon may be one unit narrower than `size`.
    Polygon to_polygon(ErrorHandler& error) const override;
    // |width|·|height|, negative when exactly one of them is negative.
    SignedArea area(ErrorHandler& error) const override;
    int64_t perimeter(ErrorHandler& error) const override;
    // Exact at quarter turns (an odd extent puts its extra unit on the low side); otherwise the
    // bounds of the snapped polygon.
    Box bounds(ErrorHandler& error) const override;
    bool is_empty(ErrorHandler& error) const override;
    // The centre moves as a point, the size scales by |magnification|; the rotation is negated
    // only by a reflection (a negative magnification is a half turn, which leaves a rectangle's
    // orientation unchanged).
    void transform(const Vector2i& translation, double rotation, double magnification,
                   bool x_reflection, ErrorHandler& error) override;
    void translate(const Vector2i& translation, ErrorHandler& error) override;
    std::vector<Vector2i> slice(uint32_t axis, int64_t position, ErrorHandler& error) override;
    // A rect element of the unrotated box with an SVG rotation, in micrometres.
    std::string to_svg(const std::string& class_name, bool fragment_only,
                       ErrorHandler& error) const override;

    bool append_content_key(std::string& bytes, ContentKeyMemo& memo) const override;
    // "Rectangle(center=(x, y), size=(w, h), rotation=r)" or "Rectangle at (x, y)", micrometres.
    std::string to_string(bool repr) const override;
};

// A new shared rectangle over the box (see the constructor).
std::shared_ptr<Rectangle> make_rectangle(const Box& box, double rotation = 0.0);

}  // namespace ostra
