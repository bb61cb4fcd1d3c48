/*
 * Converts core results into Python objects: one-dimensional float64 and complex128 arrays, bounds
 * as a (minimum, maximum) pair of two-element arrays, and N×2 coordinate arrays, with integer
 * coordinates converted by to_micrometres. It also builds (layer, datatype) tuples and sets, and
 * path-profile tuples. Each converter returns a new reference, or nullptr with a Python error set.
 * Intermediate objects are held in PyRef so that early returns release them.
 */
#include "python/result_converters.hpp"

#include <algorithm>

#include "core/units.hpp"
#include "python/numpy_api.hpp"
#include "python/py_ref.hpp"

namespace veltrane {

// Replaces any error set by a failed PyArray_SimpleNew with a MemoryError. It returns nullptr so
// callers can `return array_creation_error()`.
PyObject* array_creation_error() {
    PyErr_SetString(PyExc_MemoryError, "Unable to create return array.");
    return nullptr;
}

PyObject* vector_to_array(const std::vector<double>& values) {
    // PyArray_SimpleNew gives an uninitialised C-contiguous array, so the copy must fill every
    // element. An empty vector yields shape (0,).
    npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
    PyObject* array = PyArray_SimpleNew(1, dims, NPY_DOUBLE);
    if (!array) return array_creation_error();
    std::copy(values.begin(), values.end(),
              static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array))));
    return array;
}

// std::complex<double> is laid out as two doubles (real, imaginary), matching NPY_COMPLEX128, so a
// plain element copy is valid.
PyObject* complex_vector_to_array(const std::vector<std::complex<double>>& values) {
    npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
    PyObject* array = PyArray_SimpleNew(1, dims, NPY_COMPLEX128);
    if (!array) return array_creation_error();
    std::copy(values.begin(), values.end(),
              static_cast<std::complex<double>*>(
                  PyArray_DATA(reinterpret_cast<PyArrayObject*>(array))));
    return array;
}

PyObject* pair_to_array(double first, double second) { return vector_to_array({first, second}); }

// Elements 0 and 1 form the first array and elements 2 and 3 the second. For example, {0, 0, 10,
// 5} gives (array([0., 0.]), array([10., 5.])). PyTuple_Pack takes its own references.
PyObject* bounds_to_python(const std::array<double, 4>& box) {
    PyRef minimum(pair_to_array(box[0], box[1]));
    if (!minimum) return nullptr;
    PyRef maximum(pair_to_array(box[2], box[3]));
    if (!maximum) return nullptr;
    return PyTuple_Pack(2, minimum.get(), maximum.get());
}

namespace {

// Fills a row-major N×2 array, writing x then y for each point after to_micrometres. It works for
// any point type indexable by [0] and [1].
template <class Points>
PyObject* micrometre_array(const Points& points) {
    npy_intp dims[2] = {static_cast<npy_intp>(points.size()), 2};
    PyObject* array = PyArray_SimpleNew(2, dims, NPY_DOUBLE);
    if (!array) return array_creation_error();
    double* data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
    for (const auto& p : points) {
        *data++ = ostra::to_micrometres(p[0]);
        *data++ = ostra::to_micrometres(p[1]);
    }
    return array;
}

}  // namespace

PyObject* points_to_array(const std::vector<IntegerPair>& points) {
    return micrometre_array(points);
}

PyObject* points_to_array(const std::vector<ostra::Vector2i>& points) {
    return micrometre_array(points);
}

// Unlike points_to_array, the coordinates are copied unchanged, with no unit conversion.
PyObject* double_points_to_array(const std::vector<DoublePair>& points) {
    npy_intp dims[2] = {static_cast<npy_intp>(points.size()), 2};
    PyObject* array = PyArray_SimpleNew(2, dims, NPY_DOUBLE);
    if (!array) return array_creation_error();
    double* data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
    for (const DoublePair& p : points) {
        *data++ = p[0];
        *data++ = p[1];
    }
    return array;
}

// For example, {3, -4} with factor 0.5 becomes {1.5, -2.0}.
std::vector<DoublePair> to_double_points(const std::vector<IntegerPair>& points, double factor) {
    std::vector<DoublePair> result;
    result.reserve(points.size());
    for (const IntegerPair& p : points) {
        result.push_back({static_cast<double>(p[0]) * factor, static_cast<double>(p[1]) * factor});
    }
    return result;
}

// Both fields are cast to unsigned long to match the "k" format unit.
PyObject* layer_to_python(ostra::Layer layer) {
    return Py_BuildValue("(kk)", static_cast<unsigned long>(layer.layer),
                         static_cast<unsigned long>(layer.datatype));
}

// A failed item or add returns nullptr, and PyRef releases the partial set.
PyObject* layer_set_to_python(const std::set<ostra::Layer>& layers) {
    PyRef set(PySet_New(nullptr));
    if (!set) return nullptr;
    for (const auto& layer : layers) {
        PyRef item(layer_to_python(layer));
        if (!item || PySet_Add(set.get(), item.get()) < 0) return nullptr;
    }
    return set.release();
}

// Gives (width, offset, (layer, datatype)), with width and offset converted to micrometres.
PyObject* path_profile_to_python(int64_t width, int64_t offset, ostra::Layer layer) {
    return Py_BuildValue("(dd(kk))", ostra::to_micrometres(width), ostra::to_micrometres(offset),
                         static_cast<unsigned long>(layer.layer),
                         static_cast<unsigned long>(layer.datatype));
}

// Consumes `value`. Its reference is dropped whether or not insertion succeeds, so callers can
// pass a freshly created object directly. A null value returns false without touching the dict.
bool set_dict_item_steal(PyObject* dict, const char* key, PyObject* value) {
    if (!value) return false;
    int status = PyDict_SetItemString(dict, key, value);
    Py_DECREF(value);
    return status == 0;
}

// Wraps the Py_XDECREF macro as a function, so a null object is allowed and the call can be used
// where a function is required.
void py_xdecref(PyObject* object) { Py_XDECREF(object); }

}  // namespace veltrane
