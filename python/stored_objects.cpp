/*
 * Moves binding objects to and from the core's stored forms, for both the vtz stream and the JSON
 * store. For writing, stored_kinds gives each binding type its type tag, a by-key flag, a getter
 * for its core object and three writers that KindCalls instantiates per core class. stored_kind_of
 * picks the first row whose type the object passes, and add_python_object falls back to a medium
 * for simulation-package models and to a Native for anything else. For reading, read_stored_object
 * and stored_object_from_json switch on the stored type tag to rebuild the core object, and
 * stored_object_to_python wraps it for Python.
 */
#include "python/stored_objects.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "circuit/model.hpp"
#include "circuit/s_matrix.hpp"
#include "circuit/terminal_matrix.hpp"
#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/codec/json_store.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/expression.hpp"
#include "core/interpolator.hpp"
#include "core/medium.hpp"
#include "core/native.hpp"
#include "core/properties.hpp"
#include "geometry/circle.hpp"
#include "geometry/label.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "path/path.hpp"
#include "python/circle_object.hpp"
#include "python/component_arguments.hpp"
#include "python/component_object.hpp"
#include "python/expression_object.hpp"
#include "python/fathom_base_model.hpp"
#include "python/fathom_module.hpp"
#include "python/interpolator_object.hpp"
#include "python/label_object.hpp"
#include "python/object_lookup.hpp"
#include "python/path_object.hpp"
#include "python/polygon_object.hpp"
#include "python/port3d_object.hpp"
#include "python/properties_object.hpp"
#include "python/py_lumped_model.hpp"
#include "python/py_model.hpp"
#include "python/random_variable_object.hpp"
#include "python/py_native.hpp"
#include "python/rectangle_object.hpp"
#include "python/reference_object.hpp"
#include "python/pole_residue_matrix_object.hpp"
#include "python/smatrix_object.hpp"
#include "python/solid_objects.hpp"
#include "python/technology_bindings.hpp"
#include "python/terminal_matrix_objects.hpp"
#include "python/terminal_object.hpp"
#include "python/time_domain_model_object.hpp"
#include "python/time_series_object.hpp"
#include "python/time_stepper_object.hpp"
#include "python/path_length_matching_object.hpp"
#include "python/types.hpp"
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

using ostra::BaseType;
using ostra::ErrorHandler;
using ostra::TypeTag;

// The reinterpret_cast holds only for objects that passed the row's type check in stored_kind_of;
// an object whose core is unset raises instead of being filed as null.
template <class Record>
std::shared_ptr<BaseType> record_core(PyObject* object) {
    // A reference to the binding's shared pointer; the return copies it into a new owner typed as
    // BaseType.
    const auto& core = reinterpret_cast<Record*>(object)->core;
    if (!core) {
        raise_uninitialized(object);
        return nullptr;
    }
    return core;
}

std::shared_ptr<BaseType> port_core(PyObject* object) {
    // planar_port_from_python may set its own exception; the uninitialized error is added only
    // when it did not.
    std::shared_ptr<ostra::Port> port = planar_port_from_python(object);
    if (!port && !PyErr_Occurred()) raise_uninitialized(object);
    return port;
}

std::shared_ptr<BaseType> model_core(PyObject* object) {
    // The same rule as port_core: the uninitialized error is added only when the converter set
    // none.
    std::shared_ptr<ostra::Model> model = model_from_python(object);
    if (!model && !PyErr_Occurred()) raise_uninitialized(object);
    return model;
}

std::shared_ptr<BaseType> stepper_core(PyObject* object) {
    std::shared_ptr<ostra::TimeStepper> stepper = time_stepper_from_python(object);
    // Any null result raises the uninitialized error.
    if (!stepper) raise_uninitialized(object);
    return stepper;
}

PyObject* python_stepper_to_python(const std::shared_ptr<ostra::TimeStepper>& stepper) {
    // Only steppers with an owning Python object convert; others give null with no exception,
    // which callers report as an invalid type.
    return owner_of(*stepper) ? time_stepper_to_python(stepper) : nullptr;
}

// Only models backed by a Python object have one to give back.
PyObject* python_model_to_python(const std::shared_ptr<ostra::Model>& model) {
    return as_py_model(model) || as_py_lumped_model(model) ? model_to_python(model) : nullptr;
}

