/*
 * Exposes a technology layer's specification to Python as the LayerSpec type, held as a shared
 * pointer to a core LayerSpec. Init resolves the layer first, because both defaults depend on it.
 * It takes the colour from a name, a hexadecimal string, a 3- or 4-component sequence or a
 * layer-derived default, and the fill pattern from its name or from the layer and datatype
 * numbers. The colour and pattern setters reuse parse_layer_color and pattern_from_text, but
 * colour names, None and the automatic pattern for an empty string are handled only by init. The
 * two boolean flags share one getter and one setter, told apart by the closure pointer.
 */
#include <cstring>
#include <string>

#include "core/deep_copy_memo.hpp"
#include "python/converters.hpp"
#include "python/method_cast.hpp"
#include "python/numpy_api.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/technology_bindings.hpp"

namespace veltrane {

namespace {

// ------------------------------------------------------------------ helpers

struct ColorName {
    // Lower-case name matched exactly by init's strcmp.
    const char* name;
    // Index handed to default_layer_color; grey and gray share 8.
    int32_t index;
};
// Matching is case-sensitive, so 'Blue' is not found and falls through to parse_layer_color, which
// passes its length of 4 but rejects 'l' at color[1] as not hexadecimal.
const ColorName color_names[] = {{"blue", 0},   {"red", 1},     {"yellow", 2},
                                 {"purple", 3}, {"green", 4},   {"orange", 5},
                                 {"cyan", 6},   {"magenta", 7}, {"grey", 8},
                                 {"gray", 8}};

// Only ASCII digits and letters count; any other byte, including those of multi-byte UTF-8
// characters, gives -1, which parse_layer_color checks before using a value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// parse_layer_color: a hexadecimal text or a sequence of 3 or 4 components.
bool parse_layer_color(PyObject* object, ostra::Color& color) {
    // Starts as opaque black, so forms without alpha (3 or 6 digits, or a 3-component sequence)
    // end with alpha 255.
    color = {0, 0, 0, 255};
    if (PyUnicode_Check(object)) {
        std::string text;
        if (!text_from_python(object, text)) return false;
        // Only one leading '#' is removed, and digit positions in error messages count from after
        // it.
        if (!text.empty() && text[0] == '#') text.erase(0, 1);
        size_t n = text.size();
        // Length is checked before any digit, so '#ff00f' fails on its five digits.
        if (n != 3 && n != 4 && n != 6 && n != 8) {
            PyErr_SetString(PyExc_ValueError,
                            "String length invalid: 'color' format must match one of 'RGB', "
                            "'RGBA', 'RRGGBB', or 'RRGGBBAA' (3, 4, 6 or 8 hexadecimal digits) "
                            "with an optional '#' prefix.");
            return false;
        }
        // All digits are validated before any is stored, so no colour is half-written when a later
        // digit is bad.
        for (size_t i = 0; i < n; ++i) {
            if (hex_value(text[i]) < 0) {
                PyErr_Format(PyExc_ValueError,
                             "Character 'color[%d]' is not a valid hexadecimal digit (0-9, a-f, "
                             "A-F).",
                             static_cast<int>(i));
                return false;
            }
        }
        if (n <= 4) {
            // Short forms repeat each digit: multiplying by 17 turns 'f' into 255 and 'a' into
            // 170, so '#1a2' gives 17, 170, 34 and alpha 255.
            for (size_t i = 0; i < n; ++i) color[i] = static_cast<uint8_t>(hex_value(text[i]) * 17);
        } else {
            // Long forms read digit pairs, high digit first: 'ff8000' gives 255, 128, 0 with alpha
            // 255, and 8 digits also fill alpha.
            for (size_t i = 0; i < n / 2; ++i)
                color[i] = static_cast<uint8_t>(hex_value(text[2 * i]) * 16 + hex_value(text[2 * i + 1]));
        }
        return true;
    }
    // Strings were handled above, so this branch sees other sequences such as tuples and lists.
    if (PySequence_Check(object)) {
        Py_ssize_t n = PySequence_Size(object);
        // A negative size means PySequence_Size has already set an error.
        if (n < 0) return false;
        if (n != 3 && n != 4) {
            PyErr_SetString(PyExc_ValueError,
                            "Tuple 'color' must have 3 (RGB) of 4 (RGBA) color components.");
            return false;
        }
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyRef item(PySequence_GetItem(object, i));
            if (!item) return false;
            // Non-int items get the largest unsigned value so the range check rejects them;
            // negative ints make PyLong_AsUnsignedLongLong raise, and that error is cleared and
            // replaced by the ValueError naming the component.
            unsigned long long v = PyLong_Check(item.get()) ? PyLong_AsUnsignedLongLong(item.get())
                                                            : static_cast<unsigned long long>(-1);
            // (255, 128, 0) stores those bytes with alpha 255, while 256 or -1 in any place fails
            // with that place's index.
            if (PyErr_Occurred() || v >= 256) {
                PyErr_Clear();
                PyErr_Format(PyExc_ValueError, "Component 'color[%d]' outside valid range [0-255].",
                             static_cast<int>(i));
                return false;
            }
            color[i] = static_cast<uint8_t>(v);
        }
        return true;
    }
    PyErr_SetString(PyExc_ValueError, "Argument 'color' must be a color string or tuple.");
    return false;
}

bool pattern_from_text(const std::string& text, ostra::FillPattern& pattern) {
    // Tries each of the 16 enum values in turn against fill_pattern_name, so the accepted texts
    // are exactly those names and the first match wins.
    for (int32_t i = 0; i < 16; ++i) {
        if (text == ostra::fill_pattern_name(static_cast<ostra::FillPattern>(i))) {
            pattern = static_cast<ostra::FillPattern>(i);
            return true;
        }
    }
    return false;
}

// ------------------------------------------------------------------ init

int layer_spec_object_init(PyObject* self, PyObject* args, PyObject* kwds) {
    // layer and description are required ('Os'), color and pattern optional, and the two flags
    // keyword-only after '$', each read with 'p' as a truth value.
    static const char* keywords[] = {"layer", "description", "color", "pattern", "conductive",
                                     "device_marker", nullptr};
    PyObject* layer_object = nullptr;
    const char* description = nullptr;
    PyObject* color_object = nullptr;
    const char* pattern_text = "";
    int conductive = 0;
    int device_marker = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "Os|Os$pp:LayerSpec", const_cast<char**>(keywords),
                                     &layer_object, &description, &color_object, &pattern_text,
                                     &conductive, &device_marker))
        return -1;
    // Failure is detected through PyErr_Occurred rather than through the returned layer.
    ostra::Layer layer = parse_layer_in_technology(layer_object, nullptr, "layer", true);
    if (PyErr_Occurred()) return -1;
    ostra::Color color;
    // An absent color and None both ask default_layer_color for the layer's own choice, with index
    // -1.
    if (!color_object || color_object == Py_None) {
        color = ostra::default_layer_color(layer, -1);
    } else {
        int32_t index = -1;
        // A str is first tried as a colour name; when none matches, index stays -1 and the same
        // text is parsed as hexadecimal, so 'cafe' is read as RGBA 204, 170, 255, 238.
        if (PyUnicode_Check(color_object)) {
            const char* text = PyUnicode_AsUTF8(color_object);
            if (!text) return -1;
            for (const auto& c : color_names)
                if (std::strcmp(text, c.name) == 0) index = c.index;
        }
        if (index >= 0)
            color = ostra::default_layer_color(layer, index);
        else if (!parse_layer_color(color_object, color))
            return -1;
    }
    ostra::FillPattern pattern;
    // An empty pattern, the default, is derived from the layer numbers: n is their distance, taken
    // larger minus smaller so it is never negative, and 2 + n % 14 lies in 2 to 15. Layer 1
    // datatype 0 gives 3, and layer 5 datatype 20 gives n = 15 and also 3.
    if (pattern_text[0] == '\0') {
        uint32_t n = layer.layer > layer.datatype ? layer.layer - layer.datatype
                                                  : layer.datatype - layer.layer;
        pattern = static_cast<ostra::FillPattern>(2 + n % 14);
    } else if (!pattern_from_text(pattern_text, pattern)) {
        PyErr_SetString(PyExc_ValueError,
                        "Argument 'pattern' must be one of 'solid', 'hollow', '', '\\', '/', '//', "
                        "'|', '||', '-', '=', 'x', 'xx', '+', '++', '.', or ':'.");
        return -1;
    }
    // Ownership of the new spec passes to self through set_core.
    set_core<LayerSpecObject>(self, std::make_shared<ostra::LayerSpec>(
                                        layer, description, color, pattern, conductive != 0,
                                        device_marker != 0));
    return 0;
}

