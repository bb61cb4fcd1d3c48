/*
 * Implements the Python Rectangle type over a shared ostra::Rectangle core held in
 * RectangleObject. The initializer turns any allowed mix of corners, center and size into two
 * opposite corners using 128-bit arithmetic. rectangle_of_corners then narrows those corners to a
 * box and refuses anything outside the 64-bit coordinate range. The center, size and rotation
 * setters each build a candidate through set_if_in_range, so a refused value leaves all three
 * members as they were. Values reach Python in micrometres and are stored in database units.
 */
#include "python/rectangle_object.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/units.hpp"
#include "geometry/rectangle_range.hpp"
#include "python/converters.hpp"
#include "python/object_lookup.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// ------------------------------------------------------------------ init

// A point or vector whose coordinates are computed exactly from 64-bit ones.
struct WidePair {
    // The 128-bit fields hold sums and differences of two 64-bit coordinates, such as a corner
    // plus a size, without overflow, so an out-of-range result can be detected afterwards instead
    // of wrapping.
    __int128 x = 0;
    __int128 y = 0;
};

// Widens both coordinates; these three helpers are the arithmetic rectangle_object_init uses to
// derive corners.
WidePair wide(const ostra::Vector2i& p) { return {p[0], p[1]}; }
WidePair operator+(const WidePair& a, const WidePair& b) { return {a.x + b.x, a.y + b.y}; }
WidePair operator-(const WidePair& a, const WidePair& b) { return {a.x - b.x, a.y - b.y}; }

// The rectangle with opposite corners `a` and `b`, or null with the coordinate range error when
// a corner, the size or a rotated corner leaves the 64-bit range.
std::shared_ptr<ostra::Rectangle> rectangle_of_corners(const WidePair& a, const WidePair& b,
                                                       double rotation) {
    // Sorting each axis makes corner order irrelevant: corners (5, 1) and (2, 7) give the box from
    // (2, 1) to (5, 7).
    const __int128 low[2] = {std::min(a.x, b.x), std::min(a.y, b.y)};
    const __int128 high[2] = {std::max(a.x, b.x), std::max(a.y, b.y)};
    ostra::Box box;
    for (int i = 0; i < 2; ++i) {
        // Both bounds are checked before narrowing, so the static_cast never truncates a 128-bit
        // value.
        if (!ostra::fits_int64(low[i]) || !ostra::fits_int64(high[i])) {
            refuse_coordinates();
            return nullptr;
        }
        box.min[i] = static_cast<int64_t>(low[i]);
        box.max[i] = static_cast<int64_t>(high[i]);
    }
    // The box check covers only the unrotated corners; rectangle_in_range then checks the
    // rectangle built from the box and rotation.
    std::shared_ptr<ostra::Rectangle> rectangle = ostra::make_rectangle(box, rotation);
    if (!ostra::rectangle_in_range(*rectangle)) {
        refuse_coordinates();
        return nullptr;
    }
    return rectangle;
}

// `rectangle` with one of its defining values replaced, refused (coordinate range error, the
// rectangle unchanged) when its size or corners would leave the 64-bit range.
bool set_if_in_range(ostra::Rectangle& rectangle, const ostra::Vector2i& center,
                     const ostra::Vector2i& size, double rotation) {
    // The candidate is checked first and the three members are copied only on success, so a
    // refused setter never leaves a half-updated rectangle.
    const ostra::Rectangle candidate(center, size, rotation);
    if (!ostra::rectangle_in_range(candidate)) {
        refuse_coordinates();
        return false;
    }
    rectangle.center = candidate.center;
    rectangle.size = candidate.size;
    rectangle.rotation = candidate.rotation;
    return true;
}

