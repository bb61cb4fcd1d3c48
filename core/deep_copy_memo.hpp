#pragma once

#include <memory>
#include <unordered_map>

struct _object;

namespace ostra {

class Technology;
class LayerSpec;
class ExtrusionSpec;
class MaskSpec;
class PortSpec;
class Component;
class Reference;
class Structure;
class Structure3D;
class Label;
class Port;
class Port3D;
class Terminal;
class Model;
class TimeStepper;
class Interpolator;

// State of one deep-copy request, passed to every copy function so that an object shared by
// several owners in the source is shared by the same owners in the copy. Each kind's copy
// function looks up and fills only its own map (source address -> shared copy). The memo keeps
// its copies alive until it is destroyed.
struct DeepCopyMemo {
    template <typename T>
    using Map = std::unordered_map<const T*, std::shared_ptr<T>>;

    // The host's deep-copy memo (a Python dict), lent to Python-backed copies; null otherwise.
    struct _object* host_memo = nullptr;

    Map<Technology> technologies;
    Map<LayerSpec> layer_specs;
    Map<ExtrusionSpec> extrusion_specs;
    Map<MaskSpec> mask_specs;
    Map<PortSpec> port_specs;
    Map<Component> components;
    Map<Reference> references;
    Map<Structure> structures;
    Map<Structure3D> structures3d;
    Map<Label> labels;
    Map<Port> ports;
    Map<Port3D> ports3d;
    Map<Terminal> terminals;
    Map<Model> models;
    Map<TimeStepper> time_steppers;
    Map<Interpolator> interpolators;

    // The copy already made of a planar structure in this request; null when there is none.
    std::shared_ptr<Structure> find_structure_copy(const Structure* source) const {
        auto found = structures.find(source);
        return found == structures.end() ? nullptr : found->second;
    }
};

}  // namespace ostra
