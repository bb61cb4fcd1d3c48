// Test-only extension `_frame_probe`: calls the module frame's shared converters, status
// translation, simulation-package conversions and medium holder directly, so that their tables of
// cases can be tested from Python before (and independently of) the bindings that use them.

#include <nlohmann/json.hpp>

#include "circuit/pole_residue_numerics.hpp"
#include "component/component.hpp"
#include "core/codec/json_store.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/vtz_format.hpp"
#include "core/codec/vtz_stream.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "core/native.hpp"
#include "python/config_object.hpp"
#include "python/converters.hpp"
#include "python/fathom_base_model.hpp"
#include "python/fathom_module.hpp"
#include "python/legacy_values.hpp"
#include "python/method_cast.hpp"
#include "python/module_state.hpp"
#include "python/numpy_api.hpp"
#include "python/prototypes.hpp"
#include "python/py_model.hpp"
#include "python/py_native.hpp"
#include "python/py_parametric_data.hpp"
#include "python/py_ref.hpp"
#include "python/py_update_kwargs.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/types.hpp"
#include "store/legacy/vtz6_stream.hpp"
#include "technology/extrusion_spec.hpp"
#include "technology/technology.hpp"

#include <sstream>

namespace veltrane {
namespace {

// Converters report failure by setting a Python error, so the pending error is checked before the
// pair becomes a 2-tuple of floats.
PyObject* pair_result(const DoublePair& pair) {
    if (PyErr_Occurred()) return nullptr;
    return Py_BuildValue("(dd)", pair[0], pair[1]);
}

// Returns null with the converter's error still set. Otherwise it builds a list of Python floats,
// which is handed out through release() only after every append succeeded.
PyObject* double_list(const std::vector<double>& values) {
    if (PyErr_Occurred()) return nullptr;
    PyRef list(PyList_New(0));
    for (double v : values) {
        PyRef item(PyFloat_FromDouble(v));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
}

// converter(value, name, required) for the converters that share that signature.
PyObject* convert(PyObject*, PyObject* args) {
    // Optional name and required flag default to "arg" and true. With format "p", any object's
    // truth value becomes the flag.
    const char* kind = nullptr;
    PyObject* value = nullptr;
    const char* name = "arg";
    int required = 1;
    if (!PyArg_ParseTuple(args, "sO|sp:convert", &kind, &value, &name, &required)) return nullptr;
    // Turning None into null lets a test drive each converter's absent-argument path. In that
    // path, required decides whether an error is raised.
    if (value == Py_None) value = nullptr;  // an absent argument
    // The kind string picks the converter, and an unknown kind falls through to a ValueError at
    // the end.
    std::string k = kind;
    if (k == "number_or_pair") return pair_result(parse_number_or_pair(value, name, required));
    if (k == "pair") return pair_result(parse_pair(value, name, required));
    if (k == "real_sequence") return double_list(parse_real_sequence(value, name, required));
    if (k == "real_vector") return double_list(parse_real_vector(value, name, required));
    // Each point comes back as a tuple of two floats, and any failed append returns null.
    if (k == "point_list") {
        auto points = parse_point_list(value, name, required);
        if (PyErr_Occurred()) return nullptr;
        PyRef list(PyList_New(0));
        for (const auto& p : points) {
            PyRef item(Py_BuildValue("(dd)", p[0], p[1]));
            if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
        }
        return list.release();
    }
    if (k == "complex_sequence") {
        auto values = parse_complex_sequence(value, name, required);
        if (PyErr_Occurred()) return nullptr;
        return complex_vector_to_array(values);
    }
    if (k == "layer") {
        ostra::Layer layer = parse_layer(value, nullptr, name, required);
        if (PyErr_Occurred()) return nullptr;
        return layer_to_python(layer);
    }
    // Returns False when no layer was parsed and no Python error is set. A caller can then tell a
    // quiet refusal from a raised error.
    if (k == "try_layer") {
        ostra::Layer layer;
        bool ok = try_parse_layer(value, nullptr, layer);
        if (PyErr_Occurred()) return nullptr;
        if (!ok) Py_RETURN_FALSE;
        return layer_to_python(layer);
    }
    if (k == "layer_set") {
        auto layers = parse_layer_set(value, nullptr, name, required);
        if (PyErr_Occurred()) return nullptr;
        PyRef list(PyList_New(0));
        for (const auto& layer : layers) {
            PyRef item(layer_to_python(layer));
            if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
        }
        return list.release();
    }
    PyErr_SetString(PyExc_ValueError, "unknown converter");
    return nullptr;
}

// Frequencies are required, and a None medium is passed on as null.
PyObject* permittivity(PyObject*, PyObject* args) {
    PyObject* medium = nullptr;
    PyObject* frequencies = nullptr;
    if (!PyArg_ParseTuple(args, "OO:permittivity", &medium, &frequencies)) return nullptr;
    std::vector<double> f = parse_real_sequence(frequencies, "frequencies", true);
    if (PyErr_Occurred()) return nullptr;
    return double_list(parse_permittivity(medium == Py_None ? nullptr : medium, f));
}

// The scale defaults to 100000. Each integer point comes back as a tuple of two Python ints built
// from long long.
PyObject* integer_points(PyObject*, PyObject* args) {
    PyObject* points = nullptr;
    double scale = 100000.0;
    if (!PyArg_ParseTuple(args, "O|d:integer_points", &points, &scale)) return nullptr;
    auto doubles = parse_point_list(points, "points", true);
    if (PyErr_Occurred()) return nullptr;
    auto integers = to_integer_points(doubles, scale);
    PyRef list(PyList_New(0));
    for (const auto& p : integers) {
        PyRef item(Py_BuildValue("(LL)", static_cast<long long>(p[0]), static_cast<long long>(p[1])));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
}

// Format "(dddd)" demands a sequence of exactly four numbers, so any other length fails in
// argument parsing.
PyObject* bounds(PyObject*, PyObject* args) {
    std::array<double, 4> box{};
    if (!PyArg_ParseTuple(args, "(dddd):bounds", &box[0], &box[1], &box[2], &box[3])) {
        return nullptr;
    }
    return bounds_to_python(box);
}

// status(level, message, warnings): the translation of a handler in that state.
PyObject* status(PyObject*, PyObject* args) {
    // A fresh handler receives each warning at level 1. Only level 2 also sets the error, carrying
    // the message; other levels add nothing beyond the warnings.
    int level = 0;
    const char* message = "";
    PyObject* warnings = nullptr;
    if (!PyArg_ParseTuple(args, "isO:status", &level, &message, &warnings)) return nullptr;
    ostra::ErrorHandler error;
    // Any sequence is accepted. Each item must be a str, otherwise PyUnicode_AsUTF8 fails with its
    // error set and null is returned.
    PyRef items(PySequence_Fast(warnings, "warnings"));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
        const char* text = PyUnicode_AsUTF8(PySequence_Fast_GET_ITEM(items.get(), i));
        if (!text) return nullptr;
        error.report(1, text);
    }
    if (level == 2) error.set_error(message);
    // Returns null when the translation raised an exception, and None when the handler state
    // raises nothing.
    if (status_to_python_error(error)) return nullptr;
    Py_RETURN_NONE;
}

// None becomes an empty pointer, and anything else is wrapped by make_fathom_medium.
std::shared_ptr<ostra::Medium> medium_argument(PyObject* object) {
    return object == Py_None ? std::shared_ptr<ostra::Medium>() : make_fathom_medium(object);
}

// medium(operation, object[, other]): one operation of a FathomBaseModel around the object.
PyObject* medium(PyObject*, PyObject* args) {
    // The optional third argument defaults to None. It is read only by "equals", as the second
    // medium, and by "copy", as the deep flag.
    const char* operation = nullptr;
    PyObject* object = nullptr;
    PyObject* other = Py_None;
    if (!PyArg_ParseTuple(args, "sO|O:medium", &operation, &object, &other)) return nullptr;
    std::string op = operation;
    // "prototype" always wraps the null medium and ignores the object. Every other operation wraps
    // the given object.
    auto model = as_fathom_base_model(
        op == "prototype" ? std::shared_ptr<ostra::Medium>(make_fathom_medium(nullptr))
                          : medium_argument(object));
    if (op == "prototype") {
        std::string text = model->to_string(true);
        return PyUnicode_FromString(text.c_str());
    }
    // Returns (ok, bytes). "N" hands the new bool's reference to the tuple, and "y#" copies the
    // bytes with their length.
    if (op == "bytes") {
        std::string bytes;
        bool ok = model->to_bytes(bytes);
        if (PyErr_Occurred()) return nullptr;
        return Py_BuildValue("(Ny#)", PyBool_FromLong(ok), bytes.data(),
                             static_cast<Py_ssize_t>(bytes.size()));
    }
    if (op == "text") {
        std::string text = model->to_string(false);
        if (PyErr_Occurred()) return nullptr;
        return PyUnicode_FromString(text.c_str());
    }
    // "equals_self" compares the model with itself through the same shared pointer. "equals"
    // compares it with the third argument, where None becomes an empty pointer.
    if (op == "equals" || op == "equals_self") {
        std::shared_ptr<ostra::Medium> second =
            op == "equals_self" ? std::shared_ptr<ostra::Medium>(model) : medium_argument(other);
        bool equal = model->equals(second);
        if (PyErr_Occurred()) return nullptr;
        return PyBool_FromLong(equal);
    }
    if (op == "hash") {
        uint64_t hash = model->hash();
        if (PyErr_Occurred()) return nullptr;
        return PyLong_FromUnsignedLongLong(hash);
    }
    if (op == "json") {
        nlohmann::json value;
        if (!model->value_to_json(value)) return nullptr;
        return PyUnicode_FromString(value.dump().c_str());
    }
    // PyObject_IsTrue returns -1 on error, and the == 1 test turns that case into a shallow copy.
    // A null copy returns None when no error is set and null otherwise. A successful copy returns
    // (object, serialized bytes) with "N" taking the object's reference.
    if (op == "copy") {
        auto copy = model->copy(PyObject_IsTrue(other) == 1);
        if (!copy) {
            if (!PyErr_Occurred()) Py_RETURN_NONE;
            return nullptr;
        }
        auto copied = as_fathom_base_model(copy);
        return Py_BuildValue("(Ny#)", copied->object(true), copied->serialized().data(),
                             static_cast<Py_ssize_t>(copied->serialized().size()));
    }
    PyErr_SetString(PyExc_ValueError, "unknown medium operation");
    return nullptr;
}

// medium_from(kind, data): a medium made by the prototype's factories, as (object, kept bytes).
PyObject* medium_from(PyObject*, PyObject* args) {
    // The kind selects the prototype's bytes, cbor or json factory, and "y#" accepts any
    // bytes-like data.
    const char* kind = nullptr;
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "sy#:medium_from", &kind, &data, &size)) return nullptr;
    std::string k = kind;
    std::string bytes(data, static_cast<size_t>(size));
    auto prototype = make_fathom_medium(nullptr);
    std::shared_ptr<ostra::Medium> result;
    if (k == "bytes") {
        result = prototype->from_bytes(bytes);
    } else if (k == "cbor") {
        result = prototype->from_cbor(bytes);
    } else if (k == "json") {
        nlohmann::json value;
        // Malformed JSON throws from parse, and the exception's text becomes a ValueError.
        try {
            value = nlohmann::json::parse(bytes);
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
            return nullptr;
        }
        result = prototype->value_from_json(value);
    }
    if (!result) return nullptr;
    auto model = as_fathom_base_model(result);
    // Returns the same (object, serialized bytes) pair as a medium copy.
    return Py_BuildValue("(Ny#)", model->object(true), model->serialized().data(),
                         static_cast<Py_ssize_t>(model->serialized().size()));
}

PyObject* media(PyObject*, PyObject* args) {
    PyObject* value = nullptr;
    const char* name = "medium";
    int required = 1;
    // The name defaults to "medium" and required to true. A None value is passed on as null.
    if (!PyArg_ParseTuple(args, "O|sp:media", &value, &name, &required)) return nullptr;
    ostra::Media media = parse_media(value == Py_None ? nullptr : value, name, required);
    if (PyErr_Occurred()) return nullptr;
    return media_to_python(media);
}

PyObject* source_time(PyObject*, PyObject* args) {
    PyObject* frequencies = nullptr;
    if (!PyArg_ParseTuple(args, "O:source_time", &frequencies)) return nullptr;
    std::vector<double> f = parse_real_sequence(frequencies, "frequencies", true);
    if (PyErr_Occurred()) return nullptr;
    int64_t count = 0;
    // Returns (pulse, count). "N" hands the pulse's reference to the tuple.
    PyObject* pulse = fathom_source_time(fathom_module, f, count);
    if (!pulse) return nullptr;
    return Py_BuildValue("(NL)", pulse, static_cast<long long>(count));
}

PyObject* layer_refinement(PyObject*, PyObject* args) {
    PyObject* medium_object = nullptr;
    double zmin = 0, zmax = 0;
    long long steps = 0;
    // Format "L" reads steps as long long, and a None medium is passed on as null.
    if (!PyArg_ParseTuple(args, "OddL:layer_refinement", &medium_object, &zmin, &zmax, &steps)) {
        return nullptr;
    }
    return fathom_layer_refinement_spec_for_medium(
        fathom_module, medium_object == Py_None ? nullptr : medium_object, zmin, zmax, steps);
}

// extrusion_refinement(media, zmin, zmax, steps, classification): the layer refinement of an
// extrusion specification with the media (parse_media form) and z limits in database units.
PyObject* extrusion_refinement(PyObject*, PyObject* args) {
    // Format "OLLLI" reads the z limits and steps as long long and the classification as an
    // unsigned int.
    PyObject* media_object = nullptr;
    long long zmin = 0, zmax = 0, steps = 0;
    unsigned int classification = 0;
    if (!PyArg_ParseTuple(args, "OLLLI:extrusion_refinement", &media_object, &zmin, &zmax, &steps,
                          &classification)) {
        return nullptr;
    }
    // The media are parsed with required false, so an absent value is no error here.
    ostra::Media media = parse_media(media_object, "medium", false);
    if (PyErr_Occurred()) return nullptr;
    // The extrusion spans z from zmin to zmax; its remaining constructor arguments are fixed.
    ostra::ExtrusionSpec extrusion(media, ostra::Vector2i{zmin, zmax}, 0.0, 0, nullptr);
    return fathom_layer_refinement_spec(fathom_module, extrusion, steps, classification);
}

PyObject* geometry(PyObject*, PyObject* args) {
    const char* operation = nullptr;
    PyObject* object = nullptr;
    double a = 0, b = 0, c = 0;
    // Three doubles are always required, even for operations that read fewer of them.
    if (!PyArg_ParseTuple(args, "sOddd:geometry", &operation, &object, &a, &b, &c)) return nullptr;
    std::string op = operation;
    if (op == "translated") return fathom_translated(object, a, b, c);
    // For "rotated", a is truncated to int and c is unused. Any operation other than "translated"
    // or "rotated" scales.
    if (op == "rotated") return fathom_rotated(object, static_cast<int>(a), b);
    return fathom_scaled(object, a, b, c);
}

PyObject* material(PyObject*, PyObject* args) {
    const char* name = nullptr;
    const char* variant = nullptr;
    if (!PyArg_ParseTuple(args, "ss:material", &name, &variant)) return nullptr;
    // Looks up the named material variant through the loaded module state.
    return fathom_material_lookup(fathom_module, name, variant);
}

PyObject* medium_from_permittivity(PyObject*, PyObject* args) {
    double permittivity = 1;
    if (!PyArg_ParseTuple(args, "d:medium_from_permittivity", &permittivity)) return nullptr;
    return fathom_medium_from_permittivity(fathom_module, permittivity);
}

PyObject* handles(PyObject*, PyObject*) {
    // Returns a dict of seven of the module state's handles. "O" adds a reference, so the module
    // state keeps its own.
    const FathomModule& m = fathom_module;
    return Py_BuildValue("{s:O,s:O,s:O,s:O,s:O,s:O,s:O}", "default_medium", m.default_medium,
                         "periodic_boundary", m.periodic_boundary, "pec", m.pec, "logging",
                         m.logging, "mode_solver", m.mode_solver, "deepcopy", m.deepcopy,
                         "empty_tuple", m.empty_tuple);
}

// Passed to the configuration readers as the callback that turns a technology into its Python
// name.
PyObject* technology_name(const std::shared_ptr<ostra::Technology>& technology) {
    return PyUnicode_FromString(technology->name.c_str());
}

// config_json(document_config_text, apply): config_from_json over a JSON store whose "config" is
// the given text.
PyObject* config_json(PyObject*, PyObject* args) {
    // The text is spliced into the document without escaping, so it must itself be a complete JSON
    // value. For example, passing {} gives a store whose config is an empty object.
    const char* text = nullptr;
    int apply = 0;
    if (!PyArg_ParseTuple(args, "sp:config_json", &text, &apply)) return nullptr;
    std::string document = std::string("{\"config\": ") + text +
                           ", \"data\": {}, \"properties\": null, \"top_content\": [], "
                           "\"type\": 1, \"type_version\": \"0.0\"}";
    ostra::ErrorHandler error;
    auto stream = std::make_shared<std::stringstream>(document);
    // The store is opened for reading. Errors are checked before config_from_json runs so that it
    // never reads from a failed store.
    auto store = std::make_shared<ostra::Store>(stream, ostra::Store::reading, error);
    if (status_to_python_error(error)) return nullptr;
    PyObject* result = config_from_json(*store, apply, error, technology_name);
    // An object returned before the handler failed is released, so a failure never leaks it.
    if (status_to_python_error(error)) {
        Py_XDECREF(result);
        return nullptr;
    }
    return result;
}

// config_vtz(grid, tolerance, refinement, cut, apply): read_config_section of a stream whose
// configuration section holds those values (no default objects), `cut` bytes removed from its end.
PyObject* config_vtz(PyObject*, PyObject* args) {
    // Format "n" reads the cut as Py_ssize_t. For example, cut 0 keeps the whole encoded section,
    // while cut 1 drops its last byte and the reader sees a section ending early.
    long long grid = 0, tolerance = 0;
    double refinement = 0;
    Py_ssize_t cut = 0;
    int apply = 0;
    if (!PyArg_ParseTuple(args, "LLdnp:config_vtz", &grid, &tolerance, &refinement, &cut,
                          &apply)) {
        return nullptr;
    }
    ostra::ErrorHandler error;
    // The stream is opened in write mode over empty memory. Its config_section is then set
    // directly from the encoded section.
    auto stream = std::make_shared<ostra::VtzStream>(std::make_shared<std::stringstream>(),
                                                     ostra::VtzStream::write_mode, error);
    ostra::ConfigSection section;
    section.grid = grid;
    section.tolerance = tolerance;
    section.mesh_refinement = refinement;
    std::string bytes = ostra::encode_config_section(section);
    stream->config_section = bytes.substr(0, bytes.size() - static_cast<size_t>(cut));
    PyObject* result = read_config_section(*stream, apply, error, technology_name);
    if (status_to_python_error(error)) {
        Py_XDECREF(result);
        return nullptr;
    }
    return result;
}

// The probe's own configuration record (grid, tolerance, mesh refinement, default kwargs).
PyObject* config_values(PyObject*, PyObject*) {
    // A null default_kwargs gives None. The owner pointer is itself checked again for null before
    // it is handed to "O".
    PyObject* kwargs = ostra::config.default_kwargs
                           ? reinterpret_cast<PyObject*>(ostra::config.default_kwargs->owner)
                           : Py_None;
    return Py_BuildValue("(LLdO)", static_cast<long long>(ostra::config.grid),
                         static_cast<long long>(ostra::config.tolerance),
                         ostra::config.mesh_refinement, kwargs ? kwargs : Py_None);
}

// native_payload(value): the value's stored bytes (tag byte and payload).
PyObject* native_payload(PyObject*, PyObject* args) {
    // The payload bytes are written to `out`. The write-mode stream over empty memory is only the
    // context write_payload takes.
    PyObject* value = nullptr;
    if (!PyArg_ParseTuple(args, "O:native_payload", &value)) return nullptr;
    ostra::ErrorHandler error;
    ostra::VtzStream stream(std::make_shared<std::stringstream>(), ostra::VtzStream::write_mode,
                            error);
    std::ostringstream out;
    bool ok = veltrane::make_py_native(value)->write_payload(out, stream, error);
    if (status_to_python_error(error)) return nullptr;
    // A false result with no Python error becomes an AssertionError, so a silent write failure
    // still fails the test.
    if (!ok) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_AssertionError, "write failed without error");
        return nullptr;
    }
    std::string bytes = out.str();
    return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

