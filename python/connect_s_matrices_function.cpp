// `_connect_s_matrices`: the scattering elements of joined circuit instances.

#include "circuit/network_connection.hpp"
#include "python/numpy_api.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// (index, name) of one half of an `s_dict` key.
bool parse_instance_port(PyObject* item, ostra::NetworkElements& elements, uint32_t& port) {
    // Each half of a key is (instance index, port name). The name is read with its byte length, so
    // the string_view passed on keeps every byte. elements.port turns the pair into the uint32_t
    // id that port_mode later gives back when error messages and result keys are built.
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
        PyErr_SetString(PyExc_TypeError, "'s_dict' key elements must be 2-tuples.");
        return false;
    }
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(item, 1), &size);
    if (!name) return false;
    // PyLong_AsSize_t rejects negative or non-integer indices with an exception and returns
    // (size_t)-1, so the error flag, not the value, decides. The range against 'num_instances' is
    // checked only later, once that argument has been read.
    size_t index = PyLong_AsSize_t(PyTuple_GET_ITEM(item, 0));
    if (PyErr_Occurred()) return false;
    port = elements.port(index, std::string_view(name, static_cast<size_t>(size)));
    return true;
}

// An aligned one-dimensional complex128 array: read in place while `holders` keeps it alive.
bool is_complex_vector(PyObject* value) {
    // Only an existing one-dimensional, aligned complex128 array is read in place. Its stride is
    // passed along too, so a strided slice qualifies without being contiguous.
    if (!PyArray_Check(value)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(value);
    return PyArray_NDIM(array) == 1 && PyArray_TYPE(array) == NPY_COMPLEX128 &&
           PyArray_ISALIGNED(array);
}

// Turns one 's_dict' value into an owned vector. Non-complex numeric arrays go through a NumPy
// cast; any other sequence goes item by item.
bool parse_values(PyObject* value, std::vector<std::complex<double>>& values) {
    // Other one-dimensional numeric arrays are converted whole.
    if (PyArray_Check(value) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(value)) == 1 &&
        PyArray_ISNUMBER(reinterpret_cast<PyArrayObject*>(value))) {
        // NPY_ARRAY_CARRAY_RO gives a C-contiguous, aligned complex128 array, so its data can be
        // read as a plain buffer of std::complex<double>.
        PyRef array(PyArray_FROMANY(value, NPY_COMPLEX128, 1, 1, NPY_ARRAY_CARRAY_RO));
        if (!array) return false;
        auto* data = static_cast<const std::complex<double>*>(
            PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
        // The values are copied out because `array` is released when this branch returns.
        values.assign(data, data + PyArray_SIZE(reinterpret_cast<PyArrayObject*>(array.get())));
        return true;
    }
    if (!PySequence_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "'s_dict' value must be a sequence.");
        return false;
    }
    // PySequence_Fast yields a list or tuple whose item array can be indexed directly. The vector
    // is sized first so that values[i] is valid for every item.
    PyRef fast(PySequence_Fast(value, "'s_dict' value must be a sequence."));
    if (!fast) return false;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(fast.get());
    PyObject** items = PySequence_Fast_ITEMS(fast.get());
    values.resize(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = items[i];
        // A complex item keeps both parts. Anything else goes through PyFloat_AsDouble and gets a
        // zero imaginary part. For example, [1, 2j, 0.5] becomes (1,0), (0,2), (0.5,0).
        if (PyComplex_Check(item)) {
            values[i] = {PyComplex_RealAsDouble(item), PyComplex_ImagAsDouble(item)};
        } else {
            double real = PyFloat_AsDouble(item);
            // -1.0 is a valid element, so it counts as a failure only when an exception is also
            // set.
            if (real == -1.0 && PyErr_Occurred()) return false;
            values[i] = {real, 0.0};
        }
    }
    return true;
}

// A connection end is (instance index, port name, mode count). Both ends of one connection write
// into the same `modes`, so the count from the second end is the one stored.
bool parse_connection_end(PyObject* item, uint64_t& index,
                          std::string& port, uint64_t& modes) {
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 3) {
        PyErr_SetString(PyExc_TypeError, "'connections' must be tuples of 3-tuples.");
        return false;
    }
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(item, 1), &size);
    if (!name) return false;
    port.assign(name, static_cast<size_t>(size));
    index = PyLong_AsSize_t(PyTuple_GET_ITEM(item, 0));
    if (PyErr_Occurred()) return false;
    modes = PyLong_AsSize_t(PyTuple_GET_ITEM(item, 2));
    if (PyErr_Occurred()) return false;
    return true;
}

