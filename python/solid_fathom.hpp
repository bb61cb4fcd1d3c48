#pragma once

// Conversion of solids into geometry objects of the simulation package and of a geometry with a
// medium into its `Structure`. Every function calls into Python with the interpreter lock held;
// null results come with a Python error set.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "core/medium.hpp"
#include "core/structure3d.hpp"
#include "solid/polyhedron.hpp"

namespace veltrane {

// Geometry of any solid, by kind; RuntimeError "Unrecognized 3D structure type." otherwise.
PyObject* structure3d_to_fathom(const std::shared_ptr<ostra::Structure3D>& solid);
// A `Structure` of the geometry (borrowed; null gives null at once) and the medium's object.
PyObject* make_fathom_structure(PyObject* geometry, const std::shared_ptr<ostra::Medium>& medium);
// A `TriangleMesh` of the mesh through `trimesh`, retried once without degenerate faces.
PyObject* polyhedron_to_fathom_mesh(const ostra::Polyhedron& polyhedron);

}  // namespace veltrane
