// The module function `s_matrix`: a component's S matrix over samples of random variables. The
// variables are gathered into tables (insertion order, so a seed always maps to the same
// samples), the affected technologies, components and models are rebuilt for every sample in a
// fixed order, the model computations run up to `parallel_jobs` at a time, and every rebuilt
// object gets its starting keyword arguments back at the end, also when the sweep fails.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "circuit/sweep_samples.hpp"
#include "component/component.hpp"
#include "component/reference.hpp"
#include "python/component_object.hpp"
#include "python/component_regeneration.hpp"
#include "python/converters.hpp"
#include "python/model_runs.hpp"
#include "python/object_lookup.hpp"
#include "python/parametric_attributes.hpp"
#include "python/py_model.hpp"
#include "python/py_ref.hpp"
#include "python/random_variable_object.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"
#include "technology/technology.hpp"

namespace veltrane {

namespace {

using VariablePtr = std::shared_ptr<PyRandomVariable>;
using VariableList = std::vector<VariablePtr>;

// Variables of one object by name, in insertion order; a later variable of the same name
// replaces the earlier one in its place.
struct NameTable {
    // Name and variable pairs in first-insertion order; names come from text_of, so lookup is by
    // string content.
    std::vector<std::pair<std::string, VariablePtr>> entries;

    // Linear search keeps the order: putting a, b, then a again leaves [new a, b] instead of
    // moving a to the end.
    void put(const std::string& name, VariablePtr variable) {
        for (auto& entry : entries) {
            if (entry.first == name) {
                entry.second = std::move(variable);
                return;
            }
        }
        entries.emplace_back(name, std::move(variable));
    }
    // Variables in table order; values_dict turns this into the keyword arguments of a rebuild.
    VariableList variables() const {
        VariableList list;
        for (const auto& entry : entries) list.push_back(entry.second);
        return list;
    }
};

// Name tables of objects, in the order the objects were first met.
template <class T>
struct ObjectTable {
    // Rows are matched by shared_ptr identity, so two objects with equal content get separate
    // rows.
    std::vector<std::pair<std::shared_ptr<T>, NameTable>> rows;

    // Returns the existing row or appends an empty one; callers that only query use find, which
    // never inserts.
    NameTable& row(const std::shared_ptr<T>& object) {
        for (auto& entry : rows)
            if (entry.first == object) return entry.second;
        rows.emplace_back(object, NameTable{});
        return rows.back().second;
    }
    NameTable* find(const std::shared_ptr<T>& object) {
        for (auto& entry : rows)
            if (entry.first == object) return &entry.second;
        return nullptr;
    }
    // Removes the first matching row; erasing an absent object does nothing.
    void erase(const std::shared_ptr<T>& object) {
        for (auto it = rows.begin(); it != rows.end(); ++it) {
            if (it->first == object) {
                rows.erase(it);
                return;
            }
        }
    }
};

// Indices 0, 1 and 2 name the technology, component and model groups; the same index selects
// ReferenceUpdate::groups and the keys of the "updates" dict handed to the model.
constexpr const char* update_keys[3] = {"technology_updates", "component_updates",
                                        "model_updates"};

// A set of variables by identity, in insertion order.
void add_unique(VariableList& list, const VariablePtr& variable) {
    // Identity is pointer equality, so two distinct variables with the same name are both kept.
    for (const auto& item : list)
        if (item == variable) return;
    list.push_back(variable);
}

// One '(ref_spec, updates)' argument: the reference specification tuple and the variables of each
// update group, indexed like update_keys.
struct ReferenceUpdate {
    PyRef ref_spec;
    VariableList groups[3];
};

// An object with a copy of its keyword arguments taken before the first sample; reset applies the
// copy again.
template <class T>
struct Saved {
    std::shared_ptr<T> object;
    PyRef kwargs;
};

// UTF-8 text of a Python string; a null or non-string object yields an empty string and the
// conversion error is cleared, so callers never see a failure from it.
std::string text_of(PyObject* str) {
    Py_ssize_t size = 0;
    const char* text = str ? PyUnicode_AsUTF8AndSize(str, &size) : nullptr;
    if (!text) {
        PyErr_Clear();
        return {};
    }
    return std::string(text, static_cast<size_t>(size));
}

// A new reference to the variable's current value, or to None when it has none.
PyObject* value_or_none(const VariablePtr& variable) {
    return Py_NewRef(variable->value ? variable->value : Py_None);
}

// {name: value} over variables (None for a variable without value); null with a Python error.
PyObject* values_dict(const VariableList& variables) {
    // Keys are the variables' name objects; two variables with equal names collapse to one key,
    // the later value winning.
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& variable : variables) {
        PyRef value(value_or_none(variable));
        if (PyDict_SetItem(dict.get(), variable->name ? variable->name : Py_None, value.get()) < 0)
            return nullptr;
    }
    return dict.release();
}

// Sleeps 300 ms with the interpreter lock released.
void poll_pause() {
    // Releasing the lock lets model runners that need the interpreter make progress while run
    // waits between status polls.
    Py_BEGIN_ALLOW_THREADS;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Py_END_ALLOW_THREADS;
}

// Options, objects and tables of one s_matrix call. The public methods are meant to run in order:
// set_main_objects, gather, order_updates, run, then reset, each relying on the state the previous
// one left.
class Sweep {
  public:
    // Options.
    bool show_progress = true;
    long long random_samples = 0;
    long long corner_samples = 0;
    double corner_coverage = 0.95;
    long long parallel_jobs = 0;
    bool chain_technology_updates = true;
    bool chain_component_updates = true;
    PyObject* component_args = nullptr;    // borrowed tuple
    PyObject* component_kwargs = nullptr;  // borrowed dict or null
    PyObject* model_kwargs = nullptr;      // borrowed dict or null
    PyObject* callback = nullptr;          // borrowed callable or null
    // Seeded once by s_matrix_sweep_function and handed to make_sweep_samples.
    std::mt19937 engine;

