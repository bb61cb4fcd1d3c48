#pragma once

// The `parametric_function` and `parametric_kwargs` attributes shared by the types whose objects
// carry parametric data (components, technologies, models): getters and setters over the
// object's `ParametricData` slot. Setters create empty Python parametric data when the slot holds
// none (or data of another implementation).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "core/parametric_data.hpp"
#include "python/py_parametric_data.hpp"

namespace veltrane {

// The slot's data when it is Python parametric data; null otherwise.
inline PyParametricData* python_parametric_data(
    const std::shared_ptr<ostra::ParametricData>& data) {
    return dynamic_cast<PyParametricData*>(data.get());
}

// The function name (a new reference), or None.
PyObject* get_parametric_function(const std::shared_ptr<ostra::ParametricData>& data);
// A str or None, else TypeError "'parametric_function' must be a string or None."; -1 on error.
int set_parametric_function(std::shared_ptr<ostra::ParametricData>& data, PyObject* value);

// The stored keyword dict itself (a new reference), or a new empty dict when none is stored.
PyObject* get_parametric_kwargs(const std::shared_ptr<ostra::ParametricData>& data);
// A dict or None (absent), else TypeError "Value assigned to 'parametric_kwargs' must be a
// dictionary."; -1 on error. The dict is stored itself, not copied.
int set_parametric_kwargs(std::shared_ptr<ostra::ParametricData>& data, PyObject* value);

}  // namespace veltrane
