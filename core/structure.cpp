/*
 * Expresses rotation, scaling and mirroring about arbitrary points as ordered lists of steps. A
 * structure replays these lists through its virtual translate and transform. Each move shifts the
 * reference point to the origin, applies the operation there and shifts back, the shift back being
 * folded into the last transform's translation. Deep copies are memoised, so within one request a
 * source structure maps to a single copy.
 */
#include "core/structure.hpp"

#include <cmath>

namespace ostra {

namespace {

// -v, where -(-2^63) wraps to -2^63 instead of being undefined.
Vector2i negated(const Vector2i& v) {
    auto negate = [](int64_t c) { return static_cast<int64_t>(0 - static_cast<uint64_t>(c)); };
    return {negate(v.x()), negate(v.y())};
}

TransformStep transform_step(const Vector2i& translation, double rotation, double magnification,
                             bool x_reflection) {
    return {false, translation, rotation, magnification, x_reflection};
}

// The steps about the origin, moved to `center` and back unless it is the origin.
std::vector<TransformStep> about(const Vector2i& center, double rotation, double magnification) {
    // At the origin a single transform suffices, with a zero translation.
    if (center.x() == 0 && center.y() == 0)
        return {transform_step(center, rotation, magnification, false)};
    // Example: centre (10, 0), rotation 90. The point (20, 0) becomes (10, 0) after the first
    // transform, which only shifts. The second rotates it to (0, 10) and adds the centre, giving
    // (10, 10).
    return {transform_step(negated(center), 0.0, 1.0, false),
            transform_step(center, rotation, magnification, false)};
}

}  // namespace

std::vector<TransformStep> rotation_steps(double rotation, const Vector2i& center) {
    return about(center, rotation, 1.0);
}

std::vector<TransformStep> scaling_steps(double magnification, const Vector2i& center) {
    return about(center, 0.0, magnification);
}

// After o is moved to the origin, the axis is rotated onto the x axis (by -theta). Then a single
// transform reflects in y, rotates back by theta and adds o. Vertical axes use exact quarter
// turns, and horizontal axes need no rotation.
std::vector<TransformStep> mirror_steps(const Vector2i& e, const Vector2i& o) {
    if (e == o) return {};
    const TransformStep back{true, negated(o)};
    if (e.x() == o.x())
        return {back, transform_step({0, 0}, -90.0, 1.0, false),
                transform_step(o, 90.0, 1.0, true)};
    if (e.y() == o.y()) return {back, transform_step(o, 0.0, 1.0, true)};
    // The axis direction from the exact differences, which need 65 bits.
    const double theta = std::atan2(static_cast<double>(static_cast<__int128>(e.y()) - o.y()),
                                    static_cast<double>(static_cast<__int128>(e.x()) - o.x())) /
                         3.141592653589793 * 180.0;
    return {back, transform_step({0, 0}, -theta, 1.0, false), transform_step(o, theta, 1.0, true)};
}

void Structure::apply(const std::vector<TransformStep>& steps, ErrorHandler& error) {
    for (const TransformStep& step : steps) {
        if (step.translate_only)
            translate(step.translation, error);
        else
            transform(step.translation, step.rotation, step.magnification, step.x_reflection,
                      error);
    }
}

void Structure::rotate(double rotation, const Vector2i& center, ErrorHandler& error) {
    apply(rotation_steps(rotation, center), error);
}

void Structure::scale(double magnification, const Vector2i& center, ErrorHandler& error) {
    apply(scaling_steps(magnification, center), error);
}

void Structure::mirror(const Vector2i& e, const Vector2i& o, ErrorHandler& error) {
    apply(mirror_steps(e, o), error);
}

std::shared_ptr<Structure> deep_copy_structure(const Structure& source, DeepCopyMemo& memo) {
    // On a memo hit the earlier copy is returned, so a structure reached several times in one
    // request is copied once.
    if (std::shared_ptr<Structure> recorded = memo.find_structure_copy(&source)) return recorded;
    std::shared_ptr<Structure> result = source.copy();
    memo.structures.emplace(&source, result);
    return result;
}

}  // namespace ostra
