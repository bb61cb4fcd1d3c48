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

// Turns (x, y) by a quarter index q (remainder of k by 4, sign kept) counter-clockwise.
Vector2i quarter(int64_t q, int64_t x, int64_t y) {
    switch (q) {
        case 2:
        case -2:
            return {-x, -y};
        case 3:
        case -1:
            return {y, -x};
        case 1:
        case -3:
            return {-y, x};
        default:
            return {x, y};
    }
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
    auto found = memo.labels.find(label.get());
    if (found != memo.labels.end()) return found->second;
    auto result = std::make_shared<Label>(*label);
    memo.labels.emplace(label.get(), result);
    result->copy_properties(*label);
    return result;
}

void Label::transform(const Vector2i& translation, double rotation_, double magnification,
                      bool reflect) {
    const double s = reflect ? -1.0 : 1.0;
    int64_t k;
    if (magnification == 1.0 && quarter_turn(rotation_, k)) {
        const int64_t y = reflect ? -origin[1] : origin[1];
        origin = translation + quarter(k % 4, origin[0], y);
        rotation = s * rotation + rotation_;
    } else {
        const double theta = (rotation_ / 180.0) * pi;
        const double sn = std::sin(theta);
        const double cs = std::cos(theta);
        const double x = static_cast<double>(origin[0]);
        const double ys = static_cast<double>(origin[1]) * s;
        origin = {translation[0] + std::llround((cs * x - sn * ys) * magnification),
                  translation[1] + std::llround((ys * cs + sn * x) * magnification)};
        rotation = s * rotation + rotation_;
        scaling = magnification * scaling;
    }
    x_reflection = reflect != x_reflection;
}

void Label::mirror(const Vector2i& e, const Vector2i& o) {
    if (e == o) return;
    if (e[1] == o[1]) {
        origin -= Vector2i(o[0], e[1]);
        transform(Vector2i(o[0], e[1]), 0.0, 1.0, true);
        return;
    }
    const double alpha = (std::atan2(static_cast<double>(e[1] - o[1]),
                                     static_cast<double>(e[0] - o[0])) /
                          pi) *
                         180.0;
    const int64_t dx = origin[0] - o[0];
    const int64_t dy = origin[1] - o[1];
    int64_t k;
    if (quarter_turn(-alpha, k)) {
        origin = quarter(k % 4, dx, dy);
    } else {
        const double angle = (alpha / -180.0) * pi;
        const double sn = std::sin(angle);
        const double cs = std::cos(angle);
        const double x = static_cast<double>(dx);
        const double y = static_cast<double>(dy);
        origin = {std::llround(cs * x - sn * y), std::llround(cs * y + sn * x)};
    }
    rotation -= alpha;
    transform(o, alpha, 1.0, true);
}

bool operator==(const Label& a, const Label& b) {
    if (&a == &b) return true;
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
