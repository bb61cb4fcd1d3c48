// Reference.update: re-runs the parametric functions behind a reference's technology, component
// and active model with the reference's update arguments merged with the call's own.

#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "circuit/model.hpp"
#include "component/component.hpp"
#include "python/component_object.hpp"
#include "python/component_regeneration.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/parametric_attributes.hpp"
#include "python/py_lumped_model.hpp"
#include "python/py_model.hpp"
#include "python/py_ref.hpp"
#include "python/py_update_kwargs.hpp"
#include "python/reference_object.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

using ostra::Component;
using ostra::Technology;

const char modified_message[] =
    "Component '%s' will not be updated because it has been modified after creation.";

// What one update call changed: the result list of (object, keyword arguments before) and the
// replaced contents, so that a failure can put every object back as it was.
class UpdateJournal {
  public:
    bool open() {
        list_ = PyRef(PyList_New(0));
        return static_cast<bool>(list_);
    }

    // Appends (object, kwargs) to the result list; both borrowed.
    bool record(PyObject* object, PyObject* kwargs) {
        PyRef item(PyTuple_Pack(2, object, kwargs));
        return item && PyList_Append(list_.get(), item.get()) == 0;
    }

    void technology_replaced(std::shared_ptr<Technology> technology,
                             std::shared_ptr<Technology> previous) {
        if (previous) steps_.push_back({std::move(technology), std::move(previous), {}, {}});
    }

    void component_replaced(std::shared_ptr<Component> component,
                            std::shared_ptr<Component> previous) {
        if (previous) steps_.push_back({{}, {}, std::move(component), std::move(previous)});
    }

    // Gives every replaced object its previous contents back, newest first; the pending Python
    // error stays.
    void roll_back() {
        for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
            if (step->technology) step->technology->replace_contents(*step->previous_technology);
            if (step->component) step->component->swap_contents(*step->previous_component);
        }
        steps_.clear();
    }

    PyObject* release_list() { return list_.release(); }

  private:
    struct Step {
        std::shared_ptr<Technology> technology;
        std::shared_ptr<Technology> previous_technology;
        std::shared_ptr<Component> component;
        std::shared_ptr<Component> previous_component;
    };
    PyRef list_;
    std::vector<Step> steps_;
};

// The stored keyword dict of parametric data (a new reference), or a new empty dict.
PyObject* kwargs_before(const std::shared_ptr<ostra::ParametricData>& data) {
    auto* python_data = python_parametric_data(data);
    if (python_data && python_data->kwargs()) return Py_NewRef(python_data->kwargs());
    return PyDict_New();
}

// Entries of an update dictionary (0 when absent); -1 with the error set.
Py_ssize_t entry_count(PyObject* object) { return object ? PyObject_Size(object) : 0; }

// Adds the entries of `source` (may be null) whose keys `target` lacks.
bool merge_missing(PyObject* target, PyObject* source) {
    return !source || PyDict_Merge(target, source, 0) == 0;
}

// Model updates are given per model when every key is a str and every value a dict.
bool is_per_model(PyObject* updates) {
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(updates, &position, &key, &value))
        if (!PyUnicode_Check(key) || !PyDict_Check(value)) return false;
    return true;
}

// Merges model updates without overriding: a flat dict whole, a per-model dict only its entry
// for `model_name`.
bool merge_model_updates(PyObject* target, PyObject* source, PyObject* model_name) {
    if (!source) return true;
    if (!PyDict_Check(source) || !is_per_model(source)) return merge_missing(target, source);
    PyObject* entry = PyDict_GetItemWithError(source, model_name);
    if (!entry) return !PyErr_Occurred();
    PyRef held = PyRef::borrow(entry);
    return merge_missing(target, held.get());
}

bool has_function_name(const Component& component) {
    auto* data = python_parametric_data(component.parametric_data);
    return data && data->function() && PyUnicode_Check(data->function());
}

// Updates a component through the journal, with `updates` (may be null) as keyword arguments and
// `before` as the keyword arguments it is listed with.
bool update_recorded(const std::shared_ptr<Component>& component, PyObject* before,
                     PyObject* updates, UpdateJournal& journal) {
    PyRef object(component_to_python(component));
    if (!object || !journal.record(object.get(), before)) return false;
    std::shared_ptr<Component> previous;
    if (!update_component(object.get(), nullptr, updates, &previous)) return false;
    journal.component_replaced(component, std::move(previous));
    return true;
}

