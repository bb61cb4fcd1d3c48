// Bounds, convex hulls and collections of placed contents over a component hierarchy. The
// hierarchy is walked bottom-up without recursion; memos make every shared component cost one
// computation per question, and arrays are bounded from their corner instances only.

#include <unordered_map>
#include <unordered_set>

#include "component/component.hpp"
#include "component/detail/hierarchy_walk.hpp"
#include "core/structure.hpp"
#include "geometry/convex_hull.hpp"
#include "geometry/label.hpp"
#include "geometry/polygon.hpp"
#include "geometry/transform.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_spec.hpp"
#include "technology/terminal.hpp"

namespace ostra {

namespace {

// A null filter admits every layer; otherwise only layers in the set pass.
bool layer_passes(const LayerFilter* layers, const Layer& layer) {
    return !layers || layers->count(layer) > 0;
}

// Joins each point into a default Box, so an empty list returns that default Box unchanged.
Box box_of(const std::vector<Vector2i>& points) {
    Box box;
    for (const Vector2i& p : points) box.join(p);
    return box;
}

// The component's box from its own contents and its references (whose components are already
// in the memo when the caller walks bottom-up).
Box own_bounds(const Component& c, bool include_ports, bool include_labels,
               const LayerFilter* layers, BoundsMemo& bounds_memo, HullMemo& hull_memo,
               ErrorHandler& error) {
    // Builds the box from structures on passing layers, label origins when asked, every reference
    // over all its instances (index -1), and optionally ports. Both memos are passed down so
    // shared children are looked up rather than recomputed.
    Box box;
    for (const auto& [layer, list] : c.structures) {
        if (!layer_passes(layers, layer)) continue;
        for (const auto& structure : list)
            if (structure) box.join(structure->bounds(error));
    }
    if (include_labels)
        for (const auto& [layer, list] : c.labels) {
            if (!layer_passes(layers, layer)) continue;
            for (const auto& label : list)
                if (label) box.join(label->origin);
        }
    // References are always bounded over all instances. Their components were memoized earlier in
    // the bottom-up walk, so these calls only look up and place.
    for (const auto& reference : c.references)
        if (reference)
            box.join(reference->bounds(include_labels, layers, -1, bounds_memo, hull_memo, error));
    if (include_ports) {
        for (const auto& [name, port] : c.ports) {
            if (!port || !port->spec) continue;
            // A port contributes the segment across its width, perpendicular to its input
            // direction (degrees converted to radians). Take width 10 and direction 0: h = 5, dx =
            // |round(-sin 0 · 5)| = 0 and dy = |round(cos 0 · 5)| = 5, giving a vertical segment
            // from center−(0,5) to center+(0,5). At 90 degrees dx = 5 and dy = 0. The absolute
            // values keep min below max for any direction.
            double theta = port->input_direction * std::numbers::pi / 180.0;
            double h = static_cast<double>(port->spec->width) * 0.5;
            int64_t dx = std::llabs(std::llround(-std::sin(theta) * h));
            int64_t dy = std::llabs(std::llround(std::cos(theta) * h));
            box.join(Box{{port->center.x() - dx, port->center.y() - dy},
                         {port->center.x() + dx, port->center.y() + dy}});
        }
        // 3D ports count only by their center projected onto the plane; terminals count by their
        // structure's bounds.
        for (const auto& [name, port] : c.port3ds)
            if (port) box.join(Vector2i{port->center.x(), port->center.y()});
        for (const auto& [name, terminal] : c.terminals)
            if (terminal && terminal->structure) box.join(terminal->structure->bounds(error));
    }
    return box;
}

// Gathers every vertex of structures on passing layers, label origins when asked, and the
// all-instance hulls of references, then reduces them to one hull. Ports never take part here,
// unlike in own_bounds.
std::vector<Vector2i> own_hull(const Component& c, bool include_labels, const LayerFilter* layers,
                               HullMemo& hull_memo, ErrorHandler& error) {
    std::vector<Vector2i> points;
    for (const auto& [layer, list] : c.structures) {
        if (!layer_passes(layers, layer)) continue;
        for (const auto& structure : list) {
            if (!structure) continue;
            Polygon polygon = structure->to_polygon(error);
            points.insert(points.end(), polygon.vertices.begin(), polygon.vertices.end());
        }
    }
    if (include_labels)
        for (const auto& [layer, list] : c.labels) {
            if (!layer_passes(layers, layer)) continue;
            for (const auto& label : list)
                if (label) points.push_back(label->origin);
        }
    for (const auto& reference : c.references) {
        if (!reference) continue;
        std::vector<Vector2i> h = reference->convex_hull(include_labels, layers, -1, hull_memo, error);
        points.insert(points.end(), h.begin(), h.end());
    }
    return convex_hull_of_vector(points);
}

}  // namespace

Box Component::bounds(bool include_ports, bool include_labels, const LayerFilter* layers,
                      BoundsMemo& bounds_memo, HullMemo& hull_memo, ErrorHandler& error) const {
    // A memo hit returns at once; a component's own entry uses index -1.
    auto found = bounds_memo.find({this, -1});
    if (found != bounds_memo.end()) return found->second;
    std::vector<const Component*> order;
    // The predicate reports the components already in the memo. If the walk fails, the default Box
    // is returned and nothing is memoized.
    if (!detail::hierarchy_post_order(*this, order, &error, [&](const Component* c) {
            return bounds_memo.count({c, -1}) > 0;
        }))
        return Box{};
    // Children are computed without ports, so ports count only for the component the question is
    // asked of, never for placed copies.
    for (const Component* c : order) {
        // The root is skipped here and computed after the loop with include_ports, once all its
        // children are memoized.
        if (c == this) continue;
        bounds_memo[{c, -1}] =
            own_bounds(*c, false, include_labels, layers, bounds_memo, hull_memo, error);
    }
    Box box = own_bounds(*this, include_ports, include_labels, layers, bounds_memo, hull_memo, error);
    bounds_memo[{this, -1}] = box;
    return box;
}

// Keyed by (reference, index), so one instance and the whole array are stored apart. The default
// box of a reference with no component or no instances is memoized too.
Box Reference::bounds(bool include_labels, const LayerFilter* layers, int64_t index,
                      BoundsMemo& bounds_memo, HullMemo& hull_memo, ErrorHandler& error) const {
    auto found = bounds_memo.find({this, index});
    if (found != bounds_memo.end()) return found->second;
    Box result;
    int64_t k = 0;
    if (!component || repetition.size() == 0) {
        // Nothing placed: contributes nothing.
    } else if (!quarter_turn(rotation, k)) {
        result = box_of(convex_hull(include_labels, layers, index, hull_memo, error));
    } else {
        // For quarter turns the component box's four corners are placed and re-boxed, which is
        // exact because a quarter-turned box stays axis-aligned. An empty component box leaves the
        // result at its default.
        Box b = component->bounds(false, include_labels, layers, bounds_memo, hull_memo, error);
        if (!b.empty()) {
            std::vector<Vector2i> corners{b.min, {b.max.x(), b.min.y()}, b.max, {b.min.x(), b.max.y()}};
            if (index >= 0) {
                // A single instance is placed at the origin plus that instance's offset.
                Vector2i offset = repetition.offset(static_cast<uint64_t>(index), error);
                result = box_of(transform_points(corners, origin + offset, x_reflection, rotation, scaling));
            } else {
                // For all instances, the placement at the origin is shifted by each corner offset;
                // (0,0) is skipped because `first` is that instance. For example, first
                // (0,0)-(10,5) with corner offsets (0,0), (100,0), (0,50) and (100,50) joins to
                // (0,0)-(110,55).
                Box first = box_of(transform_points(corners, origin, x_reflection, rotation, scaling));
                result = first;
                for (const Vector2i& offset : repetition.corner_offsets())
                    if (offset != Vector2i{0, 0})
                        result.join(Box{first.min + offset, first.max + offset});
            }
        }
    }
    bounds_memo[{this, index}] = result;
    return result;
}

// Uses the same bottom-up scheme as Component::bounds, but every component, the root included, is
// memoized with the same options.
std::vector<Vector2i> Component::convex_hull(bool include_labels, const LayerFilter* layers,
                                             HullMemo& hull_memo, ErrorHandler& error) const {
    auto found = hull_memo.find({this, -1});
    if (found != hull_memo.end()) return found->second;
    std::vector<const Component*> order;
    if (!detail::hierarchy_post_order(*this, order, &error, [&](const Component* c) {
            return hull_memo.count({c, -1}) > 0;
        }))
        return {};
    std::vector<Vector2i> result;
    // Each hull is memoized as soon as it is made, so later components in the children-first order
    // find their references' hulls. In post-order the root comes last, so `result` ends as its
    // hull.
    for (const Component* c : order) {
        result = own_hull(*c, include_labels, layers, hull_memo, error);
        hull_memo[{c, -1}] = result;
    }
    return result;
}

std::vector<Vector2i> Reference::convex_hull(bool include_labels, const LayerFilter* layers,
                                             int64_t index, HullMemo& hull_memo,
                                             ErrorHandler& error) const {
    // Unlike Reference::bounds, a reference that places nothing returns an empty hull and makes no
    // memo entry.
    if (!component || repetition.size() == 0) return {};
    auto found = hull_memo.find({this, index});
    if (found != hull_memo.end()) return found->second;
    std::vector<Vector2i> hull = component->convex_hull(include_labels, layers, hull_memo, error);
    std::vector<Vector2i> result;
    if (!hull.empty()) {
        // For all instances, the hull is placed at each corner offset and the union is reduced
        // again to one hull.
        if (index < 0) {
            std::vector<Vector2i> points;
            for (const Vector2i& offset : repetition.corner_offsets()) {
                std::vector<Vector2i> placed =
                    transform_points(hull, origin + offset, x_reflection, rotation, scaling);
                points.insert(points.end(), placed.begin(), placed.end());
            }
            result = convex_hull_of_vector(points);
        } else {
            // One instance needs no new hull, because a translated, rotated, scaled or reflected
            // convex polygon is still convex.
            Vector2i offset = repetition.offset(static_cast<uint64_t>(index), error);
            result = transform_points(hull, origin + offset, x_reflection, rotation, scaling);
        }
    }
    hull_memo[{this, index}] = result;
    return result;
}

// Counts every listed entry over all layers, null entries included, and never descends into
// references.
uint64_t Component::structure_count() const {
    uint64_t n = 0;
    for (const auto& entry : structures) n += entry.second.size();
    return n;
}

// Counts labels the same way as structure_count: every entry on every layer, nulls included, own
// labels only.
uint64_t Component::label_count() const {
    uint64_t n = 0;
    for (const auto& entry : labels) n += entry.second.size();
    return n;
}

// ---- Collections ----

namespace {

// Elements grouped in buckets (a layer, or one bucket for the single-list forms).
template <class E>
using Buckets = std::map<Layer, std::vector<E>>;

// A walk node. The same component reached with a different remaining depth yields different
// contents, so both parts form the key; -1 means unlimited.
struct NodeKey {
    const Component* component;
    int32_t depth;
    friend bool operator==(const NodeKey&, const NodeKey&) = default;
};

struct NodeKeyHash {
    std::size_t operator()(const NodeKey& k) const noexcept {
        return std::hash<const void*>{}(k.component) * 31u + static_cast<std::size_t>(k.depth);
    }
};

// Unlimited depth stays -1, while a limit counts down. Depth 2 at the root gives 1 for its
// children and 0 for its grandchildren, whose references are not followed.
int32_t next_depth(int32_t depth) { return depth < 0 ? -1 : depth - 1; }

// Only references with a component and at least one instance take part in collections. The walk
// and the placement skip the same ones, which keeps the consumer counts matching.
bool places_something(const std::shared_ptr<Reference>& reference) {
    return reference && reference->component && reference->repetition.size() > 0;
}

// The (component, depth) nodes below `root`, children first, and how many references consume
// each node's result. False with the cycle error when an unlimited walk meets a cycle.
bool collection_order(const Component& root, int32_t depth, std::vector<NodeKey>& order,
                      std::unordered_map<NodeKey, uint64_t, NodeKeyHash>& consumers,
                      ErrorHandler* error) {
    // An iterative depth-first walk in which each stack entry holds a node and the index of its
    // next reference. on_path marks nodes on the current stack; finished marks those already
    // emitted.
    enum : char { on_path = 1, finished = 2 };
    std::unordered_map<NodeKey, char, NodeKeyHash> state;
    std::vector<std::pair<NodeKey, std::size_t>> stack;
    // Every negative depth is normalized to -1 so the root key matches the keys next_depth makes.
    NodeKey start{&root, depth < 0 ? -1 : depth};
    stack.emplace_back(start, 0);
    state[start] = on_path;
    while (!stack.empty()) {
        // `node` and `next` refer into the stack, so they are used only before the emplace_back
        // below, which may reallocate. The loop binds them again on each pass.
        auto& [node, next] = stack.back();
        // A node at depth 0 is a leaf, so its references are not followed.
        if (node.depth != 0 && next < node.component->references.size()) {
            const auto& reference = node.component->references[next++];
            if (!places_something(reference)) continue;
            NodeKey child{reference->component.get(), next_depth(node.depth)};
            // Every usable reference counts as a consumer, including repeated ones to a finished
            // node, so collect knows when a child's result is used for the last time.
            ++consumers[child];
            auto [it, inserted] = state.try_emplace(child, on_path);
            if (inserted) {
                stack.emplace_back(child, 0);
            } else if (it->second == on_path) {
                if (error) error->set_error(reference_cycle_message(*child.component));
                return false;
            }
            continue;
        }
        // A node is emitted once all its references are handled, so children always precede
        // parents in `order`.
        state[node] = finished;
        order.push_back(node);
        stack.pop_back();
    }
    return true;
}

// How one kind of element is copied and placed.
template <class E>
struct ElementOps;

template <>
struct ElementOps<std::shared_ptr<Structure>> {
    // Structures are copied with their own copy(), identified by object address, and placed
    // through their transform, which reports into the handler.
    ErrorHandler* error;
    std::shared_ptr<Structure> copy(const std::shared_ptr<Structure>& e) const { return e->copy(); }
    const void* identity(const std::shared_ptr<Structure>& e) const { return e.get(); }
    void place(std::shared_ptr<Structure>& e, const Reference& r, const Vector2i& t) const {
        e->transform(t, r.rotation, r.scaling, r.x_reflection, *error);
    }
};

template <>
struct ElementOps<std::shared_ptr<Label>> {
    // Each label copy uses a fresh memo, so copies of one label share nothing with each other.
    std::shared_ptr<Label> copy(const std::shared_ptr<Label>& e) const {
        DeepCopyMemo memo;
        return Label::deep_copy(e, memo);
    }
    const void* identity(const std::shared_ptr<Label>& e) const { return e.get(); }
    void place(std::shared_ptr<Label>& e, const Reference& r, const Vector2i& t) const {
        e->transform(t, r.rotation, r.scaling, r.x_reflection);
    }
};

template <>
struct ElementOps<Polygon> {
    ErrorHandler* error;
    // Polygons are values: a copy is the value itself and no identity is given, so nothing is
    // shared between listings.
    Polygon copy(const Polygon& e) const { return e; }
    const void* identity(const Polygon&) const { return nullptr; }
    void place(Polygon& e, const Reference& r, const Vector2i& t) const {
        e.transform(t, r.rotation, r.scaling, r.x_reflection, *error);
    }
};

// Appends the elements of `source`, placed for every instance of the reference (element-major),
// to `out`. With `consume`, the last instance takes the element itself instead of a copy (an
// element object listed twice is still placed once per listing).
template <class E>
void place_through(const Reference& reference, Buckets<E>& source, bool consume,
                   const ElementOps<E>& ops, Buckets<E>& out) {
    // Holds the offsets of every instance in repetition order; each placement uses the reference
    // origin plus its offset.
    std::vector<Vector2i> offsets = reference.repetition.offsets();
    std::unordered_set<const void*> taken;
    for (auto& [bucket, list] : source) {
        std::vector<E>& target = out[bucket];
        for (E& element : list) {
            for (std::size_t k = 0; k < offsets.size(); ++k) {
                Vector2i t = reference.origin + offsets[k];
                const void* id = ops.identity(element);
                // Only the last instance of a consuming pass may take the element itself. With
                // three instances, element A is copied for k = 0 and 1 and moved in at k = 2.
                // `taken` makes a shared object be moved and transformed in place only once.
                // Elements without identity are always moved at the last instance.
                if (consume && k + 1 == offsets.size() && (!id || taken.insert(id).second)) {
                    ops.place(element, reference, t);
                    target.push_back(std::move(element));
                } else {
                    E copy = ops.copy(element);
                    ops.place(copy, reference, t);
                    target.push_back(std::move(copy));
                }
            }
        }
    }
}

// The collection scheme shared by every form: each component's own elements (unless its name is
// skipped), then what its references place, down to the depth; computed bottom-up.
template <class E, class Own>
void collect(const Component& root, int32_t depth, const SkipNames& skip, const ElementOps<E>& ops,
             Own&& own, Buckets<E>& out, ErrorHandler* error) {
    // Builds the children-first order once, then builds each node's buckets from its own elements
    // plus its children's stored results.
    std::vector<NodeKey> order;
    std::unordered_map<NodeKey, uint64_t, NodeKeyHash> consumers;
    if (!collection_order(root, depth, order, consumers, error)) return;
    std::unordered_map<NodeKey, Buckets<E>, NodeKeyHash> results;
    for (const NodeKey& node : order) {
        Buckets<E> result;
        const Component& c = *node.component;
        // A skipped name drops only the component's own elements; its references are still
        // collected.
        if (!skip.count(c.name)) own(c, result);
        if (node.depth != 0)
            for (const auto& reference : c.references) {
                if (!places_something(reference)) continue;
                NodeKey child{reference->component.get(), next_depth(node.depth)};
                auto it = results.find(child);
                // A child without a stored result contributes nothing.
                if (it == results.end()) continue;
                // The final consumer moves the child's elements instead of copying them and frees
                // the stored entry. As a result, a node's result is copied only for its other
                // consumers.
                bool last = --consumers[child] == 0;
                place_through(*reference, it->second, last, ops, result);
                if (last) results.erase(it);
            }
        // The root is matched by both component and normalized depth, because a limited walk can
        // reach the root's component again at a lower depth. A self-reference collected to depth 2
        // yields nodes at depths 2, 1 and 0 without a cycle error.
        if (node.component == &root && node.depth == (depth < 0 ? -1 : depth)) {
            // The root's result is moved into `out`, after whatever each bucket already holds.
            for (auto& [bucket, list] : result) {
                auto& target = out[bucket];
                for (E& e : list) target.push_back(std::move(e));
            }
        } else {
            results[node] = std::move(result);
        }
    }
}

// Own parts of each form.
auto own_structures(const Layer* only, bool single_bucket) {
    // One deep-copy memo per component covers all its layers. With single_bucket every layer lands
    // in the default Layer bucket, and `only` restricts the copy to one layer.
    return [only, single_bucket](const Component& c, Buckets<std::shared_ptr<Structure>>& out) {
        DeepCopyMemo memo;
        for (const auto& [layer, list] : c.structures) {
            if (only && layer != *only) continue;
            auto& target = out[single_bucket ? Layer{} : layer];
            for (const auto& s : list)
                if (s) target.push_back(deep_copy_structure(*s, memo));
        }
    };
}

auto own_labels(const Layer* only, bool single_bucket) {
    // Same scheme as own_structures, applied to labels.
    return [only, single_bucket](const Component& c, Buckets<std::shared_ptr<Label>>& out) {
        DeepCopyMemo memo;
        for (const auto& [layer, list] : c.labels) {
            if (only && layer != *only) continue;
            auto& target = out[single_bucket ? Layer{} : layer];
            for (const auto& l : list)
                if (l) target.push_back(Label::deep_copy(l, memo));
        }
    };
}

auto own_polygons(const Layer* only, ErrorHandler* error) {
    // Structures become polygons, all placed in the default Layer bucket whatever their layer;
    // `only` keeps one layer.
    return [only, error](const Component& c, Buckets<Polygon>& out) {
        for (const auto& [layer, list] : c.structures) {
            if (only && layer != *only) continue;
            auto& target = out[Layer{}];
            for (const auto& s : list)
                if (s) target.push_back(s->to_polygon(*error));
        }
    };
}

template <class E>
void append_buckets(Buckets<E>& from, std::map<Layer, std::vector<E>>& out) {
    // Moves elements into `out` layer by layer, after any already there.
    for (auto& [layer, list] : from) {
        auto& target = out[layer];
        for (E& e : list) target.push_back(std::move(e));
    }
}

template <class E>
void append_single(Buckets<E>& from, std::vector<E>& out) {
    // Flattens the buckets in the map's layer order.
    for (auto& [layer, list] : from)
        for (E& e : list) out.push_back(std::move(e));
}

// Runs the component form on the reference's component, then places the result.
template <class E, class Own>
void collect_through(const Reference& reference, int32_t depth, const SkipNames& skip,
                     const ElementOps<E>& ops, Own&& own, Buckets<E>& out, ErrorHandler* error) {
    // A reference that places nothing leaves `out` untouched. Otherwise the component is collected
    // to the same depth and then placed through every instance, consuming the temporary so the
    // last instance takes the originals.
    if (!reference.component || reference.repetition.size() == 0) return;
    Buckets<E> temporary;
    collect(*reference.component, depth, skip, ops, own, temporary, error);
    place_through(reference, temporary, true, ops, out);
}

}  // namespace

void Component::get_structures(StructureMap& out, int32_t depth, const SkipNames& skip,
                               ErrorHandler& error) const {
    // Adds to whatever `out` already holds on each layer.
    Buckets<std::shared_ptr<Structure>> result;
    collect(*this, depth, skip, ElementOps<std::shared_ptr<Structure>>{&error},
            own_structures(nullptr, false), result, &error);
    append_buckets(result, out);
}

void Component::get_layer_structures(std::vector<std::shared_ptr<Structure>>& out,
                                     const Layer& layer, int32_t depth, const SkipNames& skip,
                                     ErrorHandler& error) const {
    Buckets<std::shared_ptr<Structure>> result;
    // Collects one layer into a single bucket and flattens it into `out`.
    collect(*this, depth, skip, ElementOps<std::shared_ptr<Structure>>{&error},
            own_structures(&layer, true), result, &error);
    append_single(result, out);
}

std::vector<Polygon> Component::get_polygons(bool one_layer, const Layer& layer, int32_t depth,
                                             const SkipNames& skip, ErrorHandler& error) const {
    Buckets<Polygon> result;
    // one_layer decides whether `layer` restricts the polygons; the result is one flat list.
    collect(*this, depth, skip, ElementOps<Polygon>{&error},
            own_polygons(one_layer ? &layer : nullptr, &error), result, &error);
    std::vector<Polygon> out;
    append_single(result, out);
    return out;
}

void Component::get_labels(LabelMap& out, int32_t depth, const SkipNames& skip) const {
    Buckets<std::shared_ptr<Label>> result;
    // The label forms have no error handler, so null is passed through collection.
    collect(*this, depth, skip, ElementOps<std::shared_ptr<Label>>{}, own_labels(nullptr, false),
            result, nullptr);
    append_buckets(result, out);
}

void Component::get_layer_labels(std::vector<std::shared_ptr<Label>>& out, const Layer& layer,
                                 int32_t depth, const SkipNames& skip) const {
    Buckets<std::shared_ptr<Label>> result;
    collect(*this, depth, skip, ElementOps<std::shared_ptr<Label>>{}, own_labels(&layer, true),
            result, nullptr);
    append_single(result, out);
}

void Reference::get_structures(std::map<Layer, std::vector<std::shared_ptr<Structure>>>& out,
                               int32_t depth, const SkipNames& skip, ErrorHandler& error) const {
    Buckets<std::shared_ptr<Structure>> result;
    // The reference forms collect this reference's component and place the result through every
    // instance of the reference.
    collect_through(*this, depth, skip, ElementOps<std::shared_ptr<Structure>>{&error},
                    own_structures(nullptr, false), result, &error);
    append_buckets(result, out);
}

void Reference::get_layer_structures(std::vector<std::shared_ptr<Structure>>& out,
                                     const Layer& layer, int32_t depth, const SkipNames& skip,
                                     ErrorHandler& error) const {
    Buckets<std::shared_ptr<Structure>> result;
    collect_through(*this, depth, skip, ElementOps<std::shared_ptr<Structure>>{&error},
                    own_structures(&layer, true), result, &error);
    append_single(result, out);
}

std::vector<Polygon> Reference::get_polygons(bool one_layer, const Layer& layer, int32_t depth,
                                             const SkipNames& skip, ErrorHandler& error) const {
    Buckets<Polygon> result;
    collect_through(*this, depth, skip, ElementOps<Polygon>{&error},
                    own_polygons(one_layer ? &layer : nullptr, &error), result, &error);
    std::vector<Polygon> out;
    append_single(result, out);
    return out;
}

void Reference::get_labels(std::map<Layer, std::vector<std::shared_ptr<Label>>>& out, int32_t depth,
                           const SkipNames& skip) const {
    Buckets<std::shared_ptr<Label>> result;
    collect_through(*this, depth, skip, ElementOps<std::shared_ptr<Label>>{},
                    own_labels(nullptr, false), result, nullptr);
    append_buckets(result, out);
}

void Reference::get_layer_labels(std::vector<std::shared_ptr<Label>>& out, const Layer& layer,
                                 int32_t depth, const SkipNames& skip) const {
    Buckets<std::shared_ptr<Label>> result;
    collect_through(*this, depth, skip, ElementOps<std::shared_ptr<Label>>{},
                    own_labels(&layer, true), result, nullptr);
    append_single(result, out);
}

std::shared_ptr<Component> Reference::transformed_component(const std::string& new_name,
                                                            uint64_t index,
                                                            ErrorHandler& error) const {
    // Builds a new component holding the source component's contents placed as instance `index`.
    // The placement is origin plus that instance's offset, with this reference's reflection,
    // rotation and scaling.
    Vector2i offset = repetition.offset(index, error);
    // Returns null when computing the offset raised the handler to error level or above.
    if (error.level >= ErrorHandler::error) return nullptr;
    if (!component) {
        error.set_error("Reference is missing a component.");
        return nullptr;
    }
    const Component& source = *component;
    // The new component keeps the source's technology under the new name.
    auto result = std::make_shared<Component>(new_name, source.technology);
    DeepCopyMemo memo;
    Vector2i t = origin + offset;
    // An array stays one reference while its placed instances still form a repetition in the
    // same instance order; otherwise it is put in as one single reference per instance, which
    // keeps the instance numbering of the virtual connections. Expanded arrays map to the
    // position of their first single reference.
    std::unordered_map<const Reference*, size_t> expanded;
    for (const auto& reference : source.references) {
        if (!reference) continue;
        Repetition carried;
        // Only arrays of more than one instance can need expansion; a single instance is always
        // copied as one reference.
        const bool array = reference->repetition.size() > 1;
        if (array && !reference->repetition.transformed(x_reflection, rotation, scaling, carried)) {
            // Records where this array's singles start in the new reference list, for the virtual
            // net remapping below.
            expanded[reference.get()] = result->references.size();
            for (const Reference& single : reference->get_repetition()) {
                auto copy = std::make_shared<Reference>(single);
                // Each single takes the array's properties before it is placed.
                copy->copy_properties(*reference);
                copy->transform(t, x_reflection, rotation, scaling);
                result->references.push_back(std::move(copy));
            }
            continue;
        }
        auto copy = std::make_shared<Reference>(*reference);
        copy->transform(t, x_reflection, rotation, scaling);
        // After the copy is placed, a kept array takes the repetition transformed into the new
        // frame.
        if (array) copy->repetition = carried;
        // Only references kept whole are recorded in the memo; net members of expanded arrays are
        // resolved through `expanded` instead.
        memo.references[reference.get()] = copy;
        result->references.push_back(std::move(copy));
    }
    for (const auto& [layer, list] : source.structures)
        for (const auto& structure : list) {
            if (!structure) continue;
            // Structures are copied per listing with copy(), so each listing is transformed on its
            // own.
            auto copy = structure->copy();
            copy->transform(t, rotation, scaling, x_reflection, error);
            result->structures[layer].push_back(std::move(copy));
        }
    for (const auto& [layer, list] : source.labels)
        for (const auto& label : list) {
            if (!label) continue;
            // `seen` is read before deep_copy records the label. A label already in the memo is
            // not transformed again, so a label listed more than once is transformed only once.
            bool seen = memo.labels.count(label.get()) > 0;
            auto copy = Label::deep_copy(label, memo);
            if (!seen) copy->transform(t, rotation, scaling, x_reflection);
            result->labels[layer].push_back(std::move(copy));
        }
    for (const auto& [port_name, port] : source.ports) {
        if (!port) continue;
        // Ports follow the label rule: a port already in the memo is not transformed a second
        // time.
        bool seen = memo.ports.count(port.get()) > 0;
        auto copy = Port::deep_copy(port, memo);
        if (!seen) copy->transform(t, x_reflection, rotation, scaling);
        result->ports[port_name] = std::move(copy);
    }
    for (const auto& [port_name, port] : source.port3ds) {
        if (!port) continue;
        bool seen = memo.ports3d.count(port.get()) > 0;
        auto copy = Port3D::deep_copy(port, memo);
        if (!seen) copy->transform(t, x_reflection, rotation, scaling);
        result->port3ds[port_name] = std::move(copy);
    }
    // Models and the active model names are carried over unchanged.
    result->models = source.models;
    result->active_optical_model_name = source.active_optical_model_name;
    result->active_electrical_model_name = source.active_electrical_model_name;
    // Each instance connection is re-added through the new component, reporting into the same
    // handler.
    for (const auto& [end0, end1] : source.virtual_connections_by_instance())
        result->add_virtual_connection_by_instance(end0, end1, error);
    for (const auto& net : source.virtual_nets) {
        std::vector<VirtualNetMember> copy;
        for (const VirtualNetMember& member : net) {
            VirtualNetMember m = member;
            // A member whose reference was kept whole gets that reference's copy; any other
            // reference becomes null unless the expanded lookup below fills it.
            auto it = member.reference ? memo.references.find(member.reference.get())
                                       : memo.references.end();
            m.reference = it == memo.references.end() ? nullptr : it->second;
            // A member of an expanded array names the single reference of its instance; an
            // index beyond the instances stays beyond those of the first one.
            auto first = member.reference ? expanded.find(member.reference.get()) : expanded.end();
            // Suppose an array was expanded at position 4. A member with index 2 of its 3
            // instances maps to references[6] with index 0, while index 5 maps to references[4]
            // and keeps 5.
            if (first != expanded.end()) {
                const bool placed = member.repetition_index < member.reference->repetition.size();
                m.reference = result->references[first->second +
                                                 (placed ? member.repetition_index : 0)];
                if (placed) m.repetition_index = 0;
            }
            copy.push_back(std::move(m));
        }
        result->virtual_nets.push_back(std::move(copy));
    }
    return result;
}

}  // namespace ostra
