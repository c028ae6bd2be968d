/*
 * Tests the text helpers behind the encoder. They detect variable arguments by the first character
 * of each argument, decoded as UTF-8. They also split argument lists, turn atoms into identifiers,
 * spell numbers as identifier text, build comparison names, and search with regex wrappers that
 * handle Unicode classes and invalid UTF-8.
 */
#include <doctest/doctest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kelvo/language/matching.hpp"

using namespace kelvo;

TEST_CASE("has_variable_arg looks at the first character of every argument") {
    struct Case {
        const char* atom;
        bool expected;
    };
    // A variable argument begins with a capital letter, in any script. Empty pieces, lowercase
    // letters including sharp s, and truncated or invalid UTF-8 never count.
    const Case cases[] = {
        {"alarm(X)", true}, {"near(a, Y)", true},     {"near(a,   Y )", true},
        {"X", true},        {"alarm(house1)", false}, {"alarm", false},
        {"", false},        {"f(a, , b)", false},     {"p(", false},
        {"p()", false},     {"a(Éclair)", true},  // Latin capital with accent
        {"Ωmega", true},                          // Greek capital
        {"ωmega", false},                         // Greek small
        {"a(ßeta)", false},                       // sharp s is lowercase
        {"a(\xC3)", false},                       // truncated UTF-8 sequence
        {"\xFFX", false},                         // invalid byte first
    };
    for (const auto& c : cases) {
        INFO(std::string(c.atom));
        CHECK(has_variable_arg(c.atom) == c.expected);
    }
}

TEST_CASE("args_of splits between the first ( and the last ), keeping empty pieces") {
    using Args = std::optional<std::vector<std::string>>;
    struct Case {
        const char* atom;
        Args expected;
    };
    // nullopt when there is no '(' or no ')' after it. Pieces are trimmed of spaces, and "f()"
    // yields one empty piece rather than none.
    const Case cases[] = {
        {"near(a, Y)", std::vector<std::string>{"a", "Y"}},
        {"f( a ,,b )", std::vector<std::string>{"a", "", "b"}},
        {"f()", std::vector<std::string>{""}},
        {"g(h(x), y)", std::vector<std::string>{"h(x)", "y"}},
        {"alarm", std::nullopt},
        {"open(", std::nullopt},
        {"a)b(", std::nullopt},
    };
    for (const auto& c : cases) {
        INFO(std::string(c.atom));
        CHECK(args_of(c.atom) == c.expected);
    }
}

TEST_CASE("identifier form keeps Unicode letters and digits") {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Each character that is not a letter or digit becomes one underscore, so ", " gives two.
    // Leading and trailing underscores are stripped, so "(,)" gives an empty result.
    const Case cases[] = {
        {"temp(room1)", "temp_room1"},
        {"_x_", "x"},
        {"near(a, Y)", "near_a__Y"},
        {"Été(ß2)", "Été_ß2"},
        {"x٣", "x٣"},  // Arabic-Indic digit three
        {"a\xFF"
         "b",
         "a_b"},  // an invalid byte is not a letter
        {"(,)", ""},
    };
    for (const auto& c : cases) {
        INFO(std::string(c.text));
        CHECK(identifier_form(c.text) == c.expected);
    }
}

TEST_CASE("number text is the shortest positional decimal with . and - spelled out") {
    struct Case {
        double value;
        const char* expected;
    };
    // '.' becomes '_' and a leading minus becomes "neg", even for negative zero. No exponent form
    // is used, so 1e21 spells all its digits, and denorm_min runs past 300 characters.
    const Case cases[] = {
        {20.0, "20"},
        {20.5, "20_5"},
        {0.0000001, "0_0000001"},
        {-0.0, "neg0"},
        {-3.25, "neg3_25"},
        {0.1, "0_1"},
        {1e21, "1000000000000000000000"},
        {20.0000000000001, "20_0000000000001"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& c : cases) {
        INFO(c.value);
        CHECK(number_text(c.value) == c.expected);
    }
    CHECK(number_text(std::numeric_limits<double>::denorm_min()).size() > 300);
}

TEST_CASE("comparison names") {
    // The canonical name uses the atom's identifier form, then _gt_ or _lt_, then number_text.
    CHECK(canonical_comparison_name("temp", '>', 20.5) == "temp_gt_20_5");
    CHECK(canonical_comparison_name("temp(room1)", '<', -3) == "temp_room1_lt_neg3");
    // The predicate is taken as written, not in identifier form.
    CHECK(parameterized_comparison_predicate("temp", '>', 20) == "kelvo_temp_gt_20");
    CHECK(parameterized_comparison_predicate("_t", '<', 1.5) == "kelvo__t_lt_1_5");
}

TEST_CASE("patterns search leftmost, unanchored and with Unicode classes") {
    const std::string text = "noise ωmega(Ä1) <- source(\"/sensörs/t\", Number). more";
    // find returns the leftmost match anywhere in the text, and its named groups may hold
    // non-ASCII text.
    const auto match = SOURCE_REGEX.find(text);
    REQUIRE(match);
    CHECK(match->group("atom") == "ωmega(Ä1)");
    CHECK(match->group("topic") == "/sensörs/t");
    CHECK(match->group("dtype") == "Number");

    // `and` only as a whole word, also next to non-ASCII letters.
    CHECK(AND_KEYWORD_REGEX.replace_all("a and band andé and", "_") == "a _ band andé _");
    // Invalid UTF-8 never matches but does not stop the search.
    const auto literals = LITERAL_REGEX.find_all("a \xFF\xFE b\xC3(c)");
    REQUIRE(literals.size() == 3);
    CHECK(literals[2].text() == "c");
    CHECK_FALSE(CLAUSE_REGEX.find("a").has_value());
}
