#include "core/structure.hpp"

#include <cmath>

namespace ostra {

void Structure::rotate(double rotation, const Vector2i& center, ErrorHandler& error) {
    if (center.x() != 0 || center.y() != 0)
        transform(Vector2i(-center.x(), -center.y()), 0.0, 1.0, false, error);
    transform(center, rotation, 1.0, false, error);
}

void Structure::scale(double magnification, const Vector2i& center, ErrorHandler& error) {
    if (center.x() != 0 || center.y() != 0)
        transform(Vector2i(-center.x(), -center.y()), 0.0, 1.0, false, error);
    transform(center, 0.0, magnification, false, error);
}

void Structure::mirror(const Vector2i& e, const Vector2i& o, ErrorHandler& error) {
    if (e == o) return;
    const Vector2i back(-o.x(), -o.y());
    if (e.x() == o.x()) {
        translate(back, error);
        rotate(-90.0, Vector2i(0, 0), error);
        transform(o, 90.0, 1.0, true, error);
    } else if (e.y() == o.y()) {
        translate(back, error);
        transform(o, 0.0, 1.0, true, error);
    } else {
        const double theta =
            std::atan2(static_cast<double>(e.y() - o.y()), static_cast<double>(e.x() - o.x())) /
            3.141592653589793 * 180.0;
        translate(back, error);
        rotate(-theta, Vector2i(0, 0), error);
        transform(o, theta, 1.0, true, error);
    }
}

std::shared_ptr<Structure> deep_copy_structure(const Structure& source, DeepCopyMemo& memo) {
    if (std::shared_ptr<Structure> recorded = memo.find_structure_copy(&source)) return recorded;
    std::shared_ptr<Structure> result = source.copy();
    memo.structures.emplace(&source, result);
    return result;
}

}  // namespace ostra
