#include "python/deepcopy_context.hpp"

#include "python/py_ref.hpp"

namespace veltrane {

PyObject* deepcopy_with_context(PyObject* value, ostra::DeepCopyMemo& memo) {
    PyRef module(PyImport_ImportModule("copy"));
    if (!module) return nullptr;
    PyRef deepcopy(PyObject_GetAttrString(module.get(), "deepcopy"));
    if (!deepcopy) return nullptr;
    PyObject* host = reinterpret_cast<PyObject*>(memo.host_memo);
    PyRef memo_dict(host ? Py_NewRef(host) : PyDict_New());
    if (!memo_dict) return nullptr;
    if (!PyDict_Check(memo_dict.get())) {
        PyErr_SetString(PyExc_TypeError, "Deepcopy memo must be a dictionary.");
        return nullptr;
    }
    PyRef result(PyObject_CallFunctionObjArgs(deepcopy.get(), value, memo_dict.get(), nullptr));
    if (!result || PyErr_Occurred()) return nullptr;
    return result.release();
}

}  // namespace veltrane
