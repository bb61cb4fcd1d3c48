// Object-store record of a mask specification: the header, then nested bodies without header.

#include <ostream>

#include "core/codec/fixed_width.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/error_handler.hpp"
#include "technology/detail/record_helpers.hpp"
#include "technology/layer_spec.hpp"
#include "technology/mask_spec.hpp"

namespace ostra {

namespace {

// Writes a flags byte (bit 1: dilation follows, bit 2: translation follows) and a type byte (1
// layer, 0 boolean), then only the fields the flags announce, as zigzag varints. Boolean masks
// then write the operation byte and, for each of the two operand lists, a count followed by each
// operand's body, recursively. read_body must consume the fields in exactly this order.
void write_body(std::ostream& out, const MaskSpec& m) {
    bool dilated = m.dilation != 0;
    bool translated = m.translation != Vector2i();
    write_u8(out, static_cast<uint8_t>((dilated ? 1 : 0) | (translated ? 2 : 0)));
    write_u8(out, m.mask_type == MaskType::layer ? 1 : 0);
    if (dilated) write_zigzag_varint(out, m.dilation);
    if (translated) {
        write_zigzag_varint(out, m.translation.x());
        write_zigzag_varint(out, m.translation.y());
    }
    if (m.mask_type == MaskType::layer) {
        write_layer(out, m.layer);
        return;
    }
    write_u8(out, static_cast<uint8_t>(m.operation));
    for (const auto* list : {&m.operand1, &m.operand2}) {
        write_varint(out, list->size());
        for (const auto& operand : *list) write_body(out, operand);
    }
}

// The body at the read position; reports corrupted data (an unknown type or operation, or
// operands nested deeper than max_mask_depth) and stops reading at the first of them.
MaskSpec read_body(VtzStream& stream, ErrorHandler& error, int depth, bool& stop) {
    uint8_t flags = read_u8(stream);
    uint8_t type = read_u8(stream);
    // Example: flags 3 means a dilation varint follows, then the x and y varints of the
    // translation.
    int64_t dilation = flags & 1 ? read_zigzag_varint(stream) : 0;
    Vector2i translation;
    if (flags & 2) {
        translation.x() = read_zigzag_varint(stream);
        translation.y() = read_zigzag_varint(stream);
    }
    if (type == 1) {
        // Braced initialisation evaluates its elements left to right, so the first varint read
        // becomes the first Layer member. With parentheses the order of the two reads would be
        // unspecified.
        MaskSpec layer(Layer{read_varint32(stream), read_varint32(stream)});
        layer.dilation = dilation;
        layer.translation = translation;
        return layer;
    }
    if (type != 0) {
        error.set_error("Unexpected MaskSpec type: invalid or corrupted file.");
        stop = true;
        return MaskSpec();
    }
    uint8_t op = read_u8(stream);
    // An unknown operation is reported but reading continues with operation 0, because the operand
    // lists that follow can still be parsed. An unknown type stops instead, since its layout is
    // unknown.
    if (op > 3) {
        error.set_error("Unexpected MaskSpec operation: invalid or corrupted file.");
        op = 0;
    }
    std::vector<MaskSpec> lists[2];
    for (auto& list : lists) {
        uint64_t count = read_count(stream, 2);
        // Only a non-empty list at the depth limit is an error, so a boolean with two empty lists
        // is still accepted at max_mask_depth. This bounds the recursion on corrupted input.
        if (count && depth >= max_mask_depth) {
            error.set_error("Unexpected MaskSpec nesting: invalid or corrupted file.");
            stop = true;
            return MaskSpec();
        }
        list.reserve(count);
        // The loop also ends when the underlying stream fails, so a truncated record does not run
        // through the whole count.
        for (uint64_t i = 0; i < count && !stream.io->fail(); ++i) {
            list.push_back(read_body(stream, error, depth + 1, stop));
            // stop propagates through every level, so no caller reads past the first corruption.
            if (stop) return MaskSpec();
        }
    }
    return MaskSpec(std::move(lists[0]), std::move(lists[1]), static_cast<BooleanOperation>(op),
                    dilation, translation);
}

}  // namespace

void MaskSpec::write_record(VtzStream& stream, std::ostream& out,
                            const std::shared_ptr<MaskSpec>& spec, ErrorHandler& error) {
    write_record_header(stream, out, spec, 0, error);
    write_body(out, *spec);
}

std::shared_ptr<MaskSpec> MaskSpec::read_record(VtzStream& stream, ErrorHandler& error) {
    auto spec = std::make_shared<MaskSpec>();
    // A failed header gives null. A corrupted body still gives a spec, the default MaskSpec that
    // read_body returns, with the error recorded in `error`.
    if (!detail::read_header_into(stream, TypeTag::MaskSpec, 0, *spec, error)) return nullptr;
    bool stop = false;
    MaskSpec body = read_body(stream, error, 0, stop);
    *spec = body;
    return spec;
}

}  // namespace ostra
