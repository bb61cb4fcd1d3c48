/*
 * Keeps a list of named entries: the first parameter_count are inputs, and the rest are constants
 * or formulas. compile turns each formula's text into a tree that reads earlier entries' values by
 * address. evaluate_scalar or evaluate_vector then writes the inputs and recomputes the formulas
 * in order, and expression_values reads the results. The remaining functions print, compare and
 * copy the list and convert it to and from JSON, compiling again after copies and reads.
 */
#include "core/expression.hpp"

#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "core/error_handler.hpp"
#include "core/properties.hpp"

namespace ostra {

// Each name becomes a parameter entry with empty text, value 0 and no tree, so parameter_count
// equals the entry count until entries are added.
Expression::Expression(const std::vector<std::string>& parameter_names)
    : BaseType(TypeTag::Expression), parameter_count(parameter_names.size()) {
    entries.reserve(parameter_names.size());
    for (const std::string& name : parameter_names)
        entries.push_back(ExpressionEntry{name, {}, 0, nullptr});
}

// Trees are left behind because they hold addresses of the source's values; compiling the copy
// builds trees that point into its own entries.
Expression::Expression(const Expression& other)
    : BaseType(other), parameter_count(other.parameter_count) {
    entries.reserve(other.entries.size());
    for (const ExpressionEntry& e : other.entries)
        entries.push_back(ExpressionEntry{e.name, e.text, e.value, nullptr});
    ErrorHandler ignored;
    compile(ignored);
}

Expression::~Expression() = default;

void Expression::add_expression(std::string name, std::string text, double value) {
    if (compiled) return;
    entries.push_back(ExpressionEntry{std::move(name), std::move(text), value, nullptr});
}

void Expression::add_constant(std::string name, double value) {
    if (compiled) return;
    entries.push_back(ExpressionEntry{std::move(name), {}, value, nullptr});
}

bool Expression::compile(ErrorHandler& error) {
    // Set before anything can fail, so even a failed compile closes the list to additions.
    compiled = true;
    // When entry i is compiled, only slots 0 to i-1 have been filled, and i is passed with the
    // table, so a formula can only see the entries before it.
    std::vector<ExpressionVariable> table(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ExpressionEntry& entry = entries[i];
        // Entries that already have a tree are skipped, so a later call compiles only those still
        // without one.
        if (!entry.text.empty() && !entry.tree) {
            int position = 0;
            entry.tree.reset(compile_expression(entry.text.c_str(), table.data(),
                                                static_cast<int>(i), &position));
            if (!entry.tree) {
                error.set_error("Compilation error near position " + std::to_string(position) +
                                " in expression \"" + entry.text + "\".");
                return false;
            }
        }
        table[i].name = entry.name.c_str();
        table[i].address = &entry.value;
    }
    return true;
}

bool Expression::evaluate_scalar(double u) {
    // Entry 0 is the single parameter. The formulas after it are recomputed in list order, so each
    // one sees the fresh values of those before it. Constants have no tree and keep their value.
    if (parameter_count != 1 || entries.empty()) return false;
    entries[0].value = u;
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (entries[i].tree) entries[i].value = evaluate_expression(entries[i].tree.get());
    return true;
}

bool Expression::evaluate_vector(const std::vector<double>& values) {
    // The second test keeps the writes inside the entry list when the count claims more parameters
    // than there are entries.
    if (values.size() != parameter_count || parameter_count > entries.size()) return false;
    for (std::size_t i = 0; i < values.size(); ++i) entries[i].value = values[i];
    for (std::size_t i = parameter_count; i < entries.size(); ++i)
        if (entries[i].tree) entries[i].value = evaluate_expression(entries[i].tree.get());
    return true;
}

// With three entries, index -1 gives -1 % 3 = -1, then 2 after the correction, which is the last
// entry; index 4 gives 1. The correction is needed because C++ % keeps the sign of the dividend.
double* Expression::value_pointer(int64_t index) {
    if (entries.empty()) return nullptr;
    const auto n = static_cast<int64_t>(entries.size());
    int64_t i = index % n;
    if (i < 0) i += n;
    return &entries[static_cast<std::size_t>(i)].value;
}

std::vector<double> Expression::expression_values() const {
    std::vector<double> values;
    for (std::size_t i = parameter_count; i < entries.size(); ++i)
        values.push_back(entries[i].value);
    return values;
}

std::string Expression::to_string(bool repr) const {
    std::ostringstream out;
    // Clamped so that a parameter count larger than the entry list never reads past it.
    const std::size_t first = std::min<std::size_t>(parameter_count, entries.size());
    // For parameter x and formula y = 2*x, the repr is Expression(parameter=x, expression=("y",
    // "2*x")). Brackets appear only around lists of two or more. The plain form is one "y = 2*x"
    // line per non-parameter entry.
    if (repr) {
        out << "Expression(parameter=";
        if (first > 1) out << '[';
        for (std::size_t i = 0; i < first; ++i) {
            if (i > 0) out << ", ";
            out << entries[i].name;
        }
        if (first > 1) out << ']';
        out << ", expression=";
        const std::size_t count = entries.size() - first;
        if (count > 1) out << '[';
        for (std::size_t i = first; i < entries.size(); ++i) {
            if (i > first) out << ", ";
            out << "(\"" << entries[i].name << "\", ";
            if (!entries[i].text.empty())
                out << '"' << entries[i].text << '"';
            else
                out << entries[i].value;
            out << ')';
        }
        if (count > 1) out << ']';
        out << ')';
        return out.str();
    }
    for (std::size_t i = first; i < entries.size(); ++i) {
        if (i > first) out << '\n';
        out << entries[i].name << " = ";
        if (!entries[i].text.empty())
            out << entries[i].text;
        else
            out << entries[i].value;
    }
    return out.str();
}

bool operator==(const Expression& a, const Expression& b) {
    if (&a == &b) return true;
    if (a.parameter_count != b.parameter_count || a.entries.size() != b.entries.size())
        return false;
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const ExpressionEntry& x = a.entries[i];
        const ExpressionEntry& y = b.entries[i];
        if (x.name != y.name) return false;
        // Parameters are compared by name only, since their values are inputs set by evaluation.
        if (i < a.parameter_count) continue;
        if (x.text != y.text) return false;
        if (x.text.empty() && !(x.value == y.value)) return false;
    }
    return true;
}

