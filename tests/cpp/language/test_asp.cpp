/*
 * Checks to_asp, which turns a parsed program and its encoding plan into answer-set program text,
 * against exact expected outputs. Sources used in rules become choice rules, and numeric sources
 * become an exactly-one choice over intervals between thresholds, with comparison atoms derived
 * from those intervals. Each probabilistic rule gets a freely chosen cause atom joined to its
 * body. The target chosen by index becomes a constraint that it must hold. Further cases cover
 * threshold sorting, grounding variable comparisons and the names of generated atoms.
 */
#include <doctest/doctest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kelvo/core/errors.hpp"
#include "kelvo/language/asp.hpp"
#include "kelvo/language/matching.hpp"

using namespace kelvo;

namespace {

// Runs parse, plan and encode in that order. target selects which declared target becomes the
// final ":- not ..." line.
std::string encode(const std::string& text, std::size_t target = 0) {
    Program program = parse_program(text);
    const EncodingPlan plan = plan_encoding(program);
    return to_asp(program, plan, target);
}

}  // namespace

TEST_CASE("worked examples of the encoding") {
    CHECK(encode("rain <- source(\"/rain\", Probability).\n"
                 "sprinkler <- source(\"/sprinkler\", Probability).\n"
                 "wet <- P(0.9) if rain.\n"
                 "wet <- P(0.8) if sprinkler.\n"
                 "wet -> target(\"/wet\").") ==
          "{rain}.\n"
          "{sprinkler}.\n"
          "{wet_cause_0}.\n"
          "wet :- wet_cause_0, rain.\n"
          "{wet_cause_1}.\n"
          "wet :- wet_cause_1, sprinkler.\n"
          ":- not wet.\n");

    // One threshold, 30, splits temp into two intervals: u_temp_0 below and u_temp_1 above. Only
    // the upper one makes temp > 30 true.
    CHECK(encode("temp <- source(\"/temp\", Number).\n"
                 "hot <- P(0.9) if temp > 30.\n"
                 "hot -> target(\"/hot\").") ==
          "1 { u_temp_0 ; u_temp_1 } 1.\n"
          "temp_gt_30 :- u_temp_1.\n"
          "{hot_cause_0}.\n"
          "hot :- hot_cause_0, temp_gt_30.\n"
          ":- not hot.\n");

    CHECK(encode("person(alice).\n"
                 "smokes(alice) <- source(\"/s/alice\", Probability).\n"
                 "cancer(X) <- P(0.3) if person(X) and smokes(X).\n"
                 "cancer(alice) -> target(\"/c/alice\").") ==
          "{smokes(alice)}.\n"
          "person(alice).\n"
          "{cancer_cause_0(X)} :- person(X).\n"
          "cancer(X) :- cancer_cause_0(X), person(X), smokes(X).\n"
          ":- not cancer(alice).\n");
}

TEST_CASE("sources are choices only when used, numeric sources become intervals") {
    // Unused sources and a Number source with no comparison emit nothing. The Categorical pair {s,
    // r} becomes an exactly-one choice.
    CHECK(encode("a <- source(\"/a\", Probability).\n"
                 "b <- source(\"/b\", Boolean).\n"
                 "unused <- source(\"/u\", Probability).\n"
                 "n <- source(\"/n\", Number).\n"  // no comparison: nothing
                 "{s, r} <- source(\"/w\", Categorical).\n"
                 "x if not  a and not b.\n"  // `not  a` strips to ` a`: a is not used
                 "x -> target(\"/x\").") ==
          "{b}.\n"
          "1 { s ; r } 1.\n"
          "x :- not  a, not b.\n"
          ":- not x.\n");

    // Density is treated like Number. 20.0000000000001 lies within 1e-12 of 20 and merges with it,
    // leaving thresholds 10, 20 and 30 and four intervals. temp > 20 holds in u_temp_2 and
    // u_temp_3, and temp < 20.0000000000001 holds in u_temp_0 and u_temp_1.
    CHECK(encode("temp <- source(\"/t\", Density).\n"
                 "a if temp > 30.\n"
                 "b if temp < 10.\n"
                 "c if temp > 20 and temp < 20.0000000000001.\n"
                 "a -> target(\"/a\").") ==
          "1 { u_temp_0 ; u_temp_1 ; u_temp_2 ; u_temp_3 } 1.\n"
          "temp_gt_30 :- u_temp_3.\n"
          "temp_lt_10 :- u_temp_0.\n"
          "temp_gt_20 :- u_temp_2.\n"
          "temp_gt_20 :- u_temp_3.\n"
          "temp_lt_20_0000000000001 :- u_temp_0.\n"
          "temp_lt_20_0000000000001 :- u_temp_1.\n"
          "a :- temp_gt_30.\n"
          "b :- temp_lt_10.\n"
          "c :- temp_gt_20, temp_lt_20_0000000000001.\n"
          ":- not a.\n");
}

