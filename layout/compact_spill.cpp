#include <cerrno>
#include <cstring>
#include <limits>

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

bool CompactOstraBuilder::compact_spilled_groups(const std::unordered_set<uint64_t>& kept) {
    SpillFile sorted = sort_spill_records(spill_file.get(), spill_record_count, group_canonical,
                                          *error_handler, "compact spill sort", temp_dir);
    spill_file.reset();
    if (!sorted) return false;
    const SpillRecordLess order{&group_canonical};

    std::vector<uint64_t> group_owner(groups.size(), cells.size());
    for (uint64_t cell = 0; cell < cells.size(); ++cell)
        for (uint64_t group : cells[cell].group_list) group_owner[group] = cell;

    ShapeGroups shape_groups;
    uint64_t shape_owner = no_cell;
    for (uint64_t group = 0; group < groups.size(); ++group) {
        if (interrupt_pending()) return fail(interrupted_message);
        const uint64_t count = group_instance_counts[group];
        const uint64_t cell = group_owner[group];
        const ReferenceKey* key = std::get_if<ReferenceKey>(&groups[group].key);
        bool placed = cell < cells.size() && kept.count(cell) > 0;
        std::shared_ptr<Component> target;
        if (placed && key) {
            target = resolve_target_component(key->cell_name, kept);
            placed = target != nullptr;
        }

        // The group's records, scaled when they are placements, into a file of its own; groups
        // too small to hold a lattice (most groups of a layout with little repetition) stay in
        // memory.
        const bool small = count <= max_unlatticed_group;
        OriginRecord small_origins[max_unlatticed_group];
        SpillFile group_file;
        if (placed && !small) {
            group_file.reset(open_spill_file(temp_dir));
            if (!group_file) return fail("unable to create compact group file");
        }
        bool presorted = true;
        OriginRecord previous{0, 0};
        for (uint64_t i = 0; i < count; ++i) {
            SpillRecord record;
            if (!read_spill_record(sorted.get(), record) || order.canonical(record.group) != group)
                return fail("invalid compact spill group ordering");
            if (!placed) continue;
            OriginRecord origin{record.x, record.y};
            if (key && (!scale_coordinate(origin.x, "GDSII SREF coordinate", origin.x) ||
                        !scale_coordinate(origin.y, "GDSII SREF coordinate", origin.y)))
                return false;
            if (small)
                small_origins[i] = origin;
            else if (!write_spill_origin(group_file.get(), origin.x, origin.y, *error_handler,
                                         "compact group"))
                return false;
            if (i > 0 &&
                (origin.y < previous.y || (origin.y == previous.y && origin.x < previous.x)))
                presorted = false;
            previous = origin;
        }
        if (!placed) continue;

        if (shape_owner != no_cell && shape_owner != cell &&
            !flush_shape_groups(shape_owner, shape_groups))
            return false;
        shape_owner = cell;
        if (small) {
            for (uint64_t i = 0; i < count; ++i)
                if (!place_group_instance(cell, group, target, small_origins[i].x,
                                          small_origins[i].y))
                    return false;
            continue;
        }
        if (!rewind_spill_file(group_file.get()))
            return fail("unable to rewind compact group file");

        auto place_all = [&](std::FILE* file, uint64_t n, const char* message) {
            for (uint64_t i = 0; i < n; ++i) {
                OriginRecord origin;
                if (!read_spill_record(file, origin)) return fail(message);
                if (!place_group_instance(cell, group, target, origin.x, origin.y)) return false;
            }
            return true;
        };
        LatticeCallback callback;
        if (key)
            callback = [&](const Lattice& lattice) {
                return add_reference_lattice(cell, group, target, lattice);
            };
        else
            callback = [&](const Lattice& lattice) {
                return add_geometry_lattice(cell, group, lattice, shape_groups);
            };
        SpillFile rows_left, columns_left;
        uint64_t rows_left_count = 0, columns_left_count = 0;
        if (!recover_lattices(group_file.get(), count, 0, presorted, callback, rows_left,
                              rows_left_count, *error_handler, temp_dir))
            return false;
        group_file.reset();
        if (!recover_lattices(rows_left.get(), rows_left_count, 1, false, callback, columns_left,
                              columns_left_count, *error_handler, temp_dir))
            return false;
        rows_left.reset();
        if (!place_all(columns_left.get(), columns_left_count, "unable to read compact leftovers"))
            return false;
    }
    sorted.reset();
    return shape_owner == no_cell || flush_shape_groups(shape_owner, shape_groups);
}

}  // namespace ostra::layout
