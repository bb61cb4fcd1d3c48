/*
 * Connects Python objects to the vtz object codec in both directions. Writing tries three
 * encodings in order: the object's registered stored kind, then a medium built from an instance of
 * the fathom module's base model class, then a Native wrapping any other Python value. Reading
 * switches on a record's type tag to a templated reader that rebuilds the core object and returns
 * its Python wrapper. Both directions report through an ErrorHandler; finish_write and
 * finish_vtz_read decide whether a pending Python exception or the handler's status settles the
 * outcome. stored_vtz_config reads the configuration of either the current stream class or the
 * legacy one.
 */
#include "python/vtz_objects.hpp"

#include <istream>
#include <memory>
#include <string>

#include "circuit/model.hpp"
#include "circuit/pole_residue_matrix.hpp"
#include "circuit/s_matrix.hpp"
#include "circuit/terminal_matrix.hpp"
#include "circuit/time_domain_model.hpp"
#include "circuit/time_series.hpp"
#include "circuit/time_stepper.hpp"
#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "core/expression.hpp"
#include "core/interpolator.hpp"
#include "core/medium.hpp"
#include "core/native.hpp"
#include "core/properties.hpp"
#include "core/random_variable.hpp"
#include "core/type_tag.hpp"
#include "core/units.hpp"
#include "geometry/circle.hpp"
#include "geometry/label.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "path/path.hpp"
#include "python/config_object.hpp"
#include "python/fathom_base_model.hpp"
#include "python/fathom_module.hpp"
#include "python/properties_object.hpp"
#include "python/py_native.hpp"
#include "python/status.hpp"
#include "python/stored_objects.hpp"
#include "python/technology_bindings.hpp"
#include "routing/matching/path_length_matching.hpp"
#include "solid/constructive_solid.hpp"
#include "solid/extruded.hpp"
#include "solid/polyhedron.hpp"
#include "store/legacy/vtz6_stream.hpp"
#include "technology/extrusion_spec.hpp"
#include "technology/layer_spec.hpp"
#include "technology/mask_spec.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"

namespace veltrane {

namespace {

// The same text is used when a tag has no reader and when a typed read produces no Python object,
// so callers see both cases alike.
const char unsupported_type[] = "Unsupported type in vtz stream.";

// After a write: a Python exception raised by a writer stands; otherwise the handler decides. A
// record left out without a reason given (location 0) is reported all the same.
bool finish_write(const ostra::ErrorHandler& error, int64_t location) {
    // A pending Python exception takes precedence: the short-circuit leaves the handler
    // unconverted in that case.
    if (PyErr_Occurred() || status_to_python_error(error)) return false;
    if (location == 0) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to write object to vtz stream.");
        return false;
    }
    return true;
}

// Writes one core object through ostra::write_object inside call_core and leaves the verdict to
// finish_write. It serves the medium and Native fallbacks, which have no stored kind.
template <class Core>
bool write_core(ostra::VtzStream& stream, const std::shared_ptr<Core>& core) {
    ostra::ErrorHandler error;
    int64_t location = 0;
    if (!call_core([&] { location = ostra::write_object<Core>(stream, core, true, error); }))
        return false;
    return finish_write(error, location);
}

// Reads the object at `location` as a Core and gives its Python object; null with the reason in
// `error` or a Python exception. An object cached under another class reads as nothing, and a
// core object without Python type (a model not defined in Python) has no Python object: both are
// refused as types the stream does not hold there.
template <class Core>
PyObject* read_as(ostra::VtzStream& stream, uint64_t location, const char* label,
                  ostra::ErrorHandler& error) {
    std::shared_ptr<Core> core;
    if (!call_core([&] { core = ostra::read_object<Core>(stream, location, true, label, error); }))
        return nullptr;
    // A null core means nothing was read, so no conversion is attempted.
    PyObject* object = core ? stored_object_to_python(core) : nullptr;
    // The unsupported-type error is set only when neither an exception nor the handler already
    // explains the missing object, so a reader's own message is never overwritten.
    if (!object && !PyErr_Occurred() && !error.failed()) error.set_error(unsupported_type);
    return object;
}

// The record type tag stored at a location (0 when it cannot be read); the read position is kept.
uint8_t record_tag_at(ostra::VtzStream& stream, uint64_t location) {
    // Without an input stream there is nothing to peek at; this is reported like an unreadable
    // tag.
    if (!stream.io) return 0;
    std::istream& in = *stream.io;
    // Clearing the state first lets tellg report the real position even after an earlier read hit
    // end of file, since tellg returns -1 while failbit is set.
    in.clear();
    std::streamoff position = in.tellg();
    in.seekg(static_cast<std::streamoff>(location));
    // get returns the byte as an int, or eof when the location lies past the end of the file.
    int tag = in.get();
    // A read past the end leaves eof and fail set. Clearing them again lets the seek back to the
    // saved position succeed, so later readers continue where they were.
    in.clear();
    in.seekg(position);
    return tag == std::char_traits<char>::eof() ? 0 : static_cast<uint8_t>(tag);
}

}  // namespace