TEST_CASE("comparisons with variables link to the ground comparisons, once per line") {
    // temp(X) > 20 is grounded against both numeric sources. Each ground comparison is linked to
    // kelvo_temp_gt_20 once, though two rules use it.
    CHECK(encode("temp(a) <- source(\"/t/a\", Number).\n"
                 "temp(b) <- source(\"/t/b\", Number).\n"
                 "room(a). room(b).\n"
                 "hot(X) <- P(0.9) if room(X) and temp(X) > 20.\n"
                 "warm(X) if temp(X) > 20.\n"
                 "hot(a) -> target(\"/hot\").") ==
          "1 { u_temp_a_0 ; u_temp_a_1 } 1.\n"
          "temp_a_gt_20 :- u_temp_a_1.\n"
          "1 { u_temp_b_0 ; u_temp_b_1 } 1.\n"
          "temp_b_gt_20 :- u_temp_b_1.\n"
          "kelvo_temp_gt_20(a) :- temp_a_gt_20.\n"
          "kelvo_temp_gt_20(b) :- temp_b_gt_20.\n"
          "room(a).\n"
          "room(b).\n"
          "{hot_cause_0(X)} :- room(X).\n"
          "hot(X) :- hot_cause_0(X), room(X), kelvo_temp_gt_20(X).\n"
          "warm(X) :- kelvo_temp_gt_20(X).\n"
          ":- not hot(a).\n");
}

TEST_CASE(
    "cause atoms count per head text; a variable only sources bind takes their possible atoms") {
    // Target index 1 selects alarm(b). Cause numbers count per head text: alarm(a) gets 0 and 1,
    // alarm(b) gets 0, and alarm(X) its own 0. X is bound only by the source s, so kelvo_possible_
    // atoms are emitted and guard the lifted cause choice.
    CHECK(encode("s(a) <- source(\"/s\", Probability).\n"
                 "alarm(a) <- P(0.1).\n"
                 "alarm(a) <- P(0.2) if go.\n"
                 "alarm(b) <- P(0.3).\n"
                 "alarm(a) if go.\n"
                 "alarm(X) <- P(0.4) if s(X) and not s(X).\n"
                 "alarm(a) -> target(\"/a\").\n"
                 "alarm(b) -> target(\"/b\").",
                 1) ==
          "{s(a)}.\n"
          "kelvo_possible_s(a).\n"
          "kelvo_possible_alarm(a).\n"
          "kelvo_possible_alarm(a) :- go.\n"
          "kelvo_possible_alarm(b).\n"
          "kelvo_possible_alarm(X) :- kelvo_possible_s(X).\n"
          "{alarm_a_cause_0}.\n"
          "alarm(a) :- alarm_a_cause_0.\n"
          "{alarm_a_cause_1}.\n"
          "alarm(a) :- alarm_a_cause_1, go.\n"
          "{alarm_b_cause_0}.\n"
          "alarm(b) :- alarm_b_cause_0.\n"
          "alarm(a) :- go.\n"
          "{alarm_cause_0(X)} :- kelvo_possible_s(X).\n"
          "alarm(X) :- alarm_cause_0(X), s(X), not s(X).\n"
          ":- not alarm(b).\n");
}

TEST_CASE("a lifted cause is one independent choice per grounding: no choice guards it") {
    // `g` is decided by a choice, so it stays out of the guard; rules that differ only in
    // variable names have causes of their own.
    CHECK(encode("drone(d1).\n"
                 "g <- P(0.8).\n"
                 "r(X) <- P(0.7) if drone(X) and g and not off(X).\n"
                 "q(X) <- P(0.5) if drone(X).\n"
                 "q(Y) <- P(0.5) if drone(Y).\n"
                 "g -> target(\"/g\").") ==
          "drone(d1).\n"
          "{g_cause_0}.\n"
          "g :- g_cause_0.\n"
          "{r_cause_0(X)} :- drone(X), not off(X).\n"
          "r(X) :- r_cause_0(X), drone(X), g, not off(X).\n"
          "{q_cause_0(X)} :- drone(X).\n"
          "q(X) :- q_cause_0(X), drone(X).\n"
          "{q_cause_1(Y)} :- drone(Y).\n"
          "q(Y) :- q_cause_1(Y), drone(Y).\n"
          ":- not g.\n");
}

