/*
 * Turns an arithmetic text into a heap-allocated tree of ExpressionNode and evaluates that tree on
 * demand. read_token fills the one-token lookahead held in ExpressionParser, and a
 * recursive-descent chain (parse_list, parse_expr, parse_term, parse_factor, parse_power,
 * parse_base) consumes it from the lowest precedence to the highest. Names are looked up first
 * among the caller's variables and then in the sorted builtin table. Operators and builtins are
 * stored as type-erased function pointers and cast back by arity in call. Syntax errors usually
 * keep a node and turn the current token into Error, so a null subtree means a failed allocation;
 * after a clean parse, fold_constants collapses variable-free pure subtrees.
 */
#include "core/expression_evaluator.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

namespace ostra {

namespace {

using Function0 = double (*)();
using Function1 = double (*)(double);
using Function2 = double (*)(double, double);
using Function3 = double (*)(double, double, double);
using AnyFunction = ExpressionNode::AnyFunction;

// Deeper trees and deeper nesting of parentheses and function calls are refused as syntax
// errors, so that compiling, folding, evaluating and freeing (all recursive) stay within a small
// stack.
constexpr int32_t max_tree_height = 4000;
constexpr int max_nesting = 1000;

// Builtins are plain functions so that each can be stored in the table as one type-erased pointer.
double builtin_pi() { return 3.141592653589793; }
double builtin_e() { return 2.718281828459045; }
double builtin_abs(double a) { return std::fabs(a); }
double builtin_acos(double a) { return std::acos(a); }
double builtin_asin(double a) { return std::asin(a); }
double builtin_atan(double a) { return std::atan(a); }
double builtin_ceil(double a) { return std::ceil(a); }
double builtin_cos(double a) { return std::cos(a); }
double builtin_cosh(double a) { return std::cosh(a); }
double builtin_exp(double a) { return std::exp(a); }
double builtin_floor(double a) { return std::floor(a); }
double builtin_ln(double a) { return std::log(a); }
double builtin_log10(double a) { return std::log10(a); }
double builtin_sin(double a) { return std::sin(a); }
double builtin_sinh(double a) { return std::sinh(a); }
double builtin_sqrt(double a) { return std::sqrt(a); }
double builtin_tan(double a) { return std::tan(a); }
double builtin_tanh(double a) { return std::tanh(a); }
// and, or and if treat only values above 0 as true, so 0, negatives and NaN are false: and(2, 3)
// is 3, and(-1, 3) is -1, or(0, 5) is 5.
double builtin_and(double a, double b) { return a > 0 ? b : a; }
double builtin_or(double a, double b) { return a > 0 ? a : b; }
double builtin_atan2(double y, double x) { return std::atan2(y, x); }
double builtin_max(double a, double b) { return std::fmax(a, b); }
double builtin_min(double a, double b) { return std::fmin(a, b); }
double builtin_pow(double a, double b) { return std::pow(a, b); }
double builtin_if(double c, double a, double b) { return c > 0 ? a : b; }

// Operators are named functions because the parser recognises an operator by comparing its pointer
// (is_infix, is_negation). op_comma drops its left value and yields the right one.
double op_add(double a, double b) { return a + b; }
double op_sub(double a, double b) { return a - b; }
double op_mul(double a, double b) { return a * b; }
double op_div(double a, double b) { return a / b; }
double op_mod(double a, double b) { return std::fmod(a, b); }
double op_negate(double a) { return -a; }
double op_comma(double, double b) { return b; }

// The arity (0 to 3) is what tells call which signature to cast the erased pointer back to.
struct Builtin {
    std::string_view name;
    int arity;
    AnyFunction function;
};

// Converts any function pointer to the common AnyFunction type. Calling through this type is
// undefined, so every call must first cast back to the exact original signature, as call does by
// arity.
template <typename F>
AnyFunction erase(F f) {
    return reinterpret_cast<AnyFunction>(f);
}

// Sorted by the byte values of the names, searched by binary search.
const Builtin builtins[] = {
    {"abs", 1, erase<Function1>(builtin_abs)},   {"acos", 1, erase<Function1>(builtin_acos)},
    {"and", 2, erase<Function2>(builtin_and)},   {"asin", 1, erase<Function1>(builtin_asin)},
    {"atan", 1, erase<Function1>(builtin_atan)}, {"atan2", 2, erase<Function2>(builtin_atan2)},
    {"ceil", 1, erase<Function1>(builtin_ceil)}, {"cos", 1, erase<Function1>(builtin_cos)},
    {"cosh", 1, erase<Function1>(builtin_cosh)}, {"e", 0, erase<Function0>(builtin_e)},
    {"exp", 1, erase<Function1>(builtin_exp)},   {"floor", 1, erase<Function1>(builtin_floor)},
    {"if", 3, erase<Function3>(builtin_if)},     {"ln", 1, erase<Function1>(builtin_ln)},
    {"log", 1, erase<Function1>(builtin_ln)},    {"log10", 1, erase<Function1>(builtin_log10)},
    {"max", 2, erase<Function2>(builtin_max)},   {"min", 2, erase<Function2>(builtin_min)},
    {"or", 2, erase<Function2>(builtin_or)},     {"pi", 0, erase<Function0>(builtin_pi)},
    {"pow", 2, erase<Function2>(builtin_pow)},   {"sin", 1, erase<Function1>(builtin_sin)},
    {"sinh", 1, erase<Function1>(builtin_sinh)}, {"sqrt", 1, erase<Function1>(builtin_sqrt)},
    {"tan", 1, erase<Function1>(builtin_tan)},   {"tanh", 1, erase<Function1>(builtin_tanh)},
};

// lower_bound depends on the table's byte order of names; a name not in the table gives null. "ln"
// and "log" resolve to the same function.
const Builtin* find_builtin(std::string_view name) {
    const Builtin* begin = std::begin(builtins);
    const Builtin* end = std::end(builtins);
    const Builtin* found = std::lower_bound(
        begin, end, name, [](const Builtin& b, std::string_view n) { return b.name < n; });
    return (found != end && found->name == name) ? found : nullptr;
}

// Error marks an unknown character or name and is also set by the parser to stop every enclosing
// loop.
enum class Token { End, Error, Separator, Open, Close, Number, Variable, Infix, Function };

// Parse state with one token of lookahead: token plus number, address, function and arity describe
// the current token, next points just past it, and start is kept to compute the error offset.
// nesting counts active parse_base frames.
struct ExpressionParser {
    const char* start = nullptr;
    const char* next = nullptr;
    Token token = Token::End;
    double number = 0;
    const double* address = nullptr;
    AnyFunction function = nullptr;
    int arity = 0;
    const ExpressionVariable* variables = nullptr;
    int count = 0;
    bool out_of_memory = false;
    int nesting = 0;
};

// The cast to unsigned char is needed because passing a negative char to isalpha is undefined;
// is_digit accepts ASCII digits only.
bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Advances next past exactly one token, skipping whitespace, and sets token and its payload; at
// the NUL it sets End without moving, so repeated calls keep returning End.
void read_token(ExpressionParser& s) {
    for (;;) {
        const char c = *s.next;
        if (c == '\0') {
            s.token = Token::End;
            return;
        }
        // A number starts with a digit or '.', and strtod decides how many characters belong to
        // it, including any exponent.
        if (is_digit(c) || c == '.') {
            char* end = nullptr;
            s.number = std::strtod(s.next, &end);
            s.next = end;
            s.token = Token::Number;
            return;
        }
        // An identifier is a letter followed by letters, digits or underscores. Variables are
        // searched linearly before builtins, so a variable named "e" hides the constant e. An
        // unknown name leaves next past it, so the reported error offset points after that name.
        if (is_letter(c)) {
            const char* begin = s.next;
            while (is_letter(*s.next) || is_digit(*s.next) || *s.next == '_') ++s.next;
            const std::string_view name(begin, static_cast<std::size_t>(s.next - begin));
            for (int i = 0; i < s.count; ++i) {
                const char* variable_name = s.variables[i].name;
                if (variable_name && std::string_view(variable_name) == name) {
                    s.token = Token::Variable;
                    s.address = s.variables[i].address;
                    return;
                }
            }
            if (const Builtin* b = find_builtin(name)) {
                s.token = Token::Function;
                s.arity = b->arity;
                s.function = b->function;
            } else {
                s.token = Token::Error;
            }
            return;
        }
        // Consumes the single character before the switch, so every branch below has already
        // stepped over it.
        ++s.next;
        switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
                continue;
            case '+':
                s.token = Token::Infix;
                s.function = erase<Function2>(op_add);
                return;
            case '-':
                s.token = Token::Infix;
                s.function = erase<Function2>(op_sub);
                return;
            case '*':
                s.token = Token::Infix;
                s.function = erase<Function2>(op_mul);
                return;
            case '/':
                s.token = Token::Infix;
                s.function = erase<Function2>(op_div);
                return;
            // '^' reuses the pow builtin's pointer; parse_factor recognises the power operator by
            // that pointer.
            case '^':
                s.token = Token::Infix;
                s.function = erase<Function2>(builtin_pow);
                return;
            case '%':
                s.token = Token::Infix;
                s.function = erase<Function2>(op_mod);
                return;
            case '(':
                s.token = Token::Open;
                return;
            case ')':
                s.token = Token::Close;
                return;
            case ',':
                s.token = Token::Separator;
                return;
            default:
                s.token = Token::Error;
                return;
        }
    }
}

// Matches only an Infix token whose operator pointer is one of those given.
bool is_infix(const ExpressionParser& s, std::initializer_list<AnyFunction> functions) {
    if (s.token != Token::Infix) return false;
    for (AnyFunction f : functions)
        if (s.function == f) return true;
    return false;
}

// Allocates the node plus arity argument slots directly after it, where arguments() reads them.
// malloc runs no constructor, so callers set every field, and free_expression releases with
// std::free.
ExpressionNode* allocate_node(int arity) {
    void* memory = std::malloc(sizeof(ExpressionNode) + sizeof(ExpressionNode*) * arity);
    return static_cast<ExpressionNode*>(memory);
}

// A failed allocation is recorded in out_of_memory so compile_expression can report -1.
ExpressionNode* make_leaf(ExpressionParser& s, int32_t kind) {
    ExpressionNode* node = allocate_node(0);
    if (!node) {
        s.out_of_memory = true;
        return nullptr;
    }
    node->kind = kind;
    node->height = 1;
    node->value = 0;
    return node;
}

ExpressionNode* make_constant(ExpressionParser& s, double value) {
    ExpressionNode* node = make_leaf(s, ExpressionNode::constant_kind);
    if (node) node->value = value;
    return node;
}

// A pure function node over the given arguments; when an argument is missing (an allocation
// failed below) or this allocation fails, the arguments are freed and the result is null.
ExpressionNode* make_function(ExpressionParser& s, AnyFunction function,
                              std::initializer_list<ExpressionNode*> args) {
    // A null argument means an allocation below already failed and was recorded, so out_of_memory
    // is set here only when this node's own allocation fails.
    bool complete = true;
    for (ExpressionNode* a : args) complete = complete && a != nullptr;
    ExpressionNode* node = complete ? allocate_node(static_cast<int>(args.size())) : nullptr;
    if (!node) {
        if (complete) s.out_of_memory = true;
        for (ExpressionNode* a : args) free_expression(a);
        return nullptr;
    }
    // The low bits hold the argument count; pure_flag lets fold_constants evaluate this node once
    // all its arguments are constants.
    node->kind = ExpressionNode::function_kind | ExpressionNode::pure_flag |
                 static_cast<int32_t>(args.size());
    node->function = function;
    node->height = 1;
    int i = 0;
    for (ExpressionNode* a : args) {
        node->arguments()[i++] = a;
        // Height is one more than the tallest child: children of heights 2 and 5 give 6.
        node->height = std::max(node->height, a->height + 1);
    }
    // A too-tall node is still returned so the tree stays whole for freeing; the Error token stops
    // every enclosing loop and compile_expression reports a syntax error.
    if (node->height > max_tree_height) s.token = Token::Error;
    return node;
}

// Forward declarations for the mutual recursion of the precedence levels.
ExpressionNode* parse_list(ExpressionParser& s);
ExpressionNode* parse_expr(ExpressionParser& s);
ExpressionNode* parse_power(ExpressionParser& s);

ExpressionNode* parse_base_unguarded(ExpressionParser& s);

// Each parenthesis and function call passes through here, which bounds the recursion depth. At the
// limit it returns a NaN constant with an Error token instead of null, keeping null for allocation
// failure.
ExpressionNode* parse_base(ExpressionParser& s) {
    if (s.nesting >= max_nesting) {
        s.token = Token::Error;
        return make_constant(s, std::numeric_limits<double>::quiet_NaN());
    }
    ++s.nesting;
    ExpressionNode* node = parse_base_unguarded(s);
    --s.nesting;
    return node;
}

// Builds the node for the current token; each case consumes its own tokens and leaves the
// following token current.
ExpressionNode* parse_base_unguarded(ExpressionParser& s) {
    switch (s.token) {
        case Token::Number: {
            ExpressionNode* node = make_constant(s, s.number);
            read_token(s);
            return node;
        }
        // The leaf keeps the caller's address, not the value, so evaluation reads the variable's
        // current value.
        case Token::Variable: {
            ExpressionNode* node = make_leaf(s, ExpressionNode::variable_kind);
            if (node) node->address = s.address;
            read_token(s);
            return node;
        }
        // A 0-arity builtin takes optional empty parentheses: "pi" and "pi()" are accepted, while
        // "pi(1)" sets Error.
        case Token::Function: {
            const AnyFunction function = s.function;
            const int arity = s.arity;
            read_token(s);
            if (arity == 0) {
                ExpressionNode* node = make_function(s, function, {});
                if (s.token == Token::Open) {
                    read_token(s);
                    if (s.token != Token::Close)
                        s.token = Token::Error;
                    else
                        read_token(s);
                }
                return node;
            }
            // A one-argument builtin takes a single signed base with no parentheses required, so
            // "sin x" works and "sin x^2" means (sin x)^2.
            if (arity == 1) return make_function(s, function, {parse_power(s)});
            // Two- and three-argument builtins need parentheses. Arguments use parse_expr, so
            // commas separate arguments instead of forming the comma operator.
            ExpressionNode* args[3] = {nullptr, nullptr, nullptr};
            if (s.token != Token::Open) {
                s.token = Token::Error;
                // Keep a node so that the caller sees a tree and the error token.
                return make_constant(s, std::numeric_limits<double>::quiet_NaN());
            }
            int i = 0;
            bool complete = true;
            // i counts separators seen. "max(1,2)" ends with i = 1 and a Close token, which is
            // accepted. "max(1)" stops at i = 0, and "max(1,2,3)" runs to i = 2; both set Error.
            for (; i < arity; ++i) {
                read_token(s);
                args[i] = parse_expr(s);
                if (!args[i]) complete = false;
                if (s.token != Token::Separator) break;
            }
            if (s.token != Token::Close || i != arity - 1)
                s.token = Token::Error;
            else
                read_token(s);
            // Failure frees whatever arguments were built; null is returned only for an allocation
            // failure, a wrong count gives a NaN node with Error.
            if (!complete || i != arity - 1) {
                for (ExpressionNode* a : args) free_expression(a);
                if (!complete) return nullptr;
                return make_constant(s, std::numeric_limits<double>::quiet_NaN());
            }
            if (arity == 2) return make_function(s, function, {args[0], args[1]});
            return make_function(s, function, {args[0], args[1], args[2]});
        }
        // Inside parentheses the comma operator is allowed, so "(1,2)" evaluates to 2.
        case Token::Open: {
            read_token(s);
            ExpressionNode* node = parse_list(s);
            if (s.token != Token::Close)
                s.token = Token::Error;
            else
                read_token(s);
            return node;
        }
        // Any other token where an operand is expected (End, Close, Separator, an operator other
        // than a sign) is a syntax error.
        default: {
            ExpressionNode* node = make_constant(s, std::numeric_limits<double>::quiet_NaN());
            s.token = Token::Error;
            return node;
        }
    }
}

// Handles leading signs: each '-' toggles the sign and '+' is dropped, so "--x" is x and "-+-x" is
// x, with at most one negation node.
ExpressionNode* parse_power(ExpressionParser& s) {
    bool negative = false;
    while (is_infix(s, {erase<Function2>(op_add), erase<Function2>(op_sub)})) {
        if (s.function == erase<Function2>(op_sub)) negative = !negative;
        read_token(s);
    }
    ExpressionNode* base = parse_base(s);
    if (!negative) return base;
    return make_function(s, erase<Function1>(op_negate), {base});
}

// Matches exactly the one-argument negation node that parse_power builds for a unary minus.
bool is_negation(const ExpressionNode* node) {
    return node->kind == (ExpressionNode::function_kind | ExpressionNode::pure_flag | 1) &&
           node->function == erase<Function1>(op_negate);
}

ExpressionNode* parse_factor(ExpressionParser& s) {
    ExpressionNode* first = parse_power(s);
    if (!first) return nullptr;
    if (!is_infix(s, {erase<Function2>(builtin_pow)})) return first;

    // -a^b means -(a^b): take the negation off the first operand and put it back around the chain.
    bool negative = false;
    // For "-2^2", parse_power returned negate(2); only the wrapper is freed, and its operand 2
    // becomes the first base, giving -(2^2) = -4.
    if (is_negation(first)) {
        ExpressionNode* inner = first->arguments()[0];
        std::free(first);
        first = inner;
        negative = true;
    }
    // a^b^c is a^(b^c): gather the operands, then combine from the right.
    std::vector<ExpressionNode*> operands;
    bool complete = true;
    try {
        operands.push_back(first);
        while (is_infix(s, {erase<Function2>(builtin_pow)})) {
            // Caps the chain length, since a longer chain would build a tree taller than
            // max_tree_height.
            if (static_cast<int32_t>(operands.size()) >= max_tree_height) {
                s.token = Token::Error;
                break;
            }
            read_token(s);
            // The slot is reserved before parsing so that a throwing push_back can never lose an
            // already built subtree.
            operands.push_back(nullptr);
            operands.back() = parse_power(s);
            if (!operands.back()) complete = false;
        }
    } catch (const std::bad_alloc&) {
        s.out_of_memory = true;
        complete = false;
    }
    if (!complete) {
        for (ExpressionNode* operand : operands) free_expression(operand);
        // An empty vector means pushing first threw, so first is not among the operands and is
        // freed on its own.
        if (operands.empty()) free_expression(first);
        return nullptr;
    }
    ExpressionNode* result = operands.back();
    // Combines from right to left: operands a, b, c give pow(b, c) and then pow(a, pow(b, c)).
    for (std::size_t i = operands.size() - 1; i-- > 0;) {
        result = make_function(s, erase<Function2>(builtin_pow), {operands[i], result});
        if (!result) {
            // make_function freed its two arguments; free the operands not combined yet.
            for (std::size_t j = 0; j < i; ++j) free_expression(operands[j]);
            return nullptr;
        }
    }
    if (negative) result = make_function(s, erase<Function1>(op_negate), {result});
    return result;
}

// Left-associative, so "8/4/2" is (8/4)/2 = 1. A null right operand makes make_function free the
// left tree and return null, ending the loop.
ExpressionNode* parse_term(ExpressionParser& s) {
    ExpressionNode* result = parse_factor(s);
    while (result && is_infix(s, {erase<Function2>(op_mul), erase<Function2>(op_div),
                                  erase<Function2>(op_mod)})) {
        const AnyFunction function = s.function;
        read_token(s);
        result = make_function(s, function, {result, parse_factor(s)});
    }
    return result;
}

// Here '-' is binary; a sign at the start of an operand reaches parse_power, so "1--2" is 1-(-2) =
// 3.
ExpressionNode* parse_expr(ExpressionParser& s) {
    ExpressionNode* result = parse_term(s);
    while (result && is_infix(s, {erase<Function2>(op_add), erase<Function2>(op_sub)})) {
        const AnyFunction function = s.function;
        read_token(s);
        result = make_function(s, function, {result, parse_term(s)});
    }
    return result;
}

// Comma has the lowest precedence; each operand is evaluated, and the list's value is the last
// one.
ExpressionNode* parse_list(ExpressionParser& s) {
    ExpressionNode* result = parse_expr(s);
    while (result && s.token == Token::Separator) {
        read_token(s);
        result = make_function(s, erase<Function2>(op_comma), {result, parse_expr(s)});
    }
    return result;
}

// Casts the erased pointer back to the signature matching the node's argument count; counts above
// 3 give NaN without calling.
double call(const ExpressionNode* node, const double* a) {
    switch (node->arity()) {
        case 0:
            return reinterpret_cast<Function0>(node->function)();
        case 1:
            return reinterpret_cast<Function1>(node->function)(a[0]);
        case 2:
            return reinterpret_cast<Function2>(node->function)(a[0], a[1]);
        case 3:
            return reinterpret_cast<Function3>(node->function)(a[0], a[1], a[2]);
        default:
            return std::numeric_limits<double>::quiet_NaN();
    }
}

// Folds bottom-up, so "2*3+x" becomes 6+x; a variable leaf is never constant, so nodes depending
// on one stay. Recursion is bounded by the tree height limit.
void fold_constants(ExpressionNode* node) {
    if (!(node->kind & ExpressionNode::function_kind)) return;
    const int n = node->arity();
    bool all_constant = true;
    for (int i = 0; i < n; ++i) {
        ExpressionNode* a = node->arguments()[i];
        fold_constants(a);
        if (a->kind != ExpressionNode::constant_kind) all_constant = false;
    }
    if (!(node->kind & ExpressionNode::pure_flag) || !all_constant) return;
    // The value overwrites the function pointer in the union; the argument slots stay allocated
    // but unused, and free_expression no longer reads them once kind is constant.
    const double value = evaluate_expression(node);
    for (int i = 0; i < n; ++i) free_expression(node->arguments()[i]);
    node->kind = ExpressionNode::constant_kind;
    node->height = 1;
    node->value = value;
}

}  // namespace

