// `VtzStream`: one open vtz file, written one call at a time or read on demand.

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "component/component.hpp"
#include "core/codec/vtz_stream.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "python/component_object.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"
#include "python/vtz_objects.hpp"
#include "store/open_vtz_stream.hpp"
#include "technology/technology.hpp"

namespace veltrane {

namespace {

// ------------------------------------------------------------------ instance record

struct VtzStreamObject {
    // Instances come from PyType_GenericNew, which zero-fills the memory, so held_objects and
    // config_dict start null before init runs. Every access to the stream goes through
    // open_stream, except the config getter and the text forms.
    PyObject_HEAD
    // Empty before initialisation, after close and after a failed initialisation.
    std::shared_ptr<ostra::AbstractVtzStream> stream;
    // One strong reference to every object the loads returned; null without an open stream.
    std::unordered_set<PyObject*>* held_objects;
    // The configuration read from the file (read mode only), or null.
    PyObject* config_dict;
};

// The cast holds because PyObject_HEAD is the record's first member and the type allocates
// sizeof(VtzStreamObject) for each instance.
VtzStreamObject* record_of(PyObject* self) { return reinterpret_cast<VtzStreamObject*>(self); }

// Raised by open_stream for an instance that was never opened, failed to open, or is closed.
const char closed_message[] = "VtzStream instance already closed.";

// Closes and drops the stream, the held objects and the configuration; the close's messages are
// left in the returned handler for the caller to raise or drop. Without `complete` the stream is
// discarded instead of closed: a file being written is left as it was before the stream opened.
ostra::ErrorHandler vtz_stream_release(VtzStreamObject* record, bool complete = true) {
    ostra::ErrorHandler error;
    if (record->stream) {
        // Moving the pointer out first leaves the record empty before close or discard run. Code
        // reached during the close, including a second release, then finds no stream instead of
        // closing it twice.
        std::shared_ptr<ostra::AbstractVtzStream> stream = std::move(record->stream);
        if (complete)
            call_core([&] { stream->close(error); });
        else
            stream->discard();
        // Undoes the set_owner(self) made in init once the stream no longer belongs to the record.
        set_owner(*stream, nullptr);
    }
    if (record->held_objects) {
        // Same pattern as for the stream: the set is detached before any reference is dropped,
        // because each Py_DECREF may run a destructor that calls back into this object.
        std::unordered_set<PyObject*>* held = record->held_objects;
        record->held_objects = nullptr;
        // The set holds exactly one reference per object, because held_list increments only for a
        // pointer newly inserted.
        for (PyObject* object : *held) Py_DECREF(object);
        delete held;
    }
    // Py_CLEAR nulls the field before decrementing, so a repeated release finds nothing left to
    // drop.
    Py_CLEAR(record->config_dict);
    // Callers decide what to do with the close's messages. close() and init raise them, while
    // dealloc, __exit__ and the discard after a failed write drop them.
    return error;
}

// The open stream, or null with the closed error.
ostra::AbstractVtzStream* open_stream(PyObject* self) {
    ostra::AbstractVtzStream* stream = record_of(self)->stream.get();
    // An empty pointer and a stream flagged closed give the same RuntimeError.
    if (!stream || stream->closed) {
        PyErr_SetString(PyExc_RuntimeError, closed_message);
        return nullptr;
    }
    return stream;
}

// A new list of the objects' Python objects, each also held by the instance while it is open.
template <class Core>
PyObject* held_list(PyObject* self, const std::vector<std::shared_ptr<Core>>& objects,
                    PyObject* (*to_python)(const std::shared_ptr<Core>&)) {
    PyRef list(PyList_New(static_cast<Py_ssize_t>(objects.size())));
    if (!list) return nullptr;
    std::unordered_set<PyObject*>* held = record_of(self)->held_objects;
    for (size_t i = 0; i < objects.size(); ++i) {
        PyObject* item = to_python(objects[i]);
        // On a failed conversion, PyRef drops the partial list. Items already added to the held
        // set stay held until the next release.
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
        // `held` is null once the stream is closed, and then nothing is retained.
        // insert(...).second is true only for a pointer not yet present, so a Python object
        // returned by two loads gains one extra reference, not two.
        if (held && held->insert(item).second) Py_INCREF(item);
    }
    return list.release();
}

// Ends a stream whose write failed without completing it, so that no later close or deletion
// replaces the file by the part written so far; the pending exception says so in a note.
void vtz_stream_discard_after_failure(PyObject* self) {
    // Takes the pending exception out of the error indicator, so the release below runs with no
    // exception set.
    PyObject* pending = PyErr_GetRaisedException();
    vtz_stream_release(record_of(self), false);
    if (pending) {
        // The note is attached only to a pending exception. A failing add_note is ignored:
        // PyErr_Clear drops its error and the original exception is restored unchanged.
        PyRef note(PyObject_CallMethod(
            pending, "add_note", "s",
            "The VtzStream was discarded: the file it was writing was left as it was."));
        PyErr_Clear();
    }
    PyErr_SetRaisedException(pending);
}

// ------------------------------------------------------------------ lifecycle

void vtz_stream_dealloc(PyObject* self) {
    auto* record = record_of(self);
    // Closing may run Python code (stored defaults): keep a pending exception out of its way,
    // and drop whatever the close reports. A stream dropped while an exception is being raised
    // (Ctrl-C between its construction and the start of its with block) is discarded: completing
    // it would replace the file by the part written so far.
    PyObject* pending = PyErr_GetRaisedException();
    vtz_stream_release(record, pending == nullptr);
    // Anything the release left in the error indicator is dropped, so only the exception saved
    // above is restored.
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
    // The shared_ptr member is destroyed explicitly because tp_free only frees memory and runs no
    // C++ destructors. The release above has already emptied it.
    std::destroy_at(&record->stream);
    Py_TYPE(self)->tp_free(self);
}

// Accepts a filename, an optional mode that must be exactly "r" or "w", and the set_config flag.
// Calling __init__ again on a live instance first releases its current stream with complete=true,
// so a stream writing "a.vtz" is completed before "b.vtz" opens. An error reported by that close
// aborts the new open.
int vtz_stream_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", "mode", "set_config", nullptr};
    PyObject* path_bytes = nullptr;
    const char* mode = "r";
    int set_config = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|sp:VtzStream", const_cast<char**>(keywords),
                                     PyUnicode_FSConverter, &path_bytes, &mode, &set_config))
        return -1;
    // PyRef owns the converted path, so every early return releases it.
    PyRef path_owner(path_bytes);
    const std::string_view mode_text(mode);
    if (mode_text != "r" && mode_text != "w") {
        PyErr_SetString(PyExc_ValueError, "Argument 'mode' must be one of 'r' or 'w'.");
        return -1;
    }
    auto* record = record_of(self);
    if (status_to_python_error(vtz_stream_release(record))) return -1;

    const std::string path(PyBytes_AS_STRING(path_bytes),
                           static_cast<size_t>(PyBytes_GET_SIZE(path_bytes)));
    const bool write = mode_text == "w";
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::AbstractVtzStream> stream;
    // Opening the file (and reading its tables) touches no Python object: Python threads run
    // meanwhile.
    if (!call_core_unlocked(config_snapshot(), [&] {
            // Write mode always builds a current-format VtzStream. Read mode goes through
            // open_vtz_stream, which returns the abstract type, so the stream may be of a legacy
            // class.
            if (write)
                stream = std::make_shared<ostra::VtzStream>(
                    path, ostra::AbstractVtzStream::write_mode, error);
            else
                stream = ostra::open_vtz_stream(path, error);
        }))
        return -1;
    // The path bytes can go now: `path` keeps a copy for the error message below.
    path_owner.reset();
    if (status_to_python_error(error)) return -1;
    // open_vtz_stream can return nothing without recording an error in the handler.
    if (!stream) {
        PyErr_SetString(PyExc_RuntimeError, ("Unable to open '" + path + "'.").c_str());
        return -1;
    }

    // Only read mode has a stored configuration. config_dict stays null in write mode, so the
    // config attribute reads None.
    PyObject* config = nullptr;
    if (!write) {
        config = stored_vtz_config(*stream, set_config != 0, error);
        // Nothing has been stored in the record yet, so a failure here leaves the instance without
        // a stream, like any failed init.
        if (!config) return -1;
    }
    // The record is filled only after every check has passed.
    record->stream = std::move(stream);
    record->config_dict = config;
    set_owner(*record->stream, self);
    // held_objects is created together with an open stream and destroyed with it in
    // vtz_stream_release.
    record->held_objects = new std::unordered_set<PyObject*>();
    record->held_objects->max_load_factor(1.0f);
    return 0;
}

