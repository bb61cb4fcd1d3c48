#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <type_traits>

#include "core/caller_lock.hpp"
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

// The message of an exception that is no standard exception, unless the caller names its own.
inline constexpr const char* unknown_core_error = "Unknown error in core library.";

// Sets the Python exception for the C++ exception being handled; call it inside a catch block
// only: MemoryError for allocation failures, the pending exception for PythonExceptionPending,
// RuntimeError with the exception's text for other standard exceptions, RuntimeError `unknown`
// for anything else.
void set_error_from_exception(const char* unknown = unknown_core_error);

// Runs core code that may throw and turns an escaping C++ exception into a Python exception
// (as set_error_from_exception does, with `unknown`). Returns false when an exception was
// caught. No C++ exception crosses into CPython.
template <class Function>
bool call_core(Function&& function, const char* unknown = unknown_core_error) {
    try {
        function();
        return true;
    } catch (...) {
        set_error_from_exception(unknown);
    }
    return false;
}

// The entry guard: `guarded<f>` is `f` (a binding entry point: method, slot, getter, setter)
// behind call_core, so that whatever the binding lets escape becomes the Python exception and
// the entry's failure value (null, or -1 for int and Py_ssize_t results). Method tables get it
// through method_cast, attribute tables through guard_getset (at module start-up), slots by
// naming it in the type object.
template <auto Function>
struct EntryGuard;

template <class Result, class... Args, Result (*Function)(Args...)>
struct EntryGuard<Function> {
    static Result call(Args... args) noexcept {
        try {
            return Function(args...);
        } catch (...) {
            set_error_from_exception();
        }
        if constexpr (std::is_pointer_v<Result>) {
            return nullptr;
        } else {
            return Result(-1);
        }
    }
};

template <auto Function>
inline constexpr auto guarded = &EntryGuard<Function>::call;

// Puts every getter and setter of a PyGetSetDef table (ending in a null row) behind the entry
// guard, in place; call it before the table's type is readied. False with MemoryError set.
bool guard_getset(PyGetSetDef* rows);

// The grid and tolerance of `config` now; take it once per Python call, while holding the
// interpreter lock, and hand it to every call_core_unlocked of that call.
inline ostra::ConfigSnapshot config_snapshot() {
    return {ostra::config.grid, ostra::config.tolerance};
}

// Runs `function` without the interpreter lock and throws again, with the lock taken back,
// whatever it threw. The function must touch no Python object. call_core_unlocked is this behind
// call_core; core work that hands part of itself to a runner (a writer's byte work) uses it alone.
template <class Function>
void without_interpreter_lock(Function&& function) {
    std::exception_ptr thrown;
    Py_BEGIN_ALLOW_THREADS;
    try {
        function();
    } catch (...) {
        thrown = std::current_exception();
    }
    Py_END_ALLOW_THREADS;
    if (thrown) std::rethrow_exception(thrown);
}

// The interpreter lock as the caller lock of core work that gives it up on its own while it
// touches no Python object (routing searches).
ostra::CallerLock interpreter_caller_lock();

// call_core without the interpreter lock, so that Python threads run meanwhile, with the grid and
// tolerance of `snapshot` for the whole call (whatever Python threads set in `config`
// meanwhile). The function must touch no Python object and only core data no Python thread can
// reach. Returns false with the Python exception set when the function threw (`unknown` as in
// call_core).
template <class Function>
bool call_core_unlocked(const ostra::ConfigSnapshot& snapshot, Function&& function,
                        const char* unknown = unknown_core_error) {
    return call_core(
        [&] {
            without_interpreter_lock([&] {
                const ostra::ConfigSnapshotScope scope(snapshot);
                function();
            });
        },
        unknown);
}

}  // namespace veltrane