// native_from_payload(bytes): (value, bytes left unread) read through the Native prototype.
PyObject* native_from_payload(PyObject*, PyObject* args) {
    // The stream is built in write mode over empty memory. Its io is then swapped for a stream
    // over the payload and its mode switched to read, so reading starts at the payload's first
    // byte.
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "y#:native_from_payload", &data, &size)) return nullptr;
    ostra::ErrorHandler error;
    ostra::VtzStream stream(std::make_shared<std::stringstream>(), ostra::VtzStream::write_mode,
                            error);
    auto input = std::make_shared<std::stringstream>(std::string(data, static_cast<size_t>(size)));
    stream.io = input;
    stream.mode = ostra::VtzStream::read_mode;
    auto native = ostra::config.native_prototype->read_payload(stream, error);
    if (status_to_python_error(error)) return nullptr;
    if (!native) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_AssertionError, "read failed without error");
        return nullptr;
    }
    // The unread count is size minus the read position. For example, a 12-byte payload read up to
    // position 9 returns 3.
    std::streamoff position = input->tellg();
    // "O" adds a reference to the owner for the caller, and the native keeps its own reference.
    return Py_BuildValue("(On)", reinterpret_cast<PyObject*>(native->owner),
                         static_cast<Py_ssize_t>(size - position));
}

