// Module functions over components: `find_top_level`, `set_unique_names` and
// `frequency_classification`.

#include <memory>
#include <string>
#include <vector>

#include "component/component.hpp"
#include "component/export.hpp"
#include "component/top_level.hpp"
#include "python/component_arguments.hpp"
#include "python/component_object.hpp"
#include "python/converters.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

using ostra::Component;

// The components given as arguments (each a Component or an iterator of components), in order;
// false with TypeError for anything else.
bool collect_components(PyObject* args, std::vector<std::shared_ptr<Component>>& components) {
    // args is the positional tuple of a METH_VARARGS call, so its items are borrowed. A call with
    // no arguments gives an empty vector and succeeds.
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* argument = PyTuple_GET_ITEM(args, i);
        // The Component test comes first, so a Component is always taken whole. Argument order is
        // kept, and duplicates are kept too.
        if (PyObject_TypeCheck(argument, &component_type)) {
            auto component = component_from_python(argument);
            if (!component) return false;
            components.push_back(std::move(component));
            continue;
        }
        // PyIter_Check accepts only iterators. iter(items) or a generator passes, while a list or
        // tuple itself is refused with this TypeError.
        if (!PyIter_Check(argument)) {
            PyErr_Format(PyExc_TypeError, "Argument %zd is not a 'Component' instance.", i);
            return false;
        }
        // PyIter_Next returns a new reference, owned by PyRef so every early return releases it.
        // Null ends the loop both on exhaustion and on error.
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
        // Separates an error raised inside the iterator from plain exhaustion.
        if (PyErr_Occurred()) return false;
    }
    return true;
}

}  // namespace

// The gathered components reach the core in argument order and are returned as a new list of the
// top-level ones.
PyObject* find_top_level_function(PyObject*, PyObject* args) {
    std::vector<std::shared_ptr<Component>> components;
    if (!collect_components(args, components)) return nullptr;
    return components_to_list(ostra::top_level_components(components));
}

PyObject* frequency_classification_function(PyObject*, PyObject* args) {
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:frequency_classification", &object)) return nullptr;
    // A parse failure shows only through the error indicator, so the indicator is checked rather
    // than the returned vector.
    const std::vector<double> frequencies = parse_real_vector(object, "frequencies", true);
    if (PyErr_Occurred()) return nullptr;
    // Returns a new str holding one of the two words that extrude's classification argument
    // accepts.
    return PyUnicode_FromString(ostra::has_electrical_frequency(frequencies) ? "electrical"
                                                                             : "optical");
}

// Returns only the components the core renamed, in the order it reports, as a new list.
PyObject* set_unique_names_function(PyObject*, PyObject* args) {
    std::vector<std::shared_ptr<Component>> components;
    if (!collect_components(args, components)) return nullptr;
    std::vector<std::shared_ptr<Component>> renamed;
    // A false return from call_core ends the call with the error it left set.
    if (!call_core([&] { renamed = ostra::assign_unique_names(components); })) return nullptr;
    return components_to_list(renamed);
}

// Each doc opens with a signature line followed by '--', so Python reads it as the function's text
// signature.
const char find_top_level_doc[] =
    "find_top_level(*args)\n--\n\n"
    "Find the top-level components among the given components.\n\n"
    "Args:\n"
    "    *args: Components or iterators over components.\n\n"
    "Returns:\n"
    "    list[Component]: The components not referenced by any other given component. KLayout's\n"
    "    context cell '$$$CONTEXT_INFO$$$' is never top level, and its references do not count.";

const char set_unique_names_doc[] =
    "set_unique_names(*args)\n--\n\n"
    "Give the components and their dependencies unique names.\n\n"
    "Args:\n"
    "    *args: Components or iterators over components.\n\n"
    "Returns:\n"
    "    list[Component]: The components that were renamed, in order of renaming.";

const char frequency_classification_doc[] =
    "frequency_classification(frequencies)\n--\n\n"
    "Tell whether frequencies are treated as electrical or optical.\n\n"
    "Args:\n"
    "    frequencies: A frequency or a sequence of frequencies (Hz).\n\n"
    "Returns:\n"
    "    str: ``\"electrical\"`` when any frequency is below 6 THz, else ``\"optical\"``.";

}  // namespace veltrane
