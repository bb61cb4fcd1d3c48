/*
 * Exposes a core text label to Python as the Label type. Init parses the constructor arguments
 * into a new core label held through a shared pointer, and the getset table maps each attribute
 * onto a field of that core object. Each geometric method parses its arguments and fetches the
 * core with core_of. It then routes the change through move_label, which saves origin, rotation,
 * scaling and reflection and puts them back when the move leaves the coordinate range or yields a
 * non-finite value. Copies deep-copy the core with a fresh memo, and the exported converters turn
 * single labels, vectors and per-layer maps of labels into Python objects.
 */
#include "python/label_object.hpp"

#include <cctype>
#include <cstring>
#include <string>

#include "core/deep_copy_memo.hpp"
#include "core/units.hpp"
#include "python/converters.hpp"
#include "python/member_attributes.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// Shared by init and the anchor setter, so both report the same ValueError for any text
// parse_label_anchor rejects, the empty string included.
const char anchor_message[] =
    "Argument 'anchor' must be one of 'NW', 'N', 'NE', 'W', 'O', 'E', 'SW', 'S', 'SE'.";

// Anchor names in either case; false for anything else.
bool parse_label_anchor(const char* text, ostra::LabelAnchor& anchor) {
    // The length picks the form: one letter is matched on its own, two letters as a row letter
    // then a column letter, and any other length, zero included, is rejected.
    const std::size_t length = std::strlen(text);
    // Goes through unsigned char because std::toupper is undefined for negative char values, which
    // bytes of non-ASCII UTF-8 text would be.
    auto upper = [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    };
    if (length == 1) {
        // Upper-casing first lets 'n' and 'N' both give LabelAnchor::N.
        switch (upper(text[0])) {
            case 'N': anchor = ostra::LabelAnchor::N; return true;
            case 'W': anchor = ostra::LabelAnchor::W; return true;
            case 'O': anchor = ostra::LabelAnchor::O; return true;
            case 'E': anchor = ostra::LabelAnchor::E; return true;
            case 'S': anchor = ostra::LabelAnchor::S; return true;
            default: return false;
        }
    }
    if (length == 2) {
        const char row = upper(text[0]);
        const char column = upper(text[1]);
        // The first letter must be N or S and the second E or W, so reversed pairs such as 'EN' or
        // 'WS' fail.
        if ((row != 'N' && row != 'S') || (column != 'E' && column != 'W')) return false;
        // The enum value is built arithmetically and cast: 'NE' gives 0 + 2 = 2, 'sw' gives 8 + 0
        // = 8 and 'SE' gives 8 + 2 = 10.
        anchor = static_cast<ostra::LabelAnchor>((row == 'S' ? 8 : 0) + (column == 'E' ? 2 : 0));
        return true;
    }
    return false;
}

// ------------------------------------------------------------------ init

int label_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // All six arguments are optional, '|' leading the format, so Label() builds a label with empty
    // text and the NW anchor; 'p' reads x_reflection as any object's truth value.
    static const char* keywords[] = {"text",     "origin",  "anchor", "rotation",
                                     "scaling", "x_reflection", nullptr};
    const char* text = "";
    PyObject* origin_object = nullptr;
    const char* anchor_text = nullptr;
    double rotation = 0.0;
    double scaling = 1.0;
    int x_reflection = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|sOsddp:Label", const_cast<char**>(keywords),
                                     &text, &origin_object, &anchor_text, &rotation, &scaling,
                                     &x_reflection))
        return -1;
    // Infinite or NaN rotation and scaling are refused before anything is built, the same check
    // move_label applies after each move.
    if (!check_finite(rotation, "rotation") || !check_finite(scaling, "scaling")) return -1;
    ostra::Vector2i origin;
    // origin_object stays null when no origin was passed, and parse_point receives that null, so
    // it decides the default.
    if (!parse_point(origin_object, "origin", false, origin)) return -1;
    ostra::LabelAnchor anchor = ostra::LabelAnchor::NW;
    // anchor_text is null only when no anchor was passed, which leaves NW.
    if (anchor_text && !parse_label_anchor(anchor_text, anchor)) {
        PyErr_SetString(PyExc_ValueError, anchor_message);
        return -1;
    }
    std::shared_ptr<ostra::Label> label;
    // The core constructor runs inside call_core; when that returns false, init returns -1 so the
    // Python call fails and set_core is never reached.
    if (!call_core([&] {
            label = std::make_shared<ostra::Label>(text, origin, anchor, rotation, scaling,
                                                   x_reflection != 0);
        }))
        return -1;
    set_core<LabelObject>(self, std::move(label));
    return 0;
}

