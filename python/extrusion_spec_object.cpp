/*
 * Binds an extrusion specification to Python as ExtrusionSpec: each object holds a shared pointer
 * to a core spec, which the init slot creates and the getters, setters and methods below read or
 * replace. Heights cross the boundary as micrometre floats and are stored as integer database
 * units. The reference height is stored as an absolute value, but it can be given and read back as
 * the names bottom, top and middle, which are relative to the limits. Because of this, limits must
 * be known before a reference can be resolved, and changing the limits moves a named reference
 * along with them. Mask specs are shared by pointer on construction, on assignment and in shallow
 * copies.
 */
#include <cmath>
#include <string>

#include "core/deep_copy_memo.hpp"
#include "core/units.hpp"
#include "python/converters.hpp"
#include "python/fathom_base_model.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/technology_bindings.hpp"

namespace veltrane {

using ostra::Vector2i;

namespace {

// ------------------------------------------------------------------ helpers


ostra::ExtrusionSpec& spec_of(PyObject* self) {
    // Dereferences core without checking it; every caller runs core_of first and returns when that
    // yields null.
    return *reinterpret_cast<ExtrusionSpecObject*>(self)->core;
}

// The reference argument: "bottom", "top", "middle" or a number of micrometres.
bool parse_reference(PyObject* value, Vector2i limits, int64_t& reference) {
    // A missing argument means the top limit. Names are resolved against the given limits when
    // this is called and stored as an absolute height, so later limit changes move the reference
    // only through set_limits.
    if (!value) {
        reference = limits.y();
        return true;
    }
    if (PyUnicode_Check(value)) {
        std::string text;
        if (!text_from_python(value, text)) return false;
        if (text == "bottom") {
            reference = limits.x();
        } else if (text == "top") {
            reference = limits.y();
        } else if (text == "middle") {
            reference = ostra::half_sum(limits.x(), limits.y());
        } else {
            PyErr_SetString(PyExc_ValueError,
                            "Argument 'reference' must be a coordinate value or one of 'top', "
                            "'middle', or 'bottom'.");
            return false;
        }
        return true;
    }
    // Any other value must convert to float; the -1.0 test separates a real value from a failed
    // conversion, following the PyFloat_AsDouble convention.
    double number = PyFloat_AsDouble(value);
    if (number == -1.0 && PyErr_Occurred()) return false;
    reference = to_database_units(number);
    return !PyErr_Occurred();
}

// parse_pair reports problems only through the Python error state, so that state is checked both
// before and after the two values are converted to database units.
bool parse_limits(PyObject* value, Vector2i& limits) {
    DoublePair pair = parse_pair(value, "limits", true);
    if (PyErr_Occurred()) return false;
    limits = Vector2i(to_database_units(pair[0]), to_database_units(pair[1]));
    return !PyErr_Occurred();
}

// ------------------------------------------------------------------ init

int extrusion_spec_object_init(PyObject* self, PyObject* args, PyObject* kwds) {
    // mask_spec, medium and limits are required; sidewall_angle defaults to 0, and an omitted
    // reference becomes the top limit through parse_reference.
    static const char* keywords[] = {"mask_spec", "medium", "limits", "sidewall_angle", "reference",
                                     nullptr};
    PyObject *mask = nullptr, *medium = nullptr, *limits_object = nullptr, *reference_object = nullptr;
    double angle = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOO|dO:ExtrusionSpec",
                                     const_cast<char**>(keywords), &mask, &medium, &limits_object,
                                     &angle, &reference_object))
        return -1;
    Vector2i limits;
    if (!parse_limits(limits_object, limits)) return -1;
    // Equal limits are rejected too: (0.5, 0.5) fails because x >= y.
    if (limits.x() >= limits.y()) {
        PyErr_SetString(PyExc_ValueError,
                        "Inconsistent extrusion limits: 'limits[0]' must be less than 'limits[1]'.");
        return -1;
    }
    // None gives a default-constructed MaskSpec. A MaskSpec instance is shared, not copied, so
    // later changes made through that Python object show up in this spec.
    std::shared_ptr<ostra::MaskSpec> mask_spec;
    if (mask == Py_None) {
        mask_spec = std::make_shared<ostra::MaskSpec>();
    } else if (PyObject_TypeCheck(mask, &mask_spec_type)) {
        if (!core_of<MaskSpecObject>(mask)) return -1;
        mask_spec = reinterpret_cast<MaskSpecObject*>(mask)->core;
    } else {
        PyErr_SetString(PyExc_TypeError, "Argument 'mask_spec' must be an instance of MaskSpec.");
        return -1;
    }
    ostra::Media media = parse_media(medium, "medium", true);
    if (PyErr_Occurred()) return -1;
    int64_t reference = 0;
    // The reference is parsed after the limits because its names resolve against the validated
    // limits.
    if (!parse_reference(reference_object, limits, reference)) return -1;
    set_core<ExtrusionSpecObject>(self, std::make_shared<ostra::ExtrusionSpec>(
                                            media, limits, angle, reference, std::move(mask_spec)));
    return 0;
}