// The stored and rebuilt forms of one core class.
template <class Core>
struct KindCalls {
    // The static_pointer_cast does no check: `core` must be of class Core, which holds when it
    // came from the same row's core getter.
    static int64_t write_record(ostra::VtzStream& stream, const std::shared_ptr<BaseType>& core,
                                ErrorHandler& error) {
        return ostra::write_object<Core>(stream, std::static_pointer_cast<Core>(core), false,
                                         error);
    }
    static std::string add_to_store(ostra::Store& store, const std::shared_ptr<BaseType>& core,
                                    bool top, ErrorHandler& error) {
        // `top` is passed through; add_python_object files each argument with true.
        return store.add_object<Core>(std::static_pointer_cast<Core>(core), top, error);
    }
    static void to_json(nlohmann::json& out, ostra::Store& store,
                        const std::shared_ptr<BaseType>& core, ErrorHandler& error) {
        // JsonCodec<Core>::write fills `out` with the object's JSON form; stored_object_from_json
        // reads it back through JsonCodec<Core>::read.
        ostra::JsonCodec<Core>::write(out, store, std::static_pointer_cast<Core>(core), error);
    }
};

// Rows for binding records that keep their core in a `core` field; by_key is set only for
// technologies and components, the kinds stored_reference_from_json reads back by key.
template <class Core, class Record>
constexpr StoredKind kind(PyTypeObject* type, TypeTag tag, bool by_key = false) {
    // Aggregate order: type, tag, by_key, core getter, then the three KindCalls writers.
    return {type, tag, by_key, record_core<Record>, KindCalls<Core>::write_record,
            KindCalls<Core>::add_to_store, KindCalls<Core>::to_json};
}

// Rows for bindings without such a field, whose core comes from a getter that may set its own
// exception.
template <class Core>
constexpr StoredKind kind_with(PyTypeObject* type, TypeTag tag,
                               std::shared_ptr<BaseType> (*core)(PyObject*)) {
    return {type, tag, false, core, KindCalls<Core>::write_record, KindCalls<Core>::add_to_store,
            KindCalls<Core>::to_json};
}

// The writer's order.
const std::array<StoredKind, 33> stored_kinds{{
    kind<ostra::Properties, PropertiesObject>(&properties_type, TypeTag::Properties),
    kind<ostra::Expression, ExpressionObject>(&expression_type, TypeTag::Expression),
    kind<ostra::LayerSpec, LayerSpecObject>(&layer_spec_type, TypeTag::LayerSpec),
    kind<ostra::MaskSpec, MaskSpecObject>(&mask_spec_type, TypeTag::MaskSpec),
    kind<ostra::ExtrusionSpec, ExtrusionSpecObject>(&extrusion_spec_type, TypeTag::ExtrusionSpec),
    kind<ostra::PortSpec, PortSpecObject>(&port_spec_type, TypeTag::PortSpec),
    kind<ostra::Technology, TechnologyObject>(&technology_type, TypeTag::Technology, true),
    kind<ostra::Rectangle, RectangleObject>(&rectangle_type, TypeTag::Rectangle),
    kind<ostra::Circle, CircleObject>(&circle_type, TypeTag::Circle),
    kind<ostra::Polygon, PolygonObject>(&polygon_type, TypeTag::Polygon),
    kind<ostra::Path, PathObject>(&path_type, TypeTag::Path),
    kind<ostra::Polyhedron, PolyhedronObject>(&polyhedron_type, TypeTag::Polyhedron),
    kind<ostra::Extruded, ExtrudedObject>(&extruded_type, TypeTag::Extruded),
    kind<ostra::ConstructiveSolid, ConstructiveSolidObject>(&constructive_solid_type,
                                                            TypeTag::ConstructiveSolid),
    kind<ostra::Label, LabelObject>(&label_type, TypeTag::Label),
    kind_with<ostra::Port>(&port_type, TypeTag::Port, port_core),
    kind<ostra::Port3D, Port3DObject>(&fiber_port_type, TypeTag::FiberPort),
    kind<ostra::Port3D, Port3DObject>(&gaussian_port_type, TypeTag::GaussianPort),
    kind<ostra::Terminal, TerminalObject>(&terminal_type, TypeTag::Terminal),
    kind<ostra::Reference, ReferenceObject>(&reference_type, TypeTag::Reference),
    kind<ostra::Component, ComponentObject>(&component_type, TypeTag::Component, true),
    kind<ostra::SMatrix, SMatrixObject>(&smatrix_type, TypeTag::SMatrix),
    kind<ostra::PoleResidueMatrix, PoleResidueMatrixObject>(&pole_residue_matrix_type,
                                                            TypeTag::PoleResidueMatrix),
    kind<ostra::TimeDomainModel, TimeDomainModelObject>(&time_domain_model_type,
                                                        TypeTag::TimeDomainModel),
    kind<ostra::TimeSeries, TimeSeriesObject>(&time_series_type, TypeTag::TimeSeries),
    kind<ostra::PathLengthMatching, PathLengthMatchingObject>(&path_length_matching_type,
                                                              TypeTag::PathLengthMatching),
    kind<ostra::Interpolator, InterpolatorObject>(&interpolator_type, TypeTag::Interpolator),
    kind<ostra::ZMatrix, ZMatrixObject>(&z_matrix_type, TypeTag::ZMatrix),
    kind<ostra::YMatrix, YMatrixObject>(&y_matrix_type, TypeTag::YMatrix),
    kind<ostra::MNAMatrix, MNAMatrixObject>(&mna_matrix_type, TypeTag::MNAMatrix),
    kind_with<ostra::Model>(&model_type, TypeTag::Model, model_core),
    kind_with<ostra::TimeStepper>(&time_stepper_type, TypeTag::TimeStepper, stepper_core),
    kind<ostra::RandomVariable, RandomVariableObject>(&random_variable_type,
                                                      TypeTag::RandomVariable),
}};