// ------------------------------------------------------------------ methods

PyObject* vtz_stream_close(PyObject* self, PyObject*) {
    // A second close finds nothing to release, so calling close twice is harmless.
    if (status_to_python_error(vtz_stream_release(record_of(self)))) return nullptr;
    Py_RETURN_NONE;
}


// A set of str from names, or of (name, version) tuples from pairs.
PyObject* name_set(const std::set<std::string>& names) {
    // A failed text conversion or PySet_Add returns null, and PyRef drops the partial set. Names
    // come from a std::set, so no duplicates reach PySet_Add.
    PyRef set(PySet_New(nullptr));
    if (!set) return nullptr;
    for (const std::string& name : names) {
        PyRef item(text_to_python(name));
        if (!item || PySet_Add(set.get(), item.get()) < 0) return nullptr;
    }
    return set.release();
}

// Each pair becomes a 2-tuple, so a technology named "tech" with version "1.0" is added as
// ("tech", "1.0").
PyObject* name_set(const std::set<std::pair<std::string, std::string>>& pairs) {
    PyRef set(PySet_New(nullptr));
    if (!set) return nullptr;
    for (const auto& [name, version] : pairs) {
        PyRef first(text_to_python(name));
        if (!first) return nullptr;
        PyRef second(text_to_python(version));
        if (!second) return nullptr;
        PyRef item(PyTuple_Pack(2, first.get(), second.get()));
        if (!item || PySet_Add(set.get(), item.get()) < 0) return nullptr;
    }
    return set.release();
}

