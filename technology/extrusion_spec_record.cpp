// Object-store record of an extrusion specification.

#include <cmath>
#include <ostream>

#include "core/codec/fixed_width.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/error_handler.hpp"
#include "core/units.hpp"
#include "technology/detail/record_helpers.hpp"
#include "technology/extrusion_spec.hpp"
#include "technology/mask_spec.hpp"

namespace ostra {

void ExtrusionSpec::write_record(VtzStream& stream, std::ostream& out,
                                 const std::shared_ptr<ExtrusionSpec>& spec, ErrorHandler& error) {
    // The mask is written through the object writer before this record's header. The value it
    // returns is stored as the record's last field, and the reader hands that value back to
    // read_object.
    int64_t mask = write_object(stream, spec->mask_spec, false, error);
    write_record_header(stream, out, spec, 0, error);
    int kind = reference_kind(spec->limits, spec->reference);
    bool angled = spec->sidewall_angle != 0.0 || std::isnan(spec->sidewall_angle);
    // In the flag byte, bits 0 and 1 hold the reference kind and bit 2 marks a nonzero angle.
    // Example: limits (0, 200), reference 200 and angle 0 give 2, so neither the angle nor the
    // reference is written.
    write_u8(out, static_cast<uint8_t>(kind | (angled ? 4 : 0)));
    spec->media.write(stream, out, error);
    write_zigzag_varint(out, spec->limits.x());
    write_zigzag_varint(out, spec->limits.y());
    if (angled) write_double(out, spec->sidewall_angle);
    if (kind == 0) write_zigzag_varint(out, spec->reference);
    write_varint(out, static_cast<uint64_t>(mask));
}

std::shared_ptr<ExtrusionSpec> ExtrusionSpec::read_record(VtzStream& stream, ErrorHandler& error) {
    auto spec = std::make_shared<ExtrusionSpec>(Media{}, Vector2i(), 0.0, 0, nullptr);
    if (!detail::read_header_into(stream, TypeTag::ExtrusionSpec, 0, *spec, error)) return nullptr;
    uint8_t flags = read_u8(stream);
    if (!spec->media.read(stream, error)) return nullptr;
    spec->limits.x() = read_zigzag_varint(stream);
    spec->limits.y() = read_zigzag_varint(stream);
    // Fields are read in the writer's order. The angle and the explicit reference exist only when
    // the flags say so; otherwise zero and the limit-derived value are restored.
    spec->sidewall_angle = flags & 4 ? read_double(stream) : 0.0;
    switch (flags & 3) {
        case 0: spec->reference = read_zigzag_varint(stream); break;
        case 1: spec->reference = spec->limits.x(); break;
        case 2: spec->reference = spec->limits.y(); break;
        // Kind 3 recomputes the middle with the same half_sum that reference_kind compared
        // against, so the round trip keeps the value.
        default: spec->reference = half_sum(spec->limits.x(), spec->limits.y()); break;
    }
    uint64_t location = read_varint(stream);
    spec->mask_spec = read_object<MaskSpec>(stream, location, true, "MaskSpec", error);
    if (!spec->mask_spec) return nullptr;
    return spec;
}

}  // namespace ostra