template <class Core>
PyObject* typed_to_python(const std::shared_ptr<BaseType>& core,
                          PyObject* (*to_python)(const std::shared_ptr<Core>&)) {
    // Shares ownership with `core`; null when the class differs, so a core whose tag names a class
    // it is not of gives null instead of a miscast.
    auto typed = std::dynamic_pointer_cast<Core>(core);
    return typed ? to_python(typed) : nullptr;
}

// A Native that holds a value, and a medium that wraps a simulation-package object, give back
// what they hold.
PyObject* held_native_value(const std::shared_ptr<BaseType>& core) {
    // A new reference to the held object, or null when the core is no PyNative or holds nothing.
    auto* holder = dynamic_cast<PyNative*>(core.get());
    PyObject* value = holder ? reinterpret_cast<PyObject*>(holder->owner) : nullptr;
    return Py_XNewRef(value);
}

PyObject* held_medium_object(const std::shared_ptr<BaseType>& core) {
    // Null when the medium is not a simulation-package wrapper.
    auto medium = as_fathom_base_model(std::dynamic_pointer_cast<ostra::Medium>(core));
    return medium ? medium->object(true) : nullptr;
}

// Reads the object at a location as class Core.
template <class Core>
std::shared_ptr<BaseType> read_at(ostra::VtzStream& stream, uint64_t location, const char* word,
                                  ErrorHandler& error) {
    return ostra::read_object<Core>(stream, location, true, word, error);
}

}  // namespace

// Fills stored_object_hooks with the kind lookup, the vtz reader, the JSON reader, the by-key
// reader and the converter, in the order of the braced list.
void install_stored_object_hooks() {
    stored_object_hooks = {stored_kind_of, read_stored_object, stored_object_from_json,
                           stored_reference_from_json, stored_object_to_python};
}

// Linear scan in the writer's order; PyObject_TypeCheck accepts subclasses, so an object matching
// two rows takes the earlier one, and null means no row matched.
const StoredKind* stored_kind_of(PyObject* object) {
    for (const StoredKind& row : stored_kinds)
        if (PyObject_TypeCheck(object, row.type)) return &row;
    return nullptr;
}

