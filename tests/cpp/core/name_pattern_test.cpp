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

    bool matches(std::string_view name) const {
        ErrorHandler error;
        const bool matched = pattern.matches(name, error);
        EXPECT_FALSE(error.failed()) << error.message;
        return matched;
    }
};

Compiled compiled(const std::string& text) {
    Compiled result;
    EXPECT_EQ(result.pattern.compile(text), NamePattern::Fault::none) << text;
    return result;
}

// Every name over a small alphabet up to a length, to judge patterns against the standard library.
std::vector<std::string> short_names() {
    const std::string alphabet = "ab_1 \n";
    std::vector<std::string> names{""};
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
        "(^a|b)*", "a+$", "()", "(?:)*", "(((a)))", "[\\b]", "\\0?a", "a{0}",
    };
    const std::vector<std::string> names = short_names();
    for (const std::string& text : patterns) {
        const Compiled pattern = compiled(text);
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

TEST(NamePatternTest, MatchesUtf8NamesByteByByte) {
    EXPECT_TRUE(compiled("P\\u00e9+").matches("P\xC3\xA9\xC3\xA9"));
    EXPECT_TRUE(compiled("P..").matches("P\xC3\xA9"));
    EXPECT_FALSE(compiled("P.").matches("P\xC3\xA9"));
}

TEST(NamePatternTest, RefusesWhatItCannotMatchInBoundedTime) {
    const std::vector<std::pair<std::string, NamePattern::Fault>> cases = {
        {"(a)\\1", NamePattern::Fault::unsupported},
        {"(?=a)a", NamePattern::Fault::unsupported},
        {"(?!GND).*", NamePattern::Fault::unsupported},
        {"(", NamePattern::Fault::syntax},
        {"a)", NamePattern::Fault::syntax},
        {"*a", NamePattern::Fault::syntax},
        {"a**", NamePattern::Fault::syntax},
        {"a{2,1}", NamePattern::Fault::syntax},
        {"a{", NamePattern::Fault::syntax},
        {"[a", NamePattern::Fault::syntax},
        {"[b-a]", NamePattern::Fault::syntax},
        {"\\q", NamePattern::Fault::syntax},
        {"a\\", NamePattern::Fault::syntax},
        {"^*", NamePattern::Fault::syntax},
        {"(?<a>b)", NamePattern::Fault::syntax},
        {std::string(NamePattern::max_nesting + 1, '(') +
             std::string(NamePattern::max_nesting + 1, ')'),
         NamePattern::Fault::too_large},
        {"(?:a?){300000}", NamePattern::Fault::too_large},
        {"((a{1000}){1000}){1000}", NamePattern::Fault::too_large},
    };
    for (const auto& [text, fault] : cases) {
        Compiled pattern = compiled("kept");
        EXPECT_EQ(pattern.pattern.compile(text), fault) << text;
        EXPECT_TRUE(pattern.matches("kept")) << "a refused pattern replaced the old one: " << text;
    }
}

TEST(NamePatternTest, LongPatternsAndNamesNeedNoRecursion) {
    // Sizes that overflowed the stack of a recursive engine.
    const std::string letters(100'000, 'a');
    EXPECT_TRUE(compiled(letters).matches(letters));
    EXPECT_FALSE(compiled(letters).matches(letters + "a"));
    EXPECT_TRUE(compiled(".*").matches(std::string(1'000'000, 'x')));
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
    ASSERT_TRUE(pattern.matches(name));
    ErrorHandler error;
    interrupt_requested = true;
    const bool matched = pattern.pattern.matches(name, error);
    interrupt_requested = false;
    EXPECT_FALSE(matched);
    EXPECT_EQ(error.message, interrupted_message);
}

TEST(NamePatternTest, MatchGivesUpAfterItsStepLimit) {
    // Every one of the 200,000 instructions stays active over the whole name: 2e9 steps.
    NamePattern pattern;
    ASSERT_EQ(pattern.compile("(?:a?){100000}"), NamePattern::Fault::none);
    ErrorHandler error;
    EXPECT_FALSE(pattern.matches(std::string(10000, 'a'), error));
    EXPECT_EQ(error.message,
              "Matching a query pattern against a name of 10000 characters takes more than "
              "67108864 steps.");
}

}  // namespace
}  // namespace ostra
