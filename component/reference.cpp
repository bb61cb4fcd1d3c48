/*
 * Places a component by origin, rotation, scaling, x reflection and a repetition. The methods move
 * or mirror the placement with 128-bit intermediates that fail instead of overflowing. They also
 * expand repetitions into single references, each carrying the update arguments for its index,
 * copy through the shared memo, and format text. Copies hold the same component pointer unless a
 * deep copy is asked for.
 */
#include "component/reference.hpp"

#include <cmath>
#include <numbers>
#include <sstream>

#include "component/component.hpp"
#include "component/update_kwargs.hpp"
#include "core/units.hpp"
#include "geometry/transform.hpp"

namespace ostra {

Reference::Reference(std::shared_ptr<Component> component_, Vector2i origin_, double rotation_,
                     double scaling_, bool x_reflection_)
    : BaseType(TypeTag::Reference),
      component(std::move(component_)),
      origin(origin_),
      rotation(rotation_),
      scaling(scaling_),
      x_reflection(x_reflection_) {}

// Delegates to the main constructor, then sets the repetition.
Reference::Reference(std::shared_ptr<Component> component_, Vector2i origin_, double rotation_,
                     double scaling_, bool x_reflection_, const Repetition& repetition_)
    : Reference(std::move(component_), origin_, rotation_, scaling_, x_reflection_) {
    repetition = repetition_;
}

Reference::Reference(const Reference& other)
    : BaseType(other),
      component(other.component),
      origin(other.origin),
      rotation(other.rotation),
      scaling(other.scaling),
      x_reflection(other.x_reflection),
      repetition(other.repetition),
      update_kwargs(other.update_kwargs) {}

Reference& Reference::operator=(const Reference& other) {
    if (this == &other) return *this;
    BaseType::operator=(other);
    component = other.component;
    origin = other.origin;
    rotation = other.rotation;
    scaling = other.scaling;
    x_reflection = other.x_reflection;
    repetition = other.repetition;
    update_kwargs = other.update_kwargs;
    return *this;
}

Reference::~Reference() = default;

std::shared_ptr<Reference> make_reference(std::shared_ptr<Component> component) {
    return std::make_shared<Reference>(std::move(component), Vector2i{0, 0}, 0.0, 1.0, false);
}

// The origin is placed in wide arithmetic, and false is returned when it does not fit. Rotation is
// negated under reflection before the turn is added: rotation 30, reflect, turn 90 gives -30 + 90
// = 60. Reflections toggle, so two cancel.
bool Reference::transform(const Vector2i& translation, bool reflect, double turn,
                          double magnification) {
    if (!placed_origin(widened(origin), translation, reflect, turn, magnification, origin))
        return false;
    scaling *= magnification;
    rotation = (reflect ? -1.0 : 1.0) * rotation + turn;
    x_reflection = x_reflection != reflect;
    return true;
}

// Coincident endpoints define no axis and change nothing. put_back restores origin and rotation
// when the final transform fails.
bool Reference::mirror(const Vector2i& axis_endpoint, const Vector2i& axis_origin) {
    if (axis_endpoint == axis_origin) return true;
    const Vector2i saved_origin = origin;
    const double saved_rotation = rotation;
    auto put_back = [&] {
        origin = saved_origin;
        rotation = saved_rotation;
        return false;
    };
    // A horizontal axis needs no rotation: the origin is shifted so the axis passes through zero,
    // then transform reflects and shifts it back.
    if (axis_endpoint.y() == axis_origin.y()) {
        Vector2i shift{axis_origin.x(), axis_endpoint.y()};
        if (!narrowed(widened(origin) - widened(shift), origin)) return false;
        return transform(shift, true, 0.0, 1.0) || put_back();
    }
    // Otherwise the placement is rotated by -theta so the axis becomes horizontal, then reflected
    // and turned back by theta about axis_origin. For example, an axis from (0, 0) to (1, 1) has
    // theta 45.
    const WidePoint d = widened(axis_endpoint) - widened(axis_origin);
    double theta = std::atan2(static_cast<double>(d.y()), static_cast<double>(d.x())) * 180.0 /
                   std::numbers::pi;
    if (!placed_origin(widened(origin) - widened(axis_origin), {0, 0}, false, -theta, 1.0, origin))
        return false;
    rotation -= theta;
    return transform(axis_origin, true, theta, 1.0) || put_back();
}

// Checks that the last grid instance, (columns-1, rows-1) times spacing from the origin, still
// fits in Vector2i, computing in 128 bits. An empty repetition counts as in range.
bool Reference::instances_in_range() const {
    const WidePoint last{(static_cast<__int128>(repetition.columns) - 1) * repetition.spacing.x(),
                         (static_cast<__int128>(repetition.rows) - 1) * repetition.spacing.y()};
    Vector2i placed;
    return repetition.size() == 0 || narrowed(widened(origin) + last, placed);
}

void Reference::expand_repetition(std::vector<Reference>& out) const {
    std::vector<Vector2i> offsets = repetition.offsets();
    uint64_t k = 0;
    for (const Vector2i& offset : offsets) {
        Reference& single = out.emplace_back(component, origin + offset, rotation, scaling,
                                             x_reflection);
        // Each instance gets the update arguments for its own index k, counted in the order of
        // repetition.offsets().
        if (update_kwargs) single.update_kwargs = update_kwargs->for_instance(k);
        ++k;
    }
}

std::vector<Reference> Reference::get_repetition() const {
    std::vector<Reference> result;
    result.reserve(repetition.size());
    expand_repetition(result);
    return result;
}

Reference Reference::get_repetition_instance(uint64_t index, ErrorHandler& error) const {
    Vector2i offset = repetition.offset(index, error);
    Reference single(component, origin + offset, rotation, scaling, x_reflection);
    if (update_kwargs) single.update_kwargs = update_kwargs->for_instance(index);
    return single;
}

std::string Reference::component_name() const { return component ? component->name : std::string(); }

bool Reference::is_empty() const { return !component || component->is_empty(false); }

// Returns nullptr when there is no component. A deep copy goes through Component::copy, so a
// component shared by several references is copied once. The memo entry is written before the
// update arguments are copied, and it stays there if that copy fails.
std::shared_ptr<Reference> Reference::copy(bool deep, bool copy_technology,
                                           DeepCopyMemo& memo) const {
    if (!component) return nullptr;
    auto found = memo.references.find(this);
    if (found != memo.references.end()) return found->second;
    std::shared_ptr<Component> placed =
        deep ? component->copy(true, copy_technology, memo) : component;
    if (!placed) return nullptr;
    auto result = std::make_shared<Reference>(std::move(placed), origin, rotation, scaling,
                                              x_reflection, repetition);
    memo.references[this] = result;
    if (update_kwargs) {
        result->update_kwargs = update_kwargs->copy(true, memo);
        if (!result->update_kwargs) return nullptr;
    }
    result->copy_properties(*this);
    return result;
}

std::string Reference::to_string(bool repr) const {
    std::ostringstream out;
    if (repr) {
        out << "Reference(component=\"" << component_name() << "\", origin=("
            << to_micrometres(origin.x()) << ", " << to_micrometres(origin.y())
            << "), rotation=" << rotation << ", scaling=" << scaling
            << ", x_reflection=" << (x_reflection ? "True" : "False")
            << ", repetition=" << repetition.to_string(true) << ")";
    } else {
        out << "Reference to \"" << component_name() << "\" at (" << to_micrometres(origin.x())
            << ", " << to_micrometres(origin.y()) << ")";
        // The short form mentions the repetition whenever its size is not 1, including an empty
        // one.
        if (repetition.size() != 1) out << " in a " << repetition.to_string(false);
    }
    return out.str();
}

}  // namespace ostra
