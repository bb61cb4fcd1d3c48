// The object-store module functions: write_vtz, load_vtz, load_full_vtz and _content_repr.

#include <memory>
#include <string>
#include <vector>

#include "component/component.hpp"
#include "core/codec/object_bytes.hpp"
#include "core/codec/vtz_stream.hpp"
#include "core/error_handler.hpp"
#include "core/native.hpp"
#include "python/component_arguments.hpp"
#include "python/py_native.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"
#include "python/vtz_objects.hpp"
#include "store/open_vtz_stream.hpp"
#include "technology/technology.hpp"

namespace veltrane {

namespace {

// Copies the bytes object made by PyUnicode_FSConverter into a std::string using the size Python
// reports rather than a terminating zero. The caller still owns `path_bytes` and must release it
// afterwards.
std::string path_text(PyObject* path_bytes) {
    return std::string(PyBytes_AS_STRING(path_bytes),
                       static_cast<size_t>(PyBytes_GET_SIZE(path_bytes)));
}

// Applies the stored configuration with `set_config`; it is read either way, so that a damaged
// section fails the call. False with a Python exception.
bool apply_config(ostra::AbstractVtzStream& stream, bool set_config, ostra::ErrorHandler& error) {
    // Only whether a dict came back matters here. Its reference is dropped at once, and Py_XDECREF
    // accepts the null that a failed read returns.
    PyObject* dict = stored_vtz_config(stream, set_config, error);
    Py_XDECREF(dict);
    return dict != nullptr;
}

// Builds a list with exactly `list.size()` slots and fills each with a new reference from
// technology_to_python, which PyList_SET_ITEM steals. If one conversion fails, the function
// returns null and PyRef drops the partly filled list; the list's deallocation skips the slots
// that are still empty.
PyObject* technologies_to_list(const std::vector<std::shared_ptr<ostra::Technology>>& list) {
    PyRef result(PyList_New(static_cast<Py_ssize_t>(list.size())));
    if (!result) return nullptr;
    for (size_t i = 0; i < list.size(); ++i) {
        PyObject* item = technology_to_python(list[i]);
        if (!item) return nullptr;
        PyList_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i), item);
    }
    return result.release();
}

}  // namespace

