// Extrusion of a component hierarchy into solids by its technology's extrusion specifications.

#include <cmath>
#include <map>
#include <set>

#include "component/component.hpp"
#include "core/config_data.hpp"
#include "geometry/boolean.hpp"
#include "geometry/offset.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "path/path.hpp"
#include "solid/constructive_solid.hpp"
#include "solid/extruded.hpp"
#include "technology/extrusion_spec.hpp"
#include "technology/mask_spec.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"

namespace ostra {

namespace {

using Solids = std::vector<std::shared_ptr<Structure3D>>;
using LayerStructureCache = std::map<Layer, std::vector<std::shared_ptr<Structure>>>;

// What the direct extrusion of one specification's mask tree works with.
struct MaskExtrusionContext {
    // Component whose masks and layer structures are read.
    const Component* component = nullptr;
    // Rectangle of the component bounds, already grown by any port extension, used for bounds
    // masks.
    const Rectangle* bounds = nullptr;
    const ExtrusionSpec* spec = nullptr;
    std::shared_ptr<Medium> medium;
    unsigned classification = 0;
    // Used only by the planar route, passed to the specification's `extrude`.
    int64_t tolerance = 0;
    // Layer structures gathered once per layer for one `Component::extrude` call and shared by all
    // specifications.
    LayerStructureCache* layer_cache = nullptr;
    // Built masks, pre-seeded by the caller with the bounds polygon for the default `MaskSpec`.
    MaskCache* mask_cache = nullptr;
};

// Appends the planar route's solids; true when there were any.
bool extrude_planar(const MaskSpec& mask, int64_t heal, const MaskExtrusionContext& context,
                    Solids& out, ErrorHandler& error) {
    // The mask tree is first reduced to polygons (with the heal amount), and then the
    // specification extrudes them as a whole.
    std::vector<Polygon> polygons =
        context.component->build_mask(mask, heal, *context.mask_cache, error);
    if (polygons.empty()) return false;
    Solids solids = context.spec->extrude(polygons, context.tolerance, context.classification, error);
    out.insert(out.end(), solids.begin(), solids.end());
    return !solids.empty();
}

// Direct route: turns the mask tree into prisms and constructive solids without first flattening
// it to polygons. Returns true when solids were added, or, in the planar fallback, when the mask
// builds to nothing.
bool extrude_mask_tree(const MaskSpec& mask, MaskExtrusionContext& context, Solids& out,
                       ErrorHandler& error) {
    const Vector2i limits = context.spec->limits;
    if (mask.is_layer()) {
        auto cached = context.layer_cache->find(mask.layer);
        if (cached == context.layer_cache->end()) {
            std::vector<std::shared_ptr<Structure>> structures;
            // Gathered only on the first use of a layer in this call; later masks and
            // specifications reuse the cached list.
            context.component->get_layer_structures(structures, mask.layer, -1, {}, error);
            cached = context.layer_cache->emplace(mask.layer, std::move(structures)).first;
        }
        std::vector<std::shared_ptr<Structure>> present;
        for (const auto& structure : cached->second)
            if (structure && !structure->is_empty(error)) present.push_back(structure);
        const bool translated = mask.translation != Vector2i(0, 0);
        bool made = false;
        // A negative dilation shrinks all of the layer's polygons together with `offset_polygons`,
        // and the resulting pieces are extruded without offset. A non-negative dilation is instead
        // given to each prism as its offset pair.
        if (mask.dilation < 0) {
            std::vector<Polygon> polygons;
            for (const auto& structure : present) polygons.push_back(structure->to_polygon(error));
            for (Polygon& polygon : offset_polygons(polygons, mask.dilation, false)) {
                auto face = std::make_shared<Polygon>(std::move(polygon));
                if (translated) face->translate(mask.translation, error);
                out.push_back(std::make_shared<Extruded>(std::move(face), limits, Vector2i(0, 0), 2,
                                                         context.medium));
                made = true;
            }
        } else {
            for (const auto& structure : present) {
                // Copied so that translating does not move the component's own structure.
                std::shared_ptr<Structure> face = structure->copy();
                if (translated) face->translate(mask.translation, error);
                out.push_back(std::make_shared<Extruded>(std::move(face), limits,
                                                         Vector2i(mask.dilation, mask.dilation), 2,
                                                         context.medium));
                made = true;
            }
        }
        return made;
    }
    // A bounds mask is always one prism of the bounds rectangle, so it counts as made.
    if (mask.is_bounds()) {
        out.push_back(std::make_shared<Extruded>(context.bounds->copy(), limits, Vector2i(0, 0), 2,
                                                 context.medium));
        return true;
    }
    // Translations add up down the tree. For example, a parent shift of (10,0) and an operand
    // shift of (0,5) place that operand at (10,5).
    auto shifted = [&](const MaskSpec& operand) {
        MaskSpec copy = operand;
        copy.translation = copy.translation + mask.translation;
        return copy;
    };
    // With exactly one operand the operation is not applied at all, and the operand is extruded
    // alone.
    if (mask.operand1.size() + mask.operand2.size() == 1) {
        const MaskSpec& only = mask.operand1.empty() ? mask.operand2.front() : mask.operand1.front();
        return extrude_mask_tree(shifted(only), context, out, error);
    }
    Structure3DSet set1, set2;
    // Operands are kept in two sets only for a non-union operation with both sides present;
    // otherwise all solids go into `set1`.
    const bool separate = mask.operation != BooleanOperation::Union && !mask.operand1.empty() &&
                          !mask.operand2.empty();
    for (const MaskSpec& operand : mask.operand1) {
        Solids solids;
        // The recursion's result is ignored; only the solids it appended count.
        extrude_mask_tree(shifted(operand), context, solids, error);
        set1.insert(solids.begin(), solids.end());
    }
    for (const MaskSpec& operand : mask.operand2) {
        Solids solids;
        extrude_mask_tree(shifted(operand), context, solids, error);
        (separate ? set2 : set1).insert(solids.begin(), solids.end());
    }
    auto solid = make_constructive_solid(set1, set2, mask.operation, context.medium);
    if (solid->is_empty(error)) return false;
    // A non-union solid with more than 99 operands is replaced by the planar route for this
    // subtree, without healing.
    if (mask.operation != BooleanOperation::Union && solid->operand_count(true) > 99) {
        const std::size_t before = out.size();
        if (!extrude_planar(mask, 0, context, out, error))
            return context.component->build_mask(mask, 0, *context.mask_cache, error).empty();
        return out.size() > before;
    }
    out.push_back(std::move(solid));
    return true;
}

// Grows each side by `amount`, for example (0,0)-(10,10) by 5 into (-5,-5)-(15,15); a negative
// amount shrinks it.
Box expanded(const Box& box, int64_t amount) {
    return Box(Vector2i(box.min[0] - amount, box.min[1] - amount),
               Vector2i(box.max[0] + amount, box.max[1] + amount));
}

}  // namespace

std::vector<std::shared_ptr<Structure3D>> Component::extrude(
    int64_t port_extension, int64_t heal, int64_t tolerance, unsigned classification,
    std::vector<std::shared_ptr<ExtrusionSpec>>& used, ErrorHandler& error) {
    Solids result;
    // Without a technology there are no specifications, so the result is empty.
    if (!technology) return result;

    for (const auto& [key, dependency] : dependencies()) {
        if (!dependency || dependency.get() == this) continue;
        const auto& other = dependency->technology;
        // Technologies are compared first by pointer, then by value. Only the first mismatch is
        // warned about, because of the `break`.
        if (!other || (other != technology && !(*other == *technology))) {
            error.report(ErrorHandler::warning,
                         "Technology for component " + dependency->name +
                             " differs from this component's. Extrusion might lead to unexpected "
                             "results.");
            break;
        }
    }

    BoundsMemo bounds_memo;
    HullMemo hull_memo;
    Box box = bounds(true, false, nullptr, bounds_memo, hull_memo, error);
    // An empty bounds box or a zero point box gives no solids and leaves the ports unextended.
    if (box.empty() || box == Box(Vector2i(0, 0), Vector2i(0, 0))) return result;

    // Lengthen the extended ports; every layer touched is restored at the end.
    std::map<Layer, std::vector<std::shared_ptr<Structure>>> saved;
    // Layers that did not exist before are erased at the end rather than restored as empty lists.
    std::set<Layer> created;
    if (port_extension != 0) {
        for (const auto& [port_name, port] : ports) {
            if (!port || !port->extended || !port->spec) continue;
            const double w = static_cast<double>(port->spec->width) * 0.5;
            const double theta = port->input_direction * M_PI / 180.0;
            // The port's width segment is perpendicular to its input direction. For example, at 0°
            // with width 500, d=(0,250), so the ends are center±(0,250).
            const int64_t dx = std::llround(-std::sin(theta) * w);
            const int64_t dy = std::llround(std::cos(theta) * w);
            const Vector2i end1 = port->center + Vector2i(dx, dy);
            const Vector2i end2 = port->center - Vector2i(dx, dy);
            Box port_box(Vector2i(std::min(end1[0], end2[0]), std::min(end1[1], end2[1])),
                         Vector2i(std::max(end1[0], end2[0]), std::max(end1[1], end2[1])));
            // The extension is passed negated, as `extension_paths` expects.
            auto paths = port->extension_paths(-port_extension, error);
            if (paths.empty()) continue;
            for (int k = 0; k < 2; ++k) {
                // An axis-aligned port gives a box of zero width on one axis. For example, ends
                // (0,-250) and (0,250) become x from -grid to grid, so the overlap test can hit
                // the structures it touches.
                if (port_box.min[k] == port_box.max[k]) {
                    port_box.min[k] -= config.grid;
                    port_box.max[k] += config.grid;
                }
            }
            for (const auto& [layer, path] : paths) {
                if (!path) continue;
                const Polygon extension = path->to_polygon(error);
                // Each layer's original list is saved once, before its first change.
                if (saved.find(layer) == saved.end()) {
                    auto existing = structures.find(layer);
                    if (existing == structures.end()) created.insert(layer);
                    saved.emplace(layer, existing == structures.end()
                                             ? std::vector<std::shared_ptr<Structure>>{}
                                             : existing->second);
                }
                auto& list = structures[layer];
                bool merged = false;
                for (auto& structure : list) {
                    if (!structure || !structure->bounds(error).overlaps(port_box)) continue;
                    std::vector<Polygon> joined = boolean_polygons(
                        extension, structure->to_polygon(error), BooleanOperation::Union);
                    // The path is merged only where the union stays one polygon, and it may be
                    // merged into several structures. It is added as a separate structure only
                    // when no merge happened.
                    if (joined.size() == 1) {
                        structure = std::make_shared<Polygon>(std::move(joined.front()));
                        merged = true;
                    }
                }
                if (!merged) list.push_back(path);
            }
        }
        // The bounds are grown so that bounds masks cover the lengthened ports.
        box = expanded(box, port_extension);
    }

    const Rectangle bounds_rectangle(box, 0.0);
    MaskCache mask_cache;
    mask_cache.emplace(MaskSpec(), std::vector<Polygon>{bounds_rectangle.to_polygon(error)});
    LayerStructureCache layer_cache;

    for (const auto& spec : technology->extrusion_specs) {
        if (!spec || !spec->mask_spec) continue;
        const MaskSpec& mask = *spec->mask_spec;
        MaskExtrusionContext context;
        context.component = this;
        context.bounds = &bounds_rectangle;
        context.spec = spec.get();
        // The classification chooses this specification's medium.
        context.medium = spec->media.get(classification);
        context.classification = classification;
        context.tolerance = tolerance;
        context.layer_cache = &layer_cache;
        context.mask_cache = &mask_cache;
        // A specification without a medium for this classification makes no solids.
        if (!context.medium) continue;
        // The sidewall is treated as vertical when its horizontal offset from the reference rounds
        // to the same value at both limits. For example, at 10° with reference 0 and limits 0 and
        // 220, the offsets are 0 and -39, so it is not vertical; at 0° both are 0.
        const double t = std::tan(spec->sidewall_angle * M_PI / 180.0);
        const bool vertical =
            std::llround(static_cast<double>(spec->reference - spec->limits[0]) * t) ==
            std::llround(static_cast<double>(spec->reference - spec->limits[1]) * t);
        // The direct route is used only without healing, with vertical sidewalls, and when
        // `has_dilated_boolean` is false for the mask; anything else takes the planar route.
        if (heal == 0 && vertical && !has_dilated_boolean(mask)) {
            if (extrude_mask_tree(mask, context, result, error)) used.push_back(spec);
        } else if (extrude_planar(mask, heal, context, result, error)) {
            used.push_back(spec);
        }
    }

    // Restores every layer the port extension changed.
    for (auto& [layer, list] : saved) {
        if (created.count(layer))
            structures.erase(layer);
        else
            structures[layer] = std::move(list);
    }
    return result;
}

}  // namespace ostra