// Builds two corners from whichever of corner1, corner2, center and size were given, with None
// counting as not given. Size paired with a corner takes precedence over two corners, and a lone
// corner is mirrored through the center. At least one corner or the size is required, so center
// alone is refused.
int rectangle_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"corner1", "corner2", "center", "size", "rotation", nullptr};
    PyObject* corner1_object = nullptr;
    PyObject* corner2_object = nullptr;
    PyObject* center_object = nullptr;
    PyObject* size_object = nullptr;
    double rotation = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOOOd:Rectangle", const_cast<char**>(keywords),
                                     &corner1_object, &corner2_object, &center_object,
                                     &size_object, &rotation))
        return -1;
    // Rotation is checked before any coordinate is parsed, so a non-finite rotation fails without
    // touching the other arguments.
    if (!check_finite(rotation, "rotation")) return -1;
    auto given = [](PyObject* object) { return object && object != Py_None; };
    const bool has_corner1 = given(corner1_object);
    const bool has_corner2 = given(corner2_object);
    const bool has_size = given(size_object);
    if (!has_corner1 && !has_corner2 && !has_size) {
        PyErr_SetString(PyExc_ValueError,
                        "Not enough arguments for 'Rectangle': please provide at least one corner "
                        "or 'size'.");
        return -1;
    }
    // Absent arguments are parsed too, with the flag false. Failures show only through
    // PyErr_Occurred, so each parse is followed by that check.
    const WidePair corner1 = wide(to_database_units(parse_pair(corner1_object, "corner1", false)));
    if (PyErr_Occurred()) return -1;
    const WidePair corner2 = wide(to_database_units(parse_pair(corner2_object, "corner2", false)));
    if (PyErr_Occurred()) return -1;
    const WidePair center = wide(to_database_units(parse_pair(center_object, "center", false)));
    if (PyErr_Occurred()) return -1;
    WidePair size = wide(to_database_units(parse_pair(size_object, "size", false)));
    if (PyErr_Occurred()) return -1;
    // A negative size component counts as its magnitude; negating in 128 bits keeps even the most
    // negative 64-bit value's magnitude representable.
    size = {size.x < 0 ? -size.x : size.x, size.y < 0 ? -size.y : size.y};

    // Corners are computed exactly; one beyond the coordinate range is refused.
    WidePair a;
    WidePair b;
    // With size and corner1, the size extends up and right from corner1, and corner2 and center
    // are then ignored.
    if (has_size && has_corner1) {
        a = corner1;
        b = corner1 + size;
    } else if (has_size && has_corner2) {
        a = corner2 - size;
        b = corner2;
    } else if (has_size) {
        // Size about a center puts the odd unit on the low side: center (0, 0) and size (5, 3)
        // give a = (-3, -2) and b = (2, 1), exactly 5 by 3.
        a = center - WidePair{(size.x + 1) / 2, (size.y + 1) / 2};
        b = center + WidePair{size.x / 2, size.y / 2};
    } else if (has_corner1 && has_corner2) {
        a = corner1;
        b = corner2;
    } else if (has_corner1) {
        // A lone corner is reflected through the center: corner1 (1, 2) and center (4, 4) give b =
        // (7, 6).
        a = corner1;
        b = center + center - corner1;
    } else {
        a = center + center - corner2;
        b = corner2;
    }
    std::shared_ptr<ostra::Rectangle> rectangle;
    // A core failure and a refused range both end with -1; only a successfully built rectangle
    // replaces the object's core.
    if (!call_core([&] { rectangle = rectangle_of_corners(a, b, rotation); })) return -1;
    if (!rectangle) return -1;
    set_core<RectangleObject>(self, std::move(rectangle));
    return 0;
}

// ------------------------------------------------------------------ getset

PyObject* rectangle_get_center(PyObject* self, void*) {
    // Converts the stored database-unit center to micrometres for the returned array.
    auto* rectangle = core_of<RectangleObject>(self);
    if (!rectangle) return nullptr;
    return pair_to_array(ostra::to_micrometres(rectangle->center[0]),
                         ostra::to_micrometres(rectangle->center[1]));
}

int rectangle_set_center(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("center");
    auto* rectangle = core_of<RectangleObject>(self);
    if (!rectangle) return -1;
    // Only the center changes; the current size and rotation go into the candidate.
    const ostra::Vector2i center = to_database_units(parse_pair(value, "center", true));
    if (PyErr_Occurred()) return -1;
    return set_if_in_range(*rectangle, center, rectangle->size, rectangle->rotation) ? 0 : -1;
}

PyObject* rectangle_get_size(PyObject* self, void*) {
    auto* rectangle = core_of<RectangleObject>(self);
    if (!rectangle) return nullptr;
    return pair_to_array(ostra::to_micrometres(rectangle->size[0]),
                         ostra::to_micrometres(rectangle->size[1]));
}

int rectangle_set_size(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("size");
    auto* rectangle = core_of<RectangleObject>(self);
    if (!rectangle) return -1;
    // Only the size changes; the center and rotation come from the current rectangle.
    const ostra::Vector2i size = to_database_units(parse_pair(value, "size", true));
    if (PyErr_Occurred()) return -1;
    // The candidate keeps the absolute values; −2^63 has none in range and is refused.
    return set_if_in_range(*rectangle, rectangle->center, size, rectangle->rotation) ? 0 : -1;
}

