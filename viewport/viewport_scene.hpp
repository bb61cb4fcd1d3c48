#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/box.hpp"
#include "core/error_handler.hpp"
#include "viewport/direct_field.hpp"

namespace ostra {

// Absent link in an unsigned index field.
inline constexpr uint64_t viewport_no_index = UINT64_MAX;

// (first, count) into one of the scene tables; an empty range has count 0.
struct ViewportRange {
    uint64_t first = 0;
    uint64_t count = 0;

    uint64_t end() const { return first + count; }
    bool contains(uint64_t i) const { return i >= first && i - first < count; }
    friend bool operator==(const ViewportRange&, const ViewportRange&) = default;
};

struct ViewportPoint {
    int64_t x = 0;
    int64_t y = 0;
    friend bool operator==(const ViewportPoint&, const ViewportPoint&) = default;
};

struct ViewportPointD {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const ViewportPointD&, const ViewportPointD&) = default;
};

// One cell of the hierarchy. Ranges of consecutive cells tile their tables in cell order.
struct ViewportCell {
    std::string name;
    Box bounds{{0, 0}, {0, 0}};  // includes placed descendants; meaningful when bounds_valid
    bool bounds_valid = false;
    int64_t geometry_slot = -1;  // retained-mesh slot, or -1
    ViewportRange geometry_range;
    ViewportRange placement_range;
    ViewportRange label_range;
    ViewportRange port_range;
    ViewportRange connection_range;
    uint64_t effective_geometry_count = 0;  // flattened geometry under the cell, saturating
    uint64_t effective_instance_count = 0;  // geometry-bearing instances under the cell, saturating
};

// Layer key: layer number in the low 32 bits, datatype in the high 32 bits.
inline uint64_t viewport_layer_key(uint32_t layer, uint32_t datatype) {
    return static_cast<uint64_t>(layer) | (static_cast<uint64_t>(datatype) << 32);
}
inline uint32_t viewport_key_layer(uint64_t key) { return static_cast<uint32_t>(key); }
inline uint32_t viewport_key_datatype(uint64_t key) { return static_cast<uint32_t>(key >> 32); }

struct ViewportLayer {
    uint64_t key = 0;
    std::string name;
    std::string description;
    std::array<uint8_t, 4> color{0, 0, 0, 0};  // red, green, blue, alpha
    int32_t pattern = 0;                       // fill pattern 0 to 15
};

// One shape: an outline (rings in `coordinates`) and its triangle mesh. Ranges of consecutive
// records are contiguous in all five element numberings.
struct ViewportGeometry {
    uint64_t cell = 0;
    uint64_t layer = 0;
    int32_t source_type = 2;  // 0 rectangle, 1 circle, 2 polygon, 3 path
    Box bounds{{0, 0}, {0, 0}};
    ViewportRange coordinate_range;
    ViewportRange ring_range;
    ViewportRange mesh_vertex_range;
    ViewportRange triangle_range;
    ViewportRange edge_range;
    uint64_t source_value = 0;    // opaque value of the builder (file position of the element)
    uint64_t rectangle_code = 0;  // packed implicit rectangle, 0 for other records
    bool implicit = false;
};

// One reference of a child cell inside a parent, with its repetition. Instance (column j, row i)
// of a regular grid sits at grid_origin + j·column_step + i·row_step (database units, doubles);
// instance k of explicit offsets at origin + repetition_offsets[offset_range.first + k].
struct ViewportPlacement {
    uint64_t parent_cell = 0;
    uint64_t child_cell = 0;
    ViewportPoint origin;
    double rotation = 0.0;  // degrees
    double scaling = 1.0;
    bool x_reflection = false;
    uint32_t columns = 0;
    uint32_t rows = 0;
    ViewportPoint spacing;
    uint8_t repetition_kind = 0;  // 0 regular grid, 1 explicit offsets
    ViewportPointD grid_origin;
    ViewportPointD column_step;
    ViewportPointD row_step;
    ViewportRange offset_range;
    uint64_t source_value = 0;

