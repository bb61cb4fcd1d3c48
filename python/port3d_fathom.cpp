// Conversions of three-dimensional ports into simulation-package objects: the axis-aligned view
// of a port, mode and Gaussian-beam monitors and sources, the structures of a fibre's extruded
// cross-section and a complete mode solver of a fibre port.

#include "python/port3d_fathom.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "component/component.hpp"
#include "core/config_data.hpp"
#include "core/medium.hpp"
#include "core/units.hpp"
#include "geometry/transform.hpp"
#include "python/converters.hpp"
#include "python/fathom_base_model.hpp"
#include "python/fathom_module.hpp"
#include "python/port3d_object.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/technology_bindings.hpp"

namespace veltrane {

using ostra::AxisAligned3D;
using ostra::FiberMode;
using ostra::GaussianMode;
using ostra::Port3D;

namespace {

constexpr double pi = 3.141592653589793;
constexpr double degrees = 180.0 / pi;
// Speed of light in micrometres per second.
constexpr double speed_of_light = 2.99792458e14;

double radians(double angle) { return angle * pi / 180.0; }

// A `frequencies` argument; RuntimeError "Argument 'frequencies' cannot be empty." when empty.
bool parse_frequencies(PyObject* value, std::vector<double>& frequencies) {
    frequencies = parse_real_sequence(value, "frequencies", true);
    if (PyErr_Occurred()) return false;
    if (frequencies.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Argument 'frequencies' cannot be empty.");
        return false;
    }
    return true;
}

// The port plane of a Gaussian port for the given frequencies and `medium` argument.
bool gaussian_axis_aligned(const Port3D& port, PyObject* frequency_object, PyObject* medium,
                           std::vector<double>& frequencies, AxisAligned3D& view) {
    if (!parse_frequencies(frequency_object, frequencies)) return false;
    std::vector<double> permittivities = parse_permittivity(medium, frequencies);
    if (PyErr_Occurred()) return false;
    view = port.axis_aligned_properties(frequencies, permittivities);
    return true;
}

// The waist distance the simulation package expects: measured against the plane's direction.
double waist_distance(const GaussianMode& mode, const AxisAligned3D& view) {
    const double position = ostra::to_micrometres(mode.waist_position);
    return view.direction == '+' ? -position : position;
}

// (center, size, direction, theta, phi) of the view, lengths in micrometres.
PyObject* view_tuple(const AxisAligned3D& view, bool with_extent) {
    PyRef center(vector3_to_array(ostra::to_micrometres(view.center)));
    PyRef size(vector3_to_array(ostra::to_micrometres(view.size)));
    if (!center || !size) return nullptr;
    const char direction[2] = {view.direction, '\0'};
    if (with_extent) {
        return Py_BuildValue("(OOsddd)", center.get(), size.get(), direction, view.theta, view.phi,
                             ostra::to_micrometres(view.axial_extent));
    }
    return Py_BuildValue("(OOsdd)", center.get(), size.get(), direction, view.theta, view.phi);
}

// ModeSortSpec of a polarization: a filter on the TE or TM fraction, or the default.
PyObject* fathom_mode_sort_spec(ostra::Polarization polarization) {
    const char* key = nullptr;
    if (polarization == ostra::Polarization::te) key = "TE_fraction";
    if (polarization == ostra::Polarization::tm) key = "TM_fraction";
    if (!key) return fathom_call(fathom_module, fathom_module.mode_sort_spec, nullptr);
    PyRef kwargs(Py_BuildValue("{sssd}", "filter_key", key, "filter_reference", 0.5));
    if (!kwargs) return nullptr;
    return fathom_call(fathom_module, fathom_module.mode_sort_spec, kwargs.get());
}

// A new ModeSpec of a fibre port; `view` receives the port's axis-aligned view.
PyObject* fathom_mode_spec(const Port3D& port, const FiberMode& mode, bool group_index,
                           bool use_angle_rotation, AxisAligned3D& view) {
    view = port.axis_aligned_properties({}, {});
    PyRef sort_spec(fathom_mode_sort_spec(mode.polarization));
    if (!sort_spec) return nullptr;
    const bool angle_rotation = use_angle_rotation &&
                                !ostra::is_congruent(view.theta, 0.0, 360.0) &&
                                ostra::is_congruent(view.phi, 0.0, 90.0);
    // The sum is formed in 64 bits so that it cannot wrap around.
    const unsigned long long modes =
        static_cast<unsigned long long>(mode.modes) + static_cast<unsigned long long>(mode.added_modes);
    PyRef kwargs(Py_BuildValue("{sKsdsOsdsdsOsOss}", "num_modes", modes, "target_neff",
                               mode.target_neff, "sort_spec", sort_spec.get(), "angle_theta",
                               radians(view.theta), "angle_phi", radians(view.phi),
                               "group_index_step", group_index ? Py_True : Py_False,
                               "angle_rotation", angle_rotation ? Py_True : Py_False, "precision",
                               "double"));
    if (!kwargs) return nullptr;
    return fathom_call(fathom_module, fathom_module.mode_spec, kwargs.get());
}

// The list of `to_fathom_structures`, with its warnings.
PyObject* fiber_structures(const Port3D& port, const FiberMode& mode) {
    const AxisAligned3D view = port.axis_aligned_properties({}, {});
    const int64_t length = view.axial_extent;
    const int64_t lower = mode.extrusion_limits.x();
    const int64_t upper = mode.extrusion_limits.y();
    if (length > -lower &&
        PyErr_WarnEx(PyExc_RuntimeWarning,
                     "FiberPort lower extrusion limit is too high to build an axis aligned mode "
                     "solver. Structures might be partially missing from the mode solving plane.",
                     1) < 0)
        return nullptr;
    if (length > upper &&
        PyErr_WarnEx(PyExc_RuntimeWarning,
                     "FiberPort upper extrusion limit is too small to build an axis aligned mode "
                     "solver. Structures might be partially missing from the mode solving plane.",
                     1) < 0)
        return nullptr;
    // The rotation by theta about x followed by phi about z takes the z axis to the input vector.
    const ostra::Vector3d& v = port.input_vector;
    const double theta = std::acos(v.z()) * degrees;
    const double phi = std::atan2(v.x(), -v.y()) * degrees;
    const ostra::Vector3d center = ostra::to_micrometres(port.center);
    PyRef result(PyList_New(0));
    if (!result) return nullptr;
    for (const auto& [structure, medium] : mode.cross_section) {
        PyRef geometry(extruded_face_fathom_geometry(structure, mode.extrusion_limits, medium));
        if (!geometry) return nullptr;
        PyRef tilted(fathom_rotated(geometry.get(), 0, theta));
        if (!tilted) return nullptr;
        PyRef turned(fathom_rotated(tilted.get(), 2, phi));
        if (!turned) return nullptr;
        PyRef placed(fathom_translated(turned.get(), center.x(), center.y(), center.z()));
        if (!placed) return nullptr;
        PyObject* medium_object = fathom_object(medium, false);
        if (!medium_object) return nullptr;
        PyRef kwargs(Py_BuildValue("{sOsO}", "geometry", placed.get(), "medium", medium_object));
        if (!kwargs) return nullptr;
        PyRef item(fathom_call(fathom_module, fathom_module.structure, kwargs.get()));
        if (!item || PyList_Append(result.get(), item.get()) < 0) return nullptr;
    }
    return result.release();
}

}  // namespace

// ------------------------------------------------------------------ FiberPort

PyObject* fiber_port_axis_aligned_properties(PyObject* self, PyObject*) {
    Port3D* port = nullptr;
    if (!mode_of<FiberMode>(self, &port)) return nullptr;
    return view_tuple(port->axis_aligned_properties({}, {}), true);
}

PyObject* fiber_port_to_fathom_monitor(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "name", "use_angle_rotation", nullptr};
    PyObject* frequency_object = nullptr;
    PyObject* name = nullptr;
    int use_angle_rotation = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|p:to_fathom_monitor",
                                     const_cast<char**>(keywords), &frequency_object, &name,
                                     &use_angle_rotation))
        return nullptr;
    Port3D* port = nullptr;
    FiberMode* mode = mode_of<FiberMode>(self, &port);
    if (!mode) return nullptr;
    std::vector<double> frequencies;
    if (!parse_frequencies(frequency_object, frequencies)) return nullptr;
    AxisAligned3D view;
    PyRef mode_spec(fathom_mode_spec(*port, *mode, false, use_angle_rotation != 0, view));
    if (!mode_spec) return nullptr;
    const char direction[2] = {view.direction, '\0'};
    const ostra::Vector3d center = ostra::to_micrometres(view.center);
    const ostra::Vector3d size = ostra::to_micrometres(view.size);
    PyRef call_kwargs(Py_BuildValue("{sOsOsss(ddd)s(ddd)sO}", "freqs", frequency_object,
                                    "mode_spec", mode_spec.get(), "store_fields_direction",
                                    direction, "center", center.x(), center.y(), center.z(),
                                    "size", size.x(), size.y(), size.z(), "name", name));
    if (!call_kwargs) return nullptr;
    return fathom_call(fathom_module, fathom_module.mode_monitor, call_kwargs.get());
}

