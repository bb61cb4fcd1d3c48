/*
 * Wraps a shared core Properties map, from names to lists of property values, as the Python
 * `Properties` type, reachable both as a mapping and through attributes. Python values enter
 * through python_to_property_list, which turns an int, str, bytes, float-convertible object or
 * sequence into a value list; nested sequences become scalar arrays. property_list_to_python
 * reverses this and unwraps one-value lists. str values are stored as UTF-8 bytes, so they come
 * back as bytes. Subscripting, attributes, get, add_gds_property and the initializer all read and
 * write the same `entries` map of the object's core, and attribute lookup tries properties before
 * methods.
 */
#include "python/properties_object.hpp"

#include <string>

#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"

namespace veltrane {

namespace {

// Serves both as the message of PySequence_Fast for non-sequences and as the TypeError for values
// that cannot become a float.
const char conversion_error[] =
    "Only objects of type int, float, str, bytes, or sequences of those can be set as properties.";

// ------------------------------------------------------------------ value conversions

bool read_bytes(PyObject* value, std::string& result) {
    // The size is passed explicitly, so bytes with embedded NUL characters are copied whole.
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(value, &data, &size) < 0) {
        // PyBytes_AsStringAndSize normally sets its own error. The RuntimeError is set only if it
        // failed without one, so a false return always comes with a pending exception.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Error converting bytes object.");
        return false;
    }
    result.assign(data, static_cast<size_t>(size));
    return true;
}

// The UTF-8 buffer belongs to the str object and is copied at once; the explicit size keeps
// embedded NUL characters.
bool read_text(PyObject* value, std::string& result) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (!data) return false;
    result.assign(data, static_cast<size_t>(size));
    return true;
}

bool read_double(PyObject* value, double& result) {
    result = PyFloat_AsDouble(value);
    // -1.0 is a legitimate float, so failure is detected only by -1.0 together with a pending
    // error.
    if (result == -1.0 && PyErr_Occurred()) {
        // For a non-float, any conversion failure, including an exception raised by its own
        // __float__, is replaced by the TypeError carrying conversion_error.
        if (!PyFloat_Check(value)) PyErr_SetString(PyExc_TypeError, conversion_error);
        return false;
    }
    return true;
}

// An int, str, bytes or float element of an array value.
bool read_scalar(PyObject* value, ostra::PropertyScalar& result) {
    // bool is a subclass of int, so True and False are stored as 1 and 0. Integers outside long
    // long, such as 2**63, fail with the interpreter's OverflowError.
    if (PyLong_Check(value)) {
        long long integer = PyLong_AsLongLong(value);
        if (integer == -1 && PyErr_Occurred()) return false;
        result = static_cast<int64_t>(integer);
        return true;
    }
    if (PyUnicode_Check(value) || PyBytes_Check(value)) {
        std::string text;
        // str and bytes both become the same string alternative, so a str written here reads back
        // as bytes.
        if (!(PyUnicode_Check(value) ? read_text(value, text) : read_bytes(value, text))) {
            return false;
        }
        result = std::move(text);
        return true;
    }
    // Any other object is tried as a float, so objects that define __float__ are accepted and
    // everything else gets the TypeError.
    double number = 0.0;
    if (!read_double(value, number)) return false;
    result = number;
    return true;
}

// One item of a sequence value: a scalar, or an array of scalars for a nested sequence.
bool read_item(PyObject* item, ostra::PropertyValue& result) {
    // str and bytes are Python sequences, so they are excluded here to keep them scalars. Elements
    // of a nested sequence must be scalars; a doubly nested sequence reaches the float path of
    // read_scalar and fails. For example, the item (2, "a") becomes the array {2, bytes "a"}.
    if (!PyLong_Check(item) && !PyUnicode_Check(item) && !PyBytes_Check(item) &&
        PySequence_Check(item)) {
        // PySequence_Fast gives a list or tuple view whose size and items are read without further
        // calls; PyRef releases it on every return path.
        PyRef items(PySequence_Fast(item, conversion_error));
        if (!items) return false;
        std::vector<ostra::PropertyScalar> array;
        Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
        array.reserve(count);
        for (Py_ssize_t i = 0; i < count; ++i) {
            ostra::PropertyScalar scalar;
            if (!read_scalar(PySequence_Fast_GET_ITEM(items.get(), i), scalar)) return false;
            array.push_back(std::move(scalar));
        }
        result = std::move(array);
        return true;
    }
    ostra::PropertyScalar scalar;
    if (!read_scalar(item, scalar)) return false;
    // Moves whichever scalar alternative was read into the same-typed alternative of the value
    // variant.
    std::visit([&result](auto&& v) { result = std::move(v); }, std::move(scalar));
    return true;
}

