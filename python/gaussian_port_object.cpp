// The Python type `GaussianPort`: a three-dimensional port of a Gaussian beam in a homogeneous
// medium, for grating and edge couplers.

#include <cmath>
#include <complex>
#include <memory>
#include <utility>
#include <vector>

#include "core/units.hpp"
#include "python/converters.hpp"
#include "python/method_cast.hpp"
#include "python/numpy_api.hpp"
#include "python/object_lookup.hpp"
#include "python/port3d_object.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"

namespace veltrane {

using ostra::GaussianMode;
using ostra::Vector3d;

namespace {

// Exposes a port core, which pairs a Port3D (center and input vector) with a GaussianMode (waist
// radius, waist position, polarization angle and field tolerance), as a Python type. Construction
// and every length setter convert micrometre inputs to database units and validate them before
// storing; the length getters convert back. waist_distance is never stored: it is derived from
// waist_position and the sign of the input vector's dominant component, in both directions. fields
// evaluates the beam on a broadcast grid of points for each frequency, returning a complex NumPy
// array with per-frequency normalisation coefficients and the two polarization vectors. Matching,
// comparison, copying and conversion delegate to shared port helpers, which receive this type
// object.
constexpr double pi = 3.141592653589793;

// Fetches the core's mode as a GaussianMode and, when `port` is given, the owning port as well.
// Callers return their error value on a null result without raising anything themselves.
GaussianMode* gaussian_mode(PyObject* self, ostra::Port3D** port = nullptr) {
    return mode_of<GaussianMode>(self, port);
}

// The waist position (database units) for a waist distance (micrometres) of a beam along `v`:
// the distance is measured against the dominant axis rather than along the beam.
double position_from_distance(double distance, const Vector3d& v) {
    // Worked example: for `v` = (0, 0, 1) with z as its dominant axis, a distance of 2 µm becomes
    // a position of -2 µm in database units. For (0, 0, -1) it stays +2 µm. get_waist_distance
    // applies the same sign rule in reverse, so the two stay inverse while the input vector is
    // unchanged.
    return v[dominant_axis(v)] > 0 ? -distance * ostra::database_units_per_micrometre
                                   : distance * ostra::database_units_per_micrometre;
}

// Right-handed rotation of `e` by `degrees` about `axis` (normalised first unless negligible).
Vector3d axis_angle_rotation(Vector3d axis, double degrees, const Vector3d& e) {
    const double length = std::sqrt(ostra::dot(axis, axis));
    // An axis shorter than the threshold is left as is. With a zero axis every k term below
    // vanishes, and the result is cos(angle) times `e`.
    if (length >= 1e-16) axis = axis / length;
    const double kx = axis.x(), ky = axis.y(), kz = axis.z();
    const double s = std::sin(degrees * pi / 180.0);
    const double c = std::cos(degrees * pi / 180.0);
    const double t = 1.0 - c;
    // Rodrigues' rotation matrix applied to `e`. Example: axis (0, 0, 1), 90 degrees and `e` = (1,
    // 0, 0) give c = 0 and s = 1, so the result is (0, 1, 0).
    return Vector3d((c + kx * kx * t) * e.x() + (kx * ky * t - kz * s) * e.y() +
                        (kx * kz * t + ky * s) * e.z(),
                    (kx * ky * t + kz * s) * e.x() + (c + ky * ky * t) * e.y() +
                        (ky * kz * t - kx * s) * e.z(),
                    (kx * kz * t - ky * s) * e.x() + (ky * kz * t + kx * s) * e.y() +
                        (c + kz * kz * t) * e.z());
}

bool valid_waist_radius(double radius) {
    // Called after the micrometre-to-database-unit conversion. NaN fails the comparison and is
    // rejected too. The ValueError is already set on failure, so callers return -1 directly.
    if (radius > 0) return true;
    PyErr_SetString(PyExc_ValueError, "Argument 'waist_radius' must be positive.");
    return false;
}

bool valid_field_tolerance(double tolerance) {
    // An open interval: 0, 1 and NaN are all rejected.
    if (tolerance > 0 && tolerance < 1) return true;
    PyErr_SetString(PyExc_ValueError,
                    "Argument 'field_tolerance' must be strictly between 0 and 1.");
    return false;
}

// ------------------------------------------------------------------ init

int gaussian_port_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The order must match the format string and the output pointers passed to the parser below.
    static const char* keywords[] = {"center",           "input_vector",    "waist_radius",
                                     "waist_position",   "polarization_angle", "field_tolerance",
                                     "waist_distance",   nullptr};
    PyObject* center_object = nullptr;
    PyObject* vector_object = nullptr;
    double waist_radius = 0.0;
    // NaN marks "not given" for both waist arguments, so explicitly passing float('nan') is
    // treated the same as omitting the argument.
    double waist_position = NAN;
    double polarization_angle = 0.0;
    double field_tolerance = 1.0e-3;
    double waist_distance = NAN;
    // center, input_vector and waist_radius are required. waist_position, polarization_angle and
    // field_tolerance are optional and may be positional. `$` makes waist_distance keyword-only.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOd|ddd$d:GaussianPort",
                                     const_cast<char**>(keywords), &center_object, &vector_object,
                                     &waist_radius, &waist_position, &polarization_angle,
                                     &field_tolerance, &waist_distance))
        return -1;
    ostra::Vector3i center;
    if (!parse_center3(center_object, "center", center)) return -1;
    Vector3d input_vector;
    if (!parse_input_vector(vector_object, input_vector)) return -1;
    // Converted before validation, so the positivity check applies to the stored database-unit
    // value.
    const double radius = waist_radius * ostra::database_units_per_micrometre;
    if (!valid_waist_radius(radius)) return -1;
    const bool position_given = !std::isnan(waist_position);
    const bool distance_given = !std::isnan(waist_distance);
    // Both waist arguments given raises RuntimeError. If neither is given, the waist position
    // defaults to 0 (at the port plane).
    if (position_given && distance_given) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Only one of 'waist_position' and 'waist_distance' must be specified.");
        return -1;
    }
    double position = 0.0;
    if (position_given) position = waist_position * ostra::database_units_per_micrometre;
    if (distance_given) position = position_from_distance(waist_distance, input_vector);
    // Checked only after the other arguments, so an invalid tolerance is reported only once those
    // pass.
    if (!valid_field_tolerance(field_tolerance)) return -1;
    // The new mode is shared with the new Port3D, and set_core installs that port as this object's
    // core.
    auto mode =
        std::make_shared<GaussianMode>(radius, position, polarization_angle, field_tolerance);
    set_core<GaussianPortObject>(self,
                                 std::make_shared<ostra::Port3D>(center, input_vector, mode));
    return 0;
}

