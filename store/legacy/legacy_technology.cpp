// Records of legacy files: technologies, their specifications and media.

#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "core/codec/fixed_width.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "core/medium.hpp"
#include "core/parametric_data.hpp"
#include "store/legacy/legacy_coding.hpp"
#include "store/legacy/legacy_object.hpp"
#include "store/legacy/legacy_prototypes.hpp"
#include "store/legacy/legacy_records.hpp"
#include "store/legacy/vtz6_stream.hpp"
#include "technology/extrusion_spec.hpp"
#include "technology/layer_spec.hpp"
#include "technology/mask_spec.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"

namespace ostra {

namespace {

// The (optical, electrical) pair of a technology or an extrusion specification. False when a
// medium the block names gives nothing.
bool read_media(Vtz6Stream& stream, Media& media, ErrorHandler& error) {
    // Reset first, so a medium the flags leave out stays null rather than keeping an earlier
    // value.
    media = Media{};
    bool optical = true;
    bool electrical = false;
    // Before version 3 there is no flags byte, and the block always holds exactly one optical
    // medium. With flags 3 both media are read, optical first. With flags 2 only the electrical
    // one is read. With flags 0 nothing is read, and the result is true with both media empty.
    if (stream.version >= 3) {
        uint8_t flags = read_u8(*stream.io);
        optical = (flags & 1) != 0;
        electrical = (flags & 2) != 0;
    }
    if (optical) {
        media.optical = read_legacy_object<Medium>(stream, LegacyTypeCode::Medium, 0, error);
        if (!media.optical) return false;
    }
    if (electrical) {
        media.electrical = read_legacy_object<Medium>(stream, LegacyTypeCode::Medium, 0, error);
        if (!media.electrical) return false;
    }
    return true;
}

// Both varints are truncated to 32 bits, so a stored 2^32+1 becomes layer 1.
Layer read_layer(std::istream& in) {
    uint32_t layer = static_cast<uint32_t>(read_legacy_varint(in));
    uint32_t datatype = static_cast<uint32_t>(read_legacy_varint(in));
    return Layer{layer, datatype};
}

// One mask node with its operands nested in place. False when the nesting is deeper than
// max_mask_depth. An unknown node type is reported and becomes an empty boolean node; an unknown
// operation is reported and read as a union; reading goes on in both cases.
bool read_mask_body(Vtz6Stream& stream, MaskSpec& node, int depth, ErrorHandler& error) {
    std::istream& in = *stream.io;
    // The top node is at depth 0, so at most max_mask_depth levels of nodes are accepted.
    if (depth >= max_mask_depth) {
        error.set_error("MaskSpec nesting too deep: invalid or corrupted file.");
        return false;
    }
    // Flag bit 0 adds a signed dilation and bit 1 a translation point. Both come before the
    // type-specific part.
    uint8_t flags = read_u8(in);
    uint8_t type = read_u8(in);
    int64_t dilation = (flags & 1) ? read_legacy_signed_varint(in) : 0;
    Vector2i translation = (flags & 2) ? read_legacy_point(in) : Vector2i(0, 0);
    // Checked before branching, so a header that was cut short never produces a node.
    if (in.fail()) return false;
    // Each branch builds a fresh node and swaps it into `node`, so the caller's object keeps its
    // identity; read_legacy_mask_spec relies on this for the shared object it has already created.
    if (type == static_cast<uint8_t>(MaskType::layer)) {
        MaskSpec layer_node(read_layer(in));
        layer_node.dilation = dilation;
        layer_node.translation = translation;
        node.swap_contents(layer_node);
        return true;
    }
    // The empty node drops the dilation and translation that were already read.
    if (type != static_cast<uint8_t>(MaskType::boolean)) {
        error.set_error("Unexpected MaskSpec type: invalid or corrupted file.");
        MaskSpec empty;
        node.swap_contents(empty);
        return true;
    }
    uint8_t operation = read_u8(in);
    // Values above SymmetricDifference's code are out of range.
    if (operation > static_cast<uint8_t>(BooleanOperation::SymmetricDifference)) {
        error.set_error("Unexpected MaskSpec operation: invalid or corrupted file.");
        operation = static_cast<uint8_t>(BooleanOperation::Union);
    }
    // Two operand lists, each with its own count, whose entries recurse one level deeper.
    std::vector<MaskSpec> operands[2];
    for (auto& list : operands) {
        // A nested node takes at least its flags and type bytes.
        uint64_t count = read_legacy_count(stream, 2);
        for (uint64_t i = 0; i < count; ++i) {
            MaskSpec operand;
            // The stream is checked per operand because the layer branch reads its layer after its
            // own stream check and returns true even if that read was cut short.
            if (!read_mask_body(stream, operand, depth + 1, error) || in.fail()) return false;
            list.push_back(std::move(operand));
        }
        // Catches a count that was cut short and therefore ran no iterations.
        if (in.fail()) return false;
    }
    MaskSpec boolean_node(std::move(operands[0]), std::move(operands[1]),
                          static_cast<BooleanOperation>(operation), dilation, translation);
    node.swap_contents(boolean_node);
    return true;
}

// Four numbers: width and offset as signed varints, then the layer pair. This is why
// read_legacy_port_spec counts at least four bytes per profile.
PathProfile read_path_profile(std::istream& in) {
    PathProfile profile;
    profile.width = read_legacy_signed_varint(in);
    profile.offset = read_legacy_signed_varint(in);
    profile.layer = read_layer(in);
    return profile;
}

}  // namespace

// Body order: name, version, named layer specs, extrusion specs in file order, named port specs,
// connected layer pairs (version 3 and later), background media, parametric data, base block.
std::shared_ptr<Technology> read_legacy_technology(Vtz6Stream& stream, ErrorHandler& error) {
    std::istream& in = *stream.io;
    auto technology = std::make_shared<Technology>();
    technology->name = read_legacy_string(stream);
    technology->version = read_legacy_string(stream);

    // Named entries take at least a name length and a location.
    uint64_t count = read_legacy_count(stream, 2);
    for (uint64_t i = 0; i < count; ++i) {
        std::string name = read_legacy_string(stream);
        auto spec = read_legacy_object<LayerSpec>(stream, LegacyTypeCode::LayerSpec, 0, error);
        if (!spec) return nullptr;
        // With try_emplace a repeated name keeps the first spec; the later one is still read,
        // which keeps the stream aligned, and then dropped.
        technology->layers.try_emplace(std::move(name), std::move(spec));
    }
    count = read_legacy_count(stream, 1);
    technology->extrusion_specs.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        auto spec =
            read_legacy_object<ExtrusionSpec>(stream, LegacyTypeCode::ExtrusionSpec, 0, error);
        if (!spec) return nullptr;
        technology->extrusion_specs.push_back(std::move(spec));
    }
    count = read_legacy_count(stream, 2);
    for (uint64_t i = 0; i < count; ++i) {
        std::string name = read_legacy_string(stream);
        auto spec = read_legacy_object<PortSpec>(stream, LegacyTypeCode::PortSpec, 0, error);
        if (!spec) return nullptr;
        technology->ports.try_emplace(std::move(name), std::move(spec));
    }
    if (stream.version >= 3) {
        // Each pair is four varints. A layer paired with itself is skipped, and pairs are stored
        // through ordered_layer_pair in a set, which drops repeats.
        count = read_legacy_count(stream, 4);
        std::set<LayerPair> pairs;
        // Stopping on failure keeps a large count on a short stream from looping on empty reads.
        for (uint64_t i = 0; i < count && !in.fail(); ++i) {
            Layer a = read_layer(in);
            Layer b = read_layer(in);
            if (a != b) pairs.insert(ordered_layer_pair(a, b));
        }
        technology->connected_layers = std::move(pairs);
    }
    // A single check covers every string, count and layer read above, since those helpers do not
    // report failures themselves.
    if (in.fail()) return nullptr;
    if (!read_media(stream, technology->background_media, error)) return nullptr;
    // Parametric data follows the media; on failure the prototype's own message stands.
    if (!read_legacy_parametric_data(stream, technology->parametric_data, error)) return nullptr;
    read_legacy_base(*technology, stream);
    return technology;
}

