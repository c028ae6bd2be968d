#pragma once
// The stable models of a tight ground program as the models of a propositional formula in
// conjunctive normal form: Clark's completion of the program, where every rule body with more
// than one literal and every weight body gets a variable defined by clauses (so it is fixed by
// the atoms and adds no models). A program with a positive loop is not tight: its supported
// models can be more than its stable models, and it is refused.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/language/ground.hpp"

namespace kelvo {

struct Cnf {
    // Variables are 1..variables; variable a is the ground program's atom a, and the ones after
    // max_atom are the body variables.
    std::uint32_t variables = 0;
    std::uint32_t atoms = 0;  // variables 1..atoms are atoms; the rest are body variables
    // Each clause sorted by literal value, without repeats; no clause holds a literal and its
    // negation. An empty clause makes the formula false.
    std::vector<std::vector<std::int32_t>> clauses;
    // The variables the models range over: atoms the program names and the body variables.
    // A used variable that no clause mentions takes both values.
    std::vector<bool> used;
};

struct Completion {
    std::optional<Cnf> cnf;
    std::string refusal;  // why there is no formula: a positive loop, a disjunctive rule, ...
};

Completion complete(const GroundProgram& program);

}  // namespace kelvo