// ------------------------------------------------------------------ methods

PyObject* gaussian_port_object_matches(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Passes this type object to the shared Port3D helper. is_connected_to and richcompare below
    // do the same.
    return port3d_matches(self, args, kwargs, &gaussian_port_type);
}

PyObject* gaussian_port_object_is_connected_to(PyObject* self, PyObject* args,
                                               PyObject* kwargs) {
    return port3d_is_connected_to(self, args, kwargs, &gaussian_port_type);
}

PyObject* gaussian_port_object_richcompare(PyObject* self, PyObject* other, int op) {
    return port3d_richcompare(self, other, op, &gaussian_port_type);
}

// One coordinate list of `fields` in database units; RuntimeError when empty.
bool parse_coordinates(PyObject* value, const char* name, const char* empty_message,
                       std::vector<double>& values) {
    // parse_real_vector signals failure only through the Python error indicator, hence the
    // PyErr_Occurred check.
    values = parse_real_vector(value, name, true);
    if (PyErr_Occurred()) return false;
    if (values.empty()) {
        PyErr_SetString(PyExc_RuntimeError, empty_message);
        return false;
    }
    // Scaled only after the emptiness check, so points are in database units like the port center.
    for (double& v : values) v *= ostra::database_units_per_micrometre;
    return true;
}