// ------------------------------------------------------------------ methods

PyObject* copy_spec(PyObject* self, bool deep) {
    if (!core_of<ExtrusionSpecObject>(self)) return nullptr;
    const auto& source = reinterpret_cast<ExtrusionSpecObject*>(self)->core;
    std::shared_ptr<ostra::ExtrusionSpec> copy;
    // A deep copy goes through ExtrusionSpec::deep_copy with a fresh memo. The shallow branch
    // builds a new spec that shares the source's media and mask_spec pointers, then applies
    // copy_properties from the source.
    if (deep) {
        ostra::DeepCopyMemo memo;
        copy = ostra::ExtrusionSpec::deep_copy(source, memo);
    } else {
        copy = std::make_shared<ostra::ExtrusionSpec>(source->media, source->limits,
                                                      source->sidewall_angle, source->reference,
                                                      source->mask_spec);
        copy->copy_properties(*source);
    }
    return extrusion_spec_to_python(copy);
}

// The 'p' format accepts any object and uses its truth value for deep.
PyObject* extrusion_spec_object_copy(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"deep", nullptr};
    int deep = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|p:copy", const_cast<char**>(keywords), &deep))
        return nullptr;
    return copy_spec(self, deep != 0);
}

PyObject* extrusion_spec_object_shallow_copy(PyObject* self, PyObject*) { return copy_spec(self, false); }

// The memo argument that Python passes to __deepcopy__ is ignored; copy_spec starts its own
// DeepCopyMemo.
PyObject* extrusion_spec_object_deepcopy(PyObject* self, PyObject*, PyObject*) {
    return copy_spec(self, true);
}

// classification is required and must be a str; values other than 'optical' and 'electrical' raise
// ValueError in media_member_to_python.
PyObject* extrusion_spec_object_get_medium(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"classification", nullptr};
    const char* classification = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s:get_medium", const_cast<char**>(keywords),
                                     &classification))
        return nullptr;
    if (!core_of<ExtrusionSpecObject>(self)) return nullptr;
    return media_member_to_python(spec_of(self).media, classification);
}

PyObject* extrusion_spec_object_mask_layers(PyObject* self, PyObject*) {
    if (!core_of<ExtrusionSpecObject>(self)) return nullptr;
    std::set<ostra::Layer> layers;
    // With no mask spec the result is an empty set.
    if (spec_of(self).mask_spec) spec_of(self).mask_spec->collect_layers(layers);
    return layer_set_to_python(layers);
}

