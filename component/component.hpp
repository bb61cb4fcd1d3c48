#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "component/geometry_memo.hpp"
#include "component/mask_cache.hpp"
#include "component/reference.hpp"
#include "core/base_type.hpp"
#include "core/box.hpp"
#include "core/codec/record_codec.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/layer.hpp"

struct _object;

namespace ostra {

class ExtrusionSpec;
class Label;
class MaskSpec;
class Model;
class ParametricData;
class Polygon;
class Port;
class Port3D;
class PortSpec;
class SMatrix;
class Store;
class Structure;
class Structure3D;
class Technology;
class Terminal;
class TimeStepper;
class VtzStream;

// A declared port-to-port connection between two instances of a component's references.
struct VirtualConnection {
    std::shared_ptr<Reference> reference0;
    std::string port_name0;
    uint64_t repetition_index0 = 0;
    std::shared_ptr<Reference> reference1;
    std::string port_name1;
    uint64_t repetition_index1 = 0;
};

// One member of a declared N-way net: a terminal of a reference instance (null reference: a
// terminal on the component's own boundary, repetition index 0). A non-empty port name means
// the terminal belongs to that port of the referenced component.
struct VirtualNetMember {
    std::shared_ptr<Reference> reference;
    std::string terminal_name;
    uint64_t repetition_index = 0;
    std::string port_name;
};

// A netlist instance: a reference placing a component and one of its repetition indices.
using InstanceKey = std::pair<const Reference*, uint64_t>;
struct InstanceKeyHash {
    size_t operator()(const InstanceKey& key) const {
        return std::hash<const Reference*>()(key.first) ^ (std::hash<uint64_t>()(key.second) << 1);
    }
};
// Instance index by (reference identity, repetition index).
using InstanceMap = std::unordered_map<InstanceKey, uint64_t, InstanceKeyHash>;
// (reference, repetition index) by instance index.
using InstanceList = std::vector<std::pair<std::shared_ptr<Reference>, uint64_t>>;

using StructureMap = std::map<Layer, std::vector<std::shared_ptr<Structure>>>;
using LabelMap = std::map<Layer, std::vector<std::shared_ptr<Label>>>;
// Every component reachable through references, keyed by address.
using DependencySet = std::unordered_map<const Component*, std::shared_ptr<Component>>;
using LayerSet = std::unordered_set<Layer>;
using LayerMap = std::unordered_map<Layer, Layer>;
// Ids of the SVG groups of one rendering, by (component, remaining depth or -1).
struct SvgComponentIds {
    std::unordered_map<GeometryMemoKey, std::string, GeometryMemoKeyHash> ids;
    // Keys in the order they were added (the groups are written in that order).
    std::vector<std::pair<const Component*, int64_t>> order;
};

// The hierarchical layout cell (type tag 26): planar structures and labels per layer,
// references to other components, named ports, 3D ports, terminals and models, the active
// model names, virtual connections and nets, a technology and optional parametric data.
// Coordinates are database units (1e-5 micrometre). Nothing points up the hierarchy.
//
// Hierarchy walks are iterative and report a reference cycle (made by reassigning a
// reference's component) as the error "Reference cycle found in component '<name>'." instead
// of recursing; `add_reference` refuses a reference that would make one.
class Component : public BaseType, public std::enable_shared_from_this<Component> {
  public:
    // PDA identifier; when not empty it is the store key instead of the identity text.
    std::string pda_id;
    std::string name;
    std::vector<std::shared_ptr<Reference>> references;
    StructureMap structures;
    LabelMap labels;
    std::map<std::string, std::shared_ptr<Port>> ports;
    std::map<std::string, std::shared_ptr<Port3D>> port3ds;
    std::map<std::string, std::shared_ptr<Terminal>> terminals;
    std::map<std::string, std::shared_ptr<Model>> models;
    std::vector<VirtualConnection> virtual_connections;
    std::vector<std::vector<VirtualNetMember>> virtual_nets;
    std::string active_optical_model_name;
    std::string active_electrical_model_name;
    std::shared_ptr<Technology> technology;
    std::shared_ptr<ParametricData> parametric_data;

    Component(std::string name, std::shared_ptr<Technology> technology);
    ~Component() override;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    // The PDA identifier when set, else the identity text.
    std::string key() override;

    // ---- Editing (never fails; any byte string is a valid name) ----

