/*
 * Binds the core terminal, a routing layer plus a shared 2D structure, as the Python `Terminal`
 * type. Every method and attribute first resolves the core through `core_of`, which leaves a
 * RuntimeError set for an uninitialised object; geometric ones then go through `structure_of`,
 * which also refuses a terminal whose structure is null. Measures read the structure's bounds in
 * database units and convert each coordinate to micrometres. Transforms build the steps of the
 * operation, let `move_in_range` refuse them before the structure is touched, then run the
 * operation under `call_core` and turn the error handler into a Python error. The free functions
 * at the end convert core terminals, lists and maps back into Python objects.
 */
#include "python/terminal_object.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "core/box.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/structure.hpp"
#include "core/structure_comparison.hpp"
#include "core/units.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/technology_bindings.hpp"

namespace veltrane {

namespace {

// ------------------------------------------------------------------ helpers

// The terminal's structure, or null with RuntimeError (uninitialised object, or a terminal
// read without structure).
ostra::Structure* structure_of(PyObject* self) {
    // When `core_of` returns null the error is already set, so the null is passed on without
    // raising again.
    auto* terminal = core_of<TerminalObject>(self);
    if (!terminal) return nullptr;
    if (!terminal->structure) {
        PyErr_SetString(PyExc_RuntimeError, "Terminal has no structure.");
        return nullptr;
    }
    return terminal->structure.get();
}

// The structure's bounds in database units; false with a Python error pending.
bool terminal_box(PyObject* self, ostra::Box& box) {
    ostra::Structure* structure = structure_of(self);
    if (!structure) return false;
    ostra::ErrorHandler error;
    // Two failure paths are checked in order: `call_core` returns false when the core call itself
    // failed, and only after that is the error handler converted, so a failure recorded in `error`
    // also leaves `box` unusable.
    if (!call_core([&] { box = structure->bounds(error); })) return false;
    return !status_to_python_error(error);
}

using ostra::to_micrometres;

// Runs a structure operation made of `steps` under the call convention, refused as
// `move_in_range` refuses; the terminal itself on success.
template <class Operation>
PyObject* transform_structure(PyObject* self, const std::vector<ostra::TransformStep>& steps,
                              const ostra::Vector2i& negated, Operation&& operation) {
    ostra::Structure* structure = structure_of(self);
    // The range check runs before `operation`, so a refused transform never modifies the
    // structure.
    if (!structure || !move_in_range(*structure, steps, negated)) return nullptr;
    ostra::ErrorHandler error;
    if (!call_core([&] { operation(*structure, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // Returning a new reference to `self` lets calls be chained, as in
    // `t.translate(...).rotate(...)`.
    return Py_NewRef(self);
}

// ------------------------------------------------------------------ init

int terminal_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Both arguments are required by the "OO" format; neither has a default.
    static const char* keywords[] = {"routing_layer", "structure", nullptr};
    PyObject* layer_object = nullptr;
    PyObject* structure_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:Terminal", const_cast<char**>(keywords),
                                     &layer_object, &structure_object))
        return -1;
    const ostra::Layer layer =
        parse_layer_in_technology(layer_object, nullptr, "routing_layer", true);
    // The layer parser reports failure only through the pending error, not through its return
    // value, so this check must follow it directly.
    if (PyErr_Occurred()) return -1;
    std::shared_ptr<ostra::Structure> structure = structure_from_python(structure_object);
    // Any null from `structure_from_python` is reported as TypeError here, whatever the argument
    // was.
    if (!structure) {
        PyErr_SetString(PyExc_TypeError, "Argument 'structure' must be a 2D structure.");
        return -1;
    }
    std::shared_ptr<ostra::Terminal> terminal;
    // Construction runs under `call_core`, so a failure while building the terminal becomes a
    // Python error and `__init__` returns -1 instead of leaving the object half set.
    if (!call_core([&] { terminal = std::make_shared<ostra::Terminal>(layer, std::move(structure)); }))
        return -1;
    set_core<TerminalObject>(self, std::move(terminal));
    return 0;
}

// ------------------------------------------------------------------ copies

PyObject* copy_terminal(PyObject* self, bool deep) {
    // Validating the core first makes copying an uninitialised object raise instead of copying
    // nothing.
    auto* terminal = core_of<TerminalObject>(self);
    if (!terminal) return nullptr;
    std::shared_ptr<ostra::Terminal> copy;
    if (!call_core([&] {
            if (deep) {
                // A fresh memo per call means the memo dict that Python passes to `__deepcopy__`
                // is never consulted.
                ostra::DeepCopyMemo memo;
                // The deep copy works on the object's shared pointer, not on the dereferenced
                // terminal, and copies the structure as well.
                copy = ostra::Terminal::deep_copy(reinterpret_cast<TerminalObject*>(self)->core,
                                                  memo);
            } else {
                // Copy-constructs the core terminal; as the `copy` docstring states, the new
                // terminal shares the structure with this one.
                copy = std::make_shared<ostra::Terminal>(*terminal);
            }
        }))
        return nullptr;
    return terminal_to_python(copy);
}

PyObject* terminal_object_copy(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"deep", nullptr};
    // The "p" format stores the truth value of any object, so `deep=[]` means a shallow copy.
    int deep = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:copy", const_cast<char**>(keywords), &deep))
        return nullptr;
    return copy_terminal(self, deep != 0);
}

PyObject* terminal_object_shallow_copy(PyObject* self, PyObject*) {
    return copy_terminal(self, false);
}

// The memo argument is accepted through the varargs signature and ignored; every call makes an
// independent deep copy.
PyObject* terminal_object_deepcopy(PyObject* self, PyObject*, PyObject*) {
    return copy_terminal(self, true);
}

// ------------------------------------------------------------------ measures

PyObject* terminal_object_bounds(PyObject* self, PyObject*) {
    ostra::Box box;
    // Fails with RuntimeError when the terminal has no structure, since `terminal_box` goes
    // through `structure_of`.
    if (!terminal_box(self, box)) return nullptr;
    // Each corner coordinate is converted separately from database units to micrometres before
    // being packed.
    return bounds_to_python({to_micrometres(box.min[0]), to_micrometres(box.min[1]),
                             to_micrometres(box.max[0]), to_micrometres(box.max[1])});
}

PyObject* terminal_object_center(PyObject* self, PyObject*) {
    ostra::Box box;
    if (!terminal_box(self, box)) return nullptr;
    // The centre is the midpoint of the bounding box, combined per axis in database units with
    // `half_sum` before the micrometre conversion, not a centroid of the shape.
    return pair_to_array(to_micrometres(ostra::half_sum(box.min[0], box.max[0])),
                         to_micrometres(ostra::half_sum(box.min[1], box.max[1])));
}

PyObject* terminal_object_size(PyObject* self, PyObject*) {
    ostra::Box box;
    if (!terminal_box(self, box)) return nullptr;
    // `span_double` gives the extent of each axis from its min and max, converted to micrometres
    // afterwards.
    return pair_to_array(to_micrometres(ostra::span_double(box.min[0], box.max[0])),
                         to_micrometres(ostra::span_double(box.min[1], box.max[1])));
}

// ------------------------------------------------------------------ transforms

PyObject* terminal_object_transform(PyObject* self, PyObject* args, PyObject* kwargs) {
    TransformArguments arguments;
    if (!parse_transform_arguments(args, kwargs, arguments)) return nullptr;
    // The single step mirrors exactly the arguments passed to `structure.transform` below, so the
    // range check judges the same transform that runs.
    const ostra::TransformStep step{false, arguments.translation, arguments.rotation,
                                    arguments.scaling, arguments.x_reflection};
    // The zero vector is passed as the negated point because this operation has no separate
    // centre.
    return transform_structure(
        self, {step}, {0, 0}, [&](ostra::Structure& structure, ostra::ErrorHandler& error) {
            structure.transform(arguments.translation, arguments.rotation, arguments.scaling,
                                arguments.x_reflection, error);
        });
}

PyObject* terminal_object_translate(PyObject* self, PyObject* args, PyObject* kwargs) {
    ostra::Vector2i translation;
    if (!parse_translate_arguments(args, kwargs, translation)) return nullptr;
    // Translation is checked as one step built from the translation vector alone.
    return transform_structure(
        self, {{true, translation}}, {0, 0},
        [&](ostra::Structure& structure, ostra::ErrorHandler& error) {
            structure.translate(translation, error);
        });
}

PyObject* terminal_object_rotate(PyObject* self, PyObject* args, PyObject* kwargs) {
    double rotation = 0.0;
    ostra::Vector2i center;
    if (!parse_rotate_arguments(args, kwargs, rotation, center)) return nullptr;
    // The rotation is checked as the steps produced by `rotation_steps` for this angle and centre,
    // and the centre is passed as the point to negate.
    return transform_structure(
        self, ostra::rotation_steps(rotation, center), center,
        [&](ostra::Structure& structure, ostra::ErrorHandler& error) {
            structure.rotate(rotation, center, error);
        });
}

PyObject* terminal_object_scale(PyObject* self, PyObject* args, PyObject* kwargs) {
    double scaling = 1.0;
    ostra::Vector2i center;
    if (!parse_scale_arguments(args, kwargs, scaling, center)) return nullptr;
    // Scaling is checked the same way as rotation, with the steps from `scaling_steps` and the
    // scaling centre as the negated point.
    return transform_structure(
        self, ostra::scaling_steps(scaling, center), center,
        [&](ostra::Structure& structure, ostra::ErrorHandler& error) {
            structure.scale(scaling, center, error);
        });
}

PyObject* terminal_object_mirror(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"axis_endpoint", "axis_origin", nullptr};
    PyObject* endpoint_object = nullptr;
    PyObject* origin_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:mirror", const_cast<char**>(keywords),
                                     &endpoint_object, &origin_object))
        return nullptr;
    // With neither point given, the axis runs from (0, 0) to (1, 0), the x axis.
    ostra::Vector2i endpoint(1, 0);
    ostra::Vector2i origin(0, 0);
    // Each point is parsed only when supplied, so an omitted one keeps its default.
    if (endpoint_object && !parse_point(endpoint_object, "axis_endpoint", true, endpoint))
        return nullptr;
    if (origin_object && !parse_point(origin_object, "axis_origin", true, origin)) return nullptr;
    // No step negates the axis origin when the axis has no direction.
    return transform_structure(
        self, ostra::mirror_steps(endpoint, origin),
        endpoint == origin ? ostra::Vector2i{0, 0} : origin,
        [&](ostra::Structure& structure, ostra::ErrorHandler& error) {
            structure.mirror(endpoint, origin, error);
        });
}