PyObject* extrusion_spec_object_richcompare(PyObject* self, PyObject* other, int op) {
    // Only == and != against another ExtrusionSpec are handled here; every other case returns
    // NotImplemented, so Python applies its default comparison.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &extrusion_spec_type))
        Py_RETURN_NOTIMPLEMENTED;
    auto* a = core_of<ExtrusionSpecObject>(self);
    auto* b = core_of<ExtrusionSpecObject>(other);
    if (!a || !b) return nullptr;
    // Two wrappers around the same core are equal without comparing fields. Otherwise every field
    // must match: sidewall angles may differ by less than 1e-16, and mask specs are compared by
    // value when both exist.
    bool equal = a == b;
    if (!equal) {
        equal = a->limits == b->limits && a->reference == b->reference &&
                std::fabs(a->sidewall_angle - b->sidewall_angle) < 1e-16 &&
                ((!a->mask_spec && !b->mask_spec) ||
                 (a->mask_spec && b->mask_spec && *a->mask_spec == *b->mask_spec)) &&
                a->media.equals(b->media);
    }
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// ------------------------------------------------------------------ getset

PyObject* get_medium(PyObject* self, void*) {
    if (!core_of<ExtrusionSpecObject>(self)) return nullptr;
    // media_to_python returns the bare model when only the optical medium is set, and otherwise a
    // dict.
    return media_to_python(spec_of(self).media);
}

int set_medium(PyObject* self, PyObject* value, void*) {
    // A null value means attribute deletion, which every setter in this file refuses with an
    // error.
    if (!value) return raise_cannot_delete("medium");
    if (!core_of<ExtrusionSpecObject>(self)) return -1;
    ostra::Media media = parse_media(value, "medium", true);
    if (PyErr_Occurred()) return -1;
    spec_of(self).media = media;
    return 0;
}

PyObject* get_limits(PyObject* self, void*) {
    if (!core_of<ExtrusionSpecObject>(self)) return nullptr;
    const auto& limits = spec_of(self).limits;
    // The stored database units are converted back to micrometres and returned as a two-element
    // array.
    return pair_to_array(ostra::to_micrometres(limits.x()), ostra::to_micrometres(limits.y()));
}

int set_limits(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("limits");
    if (!core_of<ExtrusionSpecObject>(self)) return -1;
    Vector2i limits;
    if (!parse_limits(value, limits)) return -1;
    auto& spec = spec_of(self);
    // The current reference is classified against the old limits before they are overwritten. A
    // reference of the kind the getter reports as bottom, top or middle follows the new limits;
    // any other height stays unchanged. Example: a top reference on limits (0, 1) becomes the new
    // upper limit after setting (0, 2).
    switch (ostra::reference_kind(spec.limits, spec.reference)) {
        case 1: spec.reference = limits.x(); break;
        case 2: spec.reference = limits.y(); break;
        case 3: spec.reference = ostra::half_sum(limits.x(), limits.y()); break;
        default: break;
    }
    spec.limits = limits;
    return 0;
}

PyObject* get_sidewall_angle(PyObject* self, void*) {
    if (!core_of<ExtrusionSpecObject>(self)) return nullptr;
    return PyFloat_FromDouble(spec_of(self).sidewall_angle);
}

int set_sidewall_angle(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("sidewall_angle");
    if (!core_of<ExtrusionSpecObject>(self)) return -1;
    // Any float is stored as given, negative values included; ints convert through the usual float
    // conversion.
    double angle = PyFloat_AsDouble(value);
    if (angle == -1.0 && PyErr_Occurred()) return -1;
    spec_of(self).sidewall_angle = angle;
    return 0;
}

PyObject* get_reference(PyObject* self, void*) {
    if (!core_of<ExtrusionSpecObject>(self)) return nullptr;
    const auto& spec = spec_of(self);
    // Kinds 1, 2 and 3 read back as names, so a spec built with 'middle' returns 'middle'; every
    // other height is returned in micrometres.
    switch (ostra::reference_kind(spec.limits, spec.reference)) {
        case 1: return PyUnicode_FromString("bottom");
        case 2: return PyUnicode_FromString("top");
        case 3: return PyUnicode_FromString("middle");
        default:
            return PyFloat_FromDouble(ostra::to_micrometres(spec.reference));
    }
}

int set_reference(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("reference");
    if (!core_of<ExtrusionSpecObject>(self)) return -1;
    int64_t reference = 0;
    // Names are resolved against the limits that are current at assignment time.
    if (!parse_reference(value, spec_of(self).limits, reference)) return -1;
    spec_of(self).reference = reference;
    return 0;
}

PyObject* get_mask_spec(PyObject* self, void*) {
    if (!core_of<ExtrusionSpecObject>(self)) return nullptr;
    return mask_spec_to_python(spec_of(self).mask_spec);
}

int set_mask_spec(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("mask_spec");
    if (!core_of<ExtrusionSpecObject>(self)) return -1;
    // A MaskSpec instance is shared by pointer. Any other value except None is tried as a layer
    // tuple and wrapped in a new MaskSpec.
    if (PyObject_TypeCheck(value, &mask_spec_type)) {
        if (!core_of<MaskSpecObject>(value)) return -1;
        spec_of(self).mask_spec = reinterpret_cast<MaskSpecObject*>(value)->core;
        return 0;
    }
    if (value != Py_None) {
        ostra::Layer layer = parse_layer_in_technology(value, nullptr, "mask_spec", true);
        if (!PyErr_Occurred()) {
            spec_of(self).mask_spec = std::make_shared<ostra::MaskSpec>(layer);
            return 0;
        }
        // The layer-parsing error is cleared so that the single TypeError below replaces it. None
        // also ends here, although the constructor accepts None.
        PyErr_Clear();
    }
    PyErr_SetString(PyExc_TypeError,
                    "Argument 'mask_spec' must be either a layer tuple or an instance of MaskSpec.");
    return -1;
}

// ------------------------------------------------------------------ documentation

const char extrusion_spec_object_doc[] =
    "ExtrusionSpec(mask_spec, medium, limits, sidewall_angle=0, reference='top')\n--\n\n"
    "Extrusion recipe: a mask extruded between two heights with a sidewall angle.\n\n"
    "Args:\n"
    "    mask_spec (MaskSpec | None): Mask of the extruded area; None for the component bounds.\n"
    "    medium: Medium of the extruded structures, or a dictionary with \"optical\" and\n"
    "      \"electrical\" media.\n"
    "    limits (Sequence[float, float]): Lower and upper heights of the extrusion.\n"
    "    sidewall_angle (float): Angle (degrees) of the sidewalls from the vertical; a positive\n"
    "      angle widens the structure below the reference height and narrows it above.\n"
    "    reference (str | float): Height at which the mask outline is exact: \"bottom\", \"top\",\n"
    "      \"middle\" or a coordinate.";

// In each docstring, the first line up to "--" gives Python's introspection the text signature of
// the method.
PyMethodDef extrusion_spec_object_methods[] = {
    {"copy", method_cast<extrusion_spec_object_copy>(), METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False)\n--\n\n"
     "Create a copy.\n\n"
     "Args:\n"
     "    deep (bool): Also copy the mask specification; False shares it. Media are shared.\n\n"
     "Returns:\n"
     "    ExtrusionSpec: The new specification."},
    {"__copy__", method_cast<extrusion_spec_object_shallow_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", method_cast<extrusion_spec_object_deepcopy>(), METH_VARARGS | METH_KEYWORDS,
     "Deep copy."},
    {"get_medium", method_cast<extrusion_spec_object_get_medium>(), METH_VARARGS | METH_KEYWORDS,
     "get_medium($self, classification)\n--\n\n"
     "Medium of a classification.\n\n"
     "Args:\n"
     "    classification (str): \"optical\" or \"electrical\"; the electrical medium falls back "
     "to\n"
     "      the optical one.\n\n"
     "Returns:\n"
     "    The medium."},
    {"mask_layers", method_cast<extrusion_spec_object_mask_layers>(), METH_NOARGS,
     "mask_layers($self)\n--\n\n"
     "Layers used by the mask.\n\n"
     "Returns:\n"
     "    set[tuple[int, int]]: The (layer, datatype) pairs the mask refers to."},
    {nullptr, nullptr, 0, nullptr},
};