// Body: a zero marker byte, the layer, a description, one byte per colour component, a
// fill-pattern byte, then the base block. A nonzero marker gives null without a message.
std::shared_ptr<LayerSpec> read_legacy_layer_spec(Vtz6Stream& stream, ErrorHandler&) {
    std::istream& in = *stream.io;
    if (read_u8(in) != 0) return nullptr;
    Layer layer = read_layer(in);
    std::string description = read_legacy_string(stream);
    Color color{};
    for (uint8_t& component : color) component = read_u8(in);
    auto pattern = static_cast<FillPattern>(read_u8(in));
    auto spec = std::make_shared<LayerSpec>(layer, std::move(description), color, pattern, false,
                                            false);
    read_legacy_base(*spec, stream);
    return spec;
}

// Body: a flags byte, the media block, the limits point, a sidewall angle only with flag bit 0, a
// reference only with bit 1, the nested mask, then the base block.
std::shared_ptr<ExtrusionSpec> read_legacy_extrusion_spec(Vtz6Stream& stream,
                                                          ErrorHandler& error) {
    std::istream& in = *stream.io;
    uint8_t flags = read_u8(in);
    Media media;
    if (!read_media(stream, media, error)) return nullptr;
    Vector2i limits = read_legacy_point(in);
    double sidewall_angle = (flags & 1) ? read_double(in) : 0.0;
    // Without bit 1 the reference is the second limit: limits (0, 220) give reference 220.
    int64_t reference = (flags & 2) ? read_legacy_signed_varint(in) : limits[1];
    auto mask = read_legacy_object<MaskSpec>(stream, LegacyTypeCode::MaskSpec, 0, error);
    if (!mask) return nullptr;
    auto spec = std::make_shared<ExtrusionSpec>(media, limits, sidewall_angle, reference,
                                                std::move(mask));
    read_legacy_base(*spec, stream);
    return spec;
}

