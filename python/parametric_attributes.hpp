#pragma once

// The `parametric_function`, `parametric_kwargs` and `random_variables` attributes shared by the
// types whose objects carry parametric data (components, technologies, models): getters and
// setters over the object's `ParametricData` slot. Setters create empty Python parametric data when the slot holds
// none (or data of another implementation).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "core/parametric_data.hpp"
#include "python/object_lookup.hpp"
#include "python/py_parametric_data.hpp"

namespace veltrane {

// The slot's data when it is Python parametric data; null otherwise.
inline PyParametricData* python_parametric_data(
    const std::shared_ptr<ostra::ParametricData>& data) {
    return dynamic_cast<PyParametricData*>(data.get());
}

// The slot's Python parametric data, made (empty) first when the slot holds none or data of
// another implementation.
PyParametricData& ensure_python_parametric_data(std::shared_ptr<ostra::ParametricData>& data);

// The function name (a new reference), or None.
PyObject* get_parametric_function(const std::shared_ptr<ostra::ParametricData>& data);
// A str or None, else TypeError "'parametric_function' must be a string or None."; -1 on error.
int set_parametric_function(std::shared_ptr<ostra::ParametricData>& data, PyObject* value);

// The stored keyword dict itself (a new reference), or a new empty dict when none is stored.
PyObject* get_parametric_kwargs(const std::shared_ptr<ostra::ParametricData>& data);
// A dict or None (absent), else TypeError "Value assigned to 'parametric_kwargs' must be a
// dictionary."; -1 on error. The dict is stored itself, not copied.
int set_parametric_kwargs(std::shared_ptr<ostra::ParametricData>& data, PyObject* value);

// The stored list itself (a new reference) after checking its items, or a new empty list when
// none is stored; TypeError "Item 'random_variables[%zd]' is not a RandomVariable instance.".
PyObject* get_random_variables(const std::shared_ptr<ostra::ParametricData>& data);
// The old list is dropped first; None or an empty iterable leaves none; -1 on error with the
// random variables absent.
int set_random_variables(std::shared_ptr<ostra::ParametricData>& data, PyObject* value);

// The three attributes as getset functions of a record type whose core object has a
// `parametric_data` slot.
template <class Record>
PyObject* record_get_parametric_function(PyObject* self, void*) {
    auto* core = core_of<Record>(self);
    return core ? get_parametric_function(core->parametric_data) : nullptr;
}
template <class Record>
int record_set_parametric_function(PyObject* self, PyObject* value, void*) {
    auto* core = core_of<Record>(self);
    return core ? set_parametric_function(core->parametric_data, value) : -1;
}
template <class Record>
PyObject* record_get_parametric_kwargs(PyObject* self, void*) {
    auto* core = core_of<Record>(self);
    return core ? get_parametric_kwargs(core->parametric_data) : nullptr;
}
template <class Record>
int record_set_parametric_kwargs(PyObject* self, PyObject* value, void*) {
    auto* core = core_of<Record>(self);
    return core ? set_parametric_kwargs(core->parametric_data, value) : -1;
}
template <class Record>
PyObject* record_get_random_variables(PyObject* self, void*) {
    auto* core = core_of<Record>(self);
    return core ? get_random_variables(core->parametric_data) : nullptr;
}
template <class Record>
int record_set_random_variables(PyObject* self, PyObject* value, void*) {
    auto* core = core_of<Record>(self);
    return core ? set_random_variables(core->parametric_data, value) : -1;
}

}  // namespace veltrane