// Rotation is stored in degrees as given, so the getter returns it without conversion.
PyObject* rectangle_get_rotation(PyObject* self, void*) {
    auto* rectangle = core_of<RectangleObject>(self);
    return rectangle ? PyFloat_FromDouble(rectangle->rotation) : nullptr;
}

int rectangle_set_rotation(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("rotation");
    auto* rectangle = core_of<RectangleObject>(self);
    if (!rectangle) return -1;
    // The -1.0 test below separates a genuine rotation of -1 from a failed conversion, following
    // the usual PyFloat_AsDouble convention.
    if (!PyNumber_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "'rotation' must be a number.");
        return -1;
    }
    const double rotation = PyFloat_AsDouble(value);
    if (rotation == -1.0 && PyErr_Occurred()) return -1;
    if (!check_finite(rotation, "rotation")) return -1;
    // A rotation can move the corners of a large rectangle out of range, so even this setter goes
    // through the candidate check.
    return set_if_in_range(*rectangle, rectangle->center, rectangle->size, rotation) ? 0 : -1;
}

// ------------------------------------------------------------------ tables

PyMethodDef rectangle_object_methods[] = {
    STRUCTURE_METHODS,
    {nullptr, nullptr, 0, nullptr},
};

// The center, size and rotation setters listed here refuse out-of-range values without changing
// the rectangle.
PyGetSetDef rectangle_object_getset[] = {
    CORE_OBJECT_GETSETS(RectangleObject),
    STRUCTURE_BOUNDS_GETSETS,
    {"center", rectangle_get_center, rectangle_set_center, "ndarray: Rectangle center.", nullptr},
    {"size", rectangle_get_size, rectangle_set_size, "ndarray: Rectangle size.", nullptr},
    {"rotation", rectangle_get_rotation, rectangle_set_rotation,
     "float: Rotation around the center (degrees).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ------------------------------------------------------------------ documentation

const char rectangle_object_doc[] =
    "Rectangle(corner1=None, corner2=None, center=None, size=None, rotation=0)\n--\n\n"
    "Rectangular geometric object.\n\n"
    "Args:\n"
    "    corner1 (Sequence[float, float]): First corner.\n"
    "    corner2 (Sequence[float, float]): Corner opposite to the first.\n"
    "    center (Sequence[float, float]): Rectangle center.\n"
    "    size (Sequence[float, float]): Rectangle size.\n"
    "    rotation (float): Rotation around the center (degrees).";

}  // namespace

// Gives the Python object for a core rectangle through core_to_python with this file's
// rectangle_type.
PyObject* rectangle_to_python(const std::shared_ptr<ostra::Rectangle>& rectangle) {
    return core_to_python<RectangleObject>(&rectangle_type, rectangle);
}

// ------------------------------------------------------------------ type object

PyTypeObject rectangle_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.Rectangle",                   /* tp_name */
    sizeof(RectangleObject),                   /* tp_basicsize */
    0,                                      /* tp_itemsize */
    core_object_dealloc<RectangleObject>,      /* tp_dealloc */
    0,                                      /* tp_vectorcall_offset */
    nullptr,                                /* tp_getattr */
    nullptr,                                /* tp_setattr */
    nullptr,                                /* tp_as_async */
    guarded<core_object_repr<RectangleObject>>,         /* tp_repr */
    nullptr,                                /* tp_as_number */
    nullptr,                                /* tp_as_sequence */
    nullptr,                                /* tp_as_mapping */
    PyObject_HashNotImplemented,            /* tp_hash */
    nullptr,                                /* tp_call */
    guarded<core_object_str<RectangleObject>>,          /* tp_str */
    nullptr,                                /* tp_getattro */
    nullptr,                                /* tp_setattro */
    nullptr,                                /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                     /* tp_flags */
    rectangle_object_doc,                      /* tp_doc */
    nullptr,                                /* tp_traverse */
    nullptr,                                /* tp_clear */
    guarded<core_object_richcompare<RectangleObject, &rectangle_type>>, /* tp_richcompare */
    0,                                      /* tp_weaklistoffset */
    nullptr,                                /* tp_iter */
    nullptr,                                /* tp_iternext */
    rectangle_object_methods,                  /* tp_methods */
    nullptr,                                /* tp_members */
    rectangle_object_getset,                   /* tp_getset */
    nullptr,                                /* tp_base */
    nullptr,                                /* tp_dict */
    nullptr,                                /* tp_descr_get */
    nullptr,                                /* tp_descr_set */
    0,                                      /* tp_dictoffset */
    guarded<rectangle_object_init>,                     /* tp_init */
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