    // True when any frequency is below 6e12; selects which active model take_active_model asks the
    // component for.
    bool electrical = false;
    std::vector<double> frequencies;
    // When set, the main component is remade by calling this function for every sample, replacing
    // component_object, instead of updating one object in place.
    PyRef component_function;  // the callable that makes the main component, when given

    // Main objects: initial (found when the call began) and current (after the latest rebuild).
    PyRef initial_component_object, component_object;
    // Rebuilds can replace the current component, technology and model, while the tables stay
    // keyed by the initial objects; comparisons with the initial_* pointers map a table row to the
    // current object.
    std::shared_ptr<ostra::Component> initial_component, component;
    std::shared_ptr<ostra::Technology> initial_technology, technology;
    std::shared_ptr<ostra::Model> initial_model, model;
    PyRef technology_object, model_object;

    // Tables and lists.
    ObjectTable<ostra::Component> component_table;
    ObjectTable<ostra::Technology> technology_table;
    ObjectTable<ostra::Model> model_table;
    // Every variable named in a '(ref_spec, updates)' argument, once each, in first-seen order.
    VariableList reference_set;
    std::vector<ReferenceUpdate> reference_updates;
    // Variables that are not fixed, in the column order of the sample vectors: component tables,
    // technology tables, model tables, then reference_set.
    VariableList sampled;
    // Components to rebuild, each with its own variables (possibly none), in rebuild order:
    // referenced components before the components that reference them.
    std::vector<std::pair<std::shared_ptr<ostra::Component>, VariableList>> component_updates;
    std::vector<Saved<ostra::Technology>> saved_technologies;
    std::vector<Saved<ostra::Component>> saved_components;
    std::vector<Saved<ostra::Model>> saved_models;
    // Column order of the returned variable list and of each sample's values tuple: technologies,
    // components in rebuild order, models, then reference_set.
    VariableList update_order;

    bool set_main_objects(PyObject* argument);
    bool gather(PyObject* args);
    bool order_updates();
    PyObject* run(const std::vector<std::vector<double>>& samples);
    // Rebuilds every object with its saved keyword arguments; false with a Python error only
    // when a warning became an exception.
    bool reset();

  private:
    bool take_active_model(const char* message);
    PyObject* main_object(const char* which);
    VariablePtr parse_variable_argument(PyObject* argument);
    bool parse_reference_updates(PyObject* argument);
    bool enter_variable(const VariablePtr& variable);
    bool enter_stored_variables(const std::shared_ptr<ostra::ParametricData>& data,
                                PyObject* owner, NameTable& table);
    int collect(const std::shared_ptr<ostra::Component>& target, PyObject* args,
                std::vector<const ostra::Component*>& visited,
                std::vector<std::pair<std::shared_ptr<ostra::Component>, VariableList>>& out);
    bool update_sample(size_t index, const std::vector<double>& sample, PyObject* values_list,
                       PyObject* callback_args, PyRef& start_kwargs);
    PyObject* call_component_function(PyObject* args, PyObject* kwargs);
};

// Calls the component function and checks the result type; returns a new reference, or null with
// an exception set.
PyObject* Sweep::call_component_function(PyObject* args, PyObject* kwargs) {
    PyRef result(PyObject_Call(component_function.get(), args, kwargs));
    if (!result) return nullptr;
    if (!PyObject_TypeCheck(result.get(), &component_type)) {
        PyErr_SetString(PyExc_TypeError,
                        "Return object from 'component' function must be a Component instance.");
        return nullptr;
    }
    return result.release();
}

// Refreshes technology and model from the current component, which a rebuild may have replaced.
// `message` is a format with two %s: the component name, then "electrical" or "optical".
bool Sweep::take_active_model(const char* message) {
    technology = component->technology;
    model = component->get_active_model(electrical);
    if (!model) {
        PyErr_Format(PyExc_RuntimeError, message, component->name.c_str(),
                     electrical ? "electrical" : "optical");
        return false;
    }
    return true;
}

// Accepts a Component or a callable, which is called at once with component_args and
// component_kwargs to get the first component. Records the technology (possibly null), the active
// model and its Python owner, then copies them into the initial_* fields that later lookups
// compare against.
bool Sweep::set_main_objects(PyObject* argument) {
    if (PyObject_TypeCheck(argument, &component_type)) {
        component_object = PyRef::borrow(argument);
    } else if (PyCallable_Check(argument)) {
        component_function = PyRef::borrow(argument);
        component_object = PyRef(
            call_component_function(component_args, component_kwargs));
        if (!component_object) return false;
    } else {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'component' must be a Component instance or a callable that "
                        "returns a Component instance.");
        return false;
    }
    component = component_from_python(component_object.get());
    // An object without a core and without a pending exception is reported through
    // raise_uninitialized.
    if (!component) return PyErr_Occurred() ? false : (raise_uninitialized(argument), false);
    if (!take_active_model("Component '%s' has no active %s model.")) return false;
    // Without a technology, technology_object stays empty and the "technology" selector resolves
    // to None.
    if (technology) {
        technology_object = PyRef(technology_to_python(technology));
        if (!technology_object) return false;
    }
    PyObject* python_model = owner_of(*model);
    if (!python_model) {
        PyErr_SetString(PyExc_RuntimeError, "Model has no Python object.");
        return false;
    }
    model_object = PyRef::borrow(python_model);
    initial_component_object = PyRef::borrow(component_object.get());
    initial_component = component;
    initial_technology = technology;
    initial_model = model;
    return true;
}

PyObject* Sweep::main_object(const char* which) {
    const std::string name(which);
    if (name == "component") return component_object.get();
    if (name == "technology") return technology_object ? technology_object.get() : Py_None;
    if (name == "model") return model_object.get();
    return nullptr;
}

