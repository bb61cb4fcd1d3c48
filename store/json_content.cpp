// The top-level objects of a JSON store, read by their stored type tags.

#include "store/json_content.hpp"

#include <string>

#include "circuit/model.hpp"
#include "circuit/pole_residue_matrix.hpp"
#include "circuit/s_matrix.hpp"
#include "circuit/time_domain_model.hpp"
#include "circuit/time_series.hpp"
#include "circuit/time_stepper.hpp"
#include "routing/matching/path_length_matching.hpp"
#include "circuit/terminal_matrix.hpp"
#include "component/component.hpp"
#include "core/expression.hpp"
#include "core/interpolator.hpp"
#include "core/medium.hpp"
#include "core/native.hpp"
#include "core/properties.hpp"
#include "core/random_variable.hpp"
#include "core/type_tag.hpp"
#include "geometry/circle.hpp"
#include "geometry/label.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "path/path.hpp"
#include "solid/constructive_solid.hpp"
#include "solid/extruded.hpp"
#include "solid/polyhedron.hpp"
#include "technology/extrusion_spec.hpp"
#include "technology/layer_spec.hpp"
#include "technology/mask_spec.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"

namespace ostra {

namespace {

std::shared_ptr<BaseType> read_tagged(Store& store, const std::string& key, uint8_t tag,
                                      ErrorHandler& error) {
    // The name is kept in a local string so that `kind` points into storage that lives for the
    // whole call. The same text is used in the unsupported-type message.
    const std::string name(type_name(tag));
    const char* kind = name.c_str();
    // Each supported tag maps to one concrete class read through the store. A tag with no case
    // here falls through to the default branch, and get_object receives the same key, flag and
    // kind in every case.
    switch (static_cast<TypeTag>(tag)) {
        case TypeTag::Properties:
            return store.get_object<Properties>(key, true, kind, error);
        case TypeTag::RandomVariable:
            return store.get_object<RandomVariable>(key, true, kind, error);
        case TypeTag::Expression:
            return store.get_object<Expression>(key, true, kind, error);
        case TypeTag::Native:
            return store.get_object<Native>(key, true, kind, error);
        case TypeTag::Medium:
            return store.get_object<Medium>(key, true, kind, error);
        case TypeTag::LayerSpec:
            return store.get_object<LayerSpec>(key, true, kind, error);
        case TypeTag::MaskSpec:
            return store.get_object<MaskSpec>(key, true, kind, error);
        case TypeTag::ExtrusionSpec:
            return store.get_object<ExtrusionSpec>(key, true, kind, error);
        case TypeTag::PortSpec:
            return store.get_object<PortSpec>(key, true, kind, error);
        case TypeTag::Technology:
            return store.get_object<Technology>(key, true, kind, error);
        case TypeTag::Rectangle:
            return store.get_object<Rectangle>(key, true, kind, error);
        case TypeTag::Circle:
            return store.get_object<Circle>(key, true, kind, error);
        case TypeTag::Polygon:
            return store.get_object<Polygon>(key, true, kind, error);
        case TypeTag::Path:
            return store.get_object<Path>(key, true, kind, error);
        case TypeTag::Polyhedron:
            return store.get_object<Polyhedron>(key, true, kind, error);
        case TypeTag::Extruded:
            return store.get_object<Extruded>(key, true, kind, error);
        case TypeTag::ConstructiveSolid:
            return store.get_object<ConstructiveSolid>(key, true, kind, error);
        case TypeTag::Label:
            return store.get_object<Label>(key, true, kind, error);
        case TypeTag::Port:
            return store.get_object<Port>(key, true, kind, error);
        // Both of these tags read as Port3D, so the returned object does not record which of the
        // two tags it was stored under.
        case TypeTag::FiberPort:
        case TypeTag::GaussianPort:
            return store.get_object<Port3D>(key, true, kind, error);
        case TypeTag::Terminal:
            return store.get_object<Terminal>(key, true, kind, error);
        case TypeTag::Model:
            return store.get_object<Model>(key, true, kind, error);
        case TypeTag::Reference:
            return store.get_object<Reference>(key, true, kind, error);
        case TypeTag::Component:
            return store.get_object<Component>(key, true, kind, error);
        case TypeTag::Interpolator:
            return store.get_object<Interpolator>(key, true, kind, error);
        case TypeTag::SMatrix:
            return store.get_object<SMatrix>(key, true, kind, error);
        case TypeTag::TimeDomainModel:
            return store.get_object<TimeDomainModel>(key, true, kind, error);
        case TypeTag::TimeSeries:
            return store.get_object<TimeSeries>(key, true, kind, error);
        case TypeTag::TimeStepper:
            return store.get_object<TimeStepper>(key, true, kind, error);
        case TypeTag::PathLengthMatching:
            return store.get_object<PathLengthMatching>(key, true, kind, error);
        case TypeTag::PoleResidueMatrix:
            return store.get_object<PoleResidueMatrix>(key, true, kind, error);
        case TypeTag::ZMatrix:
            return store.get_object<ZMatrix>(key, true, kind, error);
        case TypeTag::YMatrix:
            return store.get_object<YMatrix>(key, true, kind, error);
        case TypeTag::MNAMatrix:
            return store.get_object<MNAMatrix>(key, true, kind, error);
        // Tags inside the range that read_store_object lets through but that have no case here end
        // up in this branch. It sets the error, which makes the caller discard everything read so
        // far.
        default:
            error.set_error("Unsupported type in stored data: '" + name + "'.");
            return nullptr;
    }
}

}  // namespace

// Objects are collected in the order of top_content.
std::vector<std::shared_ptr<BaseType>> read_store_object(Store& store, ErrorHandler& error) {
    std::vector<std::shared_ptr<BaseType>> result;
    // Entries are copied: readers may not change the list, but the loop must not depend on it.
    const auto entries = store.top_content;
    for (const auto& [key, tag] : entries) {
        // Tags outside 2 to 36 are passed over silently, with no error.
        if (tag < 2 || tag > 36) continue;
        std::shared_ptr<BaseType> object = read_tagged(store, key, tag, error);
        // A null result that comes without an error is simply left out, so the vector can be
        // shorter than the list of entries.
        if (object) result.push_back(std::move(object));
        // The error is checked after every entry. Once one read fails, the objects already
        // gathered are thrown away and an empty vector is returned.
        if (error.failed()) return {};
    }
    return result;
}

}  // namespace ostra