// Regenerates, children before parents, every component below `top` made by a parametric
// function with the technology `technology`, unless it was modified after creation (a warning).
// `top` itself is not regenerated. Each component is visited once, also when shared or on a
// reference cycle.
bool chain_update(const std::shared_ptr<Technology>& technology,
                  const std::shared_ptr<Component>& top, UpdateJournal& journal) {
    std::unordered_set<const Component*> visited{top.get()};
    std::unordered_set<const Component*> handled;
    const auto step = [&](const std::shared_ptr<Component>& component) {
        if (!has_function_name(*component) || component->technology != technology ||
            !handled.insert(component.get()).second)
            return true;
        const int match = component_matches_parametric(component, nullptr);
        if (match < 0) return false;
        if (match == 0)
            return PyErr_WarnFormat(PyExc_RuntimeWarning, 1, modified_message,
                                    component->name.c_str()) == 0;
        PyRef before(PyDict_New());
        return before && update_recorded(component, before.get(), nullptr, journal);
    };
    std::vector<std::pair<std::shared_ptr<Component>, size_t>> stack{{top, 0}};
    while (!stack.empty()) {
        auto& [component, next] = stack.back();
        if (next >= component->references.size()) {
            const std::shared_ptr<Component> finished = std::move(component);
            stack.pop_back();
            if (!stack.empty() && !step(finished)) return false;
            continue;
        }
        const auto& reference = component->references[next++];
        std::shared_ptr<Component> child = reference ? reference->component : nullptr;
        if (!child) continue;
        if (visited.insert(child.get()).second) {
            stack.emplace_back(std::move(child), 0);
            continue;
        }
        if (!step(child)) return false;
    }
    return true;
}

const char* const argument_messages[] = {
    "Argument 'technology_updates' must be a dictionary.",
    "Argument 'component_updates' must be a dictionary.",
    "Argument 'model_updates' must be a dictionary.",
};

// Steps of Reference.update after the arguments were checked; false with the Python error set.
bool run_update(const std::shared_ptr<Component>& component, PyObject* const given[3],
                PyObject* const stored[3], bool chain, bool electrical, UpdateJournal& journal) {
    // Technology, then every component made with it.
    const Py_ssize_t technology_given = entry_count(given[0]);
    const Py_ssize_t technology_stored = entry_count(stored[0]);
    if (technology_given < 0 || technology_stored < 0) return false;
    bool technology_updated = false;
    if (technology_given > 0 || technology_stored > 0) {
        const std::shared_ptr<Technology> technology = component->technology;
        PyRef object(technology_to_python(technology));
        if (!object) return false;
        PyRef before(kwargs_before(technology->parametric_data));
        PyRef updates(PyDict_New());
        if (!before || !updates || !journal.record(object.get(), before.get()) ||
            !merge_missing(updates.get(), given[0]) || !merge_missing(updates.get(), stored[0]))
            return false;
        std::shared_ptr<Technology> previous;
        if (!update_technology(object.get(), nullptr, updates.get(), &previous)) return false;
        journal.technology_replaced(technology, std::move(previous));
        technology_updated = true;
        if (chain && !chain_update(technology, component, journal)) return false;
    }

    // The referenced component.
    const Py_ssize_t component_given = entry_count(given[1]);
    const Py_ssize_t component_stored = entry_count(stored[1]);
    if (component_given < 0 || component_stored < 0) return false;
    const bool by_dicts = component_given > 0 || component_stored > 0;
    if (by_dicts || (chain && technology_updated && has_function_name(*component))) {
        int match = 1;
        if (!by_dicts) {
            match = component_matches_parametric(component, nullptr);
            if (match < 0) return false;
            if (match == 0 && PyErr_WarnFormat(PyExc_RuntimeWarning, 1, modified_message,
                                               component->name.c_str()) < 0)
                return false;
        }
        if (match == 1) {
            PyRef before(kwargs_before(component->parametric_data));
            PyRef updates(PyDict_New());
            if (!before || !updates || !merge_missing(updates.get(), given[1]) ||
                !merge_missing(updates.get(), stored[1]) ||
                !update_recorded(component, before.get(), updates.get(), journal))
                return false;
        }
    }

    // The active model of the classification, as the regenerated component names it.
    PyRef model_name(text_to_python(electrical ? component->active_electrical_model_name
                                               : component->active_optical_model_name));
    PyRef updates(PyDict_New());
    if (!model_name || !updates ||
        !merge_model_updates(updates.get(), given[2], model_name.get()) ||
        !merge_model_updates(updates.get(), stored[2], model_name.get()))
        return false;
    if (PyDict_GET_SIZE(updates.get()) == 0) return true;
    const std::shared_ptr<ostra::Model> model = component->get_active_model(electrical);
    if (!as_py_lumped_model(model) && !as_py_model(model)) {
        PyErr_Format(PyExc_RuntimeError, "Component '%s' has no active model after update.",
                     component->name.c_str());
        return false;
    }
    PyRef object(model_to_python(model));
    if (!object) return false;
    PyRef before(kwargs_before(model->parametric_data));
    if (!before || !journal.record(object.get(), before.get())) return false;
    PyRef result(update_python_model(model, nullptr, updates.get()));
    return static_cast<bool>(result);
}

