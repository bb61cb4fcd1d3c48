#include "python/rectangle_object.hpp"

#include "core/units.hpp"
#include "python/converters.hpp"
#include "python/object_lookup.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// ------------------------------------------------------------------ init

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
    const ostra::Vector2i corner1 = to_database_units(parse_pair(corner1_object, "corner1", false));
    if (PyErr_Occurred()) return -1;
    const ostra::Vector2i corner2 = to_database_units(parse_pair(corner2_object, "corner2", false));
    if (PyErr_Occurred()) return -1;
    const ostra::Vector2i center = to_database_units(parse_pair(center_object, "center", false));
    if (PyErr_Occurred()) return -1;
    ostra::Vector2i size = to_database_units(parse_pair(size_object, "size", false));
    if (PyErr_Occurred()) return -1;
    size = {size[0] < 0 ? -size[0] : size[0], size[1] < 0 ? -size[1] : size[1]};

    ostra::Vector2i a;
    ostra::Vector2i b;
    if (has_size && has_corner1) {
        a = corner1;
        b = corner1 + size;
    } else if (has_size && has_corner2) {
        a = corner2 - size;
        b = corner2;
    } else if (has_size) {
        a = {center[0] - (size[0] + 1) / 2, center[1] - (size[1] + 1) / 2};
        b = {center[0] + size[0] / 2, center[1] + size[1] / 2};
    } else if (has_corner1 && has_corner2) {
        a = corner1;
        b = corner2;
    } else if (has_corner1) {
        a = corner1;
        b = center * int64_t{2} - corner1;
    } else {
        a = center * int64_t{2} - corner2;
        b = corner2;
    }
    const ostra::Box box({std::min(a[0], b[0]), std::min(a[1], b[1])},
                         {std::max(a[0], b[0]), std::max(a[1], b[1])});
    std::shared_ptr<ostra::Rectangle> rectangle;
    if (!call_core([&] { rectangle = ostra::make_rectangle(box, rotation); })) return -1;
    set_core<RectangleObject>(self, std::move(rectangle));
    return 0;
}

// ------------------------------------------------------------------ getset

PyObject* rectangle_get_center(PyObject* self, void*) {
    auto* rectangle = core_of<RectangleObject>(self);
    if (!rectangle) return nullptr;
    return pair_to_array(ostra::to_micrometres(rectangle->center[0]),
                         ostra::to_micrometres(rectangle->center[1]));
}

int rectangle_set_center(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("center");
    auto* rectangle = core_of<RectangleObject>(self);
    if (!rectangle) return -1;
    const ostra::Vector2i center = to_database_units(parse_pair(value, "center", true));
    if (PyErr_Occurred()) return -1;
    rectangle->center = center;
    return 0;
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
    const ostra::Vector2i size = to_database_units(parse_pair(value, "size", true));
    if (PyErr_Occurred()) return -1;
    rectangle->size = {size[0] < 0 ? -size[0] : size[0], size[1] < 0 ? -size[1] : size[1]};
    return 0;
}

PyObject* rectangle_get_rotation(PyObject* self, void*) {
    auto* rectangle = core_of<RectangleObject>(self);
    return rectangle ? PyFloat_FromDouble(rectangle->rotation) : nullptr;
}

int rectangle_set_rotation(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("rotation");
    auto* rectangle = core_of<RectangleObject>(self);
    if (!rectangle) return -1;
    if (!PyNumber_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "'rotation' must be a number.");
        return -1;
    }
    const double rotation = PyFloat_AsDouble(value);
    if (rotation == -1.0 && PyErr_Occurred()) return -1;
    if (!check_finite(rotation, "rotation")) return -1;
    rectangle->rotation = rotation;
    return 0;
}

// ------------------------------------------------------------------ tables

PyMethodDef rectangle_object_methods[] = {
    STRUCTURE_METHODS,
    {nullptr, nullptr, 0, nullptr},
};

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
