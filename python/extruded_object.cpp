// The Python type `Extruded`: a planar face swept between two levels along an axis.

#include <cmath>

#include "core/units.hpp"
#include "python/converters.hpp"
#include "python/fathom_base_model.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/result_converters.hpp"
#include "python/solid_objects.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// 0, 1 or 2 for one of the letters x, y, z (either case); -1 with ValueError otherwise.
int parse_axis(const char* text) {
    // Exactly one character is accepted: both "" and "xy" fail, and "Y" gives 1.
    if (text && text[0] != '\0' && text[1] == '\0') {
        switch (text[0]) {
            case 'x': case 'X': return 0;
            case 'y': case 'Y': return 1;
            case 'z': case 'Z': return 2;
            default: break;
        }
    }
    // A null text also ends up here with the same ValueError.
    PyErr_SetString(PyExc_ValueError, "Argument 'axis' must be one of 'x', 'y', or 'z'.");
    return -1;
}

bool parse_face(PyObject* object, std::shared_ptr<ostra::Structure>& face) {
    // structure_from_python returns null for any object that is not an accepted face type; the
    // TypeError below then replaces any error that is pending.
    face = structure_from_python(object);
    if (face) return true;
    PyErr_SetString(PyExc_TypeError,
                    "Argument 'face' must be a Rectangle, Circle, Polygon, or Path instance.");
    return false;
}

// Reads a required pair and converts it to integer database units, the inverse of the
// to_micrometres used by the getters. Failure cannot be told from the returned value, so callers
// check PyErr_Occurred.
ostra::Vector2i parse_lengths(PyObject* object, const char* name) {
    const DoublePair pair = parse_pair(object, name, true);
    return to_database_units(pair);
}

// ------------------------------------------------------------------ init

int extruded_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // medium, face and limits are required; dilations and axis are optional.
    static const char* keywords[] = {"medium", "face", "limits", "dilations", "axis", nullptr};
    PyObject* medium = nullptr;
    PyObject* face_object = nullptr;
    PyObject* limits_object = nullptr;
    PyObject* dilations_object = nullptr;
    // The default is set before parsing, so it stays "z" when axis is not passed.
    const char* axis_text = "z";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|Os:Extruded", const_cast<char**>(keywords),
                                     &medium, &face_object, &limits_object, &dilations_object,
                                     &axis_text))
        return -1;
    // The axis is checked first, so a bad axis is reported before any problem with the lengths or
    // the face.
    const int axis = parse_axis(axis_text);
    if (axis < 0) return -1;
    ostra::Vector2i limits = parse_lengths(limits_object, "limits");
    if (PyErr_Occurred()) return -1;
    // Limits are stored in ascending order: (3, 1) becomes (1, 3).
    if (limits[1] < limits[0]) std::swap(limits[0], limits[1]);
    ostra::Vector2i dilations(0, 0);
    // Absent or None dilations keep (0, 0). Dilations are never reordered, because each one
    // belongs to the lower or the upper limit.
    if (dilations_object && dilations_object != Py_None) {
        dilations = parse_lengths(dilations_object, "dilations");
        if (PyErr_Occurred()) return -1;
    }
    std::shared_ptr<ostra::Structure> face;
    if (!parse_face(face_object, face)) return -1;
    // The face, the sorted limits, the dilations, the axis index and the medium from
    // make_fathom_medium go into one new core Extruded.
    set_core<ExtrudedObject>(self, std::make_shared<ostra::Extruded>(
                                       std::move(face), limits, dilations, axis,
                                       make_fathom_medium(medium)));
    return 0;
}

// ------------------------------------------------------------------ getset

PyObject* extruded_get_face(PyObject* self, void*) {
    // Returns the Python object of the stored face through structure_to_python.
    auto* solid = core_of<ExtrudedObject>(self);
    if (!solid) return nullptr;
    return structure_to_python(solid->face);
}

int extruded_set_face(PyObject* self, PyObject* value, void*) {
    // A null value means the attribute is being deleted, which is refused because the face is
    // required.
    if (!value) return raise_cannot_delete("face");
    auto* solid = core_of<ExtrudedObject>(self);
    if (!solid) return -1;
    std::shared_ptr<ostra::Structure> face;
    // The new face is checked before anything is stored, so a rejected value leaves the current
    // face in place.
    if (!parse_face(value, face)) return -1;
    solid->face = std::move(face);
    return 0;
}

PyObject* extruded_get_limits(PyObject* self, void*) {
    auto* solid = core_of<ExtrudedObject>(self);
    if (!solid) return nullptr;
    // Both limits are converted back from database units to micrometres and returned as a
    // two-element array.
    return pair_to_array(ostra::to_micrometres(solid->limits[0]),
                         ostra::to_micrometres(solid->limits[1]));
}

int extruded_set_limits(PyObject* self, PyObject* value, void*) {
    auto* solid = core_of<ExtrudedObject>(self);
    if (!solid) return -1;
    // The value must be a pair of lengths, parsed the same way as the init argument.
    ostra::Vector2i limits = parse_lengths(value, "limits");
    if (PyErr_Occurred()) return -1;
    // The limits are sorted in the same way as in init.
    if (limits[1] < limits[0]) std::swap(limits[0], limits[1]);
    solid->limits = limits;
    return 0;
}

PyObject* extruded_get_dilations(PyObject* self, void*) {
    auto* solid = core_of<ExtrudedObject>(self);
    if (!solid) return nullptr;
    // The dilations are converted back to micrometres in lower, upper order.
    return pair_to_array(ostra::to_micrometres(solid->dilations[0]),
                         ostra::to_micrometres(solid->dilations[1]));
}

