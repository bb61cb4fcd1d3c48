/*
 * Wraps one Python object as an ostra::Native and converts it to and from a compact binary
 * payload. write_payload and read_payload make sure the needed module handles are loaded, then
 * pass the held object to write_value or read_value. These recurse through containers, writing one
 * ValueTag byte followed by that kind's bytes. Stored objects go in as a location from the hook's
 * write_record and come back through read_record, so both directions rely on stored_object_hooks
 * being filled in. A NestingGuard on each recursive call bounds depth, and failures return false
 * or null with a Python error pending or recorded in the ErrorHandler.
 */
#include "python/py_native.hpp"

#include <istream>
#include <ostream>
#include <span>
#include <vector>

#include "core/codec/records.hpp"
#include "core/config_data.hpp"
#include "python/fathom_base_model.hpp"
#include "python/fathom_module.hpp"
#include "python/module_state.hpp"
#include "python/py_ref.hpp"
#include "python/py_value_kinds.hpp"
#include "python/stored_objects.hpp"

namespace veltrane {

// Hooks consulted by both the binary and JSON writers and readers: with kind_of unset no value
// takes the stored-object branch, and with read_record unset an object tag reads as null.
StoredObjectHooks stored_object_hooks;

PyNative::PyNative(PyObject* value) {
    // The X form is needed because a prototype is built with a null value.
    Py_XINCREF(value);
    // PyObject is CPython's typedef of struct _object, so the cast keeps the same pointer.
    owner = reinterpret_cast<struct _object*>(value);
}

PyNative::~PyNative() {
    // After interpreter exit has begun the reference is left alone: static holders (the
    // configuration's defaults and prototypes) are destroyed after the interpreter.
    if (!interpreter_finalizing) Py_XDECREF(reinterpret_cast<PyObject*>(owner));
    // Cleared on both paths, including when the reference was deliberately left alone.
    owner = nullptr;
}

std::shared_ptr<ostra::Native> PyNative::from_string(const std::string& text) {
    // Strict decoding (null errors argument): invalid UTF-8 returns null with UnicodeDecodeError
    // pending.
    PyObject* value =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (!value) return nullptr;
    auto native = make_py_native(value);
    // make_py_native took its own reference, so the decode's reference is dropped and the holder
    // becomes the sole owner.
    Py_DECREF(value);
    return native;
}

namespace {

// These byte values are written into stored data, so renumbering one makes earlier payloads read
// as different kinds.
enum ValueTag : uint8_t {
    none_tag = 0,
    false_tag = 1,
    true_tag = 2,
    int_tag = 3,
    float_tag = 4,
    complex_tag = 5,
    str_tag = 6,
    bytes_tag = 7,
    dict_tag = 8,
    tuple_tag = 9,
    list_tag = 10,
    set_tag = 11,
    pattern_tag = 12,
    fathom_tag = 13,
    object_tag = 14,
};

bool write_value(std::ostream& out, PyObject* value, ostra::VtzStream& stream,
                 ostra::ErrorHandler& error);

// Used for UTF-8 text, raw bytes, pattern source and package-object bytes alike; the reader takes
// them back with read_length_prefixed_string.
void write_bytes(std::ostream& out, const char* data, Py_ssize_t size) {
    ostra::write_length_prefixed_bytes(
        out, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data),
                                      static_cast<size_t>(size)));
}

// Count, then each item (a new or borrowed reference through `item`).
template <class Item>
bool write_items(std::ostream& out, Py_ssize_t count, Item item, ostra::VtzStream& stream,
                 ostra::ErrorHandler& error) {
    // The count comes first so read_list can size its list before reading any item.
    ostra::write_varint(out, static_cast<uint64_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        // PyRef owns the reference from `item`, so every lambda must return a new one; a null from
        // `item` means a Python error is already set.
        PyRef element(item(i));
        if (!element || !write_value(out, element.get(), stream, error)) return false;
    }
    return true;
}

