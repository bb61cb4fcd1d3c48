#pragma once

// `copy(deep=False, copy_technology=False)`, `__copy__()` and `__deepcopy__(memo=None)` of the
// types whose core object copies itself through a `DeepCopyMemo` (components and references).
// `Traits` names the instance record (`Record`), the lookup of the copy's Python object
// (`to_python`) and the message raised when the core copy fails without a Python error
// (`failure`):
//
//     struct ComponentCopy {
//         using Record = ComponentObject;
//         static constexpr const char* failure = "Error copying component.";
//         static PyObject* to_python(const std::shared_ptr<ostra::Component>& c);
//     };
//     {"copy", method_cast<CopyMethods<ComponentCopy>::copy>(), METH_VARARGS | METH_KEYWORDS, ...}

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "core/deep_copy_memo.hpp"
#include "python/component_arguments.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"

namespace veltrane {

template <class Traits>
struct CopyMethods {
    // The core copy as a new Python object; `memo` (a dict or null) is the Python deep-copy memo,
    // whose entry for `self` is dropped again when the copy fails.
    static PyObject* copy_with(PyObject* self, bool deep, bool copy_technology, PyObject* memo) {
        auto* core = core_of<typename Traits::Record>(self);
        if (!core) return nullptr;
        ostra::DeepCopyMemo copy_memo;
        copy_memo.host_memo = reinterpret_cast<struct _object*>(memo);
        decltype(core->copy(deep, copy_technology, copy_memo)) copy;
        if (!call_core([&] { copy = core->copy(deep, copy_technology, copy_memo); }))
            return nullptr;
        if (!copy) {
            if (memo) discard_memo_entry(memo, self);
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, Traits::failure);
            return nullptr;
        }
        return Traits::to_python(copy);
    }

    static PyObject* copy(PyObject* self, PyObject* args, PyObject* kwargs) {
        static const char* keywords[] = {"deep", "copy_technology", nullptr};
        int deep = 0;
        int copy_technology = 0;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|pp:copy", const_cast<char**>(keywords),
                                         &deep, &copy_technology))
            return nullptr;
        return copy_with(self, deep != 0, copy_technology != 0, nullptr);
    }

    static PyObject* shallow_copy(PyObject* self, PyObject*) {
        return copy_with(self, false, false, nullptr);
    }

    static PyObject* deep_copy(PyObject* self, PyObject* args, PyObject* kwargs) {
        PyRef memo(parse_deepcopy_arguments(args, kwargs));
        if (!memo) return nullptr;
        return copy_with(self, true, true, memo.get());
    }
};

}  // namespace veltrane
