#pragma once

// The simulation-package mode objects that planar ports (port_fathom.cpp, port_mode_solver.cpp)
// and fibre ports (port3d_fathom.cpp) both make: mode sources, mode monitors and mode solvers,
// with the arguments their `to_fathom_*` methods share. Every function runs with the interpreter
// lock held; objects are new references, null with the Python error set.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/vector.hpp"
#include "python/py_ref.hpp"

namespace ostra {
class Technology;
}  // namespace ostra

namespace veltrane {

// A port plane: centre and size in micrometres, and the sense ('+' or '-') of the input along
// the plane's normal.
struct ModePlane {
    ostra::Vector3d center;
    ostra::Vector3d size;
    char direction = '+';
};

// False with ValueError "Argument 'mode_index' out of range 0 - %d." unless 0 <= index < count.
bool check_mode_index(int index, uint64_t count);

// The arguments of `to_fathom_source` (frequencies, mode_index=0, name=None,
// use_angle_rotation=False) and of `to_fathom_monitor` (frequencies, name,
// use_angle_rotation=False); `frequencies` must not be empty (parse_frequencies).
struct ModeSourceArguments {
    PyObject* frequency_object = nullptr;  // borrowed
    std::vector<double> frequencies;
    int mode_index = 0;
    PyObject* name = Py_None;  // borrowed
    bool use_angle_rotation = false;
};
bool parse_mode_source_arguments(PyObject* args, PyObject* kwargs,
                                 ModeSourceArguments& arguments);
bool parse_mode_monitor_arguments(PyObject* args, PyObject* kwargs,
                                  ModeSourceArguments& arguments);

// ModeSource over the plane with a Gaussian pulse covering the frequencies (a non-empty list).
PyObject* fathom_mode_source(PyObject* mode_spec, const std::vector<double>& frequencies,
                             const ModePlane& plane, int mode_index, PyObject* name);

// ModeMonitor over the plane; `frequencies` (borrowed) is passed on as given.
PyObject* fathom_mode_monitor(PyObject* mode_spec, PyObject* frequencies,
                              const ModePlane& plane, PyObject* name);

// The arguments of `to_fathom_mode_solver` (frequencies, mesh_refinement=None,
// group_index=False, technology=None, use_angle_rotation=False).
struct ModeSolverArguments {
    PyObject* frequency_object = nullptr;  // borrowed; passed on to the solver as given
    std::vector<double> frequencies;
    double fmax = 0.0;
    bool electrical = false;  // some frequency is below the electrical limit
    double refinement = 0.0;  // mesh steps per wavelength
    bool group_index = false;
    bool use_angle_rotation = false;
    std::shared_ptr<ostra::Technology> technology;
    PyRef technology_object;  // keeps `technology` alive
};

// Parses and checks them: ValueError "At least 1 frequency value required." for no frequencies,
// the errors of check_frequencies and "Argument 'mesh_refinement' must be positive."; None takes
// the configured mesh refinement and the default technology; TypeError "Argument 'technology'
// must be a Technology instance." for anything else.
bool parse_mode_solver_arguments(PyObject* args, PyObject* kwargs,
                                 ModeSolverArguments& arguments);

// The technology's background medium for the frequencies' classification (borrowed); null with
// RuntimeError "Missing base model." when it has none.
PyObject* background_medium(const ModeSolverArguments& arguments);

// ModeSolver of the plane in a Simulation of the structures (a list) in `medium` on `grid_spec`,
// centred on the plane with the size `box`, with `boundary_spec` unless it is null and a run
// time of 1e-12 s. A Python error pending after a package call discards its result.
PyObject* fathom_mode_solver(const ModeSolverArguments& arguments, PyObject* mode_spec,
                             const ModePlane& plane, const ostra::Vector3d& box,
                             PyObject* structures, PyObject* medium, PyObject* grid_spec,
                             PyObject* boundary_spec);

}  // namespace veltrane