    // Stores under the name, replacing; erases the name from the other port map.
    void add_port(std::shared_ptr<Port> port, const std::string& name);
    void add_port3d(std::shared_ptr<Port3D> port, const std::string& name);
    // "E<n>" for electrical ports, "P<n>" for optical ones, the first name free in both maps.
    std::string add_port_auto(std::shared_ptr<Port> port);
    std::string add_port3d_auto(std::shared_ptr<Port3D> port);
    // With `add_structure`, a replaced terminal's structure leaves `structures` and the new
    // terminal's structure object is appended at `layer`.
    void add_terminal(std::shared_ptr<Terminal> terminal, const std::string& name,
                      bool add_structure, const Layer& layer);
    std::string add_terminal_auto(std::shared_ptr<Terminal> terminal, bool add_structure,
                                  const Layer& layer);
    void add_model(std::shared_ptr<Model> model, const std::string& name, bool activate_optical,
                   bool activate_electrical);
    std::string add_model_auto(std::shared_ptr<Model> model, bool activate_optical,
                               bool activate_electrical);
    // Renames across ports and 3D ports; a taken name is exchanged, never discarded.
    void rename_port(const std::string& old_name, const std::string& new_name);
    void rename_terminal(const std::string& old_name, const std::string& new_name);
    // A taken name is exchanged; active names follow their models. An active name equal to a
    // missing `old_name` still becomes `new_name`.
    void rename_model(const std::string& old_name, const std::string& new_name);
    void remove_terminal(const std::string& name, bool remove_structure);
    void remove_model(const std::string& name);
    void remove_structures(const std::unordered_set<const Structure*>& set);
    void remove_layer_structures(const std::unordered_set<const Structure*>& set,
                                 const Layer& layer);
    void remove_labels(const std::unordered_set<const Label*>& set);
    void remove_layer_labels(const std::unordered_set<const Label*>& set, const Layer& layer);
    void remove_references(const std::unordered_set<const Reference*>& set);
    // Drops the virtual connections and net members that use any of the references.
    void remove_connections_to(const std::unordered_set<const Reference*>& set);

    // Appends a reference unless its component is this component or reaches it (which would
    // make a reference cycle): then "Adding this reference would create a reference cycle." is
    // reported and false returned.
    bool add_reference(std::shared_ptr<Reference> reference, ErrorHandler& error);
    // True when placing `child` inside this component would make a cycle.
    bool would_create_cycle(const Component& child) const;

    // ---- Queries and models ----

    // No structure, no label and only empty references (and, with the flag, no port, 3D port
    // or terminal). Terminates on cyclic hierarchies.
    bool is_empty(bool include_ports) const;
    std::shared_ptr<Model> get_active_model(bool electrical) const;
    // Electrical model when any frequency (hertz) is below 6e12, else the optical one.
    std::shared_ptr<SMatrix> s_matrix(const std::vector<double>& frequencies, bool show_progress,
                                      struct _object* model_kwargs, ErrorHandler& error);
    std::shared_ptr<TimeStepper> setup_time_stepper(double time_step, double carrier_frequency,
                                                    bool show_progress,
                                                    struct _object* time_stepper_kwargs,
                                                    ErrorHandler& error);

    // ---- Virtual connections and declared nets (virtual_connections.cpp) ----

    // The netlist instances: every reference with a component, in order, once per repetition
    // index. Both outputs are filled afresh.
    void get_instance_maps(InstanceMap& map, InstanceList& list) const;
    // Virtual connections as ((instance index, port name), (instance index, port name)); a
    // connection with an end that is not an instance is left out.
    std::vector<std::pair<std::pair<uint64_t, std::string>, std::pair<uint64_t, std::string>>>
    virtual_connections_by_instance() const;
    // Appends a connection between two instance ends; an index past the instance count warns
    // and adds nothing.
    bool add_virtual_connection_by_instance(const std::pair<uint64_t, std::string>& end0,
                                            const std::pair<uint64_t, std::string>& end1,
                                            ErrorHandler& error);
    // Erases every connection with an end at (the same reference object, port, repetition
    // index); true when any was erased.
    bool remove_virtual_connection(const Reference* reference, const std::string& port_name,
                                   uint64_t repetition_index);
    // False for an index past the instance count.
    bool remove_virtual_connection_by_instance(uint64_t instance_index,
                                               const std::string& port_name);
    // Copies of the connections with an end that does not resolve to a port of an instance, or
    // whose two ports have different numbers of modes, in order.
    std::vector<VirtualConnection> invalid_virtual_connections() const;
    // Erases every declared net holding the member; true when any was erased.
    bool remove_virtual_net(const VirtualNetMember& member);
    // The member at an instance (empty port name for a plain terminal); false for an index past
    // the instance count.
    bool remove_virtual_net_by_instance(uint64_t instance_index, const std::string& terminal_name,
                                        const std::string& port_name);
    // Takes the member out of every net, then erases every net left with fewer than two
    // members; true when a member was taken out.
    bool remove_virtual_net_member(const VirtualNetMember& member);

