/*
 * Parses the arguments that the `to_fathom_source`, `to_fathom_monitor` and
 * `to_fathom_mode_solver` methods share, and builds the simulation-package mode objects from them.
 * Each builder packs a ModePlane's centre, size and one-character direction into a keyword
 * dictionary and passes it to fathom_call on fathom_module. The solver path needs
 * parse_mode_solver_arguments to run first. Its frequency object, technology and electrical flag
 * then feed background_medium and fathom_mode_solver. That function builds a Simulation, then a
 * Box for the plane, then the ModeSolver that joins them.
 */
#include "python/port_mode_objects.hpp"

#include <algorithm>

#include "component/component.hpp"
#include "core/config_data.hpp"
#include "core/medium.hpp"
#include "python/converters.hpp"
#include "python/fathom_base_model.hpp"
#include "python/fathom_module.hpp"
#include "python/object_lookup.hpp"
#include "python/technology_bindings.hpp"
#include "technology/technology.hpp"

namespace veltrane {

// A negative index fails the first test before the cast, so it can never wrap to a huge unsigned
// value. With count 0 no index passes.
bool check_mode_index(int index, uint64_t count) {
    if (index >= 0 && static_cast<uint64_t>(index) < count) return true;
    // The upper bound is computed as a signed long long, so a count of 0 prints the range as "0 -
    // -1".
    PyErr_Format(PyExc_ValueError, "Argument 'mode_index' out of range 0 - %lld.",
                 static_cast<long long>(count) - 1);
    return false;
}

bool parse_mode_source_arguments(PyObject* args, PyObject* kwargs,
                                 ModeSourceArguments& arguments) {
    // The order matches "O|iOp": only frequencies is required. Fields the caller omits keep the
    // ModeSourceArguments defaults (mode_index 0, name None).
    static const char* keywords[] = {"frequencies", "mode_index", "name", "use_angle_rotation",
                                     nullptr};
    // The "p" converter writes an int, so a local int receives it and is turned into the bool
    // afterwards.
    int use_angle_rotation = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|iOp:to_fathom_source",
                                     const_cast<char**>(keywords), &arguments.frequency_object,
                                     &arguments.mode_index, &arguments.name, &use_angle_rotation))
        return false;
    arguments.use_angle_rotation = use_angle_rotation != 0;
    // The frequency values are parsed only after the keywords succeed, and frequency_object stays
    // borrowed from the caller's arguments.
    return parse_frequencies(arguments.frequency_object, arguments.frequencies);
}

bool parse_mode_monitor_arguments(PyObject* args, PyObject* kwargs,
                                  ModeSourceArguments& arguments) {
    static const char* keywords[] = {"frequencies", "name", "use_angle_rotation", nullptr};
    int use_angle_rotation = 0;
    // Unlike the source, "OO|p" makes name a required second argument of the monitor.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|p:to_fathom_monitor",
                                     const_cast<char**>(keywords), &arguments.frequency_object,
                                     &arguments.name, &use_angle_rotation))
        return false;
    arguments.use_angle_rotation = use_angle_rotation != 0;
    return parse_frequencies(arguments.frequency_object, arguments.frequencies);
}

PyObject* fathom_mode_source(PyObject* mode_spec, const std::vector<double>& frequencies,
                             const ModePlane& plane, int mode_index, PyObject* name) {
    int64_t frequency_count = 0;
    // The source-time helper reports how many frequencies it used through frequency_count, which
    // becomes num_freqs below.
    PyRef source_time(fathom_source_time(fathom_module, frequencies, frequency_count));
    if (!source_time) return nullptr;
    // The plane's sense becomes a one-character C string for the "s" format.
    const char direction[2] = {plane.direction, '\0'};
    const ostra::Vector3d& c = plane.center;
    const ostra::Vector3d& s = plane.size;
    // "L" requires a long long, hence the cast. Each "O" value gains a reference held by the
    // dictionary, so mode_spec and name stay the caller's borrowed objects.
    PyRef kwargs(Py_BuildValue("{sOsOs(ddd)s(ddd)sssisLsO}", "mode_spec", mode_spec,
                               "source_time", source_time.get(), "center", c.x(), c.y(), c.z(),
                               "size", s.x(), s.y(), s.z(), "direction", direction, "mode_index",
                               mode_index, "num_freqs", static_cast<long long>(frequency_count),
                               "name", name));
    if (!kwargs) return nullptr;
    return fathom_call(fathom_module, fathom_module.mode_source, kwargs.get());
}

PyObject* fathom_mode_monitor(PyObject* mode_spec, PyObject* frequencies,
                              const ModePlane& plane, PyObject* name) {
    const char direction[2] = {plane.direction, '\0'};
    const ostra::Vector3d& c = plane.center;
    const ostra::Vector3d& s = plane.size;
    // The monitor receives the caller's original frequency object rather than the parsed vector.
    // store_fields_direction takes the plane's sense.
    PyRef kwargs(Py_BuildValue("{sOsOsss(ddd)s(ddd)sO}", "freqs", frequencies, "mode_spec",
                               mode_spec, "store_fields_direction", direction, "center", c.x(),
                               c.y(), c.z(), "size", s.x(), s.y(), s.z(), "name", name));
    if (!kwargs) return nullptr;
    return fathom_call(fathom_module, fathom_module.mode_monitor, kwargs.get());
}

