#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "component/geometry_memo.hpp"
#include "component/repetition.hpp"
#include "core/base_type.hpp"
#include "core/codec/record_codec.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/layer.hpp"
#include "core/name_pattern.hpp"
#include "core/vector.hpp"

namespace ostra {

class Component;
class Label;
class Polygon;
class Port;
class Port3D;
class Store;
class Structure;
class Terminal;
class UpdateKwargs;
class VtzStream;
struct SvgComponentIds;

// One element of a port and terminal query: a pattern matched against whole names, and an
// instance index (negative: every match). The index `any_depth_index` marks the any-depth item,
// whose pattern is not used.
struct ReferenceSpecItem {
    static constexpr int64_t any_depth_index = INT64_MIN;
    NamePattern pattern;
    int64_t index = -1;
};

// Places a component inside another one (type tag 25): a point p of the component lands at
// origin + offset(k) + rotate(scaling × mirror(p)) for each repetition instance k, mirror
// negating y when `x_reflection` is set. Coordinates are database units, angles degrees.
// A reference without component is valid and empty.
class Reference : public BaseType {
  public:
    std::shared_ptr<Component> component;
    Vector2i origin;
    double rotation = 0.0;
    double scaling = 1.0;
    bool x_reflection = false;
    Repetition repetition;
    // Host-layer update arguments; null when none.
    std::shared_ptr<UpdateKwargs> update_kwargs;

    Reference(std::shared_ptr<Component> component, Vector2i origin, double rotation,
              double scaling, bool x_reflection);
    Reference(std::shared_ptr<Component> component, Vector2i origin, double rotation,
              double scaling, bool x_reflection, const Repetition& repetition);
    // Shares the component and the update arguments; copies the Properties (fresh identity).
    Reference(const Reference& other);
    Reference(Reference&& other) noexcept = default;
    Reference& operator=(const Reference& other);
    Reference& operator=(Reference&& other) noexcept = default;
    ~Reference() override;

    // translate(rotate(mirror(scale(placement)))) applied in place; exact integer quarter turns
    // when `magnification` is exactly 1. The rotation is stored as computed (never reduced).
    // False, leaving the reference unchanged, where the new origin is no coordinate.
    bool transform(const Vector2i& translation, bool x_reflection, double rotation,
                   double magnification);
    // Reflects the placement across the line through the two points; nothing when they coincide.
    // False, leaving the reference unchanged, where an origin on the way is no coordinate.
    bool mirror(const Vector2i& axis_endpoint, const Vector2i& axis_origin);
    // Whether the origin of every repetition instance (the origin plus the offset of its last
    // column and row, worked out without wrapping) is a coordinate. It reads only the placement,
    // never the component, so it costs the same for any cell; the placed shapes are not checked.
    bool instances_in_range() const;

    // One single-instance reference per repetition instance, in row-major order.
    std::vector<Reference> get_repetition() const;
    void expand_repetition(std::vector<Reference>& out) const;
    // The single-instance reference of one instance; the index error goes into `error` (and the
    // instance at offset (0, 0) is returned).
    Reference get_repetition_instance(uint64_t index, ErrorHandler& error) const;

    // The component's name; empty without component.
    std::string component_name() const;
    // True without component, else when the component is empty (ports not counted).
    bool is_empty() const;

    // Copy through the memo (the same copy for the same source); with `deep` the component is
    // copied too. Null without component or when a copy fails.
    std::shared_ptr<Reference> copy(bool deep, bool copy_technology, DeepCopyMemo& memo) const;

    // Bounding box over instance `index` (negative: all instances), from at most four corner
    // instances; an empty Box (Box::empty()) when nothing contributes. Ports never count.
    Box bounds(bool include_labels, const LayerFilter* layers, int64_t index, BoundsMemo& bounds_memo,
               HullMemo& hull_memo, ErrorHandler& error) const;
    // Convex hull vertices of instance `index` (negative: all instances); empty when nothing.
    std::vector<Vector2i> convex_hull(bool include_labels, const LayerFilter* layers, int64_t index,
                                      HullMemo& hull_memo, ErrorHandler& error) const;

    // Placed copies of the referenced hierarchy's contents, appended element-major (each
    // element for every instance in turn). Depth 0: the component's own contents; negative:
    // everything.
    void get_structures(std::map<Layer, std::vector<std::shared_ptr<Structure>>>& out,
                        int32_t depth, const SkipNames& skip, ErrorHandler& error) const;
    void get_layer_structures(std::vector<std::shared_ptr<Structure>>& out, const Layer& layer,
                              int32_t depth, const SkipNames& skip, ErrorHandler& error) const;
    std::vector<Polygon> get_polygons(bool one_layer, const Layer& layer, int32_t depth,
                                      const SkipNames& skip, ErrorHandler& error) const;
    void get_labels(std::map<Layer, std::vector<std::shared_ptr<Label>>>& out, int32_t depth,
                    const SkipNames& skip) const;
    void get_layer_labels(std::vector<std::shared_ptr<Label>>& out, const Layer& layer,
                          int32_t depth, const SkipNames& skip) const;