    // ---- Hierarchy walks ----

    DependencySet dependencies() const;
    void collect_dependencies(DependencySet& set) const;
    // The first component (depth first from this one) that reaches itself, or null.
    std::shared_ptr<Component> detect_dependency_cycle() const;
    // Every component of the hierarchy (only those whose technology is `old_technology`, when
    // given) receives the new technology.
    void replace_technology(const std::shared_ptr<Technology>& new_technology,
                            const std::shared_ptr<Technology>& old_technology);
    LayerSet layers(bool include_structures, bool include_labels) const;
    void remap_layers(const LayerMap& map, bool include_dependencies);
    void filter_layers(const LayerSet& set, bool keep, bool include_dependencies);
    void remap_label_layers(const LayerMap& map, bool include_dependencies);
    void filter_label_layers(const LayerSet& set, bool keep, bool include_dependencies);
    // A copy through the memo: shallow (references keep their components) or deep; with
    // `copy_technology` the technologies are copied as well. Null on failure (a reference
    // without component, a failing model, technology or parametric-data copy).
    std::shared_ptr<Component> copy(bool deep, bool copy_technology, DeepCopyMemo& memo);
    // Exchanges everything a parametric rebuild produces with the other component: name,
    // references, structures, labels, ports, 3D ports, terminals, models, virtual connections and
    // nets, active model names, technology, parametric data and Properties. Type tag, identity,
    // PDA identifier and the Python link stay with each object, so holders of this component see
    // the new contents. Exchanging twice restores both.
    void swap_contents(Component& other) noexcept;

    // ---- Geometry queries ----

    // Bounding box of the hierarchy; an empty Box (Box::empty()) when nothing contributes.
    // Ports, 3D ports and terminals count only for this component itself, with `include_ports`.
    Box bounds(bool include_ports, bool include_labels, const LayerFilter* layers,
               BoundsMemo& bounds_memo, HullMemo& hull_memo, ErrorHandler& error) const;
    // Convex hull vertices of the hierarchy's structures (outer rings) and, optionally, labels.
    std::vector<Vector2i> convex_hull(bool include_labels, const LayerFilter* layers,
                                      HullMemo& hull_memo, ErrorHandler& error) const;
    uint64_t structure_count() const;
    uint64_t label_count() const;
    void get_structures(StructureMap& out, int32_t depth, const SkipNames& skip,
                        ErrorHandler& error) const;
    void get_layer_structures(std::vector<std::shared_ptr<Structure>>& out, const Layer& layer,
                              int32_t depth, const SkipNames& skip, ErrorHandler& error) const;
    std::vector<Polygon> get_polygons(bool one_layer, const Layer& layer, int32_t depth,
                                      const SkipNames& skip, ErrorHandler& error) const;
    void get_labels(LabelMap& out, int32_t depth, const SkipNames& skip) const;
    void get_layer_labels(std::vector<std::shared_ptr<Label>>& out, const Layer& layer,
                          int32_t depth, const SkipNames& skip) const;

    // ---- Masks ----

    // The polygons of a mask over the whole hierarchy: layer polygons (dilated, merged),
    // booleans of operand lists, translations, healing by `heal` (database units, 0 for none) at
    // every node, and the component's bounds (ports included) for the empty boolean.
    std::vector<Polygon> build_mask(const MaskSpec& mask, int64_t heal, MaskCache& cache,
                                    ErrorHandler& error) const;
    // Solids of the technology's extrusion specifications, in order, over the whole hierarchy,
    // with the medium of `classification` (0 optical, 1 electrical). Extended ports are first
    // lengthened outwards by `port_extension` (the structures are restored before returning);
    // `heal` (0 for none) heals every mask node; `tolerance` goes to ExtrusionSpec::extrude. The
    // specifications that produced solids are appended to `used`. Empty without technology or
    // geometry.
    std::vector<std::shared_ptr<Structure3D>> extrude(
        int64_t port_extension, int64_t heal, int64_t tolerance, unsigned classification,
        std::vector<std::shared_ptr<ExtrusionSpec>>& used, ErrorHandler& error);

    // ---- Port detection ----

