/*
 * Turns the lattices that compact finishing recovers into layout objects. Geometry lattices are
 * bucketed by lattice shape (columns, rows, spacing) in ShapeGroups until shape_flush_count are
 * held. Each shape's bucket then becomes one compact component holding every entry's geometry at
 * its offset from a common anchor, shared over the load by content key. That component is
 * referenced from the cell at the anchor with the shape's repetition. Reference lattices become
 * one repeated Reference to the placed component, and instances outside every lattice become a
 * plain structure or a 1×1 reference.
 */
#include "layout/compact_components.hpp"

#include <algorithm>
#include <limits>

#include "core/units.hpp"
#include "component/component.hpp"
#include "component/reference.hpp"
#include "layout/compact_builder.hpp"

namespace ostra::layout {

namespace {

// Writes the two's-complement bits as eight bytes, most significant first; the fixed width keeps
// consecutive key parts from running together (-1 gives eight 0xff bytes).
void append_i64(std::string& out, int64_t value) {
    const uint64_t bits = static_cast<uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(bits >> shift));
}

}  // namespace

// Prefix plus 16 lowercase hex digits of a 64-bit hash that xors in each byte and then multiplies.
// Equal content keys give equal base names, so the caller must still resolve collisions with other
// names.
std::string compact_component_base_name(const std::string& content_key) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : content_key) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::string name = compact_component_prefix;
    for (int shift = 60; shift >= 0; shift -= 4) name.push_back(digits[(hash >> shift) & 0xF]);
    return name;
}

bool CompactOstraBuilder::add_geometry_lattice(uint64_t cell, uint64_t group,
                                               const Lattice& lattice,
                                               ShapeGroups& shape_groups) {
    // Lattices with the same counts and spacing share a bucket whatever their group or origin.
    const LatticeShape shape{lattice.columns, lattice.rows, lattice.spacing[0],
                             lattice.spacing[1]};
    shape_groups.shapes[shape].push_back(ShapeEntry{group, lattice.origin[0], lattice.origin[1]});
    // The count covers lattices of every shape together; below the limit they stay buffered in
    // shape_groups.
    if (++shape_groups.lattice_count < shape_flush_count) return true;
    return flush_shape_groups(cell, shape_groups);
}

bool CompactOstraBuilder::flush_shape_groups(uint64_t cell, ShapeGroups& shape_groups) {
    // On a failure it returns before clearing, so the buckets not yet emitted stay in
    // shape_groups.
    for (auto& [shape, entries] : shape_groups.shapes)
        if (!emit_compact_components(cell, shape, entries)) return false;
    shape_groups.shapes.clear();
    shape_groups.lattice_count = 0;
    return true;
}

