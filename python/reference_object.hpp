#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <vector>

#include "component/reference.hpp"
#include "core/box.hpp"
#include "core/error_handler.hpp"

namespace veltrane {

struct ReferenceObject {
    PyObject_HEAD
    std::shared_ptr<ostra::Reference> core;
};

extern PyTypeObject reference_type;

// The unique Python object of a core reference (new reference).
PyObject* reference_to_python(const std::shared_ptr<ostra::Reference>& reference);

// The bounds box of every instance of a reference, measured afresh; all zeros when nothing is
// placed (no component, an empty component or no instances).
ostra::Box reference_bounds_box(const ostra::Reference& reference, bool include_labels,
                                ostra::ErrorHandler& error);

}  // namespace veltrane