    // Ports of the given specifications that fit the drawn geometry of the whole hierarchy
    // within the search box (inclusive), facing into the material, snapped to the port grid and
    // sorted by centre; appended to `out` (not added to the component). With `skip_internal`,
    // pairs of connected ports at one place are dropped. Boundary runs turn by at least
    // `minimal_turn_angle` degrees at their ends.
    void detect_ports(const std::vector<std::shared_ptr<PortSpec>>& specs, const Box& search,
                      bool skip_internal, std::vector<std::shared_ptr<Port>>& out,
                      ErrorHandler& error, double minimal_turn_angle) const;

    // ---- Ports query ----

    void query(const ReferenceSpecItem* first, const ReferenceSpecItem* last,
               std::vector<std::shared_ptr<Port>>& ports,
               std::vector<std::shared_ptr<Port3D>>& ports3d,
               std::vector<std::shared_ptr<Terminal>>& terminals, ErrorHandler& error) const;

    // ---- Flattening and clipping ----

    // Replaces every reference by the placed structures and labels of its hierarchy.
    void flatten(ErrorHandler& error);
    // Clips the contents to the box (inclusive): references inside stay, crossing ones are
    // expanded or flattened and clipped; structures are clipped; labels, ports and terminals
    // outside are removed.
    void set_bounds(const Box& bounds, ErrorHandler& error);
    // (width, offset, layer) of every crossing of the structures with an axis-parallel segment
    // centred on (center_x, center_y): axis 0 is a line of constant x, 1 of constant y.
    std::vector<std::tuple<int64_t, int64_t, Layer>> slice_profile(uint32_t axis, int64_t center_x,
                                                                   int64_t center_y, int64_t length,
                                                                   int32_t depth,
                                                                   ErrorHandler& error) const;

    // ---- Text, equality, SVG ----

    std::string to_string(bool repr) const override;
    // Contents compared through the hierarchy (pairs already compared are remembered);
    // properties, identity and PDA id are not compared.
    bool equals(const Component& other) const;
    // The component's SVG group (`fragment`) or a whole document.
    std::string to_svg(SvgComponentIds& ids, bool partial, bool fragment, bool top_level,
                       bool show_labels, int64_t depth, ErrorHandler& error) const;

    // ---- Stores ----

    // Refuses (false, error recorded) a component without technology, a reference cycle and a
    // hierarchy deeper than the object-store reader accepts; writes the components below first.
    static bool write_vtz_record(VtzStream& stream, std::ostream& out,
                                 const std::shared_ptr<Component>& component, ErrorHandler& error);
    static std::shared_ptr<Component> read_vtz_record(VtzStream& stream, ErrorHandler& error);
    static void to_json(nlohmann::json& out, Store& store,
                        const std::shared_ptr<Component>& component, ErrorHandler& error);
    static std::shared_ptr<Component> from_json(Store& store, const nlohmann::json& value,
                                                ErrorHandler& error);
};

// A shared component with that name and technology.
std::shared_ptr<Component> make_component(const std::string& name,
                                          std::shared_ptr<Technology> technology);

// Frequencies (hertz) below this are electrical, the others optical.
constexpr double electrical_frequency_limit = 6e12;
// True when any of the frequencies (hertz) is electrical; an empty set is optical.
bool has_electrical_frequency(const std::vector<double>& frequencies);

// The message reported by the hierarchy walks for a reference cycle through `component`.
std::string reference_cycle_message(const Component& component);

template <>
struct RecordCodec<Component> {
    static bool write(VtzStream& stream, std::ostream& out,
                      const std::shared_ptr<Component>& component, ErrorHandler& error) {
        return Component::write_vtz_record(stream, out, component, error);
    }
    static std::shared_ptr<Component> read(VtzStream& stream, ErrorHandler& error) {
        return Component::read_vtz_record(stream, error);
    }
};

// Names ports as `add_port_auto` does, for a run of additions to one component whose ports
// nothing else changes meanwhile: the component's ports are counted once, not at every addition,
// so that adding many ports takes time in proportion to their number.
class PortAutoNamer {
  public:
    explicit PortAutoNamer(Component& component);
    // Stores the port under "E<n>" (electrical) or "P<n>" (optical), the first name free in both
    // port maps from the number of the component's ports of its kind; returns the name.
    std::string add(std::shared_ptr<Port> port);

  private:
    Component& component_;
    // Ports of each kind (optical ones with the 3D ports).
    uint64_t optical_ = 0;
    uint64_t electrical_ = 0;
};

}  // namespace ostra