// Variant index 0 (int64) becomes int, index 1 (double) becomes float, and the string becomes
// bytes, never str.
PyObject* scalar_to_python(const ostra::PropertyScalar& scalar) {
    switch (scalar.index()) {
        case 0: return PyLong_FromLongLong(std::get<0>(scalar));
        case 1: return PyFloat_FromDouble(std::get<1>(scalar));
        default: {
            const std::string& bytes = std::get<2>(scalar);
            return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
        }
    }
}

// The first three indexes match a scalar. Index 3, an array, becomes a tuple rather than a list.
PyObject* value_to_python(const ostra::PropertyValue& value) {
    switch (value.index()) {
        case 0: return PyLong_FromLongLong(std::get<0>(value));
        case 1: return PyFloat_FromDouble(std::get<1>(value));
        case 2: {
            const std::string& bytes = std::get<2>(value);
            return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
        }
        default: {
            const auto& array = std::get<3>(value);
            PyRef tuple(PyTuple_New(static_cast<Py_ssize_t>(array.size())));
            if (!tuple) return nullptr;
            for (size_t i = 0; i < array.size(); ++i) {
                PyObject* item = scalar_to_python(array[i]);
                // If an element fails, PyRef drops the partly filled tuple. PyTuple_SET_ITEM
                // steals the item's reference, so it needs no separate release.
                if (!item) return nullptr;
                PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
            }
            return tuple.release();
        }
    }
}

// The key of a mapping access as a byte string; TypeError for anything but str.
bool read_key(PyObject* key, std::string& result) {
    // Rejects non-str keys before any lookup, so p[1] raises TypeError rather than KeyError.
    if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "Property keys must be of type 'str'.");
        return false;
    }
    return read_text(key, result);
}

// Allocates through tp_alloc, skipping tp_new and tp_init, so the object wraps the given core
// instead of a fresh empty one.
PyObject* new_properties_object(std::shared_ptr<ostra::Properties> core) {
    PyObject* self = properties_type.tp_alloc(&properties_type, 0);
    if (!self) return nullptr;
    set_core<PropertiesObject>(self, std::move(core));
    return self;
}

// ------------------------------------------------------------------ dealloc
// (core_object_dealloc<PropertiesObject>)

// ------------------------------------------------------------------ init

int properties_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Only keywords are allowed: Properties(1) raises RuntimeError, while Properties(a=1) stores
    // "a" as the list [1].
    if (args && PyTuple_GET_SIZE(args) > 0) {
        PyErr_SetString(PyExc_RuntimeError, "Only keyword arguments are allowed in initializer.");
        return -1;
    }
    // The new core is attached only after every keyword has converted. If a conversion fails, the
    // object is left without this new core.
    auto properties = std::make_shared<ostra::Properties>();
    if (kwargs) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            std::string name;
            ostra::PropertyList list;
            // read_key still checks the type, so keyword names that are not str are rejected with
            // its TypeError.
            if (!read_key(key, name) || !python_to_property_list(value, list)) return -1;
            properties->entries[std::move(name)] = std::move(list);
        }
    }
    set_core<PropertiesObject>(self, std::move(properties));
    return 0;
}

// ------------------------------------------------------------------ methods

PyObject* properties_object_copy(PyObject* self, PyObject*) {
    auto* properties = core_of<PropertiesObject>(self);
    if (!properties) return nullptr;
    // The result wraps the core returned by make_properties_copy in a new object; it does not
    // reuse this object's core pointer.
    return new_properties_object(ostra::make_properties_copy(*properties));
}

PyObject* properties_object_deepcopy(PyObject* self, PyObject*, PyObject*) {
    // The memo argument is ignored; a deep copy is made exactly as copy() makes one.
    return properties_object_copy(self, nullptr);
}

PyObject* properties_object_keys(PyObject* self, PyObject*) {
    auto* properties = core_of<PropertiesObject>(self);
    if (!properties) return nullptr;
    return make_name_iterator(*properties);
}