PyObject* stored_object_to_python(const std::shared_ptr<BaseType>& core) {
    // A null core, or a tag with no case, gives null with no exception set; callers raise
    // TypeError themselves.
    if (!core) return nullptr;
    // The switch is on the tag the core object carries, and typed_to_python checks that the
    // converter's class matches it.
    switch (core->type_tag) {
        case TypeTag::Properties:
            return typed_to_python<ostra::Properties>(core, properties_to_python);
        case TypeTag::Expression:
            return typed_to_python<ostra::Expression>(core, expression_to_python);
        // Native and Medium give back the object they hold, not a wrapper around the core.
        case TypeTag::Native:
            return held_native_value(core);
        case TypeTag::Medium:
            return held_medium_object(core);
        case TypeTag::LayerSpec:
            return typed_to_python<ostra::LayerSpec>(core, layer_spec_to_python);
        case TypeTag::MaskSpec:
            return typed_to_python<ostra::MaskSpec>(core, mask_spec_to_python);
        case TypeTag::ExtrusionSpec:
            return typed_to_python<ostra::ExtrusionSpec>(core, extrusion_spec_to_python);
        case TypeTag::PortSpec:
            return typed_to_python<ostra::PortSpec>(core, port_spec_to_python);
        case TypeTag::Technology:
            return typed_to_python<ostra::Technology>(core, technology_to_python);
        case TypeTag::Rectangle:
            return typed_to_python<ostra::Rectangle>(core, rectangle_to_python);
        case TypeTag::Circle:
            return typed_to_python<ostra::Circle>(core, circle_to_python);
        case TypeTag::Polygon:
            return typed_to_python<ostra::Polygon>(core, polygon_to_python);
        case TypeTag::Path:
            return typed_to_python<ostra::Path>(core, path_to_python);
        case TypeTag::Polyhedron:
            return typed_to_python<ostra::Polyhedron>(core, polyhedron_to_python);
        case TypeTag::Extruded:
            return typed_to_python<ostra::Extruded>(core, extruded_to_python);
        case TypeTag::ConstructiveSolid:
            return typed_to_python<ostra::ConstructiveSolid>(core, constructive_solid_to_python);
        case TypeTag::Label:
            return typed_to_python<ostra::Label>(core, label_to_python);
        case TypeTag::Port:
            return typed_to_python<ostra::Port>(core, planar_port_to_python);
        // Both 3D port tags share the Port3D class and its converter.
        case TypeTag::FiberPort:
        case TypeTag::GaussianPort:
            return typed_to_python<ostra::Port3D>(core, port3d_to_python);
        case TypeTag::Terminal:
            return typed_to_python<ostra::Terminal>(core, terminal_to_python);
        case TypeTag::Model:
            return typed_to_python<ostra::Model>(core, python_model_to_python);
        // The cast is to the binding class PyRandomVariable, so a random-variable core of any
        // other class gives null.
        case TypeTag::RandomVariable:
            return typed_to_python<PyRandomVariable>(core, random_variable_to_python);
        case TypeTag::Reference:
            return typed_to_python<ostra::Reference>(core, reference_to_python);
        case TypeTag::Component:
            return typed_to_python<ostra::Component>(core, component_to_python);
        case TypeTag::Interpolator:
            return typed_to_python<ostra::Interpolator>(core, interpolator_to_python);
        case TypeTag::SMatrix:
            return typed_to_python<ostra::SMatrix>(core, smatrix_to_python);
        case TypeTag::TimeDomainModel:
            return typed_to_python<ostra::TimeDomainModel>(core, time_domain_model_to_python);
        case TypeTag::TimeSeries:
            return typed_to_python<ostra::TimeSeries>(core, time_series_to_python);
        case TypeTag::TimeStepper:
            return typed_to_python<ostra::TimeStepper>(core, python_stepper_to_python);
        case TypeTag::PathLengthMatching:
            return typed_to_python<ostra::PathLengthMatching>(core,
                                                              path_length_matching_to_python);
        case TypeTag::PoleResidueMatrix:
            return typed_to_python<ostra::PoleResidueMatrix>(core,
                                                             pole_residue_matrix_to_python);
        case TypeTag::ZMatrix:
            return typed_to_python<ostra::ZMatrix>(core, z_matrix_to_python);
        case TypeTag::YMatrix:
            return typed_to_python<ostra::YMatrix>(core, y_matrix_to_python);
        case TypeTag::MNAMatrix:
            return typed_to_python<ostra::MNAMatrix>(core, mna_matrix_to_python);
        default:
            return nullptr;
    }
}

