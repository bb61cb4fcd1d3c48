// Test-only extension `_guard_probe`: a type whose every kind of binding entry (method, getter,
// setter and slots of each result kind) throws the C++ exception it is told to, so that the entry
// guard is tested with exceptions that really cross it, and the import check of method tables
// run on a table with a row that bypasses the guard.

#include <new>
#include <stdexcept>
#include <string>

#include "python/method_cast.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"

namespace veltrane {
namespace {

// Throws what `kind` names: "runtime" a std::runtime_error, "memory" std::bad_alloc, "other" an
// int, "pending" PythonExceptionPending over a KeyError set first (as a failed Python callback
// leaves it); any other kind throws nothing.
void throw_kind(PyObject* kind) {
    const char* text = kind ? PyUnicode_AsUTF8(kind) : nullptr;
    if (!text) throw std::runtime_error("probe kind unreadable");
    const std::string name(text);
    if (name == "runtime") throw std::runtime_error("probe failure");
    if (name == "memory") throw std::bad_alloc();
    if (name == "other") throw 7;
    if (name == "pending") {
        PyErr_SetString(PyExc_KeyError, "callback failure");
        throw PythonExceptionPending();
    }
}

struct ThrowerObject {
    PyObject_HEAD
    PyObject* kind;
};

PyObject* kind_of(PyObject* self) { return reinterpret_cast<ThrowerObject*>(self)->kind; }

void thrower_dealloc(PyObject* self) {
    Py_XDECREF(kind_of(self));
    Py_TYPE(self)->tp_free(self);
}

// Thrower(kind, in_init=False): every entry of the object throws what `kind` names; with
// `in_init` the initialiser throws it too.
int thrower_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"kind", "in_init", nullptr};
    PyObject* kind = nullptr;
    int in_init = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U|p:Thrower", const_cast<char**>(keywords),
                                     &kind, &in_init))
        return -1;
    Py_XSETREF(reinterpret_cast<ThrowerObject*>(self)->kind, Py_NewRef(kind));
    if (in_init) throw_kind(kind);
    return 0;
}

PyObject* thrower_repr(PyObject* self) {
    throw_kind(kind_of(self));
    return PyUnicode_FromString("Thrower()");
}

Py_ssize_t thrower_length(PyObject* self) {
    throw_kind(kind_of(self));
    return 0;
}

PyObject* thrower_call(PyObject* self, PyObject*) {
    throw_kind(kind_of(self));
    Py_RETURN_NONE;
}

PyObject* thrower_get_value(PyObject* self, void*) {
    throw_kind(kind_of(self));
    return PyLong_FromLong(0);
}

int thrower_set_value(PyObject* self, PyObject*, void*) {
    throw_kind(kind_of(self));
    return 0;
}

