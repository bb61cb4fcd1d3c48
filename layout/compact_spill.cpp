#include <cerrno>
#include <cstring>
#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <utility>

#include "core/interrupt.hpp"
#include "layout/compact_builder.hpp"
#include "layout/spill_sort.hpp"

namespace ostra::layout {

namespace {

constexpr uint64_t no_cell = std::numeric_limits<uint64_t>::max();
constexpr uint64_t origin_bytes = sizeof(OriginRecord);
// Groups of this many instances or fewer are placed one by one: a lattice needs more.
constexpr uint64_t max_unlatticed_group = 3;

}  // namespace

bool CompactOstraBuilder::record_group_origin(uint64_t group, int64_t x, int64_t y) {
    ++group_instance_counts[group];
    if (!spill_file) {
        if (workspace_bytes + origin_bytes <= workspace_limit) {
            groups[group].origins.push_back(LayoutPoint{x, y});
            workspace_bytes += origin_bytes;
            return true;
        }
        if (!spill_workspace()) return false;
    }
    if (!write_spill_record(spill_file.get(), SpillRecord{group, x, y}))
        return fail("Unable to write compact-layout spill file");
    ++spill_record_count;
    return true;
}

bool CompactOstraBuilder::spill_workspace() {
    spill_file.reset(open_spill_file(temp_dir));
    if (!spill_file)
        return fail(std::string("Unable to create compact-layout spill file: ") +
                    std::strerror(errno));
    for (uint64_t group = 0; group < groups.size(); ++group) {
        std::vector<LayoutPoint>& origins = groups[group].origins;
        for (const LayoutPoint& origin : origins) {
            if (!write_spill_record(spill_file.get(), SpillRecord{group, origin[0], origin[1]}))
                return fail("Unable to write compact-layout spill file");
            ++spill_record_count;
        }
        std::vector<LayoutPoint>().swap(origins);
    }
    workspace_bytes = 0;
    return true;
}

namespace {

constexpr uint32_t no_batch = std::numeric_limits<uint32_t>::max();
// Batches besides the one kept in memory that one pass over the spill file writes to files.
constexpr uint64_t batch_files_per_pass = 32;
// Spill records read at a time.
constexpr uint64_t read_chunk_records = 16384;

// Consecutive groups (by id) whose origins are worked on in memory together, or one group too
// large for memory, worked on through files.
struct SpilledBatch {
    uint64_t first_group = 0;
    uint64_t end_group = 0;
    uint64_t origins = 0;
    bool in_memory = true;
    // The batch's records once a pass over the spill file has written them: SpillRecords of
    // the canonical group for a batch in memory, OriginRecords for a single group.
    SpillFile file;
};

// Origins by y then x, the order of the sorted spill.
constexpr auto by_rows = [](const LayoutPoint& a, const LayoutPoint& b) {
    return a[1] != b[1] ? a[1] < b[1] : a[0] < b[0];
};

// Origins by x then y, the order of lattice recovery's leftovers.
constexpr auto by_columns = [](const LayoutPoint& a, const LayoutPoint& b) {
    return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1];
};

// Sorts the keys by their bytes from first_byte up (the lower bytes keep the order they have):
// least significant byte first, one stable counting pass per byte that is not the same in every
// key.
void sort_keys(std::vector<uint64_t>& keys, int first_byte) {
    uint64_t all = ~uint64_t(0), any = 0;
    for (uint64_t key : keys) {
        all &= key;
        any |= key;
    }
    const uint64_t varying = all ^ any;
    std::vector<uint64_t> sorted(keys.size());
    std::array<std::size_t, 256> count;
    for (int digit = first_byte; digit < 8; ++digit) {
        if (((varying >> (8 * digit)) & 0xff) == 0) continue;
        count.fill(0);
        for (uint64_t key : keys) ++count[(key >> (8 * digit)) & 0xff];
        std::size_t start = 0;
        for (std::size_t& c : count) start += std::exchange(c, start);
        for (uint64_t key : keys) sorted[count[(key >> (8 * digit)) & 0xff]++] = key;
        keys.swap(sorted);
    }
}

// Sorts origins by rows. Where both coordinates span less than 2^32, each origin packs into one
// 64-bit key (y above x, both relative to their least value) whose integer order is the row
// order, and the keys are sorted instead; origins that come in ascending x (column after column,
// as arrays are often written) need only be sorted stably by their y bytes.
void sort_by_rows(std::span<LayoutPoint> origins) {
    if (std::is_sorted(origins.begin(), origins.end(), by_rows)) return;
    int64_t low[2] = {origins[0][0], origins[0][1]}, high[2] = {low[0], low[1]};
    for (const LayoutPoint& p : origins)
        for (int axis = 0; axis < 2; ++axis) {
            low[axis] = std::min(low[axis], p[axis]);
            high[axis] = std::max(high[axis], p[axis]);
        }
    constexpr uint64_t narrow = uint64_t(1) << 32;
    if (uint64_t(high[0]) - uint64_t(low[0]) >= narrow ||
        uint64_t(high[1]) - uint64_t(low[1]) >= narrow) {
        std::sort(origins.begin(), origins.end(), by_rows);
        return;
    }
    std::vector<uint64_t> keys(origins.size());
    for (std::size_t i = 0; i < origins.size(); ++i)
        keys[i] = (uint64_t(origins[i][1]) - uint64_t(low[1])) << 32 |
                  (uint64_t(origins[i][0]) - uint64_t(low[0]));
    const bool ascending_x =
        std::is_sorted(origins.begin(), origins.end(),
                       [](const LayoutPoint& a, const LayoutPoint& b) { return a[0] < b[0]; });
    sort_keys(keys, ascending_x ? 4 : 0);
    for (std::size_t i = 0; i < origins.size(); ++i)
        origins[i] = LayoutPoint{static_cast<int64_t>(uint64_t(low[0]) + (keys[i] & (narrow - 1))),
                                 static_cast<int64_t>(uint64_t(low[1]) + (keys[i] >> 32))};
}

}  // namespace

