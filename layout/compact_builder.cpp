/*
 * Turns a layout reader's element events into components. begin_cell opens a uniquely named
 * Component per cell. Polygons, boxes, circles, paths and labels are expanded over their
 * repetitions, scaled from file units by the rational given to set_units, snapped to the current
 * grid and stored per layer. In compact mode, geometry and unrepeated references join per-cell
 * groups keyed by shape or placement, each collecting origins that finish_spilled_compaction later
 * turns into lattices or single placements. Other references stay as events and are resolved by
 * name there, after rename_cells and the cycle check, over the cells reachable from the requested
 * names.
 */
#include "layout/compact_builder.hpp"

#include <algorithm>
#include <bit>
#include <deque>
#include <limits>

#include "core/units.hpp"
#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/config_data.hpp"
#include "core/interrupt.hpp"
#include "geometry/arc_sampling.hpp"
#include "geometry/circle.hpp"
#include "geometry/grid.hpp"
#include "geometry/label.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "path/path.hpp"

namespace ostra::layout {

namespace {

constexpr int64_t int64_max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64_min = std::numeric_limits<int64_t>::min();
constexpr uint64_t no_cell = std::numeric_limits<uint64_t>::max();

bool fits_int64(const BigInt& value) { return value >= int64_min && value <= int64_max; }

// Suffix for range errors, appended to a context such as "layout translated x coordinate".
const char* exceeds_range = " exceeds the supported coordinate range";

// Instances of a repetition that is not a single one: kind 2 lists its displacements, every
// other kind is a lattice of columns × rows.
uint64_t instance_count(const LayoutRepetition& repetition) {
    if (repetition.kind == LayoutRepetition::displacement_list)
        return repetition.displacements.size();
    return uint64_t(repetition.columns) * repetition.rows;
}

// The expansion bound of elements with m vertices each.
bool expansion_fits(uint64_t instances, uint64_t vertices) {
    // True when instances × vertices stays within max_expanded_count. The test divides instead of
    // multiplying, so it cannot overflow; with a bound of 1000 and 4 vertices, up to 250 instances
    // fit. An element with no vertices never fits, so a repeated element without points fails with
    // the point-count error.
    if (vertices == 0) return false;
    if (vertices > max_expanded_count) return instances == 0;
    return instances <= max_expanded_count / vertices;
}

// Divides with rounding of the magnitude to nearest, halves away from zero.
BigInt divide_rounded(const BigInt& numerator, const BigInt& denominator) {
    // Needs a positive denominator. (2|n| + d) / (2d) equals floor(|n| / d + 1/2): n = −7, d = 2
    // gives 16 / 4 = 4, so −3.5 becomes −4, and n = 5, d = 3 gives 13 / 6 = 2.
    BigInt magnitude = abs(numerator);
    BigInt quotient = (2 * magnitude + denominator) / (2 * denominator);
    return numerator < 0 ? BigInt(-quotient) : quotient;
}

}  // namespace

// layers, cell_names and error_handler are held as raw pointers and read until finishing, so they
// must outlive that use. A null or empty layers set keeps every layer.
CompactOstraBuilder::CompactOstraBuilder(std::shared_ptr<Technology> technology_,
                                         const std::unordered_set<Layer>* layers_,
                                         const std::vector<std::string>* cell_names_,
                                         bool compact_, ErrorHandler* error_handler_,
                                         std::string temp_dir_)
    : technology(std::move(technology_)),
      layers(layers_),
      cell_names(cell_names_),
      compact(compact_),
      error_handler(error_handler_),
      temp_dir(std::move(temp_dir_)) {}

CompactOstraBuilder::~CompactOstraBuilder() {
    spill_file.reset();
    std::vector<std::shared_ptr<Component>> components;
    components.reserve(cells.size());
    for (CellRecord& record : cells) components.push_back(std::move(record.component));
    cells.clear();
    // Components are ordered parents first and released one at a time. When a parent goes, its
    // references to children drop while the vector still holds each child, so no listed child is
    // destroyed from inside its parent's destruction.
    components = parents_first(std::move(components));
    for (auto& component : components) component.reset();
}

std::vector<std::shared_ptr<Component>> parents_first(
    std::vector<std::shared_ptr<Component>> components) {
    // Kahn's ordering: in_degree counts the references each listed component receives from listed
    // components, once per reference. References to components outside the list are ignored, and
    // null entries have no references and degree zero.
    std::unordered_map<const Component*, uint64_t> index;
    index.reserve(components.size());
    for (uint64_t i = 0; i < components.size(); ++i)
        if (components[i]) index.emplace(components[i].get(), i);
    std::vector<uint64_t> in_degree(components.size(), 0);
    for (const auto& component : components)
        if (component)
            for (const auto& reference : component->references) {
                auto found = index.find(reference->component.get());
                if (found != index.end()) ++in_degree[found->second];
            }
    std::vector<std::shared_ptr<Component>> ordered;
    ordered.reserve(components.size());
    std::vector<uint64_t> ready;
    // Filled from the highest index down so that pop_back takes the lowest ready index first; with
    // components 0 and 1 both unreferenced, 0 comes out first.
    for (uint64_t i = components.size(); i-- > 0;)
        if (in_degree[i] == 0) ready.push_back(i);
    std::vector<bool> taken(components.size(), false);
    while (!ready.empty()) {
        const uint64_t i = ready.back();
        ready.pop_back();
        taken[i] = true;
        if (components[i])
            for (const auto& reference : components[i]->references) {
                auto found = index.find(reference->component.get());
                if (found != index.end() && --in_degree[found->second] == 0)
                    ready.push_back(found->second);
            }
        ordered.push_back(std::move(components[i]));
    }
    // Components on a reference cycle, or reachable only through one, never reach in-degree zero
    // and are appended in their original order.
    for (uint64_t i = 0; i < components.size(); ++i)
        if (!taken[i]) ordered.push_back(std::move(components[i]));
    return ordered;
}

// Records the message and returns false, so that callers can end with return fail(...).
bool CompactOstraBuilder::fail(std::string message) {
    error_handler->set_error(std::move(message));
    return false;
}

bool CompactOstraBuilder::layer_kept(const Layer& layer) const {
    return !layers || layers->empty() || layers->count(layer) > 0;
}

// When the scale rounds to an integer q ≥ 1, integer_scale is q and integer_scale_bound is the
// largest |value| for which value × scale still rounds to value × q. The error |value| × r /
// denominator, with r = |numerator − q × denominator|, must stay below one half, which gives
// (denominator − 1) / (2r). With 1001/1000: q = 1, r = 1, bound 499; 499 × 1.001 = 499.499 rounds
// to 499, but 500.5 would round to 501.
bool CompactOstraBuilder::set_units(const ExactRational& scale) {
    unit_scale = scale;
    integer_scale = 0;
    integer_scale_bound = 0;
    // A non-positive scale, or one rounding below 1 or beyond int64, leaves integer_scale at 0, so
    // every coordinate goes through scale_to_range. These cases still return true.
    if (unit_scale.numerator <= 0 || unit_scale.denominator <= 0) return true;
    const BigInt q = divide_rounded(unit_scale.numerator, unit_scale.denominator);
    if (q < 1 || q > int64_max) return true;
    const BigInt r = abs(unit_scale.numerator - q * unit_scale.denominator);
    integer_scale = static_cast<int64_t>(q);
    // An exact integer scale has no rounding error, so every value may take the integer path.
    if (r == 0) {
        integer_scale_bound = int64_max;
    } else {
        BigInt bound = (unit_scale.denominator - 1) / (2 * r);
        integer_scale_bound = bound > int64_max ? int64_max : static_cast<int64_t>(bound);
    }
    return true;
}

bool CompactOstraBuilder::scale_coordinate(int64_t value, const char* context, int64_t& result) {
    const int64_t s = integer_scale;
    // Inside the bound the integer product equals the rounded exact product, so if that product
    // overflows, the result is out of range and fails here. Outside the bound, or without an
    // integer scale, scale_to_range does the rational scaling and reports its own errors.
    if (s != 0 && value >= -integer_scale_bound && value <= integer_scale_bound) {
        if (value <= int64_max / s && value >= int64_min / s) {
            result = value * s;
            return true;
        }
        return fail(std::string(context) + ": scaled value is outside the coordinate range");
    }
    return scale_to_range(value, unit_scale, int64_min, int64_max, result, *error_handler,
                          context);
}

bool CompactOstraBuilder::scale_points(std::vector<LayoutPoint>& points, const char* context,
                                       int64_t grid, bool& on_grid) {
    on_grid = false;
    const int64_t s = integer_scale;
    if (s != 0) {
        // Every coordinate within the bound takes the integer scale, as scale_coordinate does.
        const int64_t bound = std::min(integer_scale_bound, int64_max / s);
        bool within = true;
        for (const LayoutPoint& p : points)
            within &= p[0] <= bound && p[0] >= -bound && p[1] <= bound && p[1] >= -bound;
        if (within) {
            for (LayoutPoint& p : points) {
                p[0] *= s;
                p[1] *= s;
            }
            // Integer inputs times s are multiples of s, and therefore of the grid whenever s is;
            // with s = 10 and grid 5 no snapping is needed.
            on_grid = grid <= 1 || s % grid == 0;
            return true;
        }
    }
    // Coordinates are scaled one at a time, and on_grid stays false so the caller snaps them. A
    // failure leaves the points partly scaled.
    for (LayoutPoint& p : points)
        for (int axis = 0; axis < 2; ++axis)
            if (!scale_coordinate(p[axis], context, p[axis])) return false;
    return true;
}

std::string CompactOstraBuilder::unique_cell_name(const std::string& name) {
    // Each base name has its own counter that only grows, so suffixes increase, and candidates
    // already taken by real cells are skipped. Cells named A, A_DUPLICATE_1, A, A come out as A,
    // A_DUPLICATE_1, A_DUPLICATE_2, A_DUPLICATE_3.
    uint64_t& counter = duplicate_counters[name];
    std::string candidate = name;
    if (counter != 0 || used_names.count(name)) {
        do {
            ++counter;
            candidate = name + "_DUPLICATE_" + std::to_string(counter);
        } while (used_names.count(candidate));
    }
    used_names.insert(candidate);
    return candidate;
}

uint64_t CompactOstraBuilder::begin_cell(const std::string& name) {
    std::string unique = unique_cell_name(name);
    // Cell ids are positions in cells, and every element call takes one as its cell argument.
    const uint64_t id = cells.size();
    auto component = make_component(unique, technology);
    cells.push_back(
        CellRecord{name, unique, std::move(component), {}, {}, {}, no_group, {}, nullptr});
    // emplace leaves an existing entry in place, so a name resolves to the first cell that had it;
    // unique names map one to one.
    first_cell_by_name.emplace(name, id);
    cell_by_unique_name[unique] = id;
    return id;
}

// ---------------------------------------------------------------- repetitions

bool CompactOstraBuilder::repetition_offset(const LayoutRepetition& repetition, uint64_t i,
                                            uint64_t j, LayoutPoint& offset) {
    // The offset is i × column_vector / column_divisor + j × row_vector / row_divisor, summed over
    // the common denominator dc × dr so that one division must come out exact. With column vector
    // (3, 0), divisor 2 and row divisor 1, i = 2 gives 6 / 2 = 3. i = 1 gives 3 / 2, which fails
    // with the range message.
    const BigInt dc = repetition.column_divisor, dr = repetition.row_divisor;
    const BigInt d = dc * dr;
    const BigInt x = BigInt(i) * repetition.column_vector[0] * dr +
                     BigInt(j) * repetition.row_vector[0] * dc;
    const BigInt y = BigInt(i) * repetition.column_vector[1] * dr +
                     BigInt(j) * repetition.row_vector[1] * dc;
    if (d == 0 || x % d != 0 || y % d != 0 || !fits_int64(x / d) || !fits_int64(y / d))
        return fail("layout repetition offset exceeds the supported coordinate range");
    offset = LayoutPoint{static_cast<int64_t>(x / d), static_cast<int64_t>(y / d)};
    return true;
}

bool CompactOstraBuilder::translate_points(const std::vector<LayoutPoint>& points,
                                           const LayoutPoint& offset,
                                           std::vector<LayoutPoint>& result) {
    // result is a reused buffer: it is cleared, then filled with each point plus the offset, and
    // any int64 overflow fails the element.
    result.clear();
    result.reserve(points.size());
    for (const LayoutPoint& p : points) {
        LayoutPoint q;
        if (__builtin_add_overflow(p[0], offset[0], &q[0]))
            return fail(std::string("layout translated x coordinate") + exceeds_range);
        if (__builtin_add_overflow(p[1], offset[1], &q[1]))
            return fail(std::string("layout translated y coordinate") + exceeds_range);
        result.push_back(q);
    }
    return true;
}

// ---------------------------------------------------------------- polygons and boxes

bool CompactOstraBuilder::polygon(uint64_t cell, bool is_box, const Layer& layer,
                                  std::vector<LayoutPoint>& points,
                                  const LayoutRepetition& repetition,
                                  const std::shared_ptr<Properties>& properties, uint64_t) {
    // Noted for rename_cells, which copies element properties only when some element had them.
    element_properties_seen |= properties != nullptr;
    if (repetition.kind == LayoutRepetition::single)
        return single_polygon(cell, is_box, layer, points, properties);
    std::vector<LayoutPoint> moved;
    const uint64_t m = points.size();
    // A non-box with one or two points can never yield geometry in single_polygon, so expanding
    // the whole lattice would only repeat the warning. The four corners carry the extreme offsets,
    // where translation overflow shows. A 1000 × 1000 lattice costs four calls; corners repeat
    // when columns or rows is 1.
    if (!is_box && (m == 1 || m == 2) && repetition.kind == LayoutRepetition::lattice &&
        repetition.columns >= 1 && repetition.rows >= 1 &&
        uint64_t(repetition.columns) * repetition.rows <= max_expanded_count / m) {
        // A degenerate element: only its corner instances matter (each is dropped with a warning).
        const uint64_t corners[4][2] = {{0, 0},
                                        {0, repetition.rows - 1u},
                                        {repetition.columns - 1u, 0},
                                        {repetition.columns - 1u, repetition.rows - 1u}};
        for (const auto& corner : corners) {
            LayoutPoint offset;
            if (!repetition_offset(repetition, corner[0], corner[1], offset) ||
                !translate_points(points, offset, moved) ||
                !single_polygon(cell, false, layer, moved, properties))
                return false;
        }
        return true;
    }
    // The total vertex count, instances × m, is bounded before any instance is made.
    if (!expansion_fits(instance_count(repetition), m))
        return fail("layout expanded point count exceeds the configured bound");
    if (repetition.kind == LayoutRepetition::displacement_list) {
        if (repetition.displacements.empty()) return fail("layout repetition has no origin");
        for (const LayoutPoint& d : repetition.displacements)
            if (!translate_points(points, d, moved) ||
                !single_polygon(cell, is_box, layer, moved, properties))
                return false;
        return true;
    }
    // Offsets stay in file units here; scaling happens per instance inside single_polygon.
    for (uint64_t i = 0; i < repetition.columns; ++i)
        for (uint64_t j = 0; j < repetition.rows; ++j) {
            LayoutPoint offset;
            if (!repetition_offset(repetition, i, j, offset) ||
                !translate_points(points, offset, moved) ||
                !single_polygon(cell, is_box, layer, moved, properties))
                return false;
        }
    return true;
}

bool CompactOstraBuilder::single_polygon(uint64_t cell, bool is_box, const Layer& layer,
                                         std::vector<LayoutPoint>& points,
                                         const std::shared_ptr<Properties>& properties) {
    // Elements on dropped layers are accepted without scaling or checks.
    if (!layer_kept(layer)) return true;
    const int64_t grid = current_grid();
    bool on_grid = false;
    if (!scale_points(points, "GDSII area coordinate", grid, on_grid)) return false;
    // Points off the grid are snapped one coordinate at a time, with an overflow check on each.
    if (!on_grid)
        for (LayoutPoint& p : points)
            for (int axis = 0; axis < 2; ++axis)
                if (!snap_coordinate_checked(p[axis], grid, p[axis]))
                    return fail("layout area snapping exceeds the coordinate range");

    GeometryKey key;
    key.is_box = is_box ? 1 : 0;
    key.layer = layer;
    key.properties = properties;
    // Boxes skip vertex cleanup and circle recognition.
    if (!is_box) {
        remove_repeated_vertices(points);
        if (points.size() < 3) {
            add_warning("layout polygon with fewer than three vertices was skipped");
            return true;
        }
        int64_t radius = 0;
        Vector2i center;
        ErrorHandler scratch;
        // A ring recognised as a circle is keyed by radius and vertex count and placed at its
        // centre, so equal circles anywhere share one key. The scratch handler absorbs the bounds
        // message, and a circle that would not fit goes on as a polygon.
        if (circles.recognise(points, center, radius) &&
            circle_bounds_fit(center[0], center[1], radius, scratch)) {
            key.is_circle = 1;
            key.points = {LayoutPoint{radius, static_cast<int64_t>(points.size())}};
            return emit_group_key(cell, key, center);
        }
    }
    // Without compaction, and for an empty box, the points are the key as they lie, placed at
    // origin (0, 0).
    if (!compact || points.empty()) {
        key.points = std::move(points);
        return emit_group_key(cell, key, {0, 0});
    }

    // Canonical ring: from the smallest vertex, in the smaller of the two directions, relative
    // to that vertex, so that translated copies share one key. It is built in storage kept
    // from polygon to polygon; the reader keeps the storage of its points.
    const std::vector<LayoutPoint>& ring = points;
    const uint64_t n = ring.size();
    auto less = [](const LayoutPoint& a, const LayoutPoint& b) {
        return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1];
    };
    // k is the first vertex that is smallest by x, then y.
    uint64_t k = 0;
    for (uint64_t i = 1; i < n; ++i)
        if (less(ring[i], ring[k])) k = i;
    // Positions k + i and k + n - i (i from 0 to n) lie below 2n: one subtraction wraps them.
    auto at = [&](uint64_t j) -> const LayoutPoint& { return ring[j < n ? j : j - n]; };
    bool backwards = false;
    // Walks outward from k in both directions until the neighbours differ, then reads the ring
    // towards the smaller one. For the square (0,0), (1,0), (1,1), (0,1), k = 0 compares (1,0)
    // with (0,1) and reads backwards: (0,0), (0,1), (1,1), (1,0). A ring that reads the same both
    // ways keeps the forward order.
    for (uint64_t i = 1; i < n; ++i) {
        const LayoutPoint& forward = at(k + i);
        const LayoutPoint& backward = at(k + n - i);
        if (forward != backward) {
            backwards = less(backward, forward);
            break;
        }
    }
    const LayoutPoint origin = ring[k];
    std::vector<LayoutPoint>& canonical = canonical_ring;
    canonical.resize(n);
    for (uint64_t i = 0; i < n; ++i) {
        const LayoutPoint& p = at(backwards ? k + n - i : k + i);
        // A difference beyond int64 cannot be stored relative to the origin, so the polygon
        // becomes a plain structure at (0, 0), outside any group.
        if (__builtin_sub_overflow(p[0], origin[0], &canonical[i][0]) ||
            __builtin_sub_overflow(p[1], origin[1], &canonical[i][1])) {
            key.points = std::move(points);
            return place_key_structure(cell, std::move(key), {0, 0});
        }
    }
    key.points = std::move(canonical);
    const bool recorded = emit_group_key(cell, key, origin);
    canonical = std::move(key.points);  // empty when the key started a group
    return recorded;
}

