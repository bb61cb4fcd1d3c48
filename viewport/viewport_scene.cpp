/*
 * Serves a viewport scene's geometry, placements and grid index either from in-memory vectors or
 * from a memory-mapped sidecar, through one accessor per element kind. On a mapped scene each
 * accessor bounds-checks the index, then validates the sidecar chunk holding it on first touch: a
 * digest plus a structural rule, guarded by a per-chunk atomic state so that concurrent readers
 * check each chunk once. Elements the sidecar does not store (implicit rectangles, outline meshes,
 * implicit fans, ring ends) are derived from the owning geometry record, which is found by binary
 * search over records laid out in element order. Any bad read returns a neutral default and sets
 * the shared failed flag, which check_validation later turns into an error. The materialize
 * functions copy mapped tables into the vectors, and the byte functions report mapped and retained
 * sizes.
 */
#include "viewport/viewport_scene.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>

#include "viewport/sidecar.hpp"
#include "viewport/sidecar_format.hpp"

namespace ostra {

namespace {

// The largest double below 0.5. Adding it instead of 0.5 keeps 0.49999999999999994 from rounding
// to 1, since 0.49999999999999994 + 0.5 rounds to 1.0 in double arithmetic.
constexpr double almost_half = 0.49999999999999994;

// Two-bit field at `shift`. Rectangle codes pack box corner numbers 0..3 into such fields.
uint32_t bits2(uint64_t code, unsigned shift) { return static_cast<uint32_t>((code >> shift) & 3); }

// Corners are numbered around the box (see box_corner), so neighbours differ by one modulo 4: 3
// and 0 are adjacent, while 0 and 2 lie on a diagonal and are not.
bool adjacent(uint32_t a, uint32_t b) { return ((a + 1) & 3) == b || ((b + 1) & 3) == a; }

template <typename T>
uint64_t capacity_bytes(const std::vector<T>& v) {
    // Counts reserved capacity rather than size, so it reflects the memory the vector actually
    // holds.
    return static_cast<uint64_t>(v.capacity()) * sizeof(T);
}

}  // namespace

// Rounds halves away from zero: 2.5 + almost_half rounds up to 3.0 and truncates to 3, -2.5 gives
// -3, and 0.49999999999999994 yields 0.99999999999999989, which truncates to 0.
double round_half_away(double value) {
    return std::trunc(value >= 0 ? value + almost_half : value - almost_half);
}

// True when rounding gives a value in [-2^63, 2^63), so the later cast to int64_t is defined. NaN
// and infinities are rejected before rounding.
bool rounded_fits_int64(double value) {
    if (!std::isfinite(value)) return false;
    const double r = round_half_away(value);
    return r >= -9223372036854775808.0 && r < 9223372036854775808.0;
}

// Corner numbering is 0 = (min x, min y), 1 = (max x, min y), 2 = (max x, max y), 3 = (min x, max
// y). Only the low two bits of `n` are used, so any value maps to a corner.
ViewportPoint box_corner(const Box& box, uint32_t n) {
    switch (n & 3) {
        case 0: return {box.min.x(), box.min.y()};
        case 1: return {box.max.x(), box.min.y()};
        case 2: return {box.max.x(), box.max.y()};
        default: return {box.min.x(), box.max.y()};
    }
}

// Code layout: bits 0-7 are four outline corners, bits 8-15 give each of four mesh vertices a
// corner, bits 16-27 hold two triangles of three mesh-vertex indices, and bits 28-43 hold four
// edges of two mesh-vertex indices. Any bit at or above 44 rejects the code.
bool rectangle_code_valid(uint64_t code) {
    if (code >> 44) return false;
    // Outline: four distinct corners, each adjacent to the next.
    uint32_t seen = 0;
    // The outline must walk the box. For example 0,1,2,3 passes, while 0,1,0,1 has adjacent steps
    // but leaves `seen` at 3.
    for (unsigned i = 0; i < 4; ++i) {
        const uint32_t c = bits2(code, 2 * i);
        seen |= 1u << c;
        if (!adjacent(c, bits2(code, 2 * ((i + 1) % 4)))) return false;
    }
    if (seen != 15) return false;
    // Mesh vertices: the four corners in some order.
    uint32_t mesh[4];
    seen = 0;
    for (unsigned i = 0; i < 4; ++i) {
        mesh[i] = bits2(code, 8 + 2 * i);
        seen |= 1u << mesh[i];
    }
    if (seen != 15) return false;
    // Triangles: three distinct corners each, different sets sharing exactly one diagonal.
    uint32_t sets[2];
    // Triangle fields index the mesh vertices, not corners, so each is turned into a corner
    // through `mesh` before building its corner set.
    for (unsigned k = 0; k < 2; ++k) {
        sets[k] = 0;
        for (unsigned v = 0; v < 3; ++v) sets[k] |= 1u << mesh[bits2(code, 16 + 6 * k + 2 * v)];
        if (__builtin_popcount(sets[k]) != 3) return false;
    }
    if (sets[0] == sets[1]) return false;
    const uint32_t shared = sets[0] & sets[1];
    // Two distinct three-corner sets out of four always share two corners. The rule requires those
    // two to be a diagonal, {0,2} or {1,3}, so the triangles do not overlap along a side.
    if (shared != 0b0101 && shared != 0b1010) return false;
    // Edges: the four sides.
    uint32_t sides = 0;
    for (unsigned k = 0; k < 4; ++k) {
        const uint32_t a = mesh[bits2(code, 28 + 4 * k)];
        const uint32_t b = mesh[bits2(code, 30 + 4 * k)];
        if (!adjacent(a, b)) return false;
        // Side c joins corner c to corner c + 1 modulo 4. For a = 3, b = 0 the side is 3.
        const uint32_t low = ((a + 1) & 3) == b ? a : b;  // side low → low + 1
        sides |= 1u << low;
    }
    // Four edges covering all four side bits means each side appears exactly once.
    return sides == 15;
}

ViewportPlacement default_viewport_placement() {
    // Only the grid counts are set here, so the default repeats nothing.
    ViewportPlacement p;
    p.columns = 0;
    p.rows = 0;
    return p;
}

// Const because the flag lives in the shared validation state. A scene without validation has
// nothing to mark.
void ViewportScene::mark_failed() const {
    if (validation) validation->failed.store(1, std::memory_order_release);
}

// Returns true unless validation has failed. On failure it sets an error message only when the
// handler has none, which keeps an earlier, more specific message.
bool ViewportScene::check_validation(ErrorHandler& error) const {
    // A sidecar cut short under the mapping read zeros somewhere.
    if (mapping && mapping->lost.load(std::memory_order_acquire) != 0) mark_failed();
    if (!validation || validation->failed.load(std::memory_order_acquire) == 0) return true;
    if (!error.failed()) error.set_error("Viewport scene sidecar validation failed.");
    return false;
}

namespace {

template <typename T>
T read_or_default(const ViewportScene& scene, const std::vector<T>& table, uint64_t i, T fallback) {
    // Out-of-range reads of in-memory tables also count as a validation failure, so callers see it
    // through check_validation.
    if (i < table.size()) return table[i];
    scene.mark_failed();
    return fallback;
}

bool valid_ok(const std::shared_ptr<ViewportSceneValidation>& v) {
    // A scene with no validation state (in-memory) is always treated as valid.
    return !v || v->failed.load(std::memory_order_acquire) == 0;
}

// Publishes the outcome of one chunk check, also when the check throws.
class ChunkCheckGuard {
  public:
    // Chunk states: 0 unchecked, 1 being checked, 2 good, 3 bad. Readers spin while the state is
    // 1, so the destructor must always leave 1. Because `good` starts false, an exception leaves
    // the chunk bad and the scene failed.
    ChunkCheckGuard(const SidecarChunk& chunk, ViewportSceneValidation& validation)
        : chunk(chunk), validation(validation) {}
    ~ChunkCheckGuard() {
        if (!good) validation.failed.store(1, std::memory_order_release);
        chunk.state.store(good ? 2 : 3, std::memory_order_release);
    }
    bool good = false;