// native_vtz(value): a whole vtz stream over memory whose one top-level object is a Native holding
// the value.
PyObject* native_vtz(PyObject*, PyObject* args) {
    PyObject* value = nullptr;
    if (!PyArg_ParseTuple(args, "O:native_vtz", &value)) return nullptr;
    ostra::ErrorHandler error;
    auto memory = std::make_shared<std::stringstream>();
    {
        ostra::VtzStream stream(memory, ostra::VtzStream::write_mode, error);
        std::shared_ptr<ostra::Native> native = veltrane::make_py_native(value);
        ostra::write_object<ostra::Native>(stream, native, true, error);
        stream.close(error);
    }
    if (status_to_python_error(error)) return nullptr;
    std::string bytes = memory->str();
    return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

// native_from_vtz(bytes): the value held by the stream's first top-level Native.
PyObject* native_from_vtz(PyObject*, PyObject* args) {
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "y#:native_from_vtz", &data, &size)) return nullptr;
    ostra::ErrorHandler error;
    auto memory =
        std::make_shared<std::stringstream>(std::string(data, static_cast<size_t>(size)));
    // Opening the stream in read mode fills top_level. Only the first top-level entry is read, and
    // only when opening set no error.
    ostra::VtzStream stream(memory, ostra::VtzStream::read_mode, error);
    std::shared_ptr<ostra::Native> native;
    if (!error.failed() && !stream.top_level.empty())
        native = ostra::read_object<ostra::Native>(
            stream, static_cast<uint64_t>(stream.top_level.front().location), true, "Native",
            error);
    if (status_to_python_error(error)) return nullptr;
    // An empty top-level list leaves native null and, with no error set, becomes an
    // AssertionError.
    if (!native) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_AssertionError, "read failed without error");
        return nullptr;
    }
    return veltrane::base_python_object(native, true);
}