PyObject* read_stored_object(ostra::VtzStream& stream, uint64_t location, ErrorHandler& error) {
    // A location absent from the index gives null, with nothing recorded in the handler and
    // nothing raised.
    const size_t found = stream.location_index.find(location);
    if (found == ostra::LocationIndex::npos) return nullptr;
    // The tag comes from the index entry, not from the object's own data.
    const uint8_t tag = stream.location_index.type_tag(found);
    // Copied so that c_str stays valid for every read_at below; Native passes no word and Medium a
    // fixed one instead.
    const std::string word(ostra::type_name(tag));
    std::shared_ptr<BaseType> core;
    switch (static_cast<TypeTag>(tag)) {
        case TypeTag::Properties:
            core = read_at<ostra::Properties>(stream, location, word.c_str(), error);
            break;
        case TypeTag::Expression:
            core = read_at<ostra::Expression>(stream, location, word.c_str(), error);
            break;
        case TypeTag::Native:
            core = read_at<ostra::Native>(stream, location, nullptr, error);
            break;
        case TypeTag::Medium:
            core = read_at<ostra::Medium>(stream, location, "Fathom base model", error);
            break;
        case TypeTag::LayerSpec:
            core = read_at<ostra::LayerSpec>(stream, location, word.c_str(), error);
            break;
        case TypeTag::MaskSpec:
            core = read_at<ostra::MaskSpec>(stream, location, word.c_str(), error);
            break;
        case TypeTag::ExtrusionSpec:
            core = read_at<ostra::ExtrusionSpec>(stream, location, word.c_str(), error);
            break;
        case TypeTag::PortSpec:
            core = read_at<ostra::PortSpec>(stream, location, word.c_str(), error);
            break;
        case TypeTag::Technology:
            core = read_at<ostra::Technology>(stream, location, word.c_str(), error);
            break;
        case TypeTag::Rectangle:
            core = read_at<ostra::Rectangle>(stream, location, word.c_str(), error);
            break;
        case TypeTag::Circle:
            core = read_at<ostra::Circle>(stream, location, word.c_str(), error);
            break;
        case TypeTag::Polygon:
            core = read_at<ostra::Polygon>(stream, location, word.c_str(), error);
            break;
        case TypeTag::Path:
            core = read_at<ostra::Path>(stream, location, word.c_str(), error);
            break;
        case TypeTag::Polyhedron:
            core = read_at<ostra::Polyhedron>(stream, location, word.c_str(), error);
            break;
        case TypeTag::Extruded:
            core = read_at<ostra::Extruded>(stream, location, word.c_str(), error);
            break;
        case TypeTag::ConstructiveSolid:
            core = read_at<ostra::ConstructiveSolid>(stream, location, word.c_str(), error);
            break;
        case TypeTag::Label:
            core = read_at<ostra::Label>(stream, location, word.c_str(), error);
            break;
        case TypeTag::Port:
            core = read_at<ostra::Port>(stream, location, word.c_str(), error);
            break;
        case TypeTag::FiberPort:
        case TypeTag::GaussianPort:
            core = read_at<ostra::Port3D>(stream, location, word.c_str(), error);
            break;
        case TypeTag::Terminal:
            core = read_at<ostra::Terminal>(stream, location, word.c_str(), error);
            break;
        case TypeTag::Model:
            // The core rebuilds any stored model, but stored_object_to_python then gives null
            // unless the model is backed by a Python object.
            core = read_at<ostra::Model>(stream, location, word.c_str(), error);
            break;
        case TypeTag::RandomVariable:
            core = read_at<ostra::RandomVariable>(stream, location, word.c_str(), error);
            break;
        case TypeTag::Reference:
            core = read_at<ostra::Reference>(stream, location, word.c_str(), error);
            break;
        case TypeTag::Component:
            core = read_at<ostra::Component>(stream, location, word.c_str(), error);
            break;
        case TypeTag::Interpolator:
            core = read_at<ostra::Interpolator>(stream, location, word.c_str(), error);
            break;
        case TypeTag::SMatrix:
            core = read_at<ostra::SMatrix>(stream, location, word.c_str(), error);
            break;
        case TypeTag::TimeDomainModel:
            core = read_at<ostra::TimeDomainModel>(stream, location, word.c_str(), error);
            break;
        case TypeTag::TimeSeries:
            core = read_at<ostra::TimeSeries>(stream, location, word.c_str(), error);
            break;
        case TypeTag::TimeStepper:
            core = read_at<ostra::TimeStepper>(stream, location, word.c_str(), error);
            break;
        case TypeTag::PathLengthMatching:
            core = read_at<ostra::PathLengthMatching>(stream, location, word.c_str(), error);
            break;
        case TypeTag::PoleResidueMatrix:
            core = read_at<ostra::PoleResidueMatrix>(stream, location, word.c_str(), error);
            break;
        case TypeTag::ZMatrix:
            core = read_at<ostra::ZMatrix>(stream, location, word.c_str(), error);
            break;
        case TypeTag::YMatrix:
            core = read_at<ostra::YMatrix>(stream, location, word.c_str(), error);
            break;
        case TypeTag::MNAMatrix:
            core = read_at<ostra::MNAMatrix>(stream, location, word.c_str(), error);
            break;
        // A tag with no reader gives null without recording or raising anything.
        default:
            return nullptr;
    }
    // A failed read, with its error in the handler, gives null without converting.
    return core ? stored_object_to_python(core) : nullptr;
}

