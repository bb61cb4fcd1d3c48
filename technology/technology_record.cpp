// Object-store record of a technology.

#include <ostream>

#include "core/codec/fixed_width.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "core/parametric_data.hpp"
#include "technology/detail/record_helpers.hpp"
#include "technology/extrusion_spec.hpp"
#include "technology/layer_spec.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"

namespace ostra {

// Writes the fields in the exact order read_record consumes them: header, name, version, layers,
// extrusion specs, ports, connected pairs, background media, then a flag byte and optional
// parametric data. Any change to this order or to a field's encoding must be made in read_record
// too.
void Technology::write_record(VtzStream& stream, std::ostream& out,
                              const std::shared_ptr<Technology>& technology, ErrorHandler& error) {
    // Record version 0; read_record passes the same 0 to read_header_into.
    write_record_header(stream, out, technology, 0, error);
    write_length_prefixed_string(out, technology->name);
    write_length_prefixed_string(out, technology->version);
    // The map iterates in name order, so layer entries are written sorted by name, each as the
    // name followed by the spec's object location.
    write_varint(out, technology->layers.size());
    for (const auto& [name, spec] : technology->layers) {
        write_length_prefixed_string(out, name);
        write_varint(out, static_cast<uint64_t>(write_object(stream, spec, false, error)));
    }
    write_varint(out, technology->extrusion_specs.size());
    // Extrusion specs carry no name; only their list order is kept, and read_record rebuilds the
    // vector in that order.
    for (const auto& spec : technology->extrusion_specs)
        write_varint(out, static_cast<uint64_t>(write_object(stream, spec, false, error)));
    write_varint(out, technology->ports.size());
    for (const auto& [name, spec] : technology->ports) {
        write_length_prefixed_string(out, name);
        write_varint(out, static_cast<uint64_t>(write_object(stream, spec, false, error)));
    }
    // Pairs come out in set order; each pair is written as its two layers, with the smaller layer
    // first.
    write_varint(out, technology->connected_layers.size());
    for (const auto& [a, b] : technology->connected_layers) {
        write_layer(out, a);
        write_layer(out, b);
    }
    technology->background_media.write(stream, out, error);
    // The flag byte tells the reader whether parametric data follows.
    write_u8(out, technology->parametric_data ? 1 : 0);
    if (technology->parametric_data) technology->parametric_data->write(out, stream, error);
}

namespace {

// Reads the connected pairs; false (with the error recorded) for a pair naming one layer twice.
bool read_layer_connections(VtzStream& stream, std::set<LayerPair>& pairs, ErrorHandler& error) {
    // Cleared first so that a set that is reused keeps no pairs from earlier.
    pairs.clear();
    uint64_t count = read_count(stream, 4);
    // The loop also stops at the first stream failure.
    for (uint64_t i = 0; i < count && !stream.io->fail(); ++i) {
        // Each layer is read as two varint32 values; braced initialisers are evaluated left to
        // right, so the reads happen in stream order.
        Layer a{read_varint32(stream), read_varint32(stream)};
        Layer b{read_varint32(stream), read_varint32(stream)};
        if (a == b) {
            error.set_error("A layer connection cannot name the same layer twice.");
            return false;
        }
        // Normalising the pair means that (a, b) and (b, a) land in the same set entry, and a
        // repeated pair collapses into one.
        pairs.insert(ordered_layer_pair(a, b));
    }
    return true;
}

// Reads a count, then name and location pairs, loading each spec from its location. Returns false
// on a stream failure or a spec that cannot be read. For a repeated name, emplace keeps the first
// spec.
template <class Spec>
bool read_named(VtzStream& stream, std::map<std::string, std::shared_ptr<Spec>>& map,
                const char* label, ErrorHandler& error) {
    uint64_t count = read_count(stream, 2);
    for (uint64_t i = 0; i < count; ++i) {
        std::string name = read_length_prefixed_string(stream);
        uint64_t location = read_varint(stream);
        // Checked before the location is used, so a truncated stream never resolves a bad
        // location.
        if (stream.io->fail()) return false;
        auto spec = read_object<Spec>(stream, location, true, label, error);
        if (!spec) return false;
        map.emplace(std::move(name), std::move(spec));
    }
    return true;
}

}  // namespace

// Reads in write_record's order. Any failure returns null, so a partly built technology never
// reaches the caller.
std::shared_ptr<Technology> Technology::read_record(VtzStream& stream, ErrorHandler& error) {
    auto technology = std::make_shared<Technology>();
    if (!detail::read_header_into(stream, TypeTag::Technology, 0, *technology, error))
        return nullptr;
    technology->name = read_length_prefixed_string(stream);
    technology->version = read_length_prefixed_string(stream);
    if (!read_named(stream, technology->layers, "LayerSpec", error)) return nullptr;
    uint64_t count = read_count(stream, 1);
    technology->extrusion_specs.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t location = read_varint(stream);
        if (stream.io->fail()) return nullptr;
        auto spec = read_object<ExtrusionSpec>(stream, location, true, "ExtrusionSpec", error);
        if (!spec) return nullptr;
        technology->extrusion_specs.push_back(std::move(spec));
    }
    if (!read_named(stream, technology->ports, "PortSpec", error)) return nullptr;
    if (!read_layer_connections(stream, technology->connected_layers, error)) return nullptr;
    if (!technology->background_media.read(stream, error)) return nullptr;
    // A nonzero flag means parametric data follows. It is read through the configured prototype,
    // so without one the whole technology fails to load.
    if (read_u8(stream) != 0) {
        auto& prototype = config.parametric_data_prototype;
        technology->parametric_data = prototype ? prototype->read(stream, error) : nullptr;
        if (!technology->parametric_data) {
            error.set_error("Technology parametric data could not be read.");
            return nullptr;
        }
    }
    return technology;
}

}  // namespace ostra
