/*
 * Binds the core circle to Python as veltrane.Circle: constructor, property getters and setters,
 * the method and property tables, and the type object. Construction and every setter parse Python
 * values through the shared converters, scale lengths to database units, and check for a pending
 * Python error before touching the core. Because of that order, a refused value leaves the stored
 * circle as it was. Radius and inner radius are always checked together, each against the other's
 * stored or parsed value. Getters scale lengths back to micrometres, while sector and rotation
 * stay in degrees.
 */
#include "python/circle_object.hpp"

#include <algorithm>
#include <limits>

#include "core/units.hpp"
#include "geometry/transform.hpp"
#include "python/converters.hpp"
#include "python/object_lookup.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// ------------------------------------------------------------------ init

bool inside(const ostra::Vector2i& inner, const ostra::Vector2i& outer) {
    // Argument order is outer, then inner. A refused pair leaves a ValueError set and returns
    // false, so every caller can return -1 at once.
    if (ostra::circle_radii_valid(outer, inner)) return true;
    PyErr_SetString(PyExc_ValueError, "Inner radius larger or equal to outer radius.");
    return false;
}

// Runs as tp_init behind guarded. All arguments are parsed and checked first, then the core circle
// is built inside call_core, and only on success is it attached with set_core; any failure returns
// -1 and attaches nothing.
int circle_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Keyword order matches the positional order of the format string, so Circle(r, c) binds c to
    // center.
    static const char* keywords[] = {"radius",   "center",    "inner_radius", "sector",
                                     "rotation", "min_evals", nullptr};
    PyObject* radius_object = nullptr;
    PyObject* center_object = nullptr;
    PyObject* inner_object = nullptr;
    PyObject* sector_object = nullptr;
    double rotation = 0.0;
    int min_evals = 0;
    // Only radius is required. Omitted objects stay nullptr and go to the parsers with their
    // required flag false, while rotation and min_evals keep 0.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOOdi:Circle", const_cast<char**>(keywords),
                                     &radius_object, &center_object, &inner_object,
                                     &sector_object, &rotation, &min_evals))
        return -1;
    // The rotation is checked before any conversion, so a non-finite angle fails without parsing
    // the other arguments.
    if (!check_finite(rotation, "rotation")) return -1;
    const ostra::Vector2i radius =
        to_database_units(parse_number_or_pair(radius_object, "radius", true));
    // The parsers return a value even on failure and report it only through the Python error
    // indicator, so each result is checked before the next parse could run with an exception
    // pending.
    if (PyErr_Occurred()) return -1;
    const ostra::Vector2i center = to_database_units(parse_pair(center_object, "center", false));
    if (PyErr_Occurred()) return -1;
    const ostra::Vector2i inner =
        to_database_units(parse_number_or_pair(inner_object, "inner_radius", false));
    if (PyErr_Occurred()) return -1;
    // Sector angles stay plain doubles in degrees; unlike radius and center, they are not scaled
    // to database units.
    const DoublePair sector = parse_pair(sector_object, "sector", false);
    if (PyErr_Occurred()) return -1;
    // The ring check compares values in database units, so it can run only after both radii are
    // converted.
    if (!inside(inner, radius)) return -1;
    std::shared_ptr<ostra::Circle> circle;
    // call_core reports failure by returning false. The lambda fills circle by reference, and a
    // negative min_evals reaches the core as 0.
    if (!call_core([&] {
            circle = ostra::make_circle(radius, inner, center, {sector[0], sector[1]}, rotation,
                                        std::max(min_evals, 0));
        }))
        return -1;
    // The new circle pointer is moved into set_core, which attaches it to self.
    set_core<CircleObject>(self, std::move(circle));
    return 0;
}

// ------------------------------------------------------------------ getset

PyObject* radius_value(const ostra::Vector2i& r) {
    // Equal radii give one float, so a plain circle reads back as a number; radii {a, b} with a
    // different from b give a two-element array instead.
    if (r[0] == r[1]) return PyFloat_FromDouble(ostra::to_micrometres(r[0]));
    return pair_to_array(ostra::to_micrometres(r[0]), ostra::to_micrometres(r[1]));
}

// Getters return nullptr when self yields no core, which Python treats as a failed attribute
// access.
PyObject* circle_get_radius(PyObject* self, void*) {
    auto* circle = core_of<CircleObject>(self);
    return circle ? radius_value(circle->radius) : nullptr;
}