bool CompactOstraBuilder::place_key_structure(uint64_t cell, GeometryKey&& key,
                                              const LayoutPoint& origin) {
    // The layer is read before key is moved into the structure.
    const Layer layer = key.layer;
    auto structure =
        make_group_structure(std::move(key), origin[0], origin[1], false, *error_handler);
    if (!structure) return false;
    layer_structures(cell, layer).push_back(std::move(structure));
    return true;
}

std::vector<std::shared_ptr<Structure>>& CompactOstraBuilder::layer_structures(
    uint64_t cell, const Layer& layer) {
    CellRecord& record = cells[cell];
    // Caches the list of the cell's last used layer, so runs of elements on one layer skip the map
    // lookup. This relies on component->structures keeping element addresses stable across
    // inserts.
    if (!record.last_structures || record.last_layer != layer) {
        record.last_structures = &record.component->structures[layer];
        record.last_layer = layer;
    }
    return *record.last_structures;
}

template <typename Key>
uint64_t CompactOstraBuilder::find_or_add_group(uint64_t cell, std::string&& key_bytes,
                                                Key&& key) {
    CellRecord& record = cells[cell];
    // group_index maps key bytes to a group id within this cell only, so equal keys in two cells
    // become two groups. A new group gets its record, a zero instance count and a place at the end
    // of the cell's group_list; the key is consumed only then.
    auto [entry, added] = record.group_index.try_emplace(std::move(key_bytes), groups.size());
    if (added) {
        groups.push_back(GroupRecord{std::forward<Key>(key), {}});
        group_instance_counts.push_back(0);
        record.group_list.push_back(entry->second);
    }
    return entry->second;
}

