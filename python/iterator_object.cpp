/*
 * Exposes a Python iterator over property names that are copied out of an ostra::Properties into a
 * Python list when make_name_iterator runs, so later changes to the properties do not affect it.
 * The object owns that list and a position, and iternext hands out one name per call until the
 * position reaches the list's end. An iterator created from Python goes through PyType_GenericNew
 * and init, gets no list and is empty from the start.
 */
#include "python/properties_object.hpp"

#include <cstdint>

#include "python/py_ref.hpp"
#include "python/status.hpp"

namespace veltrane {

namespace {

// ------------------------------------------------------------------ instance record

struct IteratorObject {
    PyObject_HEAD
    uint64_t position;
    PyObject* names;  // list of str, owned; null for an iterator made from Python
};

// ------------------------------------------------------------------ dealloc

void iterator_object_dealloc(PyObject* self) {
    // Releases the owned names list; Py_CLEAR does nothing when the list is null, which is the
    // case for an iterator created from Python.
    Py_CLEAR(reinterpret_cast<IteratorObject*>(self)->names);
    Py_TYPE(self)->tp_free(self);
}

// ------------------------------------------------------------------ init

// Any arguments are accepted and ignored: an iterator made from Python is empty.
int iterator_object_init(PyObject* self, PyObject*, PyObject*) {
    // Calling __init__ again on an iterator from make_name_iterator drops its list, so it becomes
    // empty too.
    auto* iterator = reinterpret_cast<IteratorObject*>(self);
    iterator->position = 0;
    Py_CLEAR(iterator->names);
    return 0;
}

// ------------------------------------------------------------------ methods

PyObject* iterator_object_iternext(PyObject* self) {
    auto* iterator = reinterpret_cast<IteratorObject*>(self);
    // Returning null with no exception set tells Python the iteration is over. With two names,
    // positions 0 and 1 return names, and the third call sees 2 >= 2 and stops. Every later call
    // also stops, because the position is never reset.
    if (!iterator->names ||
        iterator->position >= static_cast<uint64_t>(PyList_GET_SIZE(iterator->names))) {
        return nullptr;  // StopIteration
    }
    // PyList_GET_ITEM gives a borrowed reference; Py_NewRef gives the caller a reference of its
    // own, and the list keeps its own.
    PyObject* name = PyList_GET_ITEM(iterator->names, iterator->position++);
    return Py_NewRef(name);
}

// Used for both repr and str, so each returns the same fixed text.
PyObject* iterator_object_str(PyObject*) { return PyUnicode_FromString("Iterator"); }

// ------------------------------------------------------------------ documentation

const char iterator_object_doc[] = "Iterator over a snapshot of property names.";

}  // namespace

// ------------------------------------------------------------------ type object

PyTypeObject iterator_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "extension._Iterator",              /* tp_name */
    sizeof(IteratorObject),             /* tp_basicsize */
    0,                                  /* tp_itemsize */
    iterator_object_dealloc,            /* tp_dealloc */
    0,                                  /* tp_vectorcall_offset */
    nullptr,                            /* tp_getattr */
    nullptr,                            /* tp_setattr */
    nullptr,                            /* tp_as_async */
    guarded<iterator_object_str>,                /* tp_repr */
    nullptr,                            /* tp_as_number */
    nullptr,                            /* tp_as_sequence */
    nullptr,                            /* tp_as_mapping */
    nullptr,                            /* tp_hash */
    nullptr,                            /* tp_call */
    guarded<iterator_object_str>,                /* tp_str */
    nullptr,                            /* tp_getattro */
    nullptr,                            /* tp_setattro */
    nullptr,                            /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                 /* tp_flags */
    iterator_object_doc,                /* tp_doc */
    nullptr,                            /* tp_traverse */
    nullptr,                            /* tp_clear */
    nullptr,                            /* tp_richcompare */
    0,                                  /* tp_weaklistoffset */
    PyObject_SelfIter,                  /* tp_iter */
    guarded<iterator_object_iternext>,           /* tp_iternext */
    nullptr,                            /* tp_methods */
    nullptr,                            /* tp_members */
    nullptr,                            /* tp_getset */
    nullptr,                            /* tp_base */
    nullptr,                            /* tp_dict */
    nullptr,                            /* tp_descr_get */
    nullptr,                            /* tp_descr_set */
    0,                                  /* tp_dictoffset */
    guarded<iterator_object_init>,               /* tp_init */
    nullptr,                            /* tp_alloc */
    PyType_GenericNew,                  /* tp_new */
    nullptr,                            /* tp_free */
    nullptr,                            /* tp_is_gc */
    nullptr,                            /* tp_bases */
    nullptr,                            /* tp_mro */
    nullptr,                            /* tp_cache */
    nullptr,                            /* tp_subclasses */
    nullptr,                            /* tp_weaklist */
    nullptr,                            /* tp_del */
    0,                                  /* tp_version_tag */
    nullptr,                            /* tp_finalize */
    nullptr,                            /* tp_vectorcall */
    0,                                  /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                  /* tp_versions_used */
#endif
};

PyObject* make_name_iterator(const ostra::Properties& properties) {
    PyRef names(PyList_New(0));
    if (!names) return nullptr;
    for (const auto& entry : properties.entries) {
        // "replace" puts U+FFFD in place of bytes that are not valid UTF-8, so an odd key never
        // makes the iterator fail to build.
        PyRef name(PyUnicode_DecodeUTF8(entry.first.data(),
                                        static_cast<Py_ssize_t>(entry.first.size()), "replace"));
        // On failure the PyRef frees the partly filled list, and null is returned with the Python
        // error set.
        if (!name || PyList_Append(names.get(), name.get()) < 0) return nullptr;
    }
    // The type's allocator is called directly, so neither tp_new nor tp_init runs here; position
    // and names are set just below.
    PyObject* self = iterator_type.tp_alloc(&iterator_type, 0);
    if (!self) return nullptr;
    auto* iterator = reinterpret_cast<IteratorObject*>(self);
    iterator->position = 0;
    // release hands the list's only reference to the object, and dealloc drops it later.
    iterator->names = names.release();
    return self;
}

}  // namespace veltrane