// Primes the lookahead, parses a whole list, then checks for allocation failure before checking
// for leftover tokens. A null variables array is taken as zero variables.
ExpressionNode* compile_expression(const char* text, const ExpressionVariable* variables, int count,
                                   int* error_position) {
    ExpressionParser s;
    s.start = text;
    s.next = text;
    s.variables = variables;
    s.count = variables ? count : 0;
    read_token(s);
    ExpressionNode* root = parse_list(s);
    if (!root || s.out_of_memory) {
        free_expression(root);
        if (error_position) *error_position = -1;
        return nullptr;
    }
    // Any token left over is a syntax error at the offset just past it. For "1 +" the operand is
    // missing at the end, giving 3; for an empty text the offset 0 is raised to 1, so that 0 means
    // success.
    if (s.token != Token::End) {
        free_expression(root);
        if (error_position) {
            const auto position = static_cast<int>(s.next - s.start);
            *error_position = position == 0 ? 1 : position;
        }
        return nullptr;
    }
    fold_constants(root);
    if (error_position) *error_position = 0;
    return root;
}

// Evaluates arguments left to right before calling the node's function. Seven slots cover the
// largest count the three-bit arity field can hold.
double evaluate_expression(const ExpressionNode* node) {
    if (!node) return std::numeric_limits<double>::quiet_NaN();
    if (node->kind == ExpressionNode::constant_kind) return node->value;
    if (node->kind == ExpressionNode::variable_kind) return *node->address;
    if (node->kind & ExpressionNode::function_kind) {
        double values[7];
        const int n = node->arity();
        for (int i = 0; i < n; ++i) values[i] = evaluate_expression(node->arguments()[i]);
        return call(node, values);
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// Frees children before the node; a leaf's union is never read as argument pointers because the
// kind is checked first.
void free_expression(ExpressionNode* node) {
    if (!node) return;
    if (node->kind & ExpressionNode::function_kind) {
        const int n = node->arity();
        for (int i = 0; i < n; ++i) free_expression(node->arguments()[i]);
    }
    std::free(node);
}

}  // namespace ostra
