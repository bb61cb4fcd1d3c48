#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "core/version.hpp"

static PyModuleDef extension_module = {
    PyModuleDef_HEAD_INIT,
    "veltrane.extension",                                           /* m_name */
    "Design, simulation and verification of optical components.",  /* m_doc */
    -1,                                                             /* m_size */
    nullptr,                                                        /* m_methods */
};

PyMODINIT_FUNC PyInit_extension(void) {
    PyObject* module = PyModule_Create(&extension_module);
    if (!module) return nullptr;
    if (PyModule_AddStringConstant(module, "__version__", ostra::version) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
