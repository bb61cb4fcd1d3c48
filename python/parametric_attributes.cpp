/*
 * Getters and setters for the three parametric attributes over a core object's ParametricData
 * slot, keeping the Python values in a PyParametricData. Setters first make sure the slot holds
 * Python data and replace whatever else it held. Getters never create data and answer None, a new
 * empty dict or a new empty list when nothing is stored. Stored values are handed out with a new
 * reference rather than rebuilt.
 */
#include "python/parametric_attributes.hpp"

#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/random_variable_object.hpp"

namespace veltrane {

namespace {

bool is_random_variable(PyObject* object) {
    return PyObject_TypeCheck(object, &random_variable_type);
}

}  // namespace

PyParametricData& ensure_python_parametric_data(std::shared_ptr<ostra::ParametricData>& data) {
    // Existing Python data is reused; otherwise a fresh object replaces the slot's content, which
    // drops data of any other implementation.
    if (auto* existing = python_parametric_data(data)) return *existing;
    auto fresh = make_py_parametric_data(nullptr, nullptr, nullptr);
    // The reference is taken before the move because `fresh` is empty afterwards; the object stays
    // alive through `data`.
    PyParametricData& result = *fresh;
    data = std::move(fresh);
    return result;
}

PyObject* get_parametric_function(const std::shared_ptr<ostra::ParametricData>& data) {
    auto* python_data = python_parametric_data(data);
    PyObject* function = python_data ? python_data->function() : nullptr;
    // None covers both cases: no Python data at all, or data with no function stored.
    return Py_NewRef(function ? function : Py_None);
}

int set_parametric_function(std::shared_ptr<ostra::ParametricData>& data, PyObject* value) {
    if (!value) return raise_cannot_delete("parametric_function");
    if (value != Py_None && !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "'parametric_function' must be a string or None.");
        return -1;
    }
    // None is stored as null, which the getter reports as None again.
    ensure_python_parametric_data(data).set_function(value == Py_None ? nullptr : value);
    return 0;
}

PyObject* get_parametric_kwargs(const std::shared_ptr<ostra::ParametricData>& data) {
    auto* python_data = python_parametric_data(data);
    PyObject* kwargs = python_data ? python_data->kwargs() : nullptr;
    // A new empty dict on each read when none is stored; changing it stores nothing.
    return kwargs ? Py_NewRef(kwargs) : PyDict_New();
}

int set_parametric_kwargs(std::shared_ptr<ostra::ParametricData>& data, PyObject* value) {
    if (!value) return raise_cannot_delete("parametric_kwargs");
    if (value != Py_None && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError,
                        "Value assigned to 'parametric_kwargs' must be a dictionary.");
        return -1;
    }
    ensure_python_parametric_data(data).set_kwargs(value == Py_None ? nullptr : value);
    return 0;
}

PyObject* get_random_variables(const std::shared_ptr<ostra::ParametricData>& data) {
    auto* python_data = python_parametric_data(data);
    PyObject* list = python_data ? python_data->random_variables() : nullptr;
    if (!list) return PyList_New(0);
    // Items are checked on a PySequence_List copy, but the object returned is the stored one, not
    // the copy.
    PyRef items(PySequence_List(list));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        if (!is_random_variable(PyList_GET_ITEM(items.get(), i))) {
            PyErr_Format(PyExc_TypeError,
                         "Item 'random_variables[%zd]' is not a RandomVariable instance.", i);
            return nullptr;
        }
    }
    return Py_NewRef(list);
}

int set_random_variables(std::shared_ptr<ostra::ParametricData>& data, PyObject* value) {
    if (!value) return raise_cannot_delete("random_variables");
    PyParametricData& python_data = ensure_python_parametric_data(data);
    // Cleared first so that every failing path below leaves the random variables absent.
    python_data.set_random_variables(nullptr);
    if (value == Py_None) return 0;
    PyRef list(PySequence_List(value));
    if (!list) {
        // Only a TypeError, such as from a non-iterable, is reworded; any other error from
        // iterating passes through unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_SetString(PyExc_TypeError,
                            "Value assigned to 'random_variables' must be an iterable of "
                            "RandomVariable instances.");
        }
        return -1;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        // One wrong item rejects the whole assignment, and nothing has been stored at that point.
        if (!is_random_variable(PyList_GET_ITEM(list.get(), i))) {
            PyErr_SetString(PyExc_TypeError,
                            "Items in 'random_variables' must be instances of RandomVariable.");
            return -1;
        }
    }
    // An empty iterable stores nothing, so the getter then returns a new empty list.
    if (PyList_GET_SIZE(list.get()) > 0) python_data.set_random_variables(list.get());
    return 0;
}

}  // namespace veltrane
