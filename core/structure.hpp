#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base_type.hpp"
#include "core/box.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/signed_area.hpp"
#include "core/vector.hpp"

namespace ostra {

class Polygon;

// One call that a move of a structure is made of: translate(translation) when
// `translate_only`, else transform(translation, rotation, magnification, x_reflection).
struct TransformStep {
    bool translate_only = false;
    Vector2i translation;
    double rotation = 0.0;
    double magnification = 1.0;
    bool x_reflection = false;
};

// The calls that `Structure::rotate`, `scale` and `mirror` make, in order. A centre or axis
// origin with a coordinate of -2^63 is negated as an unsigned 64-bit value would be (its
// negation is no coordinate).
std::vector<TransformStep> rotation_steps(double rotation, const Vector2i& center);
std::vector<TransformStep> scaling_steps(double magnification, const Vector2i& center);
std::vector<TransformStep> mirror_steps(const Vector2i& axis_endpoint, const Vector2i& axis_origin);

// Kinds of planar structure; dispatching code switches on this, not on the type tag.
enum class StructureKind : int32_t { Rectangle = 0, Circle = 1, Polygon = 2, Path = 3 };

// Abstract planar structure held on a layer by shared pointer. Coordinates are database units
// (1e-5 micrometre), angles degrees counter-clockwise. Every fallible operation reports through
// the caller's handler. Const queries may fill caches (declared mutable by the concrete class);
// every change clears them.
class Structure : public BaseType {
  public:
    // Set by the concrete class and never changed.
    StructureKind kind;

    Structure(TypeTag tag, StructureKind k) : BaseType(tag), kind(k) {}
    Structure(const Structure&) = default;
    ~Structure() override = default;

    // A new structure of the same class and geometry with a copy of the Properties and a fresh
    // identity.
    virtual std::shared_ptr<Structure> copy() const = 0;
    // A polygon covering the structure (curves sampled to the configured tolerance), with a copy
    // of the Properties.
    virtual Polygon to_polygon(ErrorHandler& error) const = 0;
    // Exact signed area in square database units.
    virtual SignedArea area(ErrorHandler& error) const = 0;
    // Perimeter in database units.
    virtual int64_t perimeter(ErrorHandler& error) const = 0;
    virtual Box bounds(ErrorHandler& error) const = 0;
    virtual bool is_empty(ErrorHandler& error) const = 0;
    // Every point p becomes rotate(magnification * mirror_y(p)) + translation; quarter turns
    // with magnification 1 are exact.
    virtual void transform(const Vector2i& translation, double rotation, double magnification,
                           bool x_reflection, ErrorHandler& error) = 0;
    virtual void translate(const Vector2i& translation, ErrorHandler& error) = 0;
    // The steps in order (see TransformStep).
    void apply(const std::vector<TransformStep>& steps, ErrorHandler& error);
    // Rotation about a centre, through `transform` (skipping the first step about the origin):
    // the steps of `rotation_steps`.
    virtual void rotate(double rotation, const Vector2i& center, ErrorHandler& error);
    // Scaling about a centre, through `transform`: the steps of `scaling_steps`.
    virtual void scale(double magnification, const Vector2i& center, ErrorHandler& error);
    // Reflection across the line through `axis_origin` and `axis_endpoint`; nothing happens when
    // the two points coincide. The steps of `mirror_steps`.
    virtual void mirror(const Vector2i& axis_endpoint, const Vector2i& axis_origin,
                        ErrorHandler& error);
    // Intervals (start, end) of the other coordinate where the line "axis coordinate ==
    // position" lies inside the structure; axis 0 is x, 1 is y, 2 or more gives nothing.
    virtual std::vector<Vector2i> slice(uint32_t axis, int64_t position, ErrorHandler& error) = 0;
    // The SVG element with the given class (fragment_only), or a standalone SVG document.
    virtual std::string to_svg(const std::string& class_name, bool fragment_only,
                               ErrorHandler& error) const = 0;
};

// The copy of `source` within one deep-copy request: the one already recorded in the memo, or a
// new `copy()` recorded under the source's address.
std::shared_ptr<Structure> deep_copy_structure(const Structure& source, DeepCopyMemo& memo);

}  // namespace ostra
