/*
 * Decodes the tagged value form of old object-store parametric data into Python objects. Every
 * public entry builds a LegacyInput and hands it to read_value, which reads one tag byte and
 * recurses through read_items and read_tuple for containers. Counts and lengths come from
 * read_size, which decodes a sign-in-low-bit LEB128 number and refuses any size the remaining
 * bytes cannot hold, so a corrupt count cannot cause a huge allocation. Core objects and
 * expressions need the legacy stream; the entries that take only an istream pass a null stream, so
 * those values raise there. The same reader backs the legacy loaders of PyParametricData,
 * PyUpdateKwargs and PyModel.
 */
#include "python/legacy_values.hpp"

#include <cstring>
#include <istream>
#include <string>

#include "core/codec/vtz_stream.hpp"
#include "core/config_data.hpp"
#include "core/expression.hpp"
#include "python/fathom_base_model.hpp"
#include "python/module_state.hpp"
#include "python/py_model.hpp"
#include "python/py_parametric_data.hpp"
#include "python/py_ref.hpp"
#include "python/py_update_kwargs.hpp"
#include "python/py_value_kinds.hpp"
#include "python/status.hpp"
#include "python/stored_objects.hpp"
#include "store/legacy/legacy_object.hpp"
#include "store/legacy/legacy_records.hpp"
#include "store/legacy/vtz6_stream.hpp"

