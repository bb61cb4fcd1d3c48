#include "python/status.hpp"

#include <cstring>

namespace veltrane {

namespace {

PyObject* core_text(const char* message) {
    return PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)),
                                "backslashreplace");
}

}  // namespace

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
