#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error_handler.hpp"
#include "core/layer.hpp"
#include "core/properties.hpp"
#include "layout/circle_recognition.hpp"
#include "layout/compact_components.hpp"
#include "layout/event_sink.hpp"
#include "layout/exact_rational.hpp"
#include "layout/group_keys.hpp"
#include "layout/lattice_recovery.hpp"
#include "layout/spill_file.hpp"

namespace ostra {
class Component;
class Technology;
}  // namespace ostra

namespace ostra::layout {

using ComponentMap = std::unordered_map<std::string, std::shared_ptr<Component>>;

// Largest number of vertices one repeated element may expand to, and of references one placement
// may expand to.
inline constexpr uint64_t max_expanded_count = uint64_t(1) << 24;

// Receiver of layout reader events that turns them into components: shapes, paths and labels go
// into their cell's component as they arrive; placements are kept and resolved by
// finish_spilled_compaction once the reader is done. Coordinates are scaled exactly into
// coordinate units (1e-5 µm) with the factor of set_units.
//
// Compact mode: polygons, boxes, circles and placements without repetition become origins of
// groups of identical, translated copies per cell; finishing recovers rectangular lattices among
// the origins and places each as one repeated reference (to the placed cell, or to a compact
// component holding the geometry) instead of one copy per instance. Paths, labels and placements
// with a repetition load as in normal mode.
class CompactOstraBuilder : public detail::EventSink {
public:
    static constexpr uint64_t no_group = ~uint64_t(0);

    struct CellRecord {
        std::string name;         // as read (after a rename, its new value)
        std::string unique_name;  // unique within the load
        std::shared_ptr<Component> component;
        std::vector<uint64_t> reference_list;  // indices into reference_events
        std::unordered_map<std::string, uint64_t> group_index;  // group key bytes to group id
        std::vector<uint64_t> group_list;             // group ids in creation order
        uint64_t last_group = no_group;               // group of the latest compact origin
        // The structure list of the latest layer that received a structure (null: none yet).
        Layer last_layer;
        std::vector<std::shared_ptr<Structure>>* last_structures = nullptr;
    };

    // layers and cell_names are borrowed and must outlive the builder; an empty set or list means
    // all layers or all cells. temp_dir is where spill files go (empty: anonymous files of the
    // system's temporary directory).
    CompactOstraBuilder(std::shared_ptr<Technology> technology,
                        const std::unordered_set<Layer>* layers,
                        const std::vector<std::string>* cell_names, bool compact,
                        ErrorHandler* error_handler, std::string temp_dir);
    ~CompactOstraBuilder() override;

    bool set_units(const ExactRational& scale) override;
    uint64_t begin_cell(const std::string& name) override;
    bool polygon(uint64_t cell, bool is_box, const Layer& layer, std::vector<LayoutPoint>& points,
                 const LayoutRepetition& repetition, const std::shared_ptr<Properties>& properties,
                 uint64_t position) override;
    bool circle(uint64_t cell, const Layer& layer, int64_t center_x, int64_t center_y,
                uint64_t radius, const LayoutRepetition& repetition,
                const std::shared_ptr<Properties>& properties, uint64_t position) override;
    bool path(uint64_t cell, const Layer& layer, std::vector<LayoutPoint>& points, int64_t width,
              bool width_scales, int32_t path_type, std::pair<int64_t, int64_t> extensions,
              const LayoutRepetition& repetition, const std::shared_ptr<Properties>& properties,
              uint64_t position) override;
    bool label(uint64_t cell, const Layer& layer, std::vector<LayoutPoint>& points,
               const std::string& text, int32_t anchor, double rotation, double magnification,
               bool x_reflection, const LayoutRepetition& repetition,
               const std::shared_ptr<Properties>& properties, uint64_t position) override;
    bool reference(ReferenceEvent& event) override;
    void set_cell_properties(uint64_t cell, std::shared_ptr<Properties>&& properties) override;
    void rename_cells(const std::unordered_map<std::string, std::string>& renames) override;
    // True when the placements among all cells contain a cycle; changes nothing.
    bool finish() override;

    // Completes the load: keeps the cells reachable from the requested names (all cells when
    // none), turns their placements and, in compact mode, their groups into references and
    // copies, and returns them by unique name together with the compact components made on the
    // way (by their reserved names). Empty with the error in the handler on failure, including a
    // reference cycle among the kept cells when check_reference_cycles is set.
    ComponentMap finish_spilled_compaction();

