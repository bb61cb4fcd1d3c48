// Records of legacy files: components, references and terminals.

#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "circuit/model.hpp"
#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/codec/fixed_width.hpp"
#include "core/error_handler.hpp"
#include "core/structure.hpp"
#include "geometry/label.hpp"
#include "store/legacy/legacy_coding.hpp"
#include "store/legacy/legacy_object.hpp"
#include "store/legacy/legacy_prototypes.hpp"
#include "store/legacy/legacy_records.hpp"
#include "store/legacy/vtz6_stream.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"

namespace ostra {

namespace {

// A layer is read as two legacy varints, each cut to 32 bits.
Layer read_layer(std::istream& in) {
    uint32_t layer = static_cast<uint32_t>(read_legacy_varint(in));
    uint32_t datatype = static_cast<uint32_t>(read_legacy_varint(in));
    return Layer{layer, datatype};
}

// A count of (name, location) entries, each resolved as `code` and handed to `add`. False when
// one of them gives nothing.
template <class T, class Add>
bool read_named(Vtz6Stream& stream, LegacyTypeCode code, ErrorHandler& error, Add add) {
    // Each entry takes at least the name's length byte and one byte for the object, so the minimum
    // size is 2.
    uint64_t count = read_legacy_count(stream, 2);
    for (uint64_t i = 0; i < count; ++i) {
        // The name is read before its object because that is the stored order of each entry.
        std::string name = read_legacy_string(stream);
        auto object = read_legacy_object<T>(stream, code, 0, error);
        if (!object) return false;
        add(std::move(object), name);
    }
    // The stream state is tested once more at the end, so a count of 0 read from a failed stream
    // still gives false.
    return !stream.io->fail();
}

// Per layer, a count of locations resolved as `code` and appended to that layer's list.
template <class T, class Map>
bool read_by_layer(Vtz6Stream& stream, LegacyTypeCode code, Map& map, ErrorHandler& error) {
    std::istream& in = *stream.io;
    // A layer entry takes at least its layer, datatype and count.
    uint64_t layer_count = read_legacy_count(stream, 3);
    // Several entries for the same layer append to one list, because map[layer] returns the
    // existing list.
    for (uint64_t i = 0; i < layer_count; ++i) {
        Layer layer = read_layer(in);
        uint64_t count = read_legacy_count(stream, 1);
        if (in.fail()) return false;
        // Skipping empty entries here means a layer with no objects never gets a list in the map.
        if (count == 0) continue;
        auto& list = map[layer];
        list.reserve(list.size() + count);
        for (uint64_t k = 0; k < count; ++k) {
            auto object = read_legacy_object<T>(stream, code, 0, error);
            if (!object) return false;
            list.push_back(std::move(object));
        }
    }
    return !in.fail();
}

// The connections stored on a reference, up to the end marker 0.
bool read_connections(Vtz6Stream& stream, const std::shared_ptr<Reference>& reference,
                      std::vector<VirtualConnection>& connections, ErrorHandler& error) {
    std::istream& in = *stream.io;
    for (;;) {
        // Marker 0 ends the list. Marker 1 stores a second reference, and any other marker
        // connects the reference to itself.
        uint8_t marker = read_u8(in);
        if (in.fail()) return false;
        if (marker == 0) return true;
        VirtualConnection connection;
        connection.reference0 = reference;
        if (marker == 1) {
            connection.reference1 =
                read_legacy_object<Reference>(stream, LegacyTypeCode::Reference, 0, error);
            if (!connection.reference1) return false;
        } else {
            connection.reference1 = reference;
        }
        connection.port_name0 = read_legacy_string(stream);
        connection.repetition_index0 = read_legacy_varint(in);
        connection.port_name1 = read_legacy_string(stream);
        connection.repetition_index1 = read_legacy_varint(in);
        if (in.fail()) return false;
        connections.push_back(std::move(connection));
    }
}

}  // namespace

std::shared_ptr<Component> read_legacy_component(Vtz6Stream& stream, ErrorHandler& error) {
    std::istream& in = *stream.io;
    // The read order below is the record layout: name, technology, ports, 3D ports, terminals, an
    // unused varint, models, active model names, structures, labels, references, parametric data
    // and the base block. Changing any step shifts every field that follows.
    std::string name = read_legacy_string(stream);
    auto technology =
        read_legacy_object<Technology>(stream, LegacyTypeCode::Technology, 0, error);
    if (!technology) return nullptr;
    auto component = make_component(name, std::move(technology));
    Component& c = *component;

    // The || chain stops at the first failure, so later groups are never read once one has failed.
    if (!read_named<Port>(stream, LegacyTypeCode::Port, error,
                          [&](auto port, const std::string& n) { c.add_port(std::move(port), n); }) ||
        !read_named<Port3D>(
            stream, LegacyTypeCode::Port3D, error,
            [&](auto port, const std::string& n) { c.add_port3d(std::move(port), n); }) ||
        !read_named<Terminal>(stream, LegacyTypeCode::Terminal, error,
                              [&](auto terminal, const std::string& n) {
                                  // Terminals are added with false and a default Layer, since the
                                  // legacy record stores neither value for them.
                                  c.add_terminal(std::move(terminal), n, false, Layer{});
                              }))
        return nullptr;
    // A value this system does not use.
    read_legacy_varint(in);
    if (!read_named<Model>(stream, LegacyTypeCode::Model, error,
                           [&](auto model, const std::string& n) {
                               c.add_model(std::move(model), n, false, false);
                           }))
        return nullptr;
    c.active_optical_model_name = read_legacy_string(stream);
    // The electrical model name is stored only from format version 3. Older files leave it as it
    // is.
    if (stream.version >= 3) c.active_electrical_model_name = read_legacy_string(stream);
    if (in.fail()) return nullptr;

    // Structures and labels are grouped per layer straight into the component's maps.
    if (!read_by_layer<Structure>(stream, LegacyTypeCode::Structure, c.structures, error) ||
        !read_by_layer<Label>(stream, LegacyTypeCode::Label, c.labels, error))
        return nullptr;

    uint64_t reference_count = read_legacy_count(stream, 1);
    c.references.reserve(reference_count);
    for (uint64_t i = 0; i < reference_count; ++i) {
        auto reference =
            read_legacy_object<Reference>(stream, LegacyTypeCode::Reference, 0, error);
        if (!reference) return nullptr;
        // The old format kept the component's virtual connections on its references.
        auto found = stream.reference_connections.find(reference.get());
        if (found != stream.reference_connections.end() && found->second)
            c.virtual_connections.insert(c.virtual_connections.end(), found->second->begin(),
                                         found->second->end());
        c.references.push_back(std::move(reference));
    }
    if (in.fail()) return nullptr;
    if (!read_legacy_parametric_data(stream, c.parametric_data, error)) return nullptr;
    // The base block is read last. Its failure is not checked, so a component is still returned if
    // that block is cut short.
    read_legacy_base(c, stream);
    return component;
}

std::shared_ptr<Reference> read_legacy_reference(Vtz6Stream& stream, ErrorHandler& error) {
    std::istream& in = *stream.io;
    // Bit 1 selects x reflection. Bits 2 and 4 say a rotation or scaling double follows, and bit 8
    // says a repetition follows. Fields whose bit is clear keep the values set by make_reference.
    uint8_t flags = read_u8(in);
    auto component = read_legacy_object<Component>(stream, LegacyTypeCode::Component, 0, error);
    if (!component) return nullptr;
    auto reference = make_reference(std::move(component));
    reference->x_reflection = (flags & 1) != 0;
    reference->origin = read_legacy_point(in);
    if (flags & 2) reference->rotation = read_double(in);
    if (flags & 4) reference->scaling = read_double(in);
    if (flags & 8) {
        reference->repetition.columns = static_cast<uint32_t>(read_legacy_varint(in));
        reference->repetition.rows = static_cast<uint32_t>(read_legacy_varint(in));
        reference->repetition.spacing = read_legacy_point(in);
    }
    // The connection list is built before the reference is registered, and read_connections sets
    // reference0 to this reference on every entry.
    auto connections = std::make_shared<std::vector<VirtualConnection>>();
    if (!read_connections(stream, reference, *connections, error)) return nullptr;
    if (!read_legacy_update_kwargs(stream, reference->update_kwargs, error)) return nullptr;
    read_legacy_base(*reference, stream);
    if (in.fail()) return nullptr;
    // Connections are registered only after every field has been read without failure. A reference
    // whose read fails leaves nothing in the stream's map for read_legacy_component to collect.
    stream.reference_connections[reference.get()] = std::move(connections);
    return reference;
}

std::shared_ptr<Terminal> read_legacy_terminal(Vtz6Stream& stream, ErrorHandler& error) {
    std::istream& in = *stream.io;
    // A byte this system does not use.
    read_u8(in);
    Layer routing_layer = read_layer(in);
    auto structure = read_legacy_object<Structure>(stream, LegacyTypeCode::Structure, 0, error);
    if (!structure) return nullptr;
    // The stored routing layer and structure are passed to the Terminal constructor. The base
    // block that follows is read without checking the stream state.
    auto terminal = std::make_shared<Terminal>(routing_layer, std::move(structure));
    read_legacy_base(*terminal, stream);
    return terminal;
}

}  // namespace ostra
