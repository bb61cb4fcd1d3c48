// Text forms and equality of components and references. Equality walks the two hierarchies
// with a work list (no recursion) and compares each pair of components once, so shared
// subcomponents cost one comparison and reference cycles terminate.

#include <cmath>
#include <set>
#include <sstream>
#include <unordered_set>

#include "circuit/model.hpp"
#include "component/component.hpp"
#include "component/update_kwargs.hpp"
#include "core/structure.hpp"
#include "core/structure_comparison.hpp"
#include "geometry/label.hpp"
#include "geometry/transform.hpp"
#include "core/parametric_data.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_mode.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"

namespace ostra {

// The repr form quotes the name and nests the technology's own repr, or "None" when the component
// has no technology. The plain form reads "Unnamed Component" for an empty name and "Component
// \"name\"" otherwise.
std::string Component::to_string(bool repr) const {
    if (repr)
        return "Component(name=\"" + name + "\", technology=" +
               (technology ? technology->to_string(true) : std::string("None")) + ")";
    if (name.empty()) return "Unnamed Component";
    return "Component \"" + name + "\"";
}

namespace {

// Center, bend radius and both flags must match exactly, and input directions are compared with
// is_congruent over a 360 period. Specs match when they are the same pointer (two nulls included)
// or both present and equal by value.
bool ports_equal(const Port& a, const Port& b) {
    if (a.center != b.center || a.bend_radius != b.bend_radius || a.extended != b.extended ||
        a.inverted != b.inverted || !is_congruent(a.input_direction, b.input_direction, 360.0))
        return false;
    if (a.spec == b.spec) return true;
    return a.spec && b.spec && *a.spec == *b.spec;
}

// Centers must match exactly, and input vectors may differ only by a length below 1e-16. Modes
// follow the same rule as port specs: same pointer, or both present and equal by value.
bool ports3d_equal(const Port3D& a, const Port3D& b) {
    if (a.center != b.center) return false;
    if (length(a.input_vector - b.input_vector) >= 1e-16) return false;
    if (a.mode == b.mode) return true;
    return a.mode && b.mode && *a.mode == *b.mode;
}

// Both std::maps are sorted by key, so once the sizes agree a walk in step compares them key by
// key. A shared pointer skips the value comparison, and a null value matches only a null.
template <class T, class Eq>
bool maps_equal(const std::map<std::string, std::shared_ptr<T>>& a,
                const std::map<std::string, std::shared_ptr<T>>& b, Eq eq) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first) return false;
        if (i->second == j->second) continue;
        if (!i->second || !j->second || !eq(*i->second, *j->second)) return false;
    }
    return true;
}

// This walk has no size check of its own: it steps through `b` alongside `a`, so callers compare
// the map sizes first, as components_equal does. Lists are compared position by position, where
// two nulls match and one null fails.
template <class T, class Eq>
bool layer_maps_equal(const std::map<Layer, std::vector<std::shared_ptr<T>>>& a,
                      const std::map<Layer, std::vector<std::shared_ptr<T>>>& b, Eq eq) {
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second.size() != j->second.size()) return false;
        for (std::size_t k = 0; k < i->second.size(); ++k) {
            const auto& x = i->second[k];
            const auto& y = j->second[k];
            if (!x || !y) {
                if (x || y) return false;
                continue;
            }
            if (!eq(*x, *y)) return false;
        }
    }
    return true;
}

// A connection end by the position of its reference in the component's list (-1 when the
// reference is missing), so that a component and its copy compare equal.
using EndKey = std::tuple<int64_t, std::string, uint64_t>;
using ConnectionKey = std::pair<EndKey, EndKey>;

// try_emplace keeps the first index, so a reference listed twice is known by its earlier position.
std::unordered_map<const Reference*, int64_t> reference_positions(const Component& c) {
    std::unordered_map<const Reference*, int64_t> position;
    for (std::size_t i = 0; i < c.references.size(); ++i)
        position.try_emplace(c.references[i].get(), static_cast<int64_t>(i));
    return position;
}