  private:
    const SidecarChunk& chunk;
    ViewportSceneValidation& validation;
};

// Rejects NaN and infinities among the given values. An empty list passes.
bool finite_all(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// Index of the cell whose range (selected by `range_of` from its record in `cells`, a cell or
// its grid) holds `i`, or cells.size(). The ranges tile their table in cell order.
template <typename Cell, typename RangeOf>
uint64_t owning_cell(const std::vector<Cell>& cells, uint64_t i, RangeOf range_of) {
    // Binary search that needs the ranges sorted by first element. With ranges [0,3), [3,5), [5,9)
    // and i = 4, the first probe (mid = 1) holds 4 and returns 1. An empty range at i sends the
    // search right.
    uint64_t lo = 0, hi = cells.size();
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        const ViewportRange r = range_of(cells[mid]);
        if (i < r.first)
            hi = mid;
        else if (i - r.first >= r.count)
            lo = mid + 1;
        else
            return mid;
    }
    return cells.size();
}

namespace field = sidecar::geometry_field;

// Coordinate, mesh-vertex, triangle and edge counts of a stored geometry record. An implicit
// rectangle's are implied; an outline mesh has as many edges as coordinates (its edge count word
// holds its ring start).
std::array<uint64_t, 4> element_counts(const uint8_t* record) {
    // Flag bit 0 marks an implicit rectangle, whose counts are fixed whatever its count words
    // hold.
    if (sidecar::load_u32(record + field::flags) & 1) return {4, 4, 2, 4};
    const uint64_t coordinates = sidecar::load_u32(record + field::coordinate_count);
    const bool outline = sidecar::load_u32(record + field::type) & sidecar::outline_mesh_bit;
    return {coordinates, sidecar::load_u32(record + field::mesh_vertex_count),
            sidecar::load_u32(record + field::triangle_count),
            outline ? coordinates : sidecar::load_u32(record + field::edge_count)};
}

// Stored as four unsigned 64-bit words, min x, min y, max x, max y, reinterpreted as signed.
Box load_bounds(const uint8_t* record) {
    const uint8_t* p = record + field::bounds;
    return Box({static_cast<int64_t>(sidecar::load_u64(p)),
                static_cast<int64_t>(sidecar::load_u64(p + 8))},
               {static_cast<int64_t>(sidecar::load_u64(p + 16)),
                static_cast<int64_t>(sidecar::load_u64(p + 24))});
}

}  // namespace

const uint8_t* ViewportScene::geometry_bytes(uint64_t i) const {
    // No bounds check here; callers compare `i` with the mapped count before calling.
    return mapped_geometry.data + sidecar::geometry_record_size * i;
}

const SidecarChunk* ViewportScene::chunk_holding(uint32_t section, uint32_t part,
                                                 uint64_t x) const {
    // The chunk list is searched with upper_bound below, so it must be sorted by first_element.
    // Grid bin and node chunks share one list and are told apart by `part`.
    const auto& list = validation->section_chunks[section];
    // Every chunk but the last of a section (or part) is full, so the position is usually a
    // division away; the search below serves anything else.
    const uint64_t per_chunk = sidecar::elements_per_chunk(section, part);
    if (per_chunk != 0) {
        uint64_t guess = 0;
        // Grid node numbers follow the bins in the list. With bins = 10 and four bins per chunk,
        // three bin chunks come first, so node x = bins + 17 with eight per chunk guesses 3 + 2 =
        // 5.
        if (section == sidecar::grid_index && part == 2) {
            const uint64_t bins = grid_bin_count(), per_bins = sidecar::elements_per_chunk(section, 1);
            guess = (bins + per_bins - 1) / per_bins + (x - bins) / per_chunk;
        } else {
            guess = x / per_chunk;
        }
        if (guess < list.size()) {
            const SidecarChunk* chunk = list[guess];
            if (chunk->part == part && x >= chunk->first_element &&
                x - chunk->first_element < chunk->element_count)
                return chunk;
        }
    }
    // The last chunk starting at or before x is the only one that can hold it; a mismatched part
    // or an overrun of its count means no chunk does.
    auto it = std::upper_bound(list.begin(), list.end(), x,
                               [](uint64_t v, const SidecarChunk* c) { return v < c->first_element; });
    if (it == list.begin()) return nullptr;
    const SidecarChunk* chunk = *(it - 1);
    if (chunk->part != part || x - chunk->first_element >= chunk->element_count) return nullptr;
    return chunk;
}

bool ViewportScene::validate_section(uint32_t section, uint32_t part, uint64_t e) const {
    // Discards the chunk window; callers use this when they read one element and keep no window.
    ViewportRange range;
    return validated_range(section, part, e, range);
}

bool ViewportScene::validated_range(uint32_t section, uint32_t part, uint64_t e,
                                    ViewportRange& range) const {
    // Returns the validated chunk's span in section-local numbering as a window. Callers holding
    // the window then skip the chunk lookup for neighbouring elements.
    range = {};
    // Only sections 1 through 16 have chunk lists. Any other number passes only for an unvalidated
    // scene.
    if (section < 1 || section > 16) return !validation;
    while (true) {
        if (!validation) return true;
        if (validation->failed.load(std::memory_order_acquire)) return false;
        // Node indices are offset by the bin count to reach their position in the shared grid
        // chunk list, and the offset is removed from the returned range.
        const uint64_t bins = section == sidecar::grid_index && part == 2 ? grid_bin_count() : 0;
        const SidecarChunk* found = chunk_holding(section, part, e + bins);
        if (!found) {
            mark_failed();
            return false;
        }
        const SidecarChunk& chunk = *found;
        range = {chunk.first_element - bins, chunk.element_count};
        uint8_t state = chunk.state.load(std::memory_order_acquire);
        // Another thread is checking this chunk; yield until it publishes good or bad.
        while (state == 1) {
            sched_yield();
            state = chunk.state.load(std::memory_order_acquire);
        }
        // A good chunk still fails if some other chunk has failed the scene.
        if (state == 2) return valid_ok(validation);
        if (state == 3) return false;
        uint8_t expected = 0;
        // Losing the race means another thread took the chunk. Looping re-reads its state instead
        // of checking it twice.
        if (!chunk.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
        ChunkCheckGuard guard(chunk, *validation);
        // The structural rule runs only when the digest matches, so it never interprets bytes that
        // failed the hash.
        guard.good = sidecar::chunk_digest(chunk.data, chunk.byte_size) == chunk.hash &&
                     check_chunk_rule(chunk);
        return guard.good && valid_ok(validation);
    }
}

bool ViewportScene::check_chunk_rule(const SidecarChunk& chunk) const {
    // Each section gets its own rule; sections with no rule pass on their digest alone.
    const uint8_t* p = chunk.data;
    if (chunk.section == sidecar::geometry) {
        // Counters: implicit rectangles, coordinates, outline-mesh vertices, mesh vertices,
        // triangles, edges before each record; the triangles of implicit fans before the chunk
        // follow from the record before it.
        std::array<uint64_t, 6> cursor = chunk.begin;
        // Fan triangles stored before this chunk, taken from the last record of the previous chunk
        // so that each chunk can be checked on its own.
        uint64_t implicit_triangles = 0;
        if (chunk.first_element > 0) {
            const uint8_t* last = geometry_bytes(chunk.first_element - 1);
            implicit_triangles = sidecar::load_u64(last + field::triangles_before);
            if (sidecar::load_u32(last + field::type) & sidecar::implicit_fan_bit)
                implicit_triangles += sidecar::load_u32(last + field::triangle_count);
        }
        const uint64_t totals[4] = {coordinate_count(), mesh_vertex_count(), triangle_count(),
                                    edge_count()};
        for (uint64_t k = 0; k < chunk.element_count; ++k, p += sidecar::geometry_record_size) {
            const uint64_t id = chunk.first_element + k;
            const uint64_t cell = sidecar::load_u32(p + field::cell);
            const uint64_t layer = sidecar::load_u32(p + field::layer);
            const uint32_t type = sidecar::load_u32(p + field::type);
            const uint32_t flags = sidecar::load_u32(p + field::flags);
            const bool implicit = flags & 1;
            const bool outline = type & sidecar::outline_mesh_bit;
            const bool fan = type & sidecar::implicit_fan_bit;
            if (!sidecar::geometry_type_valid(type) || (implicit && outline)) return false;
            // A record must lie in the geometry range of the cell it names, and its layer must
            // exist and, when per-cell layer lists exist, be one of that cell's layers.
            const uint64_t owner =
                owning_cell(cells, id, [](const ViewportCell& c) { return c.geometry_range; });
            if (owner >= cells.size() || owner != cell || layer >= layers.size()) return false;
            if (owner < cell_layers.size() &&
                std::find(cell_layers[owner].begin(), cell_layers[owner].end(), layer) ==
                    cell_layers[owner].end())
                return false;
            const Box bounds = load_bounds(p);
            const int64_t x0 = bounds.min.x(), y0 = bounds.min.y();
            const int64_t x1 = bounds.max.x(), y1 = bounds.max.y();
            if (x1 < x0 || y1 < y0) return false;
            // The flags word is the implicit bit plus twice the number of implicit rectangles
            // before the record. The third implicit record, with two before it, must hold 1 + 4 =
            // 5.
            if (flags != (implicit ? 1u : 0u) + 2 * cursor[0]) return false;
            if (sidecar::load_u64(p + field::outline_before) != cursor[2] ||
                sidecar::load_u64(p + field::triangles_before) != implicit_triangles)
                return false;
            // Coordinates, mesh vertices, triangles, edges.
            const std::array<uint64_t, 4> counts = element_counts(p);
            const uint32_t triangle_word = sidecar::load_u32(p + field::triangle_count);
            const uint32_t edge_word = sidecar::load_u32(p + field::edge_count);
            const uint64_t firsts[4] = {sidecar::load_u64(p + field::coordinate_first),
                                        sidecar::load_u64(p + field::mesh_vertex_first),
                                        sidecar::load_u64(p + field::triangle_first),
                                        sidecar::load_u64(p + field::edge_first)};
            // Maps coordinate, mesh vertex, triangle and edge counts to their cursor slots: 1, 3,
            // 4 and 5.
            const int cursor_of[4] = {1, 3, 4, 5};
            for (int t = 0; t < 4; ++t) {
                if (firsts[t] != cursor[cursor_of[t]]) return false;
                // Overflow-free form of first + count <= total.
                if (counts[t] > totals[t] || firsts[t] > totals[t] - counts[t]) return false;
            }
            if (implicit) {
                // An implicit rectangle needs a box of positive area, zero triangle and edge
                // words, and a valid rectangle code.
                if (!(x0 < x1 && y0 < y1) || triangle_word != 0 || edge_word != 0 ||
                    !rectangle_code_valid(sidecar::load_u64(p + field::rectangle_code)))
                    return false;
                ++cursor[0];
            }
            if (outline) {
                // An outline mesh has one vertex per coordinate, and its edge word is the ring
                // start, so it must index a coordinate.
                if (counts[0] == 0 || counts[1] != counts[0] || edge_word >= counts[0])
                    return false;
                cursor[2] += counts[0];
            }
            if (fan) {
                // A fan over n coordinates has n - 2 triangles; 5 coordinates give 3.
                if (counts[0] < 3 || counts[2] != counts[0] - 2) return false;
                implicit_triangles += counts[2];
            }
            // Cursors count elements in full numbering, stored or not, which is why implicit
            // records advance them by 4, 4, 2 and 4.
            for (int t = 0; t < 4; ++t) cursor[cursor_of[t]] += counts[t];
        }
        // The running counts must land exactly on the counts recorded for the chunk's end.
        return cursor == chunk.end;
    }
    if (chunk.section == sidecar::placements) {
        uint64_t cursor = chunk.begin[0];
        // Placement records are 160 bytes. The reflection word at +48 and the repetition kind at
        // +80 must be 0 or 1, and the word at +84 must be zero.
        for (uint64_t k = 0; k < chunk.element_count; ++k, p += 160) {
            const uint64_t id = chunk.first_element + k;
            const ViewportPlacement pl = decode_placement(p);
            if (sidecar::load_u64(p + 48) > 1 || sidecar::load_u32(p + 80) > 1 ||
                sidecar::load_u32(p + 84) != 0)
                return false;
            if (!finite_all({pl.rotation, pl.scaling, pl.grid_origin.x, pl.grid_origin.y,
                             pl.column_step.x, pl.column_step.y, pl.row_step.x, pl.row_step.y}) ||
                !(pl.scaling > 0))
                return false;
            const uint64_t owner =
                owning_cell(cells, id, [](const ViewportCell& c) { return c.placement_range; });
            // The placement must sit in the range of the parent cell it names, and its child must
            // be an existing cell.
            if (owner >= cells.size() || owner != pl.parent_cell || pl.child_cell >= cells.size())
                return false;
            // Where levels are known, every placement goes from a lower to a strictly higher
            // level, so following placements can never come back to a cell.
            if (cell_levels.size() == cells.size() &&
                cell_levels[pl.parent_cell] >= cell_levels[pl.child_cell])
                return false;
            if (pl.offset_range.first != cursor) return false;
            // Kind 1 lists explicit offsets: one per column, a single row, and all inside what is
            // left of the offset table. Other kinds must list none.
            if (pl.repetition_kind == 1) {
                if (pl.offset_range.count != pl.columns || pl.rows != 1 ||
                    pl.offset_range.count > repetition_offset_count() - std::min(cursor, repetition_offset_count()))
                    return false;
            } else if (pl.offset_range.count != 0) {
                return false;
            }
            cursor += pl.offset_range.count;
        }
        return cursor == chunk.end[0];
    }
    if (chunk.section == sidecar::mesh_vertices) {
        // Each mesh vertex is two doubles, x then y.
        for (uint64_t k = 0; k < 2 * chunk.element_count; ++k)
            if (!std::isfinite(sidecar::load_f64(p + 8 * k))) return false;
    }
    if (chunk.section == sidecar::ring_ends) {
        // Every record has one ring: its end closes the record's coordinates.
        for (uint64_t k = 0; k < chunk.element_count; ++k) {
            ViewportGeometry owner;
            // A ring end's owner must be a non-implicit record with a ring.
            if (!find_stored_owner(chunk.first_element + k, 1, owner) || owner.implicit ||
                owner.ring_range.count == 0)
                return false;
            if (sidecar::load_u64(p + 8 * k) !=
                owner.coordinate_range.first + owner.coordinate_range.count)
                return false;
        }
    }
    if (chunk.section == sidecar::triangles || chunk.section == sidecar::edges) {
        const bool triangles = chunk.section == sidecar::triangles;
        const uint64_t corners = triangles ? 3 : 2;
        for (uint64_t k = 0; k < chunk.element_count; ++k) {
            ViewportGeometry owner;
            // Table 3 is triangles and table 4 edges; each corner index must fall inside the
            // owner's mesh vertex range.
            if (!find_stored_owner(chunk.first_element + k, triangles ? 3 : 4, owner) ||
                owner.implicit || owner.mesh_vertex_range.count == 0)
                return false;
            for (uint64_t j = 0; j < corners; ++j)
                if (!owner.mesh_vertex_range.contains(sidecar::load_u64(p + 8 * (corners * k + j))))
                    return false;
        }
    }
    if (chunk.section == sidecar::grid_index) return check_grid_chunk(chunk);
    return true;
}

bool ViewportScene::find_stored_owner(uint64_t stored, int table, ViewportGeometry& owner) const {
    // Binary search over records for the one whose stored elements of `table` hold `stored`. It
    // needs stored elements laid out in record order.
    uint64_t lo = 0, hi = geometry_count();
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        const ViewportGeometry g = geometry_record(mid);
        if (!valid_ok(validation)) return false;
        const ViewportRange range = table == 1   ? g.ring_range
                                    : table == 3 ? g.triangle_range
                                                 : g.edge_range;
        // `skip` is how many elements of earlier records are derived rather than stored, so the
        // record's stored elements start at range.first - skip.
        uint64_t skip = 0;
        const bool kept = stored_elements(mid, table, skip);
        if (range.first < skip) {
            mark_failed();
            return false;
        }
        const uint64_t first = range.first - skip;
        if (!kept) {
            // The record stores nothing here; its elements would start at `first`.
            if (stored < first)
                hi = mid;
            else
                lo = mid + 1;
            continue;
        }
        // The owner's stored span must fit in the mapped table; otherwise the scene is marked
        // failed.
        const uint64_t limit = table == 1   ? mapped_ring_ends.count
                               : table == 3 ? mapped_triangles.count
                                            : mapped_edges.count;
        if (first > limit || range.count > limit - first) {
            mark_failed();
            return false;
        }
        if (stored < first) {
            hi = mid;
        } else if (stored - first < range.count) {
            owner = g;
            return true;
        } else {
            lo = mid + 1;
        }
    }
    return false;
}

bool ViewportScene::stored_elements(uint64_t i, int table, uint64_t& skip) const {
    // Tables are numbered 0 coordinates, 1 ring ends, 2 mesh vertices, 3 triangles, 4 edges.
    // Returns whether this record's elements of the table are stored, and sets `skip` to the count
    // of earlier derived ones.
    const uint8_t* p = geometry_bytes(i);
    const uint32_t type = sidecar::load_u32(p + field::type);
    const uint32_t flags = sidecar::load_u32(p + field::flags);
    // Flags beyond bit 0 count the implicit rectangles before this record, each of which derives 4
    // coordinates, mesh vertices and edges and 2 triangles.
    const uint64_t before = flags >> 1;
    uint64_t more = 0;
    bool kept = !(flags & 1);
    switch (table) {
        case 0: skip = 4 * before; break;
        case 1:
            // A record's one ring ends where its coordinates do; ring ends are not stored.
            kept = false;
            skip = i;
            break;
        case 2:
        case 4:
            kept = kept && !(type & sidecar::outline_mesh_bit);
            skip = 4 * before;
            // Earlier outline meshes derive one mesh vertex and one edge per coordinate. With 3
            // implicit rectangles and 10 outline vertices before, the skip is 12 + 10 = 22, so
            // full mesh vertex 40 is stored at 18.
            more = sidecar::load_u64(p + field::outline_before);
            break;
        case 3:
            kept = kept && !(type & sidecar::implicit_fan_bit);
            skip = 2 * before;
            more = sidecar::load_u64(p + field::triangles_before);
            break;
        default: return false;
    }
    // Saturates on overflow so that later comparisons fail instead of wrapping.
    if (__builtin_add_overflow(skip, more, &skip)) skip = UINT64_MAX;
    return kept;
}

bool ViewportScene::check_grid_chunk(const SidecarChunk& chunk) const {
    const uint64_t bins = grid_bin_count();
    const uint8_t* p = chunk.data;
    // Part 1 holds bin heads: each is either no index or a node of the grid owning that bin.
    if (chunk.part == 1) {
        for (uint64_t k = 0; k < chunk.element_count; ++k) {
            const uint64_t g = cell_grid_holding(chunk.first_element + k, true);
            if (g >= cell_grids.size()) return false;
            const uint64_t head = sidecar::load_u64(p + 8 * k);
            if (head != viewport_no_index && !cell_grids[g].node_range.contains(head)) return false;
        }
        return true;
    }
    for (uint64_t k = 0; k < chunk.element_count; ++k) {
        // Chunk positions of nodes include the bin count; subtracting it gives the node number.
        const uint64_t n = chunk.first_element - bins + k;
        const uint64_t g = cell_grid_holding(n, false);
        // Grids are indexed like cells, so grid g describes cell g.
        if (g >= cell_grids.size() || g >= cells.size()) return false;
        // Geometries and nodes are numbered within the cell.
        const uint64_t geometries = cells[g].geometry_range.count;
        const ViewportRange nodes = cell_grids[g].node_range;
        const uint64_t id = sidecar::load_u32(p + 8 * k);
        const uint32_t next = sidecar::load_u32(p + 8 * k + 4);
        if (id >= geometries) return false;
        // `next` must point to an earlier node of the same cell, so chains only run backward and
        // cannot loop.
        if (next != sidecar::no_local_node && next >= n - nodes.first) return false;
        // Local geometry ids start at 0, step by at most one from node to node, and end at the
        // cell's last geometry, so every geometry of the cell has a run of nodes.
        if (n == nodes.first) {
            if (id != 0) return false;
        } else {
            uint64_t previous;
            if (k > 0) {
                previous = sidecar::load_u32(p + 8 * (k - 1));
            } else {
                // The previous node lies in the previous chunk: check that one first.
                if (!validate_section(sidecar::grid_index, 2, n - 1)) return false;
                previous = sidecar::load_u32(mapped_grid_nodes.data + 8 * (n - 1));
            }
            if (id < previous || id > previous + 1) return false;
        }
        if (n + 1 == nodes.end() && id + 1 != geometries) return false;
    }
    return true;
}

ViewportPlacement ViewportScene::decode_placement(const uint8_t* p) {
    // Decodes without checking; the checks live in check_chunk_rule and placement().
    ViewportPlacement pl;
    pl.parent_cell = sidecar::load_u64(p);
    pl.child_cell = sidecar::load_u64(p + 8);
    pl.origin = {static_cast<int64_t>(sidecar::load_u64(p + 16)),
                 static_cast<int64_t>(sidecar::load_u64(p + 24))};
    pl.rotation = sidecar::load_f64(p + 32);
    pl.scaling = sidecar::load_f64(p + 40);
    pl.x_reflection = sidecar::load_u64(p + 48) != 0;
    pl.columns = sidecar::load_u32(p + 56);
    pl.rows = sidecar::load_u32(p + 60);
    pl.spacing = {static_cast<int64_t>(sidecar::load_u64(p + 64)),
                  static_cast<int64_t>(sidecar::load_u64(p + 72))};
    pl.repetition_kind = static_cast<uint8_t>(sidecar::load_u32(p + 80));
    pl.grid_origin = {sidecar::load_f64(p + 88), sidecar::load_f64(p + 96)};
    pl.column_step = {sidecar::load_f64(p + 104), sidecar::load_f64(p + 112)};
    pl.row_step = {sidecar::load_f64(p + 120), sidecar::load_f64(p + 128)};
    pl.offset_range = {sidecar::load_u64(p + 136), sidecar::load_u64(p + 144)};
    pl.source_value = sidecar::load_u64(p + 152);
    return pl;
}

ViewportGeometry ViewportScene::decode_geometry(uint64_t i) const {
    const uint8_t* p = geometry_bytes(i);
    ViewportGeometry g;
    g.cell = sidecar::load_u32(p + field::cell);
    g.layer = sidecar::load_u32(p + field::layer);
    const uint32_t type = sidecar::load_u32(p + field::type);
    // The source type is the low byte of the type word; higher bits are flags such as the outline,
    // fan and reversed-ring bits.
    g.source_type = static_cast<int32_t>(type & 0xffu);
    g.bounds = load_bounds(p);
    g.implicit = sidecar::load_u32(p + field::flags) & 1;
    if (g.implicit) g.rectangle_code = sidecar::load_u64(p + field::rectangle_code);
    const std::array<uint64_t, 4> counts = element_counts(p);
    g.coordinate_range = {sidecar::load_u64(p + field::coordinate_first), counts[0]};
    g.mesh_vertex_range = {sidecar::load_u64(p + field::mesh_vertex_first), counts[1]};
    g.triangle_range = {sidecar::load_u64(p + field::triangle_first), counts[2]};
    g.edge_range = {sidecar::load_u64(p + field::edge_first), counts[3]};
    // Each record has exactly one ring, numbered like the record.
    g.ring_range = {i, 1};
    g.source_value = sidecar::load_u64(p + field::source_value);
    return g;
}

uint64_t ViewportScene::implicit_before(uint64_t i) const {
    // The implicit rectangles before record i, stored in the flags word above bit 0.
    return sidecar::load_u32(geometry_bytes(i) + field::flags) >> 1;
}

ViewportGeometry ViewportScene::geometry_record(uint64_t i) const {
    ViewportRange window;
    return geometry_record(i, window);
}

// `window` caches the last validated chunk span. While `i` stays inside it, only the shared failed
// flag is checked, so a sequential scan looks each chunk up once.
ViewportGeometry ViewportScene::geometry_record(uint64_t i, ViewportRange& window) const {
    if (!mapped_geometry.data) return read_or_default(*this, geometry, i, ViewportGeometry{});
    if (i >= mapped_geometry.count) {
        mark_failed();
        return {};
    }
    if (window.contains(i) ? !valid_ok(validation)
                           : !validated_range(sidecar::geometry, 0, i, window))
        return {};
    // The type is checked again on every read, so a bad type returns a default record.
    if (!sidecar::geometry_type_valid(sidecar::load_u32(geometry_bytes(i) + field::type))) {
        mark_failed();
        return {};
    }
    return decode_geometry(i);
}

// Reads just the layer and bounds, without decoding the ranges.
bool ViewportScene::geometry_layer_bounds(uint64_t i, ViewportRange& window, uint64_t& layer,
                                          Box& bounds) const {
    if (!mapped_geometry.data) {
        if (i >= geometry.size()) {
            mark_failed();
            return false;
        }
        layer = geometry[i].layer;
        bounds = geometry[i].bounds;
        return true;
    }
    if (i >= mapped_geometry.count) {
        mark_failed();
        return false;
    }
    if (window.contains(i) ? !valid_ok(validation)
                           : !validated_range(sidecar::geometry, 0, i, window))
        return false;
    const uint8_t* p = geometry_bytes(i);
    if (!sidecar::geometry_type_valid(sidecar::load_u32(p + field::type))) {
        mark_failed();
        return false;
    }
    layer = sidecar::load_u32(p + field::layer);
    bounds = load_bounds(p);
    return true;
}

// Finds the record whose range of `table` (numbered as in stored_elements) holds full element i.
// `position` stays at the record count when none does.
ViewportGeometry ViewportScene::find_geometry_for_element(uint64_t i, int table,
                                                          uint64_t& position) const {
    const uint64_t n = geometry_count();
    position = n;
    const uint64_t totals[5] = {coordinate_count(), ring_end_count(), mesh_vertex_count(),
                                triangle_count(), edge_count()};
    if (i >= totals[table]) return {};
    uint64_t lo = 0, hi = n;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        const ViewportGeometry g = geometry_record(mid);
        if (!valid_ok(validation)) return {};
        const ViewportRange ranges[5] = {g.coordinate_range, g.ring_range, g.mesh_vertex_range,
                                         g.triangle_range, g.edge_range};
        const ViewportRange r = ranges[table];
        // A range reaching past the table total ends the search with no owner.
        if (r.first > totals[table] || r.count > totals[table] - r.first) return {};
        if (i < r.first) {
            hi = mid;
        } else if (i - r.first < r.count) {
            position = mid;
            return g;
        } else {
            lo = mid + 1;
        }
    }
    return {};
}