PyObject* terminal_object_repr_svg(PyObject* self, PyObject*) {
    auto* terminal = core_of<TerminalObject>(self);
    // Calling `structure_of` here makes a terminal without structure raise RuntimeError before
    // `to_svg` is reached.
    if (!terminal || !structure_of(self)) return nullptr;
    ostra::ErrorHandler error;
    std::string svg;
    if (!call_core([&] { svg = terminal->to_svg(false, "", true, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // The "replace" handler turns any invalid UTF-8 bytes into replacement characters instead of
    // raising.
    return PyUnicode_DecodeUTF8(svg.data(), static_cast<Py_ssize_t>(svg.size()), "replace");
}

// ------------------------------------------------------------------ attributes

PyObject* terminal_get_routing_layer(PyObject* self, void*) {
    auto* terminal = core_of<TerminalObject>(self);
    // Null on an uninitialised object, with the error already set by `core_of`.
    return terminal ? layer_to_python(terminal->routing_layer) : nullptr;
}

int terminal_set_routing_layer(PyObject* self, PyObject* value, void*) {
    // A null value means the attribute is being deleted, which is refused.
    if (!value) return raise_cannot_delete("routing_layer");
    auto* terminal = core_of<TerminalObject>(self);
    if (!terminal) return -1;
    const ostra::Layer layer = parse_layer_in_technology(value, nullptr, "routing_layer", true);
    // As in `__init__`, the parser signals failure only through the pending error.
    if (PyErr_Occurred()) return -1;
    terminal->routing_layer = layer;
    return 0;
}

PyObject* terminal_get_structure(PyObject* self, void*) {
    auto* terminal = core_of<TerminalObject>(self);
    if (!terminal) return nullptr;
    // A terminal can hold a null structure, which reads as None rather than raising.
    if (!terminal->structure) Py_RETURN_NONE;
    return structure_to_python(terminal->structure);
}

int terminal_set_structure(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("structure");
    auto* terminal = core_of<TerminalObject>(self);
    if (!terminal) return -1;
    std::shared_ptr<ostra::Structure> structure = structure_from_python(value);
    if (!structure) {
        // None and other non-structures are refused, so the setter can never leave the structure
        // null.
        PyErr_SetString(PyExc_TypeError, "'structure' must be a 2D structure.");
        return -1;
    }
    terminal->structure = std::move(structure);
    return 0;
}

// The closure, one of the `bound_*` values from the attribute table, selects which side or
// midpoint of the box is returned.
PyObject* terminal_get_side(PyObject* self, void* closure) {
    ostra::Box box;
    if (!terminal_box(self, box)) return nullptr;
    return box_bound_to_python(box, closure);
}

int terminal_set_side(PyObject* self, PyObject* value, void* closure) {
    if (!value) return raise_cannot_delete(static_cast<const char*>(closure));
    // The core is checked before parsing, so an uninitialised object raises RuntimeError even when
    // the value is also invalid.
    if (!core_of<TerminalObject>(self)) return -1;
    int64_t v = 0;
    // The value is parsed before the bounds are read, so a bad value fails without touching the
    // structure.
    if (!parse_bound_value(value, closure, v)) return -1;
    ostra::Box box;
    if (!terminal_box(self, box)) return -1;
    // `structure_of` cannot return null here because `terminal_box` has just succeeded through it;
    // the status of `move_bound_to` is the setter's result.
    return move_bound_to(*structure_of(self), box, closure, v);
}

// ------------------------------------------------------------------ comparison

PyObject* terminal_object_richcompare(PyObject* self, PyObject* other, int op) {
    // Ordering operators and comparisons with non-terminals return NotImplemented, letting Python
    // try the reflected operation or fall back to identity.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &terminal_type))
        Py_RETURN_NOTIMPLEMENTED;
    auto* a = core_of<TerminalObject>(self);
    if (!a) return nullptr;
    auto* b = core_of<TerminalObject>(other);
    if (!b) return nullptr;
    bool equal = false;
    // Cases are tried in order: the same core is equal, different routing layers are unequal, two
    // structures are compared by content, and otherwise the terminals are equal only when both
    // lack a structure; a terminal without structure never equals one with the same layer and a
    // structure.
    if (!call_core([&] {
            if (a == b)
                equal = true;
            else if (a->routing_layer != b->routing_layer)
                equal = false;
            else if (a->structure && b->structure)
                equal = ostra::structures_equal(*a->structure, *b->structure);
            else
                equal = !a->structure && !b->structure;
        }))
        return nullptr;
    // Folds both operators into one expression: for `!=` with `equal` false, `(false) == false`
    // gives True.
    return PyBool_FromLong((op == Py_EQ) == equal);
}

// ------------------------------------------------------------------ documentation and tables

const char terminal_object_doc[] =
    "Terminal(routing_layer, structure)\n--\n\n"
    "Electrical terminal: a structure marking where a conductor is contacted and the layer used "
    "when routing from it.\n\n"
    "The structure is a template for electrical routing: it creates no layout geometry and does "
    "not connect terminals by itself.\n\n"
    "Args:\n"
    "    routing_layer (tuple[int, int] | str): Layer used for routing (a layer name is looked up "
    "in the default technology).\n"
    "    structure (Rectangle | Circle | Polygon | Path): Terminal shape (shared, not copied).";

// `method_cast` adapts each function to the generic method pointer type; the flags must match the
// signature, which is why `copy` and `__deepcopy__` take keywords.
PyMethodDef terminal_object_methods[] = {
    {"copy", method_cast<terminal_object_copy>(), METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False)\n--\n\n"
     "Create a copy of this terminal.\n\nArgs:\n    deep (bool): Also "
     "copy the structure; a shallow copy shares it.\n\nReturns:\n    Terminal: New copy."},
    {"__copy__", method_cast<terminal_object_shallow_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nShallow copy of this terminal."},
    {"__deepcopy__", method_cast<terminal_object_deepcopy>(), METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy of this terminal."},
    {"bounds", method_cast<terminal_object_bounds>(), METH_NOARGS,
     "bounds($self)\n--\n\nBounds of the terminal structure.\n\nReturns:\n    tuple[ndarray, "
     "ndarray]: The lower-left and upper-right corners of the bounding box."},
    {"center", method_cast<terminal_object_center>(), METH_NOARGS,
     "center($self)\n--\n\nCenter of the bounding box of the terminal structure."},
    {"size", method_cast<terminal_object_size>(), METH_NOARGS,
     "size($self)\n--\n\nSize of the bounding box of the terminal structure."},
    {"transform", method_cast<terminal_object_transform>(), METH_VARARGS | METH_KEYWORDS,
     "transform($self, translation=(0, 0), rotation=0, scaling=1, x_reflection=False)\n--\n\n"
     "Transform the terminal structure: magnify, mirror across the x axis, rotate and "
     "translate, in that order.\n\n"
     "Args:\n"
     "    translation (Sequence[float, float]): Translation vector.\n"
     "    rotation (float): Rotation angle (degrees).\n"
     "    scaling (float): Magnification factor.\n"
     "    x_reflection (bool): Mirror across the x axis.\n\n"
     "Returns:\n"
     "    This terminal."},
    {"translate", method_cast<terminal_object_translate>(), METH_VARARGS | METH_KEYWORDS,
     "translate($self, translation)\n--\n\n"
     "Translate the terminal structure.\n\n"
     "Args:\n"
     "    translation (Sequence[float, float]): Translation vector.\n\n"
     "Returns:\n"
     "    This terminal."},
    {"rotate", method_cast<terminal_object_rotate>(), METH_VARARGS | METH_KEYWORDS,
     "rotate($self, rotation, center=(0, 0))\n--\n\n"
     "Rotate the terminal structure (degrees) around a center.\n\n"
     "Args:\n"
     "    rotation (float): Rotation angle (degrees).\n"
     "    center (Sequence[float, float]): Center of the rotation.\n\n"
     "Returns:\n"
     "    This terminal."},
    {"scale", method_cast<terminal_object_scale>(), METH_VARARGS | METH_KEYWORDS,
     "scale($self, scaling, center=(0, 0))\n--\n\n"
     "Scale the terminal structure around a center.\n\n"
     "Args:\n"
     "    scaling (float): Magnification factor.\n"
     "    center (Sequence[float, float]): Fixed point of the scaling.\n\n"
     "Returns:\n"
     "    This terminal."},
    {"mirror", method_cast<terminal_object_mirror>(), METH_VARARGS | METH_KEYWORDS,
     "mirror($self, axis_endpoint=(1, 0), axis_origin=(0, 0))\n--\n\n"
     "Mirror the terminal structure across a line.\n\n"
     "Args:\n"
     "    axis_endpoint (Sequence[float, float]): Second point of the mirror axis.\n"
     "    axis_origin (Sequence[float, float]): First point of the mirror axis.\n\n"
     "Returns:\n"
     "    This terminal."},
    {"_repr_svg_", method_cast<terminal_object_repr_svg>(), METH_NOARGS,
     "_repr_svg_($self)\n--\n\nSVG representation of this terminal."},
    {nullptr, nullptr, 0, nullptr},
};

// The six bound attributes share one getter and setter pair, told apart by the closure in the last
// field.
PyGetSetDef terminal_object_getset[] = {
    {"routing_layer", terminal_get_routing_layer, terminal_set_routing_layer,
     "tuple[int, int]: Layer used for routing.", nullptr},
    {"structure", terminal_get_structure, terminal_set_structure,
     "Rectangle | Circle | Polygon | Path: Terminal shape.", nullptr},
    {"x_min", terminal_get_side, terminal_set_side, "float: Lower bound in the x axis.",
     bound_x_min},
    {"y_min", terminal_get_side, terminal_set_side, "float: Lower bound in the y axis.",
     bound_y_min},
    {"x_max", terminal_get_side, terminal_set_side, "float: Upper bound in the x axis.",
     bound_x_max},
    {"y_max", terminal_get_side, terminal_set_side, "float: Upper bound in the y axis.",
     bound_y_max},
    {"x_mid", terminal_get_side, terminal_set_side, "float: Bounding box center in the x axis.",
     bound_x_mid},
    {"y_mid", terminal_get_side, terminal_set_side, "float: Bounding box center in the y axis.",
     bound_y_mid},
    CORE_OBJECT_GETSETS(TerminalObject),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// ------------------------------------------------------------------ type object

PyTypeObject terminal_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.Terminal",                        /* tp_name */
    sizeof(TerminalObject),                     /* tp_basicsize */
    0,                                          /* tp_itemsize */
    core_object_dealloc<TerminalObject>,        /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<core_object_repr<TerminalObject>>,           /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    guarded<core_object_str<TerminalObject>>,            /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                         /* tp_flags */
    terminal_object_doc,                        /* tp_doc */
    nullptr,                                    /* tp_traverse */
    nullptr,                                    /* tp_clear */
    guarded<terminal_object_richcompare>,                /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    terminal_object_methods,                    /* tp_methods */
    nullptr,                                    /* tp_members */
    terminal_object_getset,                     /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<terminal_object_init>,                       /* tp_init */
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

PyObject* terminal_to_python(const std::shared_ptr<ostra::Terminal>& terminal) {
    // Per the declaration, this returns the one Python object of the core terminal as a new
    // reference.
    return core_to_python<TerminalObject>(&terminal_type, terminal);
}

std::shared_ptr<ostra::Terminal> terminal_from_python(PyObject* object) {
    // Anything that is not a Terminal, including a subclass mismatch, yields null without setting
    // an error.
    if (!PyObject_TypeCheck(object, &terminal_type)) return nullptr;
    // An uninitialised Terminal yields null with the error set by `core_of`, so callers must check
    // `PyErr_Occurred` to tell the two nulls apart.
    if (!core_of<TerminalObject>(object)) return nullptr;
    return reinterpret_cast<TerminalObject*>(object)->core;
}

PyObject* terminals_to_list(const std::vector<std::shared_ptr<ostra::Terminal>>& terminals) {
    // The list is created at full length and filled in place; if an item fails, the `PyRef` drops
    // the list with its later slots still null, which CPython's list deallocation tolerates.
    PyRef list(PyList_New(static_cast<Py_ssize_t>(terminals.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < terminals.size(); ++i) {
        PyObject* item = terminal_to_python(terminals[i]);
        if (!item) return nullptr;
        // `PyList_SET_ITEM` steals the reference returned by `terminal_to_python`, so the item is
        // not released here.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

PyObject* terminal_map_to_dict(const std::map<std::string, std::shared_ptr<ostra::Terminal>>& map) {
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [name, terminal] : map) {
        // Key and value stay in `PyRef`s because `PyDict_SetItem` does not steal references; both
        // are dropped at the end of each iteration.
        PyRef key(text_to_python(name));
        PyRef value(terminal_to_python(terminal));
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0)
            return nullptr;
    }
    // Since `std::map` iterates in sorted key order and dicts keep insertion order, the dict's
    // keys come out sorted by name.
    return dict.release();
}

}  // namespace veltrane
