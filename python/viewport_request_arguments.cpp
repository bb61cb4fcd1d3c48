// Converters of the filter arguments shared by the viewer requests of _ViewportScene.
#include "python/viewport_request_arguments.hpp"

#include "python/py_ref.hpp"

namespace veltrane {

namespace {

// max_ids caps a single ID list, whether the hidden cells or one reference path, while
// max_total_ids caps all paths together. For example, 1024 paths of 64 IDs each sum to exactly
// 65536 and pass.
constexpr size_t max_ids = 1024;
constexpr size_t max_paths = 1024;
constexpr size_t max_total_ids = 65536;

// Text is refused up front because str and bytes are iterable: iterating bytes yields small ints,
// which would pass silently as IDs.
bool is_text_like(PyObject* object) {
    return PyUnicode_Check(object) || PyBytes_Check(object) || PyByteArray_Check(object);
}

// An iterable of non-negative ints into IDs; `label` names the list in messages.
bool parse_id_sequence(PyObject* object, const char* label, std::vector<uint64_t>& ids) {
    if (is_text_like(object)) {
        PyErr_Format(PyExc_TypeError, "%s must be a sequence of unsigned integers.", label);
        return false;
    }
    PyRef iterator(PyObject_GetIter(object));
    if (!iterator) return false;
    while (PyRef item{PyIter_Next(iterator.get())}) {
        // Tested before each push, so exactly 1024 items pass and the 1025th raises.
        if (ids.size() == max_ids) {
            PyErr_Format(PyExc_ValueError, "%s must not contain more than %zu items.", label,
                         max_ids);
            return false;
        }
        const size_t value = PyLong_AsSize_t(item.get());
        // PyLong_AsSize_t returns (size_t)-1 both on error (negative or non-int input) and for a
        // genuine SIZE_MAX, so the pending exception decides which case this is.
        if (value == static_cast<size_t>(-1) && PyErr_Occurred()) return false;
        ids.push_back(value);
    }
    // PyIter_Next returns null both when the iterable ends and when it fails, so this final check
    // tells the two apart.
    return !PyErr_Occurred();
}

}  // namespace

bool parse_hidden_layers(PyObject* object, size_t limit, std::vector<uint64_t>& keys) {
    if (object == Py_None) return true;
    PyRef iterator(PyObject_GetIter(object));
    if (!iterator) return false;
    while (PyRef item{PyIter_Next(iterator.get())}) {
        // A limit of zero skips the cap; a limit of N admits exactly N pairs.
        if (limit != 0 && keys.size() == limit) {
            PyErr_SetString(PyExc_ValueError, "Hidden layers must not contain more than 1024 items.");
            return false;
        }
        PyRef inner(PyObject_GetIter(item.get()));
        if (!inner) return false;
        // At most three items are read, enough to tell a pair from a longer sequence without
        // draining an unbounded inner iterator.
        PyObject* values[3] = {nullptr, nullptr, nullptr};
        int count = 0;
        while (count < 3) {
            PyObject* value = PyIter_Next(inner.get());
            if (!value) break;
            values[count++] = value;
        }
        // The references, nulls included, are adopted before any return, so no exit path leaks
        // one.
        PyRef first(values[0]), second(values[1]), third(values[2]);
        // An inner iterator error also ends the loop with null, so it is reported here before the
        // count check can mislabel it as a wrong length.
        if (PyErr_Occurred()) return false;
        if (count != 2) {
            PyErr_SetString(PyExc_TypeError, "Each hidden layer must contain 2 integers.");
            return false;
        }
        const unsigned long long layer = PyLong_AsUnsignedLongLong(first.get());
        if (PyErr_Occurred()) return false;
        const unsigned long long datatype = PyLong_AsUnsignedLongLong(second.get());
        if (PyErr_Occurred()) return false;
        // The conversion already refused negatives; this caps each part at 32 bits so that the two
        // halves of the packed key cannot overlap.
        if (layer > UINT32_MAX || datatype > UINT32_MAX) {
            PyErr_SetString(PyExc_ValueError, "Hidden layer values must fit uint32.");
            return false;
        }
        // For example, layer 5 with datatype 2 gives 2·2^32 + 5 = 8589934597.
        keys.push_back((static_cast<uint64_t>(datatype) << 32) | layer);
    }
    return !PyErr_Occurred();
}

bool parse_visibility(PyObject* hidden_cells, PyObject* hidden_references,
                      ViewportVisibilityArguments& visibility) {
    // None skips either list. Hidden cells are parsed first, so their error is raised instead of
    // any error in the paths.
    if (hidden_cells != Py_None &&
        !parse_id_sequence(hidden_cells, "Hidden cells", visibility.hidden_cells))
        return false;
    if (hidden_references == Py_None) return true;
    if (is_text_like(hidden_references)) {
        PyErr_SetString(PyExc_TypeError, "Hidden references must be a sequence of placement paths.");
        return false;
    }
    PyRef iterator(PyObject_GetIter(hidden_references));
    if (!iterator) return false;
    size_t total = 0;
    while (PyRef item{PyIter_Next(iterator.get())}) {
        if (visibility.hidden_references.size() == max_paths) {
            PyErr_SetString(PyExc_ValueError,
                            "Hidden references must not contain more than 1024 paths.");
            return false;
        }
        std::vector<uint64_t> path;
        if (!parse_id_sequence(item.get(), "Hidden reference paths", path)) return false;
        // Checked before the path is kept, so a path that would push the total past 65536 IDs
        // fails even if it holds fewer than 1024 IDs.
        if (total + path.size() > max_total_ids) {
            PyErr_SetString(PyExc_ValueError,
                            "Hidden references must not contain more than 65536 total IDs.");
            return false;
        }
        total += path.size();
        visibility.hidden_references.push_back(std::move(path));
    }
    return !PyErr_Occurred();
}

}  // namespace veltrane
