#pragma once

// Conversions of planar ports into simulation-package objects, shared by port_fathom.cpp (the
// axis-aligned view, mode sources and monitors, the method tables of Port and PortSpec),
// port_mode_solver.cpp and port_impedance.cpp. Every function runs with the interpreter lock held
// and returns a new reference, or null with the Python error set.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "core/vector.hpp"
#include "python/port_mode_objects.hpp"
#include "technology/port.hpp"

namespace veltrane {

// False with RuntimeError "Port specification must have different lower and upper 'limits' to
// represent a 2D cross-section. ..." for a specification whose limits coincide.
bool check_cross_section(const ostra::Port& port);

// The axis-aligned centre and size in micrometres, with the input's sense.
ModePlane mode_plane(const ostra::AxisAlignedProperties& view);

// The port's ModeSpec: its modes plus the added solver modes, target index, polarization filter,
// tilt angles (radians), the bend of a curved port and the two flags; `view` receives the
// axis-aligned properties it was made from.
PyObject* planar_mode_spec(const ostra::Port& port, bool group_index, bool use_angle_rotation,
                           ostra::AxisAlignedProperties& view);

// Port.to_fathom_mode_solver (port_mode_solver.cpp) and Port.to_fathom_impedance_calculator
// (port_impedance.cpp); PortSpec's conversions call them on a temporary port.
PyObject* port_to_fathom_mode_solver(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* port_to_fathom_impedance_calculator(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace veltrane
