#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/box.hpp"
#include "core/error_handler.hpp"
#include "layout/event_sink.hpp"
#include "layout/exact_rational.hpp"
#include "viewport/scene_building.hpp"
#include "viewport/viewport_scene.hpp"

namespace ostra {

// Settings a build reads, copied from the configuration before the build starts so that it does
// not depend on Python code running meanwhile (grid and tolerance in database units).
struct ViewportBuildSettings {
    int64_t grid = 100;
    int64_t tolerance = 500;
};

// One anonymous temporary file of staged geometry records (it vanishes when closed). Records are
// gathered in a buffer and written through the file's descriptor.
struct StagingChunk {
    int fd = -1;  // the open file, -1 before open and once closed
    uint64_t bytes_written = 0;  // records staged so far, buffered or written
    uint64_t pending_records = 0;
    uint64_t pending_explicit_records = 0;
    std::unique_ptr<uint8_t[]> buffer;  // staging_buffer_size bytes while the chunk is written
    uint64_t buffered = 0;              // bytes at the start of `buffer` not yet in the file

    StagingChunk() = default;
    StagingChunk(const StagingChunk&) = delete;
    StagingChunk& operator=(const StagingChunk&) = delete;
    ~StagingChunk();
    // Creates the file: unnamed, in the temporary folder ($TMPDIR, else /tmp), readable and
    // writable by its owner only; false when that fails.
    bool open();
    void close();
    // Writes the buffered bytes to the file; false when that fails.
    bool flush();
    // Writes `size` bytes to the file after the buffered ones (which must have been flushed).
    bool write(const uint8_t* bytes, uint64_t size);
    // Maps the records written so far for reading in place; false when that fails.
    bool map_for_reading();