namespace {

// Range of element table `table` (as in find_geometry_for_element) of a record.
ViewportRange element_range(const ViewportGeometry& g, int table) {
    const ViewportRange ranges[5] = {g.coordinate_range, g.ring_range, g.mesh_vertex_range,
                                     g.triangle_range, g.edge_range};
    return ranges[table];
}

// Element `i` of a mapped element table through its owner; `table` as in
// find_geometry_for_element. Elements the owner does not store come from `derived_value(owner,
// position)`. A known owner (`hint`) whose range holds `i` spares the search for it.
template <typename Result, typename Derived, typename Read>
Result mapped_element(const ViewportScene& scene, uint64_t i, int table, const MappedView& view,
                      uint32_t section, Result fallback, Derived derived_value, Read read,
                      const ElementOwner* hint) {
    // A hint whose range holds `i` skips the binary search; elements of one record read in a row
    // can pass the same hint.
    uint64_t position;
    ViewportGeometry owner;
    if (hint && hint->position < scene.geometry_count() &&
        element_range(hint->record, table).contains(i)) {
        position = hint->position;
        owner = hint->record;
    } else {
        owner = scene.find_geometry_for_element(i, table, position);
    }
    if (position >= scene.geometry_count()) {
        scene.mark_failed();
        return fallback;
    }
    uint64_t skip = 0;
    // The owner stores none of this table, so the element is computed from the record.
    if (!scene.stored_elements(position, table, skip)) return derived_value(owner, position);
    if (i < skip) {
        scene.mark_failed();
        return fallback;
    }
    // The full element number minus earlier derived elements gives its place in the mapped table.
    const uint64_t stored = i - skip;
    if (stored >= view.count) {
        scene.mark_failed();
        return fallback;
    }
    if (!scene.validate_section(section, 0, stored)) return fallback;
    return read(stored);
}

// Local number of element `i` of `range` below `limit`, else the scene is marked failed.
bool local_index(const ViewportScene& scene, uint64_t i, const ViewportRange& range,
                 uint64_t limit, uint64_t& local) {
    // When i < range.first the subtraction wraps, and the first test catches it.
    local = i - range.first;
    if (i >= range.first && local < limit) return true;
    scene.mark_failed();
    return false;
}

}  // namespace

