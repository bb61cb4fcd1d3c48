#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <vector>

#include "geometry/polygon.hpp"

namespace veltrane {

struct PolygonObject {
    PyObject_HEAD
    std::shared_ptr<ostra::Polygon> core;
};

// The unique Python object of a core polygon.
PyObject* polygon_to_python(const std::shared_ptr<ostra::Polygon>& polygon);

// A new list of new Polygon objects, each owning one polygon, in order. Pass a result that is no
// longer needed with std::move: its polygons are then moved, not copied.
PyObject* polygons_to_list(std::vector<ostra::Polygon> polygons);

}  // namespace veltrane