    // v × unit scale rounded into coordinate units; false with "<context>: ..." in the handler.
    bool scale_coordinate(int64_t value, const char* context, int64_t& result);
    // scale_coordinate on every coordinate; on_grid tells that the results are multiples of the
    // grid already (an integer scale that the grid divides).
    bool scale_points(std::vector<LayoutPoint>& points, const char* context, int64_t grid,
                      bool& on_grid);

    // Cleared by a driver whose reader already checked the placements for cycles.
    bool check_reference_cycles = true;

    // Compact finishing, one lattice or instance at a time (coordinate units). The geometry
    // lattice callback collects lattices by shape and flushes them into compact components once
    // shape_flush_count are held; emit_compact_components places one shape's collection as a
    // compact component (shared by equal content over the load) referenced with the shape's
    // repetition from the cell. False with the error in the handler.
    bool add_geometry_lattice(uint64_t cell, uint64_t group, const Lattice& lattice,
                              ShapeGroups& shape_groups);
    bool flush_shape_groups(uint64_t cell, ShapeGroups& shape_groups);
    bool emit_compact_components(uint64_t cell, const LatticeShape& shape,
                                 std::vector<ShapeEntry> entries);
    // target is the placed cell's component; always true.
    bool add_reference_lattice(uint64_t cell, uint64_t group,
                               const std::shared_ptr<Component>& target, const Lattice& lattice);
    // One instance outside every lattice: a copy of the geometry or a single reference to target.
    bool place_group_instance(uint64_t cell, uint64_t group,
                              const std::shared_ptr<Component>& target, int64_t x, int64_t y);

