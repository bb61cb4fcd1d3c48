#pragma once

#include <cstdint>

namespace ostra {

// A name bound to a caller-owned double for `compile_expression`. The name is only read during
// compilation; the address is stored in the compiled tree and must stay valid (and unmoved) for
// as long as the tree is evaluated.
struct ExpressionVariable {
    const char* name = nullptr;
    const double* address = nullptr;
    // Always 0 (a plain variable).
    int kind = 0;
};

// One node of a compiled expression tree; allocated by `compile_expression`, owned by its parent,
// the root owned by the caller and released with `free_expression`.
struct ExpressionNode {
    // Kind codes: 0 variable, 1 constant, function_kind + n a function of n arguments (n < 8);
    // pure_flag marks a function whose result depends only on its arguments.
    static constexpr int32_t variable_kind = 0;
    static constexpr int32_t constant_kind = 1;
    static constexpr int32_t function_kind = 8;
    static constexpr int32_t pure_flag = 32;

    using AnyFunction = void (*)();

    int32_t kind;
    // Height of the subtree rooted here (1 for a leaf); bounds the recursion of every walk.
    int32_t height;
    union {
        double value;
        const double* address;
        AnyFunction function;
    };

    int arity() const { return (kind & function_kind) ? (kind & 7) : 0; }
    // The n argument pointers stored right after the node.
    ExpressionNode** arguments() { return reinterpret_cast<ExpressionNode**>(this + 1); }
    ExpressionNode* const* arguments() const {
        return reinterpret_cast<ExpressionNode* const*>(this + 1);
    }
};

// Compiles `text` (NUL-terminated) with the given variables (null allowed when count is 0).
// Returns the root, or null with *error_position (when given) set to the error position (at
// least 1) for a syntax error or an unknown name, or -1 when memory ran out; 0 on success.
// Variable-free sub-expressions are folded into constants.
ExpressionNode* compile_expression(const char* text, const ExpressionVariable* variables, int count,
                                   int* error_position);

// Value of the tree, reading the bound variables now; NaN for a null node.
double evaluate_expression(const ExpressionNode* node);

// Frees a tree; null is allowed.
void free_expression(ExpressionNode* node);

}  // namespace ostra