// Picks the encoding by precedence: a registered stored kind first, then an instance of the fathom
// module's base model class when that module supplied one, and otherwise a Python Native. A plain
// float, for example, fails the first two tests and is written as a Native.
bool write_python_object(ostra::VtzStream& stream, PyObject* object) {
    ostra::ErrorHandler error;
    if (const StoredKind* kind = stored_kind_of(object)) {
        std::shared_ptr<ostra::BaseType> core = kind->core(object);
        // A null core returns false at once, leaving whatever exception kind->core raised.
        if (!core) return false;
        int64_t location = 0;
        if (!call_core([&] {
                location = kind->write_record(stream, core, error);
                // Runs in the same call_core as the record write, right after it.
                ostra::mark_top_level(stream, core);
            }))
            return false;
        return finish_write(error, location);
    }
    // The test is skipped when the fathom module gave no base model class; such objects then reach
    // the Native path.
    if (fathom_module.base_model) {
        // PyObject_IsInstance returns -1 with an exception set, 1 for an instance and 0 otherwise.
        int is_model = PyObject_IsInstance(object, fathom_module.base_model);
        if (is_model < 0) return false;
        if (is_model == 1) {
            std::shared_ptr<ostra::Medium> medium = make_fathom_medium(object);
            return write_core(stream, medium);
        }
    }
    std::shared_ptr<ostra::Native> native = make_py_native(object);
    return write_core(stream, native);
}

PyObject* read_python_object(uint64_t location, uint8_t type_tag, ostra::VtzStream& stream,
                             ostra::ErrorHandler& error) {
    using ostra::TypeTag;
    // Each supported tag reads its record at `location` as the matching core class, with a label
    // naming the tag. FiberPort and GaussianPort both read as Port3D and differ only in that
    // label.
    switch (static_cast<TypeTag>(type_tag)) {
        case TypeTag::Properties: {
            std::shared_ptr<ostra::Properties> properties;
            if (!call_core([&] {
                    properties = ostra::read_object<ostra::Properties>(stream, location, true,
                                                                       "Properties", error);
                }))
                return nullptr;
            // Properties bypasses read_as because a null result is normal here rather than an
            // unsupported type. Only an exception or a failed handler stops this read.
            if (PyErr_Occurred() || error.failed()) return nullptr;
            // A record without entries reads as no object: it stands for empty properties.
            if (!properties) properties = std::make_shared<ostra::Properties>();
            return properties_to_python(properties);
        }
        case TypeTag::Expression:
            return read_as<ostra::Expression>(stream, location, "Expression", error);
        case TypeTag::Native:
            return read_as<ostra::Native>(stream, location, "Native", error);
        case TypeTag::Medium:
            return read_as<ostra::Medium>(stream, location, "Medium", error);
        case TypeTag::LayerSpec:
            return read_as<ostra::LayerSpec>(stream, location, "LayerSpec", error);
        case TypeTag::MaskSpec:
            return read_as<ostra::MaskSpec>(stream, location, "MaskSpec", error);
        case TypeTag::ExtrusionSpec:
            return read_as<ostra::ExtrusionSpec>(stream, location, "ExtrusionSpec", error);
        case TypeTag::PortSpec:
            return read_as<ostra::PortSpec>(stream, location, "PortSpec", error);
        case TypeTag::Technology:
            return read_as<ostra::Technology>(stream, location, "Technology", error);
        case TypeTag::Rectangle:
            return read_as<ostra::Rectangle>(stream, location, "Rectangle", error);
        case TypeTag::Circle:
            return read_as<ostra::Circle>(stream, location, "Circle", error);
        case TypeTag::Polygon:
            return read_as<ostra::Polygon>(stream, location, "Polygon", error);
        case TypeTag::Path:
            return read_as<ostra::Path>(stream, location, "Path", error);
        case TypeTag::Polyhedron:
            return read_as<ostra::Polyhedron>(stream, location, "Polyhedron", error);
        case TypeTag::Extruded:
            return read_as<ostra::Extruded>(stream, location, "Extruded", error);
        case TypeTag::ConstructiveSolid:
            return read_as<ostra::ConstructiveSolid>(stream, location, "ConstructiveSolid", error);
        case TypeTag::Label:
            return read_as<ostra::Label>(stream, location, "Label", error);
        case TypeTag::Port:
            return read_as<ostra::Port>(stream, location, "Port", error);
        case TypeTag::FiberPort:
            return read_as<ostra::Port3D>(stream, location, "FiberPort", error);
        case TypeTag::GaussianPort:
            return read_as<ostra::Port3D>(stream, location, "GaussianPort", error);
        case TypeTag::Terminal:
            return read_as<ostra::Terminal>(stream, location, "Terminal", error);
        case TypeTag::Model:
            return read_as<ostra::Model>(stream, location, "Model", error);
        case TypeTag::RandomVariable:
            return read_as<ostra::RandomVariable>(stream, location, "RandomVariable", error);
        case TypeTag::Reference:
            return read_as<ostra::Reference>(stream, location, "Reference", error);
        case TypeTag::Component:
            return read_as<ostra::Component>(stream, location, "Component", error);
        case TypeTag::Interpolator:
            return read_as<ostra::Interpolator>(stream, location, "Interpolator", error);
        case TypeTag::SMatrix:
            return read_as<ostra::SMatrix>(stream, location, "SMatrix", error);
        case TypeTag::TimeDomainModel:
            return read_as<ostra::TimeDomainModel>(stream, location, "TimeDomainModel", error);
        case TypeTag::TimeSeries:
            return read_as<ostra::TimeSeries>(stream, location, "TimeSeries", error);
        case TypeTag::TimeStepper:
            return read_as<ostra::TimeStepper>(stream, location, "TimeStepper", error);
        case TypeTag::PathLengthMatching:
            return read_as<ostra::PathLengthMatching>(stream, location, "PathLengthMatching",
                                                      error);
        case TypeTag::PoleResidueMatrix:
            return read_as<ostra::PoleResidueMatrix>(stream, location, "PoleResidueMatrix",
                                                     error);
        case TypeTag::ZMatrix:
            return read_as<ostra::ZMatrix>(stream, location, "ZMatrix", error);
        case TypeTag::YMatrix:
            return read_as<ostra::YMatrix>(stream, location, "YMatrix", error);
        case TypeTag::MNAMatrix:
            return read_as<ostra::MNAMatrix>(stream, location, "MNAMatrix", error);
        default:
            // Void, Store, tags past the table, and the types without a Python type here.
            PyErr_SetString(PyExc_RuntimeError, unsupported_type);
            return nullptr;
    }
}