PyObject* fiber_port_to_fathom_source(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "mode_index", "name", "use_angle_rotation",
                                     nullptr};
    PyObject* frequency_object = nullptr;
    int mode_index = 0;
    PyObject* name = Py_None;
    int use_angle_rotation = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|iOp:to_fathom_source",
                                     const_cast<char**>(keywords), &frequency_object, &mode_index,
                                     &name, &use_angle_rotation))
        return nullptr;
    Port3D* port = nullptr;
    FiberMode* mode = mode_of<FiberMode>(self, &port);
    if (!mode) return nullptr;
    std::vector<double> frequencies;
    if (!parse_frequencies(frequency_object, frequencies)) return nullptr;
    if (mode_index < 0 || static_cast<unsigned>(mode_index) >= mode->num_modes()) {
        PyErr_Format(PyExc_ValueError, "Argument 'mode_index' out of range 0 - %lld.",
                     static_cast<long long>(mode->num_modes()) - 1);
        return nullptr;
    }
    AxisAligned3D view;
    PyRef mode_spec(fathom_mode_spec(*port, *mode, false, use_angle_rotation != 0, view));
    if (!mode_spec) return nullptr;
    int64_t frequency_count = 0;
    PyRef source_time(fathom_source_time(fathom_module, frequencies, frequency_count));
    if (!source_time) return nullptr;
    const char direction[2] = {view.direction, '\0'};
    const ostra::Vector3d center = ostra::to_micrometres(view.center);
    const ostra::Vector3d size = ostra::to_micrometres(view.size);
    PyRef call_kwargs(Py_BuildValue(
        "{sOsOs(ddd)s(ddd)sssisisO}", "mode_spec", mode_spec.get(), "source_time",
        source_time.get(), "center", center.x(), center.y(), center.z(), "size", size.x(),
        size.y(), size.z(), "direction", direction, "mode_index", mode_index, "num_freqs",
        static_cast<int>(frequency_count), "name", name));
    if (!call_kwargs) return nullptr;
    return fathom_call(fathom_module, fathom_module.mode_source, call_kwargs.get());
}