// The spill file holds every origin of the load. One pass over it sorts them by group into
// batches of at most batch_limit origins, consecutive in group id: the first batch of the pass
// goes straight to memory, up to batch_files_per_pass further ones to files of their own, read
// back when their turn comes. A group of more origins than batch_limit goes to a file of its
// own and through the file form of lattice recovery. The groups are then placed in id order,
// exactly as from the externally sorted spill: groups of up to three instances in (y, x) order
// of their file coordinates, larger groups as their lattices and then their leftovers in (x, y)
// order.
bool CompactOstraBuilder::compact_spilled_groups(const std::unordered_set<uint64_t>& kept) {
    const uint64_t group_count = groups.size();
    std::vector<uint64_t> group_owner(group_count, cells.size());
    for (uint64_t cell = 0; cell < cells.size(); ++cell)
        for (uint64_t group : cells[cell].group_list) group_owner[group] = cell;
    auto is_kept = [&](uint64_t cell) { return cell < cells.size() && kept.count(cell) > 0; };

    std::vector<SpilledBatch> batches;
    std::vector<uint32_t> batch_of(group_count, no_batch);
    for (uint64_t group = 0; group < group_count; ++group) {
        const uint64_t count = group_instance_counts[group];
        if (count == 0 || !is_kept(group_owner[group])) continue;
        if (const ReferenceKey* key = std::get_if<ReferenceKey>(&groups[group].key))
            if (!is_kept(target_cell(key->cell_name))) continue;
        if (count > batch_limit) {
            batches.push_back(SpilledBatch{group, group + 1, count, false, {}});
        } else {
            if (batches.empty() || !batches.back().in_memory ||
                batches.back().origins + count > batch_limit)
                batches.push_back(SpilledBatch{group, group + 1, 0, true, {}});
            batches.back().end_group = group + 1;
            batches.back().origins += count;
        }
        batch_of[group] = static_cast<uint32_t>(batches.size() - 1);
    }

    // The batch in memory: its origins, group after group, and where each group starts.
    uint64_t loaded = batches.size();
    std::vector<LayoutPoint> memory;
    std::vector<uint64_t> group_start, group_fill;
    auto prepare_memory = [&](uint64_t b) {
        const SpilledBatch& batch = batches[b];
        memory.resize(batch.origins);
        group_start.assign(batch.end_group - batch.first_group + 1, 0);
        for (uint64_t group = batch.first_group; group < batch.end_group; ++group)
            group_start[group - batch.first_group + 1] =
                group_start[group - batch.first_group] +
                (batch_of[group] == b ? group_instance_counts[group] : 0);
        group_fill.assign(group_start.begin(), group_start.end() - 1);
        loaded = b;
    };
    auto keep_in_memory = [&](uint64_t group, int64_t x, int64_t y) {
        const uint64_t i = group - batches[loaded].first_group;
        if (group_fill[i] == group_start[i + 1]) return false;
        memory[group_fill[i]++] = LayoutPoint{x, y};
        return true;
    };

    // One pass over the spill file for the batches from first on; the spill file is closed
    // after the pass that reaches the last batch. The first pass also checks that every group
    // has the number of records it counted.
    uint64_t next_pass = 0;
    auto partition = [&](uint64_t first) {
        const uint64_t end = std::min<uint64_t>(batches.size(), first + 1 + batch_files_per_pass);
        const bool first_in_memory = first < end && batches[first].in_memory;
        for (uint64_t b = first; b < end; ++b) {
            if (b == first && first_in_memory) continue;
            batches[b].file.reset(open_spill_file(temp_dir));
            if (!batches[b].file) return fail("unable to create compact group file");
        }
        if (first_in_memory) prepare_memory(first);
        const bool counting = first == 0;
        std::vector<uint64_t> seen(counting ? group_count : 0, 0);
        if (!rewind_spill_file(spill_file.get()))
            return fail("compact spill sort: unable to rewind input");
        std::vector<SpillRecord> chunk(std::min(spill_record_count, read_chunk_records));
        for (uint64_t remaining = spill_record_count; remaining > 0;) {
            if (interrupt_pending()) return fail(interrupted_message);
            const uint64_t n = std::min(remaining, read_chunk_records);
            if (fread_unlocked(chunk.data(), sizeof(SpillRecord), n, spill_file.get()) != n)
                return fail("compact spill sort: unable to read sort input");
            remaining -= n;
            for (uint64_t i = 0; i < n; ++i) {
                const SpillRecord& record = chunk[i];
                if (record.group >= group_count)
                    return fail("invalid compact spill group ordering");
                const uint64_t group =
                    group_canonical.empty() ? record.group : group_canonical[record.group];
                if (counting) ++seen[group];
                const uint64_t b = batch_of[group];
                if (b == no_batch || b < first || b >= end) continue;
                bool written;
                if (b == first && first_in_memory)
                    written = keep_in_memory(group, record.x, record.y);
                else if (batches[b].in_memory)
                    written = write_spill_record(batches[b].file.get(),
                                                 SpillRecord{group, record.x, record.y});
                else
                    written = write_spill_record(batches[b].file.get(),
                                                 OriginRecord{record.x, record.y});
                if (!written)
                    return fail(b == first && first_in_memory
                                    ? "invalid compact spill group ordering"
                                    : "compact group: unable to write temporary origin");
            }
        }
        if (counting)
            for (uint64_t group = 0; group < group_count; ++group)
                if (seen[group] != group_instance_counts[group])
                    return fail("invalid compact spill group ordering");
        for (uint64_t b = first; b < end; ++b)
            if (batches[b].file && !rewind_spill_file(batches[b].file.get()))
                return fail("unable to rewind compact group file");
        next_pass = end;
        if (end == batches.size()) spill_file.reset();
        return true;
    };
    // A batch written by a pass, read back into memory.
    auto load_batch = [&](uint64_t b) {
        prepare_memory(b);
        std::FILE* file = batches[b].file.get();
        std::vector<SpillRecord> chunk(std::min(batches[b].origins, read_chunk_records));
        for (uint64_t remaining = batches[b].origins; remaining > 0;) {
            if (interrupt_pending()) return fail(interrupted_message);
            const uint64_t n = std::min(remaining, read_chunk_records);
            if (fread_unlocked(chunk.data(), sizeof(SpillRecord), n, file) != n)
                return fail("unable to read compact group");
            remaining -= n;
            for (uint64_t i = 0; i < n; ++i)
                if (chunk[i].group < batches[b].first_group ||
                    chunk[i].group >= batches[b].end_group ||
                    !keep_in_memory(chunk[i].group, chunk[i].x, chunk[i].y))
                    return fail("invalid compact spill group ordering");
        }
        batches[b].file.reset();
        return true;
    };

    if (!partition(0)) return false;
    ShapeGroups shape_groups;
    uint64_t shape_owner = no_cell;
    for (uint64_t group = 0; group < group_count; ++group) {
        if (interrupt_pending()) return fail(interrupted_message);
        const uint64_t count = group_instance_counts[group];
        const uint64_t cell = group_owner[group];
        const ReferenceKey* key = std::get_if<ReferenceKey>(&groups[group].key);
        bool placed = is_kept(cell);
        std::shared_ptr<Component> target;
        if (placed && key) {
            target = resolve_target_component(key->cell_name, kept);
            placed = target != nullptr;
        }
        if (!placed) continue;
        if (shape_owner != no_cell && shape_owner != cell &&
            !flush_shape_groups(shape_owner, shape_groups))
            return false;
        shape_owner = cell;
        if (count == 0) continue;

        const uint64_t b = batch_of[group];
        if (b == no_batch) return fail("invalid compact spill group ordering");
        if (b >= next_pass && !partition(b)) return false;
        if (!batches[b].in_memory) {
            SpillFile file = std::move(batches[b].file);
            if (!place_spilled_group(cell, group, target, file, count, shape_groups))
                return false;
            continue;
        }
        if (loaded != b && !load_batch(b)) return false;
        const uint64_t i = group - batches[b].first_group;
        if (!place_group_origins(cell, group, target,
                                 std::span(memory).subspan(group_start[i], count), shape_groups))
            return false;
    }
    spill_file.reset();
    return shape_owner == no_cell || flush_shape_groups(shape_owner, shape_groups);
}