// legacy_value(bytes, version): (value, bytes left unread) of one legacy parametric value.
PyObject* legacy_value(PyObject*, PyObject* args) {
    const char* data = nullptr;
    Py_ssize_t size = 0;
    // The format version defaults to 6 and is narrowed to uint16_t.
    int version = 6;
    if (!PyArg_ParseTuple(args, "y#|i:legacy_value", &data, &size, &version)) return nullptr;
    std::istringstream input(std::string(data, static_cast<size_t>(size)));
    PyObject* value =
        veltrane::read_legacy_parametric_value(input, static_cast<uint16_t>(version));
    if (!value) return nullptr;
    // A read that reached the end leaves eof or fail set, and tellg would then return -1. Clearing
    // the flags first gives the true position; for example, 8 bytes all read leaves 0.
    input.clear();
    std::streamoff position = input.tellg();
    return Py_BuildValue("(Nn)", value, static_cast<Py_ssize_t>(size - position));
}

// legacy_parametric(bytes): (function, kwargs, random_variables) of legacy parametric data.
PyObject* parametric_parts(const std::shared_ptr<ostra::ParametricData>& data);
// The data is always read as format version 6. A null result is returned as null with any reader
// error left set.
PyObject* legacy_parametric(PyObject*, PyObject* args) {
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "y#:legacy_parametric", &data, &size)) return nullptr;
    std::istringstream input(std::string(data, static_cast<size_t>(size)));
    auto parametric = veltrane::read_legacy_parametric_data(input, 6);
    if (!parametric) return nullptr;
    return parametric_parts(parametric);
}

