/*
 * Implements labels: construction, memoised deep copy, placement by transform and mirror,
 * equality, and text and SVG output. Anchor names and their SVG text-anchor and dominant-baseline
 * values come from one 11-slot table indexed by the anchor's integer value, with slots 3 and 7
 * empty to match the enum's two-bit column and row. mirror works through transform: it first moves
 * the origin into the axis's own frame, then lets transform reflect it and move it back, restoring
 * origin and rotation when that last step fails.
 */
#include "geometry/label.hpp"

#include <cmath>
#include <sstream>

#include "core/config_data.hpp"
#include "core/text_utilities.hpp"
#include "core/units.hpp"
#include "geometry/point_list.hpp"
#include "geometry/svg_frame.hpp"
#include "geometry/transform.hpp"

namespace ostra {

namespace {

constexpr double pi = 3.141592653589793;

struct AnchorText {
    const char* name;
    const char* text_anchor;
    const char* baseline;
};

// Values 3 and 7 and anything outside 0 to 10 give null, which callers turn into empty strings.
const AnchorText* anchor_text(LabelAnchor anchor) {
    static const AnchorText table[11] = {
        {"NW", "start", "text-before-edge"}, {"N", "middle", "text-before-edge"},
        {"NE", "end", "text-before-edge"},   {nullptr, nullptr, nullptr},
        {"W", "start", "central"},           {"O", "middle", "central"},
        {"E", "end", "central"},             {nullptr, nullptr, nullptr},
        {"SW", "start", "text-after-edge"},  {"S", "middle", "text-after-edge"},
        {"SE", "end", "text-after-edge"},
    };
    const int32_t value = static_cast<int32_t>(anchor);
    if (value < 0 || value > 10 || table[value].name == nullptr) return nullptr;
    return &table[value];
}

}  // namespace

Label::Label(std::string text_, const Vector2i& origin_, LabelAnchor anchor_, double rotation_,
             double scaling_, bool x_reflection_)
    : BaseType(TypeTag::Label),
      text(std::move(text_)),
      origin(origin_),
      rotation(rotation_),
      scaling(scaling_),
      anchor(anchor_),
      x_reflection(x_reflection_) {}

Label::Label(const char* text_) : BaseType(TypeTag::Label), text(text_) {}

std::shared_ptr<Label> make_label(const std::string& text) {
    return std::make_shared<Label>(text, Vector2i(0, 0), LabelAnchor::NW, 0.0, 1.0, false);
}

std::shared_ptr<Label> Label::deep_copy(const std::shared_ptr<Label>& label, DeepCopyMemo& memo) {
    // The memo is consulted first, so a label shared in several places gets a single copy.
    auto found = memo.labels.find(label.get());
    if (found != memo.labels.end()) return found->second;
    auto result = std::make_shared<Label>(*label);
    memo.labels.emplace(label.get(), result);
    result->copy_properties(*label);
    return result;
}

bool Label::transform(const Vector2i& translation, double rotation_, double magnification,
                      bool reflect) {
    if (!placed_origin(widened(origin), translation, reflect, rotation_, magnification, origin))
        return false;
    // A reflection negates the old rotation before the new one is added: 30 degrees reflected and
    // turned by 90 becomes 60.
    rotation = (reflect ? -1.0 : 1.0) * rotation + rotation_;
    scaling = magnification * scaling;
    x_reflection = reflect != x_reflection;
    return true;
}

bool Label::mirror(const Vector2i& e, const Vector2i& o) {
    if (e == o) return true;
    const Vector2i saved_origin = origin;
    const double saved_rotation = rotation;
    auto put_back = [&] {
        origin = saved_origin;
        rotation = saved_rotation;
        return false;
    };
    // Horizontal axis: the origin is shifted by (-o.x, -e.y) so the axis lies on y = 0, then
    // transform reflects it and shifts it back by the same vector.
    if (e[1] == o[1]) {
        const Vector2i shift(o[0], e[1]);
        if (!narrowed(widened(origin) - widened(shift), origin)) return false;
        return transform(shift, 0.0, 1.0, true) || put_back();
    }
    // Any other axis: alpha is its angle in degrees; the origin is moved by -o and turned by
    // -alpha so the axis runs along +x, the rotation drops by alpha to match, and transform
    // reflects, turns back by alpha and moves by o. The rotation ends at 2 alpha minus the old
    // one, e.g. 90 for a 45 degree axis and rotation 0.
    const WidePoint d = widened(e) - widened(o);
    const double alpha =
        (std::atan2(static_cast<double>(d[1]), static_cast<double>(d[0])) / pi) * 180.0;
    if (!placed_origin(widened(origin) - widened(o), {0, 0}, false, -alpha, 1.0, origin))
        return false;
    rotation -= alpha;
    return transform(o, alpha, 1.0, true) || put_back();
}

bool operator==(const Label& a, const Label& b) {
    if (&a == &b) return true;
    // Rotations are compared with is_congruent at a period of 360 and scalings within an absolute
    // 1e-16.
    return a.origin == b.origin && a.anchor == b.anchor && a.x_reflection == b.x_reflection &&
           is_congruent(a.rotation, b.rotation, 360.0) &&
           std::fabs(a.scaling - b.scaling) < 1e-16 && a.text == b.text;
}

const char* anchor_name(LabelAnchor anchor) {
    const AnchorText* t = anchor_text(anchor);
    return t ? t->name : "";
}

void write_anchor_name(std::ostream& out, LabelAnchor anchor) { out << anchor_name(anchor); }

std::string Label::to_svg(const Layer& layer, bool fragment_only) const {
    const double x = to_micrometres(origin[0]);
    const double y = to_micrometres(origin[1]);
    const double k = config.svg_label_scaling;
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(6);
    out << "<g transform=\"translate(" << x << ' ' << y << ')';
    if (rotation != 0.0) out << " rotate(" << rotation << ')';
    if (x_reflection) out << " scale(1 -1)";
    // A positive svg_label_scaling multiplies the label's scaling (no scale when the product is
    // 1); a negative one is used by its absolute value alone, ignoring the label's scaling; zero
    // adds none. E.g. 2 with scaling 0.5 adds nothing, -3 adds scale(3).
    if (k > 0 && scaling * k != 1.0)
        out << " scale(" << k * scaling << ')';
    else if (k < 0 && k != -1.0)
        out << " scale(" << std::fabs(k) << ')';
    const AnchorText* t = anchor_text(anchor);
    out << "\"><text class=\"label " << detail::layer_class_name(layer, "label")
        << "\" text-anchor=\"" << (t ? t->text_anchor : "") << "\" dominant-baseline=\""
        << (t ? t->baseline : "") << "\" x=\"0\" y=\"0\">";
    xml_escape(text, out);
    out << "</text></g>";
    if (fragment_only) return out.str();
    // A label has no bounds, so the standalone document gets a 2 by 2 micrometre box centred on
    // the origin.
    return detail::standalone_svg_document(out.str(), Box2d({x - 1, y - 1}, {x + 1, y + 1}), "",
                                           "", 1.0);
}

std::string Label::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "Label \"" << text << "\" at ";
        detail::write_point(out, origin);
        return out.str();
    }
    out << "Label(text=\"" << text << "\", origin=";
    detail::write_point(out, origin);
    out << ", anchor=" << anchor_name(anchor) << ", rotation=" << rotation
        << ", scaling=" << scaling << ", x_reflection=" << (x_reflection ? "True" : "False")
        << ')';
    return out.str();
}

}  // namespace ostra