PyObject* fiber_port_to_fathom_structures(PyObject* self, PyObject*) {
    Port3D* port = nullptr;
    FiberMode* mode = mode_of<FiberMode>(self, &port);
    if (!mode) return nullptr;
    return fiber_structures(*port, *mode);
}

PyObject* fiber_port_to_fathom_mode_solver(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "mesh_refinement", "group_index",
                                     "technology", "use_angle_rotation", nullptr};
    PyObject* frequency_object = nullptr;
    PyObject* refinement_object = nullptr;
    int group_index = 0;
    PyObject* technology_object = nullptr;
    int use_angle_rotation = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OpOp:to_fathom_mode_solver",
                                     const_cast<char**>(keywords), &frequency_object,
                                     &refinement_object, &group_index, &technology_object,
                                     &use_angle_rotation))
        return nullptr;
    Port3D* port = nullptr;
    FiberMode* mode = mode_of<FiberMode>(self, &port);
    if (!mode) return nullptr;

    std::vector<double> frequencies = parse_real_sequence(frequency_object, "frequencies", true);
    if (PyErr_Occurred()) return nullptr;
    if (frequencies.empty()) {
        PyErr_SetString(PyExc_ValueError, "At least 1 frequency value required.");
        return nullptr;
    }
    double fmax = 0.0;
    for (double f : frequencies) fmax = std::max(fmax, f);

    double refinement = ostra::config.mesh_refinement;
    if (refinement_object && refinement_object != Py_None) {
        refinement = PyFloat_AsDouble(refinement_object);
        if (refinement == -1.0 && PyErr_Occurred()) return nullptr;
    }

    PyRef technology;
    if (!technology_object || technology_object == Py_None) {
        technology = PyRef(get_default_technology());
        if (!technology) return nullptr;
    } else if (PyObject_TypeCheck(technology_object, &technology_type)) {
        technology = PyRef::borrow(technology_object);
    } else {
        PyErr_SetString(PyExc_TypeError, "Argument 'technology' must be a Technology instance.");
        return nullptr;
    }
    auto* technology_core = core_of<TechnologyObject>(technology.get());
    if (!technology_core) return nullptr;

    AxisAligned3D view;
    PyRef mode_spec(
        fathom_mode_spec(*port, *mode, group_index != 0, use_angle_rotation != 0, view));
    if (!mode_spec) return nullptr;
    PyRef structures(fiber_structures(*port, *mode));
    if (!structures) return nullptr;

    PyRef grid_kwargs(Py_BuildValue("{sdsdsd}", "wavelength", speed_of_light / fmax,
                                    "min_steps_per_wvl", refinement, "min_steps_per_sim_size",
                                    refinement));
    if (!grid_kwargs) return nullptr;
    PyRef grid_spec(fathom_call(fathom_module, fathom_module.grid_spec_auto, grid_kwargs.get()));
    if (!grid_spec) return nullptr;

    const ostra::Vector3d center = ostra::to_micrometres(view.center);
    const ostra::Vector3d size = ostra::to_micrometres(view.size);
    ostra::Vector3d simulation_size = size;
    simulation_size[view.axis] = 0.5 * (size.x() + size.y() + size.z());

    const bool electrical = std::any_of(frequencies.begin(), frequencies.end(), [](double f) {
        return f < ostra::electrical_frequency_limit;
    });
    const auto background = technology_core->background_media.get(
        electrical ? ostra::Media::electrical_classification : ostra::Media::optical_classification);
    PyObject* medium = fathom_object(background, false);
    if (!medium) return nullptr;

    PyRef simulation_kwargs(Py_BuildValue(
        "{sOsOsOs(ddd)s(ddd)sd}", "structures", structures.get(), "medium", medium, "grid_spec",
        grid_spec.get(), "center", center.x(), center.y(), center.z(), "size",
        simulation_size.x(), simulation_size.y(), simulation_size.z(), "run_time", 1e-12));
    if (!simulation_kwargs) return nullptr;
    PyRef simulation(
        fathom_call(fathom_module, fathom_module.simulation, simulation_kwargs.get()));
    if (!simulation || PyErr_Occurred()) return nullptr;

    PyRef plane_kwargs(Py_BuildValue("{s(ddd)s(ddd)}", "center", center.x(), center.y(),
                                     center.z(), "size", size.x(), size.y(), size.z()));
    if (!plane_kwargs) return nullptr;
    PyRef plane(fathom_call(fathom_module, fathom_module.box, plane_kwargs.get()));
    if (!plane || PyErr_Occurred()) return nullptr;

    const char direction[2] = {view.direction, '\0'};
    PyRef solver_kwargs(Py_BuildValue("{sOsOsOsOss}", "simulation", simulation.get(), "plane",
                                      plane.get(), "freqs", frequency_object, "mode_spec",
                                      mode_spec.get(), "direction", direction));
    if (!solver_kwargs) return nullptr;
    PyRef solver(fathom_call(fathom_module, fathom_module.mode_solver, solver_kwargs.get()));
    if (!solver || PyErr_Occurred()) return nullptr;
    return solver.release();
}