    const std::vector<CellRecord>& cell_records() const { return cells; }
    const std::vector<GroupRecord>& group_records() const { return groups; }
    const std::vector<uint64_t>& group_counts() const { return group_instance_counts; }
    // Compact components made so far, by content key.
    const ComponentMap& compact_component_records() const { return compact_components; }
    int64_t fast_scale() const { return integer_scale; }
    int64_t fast_scale_bound() const { return integer_scale_bound; }
    // The spill file once compact origins have outgrown the workspace (null before), with the
    // number of SpillRecords written to it.
    std::FILE* spill_handle() const { return spill_file.get(); }
    uint64_t spill_records() const { return spill_record_count; }

protected:
    // Bytes of compact origins held in memory before they spill; fixed for loads, lowered only by
    // tests that exercise spilling with small inputs.
    uint64_t workspace_limit = compact_workspace_limit;
    // Origins of a spilled load placed from memory at a time when the load finishes; fixed for
    // loads, lowered only by tests.
    uint64_t batch_limit = compact_batch_limit;
    // True when the load keeps elements of the layer (no layer filter, or the layer is in it).
    bool layer_kept(const Layer& layer) const;

private:
    bool single_polygon(uint64_t cell, bool is_box, const Layer& layer,
                        std::vector<LayoutPoint>& points,
                        const std::shared_ptr<Properties>& properties);
    bool single_circle(uint64_t cell, const Layer& layer, int64_t center_x, int64_t center_y,
                       uint64_t radius, const std::shared_ptr<Properties>& properties);
    bool single_path(uint64_t cell, const Layer& layer, std::vector<LayoutPoint>& points,
                     int64_t width, bool width_scales, int32_t path_type,
                     std::pair<int64_t, int64_t> extensions,
                     const std::shared_ptr<Properties>& properties);
    bool place_key_structure(uint64_t cell, GeometryKey&& key, const LayoutPoint& origin);
    // The component's structure list of a layer, remembered for the next element.
    std::vector<std::shared_ptr<Structure>>& layer_structures(uint64_t cell, const Layer& layer);
    // Records origin for the cell's group of the key (the key is moved from only when it starts
    // a new group), or in normal mode places the key's structure (moved from).
    bool emit_group_key(uint64_t cell, GeometryKey& key, const LayoutPoint& origin);
    uint64_t cached_geometry_group(uint64_t cell, const GeometryKey& key) const;
    // The cell's group of the key bytes, made from key when the cell has none (key is moved
    // from only then).
    template <typename Key>
    uint64_t find_or_add_group(uint64_t cell, std::string&& key_bytes, Key&& key);
    bool record_group_origin(uint64_t group, int64_t x, int64_t y);
    bool compact_reference(ReferenceEvent& event);
    void merge_renamed_groups();
    // Moves every origin held in memory to a new spill file, groups in id order.
    bool spill_workspace();
    // Compaction of the kept cells' groups from their in-memory origins, or from the sorted
    // spill file once the workspace has spilled.
    bool compact_groups(const std::vector<uint64_t>& kept_order,
                        const std::unordered_set<uint64_t>& kept);
    bool compact_spilled_groups(const std::unordered_set<uint64_t>& kept);
    // The instances of one spilled group, from its origins in memory (file coordinates for
    // placements, scaled here) or from a file of them; placed as the sorted spill places them.
    bool place_group_origins(uint64_t cell, uint64_t group,
                             const std::shared_ptr<Component>& target,
                             std::span<LayoutPoint> origins, ShapeGroups& shape_groups);
    bool place_spilled_group(uint64_t cell, uint64_t group,
                             const std::shared_ptr<Component>& target, SpillFile& origins,
                             uint64_t count, ShapeGroups& shape_groups);
    // Target of a reference group, or the number of cells when there is none.
    uint64_t group_target_cell(uint64_t group) const;
    // Calls visit(target) for every placement of the cell, kept events then reference groups.
    template <typename Visit>
    void for_each_target(uint64_t cell, Visit&& visit) const;
    bool fail(std::string message);
    bool repetition_offset(const LayoutRepetition& repetition, uint64_t i, uint64_t j,
                           LayoutPoint& offset);
    bool translate_points(const std::vector<LayoutPoint>& points, const LayoutPoint& offset,
                          std::vector<LayoutPoint>& result);
    bool placement_position(const ReferenceEvent& event, uint64_t i, uint64_t j, uint64_t k,
                            LayoutPoint& result);
    bool place_reference_event(const ReferenceEvent& event,
                               const std::shared_ptr<Component>& target);
    // Every cell id reachable from start through placements, start included (iterative).
    void mark_reachable_cells(uint64_t start, std::unordered_set<uint64_t>& kept) const;
    // The id of the first cell with the name, or the number of cells when there is none.
    uint64_t target_cell(const std::string& name) const;
    std::shared_ptr<Component> resolve_target_component(const std::string& name,
                                                        const std::unordered_set<uint64_t>& kept);
    // True when the edges among the cells accepted by the filter contain a cycle.
    bool has_cycle(const std::unordered_set<uint64_t>* kept) const;
    std::string unique_cell_name(const std::string& name);

    ExactRational unit_scale;
    int64_t integer_scale = 0;
    int64_t integer_scale_bound = 0;
    std::shared_ptr<Technology> technology;
    const std::unordered_set<Layer>* layers;
    const std::vector<std::string>* cell_names;
    bool compact;
    // Whether an element event came with properties (only then may element properties be shared).
    bool element_properties_seen = false;
    ErrorHandler* error_handler;
    std::string temp_dir;
    std::vector<CellRecord> cells;
    std::vector<GroupRecord> groups;
    std::vector<uint64_t> group_instance_counts;
    std::vector<ReferenceEvent> reference_events;
    std::unordered_map<std::string, uint64_t> first_cell_by_name;
    std::unordered_map<std::string, uint64_t> cell_by_unique_name;
    std::unordered_map<std::string, uint64_t> duplicate_counters;
    std::unordered_set<std::string> used_names;
    ComponentMap compact_components;  // by content key
    uint64_t workspace_bytes = 0;     // bytes of origins held in memory, 16 per origin
    SpillFile spill_file;             // every origin from the first spill on
    uint64_t spill_record_count = 0;
    std::vector<uint64_t> group_canonical;  // after a rename: group id to the group it joined
    // The canonical ring of the latest compact polygon, its storage reused.
    std::vector<LayoutPoint> canonical_ring;
    CircleRecognizer circles;
};

// The components in an order where every component comes before the components its references
// place (cycles, never built by a load, end the order early and are appended as they come).
// Releasing the holders in this order keeps the release of a deep hierarchy from recursing
// down its whole depth.
std::vector<std::shared_ptr<Component>> parents_first(
    std::vector<std::shared_ptr<Component>> components);

}  // namespace ostra::layout
