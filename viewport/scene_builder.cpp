/*
 * Collects layout events into BuilderCell records addressed by index, and keeps cell names and
 * unit scaling consistent. begin_cell and add_synthetic_cell append cells, while add_geometry,
 * label and reference attach content to an existing index. Repeated content is moved into a fresh
 * synthetic cell, which the parent reaches through a placement carrying the repetition. set_units
 * fills the exact-ratio fields that scale_exactly's fast paths read, with layout::scale_to_range
 * as the fallback. StagingChunk stages bytes in an unnamed temporary file and maps it read-only
 * for reading.
 */
#include "viewport/scene_builder.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/codec/file_streams.hpp"
#include "core/temporary_file.hpp"

namespace ostra {

namespace {

constexpr int64_t int64_min = INT64_MIN;
constexpr int64_t int64_max = INT64_MAX;

}  // namespace

StagingChunk::~StagingChunk() { close(); }

bool StagingChunk::open() {
    fd = open_unnamed_file(temporary_folder());
    return fd >= 0;
}

void StagingChunk::close() {
    // map is held as a read-only pointer, but munmap takes a mutable one.
    if (map) munmap(const_cast<uint8_t*>(map), map_size);
    map = nullptr;
    map_size = 0;
    if (fd >= 0) ::close(fd);
    fd = -1;
    buffer.reset();
    buffered = 0;
}

bool StagingChunk::write(const uint8_t* bytes, uint64_t size) {
    // Refused while bytes are still buffered; flush zeroes buffered before calling it so its own
    // write passes this check.
    return fd >= 0 && buffered == 0 && write_all(fd, bytes, size);
}

bool StagingChunk::flush() {
    const uint64_t size = buffered;
    // Zeroed before writing, so a failed write drops the buffered bytes rather than keeping them
    // for a retry.
    buffered = 0;
    return size == 0 || write(buffer.get(), size);
}

bool StagingChunk::map_for_reading() {
    if (fd < 0) return false;
    // A map already covering the current length is reused; any other map is dropped and redone.
    if (map && map_size == bytes_written) return true;
    if (map) munmap(const_cast<uint8_t*>(map), map_size);
    map = nullptr;
    map_size = 0;
    // Nothing is staged once reading has begun.
    if (!flush()) return false;
    buffer.reset();
    // An empty file is not mapped, because mmap rejects length 0; map stays null and success is
    // still reported.
    if (bytes_written == 0) return true;
    void* address = mmap(nullptr, bytes_written, PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) return false;
    map = static_cast<const uint8_t*>(address);
    map_size = bytes_written;
    return true;
}

ViewportSceneBuilder::ViewportSceneBuilder(ViewportLayerTable technology_layers,
                                           std::optional<std::string> requested_top_cell,
                                           ErrorHandler* error, ViewportBuildSettings settings)
    : technology_layers(std::move(technology_layers)),
      requested_top_cell(std::move(requested_top_cell)),
      error_handler(error),
      settings(settings) {}

// Records the message and returns false so callers can write return fail(...).
bool ViewportSceneBuilder::fail(const char* message) {
    error_handler->set_error(message);
    return false;
}

bool ViewportSceneBuilder::scale_exactly(int64_t value, const char* context, int64_t& result) {
    // Taken only when the whole numerator fits int64; an overflowing product then falls through to
    // scale_to_range, not to the 128-bit branch.
    if (scale_denominator == 1 && scale_numerator <= uint64_t(INT64_MAX)) {
        // A whole number of database units per file unit: an exact product.
        if (!__builtin_mul_overflow(value, static_cast<int64_t>(scale_numerator), &result))
            return true;
    } else if (scale_denominator > 0) {
        // value × n / d rounded half away from zero, as scale_to_range does, in 128 bits when the
        // product fits (the file's units are exact ratios of large powers of two).
        using u128 = unsigned __int128;
        // Magnitude of value, computed with unsigned negation so INT64_MIN gives 2^63 without
        // signed overflow.
        const u128 v = value < 0 ? u128(0) - u128(value) : u128(value);
        const u128 d = scale_denominator;
        u128 product;
        if (!__builtin_mul_overflow(v, scale_numerator, &product)) {
            // Units read from a file are binary fractions: the denominator is then a power of
            // two, and the quotient a shift.
            u128 q = scale_shift >= 0 ? product >> scale_shift : product / d;
            const u128 r = scale_shift >= 0 ? product & (d - 1) : product - q * d;
            // r ≥ d − r means at least half remains, so the magnitude rounds up. For value −3 with
            // n = 5, d = 2 (shift 1): product 15, q = 7, r = 1, then q = 8 and the result is −8.
            if (r >= scale_denominator - r) q += 1;
            const bool negative = value < 0;
            // Accepts magnitudes up to 2^63 − 1, or exactly 2^63 when negative (INT64_MIN); larger
            // quotients go to scale_to_range.
            if (q < (u128(1) << 63) || (negative && q == (u128(1) << 63))) {
                result = negative ? static_cast<int64_t>(u128(0) - q) : static_cast<int64_t>(q);
                return true;
            }
        }
    }
    return layout::scale_to_range(value, unit_scale, int64_min, int64_max, result, *error_handler,
                                  context);
}

bool ViewportSceneBuilder::set_units(const layout::ExactRational& scale) {
    unit_scale = scale;
    // Cleared first so that a scale outside the 128-bit bound leaves scale_exactly on its
    // fallback.
    scale_numerator = scale_denominator = 0;
    near_factor = 0;
    near_limit = -1;
    near_factor_on_grid = false;
    // Both parts below 2^127 fit the 128-bit fields and keep whole × d ≤ n + d below 2^128 later
    // on.
    const layout::BigInt bound = layout::BigInt(1) << 127;
    if (scale.numerator > 0 && scale.numerator < bound && scale.denominator > 0 &&
        scale.denominator < bound) {
        const layout::BigInt mask = (layout::BigInt(1) << 64) - 1;
        auto to_u128 = [&](const layout::BigInt& v) {
            return (static_cast<unsigned __int128>(static_cast<uint64_t>(v >> 64)) << 64) |
                   static_cast<uint64_t>(v & mask);
        };
        scale_numerator = to_u128(scale.numerator);
        scale_denominator = to_u128(scale.denominator);
        const uint64_t high = static_cast<uint64_t>(scale_denominator >> 64);
        const uint64_t low = static_cast<uint64_t>(scale_denominator);
        // log2 of a power-of-two denominator, taken from its single set bit across both 64-bit
        // halves, and −1 otherwise; d = 1 gives shift 0 and mask d − 1 = 0.
        scale_shift = (scale_denominator & (scale_denominator - 1)) != 0 ? -1
                      : high != 0                                      ? 64 + std::countr_zero(high)
                                                                       : std::countr_zero(low);
        // A file unit read as a double is a binary fraction close to a whole number K of
        // database units: v × n / d = v × K + v × g / d with g = n − K × d, and while
        // 2 × |v × g| < d the rounded result is v × K exactly (half away from zero either way).
        using u128 = unsigned __int128;
        const u128 n = scale_numerator, d = scale_denominator;
        // n / d rounded half up.
        const u128 whole = n / d + (n % d >= d - n % d ? 1 : 0);
        if (whole >= 1 && whole <= uint64_t(INT64_MAX)) {
            const u128 lower = whole * d;  // no overflow: whole × d ≤ n + d < 2^128
            const u128 gap = lower > n ? lower - n : n - lower;
            // Largest |v| with 2 × |v| × gap < d. For n = 1024001, d = 1024: whole = 1000, gap =
            // 1, limit = 1023 / 2 = 511, so |v| ≤ 511 scales to exactly v × 1000. An exact ratio
            // (gap 0) is limited only by INT64_MAX.
            const u128 limit = gap == 0 ? u128(INT64_MAX) : (d - 1) / (2 * gap);
            near_factor = static_cast<int64_t>(whole);
            near_limit = static_cast<int64_t>(std::min<u128>(limit, u128(INT64_MAX)));
            near_factor_on_grid = settings.grid > 0 && near_factor % settings.grid == 0;
        }
    }
    unit_factor = layout::rational_to_double(scale);
    // Required even when the exact fields were filled.
    if (unit_factor > 0 && std::isfinite(unit_factor)) return true;
    return fail("Viewport layout units are invalid.");
}

std::string ViewportSceneBuilder::unique_display_name(const std::string& name) {
    // The counter persists per name, so suffixes keep rising: repeats of A become A_DUPLICATE_1,
    // then A_DUPLICATE_2, skipping any suffix already used as a name.
    uint64_t& c = duplicate_counters[name];
    std::string result = name;
    if (c != 0 || used_display_names.contains(name)) {
        do {
            ++c;
            result = name + "_DUPLICATE_" + std::to_string(c);
        } while (used_display_names.contains(result));
    }
    used_display_names.insert(result);
    return result;
}

uint64_t ViewportSceneBuilder::begin_cell(const std::string& name) {
    std::string display = unique_display_name(name);
    // The old size becomes the new cell's index, which later events use to address it.
    const uint64_t i = cells.size();
    BuilderCell& cell = cells.emplace_back();
    cell.source_name = name;
    cell.display_name = display;
    source_name_index.emplace(name, i);
    display_name_index[display] = i;
    return i;
}

uint64_t ViewportSceneBuilder::add_synthetic_cell(const char* prefix) {
    const uint64_t n = synthetic_cell_counter++;
    // Synthetic names bypass unique_display_name but are reserved, so a later real cell of that
    // name gets a suffix; they never enter source_name_index.
    std::string name = prefix + std::to_string(n);
    const uint64_t s = cells.size();
    BuilderCell& cell = cells.emplace_back();
    cell.source_name = name;
    cell.display_name = name;
    cell.synthetic = true;
    used_display_names.insert(name);
    display_name_index[name] = s;
    return s;
}

bool ViewportSceneBuilder::add_geometry(uint64_t cell, GeometryEvent&& event,
                                        const layout::LayoutRepetition& repetition) {
    // Consecutive events on one layer skip the set insert.
    if (!has_last_layer_key || event.layer_key != last_layer_key) {
        layer_keys.insert(event.layer_key);
        last_layer_key = event.layer_key;
        has_last_layer_key = true;
    }
    if (repetition.kind == layout::LayoutRepetition::single)
        return stage_geometry(cell, std::move(event), false);
    // Read before event is moved away.
    const uint64_t source_value = event.source_value;
    const uint64_t s = add_synthetic_cell("_VELTRANE_VIEWPORT_");
    // The shape is staged once in its own synthetic cell, and the parent gets a placement at 0, 0
    // that carries the repetition.
    if (!stage_geometry(s, std::move(event), true)) return false;
    BuilderPlacement placement;
    placement.child_index = s;
    placement.placement.parent_cell = cell;
    placement.placement.source_value = source_value;
    if (!build_placement(0, 0, repetition, placement)) return false;
    cells[cell].placements.push_back(std::move(placement));
    return true;
}

bool ViewportSceneBuilder::label(uint64_t cell, const Layer& layer,
                                 std::vector<layout::LayoutPoint>& points, const std::string& text,
                                 int32_t anchor, double rotation, double magnification,
                                 bool x_reflection, const layout::LayoutRepetition& repetition,
                                 const std::shared_ptr<Properties>&, uint64_t position) {
    if (cell >= cells.size()) return fail("Viewport layout event names an unknown cell.");
    const uint64_t key = viewport_layer_key(layer.layer, layer.datatype);
    layer_keys.insert(key);
    // The layer key is registered even for a label with no points.
    if (points.empty()) return true;
    if (repetition.kind == layout::LayoutRepetition::single) {
        for (const layout::LayoutPoint& p : points) {
            ViewportPoint origin;
            // A scaling failure returns false after labels for earlier points were already added.
            if (!scale(p.x(), "layout label coordinate", origin.x) ||
                !scale(p.y(), "layout label coordinate", origin.y))
                return false;
            cells[cell].labels.push_back({key, cell, text, origin, rotation, magnification, anchor,
                                          x_reflection ? 1 : 0, position});
        }
        return true;
    }
    // One synthetic cell holds a single label at its origin; each point becomes a placement of it
    // carrying the repetition, so three points make three placements of one cell.
    const uint64_t s = add_synthetic_cell("_VELTRANE_VIEWPORT_LABEL_");
    cells[s].labels.push_back(
        {key, s, text, {0, 0}, rotation, magnification, anchor, x_reflection ? 1 : 0, position});
    for (const layout::LayoutPoint& p : points) {
        BuilderPlacement placement;
        placement.child_index = s;
        placement.placement.parent_cell = cell;
        placement.placement.source_value = position;
        if (!build_placement(p.x(), p.y(), repetition, placement)) return false;
        cells[cell].placements.push_back(std::move(placement));
    }
    return true;
}

bool ViewportSceneBuilder::reference(layout::ReferenceEvent& event) {
    if (event.cell >= cells.size()) return fail("Viewport layout event names an unknown cell.");
    BuilderPlacement placement;
    // Only the child's name is recorded; child_index is not set here.
    placement.child_name = std::move(event.target);
    placement.placement.parent_cell = event.cell;
    placement.placement.rotation = event.rotation;
    placement.placement.scaling = event.magnification;
    placement.placement.x_reflection = event.x_reflection;
    placement.placement.source_value = event.position;
    // Appended only after build_placement succeeds, so a failure leaves the parent's list
    // unchanged.
    if (!build_placement(event.origin.x(), event.origin.y(), event.repetition, placement))
        return false;
    cells[event.cell].placements.push_back(std::move(placement));
    return true;
}

void ViewportSceneBuilder::rename_cells(
    const std::unordered_map<std::string, std::string>& renames) {
    auto rename = [&](std::string& name) {
        auto it = renames.find(name);
        if (it != renames.end()) name = it->second;
    };
    for (BuilderCell& cell : cells) {
        // Synthetic cells keep their names; label texts and placement child names go through the
        // same map.
        if (!cell.synthetic) rename(cell.source_name);
        for (BuilderLabel& label : cell.labels) rename(label.text);
        for (BuilderPlacement& placement : cell.placements) rename(placement.child_name);
    }
    rebuild_name_indexes();
}

void ViewportSceneBuilder::rebuild_name_indexes() {
    source_name_index.clear();
    display_name_index.clear();
    duplicate_counters.clear();
    used_display_names.clear();
    for (uint64_t i = 0; i < cells.size(); ++i) {
        BuilderCell& cell = cells[i];
        // Cells are visited in order, so the first real cell with a source name keeps it unchanged
        // and later ones get _DUPLICATE_ suffixes; synthetic names are only reserved.
        if (cell.synthetic) {
            used_display_names.insert(cell.display_name);
        } else {
            cell.display_name = unique_display_name(cell.source_name);
            source_name_index.emplace(cell.source_name, i);
        }
        display_name_index[cell.display_name] = i;
    }
}

}  // namespace ostra
