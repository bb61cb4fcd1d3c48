// Flat conductor, device-marker and terminal-probe geometry of a component hierarchy, placed in
// the coordinates of the extracted component.

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "circuit/connectivity.hpp"
#include "circuit/model.hpp"
#include "core/config_data.hpp"
#include "core/structure.hpp"
#include "core/units.hpp"
#include "technology/port.hpp"
#include "technology/terminal.hpp"

namespace ostra {

namespace {

// Set as the error when `enter` meets a component that is already on `context.path`, meaning it is
// its own ancestor on the current placement path.
const char cycle_message[] =
    "Cyclic component hierarchy encountered during connectivity extraction.";

// True when every vertex coordinate is a multiple of `grid`, including negative ones; an empty
// ring counts as on grid. For example, with grid 5, (10, -15) passes and (10, 7) fails.
bool ring_on_grid(const Ring& ring, int64_t grid) {
    for (const Vector2i& p : ring) {
        if (p.x() % grid != 0 || p.y() % grid != 0) return false;
    }
    return true;
}

// Gives the structure's unplaced polygon with its grid and area flags. It returns false only when
// conversion raises the error level. With `use_cache`, entries are keyed by the structure's
// address and stored before any placement is applied, so each placement of the same structure
// reuses one conversion. Port terminal probes pass false.
bool structure_polygon(const Structure& structure, ExtractionContext& context, bool use_cache,
                       PolygonCacheEntry& out, ErrorHandler& error) {
    if (use_cache) {
        auto it = context.polygons.find(&structure);
        if (it != context.polygons.end()) {
            out = it->second;
            return true;
        }
    }
    Polygon polygon = structure.to_polygon(error);
    if (error.level >= ErrorHandler::error) return false;
    const int64_t grid = config.grid;
    out.on_grid = ring_on_grid(polygon.vertices, grid);
    // The whole polygon is on grid only if the outer ring and each hole are.
    for (const Ring& hole : polygon.holes) out.on_grid = out.on_grid && ring_on_grid(hole, grid);
    const SignedArea area = polygon.area();
    // Zero area and a negative signed area both count as no area. Conductors without area are
    // dropped, and probes without area become point probes.
    out.has_area = area.magnitude != 0 && !area.negative;
    out.polygon = std::move(polygon);
    if (use_cache) context.polygons.emplace(&structure, out);
    return true;
}

}  // namespace

// Each vertex must lie on a bounds edge in both x and y. Its corner sets bit (high_x + 2·high_y),
// and four vertices reach 15 only if they hit four distinct corners. With bounds 0..4 by 0..3,
// (0,0),(4,0),(4,3),(0,3) set bits 0,1,3,2 and give 15. Repeating (4,3) instead of (0,3) gives 11,
// so the result is false.
bool polygon_is_rectangle(const Polygon& polygon, const Box& bounds) {
    if (!polygon.holes.empty() || polygon.vertices.size() != 4) return false;
    unsigned corners = 0;
    for (const Vector2i& p : polygon.vertices) {
        const bool low_x = p.x() == bounds.min.x();
        const bool high_x = p.x() == bounds.max.x();
        const bool low_y = p.y() == bounds.min.y();
        const bool high_y = p.y() == bounds.max.y();
        if (!(low_x || high_x) || !(low_y || high_y)) return false;
        corners |= 1u << ((high_x ? 1 : 0) + (high_y ? 2 : 0));
    }
    return corners == 15u;
}

namespace {

// k for a rotation within 1e-16 of a multiple of 90 degrees (halves away from zero).
bool quarter_turns(double rotation, int64_t& k) {
    // For example, -270 gives k = -3. An input of 45 rounds q to 1, but |90 - 45| fails the
    // tolerance. The negated comparison also rejects NaN.
    const double q = std::round(rotation / 90.0);
    if (!(std::fabs(90.0 * q - rotation) < 1e-16)) return false;
    k = static_cast<int64_t>(q);
    return true;
}

// Shapes without positive area are skipped. The cached polygon is copied before placement so the
// cache keeps the unplaced form. Bounds and the rectangle flag are computed after placement
// because a rotation changes both; a non-quarter rotation makes a rectangle fail the test.
void add_conductor_shape(const Layer& layer, const Structure& structure,
                         ExtractionContext& context, std::vector<ConductorShape>& target,
                         ErrorHandler& error) {
    PolygonCacheEntry entry;
    if (!structure_polygon(structure, context, true, entry, error) || !entry.has_area) return;
    ConductorShape shape;
    shape.layer = layer;
    shape.polygon = entry.polygon;
    apply_placements(context.placements, entry.on_grid, shape.polygon, error);
    shape.bounds = shape.polygon.bounds();
    shape.is_rectangle = polygon_is_rectangle(shape.polygon, shape.bounds);
    target.push_back(std::move(shape));
}

// Unlike `add_conductor_shape`, zero-area terminal shapes are kept and marked as points, so that
// they are matched by their centre. The centre comes from `half_sum` of the placed bounds'
// extremes on each axis.
void add_terminal_probe(const Layer& layer, const Structure& structure, ExtractedTerminal member,
                        ExtractionContext& context, bool use_cache,
                        std::vector<TerminalProbe>& probes, ErrorHandler& error) {
    PolygonCacheEntry entry;
    if (!structure_polygon(structure, context, use_cache, entry, error)) return;
    TerminalProbe probe;
    probe.layer = layer;
    probe.polygon = entry.polygon;
    apply_placements(context.placements, entry.on_grid, probe.polygon, error);
    probe.bounds = probe.polygon.bounds();
    probe.is_rectangle = entry.has_area && polygon_is_rectangle(probe.polygon, probe.bounds);
    probe.is_point = !entry.has_area;
    probe.center = Vector2i(half_sum(probe.bounds.min.x(), probe.bounds.max.x()),
                            half_sum(probe.bounds.min.y(), probe.bounds.max.y()));
    probe.member = std::move(member);
    probes.push_back(std::move(probe));
}

// Linear scan by address, because the set holds shared pointers and only a reference to the
// component is available.
bool contains(const std::set<std::shared_ptr<Component>>& set, const Component& component) {
    for (const auto& c : set) {
        if (c.get() == &component) return true;
    }
    return false;
}

}  // namespace

// The placements are listed outermost first. The single folded transform is used only when the
// polygon is on grid and every step has scaling 1, an exact quarter turn and grid-multiple
// offsets. Otherwise each step is applied in turn from the innermost outward.
void apply_placements(const std::vector<PlacementStep>& placements, bool on_grid,
                      Polygon& polygon, ErrorHandler& error) {
    // Shapes of the extracted component itself have no placements and stay as they are.
    if (placements.empty()) return;
    const int64_t grid = config.grid;
    bool foldable = on_grid;
    for (const PlacementStep& step : placements) {
        int64_t k = 0;
        // Stops checking at the first step that cannot be folded.
        if (!foldable) break;
        foldable = step.scaling == 1.0 && quarter_turns(step.rotation, k) && step.x % grid == 0 &&
                   step.y % grid == 0;
    }
    if (foldable) {
        // tx/ty accumulate the total offset, c the quarter turns and f the reflection, all in the
        // outer frame. Example: outer step (10,0) at 90°, inner step (5,0) at 0°. The first step
        // adds (10,0) and sets c = 1. The second step's (5,0) is turned once to (0,5), giving
        // (10,5) and a single 90° transform.
        int64_t tx = 0;
        int64_t ty = 0;
        int64_t c = 0;
        bool f = false;
        for (const PlacementStep& step : placements) {
            int64_t x = step.x;
            // Once an outer step has reflected, each inner offset is mirrored in y before it is
            // rotated.
            int64_t y = f ? -step.y : step.y;
            // Normalises negative turn counts. For example, c = -1 gives 3 turns.
            const int64_t turns = ((c % 4) + 4) % 4;
            for (int64_t t = 0; t < turns; ++t) {
                const int64_t nx = -y;
                y = x;
                x = nx;
            }
            tx += x;
            ty += y;
            int64_t k = 0;
            quarter_turns(step.rotation, k);
            // A reflection reverses the sense of every inner rotation, so k is subtracted while f
            // is set.
            c += f ? -k : k;
            // An even number of reflections cancels out.
            f = f != step.x_reflection;
        }
        polygon.transform(Vector2i(tx, ty), 90.0 * static_cast<double>(((c % 4) + 4) % 4), 1.0, f,
                          error);
        return;
    }
    // Reverse order applies the innermost placement first.
    for (auto step = placements.rbegin(); step != placements.rend(); ++step) {
        polygon.transform(Vector2i(step->x, step->y), step->rotation, step->scaling,
                          step->x_reflection, error);
    }
}

namespace {

// Adds the shapes of one component (and its probes when it is the root or one of the root's
// instances) at the current placement. False when the component is a black box, whose
// references are not walked.
bool collect_own_geometry(const Component& component, const std::set<Layer>& conductive,
                          const std::set<Layer>& device, const ConnectivityOptions& options,
                          const uint64_t* root_ordinal, uint64_t repetition_index, bool root,
                          ExtractionContext& context, std::vector<ConductorShape>& conductors,
                          std::vector<ConductorShape>& devices, std::vector<TerminalProbe>& probes,
                          ErrorHandler& error) {
    // The root is a black box only if listed in `black_boxes`. Any other component becomes one
    // when it is not in `conductive_components` and its active electrical model exists and
    // describes terminals.
    bool black_box = false;
    if (contains(options.black_boxes, component)) {
        black_box = true;
    } else if (!root && !contains(options.conductive_components, component)) {
        auto it = component.models.find(component.active_electrical_model_name);
        black_box = it != component.models.end() && it->second &&
                    it->second->describes_terminals();
    }

    // A black box contributes only its conductive-layer terminal shapes as conductors. It adds no
    // device markers, and the false return keeps its references from being walked.
    if (black_box) {
        for (const auto& [name, terminal] : component.terminals) {
            if (!terminal || !terminal->structure || !conductive.count(terminal->routing_layer)) {
                continue;
            }
            add_conductor_shape(terminal->routing_layer, *terminal->structure, context,
                                conductors, error);
            if (error.level >= ErrorHandler::error) return false;
        }
    } else {
        // A layer in both sets would go to conductors. `extract_conductor_nets` rejects that case
        // before this walk.
        for (const auto& [layer, structures] : component.structures) {
            std::vector<ConductorShape>* target = nullptr;
            if (conductive.count(layer)) {
                target = &conductors;
            } else if (device.count(layer)) {
                target = &devices;
            } else {
                continue;
            }
            for (const auto& structure : structures) {
                if (!structure) continue;
                add_conductor_shape(layer, *structure, context, *target, error);
                if (error.level >= ErrorHandler::error) return false;
            }
        }
    }

    // `root_ordinal` is non-null only for instances directly under the root. For the root, probes
    // carry the boundary ordinal and repetition 0.
    if (root || root_ordinal) {
        const uint64_t ordinal = root_ordinal ? *root_ordinal : ExtractedTerminal::boundary;
        const uint64_t index = root_ordinal ? repetition_index : 0;
        for (const auto& [name, terminal] : component.terminals) {
            if (!terminal || !terminal->structure || !conductive.count(terminal->routing_layer)) {
                continue;
            }
            add_terminal_probe(terminal->routing_layer, *terminal->structure,
                               {ordinal, name, index, ""}, context, true, probes, error);
            if (error.level >= ErrorHandler::error) return false;
        }
        for (const auto& [port_name, port] : component.ports) {
            if (!port) continue;
            // Errors from building a port's terminals are dropped, and that port simply
            // contributes whatever terminals are returned.
            ErrorHandler discarded;
            for (const auto& [name, terminal] : port->terminals(discarded)) {
                if (!terminal || !terminal->structure ||
                    !conductive.count(terminal->routing_layer)) {
                    continue;
                }
                add_terminal_probe(terminal->routing_layer, *terminal->structure,
                                   {ordinal, name, index, port_name}, context, false, probes,
                                   error);
                if (error.level >= ErrorHandler::error) return false;
            }
        }
    }
    return !black_box;
}

}  // namespace

void collect_conductor_geometry(const Component& component, const std::set<Layer>& conductive,
                                const std::set<Layer>& device, const ConnectivityOptions& options,
                                const uint64_t* root_ordinal, uint64_t repetition_index,
                                bool root, ExtractionContext& context,
                                std::vector<ConductorShape>& conductors,
                                std::vector<ConductorShape>& devices,
                                std::vector<TerminalProbe>& probes, ErrorHandler& error) {
    // Without recursion: one frame per component on the current placement path, each walking
    // its references' instances in order.
    struct Frame {
        // Component whose references this frame walks.
        const Component* component;
        // Marks the walk's starting frame; only its children receive a reference ordinal and get
        // probes.
        bool root;
        // Index of the reference being walked, with `instance` as the next repetition instance of
        // it.
        std::size_t reference = 0;
        uint64_t instance = 0;
        // True while the placement of this frame's last entered child is still on
        // `context.placements`; it is popped when the frame resumes.
        bool placed = false;
    };
    std::vector<Frame> stack;
    // Entry size of the placement stack, restored when a failure abandons the walk.
    const std::size_t base_placements = context.placements.size();
    // Used only on failure. Normal completion unwinds each frame itself.
    auto leave_all = [&] {
        for (const Frame& frame : stack) context.path.erase(frame.component);
        context.placements.resize(base_placements);
    };
    // The cycle test covers only ancestors on the current path. A component met again on a sibling
    // path is walked again. A black box is taken off the path at once, since it gets no frame.
    auto enter = [&](const Component& c, const uint64_t* ordinal, uint64_t index, bool is_root) {
        if (context.path.count(&c)) {
            error.set_error(cycle_message);
            return false;
        }
        context.path.insert(&c);
        const bool walk = collect_own_geometry(c, conductive, device, options, ordinal, index,
                                               is_root, context, conductors, devices, probes,
                                               error);
        if (error.level >= ErrorHandler::error) {
            context.path.erase(&c);
            return false;
        }
        if (walk) {
            stack.push_back({&c, is_root});
        } else {
            context.path.erase(&c);
        }
        return true;
    };
    if (!enter(component, root_ordinal, repetition_index, root)) return;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.placed) {
            context.placements.pop_back();
            frame.placed = false;
        }
        const auto& references = frame.component->references;
        const Reference* next = nullptr;
        uint64_t k = 0;
        // Skips null references, references without a component and exhausted repetitions,
        // resetting `instance` for each new reference.
        while (frame.reference < references.size()) {
            const auto& reference = references[frame.reference];
            if (reference && reference->component && frame.instance < reference->repetition.size()) {
                next = reference.get();
                k = frame.instance++;
                break;
            }
            ++frame.reference;
            frame.instance = 0;
        }
        // All references are done, so this frame leaves the path and drops off the stack.
        if (!next) {
            context.path.erase(frame.component);
            stack.pop_back();
            continue;
        }
        // Offset of the k-th repetition instance, added to the reference origin.
        const Vector2i offset = next->repetition.offset(k, error);
        if (error.level >= ErrorHandler::error) {
            leave_all();
            return;
        }
        context.placements.push_back({next->origin.x() + offset.x(),
                                      next->origin.y() + offset.y(), next->rotation,
                                      next->scaling, next->x_reflection});
        frame.placed = true;
        // `frame.reference` still indexes `next`, because the scan breaks before advancing it. The
        // ordinal's address is only read during `enter`.
        const uint64_t ordinal = frame.reference;
        const bool from_root = frame.root;
        // `frame` is not used after `enter`, whose push may reallocate the stack.
        if (!enter(*next->component, from_root ? &ordinal : nullptr, k, false)) {
            leave_all();
            return;
        }
    }
}

}  // namespace ostra