bool write_value(std::ostream& out, PyObject* value, ostra::VtzStream& stream,
                 ostra::ErrorHandler& error) {
    // Each nested container re-enters here, so the guard counts depth across the whole recursion
    // and fails once its limit is reached.
    detail::NestingGuard guard;
    if (!guard.ok) return false;
    // A null pointer, such as a prototype's empty owner, is stored the same as None.
    if (!value || value == Py_None) {
        ostra::write_u8(out, none_tag);
    } else if (PyBool_Check(value)) {
        ostra::write_u8(out, value == Py_True ? true_tag : false_tag);
    } else if (PyLong_Check(value)) {
        // Ints beyond 64 bits raise OverflowError here before any byte is written; the -1 test
        // separates a real -1 from a failure.
        long long integer = PyLong_AsLongLong(value);
        if (integer == -1 && PyErr_Occurred()) return false;
        ostra::write_u8(out, int_tag);
        // Zigzag keeps small negatives short: -1 becomes 1 and 1 becomes 2.
        ostra::write_zigzag_varint(out, integer);
    } else if (PyFloat_Check(value)) {
        ostra::write_u8(out, float_tag);
        ostra::write_double(out, PyFloat_AS_DOUBLE(value));
    } else if (PyComplex_Check(value)) {
        ostra::write_u8(out, complex_tag);
        // Real part then imaginary part, the order complex_tag reading expects.
        ostra::write_double(out, PyComplex_RealAsDouble(value));
        ostra::write_double(out, PyComplex_ImagAsDouble(value));
    } else if (PyUnicode_Check(value)) {
        Py_ssize_t size = 0;
        // Fails, for example, on strings holding lone surrogates, which have no UTF-8 form.
        const char* text = PyUnicode_AsUTF8AndSize(value, &size);
        if (!text) return false;
        ostra::write_u8(out, str_tag);
        write_bytes(out, text, size);
    } else if (PyBytes_Check(value)) {
        ostra::write_u8(out, bytes_tag);
        write_bytes(out, PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value));
    } else if (PyTuple_Check(value)) {
        ostra::write_u8(out, tuple_tag);
        // A tuple cannot change, so its items are read in place; Py_NewRef supplies the new
        // reference write_items expects.
        return write_items(
            out, PyTuple_GET_SIZE(value),
            [value](Py_ssize_t i) { return Py_NewRef(PyTuple_GET_ITEM(value, i)); }, stream,
            error);
    } else if (PyList_Check(value)) {
        // A copy of the items: the list may change under the writer.
        PyRef items(PySequence_Tuple(value));
        if (!items) return false;
        ostra::write_u8(out, list_tag);
        return write_items(
            out, PyTuple_GET_SIZE(items.get()),
            [&items](Py_ssize_t i) { return Py_NewRef(PyTuple_GET_ITEM(items.get(), i)); },
            stream, error);
    } else if (PyDict_Check(value)) {
        // PyDict_Items returns a list of (key, value) tuples, a snapshot, so changes to the dict
        // during recursion cannot disturb the loop.
        PyRef items(PyDict_Items(value));
        if (!items) return false;
        ostra::write_u8(out, dict_tag);
        Py_ssize_t count = PyList_GET_SIZE(items.get());
        // Each entry is a key then a value, so the reader's read_count is given 2.
        ostra::write_varint(out, static_cast<uint64_t>(count));
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject* pair = PyList_GET_ITEM(items.get(), i);
            if (!write_value(out, PyTuple_GET_ITEM(pair, 0), stream, error) ||
                !write_value(out, PyTuple_GET_ITEM(pair, 1), stream, error))
                return false;
        }
    } else if (PySet_Check(value) && !PyFrozenSet_Check(value)) {
        // Iteration order of the set is whatever the tuple snapshot yields, and it is not
        // preserved as a set order on reading.
        PyRef items(PySequence_Tuple(value));
        if (!items) return false;
        ostra::write_u8(out, set_tag);
        return write_items(
            out, PyTuple_GET_SIZE(items.get()),
            [&items](Py_ssize_t i) { return Py_NewRef(PyTuple_GET_ITEM(items.get(), i)); },
            stream, error);
    } else if (const StoredKind* kind =
                   stored_object_hooks.kind_of ? stored_object_hooks.kind_of(value) : nullptr) {
        std::shared_ptr<ostra::BaseType> core = kind->core(value);
        if (!core) return false;
        // The record itself goes into `stream`; this payload keeps only its location. A location
        // of 0 is reported as a cycle.
        const int64_t location = kind->write_record(stream, core, error);
        if (location == 0) {
            detail::raise_stored_cycle(value);
            return false;
        }
        ostra::write_u8(out, object_tag);
        ostra::write_varint(out, static_cast<uint64_t>(location));
    } else if (fathom_module.base_model &&
               PyObject_IsInstance(value, fathom_module.base_model) == 1) {
        std::string bytes;
        // Either a false result or a Python error left by the conversion aborts the write.
        if (!make_fathom_medium(value)->to_bytes(bytes) || PyErr_Occurred()) return false;
        ostra::write_u8(out, fathom_tag);
        write_bytes(out, bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
    } else if (re_pattern && PyObject_IsInstance(value, re_pattern) == 1) {
        PyRef pattern(PyObject_GetAttrString(value, "pattern"));
        if (!pattern) return false;
        PyRef flags(PyObject_GetAttrString(value, "flags"));
        if (!flags) return false;
        Py_ssize_t size = 0;
        // Fails with TypeError for patterns compiled from bytes, since `pattern` is then not a
        // str.
        const char* text = PyUnicode_AsUTF8AndSize(pattern.get(), &size);
        if (!text) return false;
        long long flag_bits = PyLong_AsLongLong(flags.get());
        if (flag_bits == -1 && PyErr_Occurred()) return false;
        ostra::write_u8(out, pattern_tag);
        write_bytes(out, text, size);
        // The flags pass through stored_pattern_flags before storing; reading hands them to
        // compile_stored_pattern.
        ostra::write_zigzag_varint(out, detail::stored_pattern_flags(flag_bits));
    } else if (PySequence_Check(value)) {
        // Any other sequence is stored under list_tag, so it reads back as a plain list.
        Py_ssize_t count = PySequence_Size(value);
        if (count < 0) return false;
        ostra::write_u8(out, list_tag);
        return write_items(
            out, count, [value](Py_ssize_t i) { return PySequence_GetItem(value, i); }, stream,
            error);
    } else if (PyNumber_Check(value)) {
        detail::NumberValue number;
        // number_value sorts the object into complex, integer or real, which picks the tag written
        // below.
        if (!detail::number_value(value, number)) return false;
        if (number.is_complex) {
            ostra::write_u8(out, complex_tag);
            ostra::write_double(out, number.complex_value.real);
            ostra::write_double(out, number.complex_value.imag);
        } else if (number.is_integer) {
            ostra::write_u8(out, int_tag);
            ostra::write_zigzag_varint(out, number.integer);
        } else {
            ostra::write_u8(out, float_tag);
            ostra::write_double(out, number.real);
        }
    } else {
        // Sets a Python error naming the unsupported value, so the caller sees a pending error.
        detail::raise_unsupported_value(value);
        return false;
    }
    // Catches errors from calls whose results were not checked one by one, such as the complex
    // part conversions.
    return !PyErr_Occurred();
}

