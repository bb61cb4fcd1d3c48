#pragma once

// The link between core objects and their Python objects, shared by every type that wraps a core
// object. An instance record is the Python object header followed by one shared pointer named
// `core`:
//
//     struct CircleObject {
//         PyObject_HEAD
//         std::shared_ptr<ostra::Circle> core;
//     };
//
// The interpreter's generic allocator zero-fills the record, which is an empty shared pointer;
// the initialiser fills it through `set_core`. A core object points back to its one Python object
// through its non-owning `owner` link, so `core_to_python` returns the existing Python object
// when there is one. Objects made by `__new__` alone hold no core object: every method and
// attribute takes the core object through `core_of`, which raises instead of reaching it.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <string>

#include "core/base_type.hpp"

namespace veltrane {

inline PyObject* owner_of(const ostra::BaseType& core) { return reinterpret_cast<PyObject*>(core.owner); }

inline void set_owner(ostra::BaseType& core, PyObject* object) {
    core.owner = reinterpret_cast<struct _object*>(object);
}

// Sets RuntimeError for an object whose record is empty (made without its initialiser).
PyObject* raise_uninitialized(PyObject* self);

// The core object of a record, or null with RuntimeError when the record is empty.
template <class Record>
auto* core_of(PyObject* self) {
    auto* core = reinterpret_cast<Record*>(self)->core.get();
    if (!core) raise_uninitialized(self);
    return core;
}

// Makes `core` the record's core object and links it back; the previous core object (the
// initialiser called again) loses its link.
template <class Record, class Core>
void set_core(PyObject* self, std::shared_ptr<Core> core) {
    auto* record = reinterpret_cast<Record*>(self);
    if (record->core && owner_of(*record->core) == self) set_owner(*record->core, nullptr);
    record->core = std::move(core);
    if (record->core) set_owner(*record->core, self);
}

// The unique Python object of a core object: the linked one with a new reference, else a new
// instance of `type` (allocated without running its initialiser) that shares the core object.
// Null with MemoryError when allocation fails, RuntimeError for a null core object.
template <class Record, class Core>
PyObject* core_to_python(PyTypeObject* type, const std::shared_ptr<Core>& core) {
    if (!core) {
        PyErr_SetString(PyExc_RuntimeError, "Missing core object.");
        return nullptr;
    }
    if (PyObject* existing = owner_of(*core)) return Py_NewRef(existing);
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    reinterpret_cast<Record*>(self)->core = core;
    set_owner(*core, self);
    return self;
}

// tp_dealloc of every record type: unlinks and releases the core object, then frees the object.
template <class Record>
void core_object_dealloc(PyObject* self) {
    auto* record = reinterpret_cast<Record*>(self);
    if (record->core && owner_of(*record->core) == self) set_owner(*record->core, nullptr);
    std::destroy_at(&record->core);
    Py_TYPE(self)->tp_free(self);
}

// The `properties` and `_id` attributes of every record type (see CORE_OBJECT_GETSETS).
PyObject* base_get_properties(ostra::BaseType& core);
int base_set_properties(ostra::BaseType& core, PyObject* value);
PyObject* base_get_id(ostra::BaseType& core);
int base_set_id(ostra::BaseType& core, PyObject* value);

// Sets TypeError for deleting an attribute (a setter given no value); returns -1.
int raise_cannot_delete(const char* attribute);

template <class Record>
PyObject* get_properties(PyObject* self, void*) {
    auto* core = core_of<Record>(self);
    return core ? base_get_properties(*core) : nullptr;
}

template <class Record>
int set_properties(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("properties");
    auto* core = core_of<Record>(self);
    return core ? base_set_properties(*core, value) : -1;
}

template <class Record>
PyObject* get_id(PyObject* self, void*) {
    auto* core = core_of<Record>(self);
    return core ? base_get_id(*core) : nullptr;
}

template <class Record>
int set_id(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("_id");
    auto* core = core_of<Record>(self);
    return core ? base_set_id(*core, value) : -1;
}

// Rich comparison by core equality: `==` and `!=` against an instance of `Type` (subtypes
// included); any other operator or operand gives NotImplemented.
template <class Record, PyTypeObject* Type>
PyObject* core_object_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, Type)) Py_RETURN_NOTIMPLEMENTED;
    auto* a = core_of<Record>(self);
    if (!a) return nullptr;
    auto* b = core_of<Record>(other);
    if (!b) return nullptr;
    const bool equal = a == b || *a == *b;
    return PyBool_FromLong(equal == (op == Py_EQ));
}

// str and repr from the core object's text form (short for str, full for repr).
template <class Record>
PyObject* core_object_str(PyObject* self) {
    auto* core = core_of<Record>(self);
    if (!core) return nullptr;
    std::string text = core->to_string(false);
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

template <class Record>
PyObject* core_object_repr(PyObject* self) {
    auto* core = core_of<Record>(self);
    if (!core) return nullptr;
    std::string text = core->to_string(true);
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

extern const char properties_attribute_doc[];
extern const char id_attribute_doc[];

}  // namespace veltrane

// The two PyGetSetDef rows that every record type except Properties carries.
#define CORE_OBJECT_GETSETS(Record)                                                          \
    {"properties", veltrane::get_properties<Record>, veltrane::set_properties<Record>,       \
     veltrane::properties_attribute_doc, nullptr},                                           \
    {                                                                                        \
        "_id", veltrane::get_id<Record>, veltrane::set_id<Record>, veltrane::id_attribute_doc, \
            nullptr                                                                          \
    }
