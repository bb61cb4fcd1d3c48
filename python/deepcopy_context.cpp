/*
 * Builds a Python deepcopy memo dict from the core copies recorded in a DeepCopyMemo and runs
 * Python's deepcopy with it. deepcopy_with_memo starts from the dict the request lends, or a new
 * one, and add_copies fills it one copy map at a time. deepcopy_with_context hands that dict to
 * call_python_deepcopy, so Python values met during a core copy reuse objects the core has already
 * copied.
 */
#include "python/deepcopy_context.hpp"

#include "circuit/model.hpp"
#include "circuit/time_stepper.hpp"
#include "component/component.hpp"
#include "component/reference.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/python_memo.hpp"
#include "python/stored_objects.hpp"
#include "technology/technology.hpp"

namespace veltrane {

namespace {

// The copy's Python object: its own, else the unique one the module makes for its kind.
PyObject* copy_to_python(const std::shared_ptr<ostra::BaseType>& copy) {
    if (PyObject* existing = owner_of(*copy)) return Py_NewRef(existing);
    return stored_object_hooks.to_python ? stored_object_hooks.to_python(copy) : nullptr;
}

// dict[id(source's Python object)] = copy's Python object for every entry of one map; false with
// the Python error.
template <class T>
bool add_copies(PyObject* dict, const ostra::DeepCopyMemo::Map<T>& copies) {
    for (const auto& [source, copy] : copies) {
        PyObject* original = owner_of(*source);
        // A source without a Python object has no id to key on, so it is skipped; a null copy is
        // skipped as well.
        if (!original || !copy) continue;
        PyRef value(copy_to_python(copy));
        // A null lookup with no pending error only drops this one entry, while a pending error
        // stops the whole build.
        if (!value) {
            if (PyErr_Occurred()) return false;
            continue;
        }
        PyRef key(PyLong_FromVoidPtr(original));
        if (!key || PyDict_SetItem(dict, key.get(), value.get()) < 0) return false;
    }
    return true;
}

}  // namespace

PyObject* deepcopy_with_memo(ostra::DeepCopyMemo& memo) {
    PyObject* lent = reinterpret_cast<PyObject*>(memo.host_memo);
    if (lent && !PyDict_Check(lent)) {
        PyErr_SetString(PyExc_TypeError, "Deepcopy memo must be a dictionary.");
        return nullptr;
    }
    // A lent dict gets a new reference so that release() below returns an owned reference on both
    // paths, and entries are written straight into the caller's dict.
    PyRef dict(lent ? Py_NewRef(lent) : PyDict_New());
    if (!dict) return nullptr;
    if (!add_copies(dict.get(), memo.technologies) || !add_copies(dict.get(), memo.components) ||
        !add_copies(dict.get(), memo.references) || !add_copies(dict.get(), memo.models) ||
        !add_copies(dict.get(), memo.time_steppers))
        return nullptr;
    return dict.release();
}

PyObject* deepcopy_with_context(PyObject* value, ostra::DeepCopyMemo& memo) {
    PyRef dict(deepcopy_with_memo(memo));
    if (!dict) return nullptr;
    PyRef result(call_python_deepcopy(value, dict.get()));
    if (!result || PyErr_Occurred()) return nullptr;
    return result.release();
}

}  // namespace veltrane
