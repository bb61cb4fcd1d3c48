#pragma once

// Simulation-package geometry of one cross-section item of a fibre port.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "core/medium.hpp"
#include "core/structure.hpp"
#include "core/vector.hpp"

namespace veltrane {

// Geometry (new reference) of the planar `face` extruded along z between `limits` (database
// units, lower then upper) with no dilation; null with the Python error set.
PyObject* extruded_face_fathom_geometry(const std::shared_ptr<ostra::Structure>& face,
                                        ostra::Vector2i limits,
                                        const std::shared_ptr<ostra::Medium>& medium);

}  // namespace veltrane