// legacy_model(bytes): the Python model of a legacy model record (class name and model bytes).
PyObject* legacy_model(PyObject*, PyObject* args) {
    // A null model returns null with the reader's error left as it is.
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "y#:legacy_model", &data, &size)) return nullptr;
    std::istringstream input(std::string(data, static_cast<size_t>(size)));
    std::shared_ptr<ostra::Model> model = ostra::config.model_prototype->read_legacy(input);
    if (!model) return nullptr;
    return veltrane::model_to_python(model);
}

// legacy_components(bytes): per component of a legacy vtz file, (name, (function, kwargs,
// random_variables), {model name: model}, [component updates of each reference]), read with the
// module's own prototypes.
PyObject* legacy_components(PyObject*, PyObject* args) {
    // The bytes are wrapped in a binary read/write stringstream, and the legacy stream reads its
    // structure on construction. The error is checked after opening and again after loading.
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "y#:legacy_components", &data, &size)) return nullptr;
    ostra::ErrorHandler error;
    auto input = std::make_shared<std::stringstream>(std::string(data, static_cast<size_t>(size)),
                                                     std::ios::in | std::ios::out |
                                                         std::ios::binary);
    ostra::Vtz6Stream stream(input, ostra::AbstractVtzStream::read_mode, error);
    if (status_to_python_error(error)) return nullptr;
    auto components = stream.load_components(false, error);
    if (status_to_python_error(error)) return nullptr;
    veltrane::PyRef result(PyList_New(0));
    if (!result) return nullptr;
    for (const auto& component : components) {
        veltrane::PyRef models(PyDict_New());
        veltrane::PyRef updates(PyList_New(0));
        if (!models || !updates) return nullptr;
        // Each model goes into the dict under its name, and a later duplicate name replaces the
        // earlier entry.
        for (const auto& [name, model] : component->models) {
            veltrane::PyRef object(veltrane::model_to_python(model));
            if (!object || PyDict_SetItemString(models.get(), name.c_str(), object.get()) < 0)
                return nullptr;
        }
        for (const auto& reference : component->references) {
            // The cast yields null for update kwargs that are not Python ones. Those references,
            // and references without slot 1, append None.
            auto* kwargs = dynamic_cast<veltrane::PyUpdateKwargs*>(reference->update_kwargs.get());
            PyObject* slot = kwargs && kwargs->slot(1) ? kwargs->slot(1) : Py_None;
            // PyList_Append adds its own reference, so the borrowed slot and Py_None need no extra
            // one.
            if (PyList_Append(updates.get(), slot) < 0) return nullptr;
        }
        // Py_NewRef gives PyRef one owned reference of None to release, as it does for a built
        // tuple.
        veltrane::PyRef parts(component->parametric_data
                                  ? parametric_parts(component->parametric_data)
                                  : Py_NewRef(Py_None));
        if (!parts) return nullptr;
        // "s#" passes the name with its length, so a name holding zero bytes is kept whole.
        veltrane::PyRef item(Py_BuildValue("(s#OOO)", component->name.data(),
                                           static_cast<Py_ssize_t>(component->name.size()),
                                           parts.get(), models.get(), updates.get()));
        if (!item || PyList_Append(result.get(), item.get()) < 0) return nullptr;
    }
    return result.release();
}

