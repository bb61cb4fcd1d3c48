#include "python/status.hpp"

namespace veltrane {

bool status_to_python_error(const ostra::ErrorHandler& error) {
    if (error.level == 2) {
        // A Python exception that led to the core failure stays reachable as the cause.
        PyObject* cause = PyErr_GetRaisedException();
        PyErr_SetString(PyExc_RuntimeError, error.message.c_str());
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
            if (PyErr_WarnEx(PyExc_RuntimeWarning, warning.c_str(), 1) < 0) break;
        }
    }
    return PyErr_Occurred() != nullptr;
}

}  // namespace veltrane
