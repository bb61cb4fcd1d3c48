/*
 * Prepares the components of a layout export and gives them unique names. One depth-first walk,
 * `export_walk`, visits each component reachable through references once and detects reference
 * cycles with an on-path set. A callback decides what each visited component is recorded as: the
 * source itself (`collect_export_components`) or a shallow copy passed through the pre-export
 * function (`copy_export_components`). `prepare_export_components` tries the non-owning route
 * first and falls back to renamed copies when a pre-export function is given or a collected name
 * is empty or repeated. `assign_unique_names` instead renames the source components permanently.
 */
#include "component/export.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "component/component.hpp"
#include "core/interrupt.hpp"

namespace ostra {

std::string unique_component_name(const Component& component, NameMap& names) {
    // An empty name competes for "C_0", so a component literally named "C_0" and an unnamed one
    // share one slot.
    std::string name = component.name.empty() ? std::string("C_0") : component.name;
    auto found = names.find(name);
    if (found == names.end()) {
        names.emplace(name, &component);
        return name;
    }
    // Asking again for a component already recorded under its own name gives the same name, so a
    // component met through several parents is not renamed twice.
    if (found->second == &component) return name;
    std::string base = component.name.empty() ? std::string("C") : component.name;
    // `emplace` both tests and claims the candidate. For example, if "pad" belongs to another
    // component and "pad_1" is taken, the loop tries "pad_2". For an empty name, "C_0" taken leads
    // to "C_1".
    for (uint64_t k = 1;; ++k) {
        std::string candidate = base + "_" + std::to_string(k);
        if (names.emplace(candidate, &component).second) return candidate;
    }
}

std::vector<std::shared_ptr<Component>> assign_unique_names(
    const std::vector<std::shared_ptr<Component>>& components) {
    NameMap names;
    std::vector<std::shared_ptr<Component>> renamed;
    // Only components whose name actually changes are reported, in the order they were met.
    auto rename = [&](const std::shared_ptr<Component>& c) {
        std::string name = unique_component_name(*c, names);
        if (name != c->name) {
            c->name = name;
            renamed.push_back(c);
        }
    };
    for (const auto& component : components) {
        if (!component) continue;
        rename(component);
        // Dependencies in name order, so that the outcome does not follow addresses.
        std::vector<std::shared_ptr<Component>> dependencies;
        for (const auto& entry : component->dependencies()) dependencies.push_back(entry.second);
        // Dependencies are dereferenced here without a null check. `stable_sort` keeps the
        // `dependencies()` order among equal names.
        std::stable_sort(dependencies.begin(), dependencies.end(),
                         [](const auto& a, const auto& b) { return a->name < b->name; });
        for (const auto& dependency : dependencies) rename(dependency);
    }
    return renamed;
}

namespace {

// Depth-first pre-order over the hierarchy below `root` with cycle detection. `enter` is called
// for every component not yet in the map and answers the component whose references are walked
// (the source itself or its copy), or null to stop.
template <class Enter>
bool export_walk(const Component& root, ExportMap& map, ErrorHandler& error, Enter&& enter) {
    // A root already exported (for example shared by two top components) is neither walked nor
    // entered again.
    if (map.count(&root)) return true;
    if (stop_for_interrupt(error)) return false;
    // The root is entered, and so recorded, before any child, which gives the parent-first order
    // of the list.
    std::shared_ptr<Component> first = enter(root);
    if (!first) return false;
    // Holds exactly the sources of the frames on the stack. A child found here closes a cycle,
    // while a child found only in the map was finished through another path.
    std::unordered_set<const Component*> on_path{&root};
    struct Frame {
        const Component* source;
        std::shared_ptr<Component> walked;
        std::size_t next;
    };
    // `frame` is fetched again on every iteration because `push_back` may reallocate the stack.
    std::vector<Frame> stack{{&root, first, 0}};
    while (!stack.empty()) {
        if (stop_for_interrupt(error)) return false;
        Frame& frame = stack.back();
        if (frame.next >= frame.walked->references.size()) {
            on_path.erase(frame.source);
            stack.pop_back();
            continue;
        }
        // The index is advanced before a child frame is pushed, so this frame resumes at the next
        // reference when it is back on top.
        const auto& reference = frame.walked->references[frame.next++];
        const Component* child = reference ? reference->component.get() : nullptr;
        if (!child) continue;
        if (on_path.count(child)) {
            error.set_error(reference_cycle_message(*child));
            return false;
        }
        // Checked after the cycle test, so a component that is still open is reported as a cycle,
        // not skipped.
        if (map.count(child)) continue;
        std::shared_ptr<Component> walked = enter(*child);
        if (!walked) return false;
        on_path.insert(child);
        stack.push_back({child, std::move(walked), 0});
    }
    return true;
}

}  // namespace

bool collect_export_components(const Component& component, ExportList& list, ExportMap& map,
                               ErrorHandler& error) {
    return export_walk(component, map, error, [&](const Component& c) {
        // No-op deleter: the list and map hold the caller's own components without owning them.
        std::shared_ptr<Component> pointer(const_cast<Component*>(&c), [](Component*) {});
        map[&c] = pointer;
        list.push_back(pointer);
        return pointer;
    });
}

bool copy_export_components(const Component& component, ExportList& list, ExportMap& map,
                            DeepCopyMemo& memo, const PreExportFunction& pre_export,
                            ErrorHandler& error) {
    return export_walk(component, map, error, [&](const Component& c) -> std::shared_ptr<Component> {
        // One memo is shared by every top component in `prepare_export_components`.
        std::shared_ptr<Component> copy = const_cast<Component&>(c).copy(false, false, memo);
        if (!copy) {
            error.set_error("Unable to copy component '" + c.name + "' for export.");
            return nullptr;
        }
        // A refused copy is never put into the map or list, and the whole walk stops.
        if (pre_export && !pre_export(copy)) {
            error.set_error("Pre-export function failed for component '" + c.name + "'.");
            return nullptr;
        }
        map[&c] = copy;
        list.push_back(copy);
        return copy;
    });
}

bool prepare_export_components(const std::vector<std::shared_ptr<Component>>& top,
                               ExportList& list, ExportMap& map,
                               const PreExportFunction& pre_export, ErrorHandler& error) {
    // The non-owning route is possible only without a pre-export function, since that function
    // would modify the caller's components.
    if (!pre_export) {
        for (const auto& component : top)
            if (component && !collect_export_components(*component, list, map, error)) return false;
        std::unordered_set<std::string> names;
        bool names_ok = true;
        // Stops at the first empty or repeated name; one is enough to require copies.
        for (const auto& component : list)
            if (component->name.empty() || !names.insert(component->name).second) {
                names_ok = false;
                break;
            }
        if (names_ok) return true;
        // Cleared so the copy pass does not skip components already mapped to their sources.
        list.clear();
        map.clear();
    }
    DeepCopyMemo memo;
    for (const auto& component : top)
        if (component && !copy_export_components(*component, list, map, memo, pre_export, error))
            return false;
    NameMap names;
    std::string renamed;
    // The list is in parent-first order, so earlier components keep their names. For example, of
    // two "wg" components the first stays "wg" and the second becomes "wg_1".
    for (const auto& component : list) {
        if (stop_for_interrupt(error)) return false;
        std::string name = unique_component_name(*component, names);
        if (name == component->name) continue;
        component->name = name;
        // Builds "a', 'b" so the warning's outer quotes complete each name.
        renamed += (renamed.empty() ? "" : "', '") + name;
    }
    if (!renamed.empty())
        error.warn("The following components have been renamed in the layout because all names "
                   "must be non-empty and unique: '" + renamed + "'.");
    return true;
}

std::string default_layout_filename(const std::string& name, const std::string& extension) {
    std::string result;
    // Keeps printable ASCII including space. For example, "mmi 2x2/v1" with ".gds" gives "mmi
    // 2x2v1.gds".
    for (unsigned char c : name)
        if (c >= 32 && c <= 126 && c != '/' && c != ':' && c != '\\') result.push_back(static_cast<char>(c));
    if (result.empty()) result = "component";
    return result + extension;
}

}  // namespace ostra
