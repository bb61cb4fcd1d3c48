#include "python/python_memo.hpp"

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

void discard_memo_entry(PyObject* memo, PyObject* object) {
    if (!memo || !object || !PyDict_Check(memo)) return;
    PyObject* type;
    PyObject* value;
    PyObject* traceback;
    PyErr_Fetch(&type, &value, &traceback);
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
    PyRef module(PyImport_ImportModule("copy"));
    if (!module) return nullptr;
    PyRef deepcopy(PyObject_GetAttrString(module.get(), "deepcopy"));
    if (!deepcopy) return nullptr;
    return PyObject_CallFunctionObjArgs(deepcopy.get(), value, memo, nullptr);
}

PythonMemoScope::PythonMemoScope(ostra::DeepCopyMemo& memo, bool deep) : memo_(memo) {
    if (!deep) return;
    PyObject* lent = reinterpret_cast<PyObject*>(memo.host_memo);
    if (lent) {
        if (!PyDict_Check(lent)) {
            PyErr_SetString(PyExc_TypeError, "Deepcopy memo must be a dictionary.");
            return;
        }
        dict_ = lent;
        return;
    }
    dict_ = PyDict_New();
    if (!dict_) return;
    owned_ = true;
    memo.host_memo = reinterpret_cast<struct _object*>(dict_);
}

PythonMemoScope::~PythonMemoScope() {
    if (!owned_) return;
    memo_.host_memo = nullptr;
    Py_DECREF(dict_);
}

}  // namespace veltrane