PyObject* gaussian_port_object_fields(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"x", "y", "z", "frequency", "medium", nullptr};
    PyObject* x_object = nullptr;
    PyObject* y_object = nullptr;
    PyObject* z_object = nullptr;
    PyObject* frequency_object = nullptr;
    PyObject* medium = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO|O:fields", const_cast<char**>(keywords),
                                     &x_object, &y_object, &z_object, &frequency_object, &medium))
        return nullptr;
    ostra::Port3D* port = nullptr;
    // The port is needed as well as the mode: it supplies the polarization reference, the input
    // vector and the axial/radial split of each point.
    GaussianMode* mode = gaussian_mode(self, &port);
    if (!mode) return nullptr;
    std::vector<double> coordinates[3];
    if (!parse_coordinates(x_object, "x", "Argument 'x' cannot be empty.", coordinates[0]) ||
        !parse_coordinates(y_object, "y", "Argument 'y' cannot be empty.", coordinates[1]) ||
        !parse_coordinates(z_object, "z", "Argument 'z' cannot be empty.", coordinates[2]))
        return nullptr;
    // The point count is the size of the first coordinate list whose size is not 1. Example: sizes
    // (1, 5, 1) give 5 points and (1, 1, 1) give 1. Sizes (3, 5, 1) give count 3, and the loop
    // below then rejects y.
    size_t count = coordinates[0].size();
    if (count == 1) count = coordinates[1].size();
    if (count == 1) count = coordinates[2].size();
    if (count > 1) {
        for (const auto& values : coordinates) {
            // Each list must either be a scalar broadcast to every point or have exactly `count`
            // entries.
            if (values.size() != 1 && values.size() != count) {
                PyErr_SetString(PyExc_RuntimeError,
                                "Arguments 'x', 'y', and 'z' must have the same size.");
                return nullptr;
            }
        }
    }
    std::vector<double> frequencies = parse_real_vector(frequency_object, "frequencies", true);
    if (PyErr_Occurred()) return nullptr;
    if (frequencies.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Argument 'frequencies' cannot be empty.");
        return nullptr;
    }
    // One permittivity per frequency, indexed in step with `frequencies` below.
    std::vector<double> permittivities = parse_permittivity(medium, frequencies);
    if (PyErr_Occurred()) return nullptr;

    // The electric polarization is the port's reference vector, rotated about the input vector
    // only for a non-zero angle. The magnetic one is input × e, so for input z and e = x, h = y.
    Vector3d e = port->polarization_reference();
    if (mode->polarization_angle != 0.0)
        e = axis_angle_rotation(port->input_vector, mode->polarization_angle, e);
    const Vector3d h = ostra::cross(port->input_vector, e);

    const size_t frequency_count = frequencies.size();
    std::vector<double> e0(frequency_count), h0(frequency_count);
    for (size_t f = 0; f < frequency_count; ++f) {
        // Normalisation depends only on the permittivity, so it is computed once per frequency
        // rather than once per point.
        auto [electric, magnetic] = mode->amplitude(permittivities[f]);
        e0[f] = electric * ostra::database_units_per_micrometre;
        h0[f] = magnetic * ostra::database_units_per_micrometre;
    }

    // PyArray_SimpleNew gives a C-contiguous array, so element (point n, frequency f) sits at n *
    // frequency_count + f in the flat buffer.
    npy_intp dims[2] = {static_cast<npy_intp>(count), static_cast<npy_intp>(frequency_count)};
    PyRef amplitudes(PyArray_SimpleNew(2, dims, NPY_COMPLEX128));
    if (!amplitudes) return array_creation_error();
    auto* data = static_cast<std::complex<double>*>(
        PyArray_DATA(reinterpret_cast<PyArrayObject*>(amplitudes.get())));
    for (size_t n = 0; n < count; ++n) {
        Vector3d point;
        for (size_t i = 0; i < 3; ++i)
            point[i] = coordinates[i][coordinates[i].size() == 1 ? 0 : n];
        // The radial and axial distances depend only on the point, so they are computed once and
        // reused for every frequency.
        auto [radial, axial] = port->axial_radial_distance(point);
        for (size_t f = 0; f < frequency_count; ++f) {
            data[n * frequency_count + f] =
                mode->field_value(radial, axial, frequencies[f], permittivities[f]);
        }
    }
    // PyRef owns each new array, so an early return releases them. PyTuple_Pack takes its own
    // references, and the PyRefs drop theirs at scope exit.
    PyRef electric(vector_to_array(e0));
    PyRef magnetic(vector_to_array(h0));
    PyRef e_array(vector3_to_array(e));
    PyRef h_array(vector3_to_array(h));
    if (!electric || !magnetic || !e_array || !h_array) return nullptr;
    return PyTuple_Pack(5, amplitudes.get(), electric.get(), magnetic.get(), e_array.get(),
                        h_array.get());
}

// ------------------------------------------------------------------ attributes

