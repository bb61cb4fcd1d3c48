/*
 * Finds the roots of a component set in two passes. The first collects every component that a
 * non-context member references directly. The second keeps, in input order and once each, the
 * members that are neither referenced nor context cells. Members must be non-null, while null
 * references and null components are skipped.
 */
#include "component/top_level.hpp"

#include <unordered_set>

#include "component/component.hpp"

namespace ostra {

std::vector<std::shared_ptr<Component>> top_level_components(
    const std::vector<std::shared_ptr<Component>>& components) {
    std::unordered_set<const Component*> referenced;
    for (const auto& component : components) {
        if (is_layout_context_cell(component->name)) continue;
        for (const auto& reference : component->references)
            if (reference && reference->component) referenced.insert(reference->component.get());
    }
    std::vector<std::shared_ptr<Component>> top_level;
    std::unordered_set<const Component*> seen;
    for (const auto& component : components) {
        if (is_layout_context_cell(component->name) || referenced.count(component.get()) ||
            !seen.insert(component.get()).second)
            continue;
        top_level.push_back(component);
    }
    return top_level;
}

}  // namespace ostra