bool CompactOstraBuilder::emit_group_key(uint64_t cell, GeometryKey& key,
                                         const LayoutPoint& origin) {
    if (!compact) return place_key_structure(cell, std::move(key), origin);
    // The cell's last group is tried first by direct comparison, which avoids serialising the key
    // when consecutive elements repeat.
    uint64_t group = cached_geometry_group(cell, key);
    if (group == no_group) {
        group = find_or_add_group(cell, geometry_key_bytes(key), std::move(key));
    }
    // last_group is also set for a group found by bytes, so the next element compares against it.
    cells[cell].last_group = group;
    return record_group_origin(group, origin[0], origin[1]);
}

uint64_t CompactOstraBuilder::cached_geometry_group(uint64_t cell, const GeometryKey& key) const {
    const uint64_t last = cells[cell].last_group;
    // Keys with properties are never matched here, and neither is an out-of-range last_group or a
    // reference group; those fall back to the byte lookup.
    if (key.properties || last >= groups.size()) return no_group;
    const GeometryKey* cached = std::get_if<GeometryKey>(&groups[last].key);
    if (!cached || cached->properties || cached->is_box != key.is_box ||
        cached->is_circle != key.is_circle || cached->layer != key.layer ||
        cached->points != key.points)
        return no_group;
    return last;
}

