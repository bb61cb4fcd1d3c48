#include "python/status.hpp"

#include <cstdint>
#include <cstring>
#include <new>

namespace veltrane {

namespace {

PyObject* core_text(const char* message) {
    return PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)),
                                "backslashreplace");
}

// The getter, setter and closure of a guarded PyGetSetDef row; the row's closure points at it.
struct GuardedAttribute {
    getter get;
    setter set;
    void* closure;
};

PyObject* guarded_get(PyObject* self, void* closure) noexcept {
    const auto* row = static_cast<const GuardedAttribute*>(closure);
    try {
        return row->get(self, row->closure);
    } catch (...) {
        set_error_from_exception();
    }
    return nullptr;
}

int guarded_set(PyObject* self, PyObject* value, void* closure) noexcept {
    const auto* row = static_cast<const GuardedAttribute*>(closure);
    try {
        return row->set(self, value, row->closure);
    } catch (...) {
        set_error_from_exception();
    }
    return -1;
}

}  // namespace

void set_error_from_exception(const char* unknown) {
    try {
        throw;
    } catch (const PythonExceptionPending& e) {
        if (!PyErr_Occurred()) set_core_error(PyExc_RuntimeError, e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        set_core_error(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, unknown);
    }
}

bool guard_getset(PyGetSetDef* rows) {
    for (PyGetSetDef* row = rows; row && row->name; ++row) {
        if (row->get == guarded_get) continue;  // a table shared by two types
        // Lives as long as the type that holds the row, which is as long as the process.
        auto* guarded = new (std::nothrow) GuardedAttribute{row->get, row->set, row->closure};
        if (!guarded) {
            PyErr_NoMemory();
            return false;
        }
        if (row->get) row->get = guarded_get;
        if (row->set) row->set = guarded_set;
        row->closure = guarded;
    }
    return true;
}

ostra::CallerLock interpreter_caller_lock() {
    ostra::CallerLock lock;
    lock.release = [] { return static_cast<void*>(PyEval_SaveThread()); };
    lock.restore = [](void* state) { PyEval_RestoreThread(static_cast<PyThreadState*>(state)); };
    lock.acquire = [] {
        return reinterpret_cast<void*>(static_cast<intptr_t>(PyGILState_Ensure()));
    };
    lock.unacquire = [](void* state) {
        PyGILState_Release(static_cast<PyGILState_STATE>(reinterpret_cast<intptr_t>(state)));
    };
    return lock;
}

void set_core_error(PyObject* type, const char* message) {
    PyObject* text = core_text(message);
    if (!text) return;  // MemoryError is set
    PyErr_SetObject(type, text);
    Py_DECREF(text);
}

int warn_core(const char* message) {
    PyObject* text = core_text(message);
    if (!text) return -1;
    const int result = PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "%U", text);
    Py_DECREF(text);
    return result;
}

bool status_to_python_error(const ostra::ErrorHandler& error) {
    if (error.level == 2) {
        // A Python exception that led to the core failure stays reachable as the cause.
        PyObject* cause = PyErr_GetRaisedException();
        set_core_error(PyExc_RuntimeError, error.message.c_str());
        if (cause) {
            PyObject* raised = PyErr_GetRaisedException();
            PyException_SetCause(raised, cause);  // steals `cause`
            PyErr_SetRaisedException(raised);
        }
        return true;
    }
    // Warnings are not issued over an exception already pending: the call fails with that one.
    if (error.level == 1 && !PyErr_Occurred()) {
        for (const auto& warning : error.warnings) {
            if (warn_core(warning.c_str()) < 0) break;
        }
    }
    return PyErr_Occurred() != nullptr;
}

}  // namespace veltrane
