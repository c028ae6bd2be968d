#pragma once
// One target compiled without enumerating its models: its answer-set program is grounded, the
// ground program completed into a formula, and, once the circuit's leaves exist, the formula
// compiled into a sum-product DAG over them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kelvo/language/completion.hpp"
#include "kelvo/language/factorize.hpp"
#include "kelvo/language/solve.hpp"

namespace kelvo {

struct FactorizedTarget {
    Cnf cnf;
    std::vector<ShownAtom> shown;
    // The target's first stable model as a formula of one term (none without models): the
    // literals in the order enumeration meets them first, which orders the leaves made for
    // the groundings of lifted causes alike in both ways of compiling.
    Dnf first_model;
};

struct PreparedTarget {
    std::optional<FactorizedTarget> target;
    std::string refusal;  // why the target's models must be enumerated instead
};

PreparedTarget prepare_factorized(std::string_view asp_program);

// The leaves of each literal of the target's formula: a shown atom's text names the leaf of
// its true literal and its complement text the leaf of its false one, as the literals of an
// enumerated model do. Literals of `skipped_atom` (the target's own atom when it is no leaf)
// name none.
LiteralLeaves literal_leaves(const FactorizedTarget& target,
                             const std::unordered_map<std::string, std::uint32_t>& leaf_index,
                             std::string_view skipped_atom);

}  // namespace kelvo