// ---------------------------------------------------------------- circles

bool CompactOstraBuilder::circle(uint64_t cell, const Layer& layer, int64_t center_x,
                                 int64_t center_y, uint64_t radius,
                                 const LayoutRepetition& repetition,
                                 const std::shared_ptr<Properties>& properties, uint64_t) {
    element_properties_seen |= properties != nullptr;
    if (repetition.kind == LayoutRepetition::single)
        return single_circle(cell, layer, center_x, center_y, radius, properties);
    // Each circle instance is one element, so only the instance count is bounded.
    if (instance_count(repetition) > max_expanded_count)
        return fail("layout repetition count exceeds the configured bound");
    // Offsets are added to the centre in file units, before single_circle scales it.
    auto emit = [&](const LayoutPoint& offset) {
        int64_t x, y;
        if (__builtin_add_overflow(center_x, offset[0], &x))
            return fail(std::string("layout repeated x coordinate") + exceeds_range);
        if (__builtin_add_overflow(center_y, offset[1], &y))
            return fail(std::string("layout repeated y coordinate") + exceeds_range);
        return single_circle(cell, layer, x, y, radius, properties);
    };
    if (repetition.kind == LayoutRepetition::displacement_list) {
        if (repetition.displacements.empty()) return fail("layout repetition has no origin");
        for (const LayoutPoint& d : repetition.displacements)
            if (!emit(d)) return false;
        return true;
    }
    for (uint64_t i = 0; i < repetition.columns; ++i)
        for (uint64_t j = 0; j < repetition.rows; ++j) {
            LayoutPoint offset;
            if (!repetition_offset(repetition, i, j, offset) || !emit(offset)) return false;
        }
    return true;
}

bool CompactOstraBuilder::single_circle(uint64_t cell, const Layer& layer, int64_t center_x,
                                        int64_t center_y, uint64_t radius,
                                        const std::shared_ptr<Properties>& properties) {
    if (!layer_kept(layer)) return true;
    int64_t x, y, r;
    if (!scale_coordinate(center_x, "OASIS circle center", x) ||
        !scale_coordinate(center_y, "OASIS circle center", y))
        return false;
    // A radius of 2^63 or more cannot become int64 and is refused before scaling.
    if (radius >= (uint64_t(1) << 63))
        return fail("OASIS circle radius exceeds the supported range");
    if (!scale_coordinate(static_cast<int64_t>(radius), "OASIS circle radius", r)) return false;
    if (!circle_bounds_fit(x, y, r, *error_handler)) return false;
    GeometryKey key;
    key.is_circle = 1;
    key.layer = layer;
    // The second slot is 0, whereas circles recognised from polygons store their vertex count
    // there, so the two never share a group.
    key.points = {LayoutPoint{r, 0}};
    key.properties = properties;
    return emit_group_key(cell, key, {x, y});
}

// ---------------------------------------------------------------- paths

bool CompactOstraBuilder::path(uint64_t cell, const Layer& layer, std::vector<LayoutPoint>& points,
                               int64_t width, bool width_scales, int32_t path_type,
                               std::pair<int64_t, int64_t> extensions,
                               const LayoutRepetition& repetition,
                               const std::shared_ptr<Properties>& properties, uint64_t) {
    element_properties_seen |= properties != nullptr;
    if (repetition.kind == LayoutRepetition::single)
        return single_path(cell, layer, points, width, width_scales, path_type, extensions,
                           properties);
    // A repeated path with no points fails here, since expansion_fits refuses zero vertices.
    if (!expansion_fits(instance_count(repetition), points.size()))
        return fail("layout expanded point count exceeds the configured bound");
    std::vector<LayoutPoint> moved;
    auto emit = [&](const LayoutPoint& offset) {
        return translate_points(points, offset, moved) &&
               single_path(cell, layer, moved, width, width_scales, path_type, extensions,
                           properties);
    };
    if (repetition.kind == LayoutRepetition::displacement_list) {
        if (repetition.displacements.empty()) return fail("layout repetition has no origin");
        for (const LayoutPoint& d : repetition.displacements)
            if (!emit(d)) return false;
        return true;
    }
    for (uint64_t i = 0; i < repetition.columns; ++i)
        for (uint64_t j = 0; j < repetition.rows; ++j) {
            LayoutPoint offset;
            if (!repetition_offset(repetition, i, j, offset) || !emit(offset)) return false;
        }
    return true;
}