// Takes its arguments positionally: argument 0 is the path and every later argument is one object,
// written in order. For write_vtz("a.vtz", c1, c2) the count is 3, so c1 is written before c2.
PyObject* write_vtz_function(PyObject*, PyObject* args) {
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    if (count < 1) {
        PyErr_SetString(PyExc_TypeError,
                        "write_vtz() missing required argument 'filename' (pos 1)");
        return nullptr;
    }
    PyObject* path_bytes = nullptr;
    // PyUnicode_FSConverter accepts str, bytes or a path-like object and stores a new bytes
    // reference in `path_bytes`. On failure it has already set the exception.
    if (!PyUnicode_FSConverter(PyTuple_GET_ITEM(args, 0), &path_bytes)) return nullptr;
    const std::string path = path_text(path_bytes);
    // The path text is copied first, so the bytes object can be released before any file work
    // starts.
    Py_DECREF(path_bytes);

    ostra::ErrorHandler error;
    std::unique_ptr<ostra::VtzStream> stream;
    // The stream is constructed inside call_core, so a failure while opening returns before
    // `stream` is used. Problems recorded only in `error` are raised on the next line.
    if (!call_core([&] {
            stream = std::make_unique<ostra::VtzStream>(path, ostra::AbstractVtzStream::write_mode,
                                                        error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // Starting at 1 skips the path. A call with only a filename still opens and closes a stream
    // with no objects written.
    for (Py_ssize_t i = 1; i < count; ++i) {
        if (!write_python_object(*stream, PyTuple_GET_ITEM(args, i))) {
            // The file at the path stays as it was: an incomplete store is never published.
            stream->discard();
            return nullptr;
        }
    }
    // Closing is the step that completes the file. Python code run during the close can leave an
    // exception without call_core failing, hence the PyErr_Occurred test beside the handler's
    // status.
    if (!call_core([&] { stream->close(error); })) return nullptr;
    if (PyErr_Occurred() || status_to_python_error(error)) return nullptr;
    Py_RETURN_NONE;
}

// Opens the file through open_vtz_stream, which yields the abstract stream type, so the
// format-specific branches of stored_vtz_config apply. It then loads components and technologies
// and closes the stream before any Python wrapper is built. The result is a dict with the keys
// "components" and "technologies".
PyObject* load_vtz_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", "only_explicit", "set_config", nullptr};
    PyObject* path_bytes = nullptr;
    int only_explicit = 1;
    int set_config = 1;
    // "O&|pp" converts the path through PyUnicode_FSConverter and reads both flags with Python
    // truth rules; each flag is 1 (true) when omitted.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|pp:load_vtz", const_cast<char**>(keywords),
                                     PyUnicode_FSConverter, &path_bytes, &only_explicit,
                                     &set_config))
        return nullptr;
    const std::string path = path_text(path_bytes);
    Py_DECREF(path_bytes);

    ostra::ErrorHandler error;
    std::shared_ptr<ostra::AbstractVtzStream> stream;
    // Reading the file and its tables touches no Python object: Python threads run meanwhile.
    if (!call_core_unlocked(config_snapshot(),
                            [&] { stream = ostra::open_vtz_stream(path, error); }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // open_vtz_stream can leave `stream` empty without recording anything in the handler, so this
    // case needs its own exception.
    if (!stream) {
        PyErr_SetString(PyExc_RuntimeError, ("Unable to open '" + path + "'.").c_str());
        return nullptr;
    }
    // Runs before the loads, so with set_config the file's configuration is already in effect when
    // components and technologies are rebuilt.
    if (!apply_config(*stream, set_config != 0, error)) return nullptr;

    std::vector<std::shared_ptr<ostra::Component>> components;
    // finish_vtz_read returns true when the call must fail. The `||` runs it only after call_core
    // succeeded, so a load that left a Python exception or a failed handler stops here.
    if (!call_core([&] { components = stream->load_components(only_explicit != 0, error); }) ||
        finish_vtz_read(*stream, error))
        return nullptr;
    std::vector<std::shared_ptr<ostra::Technology>> technologies;
    if (!call_core([&] { technologies = stream->load_technologies(only_explicit != 0, error); }) ||
        finish_vtz_read(*stream, error))
        return nullptr;
    // An error reported by the close fails the whole call, even though everything was already
    // loaded.
    if (!call_core([&] { stream->close(error); }) || status_to_python_error(error))
        return nullptr;
    // Drops this function's stream reference before the Python wrappers are built.
    stream.reset();

    PyRef result(PyDict_New());
    if (!result) return nullptr;
    PyRef component_list(components_to_list(components));
    if (!component_list ||
        PyDict_SetItemString(result.get(), "components", component_list.get()) < 0)
        return nullptr;
    PyRef technology_list(technologies_to_list(technologies));
    if (!technology_list ||
        PyDict_SetItemString(result.get(), "technologies", technology_list.get()) < 0)
        return nullptr;
    return result.release();
}

// Reads every top-level record of the file, in stored order, into a tuple through
// read_python_object. Unlike load_vtz it constructs a VtzStream directly in read mode rather than
// going through open_vtz_stream. For a file written by write_vtz("a.vtz", c, 3.5), the result
// holds the rebuilt c and 3.5 when both records read.
PyObject* load_full_vtz_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", "set_config", nullptr};
    PyObject* path_bytes = nullptr;
    int set_config = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|p:load_full_vtz",
                                     const_cast<char**>(keywords), PyUnicode_FSConverter,
                                     &path_bytes, &set_config))
        return nullptr;
    const std::string path = path_text(path_bytes);
    Py_DECREF(path_bytes);

    ostra::ErrorHandler error;
    std::unique_ptr<ostra::VtzStream> stream;
    // Reading the file and its tables touches no Python object: Python threads run meanwhile.
    if (!call_core_unlocked(config_snapshot(), [&] {
            stream = std::make_unique<ostra::VtzStream>(path, ostra::AbstractVtzStream::read_mode,
                                                        error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    if (!apply_config(*stream, set_config != 0, error)) return nullptr;

    // The top-level entries are copied, so the loop does not walk the stream's own list while
    // records are being read.
    const std::vector<ostra::LocationEntry> entries = stream->top_level;
    PyRef tuple(PyTuple_New(static_cast<Py_ssize_t>(entries.size())));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Each entry carries the byte location and the type tag of its record; read_python_object
        // dispatches on that tag.
        PyObject* item = read_python_object(static_cast<uint64_t>(entries[i].location),
                                            entries[i].type_tag, *stream, error);
        // finish_vtz_read is checked even when an item came back, because a read can report a
        // failure while still producing an object. Such an item is released before returning.
        if (finish_vtz_read(*stream, error) || !item) {
            Py_XDECREF(item);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release();
}

// Wraps the whole positional tuple with make_py_native and returns the bytes that ostra::to_bytes
// produces for it. include_config is the only keyword, read with Python truth rules and true by
// default.
PyObject* content_repr_function(PyObject*, PyObject* args, PyObject* kwargs) {
    bool include_config = true;
    // An empty kwargs dict counts as no keywords. Any other key, or any extra key beside
    // include_config, raises RuntimeError; for example {"include_config": 0, "x": 1} has size 2
    // and is refused.
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
        PyObject* value = PyDict_GetItemString(kwargs, "include_config");
        if (PyDict_GET_SIZE(kwargs) != 1 || !value) {
            PyErr_SetString(PyExc_RuntimeError,
                            "Only 'include_config' accepted as keyword argument.");
            return nullptr;
        }
        // PyObject_IsTrue returns -1 with an exception set when the value's own truth test raises.
        int truth = PyObject_IsTrue(value);
        if (truth < 0) return nullptr;
        include_config = truth != 0;
    }
    std::shared_ptr<ostra::Native> native = make_py_native(args);
    ostra::ErrorHandler error;
    std::string bytes;
    if (!call_core([&] { bytes = ostra::to_bytes(native, false, include_config, error); }))
        return nullptr;
    if (PyErr_Occurred() || status_to_python_error(error)) return nullptr;
    return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

// Each docstring starts with a signature line followed by "--" and a blank line, the form from
// which Python derives __text_signature__.
const char write_vtz_doc[] =
    "write_vtz(filename, *args)\n--\n\n"
    "Save a vtz file with veltrane or other objects.\n\n"
    "Args:\n"
    "    filename: Path to the vtz file.\n"
    "    *args: Objects to store. All veltrane objects are supported, as well as serializable\n"
    "      Fathom objects and many native Python and numpy types. The dependencies and\n"
    "      technologies of components are included in the file automatically.";

const char load_vtz_doc[] =
    "load_vtz(filename, only_explicit=True, set_config=True)\n--\n\n"
    "Load the contents of a vtz file.\n\n"
    "Args:\n"
    "    filename: Path to the vtz file.\n"
    "    only_explicit: If set, only the components and technologies written explicitly are\n"
    "      returned, not those stored only as dependencies.\n"
    "    set_config: If set, the configuration stored in the file is applied to 'config'.\n\n"
    "Returns:\n"
    "    dict[Literal[\"components\", \"technologies\"], list[Component] | list[Technology]]:\n"
    "    The loaded components and technologies.";

const char load_full_vtz_doc[] =
    "load_full_vtz(filename, set_config=True)\n--\n\n"
    "Load all the contents of a vtz file.\n\n"
    "Args:\n"
    "    filename: Path to the vtz file.\n"
    "    set_config: If set, the configuration stored in the file is applied to 'config'.\n\n"
    "Returns:\n"
    "    tuple[object]: The objects stored in the file, in the order they were written.\n\n"
    "Note:\n"
    "    Files created with versions 1.1.7 or older are not supported.";

const char content_repr_doc[] = "_content_repr(*args, include_config=True)\n--\n\nInternal use.";

}  // namespace veltrane