// Example: a connection from references[2] port "P0" instance 1 to a reference no longer in the
// list becomes ((2, "P0", 1), (-1, "P1", 0)) if the far port is "P1" at index 0. Null ends also
// give -1.
std::vector<ConnectionKey> connection_keys(const Component& c) {
    auto position = reference_positions(c);
    auto pos = [&](const std::shared_ptr<Reference>& r) -> int64_t {
        auto it = r ? position.find(r.get()) : position.end();
        return it == position.end() ? -1 : it->second;
    };
    std::vector<ConnectionKey> result;
    for (const VirtualConnection& v : c.virtual_connections)
        result.push_back({{pos(v.reference0), v.port_name0, v.repetition_index0},
                          {pos(v.reference1), v.port_name1, v.repetition_index1}});
    return result;
}

// Connections are undirected: the same two ends match in either order.
bool connections_match(const ConnectionKey& a, const ConnectionKey& b) {
    return (a.first == b.first && a.second == b.second) ||
           (a.first == b.second && a.second == b.first);
}

// Every element of `a` matched by a distinct element of `b` (sizes already equal).
template <class T, class Match>
bool multiset_match(const std::vector<T>& a, const std::vector<T>& b, Match match) {
    // Each element takes the first unused element of `b` that matches it, at quadratic cost. Both
    // match functions used here are equivalence relations, so elements that match each other are
    // interchangeable, and this first-fit choice never blocks a pairing that exists.
    std::vector<bool> used(b.size(), false);
    for (const T& x : a) {
        bool found = false;
        for (std::size_t j = 0; j < b.size() && !found; ++j)
            if (!used[j] && match(x, b[j])) used[j] = found = true;
        if (!found) return false;
    }
    return true;
}

using NetKey = std::tuple<int64_t, std::string, uint64_t>;

// Each net becomes a set, so the order of its members and any duplicates do not matter. A member's
// port name is not part of its key.
std::vector<std::set<NetKey>> net_keys(const Component& c) {
    auto position = reference_positions(c);
    std::vector<std::set<NetKey>> result;
    for (const auto& net : c.virtual_nets) {
        std::set<NetKey> keys;
        for (const VirtualNetMember& member : net) {
            auto it = member.reference ? position.find(member.reference.get()) : position.end();
            keys.emplace(it == position.end() ? -1 : it->second, member.terminal_name,
                         member.repetition_index);
        }
        result.push_back(std::move(keys));
    }
    return result;
}

// Compares pairs of components from a work list; a pair met again is taken as equal (it is
// either being compared or already passed), which ends cycles.
class HierarchyComparison {
  public:
    // Pairs are taken from the back, so the walk goes depth first, and it stops at the first
    // unequal pair. Errors that model or parametric comparisons report into error_ fail the result
    // even when every pair compared equal.
    bool run() {
        while (!pending_.empty()) {
            auto [a, b] = pending_.back();
            pending_.pop_back();
            if (!components_equal(*a, *b)) return false;
        }
        return error_.level < ErrorHandler::error;
    }

    // Compares placement fields now and queues the components.
    bool references_equal(const Reference& a, const Reference& b) {
        // Origin, reflection and repetition must match exactly, scaling must agree within 1e-16,
        // and rotation is compared modulo 360. Distinct components are only queued here, so a true
        // result is final only after run(). For update kwargs, a null `a` facing a non-null `b`
        // fails.
        if (&a == &b) return true;
        if (a.origin != b.origin || a.x_reflection != b.x_reflection ||
            !(std::fabs(a.scaling - b.scaling) < 1e-16) ||
            a.repetition.columns != b.repetition.columns || a.repetition.rows != b.repetition.rows ||
            a.repetition.spacing != b.repetition.spacing)
            return false;
        if (!is_congruent(a.rotation, b.rotation, 360.0)) return false;
        if (a.component != b.component) {
            if (!a.component || !b.component) return false;
            queue(a.component.get(), b.component.get());
        }
        if (a.update_kwargs != b.update_kwargs) {
            if (!a.update_kwargs || !a.update_kwargs->equals(b.update_kwargs)) return false;
        }
        return true;
    }

