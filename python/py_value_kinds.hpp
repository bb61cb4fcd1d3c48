#pragma once

// What the binary and JSON forms of Python values share: the errors for values without a form,
// the nesting guard and the reading failure.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace veltrane::detail {

// TypeError for a value that has no stored form.
void raise_unsupported_value(PyObject* value);
// TypeError for a number-like value that converts neither to float nor to int.
void raise_unsupported_number(PyObject* value);
// RuntimeError for stored data that makes no value; replaces any pending error.
void raise_corrupted_value();
// RuntimeError for a value that holds an object whose own stored form is being written (the
// object refers back to itself through the value): such a value could not be read back.
void raise_stored_cycle(PyObject* value);

// `re.Pattern` and `re.compile` of the module state, fetched here when start-up has not done it;
// false with the import error.
bool ensure_re_handles();

// The flags of a stored pattern keep only what its text form can mean (IGNORECASE, MULTILINE,
// DOTALL, UNICODE, VERBOSE, ASCII): DEBUG, for one, is not stored.
long long stored_pattern_flags(long long flags);
// `re.compile(pattern, flags)` for a stored pattern; null with a Python error set for flags
// outside those a stored pattern can hold and for a pattern that does not compile.
PyObject* compile_stored_pattern(PyObject* pattern, long long flags);

// Guards one level of a nested value (a RecursionError past the interpreter's limit, which also
// stops self-containing values). Test `ok` before going on.
class NestingGuard {
  public:
    NestingGuard() : ok(Py_EnterRecursiveCall(" while converting a stored Python value") == 0) {}
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    ~NestingGuard() {
        if (ok) Py_LeaveRecursiveCall();
    }
    const bool ok;
};

// Number-like values: `is_complex` when it has `__complex__`; otherwise exactly one of
// `is_integer` (the float value equals the 64-bit integer) or a float value. False with the
// Python error set.
struct NumberValue {
    bool is_complex = false;
    bool is_integer = false;
    Py_complex complex_value{0, 0};
    long long integer = 0;
    double real = 0;
};
bool number_value(PyObject* value, NumberValue& out);

}  // namespace veltrane::detail
