#pragma once
// Stable-model enumeration with clingo and the formula the models form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/core/errors.hpp"

namespace kelvo {

// A formula in disjunctive normal form: each term is one stable model as literal texts, the
// true atoms as the solver prints them and the false ones with a leading `-`. No terms is the
// formula that never holds.
struct Dnf {
    std::vector<std::vector<std::string>> terms;

    // Drops `atom` and `-atom` from every term.
    void remove(std::string_view atom);
};

// A program the solver refused to read or ground: the failing step and the solver's details as
// for any solver failure, followed by the solver's own messages, which also stay available one
// by one (each names a line of the program text, as `<block>:LINE:COLUMN...`).
struct SolverRejected : InternalError {
    std::vector<std::string> messages;
    SolverRejected(const std::string& what, std::vector<std::string> solver_messages)
        : InternalError(what), messages(std::move(solver_messages)) {}
};

class SolveHandle;

// Appends the models of an open solve to `formula` in the order the solver yields them, and
// closes the solve. With a `limit`, stops once the formula holds limit + 1 models and returns
// false; true when every model was collected. Solver failures throw InternalError.
bool collect_models(SolveHandle& handle, Dnf& formula, std::optional<std::uint64_t> limit);

// The message of a target with more than `max_models` stable models, naming the ways out.
std::string model_limit_message(std::uint64_t max_models);

// Grounds the program and collects all of its stable models in the order the solver yields
// them. More than `max_models` models is a UsageError (Runtime); solver failures throw
// InternalError with the failing step and the solver's own error details.
Dnf solve(std::string_view program_text, std::optional<std::uint64_t> max_models);

}  // namespace kelvo