    // seen_ holds ordered pairs, so each pair enters the work list at most once. A pair met again
    // through a cycle or a shared child is not requeued and so counts as equal.
    void queue(const Component* a, const Component* b) {
        if (a == b) return;
        if (seen_.insert({a, b}).second) pending_.emplace_back(a, b);
    }

  private:
    bool components_equal(const Component& a, const Component& b) {
        // The cheap checks come first (name, container sizes, active model names), so the walks
        // that follow can step through both components in parallel.
        if (&a == &b) return true;
        if (a.name != b.name) return false;
        if (a.references.size() != b.references.size() ||
            a.structures.size() != b.structures.size() || a.labels.size() != b.labels.size() ||
            a.models.size() != b.models.size() ||
            a.virtual_connections.size() != b.virtual_connections.size() ||
            a.virtual_nets.size() != b.virtual_nets.size() ||
            a.active_optical_model_name != b.active_optical_model_name ||
            a.active_electrical_model_name != b.active_electrical_model_name)
            return false;
        if (a.technology && b.technology && a.technology != b.technology &&
            !(*a.technology == *b.technology))
            return false;
        if (!layer_maps_equal(a.structures, b.structures, [](const Structure& x, const Structure& y) {
                return structures_equal(x, y);
            }))
            return false;
        if (!layer_maps_equal(a.labels, b.labels,
                              [](const Label& x, const Label& y) { return x == y; }))
            return false;
        if (!maps_equal(a.ports, b.ports, ports_equal) ||
            !maps_equal(a.port3ds, b.port3ds, ports3d_equal) ||
            !maps_equal(a.terminals, b.terminals, terminals_equal))
            return false;
        // References are compared by position, so the same references in a different order make
        // the components unequal. Child components are queued rather than compared recursively.
        for (std::size_t i = 0; i < a.references.size(); ++i) {
            const auto& x = a.references[i];
            const auto& y = b.references[i];
            if (x == y) continue;
            if (!x || !y || !references_equal(*x, *y)) return false;
        }
        // Connections and nets are matched as multisets of position-based keys. Their order in the
        // lists is free, but the positions of the references they name are not.
        if (!multiset_match(connection_keys(a), connection_keys(b), connections_match))
            return false;
        if (!multiset_match(net_keys(a), net_keys(b),
                            [](const auto& x, const auto& y) { return x == y; }))
            return false;
        // The models maps are walked in step, which relies on the size check above. An equals call
        // that reports into error_ fails the pair even if it returns true.
        for (auto i = a.models.begin(), j = b.models.begin(); i != a.models.end(); ++i, ++j) {
            if (i->first != j->first) return false;
            if (!i->second || !j->second) {
                if (i->second || j->second) return false;
                continue;
            }
            if (i->second != j->second && !i->second->equals(j->second, error_)) return false;
        }
        // The data match when they are the same pointer or when `a`'s equals accepts `b`, so a
        // null `a` against a present `b` fails.
        if (a.parametric_data != b.parametric_data) {
            if (!a.parametric_data || !a.parametric_data->equals(b.parametric_data, error_))
                return false;
        }
        return error_.level < ErrorHandler::error;
    }

    struct PairHash {
        // Scaling the first hash before the xor makes (a, b) and (b, a) hash differently, as the
        // ordered pairs in seen_ require.
        std::size_t operator()(const std::pair<const Component*, const Component*>& p) const noexcept {
            return std::hash<const void*>{}(p.first) * 31u ^ std::hash<const void*>{}(p.second);
        }
    };
    std::vector<std::pair<const Component*, const Component*>> pending_;
    std::unordered_set<std::pair<const Component*, const Component*>, PairHash> seen_;
    ErrorHandler error_;
};

}  // namespace

// Comparing a component with itself queues nothing, so run() sees an empty list and returns true.
bool Component::equals(const Component& other) const {
    HierarchyComparison comparison;
    comparison.queue(this, &other);
    return comparison.run();
}

// Because && short-circuits, the queued components are compared only when the placement fields
// already match.
bool Reference::equals(const Reference& other) const {
    HierarchyComparison comparison;
    return comparison.references_equal(*this, other) && comparison.run();
}

}  // namespace ostra