// Each call appends one two-scalar array [attribute, text] to the list under gds_property_name, so
// repeated calls add entries rather than replace them. For example, add_gds_property(5, "x")
// appends {5, bytes "x"}. Returning a new reference to self allows calls to be chained.
PyObject* properties_object_add_gds_property(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"attribute", "value", nullptr};
    long long attribute = 0;
    PyObject* value = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "LO:add_gds_property",
                                     const_cast<char**>(keywords), &attribute, &value)) {
        return nullptr;
    }
    auto* properties = core_of<PropertiesObject>(self);
    if (!properties) return nullptr;
    // The "L" format already rejects non-integers and values outside long long; only the sign is
    // checked here.
    if (attribute < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'attribute' cannot be negative.");
        return nullptr;
    }
    std::string text;
    if (PyBytes_Check(value)) {
        if (!read_bytes(value, text)) return nullptr;
    } else if (PyUnicode_Check(value)) {
        if (!read_text(value, text)) return nullptr;
    } else {
        PyErr_SetString(PyExc_TypeError, "Argument 'value' must be a str or bytes instance.");
        return nullptr;
    }
    properties->entries[ostra::gds_property_name].push_back(
        std::vector<ostra::PropertyScalar>{static_cast<int64_t>(attribute), std::move(text)});
    return Py_NewRef(self);
}

PyObject* properties_object_get(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"key", "default", nullptr};
    const char* key = nullptr;
    // Py_None is borrowed here; Py_NewRef on return gives the caller its own reference to
    // whichever default is used.
    PyObject* default_value = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|O:get", const_cast<char**>(keywords), &key,
                                     &default_value)) {
        return nullptr;
    }
    auto* properties = core_of<PropertiesObject>(self);
    if (!properties) return nullptr;
    // The "s" format has already rejected non-str keys and keys with embedded NUL characters, both
    // with TypeError.
    auto found = properties->entries.find(key);
    if (found == properties->entries.end()) return Py_NewRef(default_value);
    return property_list_to_python(found->second);
}

// ------------------------------------------------------------------ mapping

Py_ssize_t properties_object_length(PyObject* self) {
    auto* properties = core_of<PropertiesObject>(self);
    // mp_length signals failure as -1 with an exception pending.
    if (!properties) return -1;
    return static_cast<Py_ssize_t>(properties->entries.size());
}

PyObject* properties_object_subscript(PyObject* self, PyObject* key) {
    auto* properties = core_of<PropertiesObject>(self);
    if (!properties) return nullptr;
    std::string name;
    if (!read_key(key, name)) return nullptr;
    auto found = properties->entries.find(name);
    if (found == properties->entries.end()) {
        PyErr_SetString(PyExc_KeyError, "Key not found in properties.");
        return nullptr;
    }
    return property_list_to_python(found->second);
}

// Sets (value given) or removes (value null) the property `name`.
int assign_property(ostra::Properties& properties, std::string name, PyObject* value) {
    // A null value is how Python reports `del p[k]` and `del p.k`. Erasing a name that is not
    // present succeeds silently, with no KeyError.
    if (!value) {
        properties.entries.erase(name);
        return 0;
    }
    ostra::PropertyList list;
    // The value is converted before the map is touched, so a failed conversion leaves the old list
    // in place.
    if (!python_to_property_list(value, list)) return -1;
    properties.entries[std::move(name)] = std::move(list);
    return 0;
}

int properties_object_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
    auto* properties = core_of<PropertiesObject>(self);
    if (!properties) return -1;
    std::string name;
    if (!read_key(key, name)) return -1;
    return assign_property(*properties, std::move(name), value);
}

// ------------------------------------------------------------------ attributes

// Properties come first, then the methods; a missing name is a KeyError.
PyObject* properties_object_getattro(PyObject* self, PyObject* name) {
    // Reads the core pointer directly, without core_of, so an object with no core still falls
    // through to ordinary attribute lookup.
    auto* properties = reinterpret_cast<PropertiesObject*>(self)->core.get();
    // Properties shadow methods: after p["keys"] = 1, p.keys returns 1, not the method.
    if (properties && PyUnicode_Check(name)) {
        std::string key;
        if (!read_text(name, key)) return nullptr;
        auto found = properties->entries.find(key);
        if (found != properties->entries.end()) return property_list_to_python(found->second);
    }
    PyObject* result = PyObject_GenericGetAttr(self, name);
    // A missing name becomes KeyError only when a core exists. Because getattr(p, name, default)
    // and hasattr() catch only AttributeError, this KeyError propagates through them.
    if (!result && properties && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_SetString(PyExc_KeyError, "Key not found in properties.");
    }
    return result;
}

