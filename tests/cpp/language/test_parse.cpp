/*
 * Tests the Kelvo language parser with doctest. parse_clause turns one statement into a head atom,
 * an optional probability, body literals and comparison records. split_statements cuts raw text
 * into dot-terminated statements, and parse_program sorts those statements into sources,
 * categorical sources, clauses and targets. Most cases are tables, with each row reported through
 * INFO when a check fails. The last two cases feed in random bytes, out-of-range numbers,
 * non-ASCII identifiers and several threads at once, and expect no exception and the same result
 * in every thread.
 */
#include <doctest/doctest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/language/program_model.hpp"

using namespace kelvo;
using Texts = std::vector<std::string>;

TEST_CASE("clause parse") {
    struct Case {
        const char* statement;
        const char* head;
        std::optional<double> probability;
        Texts body;
    };
    // Each row gives a statement, its expected head, its probability (nullopt when none is parsed)
    // and its body. A spaced comparison becomes one named atom: `temp > 20` gives `temp_gt_20`, `<
    // -0.5` gives `lt_neg0_5`, and a leading `+` is dropped. When the compared term has a
    // variable, as in `temp(X)`, the name gets a `kelvo_` prefix and keeps X as its argument.
    const Case cases[] = {
        {"a <- P(0.25) if b and not c.", "a", 0.25, {"b", "not c"}},
        {"alarm.", "alarm", std::nullopt, {}},
        {"alarm(house1) <- P(0.1).", "alarm(house1)", 0.1, {}},
        // P(1) does not fit the probability; the first atom-shaped text that fits is P(1).
        {"a <- P(1) if b.", "P(1)", std::nullopt, {"b"}},
        // Neither does P(9.99): the first match is the clause `9.`.
        {"a <- P(9.99) if b.", "9", std::nullopt, {}},
        {"a <- P(1.5) if b.", "a", 1.5, {"b"}},
        {"x <- P(0.5) if temp > 20 and temp < 30.", "x", 0.5, {"temp_gt_20", "temp_lt_30"}},
        {"hot(X) <- P(0.9) if temp(X) > 25.", "hot(X)", 0.9, {"kelvo_temp_gt_25(X)"}},
        // Atoms are kept in the solver's form: no spaces between arguments.
        {"near(X, Y) if dist(X, Y) < 1.5 and not far(X, 007).",
         "near(X,Y)",
         std::nullopt,
         {"kelvo_dist_lt_1_5(X,Y)", "not far(X,7)"}},
        {"a if temp>20.", "a", std::nullopt, {"temp", "20"}},  // not a comparison without spaces
        {"a if not  b.", "a", std::nullopt, {"not  b"}},
        {"a if b, c d; e.", "a", std::nullopt, {"b", "c", "d", "e"}},
        {"a if brand and band.", "a", std::nullopt, {"brand", "band"}},
        {"a if x > +5 and y > 5.", "a", std::nullopt, {"x_gt_5", "y_gt_5"}},
        {"a if x < -0.5.", "a", std::nullopt, {"x_lt_neg0_5"}},
    };
    // REQUIRE stops the row when parse_clause returns nothing, so the checks below never
    // dereference an empty result.
    for (const auto& c : cases) {
        INFO(std::string(c.statement));
        const auto clause = parse_clause(c.statement);
        REQUIRE(clause);
        CHECK(clause->atom == c.head);
        CHECK(clause->probability == c.probability);
        CHECK(clause->body == c.body);
        // text holds the statement exactly as given, including its final dot.
        CHECK(clause->text == c.statement);
    }
}

// Comparison records come in body order, and each one's name is the literal that appears in the
// body. For the ground term temp(room1), the parentheses become underscores and the minus sign
// becomes `neg`, which gives temp_room1_lt_neg3.
TEST_CASE("comparison literals of a clause") {
    const auto clause =
        parse_clause("x <- P(0.5) if temp(X) > 20 and temp(room1) < -3 and t > +5.");
    REQUIRE(clause);
    REQUIRE(clause->comparisons.size() == 3);
    const auto& var = clause->comparisons[0];
    CHECK(var.atom == "temp(X)");
    CHECK(var.name == "kelvo_temp_gt_20(X)");
    CHECK(var.op == '>');
    CHECK(var.threshold == 20.0);
    CHECK(var.has_variable);
    const auto& ground = clause->comparisons[1];
    CHECK(ground.atom == "temp(room1)");
    CHECK(ground.name == "temp_room1_lt_neg3");
    CHECK(ground.op == '<');
    CHECK(ground.threshold == -3.0);
    CHECK_FALSE(ground.has_variable);
    CHECK(clause->comparisons[2].name == "t_gt_5");
    CHECK(clause->body == Texts{"kelvo_temp_gt_20(X)", "temp_room1_lt_neg3", "t_gt_5"});
}

TEST_CASE("split_statements ends statements at dots not followed by a digit") {
    struct Case {
        const char* text;
        Texts expected;
    };
    // In `a.5` the dot is followed by a digit, so the statement runs on to `b.`. Leading spaces
    // are trimmed, while spaces inside a statement are kept: `  a  .. ` yields `a  .` and then a
    // lone `.`.
    const Case cases[] = {
        {"a. b.", {"a.", "b."}},     {"a <- P(0.7) if x > 1.5.", {"a <- P(0.7) if x > 1.5."}},
        {"a.5 b. c", {"a.5 b."}},  // text without a final dot is dropped
        {"  a  .. ", {"a  .", "."}}, {"", {}},
    };
    for (const auto& c : cases) {
        INFO(std::string(c.text));
        CHECK(split_statements(c.text) == c.expected);
    }
}

