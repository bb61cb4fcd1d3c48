#pragma once

// Python types of solids (`Polyhedron`, `Extruded`, `ConstructiveSolid`): their instance records
// and what the three types share (lookups, copies, the `+ - * ^` operators, the medium attribute).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "solid/constructive_solid.hpp"
#include "solid/extruded.hpp"
#include "solid/polyhedron.hpp"

namespace veltrane {

struct PolyhedronObject {
    PyObject_HEAD
    std::shared_ptr<ostra::Polyhedron> core;
};

struct ExtrudedObject {
    PyObject_HEAD
    std::shared_ptr<ostra::Extruded> core;
};

struct ConstructiveSolidObject {
    PyObject_HEAD
    std::shared_ptr<ostra::ConstructiveSolid> core;
};

// The core solid of a Python solid (the object itself, not a copy); empty for any other object
// or an instance without a core solid, with no Python error set.
std::shared_ptr<ostra::Structure3D> structure3d_from_python(PyObject* object);
// The unique Python object of a core solid, by kind; RuntimeError "Unrecognized 3D structure
// type." for another kind.
PyObject* structure3d_to_python(const std::shared_ptr<ostra::Structure3D>& solid);
PyObject* polyhedron_to_python(const std::shared_ptr<ostra::Polyhedron>& polyhedron);
PyObject* extruded_to_python(const std::shared_ptr<ostra::Extruded>& solid);
PyObject* constructive_solid_to_python(const std::shared_ptr<ostra::ConstructiveSolid>& solid);

// The four operators shared by the solid types.
extern PyNumberMethods solid_number_methods;

// `copy(deep=False)`, `__copy__()` and `__deepcopy__(memo)` over a fresh core memo (the Python
// memo is not shared with it).
PyObject* solid_copy(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* solid_shallow_copy(PyObject* self, PyObject* unused);
PyObject* solid_deep_copy(PyObject* self, PyObject* args, PyObject* kwargs);

// `to_fathom()`: the simulation-package `Structure` of the solid's geometry and medium.
PyObject* solid_to_fathom(PyObject* self, PyObject* unused);

// `==` and `!=` against an object of the same Python type, by `structures3d_equal`.
PyObject* solid_richcompare(PyObject* self, PyObject* other, int op);
PyObject* solid_str(PyObject* self);
PyObject* solid_repr(PyObject* self);

// The `medium` attribute: the wrapped simulation-package object; any value is wrapped anew, and
// deleting leaves a wrapper without object.
PyObject* solid_get_medium(PyObject* self, void*);
int solid_set_medium(PyObject* self, PyObject* value, void*);

}  // namespace veltrane