    // columns × rows for a grid, the offset count for explicit offsets.
    uint64_t instance_count() const {
        return repetition_kind == 1 ? offset_range.count
                                    : static_cast<uint64_t>(columns) * rows;
    }
};

struct ViewportLabel {
    uint64_t cell = 0;
    uint64_t layer = 0;
    std::string text;
    ViewportPoint origin;
    double rotation = 0.0;
    double scaling = 1.0;
    int32_t anchor = 0;  // 0 NW, 1 N, 2 NE, 4 W, 5 O, 6 E, 8 SW, 9 S, 10 SE
    bool x_reflection = false;
    uint64_t source_value = 0;
};

struct ViewportPort {
    uint64_t cell = 0;
    std::string name;
    int32_t kind = 0;  // 0 planar, 1 gaussian, 2 fiber
    std::array<int64_t, 3> center{0, 0, 0};
    std::array<double, 3> input_vector{0.0, 0.0, 0.0};
    int64_t bend_radius = 0;
    int64_t width = 0;
    bool electrical = false;
    bool extended = false;
    bool inverted = false;
};

struct ViewportConnection {
    uint64_t cell = 0;
    uint64_t definition_id = 0;
    std::array<std::string, 2> endpoint_names;
    std::array<double, 4> centers{0.0, 0.0, 0.0, 0.0};  // x1, y1, x2, y2, database units
    std::array<double, 4> normals{0.0, 0.0, 0.0, 0.0};
};

// Coarse spatial grid of one cell's own geometry: bins hold the newest node of their list.
struct CellGrid {
    uint32_t columns = 0;
    uint32_t rows = 0;
    ViewportRange bin_range;
    ViewportRange node_range;
    uint64_t oversize_head = viewport_no_index;
};

struct GridNode {
    uint64_t geometry = 0;
    uint64_t next = viewport_no_index;  // older node of the same list, or absent
};

using ViewportTriangle = std::array<uint64_t, 3>;
using ViewportEdge = std::array<uint64_t, 2>;

// One checksummed chunk of a large sidecar section (at most 4 MiB).
struct SidecarChunk {
    uint32_t section = 0;
    uint32_t part = 0;
    uint64_t byte_offset = 0;
    uint64_t byte_size = 0;
    uint64_t first_element = 0;  // grid nodes count on after the bins
    uint64_t element_count = 0;
    std::array<uint64_t, 6> begin{};
    std::array<uint64_t, 6> end{};
    uint64_t hash = 0;
    const uint8_t* data = nullptr;
    // 0 not checked, 1 being checked by one thread, 2 good, 3 bad.
    mutable std::atomic<uint8_t> state{0};
};

// Validation state of a scene served from a mapped sidecar: the chunk table and the failure flag,
// which only ever moves from 0 to 1.
struct ViewportSceneValidation {
    std::atomic<uint8_t> failed{0};
    std::vector<std::unique_ptr<SidecarChunk>> chunks;
    std::array<std::vector<const SidecarChunk*>, 17> section_chunks;  // by section id
};

class ViewportSidecarMapping;

// A geometry record as read by ViewportScene::geometry_record(position).
struct ElementOwner {
    ViewportGeometry record;
    uint64_t position = 0;
};

// A table that lives in the mapped sidecar: its first element and stored element count.
struct MappedView {
    const uint8_t* data = nullptr;
    uint64_t count = 0;
};

