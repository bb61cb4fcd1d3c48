#pragma once

// The two Python types of three-dimensional ports, `FiberPort` (fiber_port_object.cpp) and
// `GaussianPort` (gaussian_port_object.cpp), share one instance record and the pieces below
// (port3d_methods.cpp); their conversions into simulation-package objects live in
// port3d_fathom.cpp.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/vector.hpp"
#include "python/object_lookup.hpp"
#include "technology/port3d.hpp"
#include "technology/port_mode.hpp"

namespace veltrane {

// Instance record of both types; the mode of the core port tells which type wraps it.
struct Port3DObject {
    PyObject_HEAD
    std::shared_ptr<ostra::Port3D> core;
};
using FiberPortObject = Port3DObject;
using GaussianPortObject = Port3DObject;

extern PyTypeObject fiber_port_type;
extern PyTypeObject gaussian_port_type;

// The port's one Python object (new reference): a `FiberPort` for a fibre mode, a `GaussianPort`
// for a Gaussian mode; RuntimeError "Unrecognized port type." for anything else.
PyObject* port3d_to_python(const std::shared_ptr<ostra::Port3D>& port);

// The core port of a FiberPort or GaussianPort object (subtypes included); null without Python
// error for any other object, null with RuntimeError for an uninitialised one.
std::shared_ptr<ostra::Port3D> port3d_from_python(PyObject* object);

// True for an instance (or subclass instance) of Port, FiberPort or GaussianPort.
bool is_port_object(PyObject* object);

// Inserts name -> the port's own Python object for every entry, in the map's order, into `dict`
// (a new dict when null). Returns the dict (new reference), or null with the error set.
PyObject* port3d_map_to_dict(const std::map<std::string, std::shared_ptr<ostra::Port3D>>& ports,
                             PyObject* dict);

// A new list of the ports' Python objects, in order.
PyObject* ports3d_to_list(const std::vector<std::shared_ptr<ostra::Port3D>>& ports);

// ------------------------------------------------------------------ shared by both types

// Three numbers from a sequence of length 3; TypeError "'%s' cannot be 'None'." for None or a
// missing value, "'%s' must be a sequence of 3 numbers." for anything else, RuntimeError
// "Error parsing item '%s[%zu]'." for an item that is not a number. False with the error set.
bool parse_vector3(PyObject* object, const char* name, ostra::Vector3d& vector);

// `parse_vector3` times 100000, rounded to nearest (database units, not snapped).
bool parse_center3(PyObject* object, const char* name, ostra::Vector3i& center);

// `parse_vector3` named "input_vector", refused with ValueError "Argument 'input_vector' must
// have non-negligible length." when shorter than 1e-16 (or not finite); not normalised.
bool parse_input_vector(PyObject* object, ostra::Vector3d& vector);

// Index of the component of largest magnitude; ties go to the lower index.
int dominant_axis(const ostra::Vector3d& vector);

// The core port of `self` and its mode as `Mode`; null with RuntimeError when uninitialised.
template <class Mode>
Mode* mode_of(PyObject* self, ostra::Port3D** port = nullptr) {
    auto* record = reinterpret_cast<Port3DObject*>(self);
    if (!record->core) {
        raise_uninitialized(self);
        return nullptr;
    }
    if (port) *port = record->core.get();
    auto* mode = dynamic_cast<Mode*>(record->core->mode.get());
    if (!mode) PyErr_SetString(PyExc_RuntimeError, "Unrecognized port type.");
    return mode;
}

// Methods and attributes common to FiberPort and GaussianPort; `type` is the wrapper's own type,
// against which `matches`, `is_connected_to` and rich comparison test the other operand.
PyObject* port3d_copy(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* port3d_shallow_copy(PyObject* self, PyObject* unused);
PyObject* port3d_deep_copy(PyObject* self, PyObject* memo);
PyObject* port3d_matches(PyObject* self, PyObject* args, PyObject* kwargs, PyTypeObject* type);
PyObject* port3d_is_connected_to(PyObject* self, PyObject* args, PyObject* kwargs,
                                 PyTypeObject* type);
PyObject* port3d_reflected(PyObject* self, PyObject* unused);
PyObject* port3d_richcompare(PyObject* self, PyObject* other, int op, PyTypeObject* type);

PyObject* port3d_get_classification(PyObject* self, void* closure);
PyObject* port3d_get_center(PyObject* self, void* closure);
int port3d_set_center(PyObject* self, PyObject* value, void* closure);
PyObject* port3d_get_input_vector(PyObject* self, void* closure);
int port3d_set_input_vector(PyObject* self, PyObject* value, void* closure);

// Float64 array of the 3 values.
PyObject* vector3_to_array(const ostra::Vector3d& vector);

// ------------------------------------------------------------------ simulation package

// Methods of port3d_fathom.cpp (see the method tables of the two types).
PyObject* fiber_port_axis_aligned_properties(PyObject* self, PyObject* unused);
PyObject* fiber_port_to_fathom_monitor(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* fiber_port_to_fathom_source(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* fiber_port_to_fathom_structures(PyObject* self, PyObject* unused);
PyObject* fiber_port_to_fathom_mode_solver(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* gaussian_port_axis_aligned_properties(PyObject* self, PyObject* args,
                                                PyObject* kwargs);
PyObject* gaussian_port_to_fathom_monitor(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* gaussian_port_to_fathom_source(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace veltrane
