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
#include "python/port_mode_objects.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/technology_bindings.hpp"

namespace veltrane {

using ostra::AxisAligned3D;
using ostra::FiberMode;
using ostra::GaussianMode;
using ostra::Port3D;

namespace {

// pi in double precision, used by the degree and radian conversions below.
constexpr double pi = 3.141592653589793;
// Multiplier from radians to degrees: one radian times `degrees` is about 57.2958.
constexpr double degrees = 180.0 / pi;

// For example, 90 becomes pi/2, about 1.5708. Angles from the core are in degrees, while the
// simulation package receives radians.
double radians(double angle) { return angle * pi / 180.0; }

// The port plane of a Gaussian port for the given frequencies and `medium` argument.
bool gaussian_axis_aligned(const Port3D& port, PyObject* frequency_object, PyObject* medium,
                           std::vector<double>& frequencies, AxisAligned3D& view) {
    // Frequencies are parsed first because the permittivities are evaluated at them.
    if (!parse_frequencies(frequency_object, frequencies)) return false;
    std::vector<double> permittivities = parse_permittivity(medium, frequencies);
    // parse_permittivity returns a vector even on failure, so a pending Python error is the only
    // failure signal.
    if (PyErr_Occurred()) return false;
    view = port.axis_aligned_properties(frequencies, permittivities);
    return true;
}

// The waist distance the simulation package expects: measured against the plane's direction.
double waist_distance(const GaussianMode& mode, const AxisAligned3D& view) {
    const double position = ostra::to_micrometres(mode.waist_position);
    // A waist_position of 2 µm gives -2.0 for direction '+' and 2.0 for '-'.
    return view.direction == '+' ? -position : position;
}

// (center, size, direction, theta, phi) of the view, lengths in micrometres.
PyObject* view_tuple(const AxisAligned3D& view, bool with_extent) {
    // Both arrays are owned by PyRef. The "O" format adds its own references, so the tuple keeps
    // the arrays after these handles release theirs.
    PyRef center(vector3_to_array(ostra::to_micrometres(view.center)));
    PyRef size(vector3_to_array(ostra::to_micrometres(view.size)));
    if (!center || !size) return nullptr;
    // A one-character C string for the "s" format, so '+' becomes "+".
    const char direction[2] = {view.direction, '\0'};
    // Fibre ports add axial_extent as a sixth element, while Gaussian ports return five.
    if (with_extent) {
        return Py_BuildValue("(OOsddd)", center.get(), size.get(), direction, view.theta, view.phi,
                             ostra::to_micrometres(view.axial_extent));
    }
    return Py_BuildValue("(OOsdd)", center.get(), size.get(), direction, view.theta, view.phi);
}

ModePlane fiber_plane(const AxisAligned3D& view) {
    return {ostra::to_micrometres(view.center), ostra::to_micrometres(view.size), view.direction};
}

// A new ModeSpec of a fibre port; `view` receives the port's axis-aligned view.
PyObject* fathom_mode_spec(const Port3D& port, const FiberMode& mode, bool group_index,
                           bool use_angle_rotation, AxisAligned3D& view) {
    // Passes empty frequency and permittivity lists, so the fibre view is taken without medium
    // data.
    view = port.axis_aligned_properties({}, {});
    PyRef sort_spec(fathom_mode_sort_spec(fathom_module, mode.polarization));
    if (!sort_spec) return nullptr;
    // Angle rotation is enabled only when requested, with theta not congruent to 0 modulo 360 and
    // phi congruent to 0 modulo 90. Theta 30 with phi 90 enables it; theta 360 or phi 45 does not.
    const bool angle_rotation = use_angle_rotation &&
                                !ostra::is_congruent(view.theta, 0.0, 360.0) &&
                                ostra::is_congruent(view.phi, 0.0, 90.0);
    // The sum is formed in 64 bits so that it cannot wrap around.
    const unsigned long long modes =
        static_cast<unsigned long long>(mode.modes) + static_cast<unsigned long long>(mode.added_modes);
    // Angles are sent in radians, and "K" matches the unsigned long long count: 2 modes plus 1
    // added mode gives num_modes 3.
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
    // The extrusion must reach past the axial extent on both sides. With an extent of 10, a lower
    // limit of -5 or an upper limit of 8 each trigger a warning; -12 and 15 trigger none.
    const AxisAligned3D view = port.axis_aligned_properties({}, {});
    const int64_t length = view.axial_extent;
    const int64_t lower = mode.extrusion_limits.x();
    const int64_t upper = mode.extrusion_limits.y();
    // PyErr_WarnEx returns a negative value when warnings are turned into errors, which ends the
    // call here. Otherwise execution continues after the warning.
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
    // For the input vector (1, 0, 0), theta = acos(0) = 90° and phi = atan2(1, -0) = 90°. Rotating
    // z by 90° about x gives (0, -1, 0), and then by 90° about z gives (1, 0, 0).
    const double theta = std::acos(v.z()) * degrees;
    const double phi = std::atan2(v.x(), -v.y()) * degrees;
    const ostra::Vector3d center = ostra::to_micrometres(port.center);
    PyRef result(PyList_New(0));
    if (!result) return nullptr;
    // Each face is extruded, tilted about x (axis 0), then turned about z (axis 2), and only
    // afterwards translated to the port centre. Both rotations therefore act about the origin;
    // translating first would swing the structure away from the centre.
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
        // Every failure returns nullptr with the error set, and `result` frees the partly filled
        // list.
        if (!item || PyList_Append(result.get(), item.get()) < 0) return nullptr;
    }
    // release hands the list's reference to the caller.
    return result.release();
}

}  // namespace