// Valid indices run from 0 to instance_count - 1. With 3 instances, index 3 raises ValueError.
bool check_index(uint64_t index, size_t instance_count) {
    if (index < instance_count) return true;
    PyErr_Format(PyExc_ValueError, "Instance index %llu is not below 'num_instances' (%zu).",
                 static_cast<unsigned long long>(index), instance_count);
    return false;
}

}  // namespace

// The arguments are positional: s_dict, connections and num_instances, in that order. Their count
// is checked by hand.
PyObject* connect_s_matrices_function(PyObject*, PyObject* args) {
    if (PyTuple_GET_SIZE(args) != 3) {
        PyErr_SetString(PyExc_RuntimeError, "Expected 3 arguments.");
        return nullptr;
    }
    PyObject* s_dict = PyTuple_GET_ITEM(args, 0);
    PyObject* connection_list = PyTuple_GET_ITEM(args, 1);
    if (!PyDict_Check(s_dict)) {
        PyErr_SetString(PyExc_TypeError, "Argument 's_dict' must be a dictionary.");
        return nullptr;
    }
    ostra::NetworkElements elements;
    // Arrays read in place; released with the lock held, after the combination.
    std::vector<PyRef> holders;
    // Lengths of the value lists in dict order, checked against the frequency count below.
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, size_t>> lengths;
    lengths.reserve(static_cast<size_t>(PyDict_GET_SIZE(s_dict)));
    bool have_count = false;
    size_t frequency_count = 0;
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    // PyDict_Next yields borrowed references in insertion order, which is also the order of
    // `lengths`.
    while (PyDict_Next(s_dict, &position, &key, &value)) {
        if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2) {
            PyErr_SetString(PyExc_TypeError, "'s_dict' key must be 2-tuples.");
            return nullptr;
        }
        uint32_t in = 0, out = 0;
        if (!parse_instance_port(PyTuple_GET_ITEM(key, 0), elements, in) ||
            !parse_instance_port(PyTuple_GET_ITEM(key, 1), elements, out))
            return nullptr;
        size_t length = 0;
        if (is_complex_vector(value)) {
            auto* array = reinterpret_cast<PyArrayObject*>(value);
            length = static_cast<size_t>(PyArray_DIM(array, 0));
            // The array's data pointer and byte stride are handed to add_view. The array goes into
            // holders only when add_view returns true.
            if (elements.add_view(in, out,
                                  static_cast<const std::complex<double>*>(PyArray_DATA(array)),
                                  PyArray_STRIDE(array, 0)))
                holders.push_back(PyRef::borrow(value));
        } else {
            std::vector<std::complex<double>> values;
            if (!parse_values(value, values)) return nullptr;
            length = values.size();
            elements.add(in, out, std::move(values));
        }
        // The first non-empty value list fixes the frequency count. For lengths 0, 5, 5 the count
        // becomes 5, and the loop below then rejects the empty list. If every list is empty, the
        // count stays 0 and all of them pass.
        if (!have_count && length > 0) {
            frequency_count = length;
            have_count = true;
        }
        lengths.push_back({{in, out}, length});
    }
    elements.set_frequency_count(frequency_count);
    // Every list must hold one value per frequency (the first non-empty list sets the count).
    for (const auto& [element, length] : lengths) {
        if (length != frequency_count) {
            const ostra::InstancePortMode& in = elements.port_mode(element.first);
            const ostra::InstancePortMode& out = elements.port_mode(element.second);
            PyErr_Format(PyExc_ValueError,
                         "'s_dict' value for ((%llu, '%s'), (%llu, '%s')) has length %zu, but "
                         "other values have length %zu.",
                         static_cast<unsigned long long>(in.first), in.second.c_str(),
                         static_cast<unsigned long long>(out.first), out.second.c_str(), length,
                         frequency_count);
            return nullptr;
        }
    }

    if (!PySequence_Check(connection_list)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'connections' must be a sequence.");
        return nullptr;
    }
    // PySequence_Size returns -1 with an exception set when the length cannot be taken.
    Py_ssize_t count = PySequence_Size(connection_list);
    if (count < 0) return nullptr;
    // The vector is sized up front and each slot is filled in place. The item reference from
    // PySequence_GetItem is new and is dropped at the end of each pass.
    std::vector<ostra::NetworkConnection> connections(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRef item(PySequence_GetItem(connection_list, i));
        if (!item) return nullptr;
        if (!PyTuple_Check(item.get()) || PyTuple_GET_SIZE(item.get()) != 2) {
            PyErr_SetString(PyExc_TypeError, "'connections' items must be 2-tuples.");
            return nullptr;
        }
        ostra::NetworkConnection& c = connections[static_cast<size_t>(i)];
        if (!parse_connection_end(PyTuple_GET_ITEM(item.get(), 0), c.first,
                                  c.first_port, c.modes) ||
            !parse_connection_end(PyTuple_GET_ITEM(item.get(), 1), c.second,
                                  c.second_port, c.modes))
            return nullptr;
    }

    // Any failure here, overflow from a negative value included, is reported as the same
    // TypeError.
    size_t instance_count = PyLong_AsSize_t(PyTuple_GET_ITEM(args, 2));
    if (PyErr_Occurred()) {
        PyErr_SetString(PyExc_TypeError, "Argument 'num_instances' must be a non-negative integer.");
        return nullptr;
    }
    // Indices are checked here, before the lock is released: the combination trusts them.
    for (const auto& [element, length] : lengths) {
        for (uint32_t port : {element.first, element.second})
            if (!check_index(elements.port_mode(port).first, instance_count)) return nullptr;
    }
    for (const ostra::NetworkConnection& c : connections)
        if (!check_index(c.first, instance_count) || !check_index(c.second, instance_count))
            return nullptr;

    // connect sets `regular` to false when the joined network cannot be solved. The default of
    // true matters only if the lambda never runs.
    bool regular = true;
    // config_snapshot is taken while the lock is still held. When call_core_unlocked reports
    // failure, the function returns null right away.
    if (!call_core_unlocked(config_snapshot(),
                            [&] { regular = elements.connect(connections, instance_count); }))
        return nullptr;
    if (!regular) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Singular connection: the joined ports form a lossless loop at some "
                        "frequency.");
        return nullptr;
    }

    PyRef result(PyDict_New());
    if (!result) return nullptr;
    bool failed = false;
    // for_each cannot be stopped from inside the callback. After the first failure, `failed` makes
    // every later call return at once, and the pending exception is kept.
    elements.for_each([&](uint32_t in_port, uint32_t out_port,
                          const ostra::NetworkElements::Values& values) {
        if (failed) return;
        const ostra::InstancePortMode& in = elements.port_mode(in_port);
        const ostra::InstancePortMode& out = elements.port_mode(out_port);
        // Result keys take the same ((index, name), (index, name)) form as the 's_dict' keys. The
        // names are passed with explicit lengths.
        PyRef tuple(Py_BuildValue("((ls#)(ls#))", static_cast<long>(in.first), in.second.data(),
                                  static_cast<Py_ssize_t>(in.second.size()),
                                  static_cast<long>(out.first), out.second.data(),
                                  static_cast<Py_ssize_t>(out.second.size())));
        if (!tuple) {
            failed = true;
            return;
        }
        // Every output array holds frequency_count values. The loop copies them element by element
        // from the combined values.
        npy_intp dims[1] = {static_cast<npy_intp>(frequency_count)};
        PyRef array(PyArray_SimpleNew(1, dims, NPY_COMPLEX128));
        if (!array) {
            array_creation_error();
            failed = true;
            return;
        }
        auto* data = static_cast<std::complex<double>*>(
            PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
        for (size_t f = 0; f < frequency_count; ++f) data[f] = values[f];
        // PyDict_SetItem takes its own references, so `tuple` and `array` still drop theirs when
        // they go out of scope.
        if (PyDict_SetItem(result.get(), tuple.get(), array.get()) < 0) failed = true;
    });
    if (failed) return nullptr;
    return result.release();
}

// The "--" line is the form CPython reads as a text signature for the docstring.
const char connect_s_matrices_doc[] = "_connect_s_matrices(*args)\n--\n\nInternal use.";

}  // namespace veltrane
