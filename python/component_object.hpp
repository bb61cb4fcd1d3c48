#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "component/component.hpp"

namespace veltrane {

struct ComponentObject {
    PyObject_HEAD
    std::shared_ptr<ostra::Component> core;
};

extern PyTypeObject component_type;

// The unique Python object of a core component (new reference).
PyObject* component_to_python(const std::shared_ptr<ostra::Component>& component);

// The core component of a Component object (subtypes included); null without Python error for
// anything else, null with RuntimeError for an uninitialised Component.
std::shared_ptr<ostra::Component> component_from_python(PyObject* object);

}  // namespace veltrane
