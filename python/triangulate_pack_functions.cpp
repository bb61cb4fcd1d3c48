// Internal module functions of the package's own Python code: _triangulate and _pack_rectangles.

#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "core/units.hpp"
#include "geometry/rectangle_packing.hpp"
#include "geometry/triangulation.hpp"
#include "python/converters.hpp"
#include "python/numpy_api.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// numpy's array of `object` with the element type, cast forced, C-contiguous and aligned.
PyObject* forced_array(PyObject* object, int type) {
    // Returns a new reference, or null with the Python error set. numpy takes over the descriptor
    // reference. Forcing the cast lets, for example, a float array become the uint64 ring ends,
    // and the in-array flags make the data C-contiguous and aligned for the raw indexing below.
    return PyArray_FromAny(object, PyArray_DescrFromType(type), 0, 0,
                           NPY_ARRAY_FORCECAST | NPY_ARRAY_IN_ARRAY, nullptr);
}

// Pairs a name that Python code passes as `method` with the core packing enum it selects.
struct PackingMethodName {
    const char* name;
    ostra::PackingMethod method;
};

// Names are distinct, so the lookup in `pack_rectangles_function` matches at most one entry.
constexpr PackingMethodName packing_methods[] = {
    {"bssf", ostra::PackingMethod::BestShortSideFit},
    {"blsf", ostra::PackingMethod::BestLongSideFit},
    {"baf", ostra::PackingMethod::BestAreaFit},
    {"bl", ostra::PackingMethod::BottomLeft},
    {"cp", ostra::PackingMethod::ContactPoint},
};

}  // namespace

// Coerces vertices to an (N, 2) double array and ring ends to a one-dimensional uint64 array, then
// copies both into vectors for `triangulate_rings`. It returns an (M, 3, 2) array with one row of
// three corners per triangle.
PyObject* triangulate_function(PyObject*, PyObject* args) {
    PyObject* vertices_object = nullptr;
    PyObject* ring_ends_object = nullptr;
    if (!PyArg_ParseTuple(args, "OO:_triangulate", &vertices_object, &ring_ends_object)) {
        return nullptr;
    }
    PyRef vertices_array(forced_array(vertices_object, NPY_DOUBLE));
    if (!vertices_array) return nullptr;
    auto* vertices_data = reinterpret_cast<PyArrayObject*>(vertices_array.get());
    // The shape is checked before any data is read, because the copy loop reads elements 2i and
    // 2i+1 for every row.
    if (PyArray_NDIM(vertices_data) != 2 || PyArray_DIM(vertices_data, 1) != 2) {
        PyErr_SetString(PyExc_ValueError, "'vertices' must have shape (N, 2).");
        return nullptr;
    }
    PyRef ring_ends_array(forced_array(ring_ends_object, NPY_UINT64));
    if (!ring_ends_array) return nullptr;
    auto* ring_ends_data = reinterpret_cast<PyArrayObject*>(ring_ends_array.get());
    if (PyArray_NDIM(ring_ends_data) != 1) {
        PyErr_SetString(PyExc_ValueError, "'ring_ends' must be one-dimensional.");
        return nullptr;
    }

    // Because the array is C-contiguous with two columns, row i keeps its x at 2i and its y at
    // 2i+1.
    std::vector<ostra::Vector2d> vertices(static_cast<size_t>(PyArray_DIM(vertices_data, 0)));
    const double* coordinates = static_cast<const double*>(PyArray_DATA(vertices_data));
    for (size_t i = 0; i < vertices.size(); ++i) {
        vertices[i] = ostra::Vector2d{coordinates[2 * i], coordinates[2 * i + 1]};
    }
    const uint64_t* ends = static_cast<const uint64_t*>(PyArray_DATA(ring_ends_data));
    std::vector<uint64_t> ring_ends(ends, ends + PyArray_DIM(ring_ends_data, 0));

    ostra::ErrorHandler error;
    std::vector<ostra::Vector2d> corners;
    // Either failure path leaves a Python error set. One is the call itself reporting failure, and
    // the other is a status recorded in `error`. Both return null.
    if (!call_core_unlocked(
            config_snapshot(),
            [&] { ostra::triangulate_rings(vertices, ring_ends, corners, error); },
            "Unable to triangulate polygon.") ||
        status_to_python_error(error))
        return nullptr;

    // Corners arrive as consecutive triples. For example, 6 corners give dims {2, 3, 2}, and the
    // loop then fills 12 doubles.
    npy_intp dims[3] = {static_cast<npy_intp>(corners.size() / 3), 3, 2};
    PyObject* result = PyArray_SimpleNew(3, dims, NPY_DOUBLE);
    if (!result) return array_creation_error();
    double* data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result)));
    for (const ostra::Vector2d& p : corners) {
        *data++ = p.x();
        *data++ = p.y();
    }
    return result;
}