PyMethodDef thrower_methods[] = {
    {"call", method_cast<thrower_call>(), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef thrower_getset[] = {
    {"value", thrower_get_value, thrower_set_value, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PySequenceMethods thrower_sequence = {
    guarded<thrower_length>,  /* sq_length */
    nullptr,                  /* sq_concat */
    nullptr,                  /* sq_repeat */
    nullptr,                  /* sq_item */
    nullptr,                  /* was_sq_slice */
    nullptr,                  /* sq_ass_item */
    nullptr,                  /* was_sq_ass_slice */
    nullptr,                  /* sq_contains */
    nullptr,                  /* sq_inplace_concat */
    nullptr,                  /* sq_inplace_repeat */
};

PyTypeObject thrower_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "_guard_probe.Thrower",                    /* tp_name */
    sizeof(ThrowerObject),                     /* tp_basicsize */
    0,                                         /* tp_itemsize */
    thrower_dealloc,                           /* tp_dealloc */
    0,                                         /* tp_vectorcall_offset */
    nullptr,                                   /* tp_getattr */
    nullptr,                                   /* tp_setattr */
    nullptr,                                   /* tp_as_async */
    guarded<thrower_repr>,                     /* tp_repr */
    nullptr,                                   /* tp_as_number */
    &thrower_sequence,                         /* tp_as_sequence */
    nullptr,                                   /* tp_as_mapping */
    nullptr,                                   /* tp_hash */
    nullptr,                                   /* tp_call */
    nullptr,                                   /* tp_str */
    nullptr,                                   /* tp_getattro */
    nullptr,                                   /* tp_setattro */
    nullptr,                                   /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                        /* tp_flags */
    nullptr,                                   /* tp_doc */
    nullptr,                                   /* tp_traverse */
    nullptr,                                   /* tp_clear */
    nullptr,                                   /* tp_richcompare */
    0,                                         /* tp_weaklistoffset */
    nullptr,                                   /* tp_iter */
    nullptr,                                   /* tp_iternext */
    thrower_methods,                           /* tp_methods */
    nullptr,                                   /* tp_members */
    thrower_getset,                            /* tp_getset */
    nullptr,                                   /* tp_base */
    nullptr,                                   /* tp_dict */
    nullptr,                                   /* tp_descr_get */
    nullptr,                                   /* tp_descr_set */
    0,                                         /* tp_dictoffset */
    guarded<thrower_init>,                     /* tp_init */
    nullptr,                                   /* tp_alloc */
    PyType_GenericNew,                         /* tp_new */
    nullptr,                                   /* tp_free */
    nullptr,                                   /* tp_is_gc */
    nullptr,                                   /* tp_bases */
    nullptr,                                   /* tp_mro */
    nullptr,                                   /* tp_cache */
    nullptr,                                   /* tp_subclasses */
    nullptr,                                   /* tp_weaklist */
    nullptr,                                   /* tp_del */
    0,                                         /* tp_version_tag */
    nullptr,                                   /* tp_finalize */
    nullptr,                                   /* tp_vectorcall */
    0,                                         /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                         /* tp_versions_used */
#endif
};

PyObject* plain_function(PyObject*, PyObject*) { Py_RETURN_NONE; }

// check_method_table(bypass): the import check on a table of guarded rows, with a row named
// "bypass" that skips the guard when `bypass` is true; True or the check's SystemError.
PyObject* check_table(PyObject*, PyObject* args) {
    int bypass = 0;
    if (!PyArg_ParseTuple(args, "p:check_method_table", &bypass)) return nullptr;
    static PyMethodDef guarded_rows[] = {
        {"first", method_cast<plain_function>(), METH_NOARGS, nullptr},
        {"second", method_cast<check_table>(), METH_VARARGS, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    static PyMethodDef rows_with_bypass[] = {
        {"first", method_cast<plain_function>(), METH_NOARGS, nullptr},
        {"bypass", plain_function, METH_NOARGS, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    if (!check_method_table(bypass ? rows_with_bypass : guarded_rows)) return nullptr;
    Py_RETURN_TRUE;
}

PyMethodDef probe_functions[] = {
    {"check_method_table", method_cast<check_table>(), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef probe_module = {
    PyModuleDef_HEAD_INIT,
    "_guard_probe",   /* m_name */
    nullptr,          /* m_doc */
    -1,               /* m_size */
    probe_functions,  /* m_methods */
    nullptr,          /* m_slots */
    nullptr,          /* m_traverse */
    nullptr,          /* m_clear */
    nullptr,          /* m_free */
};

}  // namespace
}  // namespace veltrane

PyMODINIT_FUNC PyInit__guard_probe(void) {
    using namespace veltrane;
    if (!check_method_table(probe_functions) || !check_method_table(thrower_methods) ||
        !guard_getset(thrower_getset) || PyType_Ready(&thrower_type) < 0)
        return nullptr;
    PyRef module(PyModule_Create(&probe_module));
    if (!module || PyModule_AddObjectRef(module.get(), "Thrower",
                                         reinterpret_cast<PyObject*>(&thrower_type)) < 0)
        return nullptr;
    return module.release();
}
