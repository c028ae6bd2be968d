#pragma once
// The ground program clingo makes of an answer-set program, read through the solver's ground
// program observer, and the first stable model the solver finds for it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/language/solve.hpp"

namespace kelvo {

// One ground rule as the solver states it. Literals are atom numbers, negative for `not`.
struct GroundRule {
    bool choice = false;                      // `{h1; h2} :- body.`
    std::vector<std::uint32_t> head;          // empty: an integrity constraint
    std::vector<std::int32_t> body;           // a conjunction, or the literals of a weight body
    std::vector<std::int32_t> weights;        // weight body only: one weight per body literal
    std::optional<std::int64_t> lower_bound;  // set for a weight body `lower_bound <= sum`
};

// An atom the models show, by its text as the solver prints it.
struct ShownAtom {
    std::string text;
    std::uint32_t atom;  // 0 for a fact, which holds in every model
};

struct GroundProgram {
    std::vector<GroundRule> rules;
    std::vector<ShownAtom> shown;
    std::uint32_t max_atom = 0;
    // What the program holds beyond normal, choice and weight rules (a disjunction, an
    // external, a minimize statement, ...): a reader of rules cannot take it.
    std::optional<std::string> unsupported;
    // The first stable models, in the order and form `solve` gives them (true atoms, then
    // `-atom` for the false ones): at most `model_limit` + 1 of them.
    Dnf models;
    // True when `models` holds every stable model of the program.
    bool all_models = false;
};

// Grounds `program_text` and solves it for its first models: all of them when there are at most
// `model_limit`, else the first model_limit + 1. Solver failures throw InternalError; a program
// the solver cannot read throws SolverRejected.
GroundProgram ground_program(std::string_view program_text, std::uint64_t model_limit = 0);

// The text of a literal `-text` as the models write it: `-a` for `a`, `a` for `-a`.
std::string complement_text(std::string_view text);

}  // namespace kelvo