// Works for any stream class opened in read mode, legacy ones included, unlike data().
// only_explicit is passed both to component_names and to technology_names.
PyObject* vtz_stream_contents(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"only_explicit", nullptr};
    int only_explicit = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:contents", const_cast<char**>(keywords),
                                     &only_explicit))
        return nullptr;
    ostra::AbstractVtzStream* stream = open_stream(self);
    if (!stream) return nullptr;
    if (stream->mode != ostra::AbstractVtzStream::read_mode) {
        PyErr_SetString(PyExc_RuntimeError,
                        "VtzStream not opened in read mode. Contents unavailable.");
        return nullptr;
    }
    ostra::ErrorHandler error;
    std::set<std::string> components;
    // Component names are placed in the dict before technology names are read. A later failure
    // still returns null, and PyRef drops the partial dict.
    if (!call_core([&] { components = stream->component_names(only_explicit != 0, error); }) ||
        finish_vtz_read(*stream, error))
        return nullptr;
    PyRef result(PyDict_New());
    if (!result) return nullptr;
    PyRef component_set(name_set(components));
    if (!component_set || PyDict_SetItemString(result.get(), "components", component_set.get()) < 0)
        return nullptr;
    std::set<std::pair<std::string, std::string>> technologies;
    if (!call_core([&] { technologies = stream->technology_names(only_explicit != 0, error); }) ||
        finish_vtz_read(*stream, error))
        return nullptr;
    PyRef technology_set(name_set(technologies));
    if (!technology_set ||
        PyDict_SetItemString(result.get(), "technologies", technology_set.get()) < 0)
        return nullptr;
    return result.release();
}

// With a name, load_component(name) is used and only_explicit has no effect; without one,
// load_components(only_explicit). Every returned object is also held by the instance until it
// closes.
PyObject* vtz_stream_load_component(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"name", "only_explicit", nullptr};
    const char* name = nullptr;
    int only_explicit = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|sp:load_component",
                                     const_cast<char**>(keywords), &name, &only_explicit))
        return nullptr;
    ostra::AbstractVtzStream* stream = open_stream(self);
    if (!stream) return nullptr;
    ostra::ErrorHandler error;
    std::vector<std::shared_ptr<ostra::Component>> components;
    if (!call_core([&] {
            components = name ? stream->load_component(name, error)
                              : stream->load_components(only_explicit != 0, error);
        }) ||
        finish_vtz_read(*stream, error))
        return nullptr;
    return held_list(self, components, component_to_python);
}

