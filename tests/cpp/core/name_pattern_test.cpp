/*
 * Tests NamePattern, a compiled pattern matched against whole names. It is first compared with
 * std::regex in ECMAScript mode over every short name, then probed on UTF-8 names, escapes,
 * refused patterns, size limits and interruption. compile returns a Fault, and when it refuses a
 * text it keeps the pattern it held before. matches returns false and sets an ErrorHandler message
 * on interruption or when it exceeds its step limit. The interrupt tests build an InterruptTarget,
 * set the global interrupt_requested flag, and clear it right after the call so later tests are
 * unaffected.
 */
#include "core/name_pattern.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/interrupt.hpp"

namespace ostra {
namespace {

// A compiled pattern whose matches must end without error.
struct Compiled {
    NamePattern pattern;

    // Fails the current test if the match reported any error, so callers can treat the result as a
    // plain yes or no.
    bool matches(std::string_view name) const {
        ErrorHandler error;
        const bool matched = pattern.matches(name, error);
        EXPECT_FALSE(error.failed()) << error.message;
        return matched;
    }
};

Compiled compiled(const std::string& text) {
    Compiled result;
    // A compile failure is recorded as a test failure, but the object is still returned so the
    // surrounding loop goes on.
    EXPECT_EQ(result.pattern.compile(text), NamePattern::Fault::none) << text;
    return result;
}

// Every name over a small alphabet up to a length, to judge patterns against the standard library.
std::vector<std::string> short_names() {
    // The space, line feed, tab and carriage return give \s, \S, \w, \b, "." and the anchors
    // varied input beside letters, digit and underscore.
    const std::string alphabet = "ab_1 \n\t\r";
    std::vector<std::string> names{""};
    // Each pass extends only the names added by the pass before. Four passes give names of length
    // 0 to 4, 1 + 8 + 64 + 512 + 4096 = 4681 in all.
    for (std::size_t begin = 0, length = 0; length < 4; ++length) {
        const std::size_t end = names.size();
        for (std::size_t i = begin; i < end; ++i)
            for (char c : alphabet) names.push_back(names[i] + c);
        begin = end;
    }
    return names;
}

TEST(NamePatternTest, MatchesWholeNamesAsTheStandardLibraryDoes) {
    const std::vector<std::string> patterns = {
        "", "a", "ab", "a|b", "a|", "(a|b)*", "(?:ab)+", "a?b?", "a*?b", "a{2}", "a{1,}",
        "a{1,2}b", "(a*)*", "(a|ab)(c|bcd)?", ".", ".*", "[ab]+", "[^a]*", "[a-b1]{2,3}", "[]",
        "[^]*", "[-a]", "[a-]+", "\\d", "\\D*", "\\w+", "\\W", "\\s", "\\S+", "[\\d_]*",
        "[\\s]", "\\x61", "\\u0062+", "\\n", "\\.", "a\\b", "\\ba\\B.*", "^a$", "a^",
        "(^a|b)*", "a+$", "()", "(?:)*", "(((a)))", "[\\b]", "\\0?a", "a{0}", "a$|b",
        "(a$)?b?", "a*$\\s*", "\\s\\S", "[\\s1]+", "[\\t\\r]", "\\r?\\n", ".$.", ".+\\r",
        "(a)\\1", "(a|b)\\1+", "(\\w)_\\1", "(a*)b\\1", "(?=a)\\w+", "(?!a).*", "(?!a|\\n)..",
        "a(?=b|$).*", "\\b(?!_)\\w*", "(?=(a))\\1a",
    };
    const std::vector<std::string> names = short_names();
    for (const std::string& text : patterns) {
        const Compiled pattern = compiled(text);
        // std::regex_match also demands that the whole name match, so both sides answer the same
        // question.
        const std::regex reference(text, std::regex::ECMAScript);
        for (const std::string& name : names)
            EXPECT_EQ(pattern.matches(name), std::regex_match(name, reference))
                << "pattern '" << text << "', name '" << name << "'";
    }
}

TEST(NamePatternTest, ControlEscapesNameTheirControlCharacter) {
    // \cJ is line feed (10), \cI tab (9): the letter's code modulo 32.
    EXPECT_TRUE(compiled("\\cJ").matches("\n"));
    EXPECT_TRUE(compiled("[\\ci]").matches("\t"));
    EXPECT_FALSE(compiled("\\cJ").matches("J"));
}

TEST(NamePatternTest, MatchesUtf8NamesCharacterByCharacter) {
    const std::string e_acute = "\xC3\xA9", e_grave = "\xC3\xA8", a_macron = "\xC4\x80";
    EXPECT_TRUE(compiled("P\\u00e9+").matches("P" + e_acute + e_acute));
    EXPECT_TRUE(compiled("P.").matches("P" + e_acute));
    EXPECT_FALSE(compiled("P..").matches("P" + e_acute));
    for (const std::string& text : {"[" + e_acute + "]", std::string("[\\xe9]"),
                                    std::string("[\\u00e9]"), std::string("\\xe9")})
        EXPECT_TRUE(compiled(text).matches(e_acute)) << text;
    EXPECT_TRUE(compiled(e_acute + "+").matches(e_acute + e_acute));
    EXPECT_TRUE(compiled("[^" + e_acute + "]+").matches(e_grave));
    EXPECT_FALSE(compiled("[" + e_acute + "]{2}").matches(e_acute));
    EXPECT_TRUE(compiled("[\\u0100]").matches(a_macron));
    EXPECT_TRUE(compiled("[\\xe0-\\u0100]{3}").matches(e_acute + a_macron + e_grave));
    EXPECT_TRUE(compiled("(.)\\1").matches(e_acute + e_acute));
    EXPECT_FALSE(compiled("(.)\\1").matches(e_acute + e_grave));
}

TEST(NamePatternTest, InvalidUtf8ReadsAsPythonReplaceDoes) {
    // Each case: bytes, and the text bytes.decode("utf-8", "replace") gives for them.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xC3", "\\uFFFD"},
        {"\xE2\x82", "\\uFFFD"},
        {"\xED\xA0\x80", "\\uFFFD\\uFFFD\\uFFFD"},
        {"\xF0\x80", "\\uFFFD\\uFFFD"},
        {"\xC0\xAF", "\\uFFFD\\uFFFD"},
        {"\xF4\x90\x80\x80", "\\uFFFD\\uFFFD\\uFFFD\\uFFFD"},
        {"\xFF", "\\uFFFD"},
        {"\xE0\x80\x80", "\\uFFFD\\uFFFD\\uFFFD"},
        {"\xF0\x9F\x98", "\\uFFFD"},
        {"\x80\x80", "\\uFFFD\\uFFFD"},
        {"\xE2\x82\xC3\xA9", "\\uFFFD\\u00E9"},
        {"\xF1\x80\x80\x80", "\\uD8C0\\uDC00"},  // U+40000, spelled as two code units
    };
    // Wrapping the bytes in a and b makes the pattern check that decoding consumes exactly those
    // bytes and no neighbours.
    for (const auto& [bytes, decoded] : cases) {
        const std::string name = "a" + bytes + "b";
        const bool astral = bytes == "\xF1\x80\x80\x80";
        EXPECT_EQ(compiled("a" + decoded + "b").matches(name), !astral) << decoded;
        const std::size_t characters = astral ? 1 : decoded.size() / 6;
        EXPECT_TRUE(compiled("a.{" + std::to_string(characters) + "}b").matches(name)) << decoded;
    }
}

// A repeat of something that can only match the empty text must not be expanded into copies. So
// counts far beyond 64 bits still compile and match just the empty name.
TEST(NamePatternTest, CountsOfWhatCompilesToNothingCostNothing) {
    for (const std::string text : {"(?:){1099511627776}", "((){100000}){100000}",
                                   "(?:a{0}){99999999999}", "(?:){18446744073709551617}",
                                   "(?:(?:){99999999999999999999}|){99999999999}"}) {
        const Compiled pattern = compiled(text);
        EXPECT_TRUE(pattern.matches("")) << text;
        EXPECT_FALSE(pattern.matches("a")) << text;
    }
}

// Syntax errors are told apart from too_large. too_large covers nesting deeper than max_nesting,
// very long literal text, and repetitions whose expanded form, lookahead or back-reference copies
// included, would be too big.
TEST(NamePatternTest, RefusesWhatItCannotRead) {
    const std::vector<std::pair<std::string, NamePattern::Fault>> cases = {
        {"(", NamePattern::Fault::syntax},
        {"a)", NamePattern::Fault::syntax},
        {"*a", NamePattern::Fault::syntax},
        {"a**", NamePattern::Fault::syntax},
        {"a{2,1}", NamePattern::Fault::syntax},
        {"a{18446744073709551617,18446744073709551616}", NamePattern::Fault::syntax},
        {"a{", NamePattern::Fault::syntax},
        {"[a", NamePattern::Fault::syntax},
        {"[b-a]", NamePattern::Fault::syntax},
        {"[\\d-z]", NamePattern::Fault::syntax},
        {"[\\8]", NamePattern::Fault::syntax},
        {"(a)\\2", NamePattern::Fault::syntax},
        {"\\1", NamePattern::Fault::syntax},
        {"\\x4", NamePattern::Fault::syntax},
        {"\\u012", NamePattern::Fault::syntax},
        {"a\\", NamePattern::Fault::syntax},
        {"^*", NamePattern::Fault::syntax},
        {"(?<a>b)", NamePattern::Fault::syntax},
        {"(?<=a)b", NamePattern::Fault::syntax},
        {std::string(NamePattern::max_nesting + 1, '(') +
             std::string(NamePattern::max_nesting + 1, ')'),
         NamePattern::Fault::too_large},
        {"(?:a?){300000}", NamePattern::Fault::too_large},
        {"((a{1000}){1000}){1000}", NamePattern::Fault::too_large},
        {"a{0,18446744073709551617}", NamePattern::Fault::too_large},
        {"(a)\\1{300000}", NamePattern::Fault::too_large},
        {"(?=a{300000})", NamePattern::Fault::too_large},
        {"(a)(?:(b)\\1\\2){50000}", NamePattern::Fault::too_large},
        {std::string(300'000, 'a'), NamePattern::Fault::too_large},
    };
    for (const auto& [text, fault] : cases) {
        // Each text is compiled over a pattern already holding "kept", so the check below shows
        // that a refusal leaves the earlier program in place.
        Compiled pattern = compiled("kept");
        EXPECT_EQ(pattern.pattern.compile(text), fault) << text;
        EXPECT_TRUE(pattern.matches("kept")) << "a refused pattern replaced the old one: " << text;
    }
}

TEST(NamePatternTest, ReadsEscapesAsBrowsersDo) {
    // Letters that name no escape stand for themselves; octal escapes follow \0 and, inside a
    // class, any octal digit; back-references to groups not yet closed match the empty text,
    // and captures inside a repeated atom start empty at each repetition.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\\q\\k", "qk"}, {"\\01", "\x01"}, {"\\08", std::string("\0" "8", 2)},
        {"[\\1]", "\x01"}, {"[\\101]", "A"}, {"[\\47]", "'"}, {"\\1(a)", "a"},
        {"(a\\1)", "a"}, {"(?:(a)|b)+\\1", "ab"}, {"(?!(a))b\\1", "b"}, {"(?=(a))\\1a", "aa"},
    };
    for (const auto& [text, name] : cases) EXPECT_TRUE(compiled(text).matches(name)) << text;
}

TEST(NamePatternTest, LongPatternsAndNamesNeedNoRecursion) {
    // Sizes that overflowed the stack of a recursive engine.
    const std::string letters(100'000, 'a');
    EXPECT_TRUE(compiled(letters).matches(letters));
    EXPECT_FALSE(compiled(letters).matches(letters + "a"));
    EXPECT_TRUE(compiled(".*").matches(std::string(1'000'000, 'x')));
    // Exactly max_nesting groups is the deepest accepted form; one group more is refused in the
    // cases above.
    const std::string nested = std::string(NamePattern::max_nesting, '(') + "a" +
                               std::string(NamePattern::max_nesting, ')');
    EXPECT_TRUE(compiled(nested).matches("a"));
}

TEST(NamePatternTest, NestedRepetitionDoesNotBacktrack) {
    // Exponential for a backtracking engine (2^n ways to split the letters).
    const std::string letters(100'000, 'a');
    EXPECT_FALSE(compiled("(a*)*b").matches(letters));
    EXPECT_TRUE(compiled("(a*)*b").matches(letters + "b"));
    EXPECT_FALSE(compiled("(a|aa)+$b").matches(letters));
}

TEST(NamePatternTest, PendingInterruptStopsAMatch) {
    const Compiled pattern = compiled("(?:a?){1000}a*");
    const std::string name(1000, 'a');
    // The name first matches without an interrupt, so the false result below can only come from
    // the pending flag.
    ASSERT_TRUE(pattern.matches(name));
    ErrorHandler error;
    const InterruptTarget target;
    interrupt_requested = true;
    const bool matched = pattern.pattern.matches(name, error);
    interrupt_requested = false;
    EXPECT_FALSE(matched);
    EXPECT_EQ(error.message, interrupted_message);
}

TEST(NamePatternTest, MatchGivesUpAfterItsStepLimit) {
    // Every one of the 200,000 instructions stays active over the whole name: 2e9 steps; and
    // backtracking tries the 2^40 ways to split the letters.
    for (const auto& [text, name] : std::vector<std::pair<std::string, std::string>>{
             {"(?:a?){100000}", std::string(10000, 'a')},
             {"(a*)*\\1b", std::string(10000, 'a')}}) {
        NamePattern pattern;
        ASSERT_EQ(pattern.compile(text), NamePattern::Fault::none);
        ErrorHandler error;
        EXPECT_FALSE(pattern.matches(name, error));
        // The message states both the name length and the step limit, so one expected text covers
        // both patterns.
        EXPECT_EQ(error.message,
                  "Matching a query pattern against a name of 10000 characters takes more than "
                  "67108864 steps.");
    }
}

TEST(NamePatternTest, PendingInterruptStopsABacktrackingMatch) {
    // The lookahead and the back-reference steer this match onto the backtracking path, which must
    // also watch the interrupt flag.
    const Compiled pattern = compiled("(?=a)(a*)*\\1b");
    ErrorHandler error;
    const InterruptTarget target;
    interrupt_requested = true;
    const bool matched = pattern.pattern.matches(std::string(40, 'a'), error);
    interrupt_requested = false;
    EXPECT_FALSE(matched);
    EXPECT_EQ(error.message, interrupted_message);
}

TEST(NamePatternTest, PendingInterruptStopsReadingAPattern) {
    Compiled pattern = compiled("kept");
    const InterruptTarget target;
    interrupt_requested = true;
    const NamePattern::Fault fault =
        pattern.pattern.compile("[" + std::string(1'000'000, 'a') + "]");
    interrupt_requested = false;
    EXPECT_EQ(fault, NamePattern::Fault::interrupted);
    EXPECT_TRUE(pattern.matches("kept"));
}

}  // namespace
}  // namespace ostra