// Takes exactly seven positional arguments: sizes, method, max_size, aspect_ratio, growth_factor,
// sequential and allow_rotation. Sizes and extents are converted from micrometres to integer
// database units. The result is a list of (index, position, rotated) tuples, with positions
// converted back to micrometres.
PyObject* pack_rectangles_function(PyObject*, PyObject* args) {
    // `PyTuple_GET_ITEM` does no bounds check, so the count is fixed here before indices 0 to 6
    // are read.
    if (PyTuple_GET_SIZE(args) != 7) {
        PyErr_SetString(PyExc_RuntimeError, "Expected 7 positional arguments.");
        return nullptr;
    }
    std::vector<DoublePair> size_list = parse_point_list(PyTuple_GET_ITEM(args, 0), "sizes", true);
    // The parsers report failure only through the Python error state, so each call is followed by
    // `PyErr_Occurred`.
    if (PyErr_Occurred()) return nullptr;
    std::vector<ostra::Vector2i> sizes;
    sizes.reserve(size_list.size());
    for (const IntegerPair& p :
         to_integer_points(size_list, ostra::database_units_per_micrometre)) {
        sizes.push_back(ostra::Vector2i{p[0], p[1]});
    }
    if (PyErr_Occurred()) return nullptr;

    PyObject* method_object = PyTuple_GET_ITEM(args, 1);
    const PackingMethodName* method = nullptr;
    // A non-string argument leaves `method` null and gets the same TypeError as an unknown name.
    if (PyUnicode_Check(method_object)) {
        const char* name = PyUnicode_AsUTF8(method_object);
        if (!name) return nullptr;
        for (const PackingMethodName& m : packing_methods) {
            if (std::strcmp(name, m.name) == 0) method = &m;
        }
    }
    if (!method) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'method' must be one of 'blsf', 'bssf', 'baf', 'bl', or 'cp'.");
        return nullptr;
    }

    DoublePair max_size = parse_pair(PyTuple_GET_ITEM(args, 2), "max_size", true);
    if (PyErr_Occurred()) return nullptr;
    // Wraps the single pair in a list so the same converter can be reused. Element 0 holds the
    // width and height limits.
    const IntegerPair max_extent =
        to_integer_points({max_size}, ostra::database_units_per_micrometre)[0];
    if (PyErr_Occurred()) return nullptr;
    const double aspect_ratio = PyFloat_AsDouble(PyTuple_GET_ITEM(args, 3));
    // -1.0 is also a valid float, so only -1.0 together with a set error counts as failure.
    if (aspect_ratio == -1.0 && PyErr_Occurred()) return nullptr;
    const double growth_factor = PyFloat_AsDouble(PyTuple_GET_ITEM(args, 4));
    if (growth_factor == -1.0 && PyErr_Occurred()) return nullptr;
    // `PyObject_IsTrue` returns -1 on error and otherwise 0 or 1.
    const int sequential = PyObject_IsTrue(PyTuple_GET_ITEM(args, 5));
    if (sequential < 0) return nullptr;
    const int allow_rotation = PyObject_IsTrue(PyTuple_GET_ITEM(args, 6));
    if (allow_rotation < 0) return nullptr;

    ostra::ErrorHandler error;
    std::vector<ostra::PackedRectangle> packed =
        ostra::pack_rectangles(sizes, method->method, max_extent[0], max_extent[1], sequential != 0,
                               aspect_ratio, growth_factor, allow_rotation != 0, error);
    if (status_to_python_error(error)) return nullptr;

    // On an early return, `PyRef` drops the list, which releases the entries already stored; slots
    // not yet filled are still null.
    PyRef result(PyList_New(static_cast<Py_ssize_t>(packed.size())));
    if (!result) return nullptr;
    for (size_t i = 0; i < packed.size(); ++i) {
        const ostra::PackedRectangle& r = packed[i];
        PyRef index(PyLong_FromUnsignedLongLong(r.index));
        if (!index) return nullptr;
        PyRef position(pair_to_array(ostra::to_micrometres(r.x), ostra::to_micrometres(r.y)));
        if (!position) return nullptr;
        // `PyTuple_Pack` adds its own references, so the `PyRef` holders still release theirs.
        // `PyList_SET_ITEM` then takes over `entry`.
        PyObject* entry =
            PyTuple_Pack(3, index.get(), position.get(), r.rotated ? Py_True : Py_False);
        if (!entry) return nullptr;
        PyList_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i), entry);
    }
    return result.release();
}

const char triangulate_doc[] =
    "Triangulate one polygon from an exterior ring and optional hole rings.";

const char pack_rectangles_doc[] = "Internal use.";

}  // namespace veltrane
