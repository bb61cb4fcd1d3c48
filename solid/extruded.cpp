/*
 * Implements the prism solid Extruded: its text form, copying, bounding box and the axis
 * conversions to and from JSON. At static initialisation the file registers one codec entry under
 * Structure3DKind::Extruded; that entry bundles record writing, record reading, JSON writing, JSON
 * reading and a content-equality test. Each entry downcasts with a static cast, which relies on
 * the registry only passing it solids of this kind. The record and JSON bodies themselves are
 * defined in extruded_store.cpp.
 */
#include "solid/extruded.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/structure_comparison.hpp"
#include "core/structure_dispatch.hpp"
#include "geometry/offset.hpp"
#include "geometry/polygon.hpp"
#include "solid/detail/solid_text.hpp"

namespace ostra {

namespace {

// Uses the same mapping as axis_to_json: 1 gives y, 2 gives z, and every other value, including
// negative ones, gives x.
char axis_letter(int32_t axis) { return axis == 1 ? 'y' : axis == 2 ? 'z' : 'x'; }

// Axis values outside 0..2 (only possible from a damaged record) are treated as x.
int32_t safe_axis(int32_t axis) { return axis >= 0 && axis <= 2 ? axis : 0; }

// A shared face pointer, including both faces being null, counts as equal without any structural
// comparison, while exactly one null face counts as unequal. Limits are compared in their stored
// order, so (0, 10) and (10, 0) differ. This function examines neither the medium nor the
// properties.
bool extruded_content_equal(const Structure3D& a, const Structure3D& b) {
    const auto& ea = static_cast<const Extruded&>(a);
    const auto& eb = static_cast<const Extruded&>(b);
    if (ea.face != eb.face) {
        if (!ea.face || !eb.face || !structures_equal(*ea.face, *eb.face)) return false;
    }
    return ea.limits == eb.limits && ea.dilations == eb.dilations && ea.axis == eb.axis;
}

// The static initialiser holds the result of register_structure3d_codec, and the constructor
// refers to it.
const bool registered = register_structure3d_codec(
    Structure3DKind::Extruded,
    Structure3DCodec{
        [](VtzStream& s, std::ostream& out, const std::shared_ptr<Structure3D>& solid,
           ErrorHandler& e) {
            Extruded::write_record(s, out, std::static_pointer_cast<Extruded>(solid), e);
        },
        [](VtzStream& s, ErrorHandler& e) -> std::shared_ptr<Structure3D> {
            return Extruded::read_record(s, e);
        },
        [](Store& store, const std::shared_ptr<Structure3D>& solid, ErrorHandler& e) {
            nlohmann::json out;
            Extruded::to_json(out, store, std::static_pointer_cast<Extruded>(solid), e);
            return out;
        },
        [](Store& store, const nlohmann::json& value,
           ErrorHandler& e) -> std::shared_ptr<Structure3D> {
            return Extruded::from_json(store, value, e);
        },
        extruded_content_equal});

}  // namespace

// medium belongs to the Structure3D base, so it cannot appear in this mem-initializer list and is
// assigned in the body instead.
Extruded::Extruded(std::shared_ptr<Structure> face_, Vector2i limits_, Vector2i dilations_,
                   int32_t axis_, std::shared_ptr<Medium> medium_)
    : Structure3D(TypeTag::Extruded, Structure3DKind::Extruded),
      face(std::move(face_)),
      limits(limits_),
      dilations(dilations_),
      axis(axis_) {
    (void)registered;
    medium = std::move(medium_);
}

Extruded::~Extruded() {
    face.reset();
    medium.reset();
}

// Lengths pass through write_um and are printed in micrometres. The axis passes through
// axis_letter, so an out-of-range axis prints as x.
std::string Extruded::to_string(bool repr) const {
    std::ostringstream out;
    if (repr) {
        out << "Extruded(face=" << (face ? face->to_string(true) : std::string("None"))
            << ", limits=(";
        detail::write_um(out, limits[0]);
        out << ", ";
        detail::write_um(out, limits[1]);
        out << "), dilations=(";
        detail::write_um(out, dilations[0]);
        out << ", ";
        detail::write_um(out, dilations[1]);
        out << "), axis=" << axis_letter(axis) << ", medium=" << detail::medium_repr(medium)
            << ")";
    } else {
        out << "Extruded " << (face ? face->to_string(false) : std::string("None")) << ", with "
            << axis_letter(axis) << " between ";
        detail::write_um(out, limits[0]);
        out << " and ";
        detail::write_um(out, limits[1]);
    }
    return out.str();
}

// The memo is consulted first, so a source reached twice during one copy yields one shared result.
// The result is stored in the memo before copy_properties runs. A shallow copy shares the face,
// and the medium is shared in every case.
std::shared_ptr<Structure3D> Extruded::copy(bool deep, DeepCopyMemo& memo) const {
    auto found = memo.structures3d.find(this);
    if (found != memo.structures3d.end()) return found->second;
    std::shared_ptr<Structure> new_face = face;
    if (deep && face) new_face = deep_copy_structure(*face, memo);
    auto result = std::make_shared<Extruded>(std::move(new_face), limits, dilations, axis, medium);
    memo.structures3d.emplace(this, result);
    result->copy_properties(*this);
    return result;
}

// Only the larger dilation is applied, so the box follows the wider end: dilations (-5, 10) grow
// the face by 10, while (-5, -3) shrink it by 3. A null face leaves the planar box empty, and that
// empty box still fills the two planar axes.
Box3 Extruded::bounds(ErrorHandler& error) const {
    Box planar;  // empty: (max, max, lowest, lowest)
    if (face) {
        const int64_t d = std::max(dilations[0], dilations[1]);
        if (d == 0) {
            planar = face->bounds(error);
        } else {
            // The results are joined because offsetting may split the polygon into several pieces
            // or remove it altogether, which leaves the box empty.
            std::vector<Polygon> grown = offset_polygons({face->to_polygon(error)}, d, false);
            for (const Polygon& p : grown) planar.join(p.bounds());
        }
    }
    const int32_t a = safe_axis(axis);
    Box3 box;
    // Limits may be stored in either order, so they are sorted here. With a = 0 the face's first
    // coordinate lands on y and its second on z; with a = 2 they land on x and y.
    box.min[a] = std::min(limits[0], limits[1]);
    box.max[a] = std::max(limits[0], limits[1]);
    box.min[(a + 1) % 3] = planar.min[0];
    box.min[(a + 2) % 3] = planar.min[1];
    box.max[(a + 1) % 3] = planar.max[0];
    box.max[(a + 2) % 3] = planar.max[1];
    return box;
}

const char* axis_to_json(int32_t axis) {
    switch (axis) {
        case 1: return "y";
        case 2: return "z";
        default: return "x";
    }
}

// Non-string values and unknown strings both map to 0, so reading never fails on this key.
int32_t axis_from_json(const nlohmann::json& value) {
    if (!value.is_string()) return 0;
    const auto& text = value.get_ref<const std::string&>();
    if (text == "y") return 1;
    if (text == "z") return 2;
    return 0;
}

}  // namespace ostra