namespace veltrane {

namespace {

// Where legacy values are read from: the byte input, the stream's format version and, for the
// core objects and expressions values may hold, the legacy stream itself (null: none available).
struct LegacyInput {
    std::istream& in;
    // Chooses how stored media are decoded: from_cbor below version 4, from_bytes from 4 on.
    uint16_t version;
    // Null for the istream-only entries, which makes read_core_object and read_expression refuse.
    ostra::Vtz6Stream* stream;
};

// Declared ahead because read_items and the container cases recurse back into read_value.
PyObject* read_value(LegacyInput& input);
PyObject* read_tuple(LegacyInput& input);

// These values are the stored tag bytes, so renumbering them would misread every file; any byte
// not listed goes to the default case of read_value.
enum LegacyTag : uint8_t {
    none_tag = 0,
    bool_tag = 1,
    int_tag = 2,
    float_tag = 3,
    complex_tag = 4,
    str_tag = 5,
    bytes_tag = 6,
    dict_tag = 7,
    tuple_tag = 8,
    list_tag = 9,
    object_tag = 10,
    fathom_tag = 11,
    random_variable_tag = 12,
    expression_tag = 13,
    pattern_tag = 14,
};

PyObject* raise_read_error() {
    PyErr_SetString(PyExc_RuntimeError, "Error reading input data.");
    return nullptr;
}

// Bytes between the read position and the end of the input; 0 when unknown.
uint64_t bytes_left(std::istream& in) {
    // The size is measured by seeking to the end and back; a stream that cannot report its
    // position gives 0, so read_size lets only zero sizes through on it.
    const std::streampos here = in.tellg();
    if (here < 0) return 0;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(here);
    return end > here ? static_cast<uint64_t>(end - here) : 0;
}

// An unsigned LEB128 number of at most 10 bytes; false at the end of data or for a longer one.
bool read_leb128(std::istream& in, uint64_t& value) {
    value = 0;
    // Seven payload bits per byte, least significant first: bytes 0x96 0x01 give 0x16 | 1 << 7 =
    // 150. At shift 63 only bit 0 may be set, and a continuation bit there ends the loop with
    // false.
    for (int shift = 0; shift < 70; shift += 7) {
        const int byte = in.get();
        if (byte == std::char_traits<char>::eof()) return false;
        if (shift == 63 && (byte & 0x7E)) return false;  // beyond 64 bits
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return true;
    }
    return false;
}

bool read_signed(std::istream& in, int64_t& value) {
    uint64_t u = 0;
    if (!read_leb128(in, u)) return false;
    // The low bit is the sign and the rest is the magnitude: u = 5 reads as -2 and u = 4 as 2;
    // dividing before the cast keeps every magnitude within int64_t.
    const auto magnitude = static_cast<int64_t>(u / 2);
    value = (u & 1) ? -magnitude : magnitude;
    return true;
}

// A length or count that the remaining bytes can hold, `unit` bytes per item at least.
bool read_size(std::istream& in, uint64_t unit, uint64_t& size) {
    int64_t value = 0;
    // Negative values are refused. `unit` is the fewest bytes one item can take, 2 for a dict
    // entry (a key tag and a value tag): a count of 1000 with 1500 bytes left fails, since 1000 >
    // 750.
    if (!read_signed(in, value) || value < 0) return false;
    size = static_cast<uint64_t>(value);
    return size <= bytes_left(in) / unit;
}

}  // namespace

bool read_legacy_bytes(std::istream& in, std::string& bytes) {
    uint64_t size = 0;
    if (!read_size(in, 1, size)) return false;
    bytes.resize(size);
    // A zero length skips the read; otherwise the stream state after read tells whether all bytes
    // arrived.
    return size == 0 ||
           static_cast<bool>(in.read(bytes.data(), static_cast<std::streamsize>(size)));
}

namespace {

bool read_double(std::istream& in, double& value) {
    unsigned char bytes[8];
    if (!in.read(reinterpret_cast<char*>(bytes), 8)) return false;
    uint64_t bits = 0;
    // The bytes are little-endian: bytes[7] becomes the top byte of the pattern, which memcpy then
    // reinterprets as the double's bits.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[i];
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

// Sub-tags of stored core objects: 1 to 16, 18 and 19.
bool known_object_kind(int kind) { return (kind >= 1 && kind <= 16) || kind == 18 || kind == 19; }

// `count` values into a new list.
PyObject* read_items(LegacyInput& input, uint64_t count) {
    // The list is allocated at full length and filled slot by slot; an early return drops it
    // through the PyRef with the unfilled slots still null, which list deallocation accepts.
    PyRef list(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!list) return nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        PyObject* item = read_value(input);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

PyObject* read_tuple(LegacyInput& input) {
    uint64_t count = 0;
    if (!read_size(input.in, 1, count)) return raise_read_error();
    // The items go into a list first, so the tuple is built only once every item has been read.
    PyRef list(read_items(input, count));
    return list ? PyList_AsTuple(list.get()) : nullptr;
}

// A core object of a known kind, read through the legacy stream at the current position.
PyObject* read_core_object(LegacyInput& input, int kind) {
    // Both the legacy stream and the to_python hook are needed; in the istream-only entries a core
    // object raises RuntimeError instead of being skipped.
    if (!input.stream || !stored_object_hooks.to_python) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Core objects stored in legacy parametric data cannot be read here.");
        return nullptr;
    }
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::BaseType> object =
        ostra::read_legacy_object(*input.stream, static_cast<uint8_t>(kind), 0, error);
    // Handler messages become Python errors first; a null object with no recorded message also
    // returns null.
    if (status_to_python_error(error) || !object) return nullptr;
    return stored_object_hooks.to_python(object);
}

PyObject* read_expression(LegacyInput& input) {
    if (!input.stream) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Expressions stored in legacy parametric data cannot be read here.");
        return nullptr;
    }
    ostra::ErrorHandler error;
    auto expression = std::make_shared<ostra::Expression>();
    const bool read = ostra::read_legacy_expression(*input.stream, *expression, error);
    if (status_to_python_error(error)) return nullptr;
    if (!read) return raise_read_error();
    return stored_object_hooks.to_python ? stored_object_hooks.to_python(expression) : nullptr;
}

PyObject* read_value(LegacyInput& input) {
    std::istream& in = input.in;
    const uint16_t version = input.version;
    detail::NestingGuard guard;
    // NestingGuard bounds how deeply containers may nest; when it refuses, read_value returns
    // before any byte is consumed.
    if (!guard.ok) return nullptr;
    const int tag = in.get();
    if (tag == std::char_traits<char>::eof()) return raise_read_error();
    switch (tag) {
        case none_tag:
            return Py_NewRef(Py_None);
        case bool_tag: {
            const int byte = in.get();
            if (byte == std::char_traits<char>::eof()) return raise_read_error();
            // Any nonzero byte reads as True.
            return PyBool_FromLong(byte != 0);
        }
        case int_tag: {
            int64_t value = 0;
            if (!read_signed(in, value)) return raise_read_error();
            return PyLong_FromLongLong(value);
        }
        case float_tag: {
            double value = 0;
            if (!read_double(in, value)) return raise_read_error();
            return PyFloat_FromDouble(value);
        }
        case complex_tag: {
            double real = 0, imag = 0;
            if (!read_double(in, real) || !read_double(in, imag)) return raise_read_error();
            return PyComplex_FromDoubles(real, imag);
        }
        case str_tag:
        case bytes_tag: {
            std::string bytes;
            if (!read_legacy_bytes(in, bytes)) return raise_read_error();
            const auto size = static_cast<Py_ssize_t>(bytes.size());
            // str payloads are decoded as strict UTF-8, so invalid data raises the decoder's
            // error; bytes payloads are taken as they are.
            return tag == str_tag ? PyUnicode_DecodeUTF8(bytes.data(), size, nullptr)
                                  : PyBytes_FromStringAndSize(bytes.data(), size);
        }
        case dict_tag: {
            uint64_t count = 0;
            if (!read_size(in, 2, count)) return raise_read_error();
            PyRef dict(PyDict_New());
            if (!dict) return nullptr;
            for (uint64_t i = 0; i < count; ++i) {
                // Keys are full values, so any hashable result (str, int, tuple) can be a key; an
                // unhashable one fails PyDict_SetItem and returns null.
                PyRef key(read_value(input));
                if (!key) return nullptr;
                PyRef value(read_value(input));
                if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0)
                    return nullptr;
            }
            return dict.release();
        }
        case tuple_tag:
            return read_tuple(input);
        case list_tag: {
            uint64_t count = 0;
            if (!read_size(in, 1, count)) return raise_read_error();
            return read_items(input, count);
        }
        case object_tag: {
            const int kind = in.get();
            if (kind == std::char_traits<char>::eof()) return raise_read_error();
            // The kind is checked before the stream is touched, so an unknown kind gives this
            // TypeError rather than a reader message.
            if (!known_object_kind(kind)) {
                PyErr_SetString(PyExc_TypeError,
                                "Unrecognized object type: invalid or corrupted file.");
                return nullptr;
            }
            return read_core_object(input, kind);
        }
        case fathom_tag: {
            std::string bytes;
            if (!read_legacy_bytes(in, bytes)) return raise_read_error();
            // Without a configured medium prototype the stored bytes cannot be decoded, which is
            // reported as a read error.
            if (!ostra::config.medium_prototype) return raise_read_error();
            auto medium = as_fathom_base_model(
                version < 4 ? ostra::config.medium_prototype->from_cbor(bytes)
                            : ostra::config.medium_prototype->from_bytes(bytes));
            if (!medium) {
                // A conversion that failed without an error still gets the corrupted-value error,
                // so a null return always carries an exception.
                if (!PyErr_Occurred()) detail::raise_corrupted_value();
                return nullptr;
            }
            return medium->object(true);
        }
        case random_variable_tag:
            // Random variables have no Python type in this build.
            PyErr_SetString(PyExc_RuntimeError,
                            "Random variables stored in legacy parametric data cannot be read.");
            return nullptr;
        case expression_tag:
            return read_expression(input);
        case pattern_tag: {
            // The stored arguments go to re.compile as they are; for example, the tuple ('a+', 0)
            // compiles pattern 'a+' with flags 0.
            PyRef arguments(read_tuple(input));
            if (!arguments) return nullptr;
            if (!detail::ensure_re_handles()) return nullptr;
            return PyObject_Call(re_compile, arguments.get(), nullptr);
        }
        default:
            PyErr_SetString(PyExc_RuntimeError,
                            "Unrecognized parametric component data type: invalid or corrupted "
                            "file.");
            return nullptr;
    }
}

std::shared_ptr<PyParametricData> read_parametric_data(LegacyInput& input) {
    PyRef parts[3];
    // The three parts are read in order, and a failure in any of them stops before the later ones
    // are read.
    for (PyRef& part : parts) {
        part = PyRef(read_value(input));
        if (!part) return nullptr;
    }
    // None becomes null, so make_py_parametric_data treats that part as absent.
    auto present = [](const PyRef& part) { return part.get() == Py_None ? nullptr : part.get(); };
    return make_py_parametric_data(present(parts[0]), present(parts[1]), present(parts[2]));
}

}  // namespace