int properties_object_setattro(PyObject* self, PyObject* name, PyObject* value) {
    auto* properties = core_of<PropertiesObject>(self);
    if (!properties) return -1;
    std::string key;
    if (!PyUnicode_Check(name)) return PyObject_GenericSetAttr(self, name, value);
    if (!read_text(name, key)) return -1;
    // `del p.name` removes the property just as `del p[name]` does, and is silent when the name is
    // absent.
    if (!value) return assign_property(*properties, std::move(key), nullptr);
    ostra::PropertyList list;
    // Any convertible value becomes a property, even under a method's name, which then hides that
    // method.
    if (python_to_property_list(value, list)) {
        properties->entries[std::move(key)] = std::move(list);
        return 0;
    }
    // Not a property value: ordinary attribute assignment, else the conversion's error.
    PyObject* conversion = PyErr_GetRaisedException();
    if (PyObject_GenericSetAttr(self, name, value) == 0) {
        Py_XDECREF(conversion);
        return 0;
    }
    PyErr_SetRaisedException(conversion);
    return -1;
}

// ------------------------------------------------------------------ comparison and text

PyObject* properties_object_iter(PyObject* self) { return properties_object_keys(self, nullptr); }

// ------------------------------------------------------------------ documentation

const char properties_object_copy_doc[] =
    "copy($self)\n--\n\nCreate a copy of this object.\n\nReturns:\n    New copy.";
const char properties_object_keys_doc[] = "keys($self)\n--\n\nIterator over the property names.";
const char properties_object_get_doc[] =
    "get($self, key, default=None)\n--\n\n"
    "Value of a property, or 'default' when it is not set.\n\n"
    "Args:\n"
    "    key (str): Name of the property.\n"
    "    default: Value returned when the property is not set.\n\n"
    "Returns:\n"
    "    The value of the property, or 'default'.";
const char properties_object_add_gds_property_doc[] =
    "add_gds_property($self, attribute, value)\n--\n\nSet a property compatible with GDSII "
    "layouts.\n\nGDSII properties are stored under the \"S_GDS_PROPERTY\" key and are\ncomposed "
    "of a non-negative attribute number and a string value.\n\nArgs:\n    attribute (int): "
    "Property attribute number.\n    value (str | bytes): Property value. Strings are stored as "
    "bytes\n      using the utf-8 encoding.\n\nReturns:\n    Properties: This object.\n\nNote:\n  "
    "  GDSII files only support properties on geometrical structures,\n    labels, and "
    "references. Properties on components (cells) are\n    *not* supported and will not be "
    "included in the gds file.";

const char properties_object_doc[] =
    "Properties(**kwargs)\n--\n\nProperties container.\n\nArgs:\n    **kwargs (int, float, str, "
    "bytes, Sequence[int, float, str, bytes]):\n      Named properties.\n\nExample:\n    >>> "
    "properties = vl.Properties(int_value=1, byte_string=b\"text\")\n    >>> "
    "properties[\"int_value\"]\n    1\n    >>> del properties.int_value\n    >>> properties\n    "
    "Properties(**{\"byte_string\": b\"text\"})\n    >>> properties.byte_string\n    b'text'\n\n  "
    "  >>> component = vl.Component()\n    >>> component.properties.new_value = 123\n    >>> "
    "component.properties\n    Properties(**{\"new_value\": 123})\n\nNote:\n    Sequences of "
    "length 1 are replaced by their contents. Strings are\n    stored as 'bytes' using the utf-8 "
    "encoding.";

// __deepcopy__ takes arguments so it can receive the memo dict that copy.deepcopy passes.
PyMethodDef properties_object_methods[] = {
    {"copy", method_cast<properties_object_copy>(), METH_NOARGS, properties_object_copy_doc},
    {"__copy__", method_cast<properties_object_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nCopy of this object, as copy()."},
    {"__deepcopy__", method_cast<properties_object_deepcopy>(),
     METH_VARARGS | METH_KEYWORDS, properties_object_copy_doc},
    {"keys", method_cast<properties_object_keys>(), METH_NOARGS, properties_object_keys_doc},
    {"add_gds_property", method_cast<properties_object_add_gds_property>(),
     METH_VARARGS | METH_KEYWORDS, properties_object_add_gds_property_doc},
    {"get", method_cast<properties_object_get>(), METH_VARARGS | METH_KEYWORDS,
     properties_object_get_doc},
    {nullptr, nullptr, 0, nullptr},
};

// mp_length makes len() work, and mp_ass_subscript handles both `p[k] = v` and `del p[k]`.
PyMappingMethods properties_object_as_mapping = {
    guarded<properties_object_length>,         /* mp_length */
    guarded<properties_object_subscript>,      /* mp_subscript */
    guarded<properties_object_ass_subscript>,  /* mp_ass_subscript */
};

}  // namespace