// Adds the variables stored in an object's parametric data to its name table, reparenting each to
// `owner`. Missing data or a stored value that is not a list adds nothing and is not an error;
// items that are not RandomVariables are skipped.
bool Sweep::enter_stored_variables(const std::shared_ptr<ostra::ParametricData>& data,
                                   PyObject* owner, NameTable& table) {
    PyParametricData* python_data = python_parametric_data(data);
    PyObject* list = python_data ? python_data->random_variables() : nullptr;
    if (!list || !PyList_Check(list)) return true;
    PyRef items(PySequence_List(list));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        VariablePtr variable = random_variable_from_python(PyList_GET_ITEM(items.get(), i));
        if (!variable) continue;
        if (variable->parent != owner) PyRandomVariable::replace(variable->parent, owner);
        table.put(text_of(variable->name), variable);
    }
    return true;
}

// Files a variable under the table of its parent's type. A variable without a parent, or with a
// parent of any other type, is accepted but joins no table, so it is neither sampled nor applied.
bool Sweep::enter_variable(const VariablePtr& variable) {
    PyObject* parent = variable->parent;
    const std::string name = text_of(variable->name);
    if (!parent) return true;
    if (PyObject_TypeCheck(parent, &component_type)) {
        auto target = component_from_python(parent);
        if (target) component_table.row(target).put(name, variable);
    } else if (PyObject_TypeCheck(parent, &technology_type)) {
        auto target = reinterpret_cast<TechnologyObject*>(parent)->core;
        if (target) technology_table.row(target).put(name, variable);
    } else if (PyObject_TypeCheck(parent, &model_type)) {
        auto target = model_from_python(parent);
        if (target) model_table.row(target).put(name, variable);
    }
    // Returns false only when a conversion left an exception.
    return !PyErr_Occurred();
}

// The parametric data slot of a Component, Technology or Model instance; null for others.
std::shared_ptr<ostra::ParametricData>* parametric_slot(PyObject* object) {
    if (PyObject_TypeCheck(object, &component_type)) {
        auto core = component_from_python(object);
        return core ? &core->parametric_data : nullptr;
    }
    if (PyObject_TypeCheck(object, &technology_type)) {
        auto& core = reinterpret_cast<TechnologyObject*>(object)->core;
        return core ? &core->parametric_data : nullptr;
    }
    if (PyObject_TypeCheck(object, &model_type)) {
        auto core = model_from_python(object);
        return core ? &core->parametric_data : nullptr;
    }
    return nullptr;
}

// Three argument forms yield a variable: a RandomVariable itself, (name, selector) looking up a
// stored variable by name, and (name, selector, kwargs) creating a new one. The selector is
// "component", "technology" or "model", or an instance of one of those types.
VariablePtr Sweep::parse_variable_argument(PyObject* argument) {
    if (PyObject_TypeCheck(argument, &random_variable_type)) {
        VariablePtr variable = random_variable_from_python(argument);
        if (!variable) {
            raise_uninitialized(argument);
            return nullptr;
        }
        // A variable without a parent is attached to the main component, so it is applied when the
        // main component is rebuilt.
        if (!variable->parent || variable->parent == Py_None)
            PyRandomVariable::replace(variable->parent, component_object.get());
        return variable;
    }
    PyObject* name = PyTuple_GET_ITEM(argument, 0);
    PyObject* selector = PyTuple_GET_ITEM(argument, 1);
    PyObject* object = nullptr;
    if (PyUnicode_Check(selector)) {
        object = main_object(text_of(selector).c_str());
        if (!object) {
            PyErr_SetString(PyExc_TypeError,
                            "'object' string can only be 'component', 'model', or 'technology'.");
            return nullptr;
        }
    } else if (PyObject_TypeCheck(selector, &component_type) ||
               PyObject_TypeCheck(selector, &technology_type) ||
               PyObject_TypeCheck(selector, &model_type)) {
        object = selector;
    }
    // Also reached when "technology" was selected but the component has no technology.
    if (!object || object == Py_None) {
        PyErr_SetString(PyExc_TypeError,
                        "'object' must be a string or an instance of 'Technology', 'Component', "
                        "or 'Model'.");
        return nullptr;
    }
    // The third item becomes the keyword arguments of RandomVariable(name, object).
    if (PyTuple_GET_SIZE(argument) == 3) {
        PyRef args(PyTuple_Pack(2, name, object));
        if (!args) return nullptr;
        PyRef created(PyObject_Call(reinterpret_cast<PyObject*>(&random_variable_type),
                                    args.get(), PyTuple_GET_ITEM(argument, 2)));
        if (!created) return nullptr;
        return random_variable_from_python(created.get());
    }
    // Searches the object's stored variables by name; the first match is returned, reparented to
    // `object` when needed.
    const std::string wanted = text_of(name);
    std::shared_ptr<ostra::ParametricData>* slot = parametric_slot(object);
    PyParametricData* data = slot ? python_parametric_data(*slot) : nullptr;
    PyObject* list = data ? data->random_variables() : nullptr;
    if (list && PyList_Check(list)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            VariablePtr variable = random_variable_from_python(PyList_GET_ITEM(list, i));
            if (!variable || text_of(variable->name) != wanted) continue;
            if (variable->parent != object) PyRandomVariable::replace(variable->parent, object);
            return variable;
        }
    }
    PyErr_Format(PyExc_KeyError, "%S does not have a random variable '%s'.", object,
                 wanted.c_str());
    return nullptr;
}

// Reads the three update groups from the dict, skipping absent keys. Each variable joins its group
// and reference_set once; the entry is kept only when some group held at least one variable.
bool Sweep::parse_reference_updates(PyObject* argument) {
    PyObject* ref_spec = PyTuple_GET_ITEM(argument, 0);
    PyObject* updates = PyTuple_GET_ITEM(argument, 1);
    if (!PyTuple_Check(ref_spec) || !PyDict_Check(updates)) {
        PyErr_SetString(PyExc_TypeError,
                        "In tuple '(ref_spec, updates)', 'ref_spec' must be a tuple, and "
                        "'updates' a dictionary.");
        return false;
    }
    ReferenceUpdate entry;
    entry.ref_spec = PyRef::borrow(ref_spec);
    bool any = false;
    for (int group = 0; group < 3; ++group) {
        PyObject* items = PyDict_GetItemString(updates, update_keys[group]);
        if (!items) continue;
        if (!PySequence_Check(items)) {
            PyErr_Format(PyExc_TypeError,
                         "'updates[\"%s\"]' be a sequence of 'RandomVariable' instances.",
                         update_keys[group]);
            return false;
        }
        PyRef list(PySequence_List(items));
        if (!list) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
            VariablePtr variable = random_variable_from_python(PyList_GET_ITEM(list.get(), i));
            if (!variable) {
                PyErr_Format(PyExc_TypeError,
                             "'updates[\"%s\"][%zd]' is not a 'RandomVariable' instance.",
                             update_keys[group], i);
                return false;
            }
            add_unique(entry.groups[group], variable);
            add_unique(reference_set, variable);
            any = true;
        }
    }
    if (any) reference_updates.push_back(std::move(entry));
    return true;
}

