#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/base_type.hpp"
#include "core/expression_evaluator.hpp"

namespace ostra {

struct ErrorHandler;
class Store;
class VtzStream;

// Frees a compiled tree owned by an expression entry.
struct ExpressionTreeDeleter {
    void operator()(ExpressionNode* node) const { free_expression(node); }
};

// One named entry of an Expression: a parameter (empty text, set by evaluation), a constant
// (empty text, fixed value) or a formula (text compiled against the entries before it).
struct ExpressionEntry {
    std::string name;
    std::string text;
    // Current value: a parameter's last value, a constant's value, a formula's last result.
    double value = 0;
    // Compiled tree of `text`; null for parameters, constants and entries not compiled yet.
    std::unique_ptr<ExpressionNode, ExpressionTreeDeleter> tree;
};

// A named-formula program (type tag 4): leading parameters, then entries each of which may use
// the parameters and every entry before it. Open for additions until the first `compile`; the
// compiled trees point at the entries' values, so the entry list is frozen from then on.
class Expression : public BaseType {
  public:
    std::vector<ExpressionEntry> entries;
    // Number of leading entries that are parameters.
    uint64_t parameter_count = 0;
    bool compiled = false;

    // One parameter per name, value 0.
    explicit Expression(const std::vector<std::string>& parameter_names = {});
    // Copies names, texts and values (not the trees), then compiles the copy; the outcome of
    // that compilation is not reported.
    Expression(const Expression& other);
    Expression& operator=(const Expression&) = delete;
    ~Expression() override;

    // Ignored once compiled.
    void add_expression(std::string name, std::string text, double value = 0);
    void add_constant(std::string name, double value);

    // Compiles every formula entry not compiled yet; on the first failure records "Compilation
    // error near position N in expression "text"." and returns false (entries after it stay
    // uncompiled). Marks the Expression compiled in either case. Evaluates nothing.
    bool compile(ErrorHandler& error);

    // With exactly one parameter: sets it and recomputes the formulas in order. False (nothing
    // changed) otherwise.
    bool evaluate_scalar(double u);
    // With exactly as many values as parameters: sets them and recomputes the formulas in order.
    bool evaluate_vector(const std::vector<double>& values);

    // Address of an entry's value, the index taken modulo the entry count (-1 is the last entry);
    // null when there are no entries.
    double* value_pointer(int64_t index);
    // Current values of the entries after the parameters.
    std::vector<double> expression_values() const;

    std::string to_string(bool repr) const override;

    // Same parameter names, entry names and texts, and equal constant values (exact ==); current
    // values of formulas are not compared.
    friend bool operator==(const Expression& a, const Expression& b);

    // Takes over the entries, parameter count and compiled state of `other`, keeping this
    // object's identity and Properties.
    void assign_content(Expression&& other);

    // Object-store record (version 0) and its payload.
    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Expression>& expression, ErrorHandler& error);
    static void write_payload(std::ostream& out, const Expression& expression);
    static std::shared_ptr<Expression> read_record(VtzStream& stream, ErrorHandler& error);
    // Reads a payload into `target` and compiles it (a compilation failure stays in `error`).
    static void read_payload(VtzStream& stream, Expression& target, ErrorHandler& error);

    // JSON form {"parameters", "expressions", "type": 4, "type_version", "properties"}.
    static void to_json(nlohmann::json& out, Store& store,
                        const std::shared_ptr<Expression>& expression, ErrorHandler& error);
    // The same without a handler (the JSON form reports nothing).
    static void to_json(nlohmann::json& out, Store& store,
                        const std::shared_ptr<Expression>& expression);
    static void write_json_fields(nlohmann::json& out, const Expression& expression);
    // Null with "Expected type 'Expression', found '...'." for another "type"; otherwise the
    // Expression read and compiled.
    static std::shared_ptr<Expression> from_json(Store& store, const nlohmann::json& value,
                                                 ErrorHandler& error);
    // Replaces `target`'s content by "parameters" and "expressions" (not compiled). Throws
    // std::runtime_error "Invalid expression variant: <variant>" for a variant other than "str"
    // and "float64", and the JSON library's errors for missing keys or wrong kinds.
    static void read_json_fields(const nlohmann::json& value, Expression& target);
};

// A new shared copy (compiled) with a deep copy of the source's Properties.
std::shared_ptr<Expression> make_expression_copy(const Expression& source);

// {"name", "variant": "str", "value": text} or {"name", "variant": "float64", "value": number}.
nlohmann::json expression_entry_to_json(const ExpressionEntry& entry);

}  // namespace ostra