void Expression::assign_content(Expression&& other) {
    if (this == &other) return;
    // Moving the vector keeps its storage, so the compiled trees still point at the right values.
    entries = std::move(other.entries);
    parameter_count = other.parameter_count;
    compiled = other.compiled;
    other.entries.clear();
    other.parameter_count = 0;
}

std::shared_ptr<Expression> make_expression_copy(const Expression& source) {
    auto copy = std::make_shared<Expression>(source);
    copy->copy_properties(source);
    return copy;
}

nlohmann::json expression_entry_to_json(const ExpressionEntry& entry) {
    if (!entry.text.empty())
        return nlohmann::json{{"name", entry.name}, {"variant", "str"}, {"value", entry.text}};
    return nlohmann::json{{"name", entry.name}, {"variant", "float64"}, {"value", entry.value}};
}

void Expression::write_json_fields(nlohmann::json& out, const Expression& expression) {
    nlohmann::json parameters = nlohmann::json::array();
    nlohmann::json expressions = nlohmann::json::array();
    const std::size_t first =
        std::min<std::size_t>(expression.parameter_count, expression.entries.size());
    for (std::size_t i = 0; i < first; ++i) parameters.push_back(expression.entries[i].name);
    for (std::size_t i = first; i < expression.entries.size(); ++i)
        expressions.push_back(expression_entry_to_json(expression.entries[i]));
    out["parameters"] = std::move(parameters);
    out["expressions"] = std::move(expressions);
}

void Expression::to_json(nlohmann::json& out, Store& store,
                         const std::shared_ptr<Expression>& expression, ErrorHandler&) {
    nlohmann::json result = nlohmann::json::object();
    write_json_fields(result, *expression);
    // The type keys are added after the fields. result is built separately and moved into out only
    // at the end.
    result["type"] = static_cast<int>(TypeTag::Expression);
    result["type_version"] = "0.0";
    properties_to_json(result["properties"], store, expression->properties);
    out = std::move(result);
}

void Expression::read_json_fields(const nlohmann::json& value, Expression& target) {
    // Reading into a fresh Expression means an exception from a bad entry leaves target unchanged;
    // the content moves over only after the whole list has been read.
    Expression read(value.at("parameters").get<std::vector<std::string>>());
    for (const nlohmann::json& entry : value.at("expressions")) {
        std::string name = entry.at("name").get<std::string>();
        const std::string variant = entry.at("variant").get<std::string>();
        if (variant == "str")
            read.add_expression(std::move(name), entry.at("value").get<std::string>(), 0);
        else if (variant == "float64")
            read.add_constant(std::move(name), entry.at("value").get<double>());
        else
            throw std::runtime_error("Invalid expression variant: " + variant);
    }
    target.assign_content(std::move(read));
}

std::shared_ptr<Expression> Expression::from_json(Store& store, const nlohmann::json& value,
                                                  ErrorHandler& error) {
    // A missing or non-numeric "type" throws from the JSON library instead of reaching error.
    const auto tag = value.at("type").get<uint8_t>();
    if (tag != static_cast<uint8_t>(TypeTag::Expression)) {
        error.set_error(type_mismatch_message(TypeTag::Expression, tag));
        return nullptr;
    }
    auto result = std::make_shared<Expression>();
    read_json_fields(value, *result);
    const nlohmann::json& properties = value.at("properties");
    if (!properties.is_null()) result->properties = Properties::from_json(store, properties, error);
    // The result is returned even when compilation fails; the failure is only recorded in error.
    result->compile(error);
    return result;
}

void Expression::to_json(nlohmann::json& out, Store& store,
                         const std::shared_ptr<Expression>& expression) {
    ErrorHandler unused;
    to_json(out, store, expression, unused);
}

}  // namespace ostra
