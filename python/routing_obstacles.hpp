#pragma once

#include <Python.h>

#include <vector>

#include "core/error_handler.hpp"
#include "core/layer.hpp"
#include "geometry/polygon.hpp"

namespace veltrane {

// Appends the polygons of obstacles given as planar structures (their outline, on every layer),
// components or references (on the collision layers; empty: every layer), or nested sequences of
// those, depth first. False with a Python error set or an error in the handler. Strings and
// bytes are refused like any other non-obstacle, and nesting is bounded by Python's recursion
// limit.
bool parse_obstacles(PyObject* obstacles, const std::vector<ostra::Layer>& layers,
                     std::vector<ostra::Polygon>& polygons, ostra::ErrorHandler& error);

}  // namespace veltrane