// ------------------------------------------------------------------ GaussianPort

PyObject* gaussian_port_axis_aligned_properties(PyObject* self, PyObject* args,
                                                PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "medium", nullptr};
    PyObject* frequency_object = nullptr;
    PyObject* medium = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:_axis_aligned_properties",
                                     const_cast<char**>(keywords), &frequency_object, &medium))
        return nullptr;
    Port3D* port = nullptr;
    if (!mode_of<GaussianMode>(self, &port)) return nullptr;
    std::vector<double> frequencies;
    AxisAligned3D view;
    if (!gaussian_axis_aligned(*port, frequency_object, medium, frequencies, view)) return nullptr;
    return view_tuple(view, false);
}

PyObject* gaussian_port_to_fathom_monitor(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "name", "medium", nullptr};
    PyObject* frequency_object = nullptr;
    PyObject* name = nullptr;
    PyObject* medium = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O:to_fathom_monitor",
                                     const_cast<char**>(keywords), &frequency_object, &name,
                                     &medium))
        return nullptr;
    Port3D* port = nullptr;
    GaussianMode* mode = mode_of<GaussianMode>(self, &port);
    if (!mode) return nullptr;
    std::vector<double> frequencies;
    AxisAligned3D view;
    if (!gaussian_axis_aligned(*port, frequency_object, medium, frequencies, view)) return nullptr;
    const ostra::Vector3d center = ostra::to_micrometres(view.center);
    const ostra::Vector3d size = ostra::to_micrometres(view.size);
    PyRef call_kwargs(Py_BuildValue(
        "{sOsOs(ddd)s(ddd)sdsdsdsdsd}", "name", name, "freqs", frequency_object, "center",
        center.x(), center.y(), center.z(), "size", size.x(), size.y(), size.z(), "angle_theta",
        radians(view.theta), "angle_phi", radians(view.phi), "pol_angle",
        radians(mode->polarization_angle), "waist_radius",
        ostra::to_micrometres(mode->waist_radius), "waist_distance", waist_distance(*mode, view)));
    if (!call_kwargs) return nullptr;
    return fathom_call(fathom_module, fathom_module.gaussian_overlap_monitor, call_kwargs.get());
}

