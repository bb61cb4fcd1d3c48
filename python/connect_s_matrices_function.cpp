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
bool parse_instance_port(PyObject* item, ostra::InstancePortMode& port) {
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
        PyErr_SetString(PyExc_TypeError, "'s_dict' key elements must be 2-tuples.");
        return false;
    }
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(item, 1), &size);
    if (!name) return false;
    size_t index = PyLong_AsSize_t(PyTuple_GET_ITEM(item, 0));
    if (PyErr_Occurred()) return false;
    port = {index, std::string(name, static_cast<size_t>(size))};
    return true;
}

bool parse_values(PyObject* value, std::vector<std::complex<double>>& values) {
    // One-dimensional numeric arrays are copied whole.
    if (PyArray_Check(value) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(value)) == 1 &&
        PyArray_ISNUMBER(reinterpret_cast<PyArrayObject*>(value))) {
        auto* source = reinterpret_cast<PyArrayObject*>(value);
        if (PyArray_TYPE(source) == NPY_COMPLEX128 && PyArray_ISALIGNED(source)) {
            const npy_intp count = PyArray_DIM(source, 0);
            const npy_intp stride = PyArray_STRIDE(source, 0);
            const char* data = static_cast<const char*>(PyArray_DATA(source));
            values.resize(static_cast<size_t>(count));
            for (npy_intp i = 0; i < count; ++i)
                values[i] = *reinterpret_cast<const std::complex<double>*>(data + i * stride);
            return true;
        }
        PyRef array(PyArray_FROMANY(value, NPY_COMPLEX128, 1, 1, NPY_ARRAY_CARRAY_RO));
        if (!array) return false;
        auto* data = static_cast<const std::complex<double>*>(
            PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
        values.assign(data, data + PyArray_SIZE(reinterpret_cast<PyArrayObject*>(array.get())));
        return true;
    }
    if (!PySequence_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "'s_dict' value must be a sequence.");
        return false;
    }
    PyRef fast(PySequence_Fast(value, "'s_dict' value must be a sequence."));
    if (!fast) return false;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(fast.get());
    PyObject** items = PySequence_Fast_ITEMS(fast.get());
    values.resize(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = items[i];
        if (PyComplex_Check(item)) {
            values[i] = {PyComplex_RealAsDouble(item), PyComplex_ImagAsDouble(item)};
        } else {
            double real = PyFloat_AsDouble(item);
            if (real == -1.0 && PyErr_Occurred()) return false;
            values[i] = {real, 0.0};
        }
    }
    return true;
}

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

bool check_index(uint64_t index, size_t instance_count) {
    if (index < instance_count) return true;
    PyErr_Format(PyExc_ValueError, "Instance index %llu is not below 'num_instances' (%zu).",
                 static_cast<unsigned long long>(index), instance_count);
    return false;
}

}  // namespace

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
    elements.max_load_factor(1.0f);
    elements.reserve(static_cast<size_t>(PyDict_GET_SIZE(s_dict)));
    bool have_count = false;
    size_t frequency_count = 0;
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(s_dict, &position, &key, &value)) {
        if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2) {
            PyErr_SetString(PyExc_TypeError, "'s_dict' key must be 2-tuples.");
            return nullptr;
        }
        std::pair<ostra::InstancePortMode, ostra::InstancePortMode> element;
        if (!parse_instance_port(PyTuple_GET_ITEM(key, 0), element.first) ||
            !parse_instance_port(PyTuple_GET_ITEM(key, 1), element.second))
            return nullptr;
        std::vector<std::complex<double>> values;
        if (!parse_values(value, values)) return nullptr;
        if (!have_count && !values.empty()) {
            frequency_count = values.size();
            have_count = true;
        }
        elements.emplace(std::move(element), std::move(values));
    }
    // Every list must hold one value per frequency (the first non-empty list sets the count).
    for (const auto& [element, values] : elements) {
        if (values.size() != frequency_count) {
            PyErr_Format(PyExc_ValueError,
                         "'s_dict' value for ((%llu, '%s'), (%llu, '%s')) has length %zu, but "
                         "other values have length %zu.",
                         static_cast<unsigned long long>(element.first.first),
                         element.first.second.c_str(),
                         static_cast<unsigned long long>(element.second.first),
                         element.second.second.c_str(), values.size(), frequency_count);
            return nullptr;
        }
    }

    if (!PySequence_Check(connection_list)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'connections' must be a sequence.");
        return nullptr;
    }
    Py_ssize_t count = PySequence_Size(connection_list);
    if (count < 0) return nullptr;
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

    size_t instance_count = PyLong_AsSize_t(PyTuple_GET_ITEM(args, 2));
    if (PyErr_Occurred()) {
        PyErr_SetString(PyExc_TypeError, "Argument 'num_instances' must be a non-negative integer.");
        return nullptr;
    }
    // Indices are checked here, before the lock is released: the combination trusts them.
    for (const auto& [element, values] : elements) {
        for (uint64_t index : {element.first.first, element.second.first})
            if (!check_index(index, instance_count)) return nullptr;
    }
    for (const ostra::NetworkConnection& c : connections)
        if (!check_index(c.first, instance_count) || !check_index(c.second, instance_count))
            return nullptr;

    bool regular = true;
    bool completed = true;
    Py_BEGIN_ALLOW_THREADS
    try {
        regular = ostra::connect_network(elements, connections, instance_count, frequency_count);
    } catch (...) {
        completed = false;
    }
    Py_END_ALLOW_THREADS
    if (!completed) return PyErr_NoMemory();
    if (!regular) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Singular connection: the joined ports form a lossless loop at some "
                        "frequency.");
        return nullptr;
    }

    PyRef result(PyDict_New());
    if (!result) return nullptr;
    for (const auto& [element, values] : elements) {
        PyRef tuple(Py_BuildValue("((ls#)(ls#))", static_cast<long>(element.first.first),
                                  element.first.second.data(),
                                  static_cast<Py_ssize_t>(element.first.second.size()),
                                  static_cast<long>(element.second.first),
                                  element.second.second.data(),
                                  static_cast<Py_ssize_t>(element.second.second.size())));
        if (!tuple) return nullptr;
        PyRef array(complex_vector_to_array(values));
        if (!array || PyDict_SetItem(result.get(), tuple.get(), array.get()) < 0) return nullptr;
    }
    return result.release();
}

const char connect_s_matrices_doc[] = "_connect_s_matrices(*args)\n--\n\nInternal use.";

}  // namespace veltrane
