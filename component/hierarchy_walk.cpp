/*
 * Lists a component hierarchy in post-order, children before parents, without recursion, and
 * reports a reference cycle through an optional error handler. It also builds the message text
 * used for such cycles.
 */
#include "component/detail/hierarchy_walk.hpp"

#include <cstddef>
#include <unordered_map>
#include <utility>

#include "component/component.hpp"
#include "core/error_handler.hpp"

namespace ostra {

std::string reference_cycle_message(const Component& component) {
    return "Reference cycle found in component '" + component.name + "'.";
}

namespace detail {

// Appends to order without clearing it. A component reached through a reference whose state is
// on_path closes a cycle: the walk stops and returns false with order partly filled. The done
// callback is consulted only for components not yet seen; those it accepts are neither listed nor
// expanded. Example: A→B, A→C, B→C gives the order C, B, A. C is skipped the second time because
// it is already finished.
bool hierarchy_post_order(const Component& root, std::vector<const Component*>& order,
                          ErrorHandler* error,
                          const std::function<bool(const Component*)>& done) {
    enum : char { on_path = 1, finished = 2 };
    std::unordered_map<const Component*, char> state;
    std::vector<std::pair<const Component*, std::size_t>> stack;
    stack.emplace_back(&root, 0);
    state[&root] = on_path;
    while (!stack.empty()) {
        // The binding is taken again each pass because stack.emplace_back can move the stack's
        // elements.
        auto& [component, next] = stack.back();
        if (next < component->references.size()) {
            const Reference* reference = component->references[next++].get();
            const Component* child = reference ? reference->component.get() : nullptr;
            if (!child) continue;
            auto known = state.find(child);
            if (known == state.end() && done && done(child)) continue;
            auto [it, inserted] = state.try_emplace(child, on_path);
            if (inserted) {
                stack.emplace_back(child, 0);
            } else if (it->second == on_path) {
                if (error) error->set_error(reference_cycle_message(*child));
                return false;
            }
            continue;
        }
        state[component] = finished;
        order.push_back(component);
        stack.pop_back();
    }
    return true;
}

}  // namespace detail
}  // namespace ostra