uint64_t ViewportScene::ring_start(uint64_t i) const {
    // For outline meshes the edge count word holds the ring start instead.
    return sidecar::load_u32(geometry_bytes(i) + field::edge_count);
}

bool ViewportScene::ring_reversed(uint64_t i) const {
    return sidecar::load_u32(geometry_bytes(i) + field::type) & sidecar::reversed_ring_bit;
}

ViewportPoint ViewportScene::read_coordinate(uint64_t stored) const {
    // Coordinates are stored as two 64-bit words, 16 bytes each.
    const uint8_t* p = mapped_coordinates.data + 16 * stored;
    return ViewportPoint{static_cast<int64_t>(sidecar::load_u64(p)),
                         static_cast<int64_t>(sidecar::load_u64(p + 8))};
}

ViewportPoint ViewportScene::point(uint64_t i) const {
    if (!mapped_coordinates.data) return read_or_default(*this, coordinates, i, ViewportPoint{});
    return mapped_element(
        *this, i, 0, mapped_coordinates, sidecar::coordinates, ViewportPoint{},
        [&](const ViewportGeometry& g, uint64_t) {
            uint64_t local;
            // Only implicit rectangles derive coordinates; their corners come from the outline
            // bits 0-7 of the code. Code bits 0b11100100 give corners 0, 1, 2, 3 for local 0 to 3.
            if (!g.implicit || !local_index(*this, i, g.coordinate_range, 4, local))
                return ViewportPoint{};
            return box_corner(g.bounds, static_cast<uint32_t>((g.rectangle_code >> (2 * local)) & 3));
        },
        [&](uint64_t s) { return read_coordinate(s); }, nullptr);
}

