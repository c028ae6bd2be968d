/*
 * Tests solve, which enumerates the stable models of ASP text with Clingo and returns them as a
 * Dnf. Each term of that Dnf is a complete assignment of the ground atoms, with true atoms listed
 * before false ones. It also covers Dnf::remove, the model limit, and how failures are reported.
 * Failures from the add and ground steps are checked both through solve and through
 * ground_program. Kelvo programs are checked after going through parse_program, plan_encoding and
 * to_asp.
 */
#include <doctest/doctest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kelvo/core/errors.hpp"
#include "kelvo/language/asp.hpp"
#include "kelvo/language/ground.hpp"
#include "kelvo/language/solve.hpp"

using namespace kelvo;
using Term = std::vector<std::string>;

namespace {

// Converting each term and the whole formula to sets lets tests compare results regardless of
// order. Duplicate terms collapse, so tests that count models check terms.size() separately.
std::set<std::set<std::string>> as_sets(const Dnf& formula) {
    std::set<std::set<std::string>> sets;
    for (const auto& term : formula.terms) sets.emplace(term.begin(), term.end());
    return sets;
}

// Builds the exact error text expected for a limit; a limit of 2 gives "found more than 2 stable
// model(s)".
std::string limit_message(int limit) {
    return "Stable model limit exceeded: found more than " + std::to_string(limit) +
           " stable model(s). Simplify the program or increase max_models. factorize=True (or the "
           "automatic choice, factorize=None) compiles a target without enumerating its models.";
}

}  // namespace

TEST_CASE("models are complete assignments of the ground atoms") {
    // `a` is a free choice, so there are two models: with a, which forces b, giving {a, b, c}; and
    // without a, giving c with a and b written negated.
    const Dnf formula = solve("{a}. b :- a. c.", std::nullopt);
    CHECK(as_sets(formula) == std::set<std::set<std::string>>{{"c", "-a", "-b"}, {"a", "b", "c"}});
    for (const auto& term : formula.terms) {
        // True atoms first, then the false ones.
        const auto first_false = std::find_if(term.begin(), term.end(),
                                              [](const std::string& l) { return l[0] == '-'; });
        CHECK(
            std::all_of(first_false, term.end(), [](const std::string& l) { return l[0] == '-'; }));
    }

    // The complement of a classically negated atom `-a` is written `a`; terms keep the
    // solver's text form, e.g. the space after a comma in arguments.
    CHECK(as_sets(solve("{-a}. :- -a. p(x,\"y z\").", std::nullopt)) ==
          std::set<std::set<std::string>>{{"p(x,\"y z\")", "a"}});
}

TEST_CASE("a program without stable models gives the empty formula") {
    // The rule for wet can never fire, so `:- not wet` rejects both choices of rain, and there are
    // no terms. The empty program instead has exactly one model with no atoms, so a formula that
    // is false is kept distinct from one that is trivially true.
    const Dnf formula = solve("{rain}. wet :- rain, not rain. :- not wet.", std::nullopt);
    CHECK(formula.terms.empty());
    CHECK(solve("", std::nullopt).terms == std::vector<Term>{Term{}});  // one empty model
}

TEST_CASE("model limit") {
    // The three models are {}, {a} and {b}. A limit equal to the count passes, and any lower limit
    // throws, even 0 for the single model of `a.`.
    const char* three_models = "{a; b}. :- a, b.";
    CHECK(solve(three_models, std::nullopt).terms.size() == 3);
    CHECK(solve(three_models, 3).terms.size() == 3);
    CHECK(solve("a.", 1).terms.size() == 1);
    struct Case {
        const char* program;
        int limit;
    };
    const Case failing[] = {{three_models, 2}, {three_models, 0}, {"a.", 0}};
    for (const auto& c : failing) {
        INFO(std::string(c.program));
        INFO(c.limit);
        try {
            solve(c.program, c.limit);
            FAIL("no error");
        } catch (const UsageError& error) {
            CHECK(error.kind == UsageKind::Runtime);
            CHECK(std::string(error.what()) == limit_message(c.limit));
        }
    }
    // The limit does not apply to a program without models.
    CHECK(solve(":- not a.", 0).terms.empty());
}

