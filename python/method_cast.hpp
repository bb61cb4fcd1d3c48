#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "python/status.hpp"

namespace veltrane {

// Records `function` as a method behind the entry guard and returns it; method_cast's bookkeeping.
PyCFunction record_guarded_method(PyCFunction function);

// False with SystemError naming the first row of `rows` (a table ending in a null row) whose
// function did not come from method_cast; module start-up checks every table with it.
bool check_method_table(const PyMethodDef* rows);

// The PyCFunction that a PyMethodDef row stores for a method implementation of any C-API
// signature (METH_VARARGS | METH_KEYWORDS, METH_FASTCALL, ...), behind the entry guard: no C++
// exception leaves the method.
template <auto Function>
PyCFunction method_cast() {
    return record_guarded_method(
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(guarded<Function>)));
}

}  // namespace veltrane
