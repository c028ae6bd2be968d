#pragma once
// Translation of a Kelvo program into the answer-set program of one target.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvo/language/plan.hpp"
#include "kelvo/language/program_model.hpp"

namespace kelvo {

// Two thresholds closer than this are one cut of the number line.
inline constexpr double kThresholdTolerance = 1e-12;

// The thresholds in ascending order with near-equal values merged; c values cut the number
// line into c + 1 intervals numbered 0 to c from below.
std::vector<double> sorted_thresholds(const std::vector<ThresholdEntry>& entries);

// The ground version of a comparison written with variables for one concrete atom, e.g.
// `temp(X) > 20` for `temp(a)` gives `temp_a_gt_20`; nothing when the atom does not fit.
std::optional<ComparisonLiteral> ground_for(const ComparisonLiteral& literal,
                                            std::string_view ground_atom);

// `wet`, 1 -> "wet_cause_1"; `alarm(house1)`, 0 -> "alarm_house1_cause_0".
std::string cause_atom_name(std::string_view atom, std::size_t index);
// `cancer(X)`, 0 -> "cancer_cause_0" (the head's predicate only).
std::string cause_atom_base_name(std::string_view atom, std::size_t index);
// `temp`, 0 -> "u_temp_0".
std::string interval_atom_name(std::string_view atom, std::size_t index);

// A clause without probability as a rule: `a :- b, not c.` followed by a newline.
std::string clause_to_asp(const Clause& clause);

// The answer-set program of the target at `target_index`, one statement per line, with the
// generated names of `plan` (made by plan_encoding for this program). `clause_of_line`, when
// given, receives for every line the index of the clause it came from, or kNoClause.
inline constexpr std::size_t kNoClause = static_cast<std::size_t>(-1);
std::string to_asp(const Program& program, const EncodingPlan& plan, std::size_t target_index,
                   std::vector<std::size_t>* clause_of_line = nullptr);

}  // namespace kelvo