bool CompactOstraBuilder::place_group_origins(uint64_t cell, uint64_t group,
                                              const std::shared_ptr<Component>& target,
                                              std::span<LayoutPoint> origins,
                                              ShapeGroups& shape_groups) {
    const bool placements = std::holds_alternative<ReferenceKey>(groups[group].key);
    auto scale = [&](std::span<LayoutPoint> points) {
        if (placements)
            for (LayoutPoint& origin : points)
                for (int axis = 0; axis < 2; ++axis)
                    if (!scale_coordinate(origin[axis], "GDSII SREF coordinate", origin[axis]))
                        return false;
        return true;
    };
    if (origins.size() <= max_unlatticed_group) {
        std::sort(origins.begin(), origins.end(), by_rows);
        if (!scale(origins)) return false;
        for (const LayoutPoint& origin : origins)
            if (!place_group_instance(cell, group, target, origin[0], origin[1])) return false;
        return true;
    }
    if (!scale(origins)) return false;
    // In the order of the first recovery pass, which then finds them sorted; lattices and
    // leftovers depend only on the coordinates.
    sort_by_rows(origins);
    std::vector<bool> covered(origins.size(), false);
    std::vector<Lattice> lattices;
    recover_lattices_in_memory(origins, 0, covered, lattices);
    recover_lattices_in_memory(origins, 1, covered, lattices);
    for (const Lattice& lattice : lattices)
        if (!(placements ? add_reference_lattice(cell, group, target, lattice)
                         : add_geometry_lattice(cell, group, lattice, shape_groups)))
            return false;
    std::vector<LayoutPoint> leftovers;
    for (uint64_t i = 0; i < origins.size(); ++i)
        if (!covered[i]) leftovers.push_back(origins[i]);
    std::sort(leftovers.begin(), leftovers.end(), by_columns);
    for (const LayoutPoint& origin : leftovers)
        if (!place_group_instance(cell, group, target, origin[0], origin[1])) return false;
    return true;
}

