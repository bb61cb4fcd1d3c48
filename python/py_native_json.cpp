// The JSON form of the values a PyNative holds.

#include <nlohmann/json.hpp>

#include "core/codec/json_store.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "core/text_utilities.hpp"
#include "python/fathom_base_model.hpp"
#include "python/fathom_module.hpp"
#include "python/module_state.hpp"
#include "python/py_native.hpp"
#include "python/py_ref.hpp"
#include "python/py_value_kinds.hpp"
#include "python/stored_objects.hpp"

namespace veltrane {

namespace {

// The store and handler every embedded writer and reader receives.
struct Context {
    // References, so a Context must not outlive the store and handler it is built from.
    ostra::Store& store;
    ostra::ErrorHandler& error;
};

bool write_json(nlohmann::json& out, PyObject* value, Context& context);

// Integers are wrapped because a bare JSON number is always read back as a float.
nlohmann::json integer_json(long long value) {
    return {{"type", "integer"}, {"value", value}};
}

nlohmann::json complex_json(double real, double imag) {
    return {{"type", "complex"}, {"real", real}, {"imag", imag}};
}

// Items of a sequence (new references from `item`) into a JSON array.
template <class Item>
bool write_json_items(nlohmann::json& out, Py_ssize_t count, Item item, Context& context) {
    // The array is set before the loop, so a count of 0 still writes [] rather than null.
    out = nlohmann::json::array();
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRef element(item(i));
        nlohmann::json json_item;
        if (!element || !write_json(json_item, element.get(), context)) return false;
        out.push_back(std::move(json_item));
    }
    return true;
}

bool write_json(nlohmann::json& out, PyObject* value, Context& context) {
    detail::NestingGuard guard;
    if (!guard.ok) return false;
    if (!value || value == Py_None) {
        out = nullptr;
    } else if (PyBool_Check(value)) {
        // Bools are wrapped as 0 or 1 because bare JSON booleans are refused on reading.
        out = {{"type", "bool"}, {"value", value == Py_True ? 1 : 0}};
    } else if (PyLong_Check(value)) {
        // An int beyond 64 bits leaves OverflowError pending, and the final PyErr_Occurred check
        // turns that into failure.
        out = integer_json(PyLong_AsLongLong(value));
    } else if (PyFloat_Check(value)) {
        // A float is a bare JSON number, the form read_json turns back into a float.
        out = PyFloat_AS_DOUBLE(value);
    } else if (PyComplex_Check(value)) {
        out = complex_json(PyComplex_RealAsDouble(value), PyComplex_ImagAsDouble(value));
    } else if (PyUnicode_Check(value)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(value, &size);
        if (!text) return false;
        out = std::string(text, static_cast<size_t>(size));
    } else if (PyBytes_Check(value)) {
        out = {{"type", "b64encoded"},
               {"value", ostra::base64_encode(std::string_view(
                             PyBytes_AS_STRING(value),
                             static_cast<size_t>(PyBytes_GET_SIZE(value))))}};
    } else if (PyDict_Check(value)) {
        // Stored as [key, value] pairs so keys that are not strings survive: {1: "a"} becomes
        // {"type": "dict", "values": [[{"type": "integer", "value": 1}, "a"]]}.
        PyRef items(PyDict_Items(value));
        if (!items) return false;
        nlohmann::json pairs = nlohmann::json::array();
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject* pair = PyList_GET_ITEM(items.get(), i);
            nlohmann::json key, item;
            if (!write_json(key, PyTuple_GET_ITEM(pair, 0), context) ||
                !write_json(item, PyTuple_GET_ITEM(pair, 1), context))
                return false;
            pairs.push_back(nlohmann::json::array({std::move(key), std::move(item)}));
        }
        out = {{"type", "dict"}, {"values", std::move(pairs)}};
    } else if (PyTuple_Check(value) || PyList_Check(value)) {
        // Both kinds are snapshotted as a tuple; a list is written as a bare array, and a tuple is
        // wrapped so it reads back as a tuple.
        PyRef items(PySequence_Tuple(value));
        if (!items) return false;
        nlohmann::json array;
        if (!write_json_items(array, PyTuple_GET_SIZE(items.get()), [&items](Py_ssize_t i) {
                return Py_NewRef(PyTuple_GET_ITEM(items.get(), i));
            }, context))
            return false;
        if (PyTuple_Check(value))
            out = {{"type", "tuple"}, {"values", std::move(array)}};
        else
            out = std::move(array);
    } else if (const StoredKind* kind =
                   stored_object_hooks.kind_of ? stored_object_hooks.kind_of(value) : nullptr) {
        std::shared_ptr<ostra::BaseType> core = kind->core(value);
        if (!core) return false;
        // A by_key kind is filed in the store and referenced here by key; other kinds embed their
        // JSON data in place.
        if (kind->by_key) {
            std::string key = kind->add_to_store(context.store, core, false, context.error);
            // Filed but not finished: the object is being converted further up.
            if (!context.store.objects.contains(key) && !context.error.failed()) {
                detail::raise_stored_cycle(value);
                return false;
            }
            out = {{"id", std::move(key)}, {"type", "veltrane_ref"}};
        } else {
            nlohmann::json data;
            kind->to_json(data, context.store, core, context.error);
            out = {{"data", std::move(data)}, {"type", "veltrane"}};
        }
    } else if (fathom_module.base_model &&
               PyObject_IsInstance(value, fathom_module.base_model) == 1) {
        nlohmann::json model;
        if (!make_fathom_medium(value)->value_to_json(model) || PyErr_Occurred()) return false;
        out = {{"type", "fathom"}, {"value", std::move(model)}};
    } else if (re_pattern && PyObject_IsInstance(value, re_pattern) == 1) {
        PyRef pattern(PyObject_GetAttrString(value, "pattern"));
        if (!pattern) return false;
        PyRef flags(PyObject_GetAttrString(value, "flags"));
        if (!flags) return false;
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(pattern.get(), &size);
        if (!text) return false;
        // A PyLong_AsLongLong failure on the flags is caught by the final error check.
        out = {{"type", "regex"},
               {"pattern", std::string(text, static_cast<size_t>(size))},
               {"flags", detail::stored_pattern_flags(PyLong_AsLongLong(flags.get()))}};
    } else if (PySequence_Check(value) && !PyAnySet_Check(value)) {
        Py_ssize_t count = PySequence_Size(value);
        if (count < 0) return false;
        // Sequences of other types are written as bare arrays and so read back as lists.
        if (!write_json_items(out, count,
                              [value](Py_ssize_t i) { return PySequence_GetItem(value, i); },
                              context))
            return false;
    } else if (PyNumber_Check(value) && !PyAnySet_Check(value)) {
        detail::NumberValue number;
        // number_value chooses which of the three JSON forms below is written.
        if (!detail::number_value(value, number)) return false;
        if (number.is_complex)
            out = complex_json(number.complex_value.real, number.complex_value.imag);
        else if (number.is_integer)
            out = integer_json(number.integer);
        else
            out = number.real;
    } else {
        detail::raise_unsupported_value(value);
        return false;
    }
    return !PyErr_Occurred();
}

