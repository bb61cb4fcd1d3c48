/*
 * Compares planar structures in two ways. structures_equal matches the kind, downcasts both to
 * that class and uses its own equality. structures_same_geometry ignores the representation: it
 * reduces both structures to polygons and tests whether their symmetric difference is empty.
 */
#include "core/structure_comparison.hpp"

#include "geometry/boolean.hpp"
#include "geometry/circle.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "path/path.hpp"

namespace ostra {

bool structures_equal(const Structure& a, const Structure& b) {
    if (&a == &b) return true;
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case StructureKind::Rectangle: {
            // The kind has already matched, but each cast is still checked, so a structure whose
            // kind disagrees with its class compares unequal instead of being misread.
            const auto* x = dynamic_cast<const Rectangle*>(&a);
            const auto* y = dynamic_cast<const Rectangle*>(&b);
            return x && y && *x == *y;
        }
        case StructureKind::Circle: {
            const auto* x = dynamic_cast<const Circle*>(&a);
            const auto* y = dynamic_cast<const Circle*>(&b);
            return x && y && *x == *y;
        }
        case StructureKind::Polygon: {
            const auto* x = dynamic_cast<const Polygon*>(&a);
            const auto* y = dynamic_cast<const Polygon*>(&b);
            return x && y && *x == *y;
        }
        case StructureKind::Path: {
            const auto* x = dynamic_cast<const Path*>(&a);
            const auto* y = dynamic_cast<const Path*>(&b);
            return x && y && paths_equal(*x, *y);
        }
    }
    // Reached only for a kind value outside the listed enumerators.
    return false;
}

bool structures_same_geometry(const Structure& a, const Structure& b, ErrorHandler& error) {
    if (&a == &b) return true;
    const bool a_empty = a.is_empty(error);
    const bool b_empty = b.is_empty(error);
    if (a_empty != b_empty) return false;
    // Empty structures are told apart by their bounds alone, with no polygon conversion.
    if (a_empty) return a.bounds(error) == b.bounds(error);
    const Polygon pa = a.to_polygon(error);
    const Polygon pb = b.to_polygon(error);
    // An empty symmetric difference means each covers exactly the other's area. So two polygons
    // listed from different start vertices count as the same here, though structures_equal calls
    // them different.
    return boolean_polygons(pa, pb, BooleanOperation::SymmetricDifference).empty();
}

}  // namespace ostra
