// Object-store record of Expression (version 0).

#include <istream>
#include <ostream>

#include "core/codec/fixed_width.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/codec/record_header.hpp"
#include "core/codec/record_input.hpp"
#include "core/codec/vtz_stream.hpp"
#include "core/error_handler.hpp"
#include "core/expression.hpp"

namespace ostra {

// Writes the first parameter_count entries as names only, then every remaining entry as name, text
// and value. The count is clamped to the entry count, so the second count cannot wrap below zero.
void Expression::write_payload(std::ostream& out, const Expression& expression) {
    const std::size_t first =
        std::min<std::size_t>(expression.parameter_count, expression.entries.size());
    write_varint(out, first);
    for (std::size_t i = 0; i < first; ++i)
        write_length_prefixed_string(out, expression.entries[i].name);
    write_varint(out, expression.entries.size() - first);
    for (std::size_t i = first; i < expression.entries.size(); ++i) {
        const ExpressionEntry& entry = expression.entries[i];
        write_length_prefixed_string(out, entry.name);
        write_length_prefixed_string(out, entry.text);
        write_double(out, entry.value);
    }
}

// Writes the record header with format version 0, then the payload directly after it.
void Expression::write_record(VtzStream& stream, std::ostream& out,
                              const std::shared_ptr<Expression>& expression, ErrorHandler& error) {
    write_record_header(stream, out, expression, 0, error);
    write_payload(out, *expression);
}

// Builds a fresh Expression and moves it into target at the end. The loops stop as soon as the
// stream fails, and compile runs only when every read succeeded.
void Expression::read_payload(VtzStream& stream, Expression& target, ErrorHandler& error) {
    // A name takes at least its length byte.
    const uint64_t parameter_count = read_count(stream, 1);
    std::vector<std::string> names;
    names.reserve(parameter_count);
    for (uint64_t i = 0; i < parameter_count && !stream.io->fail(); ++i)
        names.push_back(read_length_prefixed_string(stream));
    Expression read(names);
    // An entry takes at least two length bytes and its 8-byte value.
    const uint64_t count = read_count(stream, 10);
    read.entries.reserve(read.entries.size() + count);
    for (uint64_t i = 0; i < count && !stream.io->fail(); ++i) {
        std::string name = read_length_prefixed_string(stream);
        std::string text = read_length_prefixed_string(stream);
        const double value = read_double(stream);
        read.add_expression(std::move(name), std::move(text), value);
    }
    if (!stream.io->fail()) read.compile(error);
    target.assign_content(std::move(read));
}

// Returns null only when the header is refused; failures inside the payload still return the
// object.
std::shared_ptr<Expression> Expression::read_record(VtzStream& stream, ErrorHandler& error) {
    auto expression = std::make_shared<Expression>();
    if (!read_record_header(stream, TypeTag::Expression, 0, expression->properties, error))
        return nullptr;
    read_payload(stream, *expression, error);
    return expression;
}

}  // namespace ostra
