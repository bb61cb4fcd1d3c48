// Weak stand-ins for the Expression payload codec of the core, used until the core provides it;
// the core's own definitions replace them at link time.

#include <ostream>

#include "core/error_handler.hpp"
#include "core/expression.hpp"
#include "store/fixed_width.hpp"
#include "store/prefix_varint.hpp"
#include "store/record_input.hpp"
#include "store/vtz_stream.hpp"

namespace ostra {

// Writes the parameter count and each parameter name, then the count of the remaining entries and,
// for each, its name, text and value; read_payload reads back in the same order.
__attribute__((weak)) void Expression::write_payload(std::ostream& out,
                                                     const Expression& expression) {
    write_varint(out, expression.parameter_count);
    for (uint64_t i = 0; i < expression.parameter_count; i++)
        write_length_prefixed_string(out, expression.entries[i].name);
    // Entries past the first parameter_count are the named expressions, so their number is the
    // total minus the parameters.
    write_varint(out, expression.entries.size() - expression.parameter_count);
    for (size_t i = expression.parameter_count; i < expression.entries.size(); i++) {
        write_length_prefixed_string(out, expression.entries[i].name);
        write_length_prefixed_string(out, expression.entries[i].text);
        write_double(out, expression.entries[i].value);
    }
}

// Rebuilds an Expression from the parameter names, adds the stored entries in order, compiles it
// with error, then moves the finished result into target.
__attribute__((weak)) void Expression::read_payload(VtzStream& stream, Expression& target,
                                                    ErrorHandler& error) {
    uint64_t count = read_count(stream, 1);
    std::vector<std::string> names;
    for (uint64_t i = 0; i < count; i++) names.push_back(read_length_prefixed_string(stream));
    // The parameter names must be in place before any entry is added, because the constructor
    // takes them.
    Expression result(names);
    uint64_t entries = read_count(stream, 10);
    for (uint64_t i = 0; i < entries; i++) {
        std::string name = read_length_prefixed_string(stream);
        std::string text = read_length_prefixed_string(stream);
        double value = read_double(stream);
        result.add_expression(std::move(name), std::move(text), value);
    }
    result.compile(error);
    target.assign_content(std::move(result));
}

}  // namespace ostra