bool CompactOstraBuilder::place_spilled_group(uint64_t cell, uint64_t group,
                                              const std::shared_ptr<Component>& target,
                                              SpillFile& origins, uint64_t count,
                                              ShapeGroups& shape_groups) {
    const bool placements = std::holds_alternative<ReferenceKey>(groups[group].key);
    SpillFile group_file;
    if (placements) {
        // The file coordinates of placements, scaled into a file of their own.
        group_file.reset(open_spill_file(temp_dir));
        if (!group_file) return fail("unable to create compact group file");
        for (uint64_t i = 0; i < count; ++i) {
            OriginRecord origin;
            if (!read_spill_record(origins.get(), origin))
                return fail("unable to read compact group");
            if (!scale_coordinate(origin.x, "GDSII SREF coordinate", origin.x) ||
                !scale_coordinate(origin.y, "GDSII SREF coordinate", origin.y) ||
                !write_spill_origin(group_file.get(), origin.x, origin.y, *error_handler,
                                    "compact group"))
                return false;
        }
        origins.reset();
        if (!rewind_spill_file(group_file.get()))
            return fail("unable to rewind compact group file");
    } else {
        group_file = std::move(origins);
    }

    LatticeCallback callback;
    if (placements)
        callback = [&](const Lattice& lattice) {
            return add_reference_lattice(cell, group, target, lattice);
        };
    else
        callback = [&](const Lattice& lattice) {
            return add_geometry_lattice(cell, group, lattice, shape_groups);
        };
    SpillFile rows_left, columns_left;
    uint64_t rows_left_count = 0, columns_left_count = 0;
    if (!recover_lattices(group_file.get(), count, 0, false, callback, rows_left, rows_left_count,
                          *error_handler, temp_dir))
        return false;
    group_file.reset();
    if (!recover_lattices(rows_left.get(), rows_left_count, 1, false, callback, columns_left,
                          columns_left_count, *error_handler, temp_dir))
        return false;
    rows_left.reset();
    for (uint64_t i = 0; i < columns_left_count; ++i) {
        OriginRecord origin;
        if (!read_spill_record(columns_left.get(), origin))
            return fail("unable to read compact leftovers");
        if (!place_group_instance(cell, group, target, origin.x, origin.y)) return false;
    }
    return true;
}

}  // namespace ostra::layout