uint64_t ViewportScene::ring_end(uint64_t i) const {
    if (!mapped_ring_ends.data) return read_or_default(*this, ring_ends, i, uint64_t(0));
    return mapped_element(
        *this, i, 1, mapped_ring_ends, sidecar::ring_ends, uint64_t(0),
        [&](const ViewportGeometry& g, uint64_t) {
            // A record's ring end is its own ring number; it equals the end of the record's
            // coordinates.
            if (i != g.ring_range.first) {
                mark_failed();
                return uint64_t(0);
            }
            return g.coordinate_range.first + g.coordinate_range.count;
        },
        [&](uint64_t s) { return sidecar::load_u64(mapped_ring_ends.data + 8 * s); },
        nullptr);
}

ViewportPointD ViewportScene::mesh_vertex(uint64_t i, const ElementOwner* owner) const {
    if (!mapped_mesh_vertices.data)
        return read_or_default(*this, mesh_vertices, i, ViewportPointD{});
    return mapped_element(
        *this, i, 2, mapped_mesh_vertices, sidecar::mesh_vertices, ViewportPointD{},
        [&](const ViewportGeometry& g, uint64_t position) {
            if (g.implicit) {
                uint64_t local;
                if (!local_index(*this, i, g.mesh_vertex_range, 4, local)) return ViewportPointD{};
                const ViewportPoint c = box_corner(
                    g.bounds, static_cast<uint32_t>((g.rectangle_code >> (8 + 2 * local)) & 3));
                return ViewportPointD{static_cast<double>(c.x), static_cast<double>(c.y)};
            }
            // An outline mesh: the vertex is the outline coordinate of the same number.
            uint64_t local, skip = 0;
            if (!local_index(*this, i, g.mesh_vertex_range, g.coordinate_range.count, local) ||
                !stored_elements(position, 0, skip) || g.coordinate_range.first < skip ||
                g.coordinate_range.first - skip + local >= mapped_coordinates.count) {
                mark_failed();
                return ViewportPointD{};
            }
            const uint64_t stored = g.coordinate_range.first - skip + local;
            // The outline coordinate comes from another section, so that chunk must be validated
            // too.
            if (!validate_section(sidecar::coordinates, 0, stored)) return ViewportPointD{};
            const ViewportPoint c = read_coordinate(stored);
            return ViewportPointD{static_cast<double>(c.x), static_cast<double>(c.y)};
        },
        [&](uint64_t s) {
            const uint8_t* p = mapped_mesh_vertices.data + 16 * s;
            return ViewportPointD{sidecar::load_f64(p), sidecar::load_f64(p + 8)};
        },
        owner);
}