// The input mixes `#` comments, CRLF and LF line ends, two statements on one line, a type name
// that does not exist (`Numbr`), an empty category, a clause broken over two lines and trailing
// text without a dot.
TEST_CASE("program parse") {
    const Program program = parse_program(
        "# sensors\r\n"
        "rain <- source(\"/rain\", Probability).  # a comment after code\r\n"
        "temp(room1) <- source(\"/sensors/temp\", Number). d <- source(\"/d\", Density).\n"
        "b <- source(\"/b\", Boolean).\n"
        "weather{sunny, rain} <- source(\"/weather\", Categorical).\n"
        "{a, , b} <- source(\"/c\", Categorical).\n"
        "bad <- source(\"/bad\", Numbr).\n"
        "wet <- P(0.9)\n"
        "   if rain.\n"
        "x if t > 1.\n"
        "5.\n"
        "wet -> target(\"/wet\").\n"
        "dangling");

    // `bad` is missing because its type is unknown, and categorical statements are kept in their
    // own list.
    REQUIRE(program.sources.size() == 4);
    CHECK(program.sources[0].atom == "rain");
    CHECK(program.sources[0].channel == "/rain");
    CHECK(program.sources[0].dtype == DataType::Probability);
    CHECK(program.sources[1].atom == "temp(room1)");
    CHECK(program.sources[1].channel == "/sensors/temp");
    CHECK(program.sources[1].dtype == DataType::Number);
    CHECK(program.sources[2].dtype == DataType::Density);
    CHECK(program.sources[3].dtype == DataType::Boolean);

    REQUIRE(program.categorical_sources.size() == 2);
    CHECK(program.categorical_sources[0].categories == Texts{"sunny", "rain"});
    CHECK(program.categorical_sources[0].channel == "/weather");
    // The empty entry in `{a, , b}` is skipped, and a category set with no name before it is still
    // accepted.
    CHECK(program.categorical_sources[1].categories == Texts{"a", "b"});

    // The number broken over two lines ends its statement at `1.`; `5.` is a fact of its own.
    REQUIRE(program.clauses.size() == 3);
    CHECK(program.clauses[0].atom == "wet");
    // The newline and indentation inside the statement collapse to one space in the stored text.
    CHECK(program.clauses[0].text == "wet <- P(0.9) if rain.");
    CHECK(program.clauses[1].text == "x if t > 1.");
    CHECK(program.clauses[1].body == Texts{"t_gt_1"});
    CHECK(program.clauses[2].atom == "5");

    REQUIRE(program.targets.size() == 1);
    CHECK(program.targets[0].atom == "wet");
    CHECK(program.targets[0].channel == "/wet");
}

// The fixed seed makes the garbage the same on every run. Clause fragments are inserted every 50
// bytes and `. ` every 70 bytes, so the random bytes reach statement splitting and clause parsing
// instead of forming one unterminated statement.
TEST_CASE("parsing arbitrary input never fails") {
    std::mt19937 random(7);
    std::string garbage;
    for (int k = 0; k < 20000; ++k) {
        const auto byte = static_cast<char>(random() % 256);
        garbage += byte;
        if (k % 50 == 0) garbage += " <- P(0.5) if ";
        if (k % 70 == 0) garbage += ". ";
    }
    CHECK_NOTHROW(parse_program(garbage));

    // 400 nines overflow a double to infinity, which gives names such as `t_gt_inf`. The tiny
    // value underflows to a 0.0 threshold, and `P(0.999…)` comes out as roughly 1.0. The last line
    // is not valid UTF-8.
    const std::string huge(400, '9');
    const std::string tiny = "0." + std::string(400, '0') + "1";
    const Program program = parse_program(
        "a(b if c. a) if (b. ((((. )). {{}} <- source(\"/x\", Categorical).\n"
        "h if t > " +
        huge + " and t < -" + huge +
        ".\n"
        "g if t > " +
        tiny +
        ".\n"
        "p <- P(0." +
        huge +
        ") if q.\n"
        "Ωmega(ä) <- source(\"/ω/ß\", Probability).\n"
        "zählung(Ä) <- P(0.5) if Ωmega(Ä) and not été.\n"
        "\xC3\x28 if \xE2\x82.\n");

    // Returns the first clause with the given head, or nullptr; each lookup below is REQUIRE'd
    // before it is dereferenced.
    const auto find = [&](const std::string& head) -> const Clause* {
        for (const auto& clause : program.clauses)
            if (clause.atom == head) return &clause;
        return nullptr;
    };
    const Clause* h = find("h");
    REQUIRE(h);
    CHECK(h->body == Texts{"t_gt_inf", "t_lt_neginf"});
    const Clause* g = find("g");
    REQUIRE(g);
    CHECK(g->comparisons.at(0).threshold == 0.0);
    const Clause* p = find("p");
    REQUIRE(p);
    CHECK(p->probability == doctest::Approx(1.0));
    const Clause* z = find("zählung(Ä)");
    REQUIRE(z);
    CHECK(z->body == Texts{"Ωmega(Ä)", "not été"});
    // Only the Ωmega statement lands in sources, and its non-ASCII channel is kept byte for byte.
    REQUIRE(program.sources.size() == 1);
    CHECK(program.sources[0].channel == "/ω/ß");
}

TEST_CASE("concurrent parsing shares the patterns safely") {
    const std::string text =
        "hot(X) <- P(0.9) if temp(X) > 25 and not cold(X). a -> target(\"/a\").";
    // Each thread writes only its own slot of the presized vector, and every thread is joined
    // before any result is read.
    std::vector<Program> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&] { result = parse_program(text); });
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) {
        REQUIRE(result.clauses.size() == 1);
        CHECK(result.clauses[0].body == Texts{"kelvo_temp_gt_25(X)", "not cold(X)"});
        CHECK(result.targets.size() == 1);
    }
}