PyObject* read_legacy_parametric_value(std::istream& in, uint16_t version) {
    // With no legacy stream, any core objects or expressions in the data raise.
    LegacyInput input{in, version, nullptr};
    return read_value(input);
}

PyObject* read_legacy_parametric_value(ostra::Vtz6Stream& stream) {
    // The stream's own byte input and version are used, so reading here advances the same position
    // that the stream's record readers use.
    LegacyInput input{*stream.io, stream.version, &stream};
    return read_value(input);
}

PyObject* read_legacy_tuple(ostra::Vtz6Stream& stream) {
    LegacyInput input{*stream.io, stream.version, &stream};
    return read_tuple(input);
}

std::shared_ptr<PyParametricData> read_legacy_parametric_data(std::istream& in, uint16_t version) {
    LegacyInput input{in, version, nullptr};
    return read_parametric_data(input);
}

std::shared_ptr<ostra::ParametricData> PyParametricData::read_legacy(ostra::Vtz6Stream& stream,
                                                                     ostra::ErrorHandler&) {
    // The ErrorHandler goes unused: failures are reported as Python errors with a null result.
    LegacyInput input{*stream.io, stream.version, &stream};
    return read_parametric_data(input);
}

std::shared_ptr<ostra::UpdateKwargs> PyUpdateKwargs::read_legacy(ostra::Vtz6Stream& stream,
                                                                  ostra::ErrorHandler&) {
    // Technology, component, model and S-matrix updates; the time-stepper slot stays empty.
    std::array<PyObject*, slot_count> slots{};
    // The four values fill slots 0 to 3 in stream order; a None value and every slot past 3 stay
    // null, and the PyRefs keep each value alive until PyUpdateKwargs is built.
    PyRef parts[4];
    for (int i = 0; i < 4; ++i) {
        parts[i] = PyRef(read_legacy_parametric_value(stream));
        if (!parts[i]) return nullptr;
        if (parts[i].get() != Py_None) slots[i] = parts[i].get();
    }
    return std::make_shared<PyUpdateKwargs>(slots);
}