ViewportTriangle ViewportScene::triangle(uint64_t i, const ElementOwner* owner) const {
    if (!mapped_triangles.data)
        return read_or_default(*this, triangles, i, ViewportTriangle{0, 0, 0});
    return mapped_element(
        *this, i, 3, mapped_triangles, sidecar::triangles, ViewportTriangle{0, 0, 0},
        [&](const ViewportGeometry& g, uint64_t position) {
            uint64_t local;
            // Implicit rectangles have two triangles; fans use their whole range.
            if (!local_index(*this, i, g.triangle_range, g.implicit ? 2 : g.triangle_range.count,
                             local))
                return ViewportTriangle{0, 0, 0};
            const uint64_t first = g.mesh_vertex_range.first;
            // An implicit fan: its triangles fan out from its first vertex.
            if (!g.implicit)
                return ring_reversed(position)
                           ? ViewportTriangle{first, first + local + 2, first + local + 1}
                           : ViewportTriangle{first, first + local + 1, first + local + 2};
            ViewportTriangle t;
            for (unsigned j = 0; j < 3; ++j)
                t[j] = first + ((g.rectangle_code >> (16 + 6 * local + 2 * j)) & 3);
            return t;
        },
        [&](uint64_t s) {
            const uint8_t* p = mapped_triangles.data + 24 * s;
            return ViewportTriangle{sidecar::load_u64(p), sidecar::load_u64(p + 8),
                                    sidecar::load_u64(p + 16)};
        },
        owner);
}