// With only component and frequencies, the variables stored on the main component, technology and
// model are used; otherwise each further positional argument is read in order. A tuple whose first
// item is a string names a variable, as in ("width", "component"); a tuple starting with anything
// else is a '(ref_spec, updates)' pair.
bool Sweep::gather(PyObject* args) {
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    if (count == 2) {
        // row() creates a row even when nothing gets stored in it, hence the removal of empty rows
        // below.
        if (!enter_stored_variables(component->parametric_data, component_object.get(),
                                    component_table.row(component)))
            return false;
        if (technology && !enter_stored_variables(technology->parametric_data,
                                                  technology_object.get(),
                                                  technology_table.row(technology)))
            return false;
        if (!enter_stored_variables(model->parametric_data, model_object.get(),
                                    model_table.row(model)))
            return false;
        // Objects whose name table stayed empty get no entry.
        std::erase_if(component_table.rows, [](const auto& r) { return r.second.entries.empty(); });
        std::erase_if(technology_table.rows,
                      [](const auto& r) { return r.second.entries.empty(); });
        std::erase_if(model_table.rows, [](const auto& r) { return r.second.entries.empty(); });
        return true;
    }
    for (Py_ssize_t i = 2; i < count; ++i) {
        PyObject* argument = PyTuple_GET_ITEM(args, i);
        const bool is_variable = PyObject_TypeCheck(argument, &random_variable_type);
        if (!is_variable &&
            (!PyTuple_Check(argument) ||
             (PyTuple_GET_SIZE(argument) != 2 && PyTuple_GET_SIZE(argument) != 3))) {
            PyErr_SetString(PyExc_TypeError,
                            "Arguments must be RandomVariable instances or tuples of length 2 or "
                            "3 with '(parameter_name, object)', '(parameter_name, object, "
                            "random_variable_kwargs)', or '(ref_spec, updates)'.");
            return false;
        }
        if (is_variable || PyUnicode_Check(PyTuple_GET_ITEM(argument, 0))) {
            VariablePtr variable = parse_variable_argument(argument);
            if (!variable || !enter_variable(variable)) return false;
        } else if (!parse_reference_updates(argument)) {
            return false;
        }
        // Catches an exception left by a step that still reported success.
        if (PyErr_Occurred()) return false;
    }
    return true;
}

// Depth-first walk of the reference tree, children before the component itself, appending
// components to rebuild to `out`. Returns 1 when `target` will be rebuilt, 0 when not, -1 with an
// exception set. A child that will be rebuilt marks its parent only when chain_component_updates
// is on.
int Sweep::collect(const std::shared_ptr<ostra::Component>& target, PyObject* args,
                   std::vector<const ostra::Component*>& visited,
                   std::vector<std::pair<std::shared_ptr<ostra::Component>, VariableList>>& out) {
    // The component starts marked when technology chaining is on and its technology has variables
    // of its own.
    bool flag = chain_technology_updates && target->technology &&
                technology_table.find(target->technology) != nullptr;
    PyRef empty(PyTuple_New(0));
    if (!empty) return -1;
    for (const auto& reference : target->references) {
        const auto& child = reference ? reference->component : nullptr;
        // Visited components are skipped, so a component reached through several references is
        // handled once.
        if (!child || std::find(visited.begin(), visited.end(), child.get()) != visited.end())
            continue;
        const int updated = collect(child, empty.get(), visited, out);
        if (updated < 0) return -1;
        if (chain_component_updates && updated) flag = true;
    }
    // Marked visited after its children, which makes the order of `out` the rebuild order.
    visited.push_back(target.get());
    // A component with its own variables is rebuilt with them whether or not it is marked, and
    // leaves component_table so that order_updates does not walk it again.
    if (NameTable* names = component_table.find(target)) {
        out.emplace_back(target, names->variables());
        component_table.erase(target);
        return 1;
    }
    PyParametricData* data = python_parametric_data(target->parametric_data);
    // A marked component without its own variables is rebuilt only if it has a parametric function
    // and still matches it for `args`; `args` is component_args for the main component and empty
    // for all others.
    if (flag && data && data->function()) {
        const int matches = component_matches_parametric(target, args);
        if (matches < 0) return -1;
        if (matches) {
            out.emplace_back(target, VariableList{});
        } else if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                                    "Component '%s' will not be updated because it has been "
                                    "modified after creation.",
                                    target->name.c_str()) < 0) {
            // A warning turned into an exception ends the walk.
            return -1;
        }
    }
    return flag ? 1 : 0;
}

// A copy of the stored keyword arguments (a new empty dict when absent).
PyObject* saved_kwargs(std::shared_ptr<ostra::ParametricData>& slot) {
    // Creates the Python parametric data when absent, so the result is always a dict or null with
    // an exception.
    PyParametricData& data = ensure_python_parametric_data(slot);
    PyObject* kwargs = data.kwargs();
    return kwargs && PyDict_Check(kwargs) ? PyDict_Copy(kwargs) : PyDict_New();
}

