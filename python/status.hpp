#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>

#include "core/error_handler.hpp"

namespace veltrane {

// Turns a core status into Python's warnings and exceptions, right after a core call:
// level 1 issues each warning as a RuntimeWarning in order (stopping at the first one a warnings
// filter turns into an error); level 2 sets RuntimeError with the handler's message and issues no
// warning (an exception already pending, raised by a Python callback behind the core failure,
// becomes its `__cause__`). Returns whether a Python exception is pending afterwards, also one set before the call
// (by a converter or a Python callback), so callers simply fail when it returns true.
bool status_to_python_error(const ostra::ErrorHandler& error);

// Runs core code that may throw and turns an escaping C++ exception into a Python exception
// (MemoryError for allocation failures, RuntimeError with the exception's text otherwise).
// Returns false when an exception was caught. No C++ exception crosses into CPython.
template <class Function>
bool call_core(Function&& function) {
    try {
        function();
        return true;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "Unknown error in core library.");
    }
    return false;
}

}  // namespace veltrane