ViewportEdge ViewportScene::edge(uint64_t i, const ElementOwner* owner) const {
    if (!mapped_edges.data) return read_or_default(*this, edges, i, ViewportEdge{0, 0});
    return mapped_element(
        *this, i, 4, mapped_edges, sidecar::edges, ViewportEdge{0, 0},
        [&](const ViewportGeometry& g, uint64_t position) {
            const uint64_t n = g.implicit ? 4 : g.mesh_vertex_range.count;
            uint64_t local;
            if (!local_index(*this, i, g.edge_range, n, local)) return ViewportEdge{0, 0};
            const uint64_t first = g.mesh_vertex_range.first;
            // An outline mesh's edges join its vertices in a ring from its ring start.
            if (!g.implicit) {
                if (ring_reversed(position)) {
                    // Reversed rings walk backward from the ring start. With n = 4 and start 1,
                    // edge 0 is {first + 1, first + 0}, and edge 1 is {first, first + 3}.
                    const uint64_t k = (ring_start(position) + n - local) % n;
                    return ViewportEdge{first + k, first + (k + n - 1) % n};
                }
                // Forward from the ring start: with n = 4 and start 1, edge 0 is {first + 1, first
                // + 2}, and edge 3 wraps to {first + 0, first + 1}.
                const uint64_t k = (ring_start(position) + local) % n;
                return ViewportEdge{first + k, first + (k + 1) % n};
            }
            // Implicit edges take two mesh indices per edge from code bits 28-43.
            return ViewportEdge{first + ((g.rectangle_code >> (28 + 4 * local)) & 3),
                                first + ((g.rectangle_code >> (30 + 4 * local)) & 3)};
        },
        [&](uint64_t s) {
            const uint8_t* p = mapped_edges.data + 16 * s;
            return ViewportEdge{sidecar::load_u64(p), sidecar::load_u64(p + 8)};
        },
        owner);
}

ViewportPlacement ViewportScene::placement(uint64_t i) const {
    ViewportRange window;
    return placement(i, window);
}

ViewportPlacement ViewportScene::placement(uint64_t i, ViewportRange& window) const {
    // The default for a bad read names a deepest cell (no children) as its child.
    auto fallback = [&] {
        ViewportPlacement p = default_viewport_placement();
        // When levels are unavailable, the child stays as default_viewport_placement leaves it.
        if (cell_levels.size() == cells.size() && !cell_levels.empty())
            p.child_cell = static_cast<uint64_t>(
                std::max_element(cell_levels.begin(), cell_levels.end()) - cell_levels.begin());
        return p;
    };
    if (!mapped_placements.data) {
        if (i < placements.size()) return placements[i];
        mark_failed();
        return fallback();
    }
    if (i >= mapped_placements.count) {
        mark_failed();
        return fallback();
    }
    if (window.contains(i) ? !valid_ok(validation)
                           : !validated_range(sidecar::placements, 0, i, window))
        return fallback();
    const uint8_t* p = mapped_placements.data + 160 * i;
    const ViewportPlacement pl = decode_placement(p);
    // Rejects records whose doubles are not finite or whose flag words are out of range, as the
    // chunk rule does.
    if (!finite_all({pl.rotation, pl.scaling, pl.grid_origin.x, pl.grid_origin.y,
                     pl.column_step.x, pl.column_step.y, pl.row_step.x, pl.row_step.y}) ||
        sidecar::load_u64(p + 48) > 1 || sidecar::load_u32(p + 80) > 1 ||
        sidecar::load_u32(p + 84) != 0) {
        mark_failed();
        return fallback();
    }
    return pl;
}

ViewportPoint ViewportScene::repetition_offset(uint64_t i) const {
    if (!mapped_repetition_offsets.data)
        return read_or_default(*this, repetition_offsets, i, ViewportPoint{});
    if (i >= mapped_repetition_offsets.count) {
        mark_failed();
        return {};
    }
    // Offsets are 16 bytes each, in their own section.
    if (!validate_section(sidecar::repetition_offsets, 0, i)) return {};
    const uint8_t* p = mapped_repetition_offsets.data + 16 * i;
    return {static_cast<int64_t>(sidecar::load_u64(p)), static_cast<int64_t>(sidecar::load_u64(p + 8))};
}

uint64_t ViewportScene::grid_bin(uint64_t i) const {
    if (!mapped_grid_bins.data) return read_or_default(*this, grid_bins, i, viewport_no_index);
    if (i >= mapped_grid_bins.count) {
        mark_failed();
        return viewport_no_index;
    }
    // Bins are part 1 of the grid section.
    if (!validate_section(sidecar::grid_index, 1, i)) return viewport_no_index;
    return sidecar::load_u64(mapped_grid_bins.data + 8 * i);
}

uint64_t ViewportScene::cell_grid_holding(uint64_t i, bool by_bins) const {
    // Finds the grid owning a bin (`by_bins`) or a node, by binary search over grid ranges.
    return by_bins ? owning_cell(cell_grids, i, [](const CellGrid& g) { return g.bin_range; })
                   : owning_cell(cell_grids, i, [](const CellGrid& g) { return g.node_range; });
}

