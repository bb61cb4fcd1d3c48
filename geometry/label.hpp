#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <ostream>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/layer.hpp"
#include "core/vector.hpp"

namespace ostra {

class Store;
class VtzStream;

// Which point of the text box lies on the label's origin: the low two bits give the column
// (0 west, 1 centre, 2 east), the next two the row (0 north, 1 middle, 2 south).
enum class LabelAnchor : int32_t {
    NW = 0,
    N = 1,
    NE = 2,
    W = 4,
    O = 5,
    E = 6,
    SW = 8,
    S = 9,
    SE = 10,
};

// Text annotation at an origin (database units) with rotation (degrees), scaling, anchor and x
// reflection. Not a planar structure: no polygon, area or bounds.
class Label : public BaseType {
  public:
    std::string text;
    Vector2i origin;
    double rotation = 0.0;
    double scaling = 1.0;
    LabelAnchor anchor = LabelAnchor::NW;
    bool x_reflection = false;

    Label(std::string text, const Vector2i& origin, LabelAnchor anchor, double rotation,
          double scaling, bool x_reflection);
    // The text with the defaults: origin (0, 0), anchor NW, rotation 0, scaling 1, no reflection.
    explicit Label(const char* text);
    Label(const Label& other) = default;
    ~Label() override = default;

    // The copy recorded in the memo for this label, or a new copy (with a copy of the
    // Properties) recorded there.
    static std::shared_ptr<Label> deep_copy(const std::shared_ptr<Label>& label,
                                            DeepCopyMemo& memo);

    // Moves the origin as `placed_origin` moves it (exact for quarter turns at magnification 1);
    // the rotation is negated by a reflection and grows by `rotation`; the scaling is multiplied
    // by the magnification; a reflection toggles `x_reflection`. False, leaving the label
    // unchanged, where the new origin is no coordinate.
    bool transform(const Vector2i& translation, double rotation, double magnification,
                   bool x_reflection);
    // Reflection across the line through `axis_origin` and `axis_endpoint`; nothing when they
    // coincide. False, leaving the label unchanged, where an origin on the way is no coordinate.
    bool mirror(const Vector2i& axis_endpoint, const Vector2i& axis_origin);

    friend bool operator==(const Label& a, const Label& b);

    // Object-store record: the header (version 0), a flags byte, the text and the fields the
    // flags announce.
    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Label>& object, ErrorHandler& error);
    // Null when the header check fails or the record is cut short (error recorded).
    static std::shared_ptr<Label> read_record(VtzStream& stream, ErrorHandler& error);
    // JSON form {"type": 19, "type_version": "0.0", ..., "properties": ...}.
    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Label>& object,
                        ErrorHandler& error);
    // Null for another "type" (error recorded); missing keys or wrong kinds throw the JSON
    // library's exceptions.
    static std::shared_ptr<Label> from_json(Store& store, const nlohmann::json& value,
                                        ErrorHandler& error);

    // An SVG text group drawn on the layer, or a standalone document around it.
    std::string to_svg(const Layer& layer, bool fragment_only) const;
    std::string to_string(bool repr) const override;
};

// A new shared label with the defaults.
std::shared_ptr<Label> make_label(const std::string& text);

// Writes the anchor's name ("NW" ... "SE"); nothing for a value outside the table.
void write_anchor_name(std::ostream& out, LabelAnchor anchor);
// The anchor's name; empty for a value outside the table.
const char* anchor_name(LabelAnchor anchor);

// The anchor as its JSON name ("NW" for a value outside the table), and back (a value equal to
// none of the nine names reads as NW).
nlohmann::json anchor_to_json(LabelAnchor anchor);
LabelAnchor anchor_from_json(const nlohmann::json& value);

}  // namespace ostra