bool CompactOstraBuilder::single_path(uint64_t cell, const Layer& layer,
                                      std::vector<LayoutPoint>& points, int64_t width,
                                      bool width_scales, int32_t path_type,
                                      std::pair<int64_t, int64_t> extensions,
                                      const std::shared_ptr<Properties>& properties) {
    if (!layer_kept(layer)) return true;
    int64_t w;
    if (!scale_coordinate(width, "GDSII path width", w)) return false;
    for (LayoutPoint& p : points)
        for (int axis = 0; axis < 2; ++axis)
            if (!scale_coordinate(p[axis], "GDSII path coordinate", p[axis])) return false;
    int64_t begin = 0, end = 0;
    // Extensions are scaled only for path type 4, the type whose extensions are used below.
    if (path_type == 4 &&
        (!scale_coordinate(extensions.first, "GDSII path begin extension", begin) ||
         !scale_coordinate(extensions.second, "GDSII path end extension", end)))
        return false;

    std::array<double, 2> cap_extensions{0.0, 0.0};
    std::array<bool, 2> round_caps{false, false};
    // Caps are fractions of the width. Type 4 divides its extensions by the width: begin 25 with
    // width 100 gives 0.25, and a zero width keeps 0. Type 2 extends by half the width and type 1
    // has round caps. Any other type keeps zero extension and no round cap.
    if (path_type == 4) {
        if (w != 0)
            cap_extensions = {static_cast<double>(begin) / static_cast<double>(w),
                              static_cast<double>(end) / static_cast<double>(w)};
    } else if (path_type == 2) {
        cap_extensions = {0.5, 0.5};
    } else if (path_type == 1) {
        round_caps = {true, true};
    }

    // reach adds the full width, not half, plus the larger type-4 extension, to both ends of each
    // axis's span. With x from −10 to 50, width 20 and extensions 5 and 8, both −38 and 78 must
    // fit in int64.
    const __int128 reach = __int128(w) + (path_type == 4 ? std::max(begin, end) : 0);
    for (int axis = 0; axis < 2 && !points.empty(); ++axis) {
        int64_t lo = int64_max, hi = int64_min;
        for (const LayoutPoint& p : points) {
            lo = std::min(lo, p[axis]);
            hi = std::max(hi, p[axis]);
        }
        const __int128 span = __int128(hi) - lo;
        if (!fits_int64(span) || span < 0 || !fits_int64(__int128(lo) - reach) ||
            !fits_int64(__int128(hi) + reach))
            return fail("GDSII path geometry exceeds the coordinate range");
    }

    const int64_t grid = current_grid();
    // The width must be a multiple of the grid and type-4 extensions a multiple of half the grid,
    // each falling back to 1 below 2; points snap to the half grid. With grid 10, width 30 passes,
    // 25 fails, extension 5 passes, and points snap to multiples of 5.
    const int64_t lw = grid >= 2 ? grid : 1;
    const int64_t lh = grid / 2 >= 2 ? grid / 2 : 1;
    if (w % lw != 0 || (path_type == 4 && (begin % lh != 0 || end % lh != 0)))
        return fail("GDSII path width or extension is not representable on the configured Path "
                    "grid");
    // Off-grid points are snapped as polygon vertices are (the reader warned about the units).
    for (LayoutPoint& p : points)
        for (int axis = 0; axis < 2; ++axis)
            if (!snap_coordinate_checked(p[axis], lh, p[axis]))
                return fail("layout path snapping exceeds the coordinate range");

    // An empty point list gives a path at (0, 0) with no segments. Otherwise the remaining points
    // become segments, and any error reported through the handler fails the element.
    auto structure = std::make_shared<Path>(points.empty() ? Vec2i{0, 0} : points.front(), w, 0,
                                            round_caps, cap_extensions, width_scales);
    if (points.size() > 1) {
        std::vector<Vec2i> rest(points.begin() + 1, points.end());
        structure->segment(rest, false, false, 0, 10000, layout_join_limit, nullptr, nullptr,
                           *error_handler);
        if (error_handler->failed()) return false;
    }
    structure->properties = properties;
    layer_structures(cell, layer).push_back(std::move(structure));
    return true;
}

// ---------------------------------------------------------------- labels

bool CompactOstraBuilder::label(uint64_t cell, const Layer& layer, std::vector<LayoutPoint>& points,
                                const std::string& text, int32_t anchor, double rotation,
                                double magnification, bool x_reflection,
                                const LayoutRepetition& repetition,
                                const std::shared_ptr<Properties>& properties, uint64_t) {
    element_properties_seen |= properties != nullptr;
    // Layers are filtered before expansion, so dropped labels cost nothing.
    if (!layer_kept(layer)) return true;
    std::vector<LayoutPoint> positions;
    if (repetition.kind == LayoutRepetition::single) {
        // Each point of the element becomes its own label. Repeated positions are collected in
        // file units and scaled afterwards.
        positions = std::move(points);
    } else {
        if (!expansion_fits(instance_count(repetition), points.size()))
            return fail("layout expanded point count exceeds the configured bound");
        std::vector<LayoutPoint> moved;
        auto collect = [&](const LayoutPoint& offset) {
            if (!translate_points(points, offset, moved)) return false;
            positions.insert(positions.end(), moved.begin(), moved.end());
            return true;
        };
        if (repetition.kind == LayoutRepetition::displacement_list) {
            if (repetition.displacements.empty()) return fail("layout repetition has no origin");
            for (const LayoutPoint& d : repetition.displacements)
                if (!collect(d)) return false;
        } else {
            for (uint64_t i = 0; i < repetition.columns; ++i)
                for (uint64_t j = 0; j < repetition.rows; ++j) {
                    LayoutPoint offset;
                    if (!repetition_offset(repetition, i, j, offset) || !collect(offset))
                        return false;
                }
        }
    }
    // Labels go straight into the component and are never grouped; all labels from one element
    // share its properties pointer.
    auto& list = cells[cell].component->labels[layer];
    for (LayoutPoint& p : positions) {
        if (!scale_coordinate(p[0], "GDSII label coordinate", p[0]) ||
            !scale_coordinate(p[1], "GDSII label coordinate", p[1]))
            return false;
        auto item = std::make_shared<Label>(text, p, static_cast<LabelAnchor>(anchor), rotation,
                                            magnification, x_reflection);
        item->properties = properties;
        list.push_back(std::move(item));
    }
    return true;
}

// ---------------------------------------------------------------- placements, renames

bool CompactOstraBuilder::reference(ReferenceEvent& event) {
    // Referenced cell ids are only checked against the cells already opened. With compaction,
    // unrepeated references join groups at once; every other reference is kept as an event, listed
    // under its cell, for place_reference_event at finishing.
    if (event.cell >= cells.size()) return fail("layout reference to an unknown cell");
    if (compact && event.repetition.kind == LayoutRepetition::single)
        return compact_reference(event);
    cells[event.cell].reference_list.push_back(reference_events.size());
    reference_events.push_back(std::move(event));
    return true;
}