int extruded_set_dilations(PyObject* self, PyObject* value, void*) {
    auto* solid = core_of<ExtrudedObject>(self);
    if (!solid) return -1;
    // The value is stored exactly as given, with no reordering.
    const ostra::Vector2i dilations = parse_lengths(value, "dilations");
    if (PyErr_Occurred()) return -1;
    solid->dilations = dilations;
    return 0;
}

PyObject* extruded_get_axis(PyObject* self, void*) {
    auto* solid = core_of<ExtrudedObject>(self);
    if (!solid) return nullptr;
    const int32_t axis = solid->axis;
    // An axis index outside 0 to 2 reads as an empty string.
    return PyUnicode_FromString(axis == 0 ? "x" : axis == 1 ? "y" : axis == 2 ? "z" : "");
}

int extruded_set_axis(PyObject* self, PyObject* value, void*) {
    auto* solid = core_of<ExtrudedObject>(self);
    if (!solid) return -1;
    // A null value, meaning the attribute is being deleted, gets the same TypeError as a value
    // that is not a str.
    if (!value || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'axis' must be a string.");
        return -1;
    }
    const char* text = PyUnicode_AsUTF8(value);
    if (!text) return -1;
    // parse_axis applies the same one-letter rule as init and sets its ValueError itself.
    const int axis = parse_axis(text);
    if (axis < 0) return -1;
    solid->axis = axis;
    return 0;
}

// ------------------------------------------------------------------ tables

PyMethodDef extruded_object_methods[] = {
    {"copy", method_cast<solid_copy>(), METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False)\n--\n\n"
     "Copy this structure.\n\nArgs:\n    deep (bool): If set, the face is "
     "copied too.\n\nReturns:\n    Extruded: Copy of this structure."},
    {"__copy__", method_cast<solid_shallow_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nShallow copy."},
    {"to_fathom", method_cast<solid_to_fathom>(), METH_NOARGS,
     "to_fathom($self)\n--\n\n"
     "Fathom structure of this object.\n\nReturns:\n    Structure: Geometry "
     "and medium of this object."},
    {"__deepcopy__", method_cast<solid_deep_copy>(), METH_VARARGS | METH_KEYWORDS, "Deep copy."},
    {nullptr, nullptr, 0, nullptr},
};

// medium uses the getter and setter shared by the solid types; the other entries work on the
// Extruded core through the functions above.
PyGetSetDef extruded_object_getset[] = {
    {"medium", solid_get_medium, solid_set_medium, "MediumType: Structure medium.", nullptr},
    {"face", extruded_get_face, extruded_set_face,
     "Rectangle | Circle | Polygon | Path: Extruded face.", nullptr},
    {"limits", extruded_get_limits, extruded_set_limits, "ndarray: Extrusion limits.", nullptr},
    {"dilations", extruded_get_dilations, extruded_set_dilations,
     "ndarray: Face dilation at the lower and upper limits.", nullptr},
    {"axis", extruded_get_axis, extruded_set_axis, "str: Extrusion axis.", nullptr},
    CORE_OBJECT_GETSETS(ExtrudedObject),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ------------------------------------------------------------------ documentation

const char extruded_object_doc[] =
    "Extruded(medium, face, limits, dilations=(0, 0), axis='z')\n--\n\n"
    "Extruded planar structure.\n\n"
    "Args:\n"
    "    medium: Medium for the structure.\n"
    "    face (Rectangle | Circle | Polygon | Path): Extruded planar structure.\n"
    "    limits (Sequence[float, float]): Extrusion limits along the axis.\n"
    "    dilations (Sequence[float, float]): Dilation (erosion when negative) of the face at the\n"
    "      lower and upper limits.\n"
    "    axis (str): Extrusion axis: 'x', 'y', or 'z'.";

}  // namespace

// ------------------------------------------------------------------ type object

PyTypeObject extruded_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.Extruded",                      /* tp_name */
    sizeof(ExtrudedObject),                       /* tp_basicsize */
    0,                                      /* tp_itemsize */
    core_object_dealloc<ExtrudedObject>,          /* tp_dealloc */
    0,                                      /* tp_vectorcall_offset */
    nullptr,                                /* tp_getattr */
    nullptr,                                /* tp_setattr */
    nullptr,                                /* tp_as_async */
    guarded<solid_repr>,                             /* tp_repr */
    &solid_number_methods,                  /* tp_as_number */
    nullptr,                                /* tp_as_sequence */
    nullptr,                                /* tp_as_mapping */
    PyObject_HashNotImplemented,            /* tp_hash */
    nullptr,                                /* tp_call */
    guarded<solid_str>,                              /* tp_str */
    nullptr,                                /* tp_getattro */
    nullptr,                                /* tp_setattro */
    nullptr,                                /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                     /* tp_flags */
    extruded_object_doc,                                  /* tp_doc */
    nullptr,                                /* tp_traverse */
    nullptr,                                /* tp_clear */
    guarded<solid_richcompare>,                      /* tp_richcompare */
    0,                                      /* tp_weaklistoffset */
    nullptr,                                /* tp_iter */
    nullptr,                                /* tp_iternext */
    extruded_object_methods,                              /* tp_methods */
    nullptr,                                /* tp_members */
    extruded_object_getset,                               /* tp_getset */
    nullptr,                                /* tp_base */
    nullptr,                                /* tp_dict */
    nullptr,                                /* tp_descr_get */
    nullptr,                                /* tp_descr_set */
    0,                                      /* tp_dictoffset */
    guarded<extruded_object_init>,                                 /* tp_init */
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