// ------------------------------------------------------------------ methods

PyObject* label_object_copy(PyObject* self, PyObject*) {
    // A fresh DeepCopyMemo is made for each call, so no memo entries carry over between copies,
    // and the result is wrapped through label_to_python.
    auto& record = *reinterpret_cast<LabelObject*>(self);
    if (!core_of<LabelObject>(self)) return nullptr;
    std::shared_ptr<ostra::Label> copied;
    if (!call_core([&] {
            ostra::DeepCopyMemo memo;
            copied = ostra::Label::deep_copy(record.core, memo);
        }))
        return nullptr;
    return label_to_python(copied);
}

// Python's memo argument is ignored; __deepcopy__ gives the same deep copy of the core as copy and
// __copy__.
PyObject* label_object_deepcopy(PyObject* self, PyObject*, PyObject*) {
    return label_object_copy(self, nullptr);
}

// Runs `move` (false where the label's origin would leave the range) on the label and keeps what
// it did when its origin is still a coordinate and its rotation and scaling are still finite, as
// the setters require (a turn or magnification can overflow them); otherwise the label is put
// back, with the constructors' coordinate range ValueError or the setters' ValueError. The label
// itself, or null with that error pending.
template <class Move>
PyObject* move_label(PyObject* self, ostra::Label& label, Move&& move) {
    // Snapshot of the four fields restored on failure; anchor and text are not part of it.
    const ostra::Vector2i origin = label.origin;
    const double rotation = label.rotation;
    const double scaling = label.scaling;
    const bool x_reflection = label.x_reflection;
    // Returning a new reference to self on success lets Python calls chain, as in
    // label.translate(...).rotate(...).
    if (!move())
        refuse_coordinates();
    else if (check_finite(label.rotation, "rotation") && check_finite(label.scaling, "scaling"))
        return Py_NewRef(self);
    // Restored even when only part of the move ran, as in move_label_about when the subtraction
    // succeeded but transform then failed.
    label.origin = origin;
    label.rotation = rotation;
    label.scaling = scaling;
    label.x_reflection = x_reflection;
    return nullptr;
}

PyObject* label_object_transform(PyObject* self, PyObject* args, PyObject* kwargs) {
    TransformArguments arguments;
    if (!parse_transform_arguments(args, kwargs, arguments)) return nullptr;
    auto* label = core_of<LabelObject>(self);
    if (!label) return nullptr;
    // transform's boolean result reports whether the origin stayed in range; the rotation and
    // scaling it leaves are then checked by move_label.
    return move_label(self, *label, [&] {
        return label->transform(arguments.translation, arguments.rotation, arguments.scaling,
                                arguments.x_reflection);
    });
}

PyObject* label_object_translate(PyObject* self, PyObject* args, PyObject* kwargs) {
    ostra::Vector2i translation;
    if (!parse_translate_arguments(args, kwargs, translation)) return nullptr;
    auto* label = core_of<LabelObject>(self);
    if (!label) return nullptr;
    return move_label(self, *label, [&] {
        // Both points are widened before adding so the sum cannot overflow, and narrowed writes it
        // back into origin, returning false when it falls outside the range. Origin (10, 20) plus
        // (5, -5) gives (15, 15).
        return ostra::narrowed(ostra::widened(label->origin) + ostra::widened(translation),
                               label->origin);
    });
}

// Turn (`rotate`) or scale (`scale`) about a centre.
PyObject* move_label_about(PyObject* self, const ostra::Vector2i& center, double rotation,
                           double scaling) {
    // The origin is first made relative to center and written straight into label->origin; &&
    // skips transform when that fails, and transform then gets center as its translation with
    // reflection off. Origin (10, 0) about center (5, 0) becomes (5, 0) before transform runs.
    auto* label = core_of<LabelObject>(self);
    if (!label) return nullptr;
    return move_label(self, *label, [&] {
        return ostra::narrowed(ostra::widened(label->origin) - ostra::widened(center),
                               label->origin) &&
               label->transform(center, rotation, scaling, false);
    });
}