TEST_CASE("sprinkler models after removing the target") {
    // rain∧wet_cause_0 holds in 4 of the 16 assignments, as does sprinkler∧wet_cause_1, and both
    // hold in 1. That gives 4 + 4 − 1 = 7 models.
    Dnf formula = solve(
        "{rain}.\n{sprinkler}.\n{wet_cause_0}.\nwet :- wet_cause_0, rain.\n"
        "{wet_cause_1}.\nwet :- wet_cause_1, sprinkler.\n:- not wet.\n",
        std::nullopt);
    REQUIRE(formula.terms.size() == 7);  // 16 assignments, 9 of them leave wet false
    for (const auto& term : formula.terms) CHECK(std::count(term.begin(), term.end(), "wet") == 1);
    CHECK(as_sets(formula).count({"rain", "wet_cause_0", "wet", "-sprinkler", "-wet_cause_1"}) ==
          1);

    // remove drops both `wet` and `-wet` from every term, leaving only the four choice literals.
    // The set count stays at 7 because the terms already differed in those literals.
    formula.remove("wet");
    const auto sets = as_sets(formula);
    CHECK(sets.size() == 7);
    CHECK(sets.count({"rain", "wet_cause_0", "-sprinkler", "-wet_cause_1"}) == 1);
    CHECK(sets.count({"rain", "sprinkler", "wet_cause_0", "wet_cause_1"}) == 1);
    for (const auto& term : formula.terms) {
        CHECK(term.size() == 4);
        CHECK(std::count(term.begin(), term.end(), "wet") == 0);
        CHECK(std::count(term.begin(), term.end(), "-wet") == 0);
    }

    // Only one leading `-` is removed before comparing.
    Dnf negated{{{"--wet", "-wet", "wet", "wetter", "-a"}}};
    negated.remove("wet");
    CHECK(negated.terms == std::vector<Term>{{"--wet", "wetter", "-a"}});
}

TEST_CASE("solver failures name the step and carry the solver's message") {
    struct Case {
        const char* program;
        const char* message;
    };
    // `b,.` fails while the text is added, and so do the invalid bytes, whose case checks only the
    // message's start. `p(X) :- not q(X).` passes parsing but fails at grounding, because X
    // appears only in a negated literal.
    const Case cases[] = {
        {"a :- b,.",
         "Failed to add ASP to Clingo. clingo_control_add failed (error code 1): "
         "parsing failed"},
        {"x(\xFF\xFE).", "Failed to add ASP to Clingo. clingo_control_add failed"},
        {"p(X) :- not q(X).",
         "Failed to ground the ASP with Clingo. clingo_control_ground "
         "failed (error code 1): grounding stopped because of errors"},
    };
    // Enumerating and grounding for the factorized compiler open the solver the same way and
    // fail with the same error, which carries the solver's own messages.
    void (*const runs[])(const char*) = {[](const char* program) { solve(program, std::nullopt); },
                                         [](const char* program) { ground_program(program); }};
    for (const auto& c : cases) {
        INFO(std::string(c.program));
        for (const auto run : runs) {
            try {
                run(c.program);
                FAIL("no error");
            } catch (const SolverRejected& error) {
                // rfind with position 0 checks that the message starts with the expected text, so
                // the solver's own detail may follow.
                CHECK(std::string(error.what()).rfind(c.message, 0) == 0);
                CHECK_FALSE(error.messages.empty());
            }
        }
    }
}

TEST_CASE("Kelvo programs whose encoding the solver rejects fail cleanly") {
    struct Case {
        const char* program;
        const char* step;
    };
    const Case cases[] = {
        // Nothing binds X: its only body literal is negated.
        {"smokes(alice) <- source(\"/s\", Probability).\n"
         "cancer(X) <- P(0.3) if not smokes(X).\n"
         "cancer(alice) -> target(\"/c\").",
         "Failed to ground the ASP with Clingo."},
        // Identifiers that clingo does not accept.
        {"Ωmega <- source(\"/o\", Probability). été if Ωmega. été -> target(\"/e\").",
         "Failed to add ASP to Clingo."},
        {"Rain. Rain -> target(\"/r\").", "Failed to add ASP to Clingo."},
    };
    for (const auto& c : cases) {
        INFO(std::string(c.program));
        // Each program is parsed, given an encoding plan and turned into ASP text. The failure
        // must surface from solve as an InternalError whose message names the failing step.
        Program program = parse_program(c.program);
        const std::string text = to_asp(program, plan_encoding(program), 0);
        try {
            solve(text, 100);
            FAIL("no error");
        } catch (const InternalError& error) {
            CHECK(std::string(error.what()).rfind(c.step, 0) == 0);
        }
    }
}