std::shared_ptr<ostra::Model> PyModel::read_legacy(std::istream& in) {
    std::string name, bytes;
    // A record is a model-class name, then that class's own byte form, both as length-prefixed
    // legacy strings.
    if (!read_legacy_bytes(in, name) || !read_legacy_bytes(in, bytes)) {
        raise_read_error();
        return nullptr;
    }
    if (!model_registry || !PyDict_Check(model_registry)) {
        PyErr_SetString(PyExc_RuntimeError, "Model class registry is not a dictionary.");
        return nullptr;
    }
    PyRef key(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), nullptr));
    if (!key) return nullptr;
    // A null result is either a missing key with no error set, or a failed lookup with an error
    // set; the test below tells the two apart.
    PyObject* model_class = PyDict_GetItemWithError(model_registry, key.get());  // borrowed
    if (!model_class) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_RuntimeError,
                         "Model class '%U' not found in register: use the "
                         "'register_model_class' function to register the class before loading "
                         "a vtz file.",
                         key.get());
        }
        return nullptr;
    }
    // from_bytes is looked up only on a class found in the registry and called with the raw bytes,
    // so a name in the file cannot reach any other class.
    PyRef from_bytes(PyObject_GetAttrString(model_class, "from_bytes"));
    if (!from_bytes) {
        PyErr_Format(PyExc_AttributeError, "Unable to get method 'from_bytes' from class '%U'.",
                     key.get());
        return nullptr;
    }
    if (!PyCallable_Check(from_bytes.get())) {
        PyErr_Format(PyExc_AttributeError,
                     "Attribute 'from_bytes' from class '%U' must be callable.", key.get());
        return nullptr;
    }
    PyRef data(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
    if (!data) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, "Unable to build bytes object from loaded data.");
        return nullptr;
    }
    PyRef result(PyObject_CallOneArg(from_bytes.get(), data.get()));
    if (!result) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_RuntimeError,
                         "Unable to build model from byte representation for class '%U'.",
                         key.get());
        }
        return nullptr;
    }
    // A null result from model_from_python with no error set means from_bytes returned some other
    // kind of object.
    std::shared_ptr<ostra::Model> model = model_from_python(result.get());
    if (!model) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_RuntimeError,
                         "Object created by '%U.from_bytes' must be an instance of 'Model'.",
                         key.get());
        }
        return nullptr;
    }
    return model;
}

}  // namespace veltrane
