/*
 * Raises the shared Python errors for values that have no stored form, holds the helpers for
 * stored regular expressions, and sorts number-like values into complex, 64-bit integer or float.
 * The `re` handles live in the module state. `ensure_re_handles` fetches them lazily, and
 * `compile_stored_pattern` calls it before using `re_compile`. `number_value` checks for
 * `__complex__` first. Otherwise it tries both the float and the int conversion and keeps the
 * integer only when it matches the float exactly.
 */
#include "python/py_value_kinds.hpp"

#include "python/module_state.hpp"
#include "python/py_ref.hpp"

namespace veltrane::detail {

void raise_unsupported_value(PyObject* value) {
    PyErr_Format(PyExc_TypeError,
                 "Parameter type not supported for serialization: %R. Parametric components must "
                 "only use the following as parameters: None, bool, int, float, complex, str, "
                 "bytes, tuple, list, dict, re.Pattern, most veltrane objects, and fathom "
                 "objects. Sequence-like types are converted to lists.",
                 value);
}

void raise_unsupported_number(PyObject* value) {
    PyErr_Format(PyExc_TypeError, "Numeric type not supported for serialization: %R.", value);
}

// The message names only the type, through its C `tp_name`, so building it runs no Python code on
// the value.
void raise_stored_cycle(PyObject* value) {
    PyErr_Format(PyExc_RuntimeError,
                 "Stored value refers back to the '%s' object being stored.",
                 Py_TYPE(value)->tp_name);
}

void raise_corrupted_value() {
    PyErr_SetString(PyExc_RuntimeError,
                    "Unrecognized serialized data type: invalid or corrupted file.");
}

namespace {

// re.IGNORECASE | re.MULTILINE | re.DOTALL | re.UNICODE | re.VERBOSE | re.ASCII
constexpr long long pattern_flags_mask = 2 | 8 | 16 | 32 | 64 | 256;

}  // namespace

// Drops every bit outside the mask; e.g. IGNORECASE|DEBUG (2|128) is stored as 2.
long long stored_pattern_flags(long long flags) { return flags & pattern_flags_mask; }

PyObject* compile_stored_pattern(PyObject* pattern, long long flags) {
    // This masks nothing, unlike `stored_pattern_flags`: any bit outside the mask is rejected, so
    // stored flags of 130 raise ValueError instead of compiling.
    if ((flags & ~pattern_flags_mask) != 0) {
        PyErr_SetString(PyExc_ValueError, "Stored regular expression flags are not valid.");
        return nullptr;
    }
    // The handles may still be unset if start-up did not fetch them; an import failure propagates
    // as null.
    if (!ensure_re_handles()) return nullptr;
    PyRef flag_value(PyLong_FromLongLong(flags));
    if (!flag_value) return nullptr;
    return PyObject_CallFunctionObjArgs(re_compile, pattern, flag_value.get(), nullptr);
}

bool ensure_re_handles() {
    // The handles are cached in the module state. After a partial earlier fetch, only the missing
    // one is fetched again.
    if (re_pattern && re_compile) return true;
    PyRef re(PyImport_ImportModule("re"));
    if (!re) return false;
    if (!re_pattern && !(re_pattern = PyObject_GetAttrString(re.get(), "Pattern"))) return false;
    if (!re_compile && !(re_compile = PyObject_GetAttrString(re.get(), "compile"))) return false;
    return true;
}

bool number_value(PyObject* value, NumberValue& out) {
    // A value with `__complex__` is always treated as complex, even if it also converts to float;
    // a conversion error is left pending and reported as false.
    if (PyObject_HasAttrString(value, "__complex__")) {
        out.is_complex = true;
        out.complex_value = PyComplex_AsCComplex(value);
        return !PyErr_Occurred();
    }
    // Both conversions are tried and their errors cleared, so a value that converts only one way
    // still succeeds.
    PyRef as_float(PyNumber_Float(value));
    if (!as_float) PyErr_Clear();
    PyRef as_int(PyNumber_Long(value));
    if (!as_int) PyErr_Clear();
    if (!as_float && !as_int) {
        raise_unsupported_number(value);
        return false;
    }
    if (as_float) out.real = PyFloat_AS_DOUBLE(as_float.get());
    if (as_int) {
        int overflow = 0;
        long long integer = PyLong_AsLongLongAndOverflow(as_int.get(), &overflow);
        if (integer == -1 && PyErr_Occurred()) return false;
        // Integer when there is no float form, or when the value fits in 64 bits and its double
        // equals the float; e.g. 3.5 gives int 3, whose double 3.0 differs, so it stays a float,
        // while 3.0 becomes integer 3.
        bool equal = !as_float || (!overflow && static_cast<double>(integer) == out.real);
        if (equal) {
            // Only reachable without a float form: an overflowing int that has a float form
            // compares unequal above and stays a float.
            if (overflow) {
                PyLong_AsLongLong(as_int.get());  // sets the OverflowError
                return false;
            }
            out.is_integer = true;
            out.integer = integer;
        }
    }
    return true;
}

}  // namespace veltrane::detail