// ------------------------------------------------------------------ methods

PyObject* layer_spec_object_copy(PyObject* self, PyObject*) {
    // Deep-copies the core with a fresh memo and wraps the result as a new LayerSpec object.
    auto* spec = core_of<LayerSpecObject>(self);
    if (!spec) return nullptr;
    ostra::DeepCopyMemo memo;
    return layer_spec_to_python(
        ostra::LayerSpec::deep_copy(reinterpret_cast<LayerSpecObject*>(self)->core, memo));
}

// Drops Python's memo; the core is deep-copied through its own fresh memo.
PyObject* layer_spec_object_deepcopy(PyObject* self, PyObject*, PyObject*) {
    return layer_spec_object_copy(self, nullptr);
}

// ------------------------------------------------------------------ getset

PyObject* get_layer(PyObject* self, void*) {
    // Converted through layer_to_python, or null when self has no core.
    auto* spec = core_of<LayerSpecObject>(self);
    return spec ? layer_to_python(spec->layer) : nullptr;
}

int set_layer(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("layer");
    auto* spec = core_of<LayerSpecObject>(self);
    if (!spec) return -1;
    // Parsed the same way as in init, and the layer is replaced only when parsing raised nothing,
    // so a failed assignment keeps the old value.
    ostra::Layer layer = parse_layer_in_technology(value, nullptr, "layer", true);
    if (PyErr_Occurred()) return -1;
    spec->layer = layer;
    return 0;
}

