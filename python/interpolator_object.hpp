#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "core/interpolator.hpp"

namespace veltrane {

// The Python object also keeps the scipy interpolation object built from the samples (null until
// first needed).
struct InterpolatorObject {
    PyObject_HEAD
    std::shared_ptr<ostra::Interpolator> core;
    PyObject* scipy;
};

extern PyTypeObject interpolator_type;

// The unique Python `Interpolator` of a core interpolator (new reference). A new Python object
// gets its scipy object first; null with the Python error when that cannot be built.
PyObject* interpolator_to_python(const std::shared_ptr<ostra::Interpolator>& interpolator);

}  // namespace veltrane