PyObject* label_object_rotate(PyObject* self, PyObject* args, PyObject* kwargs) {
    double rotation = 0.0;
    ostra::Vector2i center;
    if (!parse_rotate_arguments(args, kwargs, rotation, center)) return nullptr;
    // rotate fixes scaling at 1.0 and scale below fixes rotation at 0.0, so each changes only its
    // own parameter through move_label_about.
    return move_label_about(self, center, rotation, 1.0);
}

PyObject* label_object_scale(PyObject* self, PyObject* args, PyObject* kwargs) {
    double scaling = 1.0;
    ostra::Vector2i center;
    if (!parse_scale_arguments(args, kwargs, scaling, center)) return nullptr;
    return move_label_about(self, center, 0.0, scaling);
}

PyObject* label_object_mirror(PyObject* self, PyObject* args, PyObject* kwargs) {
    ostra::Vector2i endpoint;
    ostra::Vector2i origin;
    if (!parse_mirror_arguments(args, kwargs, endpoint, origin, false)) return nullptr;
    auto* label = core_of<LabelObject>(self);
    if (!label) return nullptr;
    // mirror's result is treated like translate's: false means the origin left the range and the
    // label is restored.
    return move_label(self, *label, [&] { return label->mirror(endpoint, origin); });
}

PyObject* label_object_add_gds_property(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto* label = core_of<LabelObject>(self);
    if (!label) return nullptr;
    // Argument parsing and errors for the property are handled by core_add_gds_property on the
    // core label.
    return core_add_gds_property(*label, args, kwargs);
}

// ------------------------------------------------------------------ getset

PyObject* label_get_anchor(PyObject* self, void*) {
    auto* label = core_of<LabelObject>(self);
    // Returns the anchor's name from anchor_name as a new str, or null when self has no core.
    return label ? PyUnicode_FromString(ostra::anchor_name(label->anchor)) : nullptr;
}

int label_set_anchor(PyObject* self, PyObject* value, void*) {
    // Deleting the attribute (value null) is an error, not a reset to NW.
    if (!value) return raise_cannot_delete("anchor");
    auto* label = core_of<LabelObject>(self);
    if (!label) return -1;
    ostra::LabelAnchor anchor = ostra::LabelAnchor::NW;
    // A non-str value gets a null text and so the same ValueError as bad text; a str whose UTF-8
    // conversion fails already has its error set, which the PyErr_Occurred check passes on
    // instead.
    const char* text = PyUnicode_Check(value) ? PyUnicode_AsUTF8(value) : nullptr;
    if (PyErr_Occurred()) return -1;
    if (!text || !parse_label_anchor(text, anchor)) {
        PyErr_SetString(PyExc_ValueError, anchor_message);
        return -1;
    }
    label->anchor = anchor;
    return 0;
}

// ------------------------------------------------------------------ tables

