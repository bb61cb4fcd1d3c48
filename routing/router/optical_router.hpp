#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/box.hpp"
#include "core/caller_lock.hpp"
#include "core/error_handler.hpp"
#include "core/layer.hpp"
#include "core/vector.hpp"
#include "geometry/polygon.hpp"
#include "routing/router/component_stamp.hpp"
#include "routing/router/grid_chunk.hpp"
#include "routing/router/route_result.hpp"

namespace ostra {

class Component;
class Port;
class PortSpec;

// Makes the S-bend section component for a positive lateral offset (database units); null when
// there is none.
using SectionFactory = std::function<std::shared_ptr<Component>(int64_t offset)>;
// Makes an S-bend of the given length and lateral offset (database units) for a port
// specification; null (with the reason in the handler) when it cannot.
using RouteSBendFactory = std::function<std::shared_ptr<Component>(
    int64_t length, int64_t offset, const std::shared_ptr<PortSpec>& spec, ErrorHandler& error)>;
// Called by the search every 256 iterations with the iteration count.
using SearchProgress = std::function<void(int32_t iterations)>;

// A box of cells, minimum corner then maximum corner, both inclusive.
using CellBox = std::pair<Vector2i32, Vector2i32>;

// The construction arguments of an OpticalRouter. Lengths are database units.
struct OpticalRouterSettings {
    std::shared_ptr<Component> bend;
    std::shared_ptr<Component> bend45;
    std::shared_ptr<Component> crossing;
    SectionFactory section_factory;
    int32_t proximity_cells = 0;
    double length_cost = 1.0;
    double bend90_cost = 0.0;
    double bend45_cost = 0.0;
    double crossing_cost = 0.0;
    double proximity_cost = 0.0;
    double crossing_proximity_cost = 0.0;
    int64_t grid_size = 100000;
    int64_t max_iterations = 1000000;
    std::vector<Layer> collision_layers;
    int64_t collision_offset = 0;
    int64_t search_margin = -1;
    bool use_s_bends = false;
};

// Engine of automatic waveguide routing on a square grid: the bend, 45-degree bend and crossing
// stamps, the footprints of single steps, the S-bend section cache and the sparse occupancy grid
// (obstacles, the owners of routed cells per occupancy class, halos and reroute history).
// Cell (i, j) is centred at (i × grid_size, j × grid_size). Built once per automatic routing
// call; a construction failure leaves an error in the handler and the router must be dropped.
class OpticalRouter {
  public:
    // Port names of the stamps: 90-degree bend entry and exit, 45-degree bend ports, S-bend
    // section entry and exit, crossing west, east, south and north.
    using PortNames = std::array<std::string, 10>;

    std::unordered_map<Vector2i32, std::unique_ptr<GridChunk>, ChunkHash> chunks;
    // The number of chunks with occupied cells in each chunk column and row.
    std::map<int32_t, int64_t> occupied_chunk_columns;
    std::map<int32_t, int64_t> occupied_chunk_rows;
    std::pair<int32_t, int32_t> halo_radius{0, 0};
    std::map<Vector2i32, std::map<std::pair<uint64_t, uint8_t>, uint64_t>> cell_owner_index;
    int64_t grid_size = 1;
    int64_t max_iterations = 0;
    int64_t search_margin = -1;
    bool has_bend45 = false;
    double history_cost = 0.0;
    double length_cost = 0.0;
    double crossing_proximity_cost = 0.0;
    double proximity_cost = 0.0;
    int32_t proximity_cells = 0;
    std::vector<Layer> collision_layers;
    int64_t collision_offset = 0;
    int64_t bend_size = 0;
    bool use_s_bends = false;
    SectionFactory section_factory;
    PortNames port_names;
    ComponentStamp<2> bend90_stamp;
    ComponentStamp<2> bend45_stamp;
    ComponentStamp<4> crossing_stamp;
    std::array<StampFootprint, 8> step_footprints;
    std::array<StampFootprint, 8> sweep_footprints;
    std::array<CrossingPassage, 4> crossing_passages;
    std::unordered_map<int64_t, ComponentStamp<2>> section_stamps;
    std::unordered_set<int64_t> failed_sections;
    // Given up while a search only reads the grid; held again while a section stamp is made
    // (the section factory and the section it returns may reach the caller's objects).
    CallerLock caller_lock;