PyObject* get_num_modes(PyObject* self, void* closure) {
    GaussianMode* mode = gaussian_mode(self);
    if (!mode) return nullptr;
    // A non-null closure selects added_solver_modes, which lets one getter serve both attributes.
    return PyLong_FromUnsignedLong(closure ? mode->added_solver_modes() : mode->num_modes());
}

// A float attribute value; false with the conversion error (or the deletion TypeError).
bool float_value(PyObject* value, const char* name, double& result) {
    // A null value means the attribute is being deleted, which these setters refuse.
    if (!value) {
        raise_cannot_delete(name);
        return false;
    }
    result = PyFloat_AsDouble(value);
    // -1.0 is also a legitimate float, so it counts as an error only when the error indicator is
    // set.
    return !(result == -1.0 && PyErr_Occurred());
}

PyObject* get_waist_radius(PyObject* self, void*) {
    GaussianMode* mode = gaussian_mode(self);
    if (!mode) return nullptr;
    // Stored in database units and reported in micrometres.
    return PyFloat_FromDouble(ostra::to_micrometres(mode->waist_radius));
}

int set_waist_radius(PyObject* self, PyObject* value, void*) {
    GaussianMode* mode = gaussian_mode(self);
    double radius = 0.0;
    // Short-circuit order: the mode is fetched before the value is converted, so a missing mode is
    // reported first.
    if (!mode || !float_value(value, "waist_radius", radius)) return -1;
    radius *= ostra::database_units_per_micrometre;
    if (!valid_waist_radius(radius)) return -1;
    mode->waist_radius = radius;
    return 0;
}

PyObject* get_waist_position(PyObject* self, void*) {
    GaussianMode* mode = gaussian_mode(self);
    if (!mode) return nullptr;
    return PyFloat_FromDouble(ostra::to_micrometres(mode->waist_position));
}

int set_waist_position(PyObject* self, PyObject* value, void*) {
    GaussianMode* mode = gaussian_mode(self);
    double position = 0.0;
    if (!mode || !float_value(value, "waist_position", position)) return -1;
    // Unlike waist_radius, any float is stored without a range check.
    mode->waist_position = position * ostra::database_units_per_micrometre;
    return 0;
}

PyObject* get_waist_distance(PyObject* self, void*) {
    ostra::Port3D* port = nullptr;
    // The port is fetched because the reported distance depends on its current input vector.
    GaussianMode* mode = gaussian_mode(self, &port);
    if (!mode) return nullptr;
    const Vector3d& v = port->input_vector;
    const double position = ostra::to_micrometres(mode->waist_position);
    // Mirrors the sign rule of position_from_distance. Because only the position is stored,
    // changing input_vector later can flip the sign of the reported distance.
    return PyFloat_FromDouble(v[dominant_axis(v)] > 0 ? -position : position);
}

int set_waist_distance(PyObject* self, PyObject* value, void*) {
    ostra::Port3D* port = nullptr;
    GaussianMode* mode = gaussian_mode(self, &port);
    double distance = 0.0;
    if (!mode || !float_value(value, "waist_distance", distance)) return -1;
    // Only waist_position is written, with its sign taken from the input vector as it is at this
    // call.
    mode->waist_position = position_from_distance(distance, port->input_vector);
    return 0;
}

PyObject* get_polarization_angle(PyObject* self, void*) {
    GaussianMode* mode = gaussian_mode(self);
    if (!mode) return nullptr;
    // Kept in degrees, without unit conversion. axis_angle_rotation converts to radians when
    // fields uses it.
    return PyFloat_FromDouble(mode->polarization_angle);
}

int set_polarization_angle(PyObject* self, PyObject* value, void*) {
    GaussianMode* mode = gaussian_mode(self);
    double angle = 0.0;
    if (!mode || !float_value(value, "polarization_angle", angle)) return -1;
    mode->polarization_angle = angle;
    return 0;
}

PyObject* get_field_tolerance(PyObject* self, void*) {
    GaussianMode* mode = gaussian_mode(self);
    if (!mode) return nullptr;
    return PyFloat_FromDouble(mode->field_tolerance);
}

int set_field_tolerance(PyObject* self, PyObject* value, void*) {
    GaussianMode* mode = gaussian_mode(self);
    double tolerance = 0.0;
    if (!mode || !float_value(value, "field_tolerance", tolerance)) return -1;
    // Enforces the same open interval (0, 1) as the constructor.
    if (!valid_field_tolerance(tolerance)) return -1;
    mode->field_tolerance = tolerance;
    return 0;
}

