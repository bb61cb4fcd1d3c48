#include "python/status.hpp"

namespace veltrane {

bool status_to_python_error(const ostra::ErrorHandler& error) {
    if (error.level == 2) {
        PyErr_SetString(PyExc_RuntimeError, error.message.c_str());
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