PyObject* vtz_stream_load_technology(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"name", "version", "only_explicit", nullptr};
    const char* name = nullptr;
    const char* version = nullptr;
    int only_explicit = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ssp:load_technology",
                                     const_cast<char**>(keywords), &name, &version,
                                     &only_explicit))
        return nullptr;
    ostra::AbstractVtzStream* stream = open_stream(self);
    if (!stream) return nullptr;
    ostra::ErrorHandler error;
    std::vector<std::shared_ptr<ostra::Technology>> technologies;
    if (!call_core([&] {
            // With both name and version, a direct lookup is made. Otherwise all technologies
            // (only explicit ones by default) are loaded and filtered here by whichever of name
            // and version was given; name "tech" alone, for example, keeps every stored version of
            // "tech".
            if (name && version) {
                technologies = stream->load_technology(name, version, error);
                return;
            }
            for (auto& technology : stream->load_technologies(only_explicit != 0, error)) {
                if ((!name || technology->name == name) &&
                    (!version || technology->version == version))
                    technologies.push_back(std::move(technology));
            }
        }) ||
        finish_vtz_read(*stream, error))
        return nullptr;
    return held_list(self, technologies, technology_to_python);
}

// Needs an open current-format stream in write mode and writes each argument in order. On the
// first failure the stream is discarded, so everything written through it, in this call and in
// earlier ones, is lost and the file stays as it was. Returning self allows
// stream.write(a).write(b).
PyObject* vtz_stream_write(PyObject* self, PyObject* args) {
    ostra::AbstractVtzStream* stream = open_stream(self);
    if (!stream) return nullptr;
    auto* current = dynamic_cast<ostra::VtzStream*>(stream);
    // A legacy stream fails the cast and gets the same message as a stream opened for reading.
    if (!current || stream->mode != ostra::AbstractVtzStream::write_mode) {
        PyErr_SetString(PyExc_RuntimeError, "VtzStream must be opened in write mode.");
        return nullptr;
    }
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!write_python_object(*current, PyTuple_GET_ITEM(args, i))) {
            vtz_stream_discard_after_failure(self);
            return nullptr;
        }
    }
    return Py_NewRef(self);
}

PyObject* vtz_stream_enter(PyObject* self, PyObject*) {
    // Refuses a closed or unopened stream, so a with block cannot start on one.
    if (!open_stream(self)) return nullptr;
    return Py_NewRef(self);
}

// A block that ends normally closes the stream, completing a file being written; a block left by
// an exception discards it, leaving the file as it was, and lets the exception go on.
PyObject* vtz_stream_exit(PyObject* self, PyObject* args) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // Exactly three positional arguments are required, as the with statement always passes.
    if (!PyArg_UnpackTuple(args, "__exit__", 3, 3, &type, &value, &traceback)) return nullptr;
    // A None type means the block ended normally, and any error reported by the close is raised
    // from __exit__.
    if (type == Py_None) return vtz_stream_close(self, nullptr);
    // The handler returned by the discard is dropped. Returning None, which is falsy, lets the
    // block's exception propagate.
    vtz_stream_release(record_of(self), false);
    Py_RETURN_NONE;
}