PyObject* get_description(PyObject* self, void*) {
    auto* spec = core_of<LayerSpecObject>(self);
    return spec ? text_to_python(spec->description) : nullptr;
}

int set_description(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("description");
    auto* spec = core_of<LayerSpecObject>(self);
    if (!spec) return -1;
    std::string text;
    // A failed conversion leaves the description untouched.
    if (!text_from_python(value, text)) return -1;
    spec->description = std::move(text);
    return 0;
}

PyObject* get_color(PyObject* self, void*) {
    auto* spec = core_of<LayerSpecObject>(self);
    if (!spec) return nullptr;
    // Returns a fresh 4-element uint8 array holding a copy of the RGBA bytes, so writing into the
    // array does not change the spec; assign color to change it.
    npy_intp size = 4;
    PyObject* array = PyArray_SimpleNew(1, &size, NPY_UINT8);
    if (!array) return array_creation_error();
    std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)), spec->color.data(), 4);
    return array;
}

int set_color(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("color");
    auto* spec = core_of<LayerSpecObject>(self);
    if (!spec) return -1;
    ostra::Color color;
    // Colour names are not looked up here, so 'red' fails as hexadecimal at color[0], and None
    // fails with the 'color string or tuple' error.
    if (!parse_layer_color(value, color)) return -1;
    spec->color = color;
    return 0;
}

PyObject* get_pattern(PyObject* self, void*) {
    auto* spec = core_of<LayerSpecObject>(self);
    // The stored enum is turned back into its name by fill_pattern_name, the same names
    // pattern_from_text matches.
    return spec ? PyUnicode_FromString(ostra::fill_pattern_name(spec->pattern)) : nullptr;
}

int set_pattern(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("pattern");
    auto* spec = core_of<LayerSpecObject>(self);
    if (!spec) return -1;
    std::string text;
    // An empty string gets no automatic pattern here; it goes to pattern_from_text like any other
    // text.
    if (!text_from_python(value, text)) return -1;
    ostra::FillPattern pattern;
    if (!pattern_from_text(text, pattern)) {
        PyErr_SetString(PyExc_ValueError,
                        "Argument 'pattern' must be one of 'solid', 'hollow', '\\', '\\\\', '/', "
                        "'//', '-', '=', 'x', 'xx', '+', '++', '.', or ':'.");
        return -1;
    }
    spec->pattern = pattern;
    return 0;
}

PyObject* get_flag(PyObject* self, void* closure) {
    auto* spec = core_of<LayerSpecObject>(self);
    if (!spec) return nullptr;
    // A non-null closure selects device_marker and a null one conductive; only the pointer
    // matters, never what it points to.
    return PyBool_FromLong(closure ? spec->device_marker : spec->conductive);
}

