#pragma once

// Python values copied within one core deep-copy request.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "core/deep_copy_memo.hpp"

namespace veltrane {

// The Python memo dict of a request (new reference): the dict the request lends (entries are
// added to the caller's dict), else a new one, holding id(source) -> copy for the technologies,
// components, references, models and time steppers copied so far whose source has a Python
// object, so that Python's deepcopy reuses those copies. Null with TypeError "Deepcopy memo must
// be a dictionary." for a lent memo that is no dict, or with the error of a failed lookup.
PyObject* deepcopy_with_memo(ostra::DeepCopyMemo& memo);

// `copy.deepcopy(value, memo)` with the dict `deepcopy_with_memo` builds, so a value reached twice
// in one request, or one that leads to an object the core has already copied, is copied once.
// New reference; null with the Python error, also when a result comes back with an error pending.
PyObject* deepcopy_with_context(PyObject* value, ostra::DeepCopyMemo& memo);

}  // namespace veltrane