// ------------------------------------------------------------------ documentation

const char gaussian_port_object_doc[] =
    "GaussianPort(center, input_vector, waist_radius, waist_position=0, polarization_angle=0, "
    "field_tolerance=1e-3, *, waist_distance=None)\n--\n\n"
    "Three-dimensional port of a Gaussian beam. The port must sit in a homogeneous medium.\n\n"
    "Args:\n"
    "    center: Port center (x, y, z).\n"
    "    input_vector: Direction of propagation into the device; normalised.\n"
    "    waist_radius: Beam waist radius.\n"
    "    waist_position: Position of the waist along the input vector, measured from the port "
    "plane (positive: in front of it).\n"
    "    polarization_angle: Angle of the electric field about the input vector, in degrees.\n"
    "    field_tolerance: Relative field magnitude at the port boundary, strictly between 0 "
    "and 1.\n"
    "    waist_distance: Alternative to 'waist_position', measured against the dominant axis "
    "of the input vector.";

// Each entry gives the Python name, the C function wrapped by method_cast, its calling convention
// and a docstring. A "--" line in the docstring provides the text signature. The all-null entry
// ends the table.
PyMethodDef gaussian_port_object_methods[] = {
    {"copy", method_cast<port3d_copy>(), METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False)\n--\n\n"
     "Create a copy of this port.\n\n"
     "Args:\n"
     "    deep (bool): Also copy the objects the port holds (such as its medium description);\n"
     "      False shares them.\n\n"
     "Returns:\n"
     "    The new port."},
    {"__copy__", method_cast<port3d_shallow_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", method_cast<port3d_deep_copy>(), METH_O,
     "__deepcopy__($self, memo, /)\n--\n\nDeep copy."},
    {"matches", method_cast<gaussian_port_object_matches>(), METH_VARARGS | METH_KEYWORDS,
     "matches($self, port)\n--\n\n"
     "Whether the ports match (the field tolerance is not compared).\n\n"
     "Args:\n"
     "    port (Port | FiberPort | GaussianPort): The other port; ports of another kind never\n"
     "      match.\n\n"
     "Returns:\n"
     "    bool: Whether they match."},
    {"is_connected_to", method_cast<gaussian_port_object_is_connected_to>(),
     METH_VARARGS | METH_KEYWORDS,
     "is_connected_to($self, port)\n--\n\n"
     "Whether `port`, turned to face this port, matches it.\n\n"
     "Args:\n"
     "    port (Port | FiberPort | GaussianPort): The other port; ports of another kind never\n"
     "      match.\n\n"
     "Returns:\n"
     "    bool: Whether they are connected."},
    {"reflected", method_cast<port3d_reflected>(), METH_NOARGS,
     "reflected($self)\n--\n\nA new port at the same center facing the opposite direction."},
    {"fields", method_cast<gaussian_port_object_fields>(), METH_VARARGS | METH_KEYWORDS,
     "fields($self, x, y, z, frequency, medium=1.0)\n--\n\n"
     "Beam fields at the given points and frequencies.\n\n"
     "Args:\n"
     "    x (float | Sequence[float]): x coordinates of the points (one value for all points).\n"
     "    y (float | Sequence[float]): y coordinates of the points.\n"
     "    z (float | Sequence[float]): z coordinates of the points.\n"
     "    frequency (float | Sequence[float]): Frequencies (Hz).\n"
     "    medium (float | Sequence[float] | medium): Relative permittivity around the beam: one\n"
     "      value, one value per frequency, or a simulation-package medium.\n\n"
     "Returns:\n"
     "    (amplitudes, E0, H0, e, h): complex amplitudes of shape (points, frequencies), the "
     "electric and magnetic normalisation coefficients per frequency (unit power) and the "
     "electric and magnetic polarization vectors. The field is amplitude * E0 * e (electric) "
     "and amplitude * H0 * h (magnetic)."},
    {"_axis_aligned_properties", method_cast<gaussian_port_axis_aligned_properties>(),
     METH_VARARGS | METH_KEYWORDS,
     "_axis_aligned_properties($self, frequencies, medium=1.0)\n--\n\n"
     "(center, size, direction, theta, phi) of the axis-aligned port plane."},
    {"to_fathom_monitor", method_cast<gaussian_port_to_fathom_monitor>(),
     METH_VARARGS | METH_KEYWORDS,
     "to_fathom_monitor($self, frequencies, name, medium=1.0)\n--\n\n"
     "Gaussian overlap monitor of this port.\n\n"
     "Args:\n"
     "    frequencies (Sequence[float]): Positive, finite frequencies (Hz).\n"
     "    name (str): Name of the monitor.\n"
     "    medium (float | Sequence[float] | medium): Relative permittivity around the beam: one\n"
     "      value, one value per frequency, or a simulation-package medium.\n\n"
     "Returns:\n"
     "    The simulation package's Gaussian overlap monitor."},
    {"to_fathom_source", method_cast<gaussian_port_to_fathom_source>(),
     METH_VARARGS | METH_KEYWORDS,
     "to_fathom_source($self, frequencies, name=None, medium=1.0)\n--\n\n"
     "Gaussian beam source of this port.\n\n"
     "Args:\n"
     "    frequencies (Sequence[float]): Positive, finite frequencies (Hz).\n"
     "    name (str | None): Name of the source.\n"
     "    medium (float | Sequence[float] | medium): Relative permittivity around the beam: one\n"
     "      value, one value per frequency, or a simulation-package medium.\n\n"
     "Returns:\n"
     "    The simulation package's Gaussian beam."},
    {nullptr, nullptr, 0, nullptr},
};