// ------------------------------------------------------------------ FiberPort

PyObject* fiber_port_axis_aligned_properties(PyObject* self, PyObject*) {
    Port3D* port = nullptr;
    // mode_of yields the mode only when self holds the requested mode kind, and it stores the port
    // through its second argument.
    if (!mode_of<FiberMode>(self, &port)) return nullptr;
    // Passing true for the extent gives (center, size, direction, theta, phi, axial_extent).
    return view_tuple(port->axis_aligned_properties({}, {}), true);
}

PyObject* fiber_port_to_fathom_monitor(PyObject* self, PyObject* args, PyObject* kwargs) {
    ModeSourceArguments arguments;
    if (!parse_mode_monitor_arguments(args, kwargs, arguments)) return nullptr;
    Port3D* port = nullptr;
    FiberMode* mode = mode_of<FiberMode>(self, &port);
    if (!mode) return nullptr;
    AxisAligned3D view;
    // Monitors always pass false for the group index step.
    PyRef mode_spec(fathom_mode_spec(*port, *mode, false, arguments.use_angle_rotation, view));
    if (!mode_spec) return nullptr;
    return fathom_mode_monitor(mode_spec.get(), arguments.frequency_object, fiber_plane(view),
                               arguments.name);
}

PyObject* fiber_port_to_fathom_source(PyObject* self, PyObject* args, PyObject* kwargs) {
    ModeSourceArguments arguments;
    if (!parse_mode_source_arguments(args, kwargs, arguments)) return nullptr;
    Port3D* port = nullptr;
    FiberMode* mode = mode_of<FiberMode>(self, &port);
    // The requested mode index is checked against the mode count before anything is built.
    if (!mode || !check_mode_index(arguments.mode_index, mode->num_modes())) return nullptr;
    AxisAligned3D view;
    PyRef mode_spec(fathom_mode_spec(*port, *mode, false, arguments.use_angle_rotation, view));
    if (!mode_spec) return nullptr;
    return fathom_mode_source(mode_spec.get(), arguments.frequencies, fiber_plane(view),
                              arguments.mode_index, arguments.name);
}

PyObject* fiber_port_to_fathom_structures(PyObject* self, PyObject*) {
    Port3D* port = nullptr;
    FiberMode* mode = mode_of<FiberMode>(self, &port);
    if (!mode) return nullptr;
    return fiber_structures(*port, *mode);
}

PyObject* fiber_port_to_fathom_mode_solver(PyObject* self, PyObject* args, PyObject* kwargs) {
    ModeSolverArguments arguments;
    if (!parse_mode_solver_arguments(args, kwargs, arguments)) return nullptr;
    Port3D* port = nullptr;
    FiberMode* mode = mode_of<FiberMode>(self, &port);
    if (!mode) return nullptr;

    AxisAligned3D view;
    PyRef mode_spec(fathom_mode_spec(*port, *mode, arguments.group_index,
                                     arguments.use_angle_rotation, view));
    if (!mode_spec) return nullptr;
    PyRef structures(fiber_structures(*port, *mode));
    if (!structures) return nullptr;

    // The grid wavelength comes from the highest frequency, i.e. the shortest wavelength, and
    // refinement sets both minimum step counts.
    PyRef grid_kwargs(Py_BuildValue("{sdsdsd}", "wavelength", speed_of_light / arguments.fmax,
                                    "min_steps_per_wvl", arguments.refinement,
                                    "min_steps_per_sim_size", arguments.refinement));
    if (!grid_kwargs) return nullptr;
    PyRef grid_spec(fathom_call(fathom_module, fathom_module.grid_spec_auto, grid_kwargs.get()));
    if (!grid_spec) return nullptr;
    PyObject* medium = background_medium(arguments);
    if (!medium) return nullptr;

    const ModePlane plane = fiber_plane(view);
    ostra::Vector3d box = plane.size;
    // Along the port axis the box takes half the sum of the plane's sizes: a plane size of (0, 4,
    // 2) with axis 0 gives a box of (3, 4, 2).
    box[view.axis] = 0.5 * (plane.size.x() + plane.size.y() + plane.size.z());
    return fathom_mode_solver(arguments, mode_spec.get(), plane, box, structures.get(), medium,
                              grid_spec.get(), nullptr);
}

// ------------------------------------------------------------------ GaussianPort

PyObject* gaussian_port_axis_aligned_properties(PyObject* self, PyObject* args,
                                                PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "medium", nullptr};
    PyObject* frequency_object = nullptr;
    PyObject* medium = nullptr;
    // frequencies is required and medium is optional; an omitted medium stays nullptr when handed
    // to parse_permittivity.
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
    // Here name is required. `freqs` receives the caller's object unchanged, while the parsed list
    // only shapes the view.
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
    // Unlike the monitor, name is optional and defaults to None, which is passed on as name=None.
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
    // fathom_source_time also reports the frequency count used as num_freqs; the "i" format needs
    // an int, hence the cast below.
    PyRef source_time(fathom_source_time(fathom_module, frequencies, frequency_count));
    if (!source_time) return nullptr;
    // The source gets the plane's direction, which the overlap monitor above does not receive.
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