// Fixes the sample columns, the rebuild order, the saved keyword arguments and the result columns,
// in that order.
bool Sweep::order_updates() {
    // Runs before collect, which erases component_table rows as it reaches them.
    for (auto* table : {&component_table.rows}) {
        for (auto& row : *table)
            for (const auto& entry : row.second.entries)
                if (entry.second->variant != RandomVariableVariant::fixed)
                    sampled.push_back(entry.second);
    }
    for (auto& row : technology_table.rows)
        for (const auto& entry : row.second.entries)
            if (entry.second->variant != RandomVariableVariant::fixed)
                sampled.push_back(entry.second);
    for (auto& row : model_table.rows)
        for (const auto& entry : row.second.entries)
            if (entry.second->variant != RandomVariableVariant::fixed)
                sampled.push_back(entry.second);
    for (const auto& variable : reference_set)
        if (variable->variant != RandomVariableVariant::fixed) sampled.push_back(variable);

    std::vector<const ostra::Component*> visited;
    // The main component's tree first, with component_args.
    if (collect(component, component_args, visited, component_updates) < 0) return false;
    // Components with variables that the main tree never reaches are walked next, and their lists
    // go to the front, so they are rebuilt before the main tree. Each pass removes at least the
    // first row, so the loop ends.
    while (!component_table.rows.empty()) {
        std::vector<std::pair<std::shared_ptr<ostra::Component>, VariableList>> front;
        PyRef empty(PyTuple_New(0));
        if (!empty) return false;
        const auto first = component_table.rows.front().first;
        if (collect(first, empty.get(), visited, front) < 0) return false;
        component_table.erase(first);  // reached already through another component
        component_updates.insert(component_updates.begin(), front.begin(), front.end());
    }

    // Keyword arguments are copied before any sample runs, so reset can restore the starting
    // state.
    for (auto& row : technology_table.rows) {
        PyRef kwargs(saved_kwargs(row.first->parametric_data));
        if (!kwargs) return false;
        saved_technologies.push_back({row.first, std::move(kwargs)});
        for (const auto& entry : row.second.entries) update_order.push_back(entry.second);
    }
    for (auto& [target, variables] : component_updates) {
        PyRef kwargs(saved_kwargs(target->parametric_data));
        if (!kwargs) return false;
        saved_components.push_back({target, std::move(kwargs)});
        update_order.insert(update_order.end(), variables.begin(), variables.end());
    }
    for (auto& row : model_table.rows) {
        PyRef kwargs(saved_kwargs(row.first->parametric_data));
        if (!kwargs) return false;
        saved_models.push_back({row.first, std::move(kwargs)});
        for (const auto& entry : row.second.entries) update_order.push_back(entry.second);
    }
    update_order.insert(update_order.end(), reference_set.begin(), reference_set.end());
    return true;
}

// Sets the sampled variables from one sample, rebuilds technologies, components and models in that
// order, calls the callback, builds this sample's start keyword arguments in `start_kwargs`, and
// stores the values tuple at `index` of `values_list`.
bool Sweep::update_sample(size_t index, const std::vector<double>& sample, PyObject* values_list,
                          PyObject* callback_args, PyRef& start_kwargs) {
    for (size_t i = 0; i < sampled.size(); ++i) {
        // sample[i] is a CDF value applied to sampled[i]; the returned object is only checked for
        // failure.
        PyRef value(random_variable_set_by_cdf(*sampled[i], sample[i]));
        if (!value) return false;
    }
    PyRef empty(PyTuple_New(0));
    if (!empty) return false;
    for (auto& row : technology_table.rows) {
        PyRef kwargs(values_dict(row.second.variables()));
        if (!kwargs) return false;
        // The row keyed by the initial technology is applied to the current one, which a rebuilt
        // main component may have replaced.
        auto target = row.first == initial_technology ? technology : row.first;
        PyRef object(technology_to_python(target));
        if (!object || !update_technology(object.get(), empty.get(), kwargs.get(), nullptr))
            return false;
    }
    for (auto& [entry, variables] : component_updates) {
        PyRef kwargs(values_dict(variables));
        if (!kwargs) return false;
        // Components other than the main one are updated with empty positional arguments and only
        // their own variables.
        if (entry != initial_component) {
            PyRef object(component_to_python(entry));
            if (!object || !update_component(object.get(), empty.get(), kwargs.get(), nullptr))
                return false;
            continue;
        }
        // Merged without overwriting, so variable values win: with width = 0.5 and
        // component_kwargs {"width": 1, "gap": 2}, the rebuild gets {"width": 0.5, "gap": 2}.
        if (component_kwargs && PyDict_Merge(kwargs.get(), component_kwargs, 0) < 0) return false;
        if (component_function) {
            component_object = PyRef(call_component_function(component_args, kwargs.get()));
            if (!component_object) return false;
            component = component_from_python(component_object.get());
            if (!component) return false;
        } else if (!update_component(component_object.get(), component_args, kwargs.get(),
                                     nullptr)) {
            return false;
        }
        // The rebuilt main component may carry another technology and active model; the model rows
        // and the job start use these.
        if (!take_active_model("Component '%s' has no active %s model after update."))
            return false;
    }
    for (auto& row : model_table.rows) {
        PyRef kwargs(values_dict(row.second.variables()));
        if (!kwargs) return false;
        auto target = row.first == initial_model ? model : row.first;
        PyRef updated(update_python_model(target, empty.get(), kwargs.get()));
        if (!updated) return false;
    }
    if (callback) {
        // Called with the (component, variables) tuple that run packed once before the loop.
        PyRef result(PyObject_Call(callback, callback_args, nullptr));
        if (!result) return false;
    }

    // Start keywords of this sample alone: a runner that keeps them never sees later samples.
    start_kwargs = PyRef(model_kwargs ? PyDict_Copy(model_kwargs) : PyDict_New());
    PyRef updates(PyDict_New());
    if (!start_kwargs || !updates) return false;
    // Entries with equal ref_spec merge into one inner dict: `updates` maps each ref_spec to
    // {group key: {name: value}}.
    for (const auto& entry : reference_updates) {
        PyObject* groups = PyDict_GetItemWithError(updates.get(), entry.ref_spec.get());
        PyRef fresh;
        if (!groups) {
            if (PyErr_Occurred()) return false;
            fresh = PyRef(PyDict_New());
            if (!fresh || PyDict_SetItem(updates.get(), entry.ref_spec.get(), fresh.get()) < 0)
                return false;
            groups = fresh.get();
        }
        for (int group = 0; group < 3; ++group) {
            if (entry.groups[group].empty()) continue;
            PyObject* values = PyDict_GetItemString(groups, update_keys[group]);
            PyRef made;
            if (!values) {
                made = PyRef(PyDict_New());
                if (!made || PyDict_SetItemString(groups, update_keys[group], made.get()) < 0)
                    return false;
                values = made.get();
            }
            PyRef group_values(values_dict(entry.groups[group]));
            if (!group_values || PyDict_Update(values, group_values.get()) < 0) return false;
        }
    }
    // Replaces any "updates" key that model_kwargs carried.
    if (PyDict_SetItemString(start_kwargs.get(), "updates", updates.get()) < 0) return false;

    // One slot per update_order variable plus a final None that run replaces with the sample's S
    // matrix.
    PyRef values(PyTuple_New(static_cast<Py_ssize_t>(update_order.size() + 1)));
    if (!values) return false;
    for (size_t j = 0; j < update_order.size(); ++j)
        PyTuple_SET_ITEM(values.get(), static_cast<Py_ssize_t>(j), value_or_none(update_order[j]));
    PyTuple_SET_ITEM(values.get(), static_cast<Py_ssize_t>(update_order.size()),
                     Py_NewRef(Py_None));
    // PyList_SetItem steals the tuple and releases the None that run put in that slot.
    return PyList_SetItem(values_list, static_cast<Py_ssize_t>(index), values.release()) == 0;
}

