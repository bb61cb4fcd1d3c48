// Module functions over the JSON object store: _dependencies, _export, _import and _store_type.

#include <memory>
#include <sstream>
#include <string>

#include "core/codec/json_store.hpp"
#include "core/error_handler.hpp"
#include "core/type_tag.hpp"
#include "python/config_object.hpp"
#include "python/py_parametric_data.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/stored_objects.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"
#include "store/json_content.hpp"
#include "store/legacy/vtz6_stream.hpp"
#include "technology/technology.hpp"

namespace veltrane {

namespace {

// Whether the call failed: a Python exception raised inside a conversion stands (it names the
// cause better than the store's summary of it); otherwise the handler's status is converted.
bool report(const ostra::ErrorHandler& error) {
    // Checked before the handler so that an exception raised inside a conversion is the one the
    // caller sees; status_to_python_error is then skipped, so the handler's message and warnings
    // are dropped.
    if (PyErr_Occurred()) return true;
    return status_to_python_error(error);
}

// TypeError "Invalid object type found: %d." unless an error is already pending.
void raise_invalid_object_type(const std::shared_ptr<ostra::BaseType>& object) {
    // Leaves in place an exception the failed conversion already set; a null object reports type
    // 0.
    if (PyErr_Occurred()) return;
    PyErr_Format(PyExc_TypeError, "Invalid object type found: %d.",
                 object ? static_cast<int>(object->tag_value()) : 0);
}

// Files every positional argument as a top-level object; false with a Python exception.
bool store_python_objects(ostra::Store& store, PyObject* args, ostra::ErrorHandler& error) {
    // The macro does no type check, so `args` must be the positional-argument tuple.
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < count; ++i) {
        // Stops at the first failure and leaves the earlier objects filed; a false from
        // add_python_object already carries a Python exception, while report catches errors the
        // store only recorded in the handler.
        if (!add_python_object(store, PyTuple_GET_ITEM(args, i), error)) return false;
        if (report(error)) return false;
    }
    return true;
}

// {key: Python object} of the objects a store handed out.
PyObject* objects_to_python_dict(const ostra::Store::ObjectMap& objects) {
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, object] : objects) {
        // stored_object_to_python can return null with no exception set, for a tag without a
        // converter or a model or stepper with no Python object; raise_invalid_object_type then
        // turns that into TypeError.
        PyRef value(stored_object_to_python(object));
        if (!value) {
            raise_invalid_object_type(object);
            return nullptr;
        }
        // Keys are decoded with 'replace', so bytes that are not UTF-8 become U+FFFD instead of
        // failing the call.
        PyRef name(PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()),
                                        "replace"));
        if (!name || PyDict_SetItem(dict.get(), name.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

}  // namespace

PyObject* dependencies_function(PyObject*, PyObject* args) {
    // The store is built from the handler alone, with no file or buffer, so filing and closing it
    // only hands out store ids and collects the objects.
    ostra::ErrorHandler error;
    ostra::Store store(error);
    // On failure the store is destroyed without close.
    if (!store_python_objects(store, args, error)) return nullptr;
    ostra::Store::ObjectMap objects;
    // close fills `objects` with every object the store handed out, keyed by store id.
    store.close(error, &objects);
    if (report(error)) return nullptr;
    return objects_to_python_dict(objects);
}

PyObject* export_function(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* filename = nullptr;
    if (kwargs) {
        filename = PyDict_GetItemString(kwargs, "filename");  // borrowed
        // Any other keyword fails: {'filename': f, 'x': 1} has size 2 > 1, and {'x': 1} has size 1
        // > 0.
        if (PyDict_GET_SIZE(kwargs) > (filename ? 1 : 0)) {
            PyErr_SetString(PyExc_RuntimeError,
                            "Only 'filename' is accepted as a keyword argument.");
            return nullptr;
        }
    }
    ostra::ErrorHandler error;
    std::unique_ptr<ostra::Store> store;
    std::shared_ptr<std::stringstream> memory;
    // filename=None counts as absent: the data goes to memory and the bytes are returned.
    if (filename && filename != Py_None) {
        PyObject* converted = nullptr;
        // Accepts str, bytes or a path-like object and gives a bytes path in the file-system
        // encoding; on 0 the exception is set, otherwise `converted` holds a new reference that
        // `path` takes over.
        if (!PyUnicode_FSConverter(filename, &converted)) return nullptr;
        PyRef path(converted);
        store = std::make_unique<ostra::Store>(std::string(PyBytes_AS_STRING(path.get()),
                                                           PyBytes_GET_SIZE(path.get())),
                                               ostra::Store::writing, error);
    } else {
        // Shared with the store so that its text can still be read here after close.
        memory = std::make_shared<std::stringstream>();
        store = std::make_unique<ostra::Store>(memory, ostra::Store::writing, error);
    }
    // Catches a failure the store recorded while opening, before anything is filed.
    if (report(error)) return nullptr;
    if (!store_python_objects(*store, args, error)) {
        // The file at the path stays as it was: an incomplete store is never written.
        store->discard();
        return nullptr;
    }
    ostra::Store::ObjectMap objects;
    store->close(error, &objects);
    if (report(error)) return nullptr;
    PyRef dict(objects_to_python_dict(objects));
    if (!dict) return nullptr;
    if (!memory) return dict.release();
    const std::string text = memory->str();
    PyRef bytes(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!bytes) return nullptr;
    // PyTuple_Pack takes its own references to both items, so PyRef releasing ours on return stays
    // balanced; the result is (dict, bytes).
    return PyTuple_Pack(2, dict.get(), bytes.get());
}

PyObject* import_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", "byte_repr", "set_config", nullptr};
    PyObject* filename = nullptr;
    PyObject* byte_repr = nullptr;
    int set_config = 0;
    // '|O&Op' makes all three optional: `filename` goes through PyUnicode_FSConverter and arrives
    // as a new bytes reference, `byte_repr` is borrowed as given, and `set_config` is any object's
    // truth value.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O&Op:_import", const_cast<char**>(keywords),
                                     PyUnicode_FSConverter, &filename, &byte_repr, &set_config))
        return nullptr;
    // Owns the converted path; null when no filename was passed.
    PyRef path(filename);
    const bool has_bytes = byte_repr && byte_repr != Py_None;
    // Both given or neither fails: a path with bytes is true == true, and no path with None bytes
    // is false == false.
    if (static_cast<bool>(path) == has_bytes) {
        PyErr_SetString(PyExc_RuntimeError,
                        "One (and only one) of 'filename' or 'byte_repr' must be set.");
        return nullptr;
    }
    ostra::ErrorHandler error;
    std::unique_ptr<ostra::Store> store;
    if (path) {
        store = std::make_unique<ostra::Store>(
            std::string(PyBytes_AS_STRING(path.get()), PyBytes_GET_SIZE(path.get())),
            ostra::Store::reading, error);
    } else {
        // Checked here rather than in the format so that byte_repr=None still counts as absent.
        if (!PyBytes_Check(byte_repr)) {
            PyErr_SetString(PyExc_TypeError, "Argument 'byte_repr' must be a bytes instance.");
            return nullptr;
        }
        auto memory = std::make_shared<std::stringstream>(
            std::string(PyBytes_AS_STRING(byte_repr), PyBytes_GET_SIZE(byte_repr)));
        store = std::make_unique<ostra::Store>(memory, ostra::Store::reading, error);
    }
    if (report(error)) return nullptr;
    // The configuration is read before the objects; with set_config the stored values are applied
    // to the live configuration once its dict is built.
    PyRef config(config_from_json(*store, set_config != 0, error, technology_to_python));
    std::vector<std::shared_ptr<ostra::BaseType>> objects;
    // Objects are read only when the configuration read raised nothing and recorded no failure;
    // otherwise the list stays empty.
    if (!PyErr_Occurred() && !error.failed()) objects = ostra::read_store_object(*store, error);
    // Closed whatever happened before it, so a failure of close itself also reaches report.
    store->close(error);
    if (report(error)) return nullptr;
    // Only reached when neither the handler nor Python reported a failure, so a generic message is
    // raised.
    if (!config) {
        PyErr_SetString(PyExc_RuntimeError, "Error deserializing config.");
        return nullptr;
    }
    // The slots start null and each is filled by PyList_SET_ITEM, which steals the reference; a
    // list left partly filled by an early return is still freed, as list deallocation skips null
    // slots.
    PyRef list(PyList_New(static_cast<Py_ssize_t>(objects.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < objects.size(); ++i) {
        PyObject* object = stored_object_to_python(objects[i]);
        if (!object) {
            raise_invalid_object_type(objects[i]);
            return nullptr;
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), object);
    }
    return PyTuple_Pack(2, list.get(), config.get());
}