GridNode ViewportScene::grid_node(uint64_t i) const {
    if (!mapped_grid_nodes.data)
        return read_or_default(*this, grid_nodes, i, GridNode{0, viewport_no_index});
    ViewportRange window;
    // Searches for the owning grid, since the cell form needs it.
    return grid_node(cell_grid_holding(i, false), i, window);
}

GridNode ViewportScene::grid_node(uint64_t cell, uint64_t i, ViewportRange& window) const {
    if (!mapped_grid_nodes.data)
        return read_or_default(*this, grid_nodes, i, GridNode{0, viewport_no_index});
    // The node must lie in the named cell's node range, and the cell must exist in both tables.
    if (i >= mapped_grid_nodes.count || cell >= cell_grids.size() || cell >= cells.size() ||
        !cell_grids[cell].node_range.contains(i)) {
        mark_failed();
        return {0, viewport_no_index};
    }
    if (window.contains(i) ? !valid_ok(validation)
                           : !validated_range(sidecar::grid_index, 2, i, window))
        return {0, viewport_no_index};
    // The stored numbers are within the cell (the chunk check keeps them inside it).
    const uint8_t* p = mapped_grid_nodes.data + 8 * i;
    const uint32_t next = sidecar::load_u32(p + 4);
    // Stored ids and links are cell-local; adding the cell's first geometry and first node gives
    // scene-wide numbers. A missing link becomes viewport_no_index.
    return {cells[cell].geometry_range.first + sidecar::load_u32(p),
            next == sidecar::no_local_node ? viewport_no_index
                                           : cell_grids[cell].node_range.first + next};
}

namespace {

template <typename T, typename Read>
const std::vector<T>& materialize(std::vector<T>& table, const MappedView& view, uint64_t count,
                                  Read read) {
    // Copies only when mapped and not yet copied. Reads go through the validating accessors, so
    // bad elements arrive as defaults and mark the scene failed.
    if (!view.data || !table.empty()) return table;
    table.reserve(count);
    for (uint64_t i = 0; i < count; ++i) table.push_back(read(i));
    return table;
}

}  // namespace

const std::vector<ViewportPlacement>& ViewportScene::materialize_placements() {
    return materialize(placements, mapped_placements, placement_count(),
                       [&](uint64_t i) { return placement(i); });
}
const std::vector<ViewportPoint>& ViewportScene::materialize_coordinates() {
    return materialize(coordinates, mapped_coordinates, coordinate_count(),
                       [&](uint64_t i) { return point(i); });
}
const std::vector<uint64_t>& ViewportScene::materialize_ring_ends() {
    return materialize(ring_ends, mapped_ring_ends, ring_end_count(),
                       [&](uint64_t i) { return ring_end(i); });
}
const std::vector<ViewportPointD>& ViewportScene::materialize_mesh_vertices() {
    return materialize(mesh_vertices, mapped_mesh_vertices, mesh_vertex_count(),
                       [&](uint64_t i) { return mesh_vertex(i); });
}
const std::vector<ViewportTriangle>& ViewportScene::materialize_triangles() {
    return materialize(triangles, mapped_triangles, triangle_count(),
                       [&](uint64_t i) { return triangle(i); });
}
const std::vector<ViewportEdge>& ViewportScene::materialize_edges() {
    return materialize(edges, mapped_edges, edge_count(), [&](uint64_t i) { return edge(i); });
}

uint64_t ViewportScene::mapped_geometry_bytes() const {
    if (!mapped_geometry.data) return 0;
    // Bytes per element: geometry record size, 24 per triangle, 8 per bin, ring end or node, and
    // 16 per mesh vertex, coordinate or edge.
    return sidecar::geometry_record_size * mapped_geometry.count + 24 * mapped_triangles.count +
           8 * (mapped_grid_bins.count + mapped_ring_ends.count + mapped_grid_nodes.count) +
           16 * (mapped_mesh_vertices.count + mapped_coordinates.count + mapped_edges.count);
}

uint64_t ViewportScene::mapped_placement_bytes() const {
    if (!mapped_placements.data) return 0;
    // 160 bytes per placement and 16 per repetition offset.
    return 160 * mapped_placements.count + 16 * mapped_repetition_offsets.count;
}

// Origin of one instance of a repeated placement. Kind 0 is a regular grid and needs `column` and
// `row`; kind 1 adds the offset at `explicit_index` to the placement origin. Any other kind fails.
bool ViewportScene::repetition_origin(const ViewportPlacement& p, uint64_t column, uint64_t row,
                                      uint64_t explicit_index, ViewportPoint& origin) const {
    auto fail = [&] {
        mark_failed();
        return false;
    };
    if (p.repetition_kind == 0) {
        if (column >= p.columns || row >= p.rows) return fail();
        const double c = static_cast<double>(column), r = static_cast<double>(row);
        // With grid origin (0.5, 0), column step (10, 0) and column 2, row 0, x = 20.5, which
        // rounds to 21.
        const double x = (p.column_step.x * c + p.grid_origin.x) + p.row_step.x * r;
        const double y = (p.column_step.y * c + p.grid_origin.y) + p.row_step.y * r;
        if (!rounded_fits_int64(x) || !rounded_fits_int64(y)) return fail();
        origin = {static_cast<int64_t>(round_half_away(x)),
                  static_cast<int64_t>(round_half_away(y))};
        return true;
    }
    if (p.repetition_kind == 1) {
        if (explicit_index >= p.offset_range.count) return fail();
        uint64_t position;
        // Position and origin sums are overflow-checked, and an overflow fails and marks the
        // scene.
        if (__builtin_add_overflow(p.offset_range.first, explicit_index, &position)) return fail();
        if (position >= repetition_offset_count()) return fail();
        const ViewportPoint offset = repetition_offset(position);
        if (!valid_ok(validation)) return fail();
        ViewportPoint result;
        if (__builtin_add_overflow(p.origin.x, offset.x, &result.x) ||
            __builtin_add_overflow(p.origin.y, offset.y, &result.y))
            return fail();
        origin = result;
        return true;
    }
    return fail();
}

uint64_t ViewportScene::retained_geometry_bytes() const {
    // Capacity of the in-memory geometry tables, including ones filled by materialize.
    uint64_t total = capacity_bytes(geometry) + capacity_bytes(coordinates) +
                     capacity_bytes(ring_ends) + capacity_bytes(mesh_vertices) +
                     capacity_bytes(triangles) + capacity_bytes(edges) + capacity_bytes(grid_bins) +
                     capacity_bytes(grid_nodes);
    // Grid descriptors count toward this only for a scene without validation state.
    if (!validation) total += capacity_bytes(cell_grids);
    return total;
}

uint64_t ViewportScene::retained_placement_bytes() const {
    // Capacity of the in-memory placement and offset tables.
    return capacity_bytes(placements) + capacity_bytes(repetition_offsets);
}

}  // namespace ostra
