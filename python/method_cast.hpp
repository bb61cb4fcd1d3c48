#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace veltrane {

// A method implementation of any C-API signature (METH_VARARGS | METH_KEYWORDS, METH_FASTCALL, ...)
// as the PyCFunction that a PyMethodDef row stores.
template <class Function>
PyCFunction method_cast(Function function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function));
}

}  // namespace veltrane
