#pragma once

#include <memory>
#include <string>
#include <unordered_set>

#include "core/error_handler.hpp"
#include "core/layer.hpp"
#include "technology/boolean_operation.hpp"
#include "technology/mask_spec.hpp"

namespace ostra {

class Technology;

// Deepest nesting (parentheses, or operators chained into one tree) that the mask expression
// parser accepts.
inline constexpr int max_mask_expression_depth = 512;

// Node of the parse tree of a mask expression; owns its children.
class MaskExpression {
  public:
    virtual ~MaskExpression() = default;
    virtual MaskSpec evaluate() const = 0;
    // Longest path to a leaf, counting this node.
    int depth = 1;
};

// "()" or the empty text: the component bounds.
class BoundsExpression : public MaskExpression {
  public:
    MaskSpec evaluate() const override;
};

class LayerExpression : public MaskExpression {
  public:
    explicit LayerExpression(Layer layer) : layer(layer) {}
    MaskSpec evaluate() const override;
    Layer layer;
};

// operand "**" amount; the amount in micrometres.
class DilationExpression : public MaskExpression {
  public:
    DilationExpression(std::unique_ptr<MaskExpression> operand, double amount);
    MaskSpec evaluate() const override;
    std::unique_ptr<MaskExpression> operand;
    double amount;
};

// operand "@" "(" x ", " y ")"; the shift in micrometres.
class TranslationExpression : public MaskExpression {
  public:
    TranslationExpression(std::unique_ptr<MaskExpression> operand, double x, double y);
    MaskSpec evaluate() const override;
    std::unique_ptr<MaskExpression> operand;
    double x;
    double y;
};

// left op right; unary minus is the bounds minus the operand.
class OperationExpression : public MaskExpression {
  public:
    OperationExpression(BooleanOperation operation, std::unique_ptr<MaskExpression> left,
                        std::unique_ptr<MaskExpression> right);
    MaskSpec evaluate() const override;
    BooleanOperation operation;
    std::unique_ptr<MaskExpression> left;
    std::unique_ptr<MaskExpression> right;
};

// Parses a whole mask expression on construction. Quoted layer names are looked up in the
// technology (which may be null). After construction `errors` holds the failure at level 2;
// otherwise `root` is the complete tree.
class MaskExpressionParser {
  public:
    MaskExpressionParser(const std::string& text, const Technology* technology);

    std::unique_ptr<MaskExpression> root;
    ErrorHandler errors;
    // Calls of the grammar rules made while parsing: a measure of the parsing work, which stays
    // proportional to the length of the text.
    std::size_t steps = 0;

  private:
    using Node = std::unique_ptr<MaskExpression>;

    Node parse_xor();
    Node parse_sum();
    // A left-associative chain of `operand` joined by `symbol`, each join an `operation` node.
    Node parse_chain(char symbol, BooleanOperation operation,
                     Node (MaskExpressionParser::*operand)());
    Node parse_product();
    Node parse_unary();
    Node parse_operand();
    Node parse_primary();
    Node parse_layer_literal();
    Node parse_quoted_name();
    bool parse_dilation(double& amount);
    bool parse_translation(double& x, double& y);
    bool parse_number(double& value);
    bool parse_bare_number(double& value);
    // Checks that an amount in micrometres scales to a coordinate; reports otherwise.
    bool amount_in_range(double amount, size_t start);
    Node binary(BooleanOperation op, Node left, Node right);
    Node grow(Node node);

    void skip_whitespace();
    bool accept(char c);
    char peek() const { return pos < text.size() ? text[pos] : '\0'; }
    void fail_at(size_t position);

    std::string text;  // up to the first NUL
    size_t pos = 0;
    const Technology* technology;
    int nesting = 0;
    bool aborted = false;
    // Positions where a primary was already found unreadable (keeps backtracking linear).
    std::unordered_set<size_t> failed_primaries;
};

// Parses and evaluates a mask expression; false with the parser's error otherwise.
bool parse_mask_expression(const std::string& text, const Technology* technology,
                           MaskSpec& result, ErrorHandler& error);

}  // namespace ostra