// The limits and reference setters interact: assigning limits may move a named reference, and
// assigning a reference resolves names against the current limits.
PyGetSetDef extrusion_spec_object_getset[] = {
    CORE_OBJECT_GETSETS(ExtrusionSpecObject),
    {"medium", get_medium, set_medium, "Media of the extruded solids.", nullptr},
    {"limits", get_limits, set_limits, "numpy.ndarray: Lower and upper limits.", nullptr},
    {"sidewall_angle", get_sidewall_angle, set_sidewall_angle, "float: Sidewall angle.", nullptr},
    {"reference", get_reference, set_reference, "Reference height of the mask.", nullptr},
    {"mask_spec", get_mask_spec, set_mask_spec, "MaskSpec: Extruded mask.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Wraps an existing shared spec without copying it; copy_spec uses this to hand back its new spec.
PyObject* extrusion_spec_to_python(const std::shared_ptr<ostra::ExtrusionSpec>& spec) {
    return core_to_python<ExtrusionSpecObject>(&extrusion_spec_type, spec);
}

// ------------------------------------------------------------------ type object

PyTypeObject extrusion_spec_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.ExtrusionSpec",                   /* tp_name */
    sizeof(ExtrusionSpecObject),                /* tp_basicsize */
    0,                                          /* tp_itemsize */
    core_object_dealloc<ExtrusionSpecObject>,   /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<core_object_repr<ExtrusionSpecObject>>,      /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    guarded<core_object_str<ExtrusionSpecObject>>,       /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,   /* tp_flags */
    extrusion_spec_object_doc,                  /* tp_doc */
    nullptr,                                    /* tp_traverse */
    nullptr,                                    /* tp_clear */
    guarded<extrusion_spec_object_richcompare>,          /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    extrusion_spec_object_methods,              /* tp_methods */
    nullptr,                                    /* tp_members */
    extrusion_spec_object_getset,               /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<extrusion_spec_object_init>,                 /* tp_init */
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