int set_flag(PyObject* self, PyObject* value, void* closure) {
    if (!value) return raise_cannot_delete(closure ? "device_marker" : "conductive");
    auto* spec = core_of<LayerSpecObject>(self);
    if (!spec) return -1;
    // Any object is accepted by truth value; -1 means its truth test raised.
    int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    (closure ? spec->device_marker : spec->conductive) = truth != 0;
    return 0;
}

// ------------------------------------------------------------------ documentation

const char layer_spec_object_doc[] =
    "LayerSpec(layer, description, color=None, pattern='', *, conductive=False, "
    "device_marker=False)\n--\n\n"
    "Specification of a technology layer: layer and datatype, description, display colour and "
    "pattern, and its electrical roles.\n\n"
    "Args:\n"
    "    layer (str | tuple[int, int]): Layer and datatype, or a layer name of the default\n"
    "      technology.\n"
    "    description (str): Free text describing the layer.\n"
    "    color (str | Sequence | None): Display colour: a colour name, a colour value, or None\n"
    "      for a colour chosen from the layer number.\n"
    "    pattern (str): Fill pattern: one of \"solid\", \"hollow\", \"\\\", \"\\\\\", \"/\", \"//\", \"|\", "
    "\"||\",\n"
    "      \"-\", \"=\", \"x\", \"xx\", \"+\", \"++\", \".\", \":\", or \"\" for a pattern chosen "
    "automatically.\n"
    "    conductive (bool): Geometry on the layer conducts electrically.\n"
    "    device_marker (bool): Geometry on the layer marks devices, cutting the conductors\n"
    "      beneath it during connectivity extraction.";

// All three entries reach layer_spec_object_copy; __deepcopy__ goes through the wrapper that
// accepts and drops the memo argument.
PyMethodDef layer_spec_object_methods[] = {
    {"copy", method_cast<layer_spec_object_copy>(), METH_NOARGS, "copy($self)\n--\n\n"
                                                               "Create a copy of this layer spec.\n"
                                                               "\n"
                                                               "Returns:\n"
                                                               "    LayerSpec: The new "
                                                               "specification."},
    {"__copy__", method_cast<layer_spec_object_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nCreate a copy."},
    {"__deepcopy__", method_cast<layer_spec_object_deepcopy>(), METH_VARARGS | METH_KEYWORDS,
     "Create a copy."},
    {nullptr, nullptr, 0, nullptr},
};

// Only its address is used, as the non-null closure of the device_marker entry; its value is never
// read.
char device_marker_closure;

// conductive and device_marker share get_flag and set_flag, told apart by the closure: null for
// conductive, &device_marker_closure for device_marker.
PyGetSetDef layer_spec_object_getset[] = {
    CORE_OBJECT_GETSETS(LayerSpecObject),
    {"layer", get_layer, set_layer, "tuple[int, int]: Layer and datatype.", nullptr},
    {"description", get_description, set_description, "str: Layer description.", nullptr},
    {"color", get_color, set_color, "numpy.ndarray: Display colour (RGBA bytes).", nullptr},
    {"pattern", get_pattern, set_pattern, "str: Display fill pattern.", nullptr},
    {"conductive", get_flag, set_flag, "bool: The layer conducts current.", nullptr},
    {"device_marker", get_flag, set_flag,
     "bool: The layer marks regions removed from conductors.", &device_marker_closure},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Wraps a core spec as a LayerSpec through core_to_python with layer_spec_type.
PyObject* layer_spec_to_python(const std::shared_ptr<ostra::LayerSpec>& spec) {
    return core_to_python<LayerSpecObject>(&layer_spec_type, spec);
}

// ------------------------------------------------------------------ type object

PyTypeObject layer_spec_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.LayerSpec",                       /* tp_name */
    sizeof(LayerSpecObject),                    /* tp_basicsize */
    0,                                          /* tp_itemsize */
    core_object_dealloc<LayerSpecObject>,       /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<core_object_repr<LayerSpecObject>>,          /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    guarded<core_object_str<LayerSpecObject>>,           /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,   /* tp_flags */
    layer_spec_object_doc,                      /* tp_doc */
    nullptr,                                    /* tp_traverse */
    nullptr,                                    /* tp_clear */
    guarded<core_object_richcompare<LayerSpecObject, &layer_spec_type>>, /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    layer_spec_object_methods,                  /* tp_methods */
    nullptr,                                    /* tp_members */
    layer_spec_object_getset,                   /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<layer_spec_object_init>,                     /* tp_init */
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
