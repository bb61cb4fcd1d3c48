#pragma once

// Python values copied within one core deep-copy request.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "core/deep_copy_memo.hpp"

namespace veltrane {

// `copy.deepcopy(value, memo)` with the Python memo dict the request carries (a fresh dict when
// it carries none), so a value reached twice in one request is copied once. New reference; null
// with the Python error, also when a result comes back with an error pending.
PyObject* deepcopy_with_context(PyObject* value, ostra::DeepCopyMemo& memo);

}  // namespace veltrane
