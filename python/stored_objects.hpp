#pragma once

// Objects of the module's own types inside stored Python values and JSON stores: which type an
// instance is, its core object, and the per-kind calls that put it into a vtz stream or a JSON
// store and bring it back as its Python object. The kinds are tried in one fixed order (the
// order of the type tags, with Model, TimeStepper and RandomVariable last), subclasses included.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.hpp"
#include "core/error_handler.hpp"

namespace ostra {
class Store;
class VtzStream;
}  // namespace ostra

namespace veltrane {

struct StoredKind {
    PyTypeObject* type;
    ostra::TypeTag tag;
    // Components and technologies are filed in a JSON store once and named by key.
    bool by_key;
    // The instance's core object; null with RuntimeError for an instance without one.
    std::shared_ptr<ostra::BaseType> (*core)(PyObject* object);
    // Writes the record (and what it refers to) into a stream open for writing: its location.
    int64_t (*write_record)(ostra::VtzStream& stream, const std::shared_ptr<ostra::BaseType>& core,
                            ostra::ErrorHandler& error);
    // Files the object in a JSON store and answers its key.
    std::string (*add_to_store)(ostra::Store& store, const std::shared_ptr<ostra::BaseType>& core,
                                bool top, ostra::ErrorHandler& error);
    // The kind's own JSON form (may throw, as every per-kind JSON writer).
    void (*to_json)(nlohmann::json& out, ostra::Store& store,
                    const std::shared_ptr<ostra::BaseType>& core, ostra::ErrorHandler& error);
};

// What the stored forms of Python values (py_native.cpp) need of the module's own types,
// installed by the extension module at start-up; all null before that (and in modules that carry
// the value forms without the types), when such objects have no stored form.
struct StoredObjectHooks {
    const StoredKind* (*kind_of)(PyObject* object) = nullptr;
    PyObject* (*read_record)(ostra::VtzStream& stream, uint64_t location,
                             ostra::ErrorHandler& error) = nullptr;
    PyObject* (*from_json)(ostra::Store& store, const nlohmann::json& data,
                           ostra::ErrorHandler& error) = nullptr;
    PyObject* (*reference_from_json)(ostra::Store& store, const std::string& key,
                                     ostra::ErrorHandler& error) = nullptr;
    PyObject* (*to_python)(const std::shared_ptr<ostra::BaseType>& core) = nullptr;
};
extern StoredObjectHooks stored_object_hooks;  // py_native.cpp

// Points `stored_object_hooks` at the functions below.
void install_stored_object_hooks();

// The kind of a Python object, first match in the writer's order; null for other objects.
const StoredKind* stored_kind_of(PyObject* object);

// The Python object of a core object by its type tag (new reference): the held value of a
// PyNative, the simulation-package object of a FathomBaseModel, the Python-backed model's own
// object, else the kind's unique Python object. Null without a Python error for tags (or classes)
// that no Python object stands for here; null with the error when a lookup fails.
PyObject* stored_object_to_python(const std::shared_ptr<ostra::BaseType>& core);

// The object recorded at a location of a stream open for reading, read with the kind its type
// tag names, as its Python object (new reference). Null without a Python error for a location
// missing from the index or a type tag without a kind; null with the reader's message in `error`
// when the record cannot be read.
PyObject* read_stored_object(ostra::VtzStream& stream, uint64_t location,
                             ostra::ErrorHandler& error);

// The object of one JSON form (its "type" tag picks the reader; 11 and 26 are refused, being
// stored by key) as its Python object (new reference). Null without a Python error for a tag
// without reader; readers record their failures in `error` and may throw.
PyObject* stored_object_from_json(ostra::Store& store, const nlohmann::json& data,
                                  ostra::ErrorHandler& error);

// The component or technology filed under a key, as its Python object (new reference). Null
// without a Python error when the key names anything else or nothing.
PyObject* stored_reference_from_json(ostra::Store& store, const std::string& key,
                                     ostra::ErrorHandler& error);

// Files one Python argument of `_export` or `_dependencies` as a top-level object: the core
// object of a module type, a medium around a simulation-package object, or a new PyNative
// holding any other value. False with a Python error (a core object that is missing).
bool add_python_object(ostra::Store& store, PyObject* object, ostra::ErrorHandler& error);

}  // namespace veltrane