// Reads every top-level record of a current-format stream into a list, in stored order, as
// load_full_vtz does. Unlike the load methods, the returned objects are not added to the
// instance's held objects.
PyObject* vtz_stream_data(PyObject* self, PyObject*) {
    ostra::AbstractVtzStream* stream = open_stream(self);
    if (!stream) return nullptr;
    auto* current = dynamic_cast<ostra::VtzStream*>(stream);
    // Streams of format version 6 or lower, or of a class other than VtzStream, are refused.
    if (!current || stream->version <= 6) {
        PyErr_SetString(PyExc_RuntimeError,
                        "This VtzStream uses a older version of the vtz format. It does not "
                        "support this function.");
        return nullptr;
    }
    // A copy: reading never changes the list, but closing from a callback would.
    const std::vector<ostra::LocationEntry> entries = current->top_level;
    PyRef list(PyList_New(static_cast<Py_ssize_t>(entries.size())));
    if (!list) return nullptr;
    ostra::ErrorHandler error;
    for (size_t i = 0; i < entries.size(); ++i) {
        PyObject* item = read_python_object(static_cast<uint64_t>(entries[i].location),
                                            entries[i].type_tag, *current, error);
        if (finish_vtz_read(*current, error) || !item) {
            Py_XDECREF(item);
            return nullptr;
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// Each docstring starts with a signature line ending in "--", from which Python takes
// __text_signature__. $self marks the bound instance argument.
PyMethodDef vtz_stream_methods[] = {
    {"close", method_cast<vtz_stream_close>(), METH_NOARGS, "close($self)\n--\n\nClose the stream."},
    {"contents", method_cast<vtz_stream_contents>(), METH_VARARGS | METH_KEYWORDS,
     "contents($self, only_explicit=True)\n--\n\n"
     "Index of the stream contents.\n\n"
     "Args:\n"
     "    only_explicit: If set, only list objects explicitly written to the stream, not their\n"
     "      dependencies.\n\n"
     "Returns:\n"
     "    dict[Literal[\"components\", \"technologies\"], set[str] | set[tuple[str, str]]]:\n"
     "    Component names and technology (name, version) pairs."},
    {"load_component", method_cast<vtz_stream_load_component>(), METH_VARARGS | METH_KEYWORDS,
     "load_component($self, name=None, only_explicit=True)\n--\n\n"
     "Load components from this stream.\n\n"
     "Args:\n"
     "    name: Name of the components to load (all stored components of that name, whatever\n"
     "      'only_explicit' says). If not set, all components are loaded.\n"
     "    only_explicit: If set, only load components explicitly written to the stream.\n\n"
     "Returns:\n"
     "    list[Component]: Loaded components."},
    {"load_technology", method_cast<vtz_stream_load_technology>(), METH_VARARGS | METH_KEYWORDS,
     "load_technology($self, name=None, version=None, only_explicit=True)\n--\n\n"
     "Load technologies from this stream.\n\n"
     "Args:\n"
     "    name: Name of the technologies to load.\n"
     "    version: Version of the technologies to load. With both name and version set, all\n"
     "      stored technologies are searched, whatever 'only_explicit' says.\n"
     "    only_explicit: If set, only load technologies explicitly written to the stream.\n\n"
     "Returns:\n"
     "    list[Technology]: Loaded technologies."},
    {"write", method_cast<vtz_stream_write>(), METH_VARARGS,
     "write($self, *args)\n--\n\n"
     "Write objects to this vtz stream file.\n\n"
     "Args:\n"
     "    *args: Objects to write. Dependencies (technologies, referenced components, ...) are\n"
     "      included automatically, each stored once.\n\n"
     "Returns:\n"
     "    VtzStream: This stream."},
    {"data", method_cast<vtz_stream_data>(), METH_NOARGS,
     "data($self)\n--\n\n"
     "List of all objects stored in the vtz stream file.\n\n"
     "Returns:\n"
     "    list: The objects written explicitly, in the order they were stored."},
    {"__enter__", method_cast<vtz_stream_enter>(), METH_NOARGS,
     "__enter__($self, /)\n--\n\n"
     "The stream itself, for a with block."},
    {"__exit__", method_cast<vtz_stream_exit>(), METH_VARARGS,
     "__exit__($self, exc_type, exc_value, traceback, /)\n--\n\n"
     "Close the stream when the block ends normally; discard it when an exception leaves the\n"
     "block (a file being written is then left as it was)."},
    {nullptr, nullptr, 0, nullptr},
};

// ------------------------------------------------------------------ attributes

PyObject* vtz_stream_get_properties(PyObject* self, void*) {
    // Closed or unopened streams raise RuntimeError through open_stream. Otherwise the shared base
    // helper reads the stream's properties.
    ostra::AbstractVtzStream* stream = open_stream(self);
    return stream ? base_get_properties(*stream) : nullptr;
}

int vtz_stream_set_properties(PyObject* self, PyObject* value, void*) {
    // Deletion (a null value) is refused before the stream is checked, so it fails the same way on
    // open and closed instances.
    if (!value) return raise_cannot_delete("properties");
    ostra::AbstractVtzStream* stream = open_stream(self);
    return stream ? base_set_properties(*stream, value) : -1;
}

// The _id accessors follow the same pattern as properties, acting on the open stream.
PyObject* vtz_stream_get_id(PyObject* self, void*) {
    ostra::AbstractVtzStream* stream = open_stream(self);
    return stream ? base_get_id(*stream) : nullptr;
}

int vtz_stream_set_id(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("_id");
    ostra::AbstractVtzStream* stream = open_stream(self);
    return stream ? base_set_id(*stream, value) : -1;
}

// Does not check the stream. After close, the release has cleared config_dict and this returns
// None; in write mode it is always None.
PyObject* vtz_stream_get_config(PyObject* self, void*) {
    PyObject* config = record_of(self)->config_dict;
    return Py_NewRef(config ? config : Py_None);
}

// config has no setter, so assigning to it raises AttributeError.
PyGetSetDef vtz_stream_getset[] = {
    {"properties", vtz_stream_get_properties, vtz_stream_set_properties, properties_attribute_doc,
     nullptr},
    {"_id", vtz_stream_get_id, vtz_stream_set_id, id_attribute_doc, nullptr},
    {"config", vtz_stream_get_config, nullptr,
     "dict[str, object] | None: Configuration present in vtz files (read only).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ------------------------------------------------------------------ text forms

PyObject* vtz_stream_text(PyObject* self, bool repr) {
    // An instance without a stream gives fixed text. Otherwise the stream's own to_string produces
    // the text, with `repr` choosing its form.
    const auto& stream = record_of(self)->stream;
    if (!stream) return PyUnicode_FromString(repr ? "VtzStream(...)" : "VtzStream closed");
    return text_to_python(stream->to_string(repr));
}

PyObject* vtz_stream_str(PyObject* self) { return vtz_stream_text(self, false); }
PyObject* vtz_stream_repr(PyObject* self) { return vtz_stream_text(self, true); }

// The with-block example relies on __exit__: completing the stream at the end of the block is what
// writes "cells.vtz".
const char vtz_stream_doc[] =
    "VtzStream(filename, mode=\"r\", set_config=True)\n"
    "--\n\n"
    "Create a VtzStream object for writing or loading vtz files.\n\n"
    "Args:\n"
    "    filename: Path to the vtz file.\n"
    "    mode: \"r\" to read an existing file, \"w\" to write a new one.\n"
    "    set_config: When reading, apply the configuration stored in the file to 'config'.\n\n"
    "A stream opened for writing replaces the file at 'filename' only when it is completed: by\n"
    "close(), at the end of a with block, or when the stream is deleted. It is discarded instead,\n"
    "leaving the file as it was, when an exception (KeyboardInterrupt included) leaves its with\n"
    "block, when one of its writes fails (that write's exception ends the stream), and when an\n"
    "exception drops it before its with block began.\n\n"
    "    with VtzStream(\"cells.vtz\", \"w\") as stream:\n"
    "        for cell in cells:\n"
    "            stream.write(cell)";

}  // namespace

// ------------------------------------------------------------------ type object

PyTypeObject vtz_stream_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.VtzStream",               /* tp_name */
    sizeof(VtzStreamObject),            /* tp_basicsize */
    0,                                  /* tp_itemsize */
    vtz_stream_dealloc,                 /* tp_dealloc */
    0,                                  /* tp_vectorcall_offset */
    nullptr,                            /* tp_getattr */
    nullptr,                            /* tp_setattr */
    nullptr,                            /* tp_as_async */
    guarded<vtz_stream_repr>,                    /* tp_repr */
    nullptr,                            /* tp_as_number */
    nullptr,                            /* tp_as_sequence */
    nullptr,                            /* tp_as_mapping */
    nullptr,                            /* tp_hash */
    nullptr,                            /* tp_call */
    guarded<vtz_stream_str>,                     /* tp_str */
    nullptr,                            /* tp_getattro */
    nullptr,                            /* tp_setattro */
    nullptr,                            /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                 /* tp_flags */
    vtz_stream_doc,                     /* tp_doc */
    nullptr,                            /* tp_traverse */
    nullptr,                            /* tp_clear */
    nullptr,                            /* tp_richcompare */
    0,                                  /* tp_weaklistoffset */
    nullptr,                            /* tp_iter */
    nullptr,                            /* tp_iternext */
    vtz_stream_methods,                 /* tp_methods */
    nullptr,                            /* tp_members */
    vtz_stream_getset,                  /* tp_getset */
    nullptr,                            /* tp_base */
    nullptr,                            /* tp_dict */
    nullptr,                            /* tp_descr_get */
    nullptr,                            /* tp_descr_set */
    0,                                  /* tp_dictoffset */
    guarded<vtz_stream_init>,                    /* tp_init */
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

}  // namespace veltrane