PyObject* stored_object_from_json(ostra::Store& store, const nlohmann::json& data,
                                  ErrorHandler& error) {
    // nlohmann's `at` throws when 'type' is missing and `get` throws when it is no number, and
    // both escape to the caller; only the low byte is the tag, so 0x105 reads as tag 5.
    const auto tag = static_cast<TypeTag>(data.at("type").get<uint64_t>() & 0xFF);
    // Each case reads one class's JSON form; FiberPort and GaussianPort share Port3D, as in the
    // vtz reader.
    std::shared_ptr<BaseType> core;
    switch (tag) {
        case TypeTag::Properties:
            core = ostra::JsonCodec<ostra::Properties>::read(store, data, error);
            break;
        case TypeTag::Expression:
            core = ostra::JsonCodec<ostra::Expression>::read(store, data, error);
            break;
        case TypeTag::Native:
            core = ostra::JsonCodec<ostra::Native>::read(store, data, error);
            break;
        case TypeTag::Medium:
            core = ostra::JsonCodec<ostra::Medium>::read(store, data, error);
            break;
        case TypeTag::LayerSpec:
            core = ostra::JsonCodec<ostra::LayerSpec>::read(store, data, error);
            break;
        case TypeTag::MaskSpec:
            core = ostra::JsonCodec<ostra::MaskSpec>::read(store, data, error);
            break;
        case TypeTag::ExtrusionSpec:
            core = ostra::JsonCodec<ostra::ExtrusionSpec>::read(store, data, error);
            break;
        case TypeTag::PortSpec:
            core = ostra::JsonCodec<ostra::PortSpec>::read(store, data, error);
            break;
        case TypeTag::Rectangle:
            core = ostra::JsonCodec<ostra::Rectangle>::read(store, data, error);
            break;
        case TypeTag::Circle:
            core = ostra::JsonCodec<ostra::Circle>::read(store, data, error);
            break;
        case TypeTag::Polygon:
            core = ostra::JsonCodec<ostra::Polygon>::read(store, data, error);
            break;
        case TypeTag::Path:
            core = ostra::JsonCodec<ostra::Path>::read(store, data, error);
            break;
        case TypeTag::Polyhedron:
            core = ostra::JsonCodec<ostra::Polyhedron>::read(store, data, error);
            break;
        case TypeTag::Extruded:
            core = ostra::JsonCodec<ostra::Extruded>::read(store, data, error);
            break;
        case TypeTag::ConstructiveSolid:
            core = ostra::JsonCodec<ostra::ConstructiveSolid>::read(store, data, error);
            break;
        case TypeTag::Label:
            core = ostra::JsonCodec<ostra::Label>::read(store, data, error);
            break;
        case TypeTag::Port:
            core = ostra::JsonCodec<ostra::Port>::read(store, data, error);
            break;
        case TypeTag::FiberPort:
        case TypeTag::GaussianPort:
            core = ostra::JsonCodec<ostra::Port3D>::read(store, data, error);
            break;
        case TypeTag::Terminal:
            core = ostra::JsonCodec<ostra::Terminal>::read(store, data, error);
            break;
        case TypeTag::Model:
            core = ostra::JsonCodec<ostra::Model>::read(store, data, error);
            break;
        case TypeTag::RandomVariable:
            core = ostra::JsonCodec<ostra::RandomVariable>::read(store, data, error);
            break;
        case TypeTag::Reference:
            core = ostra::JsonCodec<ostra::Reference>::read(store, data, error);
            break;
        case TypeTag::Interpolator:
            core = ostra::JsonCodec<ostra::Interpolator>::read(store, data, error);
            break;
        case TypeTag::SMatrix:
            core = ostra::JsonCodec<ostra::SMatrix>::read(store, data, error);
            break;
        case TypeTag::TimeDomainModel:
            core = ostra::JsonCodec<ostra::TimeDomainModel>::read(store, data, error);
            break;
        case TypeTag::TimeSeries:
            core = ostra::JsonCodec<ostra::TimeSeries>::read(store, data, error);
            break;
        case TypeTag::TimeStepper:
            core = ostra::JsonCodec<ostra::TimeStepper>::read(store, data, error);
            break;
        case TypeTag::PathLengthMatching:
            core = ostra::JsonCodec<ostra::PathLengthMatching>::read(store, data, error);
            break;
        case TypeTag::PoleResidueMatrix:
            core = ostra::JsonCodec<ostra::PoleResidueMatrix>::read(store, data, error);
            break;
        case TypeTag::ZMatrix:
            core = ostra::JsonCodec<ostra::ZMatrix>::read(store, data, error);
            break;
        case TypeTag::YMatrix:
            core = ostra::JsonCodec<ostra::YMatrix>::read(store, data, error);
            break;
        case TypeTag::MNAMatrix:
            core = ostra::JsonCodec<ostra::MNAMatrix>::read(store, data, error);
            break;
        default:  // technologies and components are stored by key; the rest has no reader here
            return nullptr;
    }
    return core ? stored_object_to_python(core) : nullptr;
}

