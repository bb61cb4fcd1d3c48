// Flattening, clipping to a box and slice profiles of a component hierarchy.

#include <cmath>
#include <numbers>
#include <unordered_set>

#include "component/component.hpp"
#include "core/structure.hpp"
#include "core/units.hpp"
#include "geometry/boolean.hpp"
#include "geometry/label.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "geometry/rectangle_range.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"
#include "technology/terminal.hpp"

namespace ostra {

namespace {

// Moves pointers layer by layer, creating target layers as needed; the source lists keep their
// length but hold moved-from pointers.
template <class T>
void append_layers(std::map<Layer, std::vector<std::shared_ptr<T>>>& target,
                   std::map<Layer, std::vector<std::shared_ptr<T>>>& source) {
    for (auto& [layer, list] : source) {
        auto& out = target[layer];
        out.insert(out.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    }
}

// Empty boxes are never inside; otherwise both corners must lie in `bounds`.
bool inside(const Box& inner, const Box& bounds) {
    return !inner.empty() && bounds.contains(inner.min) && bounds.contains(inner.max);
}

}  // namespace

// Each reference's structures and labels become this component's own. Ports and terminals are left
// as they are, while references, virtual connections and virtual nets are cleared.
void Component::flatten(ErrorHandler& error) {
    for (const auto& reference : references) {
        if (!reference) continue;
        StructureMap placed_structures;
        reference->get_structures(placed_structures, -1, {}, error);
        append_layers(structures, placed_structures);
        LabelMap placed_labels;
        reference->get_labels(placed_labels, -1, {});
        append_layers(labels, placed_labels);
    }
    references.clear();
    virtual_connections.clear();
    virtual_nets.clear();
}

void Component::set_bounds(const Box& bounds, ErrorHandler& error) {
    // 1. References: inside stay, straddling ones are flattened (a single instance, whose labels
    //    inside the box are kept by pass 3) or split into instances judged later in this walk.
    BoundsMemo bounds_memo;
    HullMemo hull_memo;
    std::vector<std::shared_ptr<Reference>> retained;
    std::unordered_set<const Reference*> retained_set;
    // An index loop, because splitting appends single-instance references to `references` while
    // walking it. Those are judged later in the same loop, and references not overlapping the box
    // at all are dropped.
    for (std::size_t i = 0; i < references.size(); ++i) {
        std::shared_ptr<Reference> reference = references[i];
        if (!reference) continue;
        Box box = reference->bounds(true, nullptr, -1, bounds_memo, hull_memo, error);
        if (inside(box, bounds)) {
            retained.push_back(reference);
            retained_set.insert(reference.get());
        } else if (box.overlaps(bounds)) {
            if (reference->repetition.size() < 2) {
                StructureMap placed;
                reference->get_structures(placed, -1, {}, error);
                append_layers(structures, placed);
                LabelMap placed_labels;
                reference->get_labels(placed_labels, -1, {});
                append_layers(labels, placed_labels);
            } else {
                for (const Reference& single : reference->get_repetition()) {
                    auto copy = std::make_shared<Reference>(single);
                    // Each single instance carries the repeated reference's properties.
                    copy->copy_properties(*reference);
                    references.push_back(std::move(copy));
                }
            }
        }
    }
    // Every reference not retained is removed: outside, flattened, split originals and null ones
    // alike.
    std::unordered_set<const Reference*> removed;
    for (const auto& reference : references)
        if (!retained_set.count(reference.get())) removed.insert(reference.get());
    references = std::move(retained);
    // The removed set is passed to `remove_connections_to` before the pointers are released.
    remove_connections_to(removed);

    // 2. Structures.
    Polygon clip = box_polygon(bounds);
    for (auto it = structures.begin(); it != structures.end();) {
        std::vector<std::shared_ptr<Structure>> kept;
        for (const auto& structure : it->second) {
            if (!structure) continue;
            Box box = structure->bounds(error);
            if (inside(box, bounds)) {
                kept.push_back(structure);
            } else if (box.overlaps(bounds)) {
                auto rectangle = std::dynamic_pointer_cast<Rectangle>(structure);
                // An unrotated rectangle is cut by box intersection. For example, (0,0)-(10,10)
                // clipped by (5,-5)-(20,20) becomes (5,0)-(10,10).
                if (rectangle && rectangle->rotation == 0.0) {
                    Box cut{{std::max(box.min.x(), bounds.min.x()), std::max(box.min.y(), bounds.min.y())},
                            {std::min(box.max.x(), bounds.max.x()), std::min(box.max.y(), bounds.max.y())}};
                    kept.push_back(std::make_shared<Rectangle>(cut, 0.0));
                } else {
                    Polygon polygon = structure->to_polygon(error);
                    // Other shapes are intersected with the clip polygon and may split into
                    // several pieces.
                    for (Polygon& piece : boolean_polygons(polygon, clip, BooleanOperation::Intersection))
                        kept.push_back(std::make_shared<Polygon>(std::move(piece)));
                }
            }
        }
        // Layers left without structures are removed.
        if (kept.empty()) {
            it = structures.erase(it);
        } else {
            it->second = std::move(kept);
            ++it;
        }
    }

    // 3. Labels stay when their origin lies in the box.
    for (auto it = labels.begin(); it != labels.end();) {
        // Only the label origin is tested, so text extending past the box is kept.
        std::erase_if(it->second, [&](const auto& label) { return !label || !bounds.contains(label->origin); });
        if (it->second.empty())
            it = labels.erase(it);
        else
            ++it;
    }

    // 4. Ports stay when both ends of their width segment lie in the box.
    std::erase_if(ports, [&](const auto& entry) {
        const auto& port = entry.second;
        if (!port) return true;
        double theta = port->input_direction * std::numbers::pi / 180.0;
        double w = port->spec ? static_cast<double>(port->spec->width) * 0.5 : 0.0;
        // The same width segment as in extrusion. For example, at 0° with width 500, d=(0,250),
        // and both center±d must lie in the box.
        Vector2i d{std::llround(-std::sin(theta) * w), std::llround(std::cos(theta) * w)};
        return !bounds.contains(port->center + d) || !bounds.contains(port->center - d);
    });

    // 5. Terminals stay when their structure's box lies in the box.
    std::erase_if(terminals, [&](const auto& entry) {
        const auto& terminal = entry.second;
        // A terminal without a structure is dropped too.
        return !terminal || !terminal->structure || !inside(terminal->structure->bounds(error), bounds);
    });
}

// For each structure interval that the slice line crosses within the window, gives its width, its
// middle relative to the window centre, and its layer.
std::vector<std::tuple<int64_t, int64_t, Layer>> Component::slice_profile(
    uint32_t axis, int64_t center_x, int64_t center_y, int64_t length, int32_t depth,
    ErrorHandler& error) const {
    std::vector<std::tuple<int64_t, int64_t, Layer>> result;
    if (axis >= 2) return result;
    // For axis 0 the slice is at x = center_x and the window runs along y around center_y; for
    // axis 1 the roles swap.
    int64_t position = axis == 0 ? center_x : center_y;
    int64_t c = axis == 0 ? center_y : center_x;
    // Integer halving: an odd length gives a window one unit shorter.
    int64_t lo = c - length / 2;
    int64_t hi = c + length / 2;
    StructureMap gathered;
    get_structures(gathered, depth, {}, error);
    for (const auto& [layer, list] : gathered)
        for (const auto& structure : list) {
            if (!structure) continue;
            for (const Vector2i& interval : structure->slice(axis, position, error)) {
                int64_t a = interval.x();
                int64_t b = interval.y();
                // Intervals that only touch the window are kept with zero width. For example,
                // window [-50,50] and interval (30,80) give m=30 and n=50, so a width of 20 and a
                // middle from `half_sum(30,50)` minus c.
                if (a > hi || b < lo) continue;
                int64_t m = std::max(a, lo);
                int64_t n = std::min(b, hi);
                result.emplace_back(n - m, half_sum(m, n) - c, layer);
            }
        }
    return result;
}

}  // namespace ostra