// Starts one model computation per sample, in order, and polls them; returns (variables, results),
// each result being a sample's values tuple ending in its S matrix. The first failure returns null
// with an exception set.
PyObject* Sweep::run(const std::vector<std::vector<double>>& samples) {
    const size_t count = samples.size();
    PyRef variables(PyList_New(static_cast<Py_ssize_t>(update_order.size())));
    PyRef results(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!variables || !results) return nullptr;
    for (size_t j = 0; j < update_order.size(); ++j) {
        PyObject* item = random_variable_to_python(update_order[j]);
        if (!item) return nullptr;
        PyList_SET_ITEM(variables.get(), static_cast<Py_ssize_t>(j), item);
    }
    // Pre-filled with None so every slot holds an object before update_sample replaces it.
    for (size_t k = 0; k < count; ++k)
        PyList_SET_ITEM(results.get(), static_cast<Py_ssize_t>(k), Py_NewRef(Py_None));
    PyRef callback_args;
    if (callback) {
        PyRef variable_tuple(PySequence_Tuple(variables.get()));
        if (!variable_tuple) return nullptr;
        callback_args = PyRef(PyTuple_Pack(2, component_object.get(), variable_tuple.get()));
        if (!callback_args) return nullptr;
    }

    std::vector<PyRef> jobs(count);
    long long running = 0;
    for (size_t k = 0; k < count; ++k) {
        if (show_progress) {
            std::printf("Starting sample %zu of %zu\u2026\n", k + 1, count);
            std::fflush(stdout);
        }
        PyRef start_kwargs;
        if (!update_sample(k, samples[k], results.get(), callback_args.get(), start_kwargs))
            return nullptr;
        PyObject* python_model = owner_of(*model);
        if (!python_model) {
            PyErr_SetString(PyExc_RuntimeError, "Model has no Python object.");
            return nullptr;
        }
        // Started with the current model and component, which this sample's update may have
        // replaced.
        jobs[k] = PyRef(call_model_start(python_model, component, frequencies, start_kwargs.get()));
        if (!jobs[k] || PyErr_Occurred()) {
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_RuntimeError, "Error starting S matrix computation.");
            return nullptr;
        }
        ++running;
        // Waits while the job limit is reached, and at the last sample until all jobs end. With
        // parallel_jobs = 2 and 5 samples, samples 0 and 1 start, sample 2 starts once one of them
        // succeeds, and after sample 4 starts polling continues until none runs. With 0, nothing
        // waits before the last sample.
        while ((k + 1 == count && running > 0) || (parallel_jobs > 0 && running >= parallel_jobs)) {
            bool still_running = false;
            // Each pass checks every unfinished job; finished ones hold an empty PyRef and are
            // skipped.
            for (size_t l = 0; l < count; ++l) {
                if (!jobs[l]) continue;
                std::string message;
                if (!read_model_status(jobs[l].get(), &message, nullptr, nullptr)) return nullptr;
                if (message == "success") {
                    PyRef matrix(result_s_matrix(jobs[l].get()));
                    if (!matrix) return nullptr;
                    PyObject* values = PyList_GET_ITEM(results.get(), static_cast<Py_ssize_t>(l));
                    // Replaces the None placeholder in the last slot; PyTuple_SetItem steals the
                    // matrix.
                    PyTuple_SetItem(values, PyTuple_GET_SIZE(values) - 1, matrix.release());
                    jobs[l] = PyRef();
                    --running;
                    if (show_progress) {
                        std::printf("Sample %zu done.\n", l + 1);
                        std::fflush(stdout);
                    }
                } else if (message == "running") {
                    still_running = true;
                } else if (message == "error") {
                    if (!PyErr_Occurred())
                        raise_model_run_error("Model run resulted in error", jobs[l].get());
                    return nullptr;
                } else {
                    PyErr_Format(PyExc_RuntimeError,
                                 "Model status 'message' must be one of 'success', 'error', or "
                                 "'running' (found '%s').",
                                 message.c_str());
                    return nullptr;
                }
            }
            // Pauses only when some job is still running, so a pass that found every job finished
            // goes straight on.
            if (still_running) poll_pause();
        }
    }
    return PyTuple_Pack(2, variables.get(), results.get());
}