    const uint8_t* map = nullptr;
    uint64_t map_size = 0;
};

inline constexpr uint64_t default_staging_chunk_capacity = 64ull << 20;
inline constexpr uint64_t staging_buffer_size = 256u << 10;

// What a staged record is coded against: the values of the record before it in its segment, or
// zeros at the start of a segment.
struct StagingBase {
    uint64_t source = 0;       // source value
    uint64_t source_step = 0;  // its change from the record before that
    int64_t x = 0, y = 0;      // first point
    uint64_t slot = 0;         // layer slot
};

// A run of consecutive staged records of one cell inside one chunk.
struct StagingSegment {
    uint8_t list = 0;  // 0 ordinary cells, 1 synthetic repeated-geometry cells
    uint64_t chunk_index = 0;
    uint64_t begin_offset = 0;
    uint64_t end_offset = 0;
    uint64_t record_count = 0;
    uint64_t explicit_count = 0;
};

// One staged record as handed to read-back callbacks; the array views live only during the call.
struct StagedGeometry {
    uint64_t layer_key = 0;
    int32_t source_type = 2;
    bool implicit = false;
    Box bounds{{0, 0}, {0, 0}};
    uint64_t coordinate_count = 0;
    uint64_t mesh_vertex_count = 0;
    uint64_t triangle_count = 0;
    uint64_t edge_count = 0;
    uint64_t source_value = 0;
    uint64_t rectangle_code = 0;
    // Mesh vertices are the outline coordinates and edges join them in a ring, edge k from
    // vertex (ring_start + k) mod n to the next, or, for a reversed ring (a clockwise outline,
    // whose edges turn counter-clockwise), from vertex (ring_start - k) mod n to the one before.
    bool outline_mesh = false;
    uint64_t ring_start = 0;
    bool reversed_ring = false;
    // An outline mesh whose n - 2 triangles fan out from its first vertex: triangle k is
    // (0, k + 1, k + 2), or (0, k + 2, k + 1) for a reversed ring.
    bool implicit_fan = false;
    std::span<const ViewportPoint> coordinates;
    std::span<const ViewportPointD> mesh_vertices;
    std::span<const ViewportTriangle> triangles;  // local vertex indices
    std::span<const ViewportEdge> edges;           // local vertex indices
};

struct BuilderLabel {
    uint64_t layer_key = 0;
    uint64_t cell = 0;
    std::string text;
    ViewportPoint origin;
    double rotation = 0.0;
    double magnification = 1.0;
    int32_t anchor = 0;
    int32_t x_reflection = 0;
    uint64_t source_value = 0;
};

// A placement of one instance (columns and rows 1), everything else zero.
inline ViewportPlacement single_placement() {
    ViewportPlacement p;
    p.columns = 1;
    p.rows = 1;
    return p;
}

struct BuilderPlacement {
    std::string child_name;                   // source name of the child; empty for synthetic ones
    uint64_t child_index = viewport_no_index;  // builder index, or absent: resolve by name
    ViewportPlacement placement = single_placement();
    std::vector<ViewportPoint> explicit_offsets;  // database units
};

struct BuilderCell {
    std::string source_name;
    std::string display_name;
    bool synthetic = false;
    // Staging totals (implicit rectangles count 4 coordinates, 4 vertices, 2 triangles, 4 edges).
    std::vector<StagingSegment> segments;
    uint64_t geometry_count = 0;
    uint64_t implicit_count = 0;
    uint64_t coordinate_total = 0;
    uint64_t mesh_vertex_total = 0;
    uint64_t triangle_total = 0;
    uint64_t edge_total = 0;
    uint64_t outline_mesh_total = 0;       // coordinates of records with outline meshes
    uint64_t implicit_triangle_count = 0;  // triangles of records with implicit fans
    uint64_t layer_run_count = 0;
    uint64_t last_layer = 0;
    bool has_last_layer = false;
    std::vector<uint64_t> layers;
    Box geometry_bounds{{0, 0}, {0, 0}};
    bool geometry_bounds_valid = false;
    std::vector<BuilderLabel> labels;
    std::vector<BuilderPlacement> placements;
};

// One polygon, box, circle or path converted to database units, ready to be staged.
struct GeometryEvent {
    uint64_t layer_key = 0;
    uint32_t source_type = 2;
    std::vector<Vector2i> vertices;
    bool is_circle = false;
    ViewportPoint circle_center;
    int64_t circle_radius = 0;
    int32_t circle_vertex_count = 0;
    uint64_t source_value = 0;
    bool repeats_removed = false;  // no vertex repeats the one before it (cyclically)
};

// Orders layer keys by (layer number, datatype).
struct LayerKeyLess {
    bool operator()(uint64_t a, uint64_t b) const {
        return std::pair(viewport_key_layer(a), viewport_key_datatype(a)) <
               std::pair(viewport_key_layer(b), viewport_key_datatype(b));
    }
};

// Receiver of layout reader events that builds a viewport scene without making components: cells
// keep names, labels and placements; geometry is converted at once, encoded (outline and mesh)
// and written to anonymous staging files. build_scene_from_layout then assembles the scene.
// Repeated geometry and labels go into synthetic cells ("_VELTRANE_VIEWPORT_<n>",
// "_VELTRANE_VIEWPORT_LABEL_<n>") placed with the repetition.
class ViewportSceneBuilder : public layout::detail::EventSink {
  public:
    layout::ExactRational unit_scale{0, 1};
    double unit_factor = 1.0;
    ViewportLayerTable technology_layers;
    std::optional<std::string> requested_top_cell;
    ErrorHandler* error_handler;
    ViewportBuildSettings settings;
    std::vector<BuilderCell> cells;
    std::set<uint64_t, LayerKeyLess> layer_keys;
    std::unordered_map<std::string, uint64_t> source_name_index;
    std::unordered_map<std::string, uint64_t> display_name_index;
    std::unordered_map<std::string, uint64_t> duplicate_counters;
    std::unordered_set<std::string> used_display_names;
    uint64_t synthetic_cell_counter = 0;
    std::vector<std::unique_ptr<StagingChunk>> chunk_lists[2];
    // Bytes a chunk takes before records go to a new one (a larger record fills one alone).
    uint64_t staging_chunk_capacity = default_staging_chunk_capacity;
    std::vector<uint64_t> selected_cells;
    std::unordered_map<uint64_t, uint64_t> layer_map;

    ViewportSceneBuilder(ViewportLayerTable technology_layers,
                         std::optional<std::string> requested_top_cell, ErrorHandler* error,
                         ViewportBuildSettings settings);

    // ---- layout events ----
    bool set_units(const layout::ExactRational& scale) override;
    uint64_t begin_cell(const std::string& name) override;
    bool polygon(uint64_t cell, bool is_box, const Layer& layer,
                 std::vector<layout::LayoutPoint>& points,
                 const layout::LayoutRepetition& repetition,
                 const std::shared_ptr<Properties>& properties, uint64_t position) override;
    bool circle(uint64_t cell, const Layer& layer, int64_t center_x, int64_t center_y,
                uint64_t radius, const layout::LayoutRepetition& repetition,
                const std::shared_ptr<Properties>& properties, uint64_t position) override;
    bool path(uint64_t cell, const Layer& layer, std::vector<layout::LayoutPoint>& points,
              int64_t width, bool width_scales, int32_t path_type,
              std::pair<int64_t, int64_t> extensions, const layout::LayoutRepetition& repetition,
              const std::shared_ptr<Properties>& properties, uint64_t position) override;
    bool label(uint64_t cell, const Layer& layer, std::vector<layout::LayoutPoint>& points,
               const std::string& text, int32_t anchor, double rotation, double magnification,
               bool x_reflection, const layout::LayoutRepetition& repetition,
               const std::shared_ptr<Properties>& properties, uint64_t position) override;
    bool reference(layout::ReferenceEvent& event) override;
    void set_cell_properties(uint64_t, std::shared_ptr<Properties>&&) override {}
    void rename_cells(const std::unordered_map<std::string, std::string>& renames) override;
    // True when a cell reaches itself through placements.
    bool finish() override { return has_dependency_cycle(); }