// native_json(value): the value's JSON form as compact text.
PyObject* native_json(PyObject*, PyObject* args) {
    PyObject* value = nullptr;
    if (!PyArg_ParseTuple(args, "O:native_json", &value)) return nullptr;
    ostra::ErrorHandler error;
    // A store built from the handler alone is the only context value_to_json needs here.
    ostra::Store store(error);
    nlohmann::json out;
    // Returns compact JSON text, and a silent false result becomes an AssertionError.
    bool ok = veltrane::make_py_native(value)->value_to_json(out, store, error);
    if (status_to_python_error(error)) return nullptr;
    if (!ok) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_AssertionError, "write failed without error");
        return nullptr;
    }
    std::string text = out.dump();
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// native_from_json(text): the value read from JSON text through the Native prototype.
PyObject* native_from_json(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s:native_from_json", &text)) return nullptr;
    ostra::ErrorHandler error;
    ostra::Store store(error);
    std::shared_ptr<ostra::Native> native;
    // Parsing and reading run inside call_core, and a false result from it returns null.
    // nlohmann's parse throws on malformed text.
    if (!call_core([&] {
            native = ostra::config.native_prototype->value_from_json(nlohmann::json::parse(text),
                                                                     store, error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    if (!native) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_AssertionError, "read failed without error");
        return nullptr;
    }
    // Py_NewRef gives the caller its own reference to the owner.
    return Py_NewRef(reinterpret_cast<PyObject*>(native->owner));
}

// Parts of parametric data as a tuple (function, kwargs, random_variables), None for absent ones.
PyObject* parametric_parts(const std::shared_ptr<ostra::ParametricData>& data) {
    // The cast fails on null or on data that is not held in Python. That case becomes an
    // AssertionError unless an error is already set. Absent parts come back as None, and "O" adds
    // a reference to each.
    auto* parts = dynamic_cast<veltrane::PyParametricData*>(data.get());
    if (!parts) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_AssertionError, "no parametric data read");
        return nullptr;
    }
    auto or_none = [](PyObject* value) { return value ? value : Py_None; };
    return Py_BuildValue("(OOO)", or_none(parts->function()), or_none(parts->kwargs()),
                         or_none(parts->random_variables()));
}

// Parametric data of the given parts (None for absent ones).
std::shared_ptr<veltrane::PyParametricData> parametric_from_args(PyObject* args, const char* format) {
    // The caller's format string names the calling function in argument errors. None parts become
    // absent, and random variables are always absent.
    PyObject* function = nullptr;
    PyObject* kwargs = nullptr;
    if (!PyArg_ParseTuple(args, format, &function, &kwargs)) return nullptr;
    return veltrane::make_py_parametric_data(function == Py_None ? nullptr : function,
                                             kwargs == Py_None ? nullptr : kwargs, nullptr);
}

// parametric_payload(function, kwargs): the bytes parametric data writes into its owner's record.
PyObject* parametric_payload(PyObject*, PyObject* args) {
    // Returns null when the arguments fail to parse, with that error set.
    auto data = parametric_from_args(args, "OO:parametric_payload");
    if (!data) return nullptr;
    ostra::ErrorHandler error;
    ostra::VtzStream stream(std::make_shared<std::stringstream>(), ostra::VtzStream::write_mode,
                            error);
    std::ostringstream out;
    bool ok = data->write(out, stream, error);
    // Either a raised status or a false result returns null, adding an AssertionError only when
    // nothing is set.
    if (status_to_python_error(error) || !ok) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_AssertionError, "write failed without error");
        return nullptr;
    }
    std::string bytes = out.str();
    return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

// parametric_from_payload(bytes): the parts read through the ParametricData prototype.
PyObject* parametric_from_payload(PyObject*, PyObject* args) {
    // The read stream is set up in the same way as for native payloads: built over empty memory
    // for writing, then switched to the payload and to read mode.
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "y#:parametric_from_payload", &data, &size)) return nullptr;
    ostra::ErrorHandler error;
    ostra::VtzStream stream(std::make_shared<std::stringstream>(), ostra::VtzStream::write_mode,
                            error);
    stream.io = std::make_shared<std::stringstream>(std::string(data, static_cast<size_t>(size)));
    stream.mode = ostra::VtzStream::read_mode;
    auto read = ostra::config.parametric_data_prototype->read(stream, error);
    if (status_to_python_error(error)) return nullptr;
    // A payload cut short is reported by the reader of the record that holds it.
    if (!read && !PyErr_Occurred() && stream.io->fail()) {
        PyErr_SetString(PyExc_EOFError, "payload ended early");
        return nullptr;
    }
    return parametric_parts(read);
}

