#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <vector>

namespace veltrane {

// Hidden cells and hidden placement paths of a viewer request, as given (shapes and counts
// checked; the native filter checks them against the scene).
struct ViewportVisibilityArguments {
    std::vector<uint64_t> hidden_cells;
    std::vector<std::vector<uint64_t>> hidden_references;
};

// `None` or an iterable of (layer, datatype) pairs into layer keys (datatype·2^32 + layer), in
// order. `limit` 0 means no limit. False with a Python exception set.
bool parse_hidden_layers(PyObject* object, size_t limit, std::vector<uint64_t>& keys);

// The hidden-cell list and the hidden-reference paths. False with a Python exception set.
bool parse_visibility(PyObject* hidden_cells, PyObject* hidden_references,
                      ViewportVisibilityArguments& visibility);

}  // namespace veltrane
