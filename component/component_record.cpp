// Object-store records of components (version 1) and references (version 0).

#include <algorithm>
#include <cmath>
#include <ostream>

#include "circuit/model.hpp"
#include "component/component.hpp"
#include "component/detail/hierarchy_walk.hpp"
#include "component/update_kwargs.hpp"
#include "core/codec/fixed_width.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/codec/record_header.hpp"
#include "core/codec/record_input.hpp"
#include "core/config_data.hpp"
#include "core/parametric_data.hpp"
#include "geometry/label.hpp"
#include "technology/detail/record_helpers.hpp"
#include "technology/detail/structure_codec.hpp"
#include "technology/layer_spec.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"

namespace ostra {

namespace {

// Version 1 records add the virtual nets after the virtual connections; the reader checks the
// stored record version and skips the nets for version 0 records.
constexpr uint8_t component_version = 1;
constexpr uint8_t reference_version = 0;

// Each bit marks an optional field of a reference record that is written only when it differs from
// the reader's default. For example, a reference at origin (5, -3) with every other field at its
// default stores flags 0x01 followed by two zigzag varints.
enum : uint8_t {
    has_origin = 0x01,
    has_rotation = 0x02,
    has_scaling = 0x04,
    is_reflected = 0x08,
    has_repetition = 0x10,
    has_update_kwargs = 0x20,
};

void write_location(std::ostream& out, int64_t location) {
    // A negative location returned by write_object is stored as 0; non-negative locations are
    // written unchanged as varints.
    write_varint(out, static_cast<uint64_t>(location < 0 ? 0 : location));
}

// Writes the components below `component` bottom-up, so that the nested writes of the store
// stay shallow whatever the depth of the hierarchy, and every component's record comes after
// the records of the components it places (the reader relies on that). Refuses cycles.
bool write_dependencies_first(VtzStream& stream, const Component& component, ErrorHandler& error) {
    // Given to the post-order walk as the test for a component whose record this stream already
    // holds.
    auto written = [&](const Component* c) {
        return stream.uuid_index.contains(*c);
    };
    std::vector<const Component*> order;
    // When the walk fails it has already reported through `error`, and nothing has been written to
    // the store yet.
    if (!detail::hierarchy_post_order(component, order, &error, written)) return false;
    // Room in the identity index for what these components hold, made once for the whole
    // hierarchy instead of growing cell by cell.
    size_t held = 0;
    // Each component counts itself, its references, and every structure and label it holds. For
    // example, 2 references, 3 structures on one layer and 1 label add 1 + 2 + 3 + 1 = 7.
    for (const Component* c : order) {
        held += 1 + c->references.size();
        for (const auto& [layer, list] : c->structures) held += list.size();
        for (const auto& [layer, list] : c->labels) held += list.size();
    }
    stream.uuid_index.reserve(held);
    for (const Component* c : order) {
        // The top component is skipped here because its own record is written by the caller once
        // this returns.
        if (c == &component) continue;
        // write_object takes a shared pointer, so the component must already be owned by one for
        // shared_from_this to succeed.
        auto shared = const_cast<Component*>(c)->shared_from_this();
        write_object(stream, shared, false, error);
        // Stops at the first failed write; the components after it in the order are not written.
        if (error.failed()) return false;
    }
    return true;
}

// Writes the entry count, then, in map key order, each name followed by the location of its
// object's record. read_named in the component reader consumes exactly this layout.
template <class T>
void write_named(VtzStream& stream, std::ostream& out,
                 const std::map<std::string, std::shared_ptr<T>>& map, ErrorHandler& error) {
    write_varint(out, map.size());
    for (const auto& [name, object] : map) {
        write_length_prefixed_string(out, name);
        write_location(out, write_object(stream, object, false, error));
    }
}

// Writes the layer count, then for each layer its identity, the list length and one location per
// object. The reader's read_layers mirrors this order.
template <class T>
void write_layers(VtzStream& stream, std::ostream& out,
                  const std::map<Layer, std::vector<std::shared_ptr<T>>>& map, ErrorHandler& error) {
    write_varint(out, map.size());
    for (const auto& [layer, list] : map) {
        write_layer(out, layer);
        write_varint(out, list.size());
        write_objects(stream, list, error, [&](int64_t location) { write_location(out, location); });
    }
}

}  // namespace

// Columns and rows go out as plain varints, which the reader reads back as 32-bit values. Spacing
// uses zigzag varints so that negative offsets stay compact.
void write_repetition(std::ostream& out, const Reference& reference) {
    write_varint(out, reference.repetition.columns);
    write_varint(out, reference.repetition.rows);
    write_zigzag_varint(out, reference.repetition.spacing.x());
    write_zigzag_varint(out, reference.repetition.spacing.y());
}

// The dependencies and the technology are written before this record's header, so their records
// precede it in the store. The fields after the header follow the exact order that read_vtz_record
// consumes.
bool Component::write_vtz_record(VtzStream& stream, std::ostream& out,
                                 const std::shared_ptr<Component>& component, ErrorHandler& error) {
    const Component& c = *component;
    // The reader treats the technology as required and fails without it, so such a component is
    // refused here instead.
    if (!c.technology) {
        error.set_error("Component '" + c.name + "' has no technology and cannot be stored.");
        return false;
    }
    if (!write_dependencies_first(stream, c, error)) return false;
    int64_t technology = write_object(stream, c.technology, false, error);
    write_record_header(stream, out, component, component_version, error);
    write_length_prefixed_string(out, c.name);
    write_location(out, technology);
    write_named(stream, out, c.ports, error);
    write_named(stream, out, c.port3ds, error);
    write_named(stream, out, c.terminals, error);
    write_named(stream, out, c.models, error);
    write_length_prefixed_string(out, c.active_optical_model_name);
    write_length_prefixed_string(out, c.active_electrical_model_name);
    write_layers(stream, out, c.structures, error);
    write_layers(stream, out, c.labels, error);
    // The placed components were stored by write_dependencies_first, so these reference records
    // can find their components among the records already written.
    write_varint(out, c.references.size());
    for (const auto& reference : c.references)
        write_location(out, write_object(stream, reference, false, error));
    write_varint(out, c.virtual_connections.size());
    for (const VirtualConnection& v : c.virtual_connections) {
        write_location(out, write_object(stream, v.reference0, false, error));
        write_length_prefixed_string(out, v.port_name0);
        write_varint(out, v.repetition_index0);
        write_location(out, write_object(stream, v.reference1, false, error));
        write_length_prefixed_string(out, v.port_name1);
        write_varint(out, v.repetition_index1);
    }
    // Each net member stores a presence byte, then its reference location only when that byte is
    // 1, then the terminal name, repetition index and port name.
    write_varint(out, c.virtual_nets.size());
    for (const auto& net : c.virtual_nets) {
        write_varint(out, net.size());
        for (const VirtualNetMember& member : net) {
            write_u8(out, member.reference ? 1 : 0);
            if (member.reference) write_location(out, write_object(stream, member.reference, false, error));
            write_length_prefixed_string(out, member.terminal_name);
            write_varint(out, member.repetition_index);
            write_length_prefixed_string(out, member.port_name);
        }
    }
    // A presence byte precedes the parametric data. The reader can only rebuild that data when a
    // parametric prototype is configured.
    write_u8(out, c.parametric_data ? 1 : 0);
    if (c.parametric_data) c.parametric_data->write(out, stream, error);
    // The individual writes above do not stop on failure; the result reports the handler's state
    // after all of them have run.
    return !error.failed();
}

namespace {

// Nesting of record reads from which the component reader reads ahead.
constexpr int read_ahead_depth = 64;

// Reads, in file order, the component records stored before `location` that are not read yet.
// The writer stores every component after the components it places, so each of them finds the
// components of its references already read: deep hierarchies read with shallow nesting.
bool read_components_ahead(VtzStream& stream, uint64_t location, ErrorHandler& error) {
    // Every component record below `read_ahead_below` has already been scheduled. For example,
    // after a read-ahead to 5000, a call with 4000 returns at once, and a call with 9000 scans
    // only [5000, 9000).
    if (location <= stream.read_ahead_below) return true;
    const uint64_t from = stream.read_ahead_below;
    // The mark is raised before the pending records are read. Nested calls made by those reads see
    // positions below `location` and return immediately instead of rescanning the range.
    stream.read_ahead_below = location;
    std::vector<uint64_t> pending;
    const LocationIndex& index = stream.location_index;
    // The index is in location order: the entries of [from, location) lie together.
    for (size_t i = index.lower_bound(from); i < index.size() && index.location(i) < location;
         ++i) {
        // Selects entries that have no object yet, are not marked absent, and carry the component
        // tag.
        if (!index.object(i) && !index.absent(i) &&
            index.type_tag(i) == static_cast<uint8_t>(TypeTag::Component))
            pending.push_back(index.location(i));
    }
    // Records are read in ascending location order. Given the writer's bottom-up order, each one
    // finds its placed components already read.
    for (uint64_t at : pending)
        if (!read_object<Component>(stream, at, true, "Component", error)) return false;
    return true;
}

}  // namespace

std::shared_ptr<Component> Component::read_vtz_record(VtzStream& stream, ErrorHandler& error) {
    // The read-ahead runs only once the nesting has reached read_ahead_depth. tellg gives -1 on a
    // failed stream, and 0 leaves nothing below it, so only positive positions trigger it.
    if (stream.read_depth >= read_ahead_depth) {
        const std::streamoff at = stream.io->tellg();
        if (at > 0 && !read_components_ahead(stream, static_cast<uint64_t>(at), error))
            return nullptr;
    }
    // Starts with an empty name and no technology; both are filled from the record below.
    auto component = std::make_shared<Component>(std::string(), nullptr);
    // Fills the common header fields; a false return ends the read with null.
    if (!detail::read_header_into(stream, TypeTag::Component, component_version, *component, error))
        return nullptr;
    component->name = read_length_prefixed_string(stream);
    uint64_t technology = read_varint(stream);
    // The stream is checked before the technology location is used.
    if (stream.io->fail()) return nullptr;
    // Passing true makes the technology required, so a missing one yields null and the component
    // read fails.
    component->technology = read_object<Technology>(stream, technology, true, "Technology", error);
    if (!component->technology) return nullptr;

    // Generic over the four named maps. The element type comes from the map's shared pointer, and
    // `store` decides how each object is inserted.
    auto read_named = [&](auto& map, const char* kind, auto store) {
        using T = typename std::decay_t<decltype(map)>::mapped_type::element_type;
        uint64_t count = read_count(stream, 2);
        for (uint64_t i = 0; i < count; ++i) {
            std::string name = read_length_prefixed_string(stream);
            uint64_t location = read_varint(stream);
            if (stream.io->fail()) return false;
            auto object = read_object<T>(stream, location, true, kind, error);
            if (!object) return false;
            store(name, std::move(object));
        }
        return !stream.io->fail();
    };
    Component& c = *component;
    // The order of ports, 3D ports, terminals and models matches the writer. Ports and 3D ports go
    // through add_port and add_port3d, while terminals and models are assigned directly. The first
    // failure short-circuits the rest.
    if (!read_named(c.ports, "Port", [&](const std::string& n, auto p) { c.add_port(std::move(p), n); }) ||
        !read_named(c.port3ds, "Port3D", [&](const std::string& n, auto p) { c.add_port3d(std::move(p), n); }) ||
        !read_named(c.terminals, "Terminal",
                    [&](const std::string& n, auto t) { c.terminals[n] = std::move(t); }) ||
        !read_named(c.models, "Model", [&](const std::string& n, auto m) { c.models[n] = std::move(m); }))
        return nullptr;
    c.active_optical_model_name = read_length_prefixed_string(stream);
    c.active_electrical_model_name = read_length_prefixed_string(stream);

    auto read_layers = [&](auto& map, const char* kind) {
        using T = typename std::decay_t<decltype(map)>::mapped_type::value_type::element_type;
        uint64_t layer_count = read_count(stream, 3);
        for (uint64_t i = 0; i < layer_count; ++i) {
            // Braced initializers evaluate left to right, so the layer number is read before the
            // datatype.
            Layer layer{read_varint32(stream), read_varint32(stream)};
            uint64_t count = read_count(stream, 1);
            if (stream.io->fail()) return false;
            // An empty list creates no map entry for its layer.
            if (count == 0) continue;
            auto& list = map[layer];
            // Entries are appended to the existing list, so a layer listed twice in one record
            // ends up with both lists joined.
            list.reserve(list.size() + count);
            for (uint64_t k = 0; k < count; ++k) {
                uint64_t location = read_varint(stream);
                if (stream.io->fail()) return false;
                auto object = read_object<T>(stream, location, true, kind, error);
                if (!object) return false;
                list.push_back(std::move(object));
            }
        }
        return !stream.io->fail();
    };
    if (!read_layers(c.structures, "Structure") || !read_layers(c.labels, "Label")) return nullptr;

    // References are required: a location that resolves to nothing ends the read.
    uint64_t reference_count = read_count(stream, 1);
    c.references.reserve(reference_count);
    for (uint64_t i = 0; i < reference_count; ++i) {
        uint64_t location = read_varint(stream);
        if (stream.io->fail()) return nullptr;
        auto reference = read_object<Reference>(stream, location, true, "Reference", error);
        if (!reference) return nullptr;
        c.references.push_back(std::move(reference));
    }

    // A connection end without reference is kept without one (the writer stores what it has).
    uint64_t connection_count = read_count(stream, 6);
    for (uint64_t i = 0; i < connection_count; ++i) {
        VirtualConnection v;
        uint64_t location = read_varint(stream);
        if (stream.io->fail()) return nullptr;
        v.reference0 = read_object<Reference>(stream, location, false, "Reference", error);
        v.port_name0 = read_length_prefixed_string(stream);
        v.repetition_index0 = read_varint(stream);
        location = read_varint(stream);
        if (stream.io->fail()) return nullptr;
        v.reference1 = read_object<Reference>(stream, location, false, "Reference", error);
        v.port_name1 = read_length_prefixed_string(stream);
        v.repetition_index1 = read_varint(stream);
        // A single check after both ends covers the names and indices read since the last
        // location.
        if (stream.io->fail()) return nullptr;
        c.virtual_connections.push_back(std::move(v));
    }

    // Version 0 records carry no nets and go straight to the parametric presence byte.
    if (detail::record_version(stream, TypeTag::Component) != 0) {
        uint64_t net_count = read_count(stream, 1);
        for (uint64_t i = 0; i < net_count; ++i) {
            uint64_t member_count = read_count(stream, 4);
            std::vector<VirtualNetMember> net;
            net.reserve(member_count);
            for (uint64_t k = 0; k < member_count; ++k) {
                VirtualNetMember member;
                // When the presence byte is nonzero, the member's reference is required; otherwise
                // the member keeps no reference.
                if (read_u8(stream) != 0) {
                    uint64_t location = read_varint(stream);
                    if (stream.io->fail()) return nullptr;
                    member.reference = read_object<Reference>(stream, location, true, "Reference", error);
                    if (!member.reference) return nullptr;
                }
                member.terminal_name = read_length_prefixed_string(stream);
                member.repetition_index = read_varint(stream);
                member.port_name = read_length_prefixed_string(stream);
                if (stream.io->fail()) return nullptr;
                net.push_back(std::move(member));
            }
            c.virtual_nets.push_back(std::move(net));
        }
    }

    uint8_t has_parametric = read_u8(stream);
    if (stream.io->fail()) return nullptr;
    if (has_parametric) {
        // Without a configured prototype the stored parametric data cannot be decoded, so the read
        // fails.
        if (!config.parametric_data_prototype) {
            error.set_error("Parametric data reader not available.");
            return nullptr;
        }
        c.parametric_data = config.parametric_data_prototype->read(stream, error);
        if (!c.parametric_data) return nullptr;
    }
    return component;
}

// The placed component is written first so that its record precedes this reference's header. For
// example, a reference rotated by 90 at the origin, with every other field at its default, stores
// flags 0x02, the component location and one double.
void Reference::write_vtz_record(VtzStream& stream, std::ostream& out,
                                 const std::shared_ptr<Reference>& reference, ErrorHandler& error) {
    const Reference& r = *reference;
    int64_t component = write_object(stream, r.component, false, error);
    write_record_header(stream, out, reference, reference_version, error);
    uint8_t flags = 0;
    if (r.origin.x() != 0 || r.origin.y() != 0) flags |= has_origin;
    // The negated comparison also sets the flag for a NaN rotation, so that value is stored rather
    // than dropped.
    if (!(r.rotation == 0.0)) flags |= has_rotation;
    if (!(r.scaling == 1.0)) flags |= has_scaling;
    if (r.x_reflection) flags |= is_reflected;
    // A repetition of size 1 is a single placement and is omitted; any other size, zero included,
    // is stored. For example, 3 columns by 2 rows gives size 6.
    if (r.repetition.size() != 1) flags |= has_repetition;
    if (r.update_kwargs) flags |= has_update_kwargs;
    write_u8(out, flags);
    write_location(out, component);
    if (flags & has_origin) {
        write_zigzag_varint(out, r.origin.x());
        write_zigzag_varint(out, r.origin.y());
    }
    if (flags & has_rotation) write_double(out, r.rotation);
    if (flags & has_scaling) write_double(out, r.scaling);
    if (flags & has_repetition) write_repetition(out, r);
    if (flags & has_update_kwargs) r.update_kwargs->write(out, stream, error);
}

std::shared_ptr<Reference> Reference::read_vtz_record(VtzStream& stream, ErrorHandler& error) {
    // These defaults are the values the writer omits: origin (0, 0), rotation 0, scaling 1, and no
    // reflection.
    auto reference = std::make_shared<Reference>(nullptr, Vector2i{0, 0}, 0.0, 1.0, false);
    if (!detail::read_header_into(stream, TypeTag::Reference, reference_version, *reference, error))
        return nullptr;
    uint8_t flags = read_u8(stream);
    uint64_t location = read_varint(stream);
    if (stream.io->fail()) return nullptr;
    // A reference must resolve its component; an unresolved location ends the read with null.
    reference->component = read_object<Component>(stream, location, true, "Component", error);
    if (!reference->component) return nullptr;
    Reference& r = *reference;
    if (flags & has_origin) {
        int64_t x = read_zigzag_varint(stream);
        int64_t y = read_zigzag_varint(stream);
        r.origin = {x, y};
    }
    if (flags & has_rotation) r.rotation = read_double(stream);
    if (flags & has_scaling) r.scaling = read_double(stream);
    // Reflection carries no payload: the flag bit alone sets it.
    r.x_reflection = (flags & is_reflected) != 0;
    if (flags & has_repetition) {
        r.repetition.columns = read_varint32(stream);
        r.repetition.rows = read_varint32(stream);
        int64_t x = read_zigzag_varint(stream);
        int64_t y = read_zigzag_varint(stream);
        r.repetition.spacing = {x, y};
    }
    // A single stream check covers every optional field read above.
    if (stream.io->fail()) return nullptr;
    if (flags & has_update_kwargs) {
        // Stored update arguments can only be rebuilt through the configured prototype.
        if (!config.update_kwargs_prototype) {
            error.set_error("Reference update reader not available.");
            return nullptr;
        }
        r.update_kwargs = config.update_kwargs_prototype->read(stream, error);
        if (!r.update_kwargs) return nullptr;
    }
    return reference;
}

}  // namespace ostra
