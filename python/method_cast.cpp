#include "python/method_cast.hpp"

#include <unordered_set>

namespace veltrane {

namespace {

// Filled while the method tables are initialised, before the module starts; read-only after.
std::unordered_set<PyCFunction>& guarded_methods() {
    static std::unordered_set<PyCFunction> methods;
    return methods;
}

}  // namespace

PyCFunction record_guarded_method(PyCFunction function) {
    guarded_methods().insert(function);
    return function;
}

bool check_method_table(const PyMethodDef* rows) {
    for (const PyMethodDef* row = rows; row && row->ml_name; ++row) {
        if (!guarded_methods().count(row->ml_meth)) {
            PyErr_Format(PyExc_SystemError, "Method '%s' is not behind the entry guard.",
                         row->ml_name);
            return false;
        }
    }
    return true;
}

}  // namespace veltrane
