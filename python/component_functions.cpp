// Module functions over sets of components: `find_top_level` and `set_unique_names`.

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "component/component.hpp"
#include "python/component_arguments.hpp"
#include "python/component_object.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

using ostra::Component;

// The components given as arguments (each a Component or an iterator of components), in order;
// false with TypeError for anything else.
bool collect_components(PyObject* args, std::vector<std::shared_ptr<Component>>& components) {
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* argument = PyTuple_GET_ITEM(args, i);
        if (PyObject_TypeCheck(argument, &component_type)) {
            auto component = component_from_python(argument);
            if (!component) return false;
            components.push_back(std::move(component));
            continue;
        }
        if (!PyIter_Check(argument)) {
            PyErr_Format(PyExc_TypeError, "Argument %zd is not a 'Component' instance.", i);
            return false;
        }
        while (PyObject* item = PyIter_Next(argument)) {
            PyRef owned(item);
            if (!PyObject_TypeCheck(item, &component_type)) {
                PyErr_SetString(PyExc_TypeError, "Item in iterable is not a 'Component' instance.");
                return false;
            }
            auto component = component_from_python(item);
            if (!component) return false;
            components.push_back(std::move(component));
        }
        if (PyErr_Occurred()) return false;
    }
    return true;
}

// One registry of names for a whole renaming call.
class NameRegistry {
  public:
    // Gives the component a name no other registered component holds; true when it changed.
    bool register_component(Component& component) {
        std::string name = component.name.empty() ? "C_0" : component.name;
        auto found = holders_.find(name);
        if (found != holders_.end() && found->second != &component) {
            const std::string base = component.name.empty() ? "C" : component.name;
            for (uint64_t n = 1;; ++n) {
                name = base + "_" + std::to_string(n);
                found = holders_.find(name);
                if (found == holders_.end() || found->second == &component) break;
            }
        }
        holders_[name] = &component;
        if (name == component.name) return false;
        component.name = std::move(name);
        return true;
    }

  private:
    std::unordered_map<std::string, const Component*> holders_;
};

}  // namespace

PyObject* find_top_level_function(PyObject*, PyObject* args) {
    std::vector<std::shared_ptr<Component>> components;
    if (!collect_components(args, components)) return nullptr;
    std::unordered_set<const Component*> referenced;
    for (const auto& component : components)
        for (const auto& reference : component->references)
            if (reference && reference->component) referenced.insert(reference->component.get());
    std::vector<std::shared_ptr<Component>> top_level;
    std::unordered_set<const Component*> seen;
    for (const auto& component : components) {
        if (referenced.count(component.get()) || !seen.insert(component.get()).second) continue;
        top_level.push_back(component);
    }
    return components_to_list(top_level);
}

PyObject* set_unique_names_function(PyObject*, PyObject* args) {
    std::vector<std::shared_ptr<Component>> components;
    if (!collect_components(args, components)) return nullptr;
    NameRegistry registry;
    std::unordered_set<const Component*> visited;
    std::vector<std::shared_ptr<Component>> renamed;
    auto visit = [&](const std::shared_ptr<Component>& component) {
        if (!visited.insert(component.get()).second) return;
        if (registry.register_component(*component)) renamed.push_back(component);
    };
    if (!call_core([&] {
            for (const auto& component : components) {
                visit(component);
                // Dependencies in name order, so the outcome does not depend on addresses.
                std::vector<std::shared_ptr<Component>> dependencies;
                for (auto& entry : component->dependencies()) dependencies.push_back(entry.second);
                std::stable_sort(dependencies.begin(), dependencies.end(),
                                 [](const auto& a, const auto& b) { return a->name < b->name; });
                for (const auto& dependency : dependencies) visit(dependency);
            }
        }))
        return nullptr;
    return components_to_list(renamed);
}

const char find_top_level_doc[] =
    "find_top_level(*args)\n--\n\n"
    "Find the top-level components among the given components.\n\n"
    "Args:\n"
    "    *args: Components or iterators over components.\n\n"
    "Returns:\n"
    "    list[Component]: The components not referenced by any other given component.";

const char set_unique_names_doc[] =
    "set_unique_names(*args)\n--\n\n"
    "Give the components and their dependencies unique names.\n\n"
    "Args:\n"
    "    *args: Components or iterators over components.\n\n"
    "Returns:\n"
    "    list[Component]: The components that were renamed, in order of renaming.";

}  // namespace veltrane