// Reference.update(technology_updates=None, component_updates=None, model_updates=None,
//                  chain_technology_updates=True, classification="optical")
PyObject* reference_object_update(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"technology_updates", "component_updates", "model_updates",
                                     "chain_technology_updates", "classification", nullptr};
    PyObject* given[3] = {};
    int chain = 1;
    const char* classification = "optical";
    // The format names `connect`, as the method always has.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOOps:connect", const_cast<char**>(keywords),
                                     &given[0], &given[1], &given[2], &chain, &classification))
        return nullptr;
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    for (int i = 0; i < 3; ++i) {
        if (given[i] && !PyDict_Check(given[i])) {
            PyErr_SetString(PyExc_TypeError, argument_messages[i]);
            return nullptr;
        }
    }
    const std::string kind(classification);
    if (kind != "electrical" && kind != "optical") {
        PyErr_SetString(PyExc_ValueError,
                        "Argument 'classification' must be one of 'electrical' or 'optical'.");
        return nullptr;
    }
    const std::shared_ptr<Component> component = reference->component;
    if (!component) {
        PyErr_SetString(PyExc_RuntimeError, "Reference is missing a component.");
        return nullptr;
    }
    // Held for the whole call: the update functions may replace the reference's dictionaries.
    const std::shared_ptr<ostra::UpdateKwargs> holder_owner = reference->update_kwargs;
    auto* holder = dynamic_cast<PyUpdateKwargs*>(holder_owner.get());
    PyRef held[3];
    PyObject* stored[3] = {};
    for (int i = 0; i < 3; ++i) {
        held[i] = PyRef::borrow(holder ? holder->slot(i) : nullptr);
        stored[i] = held[i].get();
    }
    UpdateJournal journal;
    if (!journal.open()) return nullptr;
    if (!run_update(component, given, stored, chain != 0, kind == "electrical", journal)) {
        journal.roll_back();
        return nullptr;
    }
    return journal.release_list();
}

}  // namespace

PyMethodDef reference_update_methods[] = {
    {"update", method_cast<reference_object_update>(), METH_VARARGS | METH_KEYWORDS,
     "update($self, technology_updates=None, component_updates=None, model_updates=None, "
     "chain_technology_updates=True, classification=\"optical\")\n--\n\n"
     "Apply updates to this reference's technology, component and model.\n\n"
     "The reference's ``technology_updates``, ``component_updates`` and ``model_updates`` are "
     "used; the arguments override their entries with matching keys. The technology is updated "
     "first, then all components that use it (when ``chain_technology_updates`` is set), then "
     "the referenced component, and at last its active model. Model updates may be given per "
     "model name; only the active model is updated. When an update fails, every object updated "
     "before it in this call gets its previous contents back.\n\n"
     "Args:\n"
     "    technology_updates (dict): Keyword arguments for :func:`Technology.update`.\n"
     "    component_updates (dict): Keyword arguments for :func:`Component.update`.\n"
     "    model_updates (dict): Keyword arguments for :func:`Model.update`, flat or per model "
     "name.\n"
     "    chain_technology_updates (bool): Also update the components that use the updated "
     "technology.\n"
     "    classification (str): Which active model to update: ``\"optical\"`` or "
     "``\"electrical\"``.\n\n"
     "Returns:\n"
     "    list[tuple]: The updated objects with the parametric keyword arguments each had "
     "before, in update order."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace veltrane
