/*
 * Builds and caches S-bend section stamps from section_factory, keyed by absolute sideways offset,
 * and places bend and section references between two points. section_stamp accepts only a two-port
 * component whose left port faces 0, whose right port faces 180, lies further right and is higher
 * by exactly the offset. Every rejected offset is remembered in failed_sections, so the factory is
 * not asked again for that offset. A stamp's cost is the length of the first path in the first
 * layer, or dx + offset when that length is missing or fails, scaled by length_cost / grid_size.
 */
#include <cstdlib>

#include "component/component.hpp"
#include "path/path.hpp"
#include "routing/router/optical_router.hpp"
#include "technology/port.hpp"

namespace ostra {

const ComponentStamp<2>* OpticalRouter::section_stamp(int64_t offset) {
    if (offset == 0 || !section_factory) return nullptr;
    const int64_t a = std::llabs(offset);
    if (auto it = section_stamps.find(a); it != section_stamps.end()) return &it->second;
    if (failed_sections.contains(a)) return nullptr;
    // The factory is called while caller_lock is held.
    const HeldCallerLock held(caller_lock);
    std::shared_ptr<Component> section = section_factory(a);
    if (!section || section->ports.size() != 2) {
        failed_sections.insert(a);
        return nullptr;
    }
    ComponentStamp<2> stamp;
    stamp.reference = Reference(section, {0, 0}, 0.0, 1.0, false);
    auto first = section->ports.begin();
    auto second = std::next(first);
    // The port with the smaller x is the entry; on a tie the first port in the map is used.
    bool first_is_entry = first->second->center.x() <= second->second->center.x();
    const auto& entry = first_is_entry ? *first : *second;
    const auto& exit = first_is_entry ? *second : *first;
    // Slots 4 and 5 are overwritten for each new section.
    port_names[4] = entry.first;
    port_names[5] = exit.first;
    auto [entry_direction, entry_exact] = quantize_direction(entry.second->input_direction);
    auto [exit_direction, exit_exact] = quantize_direction(exit.second->input_direction);
    const int64_t dx = exit.second->center.x() - entry.second->center.x();
    const int64_t dy = exit.second->center.y() - entry.second->center.y();
    if (!entry_exact || !exit_exact || entry_direction != 0 || exit_direction != 180 || dx <= 0 ||
        dy != a) {
        failed_sections.insert(a);
        return nullptr;
    }
    // Shifts the component so the entry port lies at the origin.
    stamp.reference.origin = -entry.second->center;
    ErrorHandler local;
    double cost = 0.0;
    if (!section->structures.empty()) {
        const auto& first_layer = section->structures.begin()->second;
        if (!first_layer.empty() && first_layer.front()->kind == StructureKind::Path) {
            double length = static_cast<const Path&>(*first_layer.front()).length(false, local);
            cost = local.level > 0 ? 0.0 : length * length_cost / double(grid_size);
        }
    }
    // For example, dx 40, offset 6, length_cost 1 and grid_size 2 give 23.
    if (cost == 0.0) cost = double(dx + a) * length_cost / double(grid_size);
    stamp.cost = cost;
    if (!create_stamp<2>(stamp, {port_names[4], port_names[5]}, 4, local)) {
        failed_sections.insert(a);
        return nullptr;
    }
    return &section_stamps.emplace(a, std::move(stamp)).first->second;
}

namespace {

std::shared_ptr<Reference> copy_stamp_reference(const Reference& reference) {
    if (!reference.component) return nullptr;
    return std::make_shared<Reference>(reference);
}

}  // namespace

std::shared_ptr<Reference> make_stamp_reference(const ComponentStamp<2>& stamp, int32_t a,
                                                int32_t b, Vector2i p, Vector2i q, bool bend90) {
    // When `a` is not an axis direction, the bend is placed from the other end: the reverse of an
    // axis `b` (180 otherwise) is used, and p and q are swapped.
    if (!is_axis_direction(a)) {
        a = (b >= 0 && b < 360 && b % 90 == 0) ? (b + 180) % 360 : 180;
        std::swap(p, q);
    }
    auto r = copy_stamp_reference(stamp.reference);
    if (!r) return nullptr;
    int64_t u = 0, w = 0;
    if (!bend90) {
        u = std::llabs(p.x() - q.x());
        w = std::llabs(p.y() - q.y());
    }
    Vector2i corner;
    bool reflected = false;
    // For 90-degree bends u and w are 0, so with a = 0 the corner is (q.x, p.y); reflection is
    // chosen by which side of the entry line q lies.
    switch (a) {
        case 0: corner = {q.x() - w, p.y()}; reflected = q.y() < p.y(); break;
        case 90: corner = {p.x(), q.y() - u}; reflected = p.x() < q.x(); break;
        case 180: corner = {q.x() + w, p.y()}; reflected = p.y() < q.y(); break;
        default: corner = {p.x(), q.y() + u}; reflected = q.x() < p.x(); break;
    }
    r->transform(corner, reflected, double(a), 1.0);
    return r;
}

std::shared_ptr<Reference> place_section_reference(const ComponentStamp<2>& stamp,
                                                   int32_t direction, Vector2i p, Vector2i q) {
    auto r = copy_stamp_reference(stamp.reference);
    if (!r) return nullptr;
    bool reflected;
    switch (direction) {
        case 0: reflected = q.y() < p.y(); break;
        case 90: reflected = p.x() < q.x(); break;
        case 180: reflected = p.y() < q.y(); break;
        case 270: reflected = q.x() < p.x(); break;
        // Directions other than the four axes return the copy unmoved.
        default: return r;
    }
    r->transform(p, reflected, double(direction), 1.0);
    return r;
}

std::shared_ptr<Reference> OpticalRouter::make_bend_reference(int32_t entry, int32_t exit,
                                                              Vector2i p, Vector2i q) const {
    return make_stamp_reference(bend90_stamp, entry, exit, p, q, true);
}

std::shared_ptr<Reference> OpticalRouter::make_section_reference(int32_t direction,
                                                                 int64_t offset, Vector2i p,
                                                                 Vector2i q) {
    const ComponentStamp<2>* stamp = section_stamp(offset);
    if (!stamp) return nullptr;
    return place_section_reference(*stamp, direction, p, q);
}

// Builds a fresh component on each call, bypassing the stamp cache.
std::shared_ptr<Component> OpticalRouter::make_s_bend(int64_t offset) const {
    if (!section_factory) return nullptr;
    return section_factory(std::llabs(offset));
}

}  // namespace ostra
