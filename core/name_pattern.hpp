#pragma once

#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error_handler.hpp"

namespace ostra {

// A regular expression that names are matched against whole, in the ECMAScript grammar
// (alternation, groups `(...)` and `(?:...)`, the quantifiers `* + ? {n} {n,} {n,m}` with their
// lazy forms, classes, `.`, the escapes `\d \D \s \S \w \W \b \B \f \n \r \t \v \0 \cX \xhh
// \uhhhh`, and `^ $`), byte by byte over UTF-8 text. Back-references and lookahead are refused:
// they cannot be matched in bounded time.
//
// Matching simulates the compiled automaton over every state at once, so a match costs at most
// the program size times the name's length, whatever the pattern, uses no recursion, polls for
// Ctrl-C and gives up after `max_match_steps` steps (about a second). Compiling is linear in the
// program size, which is bounded by `max_program_size`, and recursion in it by `max_nesting`
// (groups within groups).
class NamePattern {
public:
    enum class Fault { none, syntax, unsupported, too_large };

    static constexpr std::size_t max_program_size = 250'000;
    static constexpr int max_nesting = 1000;
    static constexpr uint64_t max_match_steps = uint64_t{1} << 26;

    // The pattern that matches the empty name only.
    NamePattern();

    // Compiles `text` into this pattern; on a fault, the pattern is left as it was.
    Fault compile(std::string_view text);

    // Whether the whole of `name` matches. False with an error in `error` when an interrupt is
    // pending (interrupted_message) or when the match would take more than max_match_steps steps.
    bool matches(std::string_view name, ErrorHandler& error) const;

    // One instruction of the compiled program.
    struct Instruction {
        enum Op : uint8_t { byte, split, jump, assert_begin, assert_end, word_boundary,
                            not_word_boundary, match };
        Op op = match;
        uint32_t x = 0;  // byte: index into byte_sets; split, jump: first target
        uint32_t y = 0;  // split: second target
    };

private:
    std::vector<Instruction> program;
    std::vector<std::bitset<256>> byte_sets;
};

}  // namespace ostra