int circle_set_radius(PyObject* self, PyObject* value, void*) {
    // A null value means the attribute is being deleted, which every setter here refuses.
    if (!value) return raise_cannot_delete("radius");
    auto* circle = core_of<CircleObject>(self);
    if (!circle) return -1;
    const ostra::Vector2i radius = to_database_units(parse_number_or_pair(value, "radius", true));
    if (PyErr_Occurred()) return -1;
    // The new outer radius is checked against the stored inner radius before set_radius, so a
    // refused value leaves the circle unchanged.
    if (!inside(circle->inner_radius, radius)) return -1;
    circle->set_radius(radius);
    return 0;
}

PyObject* circle_get_inner_radius(PyObject* self, void*) {
    auto* circle = core_of<CircleObject>(self);
    return circle ? radius_value(circle->inner_radius) : nullptr;
}

int circle_set_inner_radius(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("inner_radius");
    auto* circle = core_of<CircleObject>(self);
    if (!circle) return -1;
    const ostra::Vector2i inner =
        to_database_units(parse_number_or_pair(value, "inner_radius", true));
    if (PyErr_Occurred()) return -1;
    // Mirrors the radius setter: the new inner radius is checked against the stored outer one
    // before anything changes.
    if (!inside(inner, circle->radius)) return -1;
    circle->set_inner_radius(inner);
    return 0;
}

PyObject* circle_get_center(PyObject* self, void*) {
    auto* circle = core_of<CircleObject>(self);
    if (!circle) return nullptr;
    return pair_to_array(ostra::to_micrometres(circle->center[0]),
                         ostra::to_micrometres(circle->center[1]));
}

int circle_set_center(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("center");
    auto* circle = core_of<CircleObject>(self);
    if (!circle) return -1;
    const ostra::Vector2i center = to_database_units(parse_pair(value, "center", true));
    if (PyErr_Occurred()) return -1;
    // The center is tied to no other field, so it is stored right after conversion.
    circle->set_center(center);
    return 0;
}

PyObject* circle_get_sector(PyObject* self, void*) {
    auto* circle = core_of<CircleObject>(self);
    // Sector values are returned as stored, in degrees, with no unit conversion.
    return circle ? pair_to_array(circle->sector[0], circle->sector[1]) : nullptr;
}

int circle_set_sector(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("sector");
    auto* circle = core_of<CircleObject>(self);
    if (!circle) return -1;
    const DoublePair sector = parse_pair(value, "sector", true);
    if (PyErr_Occurred()) return -1;
    circle->set_sector({sector[0], sector[1]});
    return 0;
}

PyObject* circle_get_rotation(PyObject* self, void*) {
    auto* circle = core_of<CircleObject>(self);
    return circle ? PyFloat_FromDouble(circle->rotation) : nullptr;
}

int circle_set_rotation(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("rotation");
    auto* circle = core_of<CircleObject>(self);
    if (!circle) return -1;
    // Non-numeric objects get a TypeError that names the attribute, before PyFloat_AsDouble is
    // tried.
    if (!PyNumber_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "'rotation' must be a number.");
        return -1;
    }
    const double rotation = PyFloat_AsDouble(value);
    // -1.0 is a valid angle, so only a pending exception marks the conversion as failed.
    if (rotation == -1.0 && PyErr_Occurred()) return -1;
    if (!check_finite(rotation, "rotation")) return -1;
    circle->set_rotation(rotation);
    return 0;
}

PyObject* circle_get_min_evals(PyObject* self, void*) {
    auto* circle = core_of<CircleObject>(self);
    return circle ? PyLong_FromUnsignedLong(static_cast<uint32_t>(circle->min_evals)) : nullptr;
}

// Values of 0 or less store 0; the count is kept in 32 bits, so larger values keep their low
// 32 bits.
int circle_set_min_evals(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("min_evals");
    auto* circle = core_of<CircleObject>(self);
    if (!circle) return -1;
    // PyLong_AsLongLong fails for non-integers and for values outside long long. A result of -1
    // alone is not an error.
    const long long count = PyLong_AsLongLong(value);
    if (count == -1 && PyErr_Occurred()) return -1;
    // Worked cases: -3 stores 0, and 2^32 + 5 keeps its low 32 bits, 5. The value 3,000,000,000
    // fits in 32 bits but exceeds the int32_t maximum, so the min below stores 2147483647.
    const uint32_t stored = count <= 0 ? 0u : static_cast<uint32_t>(count);
    circle->set_min_evals(static_cast<int32_t>(std::min<uint32_t>(
        stored, static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))));
    return 0;
}

// ------------------------------------------------------------------ tables

PyMethodDef circle_object_methods[] = {
    STRUCTURE_METHODS,
    {nullptr, nullptr, 0, nullptr},
};

