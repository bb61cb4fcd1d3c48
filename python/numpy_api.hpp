#pragma once

// numpy's C API for every file of the extension. All files share one function table through
// PY_ARRAY_UNIQUE_SYMBOL; only numpy_import.cpp defines VELTRANE_NUMPY_IMPORT before including
// this header, so it alone owns the table (every other file sees NO_IMPORT_ARRAY).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_1_25_API_VERSION
#define NPY_TARGET_VERSION NPY_1_25_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL veltrane_ARRAY_API
#ifndef VELTRANE_NUMPY_IMPORT
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

namespace veltrane {

// Fills numpy's function table from the `_ARRAY_API` capsule and checks the running numpy's ABI
// version, feature version and byte order. On failure the first error is printed to standard
// error and replaced by ImportError "numpy._core.multiarray failed to import"; returns false.
bool import_numpy_api();

}  // namespace veltrane