// Immutable snapshot of one layout hierarchy for the live viewer: index-addressed tables of
// cells, layers, geometry (with outline and mesh element tables), placements, labels, ports and
// connections, plus per-cell spatial grids. Coordinates are database units (1e-5 µm).
//
// Read elements through the accessors below: they never throw, return a default value for a bad
// index and mark a file-backed scene failed (reported by check_validation). An in-memory scene
// never fails. A published scene is read by many threads at once without locks.
//
// For readers of a scene (packets, queries, rasters, picks):
// - `cells`, `layers`, `labels`, `ports`, `connections`, `cell_grids` and `cell_layers` are in
//   memory in every scene; index them directly (after checking the index).
// - geometry, placements, repetition offsets, the element tables and the grid bins and nodes may
//   be mapped: read them only through geometry_record, placement, repetition_offset, point,
//   ring_end, mesh_vertex, triangle, edge, grid_bin and grid_node, with the *_count() functions
//   as bounds. Implicit rectangles are unfolded by these accessors.
// - `cell_layers` is in first-occurrence order for an in-memory scene and ascending for a
//   reopened one; the per-cell summaries (cell_geometry_bounds ...) exist only when reopened.
// - `direct_field` (may be null) holds the coverage raster of a flat heavy top cell.
// - End every operation that read mapped data with check_validation.
class ViewportScene {
  public:
    uint64_t top_cell = 0;
    uint64_t instance_count = 0;   // total instances of all placements
    uint64_t hierarchy_depth = 0;  // longest placement chain below the top cell
    bool file_backed = false;
    bool cache_hit = false;
    std::string sidecar_path;
    std::shared_ptr<ViewportSidecarMapping> mapping;      // keeps the sidecar mapped
    std::shared_ptr<ViewportSceneValidation> validation;  // null for in-memory scenes
    std::string direct_field_path;
    bool direct_field_cache_hit = false;
    std::shared_ptr<ViewportDirectField> direct_field;  // of the top cell, or null

    std::vector<ViewportCell> cells;
    std::vector<ViewportLayer> layers;
    std::vector<ViewportGeometry> geometry;
    std::vector<ViewportPlacement> placements;
    std::vector<ViewportPoint> repetition_offsets;
    std::vector<ViewportLabel> labels;
    std::vector<ViewportPort> ports;
    std::vector<ViewportConnection> connections;
    std::vector<ViewportPoint> coordinates;
    std::vector<uint64_t> ring_ends;  // exclusive end of each ring in `coordinates`
    std::vector<ViewportPointD> mesh_vertices;
    std::vector<ViewportTriangle> triangles;  // global mesh-vertex indices
    std::vector<ViewportEdge> edges;          // outline edges as global mesh-vertex indices
    std::vector<CellGrid> cell_grids;
    std::vector<uint64_t> grid_bins;  // head node of each bin, or viewport_no_index
    std::vector<GridNode> grid_nodes;
    std::vector<std::vector<uint64_t>> cell_layers;  // distinct own layers (first occurrence in
                                                     // memory, ascending when reopened)
    // Per-cell summaries of a reopened sidecar (empty for in-memory scenes).
    std::vector<Box> cell_geometry_bounds;
    std::vector<uint8_t> cell_geometry_bounds_valid;
    std::vector<uint64_t> cell_triangle_counts;
    std::vector<uint64_t> cell_edge_counts;
    std::vector<uint64_t> cell_layer_run_counts;
    std::vector<uint64_t> cell_levels;

    // Mapped views (data null while the table is in memory) and the counts of a mapped scene;
    // the element counts include the elements implied by implicit rectangles.
    MappedView mapped_geometry, mapped_placements, mapped_repetition_offsets, mapped_coordinates,
        mapped_ring_ends, mapped_mesh_vertices, mapped_triangles, mapped_edges, mapped_grid_bins,
        mapped_grid_nodes;
    uint64_t mapped_coordinate_count = 0, mapped_ring_end_count = 0,
             mapped_mesh_vertex_count = 0, mapped_triangle_count = 0, mapped_edge_count = 0;

    // ---- Counts (elements of implicit rectangles included) ----
    uint64_t geometry_count() const {
        return mapped_geometry.data ? mapped_geometry.count : geometry.size();
    }
    uint64_t placement_count() const {
        return mapped_placements.data ? mapped_placements.count : placements.size();
    }
    uint64_t coordinate_count() const {
        return mapped_coordinates.data ? mapped_coordinate_count : coordinates.size();
    }
    uint64_t ring_end_count() const {
        return mapped_ring_ends.data ? mapped_ring_end_count : ring_ends.size();
    }
    uint64_t mesh_vertex_count() const {
        return mapped_mesh_vertices.data ? mapped_mesh_vertex_count : mesh_vertices.size();
    }
    uint64_t triangle_count() const {
        return mapped_triangles.data ? mapped_triangle_count : triangles.size();
    }
    uint64_t edge_count() const {
        return mapped_edges.data ? mapped_edge_count : edges.size();
    }
    uint64_t repetition_offset_count() const {
        return mapped_repetition_offsets.data ? mapped_repetition_offsets.count
                                              : repetition_offsets.size();
    }
    uint64_t grid_bin_count() const {
        return mapped_grid_bins.data ? mapped_grid_bins.count : grid_bins.size();
    }
    uint64_t grid_node_count() const {
        return mapped_grid_nodes.data ? mapped_grid_nodes.count : grid_nodes.size();
    }