PyObject* read_json(const nlohmann::json& value, Context& context);

// A new list of the array's values; null on failure.
PyObject* read_json_list(const nlohmann::json& array, Context& context) {
    // Sized to the array up front; each item read fills the next slot.
    PyRef list(PyList_New(static_cast<Py_ssize_t>(array.size())));
    if (!list) return nullptr;
    Py_ssize_t index = 0;
    for (const auto& element : array) {
        PyObject* item = read_json(element, context);
        // On failure the partly filled list is released with it.
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), index++, item);
    }
    return list.release();
}

PyObject* text_to_str(const std::string& text) {
    // Invalid UTF-8 returns null with UnicodeDecodeError pending.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

// A new reference, or null: with a Python error, with a recorded error, or with neither when the
// value names nothing this reader knows (the caller raises the corrupted-data error).
PyObject* read_json(const nlohmann::json& value, Context& context) {
    ostra::ErrorHandler& error = context.error;
    detail::NestingGuard guard;
    if (!guard.ok) return nullptr;
    if (value.is_boolean()) {
        // Recorded in the handler, not raised, so value_from_json will not add a corrupted-value
        // error.
        error.set_error("Boolean native values must be encoded as {'type': 'bool', 'value': 0|1}.");
        return nullptr;
    }
    if (value.is_null()) return Py_NewRef(Py_None);
    // Any bare number becomes a float: 3 reads back as 3.0.
    if (value.is_number()) return PyFloat_FromDouble(value.get<double>());
    if (value.is_string()) return text_to_str(value.get_ref<const std::string&>());
    if (value.is_array()) return read_json_list(value, context);
    // Any other value must be an object with a string "type"; otherwise nlohmann::json's at or
    // get_ref throws, and this function does not catch it.
    const std::string& type = value.at("type").get_ref<const std::string&>();
    if (type == "bool") {
        const nlohmann::json& flag = value.at("value");
        if (!flag.is_number_integer() ||
            (flag.is_number_integer() && flag.get<int64_t>() != 0 && flag.get<int64_t>() != 1)) {
            error.set_error("Native bool value must be integer 0 or 1.");
            return nullptr;
        }
        return PyBool_FromLong(flag.get<int64_t>());
    }
    if (type == "integer") {
        const nlohmann::json& number = value.at("value");
        // A float here is truncated toward zero before conversion, so 2.7 becomes 2.
        if (number.is_number_float()) return PyLong_FromLongLong(static_cast<long long>(number.get<double>()));
        return PyLong_FromLongLong(number.get<int64_t>());
    }
    if (type == "complex")
        return PyComplex_FromDoubles(value.at("real").get<double>(), value.at("imag").get<double>());
    if (type == "b64encoded") {
        // The decoded bytes are copied into a new bytes object.
        std::string bytes = ostra::base64_decode(value.at("value").get_ref<const std::string&>());
        return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
    }
    if (type == "dict") {
        PyRef dict(PyDict_New());
        if (!dict) return nullptr;
        for (const auto& pair : value.at("values")) {
            PyRef key(read_json(pair.at(0), context));
            if (!key) return nullptr;
            PyRef item(read_json(pair.at(1), context));
            // An unhashable key makes PyDict_SetItem fail with TypeError pending.
            if (!item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return nullptr;
        }
        return dict.release();
    }
    if (type == "tuple") {
        const nlohmann::json& values = value.at("values");
        // A null "values" member reads as the empty tuple.
        if (values.is_null()) return PyTuple_New(0);
        PyRef list(read_json_list(values, context));
        return list ? PyList_AsTuple(list.get()) : nullptr;
    }
    if (type == "regex") {
        PyRef pattern(text_to_str(value.at("pattern").get_ref<const std::string&>()));
        if (!pattern) return nullptr;
        PyObject* compiled =
            detail::compile_stored_pattern(pattern.get(), value.at("flags").get<int64_t>());
        // Clearing leaves null with no error, so value_from_json raises the corrupted-value error
        // instead.
        if (!compiled) PyErr_Clear();  // reported as damaged data
        return compiled;
    }
    if (type == "fathom") {
        // Without a medium prototype the value cannot be rebuilt and null is returned with no
        // error set.
        if (!ostra::config.medium_prototype) return nullptr;
        auto medium =
            as_fathom_base_model(ostra::config.medium_prototype->value_from_json(value.at("value")));
        return medium ? medium->object(true) : nullptr;
    }
    if (type == "veltrane_ref") {
        const std::string& key = value.at("id").get_ref<const std::string&>();
        // The key names an entry in the same store the writer filed it in.
        return stored_object_hooks.reference_from_json
                   ? stored_object_hooks.reference_from_json(context.store, key, error)
                   : nullptr;
    }
    if (type == "veltrane") {
        const nlohmann::json& data = value.at("data");
        return stored_object_hooks.from_json
                   ? stored_object_hooks.from_json(context.store, data, error)
                   : nullptr;
    }
    // An unknown type returns null with no error, which value_from_json reports as damaged data.
    return nullptr;
}

}  // namespace

bool PyNative::value_to_json(nlohmann::json& out, ostra::Store& store,
                             ostra::ErrorHandler& error) {
    // The package helpers are imported on first use, as in write_payload.
    if (!package_helpers.fathom_to_bytes && !import_package_helpers()) return false;
    if (!detail::ensure_re_handles()) return false;
    Context context{store, error};
    // The held object may be null, which writes JSON null.
    return write_json(out, reinterpret_cast<PyObject*>(owner), context);
}

std::shared_ptr<ostra::Native> PyNative::value_from_json(const nlohmann::json& value,
                                                         ostra::Store& store,
                                                         ostra::ErrorHandler& error) {
    if (!detail::ensure_re_handles()) return nullptr;
    Context context{store, error};
    PyRef object(read_json(value, context));
    if (!object) {
        // Only when neither the handler nor Python holds an error is the corrupted-value error
        // raised, so the more specific errors are kept.
        if (!error.failed() && !PyErr_Occurred()) detail::raise_corrupted_value();
        return nullptr;
    }
    return make_py_native(object.get());
}

}  // namespace veltrane