// Applies each saved dict to the current counterpart of its object. A failed rebuild is cleared
// and reported as a RuntimeWarning naming the object and the dict, and the remaining objects are
// still reset.
bool Sweep::reset() {
    PyRef empty(PyTuple_New(0));
    if (!empty) return false;
    for (auto& saved : saved_technologies) {
        auto target = saved.object == initial_technology ? technology : saved.object;
        if (!target) continue;
        // The stored keyword arguments are emptied before the update applies the saved copy.
        ensure_python_parametric_data(target->parametric_data).set_kwargs(PyRef(PyDict_New()).get());
        PyRef object(technology_to_python(target));
        if (object && update_technology(object.get(), empty.get(), saved.kwargs.get(), nullptr))
            continue;
        PyErr_Clear();
        if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                             "Technology '%s' could not be reset after run. This can be caused by "
                             "using positional arguments instead of keyword arguments when "
                             "creating the parametric technology (used kwargs: %R).",
                             target->to_string(false).c_str(), saved.kwargs.get()) < 0)
            return false;
    }
    for (auto& saved : saved_components) {
        // A main component made by a function is remade by calling it again with the original
        // component_args and component_kwargs instead of being updated.
        if (saved.object == initial_component && component_function) {
            component_object = PyRef(call_component_function(component_args, component_kwargs));
            if (!component_object) return false;
            component = component_from_python(component_object.get());
            if (!component) return false;
            if (!take_active_model("Component '%s' has no active %s model after update."))
                return false;
            continue;
        }
        auto target = saved.object == initial_component ? component : saved.object;
        ensure_python_parametric_data(target->parametric_data).set_kwargs(PyRef(PyDict_New()).get());
        PyRef object(component_to_python(target));
        if (object && update_component(object.get(), empty.get(), saved.kwargs.get(), nullptr))
            continue;
        PyErr_Clear();
        if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                             "Component '%s' could not be reset after run. This can be caused by "
                             "using positional arguments instead of keyword arguments when "
                             "creating the parametric component (used kwargs: %R).",
                             target->name.c_str(), saved.kwargs.get()) < 0)
            return false;
    }
    for (auto& saved : saved_models) {
        auto target = saved.object == initial_model ? model : saved.object;
        ensure_python_parametric_data(target->parametric_data).set_kwargs(PyRef(PyDict_New()).get());
        PyRef updated(update_python_model(target, empty.get(), saved.kwargs.get()));
        if (updated) continue;
        PyErr_Clear();
        PyObject* object = owner_of(*target);
        if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                             "Model '%S' could not be reset after run. This can be caused by "
                             "using positional arguments instead of keyword arguments when "
                             "creating the parametric model (used kwargs: %R).",
                             object ? object : Py_None, saved.kwargs.get()) < 0)
            return false;
    }
    return true;
}

}  // namespace