// A str from stored UTF-8 bytes (length-prefixed); null with the error set.
PyObject* read_text(ostra::VtzStream& stream) {
    std::string text = ostra::read_length_prefixed_string(stream);
    // A short stream yields null with no Python error set; read_payload then raises the
    // corrupted-value error.
    if (stream.io->fail()) return nullptr;
    PyObject* value =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    // Invalid stored UTF-8 is reported as damaged data rather than as a decode error.
    if (!value) detail::raise_corrupted_value();
    return value;
}

PyObject* read_value(ostra::VtzStream& stream, ostra::ErrorHandler& error);

// Count, then that many values into a new list; the count is checked against the bytes left.
PyObject* read_list(ostra::VtzStream& stream, ostra::ErrorHandler& error) {
    uint64_t count = ostra::read_count(stream, 1);
    if (stream.io->fail()) return nullptr;
    // The new list's slots start empty, so dropping a partly filled list on failure only releases
    // the items already set.
    PyRef list(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!list) return nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        PyObject* item = read_value(stream, error);
        if (!item) return nullptr;
        // PyList_SET_ITEM steals the reference read_value returned.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// One value as a new reference; null on failure (a Python error is then set, or `error` holds the
// failure of a stored object).
PyObject* read_value(ostra::VtzStream& stream, ostra::ErrorHandler& error) {
    detail::NestingGuard guard;
    if (!guard.ok) return nullptr;
    uint8_t tag = ostra::read_u8(stream);
    // Running out of data gives null without a Python error, which read_payload turns into the
    // corrupted-value error.
    if (stream.io->fail()) return nullptr;
    switch (tag) {
        case none_tag:
            // The singletons are shared, so each read returns a new reference to the same object.
            return Py_NewRef(Py_None);
        case false_tag:
            return Py_NewRef(Py_False);
        case true_tag:
            return Py_NewRef(Py_True);
        case int_tag: {
            long long value = ostra::read_zigzag_varint(stream);
            return stream.io->fail() ? nullptr : PyLong_FromLongLong(value);
        }
        case float_tag: {
            double value = ostra::read_double(stream);
            return stream.io->fail() ? nullptr : PyFloat_FromDouble(value);
        }
        case complex_tag: {
            double real = ostra::read_double(stream);
            double imag = ostra::read_double(stream);
            return stream.io->fail() ? nullptr : PyComplex_FromDoubles(real, imag);
        }
        case str_tag:
            return read_text(stream);
        case bytes_tag: {
            std::string bytes = ostra::read_length_prefixed_string(stream);
            if (stream.io->fail()) return nullptr;
            // Bytes are copied as stored, with no decoding.
            return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
        }
        case dict_tag: {
            uint64_t count = ostra::read_count(stream, 2);
            if (stream.io->fail()) return nullptr;
            PyRef dict(PyDict_New());
            if (!dict) return nullptr;
            for (uint64_t i = 0; i < count; ++i) {
                PyRef key(read_value(stream, error));
                if (!key) return nullptr;
                PyRef item(read_value(stream, error));
                // An unhashable key makes PyDict_SetItem raise TypeError; a repeated key keeps the
                // value read last.
                if (!item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return nullptr;
            }
            return dict.release();
        }
        case tuple_tag: {
            PyRef list(read_list(stream, error));
            // Tuples and sets are read as a list first and then converted, sharing read_list's
            // count check.
            return list ? PyList_AsTuple(list.get()) : nullptr;
        }
        case list_tag:
            return read_list(stream, error);
        case set_tag: {
            PyRef list(read_list(stream, error));
            // PySet_New fails with TypeError if any item read is unhashable.
            return list ? PySet_New(list.get()) : nullptr;
        }
        case pattern_tag: {
            PyRef pattern(read_text(stream));
            if (!pattern) return nullptr;
            long long flags = ostra::read_zigzag_varint(stream);
            if (stream.io->fail()) return nullptr;
            // A pattern that no longer compiles has its error replaced by the corrupted-value
            // error.
            PyObject* compiled = detail::compile_stored_pattern(pattern.get(), flags);
            if (!compiled) detail::raise_corrupted_value();
            return compiled;
        }
        case fathom_tag: {
            std::string bytes = ostra::read_length_prefixed_string(stream);
            // Without a configured medium prototype the value cannot be rebuilt, and null is
            // returned with no error set.
            if (stream.io->fail() || !ostra::config.medium_prototype) return nullptr;
            auto medium = as_fathom_base_model(ostra::config.medium_prototype->from_bytes(bytes));
            return medium ? medium->object(true) : nullptr;
        }
        case object_tag: {
            const uint64_t location = ostra::read_varint(stream);
            if (stream.io->fail()) return nullptr;
            // The location written by write_record is passed back so the hook can find the record
            // in the same stream.
            return stored_object_hooks.read_record
                       ? stored_object_hooks.read_record(stream, location, error)
                       : nullptr;
        }
        // An unknown tag returns null with no error set, so read_payload reports damaged data.
        default:
            return nullptr;
    }
}

}  // namespace

bool PyNative::write_payload(std::ostream& out, ostra::VtzStream& stream,
                             ostra::ErrorHandler& error) {
    // The package helpers are imported on first write only; reading does not need them.
    if (!package_helpers.fathom_to_bytes && !import_package_helpers()) return false;
    // The pattern branch relies on re_pattern, so the re handles must be ready before write_value
    // runs.
    if (!detail::ensure_re_handles()) return false;
    return write_value(out, reinterpret_cast<PyObject*>(owner), stream, error);
}

std::shared_ptr<ostra::Native> PyNative::read_payload(ostra::VtzStream& stream,
                                                      ostra::ErrorHandler& error) {
    if (!detail::ensure_re_handles()) return nullptr;
    PyRef value(read_value(stream, error));
    if (!value) {
        // Python's own errors (an unhashable key, the nesting limit) stand; anything else is
        // damaged data.
        if (!error.failed() && (!PyErr_Occurred() || stream.io->fail()))
            detail::raise_corrupted_value();
        return nullptr;
    }
    // make_py_native takes its own reference, and `value` drops the one read_value returned.
    return make_py_native(value.get());
}

std::shared_ptr<PyNative> make_py_native(PyObject* value) {
    return std::make_shared<PyNative>(value);
}

PyObject* base_python_object(const std::shared_ptr<ostra::Native>& native, bool new_reference) {
    // Yields null for a Native of another type, which then takes the error path below.
    auto* holder = dynamic_cast<PyNative*>(native.get());
    PyObject* value = holder ? reinterpret_cast<PyObject*>(holder->owner) : nullptr;
    if (!value) {
        PyErr_SetString(PyExc_RuntimeError, "Missing base object.");
        return nullptr;
    }
    // Without `new_reference` the caller gets a borrowed pointer valid only while the holder keeps
    // its reference.
    if (new_reference) Py_INCREF(value);
    return value;
}

}  // namespace veltrane
