// Mask polygons of a component hierarchy.

#include "component/component.hpp"
#include "geometry/boolean.hpp"
#include "geometry/offset.hpp"
#include "geometry/rectangle.hpp"
#include "geometry/rectangle_range.hpp"

namespace ostra {

// Recurses through both operand lists. A layer leaf never counts, even when it has its own
// dilation.
bool has_dilated_boolean(const MaskSpec& mask) {
    if (mask.is_layer()) return false;
    if (mask.dilation != 0) return true;
    for (const MaskSpec& operand : mask.operand1)
        if (has_dilated_boolean(operand)) return true;
    for (const MaskSpec& operand : mask.operand2)
        if (has_dilated_boolean(operand)) return true;
    return false;
}

// Results are cached per mask spec, and operands are evaluated through the same cache. A spec
// repeated within a tree is therefore built once.
std::vector<Polygon> Component::build_mask(const MaskSpec& mask, int64_t heal, MaskCache& cache,
                                           ErrorHandler& error) const {
    auto found = cache.find(mask);
    if (found != cache.end()) return found->second;
    std::vector<Polygon> result;
    if (mask.is_layer()) {
        result = get_polygons(true, mask.layer, -1, {}, error);
        // A layer leaf is dilated first. It is then healed, or else merged by a union when there
        // are at least two polygons and no dilation.
        if (!result.empty() && mask.dilation != 0)
            result = offset_polygons(result, mask.dilation, false);
        if (heal != 0 && !result.empty())
            result = heal_polygon_set(result, heal);
        else if (result.size() >= 2 && mask.dilation == 0)
            result = boolean_sets(result, {}, BooleanOperation::Union);
    } else if (mask.is_bounds()) {
        BoundsMemo bounds_memo;
        HullMemo hull_memo;
        // A bounds leaf is the bounding box of the whole component as one rectangle. It is empty
        // when the box is empty.
        Box box = bounds(true, false, nullptr, bounds_memo, hull_memo, error);
        if (!box.empty()) result.push_back(box_polygon(box));
    } else {
        std::vector<Polygon> a;
        std::vector<Polygon> b;
        for (const MaskSpec& operand : mask.operand1) {
            std::vector<Polygon> p = build_mask(operand, heal, cache, error);
            a.insert(a.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
        }
        for (const MaskSpec& operand : mask.operand2) {
            std::vector<Polygon> p = build_mask(operand, heal, cache, error);
            b.insert(b.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
        }
        BooleanOperation w = mask.operation;
        auto boolean = [&] { return boolean_sets(a, b, w); };
        // An intersection with an empty side gives an empty result. A single polygon in a with an
        // empty b is returned unchanged. With a empty, a difference gives nothing. Any other
        // operation returns b directly when it holds one polygon; for example, a union of nothing
        // with one polygon is that polygon.
        if (w == BooleanOperation::Intersection && (a.empty() || b.empty())) {
        } else if (a.size() == 1) {
            result = b.empty() ? a : boolean();
        } else if (a.size() >= 2) {
            result = boolean();
        } else if (w != BooleanOperation::Difference && !b.empty()) {
            result = b.size() == 1 ? b : boolean();
        }
        if (!result.empty() && mask.dilation != 0) result = offset_polygons(result, mask.dilation, false);
        if (!result.empty() && heal != 0) result = heal_polygon_set(result, heal);
    }
    // Translation comes after dilation and healing, and the cached value is the translated one.
    if (mask.translation != Vector2i{0, 0})
        for (Polygon& polygon : result) polygon.translate(mask.translation, error);
    cache.emplace(mask, result);
    return result;
}

}  // namespace ostra