// Entries from the two shared macros come first, and the all-null entry ends the table. The radius
// and inner_radius getters return a float or an array, as radius_value decides.
PyGetSetDef circle_object_getset[] = {
    CORE_OBJECT_GETSETS(CircleObject),
    STRUCTURE_BOUNDS_GETSETS,
    {"radius", circle_get_radius, circle_set_radius,
     "float | ndarray: Circle radius, or the two radii of an ellipse.", nullptr},
    {"center", circle_get_center, circle_set_center, "ndarray: Circle center.", nullptr},
    {"inner_radius", circle_get_inner_radius, circle_set_inner_radius,
     "float | ndarray: Inner radius (or radii) of a ring; 0 for none.", nullptr},
    {"sector", circle_get_sector, circle_set_sector,
     "ndarray: Start and end angles of the sector (degrees); equal values for a full circle.",
     nullptr},
    {"rotation", circle_get_rotation, circle_set_rotation,
     "float: Rotation of the main axis (degrees).", nullptr},
    {"min_evals", circle_get_min_evals, circle_set_min_evals,
     "int: Minimum number of points of each sampled outline.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ------------------------------------------------------------------ documentation

const char circle_object_doc[] =
    "Circle(radius, center=(0, 0), inner_radius=None, sector=(0, 0), rotation=0, "
    "min_evals=0)\n--\n\n"
    "Circular primitives including circles, ellipses, rings and sectors.\n\n"
    "Args:\n"
    "    radius (float | Sequence[float, float]): Circle radius, or the two radii of an "
    "ellipse.\n"
    "    center (Sequence[float, float]): Circle center.\n"
    "    inner_radius (float | Sequence[float, float]): Inner radius (or radii) of a ring.\n"
    "    sector (Sequence[float, float]): Start and end angles of a sector (degrees).\n"
    "    rotation (float): Rotation of the main axis (degrees).\n"
    "    min_evals (int): Minimum number of points of each sampled outline.";

}  // namespace

// Delegates to core_to_python with circle_type, the same helper the port wrapper in this document
// uses.
PyObject* circle_to_python(const std::shared_ptr<ostra::Circle>& circle) {
    return core_to_python<CircleObject>(&circle_type, circle);
}

// ------------------------------------------------------------------ type object

PyTypeObject circle_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.Circle",                      /* tp_name */
    sizeof(CircleObject),                   /* tp_basicsize */
    0,                                      /* tp_itemsize */
    core_object_dealloc<CircleObject>,      /* tp_dealloc */
    0,                                      /* tp_vectorcall_offset */
    nullptr,                                /* tp_getattr */
    nullptr,                                /* tp_setattr */
    nullptr,                                /* tp_as_async */
    guarded<core_object_repr<CircleObject>>,         /* tp_repr */
    nullptr,                                /* tp_as_number */
    nullptr,                                /* tp_as_sequence */
    nullptr,                                /* tp_as_mapping */
    PyObject_HashNotImplemented,            /* tp_hash */
    nullptr,                                /* tp_call */
    guarded<core_object_str<CircleObject>>,          /* tp_str */
    nullptr,                                /* tp_getattro */
    nullptr,                                /* tp_setattro */
    nullptr,                                /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                     /* tp_flags */
    circle_object_doc,                      /* tp_doc */
    nullptr,                                /* tp_traverse */
    nullptr,                                /* tp_clear */
    guarded<core_object_richcompare<CircleObject, &circle_type>>, /* tp_richcompare */
    0,                                      /* tp_weaklistoffset */
    nullptr,                                /* tp_iter */
    nullptr,                                /* tp_iternext */
    circle_object_methods,                  /* tp_methods */
    nullptr,                                /* tp_members */
    circle_object_getset,                   /* tp_getset */
    nullptr,                                /* tp_base */
    nullptr,                                /* tp_dict */
    nullptr,                                /* tp_descr_get */
    nullptr,                                /* tp_descr_set */
    0,                                      /* tp_dictoffset */
    guarded<circle_object_init>,                     /* tp_init */
    nullptr,                                /* tp_alloc */
    PyType_GenericNew,                      /* tp_new */
    nullptr,                                /* tp_free */
    nullptr,                                /* tp_is_gc */
    nullptr,                                /* tp_bases */
    nullptr,                                /* tp_mro */
    nullptr,                                /* tp_cache */
    nullptr,                                /* tp_subclasses */
    nullptr,                                /* tp_weaklist */
    nullptr,                                /* tp_del */
    0,                                      /* tp_version_tag */
    nullptr,                                /* tp_finalize */
    nullptr,                                /* tp_vectorcall */
    0,                                      /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                      /* tp_versions_used */
#endif
};

}  // namespace veltrane