    // ---- Element accessors (default value for a bad index) ----
    ViewportGeometry geometry_record(uint64_t i) const;
    ViewportPoint point(uint64_t i) const;  // outline coordinate
    uint64_t ring_end(uint64_t i) const;
    // `owner`, when given, is a record read from this scene: an element of its range is read
    // without searching the geometry table for its owner (same result).
    ViewportPointD mesh_vertex(uint64_t i, const ElementOwner* owner = nullptr) const;
    ViewportTriangle triangle(uint64_t i, const ElementOwner* owner = nullptr) const;
    ViewportEdge edge(uint64_t i, const ElementOwner* owner = nullptr) const;
    ViewportPlacement placement(uint64_t i) const;
    ViewportPoint repetition_offset(uint64_t i) const;
    uint64_t grid_bin(uint64_t i) const;  // head node of a bin, or viewport_no_index
    GridNode grid_node(uint64_t i) const;
    // The same reads for one reader that goes through many records: `window` (owned by that
    // reader, initially empty) remembers the last checked chunk, so reads inside it skip the
    // chunk look-up. Results are those of the plain accessors.
    ViewportGeometry geometry_record(uint64_t i, ViewportRange& window) const;
    // Node `i` of the grid of cell `cell` (a node outside that grid is a bad read).
    GridNode grid_node(uint64_t cell, uint64_t i, ViewportRange& window) const;
    ViewportPlacement placement(uint64_t i, ViewportRange& window) const;
    // Layer and bounds of geometry record i, read like geometry_record(i, window); false when the
    // record cannot be read (the scene is then marked failed, unless it is in memory).
    bool geometry_layer_bounds(uint64_t i, ViewportRange& window, uint64_t& layer,
                               Box& bounds) const;

    // Origin of one instance of a placement: (column, row) for a grid, `explicit_index` for
    // explicit offsets. Rounds half away from zero; false (scene marked failed) when the instance
    // does not exist or the origin leaves the signed 64-bit range.
    bool repetition_origin(const ViewportPlacement& placement, uint64_t column, uint64_t row,
                           uint64_t explicit_index, ViewportPoint& origin) const;
    // Origin of instance k in enumeration order: explicit offsets in stored order, a grid row by
    // row with the columns inner (column k mod columns, row k div columns). Fails as above.
    bool instance_origin(const ViewportPlacement& placement, uint64_t k,
                         ViewportPoint& origin) const {
        if (placement.repetition_kind == 1 || placement.columns == 0)
            return repetition_origin(placement, 0, 0, k, origin);
        return repetition_origin(placement, k % placement.columns, k / placement.columns, 0,
                                 origin);
    }

    // True while no read has failed; otherwise records "Viewport scene sidecar validation
    // failed." in `error` (unless it holds an error already) and returns false.
    bool check_validation(ErrorHandler& error) const;
    void mark_failed() const;
    // True while no read has failed (always for an in-memory scene); records nothing.
    bool validation_ok() const {
        return !validation || validation->failed.load(std::memory_order_acquire) == 0;
    }

    // In-memory tables for the Python getters: a mapped table is copied into memory once, through
    // the accessors (which validate what they read). Call with the interpreter lock held; the
    // accessors keep reading the mapping afterwards.
    const std::vector<ViewportPlacement>& materialize_placements();
    const std::vector<ViewportPoint>& materialize_coordinates();
    const std::vector<uint64_t>& materialize_ring_ends();
    const std::vector<ViewportPointD>& materialize_mesh_vertices();
    const std::vector<ViewportTriangle>& materialize_triangles();
    const std::vector<ViewportEdge>& materialize_edges();