bool parse_mode_solver_arguments(PyObject* args, PyObject* kwargs,
                                 ModeSolverArguments& arguments) {
    static const char* keywords[] = {"frequencies", "mesh_refinement", "group_index",
                                     "technology", "use_angle_rotation", nullptr};
    PyObject* refinement_object = nullptr;
    int group_index = 0;
    PyObject* technology_object = nullptr;
    int use_angle_rotation = 0;
    // Refinement and technology are read as objects so that absence and None can both fall back to
    // defaults below.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OpOp:to_fathom_mode_solver",
                                     const_cast<char**>(keywords), &arguments.frequency_object,
                                     &refinement_object, &group_index, &technology_object,
                                     &use_angle_rotation))
        return false;
    arguments.group_index = group_index != 0;
    arguments.use_angle_rotation = use_angle_rotation != 0;

    arguments.frequencies = parse_real_sequence(arguments.frequency_object, "frequencies", true);
    // parse_real_sequence signals failure only through the pending error, so this check must come
    // before the emptiness test.
    if (PyErr_Occurred()) return false;
    if (arguments.frequencies.empty()) {
        PyErr_SetString(PyExc_ValueError, "At least 1 frequency value required.");
        return false;
    }
    if (!check_frequencies(arguments.frequencies)) return false;
    // fmax starts at 0 and ends as the largest frequency. A single frequency below the electrical
    // limit marks the whole set electrical, even when the others are optical.
    for (double f : arguments.frequencies) {
        // The shortest wavelength sets the mesh.
        arguments.fmax = std::max(arguments.fmax, f);
        if (f < ostra::electrical_frequency_limit) arguments.electrical = true;
    }

    arguments.refinement = ostra::config.mesh_refinement;
    if (refinement_object && refinement_object != Py_None) {
        arguments.refinement = PyFloat_AsDouble(refinement_object);
        // PyFloat_AsDouble returns -1.0 on failure, so the pending error tells a real failure
        // apart. A genuine -1.0 goes on to the positivity check.
        if (arguments.refinement == -1.0 && PyErr_Occurred()) return false;
        // The negated comparison also rejects NaN, which fails every ordering test.
        if (!(arguments.refinement > 0)) {
            PyErr_SetString(PyExc_ValueError, "Argument 'mesh_refinement' must be positive.");
            return false;
        }
    }

    if (!technology_object || technology_object == Py_None) {
        // The default technology arrives as a new reference, which technology_object now owns.
        arguments.technology_object = PyRef(get_default_technology());
        if (!arguments.technology_object) return false;
    } else if (PyObject_TypeCheck(technology_object, &technology_type)) {
        arguments.technology_object = PyRef::borrow(technology_object);
    } else {
        PyErr_SetString(PyExc_TypeError, "Argument 'technology' must be a Technology instance.");
        return false;
    }
    // This must succeed before the cast below reads core from the object.
    if (!core_of<TechnologyObject>(arguments.technology_object.get())) return false;
    arguments.technology =
        reinterpret_cast<TechnologyObject*>(arguments.technology_object.get())->core;
    return true;
}

PyObject* background_medium(const ModeSolverArguments& arguments) {
    // The electrical flag from parsing decides which background medium the technology supplies.
    const unsigned classification = arguments.electrical
                                        ? ostra::Media::electrical_classification
                                        : ostra::Media::optical_classification;
    return fathom_object(arguments.technology->background_media.get(classification), false);
}

PyObject* fathom_mode_solver(const ModeSolverArguments& arguments, PyObject* mode_spec,
                             const ModePlane& plane, const ostra::Vector3d& box,
                             PyObject* structures, PyObject* medium, PyObject* grid_spec,
                             PyObject* boundary_spec) {
    const ostra::Vector3d& c = plane.center;
    const ostra::Vector3d& s = plane.size;
    // The Simulation is centred on the plane but sized by box. The plane's own size is used only
    // for the Box built below.
    PyRef simulation_kwargs(Py_BuildValue("{sOsOsOs(ddd)s(ddd)sd}", "structures", structures,
                                          "medium", medium, "grid_spec", grid_spec, "center",
                                          c.x(), c.y(), c.z(), "size", box.x(), box.y(), box.z(),
                                          "run_time", 1e-12));
    if (!simulation_kwargs) return nullptr;
    // When boundary_spec is null the key is left out, so the Simulation gets its own default.
    if (boundary_spec &&
        PyDict_SetItemString(simulation_kwargs.get(), "boundary_spec", boundary_spec) < 0)
        return nullptr;
    PyRef simulation(
        fathom_call(fathom_module, fathom_module.simulation, simulation_kwargs.get()));
    if (!simulation || PyErr_Occurred()) return nullptr;

    PyRef plane_kwargs(Py_BuildValue("{s(ddd)s(ddd)}", "center", c.x(), c.y(), c.z(), "size",
                                     s.x(), s.y(), s.z()));
    if (!plane_kwargs) return nullptr;
    PyRef box_object(fathom_call(fathom_module, fathom_module.box, plane_kwargs.get()));
    if (!box_object || PyErr_Occurred()) return nullptr;

    const char direction[2] = {plane.direction, '\0'};
    // freqs again passes the caller's frequency object as given, not the parsed vector.
    PyRef solver_kwargs(Py_BuildValue("{sOsOsOsOss}", "simulation", simulation.get(), "plane",
                                      box_object.get(), "freqs", arguments.frequency_object,
                                      "mode_spec", mode_spec, "direction", direction));
    if (!solver_kwargs) return nullptr;
    PyRef solver(fathom_call(fathom_module, fathom_module.mode_solver, solver_kwargs.get()));
    if (!solver || PyErr_Occurred()) return nullptr;
    // Releasing hands the solver's reference to the caller; the other local references are dropped
    // on return.
    return solver.release();
}

}  // namespace veltrane
