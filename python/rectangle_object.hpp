#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "geometry/rectangle.hpp"

namespace veltrane {

struct RectangleObject {
    PyObject_HEAD
    std::shared_ptr<ostra::Rectangle> core;
};

// The unique Python object of a core rectangle.
PyObject* rectangle_to_python(const std::shared_ptr<ostra::Rectangle>& rectangle);

}  // namespace veltrane