PyObject* stored_vtz_config(ostra::AbstractVtzStream& stream, bool set_config,
                            ostra::ErrorHandler& error) {
    // For the current format, the section is read by read_config_section, which is also given
    // technology_to_python for the technologies the configuration holds. A legacy stream offers
    // only grid and tolerance. Any other stream class yields None rather than an error.
    if (auto* current = dynamic_cast<ostra::VtzStream*>(&stream)) {
        PyObject* dict = nullptr;
        if (!call_core([&] {
                dict = read_config_section(*current, set_config, error, technology_to_python);
            }))
            return nullptr;
        // finish_vtz_read runs before the dict is checked, so a dict produced together with an
        // exception or a failed handler is still released.
        if (finish_vtz_read(stream, error)) {
            Py_XDECREF(dict);
            return nullptr;
        }
        // A null dict without any reported failure still needs an exception, and this message
        // supplies it.
        if (!dict) PyErr_SetString(PyExc_RuntimeError, "Invalid configuration section.");
        return dict;
    }
    auto* legacy = dynamic_cast<ostra::Vtz6Stream*>(&stream);
    // None is returned as a new reference and is not null, so apply_config counts it as success.
    if (!legacy) Py_RETURN_NONE;
    // Only these two fields are copied into the module configuration. The returned dict is built
    // whether or not they were applied.
    if (set_config) {
        ostra::config.grid = legacy->config.grid;
        ostra::config.tolerance = legacy->config.tolerance;
    }
    // The dict receives the values converted with to_micrometres, while the config fields above
    // take them unconverted. "{sdsd}" builds a dict of two string keys mapped to doubles.
    return Py_BuildValue("{sdsd}", "grid", ostra::to_micrometres(legacy->config.grid), "tolerance",
                         ostra::to_micrometres(legacy->config.tolerance));
}

// Returns true when the caller must fail. Without a pending Python exception, the handler alone
// decides through status_to_python_error. With one, the exception stands and true is returned,
// after the location index of a current-format stream has been repaired.
bool finish_vtz_read(ostra::AbstractVtzStream& abstract, const ostra::ErrorHandler& error) {
    if (!PyErr_Occurred()) return status_to_python_error(error);
    auto* current = dynamic_cast<ostra::VtzStream*>(&abstract);
    if (!current) return true;
    ostra::VtzStream& stream = *current;
    // The object reader remembers a record whose reader gave nothing without an error as an
    // empty one (a Properties record without entries). A reader stopped by a Python exception
    // also gives nothing: those records are marked failed, so that a later request reports
    // them instead of taking them for empty.
    ostra::LocationIndex& index = stream.location_index;
    // Each entry that is absent, holds no object and whose record tag is not Properties has its
    // absent flag cleared and its tag set to 0. A Properties record that read as nothing keeps its
    // empty status. For example, a Model record whose reader stopped on a Python exception comes
    // out of this loop no longer absent, with tag 0.
    for (size_t at = 0; at < index.size(); ++at) {
        if (index.absent(at) && !index.object(at) &&
            record_tag_at(stream, index.location(at)) !=
                static_cast<uint8_t>(ostra::TypeTag::Properties)) {
            index.set_absent(at, false);
            index.set_type_tag(at, 0);
        }
    }
    return true;
}

}  // namespace veltrane