// parametric_json(function, kwargs): the JSON form as compact text.
PyObject* parametric_json(PyObject*, PyObject* args) {
    auto data = parametric_from_args(args, "OO:parametric_json");
    if (!data) return nullptr;
    ostra::ErrorHandler error;
    ostra::Store store(error);
    nlohmann::json out;
    // Returns the JSON form as compact text.
    bool ok = data->to_json(out, store, error);
    if (status_to_python_error(error) || !ok) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_AssertionError, "write failed without error");
        return nullptr;
    }
    std::string text = out.dump();
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// parametric_from_json(text): the parts read through the ParametricData prototype.
PyObject* parametric_from_json(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s:parametric_from_json", &text)) return nullptr;
    ostra::ErrorHandler error;
    ostra::Store store(error);
    std::shared_ptr<ostra::ParametricData> read;
    // JSON parsing and the read both run inside call_core, and a false result returns null. Like
    // the other JSON probes, parametric_from_json has no handling of its own for exceptions.
    if (!call_core([&] {
            read = ostra::config.parametric_data_prototype->from_json(nlohmann::json::parse(text),
                                                                      store, error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return parametric_parts(read);
}

// parametric_equal(function_a, kwargs_a, function_b, kwargs_b)
PyObject* parametric_equal(PyObject*, PyObject* args) {
    PyObject *fa, *ka, *fb, *kb;
    if (!PyArg_ParseTuple(args, "OOOO:parametric_equal", &fa, &ka, &fb, &kb)) return nullptr;
    // None becomes an absent part on both sides, and neither side has random variables.
    auto none = [](PyObject* value) { return value == Py_None ? nullptr : value; };
    auto a = veltrane::make_py_parametric_data(none(fa), none(ka), nullptr);
    std::shared_ptr<ostra::ParametricData> b =
        veltrane::make_py_parametric_data(none(fb), none(kb), nullptr);
    ostra::ErrorHandler error;
    bool equal = a->equals(b, error);
    if (status_to_python_error(error)) return nullptr;
    return PyBool_FromLong(equal);
}

// model_payload(model): the bytes a Python model adds to its object-store record.
PyObject* model_payload(PyObject*, PyObject* args) {
    // The argument must wrap a model that model_from_python accepts, otherwise TypeError.
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:model_payload", &object)) return nullptr;
    std::shared_ptr<ostra::Model> model = veltrane::model_from_python(object);
    if (!model) {
        PyErr_SetString(PyExc_TypeError, "not an initialised probe Model");
        return nullptr;
    }
    ostra::ErrorHandler error;
    ostra::VtzStream stream(std::make_shared<std::stringstream>(), ostra::VtzStream::write_mode,
                            error);
    std::ostringstream out;
    bool ok = model->write_payload(out, stream, error);
    if (status_to_python_error(error) || !ok) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_AssertionError, "write failed without error");
        return nullptr;
    }
    std::string bytes = out.str();
    return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

// model_from_payload(bytes): the model rebuilt through the Model prototype.
PyObject* model_from_payload(PyObject*, PyObject* args) {
    // Reads with the same stream swap as native_from_payload. The rebuilt model comes back as its
    // Python object.
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "y#:model_from_payload", &data, &size)) return nullptr;
    ostra::ErrorHandler error;
    ostra::VtzStream stream(std::make_shared<std::stringstream>(), ostra::VtzStream::write_mode,
                            error);
    stream.io = std::make_shared<std::stringstream>(std::string(data, static_cast<size_t>(size)));
    stream.mode = ostra::VtzStream::read_mode;
    auto model = ostra::config.model_prototype->read_payload(stream, error);
    if (status_to_python_error(error)) return nullptr;
    if (!model) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_AssertionError, "read failed without error");
        return nullptr;
    }
    return veltrane::model_to_python(model);
}