TEST_CASE("generated names never meet a user atom or each other") {
    // temp(a) and temp_a share the identifier temp_a, and the user also writes u_temp_a_0. Each
    // clashing generated name takes the next free suffix _2, _3, so the second source's first
    // interval becomes u_temp_a_0_3.
    CHECK(encode("temp(a) <- source(\"/t\", Number).\n"
                 "temp_a <- source(\"/u\", Number).\n"
                 "a(b_c) <- P(0.5).\n"
                 "a_b(c) <- P(0.5).\n"
                 "stop <- P(0.3).\n"
                 "stop(X) <- P(0.6) if robot(X).\n"
                 "hot if temp(a) > 20 and temp_a > 20 and u_temp_a_0.\n"
                 "hot -> target(\"/h\").") ==
          "1 { u_temp_a_0_2 ; u_temp_a_1 } 1.\n"
          "temp_a_gt_20 :- u_temp_a_1.\n"
          "1 { u_temp_a_0_3 ; u_temp_a_1_2 } 1.\n"
          "temp_a_gt_20_2 :- u_temp_a_1_2.\n"
          "{a_b_c_cause_0}.\n"
          "a(b_c) :- a_b_c_cause_0.\n"
          "{a_b_c_cause_0_2}.\n"
          "a_b(c) :- a_b_c_cause_0_2.\n"
          "{stop_cause_0}.\n"
          "stop :- stop_cause_0.\n"
          "{stop_cause_0_2(X)} :- robot(X).\n"
          "stop(X) :- stop_cause_0_2(X), robot(X).\n"
          "hot :- temp_a_gt_20, temp_a_gt_20_2, u_temp_a_0.\n"
          ":- not hot.\n");
}

TEST_CASE("encoding failures") {
    // Index 1 is past the only target. The other two cases change the program or plan after
    // planning, so a Categorical source or a NaN threshold is missing from the plan, and both
    // throw InternalError.
    Program program = parse_program("a. a -> target(\"/a\").");
    const EncodingPlan plan = plan_encoding(program);
    CHECK_THROWS_AS(to_asp(program, plan, 1), InternalError);

    Program categorical = program;
    categorical.sources.push_back({"c", "/c", DataType::Categorical});
    CHECK_THROWS_AS(to_asp(categorical, plan, 0), InternalError);

    Program numeric = program;
    numeric.sources.push_back({"t", "/t", DataType::Number});
    EncodingPlan broken = plan;
    broken.thresholds = {{"t", {{std::nan(""), true, "t_gt_nan"}}}};
    broken.intervals = {{"t", {"u_t_0", "u_t_1"}}};
    CHECK_THROWS_WITH_AS(to_asp(numeric, broken, 0), "threshold not in registry", InternalError);
}

TEST_CASE("sorted thresholds merge values closer than 1e-12") {
    // Entries are ordered by value regardless of operator. 10 and 10 + 1e-13 merge, and the two
    // infinite entries collapse into one.
    const std::vector<ThresholdEntry> entries{
        {30, true, "a"},   {10, false, "b"},      {20, true, "c"},       {10 + 1e-13, true, "d"},
        {20.5, true, "e"}, {INFINITY, true, "f"}, {INFINITY, false, "g"}};
    CHECK(sorted_thresholds(entries) == std::vector<double>{10, 20, 20.5, 30, INFINITY});
    CHECK(sorted_thresholds({}).empty());
}

// ground_for matches a variable pattern against a ground atom. It returns the comparison rewritten
// for that atom, or nullopt when the predicate or argument count differs, a constant argument
// differs, or the pattern has no variable.
TEST_CASE("ground_for") {
    const auto literal = [](const char* atom, double threshold = 25, char op = '>') {
        ComparisonLiteral l;
        l.atom = atom;
        l.op = op;
        l.threshold = threshold;
        l.has_variable = has_variable_arg(atom);
        return l;
    };
    struct Case {
        const char* pattern;
        const char* ground;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"temp(X)", "temp(room1)", "temp_room1_gt_25"},
        {"near(a, Y)", "near(a, c)", "near_a__c_gt_25"},
        {"near(X, X)", "near(a, b)", "near_a__b_gt_25"},  // no check that X binds once
        {"near(a, Y)", "near(b, c)", std::nullopt},
        {"temp(X)", "temp(a, b)", std::nullopt},
        {"temp(X)", "heat(a)", std::nullopt},
        {"temp(X)", "temp", "temp_gt_25"},     // no argument list: the predicate decides
        {"temp(a)", "temp(a)", std::nullopt},  // no variable
    };
    for (const auto& c : cases) {
        INFO(std::string(c.pattern));
        INFO(std::string(c.ground));
        const auto ground = ground_for(literal(c.pattern), c.ground);
        REQUIRE(ground.has_value() == c.name.has_value());
        if (!ground) continue;
        CHECK(ground->name == *c.name);
        CHECK(ground->atom == c.ground);
        CHECK(ground->threshold == 25);
        CHECK(ground->op == '>');
        CHECK_FALSE(ground->has_variable);
    }
}

TEST_CASE("atom names") {
    // Names are the identifier form of the atom plus a suffix. The base name keeps only the
    // predicate, so cancer(X) gives cancer_cause_0.
    CHECK(cause_atom_name("wet", 1) == "wet_cause_1");
    CHECK(cause_atom_name("alarm(house1)", 0) == "alarm_house1_cause_0");
    CHECK(cause_atom_base_name("cancer(X)", 0) == "cancer_cause_0");
    CHECK(interval_atom_name("temp(room 1)", 2) == "u_temp_room_1_2");
}