bool CompactOstraBuilder::compact_reference(ReferenceEvent& event) {
    CellRecord& record = cells[event.cell];
    uint64_t group = no_group;
    if (!event.properties && record.last_group < groups.size()) {
        const ReferenceKey* cached = std::get_if<ReferenceKey>(&groups[record.last_group].key);
        // Rotation and magnification are compared by bit pattern, so −0.0 and 0.0 differ and
        // identical NaN bits match. Only references without properties reuse the last group.
        if (cached && !cached->properties && cached->cell_name == event.target &&
            std::bit_cast<uint64_t>(cached->rotation) == std::bit_cast<uint64_t>(event.rotation) &&
            std::bit_cast<uint64_t>(cached->magnification) ==
                std::bit_cast<uint64_t>(event.magnification) &&
            cached->x_reflection == event.x_reflection)
            group = record.last_group;
    }
    if (group == no_group) {
        std::string bytes = reference_key_bytes(event.target, event.x_reflection,
                                                event.properties.get(), event.rotation,
                                                event.magnification);
        // event.target and event.properties are moved into the key, so the event is consumed.
        group = find_or_add_group(
            event.cell, std::move(bytes),
            ReferenceKey{std::move(event.target), event.rotation, event.magnification,
                         event.x_reflection, std::move(event.properties)});
    }
    record.last_group = group;
    // Reference origins are recorded in file units, whereas geometry origins arrive already
    // scaled.
    return record_group_origin(group, event.origin[0], event.origin[1]);
}

void CompactOstraBuilder::set_cell_properties(uint64_t cell,
                                              std::shared_ptr<Properties>&& properties) {
    // Out-of-range ids are ignored.
    if (cell < cells.size()) cells[cell].component->properties = std::move(properties);
}

void CompactOstraBuilder::rename_cells(const std::unordered_map<std::string, std::string>& renames) {
    // Each item looks up its old name once, so renames do not chain: with A→B and B→C, cell A
    // becomes B and cell B becomes C. Label texts equal to an old name are renamed too.
    for (CellRecord& record : cells) {
        auto found = renames.find(record.name);
        if (found != renames.end()) {
            record.name = found->second;
            record.unique_name = found->second;
            record.component->name = found->second;
        }
        for (auto& [layer, list] : record.component->labels)
            for (auto& item : list) {
                auto text = renames.find(item->text);
                if (text != renames.end()) item->text = text->second;
            }
    }
    for (ReferenceEvent& event : reference_events) {
        auto found = renames.find(event.target);
        if (found != renames.end()) event.target = found->second;
    }
    for (GroupRecord& group : groups)
        if (ReferenceKey* key = std::get_if<ReferenceKey>(&group.key)) {
            auto found = renames.find(key->cell_name);
            if (found != renames.end()) key->cell_name = found->second;
        }
    // Indexes are rebuilt in id order. If two cells end up with one name, the lower id keeps it,
    // the other gets a _DUPLICATE_ suffix, and references by name reach the lower id.
    first_cell_by_name.clear();
    cell_by_unique_name.clear();
    used_names.clear();
    duplicate_counters.clear();
    for (uint64_t id = 0; id < cells.size(); ++id) {
        CellRecord& record = cells[id];
        record.unique_name = unique_cell_name(record.name);
        record.component->name = record.unique_name;
        first_cell_by_name.emplace(record.name, id);
        cell_by_unique_name[record.unique_name] = id;
    }
    // Each non-null properties pointer is replaced by make_properties_copy of its value. Element
    // properties are visited only when some element had them.
    auto unshare = [](std::shared_ptr<Properties>& properties) {
        if (properties) properties = make_properties_copy(*properties);
    };
    for (CellRecord& record : cells) {
        Component& component = *record.component;
        unshare(component.properties);
        if (!element_properties_seen) continue;
        for (auto& [layer, list] : component.structures)
            for (auto& item : list) unshare(item->properties);
        for (auto& [layer, list] : component.labels)
            for (auto& item : list) unshare(item->properties);
    }
    // Renamed targets can make two reference groups of one cell equal, so they are merged.
    merge_renamed_groups();
}

void CompactOstraBuilder::merge_renamed_groups() {
    // group_canonical maps each group to the first group of its cell with the same key bytes, and
    // to itself otherwise. Instance counts move to that first group, and in memory its origins
    // absorb the duplicate's. Each cell's group_list keeps only first groups, and group_index is
    // left empty.
    group_canonical.resize(groups.size());
    for (uint64_t g = 0; g < groups.size(); ++g) group_canonical[g] = g;
    for (CellRecord& record : cells) {
        std::map<std::string, uint64_t> kept;
        std::vector<uint64_t> list;
        for (uint64_t g : record.group_list) {
            auto [entry, added] = kept.try_emplace(group_key_bytes(groups[g]), g);
            if (added) {
                list.push_back(g);
                continue;
            }
            const uint64_t k = entry->second;
            group_canonical[g] = k;
            group_instance_counts[k] += group_instance_counts[g];
            group_instance_counts[g] = 0;
            // Spilled records keep their group and are mapped through group_canonical.
            if (spill_file) continue;
            auto& into = groups[k].origins;
            auto& from = groups[g].origins;
            into.insert(into.end(), from.begin(), from.end());
            // Swapping with an empty vector frees the storage of the moved origins.
            std::vector<LayoutPoint>().swap(from);
        }
        record.group_list = std::move(list);
        record.group_index.clear();
    }
}

// ---------------------------------------------------------------- finishing

uint64_t CompactOstraBuilder::target_cell(const std::string& name) const {
    auto found = first_cell_by_name.find(name);
    // cells.size() stands for not found; a name resolves to the first cell that had it.
    return found == first_cell_by_name.end() ? cells.size() : found->second;
}

uint64_t CompactOstraBuilder::group_target_cell(uint64_t group) const {
    const ReferenceKey* key = std::get_if<ReferenceKey>(&groups[group].key);
    // Geometry groups have no target.
    return key ? target_cell(key->cell_name) : cells.size();
}

template <typename Visit>
void CompactOstraBuilder::for_each_target(uint64_t cell, Visit&& visit) const {
    // A target is visited once per event reference or group, so a cell placed twice counts twice.
    // Event references are visited before grouped ones.
    for (uint64_t index : cells[cell].reference_list) {
        const uint64_t target = target_cell(reference_events[index].target);
        if (target < cells.size()) visit(target);
    }
    for (uint64_t group : cells[cell].group_list) {
        const uint64_t target = group_target_cell(group);
        if (target < cells.size()) visit(target);
    }
}