// model_json(model): the model's JSON form as compact text.
PyObject* model_json(PyObject*, PyObject* args) {
    // Serialises through the static Model::to_json inside call_core, and a false result returns
    // null.
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:model_json", &object)) return nullptr;
    std::shared_ptr<ostra::Model> model = veltrane::model_from_python(object);
    if (!model) {
        PyErr_SetString(PyExc_TypeError, "not an initialised probe Model");
        return nullptr;
    }
    ostra::ErrorHandler error;
    ostra::Store store(error);
    nlohmann::json out;
    if (!call_core([&] { ostra::Model::to_json(out, store, model, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    std::string text = out.dump();
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// model_from_json(text): the model rebuilt from its JSON form.
PyObject* model_from_json(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s:model_from_json", &text)) return nullptr;
    ostra::ErrorHandler error;
    ostra::Store store(error);
    std::shared_ptr<ostra::Model> model;
    // Parsing and rebuilding run inside call_core. A null model with no error set becomes an
    // AssertionError.
    if (!call_core([&] { model = ostra::Model::from_json(store, nlohmann::json::parse(text), error); }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    if (!model) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_AssertionError, "read failed without error");
        return nullptr;
    }
    return veltrane::model_to_python(model);
}

// model_copy(model, deep): the model copied by the core, as a component copies its models.
PyObject* model_copy(PyObject*, PyObject* args) {
    // Format "p" turns any object's truth value into the deep flag. Each call uses a fresh memo.
    PyObject* object = nullptr;
    int deep = 0;
    if (!PyArg_ParseTuple(args, "Op:model_copy", &object, &deep)) return nullptr;
    std::shared_ptr<ostra::Model> model = veltrane::model_from_python(object);
    if (!model) {
        PyErr_SetString(PyExc_TypeError, "not an initialised probe Model");
        return nullptr;
    }
    ostra::DeepCopyMemo memo;
    std::shared_ptr<ostra::Model> copy = model->copy(deep != 0, memo);
    if (!copy) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_AssertionError, "copy failed without error");
        return nullptr;
    }
    return veltrane::model_to_python(copy);
}

// model_display_name(model) and model_describes_terminals(model): the core's view of a model.
PyObject* model_facts(PyObject*, PyObject* args) {
    // Returns (display name, to_string(true) text, describes_terminals as a bool). Py_True and
    // Py_False get a reference from "O".
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:model_facts", &object)) return nullptr;
    std::shared_ptr<ostra::Model> model = veltrane::model_from_python(object);
    if (!model) {
        PyErr_SetString(PyExc_TypeError, "not an initialised probe Model");
        return nullptr;
    }
    std::string name = model->display_name();
    std::string text = model->to_string(true);
    return Py_BuildValue("(ssO)", name.c_str(), text.c_str(),
                         model->describes_terminals() ? Py_True : Py_False);
}

// A dense float64 matrix argument as a sparse matrix (null with the error set).
bool dense_to_sparse(PyObject* object, ostra::SparseMatrix& out) {
    // The argument is converted to a C-contiguous 2-D float64 array, or fails with the
    // conversion's error. Row-major indexing i * cols + j is therefore valid. Returns false on
    // failure, with the error set.
    veltrane::PyRef array(PyArray_FROMANY(object, NPY_DOUBLE, 2, 2, NPY_ARRAY_CARRAY));
    if (!array) return false;
    auto* a = reinterpret_cast<PyArrayObject*>(array.get());
    const int rows = static_cast<int>(PyArray_DIM(a, 0)), cols = static_cast<int>(PyArray_DIM(a, 1));
    const double* data = static_cast<const double*>(PyArray_DATA(a));
    Eigen::MatrixXd dense(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) dense(i, j) = data[i * cols + j];
    // Eigen's sparseView drops the exact zeros of the dense copy.
    out = dense.sparseView();
    return true;
}

// solve_passivity_qp(P, A, u): the passivity program's solver on dense P and A, with q = 0 and
// no lower bounds; the solution list, or None when the solve failed.
PyObject* solve_passivity_qp(PyObject*, PyObject* args) {
    // The three arguments are P, A and u, and u must be a real sequence.
    PyObject *p_object, *a_object, *u_object;
    if (!PyArg_ParseTuple(args, "OOO:solve_passivity_qp", &p_object, &a_object, &u_object))
        return nullptr;
    ostra::SparseMatrix p, a;
    if (!dense_to_sparse(p_object, p) || !dense_to_sparse(a_object, a)) return nullptr;
    std::vector<double> u = veltrane::parse_real_sequence(u_object, "u", true);
    if (PyErr_Occurred()) return nullptr;
    std::vector<double> x;
    // q is zero with one entry per column of P, and l is minus infinity with one entry per bound
    // in u. Only the upper bounds therefore constrain the program.
    const std::vector<double> q(p.cols(), 0.0), l(u.size(), -INFINITY);
    // Any nonzero status from the solver returns None rather than raising.
    if (ostra::solve_passivity_qp(p, q, a, l, u, x) != 0) Py_RETURN_NONE;
    return double_list(x);
}

// The table maps each probe name to its function. Every entry takes a positional tuple except the
// two marked METH_NOARGS, and the null entry closes the table.
PyMethodDef probe_functions[] = {
    {"solve_passivity_qp", solve_passivity_qp, METH_VARARGS, nullptr},
    {"model_payload", model_payload, METH_VARARGS, nullptr},
    {"model_from_payload", model_from_payload, METH_VARARGS, nullptr},
    {"model_json", model_json, METH_VARARGS, nullptr},
    {"model_from_json", model_from_json, METH_VARARGS, nullptr},
    {"model_copy", model_copy, METH_VARARGS, nullptr},
    {"model_facts", model_facts, METH_VARARGS, nullptr},
    {"register_model_class", veltrane::register_model_class_function, METH_VARARGS, nullptr},
    {"parametric_payload", parametric_payload, METH_VARARGS, nullptr},
    {"parametric_from_payload", parametric_from_payload, METH_VARARGS, nullptr},
    {"parametric_json", parametric_json, METH_VARARGS, nullptr},
    {"parametric_from_json", parametric_from_json, METH_VARARGS, nullptr},
    {"parametric_equal", parametric_equal, METH_VARARGS, nullptr},
    {"native_payload", native_payload, METH_VARARGS, nullptr},
    {"native_from_payload", native_from_payload, METH_VARARGS, nullptr},
    {"native_json", native_json, METH_VARARGS, nullptr},
    {"native_vtz", native_vtz, METH_VARARGS, nullptr},
    {"native_from_vtz", native_from_vtz, METH_VARARGS, nullptr},
    {"legacy_value", legacy_value, METH_VARARGS, nullptr},
    {"legacy_parametric", legacy_parametric, METH_VARARGS, nullptr},
    {"legacy_model", legacy_model, METH_VARARGS, nullptr},
    {"legacy_components", legacy_components, METH_VARARGS, nullptr},
    {"native_from_json", native_from_json, METH_VARARGS, nullptr},
    {"config_values", config_values, METH_NOARGS, nullptr},
    {"config_json", config_json, METH_VARARGS, nullptr},
    {"config_vtz", config_vtz, METH_VARARGS, nullptr},
    {"convert", convert, METH_VARARGS, nullptr},
    {"permittivity", permittivity, METH_VARARGS, nullptr},
    {"integer_points", integer_points, METH_VARARGS, nullptr},
    {"bounds", bounds, METH_VARARGS, nullptr},
    {"status", status, METH_VARARGS, nullptr},
    {"medium", medium, METH_VARARGS, nullptr},
    {"medium_from", medium_from, METH_VARARGS, nullptr},
    {"media", media, METH_VARARGS, nullptr},
    {"source_time", source_time, METH_VARARGS, nullptr},
    {"layer_refinement", layer_refinement, METH_VARARGS, nullptr},
    {"extrusion_refinement", extrusion_refinement, METH_VARARGS, nullptr},
    {"geometry", geometry, METH_VARARGS, nullptr},
    {"material", material, METH_VARARGS, nullptr},
    {"medium_from_permittivity", medium_from_permittivity, METH_VARARGS, nullptr},
    {"handles", handles, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// An m_size of -1 keeps the module's state in process globals such as fathom_module and
// model_registry.
PyModuleDef probe_module = {
    PyModuleDef_HEAD_INIT,
    "_frame_probe",   /* m_name */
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

PyMODINIT_FUNC PyInit__frame_probe(void) {
    using namespace veltrane;
    // The NumPy C API must be imported before dense_to_sparse or the array converters run. The
    // numpy module, the fathom module and the stored prototypes are all set up before the module
    // object exists.
    if (!import_numpy_api()) return nullptr;
    if (!load_fathom_module(fathom_module)) return nullptr;
    store_prototypes();
    PyObject* module = PyModule_Create(&probe_module);
    if (!module) return nullptr;
    // The probe's own copy of the Model type and its class registry, so that the stored forms of
    // Python models can be tested before the object-store bindings reach them.
    PyObject* registry = PyDict_New();
    // PyModule_AddObjectRef adds its own reference to the static type. PyModule_AddObject takes
    // the registry only when it succeeds, so any failure here releases the registry and the
    // module.
    if (PyType_Ready(&model_type) < 0 || !registry ||
        PyModule_AddObjectRef(module, "Model", reinterpret_cast<PyObject*>(&model_type)) < 0 ||
        PyModule_AddObject(module, "_model_registry", registry) < 0) {
        Py_XDECREF(registry);
        Py_DECREF(module);
        return nullptr;
    }
    // model_registry points at the dict the module now owns, without a reference of its own.
    model_registry = registry;
    return module;
}
