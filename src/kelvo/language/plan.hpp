#pragma once
// What the encoding of a program generates besides the user's own atoms, decided once per
// program before any leaf is made: the comparisons that apply to each numeric source, the
// names of comparison, interval, cause and domain atoms, and which predicates depend on a
// choice. Every part of the compiler (wiring, encoding, leaf making) reads its names here, so
// they agree, and no generated name equals a user's atom or another generated name.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kelvo/language/program_model.hpp"

namespace kelvo {

// One comparison applying to a numeric source: `greater` is true for `>`.
struct ThresholdEntry {
    double threshold;
    bool greater;
    std::string name;  // the comparison atom, e.g. `temp_gt_30`
};

// Per numeric source atom, the comparisons that apply to it.
using ThresholdRegistry = std::unordered_map<std::string, std::vector<ThresholdEntry>>;

// The cause of one probabilistic clause.
struct CausePlan {
    bool lifted = false;  // the head has variables: one cause per grounding of its arguments
    std::string name;     // the cause atom (ground head) or the cause predicate (lifted head)
    std::string group;    // parameter group key: head predicate, `#`, index, e.g. `alarm#0`
    // Lifted causes only: the body of the cause's choice rule. Each grounding of the head
    // is an independent choice, so the guard holds only what no choice decides, and, where
    // that leaves a variable unbound, the possible versions of the other body atoms.
    std::vector<std::string> guard;
};

struct EncodingPlan {
    // Every numeric source has a list (possibly empty): first the comparisons written on
    // the atom itself, then those that its predicate's comparisons with variables give it.
    ThresholdRegistry thresholds;
    // Interval atom names of each numeric source that has comparisons, from below.
    std::unordered_map<std::string, std::vector<std::string>> intervals;
    // Per clause, in statement order: its cause when it has a `P(...)` part.
    std::vector<std::optional<CausePlan>> causes;
    // Predicates whose truth depends on some choice (sources, categories, comparisons,
    // heads of probabilistic clauses and everything derived from them).
    std::unordered_set<std::string> uncertain;
    // Uncertain predicate -> the predicate of its possible atoms, for those the guards need.
    std::unordered_map<std::string, std::string> possible;
    // Ground comparison atom names by (atom, operator, threshold).
    std::unordered_map<std::string, std::string> comparison_names;

    // The name of the comparison `atom op threshold` on a numeric source, if planned.
    const std::string* comparison_name(std::string_view atom, char op, double threshold) const;
};

// Plans the encoding of `program`. Comparison atoms whose documented names collide with a
// user's atom or with each other are renamed in the clauses (names and body literals).
EncodingPlan plan_encoding(Program& program);

// A body literal without its `not` and the white space after it.
std::string_view literal_atom(std::string_view literal);
bool is_negated(std::string_view literal);

}  // namespace kelvo