    // ---- building steps ----
    bool add_geometry(uint64_t cell, GeometryEvent&& event,
                      const layout::LayoutRepetition& repetition);
    std::string unique_display_name(const std::string& name);
    void rebuild_name_indexes();
    bool check_circle_bounds(int64_t cx, int64_t cy, int64_t r);

    // Encodes and appends one event to the staging files of `cell`.
    bool stage_geometry(uint64_t cell, GeometryEvent&& event, bool repeated);
    // Reads back the staged records of a cell in staging order; false on any read or format
    // failure or a false callback, without a message. In release mode each record is read once
    // and a chunk is closed as soon as all its pending records (prepare_staging_reads) have been
    // read. A closed chunk's segment of implicit rectangles only is handed to
    // `closed_rectangles` (with its record count) when that is given, else it fails the read.
    // Without `outline_meshes`, a record with an outline mesh comes with its coordinates only
    // (no mesh vertices, no edges).
    bool for_each_staged_geometry(uint64_t cell, bool release,
                                  const std::function<bool(const StagedGeometry&)>& callback,
                                  const std::function<void(uint64_t)>& closed_rectangles = {},
                                  bool outline_meshes = true);
    // Sets the pending counts of every staging chunk from the selected cells' segments and closes
    // the chunks nothing will read.
    void prepare_staging_reads();
    // Appends the record of one event (outline, mesh, implicit-rectangle code) to `scene`.
    bool encode_geometry(ViewportScene& scene, uint64_t cell, uint64_t layer,
                         GeometryEvent&& event);
    // Fills the origin and repetition fields of a placement from layout units.
    bool build_placement(int64_t x, int64_t y, const layout::LayoutRepetition& repetition,
                         BuilderPlacement& placement);

    // ---- hierarchy ----
    // Builder index of a placement's child, or the number of cells when it cannot be resolved.
    uint64_t resolve_child(const BuilderPlacement& placement) const;
    uint64_t choose_top_cell();
    bool has_dependency_cycle() const;
    bool selected_cycle(const std::vector<uint64_t>& list,
                        const std::unordered_map<uint64_t, uint64_t>& map) const;
    bool finish_bounds(ViewportScene& scene);

  private:
    // The unit scale when both terms are positive and below 2^127, else 0 (big-integer scaling).
    unsigned __int128 scale_numerator = 0;
    unsigned __int128 scale_denominator = 0;
    int scale_shift = -1;  // log2 of the denominator when that is a power of two
    // The nearest whole number of database units per file unit, and the largest magnitude of a
    // value whose exact scaled result is its product with that number (-1: none).
    int64_t near_factor = 0;
    // The near factor is a multiple of the grid: values it scales are on the grid already.
    bool near_factor_on_grid = false;
    int64_t near_limit = -1;
    uint64_t last_layer_key = 0;  // the layer key last added to layer_keys
    bool has_last_layer_key = false;
    ViewportScene staging_scratch;       // encoding target of one event at a time
    GeometryEvent polygon_event;         // the event of the polygon being converted
    // A staged record too large for a chunk's buffer, held only until it is written.
    std::unique_ptr<uint8_t[]> staging_buffer;
    // Layer keys of the staged records by slot (a record holds its layer's slot), and the slot
    // of each key.
    std::vector<uint64_t> staged_layer_keys;
    std::unordered_map<uint64_t, uint32_t> staged_layer_slots;
    uint64_t last_staged_layer = 0;
    uint32_t last_staged_slot = 0;
    bool has_last_staged_layer = false;
    // Coordinates, mesh vertices, triangles and edges of the record being read back.
    std::vector<ViewportPoint> staged_point_scratch;
    std::vector<ViewportPointD> staged_mesh_scratch;
    std::vector<ViewportTriangle> staged_triangle_scratch;
    std::vector<ViewportEdge> staged_edge_scratch;
    uint64_t staging_read_since_release = 0;  // bytes read since the mapped pages were dropped