    // Memory accounting (bytes).
    uint64_t mapped_geometry_bytes() const;
    uint64_t retained_geometry_bytes() const;
    uint64_t mapped_placement_bytes() const;
    uint64_t retained_placement_bytes() const;
    uint32_t direct_field_width() const { return direct_field ? direct_field->width : 0; }
    uint32_t direct_field_height() const { return direct_field ? direct_field->height : 0; }
    uint64_t direct_field_plane_count() const {
        return direct_field ? direct_field->layers.size() : 0;
    }
    uint64_t mapped_direct_field_bytes() const {
        return direct_field && direct_field->mapped_values ? 4 * direct_field->value_count() : 0;
    }
    uint64_t retained_direct_field_bytes() const {
        return direct_field ? 4 * uint64_t(direct_field->values.capacity()) : 0;
    }

    // Owner of a global element index (table: 0 coordinates, 1 ring ends, 2 mesh vertices,
    // 3 triangles, 4 edges) and its position; position geometry_count() when there is none.
    ViewportGeometry find_geometry_for_element(uint64_t i, int table, uint64_t& position) const;

    // True when the scene is in memory, or the chunk holding element `e` of a section (part 2 of
    // the grid index: node e) is good and the scene has not failed. Checks the chunk on first use.
    bool validate_section(uint32_t section, uint32_t part, uint64_t e) const;
    // validate_section, also giving the range of elements (part 2 of the grid index: nodes) of
    // the chunk that holds `e`, all of which are then readable without another check.
    bool validated_range(uint32_t section, uint32_t part, uint64_t e, ViewportRange& range) const;

    // How mapped record `i` (its geometry chunk checked) keeps its elements of table `table` (0
    // coordinates, 1 ring ends, 2 mesh vertices, 3 triangles, 4 edges): true when they are
    // stored, false when they follow from the record itself (implicit rectangles, outline
    // meshes, implicit triangles). `skip` is set to the elements of that table left out of
    // storage before the record (stored position = number - skip).
    bool stored_elements(uint64_t i, int table, uint64_t& skip) const;
    // The vertex from which the edges of mapped outline-mesh record `i` (its chunk checked, so
    // below its vertex count) walk the ring.
    uint64_t ring_start(uint64_t i) const;
    // Whether the outline mesh of mapped record i walks its ring backwards.
    bool ring_reversed(uint64_t i) const;
    // Stored coordinate `stored` of the mapping, its chunk already checked.
    ViewportPoint read_coordinate(uint64_t stored) const;

    // A 160-byte stored placement record, field by field.
    static ViewportPlacement decode_placement(const uint8_t* record);

  private:
    const SidecarChunk* chunk_holding(uint32_t section, uint32_t part, uint64_t x) const;
    bool check_chunk_rule(const SidecarChunk& chunk) const;
    bool check_grid_chunk(const SidecarChunk& chunk) const;
    // Owner of a stored ring end (table 1), triangle (3) or edge (4); false when none.
    bool find_stored_owner(uint64_t stored, int table, ViewportGeometry& owner) const;
    // Position in `cell_grids` of the grid whose bins (or nodes) hold `i`; the grid count when
    // none does.
    uint64_t cell_grid_holding(uint64_t i, bool by_bins) const;
    // First byte of mapped geometry record `i`.
    const uint8_t* geometry_bytes(uint64_t i) const;
    ViewportGeometry decode_geometry(uint64_t i) const;
    uint64_t implicit_before(uint64_t i) const;
};

// The default placement returned for a bad index.
ViewportPlacement default_viewport_placement();

// Rule for a packed implicit rectangle: below 2^44, the outline walks the four corners, the mesh
// holds each corner once, two triangles split the box along one diagonal, the edges are the sides.
bool rectangle_code_valid(uint64_t code);

// Corner `n` (0 min/min, 1 max/min, 2 max/max, 3 min/max) of a box.
ViewportPoint box_corner(const Box& box, uint32_t n);

// Half away from zero, through the largest double below one half.
double round_half_away(double value);

// The value fits int64 after rounding.
bool rounded_fits_int64(double value);

}  // namespace ostra
