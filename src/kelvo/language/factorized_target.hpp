#pragma once
// One target's way into the circuit, decided from its answer-set program: its stable models
// enumerated, or its ground program completed into a formula that, once the circuit's leaves
// exist, is compiled into a sum-product DAG over them (factorize.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kelvo/language/compile_mode.hpp"
#include "kelvo/language/completion.hpp"
#include "kelvo/language/factorize.hpp"
#include "kelvo/language/solve.hpp"

namespace kelvo {

struct FactorizedTarget {
    Cnf cnf;
    std::vector<ShownAtom> shown;
};

struct PreparedTarget {
    // Set when the target is compiled factorized.
    std::optional<FactorizedTarget> factorized;
    // Enumerated: every stable model. Factorized: the first one alone (none without models),
    // whose literals, in the order enumeration meets them first, order the leaves made for the
    // groundings of lifted causes alike in both ways of compiling.
    Dnf models;
    // Why the target is compiled this way, in words, e.g. "within the enumeration budget of 32
    // stable models".
    std::string reason;
};

// Decides how the target `target_atom` with answer-set program `asp_program` is compiled and
// prepares it. Automatic mode grounds the program once, enumerates at most kEnumerationBudget
// models (or max_models, when smaller) and factorizes past them; a target past the budget whose ground program cannot be
// factorized is enumerated within `max_models` when one is given, and is a UsageError (Runtime)
// otherwise. A program the solver cannot read throws SolverRejected; more than `max_models`
// enumerated models is a UsageError (Runtime).
PreparedTarget prepare_target(std::string_view asp_program, std::string_view target_atom,
                              CompileMode mode, std::optional<std::uint64_t> max_models);

// The leaves of each literal of the target's formula: a shown atom's text names the leaf of
// its true literal and its complement text the leaf of its false one, as the literals of an
// enumerated model do. Literals of `skipped_atom` (the target's own atom when it is no leaf)
// name none.
LiteralLeaves literal_leaves(const FactorizedTarget& target,
                             const std::unordered_map<std::string, std::uint32_t>& leaf_index,
                             std::string_view skipped_atom);

}  // namespace kelvo