PyObject* store_type_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"type_id", nullptr};
    PyObject* type_id = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_store_type", const_cast<char**>(keywords),
                                     &type_id))
        return nullptr;
    // A name maps to the first tag from 1 up whose type_name equals it; tag 0 is never matched.
    if (PyUnicode_Check(type_id)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(type_id, &size);
        if (!text) return nullptr;
        const std::string_view name(text, static_cast<size_t>(size));
        for (unsigned tag = 1; tag < ostra::type_tag_count; ++tag)
            if (ostra::type_name(static_cast<uint8_t>(tag)) == name) return PyLong_FromLong(tag);
    } else if (PyLong_Check(type_id)) {
        const long long value = PyLong_AsLongLong(type_id);
        if (value == -1 && PyErr_Occurred()) return nullptr;
        // Only the low byte counts: 258 & 0xFF is 2, so 258 gives the same name as 2.
        const auto tag = static_cast<uint8_t>(value & 0xFF);
        if (tag >= 1 && tag < ostra::type_tag_count) {
            const std::string_view name = ostra::type_name(tag);
            return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
        }
    } else {
        PyErr_SetString(PyExc_TypeError, "Expected str or int type.");
        return nullptr;
    }
    // Reached for a name no tag has, or an integer whose low byte is outside 1 to type_tag_count -
    // 1.
    PyErr_SetString(PyExc_ValueError, "Invalid 'type_id'.");
    return nullptr;
}