PyObject* stored_reference_from_json(ostra::Store& store, const std::string& key,
                                     ErrorHandler& error) {
    // object_type gives the tag filed under `key`; only components and technologies have readers
    // here, and any other tag gives null.
    switch (static_cast<TypeTag>(store.object_type(key, error))) {
        case TypeTag::Component: {
            // Each branch rebuilds the object from the store by its key and wraps it; a read
            // failure recorded in the handler gives null.
            auto component = store.get_object<ostra::Component>(key, true, "Component", error);
            return component ? component_to_python(component) : nullptr;
        }
        case TypeTag::Technology: {
            auto technology = store.get_object<ostra::Technology>(key, true, "Technology", error);
            return technology ? technology_to_python(technology) : nullptr;
        }
        default:
            return nullptr;
    }
}

bool add_python_object(ostra::Store& store, PyObject* object, ErrorHandler& error) {
    // Order matters: a table type is filed by its core class, a simulation-package model as a
    // medium, and only an object matching neither becomes a Native. False comes only with a Python
    // exception set; store failures are recorded in the handler while this returns true, so
    // callers must check the handler too.
    if (const StoredKind* row = stored_kind_of(object)) {
        // The row's getter raises on an unset or unconvertible object, hence false with the
        // exception set.
        std::shared_ptr<BaseType> core = row->core(object);
        if (!core) return false;
        // Filed as a top-level object; the returned store key is not used here.
        row->add_to_store(store, core, true, error);
        return true;
    }
    // The medium check is skipped while base_model is null.
    if (fathom_module.base_model) {
        // -1 means isinstance itself raised, for example from a __instancecheck__.
        int is_model = PyObject_IsInstance(object, fathom_module.base_model);
        if (is_model < 0) return false;
        if (is_model) {
            // The model becomes a medium wrapping it; a null from make_fathom_medium fails the
            // call.
            std::shared_ptr<ostra::Medium> medium = make_fathom_medium(object);
            if (!medium) return false;
            store.add_object<ostra::Medium>(medium, true, error);
            return true;
        }
    }
    // Every other object is filed as a Native that holds it.
    std::shared_ptr<ostra::Native> native = make_py_native(object);
    store.add_object<ostra::Native>(native, true, error);
    return true;
}

}  // namespace veltrane