    // Where the next record of each chunk list goes: the list's last chunk, the cell whose record
    // ends it (none in a new chunk), and the delta bases after that record.
    struct StagingTail {
        StagingChunk* chunk = nullptr;
        uint64_t last_cell = viewport_no_index;
        StagingBase base;
    };
    StagingTail staging_tails[2];
    // Room for the next staged record of a cell.
    struct StagingRoom {
        uint8_t* out = nullptr;       // where its bytes go
        StagingTail* tail = nullptr;  // its list's tail; the coding advances its bases
        bool continues = false;       // it extends the cell's last segment
        bool direct = false;          // out is staging_buffer, written past the chunk's buffer
    };

    bool fail(const char* message);
    // The staging slot of a layer key (slots are numbered as keys are first staged).
    bool staging_layer_slot(uint64_t layer_key, uint32_t& slot);
    bool add_staging_layer_slot(uint64_t layer_key, uint32_t& slot);
    // Room for a record of at most `bound` bytes at the end of the staging files of `cell`: in
    // the list's last chunk, or in a new one when it would not fit; its delta bases restart with
    // a new segment.
    bool staging_room(uint64_t cell, bool repeated, uint64_t bound, StagingRoom& room);
    // Starts a new last chunk in a chunk list.
    bool add_staging_chunk(bool repeated);
    // Takes the record coded from room.out to `end` and adds its coordinate, mesh vertex,
    // triangle and edge counts and bounds to the cell's totals (`flags` say what kind of record
    // it is).
    bool commit_staged_record(uint64_t cell, bool repeated, const StagingRoom& room,
                              const uint8_t* end, uint64_t layer_key, uint32_t flags,
                              const std::array<uint64_t, 4>& counts, const Box& bounds);
    // Stages a general record of the staging scratch scene's elements (coordinate, mesh vertex,
    // triangle and edge counts in `counts`), whose first mesh vertex is `base_vertex`; the
    // elements that `flags` say the reader derives are left out and need not be in the scene.
    bool stage_general_record(uint64_t cell, bool repeated, uint64_t layer_key,
                              int32_t source_type, uint64_t source_value, uint64_t flags,
                              const std::array<uint64_t, 4>& counts, const Box& bounds,
                              uint64_t base_vertex);
    // Stages an implicit rectangle whose outline walks the corners of `box` as `walk` says.
    bool stage_rectangle(uint64_t cell, bool repeated, uint64_t layer_key, uint32_t source_type,
                         unsigned walk, const Box& box, uint64_t source_value);
    // Decodes the record at `p` (advanced past it), within the segment ending at `end`.
    bool read_staged_record(const uint8_t*& p, const uint8_t* end, StagingBase& base,
                            StagedGeometry& record, bool outline_meshes);
    // Gives a record whose mesh is its outline its mesh vertices, and its edges when they are
    // a ring.
    void derive_outline_mesh(StagedGeometry& record);
    // A file value in database units: within near_limit of zero the exact quotient rounds to
    // value × near_factor; other values go through scale_exactly.
    bool scale(int64_t value, const char* context, int64_t& result) {
        return (value >= -near_limit && value <= near_limit &&
                !__builtin_mul_overflow(value, near_factor, &result)) ||
               scale_exactly(value, context, result);
    }
    bool scale_exactly(int64_t value, const char* context, int64_t& result);
    uint64_t add_synthetic_cell(const char* prefix);
};

// Assembles the scene of a filled builder: top cell, breadth-first selection, layers, labels,
// placements, geometry read back from staging (in_memory) or only its ranges, bounds, slots and
// effective counts. Null on failure (the reason in the builder's handler, or nothing when there
// is no top cell).
std::shared_ptr<ViewportScene> build_scene_from_layout(ViewportSceneBuilder& builder,
                                                       bool in_memory);

// The box and corner numbers (as box_corner numbers them) of an outline of four distinct corners
// of a non-empty axis-aligned box, each next to the one before: an implicit rectangle. False
// for other outlines.
bool rectangle_outline(const std::vector<Vector2i>& ring, Box& box, int corners[4]);

// Implicit-rectangle code of an outline that visits the four distinct box corners `corners`
// (numbered as box_corner numbers them), each next to the one before: the mesh is the outline,
// split along the diagonal from its first vertex into two counter-clockwise triangles, and the
// edges walk it counter-clockwise.
uint64_t rectangle_outline_code(const int corners[4]);

// Read-back callback of the in-memory build: appends one staged record to `scene` as explicit
// table entries (implicit rectangles unfolded).
bool append_staged_geometry(const std::unordered_map<uint64_t, uint64_t>& layer_map,
                            uint64_t cell, ViewportScene& scene, const StagedGeometry& record);

}  // namespace ostra
