// Port and PortSpec conversions into simulation-package objects: the axis-aligned view of a
// planar port, its mode specification, mode sources and monitors, and the method tables that
// also carry the mode solver (port_mode_solver.cpp) and the impedance calculator
// (port_impedance.cpp).

#include "python/port_fathom.hpp"

#include <numbers>
#include <vector>

#include "core/units.hpp"
#include "geometry/transform.hpp"
#include "python/component_arguments.hpp"
#include "python/fathom_module.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/port3d_object.hpp"
#include "python/py_ref.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"
#include "technology/port_spec.hpp"

namespace veltrane {

using ostra::AxisAlignedProperties;

// The limits hold the lower then the upper bound; equal bounds describe a line, not a 2D section,
// so the port is refused.
bool check_cross_section(const ostra::Port& port) {
    if (port.spec->limits.x() != port.spec->limits.y()) return true;
    PyErr_SetString(PyExc_RuntimeError,
                    "Port specification must have different lower and upper 'limits' to represent "
                    "a 2D cross-section. Mode solving for 1D ports is not supported.");
    return false;
}

// Center and size go from database units to micrometres; the direction character is kept as is.
ModePlane mode_plane(const AxisAlignedProperties& view) {
    return {ostra::to_micrometres(view.center), ostra::to_micrometres(view.size), view.direction};
}

// Fills `view` as an output so callers can build the source or monitor plane from the same
// properties used for the angles here.
PyObject* planar_mode_spec(const ostra::Port& port, bool group_index, bool use_angle_rotation,
                           AxisAlignedProperties& view) {
    view = port.axis_aligned_properties();
    const ostra::PortSpec& spec = *port.spec;
    // The sort specification is derived from the port specification's polarization.
    PyRef sort_spec(fathom_mode_sort_spec(fathom_module, spec.polarization));
    if (!sort_spec) return nullptr;
    // A curved port bends about the vertical axis; the package's sign follows the plane's normal,
    // so the radius keeps its sign for a y plane facing "+" and an x plane facing "-".
    PyRef bend_radius;
    // Absorbing layers are added only for bent ports: 12 on each side, and none for a straight
    // one.
    int pml_layers = 0;
    if (port.bend_radius != 0) {
        // Axis 1 facing '+' gives true == true, and axis 0 facing '-' gives false == false, so
        // both keep the sign. Axis 0 facing '+' flips it: a 5 µm radius is passed as -5.
        const bool keep_sign = (view.axis == 1) == (view.direction == '+');
        const double radius = ostra::to_micrometres(port.bend_radius);
        bend_radius = PyRef(PyFloat_FromDouble(keep_sign ? radius : -radius));
        if (!bend_radius) return nullptr;
        pml_layers = 12;
    } else {
        // A straight port passes None as the radius.
        bend_radius = PyRef::borrow(Py_None);
    }
    // Rotation is used only when requested, with a nonzero polar angle and an azimuth that is a
    // multiple of 90°. So θ = 10°, φ = 90° enables it, while φ = 45° or θ = 0° (mod 360) does not.
    const bool angle_rotation = use_angle_rotation &&
                                !ostra::is_congruent(view.theta, 0.0, 360.0) &&
                                ostra::is_congruent(view.phi, 0.0, 90.0);
    // The sum is formed in 64 bits so that it cannot wrap around.
    const unsigned long long modes = static_cast<unsigned long long>(spec.num_modes) +
                                     static_cast<unsigned long long>(spec.added_solver_modes);
    // The package takes radians, while the view holds degrees; e.g. 30° becomes about 0.5236.
    constexpr double radians = std::numbers::pi / 180.0;
    // The bend axis is always 1, and the absorbing-layer count is given once for each of the two
    // in-plane directions.
    PyRef kwargs(Py_BuildValue(
        "{sKsdsOsdsdsisOs(ii)sOsOss}", "num_modes", modes, "target_neff", spec.target_neff,
        "sort_spec", sort_spec.get(), "angle_theta", view.theta * radians, "angle_phi",
        view.phi * radians, "bend_axis", 1, "bend_radius", bend_radius.get(), "num_pml",
        pml_layers, pml_layers, "group_index_step", group_index ? Py_True : Py_False,
        "angle_rotation", angle_rotation ? Py_True : Py_False, "precision", "double"));
    if (!kwargs) return nullptr;
    return fathom_call(fathom_module, fathom_module.mode_spec, kwargs.get());
}

namespace {

// The core port of a method's `self` (always a Port: the methods are Port's own).
std::shared_ptr<ostra::Port> port_of(PyObject* self) { return planar_port_from_python(self); }

// Angles are returned in degrees, unlike the radians sent in the mode specification.
PyObject* port_axis_aligned_properties(PyObject* self, PyObject*) {
    std::shared_ptr<ostra::Port> port = port_of(self);
    if (!port) return nullptr;
    const AxisAlignedProperties view = port->axis_aligned_properties();
    const ModePlane plane = mode_plane(view);
    PyRef center(vector3_to_array(plane.center));
    PyRef size(vector3_to_array(plane.size));
    if (!center || !size) return nullptr;
    // The single direction character is wrapped into a terminated string for the `s` format.
    const char direction[2] = {view.direction, '\0'};
    return Py_BuildValue("(OOsdd)", center.get(), size.get(), direction, view.theta, view.phi);
}

PyObject* port_to_fathom_source(PyObject* self, PyObject* args, PyObject* kwargs) {
    std::shared_ptr<ostra::Port> port = port_of(self);
    // The cross-section check runs before the arguments are parsed, so a 1D port fails whatever
    // arguments it is given.
    if (!port || !check_cross_section(*port)) return nullptr;
    ModeSourceArguments arguments;
    // The mode index is bounded by the port's own mode count; the extra solver modes cannot be
    // launched.
    if (!parse_mode_source_arguments(args, kwargs, arguments) ||
        !check_mode_index(arguments.mode_index, port->spec->num_modes))
        return nullptr;
    AxisAlignedProperties view;
    // The source never asks for the group index.
    PyRef mode_spec(planar_mode_spec(*port, false, arguments.use_angle_rotation, view));
    if (!mode_spec) return nullptr;
    return fathom_mode_source(mode_spec.get(), arguments.frequencies, mode_plane(view),
                              arguments.mode_index, arguments.name);
}

PyObject* port_to_fathom_monitor(PyObject* self, PyObject* args, PyObject* kwargs) {
    std::shared_ptr<ostra::Port> port = port_of(self);
    if (!port || !check_cross_section(*port)) return nullptr;
    ModeSourceArguments arguments;
    // A monitor takes no mode index, so only the argument parse can fail here.
    if (!parse_mode_monitor_arguments(args, kwargs, arguments)) return nullptr;
    AxisAlignedProperties view;
    PyRef mode_spec(planar_mode_spec(*port, false, arguments.use_angle_rotation, view));
    if (!mode_spec) return nullptr;
    // The monitor gets the frequencies as the original Python object, not as parsed values.
    return fathom_mode_monitor(mode_spec.get(), arguments.frequency_object, mode_plane(view),
                               arguments.name);
}

// ------------------------------------------------------------------ PortSpec

// `method` of a temporary port at the origin facing +x that shares this PortSpec.
PyObject* through_temporary_port(PyObject* self, PyObject* args, PyObject* kwargs,
                                 PyCFunctionWithKeywords method) {
    if (!core_of<PortSpecObject>(self)) return nullptr;
    // The temporary port shares this PortSpec object; the pointer is copied, not the
    // specification.
    std::shared_ptr<ostra::PortSpec> spec = reinterpret_cast<PortSpecObject*>(self)->core;
    PyRef port(planar_port_to_python(
        ostra::make_port(ostra::Vector2i(0, 0), 0.0, 0, std::move(spec), true, false)));
    if (!port) return nullptr;
    // The Port method runs with the temporary wrapper as its `self`; the wrapper is released when
    // `port` goes out of scope after the call.
    return method(port.get(), args, kwargs);
}

PyObject* port_spec_to_fathom(PyObject* self, PyObject* args, PyObject* kwargs) {
    return through_temporary_port(self, args, kwargs, port_to_fathom_mode_solver);
}

PyObject* port_spec_to_fathom_impedance_calculator(PyObject* self, PyObject* args,
                                                   PyObject* kwargs) {
    return through_temporary_port(self, args, kwargs, port_to_fathom_impedance_calculator);
}

}  // namespace

// ------------------------------------------------------------------ method tables

// Argument documentation shared by the conversions of Port and PortSpec.
#define MODE_SOLVER_ARGUMENTS                                                                  \
    "    frequencies (Sequence[float]): Positive, finite frequencies (Hz), passed on as given.\n" \
    "      Frequencies below 6 THz select the electrical media.\n"                             \
    "    mesh_refinement (float | None): Mesh steps per wavelength; ``None`` takes\n"          \
    "      ``config.default_mesh_refinement``.\n"                                              \
    "    group_index (bool): Also compute the group index.\n"                                  \
    "    technology (Technology | None): Technology to extrude with; ``None`` takes the\n"     \
    "      default technology.\n"
// Ends with a blank line so that "Returns:" follows directly as its own section.
#define IMPEDANCE_ARGUMENTS                                                                    \
    "    extrapolate_to_endpoints (bool): Passed on to the voltage integral.\n"                \
    "    snap_to_grid (bool): Snap the integration paths to the simulation grid.\n\n"

// Each docstring opens with a `$self` signature ending in `--`, which Python reads as the text
// signature. The null entry ends the table.
PyMethodDef port_fathom_methods[] = {
    {"_axis_aligned_properties", method_cast<port_axis_aligned_properties>(), METH_NOARGS,
     "_axis_aligned_properties($self)\n--\n\n"
     "The port as a plane normal to x or y.\n\n"
     "Returns:\n"
     "    tuple[numpy.ndarray, numpy.ndarray, str, float, float]: Center and size of the plane,\n"
     "    direction ('+' or '-') of the input along the plane's normal, and the polar and\n"
     "    azimuthal angles (degrees) of the input direction relative to that normal."},
    {"to_fathom_source", method_cast<port_to_fathom_source>(), METH_VARARGS | METH_KEYWORDS,
     "to_fathom_source($self, frequencies, mode_index=0, name=None, use_angle_rotation=False)"
     "\n--\n\n"
     "Create a mode source that launches a mode of this port into the component.\n\n"
     "Args:\n"
     "    frequencies (Sequence[float]): Positive, finite frequencies (Hz) the source must cover.\n"
     "    mode_index (int): Index of the launched mode, below the port's number of modes.\n"
     "    name (str | None): Name of the source.\n"
     "    use_angle_rotation (bool): Solve the modes of a port tilted within an axis plane in a\n"
     "      rotated frame.\n\n"
     "Returns:\n"
     "    fathom.ModeSource: The source."},
    {"to_fathom_monitor", method_cast<port_to_fathom_monitor>(), METH_VARARGS | METH_KEYWORDS,
     "to_fathom_monitor($self, frequencies, name, use_angle_rotation=False)\n--\n\n"
     "Create a mode monitor over the port's cross-section.\n\n"
     "Args:\n"
     "    frequencies (Sequence[float]): Monitored positive, finite frequencies (Hz), passed on as\n"
     "      given.\n"
     "    name (str): Name of the monitor.\n"
     "    use_angle_rotation (bool): Solve the modes of a port tilted within an axis plane in a\n"
     "      rotated frame.\n\n"
     "Returns:\n"
     "    fathom.ModeMonitor: The monitor."},
    {"to_fathom_mode_solver", method_cast<port_to_fathom_mode_solver>(),
     METH_VARARGS | METH_KEYWORDS,
     "to_fathom_mode_solver($self, frequencies, mesh_refinement=None, group_index=False, "
     "technology=None, use_angle_rotation=False)\n--\n\n"
     "Create a mode solver for the port's cross-section.\n\n"
     "The solver's structures are the technology's extrusion of the port's waveguide, extended\n"
     "on both sides of the port.\n\n"
     "Args:\n"
     MODE_SOLVER_ARGUMENTS
     "    use_angle_rotation (bool): Solve the modes of a port tilted within an axis plane in a\n"
     "      rotated frame.\n\n"
     "Returns:\n"
     "    fathom.plugins.mode.ModeSolver: The mode solver."},
    {"to_fathom_impedance_calculator", method_cast<port_to_fathom_impedance_calculator>(),
     METH_VARARGS | METH_KEYWORDS,
     "to_fathom_impedance_calculator($self, extrapolate_to_endpoints=True, snap_to_grid=True)"
     "\n--\n\n"
     "Create an impedance calculator from the voltage and current paths of an electrical port.\n\n"
     "Args:\n"
     IMPEDANCE_ARGUMENTS
     "Returns:\n"
     "    fathom.ImpedanceCalculator: The calculator; an integral is ``None`` when its path is\n"
     "    not given."},
    {nullptr, nullptr, 0, nullptr},
};

// Both methods delegate to the Port methods above through a temporary port, so their documentation
// reuses the same argument text.
PyMethodDef port_spec_fathom_methods[] = {
    {"to_fathom", method_cast<port_spec_to_fathom>(), METH_VARARGS | METH_KEYWORDS,
     "to_fathom($self, frequencies, mesh_refinement=None, group_index=False, technology=None, "
     "use_angle_rotation=False)\n--\n\n"
     "Create a mode solver for this cross-section, as ``Port.to_fathom_mode_solver`` of a port\n"
     "at the origin facing +x.\n\n"
     "Args:\n"
     MODE_SOLVER_ARGUMENTS
     "    use_angle_rotation (bool): Has no effect on a port facing +x.\n\n"
     "Returns:\n"
     "    fathom.plugins.mode.ModeSolver: The mode solver."},
    {"to_fathom_impedance_calculator", method_cast<port_spec_to_fathom_impedance_calculator>(),
     METH_VARARGS | METH_KEYWORDS,
     "to_fathom_impedance_calculator($self, extrapolate_to_endpoints=True, snap_to_grid=True)"
     "\n--\n\n"
     "Create an impedance calculator, as ``Port.to_fathom_impedance_calculator`` of a port at\n"
     "the origin facing +x.\n\n"
     "Args:\n"
     IMPEDANCE_ARGUMENTS
     "Returns:\n"
     "    fathom.ImpedanceCalculator: The calculator."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace veltrane
