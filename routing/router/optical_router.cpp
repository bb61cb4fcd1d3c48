/*
 * Sets up the router's fixed geometry. The constructor checks the grid size and costs, builds
 * per-direction step and sweep footprints, and orients the 90° bend, the optional 45° bend and the
 * optional crossing into stamps from their port directions. It records their port names in
 * port_names and then sizes the halos. Any failure sets the error and returns early, leaving later
 * stamps unbuilt. Free helpers format user-facing messages and build footprints, and the cell and
 * extent methods convert between coordinates and grid cells.
 */
#include "routing/router/optical_router.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "component/component.hpp"
#include "core/units.hpp"
#include "technology/port.hpp"

namespace ostra {

namespace {

constexpr double sqrt2 = 1.4142135623730951;

// First instance of the named port on the reference, or null.
std::shared_ptr<Port> first_port(const Reference& reference, const std::string& name) {
    // Ports are returned as the reference places them, so orientation changes made earlier apply.
    auto ports = reference.get_ports(name);
    return ports.empty() ? nullptr : ports.front();
}

bool valid_cost(double cost) { return std::isfinite(cost) && cost >= 0.0; }

}  // namespace

// Prints the point in micrometres as "(x, y)" using %g.
std::string format_route_point(Vector2i point) {
    char buffer[80];
    std::snprintf(buffer, sizeof(buffer), "(%g, %g)", to_micrometres(point.x()),
                  to_micrometres(point.y()));
    return buffer;
}

// Returns an empty string when cells is within the limit; otherwise returns a message naming the
// area and the cell count.
std::string grid_limit_message(const std::string& what, int64_t grid_size, const Box& area,
                               uint64_t cells, uint64_t limit) {
    if (cells <= limit) return {};
    char buffer[320];
    std::snprintf(buffer, sizeof(buffer),
                  "Routing grid of %g µm is too fine for the %s: its area of %g × %g "
                  "µm covers %llu grid cells (at most %llu). Use a coarser grid_size.",
                  to_micrometres(grid_size), what.c_str(),
                  to_micrometres(area.max.x() - area.min.x()),
                  to_micrometres(area.max.y() - area.min.y()),
                  static_cast<unsigned long long>(cells), static_cast<unsigned long long>(limit));
    return buffer;
}

void set_footprint_bounds(StampFootprint& footprint) {
    // An empty footprint gets zero bounds rather than being left unset.
    if (footprint.cells.empty()) {
        footprint.min = {0, 0};
        footprint.max = {0, 0};
        return;
    }
    footprint.min = footprint.max = footprint.cells.front();
    for (const Vector2i32& c : footprint.cells) {
        footprint.min = {std::min(footprint.min.x(), c.x()), std::min(footprint.min.y(), c.y())};
        footprint.max = {std::max(footprint.max.x(), c.x()), std::max(footprint.max.y(), c.y())};
    }
}

// Cells covered by steps 1..n, where n is the larger absolute component and each step moves by the
// sign of each component. For example, (3, -3) gives (1, -1), (2, -2), (3, -3), and (2, 0) gives
// (1, 0), (2, 0).
StampFootprint make_step_footprint(Vector2i32 delta) {
    StampFootprint footprint;
    footprint.delta = delta;
    auto sign = [](int32_t v) { return int32_t((v > 0) - (v < 0)); };
    int32_t n = std::max(std::abs(delta.x()), std::abs(delta.y()));
    for (int32_t i = 1; i <= n; ++i)
        footprint.cells.push_back({sign(delta.x()) * i, sign(delta.y()) * i});
    set_footprint_bounds(footprint);
    return footprint;
}

// Rounds to the nearest cell centre, with halves going up. For example, with grid_size 10: 14
// gives 1, 15 gives 2, -5 gives 0 and -6 gives -1.
int32_t OpticalRouter::coordinate_to_cell(int64_t coordinate) const {
    int32_t h = int32_t(grid_size / 2);
    return int32_t(std::floor(double(coordinate + h) / double(grid_size)));
}

OpticalRouter::OpticalRouter(OpticalRouterSettings settings, ErrorHandler& error)
    : grid_size(settings.grid_size),
      max_iterations(settings.max_iterations),
      search_margin(settings.search_margin),
      has_bend45(settings.bend45 != nullptr),
      length_cost(settings.length_cost),
      crossing_proximity_cost(settings.crossing_proximity_cost),
      proximity_cost(settings.proximity_cost),
      proximity_cells(settings.proximity_cells),
      collision_layers(std::move(settings.collision_layers)),
      collision_offset(std::max<int64_t>(0, settings.collision_offset)),
      use_s_bends(settings.use_s_bends),
      section_factory(std::move(settings.section_factory)) {
    if (grid_size < 1) {
        error.set_error("Routing grid size must be positive.");
        return;
    }
    for (double cost : {settings.length_cost, settings.bend90_cost, settings.bend45_cost,
                        settings.crossing_cost, settings.proximity_cost,
                        settings.crossing_proximity_cost}) {
        if (!valid_cost(cost)) {
            error.set_error("Routing costs must be finite and non-negative.");
            return;
        }
    }
    build_direction_footprints();
    if (!settings.bend) {
        error.set_error("90° bend must be provided.");
        return;
    }
    bend90_stamp.reference = Reference(settings.bend, {0, 0}, 0.0, 1.0, false);
    // The bend is oriented before its stamp is built, since create_stamp works on the oriented
    // reference.
    if (!check_bend_ports(bend90_stamp, 0, true, error)) return;
    bend90_stamp.cost = settings.bend90_cost;
    if (!create_stamp<2>(bend90_stamp, {port_names[0], port_names[1]}, 1, error)) return;
    {
        // bend_size is the larger of the x and y spans between the bend's two port centres. It
        // stays unchanged if either port is not found.
        auto p0 = first_port(bend90_stamp.reference, port_names[0]);
        auto p1 = first_port(bend90_stamp.reference, port_names[1]);
        if (p0 && p1)
            bend_size = std::max(std::abs(p1->center.x() - p0->center.x()),
                                 std::abs(p1->center.y() - p0->center.y()));
    }
    if (settings.bend45) {
        bend45_stamp.reference = Reference(settings.bend45, {0, 0}, 0.0, 1.0, false);
        if (!check_bend_ports(bend45_stamp, 2, false, error)) return;
        bend45_stamp.cost = settings.bend45_cost;
        if (!create_stamp<2>(bend45_stamp, {port_names[2], port_names[3]}, 2, error)) return;
    }
    if (settings.crossing) {
        crossing_stamp.reference = Reference(settings.crossing, {0, 0}, 0.0, 1.0, false);
        if (!check_crossing(error)) return;
        crossing_stamp.cost = settings.crossing_cost;
        if (!create_stamp<4>(crossing_stamp,
                             {port_names[6], port_names[7], port_names[8], port_names[9]}, 3,
                             error))
            return;
        build_crossing_passages();
    }
    // The proximity radius applies only with a nonzero proximity cost. The crossing radius is the
    // crossing stamp's larger side, which is why the halos are set last.
    int32_t proximity = proximity_cost != 0.0 ? proximity_cells : 0;
    int32_t crossing = 0;
    if (crossing_proximity_cost != 0.0 && settings.crossing)
        crossing = std::max(crossing_stamp.size.x(), crossing_stamp.size.y());
    set_halo_radii(proximity, crossing);
}

// Needs exactly two ports whose directions are exact multiples of 45. Their names are stored at
// first_name and first_name + 1, in the component's port order. r is the second port's direction
// relative to the first, wrapped into [0, 360): a 90° bend needs axis ports with r of 90 or 270,
// and a 45° bend needs 135 or 225.
bool OpticalRouter::check_bend_ports(ComponentStamp<2>& stamp, int first_name, bool bend90,
                                     ErrorHandler& error) {
    const Component& component = *stamp.reference.component;
    if (component.ports.size() != 2) {
        error.set_error(bend90 ? "90° bend is expected to have 2 waveguide ports."
                               : "45° bend is expected to have 2 waveguide ports.");
        return false;
    }
    auto it = component.ports.begin();
    const Port& port0 = *it->second;
    port_names[first_name] = it->first;
    ++it;
    const Port& port1 = *it->second;
    port_names[first_name + 1] = it->first;
    auto [a0, exact0] = quantize_direction(port0.input_direction);
    auto [a1, exact1] = quantize_direction(port1.input_direction);
    if (!exact0 || !exact1) {
        error.set_error("Bend ports bend must be axis- or 45° aligned.");
        return false;
    }
    int32_t r = a1 - a0;
    if (r < 0) r += 360;
    if (bend90) {
        if (!is_axis_direction(a0) || !is_axis_direction(a1)) {
            error.set_error("Ports in 90° bend must be axis-aligned.");
            return false;
        }
        if (r != 90 && r != 270) {
            error.set_error("Ports in 90° bend must have orthogonal directions.");
            return false;
        }
    } else if (r != 135 && r != 225) {
        error.set_error("Ports in 45° bend must have relative input directions of 135°.");
        return false;
    }
    // r of 90 or 135 mirrors the bend. For example, input directions 0 and 90 give r = 90,
    // reflection and rotation 0, while 180 and 90 give r = 270, no reflection and rotation -180.
    bool reflected = r == 90 || r == 135;
    stamp.reference.x_reflection = reflected;
    stamp.reference.rotation = reflected ? port0.input_direction : -port0.input_direction;
    auto p0 = first_port(stamp.reference, port_names[first_name]);
    auto p1 = first_port(stamp.reference, port_names[first_name + 1]);
    // The origin puts port 0 at y = 0. For the 90° bend it also puts port 1 at x = 0; the 45°
    // offset also subtracts the ports' y gap. Both use the ports read after orientation.
    int64_t oy = -p0->center.y();
    int64_t ox = bend90 ? -p1->center.x() : (p1->center.y() - p0->center.y()) - p1->center.x();
    stamp.reference.origin = {ox, oy};
    return true;
}

bool OpticalRouter::check_crossing(ErrorHandler& error) {
    const Component& component = *crossing_stamp.reference.component;
    if (component.ports.size() != 4) {
        error.set_error("Crossing is expected to have 4 waveguide ports.");
        return false;
    }
    std::vector<std::pair<std::string, Vector2i>> horizontal, vertical;
    for (const auto& [name, port] : component.ports) {
        auto [d, exact] = quantize_direction(port->input_direction);
        if (!exact || !is_axis_direction(d)) {
            error.set_error("Crossing ports must be axis-aligned.");
            return false;
        }
        (d == 0 || d == 180 ? horizontal : vertical).push_back({name, port->center});
    }
    if (horizontal.size() != 2) {
        error.set_error("Crossing must have 2 horizontal and 2 vertical ports.");
        return false;
    }
    const Vector2i h1 = horizontal[0].second, h2 = horizontal[1].second;
    const Vector2i v1 = vertical[0].second, v2 = vertical[1].second;
    bool west_first = h1.x() < h2.x();
    // Names are stored as west, east, south, north, at indices 6 to 9.
    port_names[6] = horizontal[west_first ? 0 : 1].first;
    port_names[7] = horizontal[west_first ? 1 : 0].first;
    bool south_first = v1.y() < v2.y();
    port_names[8] = vertical[south_first ? 0 : 1].first;
    port_names[9] = vertical[south_first ? 1 : 0].first;
    // The horizontal pair must share a y and the vertical pair an x. Each pair's midpoint must lie
    // on the other pair's line, and both spans must match. For example, (-5, 0), (5, 0), (0, -5),
    // (0, 5) passes, and the origin then moves that centre to (0, 0).
    if (h1.y() != h2.y() || v1.x() != v2.x() || h1.x() + h2.x() != 2 * v1.x() ||
        2 * h1.y() != v1.y() + v2.y() ||
        std::abs(h1.x() - h2.x()) != std::abs(v1.y() - v2.y())) {
        error.set_error("Crossing must have symmetrically placed ports around the center.");
        return false;
    }
    crossing_stamp.reference.origin = {-v1.x(), -h1.y()};
    return true;
}

void OpticalRouter::build_direction_footprints() {
    for (int32_t d = 0; d < 360; d += 45) {
        Vector2i32 step = direction_step(d);
        int32_t dx = step.x(), dy = step.y();
        step_footprints[d / 45] = make_step_footprint(step);
        bool diagonal = d % 90 != 0;
        double s = diagonal ? sqrt2 : 1.0;
        // L is the number of cells each side of the step that the collision offset reaches,
        // measured in step lengths (sqrt2 cells on a diagonal). For example, offset 15 with grid
        // 10 on an axis gives L = 2, so five cells.
        int32_t L = int32_t(std::ceil(double(collision_offset) / (double(grid_size) * s)));
        StampFootprint& sweep = sweep_footprints[d / 45];
        sweep.delta = step;
        sweep.cells.clear();
        // The sweep row is the step cell shifted i times along the perpendicular (-dy, dx).
        for (int32_t i = -L; i <= L; ++i) sweep.cells.push_back({dx - i * dy, dy + i * dx});
        if (diagonal) {
            sweep.cells.push_back({dx - dy, dy});
            sweep.cells.push_back({dx, dy + dx});
            sweep.cells.push_back({dx + dy, dy});
            sweep.cells.push_back({dx, dy - dx});
            // The row ahead holds every other cell across a diagonal run, so a diagonal route
            // of the other parity beside it would pass unseen between them. The cells between
            // the row's cells (the four above are the innermost) count too, out to m half
            // diagonals across: a route whose centre line lies further off, (m + 1) g / sqrt(2)
            // or more, keeps the offset plus a grid step, as a core no wider than a step needs.
            const int32_t m = int32_t(std::ceil(
                sqrt2 * (double(collision_offset) / double(grid_size) + 1.0))) - 1;
            // The loop starts at -(m + 1) / 2, truncated toward zero, and skips the innermost
            // pairs already added. For example, offset 20 and grid 10 give m = 4, adding pairs for
            // i = -2 and 1. Offset 10 gives m = 2 and adds nothing.
            for (int32_t i = -(m + 1) / 2; 2 * i + 1 <= m; ++i) {
                if (i == -1 || i == 0) continue;
                sweep.cells.push_back({dx - i * dy - dy, dy + i * dx});
                sweep.cells.push_back({dx - i * dy, dy + i * dx + dx});
            }
        }
        set_footprint_bounds(sweep);
    }
}

void OpticalRouter::build_crossing_passages() {
    struct Row {
        int entry, exit;
        bool along_x;
        uint8_t crossed_class;
    };
    // Rows list entry and exit port cells in west, east, south, north order: west to east, south
    // to north, then the reverses. Each row also names the class of the route it crosses, 2 for
    // travel along x and 0 for travel along y.
    const Row rows[4] = {{0, 1, true, 2}, {2, 3, false, 0}, {1, 0, true, 2}, {3, 2, false, 0}};
    for (int k = 0; k < 4; ++k) {
        const Row& row = rows[k];
        CrossingPassage& passage = crossing_passages[k];
        const Vector2i32 entry = crossing_stamp.port_cells[row.entry];
        const Vector2i32 exit = crossing_stamp.port_cells[row.exit];
        passage.crossed_class = row.crossed_class;
        passage.crossed_mask = uint8_t(1u << row.crossed_class);
        passage.cells = StampFootprint{};
        passage.cells.delta = exit - entry;
        passage.cell_masks.clear();
        passage.on_centre_line.clear();
        for (const Vector2i32& c : crossing_stamp.clearance_cells) {
            passage.cells.cells.push_back(c - entry);
            // Cells on the crossed route's centre line, meaning x = 0 when travelling along x,
            // carry the crossed class in their mask. All other clearance cells carry 0.
            bool centre = (row.along_x ? c.x() : c.y()) == 0;
            passage.cell_masks.push_back(centre ? passage.crossed_mask : 0);
            passage.on_centre_line.push_back(centre ? 1 : 0);
        }
        set_footprint_bounds(passage.cells);
        passage.passage = make_step_footprint(exit - entry);
        passage.entry_offset = -entry;
    }
}

// The larger side of the 90° bend stamp in cells, converted to coordinate units by grid_size.
int64_t OpticalRouter::bend_extent() const {
    return int64_t(std::max(bend90_stamp.size.x(), bend90_stamp.size.y())) * grid_size;
}

int64_t OpticalRouter::crossing_extent() const {
    return int64_t(std::max(crossing_stamp.size.x(), crossing_stamp.size.y())) * grid_size;
}

}  // namespace ostra
