#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>

#include "core/config_data.hpp"
#include "core/error_handler.hpp"

namespace veltrane {

// Sets `type` with a core message. Messages quote names read from files, which need not be UTF-8:
// bytes that are not are shown as backslash escapes instead of failing with UnicodeDecodeError.
void set_core_error(PyObject* type, const char* message);

// Issues a core warning message as a RuntimeWarning, decoded as set_core_error does; -1 when a
// warnings filter turned it into an exception.
int warn_core(const char* message);

// Turns a core status into Python's warnings and exceptions, right after a core call:
// level 1 issues each warning as a RuntimeWarning in order (stopping at the first one a warnings
// filter turns into an error); level 2 sets RuntimeError with the handler's message and issues no
// warning (an exception already pending, raised by a Python callback behind the core failure,
// becomes its `__cause__`). Returns whether a Python exception is pending afterwards, also one set before the call
// (by a converter or a Python callback), so callers simply fail when it returns true.
bool status_to_python_error(const ostra::ErrorHandler& error);

// Thrown through the core by a Python callback (a model's `start_mna`, say) whose Python exception
// is the failure itself: call_core then lets that exception reach the caller unchanged, instead
// of the core reporting a missing result over it.
struct PythonExceptionPending : std::exception {
    const char* what() const noexcept override { return "Python callback failed."; }
};

// Runs core code that may throw and turns an escaping C++ exception into a Python exception
// (MemoryError for allocation failures, the pending exception for PythonExceptionPending,
// RuntimeError with the exception's text otherwise). Returns false when an exception was
// caught. No C++ exception crosses into CPython.
template <class Function>
bool call_core(Function&& function) {
    try {
        function();
        return true;
    } catch (const PythonExceptionPending& e) {
        if (!PyErr_Occurred()) set_core_error(PyExc_RuntimeError, e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        set_core_error(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "Unknown error in core library.");
    }
    return false;
}

// The grid and tolerance of `config` now; take it once per Python call, while holding the
// interpreter lock, and hand it to every call_core_unlocked of that call.
inline ostra::ConfigSnapshot config_snapshot() {
    return {ostra::config.grid, ostra::config.tolerance};
}

// call_core without the interpreter lock, so that Python threads run meanwhile, with the grid and
// tolerance of `snapshot` for the whole call (whatever Python threads set in `config`
// meanwhile). The function must touch no Python object and only core data no Python thread can
// reach. Returns false with the Python exception set when the function threw.
template <class Function>
bool call_core_unlocked(const ostra::ConfigSnapshot& snapshot, Function&& function) {
    std::exception_ptr thrown;
    Py_BEGIN_ALLOW_THREADS;
    try {
        const ostra::ConfigSnapshotScope scope(snapshot);
        function();
    } catch (...) {
        thrown = std::current_exception();
    }
    Py_END_ALLOW_THREADS;
    return call_core([&] {
        if (thrown) std::rethrow_exception(thrown);
    });
}

}  // namespace veltrane