bool CompactOstraBuilder::emit_compact_components(uint64_t cell, const LatticeShape& shape,
                                                  std::vector<ShapeEntry> entries) {
    // Every group is checked before anything is built, so a bad entry leaves no partial component.
    for (const ShapeEntry& entry : entries)
        if (entry.group >= groups.size() || !groups[entry.group].is_geometry())
            return fail("invalid compact area group");

    // Entries in the order of their key bytes, then x, then y, so that the same composite gives
    // the same content key whatever the order in which its lattices were found.
    struct Sorted {
        const ShapeEntry* entry;
        const std::string* key;
    };
    // Key bytes are built once per group even when it appears in several entries; std::map nodes
    // do not move on insertion, so the pointers kept in sorted stay valid.
    std::map<uint64_t, std::string> key_bytes;
    std::vector<Sorted> sorted;
    sorted.reserve(entries.size());
    for (const ShapeEntry& entry : entries) {
        auto found = key_bytes.find(entry.group);
        if (found == key_bytes.end())
            found = key_bytes
                        .emplace(entry.group,
                                 geometry_key_bytes(std::get<GeometryKey>(groups[entry.group].key)))
                        .first;
        sorted.push_back(Sorted{&entry, &found->second});
    }
    std::sort(sorted.begin(), sorted.end(), [](const Sorted& a, const Sorted& b) {
        if (*a.key != *b.key) return *a.key < *b.key;
        if (a.entry->x != b.entry->x) return a.entry->x < b.entry->x;
        return a.entry->y < b.entry->y;
    });

    // The anchor takes the minimum x and the minimum y separately, so it need not be any entry's
    // origin: entries (10,5) and (3,20) give anchor (3,5) and offsets (7,0) and (0,15).
    int64_t anchor_x = std::numeric_limits<int64_t>::max();
    int64_t anchor_y = std::numeric_limits<int64_t>::max();
    for (const ShapeEntry& entry : entries) {
        anchor_x = std::min(anchor_x, entry.x);
        anchor_y = std::min(anchor_y, entry.y);
    }
    std::string content_key;
    bool offsets_fit = true;
    for (const Sorted& item : sorted) {
        // 128-bit differences, because an origin minus a far smaller anchor can exceed the int64
        // range.
        const __int128 dx = __int128(item.entry->x) - anchor_x;
        const __int128 dy = __int128(item.entry->y) - anchor_y;
        if (!fits_int64(dx) || !fits_int64(dy)) {
            offsets_fit = false;
            break;
        }
        // The key holds only group bytes and offsets, never the anchor, so the same composite at
        // another position reuses the same component.
        content_key += *item.key;
        append_i64(content_key, static_cast<int64_t>(dx));
        append_i64(content_key, static_cast<int64_t>(dy));
    }
    // Each entry is then emitted alone; there its own origin is the anchor, so its offsets are
    // zero.
    if (!offsets_fit) {
        if (entries.size() == 1)
            return fail("compact composite offset exceeds the coordinate range");
        // Too far apart to share an anchor: each lattice gets a composite of its own.
        for (const Sorted& item : sorted)
            if (!emit_compact_components(cell, shape, {*item.entry})) return false;
        return true;
    }

    std::shared_ptr<Component> compact_component;
    auto found = compact_components.find(content_key);
    if (found != compact_components.end()) {
        compact_component = found->second;
    } else {
        const std::string base = compact_component_base_name(content_key);
        std::string name = base;
        // Suffixes _1, _2, … are tried until the name is absent from used_names, and the chosen
        // name is then reserved there.
        for (uint64_t k = 1; used_names.count(name); ++k) name = base + "_" + std::to_string(k);
        used_names.insert(name);
        compact_component = make_component(name, technology);
        for (const Sorted& item : sorted) {
            const GeometryKey& key = std::get<GeometryKey>(groups[item.entry->group].key);
            // Structures sit at their offsets from the anchor, which keeps the component
            // independent of where it is placed.
            auto structure = make_group_structure(key, item.entry->x - anchor_x,
                                                  item.entry->y - anchor_y, true, *error_handler);
            if (!structure) return false;
            compact_component->structures[key.layer].push_back(std::move(structure));
        }
        compact_components.emplace(std::move(content_key), compact_component);
    }
    // The composite is placed unrotated, unmagnified and unreflected at the anchor; the shape's
    // repetition repeats the whole composite.
    Repetition repetition;
    repetition.columns = shape.columns;
    repetition.rows = shape.rows;
    repetition.spacing = Vector2i{shape.spacing_x, shape.spacing_y};
    cells[cell].component->references.push_back(std::make_shared<Reference>(
        std::move(compact_component), Vector2i{anchor_x, anchor_y}, 0.0, 1.0, false,
        repetition));
    return true;
}

bool CompactOstraBuilder::add_reference_lattice(uint64_t cell, uint64_t group,
                                                const std::shared_ptr<Component>& target,
                                                const Lattice& lattice) {
    // The group key carries the transform and properties common to every placement in the group.
    const ReferenceKey& key = std::get<ReferenceKey>(groups[group].key);
    Repetition repetition;
    repetition.columns = lattice.columns;
    repetition.rows = lattice.rows;
    repetition.spacing = lattice.spacing;
    auto reference = std::make_shared<Reference>(target, lattice.origin, key.rotation,
                                                 key.magnification, key.x_reflection, repetition);
    // Null properties stay null.
    reference->properties = key.properties ? make_properties_copy(*key.properties) : nullptr;
    cells[cell].component->references.push_back(std::move(reference));
    return true;
}

bool CompactOstraBuilder::place_group_instance(uint64_t cell, uint64_t group,
                                               const std::shared_ptr<Component>& target,
                                               int64_t x, int64_t y) {
    // Geometry groups ignore target. Reference groups need a non-null target and become a 1×1
    // lattice with zero spacing at (x, y).
    if (group >= groups.size()) return fail("invalid compact origin group");
    if (const GeometryKey* key = std::get_if<GeometryKey>(&groups[group].key)) {
        auto structure = make_group_structure(*key, x, y, true, *error_handler);
        if (!structure) return false;
        cells[cell].component->structures[key->layer].push_back(std::move(structure));
        return true;
    }
    if (!target) return fail("invalid compact origin group");
    return add_reference_lattice(cell, group, target, Lattice{{x, y}, 1, 1, {0, 0}});
}

}  // namespace ostra::layout
