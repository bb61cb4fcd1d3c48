#pragma once

// Conversions from core results to Python values. Each returns a new reference, or null with a
// Python exception pending (releasing whatever it had built).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/vector.hpp"
#include "python/converters.hpp"
#include "python/py_ref.hpp"

namespace veltrane {

// Tuple of two float64 arrays of length 2: (minimum corner, maximum corner). The box is
// (minimum x, minimum y, maximum x, maximum y), already in micrometres.
PyObject* bounds_to_python(const std::array<double, 4>& box);

// Float64 array of length 2.
PyObject* pair_to_array(double first, double second);

// Float64 array of the same length (an empty list gives an empty array).
PyObject* vector_to_array(const std::vector<double>& values);

// Complex128 array of the same length.
PyObject* complex_vector_to_array(const std::vector<std::complex<double>>& values);

// Float64 array of shape (N, 2) of the points (database units) in micrometres.
PyObject* points_to_array(const std::vector<IntegerPair>& points);
PyObject* points_to_array(const std::vector<ostra::Vector2i>& points);

// Float64 array of shape (N, 2) of the points as they are.
PyObject* double_points_to_array(const std::vector<DoublePair>& points);

// Each coordinate times `factor`.
std::vector<DoublePair> to_double_points(const std::vector<IntegerPair>& points, double factor);

// Tuple (layer, datatype) of ints.
PyObject* layer_to_python(ostra::Layer layer);

// A list of the objects `convert` makes of the items (each a new reference or null), in order.
template <class Item, class Convert>
PyObject* items_to_list(const std::vector<Item>& items, Convert convert) {
    PyRef list(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = convert(items[i]);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// {(layer, datatype): to_list(items)} in ascending layer order.
template <class Items, class ToList>
PyObject* layer_map_to_dict(const std::map<ostra::Layer, Items>& items, ToList to_list) {
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [layer, layer_items] : items) {
        PyRef key(layer_to_python(layer));
        if (!key) return nullptr;
        PyRef list(to_list(layer_items));
        if (!list || PyDict_SetItem(dict.get(), key.get(), list.get()) < 0) return nullptr;
    }
    return dict.release();
}

// A set of (layer, datatype) tuples.
PyObject* layer_set_to_python(const std::set<ostra::Layer>& layers);

// Tuple (width, offset, (layer, datatype)); width and offset are database units and become
// floats in micrometres.
PyObject* path_profile_to_python(int64_t width, int64_t offset, ostra::Layer layer);

// Inserts `value` under `key` and drops the value's reference in every case. False for a null
// value or a failed insertion.
bool set_dict_item_steal(PyObject* dict, const char* key, PyObject* value);

// Releases one reference of a possibly null object.
void py_xdecref(PyObject* object);

// Sets MemoryError "Unable to create return array." and returns null.
PyObject* array_creation_error();

}  // namespace veltrane
