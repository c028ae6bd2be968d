#pragma once
// A program the solver refuses, told in terms of the user's statements.
#include <cstddef>
#include <vector>

#include "kelvo/language/program_model.hpp"
#include "kelvo/language/solve.hpp"

namespace kelvo {

// Throws a ValueError naming, with its line and text, every statement of `clauses` that a
// solver message of `rejected` points at (`clause_of_line` maps each line of the generated
// program to its clause, as to_asp fills it), with what the solver says about it and a hint
// for the usual causes. The generated program and the solver's own account stay out of the
// message; with `verbose` they are printed to standard output first. Rethrows `rejected` when
// no message names a statement.
[[noreturn]] void report_rejected(const SolverRejected& rejected,
                                  const std::vector<std::size_t>& clause_of_line,
                                  const std::vector<Clause>& clauses, bool verbose);

}  // namespace kelvo
