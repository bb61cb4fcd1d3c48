#pragma once

#include <bitset>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error_handler.hpp"

namespace ostra {

// A regular expression that names are matched against whole, in the ECMAScript grammar:
// alternation, groups `(...)` and `(?:...)`, lookahead `(?=...)` and `(?!...)`, back-references
// `\1`, `\2`, ..., the quantifiers `* + ? {n} {n,} {n,m}` with their lazy forms, classes, `.`,
// the escapes `\d \D \s \S \w \W \b \B \f \n \r \t \v \0 \cX \xhh \uhhhh` (and, as web browsers
// read them, octal escapes after `\0` and inside classes, and any other letter standing for
// itself), and `^ $`. Without flags: `\d \w \b` are ASCII, `\s` takes the Unicode spaces, `.`
// every character but the line terminators `\n \r` U+2028 U+2029, and `^ $` only the ends of
// the name.
//
// Names and patterns are UTF-8 text matched character by character (code point by code point):
// `.` and a class take one character, a quantifier repeats the whole character before it, and
// `\xhh` and `\uhhhh` name characters inside and outside classes. A name that is not valid UTF-8
// is read as Python decodes it with errors="replace": each maximal invalid byte sequence is the
// one character U+FFFD. A back-reference to a group that did not take part in the match, or that
// has not closed yet, matches the empty name, and captures inside a quantified atom start empty
// at each repetition.
//
// Patterns without lookahead and back-references run as an automaton simulated over every state
// at once: a match costs at most the program size times the name's length, whatever the pattern.
// The others run by backtracking. Both use no recursion, poll for Ctrl-C and give up after
// `max_match_steps` steps (about a second); backtracking also gives up when it would hold more
// than `max_saved_states` positions to return to. Compiling reads the pattern once, polling for
// Ctrl-C and refusing it as soon as its program grows past `max_program_size` instructions, so
// that a refused pattern costs little memory; recursion in it is bounded by `max_nesting` (groups
// within groups).
// The character at byte `at` of UTF-8 text (which must lie before the end), moving `at` past it.
// Invalid sequences read as U+FFFD, one per maximal invalid subsequence as Python's
// errors="replace" reads them; with `surrogates`, surrogate code points encoded in three bytes
// (as Python's errors="surrogatepass" writes them) read as themselves.
char32_t next_character(std::string_view text, std::size_t& at, bool surrogates = false);

class NamePattern {
public:
    enum class Fault { none, syntax, too_large, interrupted };

    static constexpr std::size_t max_program_size = 250'000;
    static constexpr int max_nesting = 1000;
    static constexpr uint64_t max_match_steps = uint64_t{1} << 26;
    static constexpr std::size_t max_saved_states = std::size_t{1} << 22;

    // The pattern that matches the empty name only.
    NamePattern();

    // Compiles `text` into this pattern; on a fault, the pattern is left as it was. Reading stops
    // with Fault::interrupted when an interrupt is pending (interrupt_pending).
    Fault compile(std::string_view text);

    // Whether the whole of `name` matches. False with an error in `error` when an interrupt is
    // pending (interrupted_message) or when the match would take more than max_match_steps steps
    // or hold more than max_saved_states positions.
    bool matches(std::string_view name, ErrorHandler& error) const;

    // A set of characters: ASCII ones by bit, the others as sorted, disjoint closed ranges.
    struct CharacterSet {
        std::bitset<128> ascii;
        std::vector<std::pair<char32_t, char32_t>> ranges;

        bool contains(char32_t c) const;
    };

    // One instruction of the compiled program.
    struct Instruction {
        enum Op : uint8_t {
            character,          // x: the code point
            set,                // x: index into sets_
            split,              // go to x, else to y
            jump,               // go to x
            assert_begin,
            assert_end,
            word_boundary,
            not_word_boundary,
            match,
            // Backtracking only.
            save,               // register x = position
            clear,              // registers x to y - 1 = unset
            progress,           // fails when the position equals register x (an empty repetition)
            back_reference,     // the text captured by group registers x, x + 1
            look_ahead,         // the sub-program up to its look_end; y = 1 for (?!...);
                                // x: the instruction after the look_end
            look_end,
        };
        Op op = match;
        uint32_t x = 0;
        uint32_t y = 0;
    };

private:
    // The two engines behind matches().
    bool run_automaton(std::string_view name, ErrorHandler& error) const;
    bool run_backtracking(std::string_view name, ErrorHandler& error) const;

    std::vector<Instruction> program_;
    std::vector<CharacterSet> sets_;
    bool backtracking_ = false;  // the pattern holds lookahead or back-references
    uint32_t registers_ = 0;     // backtracking: captures and repetition starts
};

}  // namespace ostra
