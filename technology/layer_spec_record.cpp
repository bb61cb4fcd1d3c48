// Object-store record of a layer specification.

#include <ostream>

#include "core/codec/fixed_width.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/error_handler.hpp"
#include "technology/detail/record_helpers.hpp"
#include "technology/layer_spec.hpp"

namespace ostra {

void LayerSpec::write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<LayerSpec>& spec, ErrorHandler& error) {
    // Records are written at version 1, which adds the flag byte ahead of the layer: bit 0 is
    // conductive and bit 1 is device_marker.
    write_record_header(stream, out, spec, 1, error);
    write_u8(out, static_cast<uint8_t>((spec->conductive ? 1 : 0) | (spec->device_marker ? 2 : 0)));
    write_layer(out, spec->layer);
    write_length_prefixed_string(out, spec->description);
    for (uint8_t c : spec->color) write_u8(out, c);
    write_u8(out, static_cast<uint8_t>(spec->pattern));
}

std::shared_ptr<LayerSpec> LayerSpec::read_record(VtzStream& stream, ErrorHandler& error) {
    // Fields start empty, so a refused header returns null before any of them is read.
    auto spec = std::make_shared<LayerSpec>(Layer{}, std::string(), Color{}, FillPattern::solid,
                                            false, false);
    if (!detail::read_header_into(stream, TypeTag::LayerSpec, 1, *spec, error)) return nullptr;
    // Version 0 records have no flag byte, so both flags stay false there; the remaining fields
    // follow in the writer's order.
    uint8_t flags = detail::record_version(stream, TypeTag::LayerSpec) >= 1 ? read_u8(stream) : 0;
    spec->conductive = flags & 1;
    spec->device_marker = flags & 2;
    spec->layer.layer = read_varint32(stream);
    spec->layer.datatype = read_varint32(stream);
    spec->description = read_length_prefixed_string(stream);
    for (auto& c : spec->color) c = read_u8(stream);
    // The byte is kept as read; fill_pattern_name gives the empty text for values above 15, and
    // to_json then writes "solid".
    spec->pattern = static_cast<FillPattern>(read_u8(stream));
    return spec;
}

}  // namespace ostra
