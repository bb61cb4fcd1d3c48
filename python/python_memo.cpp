/*
 * Moves Python's deep-copy memo dict between `__deepcopy__` calls, `copy.deepcopy` and core deep
 * copies. `parse_deepcopy_arguments` feeds `parse_deepcopy_memo`, which yields a new reference to
 * either a fresh dict or the given one. `PythonMemoScope` swaps the core memo's `host_memo` for
 * the dict from `deepcopy_with_memo` while it lives, then restores the earlier memo.
 * `discard_memo_entry` removes an entry keyed by an object's address without disturbing a pending
 * error.
 */
#include "python/python_memo.hpp"

#include "python/deepcopy_context.hpp"
#include "python/fathom_module.hpp"
#include "python/py_ref.hpp"

namespace veltrane {

PyObject* parse_deepcopy_memo(PyObject* memo) {
    if (!memo || memo == Py_None) return PyDict_New();
    if (!PyDict_Check(memo)) {
        PyErr_SetString(PyExc_TypeError, "Deepcopy memo must be a dictionary.");
        return nullptr;
    }
    return Py_NewRef(memo);
}

PyObject* parse_deepcopy_arguments(PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"memo", nullptr};
    PyObject* memo = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:__deepcopy__", const_cast<char**>(keywords),
                                     &memo))
        return nullptr;
    return parse_deepcopy_memo(memo);
}

void discard_memo_entry(PyObject* memo, PyObject* object) {
    if (!memo || !object || !PyDict_Check(memo)) return;
    PyObject* type;
    PyObject* value;
    PyObject* traceback;
    // The pending error is set aside so the dict calls below run with none pending, then restored
    // whatever the removal did.
    PyErr_Fetch(&type, &value, &traceback);
    // Keys are the address as a Python int, the same form `copy.deepcopy` keys its memo with
    // through `id()`.
    PyRef key(PyLong_FromVoidPtr(object));
    if (key && PyDict_Contains(memo, key.get()) == 1) PyDict_DelItem(memo, key.get());
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

PyObject* call_python_deepcopy(PyObject* value, PyObject* memo) {
    if (memo && !PyDict_Check(memo)) {
        PyErr_SetString(PyExc_TypeError, "Deepcopy memo must be a dictionary.");
        return nullptr;
    }
    // The module state's cached `deepcopy` is used when set; `copy` is imported only otherwise.
    PyRef deepcopy(Py_XNewRef(fathom_module.deepcopy));
    if (!deepcopy) {
        PyRef module(PyImport_ImportModule("copy"));
        if (!module) return nullptr;
        deepcopy = PyRef(PyObject_GetAttrString(module.get(), "deepcopy"));
        if (!deepcopy) return nullptr;
    }
    // A null memo ends the argument list early, making this a one-argument call.
    return PyObject_CallFunctionObjArgs(deepcopy.get(), value, memo, nullptr);
}

PythonMemoScope::PythonMemoScope(ostra::DeepCopyMemo& memo, bool deep)
    : memo_(memo), saved_(memo.host_memo) {
    if (!deep) return;
    dict_ = deepcopy_with_memo(memo);
    // If building the dict fails, `host_memo` stays unchanged and the destructor does nothing.
    if (dict_) memo.host_memo = reinterpret_cast<struct _object*>(dict_);
}

PythonMemoScope::~PythonMemoScope() {
    if (!dict_) return;
    // Restores the earlier memo before releasing the dict, so the request never points at a
    // released dict.
    memo_.host_memo = saved_;
    Py_DECREF(dict_);
}

}  // namespace veltrane