    // Costs that are negative or not finite are refused ("Routing costs must be finite and
    // non-negative."): they would break the best-first search.
    OpticalRouter(OpticalRouterSettings settings, ErrorHandler& error);

    int64_t cell_to_coordinate(int32_t index) const { return int64_t(index) * grid_size; }
    int32_t coordinate_to_cell(int64_t coordinate) const;
    Vector2i32 snap_point(int64_t x, int64_t y) const {
        return {coordinate_to_cell(x), coordinate_to_cell(y)};
    }
    CellBox snap_box(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const {
        return {snap_point(x0, y0), snap_point(x1, y1)};
    }

    // ---- stamps
    // Fills the stamp (its reference and given cost set) for the named ports and path event kind.
    template <std::size_t N>
    bool create_stamp(ComponentStamp<N>& stamp, const std::array<std::string, N>& names,
                      int kind, ErrorHandler& error) const;
    // The reference's polygons on the collision layers (all layers when none are set).
    std::vector<Polygon> collision_polygons(const Reference& reference, ErrorHandler& error) const;
    // Bit mask of the cells of the box covered by the polygons, row-major from the minimum
    // corner; gaps inside a row's and a column's span are filled.
    std::vector<uint64_t> rasterise_polygons(const std::vector<Polygon>& polygons, int32_t x0,
                                             int32_t y0, int32_t x1, int32_t y1,
                                             ErrorHandler& error) const;

    // ---- sections and placement
    // The cached section stamp for |offset|; null when there is none.
    const ComponentStamp<2>* section_stamp(int64_t offset);
    std::shared_ptr<Reference> make_bend_reference(int32_t entry, int32_t exit, Vector2i p,
                                                   Vector2i q) const;
    std::shared_ptr<Reference> make_section_reference(int32_t direction, int64_t offset,
                                                      Vector2i p, Vector2i q);
    std::shared_ptr<Component> make_s_bend(int64_t offset) const;

    // ---- grid state
    void occupy_cell(Vector2i32 cell, int32_t cls, uint64_t owner);
    void vacate_cell(Vector2i32 cell, int32_t cls, uint64_t owner);
    void owners_at(Vector2i32 cell, int32_t cls, std::unordered_set<uint64_t>& owners) const;
    void owners_at_cell(Vector2i32 cell, std::unordered_set<uint64_t>& owners) const;
    void update_owner_index(Vector2i32 cell, int32_t cls, uint64_t owner, bool add);
    void add_obstacle(const Polygon& polygon, ErrorHandler& error);
    void add_obstacle_mask(const CellBox& box, const std::vector<uint64_t>& mask);
    // Box operations return the number of cells of the box (0 when inverted). Obstacle counts
    // saturate at 65535 and then stay blocked.
    int64_t block_box(const CellBox& box);
    int64_t unblock_box(const CellBox& box);
    // The lanes kept free in front of a net's ports block like obstacles and are counted apart
    // as well, so that a search can tell a cell that only lanes block.
    int64_t block_lane_box(const CellBox& box);
    int64_t unblock_lane_box(const CellBox& box);
    // Whether the cell is blocked by port lanes alone.
    bool only_lanes_at(const GridChunk& chunk, int32_t index) const {
        return !chunk.lane_count.empty() && chunk.lane_count[index] != 0 &&
               chunk.lane_count[index] == chunk.obstacle_count[index];
    }
    int64_t clear_box(const CellBox& box);
    void set_halo_radii(int32_t proximity, int32_t crossing);
    void update_halo(Vector2i32 cell, int amount);
    double proximity_penalty(Vector2i32 cell, int32_t direction) const;
    double crossing_proximity_penalty(Vector2i32 cell, int32_t direction) const;
    double history_penalty(Vector2i32 cell, int32_t direction) const;
    void purge_chunks();
    // The cells of the chunks that hold occupied cells, from the lowest chunk column and row to
    // the highest; none while nothing is occupied.
    std::optional<CellBox> occupied_bounds() const;
    int64_t bend_extent() const;
    int64_t crossing_extent() const;
    // The chunk holding the cell, or null.
    const GridChunk* find_chunk(Vector2i32 chunk) const;
    uint16_t obstacle_count_at(Vector2i32 cell) const;
    uint8_t class_mask_at(Vector2i32 cell) const;

    // ---- footprints and marking
    int64_t stub_cells(const Port& a, const Port& b, const RouteSBendFactory& factory,
                       std::vector<Vector2i32>& cells) const;
    int64_t component_cells(const Reference& reference, std::vector<Vector2i32>& cells) const;
    void move_cells(const RouteState& from, const RouteState& to, std::vector<Vector2i32>& cells,
                    int32_t& cls);
    int64_t mark_route(const std::vector<RouteState>& states, bool add, uint64_t owner);
    int64_t mark_stub(const Port& a, const Port& b, bool add, uint64_t owner,
                      const RouteSBendFactory& factory);
    int64_t mark_result_stubs(const OpticalRouterResult& result, bool add,
                              const RouteSBendFactory& factory);
    int64_t reserve_cells(const std::vector<Vector2i32>& cells, uint64_t owner);
    int64_t release_cells(const std::vector<Vector2i32>& cells, uint64_t owner);
    void add_route_history(const std::vector<RouteState>& states, int32_t amount);

  private:
    GridChunk& chunk_for(Vector2i32 chunk);
    // One block more or less on every cell of the box, a port lane's when `lane`.
    int64_t add_blocks(const CellBox& box, bool lane);
    int64_t remove_blocks(const CellBox& box, bool lane);
    // Drops the chunks of the box that hold nothing.
    void purge_box_chunks(const CellBox& box);
    // One more or one less occupied cell in the chunk at c.
    void count_occupied(GridChunk& chunk, Vector2i32 c, bool add);
    bool check_bend_ports(ComponentStamp<2>& stamp, int first_name, bool bend90,
                          ErrorHandler& error);
    bool check_crossing(ErrorHandler& error);
    void build_direction_footprints();
    void build_crossing_passages();
    template <typename Visit>
    void for_box_cells(const CellBox& box, bool create, Visit&& visit);
};

// Offset of port B from port A along the direction of travel leaving A and to its left, with
// that direction; invalid unless a route can leave A and enter B in one of eight directions.
struct PortPairOffset {
    int64_t along = 0;
    int64_t lateral = 0;
    int32_t direction = 0;
    bool valid = false;
};
PortPairOffset port_pair_offset(const Port& a, const Port& b);

// The footprint's offsets plus the cell, in footprint order.
void translate_footprint(const StampFootprint& footprint, Vector2i32 cell,
                         std::vector<Vector2i32>& cells);
// The displacement is a positive multiple of the direction's unit step.
bool is_forward_multiple(int32_t direction, int32_t dx, int32_t dy);

// Places a bend stamp's reference for the turn from direction a to b between P and Q.
std::shared_ptr<Reference> make_stamp_reference(const ComponentStamp<2>& stamp, int32_t a,
                                                int32_t b, Vector2i p, Vector2i q, bool bend90);
// Places a section stamp's reference at P along an axis direction towards Q.
std::shared_ptr<Reference> place_section_reference(const ComponentStamp<2>& stamp,
                                                   int32_t direction, Vector2i p, Vector2i q);

// Positions in routing messages: "(x, y)" in micrometres with six significant digits.
std::string format_route_point(Vector2i point);

// The most grid cells the box of one stamp (bend, crossing, S-bend section) and of one obstacle
// may cover. A stamp keeps about 34 copies of its cells and an obstacle sets every cell of its
// box, so a grid far finer than the shapes would take all memory; such a router is refused.
inline constexpr uint64_t max_stamp_cells = uint64_t(1) << 22;
inline constexpr uint64_t max_obstacle_cells = uint64_t(1) << 28;

// The refusal of a box of `cells` grid cells over `area` (database units) for `what` when it
// exceeds `limit`: "Routing grid of 0.001 µm is too fine for the 90° bend: its area of
// 7.5 × 7.5 µm covers 56250000 grid cells (at most 4194304). Use a coarser grid_size."; empty
// when the box is within the limit.
std::string grid_limit_message(const std::string& what, int64_t grid_size, const Box& area,
                               uint64_t cells, uint64_t limit);

}  // namespace ostra