// Only its address matters: it serves as the non-null closure that marks the added_solver_modes
// entry.
char second_closure;

// Entries with a null setter are read-only, so assigning to them raises AttributeError. The
// closure is null everywhere except on added_solver_modes. The all-null entry ends the table.
PyGetSetDef gaussian_port_object_getset[] = {
    CORE_OBJECT_GETSETS(GaussianPortObject),
    {"classification", port3d_get_classification, nullptr, "str: Always 'optical'.", nullptr},
    {"center", port3d_get_center, port3d_set_center, "numpy.ndarray: Port center.", nullptr},
    {"input_vector", port3d_get_input_vector, port3d_set_input_vector,
     "numpy.ndarray: Unit vector of the input direction.", nullptr},
    {"num_modes", get_num_modes, nullptr, "int: Always 1.", nullptr},
    {"added_solver_modes", get_num_modes, nullptr, "int: Always 0.", &second_closure},
    {"waist_radius", get_waist_radius, set_waist_radius, "float: Beam waist radius.", nullptr},
    {"waist_position", get_waist_position, set_waist_position,
     "float: Waist position along the input vector from the port plane.", nullptr},
    {"waist_distance", get_waist_distance, set_waist_distance,
     "float: Waist distance, measured against the dominant axis of the input vector.", nullptr},
    {"polarization_angle", get_polarization_angle, set_polarization_angle,
     "float: Polarization angle in degrees.", nullptr},
    {"field_tolerance", get_field_tolerance, set_field_tolerance,
     "float: Relative field magnitude at the port boundary.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// ------------------------------------------------------------------ type object

PyTypeObject gaussian_port_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.GaussianPort",                    /* tp_name */
    sizeof(GaussianPortObject),                 /* tp_basicsize */
    0,                                          /* tp_itemsize */
    core_object_dealloc<GaussianPortObject>,    /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<core_object_repr<GaussianPortObject>>,       /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    guarded<core_object_str<GaussianPortObject>>,        /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                         /* tp_flags */
    gaussian_port_object_doc,                   /* tp_doc */
    nullptr,                                    /* tp_traverse */
    nullptr,                                    /* tp_clear */
    guarded<gaussian_port_object_richcompare>,           /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    gaussian_port_object_methods,               /* tp_methods */
    nullptr,                                    /* tp_members */
    gaussian_port_object_getset,                /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<gaussian_port_object_init>,                  /* tp_init */
    nullptr,                                    /* tp_alloc */
    PyType_GenericNew,                          /* tp_new */
    nullptr,                                    /* tp_free */
    nullptr,                                    /* tp_is_gc */
    nullptr,                                    /* tp_bases */
    nullptr,                                    /* tp_mro */
    nullptr,                                    /* tp_cache */
    nullptr,                                    /* tp_subclasses */
    nullptr,                                    /* tp_weaklist */
    nullptr,                                    /* tp_del */
    0,                                          /* tp_version_tag */
    nullptr,                                    /* tp_finalize */
    nullptr,                                    /* tp_vectorcall */
    0,                                          /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                          /* tp_versions_used */
#endif
};

}  // namespace veltrane
