/*
 * Defines numpy's shared API table in this one file and fills it at import through
 * import_numpy_api.
 */
#define VELTRANE_NUMPY_IMPORT
#include "python/numpy_api.hpp"

namespace veltrane {

bool import_numpy_api() {
    if (_import_array() < 0) {
        PyErr_Print();
        PyErr_SetString(PyExc_ImportError, "numpy._core.multiarray failed to import");
        return false;
    }
    return true;
}

}  // namespace veltrane
