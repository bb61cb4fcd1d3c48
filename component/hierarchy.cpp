// Hierarchy walks: dependencies, reference cycles, technology replacement, layer edits and
// copies. Every walk is iterative.

#include <algorithm>
#include <unordered_set>

#include "circuit/model.hpp"
#include "component/component.hpp"
#include "component/detail/hierarchy_walk.hpp"
#include "core/structure.hpp"
#include "geometry/label.hpp"
#include "core/parametric_data.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"

namespace ostra {

// Walks the reference graph depth-first with an explicit stack and adds each referenced component
// to the set, keyed by address and holding its shared pointer. Null references and references with
// no component are skipped. This component enters the set only when some reference leads back to
// it. Components already in the set on entry are not expanded again.
void Component::collect_dependencies(DependencySet& set) const {
    std::vector<const Component*> stack{this};
    while (!stack.empty()) {
        const Component* current = stack.back();
        stack.pop_back();
        // References are pushed in reverse so that they are visited in list order.
        for (auto it = current->references.rbegin(); it != current->references.rend(); ++it) {
            const std::shared_ptr<Reference>& reference = *it;
            if (!reference || !reference->component) continue;
            // try_emplace succeeds only the first time a component is seen. A component shared by
            // several parents is therefore expanded once, and a reference cycle ends instead of
            // looping forever.
            if (set.try_emplace(reference->component.get(), reference->component).second)
                stack.push_back(reference->component.get());
        }
    }
}

// Starts from an empty set, so the result is every component reachable through references, each
// once.
DependencySet Component::dependencies() const {
    DependencySet set;
    collect_dependencies(set);
    return set;
}

std::shared_ptr<Component> Component::detect_dependency_cycle() const {
    // Strongly connected components (iterative Tarjan) mark every component on a cycle; the
    // answer is the first such component in depth-first pre-order from this one.
    struct Info {
        // Discovery order, assigned by visit(). Whether a component has been visited is decided by
        // its presence in the map.
        int64_t index = -1;
        int64_t low = 0;
        bool on_stack = false;
        bool cyclic = false;
        // Set when a component references itself. A one-member strongly connected component is a
        // cycle only in that case.
        bool self_loop = false;
    };
    std::unordered_map<const Component*, Info> info;
    // The walk uses raw pointers, so this map keeps the owning pointer of each reached component.
    // That owning pointer is what gets returned.
    std::unordered_map<const Component*, std::shared_ptr<Component>> holders;
    std::vector<const Component*> preorder;
    std::vector<const Component*> scc_stack;
    // Emulates recursion frames: a component and the index of the next reference to examine.
    std::vector<std::pair<const Component*, std::size_t>> call_stack;
    int64_t counter = 0;
    auto visit = [&](const Component* c) {
        Info& i = info[c];
        i.index = i.low = counter++;
        i.on_stack = true;
        scc_stack.push_back(c);
        preorder.push_back(c);
        call_stack.emplace_back(c, 0);
    };
    visit(this);
    while (!call_stack.empty()) {
        // The binding is taken again on every pass because visit() pushes onto call_stack, which
        // can move its elements.
        auto& [c, next] = call_stack.back();
        if (next < c->references.size()) {
            const auto& reference = c->references[next++];
            if (!reference || !reference->component) continue;
            const Component* child = reference->component.get();
            holders.try_emplace(child, reference->component);
            if (child == c) info[c].self_loop = true;
            auto found = info.find(child);
            if (found == info.end()) {
                visit(child);
            } else if (found->second.on_stack) {
                Info& ci = info[c];
                ci.low = std::min(ci.low, found->second.index);
            }
            continue;
        }
        // Every reference has been examined, so this frame returns. Its low link is passed to the
        // parent, as a recursive return would do.
        const Component* done = c;
        call_stack.pop_back();
        Info& di = info[done];
        if (!call_stack.empty()) {
            Info& parent = info[call_stack.back().first];
            parent.low = std::min(parent.low, di.low);
        }
        // A low link equal to the index means done is the root of a strongly connected component.
        // Its members are popped down to it and labelled.
        if (di.low == di.index) {
            std::vector<const Component*> members;
            const Component* member = nullptr;
            do {
                member = scc_stack.back();
                scc_stack.pop_back();
                info[member].on_stack = false;
                members.push_back(member);
            } while (member != done);
            // A cycle A→B→A yields the members {A, B} (size 2). A self-reference A→A yields {A}
            // with self_loop set. A plain chain A→B yields two single-member components, neither
            // cyclic.
            bool cyclic = members.size() > 1 || info[done].self_loop;
            for (const Component* m : members) info[m].cyclic = cyclic;
        }
    }
    // Scanning in discovery order returns the cyclic component found first from this one. nullptr
    // is returned when no component is cyclic.
    for (const Component* c : preorder) {
        if (!info[c].cyclic) continue;
        auto holder = holders.find(c);
        if (holder != holders.end()) return holder->second;
    }
    return nullptr;
}

// A null old_technology replaces the technology everywhere. Otherwise only components whose
// technology is the same pointer as old_technology are changed; equal contents are not enough. The
// change covers this component and every dependency, each once.
void Component::replace_technology(const std::shared_ptr<Technology>& new_technology,
                                   const std::shared_ptr<Technology>& old_technology) {
    if (!old_technology || technology == old_technology) technology = new_technology;
    for (auto& [address, component] : dependencies())
        if (!old_technology || component->technology == old_technology)
            component->technology = new_technology;
}

// Collects the keys of the structure and label maps of this component and all its dependencies. A
// layer is listed whenever its key exists, even if its list is empty.
LayerSet Component::layers(bool include_structures, bool include_labels) const {
    LayerSet result;
    if (!include_structures && !include_labels) return result;
    auto add = [&](const Component& c) {
        if (include_structures)
            for (const auto& entry : c.structures) result.insert(entry.first);
        if (include_labels)
            for (const auto& entry : c.labels) result.insert(entry.first);
    };
    add(*this);
    for (const auto& [address, component] : dependencies()) add(*component);
    return result;
}

namespace {

// Builds a separate map, so swapping layers such as {1→2, 2→1} works without merging. Layers
// missing from layer_map keep their layer. When two layers land on the same target, their lists
// are joined in source-map order. For example, with {1→3, 2→3} layer 1's list is moved in first
// and layer 2's is appended.
template <class T>
void remap(std::map<Layer, std::vector<std::shared_ptr<T>>>& map, const LayerMap& layer_map) {
    std::map<Layer, std::vector<std::shared_ptr<T>>> result;
    for (auto& [layer, list] : map) {
        auto target = layer_map.find(layer);
        Layer to = target == layer_map.end() ? layer : target->second;
        auto [it, inserted] = result.try_emplace(to, std::move(list));
        if (!inserted) it->second.insert(it->second.end(), list.begin(), list.end());
    }
    map = std::move(result);
}

// With keep true only layers in set survive. With keep false the layers in set are erased.
template <class T>
void filter(std::map<Layer, std::vector<std::shared_ptr<T>>>& map, const LayerSet& set, bool keep) {
    std::erase_if(map, [&](const auto& entry) { return (set.count(entry.first) > 0) != keep; });
}

// This component and, when asked, every dependency, each once.
template <class F>
void for_each_in_hierarchy(Component& root, bool include_dependencies, F&& f) {
    // The root is visited first and skipped among its dependencies when a cycle makes it its own
    // dependency. Skipping it avoids a second edit: remapping twice with {1→2, 2→3} would send
    // layer 1 on to 3.
    f(root);
    if (!include_dependencies) return;
    for (auto& [address, component] : root.dependencies())
        if (component.get() != &root) f(*component);
}

}  // namespace

void Component::remap_layers(const LayerMap& map, bool include_dependencies) {
    for_each_in_hierarchy(*this, include_dependencies, [&](Component& c) { remap(c.structures, map); });
}

void Component::filter_layers(const LayerSet& set, bool keep, bool include_dependencies) {
    for_each_in_hierarchy(*this, include_dependencies,
                          [&](Component& c) { filter(c.structures, set, keep); });
}

// Same walk as remap_layers, applied to labels only; structures stay untouched.
void Component::remap_label_layers(const LayerMap& map, bool include_dependencies) {
    for_each_in_hierarchy(*this, include_dependencies, [&](Component& c) { remap(c.labels, map); });
}

void Component::filter_label_layers(const LayerSet& set, bool keep, bool include_dependencies) {
    for_each_in_hierarchy(*this, include_dependencies,
                          [&](Component& c) { filter(c.labels, set, keep); });
}

namespace {

// Copies one component through the memo; the components its references place are copied by
// Reference::copy (already in the memo when the caller copied the hierarchy bottom-up).
std::shared_ptr<Component> copy_one(const Component& source, bool deep, bool copy_technology,
                                    DeepCopyMemo& memo) {
    // The result is stored in the memo before its contents are copied. A reference that leads back
    // to source during the copy therefore receives this partly built component rather than a
    // second copy. On any failure nullptr is returned, and the memo still holds the partial entry.
    auto found = memo.components.find(&source);
    if (found != memo.components.end()) return found->second;
    auto result = std::make_shared<Component>(source.name, source.technology);
    memo.components[&source] = result;
    // Without copy_technology the copy shares the source's technology pointer. A failed technology
    // copy ends the whole copy.
    if (copy_technology && source.technology) {
        result->technology = Technology::deep_copy(source.technology, memo);
        if (!result->technology) return nullptr;
    }
    result->references.reserve(source.references.size());
    // Each copy also records itself in memo.references, which copied_reference below relies on. A
    // null entry or a failed reference copy returns nullptr.
    for (const auto& reference : source.references) {
        std::shared_ptr<Reference> copy =
            reference ? reference->copy(deep, copy_technology, memo) : nullptr;
        if (!copy) return nullptr;
        result->references.push_back(std::move(copy));
    }
    for (const auto& [layer, list] : source.structures) {
        auto& out = result->structures[layer];
        out.reserve(list.size());
        // Null structures stay as null entries, so list positions match the source.
        for (const auto& structure : list)
            out.push_back(structure ? deep_copy_structure(*structure, memo) : nullptr);
    }
    for (const auto& [layer, list] : source.labels) {
        auto& out = result->labels[layer];
        out.reserve(list.size());
        for (const auto& label : list) out.push_back(label ? Label::deep_copy(label, memo) : nullptr);
    }
    // Maps an original reference to the copy made in the loop above. A reference not found in the
    // memo becomes null in the copied connection or net.
    auto copied_reference = [&](const std::shared_ptr<Reference>& reference) {
        if (!reference) return std::shared_ptr<Reference>();
        auto it = memo.references.find(reference.get());
        return it == memo.references.end() ? std::shared_ptr<Reference>() : it->second;
    };
    for (const VirtualConnection& connection : source.virtual_connections) {
        VirtualConnection copy = connection;
        copy.reference0 = copied_reference(connection.reference0);
        copy.reference1 = copied_reference(connection.reference1);
        result->virtual_connections.push_back(std::move(copy));
    }
    for (const auto& net : source.virtual_nets) {
        std::vector<VirtualNetMember> copy;
        copy.reserve(net.size());
        for (const VirtualNetMember& member : net) {
            VirtualNetMember m = member;
            m.reference = copied_reference(member.reference);
            copy.push_back(std::move(m));
        }
        result->virtual_nets.push_back(std::move(copy));
    }
    for (const auto& [port_name, port] : source.ports)
        result->ports[port_name] = port ? Port::deep_copy(port, memo) : nullptr;
    for (const auto& [port_name, port] : source.port3ds)
        result->port3ds[port_name] = port ? Port3D::deep_copy(port, memo) : nullptr;
    for (const auto& [terminal_name, terminal] : source.terminals)
        result->add_terminal(terminal ? Terminal::deep_copy(terminal, memo) : nullptr,
                             terminal_name, false, Layer{});
    // Models are looked up in memo.models, so a model used under several names or by several
    // components is copied once. The model copy is always deep, whatever deep says.
    for (const auto& [model_name, model] : source.models) {
        std::shared_ptr<Model> copy;
        if (model) {
            auto it = memo.models.find(model.get());
            if (it != memo.models.end()) {
                copy = it->second;
            } else {
                copy = model->copy(true, memo);
                if (!copy) return nullptr;
                memo.models[model.get()] = copy;
            }
        }
        result->models[model_name] = std::move(copy);
    }
    result->active_optical_model_name = source.active_optical_model_name;
    result->active_electrical_model_name = source.active_electrical_model_name;
    // Unlike models, parametric data follows the caller's deep flag.
    if (source.parametric_data) {
        result->parametric_data = source.parametric_data->copy(deep, memo);
        if (!result->parametric_data) return nullptr;
    }
    result->copy_properties(source);
    return result;
}

}  // namespace

// A component already in the memo is returned as is. A shallow copy copies only this component,
// and its references keep pointing at the original components.
std::shared_ptr<Component> Component::copy(bool deep, bool copy_technology, DeepCopyMemo& memo) {
    auto found = memo.components.find(this);
    if (found != memo.components.end()) return found->second;
    if (deep) {
        // Bottom-up, so that copying a reference finds its component's copy in the memo and the
        // copy never recurses down a deep hierarchy.
        std::vector<const Component*> order;
        // The post-order lists children before parents. Each Reference::copy of a deep child copy
        // then finds its component already in the memo.
        detail::hierarchy_post_order(*this, order, nullptr);
        for (const Component* c : order) {
            // The root is skipped here because it is copied last with the caller's flag.
            if (c == this) continue;
            if (!copy_one(*c, true, copy_technology, memo)) return nullptr;
        }
    }
    return copy_one(*this, deep, copy_technology, memo);
}

}  // namespace ostra
