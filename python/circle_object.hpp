#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "geometry/circle.hpp"

namespace veltrane {

struct CircleObject {
    PyObject_HEAD
    std::shared_ptr<ostra::Circle> core;
};

// The unique Python object of a core circle.
PyObject* circle_to_python(const std::shared_ptr<ostra::Circle>& circle);

}  // namespace veltrane