    // A new component named `name` holding the referenced component's contents placed for one
    // instance (terminals, properties and parametric data not carried over); null with the
    // error recorded without component or for an index beyond the instances. A child array stays
    // one reference where its placed instances still form a repetition in the same order
    // (Repetition::transformed), and is otherwise put in as one single reference per instance,
    // in instance order, so that instance indices and virtual connections still match.
    std::shared_ptr<Component> transformed_component(const std::string& name, uint64_t index,
                                                     ErrorHandler& error) const;

    // The named port (3D port, terminal) placed once per instance, in instance order; empty
    // without component or name.
    std::vector<std::shared_ptr<Port>> get_ports(const std::string& name) const;
    std::vector<std::shared_ptr<Port3D>> get_ports3d(const std::string& name) const;
    std::vector<std::shared_ptr<Terminal>> get_terminals(const std::string& name,
                                                         ErrorHandler& error) const;
    std::unordered_map<std::string, std::vector<std::shared_ptr<Port>>> get_all_ports() const;
    std::unordered_map<std::string, std::vector<std::shared_ptr<Port3D>>> get_all_ports3d() const;
    std::unordered_map<std::string, std::vector<std::shared_ptr<Terminal>>> get_all_terminals(
        ErrorHandler& error) const;
    // The named terminal placed for one instance; null when absent or out of range.
    std::shared_ptr<Terminal> get_terminal_instance(const std::string& name, uint64_t index,
                                                    ErrorHandler& error) const;
    // The terminal of one instance: of the component (empty port name) or of its named port.
    std::shared_ptr<Terminal> get_terminal(const std::string& port_name,
                                           const std::string& terminal_name, uint64_t index,
                                           ErrorHandler& error) const;

    // Moves and turns the reference so that instance `index` of its port `port_name` meets the
    // target port, facing it; mirrors first when the profiles require. False (nothing moved)
    // with an error for a bad index or a missing planar port.
    bool connect(const std::string& port_name, const Port& target, uint64_t index,
                 ErrorHandler& error);

    // Ports, 3D ports and terminals selected by the items, placed in the parent's frame,
    // instance-major.
    void query(const ReferenceSpecItem* first, const ReferenceSpecItem* last,
               std::vector<std::shared_ptr<Port>>& ports,
               std::vector<std::shared_ptr<Port3D>>& ports3d,
               std::vector<std::shared_ptr<Terminal>>& terminals, ErrorHandler& error) const;

    // The `use` elements (or outline boxes at depth 0) of the reference; with `fragment` clear a
    // whole SVG document. Empty without component or instances.
    std::string to_svg(SvgComponentIds& ids, bool fragment, int64_t depth,
                       ErrorHandler& error) const;

    std::string to_string(bool repr) const override;
    // Placement, repetition, component (by equality) and update arguments.
    bool equals(const Reference& other) const;

    static void write_vtz_record(VtzStream& stream, std::ostream& out,
                                 const std::shared_ptr<Reference>& reference, ErrorHandler& error);
    static std::shared_ptr<Reference> read_vtz_record(VtzStream& stream, ErrorHandler& error);
    static void to_json(nlohmann::json& out, Store& store,
                        const std::shared_ptr<Reference>& reference, ErrorHandler& error);
    static std::shared_ptr<Reference> from_json(Store& store, const nlohmann::json& value,
                                                ErrorHandler& error);
};

// A shared reference at the origin: no rotation, scaling 1, no reflection, 1 × 1.
std::shared_ptr<Reference> make_reference(std::shared_ptr<Component> component);

// Columns, rows (varint32) and the spacing (signed varints) of a reference record.
void write_repetition(std::ostream& out, const Reference& reference);

template <>
struct RecordCodec<Reference> {
    static void write(VtzStream& stream, std::ostream& out,
                      const std::shared_ptr<Reference>& reference, ErrorHandler& error) {
        Reference::write_vtz_record(stream, out, reference, error);
    }
    static std::shared_ptr<Reference> read(VtzStream& stream, ErrorHandler& error) {
        return Reference::read_vtz_record(stream, error);
    }
};

}  // namespace ostra
