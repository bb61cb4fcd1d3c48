#pragma once

// Declarations of everything the module registers: the Python type objects (each defined in its
// own <type>_object.cpp) and the module functions (named after the function with the suffix
// `_function`). module.cpp lists them in its two ordered tables. Adding a type or a function is
// one declaration here plus one row in the table of module.cpp (see python/README.md).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace veltrane {

// ------------------------------------------------------------------ types
extern PyTypeObject iterator_type;      // iterator_object.cpp
extern PyTypeObject expression_type;    // expression_object.cpp
extern PyTypeObject properties_type;    // properties_object.cpp
extern PyTypeObject interpolator_type;  // interpolator_object.cpp
extern PyTypeObject config_type;        // config_object.cpp (instance only, not added)

// ------------------------------------------------------------------ module functions
// PyObject* basic_technology_function(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace veltrane