PyObject* from_bytes_function(PyObject*, PyObject* args) {
    if (PyTuple_GET_SIZE(args) != 1) {
        PyErr_SetString(PyExc_RuntimeError, "Exactly 1 positional argument expected.");
        return nullptr;
    }
    PyObject* data = PyTuple_GET_ITEM(args, 0);
    if (!PyBytes_Check(data)) {
        PyErr_SetString(PyExc_TypeError, "Object to convert must be a bytes instance.");
        return nullptr;
    }
    // Declared outside the block so that the stream, its buffer and the loaded technologies are
    // destroyed before the result is returned.
    PyRef result;
    {
        ostra::ErrorHandler error;
        auto memory = std::make_shared<std::stringstream>(
            std::string(PyBytes_AS_STRING(data), PyBytes_GET_SIZE(data)));
        ostra::Vtz6Stream stream(memory, ostra::AbstractVtzStream::read_mode, error);
        if (status_to_python_error(error)) return nullptr;
        std::vector<std::shared_ptr<ostra::Technology>> technologies =
            stream.load_technologies(true, error);
        if (status_to_python_error(error)) return nullptr;
        // Only a stream holding exactly one technology, whose parametric data is a
        // PyParametricData with a dict of kwargs, can yield an object; every other case falls
        // through to the RuntimeError below.
        if (technologies.size() == 1 && technologies[0]) {
            auto* parametric =
                dynamic_cast<PyParametricData*>(technologies[0]->parametric_data.get());
            PyObject* kwargs = parametric ? parametric->kwargs() : nullptr;
            if (kwargs && PyDict_Check(kwargs)) {
                PyRef key(PyUnicode_FromString(""));
                if (!key) return nullptr;
                // PyDict_GetItemWithError returns a borrowed value, or null with no exception when
                // the key is absent; Py_XNewRef makes the value owned.
                result = PyRef(Py_XNewRef(PyDict_GetItemWithError(kwargs, key.get())));
                if (!result && PyErr_Occurred()) return nullptr;
            }
        }
    }
    if (!result) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid byte-representation for Python object.");
        return nullptr;
    }
    return result.release();
}

// The text before '\n--\n\n' is the call signature CPython reads into __text_signature__; the rest
// is the docstring.
const char from_bytes_doc[] = "_from_bytes(obj)\n--\n\nInternal use (deprecated).";

const char dependencies_doc[] =
    "_dependencies(*args)\n--\n\n"
    "Collect the objects an export of the arguments would reference.\n\n"
    "Walks the dependency graph the way _export does, giving a store id to every object that\n"
    "lacks one, without serializing anything.\n\n"
    "Returns:\n"
    "    Dict of the referenced objects keyed by store id, the arguments included.";

const char export_doc[] =
    "_export(*args, filename=None)\n--\n\n"
    "Export the given objects.\n\n"
    "Args:\n"
    "    filename (str | None): File to export to. When None, the resulting byte string is\n"
    "      returned.\n\n"
    "Returns:\n"
    "    Dict of objects referenced in the exported data, and the byte string when no file\n"
    "    name is given.";

const char import_doc[] =
    "_import(filename=None, byte_repr=None, set_config=False)\n--\n\n"
    "Load the contents of a stored file or byte string.\n\n"
    "Args:\n"
    "    filename: File path.\n"
    "    byte_repr: Byte string.\n"
    "    set_config: If True, set the configuration values from those stored in the file,\n"
    "      display configuration excepted.\n\n"
    "Returns:\n"
    "    Tuple of the list of loaded objects and the dict of configuration values in force\n"
    "    when the store was created.";

const char store_type_doc[] =
    "_store_type(type_id)\n--\n\n"
    "Convert between string and numerical types of the package's objects.\n\n"
    "Args:\n"
    "    type_id (str | int): Type id to convert.\n\n"
    "Returns:\n"
    "    Converted type id (int or str).";

}  // namespace veltrane
