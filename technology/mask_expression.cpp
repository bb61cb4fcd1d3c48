/*
 * Parses a mask expression into a tree of MaskExpression nodes and evaluates the tree into a
 * MaskSpec. The parser is recursive descent with backtracking, lowest precedence first: "^", then
 * "+" and "-", then "*", then a leading "-", then the "**" dilation and "@(x, y)" translation
 * suffixes. The primaries are "()", "(layer, datatype)", quoted names looked up in the Technology,
 * and parenthesised subexpressions. A failing branch restores pos and returns null. Errors go to
 * the `errors` handler, and depth or range violations also set `aborted`, which stops every level.
 */
#include "technology/mask_expression.hpp"

#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstdlib>

#include "core/units.hpp"
#include "technology/layer_spec.hpp"
#include "technology/technology.hpp"

namespace ostra {

namespace {

// Largest magnitude of an amount in coordinate units that rounds to a signed 64-bit value.
constexpr double max_scaled_amount = 9.0e18;

// Converts micrometres to coordinate units, rounded to the nearest value; callers first pass
// amount_in_range, which bounds this same product so the rounded value fits.
int64_t to_coordinate(double micrometres) {
    return std::llround(micrometres * database_units_per_micrometre);
}

int64_t wrapping_add(int64_t a, int64_t b) {
    // Adds through uint64_t so that sums past the int64_t range wrap around instead of overflowing
    // a signed value.
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

locale_t c_numeric_locale() {
    // Created once on first use; with this locale, strtod_l reads '.' as the decimal point
    // whatever the global locale is.
    static locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

// An empty MaskSpec stands for the bounds; unary minus and "()" build on it.
MaskSpec BoundsExpression::evaluate() const { return MaskSpec(); }

MaskSpec LayerExpression::evaluate() const { return MaskSpec(layer); }

DilationExpression::DilationExpression(std::unique_ptr<MaskExpression> operand, double amount)
    : operand(std::move(operand)), amount(amount) {
    // Each node's depth is one more than its deepest operand's, so the root's depth is the height
    // of the tree.
    depth = this->operand->depth + 1;
}

MaskSpec DilationExpression::evaluate() const {
    return operand->evaluate().dilated(to_coordinate(amount));
}

TranslationExpression::TranslationExpression(std::unique_ptr<MaskExpression> operand, double x,
                                             double y)
    : operand(std::move(operand)), x(x), y(y) {
    depth = this->operand->depth + 1;
}

MaskSpec TranslationExpression::evaluate() const {
    MaskSpec result = operand->evaluate();
    result.translation = Vector2i(wrapping_add(result.translation.x(), to_coordinate(x)),
                                  wrapping_add(result.translation.y(), to_coordinate(y)));
    return result;
}

OperationExpression::OperationExpression(BooleanOperation operation,
                                         std::unique_ptr<MaskExpression> left,
                                         std::unique_ptr<MaskExpression> right)
    : operation(operation), left(std::move(left)), right(std::move(right)) {
    depth = std::max(this->left->depth, this->right->depth) + 1;
}

MaskSpec OperationExpression::evaluate() const {
    MaskSpec a = left->evaluate();
    MaskSpec b = right->evaluate();
    switch (operation) {
        case BooleanOperation::Intersection: return a * b;
        case BooleanOperation::Difference: return a - b;
        case BooleanOperation::SymmetricDifference: return a ^ b;
        default: return a + b;
    }
}

MaskExpressionParser::MaskExpressionParser(const std::string& input, const Technology* technology)
    : text(input.substr(0, input.find('\0'))), technology(technology) {
    skip_whitespace();
    // Empty or all-whitespace input gives the bounds expression rather than an error.
    if (pos == text.size()) {
        root = std::make_unique<BoundsExpression>();
        return;
    }
    // Parsing restarts at 0 because every parse function skips its own leading whitespace.
    pos = 0;
    root = parse_xor();
    if (aborted) return;
    skip_whitespace();
    // A null root or unconsumed text is reported at the current position; an aborted parse already
    // holds its own message.
    if (!root || pos != text.size()) fail_at(pos);
}

void MaskExpressionParser::fail_at(size_t position) {
    // Positions in messages are 1-based: a failure at index 4 reads "at position 5".
    errors.set_error("Failed parsing expression <" + text + "> at position " +
                     std::to_string(position + 1) + ".");
}

void MaskExpressionParser::skip_whitespace() {
    while (pos < text.size() && is_whitespace(text[pos])) ++pos;
}

bool MaskExpressionParser::accept(char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

MaskExpressionParser::Node MaskExpressionParser::grow(Node node) {
    // Checked on every node the parser builds, so a chain such as "A + A + A ..." stops as soon as
    // its left-nested depth passes the limit.
    if (node->depth > max_mask_expression_depth) {
        errors.set_error("Mask expression nested deeper than " +
                         std::to_string(max_mask_expression_depth) + " levels at position " +
                         std::to_string(pos + 1) + ".");
        aborted = true;
        return nullptr;
    }
    return node;
}

MaskExpressionParser::Node MaskExpressionParser::binary(BooleanOperation op, Node left,
                                                        Node right) {
    return grow(std::make_unique<OperationExpression>(op, std::move(left), std::move(right)));
}

MaskExpressionParser::Node MaskExpressionParser::parse_chain(
    char symbol, BooleanOperation operation, Node (MaskExpressionParser::*operand)()) {
    ++steps;
    if (aborted) return nullptr;
    size_t start = pos;
    // Left-associative: "A ^ B ^ C" builds (A ^ B) ^ C.
    Node left = (this->*operand)();
    if (!left) {
        pos = start;
        return nullptr;
    }
    while (!aborted) {
        size_t save = pos;
        skip_whitespace();
        if (!accept(symbol)) {
            pos = save;
            break;
        }
        Node right = (this->*operand)();
        if (!right) {
            // A symbol without a valid right operand is given back together with the whitespace
            // before it, so an outer level sees it unconsumed and can reject it.
            pos = save;
            break;
        }
        left = binary(operation, std::move(left), std::move(right));
    }
    return aborted ? nullptr : std::move(left);
}

MaskExpressionParser::Node MaskExpressionParser::parse_xor() {
    return parse_chain('^', BooleanOperation::SymmetricDifference,
                       &MaskExpressionParser::parse_sum);
}

MaskExpressionParser::Node MaskExpressionParser::parse_sum() {
    ++steps;
    if (aborted) return nullptr;
    size_t start = pos;
    Node left = parse_product();
    if (!left) {
        pos = start;
        return nullptr;
    }
    while (!aborted) {
        size_t save = pos;
        skip_whitespace();
        BooleanOperation op;
        Node right;
        // "+" and "-" share one precedence level and associate to the left, so "A - B + C" is (A -
        // B) + C.
        if (accept('+')) {
            size_t after_plus = pos;
            right = parse_product();
            op = BooleanOperation::Union;
            if (!right && !aborted) {
                // "+ -x" where "-x" is no product: read the "-" as the operator.
                pos = after_plus;
                skip_whitespace();
                if (accept('-')) {
                    right = parse_product();
                    op = BooleanOperation::Difference;
                }
            }
        } else if (accept('-')) {
            right = parse_product();
            op = BooleanOperation::Difference;
        }
        if (!right) {
            pos = save;
            break;
        }
        left = binary(op, std::move(left), std::move(right));
    }
    return aborted ? nullptr : std::move(left);
}

MaskExpressionParser::Node MaskExpressionParser::parse_product() {
    return parse_chain('*', BooleanOperation::Intersection, &MaskExpressionParser::parse_unary);
}

MaskExpressionParser::Node MaskExpressionParser::parse_unary() {
    ++steps;
    if (aborted) return nullptr;
    size_t start = pos;
    skip_whitespace();
    // Only one leading minus is taken; it becomes a Difference with a BoundsExpression on the
    // left.
    bool negate = accept('-');
    Node operand = parse_operand();
    if (!operand) {
        pos = start;
        return nullptr;
    }
    if (!negate) return operand;
    return binary(BooleanOperation::Difference, std::make_unique<BoundsExpression>(),
                  std::move(operand));
}

MaskExpressionParser::Node MaskExpressionParser::parse_operand() {
    ++steps;
    if (aborted) return nullptr;
    size_t start = pos;
    Node node = parse_primary();
    if (!node) {
        pos = start;
        return nullptr;
    }
    double amount, x, y;
    // At most one dilation and one translation follow a primary, in either order, and they apply
    // in the order written: "A ** 0.5 @(1, 0)" dilates and then translates.
    if (parse_dilation(amount)) {
        node = grow(std::make_unique<DilationExpression>(std::move(node), amount));
        if (node && parse_translation(x, y))
            node = grow(std::make_unique<TranslationExpression>(std::move(node), x, y));
    } else if (parse_translation(x, y)) {
        node = grow(std::make_unique<TranslationExpression>(std::move(node), x, y));
        if (node && parse_dilation(amount))
            node = grow(std::make_unique<DilationExpression>(std::move(node), amount));
    }
    return aborted ? nullptr : std::move(node);
}

MaskExpressionParser::Node MaskExpressionParser::parse_primary() {
    ++steps;
    if (aborted) return nullptr;
    size_t start = pos;
    // A start position where a primary already failed without an abort is remembered in
    // failed_primaries and rejected at once, so backtracking through the precedence levels does
    // not rescan it.
    if (failed_primaries.count(start)) return nullptr;
    skip_whitespace();
    size_t save = pos;
    // "()" with only whitespace inside is the bounds.
    if (accept('(')) {
        skip_whitespace();
        if (accept(')')) return std::make_unique<BoundsExpression>();
    }
    pos = save;
    // A layer literal is tried before a parenthesised subexpression, so "(1, 2)" is a layer and
    // any other parenthesised text falls through to the subexpression.
    if (Node node = parse_layer_literal()) return node;
    if (Node node = parse_quoted_name()) return node;
    pos = save;
    if (accept('(')) {
        // nesting counts the open parentheses; the message reports pos, which just after the '('
        // equals that parenthesis's 1-based position.
        if (++nesting > max_mask_expression_depth) {
            errors.set_error("Mask expression nested deeper than " +
                             std::to_string(max_mask_expression_depth) + " levels at position " +
                             std::to_string(pos) + ".");
            aborted = true;
            return nullptr;
        }
        Node inner = parse_xor();
        --nesting;
        if (inner) {
            skip_whitespace();
            if (accept(')')) return inner;
        }
    }
    pos = start;
    // Failures caused by an abort are not memoised, because the whole parse stops anyway.
    if (!aborted) failed_primaries.insert(start);
    return nullptr;
}

MaskExpressionParser::Node MaskExpressionParser::parse_layer_literal() {
    size_t save = pos;
    uint64_t values[2] = {0, 0};
    skip_whitespace();
    bool ok = accept('(');
    for (int k = 0; ok && k < 2; ++k) {
        skip_whitespace();
        size_t digits_start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            values[k] = values[k] * 10 + static_cast<uint64_t>(text[pos++] - '0');
        // Only digits are allowed, with optional whitespace around them; a value whose top bit is
        // set after accumulation fails the sign check. Example: "(10, 2)" gives layer 10 with
        // datatype 2, while "(1.5, 0)" stops at '.' and restores pos.
        ok = pos > digits_start && static_cast<int64_t>(values[k]) >= 0;
        if (ok) {
            skip_whitespace();
            ok = accept(k == 0 ? ',' : ')');
        }
    }
    if (!ok) {
        pos = save;
        return nullptr;
    }
    return std::make_unique<LayerExpression>(
        Layer{static_cast<uint32_t>(values[0]), static_cast<uint32_t>(values[1])});
}

MaskExpressionParser::Node MaskExpressionParser::parse_quoted_name() {
    size_t save = pos;
    skip_whitespace();
    char quote = peek();
    // Either quote character opens a name, and the same character closes it.
    if (quote != '\'' && quote != '"') {
        pos = save;
        return nullptr;
    }
    ++pos;
    std::string name;
    while (true) {
        // An unterminated name returns null without an error message, leaving the failure to the
        // callers.
        if (pos >= text.size()) {
            pos = save;
            return nullptr;
        }
        char c = text[pos++];
        if (c == quote) break;
        name += c;
        // A backslash keeps both itself and the next character in the name, so the text 'a\'b'
        // gives the name a\'b.
        if (c == '\\') {
            if (pos >= text.size()) {
                pos = save;
                return nullptr;
            }
            name += text[pos++];
        }
    }
    // A missing technology, or an unknown or null entry, sets an error without aborting, and the
    // parse backtracks.
    if (!technology) {
        errors.set_error("Technology must be provided to parse layer name '" + name + "'.");
        pos = save;
        return nullptr;
    }
    auto found = technology->layers.find(name);
    if (found == technology->layers.end() || !found->second) {
        errors.set_error("LayerSpec name '" + name + "' not found in technology '" +
                         technology->name + "'.");
        pos = save;
        return nullptr;
    }
    return std::make_unique<LayerExpression>(found->second->layer);
}

bool MaskExpressionParser::amount_in_range(double amount, size_t start) {
    double scaled = amount * database_units_per_micrometre;
    // Non-finite values such as the "inf" and "nan" that strtod accepts fail here, as does any
    // amount whose scaled magnitude exceeds 9e18; both cases abort the parse.
    if (std::isfinite(scaled) && std::fabs(scaled) <= max_scaled_amount) return true;
    fail_at(start);
    aborted = true;
    return false;
}

bool MaskExpressionParser::parse_dilation(double& amount) {
    if (aborted) return false;
    size_t save = pos;
    skip_whitespace();
    if (accept('*')) {
        skip_whitespace();
        // Whitespace may separate the two stars, so "* *" also marks a dilation.
        if (accept('*')) {
            skip_whitespace();
            size_t number_start = pos;
            if (parse_number(amount)) return amount_in_range(amount, number_start);
        }
    }
    pos = save;
    return false;
}

bool MaskExpressionParser::parse_translation(double& x, double& y) {
    if (aborted) return false;
    size_t save = pos;
    skip_whitespace();
    if (accept('@')) {
        skip_whitespace();
        // The translation form is "@(x, y)", with whitespace allowed between every token.
        if (accept('(')) {
            skip_whitespace();
            size_t x_start = pos;
            if (parse_number(x)) {
                skip_whitespace();
                if (accept(',')) {
                    skip_whitespace();
                    size_t y_start = pos;
                    if (parse_number(y)) {
                        skip_whitespace();
                        if (accept(')'))
                            return amount_in_range(x, x_start) && amount_in_range(y, y_start);
                    }
                }
            }
        }
    }
    pos = save;
    return false;
}

bool MaskExpressionParser::parse_number(double& value) {
    size_t save = pos;
    skip_whitespace();
    // A number may sit inside one pair of parentheses, as in "(-0.5)". Once the '(' is taken, a
    // failure restores pos and does not retry the bare form.
    if (accept('(')) {
        skip_whitespace();
        if (parse_bare_number(value)) {
            skip_whitespace();
            if (accept(')')) return true;
        }
        pos = save;
        return false;
    }
    if (parse_bare_number(value)) return true;
    pos = save;
    return false;
}

bool MaskExpressionParser::parse_bare_number(double& value) {
    if (pos >= text.size()) return false;
    unsigned char first = static_cast<unsigned char>(text[pos]);
    // The conversion skips white space of its own; the language allows none here.
    if (std::isspace(first)) return false;
    const char* begin = text.c_str() + pos;
    char* end = nullptr;
    // The conversion follows strtod rules, so forms such as "1e-3" and hexadecimal floats are
    // accepted as well.
    value = strtod_l(begin, &end, c_numeric_locale());
    if (end == begin) return false;
    pos += static_cast<size_t>(end - begin);
    return true;
}

bool parse_mask_expression(const std::string& text, const Technology* technology,
                           MaskSpec& result, ErrorHandler& error) {
    MaskExpressionParser parser(text, technology);
    // The parser's own handler decides success; on failure, result is left untouched and only the
    // message is passed on.
    if (parser.errors.level >= ErrorHandler::error) {
        error.set_error(parser.errors.message);
        return false;
    }
    result = parser.root->evaluate();
    return true;
}

}  // namespace ostra