void CompactOstraBuilder::mark_reachable_cells(uint64_t start,
                                               std::unordered_set<uint64_t>& kept) const {
    // A depth-first walk in which kept doubles as the visited set, so cells marked from an earlier
    // start are not walked again.
    std::vector<uint64_t> stack{start};
    std::vector<uint64_t> targets;
    while (!stack.empty()) {
        const uint64_t cell = stack.back();
        stack.pop_back();
        if (!kept.insert(cell).second) continue;
        targets.clear();
        for_each_target(cell, [&](uint64_t target) {
            if (!kept.count(target)) targets.push_back(target);
        });
        // Pushed in reverse so that targets are visited in placement order.
        stack.insert(stack.end(), targets.rbegin(), targets.rend());
    }
}

std::shared_ptr<Component> CompactOstraBuilder::resolve_target_component(
    const std::string& name, const std::unordered_set<uint64_t>& kept) {
    const uint64_t target = target_cell(name);
    // A target counts only when it exists and is kept. Otherwise a warning is added and the caller
    // drops the placement.
    if (target < cells.size() && kept.count(target)) return cells[target].component;
    add_warning("cell '" + name + "' missing in layout");
    return nullptr;
}

bool CompactOstraBuilder::has_cycle(const std::unordered_set<uint64_t>* kept) const {
    // Kahn's algorithm over the included cells, all of them when kept is null; cells left
    // unprocessed lie on a cycle or below one. If A places B and B places A, both start at
    // in-degree 1, nothing is queued, and taken 0 < 2 reports a cycle. A cell that places itself
    // is caught the same way.
    auto included = [&](uint64_t cell) { return !kept || kept->count(cell) > 0; };
    std::vector<uint64_t> in_degree(cells.size(), 0);
    uint64_t included_count = 0;
    for (uint64_t cell = 0; cell < cells.size(); ++cell) {
        if (!included(cell)) continue;
        ++included_count;
        for_each_target(cell, [&](uint64_t target) {
            if (included(target)) ++in_degree[target];
        });
    }
    std::deque<uint64_t> queue;
    for (uint64_t cell = 0; cell < cells.size(); ++cell)
        if (included(cell) && in_degree[cell] == 0) queue.push_back(cell);
    uint64_t taken = 0;
    while (!queue.empty()) {
        const uint64_t cell = queue.front();
        queue.pop_front();
        ++taken;
        for_each_target(cell, [&](uint64_t target) {
            if (included(target) && --in_degree[target] == 0) queue.push_back(target);
        });
    }
    return taken < included_count;
}

// True when the placements among all cells form a cycle.
bool CompactOstraBuilder::finish() { return has_cycle(nullptr); }

bool CompactOstraBuilder::placement_position(const ReferenceEvent& event, uint64_t i, uint64_t j,
                                             uint64_t k, LayoutPoint& result) {
    const LayoutRepetition& repetition = event.repetition;
    const char* context = "GDSII SREF coordinate";
    // The context names the element kind in error messages.
    if (event.source == ReferenceEvent::gdsii_aref)
        context = "GDSII AREF origin";
    else if (event.source == ReferenceEvent::oasis_placement)
        context = (i || j || k) ? "OASIS repetition endpoint exceeds the coordinate range"
                                : "OASIS placement coordinate";
    const BigInt& p = unit_scale.numerator;
    const BigInt& q = unit_scale.denominator;
    // Scales the exact fraction value / divisor by p / q with a single rounding, so lattice
    // positions carry no accumulated error.
    auto scale = [&](const BigInt& value, const BigInt& divisor, int64_t& out) {
        if (divisor <= 0 || q <= 0) return fail(std::string(context) + ": invalid denominator");
        const BigInt scaled = divide_rounded(value * p, divisor * q);
        if (!fits_int64(scaled))
            return fail(std::string(context) + ": scaled value is outside the coordinate range");
        out = static_cast<int64_t>(scaled);
        return true;
    };
    if (repetition.kind == LayoutRepetition::displacement_list) {
        const LayoutPoint& d = repetition.displacements[k];
        return scale(BigInt(event.origin[0]) + d[0], 1, result[0]) &&
               scale(BigInt(event.origin[1]) + d[1], 1, result[1]);
    }
    // Lattice positions are origin + i × column_vector / a + j × row_vector / b, kept exact over
    // the denominator a × b. With origin 10, column vector 3, a = 2, b = 1, i = 1 and scale 1: (20
    // + 3) / 2 = 11.5, which rounds to 12.
    const BigInt a = repetition.column_divisor, b = repetition.row_divisor;
    const BigInt d = a * b;
    for (int axis = 0; axis < 2; ++axis) {
        const BigInt value = BigInt(event.origin[axis]) * d +
                             BigInt(i) * repetition.column_vector[axis] * b +
                             BigInt(j) * repetition.row_vector[axis] * a;
        if (!scale(value, d, result[axis])) return false;
    }
    return true;
}

