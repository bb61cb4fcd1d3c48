#pragma once

// Python's deep-copy memo dict as it travels through core copies: parsing it in `__deepcopy__`,
// lending it to the Python-backed objects a core copy meets, and undoing a failed copy's entry.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "core/deep_copy_memo.hpp"

namespace veltrane {

// The memo of `__deepcopy__` (new reference): None or absent gives a new dict; anything but a
// dict raises TypeError "Deepcopy memo must be a dictionary.".
PyObject* parse_deepcopy_memo(PyObject* memo);

// The memo of a `__deepcopy__(memo=None)` call from its arguments (new reference): the call's
// argument errors first, then those of `parse_deepcopy_memo`.
PyObject* parse_deepcopy_arguments(PyObject* args, PyObject* kwargs);

// Removes the memo entry keyed by the object's address after a failed copy; a pending error
// stays pending and errors of the removal itself are ignored.
void discard_memo_entry(PyObject* memo, PyObject* object);

// `copy.deepcopy(value)`, or `copy.deepcopy(value, memo)` when a memo is given (new reference);
// TypeError "Deepcopy memo must be a dictionary." for a memo that is no dict.
PyObject* call_python_deepcopy(PyObject* value, PyObject* memo);

// While it lives, a deep copy request carries the Python memo dict `deepcopy_with_memo` builds
// (the dict the request already lends, with the copies made so far entered); the request's
// previous memo is put back when it ends. A shallow scope lends nothing. `dict()` is null when a
// deep scope could not build its dict (the error is pending).
class PythonMemoScope {
  public:
    PythonMemoScope(ostra::DeepCopyMemo& memo, bool deep);
    ~PythonMemoScope();
    PythonMemoScope(const PythonMemoScope&) = delete;
    PythonMemoScope& operator=(const PythonMemoScope&) = delete;

    // Borrowed; null for a shallow scope or a failed one.
    PyObject* dict() const { return dict_; }

  private:
    ostra::DeepCopyMemo& memo_;
    struct _object* saved_;
    PyObject* dict_ = nullptr;
};

}  // namespace veltrane