PyMethodDef label_object_methods[] = {
    {"add_gds_property", method_cast<label_object_add_gds_property>(), METH_VARARGS | METH_KEYWORDS,
     add_gds_property_doc},
    {"copy", method_cast<label_object_copy>(), METH_NOARGS,
     "copy($self)\n--\n\nCreate a copy of this label.\n\nReturns:\n    Label: New copy."},
    {"__copy__", method_cast<label_object_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nCreate a copy of this label."},
    {"__deepcopy__", method_cast<label_object_deepcopy>(), METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo)\n--\n\nCreate a copy of this label."},
    {"transform", method_cast<label_object_transform>(), METH_VARARGS | METH_KEYWORDS,
     structure_transform_doc},
    {"translate", method_cast<label_object_translate>(), METH_VARARGS | METH_KEYWORDS,
     structure_translate_doc},
    {"rotate", method_cast<label_object_rotate>(), METH_VARARGS | METH_KEYWORDS,
     structure_rotate_doc},
    {"scale", method_cast<label_object_scale>(), METH_VARARGS | METH_KEYWORDS, structure_scale_doc},
    {"mirror", method_cast<label_object_mirror>(), METH_VARARGS | METH_KEYWORDS,
     structure_mirror_doc},
    {nullptr, nullptr, 0, nullptr},
};

// After the shared core getsets, each entry pairs a getter with a setter; anchor has its own pair
// and no closure, while the others use the generic member templates with an attribute_closure
// naming the attribute.
PyGetSetDef label_object_getset[] = {
    CORE_OBJECT_GETSETS(LabelObject),
    {"text", text_member_get<LabelObject, &ostra::Label::text>,
     text_member_set<LabelObject, &ostra::Label::text>, "str: Label text.",
     attribute_closure("text")},
    {"origin", point_member_get<LabelObject, &ostra::Label::origin>,
     point_member_set<LabelObject, &ostra::Label::origin>, "ndarray: Label origin.",
     attribute_closure("origin")},
    {"anchor", label_get_anchor, label_set_anchor,
     "str: Point of the text box on the origin: 'NW', 'N', 'NE', 'W', 'O', 'E', 'SW', 'S' or "
     "'SE'.",
     nullptr},
    {"rotation", float_member_get<LabelObject, &ostra::Label::rotation>,
     float_member_set<LabelObject, &ostra::Label::rotation>, "float: Rotation (degrees).",
     attribute_closure("rotation")},
    {"scaling", float_member_get<LabelObject, &ostra::Label::scaling>,
     float_member_set<LabelObject, &ostra::Label::scaling>, "float: Magnification factor.",
     attribute_closure("scaling")},
    {"x_reflection", bool_member_get<LabelObject, &ostra::Label::x_reflection>,
     bool_member_set<LabelObject, &ostra::Label::x_reflection>,
     "bool: Mirror the text across its x axis.", attribute_closure("x_reflection")},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ------------------------------------------------------------------ documentation

const char label_object_doc[] =
    "Label(text='', origin=(0, 0), anchor='NW', rotation=0, scaling=1, x_reflection=False)\n--\n\n"
    "Text label.\n\n"
    "Args:\n"
    "    text (str): Label text.\n"
    "    origin (Sequence[float, float]): Label origin.\n"
    "    anchor (str): Point of the text box on the origin.\n"
    "    rotation (float): Rotation (degrees).\n"
    "    scaling (float): Magnification factor.\n"
    "    x_reflection (bool): Mirror the text across its x axis.";

}  // namespace

// Wraps a core label as a Label through core_to_python with label_type, and is the per-element
// converter for the two list and dict builders below.
PyObject* label_to_python(const std::shared_ptr<ostra::Label>& label) {
    return core_to_python<LabelObject>(&label_type, label);
}

// items_to_list applies label_to_python to each label, keeping the vector's order.
PyObject* labels_to_list(const std::vector<std::shared_ptr<ostra::Label>>& labels) {
    return items_to_list(labels, label_to_python);
}

// The map iterates in ascending layer order, which becomes the dict's insertion order; each vector
// becomes a list through labels_to_list.
PyObject* labels_by_layer_to_dict(
    const std::map<ostra::Layer, std::vector<std::shared_ptr<ostra::Label>>>& labels) {
    return layer_map_to_dict(labels, labels_to_list);
}

// ------------------------------------------------------------------ type object

PyTypeObject label_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.Label",                       /* tp_name */
    sizeof(LabelObject),                   /* tp_basicsize */
    0,                                      /* tp_itemsize */
    core_object_dealloc<LabelObject>,      /* tp_dealloc */
    0,                                      /* tp_vectorcall_offset */
    nullptr,                                /* tp_getattr */
    nullptr,                                /* tp_setattr */
    nullptr,                                /* tp_as_async */
    guarded<core_object_repr<LabelObject>>,         /* tp_repr */
    nullptr,                                /* tp_as_number */
    nullptr,                                /* tp_as_sequence */
    nullptr,                                /* tp_as_mapping */
    PyObject_HashNotImplemented,            /* tp_hash */
    nullptr,                                /* tp_call */
    guarded<core_object_str<LabelObject>>,          /* tp_str */
    nullptr,                                /* tp_getattro */
    nullptr,                                /* tp_setattro */
    nullptr,                                /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                     /* tp_flags */
    label_object_doc,                      /* tp_doc */
    nullptr,                                /* tp_traverse */
    nullptr,                                /* tp_clear */
    guarded<core_object_richcompare<LabelObject, &label_type>>, /* tp_richcompare */
    0,                                      /* tp_weaklistoffset */
    nullptr,                                /* tp_iter */
    nullptr,                                /* tp_iternext */
    label_object_methods,                  /* tp_methods */
    nullptr,                                /* tp_members */
    label_object_getset,                   /* tp_getset */
    nullptr,                                /* tp_base */
    nullptr,                                /* tp_dict */
    nullptr,                                /* tp_descr_get */
    nullptr,                                /* tp_descr_set */
    0,                                      /* tp_dictoffset */
    guarded<label_object_init>,                     /* tp_init */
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