// Checks int first, then str and bytes before the general sequence test, because str and bytes
// also pass PySequence_Check. A lone value becomes a one-element list, and a sequence gives one
// value per item, so [5] is stored like 5 and reads back as 5. For example, ("a", [1, 2.5]) reads
// back as (b'a', (1, 2.5)).
bool python_to_property_list(PyObject* value, ostra::PropertyList& result) {
    // Clearing first means a false return never leaves old values behind.
    result.clear();
    if (PyLong_Check(value)) {
        long long integer = PyLong_AsLongLong(value);
        if (integer == -1 && PyErr_Occurred()) return false;
        result.emplace_back(static_cast<int64_t>(integer));
        return true;
    }
    if (PyUnicode_Check(value) || PyBytes_Check(value)) {
        std::string text;
        if (!(PyUnicode_Check(value) ? read_text(value, text) : read_bytes(value, text))) {
            return false;
        }
        result.emplace_back(std::move(text));
        return true;
    }
    // Dicts fail PySequence_Check, so a dict falls through to the float path and gets the
    // TypeError.
    if (PySequence_Check(value)) {
        PyRef items(PySequence_Fast(value, conversion_error));
        if (!items) return false;
        Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
        result.reserve(count);
        for (Py_ssize_t i = 0; i < count; ++i) {
            ostra::PropertyValue item;
            if (!read_item(PySequence_Fast_GET_ITEM(items.get(), i), item)) {
                // On a bad item, the values converted before it are discarded.
                result.clear();
                return false;
            }
            result.push_back(std::move(item));
        }
        return true;
    }
    double number = 0.0;
    if (!read_double(value, number)) return false;
    result.emplace_back(number);
    return true;
}

PyObject* property_list_to_python(const ostra::PropertyList& list) {
    // Only a one-value list is unwrapped. An empty list reads back as () and longer lists read
    // back as tuples.
    if (list.size() == 1) return value_to_python(list.front());
    PyRef tuple(PyTuple_New(static_cast<Py_ssize_t>(list.size())));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < list.size(); ++i) {
        PyObject* item = value_to_python(list[i]);
        if (!item) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release();
}

PyObject* properties_to_python(const std::shared_ptr<ostra::Properties>& properties) {
    return core_to_python<PropertiesObject>(&properties_type, properties);
}

// ------------------------------------------------------------------ type object

PyTypeObject properties_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.Properties",                          /* tp_name */
    sizeof(PropertiesObject),                       /* tp_basicsize */
    0,                                              /* tp_itemsize */
    core_object_dealloc<PropertiesObject>,          /* tp_dealloc */
    0,                                              /* tp_vectorcall_offset */
    nullptr,                                        /* tp_getattr */
    nullptr,                                        /* tp_setattr */
    nullptr,                                        /* tp_as_async */
    guarded<core_object_repr<PropertiesObject>>,             /* tp_repr */
    nullptr,                                        /* tp_as_number */
    nullptr,                                        /* tp_as_sequence */
    &properties_object_as_mapping,                  /* tp_as_mapping */
    nullptr,                                        /* tp_hash */
    nullptr,                                        /* tp_call */
    guarded<core_object_str<PropertiesObject>>,              /* tp_str */
    guarded<properties_object_getattro>,                     /* tp_getattro */
    guarded<properties_object_setattro>,                     /* tp_setattro */
    nullptr,                                        /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                             /* tp_flags */
    properties_object_doc,                          /* tp_doc */
    nullptr,                                        /* tp_traverse */
    nullptr,                                        /* tp_clear */
    guarded<core_object_richcompare<PropertiesObject, &properties_type>>, /* tp_richcompare */
    0,                                              /* tp_weaklistoffset */
    guarded<properties_object_iter>,                         /* tp_iter */
    nullptr,                                        /* tp_iternext */
    properties_object_methods,                      /* tp_methods */
    nullptr,                                        /* tp_members */
    nullptr,                                        /* tp_getset */
    nullptr,                                        /* tp_base */
    nullptr,                                        /* tp_dict */
    nullptr,                                        /* tp_descr_get */
    nullptr,                                        /* tp_descr_set */
    0,                                              /* tp_dictoffset */
    guarded<properties_object_init>,                         /* tp_init */
    nullptr,                                        /* tp_alloc */
    PyType_GenericNew,                              /* tp_new */
    nullptr,                            /* tp_free */
    nullptr,                            /* tp_is_gc */
    nullptr,                            /* tp_bases */
    nullptr,                            /* tp_mro */
    nullptr,                            /* tp_cache */
    nullptr,                            /* tp_subclasses */
    nullptr,                            /* tp_weaklist */
    nullptr,                            /* tp_del */
    0,                                  /* tp_version_tag */
    nullptr,                            /* tp_finalize */
    nullptr,                            /* tp_vectorcall */
    0,                                  /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                  /* tp_versions_used */
#endif
};

}  // namespace veltrane