// The shared object is created first and filled in place by read_mask_body's swap.
std::shared_ptr<MaskSpec> read_legacy_mask_spec(Vtz6Stream& stream, ErrorHandler& error) {
    auto mask = std::make_shared<MaskSpec>();
    if (!read_mask_body(stream, *mask, 0, error)) return nullptr;
    read_legacy_base(*mask, stream);
    return mask;
}

// Flag bit 0 adds added_solver_modes, bit 1 an electrical spec and bit 2 a default radius. The
// fields are read in the order they appear below.
std::shared_ptr<PortSpec> read_legacy_port_spec(Vtz6Stream& stream, ErrorHandler& error) {
    std::istream& in = *stream.io;
    uint8_t flags = read_u8(in);
    std::string description = read_legacy_string(stream);
    int64_t width = read_legacy_signed_varint(in);
    Vector2i limits = read_legacy_point(in);
    auto spec = std::make_shared<PortSpec>(std::move(description), width, limits);
    if (flags & 4) spec->default_radius = read_legacy_signed_varint(in);
    spec->num_modes = static_cast<uint32_t>(read_legacy_varint(in));
    if (flags & 1) spec->added_solver_modes = static_cast<uint32_t>(read_legacy_varint(in));
    spec->polarization = static_cast<Polarization>(read_u8(in));
    spec->target_neff = read_double(in);
    bool named = stream.version >= 3;
    // A profile takes at least its four numbers (and a name length when named).
    uint64_t count = read_legacy_count(stream, named ? 5 : 4);
    for (uint64_t k = 0; k < count && !in.fail(); ++k) {
        // Before version 3 profiles carry no name and are named by position: T0, T1 and so on. A
        // repeated stored name keeps the first profile.
        std::string name = named ? read_legacy_string(stream) : "T" + std::to_string(k);
        spec->path_profiles.try_emplace(std::move(name), read_path_profile(in));
    }
    if (in.fail()) return nullptr;
    if (flags & 2) {
        // Present only with flag bit 1; a null result fails the whole port spec.
        spec->electrical_spec = read_legacy_electrical_spec_object(stream, 0, error);
        if (!spec->electrical_spec) return nullptr;
    }
    read_legacy_base(*spec, stream);
    return spec;
}

std::shared_ptr<Medium> read_legacy_medium(Vtz6Stream& stream, ErrorHandler& error) {
    std::string bytes = read_legacy_string(stream);
    if (stream.io->fail()) return nullptr;
    if (!config.medium_prototype) {
        error.set_error("Medium reader not available.");
        return nullptr;
    }
    // Files before version 4 kept the medium's JSON form as CBOR. The prototype reports its
    // failures itself (to Python).
    return stream.version >= 4 ? config.medium_prototype->from_bytes(bytes)
                               : config.medium_prototype->from_cbor(bytes);
}

// Two point lists, voltage path then current path. Null is never returned, and a list that is cut
// short is left for the stream state to reveal.
std::shared_ptr<ElectricalSpec> read_legacy_electrical_spec(Vtz6Stream& stream, ErrorHandler&) {
    auto spec = std::make_shared<ElectricalSpec>();
    spec->voltage_path = read_legacy_point_list(stream);
    spec->current_path = read_legacy_point_list(stream);
    return spec;
}

}  // namespace ostra