bool CompactOstraBuilder::place_reference_event(const ReferenceEvent& event,
                                                const std::shared_ptr<Component>& target) {
    Component& parent = *cells[event.cell].component;
    // Each placement becomes a Reference with its own copy of the event's properties.
    auto add = [&](const LayoutPoint& origin, uint32_t columns, uint32_t rows,
                   const LayoutPoint& spacing) {
        Repetition repetition;
        repetition.columns = columns;
        repetition.rows = rows;
        repetition.spacing = spacing;
        auto reference = std::make_shared<Reference>(target, origin, event.rotation,
                                                     event.magnification, event.x_reflection,
                                                     repetition);
        reference->properties =
            event.properties ? make_properties_copy(*event.properties) : nullptr;
        parent.references.push_back(std::move(reference));
    };
    const LayoutRepetition& repetition = event.repetition;
    LayoutPoint position;
    if (repetition.kind == LayoutRepetition::single) {
        if (!placement_position(event, 0, 0, 0, position)) return false;
        add(position, 1, 1, LayoutPoint{0, 0});
        return true;
    }
    if (repetition.kind == LayoutRepetition::lattice && repetition.regular) {
        // Axis-aligned lattices: standard has columns along x and rows along y, swapped the other
        // way round. In both, x depends only on the x index and y only on the y index, so checking
        // the first row and first column after scaling shows whether the whole lattice is evenly
        // spaced.
        const bool standard = repetition.column_vector[1] == 0 && repetition.row_vector[0] == 0;
        const bool swapped = repetition.column_vector[0] == 0 && repetition.row_vector[1] == 0;
        if (standard || swapped) {
            LayoutPoint p0;
            if (!placement_position(event, 0, 0, 0, p0)) return false;
            const uint32_t nx = standard ? repetition.columns : repetition.rows;
            const uint32_t ny = standard ? repetition.rows : repetition.columns;
            // Instance (c, r) along the file's vectors that lies c steps along x, r along y.
            auto instance = [&](uint64_t along_x, uint64_t along_y, LayoutPoint& out) {
                return standard ? placement_position(event, along_x, along_y, 0, out)
                                : placement_position(event, along_y, along_x, 0, out);
            };
            __int128 dx = 0, dy = 0;
            LayoutPoint p;
            if (nx >= 2) {
                if (!instance(1, 0, p)) return false;
                dx = __int128(p[0]) - p0[0];
            }
            if (ny >= 2) {
                if (!instance(0, 1, p)) return false;
                dy = __int128(p[1]) - p0[1];
            }
            // Rounding can make scaled steps uneven. With scale 1/2 and step 3, instances at 0, 3,
            // 6 become 0, 2, 3 (1.5 rounds away from zero), so the lattice falls back to single
            // placements.
            bool uniform = fits_int64(dx) && fits_int64(dy);
            for (uint64_t c = 0; uniform && c < nx; ++c) {
                if (!instance(c, 0, p)) return false;
                uniform = __int128(p[0]) == p0[0] + c * dx;
            }
            for (uint64_t r = 0; uniform && r < ny; ++r) {
                if (!instance(0, r, p)) return false;
                uniform = __int128(p[1]) == p0[1] + r * dy;
            }
            // Only a uniform lattice whose extent passes lattice_extent_fits becomes one Reference
            // of nx × ny instances.
            if (uniform && lattice_extent_fits(nx, ny, static_cast<int64_t>(dx),
                                               static_cast<int64_t>(dy))) {
                add(p0, nx, ny,
                    LayoutPoint{static_cast<int64_t>(dx), static_cast<int64_t>(dy)});
                return true;
            }
        }
    }
    if (repetition.kind == LayoutRepetition::displacement_list) {
        if (repetition.displacements.size() > max_expanded_count)
            return fail("layout expanded instance count exceeds configured bound");
        for (uint64_t k = 0; k < repetition.displacements.size(); ++k) {
            if (!placement_position(event, 0, 0, k, position)) return false;
            add(position, 1, 1, LayoutPoint{0, 0});
        }
        return true;
    }
    // Every other lattice is placed instance by instance, with the count bounded by
    // max_expanded_count.
    if (uint64_t(repetition.columns) * repetition.rows > max_expanded_count)
        return fail("layout expanded instance count exceeds configured bound");
    for (uint64_t i = 0; i < repetition.columns; ++i)
        for (uint64_t j = 0; j < repetition.rows; ++j) {
            if (!placement_position(event, i, j, 0, position)) return false;
            add(position, 1, 1, LayoutPoint{0, 0});
        }
    return true;
}

bool CompactOstraBuilder::compact_groups(const std::vector<uint64_t>& kept_order,
                                         const std::unordered_set<uint64_t>& kept) {
    ShapeGroups shape_groups;
    std::vector<bool> covered;
    std::vector<Lattice> lattices;
    for (uint64_t cell : kept_order) {
        for (uint64_t group : cells[cell].group_list) {
            // An interrupt is polled once per group.
            if (interrupt_pending()) return fail(interrupted_message);
            std::vector<LayoutPoint>& origins = groups[group].origins;
            std::shared_ptr<Component> target;
            if (const ReferenceKey* key = std::get_if<ReferenceKey>(&groups[group].key)) {
                target = resolve_target_component(key->cell_name, kept);
                if (!target) {
                    // A group whose target is missing or not kept drops its origins without
                    // placing anything.
                    std::vector<LayoutPoint>().swap(origins);
                    continue;
                }
                // Scaled now, because compact_reference recorded them in file units.
                for (LayoutPoint& origin : origins)
                    for (int axis = 0; axis < 2; ++axis)
                        if (!scale_coordinate(origin[axis], "GDSII SREF coordinate",
                                              origin[axis]))
                            return false;
            }
            // covered marks origins taken by a recovered lattice; groups with fewer than four
            // origins are placed singly. Recovery runs along axis 0, then axis 1.
            covered.assign(origins.size(), false);
            lattices.clear();
            if (origins.size() >= 4) {
                recover_lattices_in_memory(origins, 0, covered, lattices);
                recover_lattices_in_memory(origins, 1, covered, lattices);
            }
            for (const Lattice& lattice : lattices) {
                if (target) {
                    add_reference_lattice(cell, group, target, lattice);
                } else if (!add_geometry_lattice(cell, group, lattice, shape_groups)) {
                    return false;
                }
            }
            for (uint64_t i = 0; i < origins.size(); ++i)
                if (!covered[i] &&
                    !place_group_instance(cell, group, target, origins[i][0], origins[i][1]))
                    return false;
            // Gives back 16 bytes of workspace per origin, without going below zero.
            workspace_bytes -= std::min<uint64_t>(workspace_bytes, 16 * origins.size());
            std::vector<LayoutPoint>().swap(origins);
        }
        // Shape groups gathered from geometry lattices are flushed once per cell, after all its
        // groups.
        if (!flush_shape_groups(cell, shape_groups)) return false;
    }
    return true;
}

ComponentMap CompactOstraBuilder::finish_spilled_compaction() {
    std::unordered_set<uint64_t> kept;
    // Without requested names every cell is kept. Otherwise only the cells reachable from each
    // requested unique name are kept, and unknown names get a warning.
    if (!cell_names || cell_names->empty()) {
        kept.reserve(cells.size());
        for (uint64_t id = 0; id < cells.size(); ++id) kept.insert(id);
    } else {
        for (const std::string& name : *cell_names) {
            auto found = cell_by_unique_name.find(name);
            if (found == cell_by_unique_name.end())
                add_warning("requested cell '" + name + "' not found in layout");
            else
                mark_reachable_cells(found->second, kept);
        }
    }
    // Tested before any reference is made, so that no cyclic component graph is ever built.
    if (check_reference_cycles && has_cycle(&kept)) {
        error_handler->set_error("reference cycle detected");
        return {};
    }

    // Placements are resolved in id order so that references come out the same for every run.
    std::vector<uint64_t> ordered(kept.begin(), kept.end());
    std::sort(ordered.begin(), ordered.end());
    if (compact && !(spill_file ? compact_spilled_groups(kept) : compact_groups(ordered, kept))) {
        spill_file.reset();  // no temporary file outlives a failed finish
        return {};
    }
    // Event references are placed after compaction, in cell id order. Targets that are missing or
    // not kept are skipped with a warning, and a placement failure returns an empty map.
    for (uint64_t cell : ordered)
        for (uint64_t index : cells[cell].reference_list) {
            const ReferenceEvent& event = reference_events[index];
            auto target = resolve_target_component(event.target, kept);
            if (!target) continue;
            if (!place_reference_event(event, target)) return {};
        }

    ComponentMap result;
    result.reserve(ordered.size() + compact_components.size());
    // Keyed by unique name. compact_components are added afterwards through operator[], so one
    // with an equal name replaces the cell's entry.
    for (uint64_t cell : ordered) result[cells[cell].unique_name] = cells[cell].component;
    for (const auto& [content_key, component] : compact_components)
        result[component->name] = component;
    return result;
}

}  // namespace ostra::layout