PyObject* gaussian_port_to_fathom_source(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "name", "medium", nullptr};
    PyObject* frequency_object = nullptr;
    PyObject* name = Py_None;
    PyObject* medium = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OO:to_fathom_source",
                                     const_cast<char**>(keywords), &frequency_object, &name,
                                     &medium))
        return nullptr;
    Port3D* port = nullptr;
    GaussianMode* mode = mode_of<GaussianMode>(self, &port);
    if (!mode) return nullptr;
    std::vector<double> frequencies;
    AxisAligned3D view;
    if (!gaussian_axis_aligned(*port, frequency_object, medium, frequencies, view)) return nullptr;
    int64_t frequency_count = 0;
    PyRef source_time(fathom_source_time(fathom_module, frequencies, frequency_count));
    if (!source_time) return nullptr;
    const char direction[2] = {view.direction, '\0'};
    const ostra::Vector3d center = ostra::to_micrometres(view.center);
    const ostra::Vector3d size = ostra::to_micrometres(view.size);
    PyRef call_kwargs(Py_BuildValue(
        "{sOsis(ddd)s(ddd)sssdsdsdsdsdsO}", "source_time", source_time.get(), "num_freqs",
        static_cast<int>(frequency_count), "center", center.x(), center.y(), center.z(), "size",
        size.x(), size.y(), size.z(), "direction", direction, "angle_theta", radians(view.theta),
        "angle_phi", radians(view.phi), "pol_angle", radians(mode->polarization_angle),
        "waist_radius", ostra::to_micrometres(mode->waist_radius), "waist_distance",
        waist_distance(*mode, view), "name", name));
    if (!call_kwargs) return nullptr;
    return fathom_call(fathom_module, fathom_module.gaussian_beam, call_kwargs.get());
}

}  // namespace veltrane