// Positional arguments are the component, the frequencies and any variable arguments; every option
// is keyword-only. After checking the options it sets up the sweep, draws the samples, runs them,
// and resets the rebuilt objects whether or not the run succeeded.
PyObject* s_matrix_sweep_function(PyObject*, PyObject* args, PyObject* kwargs) {
    if (PyTuple_GET_SIZE(args) < 2) {
        PyErr_SetString(PyExc_TypeError,
                        "'s_matrix' expects at least 2 positional arguments: component and "
                        "frequencies.");
        return nullptr;
    }
    Sweep sweep;
    // parse_real_sequence signals failure only through the pending exception.
    sweep.frequencies = parse_real_sequence(PyTuple_GET_ITEM(args, 1), "frequencies", true);
    if (PyErr_Occurred()) return nullptr;
    for (double frequency : sweep.frequencies)
        if (frequency < 6e12) sweep.electrical = true;

    static const char* keywords[] = {
        "show_progress",   "random_samples", "corner_samples", "corner_coverage",
        "random_seed",     "parallel_jobs",  "chain_technology_updates",
        "chain_component_updates", "component_args", "component_kwargs", "model_kwargs",
        "callback_fn",     nullptr};
    int show_progress = 1, chain_technology = 1, chain_component = 1;
    PyObject* seed = Py_None;
    PyRef no_args(PyTuple_New(0));
    PyRef default_component_args(PyTuple_New(0));
    if (!no_args || !default_component_args) return nullptr;
    PyObject* component_args = default_component_args.get();
    PyObject* component_kwargs = nullptr;
    PyObject* model_kwargs = nullptr;
    PyObject* callback = nullptr;
    // Options are parsed from an empty tuple, so only keywords can fill them and the extra
    // positional arguments are left for gather. "p" reads the bools, "L" the counts, "d" the
    // coverage and "O" the objects.
    if (!PyArg_ParseTupleAndKeywords(no_args.get(), kwargs, "|$pLLdOLppOOOO:s_matrix",
                                     const_cast<char**>(keywords), &show_progress,
                                     &sweep.random_samples, &sweep.corner_samples,
                                     &sweep.corner_coverage, &seed, &sweep.parallel_jobs,
                                     &chain_technology, &chain_component, &component_args,
                                     &component_kwargs, &model_kwargs, &callback))
        return nullptr;
    // Written as a negation so NaN, which fails both comparisons, is rejected as well.
    if (!(sweep.corner_coverage > 0.0 && sweep.corner_coverage < 1.0)) {
        PyErr_SetString(PyExc_ValueError,
                        "Argument 'corner_coverage' must be strictly between 0 and 1.");
        return nullptr;
    }
    if (!PyTuple_Check(component_args)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'component_args' must be a tuple.");
        return nullptr;
    }
    if (component_kwargs && !PyDict_Check(component_kwargs)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'component_kwargs' must be a dict.");
        return nullptr;
    }
    if (model_kwargs && !PyDict_Check(model_kwargs)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'model_kwargs' must be a dict.");
        return nullptr;
    }
    // None behaves as no callback.
    if (callback == Py_None) callback = nullptr;
    if (callback && !PyCallable_Check(callback)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'callback_fn' must be callable.");
        return nullptr;
    }
    uint32_t seed_value = 0;
    if (seed == Py_None) {
        // Without a seed each call draws a fresh one, so the samples differ between calls.
        std::random_device device("/dev/urandom");
        seed_value = static_cast<uint32_t>(device());
    } else if (!PyLong_Check(seed)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'random_seed' must be an integer.");
        return nullptr;
    } else {
        const long long value = PyLong_AsLongLong(seed);
        if (value == -1 && PyErr_Occurred()) return nullptr;
        // Integers are reduced modulo 2^32: -1 gives 4294967295 and 2^32 + 5 gives 5. Values
        // outside the long long range fail in PyLong_AsLongLong with OverflowError.
        seed_value = static_cast<uint32_t>(static_cast<unsigned long long>(value));
    }
    sweep.engine.seed(seed_value);
    sweep.show_progress = show_progress != 0;
    sweep.chain_technology_updates = chain_technology != 0;
    sweep.chain_component_updates = chain_component != 0;
    sweep.component_args = component_args;
    sweep.component_kwargs = component_kwargs;
    sweep.model_kwargs = model_kwargs;
    sweep.callback = callback;

    // Main objects come first, since gather resolves string selectors and stored variables through
    // them.
    if (!sweep.set_main_objects(PyTuple_GET_ITEM(args, 0))) return nullptr;
    if (!sweep.gather(args) || !sweep.order_updates()) return nullptr;

    std::vector<ostra::SampledVariable> sampled;
    // One entry per sampled variable in the same order, so column i of each sample belongs to
    // sweep.sampled[i]. A discrete variable's size is the length of its specification when that is
    // a tuple.
    for (const auto& variable : sweep.sampled) {
        ostra::SampledVariable entry;
        entry.normal = variable->variant == RandomVariableVariant::normal;
        entry.discrete = variable->variant == RandomVariableVariant::discrete;
        if (entry.discrete && variable->specification && PyTuple_Check(variable->specification))
            entry.size = static_cast<uint64_t>(PyTuple_GET_SIZE(variable->specification));
        sampled.push_back(entry);
    }
    ostra::SampleResult samples = ostra::make_sweep_samples(
        sampled, {sweep.corner_samples, sweep.random_samples, sweep.corner_coverage},
        sweep.engine);
    // Each failure ends the call before any object is rebuilt, so no reset is needed.
    switch (samples.failure) {
        case ostra::SampleFailure::none:
            break;
        case ostra::SampleFailure::too_many_variables:
            PyErr_Format(PyExc_OverflowError,
                         "Number of random variables is above the maximum allowed: %zu.",
                         ostra::max_sampled_variables);
            return nullptr;
        case ostra::SampleFailure::too_many_combinations:
            PyErr_SetString(PyExc_OverflowError,
                            "Number of discrete variable combinations overflows the maximum "
                            "integer size in this platform. Please reduce the number of possible "
                            "combinations.");
            return nullptr;
        case ostra::SampleFailure::too_many_samples:
            PyErr_Format(PyExc_OverflowError,
                         "Number of samples is above the maximum allowed: %llu.",
                         static_cast<unsigned long long>(ostra::max_sweep_samples));
            return nullptr;
    }
    if (samples.negative_random_ignored &&
        PyErr_WarnEx(PyExc_RuntimeWarning,
                     "Argument 'random_samples' ignored: negative value is only meaningful when "
                     "all variables are discrete.",
                     1) < 0)
        return nullptr;

    PyRef result(sweep.run(samples.samples));
    if (!result) {
        // Every rebuilt object gets its starting arguments back before the error propagates.
        PyObject* failure = PyErr_GetRaisedException();
        if (!sweep.reset()) PyErr_Clear();
        PyErr_SetRaisedException(failure);
        return nullptr;
    }
    // After a successful run, a warning raised as an exception in reset fails the call.
    if (!sweep.reset()) return nullptr;
    if (sweep.show_progress && !samples.samples.empty()) {
        std::printf("All samples done!\n");
        std::fflush(stdout);
    }
    return result.release();
}

// The text before "\n--\n\n" is the signature that CPython exposes as __text_signature__.
const char s_matrix_sweep_doc[] =
    "s_matrix(component, frequencies, *variables, show_progress=True, random_samples=0, "
    "corner_samples=0, corner_coverage=0.95, random_seed=None, parallel_jobs=0, "
    "chain_technology_updates=True, chain_component_updates=True, component_args=(), "
    "component_kwargs={}, model_kwargs={}, callback_fn=None)\n--\n\n"
    "Compute variations of a component's S matrix.\n\n"
    "Args:\n"
    "    component (Component or callable): Main component, or a function that returns it.\n"
    "    frequencies (sequence[float]): Frequency values (Hz).\n"
    "    *variables: RandomVariable instances, '(parameter_name, object)', '(parameter_name, "
    "object, random_variable_kwargs)' or '(ref_spec, updates)' tuples. Without any, the random "
    "variables stored with the component, its technology and its active model are used.\n"
    "    show_progress (bool): Print one line per started and per finished sample.\n"
    "    random_samples (int): Latin-hypercube random samples; negative for every combination "
    "when all variables are discrete.\n"
    "    corner_samples (int): Corner cases; negative for all of them.\n"
    "    corner_coverage (float): Probability mass between the corners of a normal variable.\n"
    "    random_seed (int or None): Seed of the random generator.\n"
    "    parallel_jobs (int): Most computations running at once (0 for no limit). Later samples "
    "rebuild the same components, technologies and models while earlier computations run: a "
    "model whose runner reads those objects after 'start' returns should be used with "
    "'parallel_jobs=1'. The keyword arguments of each start call are the sample's own.\n"
    "    chain_technology_updates (bool): Rebuild components whose technology is rebuilt.\n"
    "    chain_component_updates (bool): Rebuild components that reference a rebuilt one.\n"
    "    component_args (tuple): Positional arguments of the component function or update.\n"
    "    component_kwargs (dict): Keyword arguments of the component function or update.\n"
    "    model_kwargs (dict): Keyword arguments of every model start call.\n"
    "    callback_fn (callable): Called with the component and the variables before each "
    "computation starts.\n\n"
    "Returns:\n"
    "    Tuple of the list of variables and a list with one tuple per sample: the variables' "
    "values followed by the S matrix.\n\n"
    "Every rebuilt object gets its starting keyword arguments back at the end, also when the "
    "sweep fails.";

}  // namespace veltrane
